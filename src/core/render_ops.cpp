/*
 * Combines a source pixel with the destination pixel it lands on, in place. KQApplyRenderOperation
 * first handles the operations that need the whole pixel or its row: copies, single channels,
 * colour models and stereo pairs. What is left passes a range check and then goes byte by byte
 * through Channel, which depends on nothing but its arguments. The RGBA entry repacks its pixels
 * and calls the same code, so both give equal colours. Nothing is kept between calls, though the
 * stereo grey reads the global settings.
 */
#include "core/render_ops.h"

#include <cmath>
#include <cstdlib>

#include "base/numeric.h"
#include "core/color_helpers.h"
#include "core/color_models.h"
#include "core/settings.h"
#include "core/text_routines.h"

const std::array<int32_t, 256>& KQInterpolationTable() {
  static constexpr std::array<int32_t, 256> kTable{KQ_INTERPOLATION_VALUES};
  return kTable;
}

namespace {

inline int32_t Max0(int32_t v) {
  return v < 0 ? 0 : v;
}
inline int32_t Min255(int32_t v) {
  return v > 255 ? 255 : v;
}

// One channel of the per-channel operations; s and d are the source and
// destination bytes before the call. Intermediates are non-negative, so the
// shifts are the logical ones the formulas ask for.
int32_t Channel(TKQRenderOperation op, int32_t s, int32_t d) {
  switch (op) {
    case kqlAdd:
      return KQClampByte(d + s);
    case kqlSub:
      // The absolute difference, so the order of the operands does not matter: d = 10 with s = 30
      // gives 20, not 0.
      return std::abs(d - s);
    case kqlDiv:
      return d / (s > 1 ? s : 1);
    case kqlMul:
      // The shift divides by 256 rather than 255, so white on white gives 65025 >> 8 = 254.
      return (d * s) >> 8;
    case kqlOR:
      return d | s;
    case kqlAND:
      return d & s;
    case kqlXOR:
      return d ^ s;
    case kqlMAX:
      return d > s ? d : s;
    case kqlMIN:
      return d < s ? d : s;
    case kqlAverage:
      return (d + s) >> 1;
    case kqlScreen:
      return TruncInt(255 - (255 - d) * (255 - s) / 255.0);
    case kqlNegation:
      return 255 - std::abs(255 - s - d);
    case kqlExclusion:
      return s + d - ((s * d) >> 7);
    case kqlOverlay:
      return d < 128 ? (s * d) >> 7 : 255 - (((255 - s) * (255 - d)) >> 7);
    case kqlHardLight:
      return s < 128 ? (s * d) >> 7 : 255 - (((255 - s) * (255 - d)) >> 7);
    case kqlSoftLight: {
      const double sf = s / 255.0, df = d / 255.0;
      // The two formulas meet at sf = 0.5, where both give df. At s = 255 the result is the square
      // root of df: d = 64 gives 127.
      const double r = sf < 0.5 ? df * df * (1 - 2 * sf) + 2 * df * sf
                                : std::sqrt(df) * (2 * sf - 1) + 2 * df * (1 - sf);
      return TruncInt(r * 255) & 0xFF;
    }
    case kqlXFader: {
      // m is the product and 255 - x the screen value; d sets how far the result moves from the
      // first to the second. For s = d = 128: m = 64, x = 63, and 64 + ((128 * 128) >> 8) = 128.
      const int32_t m = (d * s) >> 8;
      const int32_t x = ((255 - d) * (255 - s)) >> 8;
      return m + (((255 - x - m) * d) >> 8);
    }
    case kqlColorEdge:
      // The test for 255 keeps the divisor above zero. Below it, d = 100 with s = 128 gives 25600
      // / 127 = 201.
      return s == 255 ? 255 : Min255((d * 256) / (255 - s));
    case kqlColorBurn:
      return s == 0 ? 0 : Max0(255 - ((255 - d) * 256) / s);
    case kqlInverseColorDodge:
      return d == 255 ? 255 : Min255((s * 256) / (255 - d));
    case kqlInverseColorBurn:
      return d == 0 ? 0 : Max0(255 - ((255 - s) * 256) / d);
    case kqlSoftDodge:
      // The sum picks the formula and also guards the second division: at 256 or more neither byte
      // can be 0, so d needs no test there.
      if (s + d < 256) return s == 255 ? 255 : Min255((d * 128) / (255 - s));
      return Max0(255 - ((255 - s) * 128) / d);
    case kqlSoftBurn:
      if (s + d < 256) return d == 255 ? 255 : Min255((s * 128) / (255 - d));
      return Max0(255 - ((255 - d) * 128) / s);
    case kqlReflect:
      return s == 255 ? 255 : Min255((d * d) / (255 - s));
    case kqlGlow:
      return d == 255 ? 255 : Min255((s * s) / (255 - d));
    case kqlFreeze:
      return s == 0 ? 0 : Max0(255 - ((255 - d) * (255 - d)) / s);
    case kqlEat:
      return d == 0 ? 0 : Max0(255 - ((255 - s) * (255 - s)) / d);
    case kqlSubtractive:
      return KQClampByte(d + s - 256);
    case kqlInterpolation: {
      const std::array<int32_t, 256>& t = KQInterpolationTable();
      // Two curve values add up to at most 128 + 128 = 256, one more than a byte holds, hence the
      // cap.
      return Min255(t[static_cast<size_t>(s)] + t[static_cast<size_t>(d)]);
    }
    case kqlStamp:
      // s = 128 leaves d as it is; darker sources lower it and brighter ones raise it by twice
      // their distance from 128.
      return KQClampByte(d + 2 * s - 256);
    default:
      return s;  // kqlNormal
  }
}

// Grey of the stereo operation with the settings' coefficients, low byte.
uint8_t StereoGray(const TRGB& p) {
  const TKQPictrelGlobalSettings& g = GlobalSettings();
  const int64_t v = (int64_t{g.RedToGrayCoef()} * p.r + int64_t{g.GreenToGrayCoef()} * p.g +
                     int64_t{g.BlueToGrayCoef()} * p.b) /
                    100;
  return static_cast<uint8_t>(v & 0xFF);
}

uint8_t DuboisChannel(long double v) {
  const long double r = std::nearbyint(v);
  return static_cast<uint8_t>(r < 0 ? 0 : (r > 255 ? 255 : static_cast<int>(r)));
}

}  // namespace

