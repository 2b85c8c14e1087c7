#pragma once

// The transitions that show the new image through one growing region (or,
// inward, through the frame less a shrinking one): shape wipes out, in and
// in-and-out, curved wipes, polygon wipes and zigzag wipes.

#include <cstdint>

#include "convert/transitions/transition_dispatch.h"

// Shape codes beyond the seventeen shape regions.
constexpr uint8_t kKQShapeWord = 100;
constexpr uint8_t kKQShapeRoundRect = 101;
constexpr uint8_t kKQShapeDiamond = 102;

// A shape centred on the frame growing with the percent (Inward: the new
// image outside a shape that shrinks to nothing), its box enlarged by Factor.
void KQShapeWipe(TCanvas& Canvas, TBitmap* OldBitmap, TBitmap* NewBitmap, const TRect& Rect,
                 int32_t Percent, uint8_t Shape, bool Inward, float Factor);
// The new image in the ring between a shape growing beyond the frame and the
// same shape shrinking inside it.
void KQShapeWipeInAndOut(TCanvas& Canvas, TBitmap* OldBitmap, TBitmap* NewBitmap, const TRect& Rect,
                         int32_t Percent, uint8_t Shape, float Factor);
// A band with zigzag edges along the horizon (vertical: along the vertical
// centre line) that widens, or with Inward the old image left in a band that
// thins to nothing.
void KQZigzagWipeHorizontal(TCanvas& Canvas, TBitmap* OldBitmap, TBitmap* NewBitmap,
                            const TRect& Rect, int32_t Percent, bool Inward);
void KQZigzagWipeVertical(TCanvas& Canvas, TBitmap* OldBitmap, TBitmap* NewBitmap,
                          const TRect& Rect, int32_t Percent, bool Inward);

// Draws one frame of any of those types (the dispatcher's procedure).
void KQShapePolygonEffect(const TKQEffectArgs& Args);
