// Plain and stretched copies of the effect families.

#include "convert/transitions/effect_copies.h"

#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/raster.h"

// The block keeps its size, and x or y may be negative: the slides pass SW - W and count on the
// canvas to cut off what lies outside.
void KQEffectBlit(TCanvas& Canvas, int32_t x, int32_t y, int32_t w, int32_t h, TBitmap* Source,
                  int32_t sx, int32_t sy) {
  if (w <= 0 || h <= 0 || !Source) return;
  TCanvas source(Source);
  BitBlt(Canvas, x, y, w, h, &source, sx, sy, SRCCOPY);
}

// Only zero extents stop here; negative ones go on to StretchBlt.
void KQEffectStretch(TCanvas& Canvas, int32_t x, int32_t y, int32_t w, int32_t h, TBitmap* Source,
                     int32_t sx, int32_t sy, int32_t sw, int32_t sh) {
  // An empty block on either side has nothing to copy.
  if (w == 0 || h == 0 || sw == 0 || sh == 0 || !Source) return;
  TCanvas source(Source);
  StretchBlt(Canvas, x, y, w, h, &source, sx, sy, sw, sh, SRCCOPY);
}

// Source and target overlap on one canvas: a push with W 100 and SW 10 moves columns 10..99 to
// 0..89.
void KQEffectBlitSelf(TCanvas& Canvas, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx,
                      int32_t sy) {
  if (w <= 0 || h <= 0) return;
  BitBlt(Canvas, x, y, w, h, &Canvas, sx, sy, SRCCOPY);
}

// Used by the squeezes to shrink the whole frame into a part of itself.
void KQEffectStretchSelf(TCanvas& Canvas, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx,
                         int32_t sy, int32_t sw, int32_t sh) {
  if (w == 0 || h == 0 || sw == 0 || sh == 0) return;
  StretchBlt(Canvas, x, y, w, h, &Canvas, sx, sy, sw, sh, SRCCOPY);
}
