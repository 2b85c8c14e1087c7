// Operations whose work is organised for large parameters (two-pass
// kernels, whole-row weights, runs of points, sweeps over rows), checked
// byte for byte against the plain per-pixel loops they stand for, on small
// pictures with borders, parameters past the picture and one-pixel strips.
// Then the parameters that used to run for minutes, each in a bounded
// child: they must end, with the result the definition gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "base/numeric.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/geometry.h"
#include "core/mask.h"
#include "core/settings.h"
#include "proc/contours.h"
#include "proc/convolve.h"
#include "proc/drawing.h"
#include "proc/geometric_effects.h"
#include "proc/median_filter.h"
#include "proc/morphology.h"
#include "proc/outline_trace.h"
#include "proc/pictrel_proc.h"
#include "proc/shen_castan.h"
#include "proc/sobel_motion.h"
#include "proc_test_support.h"
#include "support/bounded_child.h"
#include "support/pictures.h"

using namespace proctest;

namespace {

// Random bytes in 0 .. top (a small top leaves many sums near halves).
void Noise(TKQBitmap& b, int32_t w, int32_t h, TKQPixelFormat pf, uint32_t seed, int top = 255) {
  b.Allocate(w, h, pf);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(0, top);
  const size_t n = static_cast<size_t>((int64_t{w} * b.BitCount() + 7) / 8);
  for (int32_t y = 0; y < h; ++y) {
    auto* r = static_cast<uint8_t*>(b.GetScanline(y));
    for (size_t i = 0; i < n; ++i) r[i] = static_cast<uint8_t>(d(rng));
  }
}

// ---------------------------------------------------------------- convolution

// The weight-by-weight sum of every pixel, factor, halves to even, clamped.
void ConvolveByWeights(TKQBitmap& b, const std::vector<double>& k, int32_t kx, int32_t ky, double f,
                       int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  TKQBitmap src;
  src.Assign(&b);
  const int32_t w = b.Width(), h = b.Height();
  x2 = std::min(x2, w) - 1;
  y2 = std::min(y2, h) - 1;
  std::vector<const uint8_t*> rows;
  for (int32_t y = 0; y < h; ++y) rows.push_back(static_cast<const uint8_t*>(src.GetScanline(y)));
  for (int32_t y = y1; y <= y2; ++y)
    for (int32_t x = x1; x <= x2; ++x) {
      double s[3] = {0, 0, 0};
      for (int32_t i = 0; i < kx * ky; ++i) {
        const int32_t sx = std::clamp(x + i % kx - kx / 2, 0, w - 1);
        const int32_t sy = std::clamp(y + i / kx - ky / 2, 0, h - 1);
        const uint8_t* p = rows[static_cast<size_t>(sy)] + 3 * sx;
        for (int c = 0; c < 3; ++c) s[c] += k[static_cast<size_t>(i)] * p[c];
      }
      auto* d = static_cast<uint8_t*>(b.GetScanline(y)) + 3 * x;
      for (int c = 0; c < 3; ++c)
        d[c] = static_cast<uint8_t>(std::clamp(std::nearbyint(f * s[c]), 0.0, 255.0));
    }
}

std::vector<double> Outer(const std::vector<double>& col, const std::vector<double>& row) {
  std::vector<double> k;
  for (double u : col)
    for (double v : row) k.push_back(u * v);
  return k;
}

std::vector<double> RandomKernel(size_t n, uint32_t seed, double lo, double hi,
                                 bool integers = false) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(lo, hi);
  std::vector<double> k(n);
  for (double& w : k) w = integers ? std::floor(d(rng)) : d(rng);
  return k;
}

TEST(PlainLoopReference, ConvolutionMatchesTheWeightByWeightSum) {
  const std::vector<double> binomial = {1, 4, 6, 4, 1};
  std::vector<double> gauss9;
  for (int i = -4; i <= 4; ++i) gauss9.push_back(std::exp(-i * i / 4.5));
  struct Kernel {
    const char* name;
    std::vector<double> k;
    int32_t kx, ky;
    double f;
  } kernels[] = {
      {"binomial 5 x 5 / 256", Outer(binomial, binomial), 5, 5, 1.0 / 256},
      {"box 7 x 3 / 21", std::vector<double>(21, 1.0), 7, 3, 1.0 / 21},
      {"halves 3 x 3 of 0.5", std::vector<double>(9, 0.5), 3, 3, 1.0},
      {"sobel-like 3 x 3", Outer({1, 2, 1}, {-1, 0, 1}), 3, 3, 0.5},
      {"gaussian 9 x 9 in doubles", Outer(gauss9, gauss9), 9, 9, 1.0 / 30},
      {"one row scaled 1 x 9 by 3 x 1", Outer({0.3, -0.1, 0.7}, gauss9), 9, 3, 0.9},
      {"not separable 5 x 5",
       {1, 2, 3, 2, 1, 0, 1, -2, 1, 0, 3, 1, 5, 1, 3, 0, 1, -2, 1, 0, 1, 2, 3, 2, 1},
       5,
       5,
       1.0 / 20},
      {"wider than the picture 21 x 21", std::vector<double>(441, 1.0), 21, 21, 1.0 / 441},
      // Large kernels that are not one row times one column: transformed.
      {"random 25 x 25", RandomKernel(625, 1, -0.5, 1.0), 25, 25, 1.0 / 200},
      {"integers 27 x 25, halves", RandomKernel(675, 2, 0, 3.0, true), 27, 25, 0.5 / 800},
      {"random 31 x 41", RandomKernel(1271, 3, 0, 1.0), 31, 41, 1.0 / 600},
  };
  struct Picture {
    int32_t w, h, top;
  } pictures[] = {{13, 9, 255}, {1, 17, 255}, {17, 1, 255}, {3, 4, 255}, {16, 11, 40}};
  for (const Kernel& k : kernels)
    for (const Picture& p : pictures)
      for (bool part : {false, true}) {
        TKQBitmap got, want;
        Noise(got, p.w, p.h, kq24RGB, static_cast<uint32_t>(p.w * 31 + p.h), p.top);
        want.Assign(&got);
        // The whole picture, or a rectangle inside it (its border reads outside it).
        const int32_t x1 = part ? p.w / 3 : 0, y1 = part ? p.h / 3 : 0;
        const int32_t x2 = part ? p.w - p.w / 4 : p.w, y2 = part ? p.h - p.h / 4 : p.h;
        KQConvolve(&got, k.k, k.kx, k.ky, k.f, x1, y1, x2, y2, {}, nullptr);
        ConvolveByWeights(want, k.k, k.kx, k.ky, k.f, x1, y1, x2, y2);
        EXPECT_EQ(kqtest::StoredBytes(got), kqtest::StoredBytes(want))
            << k.name << " on " << p.w << " x " << p.h << (part ? " (part)" : "");
      }
}

