// Zoom, view position, the coordinate tables and the update lock.

#include <gtest/gtest.h>

#include <cmath>

#include "view/coord_tables.h"
#include "viewer_test_support.h"

namespace {

using viewertest::Offscreen;

// The global tables, checked entry by entry against their definition.
TEST(CoordTables, GlobalTablesAtSeveralZooms) {
  for (double zoom : {33.0, 50.0, 100.0, 200.0, 250.0}) {
    SCOPED_TRACE(zoom);
    TKQCoordTables t;
    TKQCoordInputs in;
    in.ZoomX = in.ZoomY = zoom;
    in.MaxLayerWidth = in.BitmapWidth = 40;
    in.MaxLayerHeight = in.BitmapHeight = 30;
    in.ZZWW = static_cast<int32_t>(std::nearbyint(40 * zoom / 100));
    in.ZZHH = static_cast<int32_t>(std::nearbyint(30 * zoom / 100));
    in.RX = std::min(in.ZZWW, 25);
    in.RY = std::min(in.ZZHH, 25);
    ASSERT_TRUE(t.Build(in));
    const auto& s2b = t.GXScr2Bmp();
    const auto& b2s = t.GXBmp2Scr();
    ASSERT_EQ(s2b.size(), static_cast<size_t>(in.ZZWW + in.RX + 2));
    for (size_t s = 0; s < s2b.size(); ++s) {
      // Never past the last column, even in the margin.
      EXPECT_LE(s2b[s], 39);
      if (zoom > 100.0 && s + 1 < s2b.size()) {
        const int32_t b = static_cast<int32_t>(std::trunc(s * 100.0 / zoom));
        EXPECT_EQ(s2b[s], std::min(b, 39)) << s;
      }
    }
    for (int32_t b = 0; b < 40; ++b) {
      if (zoom > 100.0) {
        // The first zoomed pixel of column b.
        EXPECT_EQ(b2s[b], static_cast<int32_t>(std::ceil(b * zoom / 100.0 - 1e-9))) << b;
      } else {
        EXPECT_EQ(b2s[b], static_cast<int32_t>(std::trunc(b * zoom / 100.0))) << b;
      }
    }
    if (zoom == 100.0) {
      for (int32_t i = 0; i < 40; ++i) EXPECT_EQ(s2b[i], i);
    }
    if (zoom == 200.0) {
      for (int32_t b = 0; b < 40; ++b) {
        EXPECT_EQ(s2b[2 * b], b);
        EXPECT_EQ(s2b[2 * b + 1], b);
        EXPECT_EQ(b2s[b], 2 * b);
      }
    }
    if (zoom == 50.0) {
      for (int32_t s = 0; s < 20; ++s) EXPECT_EQ(s2b[s], 2 * s);  // the lower of 2s, 2s+1
    }
  }
}

TEST(CoordTables, RebuildOnlyWhenInputsChange) {
  TKQCoordTables t;
  TKQCoordInputs in;
  in.ZoomX = in.ZoomY = 200;
  in.MaxLayerWidth = in.BitmapWidth = in.MaxLayerHeight = in.BitmapHeight = 50;
  in.ZZWW = in.ZZHH = 100;
  in.RX = in.RY = 40;
  EXPECT_TRUE(t.Build(in));
  in.ViewX = 30;  // scrolling only re-points the view tables
  EXPECT_FALSE(t.Build(in));
  EXPECT_EQ(t.BuildCount(), 1);
  EXPECT_EQ(t.XScr2Bmp(0), 15);
  in.ZoomX = 250;
  in.ZZWW = 125;
  EXPECT_TRUE(t.Build(in));
  EXPECT_EQ(t.BuildCount(), 2);
}

TEST(CoordTables, EmptyBitmapBuildsNothing) {
  TKQCoordTables t;
  TKQCoordInputs in;
  in.RX = in.RY = 10;
  EXPECT_FALSE(t.Build(in));
  EXPECT_TRUE(t.Empty());
  EXPECT_EQ(t.XScr2BmpSize(), 0);
  EXPECT_EQ(t.SnapViewX(-5, 0), 0);
  // An absurd zoom falls back to the formulas instead of allocating.
  in.BitmapWidth = in.BitmapHeight = in.MaxLayerWidth = in.MaxLayerHeight = 1000;
  in.ZoomX = in.ZoomY = 1e7;
  in.ZZWW = in.ZZHH = 100000000;
  EXPECT_FALSE(t.Build(in));
  EXPECT_TRUE(t.Empty());
}

// A picture freed and allocated again at its old size (the inputs the
// tables were last built for) gets its tables at the next paint, not only
// once the zoom or the size changes.
TEST(CoordTables, BuiltAgainAfterAnEmptyPicture) {
  viewertest::FormWithViewer f(200, 150);
  TPictrelView* v = f.view;
  v->KQBitmap()->Allocate(300, 200, kq24RGB);
  v->SetZoom(150);
  v->Update();
  KQTestHost::ProcessPaints();
  ASSERT_FALSE(v->CoordTables().Empty());
  const int32_t built = v->CoordTables().BuildCount();
  v->KQBitmap()->FreeImage(true);
  v->Update();
  KQTestHost::ProcessPaints();
  EXPECT_TRUE(v->CoordTables().Empty());
  v->KQBitmap()->Allocate(300, 200, kq24RGB);
  v->Update();
  KQTestHost::ProcessPaints();
  EXPECT_FALSE(v->CoordTables().Empty());
  EXPECT_GT(v->CoordTables().BuildCount(), built);
  EXPECT_GT(v->CoordTables().XScr2BmpSize(), 0);
  EXPECT_EQ(v->XScr2Bmp(v->OffsetX() + 3), v->CoordTables().XScr2Bmp(3));
}

// Screen to bitmap and back through the viewer, at every visible pixel and
// at several view positions.
TEST(ViewerCoords, ConversionsAreInverseOnVisiblePixels) {
  for (double zoom : {33.0, 100.0, 200.0, 250.0}) {
    auto v = Offscreen(120, 90, 300, 200);
    v->SetZoom(zoom);
    int32_t mx = 0, my = 0;
    v->GetMaxViewXY(mx, my);
    for (int32_t vx : {0, 7, mx / 2, mx}) {
      SCOPED_TRACE(testing::Message() << "zoom " << zoom << " view " << vx);
      v->SetViewXY(vx, my / 3);
      const int32_t x0 = v->OffsetX(), x1 = v->OffsetX() + v->RX();
      for (int32_t x = x0; x < x1; ++x) {
        const int32_t b = v->XScr2Bmp(x);
        ASSERT_GE(b, 0);
        ASSERT_LT(b, 300);
        if (zoom >= 100.0) {
          // The screen start of the column shown at x maps back to it.
          const int32_t s = v->XBmp2Scr(b);
          EXPECT_LE(s, x);
          EXPECT_EQ(v->XScr2Bmp(s), b);
        } else {
          // Each pixel starts the column it shows.
          EXPECT_EQ(v->XBmp2Scr(b), x);
        }
      }
    }
  }
}

TEST(ViewerCoords, ZoomKeepsTheCentrePointThenClamps) {
  auto v = Offscreen(150, 150, 100, 100);
  EXPECT_EQ(v->OffsetX(), 25);
  v->SetZoom(200);
  EXPECT_EQ(v->ZZWW(), 200);
  // Bitmap point 50 was at the centre; 50 x 2 - 75 = 25.
  EXPECT_EQ(v->ViewX(), 25);
  EXPECT_EQ(v->ViewY(), 25);
  // The view is drawn from the start of the column under 25, one pixel left.
  EXPECT_EQ(v->SnapViewX(25), 24);
  EXPECT_EQ(v->XScr2Bmp(75), 49);
  EXPECT_EQ(v->XScr2Bmp(76), 50);
  v->SetZoom(0);  // ignored
  v->SetZoom(-5);
  EXPECT_EQ(v->Zoom(), 200.0);
}

TEST(ViewerCoords, ViewLimits) {
  auto v = Offscreen(300, 300, 1000, 1000);
  int32_t mx = 0, my = 0;
  v->GetMaxViewXY(mx, my);
  EXPECT_EQ(mx, 701);
  EXPECT_EQ(my, 701);
  auto fits = Offscreen(300, 300, 300, 300);
  fits->GetMaxViewXY(mx, my);
  EXPECT_EQ(mx, 0);
  EXPECT_EQ(my, 0);

  int changes = 0;
  v->OnViewChange = [&](TObject*, int32_t) { ++changes; };
  v->SetViewX(-40);
  EXPECT_EQ(v->ViewX(), 0);
  EXPECT_EQ(changes, 0);  // already there
  v->SetViewX(1 << 30);
  EXPECT_EQ(v->ViewX(), 701);
  EXPECT_EQ(changes, 1);
  v->SetViewX(701);
  EXPECT_EQ(changes, 1);
  v->SetViewXY(-1, 5000);
  EXPECT_EQ(v->ViewX(), 0);
  EXPECT_EQ(v->ViewY(), 701);
}

TEST(ViewerCoords, ZoomSteps) {
  struct Step {
    double from;
    bool in;
    double to;
  };
  const Step steps[] = {{100, true, 125}, {20, true, 25},  {300, true, 400},
                        {5, false, 1},    {26, false, 25}, {125, false, 100}};
  for (const auto& s : steps) {
    SCOPED_TRACE(testing::Message() << s.from << (s.in ? " in" : " out"));
    // An image much larger than the control keeps the ideal zoom out of the way.
    auto v = Offscreen(10, 10, 2000, 2000);
    v->SetZoom(s.from);
    if (s.in)
      v->ZoomIn();
    else
      v->ZoomOut();
    EXPECT_DOUBLE_EQ(v->Zoom(), s.to);
  }
  // The ideal zoom (140 here) is not jumped over.
  auto v = Offscreen(140, 140, 100, 100);
  EXPECT_DOUBLE_EQ(v->GetIdealZoom(), 140.0);
  v->SetZoom(125);
  v->ZoomIn();
  EXPECT_DOUBLE_EQ(v->Zoom(), 140.0);
}

TEST(ViewerCoords, WheelZoomsByEightPercent) {
  viewertest::FormWithViewer f;
  f.view->KQBitmap()->Allocate(100, 100, kq24RGB);
  f.view->Update();
  KQTestHost::Wheel(f.view, 20, 20, 120);  // away from the user
  EXPECT_DOUBLE_EQ(f.view->Zoom(), 92.0);
  f.view->SetZoom(100);
  f.view->MouseWheelParams().InvertDirection = true;
  KQTestHost::Wheel(f.view, 20, 20, 120);
  EXPECT_DOUBLE_EQ(f.view->Zoom(), 108.0);
  // OnZoomIn may change the zoom.
  f.view->OnZoomIn = [](TObject*, double& z) { z = 300; };
  KQTestHost::Wheel(f.view, 20, 20, 120);
  EXPECT_DOUBLE_EQ(f.view->Zoom(), 300.0);
  f.view->SetAutoFit(true);  // no wheel zoom with AutoFit
  const double z = f.view->Zoom();
  KQTestHost::Wheel(f.view, 20, 20, -120);
  EXPECT_DOUBLE_EQ(f.view->Zoom(), z);
}

TEST(ViewerCoords, ScrollBarCommands) {
  viewertest::FormWithViewer f(200, 150);
  TPictrelView* v = f.view;
  v->KQBitmap()->Allocate(1000, 800, kq24RGB);
  v->Update();
  ASSERT_TRUE(v->ScrollBar(SB_HORZ).Visible);
  ASSERT_TRUE(v->ScrollBar(SB_VERT).Visible);
  KQTestHost::Scroll(v, SB_HORZ, SB_LINEDOWN);
  EXPECT_EQ(v->ViewX(), 1);
  KQTestHost::Scroll(v, SB_HORZ, SB_PAGEDOWN);
  EXPECT_EQ(v->ViewX(), 1 + v->GetClientWidth());
  KQTestHost::Scroll(v, SB_VERT, SB_BOTTOM);
  int32_t mx = 0, my = 0;
  v->GetMaxViewXY(mx, my);
  EXPECT_EQ(v->ViewY(), my);
  KQTestHost::Scroll(v, SB_VERT, SB_TOP);
  EXPECT_EQ(v->ViewY(), 0);
  v->HScrollBarParams().SetTracking(false);
  const int32_t before = v->ViewX();
  KQTestHost::Scroll(v, SB_HORZ, SB_THUMBTRACK, 30000);
  EXPECT_EQ(v->ViewX(), before);
  KQTestHost::Scroll(v, SB_HORZ, SB_THUMBPOSITION, 30000);
  EXPECT_NE(v->ViewX(), before);
  v->SetScrollBars(ssNone);
  EXPECT_FALSE(v->ScrollBar(SB_HORZ).Visible);
  EXPECT_FALSE(v->ScrollBar(SB_VERT).Visible);
}

TEST(ViewerUpdateLock, NestedLocksGiveExactlyOneUpdate) {
  TPictrelView v(nullptr);
  const int32_t start = v.UpdateCount();
  v.LockUpdate();
  v.LockUpdate();
  v.Update();
  v.UnLockUpdate();
  EXPECT_EQ(v.UpdateCount(), start);
  v.UnLockUpdate();
  EXPECT_EQ(v.UpdateCount(), start + 1);
  v.UnLockUpdateEx();  // at 0 stays 0
  EXPECT_EQ(v.UpdateLocked(), 0);
  v.Update();
  EXPECT_EQ(v.UpdateCount(), start + 2);
}

TEST(ViewerUpdateLock, PaintLockCounts) {
  TPictrelView v(nullptr);
  const int32_t start = v.UpdateCount();
  v.LockPaint();
  v.LockPaint();
  EXPECT_EQ(v.UnLockPaint(), 1);
  EXPECT_EQ(v.UpdateCount(), start);
  EXPECT_EQ(v.UnLockPaint(), 0);
  EXPECT_EQ(v.UpdateCount(), start + 1);
  EXPECT_EQ(v.UnLockPaint(), 0);  // at 0: stays, updates
  EXPECT_EQ(v.UpdateCount(), start + 2);
  v.LockPaint();
  EXPECT_EQ(v.NPUnLockPaint(), 0);
  EXPECT_EQ(v.UpdateCount(), start + 2);
}

}  // namespace
