// Image statistics and comparison over rows.

#include "proc/image_stats.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/numeric.h"
#include "convert/pixel_convert.h"
#include "core/bitmap.h"
#include "core/color_models.h"
#include "core/mask.h"
#include "core/progress.h"
#include "core/resource_limits.h"
#include "proc/histogram.h"

namespace {

// Counted pixels: no mask to honour, or the mask set at the box position.
class TCounted {
 public:
  // A null mask and an empty one mean the same thing, no restriction, and both are folded into a
  // null fMask so that the test for each pixel has one case to check.
  explicit TCounted(TKQMask* Mask) : fMask(Mask && !Mask->IsEmpty() ? Mask : nullptr) {
    if (fMask) {
      fDx = fMask->X1();
      fDy = fMask->Y1();
    }
  }
  // Takes bitmap coordinates and adds the corner of the mask's box before asking the mask. With a
  // box starting at (10, 20), pixel (3, 4) is looked up at (13, 24).
  bool operator()(int32_t x, int32_t y) const {
    return !fMask || fMask->IsPointInside(x + fDx, y + fDy);
  }

 private:
  // Borrowed from the caller and not freed here, so the mask has to outlive this object.
  TKQMask* fMask;
  int32_t fDx = 0, fDy = 0;
};

// xl and yl are the last column and row, both included, so loops run with <= and a size is xl - x1
// + 1.
struct TArea {
  int32_t x1, y1, xl, yl;
  bool Empty() const { return xl < x1 || yl < y1; }
};

// Turns the exclusive x2, y2 into inclusive ends within the bitmap: x2 = 10 on a bitmap 8 wide
// gives xl = 7. A reversed or outside rectangle gives an end before its start, so loops over it do
// not run. The bitmap must not be null.
TArea Clip(TKQBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  return TArea{std::max(x1, 0), std::max(y1, 0), std::min(x2, b->Width()) - 1,
               std::min(y2, b->Height()) - 1};
}

// Also demands at least one pixel, which lets callers divide by width times height without a
// further test.
bool Is24(TKQBitmap* b) {
  return b && b->PixelFormat() == kq24RGB && b->Width() > 0 && b->Height() > 0;
}

// The cast is only valid for kq24RGB, so the format is tested before the call. The result can be
// null, and callers check it for each row.
const TRGB* Row24(TKQBitmap* b, int32_t y) {
  return static_cast<const TRGB*>(b->GetScanline(y));
}

}  // namespace

// ---------------------------------------------------------------- means

void KQMeanRGBInMask(TKQBitmap* Bitmap, TKQMask* Mask, int32_t x1, int32_t y1, int32_t x2,
                     int32_t y2, TRGB& Mean) {
  // Leaves Mean as the caller set it, whereas a valid bitmap in which no pixel is counted gives
  // black.
  if (!Bitmap || Bitmap->PixelFormat() != kq24RGB) return;
  const TCounted counted(Mask);
  const TArea a = Clip(Bitmap, x1, y1, x2, y2);
  double sum[3] = {0, 0, 0};
  int64_t count = 0;
  for (int32_t y = a.y1; y <= a.yl; ++y) {
    const TRGB* row = Row24(Bitmap, y);
    // Stops at a missing row and takes the mean of the rows read so far.
    if (!row) break;
    for (int32_t x = a.x1; x <= a.xl; ++x) {
      if (!counted(x, y)) continue;
      sum[0] += row[x].r;
      sum[1] += row[x].g;
      sum[2] += row[x].b;
      ++count;
    }
  }
  if (count == 0) {
    Mean = TRGB{0, 0, 0};
    return;
  }
  const auto n = static_cast<double>(count);
  // TRGB is filled in the order blue, green, red, while sum is kept as red, green, blue; that is
  // why the indices run backwards. The casts truncate, so a mean of 99.9 is stored as 99.
  Mean = TRGB{static_cast<uint8_t>(sum[2] / n), static_cast<uint8_t>(sum[1] / n),
              static_cast<uint8_t>(sum[0] / n)};
}