// Kernels of one row or column, and thin ones, on pictures long enough for
// the running sums and the thin transformed blocks to be taken: boxes and
// runs of equal weights (integers, thirds, halves), uneven weights, and
// kernels longer than the picture.
TEST(PlainLoopReference, ThinKernelsMatchTheWeightByWeightSum) {
  const auto runs = [](std::initializer_list<std::pair<int, double>> parts) {
    std::vector<double> k;
    for (auto [n, w] : parts) k.insert(k.end(), static_cast<size_t>(n), w);
    return k;
  };
  struct Kernel {
    const char* name;
    std::vector<double> k;
    int32_t kx, ky;
    double f;
  } kernels[] = {
      {"box 301 x 1 / 301", std::vector<double>(301, 1.0), 301, 1, 1.0 / 301},
      {"box 1 x 301 of thirds", std::vector<double>(301, 1.0 / 3), 1, 301, 0.01},
      {"runs 1 x 61 of three weights", runs({{20, 0.25}, {21, 0.5}, {20, 0.25}}), 1, 61, 1.0 / 20},
      {"runs 41 x 1 with zeros, halves", runs({{10, 1}, {5, 0}, {11, 2}, {15, 1}}), 41, 1,
       0.5 / 23},
      {"uneven 301 x 1", RandomKernel(301, 7, 0, 1.0), 301, 1, 1.0 / 150},
      {"uneven 1 x 301", RandomKernel(301, 8, -0.2, 1.0), 1, 301, 1.0 / 120},
      {"uneven integers 1 x 401, halves", RandomKernel(401, 9, 0, 4.0, true), 1, 401, 0.5 / 300},
      {"uneven 3 x 201", RandomKernel(603, 10, 0, 1.0), 3, 201, 1.0 / 300},
      {"uneven 201 x 5", RandomKernel(1005, 11, 0, 1.0), 201, 5, 1.0 / 500},
      {"box 1 x 801, longer than the pictures", std::vector<double>(801, 1.0), 1, 801, 1.0 / 801},
      // One column of runs times one row: running sums down the columns,
      // the row weight by weight or by runs too.
      {"runs with a gap 5 x 61 times an uneven row",
       Outer(runs({{20, 0.25}, {5, 0}, {21, 0.5}, {15, 0.25}}), RandomKernel(5, 12, 0.1, 1.0)), 5,
       61, 1.0 / 50},
      {"box 21 x 401", std::vector<double>(21 * 401, 1.0), 21, 401, 1.0 / (21 * 401)},
      {"runs 11 x 301 of thirds times runs of halves",
       Outer(runs({{100, 1.0 / 3}, {101, 2.0 / 3}, {100, 1.0 / 3}}),
             runs({{4, 0.5}, {3, 1}, {4, 0.5}})),
       11, 301, 0.01},
  };
  struct Picture {
    int32_t w, h, top;
  } pictures[] = {{24, 640, 255}, {640, 24, 40}, {500, 7, 255}, {9, 5, 255}};
  for (const Kernel& k : kernels)
    for (const Picture& p : pictures) {
      TKQBitmap got, want;
      Noise(got, p.w, p.h, kq24RGB, static_cast<uint32_t>(p.w * 7 + p.h), p.top);
      want.Assign(&got);
      const int32_t x1 = p.w / 5, y1 = p.h / 6;
      KQConvolve(&got, k.k, k.kx, k.ky, k.f, x1, y1, p.w, p.h, {}, nullptr);
      ConvolveByWeights(want, k.k, k.kx, k.ky, k.f, x1, y1, p.w, p.h);
      EXPECT_EQ(kqtest::StoredBytes(got), kqtest::StoredBytes(want))
          << k.name << " on " << p.w << " x " << p.h;
    }
}

// Flat and piecewise-flat pictures, where every sum lies on a half (the
// factor is half over the weights' sum, the grey 201), so each pixel is
// decided by the weight-by-weight loop, and pixels of one colour share its
// result: kernels taken by running sums, two passes and transforms, over a
// flat page, a step between two greys, diagonal stripes of two greys and
// noise of four, on the whole picture and on a rectangle inside it.
TEST(PlainLoopReference, TiedSumsOnFlatContentMatchTheWeightByWeightSum) {
  const auto halfOverSum = [](const std::vector<double>& k) {
    double s = 0;
    for (double w : k) s += w;
    return 0.5 / s;
  };
  std::vector<double> checker(3 * 1601);
  for (size_t i = 0; i < checker.size(); ++i) checker[i] = i % 3 == 1 ? 0.75 : (i / 3) % 2 ? 0.5 : 0.25;
  struct Kernel {
    const char* name;
    std::vector<double> k;
    int32_t kx, ky;
  } kernels[] = {
      {"halves 1001 x 1", std::vector<double>(1001, 0.5), 1001, 1},
      {"halves 1 x 1001", std::vector<double>(1001, 0.5), 1, 1001},
      {"halves 3 x 1601", std::vector<double>(3 * 1601, 0.5), 3, 1601},
      {"quarters 3 x 1601, not one row times one column", checker, 3, 1601},
      {"fractions 5 x 5 with a zero row",
       Outer({0.5, 0, 1.5, 1, 0.5}, {0.25, 0.5, 1.5, 0.5, 0.25}), 5, 5},
  };
  enum TContent { kFlat, kStep, kStripes, kNoise };
  const struct {
    const char* name;
    TContent content;
  } contents[] = {{"flat", kFlat}, {"step", kStep}, {"stripes", kStripes}, {"noise", kNoise}};
  const int32_t w = 41, h = 23;
  for (const Kernel& k : kernels)
    for (const auto& c : contents)
      for (bool part : {false, true}) {
        TKQBitmap got, want;
        got.Allocate(w, h, kq24RGB);
        std::mt19937 rng(5);
        for (int32_t y = 0; y < h; ++y) {
          auto* row = static_cast<uint8_t*>(got.GetScanline(y));
          for (int32_t x = 0; x < w; ++x)
            for (int ch = 0; ch < 3; ++ch) {
              int v = 201;
              if (c.content == kStep) v = x < 2 * w / 3 && y < 2 * h / 3 ? 201 : 203;
              if (c.content == kStripes) v = (x + y) / 3 % 2 ? 203 : 201;
              if (c.content == kNoise) v = 200 + static_cast<int>(rng() % 4);
              row[3 * x + ch] = static_cast<uint8_t>(v);
            }
        }
        want.Assign(&got);
        const int32_t x1 = part ? 5 : 0, y1 = part ? 3 : 0, x2 = part ? 30 : w, y2 = part ? 17 : h;
        KQConvolve(&got, k.k, k.kx, k.ky, halfOverSum(k.k), x1, y1, x2, y2, {}, nullptr);
        ConvolveByWeights(want, k.k, k.kx, k.ky, halfOverSum(k.k), x1, y1, x2, y2);
        EXPECT_EQ(kqtest::StoredBytes(got), kqtest::StoredBytes(want))
            << k.name << " on " << c.name << (part ? " (part)" : "");
      }
}

