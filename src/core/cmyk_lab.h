#pragma once

// The arithmetic conversions between RGB and the stored CMYK and CIELab
// pixel forms, used wherever a single pixel changes form.

#include <cstdint>

#include "base/export.h"
#include "core/defs.h"

#pragma pack(push, 1)
// A CIELab pixel as stored: L scaled to 0..255, a and b as signed bytes.
struct KQ_API TKQCIELab {
  uint8_t L;
  int8_t a;
  int8_t b;
  bool operator==(const TKQCIELab&) const = default;
};
#pragma pack(pop)
static_assert(sizeof(TKQCIELab) == 3);

// sRGB (D65 white) to stored Lab: L x 2.55, a and b truncated; values outside
// -128..127 keep their low byte.
KQ_API TKQCIELab KQRGBToCIELab(TRGB c);
// Stored Lab to sRGB, rounded (halves to even) and clamped to bytes.
KQ_API TRGB KQCIELabToRGB(TKQCIELab c);

// Profile-free CMYK forms on the inverted inks (255 = no ink): red = cyan x
// black div 255, and so on; RGB to CMYK takes black as the largest channel.
KQ_API TRGB KQCMYKToRGBArithmetic(TCMYK c);
KQ_API TCMYK KQRGBToCMYKArithmetic(TRGB c);

// The CMYK conversions every pixel loop calls. With UseCMYKProfile on and
// the built-in CMYK profile open, they go through its transform pair
// (core/cmyk_profile.h); otherwise they take the arithmetic forms above.
// Callers never choose between the two themselves.
KQ_API void CMYKToRGB(TCMYK c, TRGB& out);
KQ_API TCMYK RGBToCMYK(TRGB c);
// Count pixels of Source into Dest (blue, green, red). With Weights, each
// Dest byte d moves to d + ((new - d) x Weights[i]) shr 18: 262,144 replaces,
// 0 keeps the old value.
KQ_API void CMYKRowToRGB(const TCMYK* Source, TRGB* Dest, int32_t Count, const int32_t* Weights);
