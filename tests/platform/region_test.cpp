/*
 * Checks regions, which are sets of whole pixels, against areas and bounding boxes worked out by
 * hand. Shapes are built from rectangles, ellipses, polygons and rounded rectangles, then
 * combined, moved and queried. Right and bottom edges lie outside a shape, so a rectangle from 0
 * to 10 holds ten columns, and curved or slanted outlines take a pixel by its centre at +0.5. The
 * last tests feed in missing, inverted and huge input, which has to end in an empty region, an
 * error or clamped bounds.
 */
#include "platform/region.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct ShapeCase {
  const char* name;
  TKQRegion rgn;
  int64_t area;
  TRect box;
};

TEST(Region, ShapesHaveKnownPixelCounts) {
  const std::vector<TPoint> square = {{10, 10}, {20, 10}, {20, 20}, {10, 20}};
  const std::vector<TPoint> triangle = {{0, 0}, {4, 0}, {0, 4}};
  // The checks after the loop pick the rounded rectangle by its index 7, so new rows belong at the
  // end. Each of its corners is a quarter of the 4x4 circle and loses one pixel: 100 - 4 = 96. An
  // empty shape reports a box of zeros, not the corners it was given.
  const ShapeCase cases[] = {
      {"rect", CreateRectRgn(0, 0, 10, 10), 100, {0, 0, 10, 10}},
      {"rect with swapped corners", CreateRectRgn(10, 10, 0, 0), 100, {0, 0, 10, 10}},
      {"empty rect", CreateRectRgn(5, 5, 5, 9), 0, {0, 0, 0, 0}},
      // Centres (0.5, 0.5) etc. lie 2.12 from the centre (2, 2): the four corners drop out.
      {"circle 4x4", CreateEllipticRgn(0, 0, 4, 4), 12, {0, 0, 4, 4}},
      {"ellipse 1 high", CreateEllipticRgn(0, 0, 6, 1), 6, {0, 0, 6, 1}},
      {"square polygon", CreatePolygonRgn(square.data(), 4, ALTERNATE), 100, {10, 10, 20, 20}},
      // Row y holds the centres with x + 0.5 < 4 - (y + 0.5): 3, 2, 1 and no pixels.
      {"triangle", CreatePolygonRgn(triangle.data(), 3, WINDING), 6, {0, 0, 3, 3}},
      {"round rect, 4x4 corners", CreateRoundRectRgn(0, 0, 10, 10, 4, 4), 96, {0, 0, 10, 10}},
      {"round rect without corners", CreateRoundRectRgn(0, 0, 10, 10, 0, 0), 100, {0, 0, 10, 10}},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.rgn.Area(), c.area);
    EXPECT_EQ(c.rgn.Box(), c.box);
  }
  // Pixel (0, 0) is the one cut from this corner; its neighbours to the right and below stay, with
  // centres 1.58 from the corner's centre (2, 2) and a radius of 2.
  EXPECT_FALSE(PtInRegion(cases[7].rgn, 0, 0));
  EXPECT_TRUE(PtInRegion(cases[7].rgn, 1, 0));
  EXPECT_TRUE(PtInRegion(cases[7].rgn, 0, 1));
}

