#pragma once

// The monitors of the desktop, in screen coordinates. Without a GUI
// application (or when it reports no screen) there is one monitor of
// 1920 x 1080 at the origin, so placement stays computable in tools and
// tests.

#include "platform/graphics.h"

int KQMonitorCount();
// The bounds of monitor Index; monitor 0 for an index out of range.
TRect KQMonitorRect(int Index);
// The monitor that holds Point, else the nearest one by distance to its bounds.
int KQMonitorFromPoint(const TPoint& Point);

// The primary display's rotation from its natural orientation in degrees
// (0, 90, 180 or 270). Read from the screen on the user-interface thread;
// other threads get the value last read there (0 before that).
int KQDisplayRotation();
// Tests stand in a rotated display: Degrees from now on; -1 reads the screen again.
void KQSetDisplayRotation(int Degrees);
