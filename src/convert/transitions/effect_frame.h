#pragma once

// What the effect procedures of the rotating and grid families share: the
// frame's size scaled by the percent, the look setting, whole-picture copies.

#include <algorithm>
#include <cstdint>

#include "convert/transitions/transition_regions.h"
#include "core/settings.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/raster.h"

namespace kq_effects {

inline bool Alternative() {
  return GlobalSettings().TransitionsDrawAlternative();
}

// W x H of the rectangle and SW x SH scaled by the percent (KQCalcTransitionSize).
struct TFrameSize {
  int32_t W = 0, H = 0, SW = 0, SH = 0;
  TFrameSize(const TRect& Rect, int32_t Percent) {
    KQCalcTransitionSize(Rect, Percent, W, H, SW, SH);
  }
  int32_t M() const { return std::min(W, H); }
};

// Copies the whole of Bitmap onto the frame (W x H at the origin).
inline void BlitWhole(TCanvas& Canvas, TBitmap* Bitmap, int32_t W, int32_t H) {
  if (!Bitmap) return;
  TCanvas src(Bitmap);
  BitBlt(Canvas, 0, 0, W, H, &src, 0, 0, SRCCOPY);
}

}  // namespace kq_effects
