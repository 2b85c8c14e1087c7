/*
 * Turns grey and colour pictures into 1-bit ones and expands 1-bit rows to 24 bits. The reducing
 * functions share one path: a source row becomes grey levels, a rule decides white or black for
 * each pixel in a byte array, and PutBits packs that array into the destination row. Functions
 * that change a bitmap in place build the result in a separate bitmap and hand it over at the end,
 * so a failure before that leaves the picture as it was. Writers of 1-bit formats enter through
 * KQWriterRowsBitmap, which prefers the exact two colours and falls back to a format conversion.
 */
#include "convert/bilevel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/numeric.h"
#include "convert/pixel_convert.h"
#include "core/bitmap_beside.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/progress.h"
#include "platform/bitmap.h"

// Holds the values 0 to 63 once each, to be compared with a grey level shifted right by 2, which
// has the same range.
const uint8_t KQOrderedDitherMatrix[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

namespace {

// Entry b is the finished 24-byte RGB run for the bit pattern b, so eight pixels cost one memcpy.
// 0xA0 gives white, black, white and then five black pixels.
struct TExpandTable {
  uint8_t bytes[256][24];
  TExpandTable() {
    for (int b = 0; b < 256; ++b)
      for (int k = 0; k < 8; ++k) std::memset(bytes[b] + k * 3, (b & (0x80 >> k)) ? 255 : 0, 3);
  }
};

const TExpandTable& ExpandTable() {
  static const TExpandTable table;  // built once, thread-safe
  return table;
}

bool SameSize(TKQBitmap* a, TKQBitmap* b) {
  return a->Width() == b->Width() && a->Height() == b->Height();
}

// Grey of the image's mean colour; 128 when there is nothing to average.
int32_t MeanGray(TKQBitmap* b, const TKQGrayCoefs& k) {
  const int32_t w = b->Width(), h = b->Height();
  if (w <= 0 || h <= 0) return 128;
  std::vector<TRGB> row(static_cast<size_t>(w));
  int64_t sr = 0, sg = 0, sb = 0;
  for (int32_t y = 0; y < h; ++y) {
    if (!KQReadRowRGB(b, y, row.data())) return 128;
    for (const TRGB& c : row) {
      sr += c.r;
      sg += c.g;
      sb += c.b;
    }
  }
  const int64_t n = static_cast<int64_t>(w) * h;
  // Each channel's mean is cut to a whole number before it is weighted; the coefficients are
  // percentages, hence the division by 100.
  return static_cast<int32_t>((k.r * (sr / n) + k.g * (sg / n) + k.b * (sb / n)) / 100);
}

// The threshold that maximises the summed entropies of the two classes;
// -2 (every pixel white) when no split scores above 0.
int32_t MaxEntropyThreshold(TKQBitmap* b) {
  std::array<int64_t, 256> hist{};
  KQGrayHistogram(b, hist);
  // The cast comes before the multiplication, so a large picture cannot overflow 32 bits.
  const double n = static_cast<double>(b->Width()) * b->Height();
  if (n <= 0) return -2;
  double p[256];
  double total = 0;
  for (int i = 0; i < 256; ++i) {
    p[i] = static_cast<double>(hist[static_cast<size_t>(i)]) / n;
    if (p[i] > 0) total -= p[i] * std::log(p[i]);
  }
  int32_t threshold = -2;
  double best = 0;
  double P = 0, hb = 0;
  // P is the share of pixels with levels 0 to t - 1 and hb their part of the entropy sum. Level t
  // itself belongs to the upper class, which matches the test grey >= Threshold in
  // KQThresholdToBilevel.
  for (int t = 1; t <= 255; ++t) {
    const double q = p[t - 1];
    P += q;
    if (q > 0) hb -= q * std::log(q);
    // With one class empty the score would divide by zero or take the logarithm of 0. A picture of
    // a single grey level skips every t this way and returns -2.
    if (P <= 0 || P >= 1) continue;
    // The class entropies are log P + hb / P and log(1 - P) + (total - hb) / (1 - P); the two
    // logarithms are merged into log(P - P * P).
    const double score = std::log(P - P * P) + hb / P + (total - hb) / (1 - P);
    if (score > best) {
      best = score;
      threshold = t;
    }
  }
  return threshold;
}

// Clears the row first, so black pixels and the padding bits after the last pixel are zero. With w
// = 10 two bytes are written, and pixel 9 is bit 0x40 of the second.
void PutBits(uint8_t* out, const uint8_t* white, int32_t w) {
  std::memset(out, 0, static_cast<size_t>((w + 7) / 8));
  for (int32_t x = 0; x < w; ++x)
    if (white[x]) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
}

}  // namespace

// Makes the static table exist ahead of its first use; later calls find it built.
void KQBuildBitExpandTable() {
  (void)ExpandTable();
}

const uint8_t* KQBitExpandTable() {
  return &ExpandTable().bytes[0][0];
}

void KQExpandBitsToRGB(const uint8_t* Source, uint8_t* Dest, int32_t Count) {
  if (!Source || !Dest || Count <= 0) return;
  const TExpandTable& t = ExpandTable();
  // The last, partly used byte is copied separately so that Dest is not written past Count pixels:
  // for Count = 10, 24 bytes come from the first source byte and 6 from the second.
  const int32_t full = Count / 8, rest = Count % 8;
  for (int32_t i = 0; i < full; ++i, Dest += 24) std::memcpy(Dest, t.bytes[Source[i]], 24);
  if (rest) std::memcpy(Dest, t.bytes[Source[full]], static_cast<size_t>(rest) * 3);
}

bool KQConvertBilevelTo24(TKQBitmap* Source, TKQBitmap* Dest, TProgressRec* Progress) {
  if (!Source || !Dest || Source->PixelFormat() != kq1g || Source->IsEmpty()) return false;
  if (Source == Dest) {
    // Allocating Dest would free the bits being read: the 24-bit picture is
    // made beside and taken over whole, or the picture stays as it was.
    TKQBitmap made;
    // The inner call sees two different bitmaps and takes the normal path. The profile is carried
    // over before TakeWhole, because Source and Dest are the same object and its old contents are
    // then replaced.
    return KQConvertBilevelTo24(Source, &made, Progress) && KQCarryProfile(made, *Source) &&
           Dest->TakeWhole(&made);
  }
  const int32_t w = Source->Width(), h = Source->Height();
  if (!Dest->Allocate(w, h, kq24RGB)) return false;
  std::vector<uint8_t> bits(static_cast<size_t>(Source->RowLen()));
  for (int32_t y = 0; y < h; ++y) {
    // A row that cannot be had leaves no half picture reported as made.
    const void* s = Source->GetScanline(y);
    if (!s) return false;
    std::memcpy(bits.data(), s, bits.size());  // the two rows may share a file mapping
    auto* d = static_cast<uint8_t*>(Dest->GetScanline(y));
    if (!d) return false;
    KQExpandBitsToRGB(bits.data(), d, w);
    KQReportRowProgress(Progress, y + 1, h);
  }
  return true;
}

bool KQTBitmapBilevelTo24(TBitmap* Source, TBitmap* Dest, TProgressRec* Progress) {
  if (!Source || !Dest || Source->PixelFormat() != pf1bit) return false;
  const int32_t w = Source->Width(), h = Source->Height();
  std::vector<uint8_t> bits;
  if (Source == Dest) {
    // Keep the bits before the bitmap changes form.
    bits.resize(static_cast<size_t>(Source->BytesPerLine()) * static_cast<size_t>(std::max(h, 0)));
    for (int32_t y = 0; y < h && w > 0; ++y)
      std::memcpy(bits.data() + static_cast<size_t>(y) * Source->BytesPerLine(),
                  Source->ScanLine(y), static_cast<size_t>(Source->BytesPerLine()));
  }
  // Has to be read before Dest is resized: when both are the same bitmap, BytesPerLine afterwards
  // describes the 24-bit rows and no longer the saved 1-bit ones.
  const int64_t srcLine = Source->BytesPerLine();
  // Shrinking to one pixel first keeps the format change from converting the whole old picture.
  Dest->SetSize(1, 1);
  Dest->SetPixelFormat(pf24bit);
  Dest->SetSize(w, h);
  if (w <= 0 || h <= 0) return true;
  for (int32_t y = 0; y < h; ++y) {
    // Past the size check above, bits is empty exactly when Source and Dest differ, and then the
    // source rows are still intact.
    const uint8_t* s = bits.empty() ? Source->ScanLine(y) : bits.data() + y * srcLine;
    KQExpandBitsToRGB(s, Dest->ScanLine(y), w);
    KQReportRowProgress(Progress, y + 1, h);
  }
  return true;
}

bool KQOrderedToBilevel(TKQBitmap* Source, TKQBitmap* Dest) {
  if (!Source || !Dest || Dest->PixelFormat() != kq1g || !SameSize(Source, Dest)) return false;
  const int32_t w = Source->Width(), h = Source->Height();
  const TKQGrayCoefs k = KQCurrentGrayCoefs();
  std::vector<uint8_t> grey(static_cast<size_t>(w)), white(static_cast<size_t>(w));
  for (int32_t y = 0; y < h; ++y) {
    if (!KQReadRowGray(Source, y, grey.data(), k)) return false;
    // A pixel is white where its level exceeds the matrix entry. Grey 128 becomes 32 and beats the
    // 32 entries 0 to 31, so half of an 8 x 8 block turns white; black, at 0, beats none.
    for (int32_t x = 0; x < w; ++x) white[x] = KQOrderedDitherMatrix[x & 7][y & 7] < (grey[x] >> 2);
    auto* out = static_cast<uint8_t*>(Dest->GetScanline(y));
    if (!out) return false;
    PutBits(out, white.data(), w);
  }
  return true;
}

bool KQDiffuseToBilevel(TKQBitmap* Source, TKQBitmap* Dest, TProgressRec* Progress) {
  if (!Source || !Dest || Dest->PixelFormat() != kq1g || !SameSize(Source, Dest)) return false;
  const int32_t w = Source->Width(), h = Source->Height();
  const TKQGrayCoefs k = KQCurrentGrayCoefs();
  std::vector<uint8_t> grey(static_cast<size_t>(w)), white(static_cast<size_t>(w));
  // err holds the error passed to the row in hand, next what is collected for the row below. They
  // are swapped after each row, so next must be cleared before reuse.
  std::vector<double> err(static_cast<size_t>(w), 0.0), next(static_cast<size_t>(w), 0.0);
  TKQProgressSteps reporter(Progress, kqprEveryStep);
  for (int32_t y = 0; y < h; ++y) {
    if (!KQReadRowGray(Source, y, grey.data(), k)) return false;
    std::fill(next.begin(), next.end(), 0.0);
    // Odd rows run from right to left. The weights below use d as the direction of travel, so they
    // mirror themselves.
    const int32_t d = (y & 1) ? -1 : 1;
    for (int32_t i = 0; i < w; ++i) {
      const int32_t c = d > 0 ? i : w - 1 - i;
      const double v = grey[c] + err[c];
      // White from 127.5 upwards, with the carried error included.
      const double out = std::floor(v + 0.5) >= 128 ? 255.0 : 0.0;
      white[c] = out > 0;
      // The error is split 7/16 ahead, 5/16 below, 3/16 below and behind, 1/16 below and ahead.
      // Grey 100 turned black leaves 100: 43.75, 31.25, 18.75 and 6.25. Shares that would fall
      // outside the row are dropped.
      const double e = v - out;
      next[c] += 5 * e / 16;
      if (c + d >= 0 && c + d < w) {
        err[c + d] += 7 * e / 16;
        next[c + d] += e / 16;
      }
      if (c - d >= 0 && c - d < w) next[c - d] += 3 * e / 16;
    }
    std::swap(err, next);
    auto* out = static_cast<uint8_t*>(Dest->GetScanline(y));
    if (!out) return false;
    PutBits(out, white.data(), w);
    reporter.Report(static_cast<int32_t>(static_cast<int64_t>(y) * 100 / h));
  }
  return true;
}

bool KQConvertToBWOrdered(TKQBitmap* Bitmap, TProgressRec* Progress) {
  if (!Bitmap || Bitmap->PixelFormat() != kq24RGB || Bitmap->IsEmpty()) return false;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  TKQBitmap result;
  if (!result.Allocate(w, h, kq1g)) return false;
  const TKQGrayCoefs k = KQCurrentGrayCoefs();
  std::vector<uint8_t> white(static_cast<size_t>(w));
  for (int32_t y = 0; y < h; ++y) {
    const auto* row = static_cast<const TRGB*>(Bitmap->GetScanline(y));
    if (!row) return false;
    for (int32_t x = 0; x < w; ++x) {
      const TRGB c = row[x];
      // 64 is above the largest matrix entry, 63, so near-white pixels come out white in every
      // cell. Plain 255 shifted by 2 gives 63, which would tie with that entry and leave a black
      // dot.
      const int32_t v = (c.r >= 251 && c.g >= 251 && c.b >= 251)
                            ? 64
                            : ((k.r * c.r + k.g * c.g + k.b * c.b) / 100) >> 2;
      white[x] = v > KQOrderedDitherMatrix[x & 7][y & 7];
    }
    PutBits(static_cast<uint8_t*>(result.GetScanline(y)), white.data(), w);
    KQReportRowProgress(Progress, y + 1, h);
  }
  return Bitmap->AssignImageWhole(&result);
}

bool KQThresholdToBilevel(TKQBitmap* Source, TKQBitmap* Dest, int32_t Threshold,
                          TProgressRec* Progress) {
  if (!Source || !Dest || Source == Dest) return false;
  // A picture that is already 1 bit is copied whatever Threshold says, and Dest needs no format or
  // size prepared for it.
  if (Source->PixelFormat() == kq1g) {
    return Dest->AssignImageWhole(Source);
  }
  if (Dest->PixelFormat() != kq1g || !SameSize(Source, Dest) || Source->PixelFormat() == kqnull)
    return false;
  const TKQGrayCoefs k = KQCurrentGrayCoefs();
  // The special values are replaced by a level here. MaxEntropyThreshold may itself return -2,
  // which then counts as a plain level that every grey value reaches, so the result is all white.
  if (Threshold == -2)
    Threshold = MaxEntropyThreshold(Source);
  else if (Threshold == -1)
    Threshold = MeanGray(Source, k);
  const int32_t w = Source->Width(), h = Source->Height();
  std::vector<uint8_t> grey(static_cast<size_t>(w)), white(static_cast<size_t>(w));
  for (int32_t y = 0; y < h; ++y) {
    if (!KQReadRowGray(Source, y, grey.data(), k)) return false;
    for (int32_t x = 0; x < w; ++x) white[x] = grey[x] >= Threshold;
    auto* out = static_cast<uint8_t*>(Dest->GetScanline(y));
    if (!out) return false;
    PutBits(out, white.data(), w);
    KQReportRowProgress(Progress, y + 1, h);
  }
  return true;
}

bool KQConvertToBWThreshold(TKQBitmap* Bitmap, int32_t Threshold, TProgressRec* Progress) {
  if (!Bitmap || Bitmap->PixelFormat() != kq24RGB || Bitmap->IsEmpty()) return false;
  TKQBitmap result;
  if (!result.Allocate(Bitmap->Width(), Bitmap->Height(), kq1g)) return false;
  if (!KQThresholdToBilevel(Bitmap, &result, Threshold, Progress)) return false;
  return Bitmap->AssignImageWhole(&result);
}

void KQGrayHistogram(TKQBitmap* Bitmap, std::array<int64_t, 256>& Histogram) {
  Histogram.fill(0);
  if (!Bitmap || Bitmap->IsEmpty()) return;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  // The same coefficients as in the threshold functions, so a level found in the histogram means
  // the same when pixels are compared with it.
  const TKQGrayCoefs k = KQCurrentGrayCoefs();
  std::vector<uint8_t> grey(static_cast<size_t>(w));
  for (int32_t y = 0; y < h; ++y) {
    if (!KQReadRowGray(Bitmap, y, grey.data(), k)) return;
    for (uint8_t g : grey) ++Histogram[g];
  }
}

bool KQApplyBWFloydSteinberg(TKQBitmap* Bitmap, TProgressRec* Progress) {
  if (!Bitmap || Bitmap->PixelFormat() != kq24RGB || Bitmap->IsEmpty()) return false;
  TKQBitmap result;
  if (!result.Allocate(Bitmap->Width(), Bitmap->Height(), kq1g)) return false;
  if (!KQDiffuseToBilevel(Bitmap, &result, Progress)) return false;
  // The image only: an alpha channel stays with the bitmap.
  return Bitmap->AssignImageWhole(&result);
}

bool KQApplyBWLocalThreshold(TKQBitmap* Source, TKQBitmap* Dest, int32_t WinSize,
                             TProgressRec* Progress, int32_t Offset, TKQThreshMode Mode) {
  // Below 2 the window holds no pixel and there is no threshold to take.
  if (!Source || !Dest || WinSize < 2 || Source->IsEmpty()) return false;
  if (Source == Dest) {
    // Allocating Dest would free the picture before the result is whole: it
    // is made beside and taken over whole, or the picture stays as it was.
    TKQBitmap made;
    return KQApplyBWLocalThreshold(Source, &made, WinSize, Progress, Offset, Mode) &&
           KQCarryProfile(made, *Source) && Dest->TakeWhole(&made);
  }
  const int32_t w = Source->Width(), h = Source->Height();
  TKQBitmap grey;
  if (!grey.Allocate(w, h, kq8g)) return false;
  const TKQGrayCoefs k = KQCurrentGrayCoefs();
  for (int32_t y = 0; y < h; ++y)
    if (!KQReadRowGray(Source, y, static_cast<uint8_t*>(grey.GetScanline(y)), k)) return false;
  if (!Dest->Allocate(w, h, kq1g)) return false;

  // A window larger than the image is the whole image.
  const int32_t half = std::min(WinSize / 2, std::max(w, h));
  const bool needHist = Mode != kqtMean;
  // Running totals for each column over the rows now in the window. Moving down a row updates them
  // with one row out and one row in, so the cost does not grow with WinSize. The histograms take
  // 256 counters per column and are kept just for the modes that need them.
  std::vector<int64_t> colSum(static_cast<size_t>(w), 0);
  std::vector<int32_t> colHist(needHist ? static_cast<size_t>(w) * 256 : 0, 0);
  int64_t rowsIn = 0;
  std::vector<uint8_t> line(static_cast<size_t>(w)), white(static_cast<size_t>(w));
  // Adds a row (sign 1) or takes it out (sign -1). Rows outside the picture are ignored and not
  // counted in rowsIn, which keeps the averages right near the top and bottom.
  auto addRow = [&](int32_t y, int32_t sign) {
    if (y < 0 || y >= h) return;
    const auto* g = static_cast<const uint8_t*>(grey.GetScanline(y));
    if (!g) return;
    for (int32_t x = 0; x < w; ++x) {
      colSum[static_cast<size_t>(x)] += sign * g[x];
      if (needHist) colHist[static_cast<size_t>(x) * 256 + g[x]] += sign;
    }
    rowsIn += sign;
  };
  for (int32_t y = 0; y <= std::min(half, h - 1); ++y) addRow(y, 1);

  std::vector<int32_t> hist(256);
  TKQProgressSteps reporter(Progress);
  for (int32_t y = 0; y < h; ++y) {
    if (y > 0) {
      addRow(y - half, -1);
      if (static_cast<int64_t>(y) + half < h) addRow(y + half, 1);
    }
    std::memcpy(line.data(), grey.GetScanline(y), static_cast<size_t>(w));
    // The column totals changed with the row, so the window's own totals are rebuilt from the left
    // edge and then slide along x.
    int64_t sum = 0, cols = 0;
    std::fill(hist.begin(), hist.end(), 0);
    auto addCol = [&](int32_t x, int32_t sign) {
      if (x < 0 || x >= w) return;
      sum += sign * colSum[static_cast<size_t>(x)];
      cols += sign;
      if (needHist) {
        const int32_t* c = &colHist[static_cast<size_t>(x) * 256];
        for (int v = 0; v < 256; ++v) hist[static_cast<size_t>(v)] += sign * c[v];
      }
    };
    for (int32_t x = 0; x <= std::min(half, w - 1); ++x) addCol(x, 1);
    for (int32_t x = 0; x < w; ++x) {
      if (x > 0) {
        addCol(x - half, -1);
        if (static_cast<int64_t>(x) + half < w) addCol(x + half, 1);
      }
      // At least 1, since half is 1 or more and the window therefore contains the pixel itself;
      // the division for the mean relies on that.
      const int64_t count = cols * rowsIn;
      int64_t threshold = 0;
      if (Mode == kqtMean) {
        threshold = sum / count;
      } else if (Mode == kqtMedian) {
        // Picks the first level at which more than half of the pixels have been seen. For 9 pixels
        // that is the 5th smallest, for 4 the 3rd. If no lower level qualifies, v ends at 255.
        const int64_t want = count / 2;
        int64_t seen = 0;
        int v = 0;
        for (; v < 255; ++v) {
          seen += hist[static_cast<size_t>(v)];
          if (seen > want) break;
        }
        threshold = v;
      } else {
        int lo = 0, hi = 255;
        while (lo < 255 && hist[static_cast<size_t>(lo)] == 0) ++lo;
        while (hi > 0 && hist[static_cast<size_t>(hi)] == 0) --hi;
        // Midway between the darkest and brightest level in the window: 40 and 200 give 120.
        threshold = (lo + hi) >> 1;
      }
      // Offset lowers the bar: with a threshold of 120 and an Offset of 5, grey 115 is still
      // white. An even area equals its own threshold and so stays white for any Offset of 0 or
      // more.
      white[x] = line[x] >= threshold - Offset;
    }
    auto* out = static_cast<uint8_t*>(Dest->GetScanline(y));
    if (!out) return false;
    PutBits(out, white.data(), w);
    reporter.Value(static_cast<double>(y) / h * 100);
  }
  return true;
}

bool TKQTwoColours::BlackAndWhite() const {
  return Color1 == TRGB{0, 0, 0} && Color2 == TRGB{255, 255, 255};
}

TKQTwoColours KQTwoColours(TKQBitmap* Bitmap) {
  TKQTwoColours two;
  if (!Bitmap || Bitmap->IsEmpty() || Bitmap->PixelFormat() == kqnull) return two;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  auto bits = std::make_unique<TKQBitmap>();
  if (!bits->Allocate(w, h, kq1g)) return two;
  std::vector<TRGB> row(static_cast<size_t>(w));
  std::vector<uint8_t> one(static_cast<size_t>(w));
  TRGB c1{}, c2{};
  // The number of different colours met so far. An early return hands back the untouched result,
  // with Count 0 and no Bits.
  int seen = 0;
  for (int32_t y = 0; y < h; ++y) {
    if (!KQReadRowRGB(Bitmap, y, row.data())) return two;
    for (int32_t x = 0; x < w; ++x) {
      const TRGB c = row[x];
      if (seen == 0) {
        c1 = c;
        seen = 1;
      } else if (seen == 1 && !(c == c1)) {
        c2 = c;
        seen = 2;
      } else if (seen == 2 && !(c == c1) && !(c == c2)) {
        return two;  // a third colour
      }
      // Provisional: bit 0 marks the first colour found, whichever that is. The order is settled
      // after the scan.
      one[x] = !(c == c1);
    }
    PutBits(static_cast<uint8_t*>(bits->GetScanline(y)), one.data(), w);
  }
  const TKQGrayCoefs k = KQCurrentGrayCoefs();
  auto grey = [&](TRGB c) { return Round((k.r * c.r + k.g * c.g + k.b * c.b) / 100.0); };
  // Bits to flip: the darker colour goes to bit 0; one colour takes the
  // nearer of black and white.
  bool flip = false;
  if (seen == 2) {
    // If white is met before black, white holds bit 0 until here; the swap and the inversion below
    // give bit 0 to black. Colours of equal grey keep the order in which they were found.
    flip = grey(c2) < grey(c1);
    if (flip) std::swap(c1, c2);
  } else {
    // A single colour has left every bit 0, so flipping turns the whole picture to 1 when the
    // colour is nearer to white.
    flip = grey(c1) >= 128;
    c2 = c1;
    if (c1 == TRGB{0, 0, 0} || c1 == TRGB{255, 255, 255}) c1 = TRGB{0, 0, 0}, c2 = {255, 255, 255};
  }
  if (flip) {
    // Only the pixels' bits: the row padding stays zero.
    const int32_t bytes = (w + 7) / 8;
    // Keeps the used bits of the last byte: w = 10 uses two of them and gives 0xC0.
    const auto lastMask = static_cast<uint8_t>(w % 8 ? 0xFF << (8 - w % 8) : 0xFF);
    for (int32_t y = 0; y < h; ++y) {
      auto* p = static_cast<uint8_t*>(bits->GetScanline(y));
      for (int32_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(~p[i]);
      p[bytes - 1] &= lastMask;
    }
  }
  two.Count = seen;
  two.Color1 = c1;
  two.Color2 = c2;
  two.Bits = std::move(bits);
  return two;
}

TKQBitmap* KQWriterRowsBitmap(TKQBitmap* Bitmap, bool Bilevel, TRGB& Color1, TRGB& Color2,
                              std::unique_ptr<TKQBitmap>& Own) {
  const TKQPixelFormat want = Bilevel ? kq1g : kq24RGB;
  // Here Color1, Color2 and Own are left as the caller set them.
  if (Bitmap->PixelFormat() == want) return Bitmap;
  if (Bilevel) {
    TKQTwoColours two = KQTwoColours(Bitmap);
    if (two.Count > 0) {
      Color1 = two.Color1;
      Color2 = two.Color2;
      Own = std::move(two.Bits);
    }
  }
  // An empty Own is the sign that no exact copy was made, so the caller must pass it in empty. The
  // returned pointer belongs to Own and lives as long as it does.
  if (!Own) {
    Color1 = TRGB{0, 0, 0};
    Color2 = TRGB{255, 255, 255};
    Own = std::make_unique<TKQBitmap>(Bitmap->Width(), Bitmap->Height(), want);
    Own->CopyAndConvertFormat(Bitmap);
  }
  return Own.get();
}
