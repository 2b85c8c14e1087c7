#pragma once

// The transitions that reveal the new image through many thin rectangles:
// bars, crisscross wipes, shreds, speckled wipes, blinds and uneven blinds.

#include "convert/transitions/transition_dispatch.h"

// Draws one frame of any of those types (the dispatcher's procedure).
void KQBarEffect(const TKQEffectArgs& Args);
