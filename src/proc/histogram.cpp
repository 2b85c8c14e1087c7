// Histograms and mean colours over rows.

#include "proc/histogram.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "convert/pixel_convert.h"
#include "core/bitmap.h"
#include "core/cmyk_lab.h"
#include "core/color_models.h"
#include "core/mask.h"

namespace {

int32_t HistogramLength(TKQBitmap* b, TKQHistogramContent Content) {
  // 360 entries, one per degree, apply when hue is the sole content; hue asked for together with
  // other channels shares their table length.
  if (Content == TKQHistogramContent{kqhcHue}) return 360;
  const TKQPixelFormat pf = b ? b->PixelFormat() : kqnull;
  const int32_t channels = KQPixelFormatChannels[pf];
  if (channels == 0) return 256;
  // Bits per channel decide the length: 256 entries for 8 bits, 65536 for 16.
  const int32_t bits = KQPixelFormatBits[pf] / channels;
  // A float sample has no levels to count.
  return bits > 16 ? 256 : 1 << bits;
}

// A pixel counts when there is no mask to honour or the mask holds it.
struct TMaskTest {
  // Null stands for "count everything"; the caller also passes null for an empty mask.
  TKQMask* mask;
  bool operator()(int32_t x, int32_t y) const { return !mask || mask->IsPointInside(x, y); }
};

}  // namespace

void KQCalcHistogram(TKQBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                     TKQMask* Mask, TKQHistogramContent Content, TKQHistogram& Hist) {
  const int32_t len = HistogramLength(Bitmap, Content);
  // Sized and zeroed before any test, so a null bitmap, another format or an empty rectangle still
  // yields a table of the right length filled with zeros.
  Hist.assign(static_cast<size_t>(len), THistogramItem{});
  if (!Bitmap) return;
  const TKQPixelFormat pf = Bitmap->PixelFormat();
  if (pf != kq8g && pf != kq16g && pf != kq24RGB) return;
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  // The right and bottom bounds are exclusive on entry; xl and yl are the last column and row
  // counted.
  const int32_t xl = std::min(x2, Bitmap->Width()) - 1, yl = std::min(y2, Bitmap->Height()) - 1;
  if (xl < x1 || yl < y1) return;
  const TMaskTest inside{Mask && !Mask->IsEmpty() ? Mask : nullptr};
  // These flags are added to the counters as 0 or 1, so channels that were not asked for stay 0
  // without a branch per pixel.
  const bool r = Content.Contains(kqhcRed), g = Content.Contains(kqhcGreen),
             b = Content.Contains(kqhcBlue), k = Content.Contains(kqhcGray),
             hue = Content.Contains(kqhcHue);
  // For grey pictures: one sample counts under the same level in each requested channel.
  auto countLevel = [&](size_t v) {
    THistogramItem& e = Hist[v];
    e.R += r;
    e.G += g;
    e.B += b;
    e.Gray += k;
  };
  const TKQGrayCoefs coefs = KQCurrentGrayCoefs();
  for (int32_t y = y1; y <= yl; ++y) {
    const void* row = Bitmap->GetScanline(y);
    // Stops the count here; what the rows above added stays in Hist.
    if (!row) return;
    for (int32_t x = x1; x <= xl; ++x) {
      if (!inside(x, y)) continue;
      if (pf == kq8g) {
        countLevel(static_cast<const uint8_t*>(row)[x]);
      } else if (pf == kq16g) {
        countLevel(static_cast<const uint16_t*>(row)[x]);
      } else {
        const TRGB c = static_cast<const TRGB*>(row)[x];
        // Each channel has its own level, so one pixel can touch three different entries.
        Hist[c.r].R += r;
        Hist[c.g].G += g;
        Hist[c.b].B += b;
        if (k) {
          // Coefficients that do not add up to 100 must not count outside the table.
          const int32_t grey = coefs.Of(c);
          ++Hist[static_cast<size_t>(std::clamp(grey, 0, len - 1))].Gray;
        }
        if (hue) {
          int32_t h, sat, val;
          KQRGBToHSV(c, h, sat, val);
          // Scales the hue to the table and multiplies first, since h / 360 in integers would be
          // 0. With 360 entries the index is h itself; with 256, hue 180 goes to entry 128 and 359
          // to 255.
          ++Hist[static_cast<size_t>(len * h / 360)].Hue;
        }
      }
    }
  }
}

