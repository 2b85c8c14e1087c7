#pragma once

// Render operations: how a source pixel S combines with the destination
// pixel D it lands on (layer blend modes, rendering, merging). Each call
// replaces D; transparency, opacity and alpha are the caller's business.
// Integer arithmetic on bytes except soft light, screen and the anaglyph
// matrix (floating point) and the colour-model operations (hue, saturation,
// lightness; luma and chroma).

#include <array>
#include <cstdint>

#include "core/defs.h"

// The interpolation curve: T[i] = Round(64 - cos(i pi / 255) x 64); T[0] = 0,
// T[255] = 128. Built on first use, read-only afterwards (any thread).
const std::array<int32_t, 256>& KQInterpolationTable();

// Replaces D by the combination of S and D. Row is the destination row of
// the pixel (only the even/odd stereo operations read it). An ordinal
// outside the enumeration leaves D unchanged.
void KQApplyRenderOperation(const TRGB& S, TRGB& D, TKQRenderOperation Op, int32_t Row);
// The same on the first three bytes of four-byte pixels; D's fourth byte and
// S are left as they are.
void KQApplyRenderOperationRGBA(const TRGBA& S, TRGBA& D, TKQRenderOperation Op, int32_t Row);