// Pictures of short periods (stripes 1 and 2 pixels wide either way,
// checks, tiles of a few pixels) under factors that put one pixel's sum on
// a half, so that it and every pixel whose window reads the same values
// are decided by the weight-by-weight loop, and such pixels share their
// bytes: random kernels of every way's shape (running sums, two passes,
// transforms) with weights in thirds, halves, quarters or uneven, on
// random pictures, whole or in part, against the weight-by-weight sum.
TEST(PlainLoopReference, TiedSumsOnPatternsMatchTheWeightByWeightSum) {
  struct Shape {
    int32_t kx, ky;
  } shapes[] = {{1, 301}, {301, 1}, {1, 61}, {61, 1},  {3, 201}, {201, 3},
                {3, 3},   {5, 5},   {9, 7},  {31, 41}, {3, 1601}};
  enum TWeights { kThirds, kHalves, kQuarters, kUneven, kWeightKinds };
  enum TPattern { kColumns, kRows, kChecks, kTiles, kPatterns };
  std::mt19937 rng(2027);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  for (int trial = 0; trial < 120; ++trial) {
    const Shape sh = shapes[pick(static_cast<int>(std::size(shapes)))];
    const auto weights = static_cast<TWeights>(pick(kWeightKinds));
    const auto pattern = static_cast<TPattern>(pick(kPatterns));
    const size_t n = static_cast<size_t>(sh.kx) * static_cast<size_t>(sh.ky);
    std::vector<double> k(n);
    for (double& w : k)
      w = weights == kThirds     ? 1.0 / 3
          : weights == kHalves   ? 0.5
          : weights == kQuarters ? 0.25 * (1 + pick(4))
                                 : 0.1 + std::uniform_real_distribution<double>(0, 1)(rng);
    // A period of one or two pixels each way, and seven odd values.
    const int32_t w = 12 + pick(37), h = 8 + pick(25), px = 1 + pick(2), py = 1 + pick(2);
    uint8_t values[7][3];
    for (auto& v : values)
      for (uint8_t& c : v) c = static_cast<uint8_t>(2 * pick(100) + 11);
    TKQBitmap got, want;
    got.Allocate(w, h, kq24RGB);
    for (int32_t y = 0; y < h; ++y) {
      auto* row = static_cast<uint8_t*>(got.GetScanline(y));
      for (int32_t x = 0; x < w; ++x) {
        // Stripes 1 and 2 wide: the cell of x in 1, 2, 1, 2 ...
        const int32_t sx = 2 * (x / 3) + (x % 3 != 0), sy = 2 * (y / 3) + (y % 3 != 0);
        int32_t cell = 0;
        if (pattern == kColumns) cell = sx;
        if (pattern == kRows) cell = sy;
        if (pattern == kChecks) cell = (x / px + y / py) % 2;
        if (pattern == kTiles) cell = (x % (2 * px)) / px + 2 * ((y % (2 * py)) / py);
        std::memcpy(row + 3 * x, values[cell % 7], 3);
      }
    }
    // The factor that puts the blue sum of a pixel inside on a half.
    const int32_t cx = w / 2, cy = h / 2;
    double sum = 0;
    for (int32_t i = 0; i < sh.kx * sh.ky; ++i) {
      const int32_t sx = std::clamp(cx + i % sh.kx - sh.kx / 2, 0, w - 1);
      const int32_t sy = std::clamp(cy + i / sh.kx - sh.ky / 2, 0, h - 1);
      sum += k[static_cast<size_t>(i)] * static_cast<const uint8_t*>(got.GetScanline(sy))[3 * sx];
    }
    const double f = (2 * pick(120) + 41) / 2.0 / sum;
    want.Assign(&got);
    const bool part = pick(2) == 1;
    const int32_t x1 = part ? w / 4 : 0, y1 = part ? h / 5 : 0, x2 = part ? w - w / 5 : w,
                  y2 = part ? h - h / 4 : h;
    KQConvolve(&got, k, sh.kx, sh.ky, f, x1, y1, x2, y2, {}, nullptr);
    ConvolveByWeights(want, k, sh.kx, sh.ky, f, x1, y1, x2, y2);
    ASSERT_EQ(kqtest::StoredBytes(got), kqtest::StoredBytes(want))
        << "trial " << trial << ": " << sh.kx << " x " << sh.ky << " weights " << weights
        << " pattern " << pattern << " on " << w << " x " << h << (part ? " (part)" : "");
  }
}

// ---------------------------------------------------------------- motion blur

// Every pixel sampling every weight along the direction, as defined.
void MotionBlurByPoints(TKQBitmap& b, int32_t radius, int32_t sigma, double angle) {
  const int32_t count = std::max(2 * radius + 1, 3);
  std::vector<double> wt(static_cast<size_t>(count), 0.0);
  const double s = sigma;
  for (int64_t i = 0; i < 3 * int64_t{count}; ++i)
    wt[static_cast<size_t>(i / 3)] +=
        std::exp(-double(i) * double(i) / (18 * s * s)) / (std::sqrt(2 * std::numbers::pi) * s);
  double total = 0;
  for (double v : wt) total += v;
  for (double& v : wt) v /= total;
  const double a = angle * std::numbers::pi / 180;
  const double sy = std::nearbyint(std::sin(a) * count), sx = std::nearbyint(std::cos(a) * count);
  const double len = std::sqrt(sx * sx + sy * sy);
  const auto plane = [&](TKQBitmap& p) {
    const int32_t w = p.Width(), h = p.Height(), ch = p.PixelFormat() == kq24RGB ? 3 : 1;
    TKQBitmap src;
    src.Assign(&p);
    std::vector<const uint8_t*> rows;
    for (int32_t y = 0; y < h; ++y) rows.push_back(static_cast<const uint8_t*>(src.GetScanline(y)));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        double sum[3] = {0, 0, 0}, ws = 0;
        for (int32_t i = 0; i < count; ++i) {
          const auto px =
              static_cast<int32_t>(std::clamp<double>(std::nearbyint(x + i * sx / len), 0, w - 1));
          const auto py =
              static_cast<int32_t>(std::clamp<double>(std::nearbyint(y + i * sy / len), 0, h - 1));
          const uint8_t* q = rows[static_cast<size_t>(py)] + px * ch;
          for (int32_t c = 0; c < ch; ++c) sum[c] += q[c] * wt[static_cast<size_t>(i)];
          ws += wt[static_cast<size_t>(i)];
        }
        auto* d = static_cast<uint8_t*>(p.GetScanline(y)) + x * ch;
        for (int32_t c = 0; c < ch; ++c)
          d[c] = static_cast<uint8_t>(KQClampByte(TruncInt(sum[c] / ws + 1e-7)));
      }
  };
  plane(b);
  if (b.HasAlphaChannel()) plane(*b.AlphaChannel());
}

