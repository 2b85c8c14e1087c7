// Lens, wave, rounded corners, radial stretch, reflection and bump mapping.

#include "proc/geometric_effects.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/bitmap.h"
#include "proc/pictrel_proc.h"

namespace {

// A kq24RGB picture in which every pixel differs from its neighbours.
std::unique_ptr<TKQBitmap> Pattern(int w, int h) {
  auto b = std::make_unique<TKQBitmap>(w, h, kq24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b->SetPixels(x, y, TRGB{uint8_t(x * 37 + y * 11), uint8_t(x * 5 + y * 23), uint8_t(x * y)});
  return b;
}

// Reads row by row, so pixel (x, y) of a picture w wide sits at index y * w + x; the tests look up
// expected colours that way.
std::vector<TRGB> Pixels(TKQBitmap& b) {
  std::vector<TRGB> v;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) v.push_back(b.Pixels(x, y));
  return v;
}

}  // namespace

TEST(Lens, ChangesOnlyTheEllipseOfTheClampedBox) {
  // Indexes below 1, or a box without width or height: nothing.
  struct NoOp {
    int cx, cy, w, h;
    double r;
  } noOps[] = {{10, 10, 12, 12, 0.5},
               {10, 10, 12, 12, -0.9},
               {10, 10, 1, 12, 2},
               {10, 10, 12, 0, 2},
               {-50, -50, 10, 10, 2}};
  for (const NoOp& c : noOps) {
    auto b = Pattern(20, 16);
    const auto before = Pixels(*b);
    KQApplyLens(b.get(), c.cx, c.cy, c.w, c.h, c.r, nullptr, {});
    EXPECT_EQ(Pixels(*b), before) << c.w << "x" << c.h << " R " << c.r;
  }
  // A box that passes the top left corner is clamped to (0, 0)..(8, 7).
  for (double r : {2.0, -1.5}) {
    auto b = Pattern(20, 16);
    const auto before = Pixels(*b);
    KQApplyLens(b.get(), 2, 1, 12, 12, r, nullptr, {});
    // Half the clamped box, 8 / 2 and 7 / 2. Unclamped, the box would run from 2 - 6 = -4 to 8
    // across and from 1 - 6 = -5 to 7 down.
    const double a = 4, bb = 3.5;
    int changed = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 20; ++x) {
        // Pixel centres measured from the ellipse centre, with Y pointing up: pixel (0, 0) gives X
        // = -3.5, Y = 3.
        const double X = x - a + 0.5, Y = -(y - bb) - 0.5;
        // The ellipse equation multiplied by bb squared. For (0, 0) the left side is about 2.87
        // against Y * Y = 9, so that corner of the box must stay untouched.
        const bool inEllipse = x < 8 && y < 7 && bb * bb - bb * bb * X * X / (a * a) > Y * Y;
        if (!inEllipse)
          EXPECT_EQ(b->Pixels(x, y), before[y * 20 + x]) << x << "," << y;
        else
          changed += b->Pixels(x, y) != before[y * 20 + x];
      }
    // A pixel inside may still sample its own colour, so one visible change is enough.
    EXPECT_GT(changed, 0) << r;
  }
}

TEST(Lens, RefractionOfOneLeavesPointsInPlace) {
  double rx, ry;
  KQLensRefract(1.5, -2.0, 5, 4, 1, rx, ry);
  EXPECT_NEAR(rx, 1.5, 1e-9);
  EXPECT_NEAR(ry, -2.0, 1e-9);
  KQLensRefract(0, 0, 5, 4, 3, rx, ry);  // the centre stays
  EXPECT_NEAR(rx, 0, 1e-9);
  EXPECT_NEAR(ry, 0, 1e-9);
}

TEST(Wave, NoOpsAndReflectiveRings) {
  struct NoOp {
    int w, h, amplitude, wavelength;
  } noOps[] = {{21, 21, 0, 4}, {21, 21, 3, 0}, {1, 21, 3, 4}, {21, 1, 3, 4}};
  for (const NoOp& c : noOps) {
    auto b = Pattern(c.w, c.h);
    const auto before = Pixels(*b);
    KQApplyWave(b.get(), c.amplitude, c.wavelength, nullptr, {}, false, 0);
    EXPECT_EQ(Pixels(*b), before) << c.w << "x" << c.h;
  }
  // Centre (10, 10), wavelength 4: |sin| = 1 at radius 2 (and 6), so those
  // pixels sample themselves; at radius 4 the sine is 0 and they take the centre.
  auto b = Pattern(21, 21);
  const auto before = Pixels(*b);
  // Of the pixels checked next, (12, 10) and (8, 10) lie at radius 2, (10, 4) and (16, 10) at
  // radius 6.
  KQApplyWave(b.get(), 1, 4, nullptr, {}, true, 0);
  for (auto [x, y] : {std::pair{12, 10}, {8, 10}, {10, 4}, {16, 10}})
    EXPECT_EQ(b->Pixels(x, y), before[y * 21 + x]) << x << "," << y;
  EXPECT_EQ(b->Pixels(14, 10), before[10 * 21 + 10]);
}

