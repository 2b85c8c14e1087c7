#pragma once

// The transitions drawn with plain and stretched block copies only: expands,
// corner expands, expand-ins and -outs, rectangle wipes, build-ups, unrolls,
// slides, shrinks, quarters, pushes and squeezes.

#include "convert/transitions/transition_dispatch.h"

// Draws one frame of any of those types (the dispatcher's procedure).
void KQBlockTransferEffect(const TKQEffectArgs& Args);
