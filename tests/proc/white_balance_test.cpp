/*
 * Checks white balance, gain and offset stretching and histogram matching on small pictures, with
 * results worked out by hand or by numpy. Test helpers fill a bitmap, a TPictrelProc made over it
 * or KQMatchHistogram changes it in place, and the pixels are read back. The undo captions are
 * read from a TPictrelProc attached to a view instead.
 */
#include "proc/white_balance.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "convert/fake_proc_view.h"
#include "filter_peers.h"
#include "proc/pictrel_proc.h"
#include "proc_test_support.h"

using namespace proctest;

namespace {

// Red 0..top across one row, green and blue fixed.
void RedRamp(TKQBitmap& b, int top) {
  // Column x holds red x, so tests find the result for a red value by its column.
  std::vector<TRGB> px;
  for (int i = 0; i <= top; ++i) px.push_back(RGB(static_cast<uint8_t>(i), 40, 200));
  Fill24(b, top + 1, 1, px);
}

// Truncates before capping at 255: 250 * 255 / 252.5 = 252.47 gives 252.
uint8_t Scaled(uint8_t v, double k) {
  return static_cast<uint8_t>(std::min(255.0, std::trunc(v * k)));
}

}  // namespace

TEST(WhiteBalance, Coefficients) {
  TKQBitmap b;
  RedRamp(b, 255);
  const std::vector<TRGB> in = Pixels24(b);
  auto proc = TPictrelProc::CreateFromBitmap(&b);
  proc->WhiteBalance_coef(1, 1, 1);
  EXPECT_EQ(Pixels24(b), in);
  // The first call changed nothing, so this one starts from the original ramp: red 127 becomes
  // 254, and from 128 on the result is capped at 255.
  proc->WhiteBalance_coef(2, 1, 1);
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(b.GetPixelRGB24(i, 0), RGB(static_cast<uint8_t>(std::min(255, 2 * i)), 40, 200)) << i;
}

// Grey world doubles red to reach green's mean of 100, so 40 becomes 80. In the last case the
// factors are 10, 20 and 30: (5, 5, 5) becomes (50, 100, 150), while 20 * 20 and 30 * 30 are
// capped at 255.
TEST(WhiteBalance, Estimators) {
  struct Case {
    const char* name;
    std::vector<TRGB> in, want;
    void (*run)(TPictrelProc&);
  } cases[] = {
      // Means red 50, green 100, blue 0: blue keeps coefficient 1.
      {"grey world, blue all 0",
       {RGB(40, 100, 0), RGB(60, 100, 0)},
       {RGB(80, 100, 0), RGB(120, 100, 0)},
       [](TPictrelProc& p) { p.WhiteBalance_GrayWorld(); }},
      {"auto white without a near-white",
       {RGB(40, 100, 0), RGB(200, 10, 90)},
       {RGB(40, 100, 0), RGB(200, 10, 90)},
       [](TPictrelProc& p) { p.WhiteBalance_AutoWhite(); }},
      // Maximum (10, 20, 30) over a white point of (1, 1, 1).
      {"white at a black pixel",
       {RGB(0, 0, 0), RGB(10, 20, 30), RGB(5, 5, 5)},
       {RGB(0, 0, 0), RGB(100, 255, 255), RGB(50, 100, 150)},
       [](TPictrelProc& p) { p.WhiteBalance_WhiteAt(0, 0); }},
  };
  for (const Case& c : cases) {
    TKQBitmap b;
    Fill24(b, static_cast<int32_t>(c.in.size()), 1, c.in);
    c.run(*TPictrelProc::CreateFromBitmap(&b));
    EXPECT_EQ(Pixels24(b), c.want) << c.name;
  }
  // A white point outside the picture is refused.
  for (const auto& [x, y] : {std::pair{2, 0}, std::pair{0, -1}}) {
    // In this 2 by 1 picture x = 2 is one past the last column; the pixels must survive the throw
    // unchanged.
    const std::vector<TRGB> in{RGB(0, 0, 0), RGB(10, 20, 30)};
    TKQBitmap b;
    Fill24(b, 2, 1, in);
    EXPECT_THROW(TPictrelProc::CreateFromBitmap(&b)->WhiteBalance_WhiteAt(x, y), EKQException)
        << x << ", " << y;
    EXPECT_EQ(Pixels24(b), in) << x << ", " << y;
  }
}