// Both ways of summing (and the one the operation picks) give the
// point-by-point bytes: the sums by transforms are decided within their
// error bound, or summed again point by point.
TEST(PlainLoopReference, MotionBlurMatchesThePointByPointSum) {
  struct Params {
    int32_t radius, sigma;
    double angle;
  } params[] = {{0, 1, 0},     {2, 2, 30},  {3, 1, 90},    {5, 3, 200}, {4, 50, -45}, {20, 2, 75},
                {1000, 1, 10}, {7, 2, 180}, {6, 4, 270.5}, {40, 3, 0},  {60, 4, 33}};
  // What the pixels hold: noise; one colour, whose sums lie a hair above
  // its level; white with a few dark dots, whose sums lie a weight's tail
  // below a level wherever a dot is far along the line.
  enum Content { kNoise, kFlat, kDots };
  struct Picture {
    int32_t w, h;
    TKQPixelFormat pf;
    bool alpha;
    Content content = kNoise;
  } pictures[] = {{11, 7, kq24RGB, true}, {9, 6, kq8g, false},    {1, 15, kq24RGB, false},
                  {15, 1, kq8g, true},    {3, 2, kq24RGB, false}, {70, 45, kq24RGB, false}};
  // Pictures wider than a run of columns and taller than a block of rows,
  // which the blur goes through run by run, and whose lines take many
  // blocks of transforms.
  const Params wideParams[] = {{60, 4, 33}, {90, 25, -150}, {40, 12, 90}, {30, 5, 0}};
  const Picture widePictures[] = {
      {300, 40, kq24RGB, true}, {270, 35, kq8g, false}, {240, 37, kq24RGB, false, kDots}};
  // Lines of 2001 weights at a narrow, a wide and the largest spread
  // (nearly equal weights), along a row, a steep line and a diagonal.
  const Params longParams[] = {{1000, 10, 0},      {1000, 10, 30},      {1000, 10, 45},
                               {1000, 100, 0},     {1000, 100, 30},     {1000, 100, 45},
                               {1000, INT_MAX, 0}, {1000, INT_MAX, 30}, {1000, INT_MAX, 45}};
  const Picture longPictures[] = {
      {23, 17, kq24RGB, true}, {41, 13, kq8g, false, kDots}, {19, 11, kq24RGB, false, kFlat}};
  const TKQMotionWay everyWay[] = {TKQMotionWay::kCheaper, TKQMotionWay::kByWeights,
                                   TKQMotionWay::kByTransforms};
  const auto check = [](const Params& m, const Picture& p, std::span<const TKQMotionWay> ways) {
    TKQBitmap source, want;
    Noise(source, p.w, p.h, p.pf, static_cast<uint32_t>(p.w + 100 * p.h));
    if (p.content == kFlat) source.Fill(0x03B4FF);
    if (p.content == kDots) {
      source.Fill(0xFFFFFF);
      for (int32_t i = 0; i < 5; ++i)
        source.SetPixels((i * 37 + 11) % p.w, (i * 23 + 5) % p.h, TRGB{uint8_t(40 * i), 0, 9});
    }
    if (p.alpha) {
      TKQBitmap a;
      Noise(a, p.w, p.h, kq8g, 7);
      for (int32_t y = 0; y < p.h; ++y)
        std::memcpy(source.AlphaChannel()->GetScanline(y), a.GetScanline(y),
                    static_cast<size_t>(p.w));
    }
    want.Assign(&source);
    MotionBlurByPoints(want, m.radius, m.sigma, m.angle);
    for (const TKQMotionWay way : ways) {
      TKQBitmap got;
      got.Assign(&source);
      KQApplyMotionBlur(&got, m.radius, m.sigma, nullptr, {}, m.angle, way);
      EXPECT_EQ(kqtest::StoredBytes(got), kqtest::StoredBytes(want))
          << "radius " << m.radius << " sigma " << m.sigma << " angle " << m.angle << " on " << p.w
          << " x " << p.h << " content " << p.content << " way " << static_cast<int>(way);
    }
  };
  for (const Params& m : params)
    for (const Picture& p : pictures) check(m, p, everyWay);
  for (const Params& m : wideParams)
    for (const Picture& p : widePictures) check(m, p, everyWay);
  // Pictures this small take the sums by weights: each way once.
  for (const Params& m : longParams)
    for (const Picture& p : longPictures) check(m, p, std::span(everyWay).subspan(1));

  // A row of one level with one darker pixel whose weight takes the
  // first pixel's sum to within a hair of the level below (the weight and
  // darkness nearest to it): the sums near a level are decided point by
  // point, not by the transformed sum's rounding.
  for (const int32_t sigma : {10, 100}) {
    std::vector<double> wt(2001, 0.0);
    for (int64_t i = 0; i < 3 * 2001; ++i)
      wt[static_cast<size_t>(i / 3)] += std::exp(-double(i) * double(i) / (18.0 * sigma * sigma));
    double total = 0;
    for (const double v : wt) total += v;
    size_t tap = 1;
    int32_t dark = 1;
    for (size_t i = 1; i < wt.size(); ++i)
      for (int32_t d = 1; d <= 200; ++d)
        if (std::fabs(wt[i] / total * d - 1e-7) < std::fabs(wt[tap] / total * dark - 1e-7))
          tap = i, dark = d;
    TKQBitmap source(2100, 1, kq8g), want;
    std::memset(source.GetScanline(0), 200, 2100);
    static_cast<uint8_t*>(source.GetScanline(0))[tap] = static_cast<uint8_t>(200 - dark);
    want.Assign(&source);
    MotionBlurByPoints(want, 1000, sigma, 0);
    for (const TKQMotionWay way : {TKQMotionWay::kByWeights, TKQMotionWay::kByTransforms}) {
      TKQBitmap got;
      got.Assign(&source);
      KQApplyMotionBlur(&got, 1000, sigma, nullptr, {}, 0, way);
      EXPECT_EQ(kqtest::StoredBytes(got), kqtest::StoredBytes(want))
          << "sigma " << sigma << " tap " << tap << " darker by " << dark;
    }
  }
}

// ---------------------------------------------------------------- pen marker

// Every point of every circle, painted one by one.
void PenByPoints(TKQBitmap& b, int32_t x, int32_t y, int32_t width, TRGB colour, TRGB bg,
                 int32_t tol) {
  const int32_t w = b.Width(), h = b.Height();
  const auto paint = [&](int32_t px, int32_t py) {
    TRGB p = b.GetPixelRGB24(px, py);
    if (std::max({std::abs(p.r - bg.r), std::abs(p.g - bg.g), std::abs(p.b - bg.b)}) > tol) return;
    b.SetPixelRGB24(px, py, colour);
    if (b.HasAlphaChannel()) b.SetAlpha(px, py, 255);
  };
  paint(x, y);
  for (int32_t r = 1; r <= width / 2; ++r) {
    const int32_t n = 2 * static_cast<int32_t>(std::nearbyint(2 * std::numbers::pi * r));
    for (int32_t k = 0; k < n; ++k) {
      const double a = k * 2 * std::numbers::pi / n;
      paint(std::clamp(static_cast<int32_t>(std::nearbyint(r * std::cos(a) + x)), 0, w - 1),
            std::clamp(static_cast<int32_t>(std::nearbyint(r * std::sin(a) + y)), 0, h - 1));
    }
  }
}

