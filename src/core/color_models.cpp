/*
 * Converts single colours by finding the largest and smallest channel, taking the hue from the
 * sector of the largest, and rebuilding channels from the hue's position within its sector. The
 * HSL pair works in doubles; both HSV pairs work in truncating integer arithmetic and share
 * SectorToRGB for the way back. Greys get hue 0, because their channel spread is zero and cannot
 * divide.
 */
#include "core/color_models.h"

#include <algorithm>

#include "base/numeric.h"
#include "core/color_helpers.h"

void KQRGBToHSL(TRGB Color, double& H, double& S, double& L) {
  const double r = Color.r / 255.0, g = Color.g / 255.0, b = Color.b / 255.0;
  const double mx = KQMaxDouble(KQMaxDouble(r, g), b);
  const double mn = KQMinDouble(KQMinDouble(r, g), b);
  L = (mx + mn) / 2;
  // Leaving here for greys also avoids the zero divisor that white would give the saturation
  // formula below.
  if (mx == mn) {
    H = 0;
    S = 0;
    return;
  }
  const double d = mx - mn;
  S = L < 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
  // Tested in this order: red wins a tie with green or blue, green with blue.
  if (r == mx)
    H = (g - b) / d;
  else if (g == mx)
    H = (b - r) / d + 2;
  else
    H = (r - g) / d + 4;
  H /= 6;
  // Red as the largest channel with more blue than green gives a negative hue, which belongs at
  // the top of the circle.
  if (H < 0) H += 1;
}

namespace {

double HueChannel(double m1, double m2, double h) {
  if (h < 0)
    h += 1;
  else if (h > 1)
    h -= 1;
  // Over one turn the channel climbs from m1 to m2 in the first sixth, holds m2 to one half, falls
  // back by two thirds and then stays at m1. The wrap above covers the third of a turn that
  // KQHSLToRGB adds or subtracts.
  if (6 * h < 1) return m1 + (m2 - m1) * h * 6;
  if (2 * h < 1) return m2;
  if (3 * h < 2) return m1 + (m2 - m1) * (2.0 / 3.0 - h) * 6;
  return m1;
}

uint8_t ChannelByte(double c) {
  return static_cast<uint8_t>(KQClampByte(RoundInt(c * 255)));
}

// The sector table shared by both HSV scales.
void SectorToRGB(int32_t sector, int32_t v, int32_t p, int32_t q, int32_t t, int32_t& r, int32_t& g,
                 int32_t& b) {
  // v is the highest level, p the lowest, q falls and t rises across a sector. Callers pass 0 to
  // 5, so the default is sector 5.
  switch (sector) {
    case 0:
      r = v, g = t, b = p;
      break;
    case 1:
      r = q, g = v, b = p;
      break;
    case 2:
      r = p, g = v, b = t;
      break;
    case 3:
      r = p, g = q, b = v;
      break;
    case 4:
      r = t, g = p, b = v;
      break;
    default:
      r = v, g = p, b = q;
      break;
  }
}

}  // namespace

TRGB KQHSLToRGB(double H, double S, double L) {
  if (H < 0)
    H += 1;
  else if (H > 1)
    H -= 1;
  S = std::clamp(S, 0.0, 1.0);
  L = std::clamp(L, 0.0, 1.0);
  if (S == 0) {
    const uint8_t v = ChannelByte(L);
    return TRGB{v, v, v};
  }
  // m2 is the highest channel level and m1 the lowest. H 0, S 1, L 0.5 gives 1 and 0, which comes
  // out as pure red.
  const double m2 = L <= 0.5 ? L * (1 + S) : L + S - L * S;
  const double m1 = 2 * L - m2;
  TRGB out;
  out.r = ChannelByte(HueChannel(m1, m2, H + 1.0 / 3.0));
  out.g = ChannelByte(HueChannel(m1, m2, H));
  out.b = ChannelByte(HueChannel(m1, m2, H - 1.0 / 3.0));
  return out;
}