// Samples a regular grid instead of reading each pixel, and goes through Pixels, so it is not tied
// to the 24-bit row layout. Only when the mask rejects all the grid points does it fall back to
// the full mean over the rectangle.
void KQHueRangeStats(TKQBitmap* Bitmap, TKQMask* Mask, int32_t x1, int32_t y1, int32_t x2,
                     int32_t y2, int32_t SampleCount, TRGB& Mean, int32_t& HueRange) {
  if (!Bitmap) return;
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, Bitmap->Width());
  y2 = std::min(y2, Bitmap->Height());
  if (x2 - x1 < 1 || y2 - y1 < 1) return;
  // The grid is about square: SampleCount = 100 gives 10 by 10. A side is at least 5, so 0 or a
  // negative count still samples, but it is never more than the pixels available in that
  // direction.
  const int32_t side = TruncInt(std::sqrt(std::max(SampleCount, 0)));
  const int32_t nx = std::min(std::max(side, 5), x2 - x1),
                ny = std::min(std::max(side, 5), y2 - y1);
  // A single column or row of samples would make nx - 1 or ny - 1 zero in the step division below,
  // so the corner pixel answers instead.
  if (nx < 2 || ny < 2) {
    Mean = Bitmap->Pixels(x1, y1);
    return;
  }
  const TCounted counted(Mask);
  // The steps are whole pixels, rounded down. A width of 10 with nx = 5 gives dx = 2 and columns
  // 0, 2, 4, 6, 8. A width of 12 gives dx = 3, and the last sample lands on 12, one past the
  // rectangle.
  const int32_t dx = (x2 - x1) / (nx - 1), dy = (y2 - y1) / (ny - 1);
  const int32_t lastX = Bitmap->Width() - 1, lastY = Bitmap->Height() - 1;
  // The limits start reversed so that the first counted sample sets both.
  int32_t hueMin = 359, hueMax = 0;
  int64_t sum[3] = {0, 0, 0}, count = 0;
  for (int32_t k = 0; k < ny; ++k) {
    const int32_t y = y1 + k * dy;
    for (int32_t j = 0; j < nx; ++j) {
      const int32_t x = x1 + j * dx;
      if (!counted(x, y)) continue;
      // Needed because the last grid point can equal x2 or y2, which may be just outside the
      // bitmap.
      const TRGB c = Bitmap->Pixels(std::min(x, lastX), std::min(y, lastY));
      int32_t h, s, v;
      KQRGBToHSV(c, h, s, v);
      hueMin = std::min(hueMin, h);
      hueMax = std::max(hueMax, h);
      sum[0] += c.r;
      sum[1] += c.g;
      sum[2] += c.b;
      ++count;
    }
  }
  if (count == 0) {
    KQMeanRGBInMask(Bitmap, Mask, x1, y1, x2, y2, Mean);
    // Set explicitly, as the untouched starting limits would give -359.
    HueRange = 0;
    return;
  }
  Mean = TRGB{static_cast<uint8_t>(sum[2] / count), static_cast<uint8_t>(sum[1] / count),
              static_cast<uint8_t>(sum[0] / count)};
  // A plain difference on the 0..359 scale: samples of hue 10 and 350 give 340.
  HueRange = hueMax - hueMin;
}

// Runs in two passes: the first takes the channel means over the whole bitmap, the second measures
// how far the counted pixels of the rectangle lie from them. The result is the average of the
// three channel deviations. For two grey pixels 0 and 100, both counted, the mean is 50 and the
// result 50. A refused format, a missing row and an empty selection all return 0, the same as a
// flat image.
double KQStdDev(TKQBitmap* Bitmap, TKQMask* Mask, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (!Is24(Bitmap)) return 0;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  double mean[3] = {0, 0, 0};
  for (int32_t y = 0; y < h; ++y) {
    const TRGB* row = Row24(Bitmap, y);
    if (!row) return 0;
    for (int32_t x = 0; x < w; ++x) {
      mean[0] += row[x].r;
      mean[1] += row[x].g;
      mean[2] += row[x].b;
    }
  }
  // The cast makes the product a double; w * h in int32 could overflow on a large bitmap.
  for (double& m : mean) m /= static_cast<double>(w) * h;
  const TCounted counted(Mask);
  const TArea a = Clip(Bitmap, x1, y1, x2, y2);
  double sq[3] = {0, 0, 0};
  int64_t count = 0;
  for (int32_t y = a.y1; y <= a.yl; ++y) {
    const TRGB* row = Row24(Bitmap, y);
    if (!row) return 0;
    for (int32_t x = a.x1; x <= a.xl; ++x) {
      if (!counted(x, y)) continue;
      const double d[3] = {row[x].r - mean[0], row[x].g - mean[1], row[x].b - mean[2]};
      for (int c = 0; c < 3; ++c) sq[c] += d[c] * d[c];
      ++count;
    }
  }
  if (count == 0) return 0;
  double total = 0;
  for (double s : sq) total += std::sqrt(s / static_cast<double>(count));
  return total / 3;
}