TEST(PlainLoopReference, PenMarkerPaintsThePointsOfItsCircles) {
  struct Case {
    int32_t w, h, x, y, width, tol;
  } cases[] = {
      {40, 30, 20, 15, 25, 0},   {40, 30, 20, 15, 25, 60}, {40, 30, 0, 0, 90, 255},
      {40, 30, 39, 29, 12, 255}, {1, 60, 0, 30, 200, 255}, {60, 1, 10, 0, 200, 90},
      {1, 1, 0, 0, 50, 255},     {7, 50, 3, 10, 300, 255}, {33, 17, 16, 8, 1, 255},
      {50, 40, 45, 3, 160, 120},
  };
  const TRGB colour = RGB(250, 10, 20), bg = RGB(100, 100, 100);
  for (const Case& c : cases) {
    TKQBitmap got, want;
    Noise(got, c.w, c.h, kq24RGB, static_cast<uint32_t>(c.w * 7 + c.h), 255);
    // Half the pixels the background, so the tolerance decides.
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x)
        if ((x + 2 * y) % 3 != 0) got.SetPixelRGB24(x, y, bg);
    got.AlphaChannel()->Fill(0);
    want.Assign(&got);
    KQPaintPenMarker(&got, c.x, c.y, c.width, colour, bg, c.tol);
    PenByPoints(want, c.x, c.y, c.width, colour, bg, c.tol);
    EXPECT_EQ(kqtest::StoredBytes(got), kqtest::StoredBytes(want))
        << c.w << " x " << c.h << " at " << c.x << ", " << c.y << " width " << c.width;
  }
}

// ---------------------------------------------------------------- round corners

// Every sampled point clearing its rectangle pixel by pixel.
void RoundByPoints(TKQBitmap& b, int32_t rw, int32_t rh) {
  const int32_t W = b.Width(), H = b.Height(), n = rw + rh;
  std::vector<TKQPoint> pts(static_cast<size_t>(n));
  const auto clear = [&](int32_t x, int32_t y) {
    b.SetAlpha(x, y, 0);
    b.SetAlpha(W - 1 - x, y, 0);
  };
  KQBezierPoints({0, rh}, {0, 0}, {rw, 0}, n, pts.data(), {rw, 0});
  for (const TKQPoint& p : pts)
    for (int32_t y = 0; y <= std::min(p.Y, H - 1); ++y)
      for (int32_t x = 0; x <= std::min(p.X, W - 1); ++x) clear(x, y);
  KQBezierPoints({W, H - rh}, {W, H}, {W - rw, H}, n, pts.data(), {W - rw, H});
  for (const TKQPoint& p : pts)
    for (int32_t y = std::max(p.Y, 1) - 1; y < H; ++y)
      for (int32_t x = std::max(std::max(p.X, 1) - 1, 0); x < W; ++x) clear(x, y);
  b.AlphaChannel()->SyncFull();
}

TEST(PlainLoopReference, RoundImageClearsTheRectanglesOfItsPoints) {
  struct Case {
    int32_t w, h, rw, rh;
  } cases[] = {{30, 20, 5, 5}, {30, 20, 12, 3}, {30, 20, 40, 40}, {1, 50, 3, 9},
               {50, 1, 9, 3},  {2, 2, 1, 1},    {17, 9, 1, 30},   {9, 17, 30, 1}};
  for (const Case& c : cases) {
    TKQBitmap got, want;
    Noise(got, c.w, c.h, kq24RGB, 3);
    got.AlphaChannel()->Fill(255);
    want.Assign(&got);
    KQApplyRoundImage(&got, c.rw, c.rh);
    RoundByPoints(want, c.rw, c.rh);
    EXPECT_EQ(kqtest::StoredBytes(got), kqtest::StoredBytes(want))
        << c.w << " x " << c.h << " round " << c.rw << ", " << c.rh;
  }
}

// ---------------------------------------------------------------- contours

// The tracer on a byte grid of every cell, as defined.
std::vector<TPoint> TraceOnByteGrid(TKQMask& m, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                                    int32_t S) {
  const int64_t gw = int64_t{X2 - X1 + 1} * S + 4, gh = int64_t{Y2 - Y1 + 1} * S + 4;
  std::vector<uint8_t> g(static_cast<size_t>(gw * gh), 1);
  const auto G = [&](int64_t x, int64_t y) -> uint8_t& {
    return g[static_cast<size_t>(y * gw + x)];
  };
  for (int32_t y = std::max(Y1, 0); y <= Y2 && y < m.Height(); ++y)
    for (int32_t x = std::max(X1, 0); x <= X2 && x < m.Width(); ++x)
      if (m.GetPixel(x, y))
        for (int64_t yy = 0; yy < S; ++yy)
          for (int64_t xx = 0; xx < S; ++xx)
            G((x - X1) * int64_t{S} + 2 + xx, (y - Y1) * int64_t{S} + 2 + yy) = 0;
  for (int64_t y = 1; y + 1 < gh; ++y)
    for (int64_t x = 1; x + 1 < gw; ++x)
      if (G(x, y) != 1 &&
          (G(x - 1, y) == 1 || G(x + 1, y) == 1 || G(x, y - 1) == 1 || G(x, y + 1) == 1))
        G(x, y) = 2;
  std::vector<TPoint> out;
  int64_t from = 0;
  for (;;) {
    int64_t sx = -1, sy = -1;
    for (int64_t y = from; y < gh && sx < 0; ++y)
      for (int64_t x = 1; x < gw; ++x)
        if (G(x, y) == 2) {
          sx = x, sy = y;
          break;
        }
    if (sx < 0) break;
    from = sy;
    G(sx, sy) = 3;
    TKQChainCode chain(S);
    for (uint8_t c : KQWalkOutline(g.data(), gw, gh, sx, sy, 2, 3))
      chain.add(static_cast<char>('0' + c));
    const auto reduced = chain.postProcess();
    out.push_back(kKQContourSeparator);
    int32_t px = static_cast<int32_t>((sx - 2) / S + X1),
            py = static_cast<int32_t>((sy - 2) / S + Y1);
    const char* code = reduced->code();
    for (int32_t j = 0; j < reduced->alength(); ++j) {
      if (j == 0 || j == reduced->alength() - 1 || code[j] != code[j - 1])
        out.push_back(TPoint{px, py});
      px += kKQChainDX[code[j] - '0'];
      py += kKQChainDY[code[j] - '0'];
    }
  }
  out.push_back(kKQContourSeparator);
  return out;
}

TEST(PlainLoopReference, ContoursMatchTheByteGrid) {
  // Set pixels at random (percent of them), or checkerboards of squares
  // `square` pixels a side with percent of the pixels turned over: rings
  // of separate pixels and small rectangles meeting at their corners,
  // some of them walked into from a neighbour's outline first, and
  // squares too large to be taken whole.
  struct Mask {
    int32_t w, h, bits, percent, square;
  } masks[] = {{12, 9, 8, 50, 0},
               {12, 9, 8, 80, 0},
               {1, 14, 8, 60, 0},
               {14, 1, 1, 60, 0},
               {20, 15, 1, 35, 0},
               {5, 5, 8, 100, 0},
               {6, 4, 8, 0, 0},
               // A grid far longer than its pixels are many: at scales 7
               // and 11 the tracer finds a cell's pixel by dividing.
               {1, 20000, 8, 60, 0},
               {16, 11, 8, 0, 1},
               {16, 11, 1, 0, 2},
               {30, 20, 8, 8, 1},
               {30, 20, 8, 8, 2},
               {40, 30, 8, 3, 3},
               {40, 30, 1, 2, 8},
               {40, 30, 8, 2, 9}};
  for (const Mask& mk : masks)
    for (int32_t scale : {1, 2, 3, 4, 5, 6, 7, 11, 23})
      for (bool part : {false, true}) {
        TKQMask m;
        m.AllocateBits(mk.w, mk.h, mk.bits);
        std::mt19937 rng(static_cast<uint32_t>(mk.w * 17 + mk.h + scale));
        for (int32_t y = 0; y < mk.h; ++y)
          for (int32_t x = 0; x < mk.w; ++x) {
            bool on = static_cast<int32_t>(rng() % 100) < mk.percent;
            if (mk.square > 0) on = on != ((x / mk.square + y / mk.square) % 2 == 0);
            m.SetPixel(x, y, on ? (mk.bits == 1 ? 1 : 255) : 0);
          }
        // The whole mask, or a part reaching past it on two sides.
        const int32_t x1 = part ? 2 : 0, y1 = part ? -1 : 0;
        const int32_t x2 = part ? mk.w + 1 : mk.w - 1, y2 = part ? mk.h - 2 : mk.h - 1;
        if (x2 < x1 || y2 < y1) continue;
        EXPECT_EQ(KQTraceMaskContours(&m, x1, y1, x2, y2, scale),
                  TraceOnByteGrid(m, x1, y1, x2, y2, scale))
            << mk.w << " x " << mk.h << " (" << mk.percent << "%, squares " << mk.square
            << ") scale " << scale
            << (part ? " part" : "");
      }
}

