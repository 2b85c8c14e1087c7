#pragma once

// What the desktop shows, for screen captures. The in-memory host has no
// real screen: its windows are composed on a black desktop of the monitors'
// size (frames in the button face colour, then client areas, the active
// form last). The Qt host grabs the screen itself.

#include "platform/bitmap.h"
#include "platform/cursors.h"
#include "platform/graphics.h"

// The foreground window (the active form): its window rectangle (frame
// included) and its client rectangle, both in screen coordinates. False
// when no form is active.
bool KQForegroundWindowRects(TRect& WindowRect, TRect& ClientRect);
// The bounds of every monitor together.
TRect KQVirtualScreenRect();
// Rect (screen coordinates) of the desktop into a 24-bit bitmap of its size;
// parts outside every monitor are black.
void KQGrabScreen(const TRect& Rect, TBitmap& Out);
// Draws a cursor picture with its top-left corner at (X, Y), blended by its
// alpha, clipped to the 24-bit bitmap.
void KQDrawCursorImage(TBitmap& Bitmap, const TKQCursorImage& Image, int32_t X, int32_t Y);
