// The median filter (ranks, noise removal, edge extraction, borders,
// progress, unusable windows) and the Wallis filter (flat images,
// thresholding), through their workers and the processing component.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/color_models.h"
#include "filter_peers.h"
#include "platform/system.h"
#include "proc/median_filter.h"
#include "proc/pictrel_proc.h"
#include "proc/wallis_filter.h"
#include "support/library.h"
#include "support/vector_code.h"

namespace {

using kqtest::TSamples;

TSamples Grey3(int32_t w, int32_t h, const std::vector<uint8_t>& grey) {
  TSamples s{w, h, 3, {}};
  for (uint8_t v : grey) s.v.insert(s.v.end(), {v, v, v});
  return s;
}

TSamples Median(const TSamples& in, int32_t wx, int32_t wy, TKQMedFilType op,
                int32_t threshold = 50, int32_t brightness = 50, int32_t contrast = 50,
                int32_t multiplier = 50) {
  TKQBitmap b;
  kqtest::Fill(b, in);
  KQApplyMedianFilter(&b, wx, wy, brightness, contrast, multiplier, threshold, op, {}, nullptr);
  return kqtest::Samples(b);
}

bool OnlyBlackAndWhite(const TSamples& s) {
  for (int32_t i = 0; i < s.w * s.h; ++i) {
    const uint8_t* p = &s.v[static_cast<size_t>(i) * 3];
    if (!((p[0] == 0 && p[1] == 0 && p[2] == 0) || (p[0] == 255 && p[1] == 255 && p[2] == 255)))
      return false;
  }
  return true;
}

}  // namespace

TEST(MedianFilter, FlatImagesStay) {
  for (auto [wx, wy] : {std::pair{3, 3}, {5, 3}, {2, 2}, {4, 7}}) {
    const TSamples flat = Grey3(9, 8, std::vector<uint8_t>(72, 0));
    TSamples colour{9, 8, 3, {}};
    for (int i = 0; i < 72; ++i) colour.v.insert(colour.v.end(), {12, 200, 77});
    for (const TSamples& in : {flat, colour})
      for (int32_t t : {0, 50, 99})
        EXPECT_TRUE(Median(in, wx, wy, mfMedianFilter, t) == in) << wx << "x" << wy;
  }
}

// A 4 x 3 image whose one computed pixel, (1, 1), sees the other eight as
// its 3 x 3 window; grey pixels have their own value as luminance. With
// Threshold 50 the ranks are 2, 4 and 6: the pixel stays exactly when it
// lies nearer the 4th level than the 2nd is from the 6th.
TEST(MedianFilter, RanksTwoFourSixOfAThreeByThreeWindow) {
  struct TCase {
    std::vector<uint8_t> others;  // the window without its centre, row order
    uint8_t centre;
    bool stays;
  };
  const TCase cases[] = {
      // 10 20 30 50 60 70 80 90 95: q1 20, med 50, q3 70; |95 - 50| < 50.
      {{10, 20, 30, 50, 60, 70, 80, 90}, 95, true},
      // 0 20 30 50 60 70 80 100 200: iqr 50 = |100 - 50|; ranks 1 or 7 would keep it.
      {{0, 20, 30, 50, 60, 70, 80, 200}, 100, false},
  };
  for (const TCase& c : cases) {
    std::vector<uint8_t> g(12, 0);
    const int pos[8] = {0, 1, 2, 4, 6, 8, 9, 10};
    for (int i = 0; i < 8; ++i) g[pos[i]] = c.others[i];
    g[5] = c.centre;
    g[3] = g[7] = g[11] = 33;  // the right border column
    TSamples out = Median(Grey3(4, 3, g), 3, 3, mfMedianFilter, 50);
    EXPECT_EQ(out.v[15] == c.centre, c.stays) << int(c.centre);
    if (!c.stays) {
      EXPECT_NE(std::find(c.others.begin(), c.others.end(), out.v[15]), c.others.end())
          << "a window pixel replaces it";
    }
  }
  // The median, rank 4: edge extraction turns a pixel black exactly when its
  // green is at or above it (Brightness 100 and Contrast 16 give g = 9 x
  // (G - med) + 255; Threshold 1 makes black every e = 255 - g below 2).
  for (auto [centre, black] : {std::pair<uint8_t, bool>{35, true}, {25, false}}) {
    std::vector<uint8_t> g = {10, 20, 30, 33, 50, centre, 60, 33, 70, 80, 90, 33};
    TSamples out = Median(Grey3(4, 3, g), 3, 3, mfEdgeExtract, 1, 100, 16);
    EXPECT_EQ(out.v[15] == 0, black) << int(centre);
  }
}

