/*
 * Reduces a 24-bit picture to a small palette by repeatedly splitting boxes in a 32 x 32 x 32
 * colour histogram. The constructor does all the work: it counts the pixels, then keeps splitting
 * the box with the largest variance until enough boxes exist or none can be divided. Each split
 * tries all three channels and keeps the one whose halves have the least variance left. At the end
 * every box yields a palette colour, and its cells in fMap receive its index. The histogram must
 * be complete before the first split, as the halves are recounted from it.
 */
#include "convert/box_quantizer.h"

#include <algorithm>

#include "base/numeric.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"

namespace {

// Score of a channel whose cut failed: above any sum of two variances.
constexpr double kNoCut = 17523.6;

}  // namespace

// Source must hold 24-bit pixels, since its rows are read as TRGB without a check. ColorMap may be
// null; otherwise it needs room for every box made.
TKQBoxQuantizer::TKQBoxQuantizer(TKQBitmap* Source, int32_t NCol, TRGB* ColorMap)
    : fHist(32768, 0), fMap(32768, 0) {
  const int32_t width = Source->Width(), height = Source->Height();
  fPixels = static_cast<int64_t>(width) * height;
  Box first;
  for (int32_t y = 0; y < height; ++y) {
    const auto* row = static_cast<const TRGB*>(Source->GetScanline(y));
    if (!row) break;
    for (int32_t x = 0; x < width; ++x) {
      // Five bits are kept per channel, so level 200 falls into step 25.
      const int32_t r = row[x].r >> 3, g = row[x].g >> 3, b = row[x].b >> 3;
      ++fHist[static_cast<size_t>(Cell(r, g, b))];
      ++first.hist[0][r];
      ++first.hist[1][g];
      ++first.hist[2][b];
    }
  }
  first.count = fPixels;
  Statistics(first);
  fBoxes.reserve(static_cast<size_t>(std::clamp(NCol, 1, kMaxBoxes)));
  fBoxes.push_back(first);

  const auto wanted = static_cast<size_t>(std::clamp(NCol, 1, kMaxBoxes));
  // Each pass either adds a box or sets one variance to zero, so the loop ends. When no variance
  // is left, there are fewer boxes than asked for, and the remaining ColorMap entries aren't
  // written.
  while (fBoxes.size() < wanted) {
    int32_t pick = -1;
    double most = 0;
    for (size_t i = 0; i < fBoxes.size(); ++i) {
      if (fBoxes[i].variance > most) {
        most = fBoxes[i].variance;
        pick = static_cast<int32_t>(i);
      }
    }
    if (pick < 0) break;
    if (!Split(pick)) fBoxes[static_cast<size_t>(pick)].variance = 0;
  }

  for (size_t i = 0; i < fBoxes.size(); ++i) {
    const Box& b = fBoxes[i];
    // The mean is turned back into an 8-bit level: 25.4 rounds to 25 and gives 200. The highest
    // possible level is 248.
    auto level = [&](int c) {
      return static_cast<uint8_t>(8 * KQClampInt(RoundInt(b.mean[c]), 0, 31));
    };
    if (ColorMap) ColorMap[i] = TRGB{level(2), level(1), level(0)};
    // Cells trimmed away from all boxes held no source pixels and keep index 0.
    for (int32_t r = b.lo[0]; r < b.hi[0]; ++r)
      for (int32_t g = b.lo[1]; g < b.hi[1]; ++g)
        for (int32_t bl = b.lo[2]; bl < b.hi[2]; ++bl)
          fMap[static_cast<size_t>(Cell(r, g, bl))] = static_cast<uint8_t>(i);
  }
}

// Sums the squared deviation over the three channels and divides by the pixels of the whole
// picture, not of the box, so large boxes weigh more when the next one is picked. Five pixels each
// at levels 10 and 12 give 1220 - 11 * 11 * 10 = 10, or 0.1 in a picture of 100 pixels.
void TKQBoxQuantizer::Statistics(Box& b) const {
  b.variance = 0;
  if (b.count == 0 || fPixels == 0) return;
  double var = 0;
  for (int c = 0; c < 3; ++c) {
    double sum = 0, sum2 = 0;
    for (int32_t l = b.lo[c]; l < b.hi[c]; ++l) {
      sum += static_cast<double>(l) * static_cast<double>(b.hist[c][l]);
      sum2 += static_cast<double>(l) * l * static_cast<double>(b.hist[c][l]);
    }
    b.mean[c] = sum / static_cast<double>(b.count);
    var += sum2 - b.mean[c] * b.mean[c] * static_cast<double>(b.count);
  }
  b.variance = var / static_cast<double>(fPixels);
}

