// The transition effects' building blocks: sizes, the rectangle collector,
// copies through regions, and the bar, pie, shape, order and bitmap regions
// against rectangles and points worked out by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "convert/transitions/transition_regions.h"
#include "core/defs.h"
#include "core/settings.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"

namespace {

TKQRegion Rects(const std::vector<TRect>& r) {
  return CreateRectListRgn(r.data(), static_cast<int32_t>(r.size()));
}

TKQRegion Poly(const std::vector<TPoint>& p) {
  return CreatePolygonRgn(p.data(), static_cast<int32_t>(p.size()), WINDING);
}

std::unique_ptr<TBitmap> Bitmap24(int32_t w, int32_t h, uint8_t value) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf24bit);
  b->SetSize(w, h);
  for (int32_t y = 0; y < h; ++y) std::fill_n(b->ScanLine(y), 3 * w, value);
  return b;
}

TEST(TransitionRegions, CalcTransitionSize) {
  struct Case {
    TRect rect;
    int32_t percent, w, h, sw, sh;
  };
  const Case cases[] = {
      {{0, 0, 400, 300}, 50, 400, 300, 200, 150},
      {{0, 0, 300, 400}, 50, 300, 400, 150, 200},
      {{0, 0, 400, 300}, 0, 400, 300, 0, 0},
      {{0, 0, 400, 300}, 100, 400, 300, 400, 300},
      {{0, 0, 0, 0}, 50, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    int32_t w, h, sw, sh;
    KQCalcTransitionSize(c.rect, c.percent, w, h, sw, sh);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(sw, c.sw) << c.rect.Right << "x" << c.rect.Bottom << " " << c.percent;
    EXPECT_EQ(sh, c.sh) << c.rect.Right << "x" << c.rect.Bottom << " " << c.percent;
  }
}

TEST(TransitionRegions, Collector) {
  TComplexRegion r;
  EXPECT_TRUE(r.CreateRegion().Empty());
  EXPECT_EQ(r.Bounds(), (TRect{2147483647, 2147483647, -2147483647, -2147483647}));
  r.AddRect(2, 3, 5, 4);
  r.AddRect(9, 9, 1, 1);  // inverted: kept in the count, adds no pixel
  EXPECT_EQ(r.Count(), 2);
  EXPECT_EQ(r.Capacity(), 500);
  EXPECT_EQ(r.Bounds(), (TRect{2, 3, 5, 4}));
  EXPECT_EQ(r.CreateRegion(), CreateRectRgn(2, 3, 5, 4));
  for (int i = 0; i < 600; ++i) r.AddRect(i, 10, i + 1, 11);
  EXPECT_EQ(r.Capacity(), 1000);
  EXPECT_EQ(r.CreateRegion().Area(), 3 + 600);
  r.Clear();
  EXPECT_EQ(r.Count(), 0);
  EXPECT_EQ(r.Capacity(), 0);
}

TEST(TransitionRegions, BarsByHand) {
  // 10 x 6: bars 1 pixel thick, rows 0, 2, 4 and 6 (past the frame) in phase one.
  struct Case {
    int32_t hExt, vExt, hMode, vMode;
    std::vector<TRect> rects;
  };
  const Case cases[] = {
      {0, 0, 0, 0, {}},
      {4, 0, 2, 0, {{0, 0, 4, 1}, {0, 2, 4, 3}, {0, 4, 4, 5}, {0, 6, 4, 7}}},
      {4, 0, 1, 0, {{6, 0, 10, 1}, {6, 2, 10, 3}, {6, 4, 10, 5}, {6, 6, 10, 7}}},
      {4,
       0,
       3,
       0,
       {{0, 1, 4, 2},
        {6, 0, 10, 1},
        {0, 3, 4, 4},
        {6, 2, 10, 3},
        {0, 5, 4, 6},
        {6, 4, 10, 5},
        {0, 7, 4, 8},
        {6, 6, 10, 7}}},
      // Phase two: the full bars of phase one and the others growing from the right.
      {14,
       0,
       1,
       0,
       {{0, 0, 10, 1}, {6, 1, 10, 2}, {0, 2, 10, 3}, {6, 3, 10, 4}, {0, 4, 10, 5}, {6, 5, 10, 6}}},
      // Mode 5 grows from the left in phase two.
      {14,
       0,
       5,
       0,
       {{0, 0, 10, 1}, {0, 1, 4, 2}, {0, 2, 10, 3}, {0, 3, 4, 4}, {0, 4, 10, 5}, {0, 5, 4, 6}}},
      // Columns, from the top: x = 0, 2, ..., 10.
      {0,
       3,
       0,
       2,
       {{0, 0, 1, 3}, {2, 0, 3, 3}, {4, 0, 5, 3}, {6, 0, 7, 3}, {8, 0, 9, 3}, {10, 0, 11, 3}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KQBarsRegion(c.hExt, c.vExt, 10, 6, c.hMode, c.vMode), Rects(c.rects))
        << c.hExt << " " << c.vExt << " " << c.hMode << " " << c.vMode;
}

TEST(TransitionRegions, DegenerateSizesStayBounded) {
  // Every builder ends on empty, tiny and odd frames, with either look; what
  // it covers stays near the frame (pieces may reach one bar past it).
  for (const bool alternative : {false, true}) {
    GlobalSettings().SetTransitionsDrawAlternative(alternative);
    for (const int32_t w : {-5, 0, 1, 2, 57})
      for (const int32_t h : {-5, 0, 1, 31}) {
        const int32_t reach = std::max({w, h, 0});
        for (const int32_t ext : {-3, 0, w / 2, w, 2 * w})
          for (int32_t mode = 0; mode <= 6; ++mode) {
            for (const TKQRegion& r : {KQBarsRegion(ext, ext, w, h, mode, mode),
                                       KQShredRegion(ext, ext, w, h, mode, mode),
                                       KQSpeckleRegion(ext, ext, w, h, mode, mode)}) {
              const TRect box = r.Box();
              EXPECT_GE(box.Left, -2 * reach - 8);
              EXPECT_LE(box.Right, 2 * reach + 8);
              EXPECT_LE(box.Bottom, 2 * reach + 8);
            }
          }
        for (int32_t shape = 0; shape <= 17; ++shape) KQShapeRegion(shape, 0, 0, w, h);
      }
  }
  GlobalSettings().SetTransitionsDrawAlternative(false);
}

TEST(TransitionRegions, PieAndRotation) {
  // Radius 8 from (10, 10): 0 and 45 degrees.
  EXPECT_EQ(KQPieRegion(10, 10, 8, 0, M_PI / 2, 2, true), Poly({{10, 10}, {18, 10}, {16, 16}}));
  EXPECT_EQ(KQPieRegion(10, 10, 8, 0, M_PI / 2, 2, false), Poly({{10, 10}, {2, 10}, {4, 4}}));
  // A count below 1 is 1: a polygon of two points has no pixel.
  EXPECT_TRUE(KQPieRegion(10, 10, 8, 0, M_PI / 2, 0, true).Empty());

  TPoint pts[] = {{10, 0}, {0, 0}};
  KQRotateRegionPoints(pts, 1, 0, 0, M_PI / 2);  // clockwise on the screen
  EXPECT_EQ(pts[0], (TPoint{0, 10}));
  EXPECT_EQ(pts[1], (TPoint{0, 0}));
  const int32_t flat[] = {0, 0, 4, 0, 4, 4, 0, 4};
  EXPECT_EQ(KQPolygonRegion(flat, 7), CreateRectRgn(0, 0, 4, 4));
}

TEST(TransitionRegions, Shapes) {
  // The five-pointed star in a 101 x 101 square: the table scaled by 100.
  const TKQRegion star = Poly({{50, 0},
                               {62, 36},
                               {100, 36},
                               {70, 59},
                               {81, 95},
                               {50, 73},
                               {19, 95},
                               {31, 59},
                               {0, 36},
                               {39, 36},
                               {50, 0}});
  EXPECT_EQ(KQShapeRegion(0, 0, 0, 101, 101), star);
  // The top bit is ignored; a wide box is squared in its middle.
  EXPECT_EQ(KQShapeRegion(128, 0, 0, 101, 101), star);
  TKQRegion moved = star;
  moved.Offset(50, 0);
  EXPECT_EQ(KQShapeRegionInRect(0, TRect{0, 0, 201, 101}), moved);
  for (int32_t shape : {17, 100, 127, -1}) EXPECT_TRUE(KQShapeRegion(shape, 0, 0, 50, 50).Empty());
  // Every shape stays inside its box and has pixels.
  for (int32_t shape = 0; shape <= 16; ++shape) {
    const TKQRegion r = KQShapeRegion(shape, 10, 20, 60, 40);
    EXPECT_FALSE(r.Empty()) << shape;
    const TRect box = r.Box();
    EXPECT_GE(box.Left, 10) << shape;
    EXPECT_GE(box.Top, 20) << shape;
    EXPECT_LE(box.Right, 70) << shape;
    EXPECT_LE(box.Bottom, 60) << shape;
  }
  // Cross, 30 x 40: bars 6 pixels thick, the crossbar at 0.33 of the height.
  EXPECT_EQ(KQShapeRegion(10, 0, 0, 30, 40), Rects({{12, 0, 18, 40}, {0, 11, 30, 17}}));
  TPoint p;
  KQCirclePoint(TPoint{10, 10}, 5, p, 0);
  EXPECT_EQ(p, (TPoint{10, 5}));
  KQCirclePoint(TPoint{10, 10}, 5, p, 90);
  EXPECT_EQ(p, (TPoint{15, 10}));
}

TEST(TransitionRegions, RandomOrder) {
  TKQRandomOrder order{};
  KQRandomizeOrder(order, 29);
  std::vector<int32_t> seen(order.begin(), order.end());
  std::sort(seen.begin(), seen.end());
  for (int32_t i = 0; i < 30; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i);
  EXPECT_EQ(KQRandomOrderItem(order, 30), -1);
  EXPECT_EQ(KQRandomOrderItem(order, -1), -1);
  try {
    KQRandomizeOrder(order, 30);
    ADD_FAILURE() << "no exception";
  } catch (const EKQException& e) {
    EXPECT_STREQ(e.what(), "Too large for random array");
  }
}

TEST(TransitionRegions, RegionFromBitmap) {
  // No region from an empty bitmap (its scale would divide by zero).
  TBitmap empty;
  EXPECT_TRUE(KQRegionFromBitmap(&empty, 0, 0, 10, 10, clWhite).Empty());
  EXPECT_TRUE(KQRegionFromBitmap(nullptr, 0, 0, 10, 10, clWhite).Empty());
  // A 4 x 2 white bitmap with black pixels at (1, 0), (2, 0) and (3, 1),
  // scaled twice at (5, 7).
  auto b = Bitmap24(4, 2, 255);
  std::fill_n(b->ScanLine(0) + 3, 6, 0);
  std::fill_n(b->ScanLine(1) + 9, 3, 0);
  EXPECT_EQ(KQRegionFromBitmap(b.get(), 5, 7, 8, 4, clWhite),
            Rects({{7, 7, 11, 9}, {11, 9, 13, 11}}));
}

TEST(TransitionRegions, CopiesThroughRegions) {
  auto dest = Bitmap24(6, 4, 0), white = Bitmap24(6, 4, 255);
  TCanvas c(dest.get());
  // An empty region draws nothing; a region draws only its pixels.
  KQBlitThroughRegion(c, 6, 4, TKQRegion{}, white.get());
  EXPECT_EQ(dest->ScanLine(0)[0], 0);
  KQBlitThroughRegion(c, 6, 4, CreateRectRgn(1, 1, 3, 2), white.get());
  EXPECT_EQ(dest->ScanLine(1)[3], 255);
  EXPECT_EQ(dest->ScanLine(1)[9], 0);
  EXPECT_EQ(dest->ScanLine(0)[3], 0);
  // The clip goes away afterwards.
  TKQRegion clip;
  EXPECT_EQ(c.GetClipRgn(clip), 0);

  // Half-transparent white over black; only inside the rectangle.
  auto black = Bitmap24(6, 4, 0);
  TCanvas bc(black.get());
  KQAlphaFillRect(bc, TRect{0, 0, 2, 1}, clWhite, 128);
  EXPECT_EQ(black->ScanLine(0)[0], 128);
  EXPECT_EQ(black->ScanLine(0)[6], 0);
  KQAlphaFillRect(bc, TRect{0, 0, 2000000000, 2000000000}, clWhite, 255);
  EXPECT_EQ(black->ScanLine(3)[17], 255);

  // A stretch from a source rectangle reaching past the bitmap: only its
  // part inside is taken.
  auto src = Bitmap24(2, 1, 0);
  src->ScanLine(0)[3] = src->ScanLine(0)[4] = src->ScanLine(0)[5] = 200;
  auto out = Bitmap24(4, 1, 7);
  TCanvas oc(out.get());
  KQStretchToRect(oc, TRect{0, 0, 4, 1}, src.get(), TRect{0, 0, 9, 9}, false, false);
  const uint8_t* row = out->ScanLine(0);
  EXPECT_EQ(row[0], 0);
  EXPECT_EQ(row[3], 0);
  EXPECT_EQ(row[6], 200);
  EXPECT_EQ(row[9], 200);
}

TEST(TransitionCopies, MirroredStretchCoversItsRectangleOnly) {
  // Columns (rows) 0..5 of the source hold their own index; mirrored onto
  // 2..7 of an 10-pixel line of 99, they must land reversed there and
  // nowhere else.
  for (bool horizontal : {true, false}) {
    auto src = Bitmap24(horizontal ? 6 : 1, horizontal ? 1 : 6, 0);
    for (int32_t i = 0; i < 6; ++i)
      (horizontal ? src->ScanLine(0) + 3 * i : src->ScanLine(i))[0] = static_cast<uint8_t>(i);
    auto out = Bitmap24(horizontal ? 10 : 1, horizontal ? 1 : 10, 99);
    TCanvas oc(out.get());
    const TRect dest = horizontal ? TRect{2, 0, 8, 1} : TRect{0, 2, 1, 8};
    KQStretchToRect(oc, dest, src.get(), TRect{0, 0, src->Width(), src->Height()}, horizontal,
                    !horizontal);
    std::vector<int> got;
    for (int32_t i = 0; i < 10; ++i)
      got.push_back((horizontal ? out->ScanLine(0) + 3 * i : out->ScanLine(i))[0]);
    EXPECT_EQ(got, (std::vector<int>{99, 99, 5, 4, 3, 2, 1, 0, 99, 99})) << horizontal;
  }
}

}  // namespace
