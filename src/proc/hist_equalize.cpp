// Histogram stretching and equalisation over rows.

#include "proc/hist_equalize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/numeric.h"
#include "convert/pixel_convert.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/color_models.h"
#include "proc/histogram.h"
#include "proc/row_loops.h"

using namespace kqrows;

namespace {

// A level curve from counts raised to Power: 255 / total x the running sum.
// Levels without pixels count 0 under a negative power (never infinite).
void PowerCurve(const int64_t (&Counts)[256], float Power, double (&Curve)[256]) {
  // With power 1 this is plain equalisation: 10 pixels at level 0 and 30 at level 200 give 63.75
  // for levels 0 to 199 and 255 from 200 on. With power 0 each level weighs 1, the curve is 255 x
  // (i + 1) / 256, and its truncated values are the levels themselves.
  float h[256], total = 0;
  for (int i = 0; i < 256; ++i) {
    // Zero raised to a negative power is infinite and would spoil the total and with it the whole
    // curve.
    h[i] = Counts[i] == 0 && Power < 0 ? 0.0f : std::pow(static_cast<float>(Counts[i]), Power);
    total += h[i];
  }
  float cum = 0;
  for (int i = 0; i < 256; ++i) {
    // Added before the curve entry is set, so a level's own count is part of its sum.
    cum += h[i];
    Curve[i] = 255 / static_cast<double>(total) * cum;
  }
}

// The byte-scale HSV of every pixel, remapped by Map(v, s, h) and written
// back.
template <class Fn>
void RemapHSV(TKQBitmap* Bitmap, const TKQProgressEvent& OnProgress, TObject* Sender, Fn&& Map) {
  // Map gets value first, then saturation, both by reference; the hue goes back as it was read.
  ForPixels24(Bitmap, Whole(Bitmap), kDown, OnProgress, Sender, [&](TRGB& p) {
    uint16_t v, s, h;
    KQRGBToHSV255(p.r, p.g, p.b, v, s, h);
    Map(v, s);
    // The order here is h, s, v, the reverse of the outputs of KQRGBToHSV255.
    KQHSV255ToRGB(h, s, v, p.r, p.g, p.b);
  });
}

// Counts of the byte-scale saturation and value over the whole bitmap.
void CountSV(TKQBitmap* Bitmap, int64_t (&S)[256], int64_t (&V)[256]) {
  // Starts from zero because the callers pass uninitialised arrays.
  std::fill(S, S + 256, 0);
  std::fill(V, V + 256, 0);
  ForPixels24(Bitmap, Whole(Bitmap), kNone, KQNoProgressEvent(), nullptr, [&](TRGB& p) {
    uint16_t v, s, h;
    KQRGBToHSV255(p.r, p.g, p.b, v, s, h);
    ++S[std::min<uint16_t>(s, 255)];
    ++V[std::min<uint16_t>(v, 255)];
  });
}

// Cuts the fraction instead of rounding: 63.75 becomes 63.
uint8_t Level(double v) {
  return static_cast<uint8_t>(KQClampByte(TruncInt(v)));
}

}  // namespace

void KQApplyHistEqualize(TKQBitmap* Bitmap, TRGB LoThresh, TRGB HiThresh, int32_t x1, int32_t y1,
                         int32_t x2, int32_t y2, const TKQProgressEvent& OnProgress,
                         TObject* Sender) {
  if (!Is24(Bitmap)) return;
  // HiThresh is a divisor below, so 0 is not allowed. It is a by-value copy; the caller's colour
  // stays as it is.
  for (int c = 0; c < 3; ++c) At(HiThresh, c) = std::max<uint8_t>(At(HiThresh, c), 1);
  if (HiThresh == LoThresh) return;
  TTable t[3];
  for (int c = 0; c < 3; ++c) {
    const int32_t L = At(LoThresh, c), H = At(HiThresh, c);
    // A low threshold of 255 would divide by 0; with 1 instead, levels below 255 clamp to 0 and
    // 255 itself gives 0, so the channel becomes black.
    const double d = L == 255 ? 1 : 255 - L;
    uint8_t a[256], b[256];
    for (int32_t k = 0; k < 256; ++k) {
      a[k] = static_cast<uint8_t>(KQClampByte(RoundInt((k - L) / d * 255)));
      b[k] = static_cast<uint8_t>(KQClampByte(RoundInt(static_cast<double>(k) / H * 255)));
    }
    // The high threshold applies to levels already stretched by the low one. With L = 50 and H =
    // 200, level 152 goes to 127 and then 162, and white starts at level 211, which the first step
    // turns into 200.
    for (int32_t k = 0; k < 256; ++k) t[c][k] = b[a[k]];
  }
  ApplyTables24(Bitmap, Clip(Bitmap, x1, y1, x2, y2), t[2], t[1], t[0], kRect, OnProgress, Sender);
}

