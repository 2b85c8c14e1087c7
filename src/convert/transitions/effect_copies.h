#pragma once

// The two copies every effect family makes: a plain block copy and a
// stretched one (in the canvas's stretch mode), from a bitmap or from the
// canvas itself (the previous frame). A missing bitmap copies nothing.

#include <cstdint>

class TBitmap;
class TCanvas;

void KQEffectBlit(TCanvas& Canvas, int32_t x, int32_t y, int32_t w, int32_t h, TBitmap* Source,
                  int32_t sx, int32_t sy);
void KQEffectStretch(TCanvas& Canvas, int32_t x, int32_t y, int32_t w, int32_t h, TBitmap* Source,
                     int32_t sx, int32_t sy, int32_t sw, int32_t sh);
void KQEffectBlitSelf(TCanvas& Canvas, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx,
                      int32_t sy);
void KQEffectStretchSelf(TCanvas& Canvas, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx,
                         int32_t sy, int32_t sw, int32_t sh);