TEST(MedianFilter, BrightSpeckTakesADarkNeighbour) {
  std::vector<uint8_t> g;
  for (int i = 0; i < 49; ++i) g.push_back(static_cast<uint8_t>(20 + (i * 7) % 13));
  g[24] = 250;
  const TSamples in = Grey3(7, 7, g);
  TSamples out = Median(in, 3, 3, mfMedianFilter, 50);
  EXPECT_LT(out.v[24 * 3], 40);
  const std::vector<uint8_t> near = {g[16], g[17], g[18], g[23], g[25], g[30], g[31], g[32]};
  EXPECT_NE(std::find(near.begin(), near.end(), out.v[24 * 3]), near.end());
}

TEST(MedianFilter, EdgeExtractionIsBlackAndWhiteInAWhiteFrame) {
  KQ_REQUIRE_PEERS("convert");
  const TSamples plasma = kqtest::Plasma(40, 30);
  ASSERT_FALSE(plasma.v.empty());
  for (auto [wx, wy] : {std::pair{3, 3}, {5, 7}}) {
    TSamples out = Median(plasma, wx, wy, mfEdgeExtract, 50, 50, 200);
    ASSERT_TRUE(OnlyBlackAndWhite(out));
    const int32_t hx = wx / 2, hy = wy / 2;
    bool frameWhite = true, someBlack = false;
    for (int32_t y = 0; y < out.h; ++y)
      for (int32_t x = 0; x < out.w; ++x) {
        const bool frame = y < hy || y >= out.h - hy || x < hx || x >= out.w - hx - 1;
        if (frame)
          frameWhite &= out.At(x, y, 0) == 255;
        else
          someBlack |= out.At(x, y, 0) == 0;
      }
    EXPECT_TRUE(frameWhite) << wx << "x" << wy;
    EXPECT_TRUE(someBlack) << wx << "x" << wy;
    // The frame is exactly that wide: the pixels just inside are computed.
    EXPECT_FALSE(Median(plasma, wx, wy, mfMedianFilter, 0) == plasma);
  }
}

TEST(MedianFilter, BordersProgressAndUnusableWindows) {
  TSamples in{23, 17, 3, {}};
  for (int i = 0; i < 23 * 17 * 3; ++i) in.v.push_back(static_cast<uint8_t>(i * 131 % 256));
  // Borders are copies, whatever the operation but edge extraction.
  for (TKQMedFilType op : {mfMedianFilter, mfSharpen}) {
    TSamples out = Median(in, 5, 3, op, 30);
    for (int32_t x = 0; x < in.w; ++x)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(out.At(x, 0, c), in.At(x, 0, c));
    for (int32_t y = 0; y < in.h; ++y)
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(out.At(1, y, c), in.At(1, y, c));
        EXPECT_EQ(out.At(in.w - 3, y, c), in.At(in.w - 3, y, c));
      }
  }
  // Progress: every border row and every tenth computed row, at most 100.
  TKQBitmap b;
  kqtest::Fill(b, in);
  std::vector<int32_t> got;
  KQApplyMedianFilter(
      &b, 3, 5, 50, 50, 50, 50, mfSharpen, [&](TObject*, int32_t per) { got.push_back(per); },
      nullptr);
  EXPECT_EQ(got, (std::vector<int32_t>{1, 6, 59, 89, 95}));  // rows 0, 1, 10, 15, 16
  // Windows of under 4 pixels, or no side, change nothing; ranks outside
  // 1..N (Threshold 100 and beyond) are kept inside it; windows beyond the
  // image leave a copy (white for edges).
  for (auto [wx, wy] : {std::pair{1, 3}, {3, 1}, {2, 1}, {0, 5}, {-2, -2}})
    EXPECT_TRUE(Median(in, wx, wy, mfMedianFilter) == in) << wx << "x" << wy;
  for (int32_t t : {100, 101, 1000, -1000, INT_MAX, INT_MIN})
    for (TKQMedFilType op : {mfMedianFilter, mfSharpen, mfEdgeExtract})
      Median(in, 3, 3, op, t, t, t, t);
  for (auto [wx, wy] : {std::pair{23, 3}, {22, 3}, {3, 18}, {INT_MAX, INT_MAX}, {100000, 100000}}) {
    EXPECT_TRUE(Median(in, wx, wy, mfMedianFilter) == in) << wx << "x" << wy;
    const TSamples white = Median(in, wx, wy, mfEdgeExtract);
    EXPECT_TRUE(std::all_of(white.v.begin(), white.v.end(), [](uint8_t v) { return v == 255; }));
  }
  // Sharpening with a multiplier that makes P = N divides by zero: the
  // channels saturate instead of overflowing their conversion.
  Median(in, 3, 3, mfSharpen, 50, 50, 50, 34);
}

