#pragma once

// Histogram stretching and equalisation of kq24RGB images: levels remapped
// through tables built from two threshold colours or from the image's own
// histogram. Workers follow the point-operation contract of point_ops.h
// (format checked, clipped rectangle or whole bitmap, no exceptions, no
// abort); progress by rect or down as point_ops.h defines them.

#include <cstdint>

#include "core/defs.h"

class TKQBitmap;

// Per channel, the levels LoThresh..255 stretched over 0..255, then
// 0..HiThresh over 0..255 (HiThresh channels below 1 count as 1); nothing
// when the two colours are then equal. Progress: rect.
void KQApplyHistEqualize(TKQBitmap* Bitmap, TRGB LoThresh, TRGB HiThresh, int32_t x1, int32_t y1,
                         int32_t x2, int32_t y2, const TKQProgressEvent& OnProgress,
                         TObject* Sender);
// Grey-histogram equalisation of the whole bitmap with a 3 x 3 neighbourhood
// rule, written to the rectangle; neighbourhoods are read from the source
// pixels only. Progress: rect.
void KQApplyHistAutoEqualize(TKQBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                             const TKQProgressEvent& OnProgress, TObject* Sender);
// Equalisation of the byte-scale HSV value with each level's count raised
// to Amount (0: every level counts 1; a negative power leaves empty levels
// at 0). Whole; progress: down.
void KQApplyContrast2(TKQBitmap* Bitmap, float Amount, const TKQProgressEvent& OnProgress,
                      TObject* Sender);
// The same for saturation and value together, each with its own power.
// Whole; progress: down.
void KQApplyAdjustLumSatHistogram(TKQBitmap* Bitmap, float Saturation, float Luminance,
                                  const TKQProgressEvent& OnProgress, TObject* Sender);
