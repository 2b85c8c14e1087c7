// Polyline geometry (lengths, areas, centroids, simplification, staircase
// removal) and objects made from the viewer's selection.

#include <algorithm>
#include <cmath>
#include <tuple>

#include "core/mask.h"
#include "platform/system.h"
#include "proc/magic_wand.h"
#include "support/hook_scope.h"
#include "vect_fixture.h"
#include "vector/vect_geometry.h"

namespace {

int32_t Polyline(TPictrelVect& v, const std::vector<TPoint>& pts) {
  const int32_t h = v.AddNewObject(kqkPOLYLINE, TRect{0, 0, 0, 0}, 0, false);
  v.SetObjPolylinePoints(h, pts);
  return h;
}

std::vector<TPoint> PointsOf(TPictrelVect& v, int32_t h) {
  std::vector<TPoint> r;
  for (int32_t i = 0; i < v.GetObjPolylinePointsCount(h); ++i)
    r.push_back(v.GetObjPolylinePoints(h, i));
  return r;
}

TEST(VectGeometry, Measurements) {
  auto v = OffscreenVect();
  const int32_t open = Polyline(*v, {{0, 0}, {10, 0}, {10, 10}});
  EXPECT_DOUBLE_EQ(v->GetPolylineArea(open), 50);  // closed for the area
  EXPECT_DOUBLE_EQ(v->GetPolylineLen(open), 20);   // open for the length
  const int32_t box = v->AddNewObject(kqkBOX, TRect{0, 0, 2, 3}, 0, false);
  EXPECT_DOUBLE_EQ(v->GetObjDiagLen(box), 5);
  EXPECT_EQ(v->GetPolylineLen(box), 0);
  EXPECT_EQ(v->GetPolylineArea(box), 0);
  EXPECT_EQ(v->GetPolylineCentroid(box), (TPoint{0, 0}));

  const int32_t square = Polyline(*v, {{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  EXPECT_EQ(v->GetPolylineCentroid(square), (TPoint{5, 5}));
  EXPECT_EQ(v->GetPolylineCentroid(Polyline(*v, {{0, 0}, {5, 5}, {9, 9}})), (TPoint{0, 0}));

  // Stretched to twice its base the square measures the mapped points.
  v->SetObjRect(square, TRect{0, 0, 20, 10});
  EXPECT_DOUBLE_EQ(v->GetPolylineArea(square), 200);
  EXPECT_EQ(v->GetPolylineCentroid(square), (TPoint{10, 5}));

  // In a unit: the centroid stays in pixels and the unit comes back.
  v->SetDPIX(254);
  v->SetDPIY(254);
  v->SetMUnit(kquMILLIMETERS);
  EXPECT_NEAR(v->GetPolylineLen(open), 2, 1e-12);
  EXPECT_EQ(v->GetPolylineCentroid(square), (TPoint{10, 5}));
  EXPECT_EQ(v->MUnit(), kquMILLIMETERS);
}

TEST(VectGeometry, FitPolylineRectsAfterPointsMoved) {
  auto v = OffscreenVect();
  const int32_t h = Polyline(*v, {{0, 0}, {10, 0}, {10, 10}});
  v->SetObjRect(h, TRect{20, 20, 40, 40});  // scale 2
  TKQVObject& o = *v->GetObj(h);
  o.PolyPoints[2] = TPoint{15, 10};  // moved beyond the base
  v->FitPolylineRects(o);
  EXPECT_EQ(v->GetObjRect(h), (TRect{20, 20, 50, 40}));
  EXPECT_EQ((TRect{o.PolyBaseX1, o.PolyBaseY1, o.PolyBaseX2, o.PolyBaseY2}), (TRect{0, 0, 15, 10}));
  EXPECT_EQ(PointsOf(*v, h), (std::vector<TPoint>{{20, 20}, {40, 20}, {50, 40}}));
}

TEST(VectGeometry, Simplify) {
  auto v = OffscreenVect();
  std::vector<TPoint> line;
  for (int i = 0; i < 100; ++i) line.push_back(TPoint{i, 2 * i});
  const int32_t straight = Polyline(*v, line);
  v->SimplifyPolygon(straight, 2);
  EXPECT_EQ(PointsOf(*v, straight), (std::vector<TPoint>{{0, 0}, {99, 198}}));

  // More room than points: still drops collinear points.
  const int32_t bent = Polyline(*v, {{0, 0}, {5, 0}, {10, 0}, {10, 10}});
  v->SimplifyPolygon(bent, 10);
  EXPECT_EQ(PointsOf(*v, bent), (std::vector<TPoint>{{0, 0}, {10, 0}, {10, 10}}));

  // Below 2 cannot be reached: works as 2 instead of looping.
  std::vector<TPoint> zig;
  for (int i = 0; i < 50; ++i) zig.push_back(TPoint{i * 3, (i % 2) * 40});
  for (int32_t maxPoints : {1, 0, -5}) {
    SCOPED_TRACE(maxPoints);
    const int32_t h = Polyline(*v, zig);
    v->SimplifyPolygon(h, maxPoints);
    EXPECT_EQ(PointsOf(*v, h), (std::vector<TPoint>{zig.front(), zig.back()}));
  }
  // Far-flung points end in reasonable time.
  const int32_t wide = Polyline(*v, {{0, 0}, {500000, 900000}, {1000000, 0}});
  v->SimplifyPolygon(wide, 2);
  EXPECT_EQ(v->GetObjPolylinePointsCount(wide), 2);

  const int32_t box = v->AddNewObject(kqkBOX, TRect{0, 0, 5, 5}, 0, false);
  v->SimplifyPolygon(box, 2);  // other kinds: nothing
  EXPECT_EQ(v->GetObjRect(box), (TRect{0, 0, 5, 5}));
}

// Distance from p to the segment a-b.
double SegDist(double px, double py, const TPoint& a, const TPoint& b) {
  const double vx = b.X - a.X, vy = b.Y - a.Y, wx = px - a.X, wy = py - a.Y;
  const double l2 = vx * vx + vy * vy;
  const double t = l2 > 0 ? std::clamp((wx * vx + wy * vy) / l2, 0.0, 1.0) : 0;
  return std::hypot(wx - t * vx, wy - t * vy);
}

// A filled ellipse on black, traced by the magic wand.
std::vector<TPoint> EllipseOutline(TKQBitmap& b) {
  b.Allocate(120, 90, kq24RGB);
  b.Fill(0);
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 120; ++x) {
      const double dx = (x + 0.5 - 60) / 47, dy = (y + 0.5 - 45) / 31;
      if (dx * dx + dy * dy <= 1) {
        auto* row = static_cast<uint8_t*>(b.GetScanline(y));
        row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = 255;
      }
    }
  return KQMagicWandPolygon(&b, 60, 45, 10, false);
}

TEST(VectGeometry, StraightenedStaircaseStaysWithinHalfAPixel) {
  TKQBitmap b;
  const std::vector<TPoint> outline = EllipseOutline(b);
  ASSERT_GT(outline.size(), 40u);
  const std::vector<TPoint> v = KQStraightenOutline(outline);
  ASSERT_GT(v.size(), 8u);
  EXPECT_LT(v.size(), outline.size() / 2);  // the jags are gone
  // Every unit edge midpoint of the staircase lies within half a pixel of
  // the new outline (1/32-pixel units; a unit of rounding allowed).
  double worst = 0;
  for (size_t i = 0; i < outline.size(); ++i) {
    TPoint p = outline[i];
    const TPoint q = outline[(i + 1) % outline.size()];
    while (!(p == q)) {
      const int dx = p.X != q.X ? (q.X > p.X ? 1 : -1) : 0;
      const int dy = dx == 0 ? (q.Y > p.Y ? 1 : -1) : 0;
      const double mx = 32.0 * p.X + 16 * dx, my = 32.0 * p.Y + 16 * dy;
      double best = 1e18;
      for (size_t k = 0; k < v.size(); ++k)
        best = std::min(best, SegDist(mx, my, v[k], v[(k + 1) % v.size()]));
      worst = std::max(worst, best);
      p = TPoint{p.X + dx, p.Y + dy};
    }
  }
  EXPECT_LE(worst, 17.0);
  // And no vertex strays from the staircase.
  for (const TPoint& p : v) {
    double best = 1e18;
    for (size_t i = 0; i < outline.size(); ++i) {
      const TPoint a{outline[i].X * 32, outline[i].Y * 32};
      const TPoint c{outline[(i + 1) % outline.size()].X * 32,
                     outline[(i + 1) % outline.size()].Y * 32};
      best = std::min(best, SegDist(p.X, p.Y, a, c));
    }
    EXPECT_LE(best, 16.0) << p.X << "," << p.Y;
  }
}

TEST(VectGeometry, RemoveJaggedEdges) {
  auto v = OffscreenVect(200, 150, 120, 90);
  const std::vector<TPoint> outline = EllipseOutline(*v->KQBitmap());
  const int32_t h = Polyline(*v, outline);
  const double area = v->GetPolylineArea(h);
  ASSERT_TRUE(v->RemovePolygonJaggedEdges(h));
  EXPECT_LT(v->GetObjPolylinePointsCount(h), static_cast<int32_t>(outline.size()) / 2);
  EXPECT_NEAR(v->GetPolylineArea(h), area, area * 0.03);

  // A flat triangle straightens to two vertices: left as it was.
  const std::vector<TPoint> flat{{0, 0}, {1, 0}, {2, 0}};
  const int32_t t = Polyline(*v, flat);
  EXPECT_FALSE(v->RemovePolygonJaggedEdges(t));
  EXPECT_EQ(PointsOf(*v, t), flat);
  const int32_t box = v->AddNewObject(kqkBOX, TRect{0, 0, 5, 5}, 0, false);
  EXPECT_FALSE(v->RemovePolygonJaggedEdges(box));
  EXPECT_TRUE(KQStraightenOutline({}).empty());
  EXPECT_TRUE(KQStraightenOutline({{3, 3}}).empty());
  // An outline far too long to walk gives up instead of allocating.
  EXPECT_TRUE(KQStraightenOutline({{0, 0}, {2000000000, 0}, {2000000000, 5}}).empty());
}

TEST(VectGeometry, PolygonFromEdge) {
  auto v = OffscreenVect(200, 150, 120, 90);
  const std::vector<TPoint> outline = EllipseOutline(*v->KQBitmap());
  v->Update();
  const int32_t h = v->CreatePolygonFromEdge(v->XBmp2Scr(60), v->YBmp2Scr(45), 10, false);
  ASSERT_GE(h, 0);
  EXPECT_EQ(v->GetObjKind(h), kqkPOLYLINE);
  // Repeats of a point are stored once; the first point closes the outline.
  std::vector<TPoint> closed = outline;
  closed.push_back(outline.front());
  closed.erase(std::unique(closed.begin(), closed.end()), closed.end());
  const std::vector<TPoint> got = PointsOf(*v, h);
  ASSERT_EQ(got.size(), closed.size());
  EXPECT_TRUE(got == closed);
  EXPECT_EQ(got.back(), got.front());
  EXPECT_EQ(v->CreatePolygonFromEdge(v->XBmp2Scr(0) - 5, v->YBmp2Scr(0) - 5, 10, false), -1);
  EXPECT_EQ(v->ObjectsCount(), 1);
}

TEST(VectGeometry, PolygonsFromSelection) {
  auto v = OffscreenVect(200, 150, 100, 80);
  EXPECT_EQ(v->CreatePolygonsFromSelection(), 0);  // no selection
  TKQMask* m = v->SelectionMask();
  m->AllocateBits(100, 80, 1);
  for (int y = 10; y < 20; ++y)
    for (int x = 10; x < 20; ++x) m->SetPixel(x, y, 1);
  for (int y = 40; y < 50; ++y)
    for (int x = 50; x < 70; ++x) m->SetPixel(x, y, 1);
  m->SetPixel(90, 70, 1);
  v->SelectCustom();
  ASSERT_TRUE(v->Selected());
  EXPECT_EQ(v->CreatePolygonsFromSelection(), 2);
  ASSERT_EQ(v->ObjectsCount(), 2);
  for (int32_t i = 0; i < 2; ++i) {
    const int32_t h = v->GetObjFromIndex(i);
    EXPECT_EQ(v->GetObjKind(h), kqkPOLYLINE);
    EXPECT_GE(v->GetObjPolylinePointsCount(h), 3);
  }
  // A trace that does not fit in memory is refused with its reason before
  // any object is made.
  kqtest::THookScope availableMemory(KQSetAvailableMemoryHook, [] { return int64_t{0}; });
  ExpectKQError(
      [&] { v->CreatePolygonsFromSelection(); },
      "CreatePolygonsFromSelection refused: its images would exceed the memory available");
  availableMemory.Restore();
  EXPECT_EQ(v->ObjectsCount(), 2);
  EXPECT_EQ(v->CreatePolygonsFromSelection(), 2);
  EXPECT_EQ(v->ObjectsCount(), 4);
}

TEST(VectGeometry, ImageFromEllipticalSelection) {
  auto v = OffscreenVect(200, 150, 100, 80);
  TKQBitmap* b = v->KQBitmap();
  b->Fill(static_cast<double>(0x3366CC));
  v->SetBackground(0x00FF00);  // green behind what is not selected
  v->SetSelectionBase(kqsbBitmap);
  v->SelectEllipse(50, 40, 40, 30);
  ASSERT_TRUE(v->Selected());
  EXPECT_EQ(v->CreateImageFromSelectedArea(0, false), 0);
  TKQBitmap* pic = v->GetObjBitmap(0);
  ASSERT_NE(pic, nullptr);
  ASSERT_TRUE(pic->HasAlphaChannel());
  EXPECT_EQ(v->GetObjRect(0), (TRect{v->SelX1(), v->SelY1(), v->SelX2(), v->SelY2()}));
  const auto* alpha0 = static_cast<uint8_t*>(pic->AlphaChannel()->GetScanline(0));
  const auto* row0 = static_cast<uint8_t*>(pic->GetScanline(0));
  EXPECT_EQ(alpha0[0], 0);  // a corner lies outside the ellipse
  EXPECT_EQ(row0[0], 0x00);
  EXPECT_EQ(row0[1], 0xFF);  // background green beneath
  EXPECT_EQ(row0[2], 0x00);
  const int32_t cy = pic->Height() / 2, cx = pic->Width() / 2;
  const auto* alphaC = static_cast<uint8_t*>(pic->AlphaChannel()->GetScanline(cy));
  EXPECT_EQ(alphaC[cx], 255);
  const TRGB mid = pic->Pixels(cx, cy), img = b->Pixels(50, 40);
  EXPECT_EQ(std::tie(mid.r, mid.g, mid.b), std::tie(img.r, img.g, img.b));
  EXPECT_EQ(v->CreateImageFromSelectedArea(3, true), 1);  // feathered: a soft edge
  v->DeSelect();
  EXPECT_EQ(v->CreateImageFromSelectedArea(0, false), -1);
}

}  // namespace
