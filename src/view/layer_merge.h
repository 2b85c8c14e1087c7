#pragma once

// The merge core of the viewer's layers: an upper layer (with an optional
// mask layer) blended over a lower one at their own resolution, without
// zoom, into a kq24RGB bitmap with alpha, by the rules of painting:
// transparency bound, opacity, alpha, mask and render operation.

#include <cstdint>

#include "core/defs.h"
#include "platform/graphics.h"

class TKQBitmap;
class TKQLayer;

// A layer that is not Visible counts as clear, as painting leaves it out.
// Lower (L1) and Upper (L2) are used at their displayed size (resampled
// with Filter when it differs from the bitmap's); Mask (or null) at its
// displayed size as 8-bit grey. Layers of other formats than kq24RGB and
// kq1g are converted on a copy. CropFlag (the lower layer is not layer 0)
// lets a Cropped upper layer keep the result inside the lower one.
// Dest receives the result, made beside it and taken whole; its alpha
// channel is removed when every pixel came out opaque. Each row of each
// layer is read once. False, with Dest untouched, when the result would be
// larger than a bitmap may be, or a layer cannot be read whole (no room for
// its copy or the result, a row of a file-held layer or of a provider that
// cannot be had).
// IntoEmpty: Dest is an empty bitmap of the caller's own, with only its
// storage place set, that no layer uses; the result is painted into it
// directly (no second result-sized picture), and a failure leaves it empty.
bool KQMergeLayers(TKQLayer* Lower, TKQLayer* Upper, TKQLayer* Mask, bool CropFlag,
                   TColor Background, TResampleFilter Filter, TKQBitmap* Dest,
                   bool IntoEmpty = false);