namespace {

// Rounded corners worked out point by point: every sampled point clears its rectangles.
std::vector<uint8_t> ReferenceCorners(int W, int H, int rw, int rh) {
  std::vector<uint8_t> a(size_t(W) * H, 255);
  const int n = rw + rh;
  std::vector<TKQPoint> pts(n);
  // Clears a pixel and its mirror image in the same row, so two curves serve four corners.
  const auto clear = [&](int x, int y) {
    a[size_t(y) * W + x] = 0;
    a[size_t(y) * W + (W - 1 - x)] = 0;
  };
  KQBezierPoints({0, rh}, {0, 0}, {rw, 0}, n, pts.data(), {rw, 0});
  // A point clears the rectangle from (0, 0) to itself, both ends included. std::min keeps the
  // loops inside the picture when a radius exceeds its size.
  for (const TKQPoint& p : pts)
    for (int y = 0; y <= std::min(p.Y, H - 1); ++y)
      for (int x = 0; x <= std::min(p.X, W - 1); ++x) clear(x, y);
  // These coordinates count from the far corner (W, H), one past the last pixel, hence the - 1
  // below: with W = 30 a point at X = 30 clears column 29. std::max holds the start at 0 when W -
  // rw is negative, as with 12 - 20 = -8.
  KQBezierPoints({W, H - rh}, {W, H}, {W - rw, H}, n, pts.data(), {W - rw, H});
  for (const TKQPoint& p : pts)
    for (int y = std::max(p.Y, 1) - 1; y < H; ++y)
      for (int x = std::max(p.X, 1) - 1; x < W; ++x) clear(x, y);
  return a;
}

}  // namespace

TEST(RoundImage, ClearsTheSameCornersAsEverySampledRectangle) {
  struct Case {
    int w, h, rw, rh;
  } cases[] = {{30, 20, 10, 10}, {30, 20, 4, 9}, {12, 9, 20, 3}, {7, 7, 30, 30}, {1, 1, 1, 1}};
  for (const Case& c : cases) {
    auto b = Pattern(c.w, c.h);
    KQApplyRoundImage(b.get(), c.rw, c.rh);
    ASSERT_TRUE(b->HasAlphaChannel());
    const std::vector<uint8_t> want = ReferenceCorners(c.w, c.h, c.rw, c.rh);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        ASSERT_EQ(b->Alpha(x, y), want[size_t(y) * c.w + x])
            << c.w << "x" << c.h << " r " << c.rw << "," << c.rh << " at " << x << "," << y;
  }
  auto b = Pattern(30, 20);
  KQApplyRoundImage(b.get(), 10, 10);
  for (auto [x, y] : {std::pair{0, 0}, {29, 0}, {0, 19}, {29, 19}}) EXPECT_EQ(b->Alpha(x, y), 0);
  EXPECT_EQ(b->Alpha(15, 10), 255);
  EXPECT_FALSE(b->AlphaChannel()->Full());
}

// One radius of zero or less is enough to stop the effect, and no alpha channel is left behind.
TEST(RoundImage, NonPositiveRadiiChangeNothing) {
  for (auto [rw, rh] : {std::pair{0, 10}, {10, 0}, {-5, 10}, {10, -5}, {-3, -3}}) {
    auto b = Pattern(10, 10);
    KQApplyRoundImage(b.get(), rw, rh);
    EXPECT_FALSE(b->HasAlphaChannel()) << rw << "," << rh;
  }
}

TEST(RadialStretch, IdentityAndCentre) {
  auto b = Pattern(11, 8);
  b->AlphaChannel()->Fill(200);
  // One odd alpha value among the 200s shows whether alpha moves with the pixels: the identity
  // must keep it, the collapse to the centre must replace it with 200.
  b->SetAlpha(3, 2, 17);
  const auto before = Pixels(*b);
  // The last twelve numbers form groups of four for red, green and blue. The fourth of a group
  // scales the sampled radius: 1 is the identity, 0 the centre, 2 twice as far out.
  KQApplyRadialStretch(b.get(), nullptr, {}, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1);
  EXPECT_EQ(Pixels(*b), before);
  EXPECT_EQ(b->Alpha(3, 2), 17);
  // Every pixel samples the centre (5, 4), channel by channel and alpha alike.
  KQApplyRadialStretch(b.get(), nullptr, {}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 11; ++x) {
      EXPECT_EQ(b->Pixels(x, y), before[4 * 11 + 5]);
      EXPECT_EQ(b->Alpha(x, y), 200);
    }
  // Red from twice the radius: the corners sample outside and go to 0; the
  // other channels stay.
  auto c = Pattern(11, 8);
  const auto orig = Pixels(*c);
  KQApplyRadialStretch(c.get(), nullptr, {}, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1);
  EXPECT_EQ(c->Pixels(0, 0).r, 0);
  EXPECT_EQ(c->Pixels(0, 0).g, orig[0].g);
  EXPECT_EQ(c->Pixels(6, 4).r, orig[4 * 11 + 7].r);
}