// ---------------------------------------------------------------- edge map

// The Shen-Castan detector with every plane whole: the periodic embedding
// as floats, the running sums of the gradient window over the whole
// plane. Returns the edge map's rows as one byte per pixel (1 black).
std::vector<uint8_t> ShenCastanWholePlanes(TKQBitmap& src, int32_t WindowSize, bool DoHysteresis,
                                           int32_t ThinFactor, double b, double Ratio) {
  const int64_t w = src.Width(), h = src.Height(), m = 27, border = 25;
  const int64_t nr = h + 2 * m, nc = w + 2 * m;
  const auto at = [&](int64_t r, int64_t c) { return static_cast<size_t>(r * nc + c); };
  std::vector<float> x(static_cast<size_t>(nr * nc)), y(x.size());
  for (int64_t r = 0; r < nr; ++r)
    for (int64_t c = 0; c < nc; ++c)
      x[at(r, c)] = KQRGBToGray(src.Pixels(static_cast<int32_t>(((c - m) % w + w) % w),
                                           static_cast<int32_t>(((r - m) % h + h) % h)));
  const double b1 = (1 - b) / (1 + b), b2 = b * b1;
  std::vector<float> down(x.size()), up(x.size());
  for (int64_t c = 0; c < nc; ++c) {
    down[at(0, c)] = static_cast<float>(b1 * x[at(0, c)]);
    for (int64_t r = 1; r < nr; ++r)
      down[at(r, c)] = static_cast<float>(b1 * x[at(r, c)] + b * down[at(r - 1, c)]);
    up[at(nr - 1, c)] = static_cast<float>(b2 * x[at(nr - 1, c)]);
    for (int64_t r = nr - 2; r >= 0; --r)
      up[at(r, c)] = static_cast<float>(b2 * x[at(r, c)] + b * up[at(r + 1, c)]);
    for (int64_t r = 0; r < nr; ++r)
      y[at(r, c)] = r == nr - 1 ? down[at(r, c)]
                                : static_cast<float>(double{down[at(r, c)]} + up[at(r + 1, c)]);
  }
  for (int64_t r = 0; r < nr; ++r) {
    std::vector<float> a(static_cast<size_t>(nc)), bb(static_cast<size_t>(nc));
    float* row = &y[at(r, 0)];
    a[0] = static_cast<float>(b1 * row[0]);
    for (int64_t c = 1; c < nc; ++c) a[c] = static_cast<float>(b1 * row[c] + b * a[c - 1]);
    bb[nc - 1] = static_cast<float>(b2 * row[nc - 1]);
    for (int64_t c = nc - 2; c >= 0; --c) bb[c] = static_cast<float>(b2 * row[c] + b * bb[c + 1]);
    row[nc - 1] = a[nc - 1];
    for (int64_t c = 0; c < nc - 1; ++c) row[c] = static_cast<float>(double{a[c]} + bb[c + 1]);
  }
  std::vector<uint8_t> bli(x.size(), 0);
  for (int64_t r = border; r < nr - border; ++r)
    for (int64_t c = border; c < nc - border; ++c) bli[at(r, c)] = y[at(r, c)] - x[at(r, c)] > 0;
  const int64_t sw = nc + 1;
  std::vector<double> all(static_cast<size_t>((nr + 1) * sw)), one(all.size());
  std::vector<int32_t> cnt(all.size());
  for (int64_t r = 0; r < nr; ++r) {
    double ra = 0, ro = 0;
    int32_t rc = 0;
    for (int64_t c = 0; c < nc; ++c) {
      const double v = y[at(r, c)];
      ra += v;
      if (bli[at(r, c)]) ro += v, ++rc;
      const size_t i = static_cast<size_t>((r + 1) * sw + c + 1), u = i - static_cast<size_t>(sw);
      all[i] = all[u] + ra, one[i] = one[u] + ro, cnt[i] = cnt[u] + rc;
    }
  }
  const int64_t half = std::min(WindowSize, 50) / 2;
  std::vector<float> grad(x.size(), 0.0f);
  for (int64_t r = border; r < nr - border; ++r)
    for (int64_t c = border; c < nc - border; ++c) {
      if (!bli[at(r, c)]) continue;
      const double dy = double{y[at(r + 1, c)]} - y[at(r - 1, c)];
      const double dx = double{y[at(r, c + 1)]} - y[at(r, c - 1)];
      const bool edge = !bli[at(r + 1, c)]   ? dy > 0
                        : !bli[at(r, c + 1)] ? dx > 0
                        : !bli[at(r - 1, c)] ? dy < 0
                        : !bli[at(r, c - 1)] ? dx < 0
                                             : false;
      if (!edge) continue;
      double g = 0;
      if (half >= 0) {
        const int64_t r0 = r - half, r1 = r + half + 1, c0 = c - half, c1 = c + half + 1;
        const auto box = [&](const auto& s) {
          return s[size_t(r1 * sw + c1)] - s[size_t(r0 * sw + c1)] - s[size_t(r1 * sw + c0)] +
                 s[size_t(r0 * sw + c0)];
        };
        const double sa = box(all), so = box(one);
        const int64_t n1 = box(cnt), n0 = (r1 - r0) * (c1 - c0) - n1;
        g = (n0 > 0 ? (sa - so) / double(n0) : 0.0) - (n1 > 0 ? so / double(n1) : 0.0);
      }
      grad[at(r, c)] = static_cast<float>(g);
    }
  double lo = 0, hi = 0;
  for (int64_t r = border; r < nr - border; ++r)
    for (int64_t c = border; c < nc - border; ++c)
      lo = std::min<double>(lo, grad[at(r, c)]), hi = std::max<double>(hi, grad[at(r, c)]);
  const double scale = 256.0 / (hi - lo + 1);
  int64_t hist[256] = {};
  for (int64_t r = border; r < nr - border; ++r)
    for (int64_t c = border; c < nc - border; ++c)
      ++hist[std::clamp<int64_t>(static_cast<int64_t>((grad[at(r, c)] - lo) * scale), 0, 255)];
  const double wanted = std::trunc(double(nr) * Ratio * double(nc));
  int k = 255;
  for (int64_t count = hist[255]; !(double(count) >= wanted);) {
    if (--k < 0) break;
    count += hist[k];
  }
  const double high = k / scale + lo, low = DoHysteresis ? high / 2 : high;
  static constexpr int kDR[8] = {0, 0, 1, 1, 1, -1, -1, -1}, kDC[8] = {1, -1, 1, 0, -1, -1, 0, 1};
  std::vector<uint8_t> e(x.size(), 0);
  const auto takes = [&](int64_t r, int64_t c) {
    return r >= 0 && c >= 0 && r < nr && c < nc && !e[at(r, c)] && grad[at(r, c)] != 0.0f;
  };
  for (int64_t r0 = border; r0 < nr - border; ++r0)
    for (int64_t c0 = border; c0 < nc - border; ++c0) {
      if (!(grad[at(r0, c0)] > high) || !takes(r0, c0)) continue;
      int64_t r = r0, c = c0;
      for (int64_t depth = 0;; ++depth) {
        e[at(r, c)] = grad[at(r, c)] > low ? 1 : 255;
        int d = 0;
        while (d < 8 && !takes(r + kDR[d], c + kDC[d])) ++d;
        if (d == 8) break;
        if (depth > 0 && ThinFactor > 0 && depth % ThinFactor != 0) e[at(r, c)] = 255;
        r += kDR[d], c += kDC[d];
      }
    }
  std::vector<uint8_t> map(static_cast<size_t>(w * h), 0);
  for (int64_t r = 0; r + 1 < h; ++r)
    for (int64_t c = 1; c < w; ++c) map[size_t(r * w + c)] = e[at(r + m, c + m)] == 1;
  return map;
}

