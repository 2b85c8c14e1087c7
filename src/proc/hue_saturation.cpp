// Hue, saturation and tint over rows; tables first where the operation allows.

#include "proc/hue_saturation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/numeric.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/color_models.h"
#include "core/settings.h"
#include "proc/row_loops.h"

using namespace kqrows;

namespace {

// Recolours kq24RGB pixels in place, by conversion to a hue model and back, by luma and chroma
// arithmetic, or through lookup tables built once per call. Apart from the palette branch of
// KQApplyColorize, a worker returns without touching the bitmap when Is24 refuses it. Most hand a
// per-pixel lambda to the shared row loops, which take the clipped rectangle, the progress style
// and the event; KQApplyAdjustSaturation walks the rows itself because it reports into a caller's
// share of a longer operation. Intermediate sums leave 0..255 freely and are brought back by this
// clamp just before they are stored.
uint8_t Byte(int64_t v) {
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Sums are formed in 64 bits and limited here, because a 32-bit signed overflow would be
// undefined: 300 + 2147483647 becomes 2147483647 instead of wrapping to a negative number.
int32_t Saturate32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Black-body colours from 1000 K to 40000 K in steps of 100 K, as (red,
// green, blue). The anchor temperatures 1000, 2000, 3000, 4000, 5000, 6000,
// 6500, 6600, 7000, 8000, 10000, 21000 and 40000 K hold the reference
// colours of the standard-observer black-body locus; the rows between are a
// shape-preserving (monotone) cubic through the anchors in reciprocal
// temperature (mired), rounded, so that red stays 255 up to 6500 K, blue is
// 255 from 6600 K on and no channel overshoots its neighbours.
constexpr uint8_t kBlackBody[391][3] = {
    {255, 56, 0},    {255, 70, 3},    {255, 81, 4},    {255, 91, 6},    {255, 99, 7},
    {255, 107, 9},   {255, 114, 10},  {255, 120, 12},  {255, 126, 14},  {255, 132, 16},
    {255, 137, 18},  {255, 142, 23},  {255, 147, 31},  {255, 152, 41},  {255, 157, 52},
    {255, 161, 62},  {255, 165, 73},  {255, 169, 83},  {255, 173, 92},  {255, 177, 100},
    {255, 180, 107}, {255, 183, 114}, {255, 187, 120}, {255, 190, 126}, {255, 193, 132},
    {255, 196, 137}, {255, 199, 143}, {255, 202, 148}, {255, 204, 153}, {255, 207, 158},
    {255, 209, 163}, {255, 211, 168}, {255, 213, 172}, {255, 215, 177}, {255, 217, 182},
    {255, 219, 186}, {255, 221, 190}, {255, 223, 194}, {255, 225, 198}, {255, 226, 202},
    {255, 228, 206}, {255, 230, 210}, {255, 231, 213}, {255, 233, 217}, {255, 234, 220},
    {255, 236, 224}, {255, 237, 227}, {255, 239, 230}, {255, 240, 233}, {255, 242, 236},
    {255, 243, 239}, {255, 244, 242}, {255, 246, 245}, {255, 248, 248}, {255, 249, 251},
    {255, 249, 253}, {254, 249, 255}, {252, 248, 255}, {250, 247, 255}, {247, 245, 255},
    {245, 243, 255}, {243, 242, 255}, {241, 241, 255}, {239, 240, 255}, {237, 239, 255},
    {235, 238, 255}, {233, 237, 255}, {232, 236, 255}, {230, 235, 255}, {229, 234, 255},
    {227, 233, 255}, {226, 232, 255}, {224, 231, 255}, {223, 230, 255}, {221, 230, 255},
    {220, 229, 255}, {219, 228, 255}, {217, 227, 255}, {216, 226, 255}, {215, 226, 255},
    {214, 225, 255}, {213, 224, 255}, {212, 224, 255}, {210, 223, 255}, {209, 222, 255},
    {208, 222, 255}, {207, 221, 255}, {207, 221, 255}, {206, 220, 255}, {205, 220, 255},
    {204, 219, 255}, {203, 219, 255}, {202, 218, 255}, {202, 218, 255}, {201, 217, 255},
    {200, 217, 255}, {199, 216, 255}, {199, 216, 255}, {198, 215, 255}, {197, 215, 255},
    {197, 215, 255}, {196, 214, 255}, {196, 214, 255}, {195, 213, 255}, {194, 213, 255},
    {194, 213, 255}, {193, 212, 255}, {193, 212, 255}, {192, 212, 255}, {192, 211, 255},
    {191, 211, 255}, {190, 211, 255}, {190, 210, 255}, {189, 210, 255}, {189, 210, 255},
    {189, 210, 255}, {188, 209, 255}, {188, 209, 255}, {187, 209, 255}, {187, 208, 255},
    {186, 208, 255}, {186, 208, 255}, {185, 208, 255}, {185, 207, 255}, {185, 207, 255},
    {184, 207, 255}, {184, 207, 255}, {184, 206, 255}, {183, 206, 255}, {183, 206, 255},
    {182, 206, 255}, {182, 206, 255}, {182, 205, 255}, {181, 205, 255}, {181, 205, 255},
    {181, 205, 255}, {180, 204, 255}, {180, 204, 255}, {180, 204, 255}, {179, 204, 255},
    {179, 204, 255}, {179, 204, 255}, {179, 203, 255}, {178, 203, 255}, {178, 203, 255},
    {178, 203, 255}, {177, 203, 255}, {177, 202, 255}, {177, 202, 255}, {177, 202, 255},
    {176, 202, 255}, {176, 202, 255}, {176, 202, 255}, {176, 201, 255}, {175, 201, 255},
    {175, 201, 255}, {175, 201, 255}, {175, 201, 255}, {174, 201, 255}, {174, 201, 255},
    {174, 200, 255}, {174, 200, 255}, {174, 200, 255}, {173, 200, 255}, {173, 200, 255},
    {173, 200, 255}, {173, 200, 255}, {172, 199, 255}, {172, 199, 255}, {172, 199, 255},
    {172, 199, 255}, {172, 199, 255}, {171, 199, 255}, {171, 199, 255}, {171, 199, 255},
    {171, 199, 255}, {171, 198, 255}, {171, 198, 255}, {170, 198, 255}, {170, 198, 255},
    {170, 198, 255}, {170, 198, 255}, {170, 198, 255}, {170, 198, 255}, {169, 198, 255},
    {169, 197, 255}, {169, 197, 255}, {169, 197, 255}, {169, 197, 255}, {169, 197, 255},
    {168, 197, 255}, {168, 197, 255}, {168, 197, 255}, {168, 197, 255}, {168, 197, 255},
    {168, 196, 255}, {168, 196, 255}, {167, 196, 255}, {167, 196, 255}, {167, 196, 255},
    {167, 196, 255}, {167, 196, 255}, {167, 196, 255}, {167, 196, 255}, {166, 196, 255},
    {166, 196, 255}, {166, 195, 255}, {166, 195, 255}, {166, 195, 255}, {166, 195, 255},
    {166, 195, 255}, {166, 195, 255}, {166, 195, 255}, {165, 195, 255}, {165, 195, 255},
    {165, 195, 255}, {165, 195, 255}, {165, 195, 255}, {165, 195, 255}, {165, 195, 255},
    {165, 194, 255}, {165, 194, 255}, {164, 194, 255}, {164, 194, 255}, {164, 194, 255},
    {164, 194, 255}, {164, 194, 255}, {164, 194, 255}, {164, 194, 255}, {164, 194, 255},
    {164, 194, 255}, {164, 194, 255}, {163, 194, 255}, {163, 194, 255}, {163, 194, 255},
    {163, 193, 255}, {163, 193, 255}, {163, 193, 255}, {163, 193, 255}, {163, 193, 255},
    {163, 193, 255}, {163, 193, 255}, {163, 193, 255}, {162, 193, 255}, {162, 193, 255},
    {162, 193, 255}, {162, 193, 255}, {162, 193, 255}, {162, 193, 255}, {162, 193, 255},
    {162, 193, 255}, {162, 193, 255}, {162, 193, 255}, {162, 193, 255}, {162, 192, 255},
    {162, 192, 255}, {161, 192, 255}, {161, 192, 255}, {161, 192, 255}, {161, 192, 255},
    {161, 192, 255}, {161, 192, 255}, {161, 192, 255}, {161, 192, 255}, {161, 192, 255},
    {161, 192, 255}, {161, 192, 255}, {161, 192, 255}, {161, 192, 255}, {161, 192, 255},
    {161, 192, 255}, {160, 192, 255}, {160, 192, 255}, {160, 192, 255}, {160, 192, 255},
    {160, 191, 255}, {160, 191, 255}, {160, 191, 255}, {160, 191, 255}, {160, 191, 255},
    {160, 191, 255}, {160, 191, 255}, {160, 191, 255}, {160, 191, 255}, {160, 191, 255},
    {160, 191, 255}, {160, 191, 255}, {159, 191, 255}, {159, 191, 255}, {159, 191, 255},
    {159, 191, 255}, {159, 191, 255}, {159, 191, 255}, {159, 191, 255}, {159, 191, 255},
    {159, 191, 255}, {159, 191, 255}, {159, 191, 255}, {159, 191, 255}, {159, 191, 255},
    {159, 191, 255}, {159, 190, 255}, {159, 190, 255}, {159, 190, 255}, {159, 190, 255},
    {158, 190, 255}, {158, 190, 255}, {158, 190, 255}, {158, 190, 255}, {158, 190, 255},
    {158, 190, 255}, {158, 190, 255}, {158, 190, 255}, {158, 190, 255}, {158, 190, 255},
    {158, 190, 255}, {158, 190, 255}, {158, 190, 255}, {158, 190, 255}, {158, 190, 255},
    {158, 190, 255}, {158, 190, 255}, {158, 190, 255}, {158, 190, 255}, {158, 190, 255},
    {158, 190, 255}, {157, 190, 255}, {157, 190, 255}, {157, 190, 255}, {157, 190, 255},
    {157, 190, 255}, {157, 190, 255}, {157, 189, 255}, {157, 189, 255}, {157, 189, 255},
    {157, 189, 255}, {157, 189, 255}, {157, 189, 255}, {157, 189, 255}, {157, 189, 255},
    {157, 189, 255}, {157, 189, 255}, {157, 189, 255}, {157, 189, 255}, {157, 189, 255},
    {157, 189, 255}, {157, 189, 255}, {157, 189, 255}, {157, 189, 255}, {156, 189, 255},
    {156, 189, 255}, {156, 189, 255}, {156, 189, 255}, {156, 189, 255}, {156, 189, 255},
    {156, 189, 255}, {156, 189, 255}, {156, 189, 255}, {156, 189, 255}, {156, 189, 255},
    {156, 189, 255}, {156, 189, 255}, {156, 189, 255}, {156, 189, 255}, {156, 189, 255},
    {156, 189, 255}, {156, 189, 255}, {156, 189, 255}, {156, 189, 255}, {156, 188, 255},
    {156, 188, 255}, {156, 188, 255}, {156, 188, 255}, {156, 188, 255}, {156, 188, 255},
    {156, 188, 255}, {155, 188, 255}, {155, 188, 255}, {155, 188, 255}, {155, 188, 255},
    {155, 188, 255}, {155, 188, 255}, {155, 188, 255}, {155, 188, 255}, {155, 188, 255},
    {155, 188, 255}, {155, 188, 255}, {155, 188, 255}, {155, 188, 255}, {155, 188, 255},
    {155, 188, 255},
};

}  // namespace

void KQApplyHSLvar(TKQBitmap* Bitmap, int32_t oHue, int32_t oSat, int32_t oLum, int32_t x1,
                   int32_t y1, int32_t x2, int32_t y2, const TKQProgressEvent& OnProgress,
                   TObject* Sender) {
  if (!Is24(Bitmap)) return;
  // The HSL components are fractions, so degrees become parts of a full turn and percents become
  // hundredths: oHue = 90 adds 0.25 and oSat = -20 adds -0.2. The sums may leave 0..1; they go to
  // KQHSLToRGB as they are.
  const double dh = oHue / 360.0, ds = oSat / 100.0, dl = oLum / 100.0;
  ForPixels24InBands(Bitmap, Clip(Bitmap, x1, y1, x2, y2), kRect, OnProgress, Sender, [&](TRGB& p) {
    double h, s, l;
    KQRGBToHSL(p, h, s, l);
    p = KQHSLToRGB(h + dh, s + ds, l + dl);
  });
}

void KQApplyHSVvar(TKQBitmap* Bitmap, int32_t oHue, int32_t oSat, int32_t oVal, int32_t x1,
                   int32_t y1, int32_t x2, int32_t y2, const TKQProgressEvent& OnProgress,
                   TObject* Sender) {
  if (!Is24(Bitmap)) return;
  ForPixels24InBands(Bitmap, Clip(Bitmap, x1, y1, x2, y2), kRect, OnProgress, Sender, [&](TRGB& p) {
    int32_t h, s, v;
    KQRGBToHSV(p, h, s, v);
    // The offsets are whole degrees and percents in the model's own units, so no scaling is
    // needed. Any int32 offset is accepted: the sum is widened first and only limited to the int32
    // range, not to the range of the model, before KQHSVToRGB gets it.
    KQHSVToRGB(p, Saturate32(int64_t{h} + oHue), Saturate32(int64_t{s} + oSat),
               Saturate32(int64_t{v} + oVal));
  });
}

// Works on the difference between a channel and the luma, so the luma itself stays put until a
// channel is clamped. With N above 100 the differences grow, and with a negative N they change
// sign, which turns the colour to the opposite side of grey.
void KQApplyAdjustSaturation(TKQBitmap* Bitmap, int32_t N, const TKQProgressRange& Range) {
  if (!Is24(Bitmap)) return;
  const double e = N / 100.0;
  const int32_t h = Bitmap->Height();
  TKQProgressSteps progress(Range.Sender, Range.OnProgress, kqprEveryStep);
  for (int32_t y = 0; y < h; ++y) {
    auto* p = static_cast<TRGB*>(Bitmap->GetScanline(y));
    // A missing row ends the work here; the rows above it keep their new colours.
    if (!p) return;
    for (int32_t x = 0, w = Bitmap->Width(); x < w; ++x) {
      const double r = p[x].r, g = p[x].g, b = p[x].b;
      // The weights add up to 1, so a grey pixel has m equal to its channels and all three
      // differences are zero: greys do not move for any N.
      const double m = 0.3 * r + 0.59 * g + 0.11 * b;
      // The bracket is r - m written out (1 - 0.3 = 0.7), and the next two lines do the same for g
      // and b. Pixel (200, 100, 50) has m = 124.5; with N = 50 red becomes 124.5 + 0.5 x 75.5 =
      // 162.25, stored as 162, green 112 and blue 87.
      p[x].r = Byte(Round(m + e * (0.7 * r - 0.59 * g - 0.11 * b)));
      p[x].g = Byte(Round(m + e * (-0.3 * r + 0.41 * g - 0.11 * b)));
      p[x].b = Byte(Round(m + e * (-0.3 * r - 0.59 * g + 0.89 * b)));
    }
    // The division is done in double, as y / h in integers would be 0 for every row. The last row
    // stays below the full share: with 4 rows, Base 0 and Share 1 it reports 75.
    if (progress.Assigned())
      progress.Report(Range.Base + TruncInt(static_cast<double>(y) / h * Range.Share * 100));
  }
}

// Splits a pixel into luma and two colour differences, turns the pair of differences by the angle
// and rebuilds the channels around the unchanged luma. Each stage is rounded to an integer before
// the next uses it, so merging stages into one floating-point formula would change the output.
void KQApplyAdjustTint(TKQBitmap* Bitmap, int32_t Amount, bool KeepRange, TRGB RangeStart,
                       TRGB RangeEnd, const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (!Is24(Bitmap)) return;
  // Single precision and the short constant, as the rotation always used.
  const float a = static_cast<float>(Amount) * 3.14159f / 180.0f;
  // Sine and cosine are scaled by 256, and the division by 256 below takes the scale out again.
  // They are computed once, since the angle is the same for all pixels.
  const double kc = static_cast<float>(std::cos(a) * 256.0f),
               ks = static_cast<float>(std::sin(a) * 256.0f);
  // Both bounds are included. If a channel's start lies above its end, no value fits, so no pixel
  // is kept and the whole bitmap is rotated.
  auto within = [](uint8_t v, uint8_t lo, uint8_t hi) { return v >= lo && v <= hi; };
  ForPixels24InBands(Bitmap, Whole(Bitmap), kDown, OnProgress, Sender, [&](TRGB& p) {
    if (KeepRange && within(p.r, RangeStart.r, RangeEnd.r) &&
        within(p.g, RangeStart.g, RangeEnd.g) && within(p.b, RangeStart.b, RangeEnd.b))
      return;
    // The channels are copied first, because all three results depend on all three old values. The
    // formulas below must not read p once it is being written.
    const int32_t R = p.r, G = p.g, B = p.b;
    // rv is red minus luma and bv is blue minus luma, in hundredths before the division. Pixel
    // (100, 0, 0) gives rv = 70, bv = -30 and y = 30.
    const int64_t rv = Round((70 * R - 59 * G - 11 * B) / 100.0);
    const int64_t bv = Round((-30 * R - 59 * G + 89 * B) / 100.0);
    const int64_t y = Round((30 * R + 59 * G + 11 * B) / 100.0);
    // Both lines use the unrotated rv and bv, so the results need names of their own. With Amount
    // = 180 the example pair (70, -30) becomes rv2 = -70 and bv2 = 30.
    const int64_t bv2 = Round((bv * kc - rv * ks) / 256);
    const int64_t rv2 = Round((bv * ks + rv * kc) / 256);
    // The green difference follows from the other two, because the weighted differences must
    // cancel out: 0.30 / 0.59 is about 0.51 and 0.11 / 0.59 about 0.19. The example gives (3570 -
    // 570) / 100 = 30, so the pixel ends as (0, 60, 60), red being clamped from -40.
    const int64_t g = Round((-51 * rv2 - 19 * bv2) / 100.0);
    p.r = Byte(y + rv2);
    p.g = Byte(y + g);
    p.b = Byte(y + bv2);
  });
}

// Saturation is applied first, around the plain mean of the channels, and its clamped result
// indexes d, which holds brightness followed by contrast. The order matters because each stage
// clamps. After the three tables are built, a pixel costs only integer additions and lookups.
void KQApplyBrightnessContrastSaturation(TKQBitmap* Bitmap, int32_t b, int32_t Contrast, int32_t s,
                                         const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (!Is24(Bitmap)) return;
  // At 100 the cosine below would be practically zero and its reciprocal enormous. At 99 the
  // factor is about 64, which already drives nearly every level to 0 or 255.
  if (Contrast == 100) Contrast = 99;
  // Positive contrast gives a factor above 1 and negative contrast one below 1, down to about 0 at
  // -100, where every level becomes 170. Contrast = 50 gives about 1.414, so level 200 moves to
  // 212 and level 100 to 71.
  const double f = Contrast > 0 ? 1 / std::cos(Contrast * std::numbers::pi / 200)
                                : std::cos(Contrast * 0.015708);
  uint8_t ct[256], d[256];
  uint16_t st[256];
  for (int32_t i = 0; i < 256; ++i) ct[i] = Byte(Round((i - 170) * f + 170));
  for (int32_t j = 0; j < 256; ++j) {
    // With b = 256 this is exactly j, so the neutral factor changes nothing. With b = 512 level
    // 100 gives (512 x 99 + 256) / 256 = 199. The product is 64-bit because b is not limited.
    const int64_t v = (int64_t{b} * (j - 1) + 256) / 256;
    // Looking the brightened level up in ct folds both steps into one table, so ct has to be
    // complete before this loop starts.
    d[j] = ct[Byte(v)];
  }
  // 16-bit entries of a logical shift: a negative factor wraps as it always has.
  for (int32_t i = 0; i < 256; ++i)
    st[i] = static_cast<uint16_t>(static_cast<uint32_t>(int64_t{i + 1} * s) >> 8);
  ForPixels24InBands(Bitmap, Whole(Bitmap), kDown, OnProgress, Sender, [&](TRGB& p) {
    const int32_t m = (p.r + p.g + p.b) / 3;
    // The + 1 inside st cancels out, since one entry is subtracted and another added. With s =
    // 256, g is m - (m + 1) = -1, and adding r + 1 gives r back. With s = 128, mean 100 and red
    // 200, g is 100 - 50 = 50 and red becomes 50 + 100 = 150. With s = 0 each channel becomes the
    // mean.
    const int32_t g = m - st[m];
    p.r = d[Byte(g + st[p.r])];
    p.g = d[Byte(g + st[p.g])];
    p.b = d[Byte(g + st[p.b])];
  });
}

void KQApplyColorize(TKQBitmap* Bitmap, int32_t hue, int32_t saturation, double luminosity,
                     const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (!Bitmap) return;
  const TKQPictrelGlobalSettings& gs = GlobalSettings();
  const int64_t kr = gs.RedToGrayCoef(), kg = gs.GreenToGrayCoef(), kb = gs.BlueToGrayCoef();
  // Shared by the palette loop and the pixel loop, so both formats get the same colour for the
  // same input. Hue and saturation are fixed, and only the value varies with the grey. That value
  // is on the percent scale of the HSV model: a luminosity of 0.39 turns a weighted grey of 255
  // into 99.
  auto recolor = [&](TRGB& c) {
    const int64_t a = (c.r * kr + c.g * kg + c.b * kb) >> 8;
    KQHSVToRGB(c, hue, saturation, TruncInt(luminosity * static_cast<double>(a)));
  };
  // This has to come before the Is24 test, which would turn a palette image away. The pixel
  // indices stay as they are, so no row is read and changing the entries recolours the image.
  if (Bitmap->PixelFormat() == kq8p) {
    for (int32_t i = 0; i < Bitmap->PaletteLength(); ++i) {
      TRGB c = Bitmap->Palette(i);
      recolor(c);
      Bitmap->SetPalette(i, c);
    }
    return;
  }
  if (!Is24(Bitmap)) return;
  ForPixels24InBands(Bitmap, Whole(Bitmap), kStep, OnProgress, Sender, recolor);
}

TRGB KQBlackBodyColor(int32_t temperature) {
  const int32_t t = std::clamp(temperature, 1000, 40000);
  // Row k stands for 1000 + 100k K, and a temperature between two rows takes the lower one: 6550
  // gives 55.5, so row 55, the entry for 6500 K. The clamp above keeps k at 0 or more and min
  // holds it to the last row, 390.
  const int32_t k = std::min(TruncInt(t / 100.0 - 10), 390);
  return KQMakeRGB(kBlackBody[k][0], kBlackBody[k][1], kBlackBody[k][2]);
}

void KQApplyAdjustTemperature(TKQBitmap* Bitmap, int32_t temperature, int32_t x1, int32_t y1,
                              int32_t x2, int32_t y2, const TKQProgressEvent& OnProgress,
                              TObject* Sender) {
  if (!Is24(Bitmap)) return;
  const TRGB bb = KQBlackBodyColor(temperature);
  TTable tr, tg, tb;
  for (int32_t v = 0; v < 256; ++v) {
    // The division truncates, and a factor of 255 returns v itself. At 2000 K the colour is (255,
    // 137, 18), so a grey of 200 becomes (200, 107, 14). No entry exceeds its index, so channels
    // can only stay or get darker.
    tr[v] = static_cast<uint8_t>(bb.r * v / 255);
    tg[v] = static_cast<uint8_t>(bb.g * v / 255);
    tb[v] = static_cast<uint8_t>(bb.b * v / 255);
  }
  const TSpan s = Clip(Bitmap, x1, y1, x2, y2);
  TKQProgressSteps progress(Sender, OnProgress, kqprChanges);
  // The lambda reports progress itself after each row, hence kNone for the loop's own style.
  ForRows(Bitmap, s, kNone, OnProgress, Sender, [&](uint8_t* row, int32_t y) {
    // p starts at the first column of the clipped rectangle, so x below counts from 0 to its width
    // and must not have s.x1 added again.
    TRGB* p = reinterpret_cast<TRGB*>(row) + s.x1;
    for (int32_t x = 0, n = s.Width(); x < n; ++x) {
      p[x].r = tr[p[x].r];
      p[x].g = tg[p[x].g];
      p[x].b = tb[p[x].b];
    }
    // The row index over the rectangle's height; one row has no height to
    // divide by and reports its end.
    if (s.yl == s.y1)
      progress.Report(100);
    else
      progress.Value(static_cast<double>(y) / (s.yl - s.y1) * 100);
  });
}

int32_t KQApplyMatchHSVRange(TKQBitmap* Bitmap, int32_t HueBegin, int32_t HueEnd, int32_t SatBegin,
                             int32_t SatEnd, int32_t ValBegin, int32_t ValEnd, bool ColorizeMatched,
                             TRGB MatchColor, bool ColorizeNonMatched, TRGB NonMatchColor,
                             int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                             const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (!Is24(Bitmap)) return 0;
  // Unlike the other pixel lambdas here, the one below writes a variable shared by all pixels. It
  // must not run for two pixels at the same time unless the counting is made safe for that.
  int64_t count = 0;
  ForPixels24(Bitmap, Clip(Bitmap, x1, y1, x2, y2), kRect, OnProgress, Sender, [&](TRGB& p) {
    int32_t h, s, v;
    KQRGBToHSV(p, h, s, v);
    // The test uses the colour as it was before any recolouring, and all three components must
    // fit. With both colour flags off the bitmap is only counted and stays unchanged.
    if (h >= HueBegin && h <= HueEnd && s >= SatBegin && s <= SatEnd && v >= ValBegin &&
        v <= ValEnd) {
      ++count;
      if (ColorizeMatched) p = MatchColor;
    } else if (ColorizeNonMatched) {
      p = NonMatchColor;
    }
  });
  // Counted in 64 bits, as width times height can exceed an int32; a larger count is reported as
  // 2147483647.
  return Saturate32(count);
}