// White and a warm near-white count; a sky-blue near-white and a dark pixel
// do not.
TEST(WhiteBalance, AutoWhiteCountsOnlyNeutralBrightPixels) {
  const TRGB sky = RGB(240, 245, 250), warm = RGB(252, 252, 250), dark = RGB(10, 20, 30);
  TKQBitmap b;
  Fill24(b, 4, 1, {RGB(255, 255, 255), warm, sky, dark});
  // The means come in the order blue, green, red: blue is (255 + 250) / 2 = 252.5, the others (255
  // + 252) / 2 = 253.5. Both are exact in a double, so plain equality works.
  std::array<double, 3> means;
  KQNearWhiteMeans(&b, means);
  EXPECT_EQ(means, (std::array<double, 3>{252.5, 253.5, 253.5}));
  TPictrelProc::CreateFromBitmap(&b)->WhiteBalance_AutoWhite();
  // The factors also apply to the two pixels that did not count: sky's red goes from 240 to 241
  // and its blue from 250 to 252.
  const double kb = 255 / 252.5, kg = 255 / 253.5, kr = 255 / 253.5;
  for (int x = 0; x < 4; ++x) {
    const TRGB in = std::vector<TRGB>{RGB(255, 255, 255), warm, sky, dark}[x];
    EXPECT_EQ(b.GetPixelRGB24(x, 0), RGB(Scaled(in.r, kr), Scaled(in.g, kg), Scaled(in.b, kb)))
        << x;
  }
}

TEST(WhiteBalance, GainOffset) {
  struct Case {
    int top;
    std::vector<std::pair<int, int>> redMaps;
  } cases[] = {
      {51, {{0, 0}, {10, 50}, {51, 255}}},
      // Gain 2.5: products are truncated.
      {102, {{0, 0}, {1, 2}, {102, 255}}},
  };
  // Red 0..top is stretched to 0..255: top 51 means a gain of 5, so 10 becomes 50.
  for (const Case& c : cases) {
    TKQBitmap b;
    RedRamp(b, c.top);
    TPictrelProc::CreateFromBitmap(&b)->AdjustGainOffset();
    for (auto [from, to] : c.redMaps) EXPECT_EQ(b.GetPixelRGB24(from, 0).r, to) << c.top;
    // Green and blue are flat: they keep their values.
    EXPECT_EQ(b.GetPixelRGB24(c.top, 0).g, 40);
    EXPECT_EQ(b.GetPixelRGB24(c.top, 0).b, 200);
  }

  // At 16 bits each channel is stretched from its own range to 0..65535. Red 1500 lies halfway
  // between 1000 and 2000, and 32767.5 is cut to 32767; blue 100 of 300 gives 21845.
  TKQBitmap w(3, 1, kq48RGB);
  w.SetPixelRGB48(0, 0, TRGB48{1000, 7, 0});
  w.SetPixelRGB48(1, 0, TRGB48{2000, 7, 300});
  w.SetPixelRGB48(2, 0, TRGB48{1500, 7, 100});
  TPictrelProc::CreateFromBitmap(&w)->AdjustGainOffset();
  EXPECT_EQ(w.GetPixelRGB48(0, 0), (TRGB48{0, 7, 0}));
  EXPECT_EQ(w.GetPixelRGB48(1, 0), (TRGB48{65535, 7, 65535}));
  EXPECT_EQ(w.GetPixelRGB48(2, 0), (TRGB48{32767, 7, 21845}));
}

TEST(WhiteBalance, CaptionsAndProgress) {
  FakeProcView* view = new FakeProcView();
  TPictrelProc& proc = *new TPictrelProc(view);
  proc.SetAttachedPictrel(view);
  proc.WhiteBalance_coef(1, 1.5, 2);
  EXPECT_EQ(proc.GetUndoCaption(0), "WhiteBalance_coef 1.00, 1.50, 2.00");
  proc.WhiteBalance_WhiteAt(3, 4);
  EXPECT_EQ(proc.GetUndoCaption(0), "WhiteBalance_WhiteAt 3, 4");
  delete view;

  // With four rows, each row is a quarter of the work, which gives the steps of 25.
  TKQBitmap b(2, 4, kq24RGB);
  auto p = TPictrelProc::CreateFromBitmap(&b);
  std::vector<int> got;
  p->OnProgress = [&](TObject*, int per) { got.push_back(per); };
  p->WhiteBalance_GrayWorld();
  EXPECT_EQ(got, (std::vector<int>{0, 25, 50, 75, 100}));
}

