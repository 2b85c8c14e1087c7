#pragma once

// Resolution in dots per inch to and from pixels per metre, as the bitmap
// headers and PNG's pHYs chunk store it.

#include <cstdint>

#include "base/numeric.h"

enum TKQResolutionRounding : int {
  kqrrRound,     // Round(dpi / 2.54 x 100), halves to even
  kqrrTruncate,  // Trunc(dpi x 39.3700787): the factor cut at seven decimals, as
                 // packed bitmap headers have always been written
};

inline int32_t KQDpiToPixelsPerMetre(double Dpi, TKQResolutionRounding Rounding = kqrrRound) {
  return Rounding == kqrrTruncate ? TruncInt(Dpi * 39.3700787) : RoundInt(Dpi / 2.54 * 100);
}

// Round(pixels per metre / 100 x 2.54), halves to even.
inline int32_t KQPixelsPerMetreToDpi(double PixelsPerMetre) {
  return RoundInt(PixelsPerMetre / 100.0 * 2.54);
}