TEST(Region, SetOperationsGiveKnownCounts) {
  const TKQRegion a = CreateRectRgn(0, 0, 10, 10);
  const TKQRegion b = CreateRectRgn(5, 5, 15, 15);
  // The squares overlap in 5x5 pixels: OR 100 + 100 - 25 = 175, XOR 175 - 25 = 150, DIFF 100 - 25
  // = 75. RGN_COPY takes the first source and ignores the second.
  const struct {
    int mode;
    int64_t area;
    int complexity;
  } cases[] = {
      {RGN_OR, 175, COMPLEXREGION},  {RGN_AND, 25, SIMPLEREGION},   {RGN_XOR, 150, COMPLEXREGION},
      {RGN_DIFF, 75, COMPLEXREGION}, {RGN_COPY, 100, SIMPLEREGION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    TKQRegion d;
    EXPECT_EQ(CombineRgn(d, a, b, c.mode), c.complexity);
    EXPECT_EQ(d.Area(), c.area);
  }
  // The target starts as a copy of a, so the check after the unknown mode 99 shows that a failed
  // call leaves it untouched.
  TKQRegion d = a;
  EXPECT_EQ(CombineRgn(d, a, b, 99), RGN_ERROR);
  EXPECT_EQ(d, a);
  // Disjoint AND is empty; a region minus itself too.
  EXPECT_EQ(CombineRgn(d, a, CreateRectRgn(20, 20, 30, 30), RGN_AND), NULLREGION);
  EXPECT_EQ(CombineRgn(d, b, b, RGN_DIFF), NULLREGION);
  // Union of adjacent rectangles merges back into one rectangle.
  EXPECT_EQ(CombineRgn(d, CreateRectRgn(0, 0, 5, 10), CreateRectRgn(5, 0, 10, 10), RGN_OR),
            SIMPLEREGION);
  EXPECT_EQ(d, a);
}

TEST(Region, WindingAndAlternateDifferWhereOutlinesOverlap) {
  // The same square twice, both clockwise: alternate cancels, winding keeps.
  const std::vector<TPoint> twice = {{0, 0}, {10, 0}, {10, 10}, {0, 10},
                                     {0, 0}, {10, 0}, {10, 10}, {0, 10}};
  EXPECT_EQ(CreatePolygonRgn(twice.data(), 8, ALTERNATE).Area(), 0);
  EXPECT_EQ(CreatePolygonRgn(twice.data(), 8, WINDING).Area(), 100);
  // A five-pointed star: its middle is enclosed twice.
  const std::vector<TPoint> star = {{50, 0}, {79, 90}, {2, 35}, {98, 35}, {21, 90}};
  // The point (50, 10) lies in the top tip, which is enclosed once and so is inside under either
  // rule.
  EXPECT_FALSE(PtInRegion(CreatePolygonRgn(star.data(), 5, ALTERNATE), 50, 45));
  EXPECT_TRUE(PtInRegion(CreatePolygonRgn(star.data(), 5, WINDING), 50, 45));
  EXPECT_TRUE(PtInRegion(CreatePolygonRgn(star.data(), 5, ALTERNATE), 50, 10));
}

TEST(Region, PolygonsSharingAnEdgeShareNoPixel) {
  // Both outlines contain the slanted edge between (7, 0) and (3, 9), walked in opposite
  // directions.
  const std::vector<TPoint> left = {{0, 0}, {7, 0}, {3, 9}, {0, 9}};
  const std::vector<TPoint> right = {{7, 0}, {12, 0}, {12, 9}, {3, 9}};
  const TKQRegion l = CreatePolygonRgn(left.data(), 4, ALTERNATE);
  const TKQRegion r = CreatePolygonRgn(right.data(), 4, ALTERNATE);
  TKQRegion both;
  EXPECT_EQ(CombineRgn(both, l, r, RGN_AND), NULLREGION);
  // The empty AND rules out an overlap; a union equal to the full 12x9 rectangle rules out a gap
  // along the edge.
  CombineRgn(both, l, r, RGN_OR);
  EXPECT_EQ(both, CreateRectRgn(0, 0, 12, 9));
}

TEST(Region, OffsetBoxAndRectList) {
  TKQRegion r = CreateEllipticRgn(0, 0, 4, 4);
  EXPECT_EQ(OffsetRgn(r, 10, -3), COMPLEXREGION);
  TRect box;
  EXPECT_EQ(GetRgnBox(r, box), COMPLEXREGION);
  EXPECT_EQ(box, (TRect{10, -3, 14, 1}));
  // This was pixel (2, 0) of the circle. The next one was the dropped corner (0, 0): it is inside
  // the box but not in the region, so the box alone cannot answer.
  EXPECT_TRUE(RectInRegion(r, TRect{12, -3, 13, -2}));
  EXPECT_FALSE(RectInRegion(r, TRect{10, -3, 11, -2}));
  // Moving beyond the coordinate limit fails and leaves the region alone.
  const TKQRegion before = r;
  EXPECT_EQ(OffsetRgn(r, kKQRegionLimit, 0), RGN_ERROR);
  EXPECT_EQ(r, before);

  // The overlap of the first two, 2x2 pixels, counts once. An inverted rectangle is skipped here,
  // whereas CreateRectRgn swaps its corners.
  const TRect rects[] = {{0, 0, 4, 4}, {2, 2, 6, 6}, {10, 0, 5, 2}, {20, 20, 21, 21}};
  // The third is inverted and adds nothing: 16 + 16 - 4 + 1.
  EXPECT_EQ(CreateRectListRgn(rects, 4).Area(), 29);
  EXPECT_TRUE(CreateRectListRgn(nullptr, 3).Empty());
}

TEST(Region, BadInputStaysBounded) {
  EXPECT_TRUE(CreatePolygonRgn(nullptr, 5, WINDING).Empty());
  const TPoint two[] = {{0, 0}, {5, 5}};
  EXPECT_TRUE(CreatePolygonRgn(two, 2, WINDING).Empty());
  const TPoint tri[] = {{0, 0}, {5, 0}, {0, 5}};
  // The triangle is valid, so the unknown fill mode 7 alone makes the result empty.
  EXPECT_TRUE(CreatePolygonRgn(tri, 3, 7).Empty());
  // Huge shapes keep only the rows within the row limit.
  const TKQRegion e = CreateEllipticRgn(-2000000000, -2000000000, 2000000000, 2000000000);
  EXPECT_EQ(e.Box().Top, -kKQRegionRowLimit);
  EXPECT_EQ(e.Box().Bottom, kKQRegionRowLimit);
  // The width of this rectangle does not fit in 32 bits. Creation clamps to the limit, while
  // OffsetRgn refuses to go past it.
  EXPECT_EQ(CreateRectRgn(INT32_MIN, 0, INT32_MAX, 1).Box(),
            (TRect{-kKQRegionLimit, 0, kKQRegionLimit, 1}));
}

}  // namespace
