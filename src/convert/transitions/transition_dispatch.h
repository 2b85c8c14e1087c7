#pragma once

// The dispatcher of the transition types that the engine does not draw
// itself (31 .. 249 but the page flips, cube rotations and soft wipes): it
// turns the engine's step into a percentage and calls the procedure of the
// type's family from one table (transition_dispatch.cpp), where every
// family's procedure is entered.
//
// Contract of a procedure: the canvas holds the previous frame (the old
// picture at the first frame of a run), so it draws only what changes; it
// keeps no region, bitmap or font beyond the call; it keeps what must last
// a run in the engine's TKQEffectState, never in globals, so that two
// engines running at once do not disturb each other.

#include <cstdint>

#include "base/export.h"
#include "convert/transitions/transition_regions.h"
#include "convert/transitions/transition_types.h"
#include "platform/graphics.h"

class TBitmap;
class TCanvas;

// What an effect keeps from one frame of a run to the next; one per engine.
struct KQ_API TKQEffectState {
  // Cleared by the painter at the first frame of every run; set by an effect
  // that has done its once-per-run preparation.
  bool EffectStatePrepared = false;
  // The order in which pieces appear (KQRandomizeOrder).
  TKQRandomOrder Order{};
  // The pacman animation: tick of the last change and mouth phase 0..3.
  uint32_t PacmanLastChange = 0;
  int32_t PacmanPhase = 0;
};

// One frame's arguments. Canvas draws on the current view; Rect is (0, 0,
// its width, its height).
struct KQ_API TKQEffectArgs {
  TKQTransitionType Transition;
  TCanvas* Canvas;
  TBitmap* OldBitmap;
  TBitmap* NewBitmap;
  TRect Rect;
  int32_t Percent;
  // The engine's raw step (the multiple twists use it).
  int32_t Step;
  // The rotating rectangle, star and spiralling types: true for the
  // clockwise one of each pair.
  bool Clockwise;
  TKQEffectState* State;
};

using TKQEffectProc = void (*)(const TKQEffectArgs& Args);

// Round(Step / 1024 x 100), halves to even: steps 1..5 give 0, 128 gives 12,
// 512 gives 50, 1019..1024 give 100.
KQ_API int32_t KQTransitionPercent(int32_t Step);

// Whether the dispatcher draws Transition (the engine draws the others).
KQ_API bool KQIsDispatchedTransition(int32_t Transition);

// Draws one frame of Transition at Step (1..1024) on Canvas. EKQException
// "Unknown Transition!" for a type that the dispatcher does not draw; nothing
// is drawn then. A family whose procedure is not entered yet leaves the
// frame unchanged.
KQ_API void KQDrawTransitionEffect(int32_t Transition, TCanvas& Canvas, TBitmap* OldBitmap,
                            TBitmap* NewBitmap, const TRect& Rect, int32_t Step,
                            TKQEffectState& State);