// Equalise, then the nearest reference level (the lowest on ties), against
// the same two mappings computed by numpy for a plasma image and a gradient.
TEST(MatchHistogram, EqualsNumpy) {
  KQ_REQUIRE_PEERS("convert", "/usr/bin/python3");
  TKQBitmap target, ref;
  ASSERT_TRUE(FromMagick("-size 48x32 -seed 2 plasma:fractal", 48, 32, target));
  ASSERT_TRUE(FromMagick("-size 48x32 gradient:navy-orange", 48, 32, ref));
  // Python gets one picture 64 rows high, target above reference, and splits it at row 32.
  // Appending the samples works because both are 48 wide.
  kqtest::TSamples both = kqtest::Samples(target);
  const kqtest::TSamples r = kqtest::Samples(ref);
  both.v.insert(both.v.end(), r.v.begin(), r.v.end());
  both.h *= 2;
  // S is truncated but R is not, and argmin returns the first minimum, hence the lowest level on a
  // tie. The reference is stacked back under the result, so only the first half of the answer is
  // compared.
  const kqtest::TSamples want = kqtest::PythonPeer(both, R"(
t = img[:32].astype(int); r = img[32:].astype(int); out = t.copy(); n = 48 * 32
for c in range(3):
    S = np.trunc((255.0 / n) * np.cumsum(np.bincount(t[:, :, c].ravel(), minlength=256)))
    R = (255.0 / n) * np.cumsum(np.bincount(r[:, :, c].ravel(), minlength=256))
    M = np.array([np.argmin(np.abs(i - R)) for i in range(256)])
    out[:, :, c] = M[S.astype(int)[t[:, :, c]]]
out = np.vstack([out, r]))",
                                                   1);
  ASSERT_FALSE(want.v.empty()) << "numpy did not run";
  KQMatchHistogram(&ref, &target);
  const kqtest::TSamples got = kqtest::Samples(target);
  ASSERT_EQ(got.v.size() * 2, want.v.size());
  EXPECT_TRUE(std::equal(got.v.begin(), got.v.end(), want.v.begin()));

  // kq48RGB through the high bytes (the low ones ignored) gives the same
  // levels, times 257.
  TKQBitmap wide(48, 32, kq48RGB);
  // KQMatchHistogram has overwritten target, so its source is made again; the fixed seed gives the
  // same picture.
  TKQBitmap plain;
  ASSERT_TRUE(FromMagick("-size 48x32 -seed 2 plasma:fractal", 48, 32, plain));
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x) {
      const TRGB c = plain.GetPixelRGB24(x, y);
      // Red's low byte is 0 to 199, taken from green, so a result that depended on it could show.
      // Multiplying by 257 repeats a byte in both halves.
      wide.SetPixelRGB48(
          x, y,
          TRGB48{static_cast<uint16_t>(c.r * 256 + c.g % 200), static_cast<uint16_t>(c.g * 257),
                 static_cast<uint16_t>(c.b * 257)});
    }
  KQMatchHistogram(&ref, &wide);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x) {
      const TRGB c = target.GetPixelRGB24(x, y);
      ASSERT_EQ(wide.GetPixelRGB48(x, y),
                (TRGB48{static_cast<uint16_t>(c.r * 257), static_cast<uint16_t>(c.g * 257),
                        static_cast<uint16_t>(c.b * 257)}))
          << x << "," << y;
    }
}

TEST(MatchHistogram, WhatChangesNothing) {
  TKQBitmap target;
  Fill24(target, 2, 1, {RGB(1, 2, 3), RGB(200, 100, 50)});
  const std::vector<TRGB> in = Pixels24(target);
  TKQBitmap grey(2, 2, kq8g), empty;
  // All three calls share one target, so a change made by an unusable reference would still be
  // there at the single check below.
  KQMatchHistogram(&grey, &target);
  KQMatchHistogram(&empty, &target);
  KQMatchHistogram(nullptr, &target);
  EXPECT_EQ(Pixels24(target), in);
  TKQBitmap ref;
  Fill24(ref, 1, 1, {RGB(9, 9, 9)});
  KQMatchHistogram(&ref, &empty);
  KQMatchHistogram(&ref, nullptr);
  EXPECT_EQ(empty.Width(), 0);
}