void KQApplyRenderOperation(const TRGB& S, TRGB& D, TKQRenderOperation Op, int32_t Row) {
  switch (Op) {
    case kqlNormal:
      D = S;
      return;
    case kqlRed:
      D.r = S.r;
      return;
    case kqlGreen:
      D.g = S.g;
      return;
    case kqlBlue:
      D.b = S.b;
      return;
    case kqlHue:
    case kqlSaturation:
    case kqlColor:
    case kqlLuminosity: {
      double sh, ss, sl, dh, ds, dl;
      KQRGBToHSL(S, sh, ss, sl);
      KQRGBToHSL(D, dh, ds, dl);
      if (Op == kqlHue)
        D = KQHSLToRGB(sh, ds, dl);
      else if (Op == kqlSaturation)
        D = KQHSLToRGB(dh, ss, dl);
      else if (Op == kqlColor)
        D = KQHSLToRGB(sh, ss, dl);
      else
        D = KQHSLToRGB(dh, ds, sl);
      return;
    }
    case kqlStereoBW: {
      // Both greys are taken before the first write, because D's grey needs all three of its old
      // channels.
      const uint8_t gd = StereoGray(D), gs = StereoGray(S);
      D.r = gd;
      D.g = gs;
      D.b = gs;
      return;
    }
    case kqlStereoColor:
      D.g = S.g;
      D.b = S.b;
      return;
    case kqlStereoColorDubois: {
      // The old channels are copied out first, since each result mixes all six. The weights of
      // each row sum to about 1, so white on white stays white.
      const long double dr = D.r, dg = D.g, db = D.b, sr = S.r, sg = S.g, sb = S.b;
      const long double r = 0.4561L * dr + 0.500484L * dg + 0.176381L * db - 0.0434706L * sr -
                            0.0879388L * sg - 0.00155529L * sb;
      const long double g = -0.0400822L * dr - 0.0378246L * dg - 0.0157589L * db + 0.378476L * sr +
                            0.73364L * sg - 0.0184503L * sb;
      const long double b = -0.0152161L * dr - 0.0205971L * dg - 0.00546856L * db -
                            0.0721527L * sr - 0.112961L * sg + 1.2264L * sb;
      D.r = DuboisChannel(r);
      D.g = DuboisChannel(g);
      D.b = DuboisChannel(b);
      return;
    }
    case kqlStereoEven:
      if ((Row & 1) == 0) D = S;
      return;
    case kqlStereoOdd:
      if ((Row & 1) != 0) D = S;
      return;
    case kqlLuminosity2: {
      // Luma comes from S and both chroma values from D.
      int32_t sy, scb, scr, dy, dcb, dcr;
      KQRGBToYCbCr(sy, scb, scr, S);
      KQRGBToYCbCr(dy, dcb, dcr, D);
      KQYCbCrToRGB(D, sy, dcb, dcr);
      return;
    }
    default:
      break;
  }
  // Channel treats an operation it does not know as a plain copy, so without this test an ordinal
  // outside the enumeration would overwrite D.
  if (static_cast<int>(Op) < 0 || static_cast<int>(Op) >= kKQRenderOperationCount) return;
  D.r = static_cast<uint8_t>(Channel(Op, S.r, D.r));
  D.g = static_cast<uint8_t>(Channel(Op, S.g, D.g));
  D.b = static_cast<uint8_t>(Channel(Op, S.b, D.b));
}

void KQApplyRenderOperationRGBA(const TRGBA& S, TRGBA& D, TKQRenderOperation Op, int32_t Row) {
  const TRGB s{S.b, S.g, S.r};
  TRGB d{D.b, D.g, D.r};
  KQApplyRenderOperation(s, d, Op, Row);
  D.b = d.b;
  D.g = d.g;
  D.r = d.r;
}