// Trims empty levels from both ends; hi is exclusive, and a channel without pixels ends with lo
// equal to hi.
void TKQBoxQuantizer::Shrink(Box& b) const {
  for (int c = 0; c < 3; ++c) {
    int32_t lo = b.lo[c], hi = b.hi[c];
    while (lo < hi && b.hist[c][lo] == 0) ++lo;
    while (hi > lo && b.hist[c][hi - 1] == 0) --hi;
    b.lo[c] = lo;
    b.hi[c] = hi;
  }
}

bool TKQBoxQuantizer::Cut(const Box& b, int32_t channel, Box& lower, Box& upper) const {
  const int32_t lo = b.lo[channel], hi = b.hi[channel];
  if (hi <= lo + 1 || b.count <= 0) return false;
  const double m = b.mean[channel];
  // Only cuts around the mean are tried, from halfway below it to halfway above. With lo 0, hi 32
  // and mean 10, that is levels 5 to 21.
  const int32_t start = KQClampInt(RoundInt((lo + m) * 0.5), lo, hi - 1);
  // The level past the last one would read outside the channel histogram.
  const int32_t end = KQClampInt(RoundInt((m + hi) * 0.5), lo, hi - 1);
  const auto* count = b.hist[channel];
  int64_t s = 0;
  for (int32_t l = lo; l < start; ++l) s += count[l];
  double t = 0, best = -1;
  int32_t cut = start;
  int64_t lowerCount = b.count;
  const auto total = static_cast<double>(b.count);
  for (int32_t e = start; e <= end; ++e) {
    s += count[e];
    // Once the lower part holds every pixel, the upper one would be empty and the score would
    // divide by zero.
    if (s == b.count) break;
    t += static_cast<double>(count[e]) * e / total;
    const double score =
        static_cast<double>(s) / static_cast<double>(b.count - s) * (m - t) * (m - t);
    if (score > best) {
      cut = e;
      lowerCount = s;
      best = score;
    }
  }
  // lowerCount starts at the full count, so a search that scored no level is rejected here.
  if (lowerCount <= 0 || lowerCount >= b.count) return false;

  lower = Box{};
  // The upper half starts as the whole box and loses what the lower half gains, so only the lower
  // half's cells are visited.
  upper = b;
  for (int c = 0; c < 3; ++c) {
    lower.lo[c] = b.lo[c];
    lower.hi[c] = b.hi[c];
  }
  lower.hi[channel] = cut + 1;
  upper.lo[channel] = cut + 1;
  for (int32_t r = lower.lo[0]; r < lower.hi[0]; ++r)
    for (int32_t g = lower.lo[1]; g < lower.hi[1]; ++g)
      for (int32_t bl = lower.lo[2]; bl < lower.hi[2]; ++bl) {
        const int64_t n = fHist[static_cast<size_t>(Cell(r, g, bl))];
        if (n == 0) continue;
        lower.hist[0][r] += n;
        lower.hist[1][g] += n;
        lower.hist[2][bl] += n;
        upper.hist[0][r] -= n;
        upper.hist[1][g] -= n;
        upper.hist[2][bl] -= n;
      }
  lower.count = lowerCount;
  upper.count = b.count - lowerCount;
  Shrink(lower);
  Shrink(upper);
  Statistics(lower);
  Statistics(upper);
  return true;
}

bool TKQBoxQuantizer::Split(int32_t index) {
  const Box& b = fBoxes[static_cast<size_t>(index)];
  double bestScore = kNoCut;
  int32_t bestChannel = -1;
  Box halves[3][2];
  for (int32_t c = 0; c < 3; ++c) {
    double score = kNoCut;
    if (Cut(b, c, halves[c][0], halves[c][1]))
      score = halves[c][0].variance + halves[c][1].variance;
    // A failed channel scores exactly kNoCut, which the strict comparison never accepts. On a tie
    // the earlier channel wins.
    if (score < bestScore) {
      bestScore = score;
      bestChannel = c;
    }
  }
  if (bestChannel < 0) return false;
  // The lower half takes the old slot and the upper goes to the end, so other boxes keep their
  // indices. From here on b no longer describes the box that was split.
  fBoxes[static_cast<size_t>(index)] = halves[bestChannel][0];
  fBoxes.push_back(halves[bestChannel][1]);
  return true;
}