namespace {

// The median filter read plainly, one pixel at a time: the window sorted
// for its ranks, the representative searched in row order.
TSamples PlainMedian(const TSamples& in, int32_t wx, int32_t wy, TKQMedFilType op,
                     int32_t threshold, int32_t brightness, int32_t contrast, int32_t multiplier) {
  TSamples out = in;
  const int32_t hx = wx / 2, hy = wy / 2, n = wx * wy, q = n / 4;
  int32_t r1 = q, r3 = 3 * q;
  const int32_t r2 = n / 2;
  double p = 0, inc = 0;
  if (op == mfMedianFilter) {
    const double t = (threshold - 50) * 0.02;
    r1 = q - static_cast<int32_t>(std::trunc(t * q));
    r3 = 3 * q + static_cast<int32_t>(std::trunc(t * r1));
  } else if (op == mfSharpen) {
    const double a = 6.36 - (multiplier * 0.04 + 1);
    p = (n - 1) * a + 1;
    inc = 1 / (p - n);
  } else {
    p = n;
    inc = contrast * 0.5 / (n - 1);
  }
  const double bright = (brightness - 50) * 5.1;
  const int32_t thr = static_cast<int32_t>(std::trunc(threshold * 2.56));
  auto byte = [](double v) { return static_cast<uint8_t>(std::trunc(std::clamp(v, 0.0, 255.0))); };
  auto lum = [&](int32_t x, int32_t y) {
    TSamples& s = const_cast<TSamples&>(in);
    return (54 * s.At(x, y, 2) + 182 * s.At(x, y, 1) + 20 * s.At(x, y, 0)) >> 8;
  };
  TSamples& src = const_cast<TSamples&>(in);
  for (int32_t y = 0; y < in.h; ++y)
    for (int32_t x = 0; x < in.w; ++x) {
      const bool computed = y >= hy && y < in.h - hy && x >= hx && x <= in.w - hx - 2;
      if (!computed) {
        if (op == mfEdgeExtract)
          for (int c = 0; c < 3; ++c) out.At(x, y, c) = 255;
        continue;
      }
      int32_t hist[256] = {};
      int64_t sums[3] = {};
      for (int32_t yy = y - hy; yy <= y + hy; ++yy)
        for (int32_t xx = x - hx; xx <= x + hx; ++xx) {
          ++hist[lum(xx, yy)];
          if (xx != x || yy != y)
            for (int c = 0; c < 3; ++c) sums[c] += src.At(xx, yy, c);
        }
      // The r-th smallest level.
      auto rank = [&](int32_t r) {
        int32_t level = 0;
        for (int32_t seen = hist[0]; seen < r; seen += hist[++level]) {
        }
        return level;
      };
      const int32_t q1 = rank(r1), med = rank(r2), q3 = rank(r3);
      int32_t mean[3];
      for (int c = 0; c < 3; ++c)
        mean[c] = std::clamp(static_cast<int32_t>(std::trunc(sums[c] * (1.0 / (n - 1)))), 0, 255);
      int32_t best = INT_MAX, bx = 0, by = 0;
      for (int32_t yy = y - hy; yy <= y + hy; ++yy)
        for (int32_t xx = x - hx; xx <= x + hx; ++xx) {
          if (xx == x && yy == y) continue;
          int32_t d = 0;
          for (int c = 0; c < 3; ++c) d += std::abs(src.At(xx, yy, c) - mean[c]);
          if (d < best) best = d, bx = xx, by = yy;
        }
      const int32_t iqr = q3 - q1;
      for (int c = 0; c < 3; ++c) {
        const int32_t v = src.At(x, y, c), m = src.At(bx, by, c);
        uint8_t& o = out.At(x, y, c);
        if (op == mfMedianFilter) {
          bool stays = thr != 0;
          for (int k = 0; k < 3; ++k) stays = stays && std::abs(src.At(x, y, k) - med) < iqr;
          o = stays ? v : m;
        } else if (op == mfSharpen) {
          o = byte((v * p - m * static_cast<double>(n)) * inc + bright);
        } else {
          const uint8_t g =
              byte((src.At(x, y, 1) * static_cast<double>(n) - static_cast<double>(med) * n) * inc +
                   bright);
          o = 255 - g < thr ? 0 : 255;
        }
      }
    }
  return out;
}

}  // namespace

