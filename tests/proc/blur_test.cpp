// The Gaussian blur (kernel, whole images, grey rectangles) against
// scipy's gaussian_filter and its own invariants, and the two sharpening
// operations built around it.

#include "proc/blur.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "filter_peers.h"
#include "proc/pictrel_proc.h"
#include "proc/sharpen.h"
#include "support/library.h"

namespace {

using kqtest::TSamples;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TSamples Flat(int32_t w, int32_t h, uint8_t v, int32_t c = 3) {
  return TSamples{w, h, c, std::vector<uint8_t>(static_cast<size_t>(w) * h * c, v)};
}

TSamples Pattern(int32_t w, int32_t h, int32_t c, int32_t seed) {
  TSamples s{w, h, c, {}};
  for (int32_t i = 0; i < w * h * c; ++i)
    s.v.push_back(static_cast<uint8_t>((i * 97 + seed) * (i % 7 + seed) % 256));
  return s;
}

TSamples Blurred(const TSamples& in, double radius) {
  TKQBitmap b;
  kqtest::Fill(b, in);
  KQApplyBlur(&b, nullptr, radius, {});
  return kqtest::Samples(b);
}

std::vector<int32_t> Taps(double radius) {
  TKQBlurKernel k;
  KQMakeBlurKernel(k, radius);
  std::vector<int32_t> taps;
  for (int32_t i = -k.h; i <= k.h; ++i) taps.push_back(k.Weight(i));
  return taps;
}

}  // namespace

TEST(BlurKernel, WeightsAndHalfWidth) {
  EXPECT_EQ(Taps(1), (std::vector<int32_t>{9, 290, 3538, 15858, 26145, 15858, 3538, 290, 9}));
  EXPECT_EQ(Taps(0.5), (std::vector<int32_t>{17, 6976, 51549, 6976, 17}));
  EXPECT_EQ(Taps(0.1), (std::vector<int32_t>{0, 65536, 0}));
  // No usable radius: the identity, never a kernel of nothing.
  for (double r : {0.0, -1.0, kNaN}) EXPECT_EQ(Taps(r), (std::vector<int32_t>{0, 65536, 0})) << r;
}

// The blur's arithmetic written out in 32-bit integers, pixel by pixel: rows, then
// columns of the row-blurred image, end pixels repeated outward.
TSamples IntegerBlur(TSamples in, double radius) {
  TKQBlurKernel k;
  KQMakeBlurKernel(k, radius);
  auto pass = [&](bool rows) {
    TSamples out = in;
    for (int32_t y = 0; y < in.h; ++y)
      for (int32_t x = 0; x < in.w; ++x)
        for (int32_t c = 0; c < in.c; ++c) {
          uint32_t acc = 0x8000;
          for (int32_t i = -k.h; i <= k.h; ++i) {
            const int32_t px = rows ? std::clamp(x + i, 0, in.w - 1) : x;
            const int32_t py = rows ? y : std::clamp(y + i, 0, in.h - 1);
            acc += static_cast<uint32_t>(k.Weight(i)) * in.At(px, py, c);
          }
          out.At(x, y, c) = static_cast<uint8_t>(acc >> 16);
        }
    in = out;
  };
  pass(true);
  pass(false);
  return in;
}

// In one band and in several: bands thinner than the kernel's reach take
// their neighbours' rows from beyond the next band.
TEST(Blur, EqualsTheIntegerArithmeticExactly) {
  kqtest::TBandSettings settings;
  for (int32_t c : {1, 3})
    for (auto [w, h] : {std::pair{23, 17}, {9, 40}})
      for (double radius : {0.5, 1.0, 3.0, 10.0}) {
        const TSamples in = Pattern(w, h, c, 4);
        const TSamples want = IntegerBlur(in, radius);
        for (int32_t bands : {1, 3, 4}) {
          settings.Use(bands);
          EXPECT_TRUE(Blurred(in, radius) == want)
              << w << "x" << h << ", " << c << " channels, radius " << radius << ", " << bands
              << " bands";
        }
      }
  // One line alone, three bytes a pixel.
  const TSamples line = Pattern(40, 1, 3, 9);
  TKQBlurKernel k;
  KQMakeBlurKernel(k, 2.5);
  std::vector<uint8_t> out(line.v.size());
  KQBlurLine24(k, line.v.data(), out.data(), 40);
  TSamples one{40, 1, 3, out};
  EXPECT_TRUE(one == IntegerBlur(line, 2.5));  // the column pass of one row changes nothing
}

TEST(Blur, FlatImagesKeepEveryByteValue) {
  for (double radius : {0.1, 1.0, 7.5, 100.0})
    for (int32_t c : {1, 3})
      for (int v = 0; v < 256; ++v) {
        const TSamples flat = Flat(7, 4, static_cast<uint8_t>(v), c);
        ASSERT_TRUE(Blurred(flat, radius) == flat) << "radius " << radius << ", value " << v;
      }
}

