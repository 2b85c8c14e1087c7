// The viewer driven like a user: the mouse tools on Qt widgets (offscreen).

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/form.h"
#include "platform/host_memory.h"
#include "platform/input.h"
#include "viewer_test_support.h"

namespace {

// A form on the Qt host (offscreen in tests) holding one viewer with an image.
struct QtFormWithViewer {
  // The host is chosen before the form exists, and keys left over from an earlier test are cleared
  // first. Without a border the client area is the full w x h, which the tests rely on for their
  // coordinates. The colours encode the position, with x and y wrapping at 256 on the larger
  // images.
  QtFormWithViewer(int32_t w, int32_t h, int32_t imageW, int32_t imageH) {
    KQResetKeyState();
    KQSetWindowHost(whQt);
    form = new TForm(nullptr);
    form->SetBounds(0, 0, w + 20, h + 20);
    view = new TPictrelView(form);
    view->SetBorderStyle(bsNone);
    view->SetBounds(0, 0, w, h);
    view->SetParent(form);
    form->Show();
    view->KQBitmap()->Allocate(imageW, imageH, kq24RGB);
    for (int32_t y = 0; y < imageH; ++y)
      for (int32_t x = 0; x < imageW; ++x)
        view->KQBitmap()->SetPixels(x, y, TRGB{uint8_t(x), uint8_t(y), 77});
    view->Update();
    // The layer's client box comes from the first paint.
    KQTestHost::ProcessPaints();
  }
  ~QtFormWithViewer() {
    // The view was created with the form as its owner and goes with it. The host is switched back
    // only after the window is gone.
    delete form;
    KQSetWindowHost(whDefault);
    KQResetKeyState();
  }
  // A copy would delete the same form a second time.
  QtFormWithViewer(const QtFormWithViewer&) = delete;
  QtFormWithViewer& operator=(const QtFormWithViewer&) = delete;
  TForm* form = nullptr;
  TPictrelView* view = nullptr;
};

// ---------------------------------------------------------------- mouse tools

TEST(ViewerMouse, ClickZoomKeepsThePointUnderTheCursor) {
  QtFormWithViewer f(200, 150, 200, 150);
  TPictrelView* v = f.view;
  v->SetMouseInteract(TKQMouseInteract{miZoom});
  ASSERT_EQ(v->Zoom(), 100);
  const int32_t X = 60, Y = 40;
  // The bitmap point under the cursor is noted before the zoom. Each click must scroll the view as
  // well as scale it, so that the same screen point still maps to this bitmap point.
  const int32_t bx = v->XScr2Bmp(X), by = v->YScr2Bmp(Y);
  ASSERT_TRUE(KQTestHost::Click(v, X, Y));
  EXPECT_EQ(v->Zoom(), 200);
  EXPECT_EQ(v->XScr2Bmp(X), bx);
  EXPECT_EQ(v->YScr2Bmp(Y), by);
  ASSERT_TRUE(KQTestHost::Click(v, X, Y, mbRight));
  EXPECT_EQ(v->Zoom(), 100);
  EXPECT_EQ(v->XScr2Bmp(X), bx);
  // A middle click passes the button test but zooms neither way.
  ASSERT_TRUE(KQTestHost::Click(v, X, Y, mbMiddle));
  EXPECT_EQ(v->Zoom(), 100);
}

TEST(ViewerMouse, MovingScrollReachesTheLimits) {
  QtFormWithViewer f(200, 150, 600, 450);
  TPictrelView* v = f.view;
  v->SetSmoothScrollValue(0);
  // This tool scrolls by the mere position of the mouse, with no button held. The far corner of
  // the client area maps to the largest view offset, the near corner to 0 and the middle to
  // something in between.
  v->SetMouseInteract(TKQMouseInteract{miMovingScroll});
  int32_t mx = 0, my = 0;
  // Both limits have to be above 0: if the image fitted the window, every position would give 0
  // and the checks would prove nothing.
  v->GetMaxViewXY(mx, my);
  ASSERT_GT(mx, 0);
  ASSERT_GT(my, 0);
  ASSERT_TRUE(KQTestHost::MouseMove(v, v->ClientWidth() - 1, v->ClientHeight() - 1));
  EXPECT_EQ(v->ViewX(), mx);
  EXPECT_EQ(v->ViewY(), my);
  ASSERT_TRUE(KQTestHost::MouseMove(v, 0, 0));
  EXPECT_EQ(v->ViewX(), 0);
  EXPECT_EQ(v->ViewY(), 0);
  ASSERT_TRUE(KQTestHost::MouseMove(v, v->ClientWidth() / 2, v->ClientHeight() / 2));
  EXPECT_GT(v->ViewX(), 0);
  EXPECT_LT(v->ViewX(), mx);
}

TEST(ViewerMouse, DragScrollFollowsTheMouse) {
  QtFormWithViewer f(200, 150, 600, 450);
  TPictrelView* v = f.view;
  v->SetMouseInteract(TKQMouseInteract{miScroll});
  v->SetViewXY(100, 100);
  ASSERT_TRUE(KQTestHost::MouseDown(v, 100, 80));
  // The view moves against the mouse, measured from the point of the press: 100 + (100 - 70) = 130
  // across and 100 + (80 - 60) = 120 down. The release counts as a last move, so letting go at 60
  // gives 100 + 40 = 140.
  ASSERT_TRUE(KQTestHost::MouseMove(v, 70, 60, TShiftState{ssLeft}));
  EXPECT_EQ(v->ViewX(), 130);
  EXPECT_EQ(v->ViewY(), 120);
  ASSERT_TRUE(KQTestHost::MouseUp(v, 60, 60));
  EXPECT_EQ(v->ViewX(), 140);
}

TEST(ViewerMouse, RectangleDragSelects) {
  QtFormWithViewer f(200, 150, 300, 200);
  TPictrelView* v = f.view;
  v->SetMouseInteract(TKQMouseInteract{miSelect});
  int changes = 0;
  // Counts the notifications over the whole gesture. Two moves and a release must give one change,
  // not one for each step.
  v->OnSelectionChange = [&](TObject*) { ++changes; };
  ASSERT_TRUE(KQTestHost::MouseDown(v, 10, 12));
  EXPECT_TRUE(v->RectSelecting());
  ASSERT_TRUE(KQTestHost::MouseMove(v, 30, 30, TShiftState{ssLeft}));
  ASSERT_TRUE(KQTestHost::MouseMove(v, 50, 40, TShiftState{ssLeft}));
  ASSERT_TRUE(KQTestHost::MouseUp(v, 50, 40));
  EXPECT_FALSE(v->RectSelecting());
  ASSERT_TRUE(v->Selected());
  EXPECT_EQ(v->SelX1(), v->XScr2Bmp(10));
  EXPECT_EQ(v->SelY1(), v->YScr2Bmp(12));
  // SelX2 and SelY2 name the last selected column and row. The point where the button is released
  // is the exclusive edge, hence the minus 1.
  EXPECT_EQ(v->SelX2(), v->XScr2Bmp(50) - 1);
  EXPECT_EQ(v->SelY2(), v->YScr2Bmp(40) - 1);
  EXPECT_EQ(changes, 1);
  // A click without movement removes it.
  ASSERT_TRUE(KQTestHost::Click(v, 100, 100));
  EXPECT_FALSE(v->Selected());
}

TEST(ViewerMouse, RectangleToolVariants) {
  {
    SCOPED_TRACE("Alt makes a square");
    QtFormWithViewer f(200, 150, 300, 200);
    TPictrelView* v = f.view;
    v->SetMouseInteract(TKQMouseInteract{miSelect});
    // The drag is 40 wide and 20 high, so equal sides can only come from Alt. The key is in the
    // shift state of all three events.
    ASSERT_TRUE(KQTestHost::MouseDown(v, 10, 10, mbLeft, TShiftState{ssAlt}));
    ASSERT_TRUE(KQTestHost::MouseMove(v, 50, 30, TShiftState{ssLeft, ssAlt}));
    ASSERT_TRUE(KQTestHost::MouseUp(v, 50, 30, mbLeft, TShiftState{ssAlt}));
    EXPECT_EQ(v->SelX2() - v->SelX1(), v->SelY2() - v->SelY1());
  }
  {
    SCOPED_TRACE("fixed size placed by a click");
    QtFormWithViewer f(200, 150, 300, 200);
    TPictrelView* v = f.view;
    v->SetMouseInteract(TKQMouseInteract{miSelect});
    v->SetSelectionAspectRatio(0);
    v->SetSelectionAbsWidth(20);
    v->SetSelectionAbsHeight(10);
    // The box is centred on the click: 60 - 20 / 2 = 50 and 40 - 10 / 2 = 35. The selected columns
    // then come to 19.
    ASSERT_TRUE(KQTestHost::Click(v, 60, 40));
    ASSERT_TRUE(v->Selected());
    EXPECT_EQ(v->SelX1(), v->XScr2Bmp(50));
    EXPECT_EQ(v->SelY1(), v->YScr2Bmp(35));
    EXPECT_EQ(v->SelX2() - v->SelX1() + 1, 19);
  }
  {
    SCOPED_TRACE("no new selection while one exists");
    QtFormWithViewer f(200, 150, 300, 200);
    TPictrelView* v = f.view;
    v->SetMouseInteract(TKQMouseInteract{miSelect});
    // The options come back as a copy, so they are changed here and have to be set again to take
    // effect.
    TKQSelectionOptions o = v->SelectionOptions();
    o.Include(kqsoDisableNewSelection);
    // Without this option the click outside the selection could remove it, as in
    // RectangleDragSelects, and the columns below would not be there to compare.
    o.Include(kqsoDisableOneClickDeselect);
    v->SetSelectionOptions(o);
    v->SetSelectionBase(kqsbBitmap);
    // In bitmap coordinates with exclusive right and bottom edges: columns 5 to 19. The drag below
    // starts at 100, 100, well outside.
    v->Select(5, 5, 20, 20);
    ASSERT_TRUE(KQTestHost::MouseDown(v, 100, 100));
    EXPECT_FALSE(v->RectSelecting());
    ASSERT_TRUE(KQTestHost::MouseMove(v, 120, 120, TShiftState{ssLeft}));
    ASSERT_TRUE(KQTestHost::MouseUp(v, 120, 120));
    EXPECT_EQ(v->SelX1(), 5);
    EXPECT_EQ(v->SelX2(), 19);
    // A right click with only miSelect does nothing either.
    ASSERT_TRUE(KQTestHost::Click(v, 10, 10, mbRight));
    EXPECT_TRUE(v->Selected());
  }
}

TEST(ViewerMouse, SelectZoomZoomsToTheDraggedRectangle) {
  QtFormWithViewer f(200, 150, 300, 200);
  TPictrelView* v = f.view;
  v->SetMouseInteract(TKQMouseInteract{miSelectZoom});
  ASSERT_TRUE(KQTestHost::MouseDown(v, 20, 20));
  ASSERT_TRUE(KQTestHost::MouseMove(v, 70, 70, TShiftState{ssLeft}));
  ASSERT_TRUE(KQTestHost::MouseUp(v, 70, 70));
  // A 50 x 50 box in a 200 x 150 control: 150 / 0.5.
  EXPECT_EQ(v->Zoom(), 300);
  EXPECT_FALSE(v->Selected());  // nothing was selected before
  // The middle of the box, (20 + 70) / 2 = 45, has to end up in the middle of the window. One
  // pixel is allowed for rounding.
  EXPECT_NEAR(v->XScr2Bmp(v->ClientWidth() / 2), 45, 1);
  EXPECT_NEAR(v->YScr2Bmp(v->ClientHeight() / 2), 45, 1);
}

TEST(ViewerMouse, GripResizesAndInsideDragMoves) {
  QtFormWithViewer f(200, 150, 300, 200);
  TPictrelView* v = f.view;
  v->SetMouseInteract(TKQMouseInteract{miSelect});
  v->SetSelectionBase(kqsbBitmap);
  v->Select(20, 20, 60, 50);  // columns 20..59, rows 20..49
  // Only the Select call above needed bitmap coordinates; the mouse gestures run with the client
  // area as base again.
  v->SetSelectionBase(kqsbClientArea);
  // The grip sits on the exclusive corner 60, 50, one past the last selected column 59 and row 49.
  const int32_t gx = v->XBmp2Scr(60), gy = v->YBmp2Scr(50);
  ASSERT_EQ(v->GetGripAt(gx, gy), kqBottomRight);
  ASSERT_TRUE(KQTestHost::MouseDown(v, gx, gy));
  ASSERT_TRUE(KQTestHost::MouseMove(v, gx + 10, gy + 5, TShiftState{ssLeft}));
  ASSERT_TRUE(KQTestHost::MouseUp(v, gx + 10, gy + 5));
  EXPECT_EQ(v->SelX1(), 20);
  EXPECT_EQ(v->SelY1(), 20);
  // When a grip is dragged, the column under the cursor becomes the last selected one. A fresh
  // drag stops one column short of it, as RectangleDragSelects shows.
  EXPECT_EQ(v->SelX2(), v->XScr2Bmp(gx + 10));
  EXPECT_EQ(v->SelY2(), v->YScr2Bmp(gy + 5));
  const int32_t w = v->SelX2() - v->SelX1();
  // Dragging from inside moves the whole selection.
  const int32_t px = v->XBmp2Scr(30), py = v->YBmp2Scr(30);
  ASSERT_TRUE(KQTestHost::MouseDown(v, px, py));
  ASSERT_TRUE(KQTestHost::MouseMove(v, px + 7, py + 3, TShiftState{ssLeft}));
  ASSERT_TRUE(KQTestHost::MouseUp(v, px + 7, py + 3));
  EXPECT_EQ(v->SelX1(), 27);
  EXPECT_EQ(v->SelY1(), 23);
  EXPECT_EQ(v->SelX2() - v->SelX1(), w);
  EXPECT_TRUE(v->IsPointInsideSelection(v->XBmp2Scr(27), v->YBmp2Scr(23)));
}

TEST(ViewerMouse, LassoFollowsTheDrag) {
  QtFormWithViewer f(200, 150, 300, 200);
  TPictrelView* v = f.view;
  v->SetMouseInteract(TKQMouseInteract{miSelectLasso});
  ASSERT_TRUE(KQTestHost::MouseDown(v, 10, 10));
  // The path runs along three sides of a 50 x 50 square. The release closes the outline back to
  // the starting point, so the fourth side needs no move and 30, 30 lies inside.
  for (const auto& p : {TPoint{60, 10}, TPoint{60, 60}, TPoint{10, 60}})
    ASSERT_TRUE(KQTestHost::MouseMove(v, p.X, p.Y, TShiftState{ssLeft}));
  ASSERT_TRUE(KQTestHost::MouseUp(v, 10, 60));
  EXPECT_FALSE(v->PolySelecting());
  ASSERT_TRUE(v->Selected());
  EXPECT_TRUE(v->IsPointInsideSelection(30, 30));
  EXPECT_FALSE(v->IsPointInsideSelection(80, 80));
}

TEST(ViewerMouse, EllipseDragBuildsTheMask) {
  QtFormWithViewer f(200, 150, 300, 200);
  TPictrelView* v = f.view;
  v->SetMouseInteract(TKQMouseInteract{miSelectCircle});
  // The press is the centre and the drag gives the half axes, here 20 and 10. The point 75, 50 is
  // inside, as (15 / 20)² is about 0.56. The point 79, 59 lies within the bounding box but outside
  // the ellipse: 0.95² + 0.9² is about 1.71, above 1.
  ASSERT_TRUE(KQTestHost::MouseDown(v, 60, 50));
  ASSERT_TRUE(KQTestHost::MouseMove(v, 80, 60, TShiftState{ssLeft}));
  ASSERT_TRUE(KQTestHost::MouseUp(v, 80, 60));
  ASSERT_TRUE(v->Selected());
  EXPECT_TRUE(v->IsPointInsideSelection(60, 50));
  EXPECT_TRUE(v->IsPointInsideSelection(75, 50));
  EXPECT_FALSE(v->IsPointInsideSelection(79, 59));
  // The ellipse is kept as a polygon; a low count would mean a coarse outline.
  EXPECT_GE(v->PolySelCount(), 50);
}

TEST(ViewerMouse, ShiftSwapsTheCrossCursor) {
  QtFormWithViewer f(200, 150, 300, 200);
  TPictrelView* v = f.view;
  v->SetAutoCursors(true);
  v->SetCursor(1785);
  // The swap lasts as long as the key is down: the cursor set above, 1785, shows as 1791 and
  // returns on release.
  ASSERT_TRUE(KQTestHost::KeyDown(v, VK_SHIFT, TShiftState{ssShift}));
  EXPECT_EQ(v->ShownCursor(), 1791);
  ASSERT_TRUE(KQTestHost::KeyUp(v, VK_SHIFT));
  EXPECT_EQ(v->ShownCursor(), 1785);
}

TEST(ViewerMouse, PolygonClosesOnDoubleClick) {
  QtFormWithViewer f(200, 150, 300, 200);
  TPictrelView* v = f.view;
  v->SetMouseInteract(TKQMouseInteract{miSelectPolygon});
  ASSERT_TRUE(KQTestHost::Click(v, 10, 10));
  ASSERT_TRUE(KQTestHost::Click(v, 60, 10));
  // Moves the open end of the polygon without adding a point; the double click then places the
  // third corner there and closes the outline.
  ASSERT_TRUE(KQTestHost::MouseMove(v, 60, 50));
  ASSERT_TRUE(KQTestHost::DoubleClick(v, 60, 50));
  EXPECT_FALSE(v->PolySelecting());
  ASSERT_TRUE(v->Selected());
  EXPECT_EQ(v->PolySelCount(), 3);  // the double click's extra point is gone
  // The triangle's long side runs from 10, 10 to 60, 50. At x = 50 it is at y = 42, so 15 is on
  // the inner side; at x = 15 it is at y = 14, so 45 is beyond it.
  EXPECT_TRUE(v->IsPointInsideSelection(50, 15));
  EXPECT_FALSE(v->IsPointInsideSelection(15, 45));
}

// Every tool on tiny and empty images, at zooms below and above 100, with
// drags that leave the window: nothing is touched outside the image and
// every drag flag is cleared by the release.
TEST(ViewerMouse, ToolsOnTinyImagesAndDragsOutside) {
  // Nine tools at two zooms on four sizes make 72 runs, each with a window of its own so that no
  // state carries over from one tool to the next.
  const TKQMouseInteractItems tools[] = {miZoom,         miScroll,        miSelect,
                                         miSelectCircle, miSelectZoom,    miSelectMagicWand,
                                         miSelectLasso,  miSelectPolygon, miMovingScroll};
  const struct { int32_t w, h; } sizes[] = {{1, 1}, {3, 1}, {1, 2}, {0, 0}};
  for (const auto& sz : sizes)
    for (const double zoom : {33.0, 300.0})
      for (const TKQMouseInteractItems tool : tools) {
        SCOPED_TRACE(testing::Message()
                     << sz.w << "x" << sz.h << " zoom " << zoom << " tool " << int(tool));
        QtFormWithViewer f(60, 40, sz.w, sz.h);
        TPictrelView* v = f.view;
        v->SetSmoothScrollValue(0);
        v->SetZoom(zoom);
        v->SetMouseInteract(TKQMouseInteract{tool});
        v->SetSelectionOptions(TKQSelectionOptions{kqsoAnimated, kqsoSizeable, kqsoMoveable,
                                                   kqsoCanScroll, kqsoAutoTerminatePolySelect});
        ASSERT_TRUE(KQTestHost::MouseDown(v, 2, 2));
        ASSERT_TRUE(KQTestHost::MouseMove(v, 50, 30, TShiftState{ssLeft}));
        // Left of and below the 60 x 40 window. The release happens out there too and must still
        // end the drag.
        ASSERT_TRUE(KQTestHost::MouseMove(v, -40, 90, TShiftState{ssLeft}));
        ASSERT_TRUE(KQTestHost::MouseUp(v, -40, 90));
        ASSERT_TRUE(KQTestHost::Click(v, 1, 1));
        ASSERT_TRUE(KQTestHost::Click(v, 1, 1, mbRight));
        ASSERT_TRUE(KQTestHost::DoubleClick(v, 0, 0));
        ASSERT_TRUE(KQTestHost::MouseMove(v, 59, 39));
        KQTestHost::ProcessPaints();
        EXPECT_FALSE(v->RectSelecting());
        EXPECT_GE(v->SelX1(), 0);
        // An empty image has no last column, so the bound is held at 0 instead of becoming -1.
        EXPECT_LE(v->SelX2(), std::max(sz.w - 1, 0));
        EXPECT_LE(v->SelY2(), std::max(sz.h - 1, 0));
      }
}

}  // namespace