// The filter against its plain reading, in one band and in several: odd
// sizes, even and uneven windows, pictures with many equal colours (ties in
// the representative's search, distances of 0) and with none.
TEST(MedianFilter, MatchesAPlainReadingInOneBandAndInSeveral) {
  // levels: how many values each channel takes; 0: a grey ramp with a few
  // coloured specks (few pixels need a representative). 300 wide crosses the
  // runs in which representatives are searched together.
  struct TPicture {
    int32_t w, h, levels;
  };
  const TPicture pictures[] = {{37, 23, 256}, {29, 31, 3}, {70, 9, 2}, {300, 7, 0}, {41, 13, 0}};
  const std::pair<int32_t, int32_t> windows[] = {{3, 3}, {5, 5}, {4, 7}, {9, 3}, {1, 9}, {13, 1}};
  struct TOp {
    TKQMedFilType op;
    int32_t threshold, brightness, contrast, multiplier;
  };
  const TOp ops[] = {{mfMedianFilter, 50, 50, 50, 50},
                     {mfMedianFilter, 0, 50, 50, 50},
                     {mfMedianFilter, 80, 50, 50, 50},
                     {mfSharpen, 50, 60, 50, 30},
                     {mfEdgeExtract, 40, 70, 120, 50}};
  kqtest::TBandSettings bands;
  for (const TPicture& pic : pictures) {
    TSamples in{pic.w, pic.h, 3, {}};
    uint32_t seed = 7;
    for (int32_t i = 0; i < pic.w * pic.h; ++i) {
      for (int c = 0; c < 3; ++c) {
        seed = seed * 1103515245u + 12345u;
        const uint32_t r = seed >> 16;
        in.v.push_back(
            pic.levels > 0
                ? static_cast<uint8_t>(r % pic.levels * (255 / std::max(pic.levels - 1, 1)))
                : static_cast<uint8_t>(i % 37 == 5 ? r % 256 : (i % pic.w) * 200 / pic.w));
      }
    }
    for (auto [wx, wy] : windows)
      for (const TOp& o : ops) {
        const TSamples want =
            PlainMedian(in, wx, wy, o.op, o.threshold, o.brightness, o.contrast, o.multiplier);
        for (int32_t threads : {1, 4}) {
          // Bands cut rows the same way whatever the operation: a few
          // operations and windows in bands are enough.
          if (threads > 1 && (wx == wy || (o.op != mfSharpen && o.threshold != 50))) continue;
          bands.Use(threads);
          EXPECT_TRUE(
              Median(in, wx, wy, o.op, o.threshold, o.brightness, o.contrast, o.multiplier) == want)
              << pic.w << "x" << pic.h << " window " << wx << "x" << wy << " op " << o.op
              << " threshold " << o.threshold << " threads " << threads;
        }
      }
  }
}

namespace {
// The room for a large window's columns set for a scope.
class TBandBytes {
 public:
  explicit TBandBytes(int64_t bytes) : was_(KQSetMedianBandBytes(bytes)) {}
  ~TBandBytes() { KQSetMedianBandBytes(was_); }
  TBandBytes(const TBandBytes&) = delete;
  TBandBytes& operator=(const TBandBytes&) = delete;

 private:
  const int64_t was_;
};
}  // namespace

// Windows of a few thousand pixels search their representatives through the
// colours near the window's mean, or, where the mean moves too fast for
// them, through each window column's nearest pixel (where a band's window
// has no room for that, through an index of the window's colours),
// instead of reading the window: the same plain reading, on pictures just larger than the window
// (random colours, three levels a channel with many ties, two levels a
// channel whose pixels all lie far from the mean, a ramp with specks, a steep noisy ramp whose mean
// moves far at every step, a flat grey with noise whose colours tie at the least distance by the
// eight, a grey of seven levels whose mean's own colour is mostly in the window's first rows and
// sometimes only further down or only at the centre). Windows of one column
// (the centre's column is the whole window) and of one row (every column
// but the centre's holds a single candidate) included.
TEST(MedianFilter, LargeWindowsMatchThePlainReading) {
  struct TCase {
    int32_t w, h, wx, wy;
  };
  const TCase cases[] = {{60, 56, 51, 51}, {9, 905, 3, 901},   {110, 30, 101, 27},
                         {84, 40, 65, 39}, {300, 18, 201, 13}, {4, 2512, 1, 2501},
                         {2560, 3, 2501, 1}};
  struct TOp {
    TKQMedFilType op;
    int32_t threshold;
  };
  const TOp ops[] = {{mfMedianFilter, 50}, {mfMedianFilter, 0}, {mfSharpen, 50}};
  kqtest::TBandSettings bands;
  for (const TCase& c : cases)
    for (int32_t levels : {256, 3, 2, 0, -1, -2, -3}) {
      TSamples in{c.w, c.h, 3, {}};
      uint32_t seed = 11;
      for (int32_t i = 0; i < c.w * c.h; ++i)
        for (int k = 0; k < 3; ++k) {
          seed = seed * 1103515245u + 12345u;
          const uint32_t r = seed >> 16;
          in.v.push_back(
              levels > 0    ? static_cast<uint8_t>(r % levels * (255 / (levels - 1)))
              : levels == 0 ? static_cast<uint8_t>(i % 29 == 3 ? r % 256 : (i % c.w) * 200 / c.w)
              : levels == -1
                  ? static_cast<uint8_t>(std::clamp<int32_t>(
                        (i % c.w) * 255 / (c.w - 1) + static_cast<int32_t>(r % 41) - 20, 0, 255))
              : levels == -2
                  ? static_cast<uint8_t>(r % 2 ? 126 : 130)
                  : static_cast<uint8_t>(125 + (static_cast<uint32_t>(i) * 2654435761u >> 20) % 7));
        }
      for (const TOp& o : ops) {
        const TSamples want = PlainMedian(in, c.wx, c.wy, o.op, o.threshold, 50, 50, 50);
        for (int32_t threads : {1, 3}) {
          bands.Use(threads);
          EXPECT_TRUE(Median(in, c.wx, c.wy, o.op, o.threshold) == want)
              << c.w << "x" << c.h << " window " << c.wx << "x" << c.wy << " levels " << levels
              << " op " << o.op << " threshold " << o.threshold << " threads " << threads;
        }
        // Without room for a band's window as columns, every representative
        // comes from the index of the window's colours.
        {
          const TBandBytes index(0);
          bands.Use(1);
          EXPECT_TRUE(Median(in, c.wx, c.wy, o.op, o.threshold) == want)
              << "colour index, " << c.w << "x" << c.h << " window " << c.wx << "x" << c.wy
              << " levels " << levels << " op " << o.op << " threshold " << o.threshold;
        }
        // Two colours tying by the thousand, whose representatives come
        // from the window's columns, also held to the baseline code.
        if (levels == -2) {
          const kqtest::TVectorCodeLimit baseline(kqvcBaseline);
          EXPECT_TRUE(Median(in, c.wx, c.wy, o.op, o.threshold) == want)
              << "baseline code, " << c.w << "x" << c.h << " window " << c.wx << "x" << c.wy
              << " op " << o.op << " threshold " << o.threshold;
        }
      }
    }
}