TEST(Blur, WithinTwoLevelsOfScipy) {
  KQ_REQUIRE_PEERS("convert", "/usr/bin/python3");
  const TSamples plasma = kqtest::Plasma(97, 61);
  ASSERT_FALSE(plasma.v.empty()) << "ImageMagick made no plasma";
  for (double r : {1.0, 3.0, 10.0}) {
    const std::string s = std::to_string(r);
    const TSamples want =
        kqtest::PythonPeer(plasma, "out = np.clip(np.rint(nd.gaussian_filter(img, sigma=(" + s +
                                       "," + s + ",0), mode='nearest')), 0, 255)");
    ASSERT_FALSE(want.v.empty()) << "numpy/scipy did not run";
    const TSamples got = Blurred(plasma, r);
    int worst = 0;
    for (size_t i = 0; i < got.v.size(); ++i)
      worst = std::max(worst, std::abs(got.v[i] - want.v[i]));
    EXPECT_LE(worst, 2) << "radius " << r;
  }
}

TEST(Blur, WhatChangesNothingAndProgress) {
  const TSamples in = Pattern(5, 4, 3, 3);
  for (double r : {0.0, -2.0, kNaN}) EXPECT_TRUE(Blurred(in, r) == in) << r;
  TKQBitmap other(5, 4, kq32RGB);
  other.Fill(1234567);
  std::vector<int32_t> got;
  const TKQProgressEvent record = [&](TObject*, int32_t per) { got.push_back(per); };
  KQApplyBlur(&other, nullptr, 2, record);
  EXPECT_TRUE(got.empty()) << "kq32RGB";
  TKQBitmap b;
  kqtest::Fill(b, Flat(3, 2, 10));
  KQApplyBlur(&b, nullptr, 0, record);
  EXPECT_TRUE(got.empty()) << "radius 0";
  // Rows 0 and 1, then columns 0..2, with per = 100 / 5.
  KQApplyBlur(&b, nullptr, 1, record);
  EXPECT_EQ(got, (std::vector<int32_t>{0, 20, 40, 60, 80}));
  // In bands the rows are reported as they would be one after the other.
  kqtest::TBandSettings settings;
  kqtest::Fill(b, Pattern(3, 7, 3, 1));
  got.clear();
  settings.Use(3);
  KQApplyBlur(&b, nullptr, 2, record);
  EXPECT_EQ(got, (std::vector<int32_t>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90}));
}

TEST(Blur, GreyRectangleIsBlurredAsAnImageOfItsOwn) {
  const TSamples in = Pattern(12, 9, 1, 5);
  // Columns 3..8, rows 2..6: the same as blurring those pixels alone.
  TSamples part{6, 5, 1, {}};
  TSamples copy = in;
  for (int y = 2; y <= 6; ++y)
    for (int x = 3; x <= 8; ++x) part.v.push_back(copy.At(x, y, 0));
  TSamples partBlurred = Blurred(part, 1.5), want = in;
  for (int y = 2; y <= 6; ++y)
    for (int x = 3; x <= 8; ++x) want.At(x, y, 0) = partBlurred.At(x - 3, y - 2, 0);
  TKQBitmap b;
  kqtest::Fill(b, in);
  KQBlurGray8(&b, 3, 2, 8, 6, 1.5);
  EXPECT_TRUE(kqtest::Samples(b) == want);
  // Bounds beyond the image are clamped to it: the whole image.
  kqtest::Fill(b, in);
  KQBlurGray8(&b, -5, -5, 100, 100, 1.5);
  EXPECT_TRUE(kqtest::Samples(b) == Blurred(in, 1.5));
  // Another format or no radius: nothing.
  for (double r : {0.0, kNaN}) {
    kqtest::Fill(b, in);
    KQBlurGray8(&b, 0, 0, 11, 8, r);
    EXPECT_TRUE(kqtest::Samples(b) == in) << r;
  }
  const TSamples rgb = Pattern(4, 4, 3, 1);
  kqtest::Fill(b, rgb);
  KQBlurGray8(&b, 0, 0, 3, 3, 1);
  EXPECT_TRUE(kqtest::Samples(b) == rgb);
}

namespace {

TSamples Sharpened(const TSamples& in, int32_t intensity, int32_t neighbourhood, int32_t x1 = 0,
                   int32_t y1 = 0, int32_t x2 = -1, int32_t y2 = -1) {
  TKQBitmap b;
  kqtest::Fill(b, in);
  KQApplySharpen(&b, x1, y1, x2 < 0 ? in.w : x2, y2 < 0 ? in.h : y2, intensity, neighbourhood, {},
                 nullptr);
  return kqtest::Samples(b);
}

}  // namespace