TEST(Reflection, MirrorsBelowWithFadingAlpha) {
  const int H = 6;
  auto b = Pattern(5, H);
  b->AlphaChannel()->Fill(200);
  const auto before = Pixels(*b);
  auto proc = TPictrelProc::CreateFromBitmap(b.get());
  proc->Reflection(0, 255, 100);
  ASSERT_EQ(b->Height(), 2 * H);
  for (int r = 0; r < H; ++r)
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(b->Pixels(x, r), before[r * 5 + x]);
      // Row r reappears at 2 * H - 1 - r: row 5 lands directly below itself in row 6, and row 0 at
      // the very bottom in row 11.
      EXPECT_EQ(b->Pixels(x, 2 * H - 1 - r), before[r * 5 + x]);
      // The integer division truncates: row 5 gives 1000 / 6 = 166.
      EXPECT_EQ(b->Alpha(x, 2 * H - 1 - r), r * 200 / H) << r;  // Trunc(r / H x a)
    }
  EXPECT_EQ(b->Alpha(0, 2 * H - 1), 0);

  // Half the percentage fades sooner; minAlpha and maxAlpha bound the result.
  auto c = Pattern(3, 4);
  // No alpha was set, so 255 is what gets scaled. Row 3 gives (0.75 - 0.5) x 255 = 63.75, cut to
  // 63; rows 0 to 2 come to zero or less and are raised to 30.
  KQApplyReflection(c.get(), 30, 100, nullptr, {}, 50);
  const int want[4] = {30, 30, 30, 63};  // rows 0..3: max(30, min(100, Trunc((r/4 - 0.5) x 255)))
  for (int r = 0; r < 4; ++r) EXPECT_EQ(c->Alpha(1, 7 - r), want[r]) << r;
}

TEST(BumpMapping, LampAndFormats) {
  auto b = Pattern(9, 7);
  const auto before = Pixels(*b);
  KQApplyBumpMapping(b.get(), 3, 3, 0, 5, 50, TRGB{255, 255, 255}, 0, 0, 9, 7, nullptr, {});
  EXPECT_EQ(Pixels(*b), before);

  // One pixel lit from itself: no slope, the table's centre entry 253.
  struct Case {
    // Percentage of the original colour kept: 0 gives the light alone, 100 the input. With 50, red
    // is 10 / 2 = 5, as that light has no red.
    int pcf;
    TRGB colour, in, out;
  } cases[] = {{0, {255, 255, 255}, {10, 20, 30}, {253, 253, 253}},
               {50, {0, 0, 255}, {10, 20, 30}, {5, 10, 142}},  // 15 + 126.5 -> 142 (even)
               {100, {255, 255, 255}, {10, 21, 30}, {10, 21, 30}}};
  for (const Case& c : cases) {
    TKQBitmap one(1, 1, kq24RGB);
    one.SetPixels(0, 0, c.in);
    KQApplyBumpMapping(&one, 0, 0, 1, 1, c.pcf, c.colour, 0, 0, 1, 1, nullptr, {});
    EXPECT_EQ(one.Pixels(0, 0), c.out) << c.pcf;
  }
}

TEST(GeometricEffects, OtherFormatsAreLeftAlone) {
  TKQBitmap g(12, 10, kq8g);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) g.SetPixelByte(x, y, uint8_t(x * 20 + y));
  const auto before = Pixels(g);
  KQApplyLens(&g, 6, 5, 8, 8, 2, nullptr, {});
  KQApplyWave(&g, 3, 4, nullptr, {}, false, 0);
  // All-zero factors would spread the centre pixel over a kq24RGB picture, and the reflection
  // below would double its height, so both pixels and height are compared at the end.
  KQApplyRadialStretch(&g, nullptr, {}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  KQApplyReflection(&g, 0, 255, nullptr, {}, 100);
  KQApplyBumpMapping(&g, 1, 1, 4, 4, 50, TRGB{255, 255, 255}, 0, 0, 12, 10, nullptr, {});
  EXPECT_EQ(Pixels(g), before);
  EXPECT_EQ(g.Height(), 10);
}