// The pages whose representatives cost the most, in small: a halftone
// page (dark dots on an 8-pixel grid whose size follows a slow wave, light
// noise: two crowds of colours far from most means), a flat grey with
// strong noise (many colours tie at the least distance) and a photograph's
// gradients, disc and dark block under noise (the mean drifts at every
// step); and drawings without noise, where thousands of pixels tie at the
// least distance: stripes four pixels wide of a few dozen colours, blocks
// of two colours crossed by rows of random colours, two flat halves with a
// box, one-pixel stripes of more colours than are read one by one,
// shifted every three rows, and flat bands wider than a few columns that
// the window passes whole; and a ramp whose channels move together under
// fine noise (green the ramp plus the row, red three times the ramp plus a
// slow column term, both wrapping), whose mean moves by a level every few
// pixels while colours of every row tie near it. Pages of few colours,
// where whole windows tie and each colour's first pixel decides: every
// pixel one of 27 or 64 random colours (or of 100, more than the few
// colours' search takes), or one of six at the same distance from grey
// 128; and a checkerboard of two colours with one pixel of the colour
// half-way between them, nearest to the means about it but for its own
// window, which leaves it out. Random seeds, windows of the large search
// and of the plain one, window heights that leave columns of every length
// modulo 16, against the plain reading; the first pixel in the window's
// order wins every tie.
TEST(MedianFilter, ContentPagesMatchThePlainReading) {
  enum TPage {
    kHalftone,
    kNoisyGrey,
    kPhotoLike,
    kRamp,
    kStripes,
    kBlocks,
    kHalves,
    kManyStripes,
    kBands,
    kRandom27,
    kEqualDistance,
    kLoneMiddle,
    kRandom64,
    kRandom100
  };
  struct TCase {
    int32_t w, h, wx, wy;
  };
  const TCase cases[] = {{84, 66, 51, 51}, {118, 36, 101, 27}, {40, 112, 27, 101},
                         {24, 19, 5, 7},   {240, 32, 101, 27}, {300, 40, 51, 51}};
  struct TOp {
    TKQMedFilType op;
    int32_t threshold;
  };
  const TOp ops[] = {{mfMedianFilter, 50}, {mfMedianFilter, 0}, {mfSharpen, 50}};
  kqtest::TBandSettings bands;
  for (uint32_t seed : {3u, 1234567u})
    for (TPage page :
         {kHalftone, kNoisyGrey, kPhotoLike, kRamp, kStripes, kBlocks, kHalves, kManyStripes,
          kBands, kRandom27, kEqualDistance, kLoneMiddle, kRandom64, kRandom100})
      for (const TCase& c : cases) {
        // The wide cases are for the drawings the window passes whole, and
        // for gradients whose means drift one way along long rows (the near
        // pixels gathered around the means ahead).
        if (c.w == 240 && page != kBands && page != kHalves) continue;
        if (c.w == 300 && page != kPhotoLike && page != kRamp) continue;
        uint32_t state = seed;
        // Noise of spread about s: the sum of four uniform draws.
        auto noise = [&](double spread) {
          double sum = 0;
          for (int k = 0; k < 4; ++k) {
            state = state * 1103515245u + 12345u;
            sum += static_cast<double>(state >> 16) / 65536.0 - 0.5;
          }
          return sum * spread * std::sqrt(3.0);
        };
        TSamples in{c.w, c.h, 3, {}};
        const double phase = (seed % 97) * 0.1;
        // The drawings' colours.
        std::vector<double> palette(3 * 64);
        for (double& k : palette) k = std::round(noise(60) + 128);
        for (int32_t y = 0; y < c.h; ++y)
          for (int32_t x = 0; x < c.w; ++x) {
            double v[3] = {128, 128, 128};  // blue, green, red
            int32_t drawn = -1;             // a colour of the palette
            if (page == kStripes) {
              drawn = x / 4 % 37;
            } else if (page == kBlocks) {
              drawn = (x / 8 + y / 8) % 2;
              if (y % 5 == 2) v[0] = noise(60) + 128, v[1] = noise(60) + 128, drawn = -1;
            } else if (page == kHalves) {
              drawn = x < c.w / 2 ? 0 : 1;
              if (x > c.w / 3 && x < c.w * 2 / 3 && y > c.h / 4 && y < c.h / 2) drawn = 2;
            } else if (page == kManyStripes) {
              drawn = (x + y / 3) % 61;
            } else if (page == kBands) {
              drawn = (x / 23 + (y > c.h / 2 && x % 23 > 17 ? 1 : 0)) % 7;
            } else if (page == kRandom27) {
              state = state * 1103515245u + 12345u;
              drawn = static_cast<int32_t>((state >> 16) % 27);
            } else if (page == kRandom64) {
              state = state * 1103515245u + 12345u;
              drawn = static_cast<int32_t>((state >> 16) % 64);
            } else if (page == kRandom100) {
              state = state * 1103515245u + 12345u;
              const auto pick = static_cast<int32_t>((state >> 16) % 100);
              for (int k = 0; k < 3; ++k) v[k] = (pick * 37 + k * 91 + pick * pick * k) % 256;
            } else if (page == kEqualDistance) {
              state = state * 1103515245u + 12345u;
              const auto pick = static_cast<int32_t>((state >> 16) % 6);
              v[pick % 3] += pick < 3 ? 40 : -40;
            } else if (page == kLoneMiddle) {
              v[0] = x == c.w / 2 && y == c.h / 2 ? 128 : (x + y) % 2 ? 88 : 168;
            }
            if (drawn >= 0)
              for (int k = 0; k < 3; ++k) v[k] = palette[3 * static_cast<size_t>(drawn) + k];
            if (page == kHalftone) {
              const double r = 3.5 * (0.5 + 0.5 * std::sin(x * 0.05 + phase) * std::cos(y * 0.04));
              const double dx = x % 8 - 3.5, dy = y % 8 - 3.5;
              v[0] = v[1] = v[2] = dx * dx + dy * dy <= r * r ? 20 : 235;
            } else if (page == kPhotoLike) {
              v[2] = 40 + 150.0 * x / c.w;
              v[1] = 60 + 120.0 * y / c.h;
              v[0] = 128 + 60 * std::sin(x * 0.2 + y * 0.1 + phase);
              const double dx = x - 0.6 * c.w, dy = y - 0.4 * c.h;
              if (dx * dx + dy * dy < 0.04 * c.w * c.w) v[2] = 230, v[1] = 200, v[0] = 40;
              if (x > c.w / 5 && x < c.w / 3 && y > c.h / 2)
                for (double& k : v) k *= 0.3;
            }
            if (page == kRamp) {
              state = state * 1103515245u + 12345u;
              const int32_t ramp =
                  x * 40 / c.w + y * 20 / c.h + static_cast<int32_t>((state >> 16) % 9) + 100;
              in.v.push_back(static_cast<uint8_t>(ramp));
              in.v.push_back(static_cast<uint8_t>(ramp + y));
              in.v.push_back(static_cast<uint8_t>(3 * ramp + x / 7));
              continue;
            }
            const double spread = page == kNoisyGrey ? 12 : page == kHalftone ? 3 : 6;
            for (double k : v)
              in.v.push_back(static_cast<uint8_t>(
                  std::clamp(page >= kStripes ? k : k + noise(spread), 0.0, 255.0)));
          }
        for (const TOp& o : ops) {
          const TSamples want = PlainMedian(in, c.wx, c.wy, o.op, o.threshold, 50, 50, 50);
          for (int32_t threads : {1, 3}) {
            bands.Use(threads);
            EXPECT_TRUE(Median(in, c.wx, c.wy, o.op, o.threshold) == want)
                << "page " << page << " seed " << seed << " " << c.w << "x" << c.h << " window "
                << c.wx << "x" << c.wy << " op " << o.op << " threshold " << o.threshold
                << " threads " << threads;
          }
          // The ramp, whose columns' nearest pixels fall behind the mean as
          // it moves, and the few colours' search, also through the
          // baseline code.
          if (page == kRamp || page == kRandom27 || page == kRandom64 || page == kRandom100) {
            const kqtest::TVectorCodeLimit baseline(kqvcBaseline);
            EXPECT_TRUE(Median(in, c.wx, c.wy, o.op, o.threshold) == want)
                << "baseline code, seed " << seed << " " << c.w << "x" << c.h << " window "
                << c.wx << "x" << c.wy << " op " << o.op << " threshold " << o.threshold;
          }
        }
      }
}