// Every window size (none, one pixel, the largest and past it), with
// thinning and without hysteresis, on a noisy page, a halftone and strips.
TEST(PlainLoopReference, EdgeMapMatchesTheWholePlaneSums) {
  struct Page {
    int32_t w, h, kind;
  } pages[] = {{61, 47, 0}, {90, 70, 1}, {3, 80, 0}, {120, 2, 1}};
  for (const Page& pg : pages) {
    TKQBitmap src(pg.w, pg.h, kq24RGB);
    std::mt19937 rng(static_cast<uint32_t>(pg.w * 31 + pg.h));
    for (int32_t y = 0; y < pg.h; ++y)
      for (int32_t x = 0; x < pg.w; ++x) {
        const bool dot = (x % 6 - 3) * (x % 6 - 3) + (y % 6 - 3) * (y % 6 - 3) <= 4;
        const int v = pg.kind == 1 ? (dot ? 20 : 235) : 128;
        const auto level = [&] {
          return static_cast<uint8_t>(std::clamp<int>(v + int(rng() % 25) - 12, 0, 255));
        };
        src.SetPixelRGB24(x, y, TRGB{level(), level(), level()});
      }
    for (int32_t window : {-3, -1, 0, 1, 2, 7, 50, 1000})
      for (auto [thin, hysteresis] : {std::pair{0, true}, std::pair{3, false}}) {
        TKQBitmap dst;
        KQShenCastan(&src, &dst, window, {}, nullptr, hysteresis, thin, 0.9, 0.99);
        ASSERT_EQ(dst.PixelFormat(), kq1g);
        std::vector<uint8_t> got(static_cast<size_t>(pg.w) * pg.h);
        for (int32_t y = 0; y < pg.h; ++y) {
          const auto* row = static_cast<const uint8_t*>(dst.GetScanline(y));
          for (int32_t x = 0; x < pg.w; ++x)
            got[size_t(y) * pg.w + x] = !(row[x >> 3] & (0x80 >> (x & 7)));
        }
        EXPECT_EQ(got, ShenCastanWholePlanes(src, window, hysteresis, thin, 0.9, 0.99))
            << pg.w << " x " << pg.h << " window " << window << " thin " << thin;
        // Not two empty maps: the dots have edges.
        if (pg.kind == 1 && pg.h > 2 && window >= 2)
          EXPECT_GT(std::count(got.begin(), got.end(), 1), 0) << window;
      }
  }
}

// ---------------------------------------------------------------- morphology

// One pass read window by window: rows top to bottom, columns left to right,
// positions clamped to the picture; the first strictly better grey level
// wins and nothing better than the start value keeps the pixel.
void MorphPassByWindows(TKQBitmap& b, int32_t r, bool max) {
  TKQBitmap src;
  src.Assign(&b);
  const int32_t w = b.Width(), h = b.Height();
  const bool bits = b.PixelFormat() == kq1g;
  const TKQPictrelGlobalSettings& s = GlobalSettings();
  std::vector<int32_t> greys;
  for (int32_t y = 0; y < h; ++y) {
    const auto* row = static_cast<const uint8_t*>(src.GetScanline(y));
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* p = row + 3 * x;
      greys.push_back(bits ? (row[x / 8] >> (7 - x % 8) & 1) * 255
                           : (s.RedToGrayCoef() * p[2] + s.GreenToGrayCoef() * p[1] +
                              s.BlueToGrayCoef() * p[0]) /
                                 100);
    }
  }
  auto grey = [&](int32_t x, int32_t y) { return greys[static_cast<size_t>(y) * w + x]; };
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      int32_t best = max ? 0 : 255, bx = x, by = y;
      for (int64_t dy = -r; dy <= r; ++dy)
        for (int64_t dx = -r; dx <= r; ++dx) {
          const auto cx = static_cast<int32_t>(std::clamp<int64_t>(x + dx, 0, w - 1));
          const auto cy = static_cast<int32_t>(std::clamp<int64_t>(y + dy, 0, h - 1));
          const int32_t g = grey(cx, cy);
          if (max ? g > best : g < best) best = g, bx = cx, by = cy;
        }
      const auto* from = static_cast<const uint8_t*>(src.GetScanline(by));
      auto* to = static_cast<uint8_t*>(b.GetScanline(y));
      if (bits) {
        const bool on = from[bx / 8] >> (7 - bx % 8) & 1;
        to[x / 8] =
            static_cast<uint8_t>(on ? to[x / 8] | (0x80 >> x % 8) : to[x / 8] & ~(0x80 >> x % 8));
      } else {
        std::memcpy(to + 3 * x, from + 3 * bx, 3);
      }
    }
}

