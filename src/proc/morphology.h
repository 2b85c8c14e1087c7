#pragma once

// Grey-level morphology over a square window of (2 x WindowSize + 1) pixels
// a side: maximum (dilation), minimum (erosion), opening and closing. The
// decision is taken on the grey level (settings' coefficients; 255 for a set
// bit, 0 for a clear one) but whole pixels move, so no new colour appears:
// each pixel takes the first pixel of its window, rows top to bottom and
// columns left to right, whose grey level beats every earlier one, and keeps
// its own pixel when none beats the start value (0 for a maximum, 255 for a
// minimum). Window positions outside the rectangle repeat its edge pixels.
// Single-threaded; exceptions: std::bad_alloc only.

#include <cstdint>

#include "core/defs.h"

class TKQBitmap;

enum TKQMorphOp : int32_t {
  kqmoMaximum = 0,
  kqmoMinimum = 1,
  kqmoOpening = 2,  // minimum, then maximum
  kqmoClosing = 3,  // maximum, then minimum
};

// Works in place on x1..x2 - 1, y1..y2 - 1 (clipped to the image) of a kq1g
// or kq24RGB bitmap; other formats, other operation codes, a negative
// WindowSize or an empty rectangle change nothing. A WindowSize beyond the
// rectangle gives the same pixels as one that just spans it, and costs no
// more. Progress, when assigned, after each row of each pass:
// Trunc((y - y1 + 1 + pass x h) x per1), per1 = 100 / ((last row - y1) +
// 0.5), halved for the two-pass operations.
void KQApplyMorphFilter(TKQBitmap* Bitmap, int32_t WindowSize, int32_t Op, int32_t x1, int32_t y1,
                        int32_t x2, int32_t y2, const TKQProgressEvent& OnProgress,
                        TObject* Sender);
// The same, for one format each (the dispatcher above picks them).
void KQMorphFilter24(TKQBitmap* Bitmap, int32_t WindowSize, int32_t Op, int32_t x1, int32_t y1,
                     int32_t x2, int32_t y2, const TKQProgressEvent& OnProgress, TObject* Sender);
void KQMorphFilterBilevel(TKQBitmap* Bitmap, int32_t WindowSize, int32_t Op, int32_t x1, int32_t y1,
                          int32_t x2, int32_t y2, const TKQProgressEvent& OnProgress,
                          TObject* Sender);
// The weighing of a morphology pass over a whole Width x Height picture
// (kq1g with Bilevel, else kq24RGB), before anything changes: the rows it
// holds (and, for a picture held in a file, the rows it has on loan) past
// what the process can hold raise KQRefuseRoom.
void KQRequireMorphFilter(const char* Operation, int32_t Width, int32_t Height, int32_t WindowSize,
                          bool Bilevel, bool FileHeld);