// The large window's searches at each level of vector code the processor
// runs (the plain code is held to it above), on two colours tying by the
// thousand in a picture wide enough that rows go on with the window's
// columns, with windows whose columns' runs end short of a whole vector.
TEST(MedianFilter, EveryVectorLevelMatchesThePlainReading) {
  struct TCase {
    int32_t w, h, wx, wy;
  };
  const TCase cases[] = {{400, 36, 101, 27}, {300, 80, 51, 75}};
  // A level the processor lacks would run the level below it again.
  KQLimitVectorCode(kqvcAVX512);
  std::vector<TKQVectorCode> levels;
  std::string notRun;
  for (const auto& [level, name] : {std::pair{kqvcAVX2, "AVX2"}, std::pair{kqvcAVX512, "AVX-512"}}) {
    if (KQProcessorRuns(level))
      levels.push_back(level);
    else
      notRun += std::string(notRun.empty() ? "" : ", ") + name;
  }
  for (const TCase& c : cases) {
    TSamples in{c.w, c.h, 3, {}};
    uint32_t state = 5;
    for (int32_t i = 0; i < c.w * c.h; ++i) {
      state = state * 1103515245u + 12345u;
      in.v.insert(in.v.end(), 3, static_cast<uint8_t>((state >> 16) % 2 ? 126 : 130));
    }
    for (TKQMedFilType op : {mfMedianFilter, mfSharpen}) {
      const TSamples want = PlainMedian(in, c.wx, c.wy, op, 0, 50, 50, 50);
      for (TKQVectorCode level : levels) {
        const kqtest::TVectorCodeLimit limit(level);
        EXPECT_TRUE(Median(in, c.wx, c.wy, op, 0) == want)
            << c.w << "x" << c.h << " window " << c.wx << "x" << c.wy << " op " << op
            << " level " << level;
      }
    }
  }
  // The levels that ran passed; the test is not reported skipped for the
  // ones the processor lacks, only noted.
  if (!notRun.empty()) RecordProperty("not_run", "the processor lacks it: " + notRun);
}