void KQApplyHistAutoEqualize(TKQBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                             const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (!Is24(Bitmap)) return;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  const TSpan s = Clip(Bitmap, x1, y1, x2, y2);
  if (s.Empty()) return;
  TKQHistogram hist;
  // Counted over the whole picture even for a small rectangle, to match q, which is the whole
  // picture's average count per level.
  KQCalcHistogram(Bitmap, 0, 0, w, h, nullptr, {kqhcGray}, hist);
  if (hist.size() < 256) return;
  // Output levels lo[k]..hi[k] that grey level k spans once equalised.
  const double q = static_cast<double>(w) * h / 256;
  // With q = 10, a level 0 of 25 pixels spans 0..2 and leaves 5 over; a level 1 of 3 pixels then
  // spans 2..2. The strict > below leaves the last full share in sum, so i ends at 255 and not
  // 256.
  int32_t lo[256], hi[256];
  double sum = 0;
  int32_t i = 0;
  for (int k = 0; k < 256; ++k) {
    lo[k] = KQClampByte(i);
    sum += hist[static_cast<size_t>(k)].Gray;
    while (sum > q) {
      sum -= q;
      ++i;
    }
    hi[k] = KQClampByte(i);
  }
  const TKQGrayCoefs coefs = KQCurrentGrayCoefs();
  // Uses the same coefficients as the histogram, so a pixel looks up the level it was counted
  // under.
  auto grey = [&](const TRGB& c) { return KQClampByte(coefs.Of(c)); };
  // Three source rows at a time, copied so that results never feed back.
  const size_t rowBytes = static_cast<size_t>(w) * 3;
  std::vector<TRGB> rows[3] = {std::vector<TRGB>(static_cast<size_t>(w)),
                               std::vector<TRGB>(static_cast<size_t>(w)),
                               std::vector<TRGB>(static_cast<size_t>(w))};
  std::vector<TRGB> out(static_cast<size_t>(w));
  TKQProgressSteps progress(Sender, OnProgress, kqprEveryStep);
  const double per = 100.0 / (s.yl - s.y1 + 0.5);
  auto load = [&](std::vector<TRGB>& dst, int32_t y) {
    const void* src = Bitmap->GetScanline(std::clamp(y, 0, h - 1));
    if (src) std::memcpy(dst.data(), src, rowBytes);
  };
  // The row above the rectangle is real picture content where there is one; at the top edge row 0
  // is repeated.
  load(rows[0], s.y1 - 1);
  load(rows[1], s.y1);
  for (int32_t y = s.y1; y <= s.yl; ++y) {
    // Has to be copied before row y + 1 is overwritten in its own turn.
    load(rows[2], y + 1);
    for (int32_t x = s.x1; x <= s.xl; ++x) {
      int32_t sum3[3] = {0, 0, 0};
      for (const std::vector<TRGB>& r : rows)
        for (int32_t xx : {std::max(x - 1, 0), x, std::min(x + 1, w - 1)}) {
          sum3[0] += r[static_cast<size_t>(xx)].b;
          sum3[1] += r[static_cast<size_t>(xx)].g;
          sum3[2] += r[static_cast<size_t>(xx)].r;
        }
      const TRGB mean{static_cast<uint8_t>(sum3[0] / 9), static_cast<uint8_t>(sum3[1] / 9),
                      static_cast<uint8_t>(sum3[2] / 9)};
      const TRGB p = rows[1][static_cast<size_t>(x)];
      const int32_t g = grey(p), a = grey(mean);
      // No table means the pixel becomes the neighbourhood mean. That happens when its grey level
      // spans several output levels and the mean's grey already lies among them; a mean outside
      // the span selects the nearer end.
      const int32_t* table = nullptr;
      if (lo[g] == hi[g])
        table = lo;
      else if (a > hi[g])
        table = hi;
      else if (a < lo[g])
        table = lo;
      // The grey curve is looked up per channel, by blue, green and red separately.
      out[static_cast<size_t>(x)] =
          table ? TRGB{static_cast<uint8_t>(table[p.b]), static_cast<uint8_t>(table[p.g]),
                       static_cast<uint8_t>(table[p.r])}
                : mean;
    }
    // Row y of the source is no longer read once row y + 1 is the middle.
    if (auto* dst = static_cast<TRGB*>(Bitmap->GetScanline(y)))
      std::copy(out.begin() + s.x1, out.begin() + s.xl + 1, dst + s.x1);
    // Two swaps move middle to top and below to middle; the old top buffer becomes the one the
    // next load fills.
    std::swap(rows[0], rows[1]);
    std::swap(rows[1], rows[2]);
    if (progress.Assigned()) progress.Value((y - s.y1 + 1) * per);
  }
}

void KQApplyContrast2(TKQBitmap* Bitmap, float Amount, const TKQProgressEvent& OnProgress,
                      TObject* Sender) {
  if (!Is24(Bitmap)) return;
  int64_t sCounts[256], vCounts[256];
  // The counting has to finish before the remap, which rewrites the counted pixels. The saturation
  // counts are not used here.
  CountSV(Bitmap, sCounts, vCounts);
  double curve[256];
  PowerCurve(vCounts, Amount, curve);
  RemapHSV(Bitmap, OnProgress, Sender, [&](uint16_t& v, uint16_t&) { v = Level(curve[v]); });
}

void KQApplyAdjustLumSatHistogram(TKQBitmap* Bitmap, float Saturation, float Luminance,
                                  const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (!Is24(Bitmap)) return;
  int64_t sCounts[256], vCounts[256];
  CountSV(Bitmap, sCounts, vCounts);
  double sCurve[256], vCurve[256];
  PowerCurve(sCounts, Saturation, sCurve);
  PowerCurve(vCounts, Luminance, vCurve);
  // Both look-ups use the levels read from the pixel, so neither curve affects the other.
  RemapHSV(Bitmap, OnProgress, Sender, [&](uint16_t& v, uint16_t& s) {
    s = Level(sCurve[s]);
    v = Level(vCurve[v]);
  });
}
