#pragma once

// The CMYK printer profile behind the CMYK conversions of cmyk_lab.h. They
// all decide in one place: through the library's built-in CMYK profile and
// sRGB (perceptual; grids sampled from the profile when the library is
// built, core/cmyk_press.h) when the settings' UseCMYKProfile is on; else by
// the arithmetic forms.

#include <cstdint>

#include "core/defs.h"

// Always true: the built-in profile's conversions are grids built into the
// library (core/cmyk_press.h), nothing is made on first use.
bool EnsureCMYKProfiles();
// Count pixels of Source (blue, green, red) into Dest as RGBToCMYK does, in
// one pass of the engine.
void RGBRowToCMYK(const TRGB* Source, TCMYK* Dest, int32_t Count);
// The weighted store of CMYKRowToRGB: Fresh into Dest, or each Dest byte d
// moved to d + ((new - d) x Weights[i]) shr 18, clamped to a byte.
void KQStoreRGBRow(const TRGB* Fresh, TRGB* Dest, int32_t Count, const int32_t* Weights);