// Windows of many rows keep each column's histogram from row to row, and
// every band starts its own: narrow tall windows (too small for the colour
// index), and windows of more than 65535 pixels (their counts outgrow 16
// bits; with even sides the window holds more pixels than WindowX x
// WindowY), every operation, in one band and in several.
TEST(MedianFilter, TallWindowsMatchThePlainReading) {
  struct TCase {
    int32_t w, h, levels, wx, wy;
  };
  const TCase cases[] = {
      {23, 40, 256, 3, 17},        {14, 61, 3, 6, 33}, {9, 50, 256, 1, 16},
      {261, 260, 256, 257, 257}, {260, 262, 256, 254, 258}};
  struct TOp {
    TKQMedFilType op;
    int32_t threshold, brightness, contrast, multiplier;
  };
  const TOp ops[] = {{mfMedianFilter, 50, 50, 50, 50},
                     {mfMedianFilter, 80, 50, 50, 50},
                     {mfSharpen, 50, 60, 50, 30},
                     {mfEdgeExtract, 40, 70, 120, 50}};
  kqtest::TBandSettings bands;
  for (const TCase& c : cases) {
    TSamples in{c.w, c.h, 3, {}};
    uint32_t seed = 5;
    for (int32_t i = 0; i < 3 * c.w * c.h; ++i) {
      seed = seed * 1103515245u + 12345u;
      in.v.push_back(static_cast<uint8_t>((seed >> 16) % c.levels * (255 / (c.levels - 1))));
    }
    for (const TOp& o : ops) {
      const TSamples want =
          PlainMedian(in, c.wx, c.wy, o.op, o.threshold, o.brightness, o.contrast, o.multiplier);
      for (int32_t threads : {1, 4}) {
        bands.Use(threads);
        EXPECT_TRUE(Median(in, c.wx, c.wy, o.op, o.threshold, o.brightness, o.contrast,
                           o.multiplier) == want)
            << c.w << "x" << c.h << " window " << c.wx << "x" << c.wy << " op " << o.op
            << " threshold " << o.threshold << " threads " << threads;
      }
    }
  }
}