// ---------------------------------------------------------------- density

void KQDensityHistogram(TKQBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                        std::span<int32_t> Vert, std::span<int32_t> Horiz, int32_t NormVert,
                        int32_t NormHoriz, const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (!Bitmap) return;
  const TArea a = Clip(Bitmap, x1, y1, x2, y2);
  // Has to precede the vectors: their sizes are converted to size_t, and store takes the largest
  // element, which needs at least one.
  if (a.Empty()) return;
  const auto rows = static_cast<size_t>(a.yl - a.y1 + 1),
             cols = static_cast<size_t>(a.xl - a.x1 + 1);
  std::vector<int64_t> vert(rows, 0), horiz(cols, 0);
  const TKQPixelFormat pf = Bitmap->PixelFormat();
  const TKQGrayCoefs k = KQCurrentGrayCoefs();
  TKQProgressSteps progress(Sender, OnProgress, kqprEveryStep);
  // The format is part of the loop condition, so for any other format no row is read and the sums
  // stay zero, but the outputs are still written.
  for (int32_t y = a.y1; y <= a.yl && (pf == kq24RGB || pf == kq1g); ++y) {
    const void* row = Bitmap->GetScanline(y);
    if (!row) break;
    int64_t& v = vert[static_cast<size_t>(y - a.y1)];
    for (int32_t x = a.x1; x <= a.xl; ++x) {
      // A 24-bit pixel adds its grey level and a 1-bit pixel adds its bit. The leftmost pixel is
      // the highest bit of a byte: x = 10 reads byte 1 shifted right by 5.
      const int32_t add = pf == kq24RGB
                              ? k.Of(static_cast<const TRGB*>(row)[x])
                              : (static_cast<const uint8_t*>(row)[x >> 3] >> (7 - (x & 7))) & 1;
      v += add;
      horiz[static_cast<size_t>(x - a.x1)] += add;
    }
    progress.Value((y - a.y1 + 1) * 100.0 / (a.yl - a.y1 + 0.5));
  }
  // Scales the sums so that the largest becomes norm: 50, 200, 100 with norm 80 give 20, 80, 40.
  // If the largest is zero the sums are stored unscaled, which avoids dividing by it. A span
  // shorter than the sums takes only the first entries, and a longer one keeps its old values
  // beyond them.
  auto store = [](const std::vector<int64_t>& sums, std::span<int32_t> out, int32_t norm) {
    const int64_t largest = *std::max_element(sums.begin(), sums.end());
    for (size_t i = 0; i < sums.size() && i < out.size(); ++i) {
      const double v = largest != 0 ? std::trunc(static_cast<double>(sums[i]) / largest * norm)
                                    : static_cast<double>(sums[i]);
      // Limited before the cast, because converting a double outside the int32 range is undefined.
      out[i] = static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
    }
  };
  store(vert, Vert, NormVert);
  store(horiz, Horiz, NormHoriz);
}

// ---------------------------------------------------------------- comparisons

