// The one table from transition types to effect procedures.

#include "convert/transitions/transition_dispatch.h"

#include <array>

#include "base/numeric.h"
#include "convert/transitions/effects_bar.h"
#include "convert/transitions/effects_block.h"
#include "convert/transitions/effects_grid.h"
#include "convert/transitions/effects_rotating.h"
#include "convert/transitions/effects_shape.h"
#include "core/defs.h"

namespace {

// The family procedures, by their number in the rows below (the rows hold
// numbers, not addresses: no table for the loader to relocate at start-up).
enum TKQEffectProcIndex : uint8_t {
  epBlockTransfer,
  epShapePolygon,
  epBar,
  epRotatingPolygon,
  epPieSweep,
  epAngledTwist,
  epExpandingGrid,
  epRandomShapes,
  epPuzzlePieces,
  epRectanglesFromSide,
  epPacman,
};
constexpr TKQEffectProc kEffectProcs[] = {
    KQBlockTransferEffect,      KQShapePolygonEffect, KQBarEffect,
    KQRotatingPolygonEffect,    KQPieSweepEffect,     KQAngledTwistEffect,
    KQExpandingGridEffect,      KQRandomShapesEffect, KQPuzzlePiecesEffect,
    KQRectanglesFromSideEffect, KQPacmanEffect,
};

// A run of types drawn by one family procedure. A family that is not built
// yet has no procedure (null): its types are known (no error) and draw nothing.
struct TKQEffectRow {
  uint8_t First, Last;
  char Family[26];
  TKQEffectProcIndex Proc;
};

// Families of the block transfers, shape and polygon wipes, bars, shreds,
// specks and blinds, rotations, sweeps and twists, grids, random shapes,
// puzzles, bands and pacman. Enter a family's procedure here.
constexpr TKQEffectRow kEffectRows[] = {
    {31, 48, "expands", epBlockTransfer},
    {49, 56, "rectangle wipes", epBlockTransfer},
    {57, 60, "build-ups", epBlockTransfer},
    {61, 64, "unrolls", epBlockTransfer},
    {65, 68, "slides", epBlockTransfer},
    {69, 73, "shrinks", epBlockTransfer},
    {74, 76, "quarters", epBlockTransfer},
    {151, 158, "pushes and squeezes", epBlockTransfer},
    {77, 84, "curved wipes", epShapePolygon},
    {117, 118, "shape wipes out and in", epShapePolygon},
    {201, 210, "shape wipes out and in", epShapePolygon},
    {244, 245, "shape wipes out and in", epShapePolygon},
    {183, 183, "shape wipes in and out", epShapePolygon},
    {211, 214, "shape wipes in and out", epShapePolygon},
    {246, 246, "shape wipes in and out", epShapePolygon},
    {133, 138, "polygon wipes", epShapePolygon},
    {141, 142, "polygon wipes", epShapePolygon},
    {171, 178, "polygon wipes", epShapePolygon},
    {181, 182, "polygon wipes", epShapePolygon},
    {179, 180, "zigzag wipes", epShapePolygon},
    {190, 191, "zigzag wipes", epShapePolygon},
    {85, 94, "bars", epBar},
    {119, 132, "crisscross wipes", epBar},
    {95, 112, "shreds", epBar},
    {147, 150, "speckled wipes", epBar},
    {159, 164, "blinds", epBar},
    {143, 146, "rotating polygons", epRotatingPolygon},
    {169, 170, "rotating polygons", epRotatingPolygon},
    {184, 184, "rotating polygons", epRotatingPolygon},
    {139, 140, "pie sweeps", epPieSweep},
    {235, 236, "pie sweeps", epPieSweep},
    {247, 249, "pie sweeps", epPieSweep},
    {223, 226, "angled twists", epAngledTwist},
    {113, 116, "expanding grids", epExpandingGrid},
    {196, 200, "expanding grids", epExpandingGrid},
    {243, 243, "expanding grids", epExpandingGrid},
    {185, 185, "random shapes", epRandomShapes},
    {192, 195, "random shapes", epRandomShapes},
    {241, 242, "random shapes", epRandomShapes},
    {227, 227, "puzzle pieces", epPuzzlePieces},
    {165, 168, "rectangles from the sides", epRectanglesFromSide},
    {228, 234, "pacman", epPacman},
};

// Row index + 1 of every type, 0 for the types the dispatcher does not draw.
constexpr std::array<uint8_t, kKQTransitionTypeCount> BuildRowIndex() {
  std::array<uint8_t, kKQTransitionTypeCount> index{};
  for (size_t r = 0; r < std::size(kEffectRows); ++r)
    for (int t = kEffectRows[r].First; t <= kEffectRows[r].Last; ++t)
      index[static_cast<size_t>(t)] = static_cast<uint8_t>(r + 1);
  return index;
}
constexpr std::array<uint8_t, kKQTransitionTypeCount> kRowIndex = BuildRowIndex();

bool IsClockwise(int32_t Transition) {
  return Transition == kqttRotationalRectangle || Transition == kqttRotationalStar ||
         Transition == kqttSpirallingRectangleClockwise;
}

}  // namespace

int32_t KQTransitionPercent(int32_t Step) {
  return RoundInt(static_cast<double>(Step) / 1024.0 * 100.0);
}

bool KQIsDispatchedTransition(int32_t Transition) {
  return Transition >= 0 && Transition < kKQTransitionTypeCount &&
         kRowIndex[static_cast<size_t>(Transition)] != 0;
}

void KQDrawTransitionEffect(int32_t Transition, TCanvas& Canvas, TBitmap* OldBitmap,
                            TBitmap* NewBitmap, const TRect& Rect, int32_t Step,
                            TKQEffectState& State) {
  if (!KQIsDispatchedTransition(Transition)) throw EKQException("Unknown Transition!");
  const TKQEffectRow& row = kEffectRows[kRowIndex[static_cast<size_t>(Transition)] - 1];
  const TKQEffectArgs args{static_cast<TKQTransitionType>(Transition),
                           &Canvas,
                           OldBitmap,
                           NewBitmap,
                           Rect,
                           KQTransitionPercent(Step),
                           Step,
                           IsClockwise(Transition),
                           &State};
  if (const TKQEffectProc proc = kEffectProcs[row.Proc]) proc(args);
}
