#pragma once

// The CMYK printer profile behind the CMYK conversions of cmyk_lab.h. They
// all decide in one place: through the library's built-in CMYK profile and
// sRGB (the colour engine's perceptual transforms, made once and shared by
// every thread) when the settings' UseCMYKProfile is on and the engine
// builds both directions; else by the arithmetic forms.

#include <cstdint>

#include "core/defs.h"

// Builds the CMYK/sRGB transform pair on first use (whatever the setting);
// true when both directions exist. The answer holds for every later call.
bool EnsureCMYKProfiles();
// Count pixels of Source (blue, green, red) into Dest as RGBToCMYK does, in
// one pass of the engine.
void RGBRowToCMYK(const TRGB* Source, TCMYK* Dest, int32_t Count);
// The weighted store of CMYKRowToRGB: Fresh into Dest, or each Dest byte d
// moved to d + ((new - d) x Weights[i]) shr 18, clamped to a byte.
void KQStoreRGBRow(const TRGB* Fresh, TRGB* Dest, int32_t Count, const int32_t* Weights);