bool KQImageEquality(TKQBitmap* First, TKQBitmap* Second, TKQImageEquality& Stats, bool& Equal) {
  // On this and the other false returns, Stats and Equal keep the caller's values, as both are
  // written only after all rows have been read.
  if (!Is24(First) || !Is24(Second) || First->Width() != Second->Width() ||
      First->Height() != Second->Height())
    return false;
  const int32_t w = First->Width(), h = First->Height();
  // Sums need 64 bits: at the greatest difference, 255 squared is 65025, and about 33000 such
  // pixels already pass the int32 limit.
  int64_t sq[3] = {0, 0, 0}, ab[3] = {0, 0, 0};
  int32_t peak[3] = {0, 0, 0};
  for (int32_t y = 0; y < h; ++y) {
    // Rows are copied: a bitmap held in a file maps one row at a time.
    const TRGB* pa = Row24(First, y);
    if (!pa) return false;
    const std::vector<TRGB> a(pa, pa + w);
    const TRGB* b = Row24(Second, y);
    if (!b) return false;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t d[3] = {b[x].b - a[x].b, b[x].g - a[x].g, b[x].r - a[x].r};
      for (int c = 0; c < 3; ++c) {
        sq[c] += d[c] * d[c];
        ab[c] += std::abs(d[c]);
        peak[c] = std::max(peak[c], std::abs(d[c]));
      }
    }
  }
  // The fields are pairs of lowest and highest, so each lowest starts high and each highest at 0.
  // The three channels then narrow them: channel errors of 4, 9 and 1 leave mse_min = 1 and
  // mse_max = 9.
  TKQImageEquality s{1e9, 0, 1e9, 0, 1e9, 0, 1e9, 0, 1e9, 0};
  auto update = [](double v, double& lo, double& hi) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  };
  const double n = static_cast<double>(w) * h;
  Equal = true;
  for (int c = 0; c < 3; ++c) {
    const double mse = static_cast<double>(sq[c]) / n;
    update(mse, s.mse_min, s.mse_max);
    update(std::sqrt(mse), s.rmse_min, s.rmse_max);
    update(static_cast<double>(ab[c]) / n, s.mae_min, s.mae_max);
    update(peak[c], s.pae_min, s.pae_max);
    // A channel without error would divide by zero, so it counts as 0 here rather than as
    // infinite. A mean squared error of 25 gives 20 x log10(255 / 5), about 34.15.
    update(mse != 0 ? 20 * std::log10(255 / std::sqrt(mse)) : 0, s.psnr_min, s.psnr_max);
    if (peak[c] != 0) Equal = false;
  }
  Stats = s;
  return true;
}

// Compares the top left part that both bitmaps have in common and returns 1 for equal greys,
// falling towards 0 as they differ. The return value 0 also stands for a refused format or a
// missing row.
double KQCompareGray(TKQBitmap* First, TKQBitmap* Second, TKQBitmap* Diff) {
  if (!Is24(First) || !Is24(Second)) return 0;
  const int32_t w = std::min(First->Width(), Second->Width()),
                h = std::min(First->Height(), Second->Height());
  // Diff must be a bitmap other than the two inputs, since allocating it anew would replace pixels
  // still to be read. If it does not qualify it is dropped, and the comparison runs without it.
  if (Diff && Diff != First && Diff != Second && w > 0 && h > 0 &&
      (Diff->PixelFormat() == kq8g || Diff->PixelFormat() == kq8p)) {
    // No room for the differences is refused, never an answer without them.
    KQRequireImage("CompareWith", w, h, 8);
    if (!Diff->Allocate(w, h, Diff->PixelFormat()) || Diff->IsEmpty()) KQRaiseOutOfMemory();
    Diff->Fill(255);
  } else {
    Diff = nullptr;
  }
  const TKQGrayCoefs k = KQCurrentGrayCoefs();
  int64_t sum = 0;
  for (int32_t y = 0; y < h; ++y) {
    const TRGB* pa = Row24(First, y);
    if (!pa) return 0;
    // Copied before the row of Second is fetched, for the same reason as in KQImageEquality.
    const std::vector<TRGB> a(pa, pa + w);
    const TRGB* b = Row24(Second, y);
    if (!b) return 0;
    auto* d = Diff ? static_cast<uint8_t*>(Diff->GetScanline(y)) : nullptr;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t c = std::abs(k.Of(a[x]) - k.Of(b[x]));
      sum += c;
      if (d) d[x] = static_cast<uint8_t>(std::min(c, 255));
    }
  }
  // The mean difference as a share of 255: four pixels of which one differs by 51 give 1 - 0.2 / 4
  // = 0.95. Is24 has ensured that w and h are at least 1.
  return 1 - (static_cast<double>(sum) / 255) / (static_cast<double>(w) * h);
}

