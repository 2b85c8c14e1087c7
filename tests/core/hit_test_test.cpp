#include <gtest/gtest.h>

#include <cmath>

#include "core/hit_test.h"

TEST(HitTest, IntFloor) {
  const std::pair<long double, int32_t> cases[] = {
      {-2.5L, -3}, {2.5L, 2}, {-3.0L, -3}, {0.0L, 0}, {-0.25L, -1}, {7.999L, 7}};
  for (auto [x, r] : cases) EXPECT_EQ(KQIntFloor(x), r) << static_cast<double>(x);
}

TEST(HitTest, PointDistance) {
  EXPECT_DOUBLE_EQ(KQPointDistance(0, 0, 3, 4), 5.0);
  // Squares beyond 46,340 would overflow 32 bits.
  EXPECT_DOUBLE_EQ(KQPointDistance(0, 0, 60000, 80000), 100000.0);
  EXPECT_DOUBLE_EQ(KQPointDistance(-2000000000, 0, 2000000000, 0), 4e9);
}

TEST(HitTest, SegmentDistance) {
  struct Case {
    int32_t px, py, x1, y1, x2, y2;
    double expected;
  };
  const Case cases[] = {
      {0, 0, 3, 4, 3, 4, 5},                  // degenerate segment
      {5, 5, 0, 0, 10, 0, 5},                 // foot inside the segment
      {-3, 4, 0, 0, 10, 0, 5},                // before the start
      {13, -4, 0, 0, 10, 0, 5},               // past the end
      {-100000, 0, 0, 0, 10, 0, 1000000},     // beyond the 45,000 limit
      {20, 100000, 0, 0, 10, 0, 1000000},
      {0, 60000, 0, 0, 0, 70000, 0},          // large coordinates stay exact
      {50000, 50000, 0, 0, 100000, 100000, 0},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(KQPointSegmentDistance(c.px, c.py, c.x1, c.y1, c.x2, c.y2), c.expected, 1e-9)
        << c.px << "," << c.py;
}

TEST(HitTest, LineDistance) {
  EXPECT_NEAR(KQPointLineDistance(5, 7, 0, 0, 10, 0), 7, 1e-12);
  EXPECT_NEAR(KQPointLineDistance(0, 0, 1, -1, -1, 1), 0, 1e-12);
  EXPECT_NEAR(KQPointLineDistance(0, 0, 70000, 0, 70000, 80000), 70000, 1e-6);
}

TEST(HitTest, PolylineDistance) {
  const TKQPoint square[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const TKQPoint one[] = {{3, 4}};
  // Count 1: no segment unless closed, then the single point.
  EXPECT_EQ(KQPointPolylineDistance(0, 0, one, 1, 0, 0, 0, 0, 1, 1, 1, false), 1000000);
  EXPECT_DOUBLE_EQ(KQPointPolylineDistance(0, 0, one, 1, 0, 0, 0, 0, 1, 1, 1, true), 5);
  EXPECT_EQ(KQPointPolylineDistance(0, 0, square, 0, 0, 0, 0, 0, 1, 1, 1, true), 1000000);
  // The closing edge (0,10)-(0,0) only counts when closed.
  EXPECT_DOUBLE_EQ(KQPointPolylineDistance(-2, 5, square, 4, 0, 0, 0, 0, 1, 1, 1, true), 2);
  EXPECT_DOUBLE_EQ(KQPointPolylineDistance(-2, 5, square, 4, 0, 0, 0, 0, 1, 1, 1, false),
                   std::sqrt(29.0));
  // Mapping: base, zoom and offset; 0.5 rounds to even.
  const TKQPoint seg[] = {{1, 0}, {3, 0}};
  EXPECT_DOUBLE_EQ(KQPointPolylineDistance(100, 7, seg, 2, 0, 0, 100, 7, 0.5, 1, 1, false), 0);
  EXPECT_DOUBLE_EQ(KQPointPolylineDistance(101, 7, seg, 2, 0, 0, 100, 7, 0.5, 1, 1, false), 0);
  EXPECT_DOUBLE_EQ(KQPointPolylineDistance(99, 7, seg, 2, 0, 0, 100, 7, 0.5, 1, 1, false), 1);
}

TEST(HitTest, PolylinePenWidth) {
  const TKQPoint seg[] = {{0, 0}, {10, 0}};
  // Width 3: the vertical offsets would run from 2 to 1, so nothing extra.
  EXPECT_DOUBLE_EQ(KQPointPolylineDistance(5, 3, seg, 2, 0, 0, 0, 0, 1, 1, 3, false), 3);
  // Width 6: offsets 2..3 below the line bring a point 3 below onto it.
  EXPECT_DOUBLE_EQ(KQPointPolylineDistance(5, 3, seg, 2, 0, 0, 0, 0, 1, 1, 6, false), 0);
  // ...but nothing above the line is tried.
  EXPECT_DOUBLE_EQ(KQPointPolylineDistance(5, -3, seg, 2, 0, 0, 0, 0, 1, 1, 6, false), 3);
}