// Maximum, minimum, opening and closing, in colour and in black and white,
// against the passes read window by window: one-pixel pictures and strips,
// windows scanned (up to 16) and kept in queues (above), windows past the
// picture, and colours of equal grey levels (the first in window order
// wins) and of grey level 0 (nothing beats a maximum's start).
TEST(PlainLoopReference, MorphologyMatchesTheWindowByWindowPass) {
  // 9 x 90: taller than the rows a window of 17 or 38 keeps.
  const std::pair<int32_t, int32_t> shapes[] = {{1, 1}, {1, 37},  {37, 1},
                                                {2, 3}, {23, 19}, {9, 90}};
  const uint8_t palette[8][3] = {{0, 0, 0},     {1, 0, 3},       {0, 1, 0},     {200, 10, 10},
                                 {10, 10, 200}, {255, 255, 255}, {120, 60, 30}, {30, 60, 120}};
  for (auto [w, h] : shapes)
    for (TKQPixelFormat pf : {kq24RGB, kq1g}) {
      TKQBitmap in;
      Noise(in, w, h, pf, static_cast<uint32_t>(w * 100 + h));
      if (pf == kq24RGB)
        for (int32_t y = 0; y < h; ++y) {
          auto* row = static_cast<uint8_t*>(in.GetScanline(y));
          for (int32_t x = 0; x < w; ++x) std::memcpy(row + 3 * x, palette[row[3 * x] % 8], 3);
        }
      for (int32_t r : {0, 1, 3, 16, 17, 38})
        for (int32_t op = kqmoMaximum; op <= kqmoClosing; ++op) {
          TKQBitmap got, want;
          got.Assign(&in);
          want.Assign(&in);
          KQApplyMorphFilter(&got, r, op, 0, 0, w, h, {}, nullptr);
          const bool firstMax = op == kqmoMaximum || op == kqmoClosing;
          MorphPassByWindows(want, r, firstMax);
          if (op >= kqmoOpening) MorphPassByWindows(want, r, !firstMax);
          EXPECT_EQ(kqtest::StoredBytes(got), kqtest::StoredBytes(want))
              << w << "x" << h << (pf == kq1g ? " bits" : " colour") << " radius " << r << " op "
              << op;
        }
    }
}

// ---------------------------------------------------------------- large parameters

struct TBig {
  const char* name;
  std::function<int()> body;
};

TEST(PlainLoopReference, LargeParametersEndWithTheirResult) {
  const TBig cases[] = {
      {"convolution with a 101 x 101 box",
       [] {
         TKQBitmap b;
         Noise(b, 400, 300, kq24RGB, 5);
         const std::vector<double> k(101 * 101, 1.0);
         KQConvolve(&b, k, 101, 101, 1.0 / (101 * 101), 0, 0, 400, 300, {}, nullptr);
         // Each channel the mean of about 10000 random bytes.
         const TRGB c = b.GetPixelRGB24(200, 150);
         return std::abs(c.r - 127) < 10 && std::abs(c.g - 127) < 10 ? 0 : 1;
       }},
      {"convolution with a 101 x 101 kernel of random weights",
       [] {
         TKQBitmap b, want;
         Noise(b, 400, 300, kq24RGB, 6);
         want.Assign(&b);
         const std::vector<double> k = RandomKernel(101 * 101, 4, 0, 1.0);
         KQConvolve(&b, k, 101, 101, 1.0 / 5000, 0, 0, 400, 300, {}, nullptr);
         // Pixels at the corners and in the middle by the plain loop.
         for (int32_t y : {0, 149, 299})
           for (int32_t x : {0, 199, 399}) {
             TKQBitmap one;
             one.Assign(&want);
             ConvolveByWeights(one, k, 101, 101, 1.0 / 5000, x, y, x + 1, y + 1);
             if (one.GetPixelRGB24(x, y) != b.GetPixelRGB24(x, y)) return 1;
           }
         return 0;
       }},
      {"median over a window of 101 x 101",
       [] {
         TKQBitmap b, src;
         Noise(b, 240, 160, kq24RGB, 8);
         src.Assign(&b);
         KQApplyMedianFilter(&b, 101, 101, 50, 50, 50, 0, mfMedianFilter, {}, nullptr);
         // Threshold 0: every computed pixel takes a pixel of its window.
         const TRGB got = b.GetPixelRGB24(120, 80);
         for (int32_t y = 30; y <= 130; ++y)
           for (int32_t x = 70; x <= 170; ++x)
             if ((x != 120 || y != 80) && src.GetPixelRGB24(x, y) == got) return 0;
         return 1;
       }},
      {"motion blur of radius 1000",
       [] {
         TKQBitmap b(400, 300, kq24RGB);
         b.Fill(0x204080);
         TPictrelProc p(nullptr);
         p.SetAutoUndo(false);
         p.SetAttachedKQBitmap(&b);
         p.MotionBlur(30, 1000, 10);
         return b.GetPixelRGB24(17, 290) == b.GetPixelRGB24(0, 0) ? 0 : 1;
       }},
      {"object separation at quality 11",
       [] {
         // Dark blocks on light noise: each found by its bounding box.
         TKQBitmap b;
         Noise(b, 800, 600, kq24RGB, 9, 40);
         for (int32_t y = 0; y < 600; ++y)
           for (int32_t x = 0; x < 800; ++x) {
             const TRGB p = b.GetPixelRGB24(x, y);
             const bool dark = (x >= 100 && x < 300 && y >= 50 && y < 200) ||
                               (x >= 500 && x < 520 && y >= 400 && y < 590);
             b.SetPixelRGB24(x, y, dark ? p : RGB(230 + p.r / 4, 230 + p.g / 4, 230 + p.b / 4));
           }
         TPictrelProc p(nullptr);
         p.SetAttachedKQBitmap(&b);
         const std::vector<TRect> found = p.SeparateObjects(11, false);
         return found == std::vector<TRect>{{100, 50, 299, 199}, {500, 400, 519, 589}} ? 0 : 1;
       }},
      {"MakeTile of 1 x 1 to 30000 x 30000",
       [] {
         TKQBitmap b(1, 1, kq1g);
         static_cast<uint8_t*>(b.GetScanline(0))[0] = 0x80;
         TPictrelProc p(nullptr);
         p.SetAutoUndo(false);
         p.SetAttachedKQBitmap(&b);
         p.MakeTile(30000, 30000);
         if (b.Width() != 30000 || b.Height() != 30000) return 1;
         const auto* last = static_cast<const uint8_t*>(b.GetScanline(29999));
         return last[0] == 0xFF && last[3749] == 0xFF ? 0 : 2;
       }},
      {"pen 1e6 wide on a 1 x 40000 strip",
       [] {
         TKQBitmap b(1, 40000, kq24RGB);
         b.Fill(0);
         TPictrelProc p(nullptr);
         p.SetAttachedKQBitmap(&b);
         p.PaintPenMarker(0, 100, 1000000, 0x0000FF, 0, 0);
         // Points clamp onto the strip's only column: all of it is reached.
         for (int32_t y = 0; y < 40000; ++y)
           if (b.GetPixelRGB24(0, y) != RGB(255, 0, 0)) return 1;
         return 0;
       }},
      {"RoundImage of a 1 x 40000 strip",
       [] {
         TKQBitmap b(1, 40000, kq24RGB);
         TPictrelProc p(nullptr);
         p.SetAutoUndo(false);
         p.SetAttachedKQBitmap(&b);
         p.RoundImage(20000, 20000);
         return b.Alpha(0, 0) == 0 && b.Alpha(0, 39999) == 0 ? 0 : 1;
       }},
  };
  for (const TBig& c : cases) {
    const kqtest::TChildOutcome o = kqtest::RunBoundedChild(c.body, 60, int64_t(1) << 30);
    EXPECT_TRUE(o.Finished && o.Code == 0) << c.name << ": " << o.Describe();
  }
}

}  // namespace
