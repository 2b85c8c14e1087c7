#pragma once

// Drawing on the image: another image blended in, a colour fill, a grid of
// marker dots and a marker-pen dab that covers only background pixels.
// Rectangles are x1..x2 - 1, y1..y2 - 1, clipped to the image. Progress
// after each row: Trunc((row - y1 + 1) x 100 / (rows - 1 + 0.5)).
// Single-threaded; exceptions: std::bad_alloc only.

#include <cstdint>

#include "core/defs.h"

class TKQBitmap;

// Each channel of the kq24RGB rectangle becomes own x pcf / 100 + other x
// (100 - pcf) / 100 (rounded, halves to even), other being DBitmap
// stretched by nearest neighbour to the rectangle (a DBitmap of another
// format is taken as kq24RGB, on a copy). Nothing for another format. A
// copy that cannot be made raises EKQException with kKQOutOfMemoryText.
void KQApplyMerge(TKQBitmap* Bitmap, TKQBitmap* DBitmap, int32_t pcf, int32_t x1, int32_t y1,
                  int32_t x2, int32_t y2, const TKQProgressEvent& OnProgress, TObject* Sender);
// kq1g: all bits cleared for a red of 0, else set; kq8g: the colour's grey
// level; kq24RGB: the colour; other formats through the bitmap's FillRect
// (the colour as a framework colour value, without progress).
void KQApplyFill(TKQBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                 const TKQProgressEvent& OnProgress, TObject* Sender, TRGB Color);
// kq24RGB: the pixels every Frequency + 1 rows and columns from the
// rectangle's corner take Color (every pixel for Frequency 0 or less).
void KQApplyPaintMark(TKQBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                      const TKQProgressEvent& OnProgress, TObject* Sender, TRGB Color,
                      int32_t Frequency);
// A round dab of diameter Width at (x, y) on a kq24RGB image: each point
// whose pixel differs from Background by at most Tolerance in every channel
// takes Color (alpha 255 when there is an alpha channel). Nothing outside.
// Points beyond the image clamp onto its border, so diameters past twice
// its diagonal draw what that diameter draws.
void KQPaintPenMarker(TKQBitmap* Bitmap, int32_t x, int32_t y, int32_t Width, TRGB Color,
                      TRGB Background, int32_t Tolerance);
