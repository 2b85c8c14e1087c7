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
// T[255] = 128; read-only (any thread). Its values written out: a table
// filled at run time would cost every program the cosine code's pages at
// start-up.
#define KQ_INTERPOLATION_VALUES                                                                   \
  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, \
      5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 10, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15,  \
      16, 16, 17, 17, 18, 18, 19, 19, 20, 21, 21, 22, 22, 23, 24, 24, 25, 25, 26, 27, 27, 28, 29, \
      29, 30, 31, 31, 32, 33, 33, 34, 35, 35, 36, 37, 38, 38, 39, 40, 41, 41, 42, 43, 43, 44, 45, \
      46, 46, 47, 48, 49, 50, 50, 51, 52, 53, 53, 54, 55, 56, 57, 57, 58, 59, 60, 60, 61, 62, 63, \
      64, 64, 65, 66, 67, 68, 68, 69, 70, 71, 71, 72, 73, 74, 75, 75, 76, 77, 78, 78, 79, 80, 81, \
      82, 82, 83, 84, 85, 85, 86, 87, 87, 88, 89, 90, 90, 91, 92, 93, 93, 94, 95, 95, 96, 97, 97, \
      98, 99, 99, 100, 101, 101, 102, 103, 103, 104, 104, 105, 106, 106, 107, 107, 108, 109, 109, \
      110, 110, 111, 111, 112, 112, 113, 113, 114, 114, 115, 115, 116, 116, 117, 117, 118, 118,   \
      118, 119, 119, 120, 120, 120, 121, 121, 121, 122, 122, 122, 123, 123, 123, 124, 124, 124,   \
      124, 125, 125, 125, 125, 126, 126, 126, 126, 126, 127, 127, 127, 127, 127, 127, 127, 128,   \
      128, 128, 128, 128, 128, 128, 128, 128, 128, 128
const std::array<int32_t, 256>& KQInterpolationTable();

// Replaces D by the combination of S and D. Row is the destination row of
// the pixel (only the even/odd stereo operations read it). An ordinal
// outside the enumeration leaves D unchanged.
void KQApplyRenderOperation(const TRGB& S, TRGB& D, TKQRenderOperation Op, int32_t Row);
// The same on the first three bytes of four-byte pixels; D's fourth byte and
// S are left as they are.
void KQApplyRenderOperationRGBA(const TRGBA& S, TRGBA& D, TKQRenderOperation Op, int32_t Row);
