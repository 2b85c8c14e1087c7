/*
 * Checks where the thumbnail viewer puts its images and how scrolling, zooming and selecting move
 * the view over them. Most expectations rest on one pitch: a 100 pixel cell plus a 4 pixel border,
 * so column or row n starts at 4 + n x 104. The first test runs a table of cases, each on a new
 * form filled before its setup runs, so no case inherits another's state. The later tests follow
 * one viewer through a sequence, where each expected position depends on the step before.
 */
#include <gtest/gtest.h>

#include <functional>

#include "mview_test_support.h"
#include "platform/host_memory.h"

using mviewtest::FormWithMView;

namespace {

// Ten 100 x 100 images, borders 4, a client area of 330 x 500 unless the
// case resizes it; each case prepares the viewer and checks what it laid out.
struct GeometryCase {
  const char* name;
  std::function<void(FormWithMView&)> setup;
  // Takes a viewer it may change: some checks go on scrolling or switch an option and then ask
  // again.
  std::function<void(TPictrelMView&)> check;
};

TEST(MViewGeometry, LayoutHitTestsAndScrolling) {
  const GeometryCase cases[] = {
      {"three columns fit in 330 pixels", [](FormWithMView& f) { f.view->SetGridWidth(-1); },
       [](TPictrelMView& v) {
         EXPECT_EQ(v.CalcGridWidth(), 3);  // (330 - 4) div 104
         // Ten images in three columns round up to four rows, the last holding image 9 alone.
         EXPECT_EQ(v.CalcGridHeight(), 4);
         EXPECT_EQ(v.ImageX(3), 4);
         EXPECT_EQ(v.ImageY(3), 108);
         EXPECT_EQ(v.ImageRow(5), 1);
         EXPECT_EQ(v.ImageCol(5), 2);
         EXPECT_EQ(v.VirtualWidth(), 316);   // 4 + 2 x 104 + 104
         EXPECT_EQ(v.VirtualHeight(), 420);  // 4 + 3 x 104 + 104
         // The point (158, 158) is 50 pixels into column 1 and row 1: 1 x 3 + 1 = 4.
         EXPECT_EQ(v.ImageAtPos(4 + 104 + 50, 108 + 50, true), 4);
       }},
      {"grid width 0 is one row, scrolled sideways by the wheel, centred vertically",
       [](FormWithMView& f) {
         // Added to the options already set, so the defaults stay in force.
         f.view->SetThumbnailOptionsEx(f.view->ThumbnailOptionsEx() +
                                       TKQMThumbnailOptionsEx{kqtxCenterThumbnailColumn});
         f.view->SetGridWidth(0);
         f.view->SetViewXY(0, 0);                  // the last image appended was scrolled into view
         KQTestHost::Wheel(f.view, 20, 20, -120);  // towards the user: forward
       },
       [](TPictrelMView& v) {
         EXPECT_EQ(v.CalcGridWidth(), 10);
         EXPECT_EQ(v.ImageRow(9), 0);
         EXPECT_EQ(v.ImageX(9), 4 + 9 * 104);
         // The horizontal bar takes its height from the client area: the
         // row stays in the middle of what is left.
         EXPECT_EQ(v.ImageY(0), (v.ClientHeight() - 100) / 2);
         EXPECT_EQ(v.ViewX(), 104);  // one cell per notch: 104 / 8 x 8
         EXPECT_EQ(v.ViewY(), 0);
       }},
      {"zoom 100 to 200 keeps the columns and doubles the view",
       [](FormWithMView& f) {
         // Without bars the client area keeps its full 330 pixels, though the grid of 420 is
         // higher than the 200 left to show it.
         f.view->SetScrollBars(ssNone);
         f.view->SetBounds(0, 0, 330, 200);
         f.view->SetGridWidth(-1);
         f.view->SetViewXY(0, 100);
         f.view->SetZoom(200);
       },
       [](TPictrelMView& v) {
         // The column count survives the zoom: fitting again would give (330 - 4) div 204 = 1.
         EXPECT_EQ(v.CurrentGridWidth(), 3);
         EXPECT_EQ(v.CalcGridWidth(), 3);
         EXPECT_EQ(v.ThumbWidth(), 200);
         EXPECT_EQ(v.ViewY(), 200);
         // Only the thumbnail is scaled; the border stays 4, so the pitch becomes 204.
         EXPECT_EQ(v.ImageX(1), 4 + 204);
       }},
      {"right to left: image 0 in the rightmost column, insertion not mirrored",
       [](FormWithMView& f) {
         f.view->SetBiDiMode(bdRightToLeft);
         f.view->SetGridWidth(-1);
       },
       [](TPictrelMView& v) {
         EXPECT_EQ(v.ImageX(0), 4 + 2 * 104);
         EXPECT_EQ(v.ImageX(2), 4);
         EXPECT_EQ(v.ImageAtPos(4 + 2 * 104 + 10, 14, true), 0);
         EXPECT_EQ(v.ImageAtPos(14, 14, true), 2);
         // The point that hits image 0 gives insertion index 2, since insertion counts columns
         // from the left.
         EXPECT_EQ(v.InsertingPoint(4 + 2 * 104 + 10, 14), 2);
       }},
      {"the gap between cells answers -1 only with the bounds test",
       [](FormWithMView& f) { f.view->SetGridWidth(-1); },
       [](TPictrelMView& v) {
         // Image 0 covers pixels 4 to 103 and image 1 starts at 108, so 105 lies between them.
         // Without the bounds test the gap counts to the cell after it: 105 div 104 = 1, which is
         // column 1 across or row 1 down.
         EXPECT_EQ(v.ImageAtPos(105, 50, true), -1);
         EXPECT_EQ(v.ImageAtPos(105, 50, false), 1);
         EXPECT_EQ(v.ImageAtPos(50, 105, true), -1);
         EXPECT_EQ(v.ImageAtPos(50, 105, false), 3);
       }},
      {"below the last row: -1, the last image with kqmoRegion",
       [](FormWithMView& f) { f.view->SetGridWidth(-1); },
       [](TPictrelMView& v) {
         // Column 2 of row 4 would be index 4 x 3 + 2 = 14, past the last index, 9.
         const int32_t x = 4 + 2 * 104 + 10, y = 4 + 4 * 104 + 10;
         EXPECT_EQ(v.ImageAtPos(x, y, false), -1);
         v.SetMultiSelectionOptions(TKQMultiSelectionOptions{kqmoRegion});
         EXPECT_EQ(v.ImageAtPos(x, y, false), 9);
       }},
      {"bars always visible stay shown with disabled arrows while the grid fits",
       [](FormWithMView& f) {
         // Room for the grid beside both bars.
         f.view->SetBounds(0, 0, 400, 600);
         f.view->SetGridWidth(3);
         f.view->SetScrollBarsAlwaysVisible(true);
       },
       [](TPictrelMView& v) {
         for (int bar : {SB_HORZ, SB_VERT}) {
           EXPECT_TRUE(v.ScrollBar(bar).Visible) << bar;
           EXPECT_FALSE(v.ScrollBar(bar).Enabled()) << bar;
         }
         EXPECT_EQ(v.MaximumViewY(), 0);
       }},
      {"bars hide while the grid fits", [](FormWithMView& f) { f.view->SetGridWidth(-1); },
       [](TPictrelMView& v) {
         EXPECT_FALSE(v.ScrollBar(SB_HORZ).Visible);
         EXPECT_FALSE(v.ScrollBar(SB_VERT).Visible);
       }},
      {"thumb tracking off: the track is ignored, the final position taken",
       [](FormWithMView& f) {
         f.view->SetBounds(0, 0, 330, 200);
         f.view->SetGridWidth(3);
         f.view->VScrollBarParams().SetTracking(false);
         KQTestHost::Scroll(f.view, SB_VERT, SB_THUMBTRACK, 30000);
         // Checked here because the final position sent next would hide a track that had moved the
         // view.
         EXPECT_EQ(f.view->ViewY(), 0);
         KQTestHost::Scroll(f.view, SB_VERT, SB_THUMBPOSITION, 32768);
       },
       [](TPictrelMView& v) {
         EXPECT_TRUE(v.ScrollBar(SB_VERT).Visible);
         EXPECT_EQ(v.ScrollBar(SB_VERT).Max, 65535);
         // 32768 units of (client height + maximum - 1) / 65536 pixels.
         const int32_t my = v.MaximumViewY();
         // Stops the case if nothing can be scrolled, as the formula below would then prove
         // little.
         ASSERT_GT(my, 0);
         // With a client height of 200 and a maximum of 220, for example, 32768 x 419 / 65536
         // gives 209.
         EXPECT_EQ(v.ViewY(), (32768 * int64_t(v.ClientHeight() + my - 1)) / 65536);
       }},
      {"line and page steps of the vertical bar",
       [](FormWithMView& f) {
         f.view->SetBounds(0, 0, 330, 200);
         f.view->SetGridWidth(3);
         KQTestHost::Scroll(f.view, SB_VERT, SB_LINEDOWN);
       },
       [](TPictrelMView& v) {
         EXPECT_EQ(v.ViewY(), 104);
         KQTestHost::Scroll(&v, SB_VERT, SB_PAGEDOWN);
         // A page is one client height, cut off at the maximum when less than a page remains.
         EXPECT_EQ(v.ViewY(), std::min(104 + v.ClientHeight(), v.MaximumViewY()));
         KQTestHost::Scroll(&v, SB_VERT, SB_TOP);
         EXPECT_EQ(v.ViewY(), 0);
         KQTestHost::Scroll(&v, SB_VERT, SB_BOTTOM);
         EXPECT_EQ(v.ViewY(), v.MaximumViewY());
       }},
      {"a zero thumbnail and negative borders divide by nothing",
       [](FormWithMView& f) {
         f.view->SetGridWidth(-1);
         f.view->SetThumbnailSize(0, 0);
         f.view->SetHorizBorder(-5);
         f.view->SetVertBorder(-5);
       },
       [](TPictrelMView& v) {
         EXPECT_EQ(v.ThumbWidth(), 1);
         EXPECT_EQ(v.ThumbHeight(), 1);
         // Only ranges are checked from here: at least one column, and a hit test that gives -1 or
         // an index.
         EXPECT_GE(v.CalcGridWidth(), 1);
         EXPECT_GE(v.ImageAtPos(0, 0, false), -1);
         EXPECT_GE(v.InsertingPoint(10, 10), 0);
       }},
      {"zoom at or below 0 is refused",
       [](FormWithMView& f) {
         f.view->SetZoom(0);
         f.view->SetZoom(-50);
       },
       [](TPictrelMView& v) {
         // A refused zoom leaves the old value; it is not moved to the nearest valid one.
         EXPECT_EQ(v.Zoom(), 100);
         EXPECT_EQ(v.ThumbWidth(), 100);
       }},
  };
  for (const GeometryCase& c : cases) {
    // Names the case in a failure, since the expectations sit in lambdas shared by one test.
    SCOPED_TRACE(c.name);
    FormWithMView f;
    f.Append(10);
    c.setup(f);
    c.check(*f.view);
  }
}

// Only the user's scrolling is reported.
TEST(MViewGeometry, ViewChangeReportsOnlyTheUser) {
  FormWithMView f(330, 200);
  f.Append(10);
  f.view->SetGridWidth(3);
  int changes = 0;
  f.view->OnViewChange = [&](TObject*, int32_t) { ++changes; };
  // A position set by code moves the view without calling the handler.
  f.view->SetViewY(50);
  EXPECT_EQ(changes, 0);
  KQTestHost::Wheel(f.view, 20, 20, -120);
  EXPECT_EQ(changes, 1);
  // The step is a whole row from wherever the view stands, not a jump to a row's edge: 50 to 154,
  // and back to 50 below.
  EXPECT_EQ(f.view->ViewY(), 50 + 104);
  KQTestHost::Scroll(f.view, SB_VERT, SB_LINEUP);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(f.view->ViewY(), 50);
}

// A selected image scrolled into view lands just inside the client area.
TEST(MViewGeometry, ScrollToSelectedBringsTheCellIn) {
  FormWithMView f(330, 200);
  f.Append(10);
  f.view->SetGridWidth(3);
  f.view->SetSelectedImage(0);
  EXPECT_EQ(f.view->ViewY(), 0);
  f.view->SetSelectedImage(9);  // row 3: Y = 316, bottom 416
  // The view moves just far enough to show the cell's bottom edge: at a client height of 200 that
  // is 216.
  EXPECT_EQ(f.view->ViewY(), 316 + 100 - f.view->ClientHeight());
  f.view->SetSelectedImage(4);  // row 1, above the view
  // Coming from below, the cell's top edge meets the top of the view, without the border above it.
  EXPECT_EQ(f.view->ViewY(), 108);
  f.view->SetSelectedImage(1);  // row 0
  // Row 0 starts at 4, yet the view goes to 0, so the border above the first row shows too.
  EXPECT_EQ(f.view->ViewY(), 0);
}

// The paint entry copies the back buffer (the background so far) to the surface.
TEST(MViewGeometry, PaintFillsTheSurfaceWithTheBackground) {
  FormWithMView f(120, 80);
  // The colour holds blue in its high byte and red in its low one, while the surface stores blue
  // first, so the bytes read back as 33, 66, 99.
  f.view->SetBackground(0x00336699);
  f.view->Repaint();
  KQTestHost::ProcessPaints();
  // An empty viewer has one cell of virtual size: the bars show.
  EXPECT_EQ(f.view->BackBuffer()->Width(), f.view->ClientWidth());
  EXPECT_EQ(f.view->BackBuffer()->Height(), f.view->ClientHeight());
  const uint8_t* p = f.view->Surface()->ScanLine(40) + 4 * 60;
  EXPECT_EQ(p[0], 0x33);  // blue
  EXPECT_EQ(p[1], 0x66);
  EXPECT_EQ(p[2], 0x99);
}

}  // namespace
