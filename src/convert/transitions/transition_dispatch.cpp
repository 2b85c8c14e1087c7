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

// A run of types drawn by one family procedure. A family that is not built
// yet has no procedure: its types are known (no error) and draw nothing.
struct TKQEffectRow {
  uint8_t First, Last;
  const char* Family;
  TKQEffectProc Proc;
};

// Families of the block transfers, shape and polygon wipes, bars, shreds,
// specks and blinds, rotations, sweeps and twists, grids, random shapes,
// puzzles, bands and pacman. Enter a family's procedure here.
constexpr TKQEffectRow kEffectRows[] = {
    {31, 48, "expands", KQBlockTransferEffect},
    {49, 56, "rectangle wipes", KQBlockTransferEffect},
    {57, 60, "build-ups", KQBlockTransferEffect},
    {61, 64, "unrolls", KQBlockTransferEffect},
    {65, 68, "slides", KQBlockTransferEffect},
    {69, 73, "shrinks", KQBlockTransferEffect},
    {74, 76, "quarters", KQBlockTransferEffect},
    {151, 158, "pushes and squeezes", KQBlockTransferEffect},
    {77, 84, "curved wipes", KQShapePolygonEffect},
    {117, 118, "shape wipes out and in", KQShapePolygonEffect},
    {201, 210, "shape wipes out and in", KQShapePolygonEffect},
    {244, 245, "shape wipes out and in", KQShapePolygonEffect},
    {183, 183, "shape wipes in and out", KQShapePolygonEffect},
    {211, 214, "shape wipes in and out", KQShapePolygonEffect},
    {246, 246, "shape wipes in and out", KQShapePolygonEffect},
    {133, 138, "polygon wipes", KQShapePolygonEffect},
    {141, 142, "polygon wipes", KQShapePolygonEffect},
    {171, 178, "polygon wipes", KQShapePolygonEffect},
    {181, 182, "polygon wipes", KQShapePolygonEffect},
    {179, 180, "zigzag wipes", KQShapePolygonEffect},
    {190, 191, "zigzag wipes", KQShapePolygonEffect},
    {85, 94, "bars", KQBarEffect},
    {119, 132, "crisscross wipes", KQBarEffect},
    {95, 112, "shreds", KQBarEffect},
    {147, 150, "speckled wipes", KQBarEffect},
    {159, 164, "blinds", KQBarEffect},
    {143, 146, "rotating polygons", KQRotatingPolygonEffect},
    {169, 170, "rotating polygons", KQRotatingPolygonEffect},
    {184, 184, "rotating polygons", KQRotatingPolygonEffect},
    {139, 140, "pie sweeps", KQPieSweepEffect},
    {235, 236, "pie sweeps", KQPieSweepEffect},
    {247, 249, "pie sweeps", KQPieSweepEffect},
    {223, 226, "angled twists", KQAngledTwistEffect},
    {113, 116, "expanding grids", KQExpandingGridEffect},
    {196, 200, "expanding grids", KQExpandingGridEffect},
    {243, 243, "expanding grids", KQExpandingGridEffect},
    {185, 185, "random shapes", KQRandomShapesEffect},
    {192, 195, "random shapes", KQRandomShapesEffect},
    {241, 242, "random shapes", KQRandomShapesEffect},
    {227, 227, "puzzle pieces", KQPuzzlePiecesEffect},
    {165, 168, "rectangles from the sides", KQRectanglesFromSideEffect},
    {228, 234, "pacman", KQPacmanEffect},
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
  if (!row.Proc) return;
  const TKQEffectArgs args{static_cast<TKQTransitionType>(Transition),
                           &Canvas,
                           OldBitmap,
                           NewBitmap,
                           Rect,
                           KQTransitionPercent(Step),
                           Step,
                           IsClockwise(Transition),
                           &State};
  row.Proc(args);
}