namespace {

// Sums of one row's red, green and blue; false when the row cannot be measured.
bool SumRow(TKQBitmap* b, int32_t y, int64_t (&sum)[3]) {
  // Adds to sum without clearing it; the caller passes zeros. The order is red, green, blue,
  // whatever the order in the pixels.
  const void* row = b->GetScanline(y);
  if (!row) return false;
  const int32_t w = b->Width();
  auto add = [&](int64_t r, int64_t g, int64_t bl) {
    sum[0] += r;
    sum[1] += g;
    sum[2] += bl;
  };
  auto addRGB = [&](TRGB c) { add(c.r, c.g, c.b); };
  // Brings 16-bit samples to 0..255 and drops the fraction: 65535 gives 255 and 32768 gives 127.
  auto scale16 = [](uint16_t v) { return static_cast<int64_t>(std::trunc(v / 65535.0 * 255)); };
  switch (b->PixelFormat()) {
    case kq1g: {
      const auto* p = static_cast<const uint8_t*>(row);
      // The leftmost pixel is the highest bit: pixel 10 is tested in byte 1 with mask 0x20. A set
      // bit counts as white, a clear one adds nothing.
      for (int32_t x = 0; x < w; ++x)
        if (p[x >> 3] & (0x80 >> (x & 7))) add(255, 255, 255);
      break;
    }
    case kq8p: {
      const auto* p = static_cast<const uint8_t*>(row);
      const int32_t n = b->PaletteLength();
      // An index past the palette adds nothing, yet the pixel remains in the width the caller
      // divides by, so it weighs as black.
      for (int32_t x = 0; x < w; ++x)
        if (p[x] < n) addRGB(b->Palette(p[x]));
      break;
    }
    case kq8g: {
      const auto* p = static_cast<const uint8_t*>(row);
      for (int32_t x = 0; x < w; ++x) add(p[x], p[x], p[x]);
      break;
    }
    case kq16g: {
      const auto* p = static_cast<const uint16_t*>(row);
      for (int32_t x = 0; x < w; ++x) {
        const int64_t v = scale16(p[x]);
        add(v, v, v);
      }
      break;
    }
    case kq24RGB: {
      const auto* p = static_cast<const TRGB*>(row);
      for (int32_t x = 0; x < w; ++x) addRGB(p[x]);
      break;
    }
    case kq32f: {
      const auto* p = static_cast<const float*>(row);
      for (int32_t x = 0; x < w; ++x) {
        // Samples of 0..1 map to 0..255, so 0.5 gives 127. Larger ones are not limited: 2.0 adds
        // 510 and can lift the mean above 255.
        const double v = std::trunc(static_cast<double>(p[x]) * 255);
        // What Trunc cannot take fails the whole measurement.
        if (!std::isfinite(v) || std::fabs(v) > 2147483647.0) return false;
        add(static_cast<int64_t>(v), static_cast<int64_t>(v), static_cast<int64_t>(v));
      }
      break;
    }
    case kqCMYK: {
      // Kept between calls, so a picture's rows share one buffer instead of allocating one each.
      thread_local std::vector<TRGB> rgb;
      rgb.resize(static_cast<size_t>(w));
      CMYKRowToRGB(static_cast<const TCMYK*>(row), rgb.data(), w, nullptr);
      for (int32_t x = 0; x < w; ++x) addRGB(rgb[x]);
      break;
    }
    case kq48RGB: {
      const auto* p = static_cast<const TRGB48*>(row);
      for (int32_t x = 0; x < w; ++x) add(scale16(p[x].r), scale16(p[x].g), scale16(p[x].b));
      break;
    }
    case kqCIELab: {
      const auto* p = static_cast<const TKQCIELab*>(row);
      for (int32_t x = 0; x < w; ++x) addRGB(KQCIELabToRGB(p[x]));
      break;
    }
    case kq32RGB: {
      const auto* p = static_cast<const uint8_t*>(row);
      // Bytes lie as blue, green, red and a fourth that is not read.
      for (int32_t x = 0; x < w; ++x) add(p[x * 4 + 2], p[x * 4 + 1], p[x * 4]);
      break;
    }
    // A format without a case adds nothing and still succeeds, so its mean is 0 and not the 128 of
    // a failure.
    default:
      break;
  }
  return true;
}

}  // namespace

void KQMeanRGB(TKQBitmap* Bitmap, int32_t& R, int32_t& G, int32_t& B) {
  // Mid grey is the answer for a null or empty bitmap and for a row that cannot be measured; the
  // results are overwritten only after the last row.
  R = G = B = 128;
  if (!Bitmap || Bitmap->Width() <= 0 || Bitmap->Height() <= 0) return;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  int64_t acc[3] = {0, 0, 0};
  for (int32_t y = 0; y < h; ++y) {
    // Row sums in 64 bits: a wide bright row overflows 32.
    int64_t sum[3] = {0, 0, 0};
    if (!SumRow(Bitmap, y, sum)) return;
    // Truncates per row and again per picture, so the mean can fall below that of a single
    // division. Two rows of two pixels with sums 3 and 1 give 1 + 0, then 0, where 4 / 4 would
    // give 1.
    for (int i = 0; i < 3; ++i) acc[i] += sum[i] / w;
  }
  R = static_cast<int32_t>(acc[0] / h);
  G = static_cast<int32_t>(acc[1] / h);
  B = static_cast<int32_t>(acc[2] / h);
}
