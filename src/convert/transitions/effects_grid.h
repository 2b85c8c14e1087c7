#pragma once

// Effects that build their region from many small pieces: grids of growing
// shapes, random boxes and shapes that appear cell by cell, jigsaw pieces,
// bands that fill from one side in a random order, and a pacman eating its
// way along one or several rows. Contract of the effect procedures:
// transition_dispatch.h.
//
// The random effects reseed the process-wide generator from the new
// picture's handle for the frame (and put the old seed back), so every frame
// of a run draws the same cells and a cell once shown stays shown.

#include <cstdint>

#include "convert/transitions/transition_dispatch.h"
#include "platform/graphics.h"

class TBitmap;
class TCanvas;

// Shape codes of the grids: 0..16 those of KQShapeRegionInRect, 100 the
// transition word, 101 an ellipse.
constexpr uint8_t kKQGridWord = 100;
constexpr uint8_t kKQGridEllipse = 101;

// A grid of Shape growing about centres 2 S apart (S = a tenth of the
// shorter side, plus 1) up to Factor S across at Percent 100.
void KQShapeGrid(TCanvas& Canvas, TBitmap* OldBitmap, TBitmap* NewBitmap, const TRect& Rect,
                 int32_t Percent, uint8_t Shape, float Factor);
// Shapes of radius R = shorter side div Divisor + 1 on a grid of step
// Trunc(R x Factor) (at least 1), each shown once its cell's draw falls
// below Percent.
void KQRandomShapes(TCanvas& Canvas, TBitmap* OldBitmap, TBitmap* NewBitmap, const TRect& Rect,
                    int32_t Percent, uint8_t Shape, int32_t Divisor, float Factor);
// Twelve bands (six with the alternative look) filling one after another in
// a random order drawn at the first frame of a run.
void KQRectanglesFromSide(TCanvas& Canvas, TBitmap* NewBitmap, const TRect& Rect, int32_t Percent,
                          bool Horizontal, bool FromFarSide, TKQEffectState& State);
// A pacman eating Rows rows one after another or all at once; odd rows run
// the other way, Reverse turns every row. The mouth follows the clock.
void KQPacman(TCanvas& Canvas, TBitmap* OldBitmap, TBitmap* NewBitmap, const TRect& Rect,
              int32_t Percent, int32_t Rows, bool Simultaneous, bool Reverse,
              TKQEffectState& State);

// Family procedures of the dispatch table.
void KQExpandingGridEffect(const TKQEffectArgs& Args);       // 113..116, 196..200, 243
void KQRandomShapesEffect(const TKQEffectArgs& Args);        // 185, 192..195, 241, 242
void KQPuzzlePiecesEffect(const TKQEffectArgs& Args);        // 227
void KQRectanglesFromSideEffect(const TKQEffectArgs& Args);  // 165..168
void KQPacmanEffect(const TKQEffectArgs& Args);              // 228..234