void KQRGBToHSV(TRGB Color, int32_t& H, int32_t& S, int32_t& V) {
  // Rescaling before anything else merges nearby colours: a channel of 1 becomes 0, so (1, 0, 0)
  // is treated as black.
  const int32_t r = RoundInt(Color.r / 255.0 * 99);
  const int32_t g = RoundInt(Color.g / 255.0 * 99);
  const int32_t b = RoundInt(Color.b / 255.0 * 99);
  V = std::max({r, g, b});
  const int32_t d = V - std::min({r, g, b});
  S = V == 0 ? 0 : d * 99 / V;
  // Any nonzero d makes S at least 1, as V is at most 99; S is therefore zero exactly when d is,
  // and the divisions below never meet a zero.
  if (S == 0) {
    H = 0;
    return;
  }
  if (r == V)
    H = (g - b) * 60 / d;
  else if (g == V)
    H = (b - r) * 60 / d + 120;
  else
    H = (r - g) * 60 / d + 240;
  if (H < 0) H += 360;
}

void KQHSVToRGB(TRGB& Color, int32_t H, int32_t S, int32_t V) {
  if (H < 0)
    H += 360;
  else if (H > 359)
    H -= 360;
  // Hues beyond one wrapping step still land on a sector instead of indexing
  // past the table.
  if (H < 0 || H > 359) H = ((H % 360) + 360) % 360;
  S = std::clamp(S, 0, 99);
  V = std::clamp(V, 0, 99);
  int32_t r = V, g = V, b = V;
  if (S != 0) {
    const int32_t f = H % 60;
    const int32_t p = V - S * V / 99;
    // 5940 is 99 * 60, the saturation scale times the sector width. For H 30, S 99, V 99, t is 99
    // - 49 = 50 and p is 0, giving (255, 129, 0).
    const int32_t q = V - S * V * f / 5940;
    const int32_t t = V - S * V * (60 - f) / 5940;
    SectorToRGB(H / 60, V, p, q, t, r, g, b);
  }
  Color.r = static_cast<uint8_t>(RoundInt(r / 99.0 * 255));
  Color.g = static_cast<uint8_t>(RoundInt(g / 99.0 * 255));
  Color.b = static_cast<uint8_t>(RoundInt(b / 99.0 * 255));
}

// The outputs run V, S, H, the reverse of the inputs of KQHSV255ToRGB.
void KQRGBToHSV255(uint8_t R, uint8_t G, uint8_t B, uint16_t& V, uint16_t& S, uint16_t& H) {
  const int32_t v = std::max({R, G, B});
  const int32_t d = v - std::min({R, G, B});
  const int32_t s = v == 0 ? 0 : d * 255 / v;
  int32_t h = 0;
  if (s != 0) {
    if (R == v)
      h = (G - B) * 60 / d;
    else if (G == v)
      h = (B - R) * 60 / d + 120;
    else
      h = (R - G) * 60 / d + 240;
    if (h < 0) h += 360;
  }
  V = static_cast<uint16_t>(v);
  S = static_cast<uint16_t>(s);
  H = static_cast<uint16_t>(h);
}

void KQHSV255ToRGB(uint16_t H, uint16_t S, uint16_t V, uint8_t& R, uint8_t& G, uint8_t& B) {
  // Words above 255 would give channels outside a byte.
  const int32_t s = std::min<int32_t>(S, 255), v = std::min<int32_t>(V, 255);
  int32_t r = v, g = v, b = v;
  if (s != 0) {
    const int32_t h = H % 360;
    const int32_t f = h % 60;
    const int32_t p = v - s * v / 255;
    // 15300 is 255 * 60. Truncation makes the round trip lossy: (200, 100, 50) becomes hue 20,
    // saturation 191, value 200, and returns as (200, 101, 51).
    const int32_t q = v - s * v * f / 15300;
    const int32_t t = v - s * v * (60 - f) / 15300;
    SectorToRGB(h / 60, v, p, q, t, r, g, b);
  }
  R = static_cast<uint8_t>(r);
  G = static_cast<uint8_t>(g);
  B = static_cast<uint8_t>(b);
}
