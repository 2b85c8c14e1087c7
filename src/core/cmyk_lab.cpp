#include "core/cmyk_lab.h"

#include <algorithm>
#include <vector>

#include "base/numeric.h"
#include "core/bit_helpers.h"
#include "core/cmyk_press.h"
#include "core/cmyk_profile.h"
#include "core/color_helpers.h"
#include "core/settings.h"

namespace {

double Linearize(double c) {
  return c <= 0.04045 ? c / 12.92 : KQPower((c + 0.055) / 1.055, 2.4);
}

double LabF(double t) {
  return t > 0.008856 ? KQPower(t, 1.0 / 3.0) : 7.787 * t + 0.13793103448275862069;
}

double LabFInverse(double f) {
  const double cube = f * f * f;
  return cube > 0.008856 ? cube : (f - 0.13793103448) / 7.787;
}

double Gamma(double c) {
  return c <= 0.0031308 ? 12.92 * c : 1.055 * KQPower(c, 0.41666666667) - 0.055;
}

uint8_t ToByte(double c) {
  // Clamp first: Round of a huge value would saturate the 32-bit clamp's input.
  const double v = std::clamp(c * 255.0, -1.0, 256.0);
  return static_cast<uint8_t>(KQClampByte(static_cast<int32_t>(Round(v))));
}

}  // namespace

TKQCIELab KQRGBToCIELab(TRGB c) {
  const double r = Linearize(c.r / 255.0);
  const double g = Linearize(c.g / 255.0);
  const double b = Linearize(c.b / 255.0);
  const double x = (0.412453 * r + 0.35758 * g + 0.180423 * b) / 0.95047;
  const double y = 0.212671 * r + 0.71516 * g + 0.072169 * b;
  const double z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / 1.08883;
  const double fx = LabF(x), fy = LabF(y), fz = LabF(z);
  const double l = y > 0.008856 ? 116.0 * fy - 16.0 : 903.3 * y;
  TKQCIELab out;
  out.L = static_cast<uint8_t>(Trunc(l * 2.55) & 0xFF);
  out.a = static_cast<int8_t>(static_cast<uint8_t>(Trunc(500.0 * (fx - fy)) & 0xFF));
  out.b = static_cast<int8_t>(static_cast<uint8_t>(Trunc(200.0 * (fy - fz)) & 0xFF));
  return out;
}

TRGB KQCIELabToRGB(TKQCIELab c) {
  const double fy = (c.L * 0.39215686275 + 16.0) / 116.0;
  const double fx = fy + c.a / 500.0;
  const double fz = fy - c.b / 200.0;
  const double y = LabFInverse(fy);
  const double x = LabFInverse(fx) * 0.95047;
  const double z = LabFInverse(fz) * 1.08883;
  const double r = 3.2406 * x - 1.5372 * y - 0.4986 * z;
  const double g = -0.9689 * x + 1.8758 * y + 0.0415 * z;
  const double b = 0.0557 * x - 0.204 * y + 1.057 * z;
  return TRGB{ToByte(Gamma(b)), ToByte(Gamma(g)), ToByte(Gamma(r))};
}

TRGB KQCMYKToRGBArithmetic(TCMYK c) {
  return TRGB{static_cast<uint8_t>(c.y * c.k / 255), static_cast<uint8_t>(c.m * c.k / 255),
              static_cast<uint8_t>(c.c * c.k / 255)};
}

TCMYK KQRGBToCMYKArithmetic(TRGB c) {
  const int m = std::max({c.r, c.g, c.b});
  if (m == 0) return TCMYK{255, 255, 255, 0};
  return TCMYK{static_cast<uint8_t>(c.r * 255 / m), static_cast<uint8_t>(c.g * 255 / m),
               static_cast<uint8_t>(c.b * 255 / m), static_cast<uint8_t>(m)};
}

namespace {

bool UseProfile() { return GlobalSettings().UseCMYKProfile(); }

}  // namespace

// The profile's conversions are built in (core/cmyk_press.h): nothing to make.
bool EnsureCMYKProfiles() { return true; }

void CMYKToRGB(TCMYK c, TRGB& out) {
  if (UseProfile())
    KQPressCMYKRowToRGB(&c, &out, 1);
  else
    out = KQCMYKToRGBArithmetic(c);
}

TCMYK RGBToCMYK(TRGB c) {
  if (UseProfile()) {
    TCMYK r;
    KQPressRGBRowToCMYK(&c, &r, 1);
    return r;
  }
  return KQRGBToCMYKArithmetic(c);
}

void KQStoreRGBRow(const TRGB* Fresh, TRGB* Dest, int32_t Count, const int32_t* Weights) {
  for (int32_t i = 0; i < Count; ++i) {
    if (!Weights) {
      Dest[i] = Fresh[i];
      continue;
    }
    // 64-bit product: a weight may be as large as the caller likes.
    const int64_t w = Weights[i];
    auto blend = [w](uint8_t d, uint8_t n) {
      return static_cast<uint8_t>(
          KQClampByte(static_cast<int32_t>(d + ((static_cast<int64_t>(n) - d) * w >> 18))));
    };
    Dest[i] = TRGB{blend(Dest[i].b, Fresh[i].b), blend(Dest[i].g, Fresh[i].g),
                   blend(Dest[i].r, Fresh[i].r)};
  }
}

void CMYKRowToRGB(const TCMYK* Source, TRGB* Dest, int32_t Count, const int32_t* Weights) {
  if (!Source || !Dest || Count <= 0) return;
  const bool profile = UseProfile();
  if (!Weights) {
    if (profile)
      KQPressCMYKRowToRGB(Source, Dest, Count);
    else
      for (int32_t i = 0; i < Count; ++i) Dest[i] = KQCMYKToRGBArithmetic(Source[i]);
    return;
  }
  thread_local std::vector<TRGB> fresh;
  fresh.resize(static_cast<size_t>(Count));
  if (profile)
    KQPressCMYKRowToRGB(Source, fresh.data(), Count);
  else
    for (int32_t i = 0; i < Count; ++i) fresh[i] = KQCMYKToRGBArithmetic(Source[i]);
  KQStoreRGBRow(fresh.data(), Dest, Count, Weights);
}

void RGBRowToCMYK(const TRGB* Source, TCMYK* Dest, int32_t Count) {
  if (!Source || !Dest || Count <= 0) return;
  if (UseProfile())
    KQPressRGBRowToCMYK(Source, Dest, Count);
  else
    for (int32_t i = 0; i < Count; ++i) Dest[i] = KQRGBToCMYKArithmetic(Source[i]);
}