TEST(MedianFilter, ThroughTheComponent) {
  TSamples in{9, 9, 3, {}};
  for (int i = 0; i < 243; ++i) in.v.push_back(static_cast<uint8_t>(i * 37 % 256));
  TKQBitmap b;
  kqtest::Fill(b, in);
  kqtest::TUndoingProc proc(b);
  proc->MedianFilter(3, 3, 50, 50, 50, 50, mfMedianFilter);
  EXPECT_TRUE(kqtest::Samples(b) == Median(in, 3, 3, mfMedianFilter));
  EXPECT_EQ(proc->GetUndoCaption(0), "MedianFilter");
  proc->WallisFilter(40, 40, 50, 50, 1, 50, 50, true);
  EXPECT_EQ(proc->GetUndoCaption(0), "WallisFilter");
  EXPECT_EQ(proc.finished, 2);
}

namespace {

TSamples Wallis(const TSamples& in, int32_t win, int32_t mean, int32_t stdev, int32_t gain,
                int32_t edge, int32_t limit, bool thresholding,
                std::vector<int32_t>* progress = nullptr) {
  TKQBitmap b;
  kqtest::Fill(b, in);
  TKQProgressEvent record;
  if (progress) record = [progress](TObject*, int32_t per) { progress->push_back(per); };
  KQApplyWallisFilter(&b, win, win, mean, stdev, gain, edge, limit, thresholding, record, nullptr);
  EXPECT_EQ(b.PixelFormat(), kq24RGB);
  return kqtest::Samples(b);
}

}  // namespace

TEST(WallisFilter, FlatLightnessMovesTowardTheWantedMean) {
  struct TCase {
    uint8_t r, g, b;
    int32_t mean, edge;
  };
  const TCase cases[] = {{200, 40, 40, 50, 50}, {30, 90, 160, 80, 100}, {90, 90, 90, 20, 30}};
  for (const TCase& c : cases) {
    TSamples in{24, 20, 3, {}};
    for (int i = 0; i < 480; ++i) in.v.insert(in.v.end(), {c.b, c.g, c.r});
    TSamples out = Wallis(in, 10, c.mean, 40, 1, c.edge, 100, false);
    double h0, s0, l0;
    KQRGBToHSL(TRGB{c.b, c.g, c.r}, h0, s0, l0);
    const double want = (1 - c.edge / 100.0) * l0 + c.edge / 100.0 * (c.mean / 100.0);
    const TRGB expected = KQHSLToRGB(h0, s0, want);
    // Every pixel but the last column, whose last write is a copy.
    for (int32_t y = 0; y < in.h; ++y)
      for (int32_t x = 0; x < in.w - 1; ++x) {
        ASSERT_EQ(out.At(x, y, 0), expected.b) << x << "," << y;
        ASSERT_EQ(out.At(x, y, 1), expected.g);
        ASSERT_EQ(out.At(x, y, 2), expected.r);
      }
    for (int32_t y = 0; y < in.h; ++y) EXPECT_EQ(out.At(in.w - 1, y, 2), c.r);
  }
}

TEST(WallisFilter, ThresholdingProgressAndLargeWindows) {
  KQ_REQUIRE_PEERS("convert");
  const TSamples plasma = kqtest::Plasma(50, 35);
  ASSERT_FALSE(plasma.v.empty());
  std::vector<int32_t> progress;
  const TSamples bw = Wallis(plasma, 30, 50, 50, 1, 50, 50, true, &progress);
  EXPECT_TRUE(OnlyBlackAndWhite(bw));
  EXPECT_NE(std::count(bw.v.begin(), bw.v.end(), 0), 0);
  ASSERT_EQ(progress.size(), 35u + 30u);
  EXPECT_EQ(progress.front(), 1);
  EXPECT_EQ(progress.back(), 99);
  // Windows wider than the padded image, and percentages that overflow any
  // size, leave a copy (white with thresholding).
  for (int32_t win : {200, 100000, INT_MAX}) {
    EXPECT_TRUE(Wallis(plasma, win, 50, 50, 1, 50, 50, false) == plasma) << win;
    const TSamples white = Wallis(plasma, win, 50, 50, 1, 50, 50, true);
    EXPECT_TRUE(std::all_of(white.v.begin(), white.v.end(), [](uint8_t v) { return v == 255; }));
  }
  // Degenerate gains give defined pixels.
  for (int32_t gain : {0, -1, INT_MIN})
    EXPECT_TRUE(OnlyBlackAndWhite(Wallis(plasma, 30, 50, 0, gain, 50, 0, true))) << gain;
}
