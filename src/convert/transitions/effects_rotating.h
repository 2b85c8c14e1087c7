#pragma once

// Effects that turn something about the picture's centre: polygons growing
// through one full turn, pie sweeps with one or two blades (optionally
// through black and with the transition word), and parallelogram twists of
// the whole picture or of a 6 x 4 grid of cells. Contract of the effect
// procedures: transition_dispatch.h.

#include <cstdint>

#include "convert/transitions/transition_dispatch.h"
#include "platform/graphics.h"

class TBitmap;
class TCanvas;

// Draws NewBitmap through the polygon Points[0..Count - 1] after turning the
// points in place about (CX, CY) by Percent x pi / 50 (one full turn at 100),
// clockwise on the screen or against it. The old picture is not used.
void KQRotatingPolygonWipe(TCanvas& Canvas, TBitmap* NewBitmap, const TRect& Rect, int32_t Percent,
                           TPoint* Points, int32_t Count, int32_t CX, int32_t CY, bool Clockwise);

// A pie sweep from twelve o'clock: Direction +1 clockwise, -1 against it;
// one blade turning a full circle, or two turning half a circle each
// (opposite each other, or apart from each other). ThroughBlack sweeps the
// old picture away to black up to Percent 50 and the new one in after it;
// WithWord shows the transition word cut out of the new picture meanwhile.
void KQSweep(TCanvas& Canvas, TBitmap* OldBitmap, TBitmap* NewBitmap, const TRect& Rect,
             int32_t Percent, int32_t Direction, bool OneBlade, bool OppositeBlades,
             bool ThroughBlack, bool WithWord);

// Family procedures of the dispatch table.
void KQRotatingPolygonEffect(const TKQEffectArgs& Args);  // 143..146, 169, 170, 184
void KQPieSweepEffect(const TKQEffectArgs& Args);         // 139, 140, 235, 236, 247..249
void KQAngledTwistEffect(const TKQEffectArgs& Args);      // 223..226
