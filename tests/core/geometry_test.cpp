/*
 * Pins the results of the KQ geometry functions with small inputs that can be worked out by hand,
 * many of them as tables run through one loop. The y axis grows downwards, as on a screen, so a
 * line's angle grows as it turns up. Results often come back through reference arguments, so plain
 * locals are handed in and compared afterwards. The orientation tests fill a bitmap with a
 * position-dependent pattern, turn it in place and check where the pixels went.
 */
#include "core/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "bitmap_test_support.h"
#include "core/bitmap.h"

namespace {

constexpr double kPi = std::numbers::pi;

// The snap value acts as one extra stop: 110 lies between 100 and the next step 125, so zooming in
// halts there, while 130 lies beyond 125 and is passed over. A snap of 0 lies outside each step
// here and changes nothing.
TEST(GeometryTest, NextZoomSteps) {
  struct Case {
    bool in;
    double current, snap, expected;
  } cases[] = {
      {true, 100, 0, 125},
      {false, 100, 0, 75},
      {true, 25, 0, 50},
      {false, 25, 0, 20},
      {true, 300, 0, 400},
      {false, 6, 0, 5},
      {false, 5, 0, 1},
      {true, 100, 110, 110},
      {true, 3, 0, 5},
      {true, 299, 0, 400},
      {false, 310, 0, 300},
      {false, 100, 90, 90},
      // a snap equal to the current zoom, or outside the step, is passed by
      {true, 100, 100.5, 125},
      {true, 100, 130, 125},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KQNextZoom(c.in, c.current, c.snap), c.expected)
        << (c.in ? "in from " : "out from ") << c.current << " snap " << c.snap;
}

TEST(GeometryTest, Angles) {
  // Whole turns come off and the sign stays: -390 becomes -30, not 330. The ends differ, since
  // -360 is left as it is while 720 folds to 0.
  struct Norm {
    double deg, expected;
  } norms[] = {{370, 10}, {-30, -30}, {-390, -30}, {-360, -360}, {0, 0}, {720, 0}, {359.5, 359.5}};
  for (const Norm& n : norms) EXPECT_DOUBLE_EQ(KQNormalizeAngle(n.deg), n.expected) << n.deg;

  EXPECT_DOUBLE_EQ(KQLineAngle(0, 0, 1, -1), kPi / 4);
  // Down and to the right gives 7 pi/4 and not -pi/4: the angle counts on through the full turn
  // instead of going negative.
  EXPECT_DOUBLE_EQ(KQLineAngle(0, 0, 1, 1), 7 * kPi / 4);
  EXPECT_EQ(KQLineAngle(0, 0, 0, -5), kPi / 2);
  EXPECT_EQ(KQLineAngle(0, 0, 0, 5), 3 * kPi / 2);
  EXPECT_EQ(KQLineAngle(0, 0, -3, 0), kPi);
  EXPECT_EQ(KQLineAngle(4, 4, 4, 4), 0);

  EXPECT_DOUBLE_EQ(KQArcCos(-1), kPi);
  EXPECT_EQ(KQArcCos(1), 0);
  EXPECT_DOUBLE_EQ(KQArcCos(1.5), 0);  // beyond the domain: no NaN

  EXPECT_DOUBLE_EQ(KQVertexAngle(0, 0, 5, 0, 10, 0), kPi);
  // The turn direction decides between the angle and its complement.
  EXPECT_NEAR(KQVertexAngle(0, 10, 0, 0, 10, 0), kPi / 2, 1e-12);
  // The same right angle with its outer points swapped: the turn goes the other way and gives the
  // rest of the circle.
  EXPECT_NEAR(KQVertexAngle(10, 0, 0, 0, 0, 10), 3 * kPi / 2, 1e-12);

  EXPECT_DOUBLE_EQ(KQAngleBetween(0, 0, 10, 0, 10, 10), kPi / 2);
  EXPECT_EQ(KQAngleBetween(0, 0, 0, 0, 10, 10), 0);  // zero vector
}

// The sign tells on which side of the line P0-P1 the third point lies; points on that line are
// told apart by their position along it. In the last row the cross product has a magnitude of 2^63
// - 2^32, which only just fits a signed 64-bit integer.
TEST(GeometryTest, Orientation) {
  struct Case {
    int x0, y0, x1, y1, x2, y2, expected;
  } cases[] = {
      {0, 0, 10, 0, 10, 10, 1},
      {0, 0, 10, 0, 10, -10, -1},
      {0, 0, 5, 0, 10, 0, 1},                                        // P2 beyond P1
      {0, 0, 10, 0, 5, 0, 0},                                        // P2 between
      {0, 0, 10, 0, -5, 0, -1},                                      // P2 behind P0
      {-2147483647, 0, 2147483647, 1, 2147483647, -2147483647, -1},  // no overflow
  };
  for (const Case& c : cases)
    EXPECT_EQ(KQCCW(c.x0, c.y0, c.x1, c.y1, c.x2, c.y2), c.expected) << c.x2 << "," << c.y2;
}

// Offsets close to an axis lose their small part, the others go onto a diagonal. When both parts
// have the same sign, the larger signed number sets the length: (40, 60) grows to 60, but (-40,
// -60) shrinks to -40.
TEST(GeometryTest, SnapLine45) {
  struct Case {
    int x, y, ex, ey;
  } cases[] = {
      {100, 10, 100, 0},  {40, 60, 60, 60},   {10, 100, 0, 100}, {-40, -60, -40, -40},
      {50, -40, 50, -50}, {-50, 40, -50, 50}, {0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    int x = c.x, y = c.y;
    KQSnapLine45(0, 0, x, y);
    EXPECT_EQ(x, c.ex) << c.x << "," << c.y;
    EXPECT_EQ(y, c.ey) << c.x << "," << c.y;
  }
}

TEST(GeometryTest, RectanglesAndPolygons) {
  EXPECT_TRUE(KQPointInRect(10, 10, 0, 0, 10, 10));
  EXPECT_FALSE(KQPointInRect(11, 10, 0, 0, 10, 10));
  EXPECT_TRUE(KQPointInUnorderedRect(5, 5, 10, 10, 0, 0));
  // The first rectangle is given bottom-right corner first. Sharing the single point (5, 5) counts
  // as meeting.
  EXPECT_TRUE(KQRectsIntersect(20, 20, 5, 5, 0, 0, 5, 5));
  EXPECT_FALSE(KQRectsIntersect(20, 20, 6, 6, 0, 0, 5, 5));
  EXPECT_EQ(KQRectInRect(0, 0, 100, 100, 10, 10, 20, 20), 2);
  EXPECT_EQ(KQRectInRect(0, 0, 100, 100, 90, 10, 120, 20), 1);
  EXPECT_EQ(KQRectInRect(0, 0, 100, 100, 200, 200, 300, 300), 0);
  TRect r{5, 5, 6, 6};
  KQRectAddPoint(r, -1, 9);
  EXPECT_EQ(r, (TRect{-1, 5, 6, 9}));

  const TKQPoint square[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  // The last argument is the index of the last vertex, not a count: with three vertices the shape
  // would be a triangle and (0, 5) would lie outside it.
  EXPECT_TRUE(KQPointInPolygon(0, 5, square, 3));    // left edge: inside
  EXPECT_FALSE(KQPointInPolygon(10, 5, square, 3));  // right edge: outside
  EXPECT_TRUE(KQPointInPolygon(5, 5, square, 3));
  EXPECT_FALSE(KQPointInPolygon(5, 10, square, 3));
  // Doubled in view coordinates and moved by 100.
  EXPECT_TRUE(KQPointInScaledPolygon(119, 119, square, 2, 2, 100, 100, 0, 0, 4));
  EXPECT_FALSE(KQPointInScaledPolygon(121, 119, square, 2, 2, 100, 100, 0, 0, 4));

  TKQPoint pts[] = {{10, 0}, {0, 10}};
  KQRotatePoints(pts, 1, 0, 0, 90);  // counter-clockwise on the screen: right turns up
  EXPECT_EQ(pts[0], (TKQPoint{0, -10}));
  EXPECT_EQ(pts[1], (TKQPoint{10, 0}));

  TKQPoint curve[4];
  KQBezierPoints({0, 0}, {0, 0}, {10, 10}, 4, curve, {10, 10});
  // At t = 1/2 the cubic gives 3.75 + 1.25 = 5. Finding that at index 1 of 4, with the end at
  // index 3, means the points lie at quarters of t and the start is not stored.
  EXPECT_EQ(curve[1], (TKQPoint{5, 5}));
  EXPECT_EQ(curve[3], (TKQPoint{10, 10}));
}

TEST(GeometryTest, DistancesToOutlines) {
  EXPECT_DOUBLE_EQ(KQDistanceToRect(5, 20, 0, 0, 10, 10, false, 1), 10);
  EXPECT_DOUBLE_EQ(KQDistanceToRect(5, 5, 0, 0, 10, 10, false, 1), 5);
  EXPECT_DOUBLE_EQ(KQDistanceToRect(5, 5, 0, 0, 10, 10, true, 1), 0);
  // The edge is 3 away and a pen of 5 covers 2 beyond it, which leaves 1.
  EXPECT_DOUBLE_EQ(KQDistanceToRect(5, 13, 0, 0, 10, 10, false, 5), 1);  // wide pen reaches
  EXPECT_DOUBLE_EQ(KQDistanceToRect(5, 5, 0, 0, 10, 10, false, -2), 2147483647.0);
  EXPECT_NEAR(KQDistanceToEllipse(100, 50, 0, 0, 100, 100, false, 1), 0, 1.0);
  // The outline is sampled sparsely when not filled: chords sit a little inside.
  EXPECT_NEAR(KQDistanceToEllipse(50, 50, 0, 0, 100, 100, false, 1), 50, 2.0);
  EXPECT_EQ(KQDistanceToEllipse(50, 50, 0, 0, 100, 100, true, 1), 0);
  // A huge ellipse is answered without sampling billions of points.
  EXPECT_GE(KQDistanceToEllipse(0, 0, -2000000000, -2000000000, 2000000000, 2000000000, true, 1),
            0);
}

TEST(GeometryTest, FittingIntoABox) {
  int32_t w = 0, h = 0;
  KQFitSize(400, 200, 100, 100, w, h);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 50);
  KQFitSize(10, 1000, 100, 100, w, h);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 100);

  int32_t vw, vh, sw, sh;
  KQFitSizeClipped(400, 200, 100, 100, vw, vh, 0, sw, sh);
  EXPECT_EQ(sw, 100);
  EXPECT_EQ(sh, 50);
  EXPECT_EQ(vw, 100);
  EXPECT_EQ(vh, 50);
  // sw and sh are the scaled size, vw and vh the part inside the box. Filling the box takes a
  // scale of 1/2, giving 200 by 100, of which exactly the allowed 50 percent of the width is cut.
  KQFitSizeClipped(400, 200, 100, 100, vw, vh, 50, sw, sh);  // half the width may fall out
  EXPECT_EQ(sw, 200);
  EXPECT_EQ(sh, 100);
  EXPECT_EQ(vw, 100);
  EXPECT_EQ(vh, 100);
  KQFitSizeClipped(0, 200, 100, 100, vw, vh, 50, sw, sh);
  EXPECT_EQ(sw, 0);
  EXPECT_EQ(vh, 0);

  // Centring halves the spare room: 40 by 20 in a box of 100 leaves 60 and 80, so it starts at
  // (30, 40). Filling takes the larger of the two scales and runs past the box, to x 200.
  struct Case {
    int32_t w, h, boxW, boxH;
    bool enlarge, shrink, centre, fill;
    TRect expected;
  } cases[] = {
      {400, 200, 100, 100, false, true, true, false, {0, 25, 100, 75}},
      {40, 20, 100, 100, false, true, true, false, {30, 40, 70, 60}},    // kept small
      {40, 20, 100, 100, true, true, false, false, {0, 0, 100, 50}},     // enlarged
      {400, 200, 100, 100, false, true, false, true, {0, 0, 200, 100}},  // filling
      {400, 200, 0, 100, true, true, true, false, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    TRect r{};
    KQFitImageRect(c.w, c.h, c.boxW, c.boxH, 0, 0, c.enlarge, c.shrink, c.centre, c.centre, 0,
                   c.fill, r);
    EXPECT_EQ(r, c.expected) << c.w << "x" << c.h << " in " << c.boxW << "x" << c.boxH;
  }
  KQFitImageSize(400, 200, 300, 300, true, false, w, h);
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 150);
}

TEST(GeometryTest, AspectCrop) {
  struct Case {
    TRect area;
    double rw, rh;
    bool inside;
    TRect expected;
  } cases[] = {
      {{0, 0, 100, 100}, 2, 1, true, {0, 25, 100, 75}},
      {{0, 0, 100, 100}, 1, 2, true, {25, 0, 75, 100}},
      {{0, 0, 100, 50}, 1, 1, false, {0, -25, 100, 75}},  // encloses: grows both ways
      {{10, 10, 60, 20}, 1, 1, false, {10, -10, 60, 40}},
      {{80, 0, 140, 20}, 1, 1, true, {80, 0, 100, 20}},  // clipped to the image
      {{0, 0, 100, 100}, 0, 1, true, {0, 0, 100, 100}},  // no ratio: the area
  };
  for (const Case& c : cases) {
    TRect r{};
    KQAspectCropRect(c.area, 100, 100, c.rw, c.rh, c.inside, r);
    EXPECT_EQ(r, c.expected) << c.area.Left << "," << c.area.Top << " " << c.rw << ":" << c.rh;
  }
}

// Orientation: every value against the pixel map it stands for.
class OrientationTest : public BitmapFixture {};

TEST_F(OrientationTest, EveryOrientationMovesPixelsAndAlpha) {
  constexpr int32_t W = 40, H = 30;
  // Target (x, y) of a source pixel (sx, sy) for each EXIF value.
  auto expectedSource = [&](int o, int32_t x, int32_t y, int32_t& sx, int32_t& sy) {
    // Maps backwards, from a place in the turned bitmap to the source pixel that belongs there.
    // For value 6, target (0, 0) reads source (0, 29), the bottom-left corner.
    switch (o) {
      case 2:
        sx = W - 1 - x, sy = y;
        break;
      case 3:
        sx = W - 1 - x, sy = H - 1 - y;
        break;
      case 4:
        sx = x, sy = H - 1 - y;
        break;
      case 5:
        sx = y, sy = x;
        break;  // transpose
      case 6:
        sx = y, sy = H - 1 - x;
        break;  // clockwise
      case 7:
        sx = W - 1 - y, sy = H - 1 - x;
        break;  // transverse
      case 8:
        sx = W - 1 - y, sy = x;
        break;  // counter-clockwise
      default:
        sx = x, sy = y;
        break;
    }
  };
  for (TKQPixelFormat pf : {kq24RGB, kq8g, kq1g, kq48RGB}) {
    for (int o = 1; o <= 9; ++o) {
      TKQBitmap b(W, H, pf);
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
          const uint8_t v = static_cast<uint8_t>((x * 7 + y * 13) & 0xFF);
          b.SetPixels(x, y,
                      pf == kq1g ? TRGB{0, 0, uint8_t((x + 2 * y) % 3 == 0 ? 255 : 0)}
                                 : TRGB{v, uint8_t(x), uint8_t(y)});
          b.SetAlpha(x, y, static_cast<uint8_t>(x * 6 + y));
        }
      // Copied before the turn, because KQApplyOrientation works in place. Comparing with what the
      // copy reads back allows for formats that store fewer bits than were written.
      TKQBitmap original(&b);
      KQApplyOrientation(&b, o);
      const bool swap = o >= 5 && o <= 8;
      // Fatal on a mismatch: the loops below take their bounds from these sizes and would index
      // the copy outside its area.
      ASSERT_EQ(b.Width(), swap ? H : W) << o;
      ASSERT_EQ(b.Height(), swap ? W : H) << o;
      ASSERT_EQ(b.PixelFormat(), pf);
      ASSERT_TRUE(b.HasAlphaChannel());
      for (int32_t y = 0; y < b.Height(); ++y)
        for (int32_t x = 0; x < b.Width(); ++x) {
          int32_t sx, sy;
          expectedSource(o, x, y, sx, sy);
          ASSERT_EQ(b.Pixels(x, y), original.Pixels(sx, sy))
              << FormatName(pf) << " orientation " << o << " at " << x << "," << y;
          ASSERT_EQ(b.Alpha(x, y), original.Alpha(sx, sy)) << o;
        }
    }
  }
}

TEST_F(OrientationTest, ClockwiseTurnOfAFileHeldBitmap) {
  // Has to come before the bitmap is made, which is then checked to be held in a file.
  UseFiles();
  TKQBitmap b(40, 30, kq24RGB);
  ASSERT_EQ(b.Location(), kqFile);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) b.SetPixels(x, y, TRGB{uint8_t(x), uint8_t(y), 9});
  KQApplyOrientation(&b, 6);
  ASSERT_EQ(b.Width(), 30);
  ASSERT_EQ(b.Height(), 40);
  // The left column, read upwards, is now the top row.
  for (int32_t x = 0; x < 30; ++x) EXPECT_EQ(b.Pixels(x, 0), (TRGB{0, uint8_t(29 - x), 9}));
}

}  // namespace