TEST(Sharpen, EdgeCases) {
  const TSamples in = Pattern(6, 5, 3, 2);
  for (int32_t n : {0, 1, 2, 5, 40, -3})
    EXPECT_TRUE(Sharpened(in, 0, n) == in) << "intensity 0, " << n;
  // No window: every channel times 1 + intensity / 10, truncated and clamped.
  for (int32_t n : {0, 1}) {
    TSamples want = in;
    for (uint8_t& v : want.v) v = static_cast<uint8_t>(std::min(255, static_cast<int>(v * 1.5)));
    EXPECT_TRUE(Sharpened(in, 5, n) == want) << n;
  }
  for (int32_t n : {2, 3, 7, 1000})
    EXPECT_TRUE(Sharpened(Flat(2, 2, 90), 30, n) == Flat(2, 2, 90)) << "flat, " << n;
  // The centre of a 3 x 3 grey image with Neighbourhood 2: the mean of the
  // four corners (the centre's row and column left out), 10 + 20 + 30 + 41
  // div 4 = 25; 50 + (50 - 25) x 2 = 100.
  const uint8_t g[9] = {10, 0, 20, 0, 50, 0, 30, 0, 41};
  TSamples grid{3, 3, 3, {}};
  for (uint8_t v : g) grid.v.insert(grid.v.end(), {v, v, v});
  TSamples out = Sharpened(grid, 20, 2);
  EXPECT_EQ(out.At(1, 1, 0), 100);
  // A rectangle leaves everything around it as it was.
  TSamples part = Sharpened(in, 25, 3, 1, 1, 4, 3), full = Sharpened(in, 25, 3), want = in;
  for (int y = 1; y <= 2; ++y)
    for (int x = 1; x <= 3; ++x)
      for (int c = 0; c < 3; ++c) want.At(x, y, c) = full.At(x, y, c);
  EXPECT_TRUE(part == want);
}

TEST(UnsharpMask, ThresholdSelectsTheDifferences) {
  // Grey 200 with one pixel of 40: its blurred value is about 134 off (twice
  // that passes even threshold 1), its neighbours' only about 15.
  TSamples in = Flat(9, 9, 200);
  for (int c = 0; c < 3; ++c) in.At(4, 4, c) = 40;
  const TSamples soft = Blurred(in, 1);
  struct Case {
    double threshold, amount;
  };
  for (const Case& c : {Case{0, 0.5}, Case{0.4, 0.5}, Case{1, 0.1}, Case{0, 3}}) {
    TSamples want = in, blurred = soft;
    for (size_t i = 0; i < want.v.size(); ++i) {
      const int d = in.v[i] - blurred.v[i];
      if (std::abs(2.0 * d) >= c.threshold * 255)
        want.v[i] =
            static_cast<uint8_t>(std::clamp(std::nearbyint(in.v[i] + d * c.amount), 0.0, 255.0));
    }
    TKQBitmap b;
    kqtest::Fill(b, in);
    KQApplyUnsharpMask(&b, 0, 0, 9, 9, 1, c.amount, c.threshold, {}, nullptr);
    TSamples got = kqtest::Samples(b);
    EXPECT_TRUE(got == want) << c.threshold << ", " << c.amount;
    if (c.threshold == 1) {  // only the dot is touched
      EXPECT_NE(got.At(4, 4, 0), 40);
      EXPECT_EQ(got.At(3, 4, 0), 200);
    }
  }
  // Threshold 0 on a flat image (every difference 0), whatever the amount.
  for (double amount : {1.0, kNaN, std::numeric_limits<double>::infinity()}) {
    TKQBitmap b;
    kqtest::Fill(b, Flat(5, 5, 77));
    KQApplyUnsharpMask(&b, 0, 0, 5, 5, 2, amount, 0, {}, nullptr);
    EXPECT_TRUE(kqtest::Samples(b) == Flat(5, 5, 77)) << amount;
  }
}

class BlurComponent : public kqtest::StartedLibrary {};

// A blur of radius 0 is no work: no undo entry, no finish notification.
TEST_F(BlurComponent, CaptionsAndFinishOnlyWithWork) {
  TKQBitmap b;
  kqtest::Fill(b, Pattern(6, 5, 3, 1));
  kqtest::TUndoingProc proc(b);
  const TSamples before = kqtest::Samples(b);
  proc->Blur(0);
  EXPECT_TRUE(kqtest::Samples(b) == before);
  EXPECT_EQ(proc.finished, 0);
  EXPECT_EQ(proc->UndoCount(), 0);
  proc->Blur(1.5);
  EXPECT_TRUE(kqtest::Samples(b) == Blurred(before, 1.5));
  proc->Sharpen(10, 3);
  proc->UnsharpMask(2, 0.75, 0.1);
  EXPECT_EQ(proc.finished, 3);
  ASSERT_EQ(proc->UndoCount(), 3);
  EXPECT_EQ(proc->GetUndoCaption(2), "Blur 1.50");
  EXPECT_EQ(proc->GetUndoCaption(1), "Sharpen 10, 3");
  EXPECT_EQ(proc->GetUndoCaption(0), "UnsharpMask 2.00, 0.75, 0.10");
}