double KQCompareHistograms(TKQBitmap* First, TKQBitmap* Second, TKQCmpMode Mode, bool GrayScale) {
  if (!First || !Second) return 0;
  const TKQHistogramContent content{kqhcRed, kqhcGreen, kqhcBlue, kqhcGray};
  TKQHistogram ha, hb;
  KQCalcHistogram(First, 0, 0, First->Width(), Second->Height(), nullptr, content, ha);
  KQCalcHistogram(Second, 0, 0, First->Width(), Second->Height(), nullptr, content, hb);
  // Formats with different numbers of levels give histograms of different lengths, and only the
  // entries both have are compared, index by index.
  const size_t n = std::min(ha.size(), hb.size());
  if (n == 0) return 0;
  // Returns the counter as a double, so the subtractions below can go negative whatever integer
  // type the entry holds.
  auto counter = [](const THistogramItem& e, int column) -> double {
    switch (column) {
      case 0:
        return e.R;
      case 1:
        return e.G;
      case 2:
        return e.B;
      default:
        return e.Gray;
    }
  };
  auto measure = [&](int column) {
    switch (Mode) {
      case kqcmpRMSE: {
        // smallest starts at the largest unsigned 32-bit value, so that real counters pull it
        // down.
        double sum = 0, largest = 0, smallest = 4294967295.0;
        for (size_t i = 0; i < n; ++i) {
          const double a = counter(ha[i], column), b = counter(hb[i], column);
          sum += (a - b) * (a - b);
          largest = std::max({largest, a, b});
          smallest = std::min({smallest, a, b});
        }
        // Equal counters everywhere: nothing differs, nothing to scale.
        if (largest == smallest) return 0.0;
        // Dividing by the spread of the counters makes the result independent of the image size.
        // Counters {0, 4} against {4, 0} give sqrt(32 / 2) / 4 = 1, so the similarity returned is
        // 0.
        return std::sqrt(sum / static_cast<double>(n)) / (largest - smallest);
      }
      case kqcmpHamming: {
        size_t differ = 0;
        // Each comparison adds 0 or 1 whatever the size of the difference; 64 unequal entries out
        // of 256 give 0.25.
        for (size_t i = 0; i < n; ++i) differ += counter(ha[i], column) != counter(hb[i], column);
        return static_cast<double>(differ) / static_cast<double>(n);
      }
      case kqcmpCovariance: {
        double ma = 0, mb = 0;
        for (size_t i = 0; i < n; ++i) {
          ma += counter(ha[i], column);
          mb += counter(hb[i], column);
        }
        ma /= static_cast<double>(n);
        mb /= static_cast<double>(n);
        double value = 0;
        for (size_t i = 0; i < n; ++i) {
          const double p = (counter(ha[i], column) - ma) * (counter(hb[i], column) - mb);
          // A running mean, so no large sum builds up: products 2, 4, 9 give 2, then 3, then 5.
          value += (p - value) / static_cast<double>(i + 1);
        }
        return value;
      }
    }
    return 0.0;
  };
  if (GrayScale) return 1 - measure(3);
  return 1 - (measure(0) + measure(1) + measure(2)) / 3;
}

// Returns the share of the winning colour in percent, or -1 with Color unchanged when the bitmap
// is missing, has no pixels, is of another format or lacks a row.
double KQDominantColor(TKQBitmap* Bitmap, TRGB& Color) {
  if (!Bitmap || Bitmap->Width() <= 0 || Bitmap->Height() <= 0) return -1.0;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  const double pixels = static_cast<double>(w) * h;
  if (Bitmap->PixelFormat() == kq1g) {
    int64_t set = 0;
    for (int32_t y = 0; y < h; ++y) {
      const auto* row = static_cast<const uint8_t*>(Bitmap->GetScanline(y));
      if (!row) return -1.0;
      for (int32_t x = 0; x < w; ++x) set += (row[x >> 3] >> (7 - (x & 7))) & 1;
    }
    const int64_t clear = static_cast<int64_t>(pixels) - set;
    // An even split goes to white. With 6 of 8 pixels set, Color is white and the result is 75.
    const bool white = set >= clear;
    Color = white ? TRGB{255, 255, 255} : TRGB{0, 0, 0};
    return static_cast<double>(white ? set : clear) / pixels * 100;
  }
  if (Bitmap->PixelFormat() != kq24RGB) return -1.0;
  // Counted in a flat map; the winner is the one the colour hash of 2^13
  // buckets would pick: the largest count, a tie going to the smaller low 13
  // bits of the key, then to the colour met first.
  struct TEntry {
    int64_t count;
    // The running number of the pixel, row by row, where the colour first appeared; no two colours
    // share it, so it settles the last tie.
    int64_t first;
  };
  std::unordered_map<int32_t, TEntry> counts;
  int64_t index = 0;
  for (int32_t y = 0; y < h; ++y) {
    const TRGB* row = Row24(Bitmap, y);
    if (!row) return -1.0;
    for (int32_t x = 0; x < w; ++x, ++index) {
      // Red is in the high byte and blue in the low one: (1, 2, 3) becomes 66051. The low 13 bits
      // used for ties are therefore all of blue and the lower 5 bits of green.
      const int32_t key = row[x].r << 16 | row[x].g << 8 | row[x].b;
      // An existing entry is left as it is, so first keeps the earliest position. A new one starts
      // at 0, and the increment below counts its first pixel.
      auto [it, added] = counts.try_emplace(key, TEntry{0, index});
      ++it->second.count;
    }
  }
  int64_t best = 0, bestFirst = 0;
  int32_t bestKey = 0;
  // The map is walked in no defined order, so the comparison has to decide each pair completely.
  // With equal counts, key 8192 beats key 1, since its low 13 bits are 0.
  for (const auto& [key, e] : counts) {
    const bool wins =
        e.count > best ||
        (e.count == best && ((key & 8191) < (bestKey & 8191) ||
                             ((key & 8191) == (bestKey & 8191) && e.first < bestFirst)));
    if (wins) {
      best = e.count;
      bestKey = key;
      bestFirst = e.first;
    }
  }
  // Unpacks the key from its low byte up, which matches the blue, green, red order of TRGB.
  Color = TRGB{static_cast<uint8_t>(bestKey), static_cast<uint8_t>(bestKey >> 8),
               static_cast<uint8_t>(bestKey >> 16)};
  return static_cast<double>(best) / pixels * 100;
}

namespace {

// Expects two bitmaps already known to agree in width, height and format, because the length
// worked out from A is also read from B. Ten pixels of 1 bit need (10 + 7) / 8 = 2 bytes.
bool SameRows(TKQBitmap* A, TKQBitmap* B) {
  // Rows of different lengths (another alignment) compare their pixel bytes only.
  const int64_t len =
      A->RowLen() == B->RowLen() ? A->RowLen() : (int64_t{A->Width()} * A->BitCount() + 7) / 8;
  // A negative length would become a huge size_t in the next line.
  if (len < 0) return false;
  std::vector<uint8_t> a(static_cast<size_t>(len));
  for (int32_t y = 0; y < A->Height(); ++y) {
    const void* ra = A->GetScanline(y);
    if (!ra) return false;
    // The row of A is copied before B is asked for its own, so the comparison holds even if
    // fetching the second row replaces the first.
    std::memcpy(a.data(), ra, a.size());
    const void* rb = B->GetScanline(y);
    if (!rb || std::memcmp(a.data(), rb, a.size()) != 0) return false;
  }
  return true;
}

}  // namespace

bool KQSameBitmaps(TKQBitmap* A, TKQBitmap* B) {
  if (!A || !B) return false;
  if (A == B) return true;
  // Another pixel format has rows of another length: reading A's length
  // from B would run past B's rows.
  if (A->Width() != B->Width() || A->Height() != B->Height() ||
      A->PixelFormat() != B->PixelFormat() || A->HasAlphaChannel() != B->HasAlphaChannel())
    return false;
  // From here on both bitmaps either have an alpha channel or have none, as the test above has
  // shown, so asking A alone is enough below.
  if (!SameRows(A, B)) return false;
  if (!A->HasAlphaChannel()) return true;
  TKQBitmap* aa = A->AlphaChannelOpt();
  TKQBitmap* ba = B->AlphaChannelOpt();
  // The alpha channels are bitmaps of their own, so size and format are checked again before
  // SameRows, which relies on them.
  return aa->Width() == ba->Width() && aa->Height() == ba->Height() &&
         aa->PixelFormat() == ba->PixelFormat() && SameRows(aa, ba);
}
