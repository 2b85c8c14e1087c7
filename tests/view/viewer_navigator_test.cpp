// The navigator link: a second viewer showing the whole image with a
// rectangle over the part the source shows.

#include <gtest/gtest.h>

#include <memory>

#include "platform/form.h"
#include "platform/host_memory.h"
#include "platform/input.h"
#include "viewer_test_support.h"

namespace {

using viewertest::Offscreen;

TEST(ViewerNavigator, LinkShowsTheSourceAndItsRectangle) {
  // The view is 200 x 100 on an image of 400 x 200. Scrolling it before the link is made means
  // that linking itself has to place the rectangle, not only later scrolling.
  auto src = Offscreen(200, 100, 400, 200);
  auto nav = Offscreen(100, 50, 0, 0);
  src->SetViewX(100);
  src->SetNavigator(nav.get(), {});
  EXPECT_EQ(src->Navigator(), nav.get());
  EXPECT_TRUE(nav->IsNavigator());
  // The navigator shows the very same bitmap object and not a copy, which is why the tests further
  // down care about which viewer goes first.
  EXPECT_EQ(nav->KQBitmap(), src->KQBitmap());
  EXPECT_TRUE(nav->AutoFit());
  EXPECT_EQ(nav->SelectionBase(), kqsbBitmap);
  EXPECT_TRUE(nav->MouseInteract().Contains(miSelect));
  ASSERT_TRUE(nav->Selected());
  EXPECT_EQ(nav->SelX1(), 100);
  EXPECT_EQ(nav->SelY1(), 0);

  // Scrolling the source moves the rectangle.
  src->SetViewX(40);
  EXPECT_EQ(nav->SelX1(), 40);
}

TEST(ViewerNavigator, OwnBitmapOfHalfTheWidthScalesTheRectangle) {
  auto src = Offscreen(200, 100, 400, 200);
  auto nav = Offscreen(100, 50, 200, 100);
  src->SetViewX(100);
  TKQBitmap* own = nav->KQBitmap();
  // The navigator keeps its own picture, and the rectangle is scaled by the ratio of the widths,
  // 200 / 400. The source shows columns 100 to 300, which gives 50 to 150.
  src->SetNavigator(nav.get(), {kqnoDontAssignNavBitmap});
  EXPECT_EQ(nav->KQBitmap(), own);
  ASSERT_TRUE(nav->Selected());
  EXPECT_EQ(nav->SelX1(), 50);
  // Columns 50 up to 150, the right edge exclusive.
  EXPECT_EQ(nav->SelX2(), 149);
}

TEST(ViewerNavigator, MovingTheRectangleScrollsTheSource) {
  auto src = Offscreen(100, 100, 400, 300);
  auto nav = Offscreen(100, 100, 0, 0);
  src->SetZoom(200);
  src->SetNavigator(nav.get(), {});
  // The navigator selects in bitmap pixels while the source scrolls in zoomed ones: at 200
  // percent, column 50 becomes a view offset of 100 and row 20 becomes 40.
  nav->Select(50, 20, 100, 70);
  // Linking installs this handler on the navigator. Calling it by hand takes the place of a drag
  // with the mouse, and it has to be set before it can be called.
  ASSERT_TRUE(nav->OnSelectionChanging);
  nav->OnSelectionChanging(nav.get());
  EXPECT_EQ(src->ViewX(), 100);
  EXPECT_EQ(src->ViewY(), 40);
}

TEST(ViewerNavigator, UnlinkingGivesTheNavigatorAnEmptyBitmapOfItsOwn) {
  auto src = Offscreen(100, 100, 300, 200);
  auto nav = Offscreen(100, 100, 0, 0);
  src->SetNavigator(nav.get(), {kqnoMouseWheelZoom});
  src->SetNavigator(nullptr, {});
  EXPECT_EQ(src->Navigator(), nullptr);
  EXPECT_FALSE(nav->IsNavigator());
  EXPECT_NE(nav->KQBitmap(), src->KQBitmap());
  EXPECT_EQ(nav->KQBitmap()->Width(), 0);
  // The navigator's layer owns its bitmap again after the unlink, and both handlers are gone,
  // including the wheel handler that the option had asked for.
  EXPECT_TRUE(nav->CurrentLayer()->FreeBitmapOnDestroy);
  EXPECT_FALSE(nav->OnSelectionChanging);
  EXPECT_FALSE(nav->OnMouseWheel);
  // The source's image is untouched.
  EXPECT_EQ(src->KQBitmap()->Width(), 300);
}

TEST(ViewerNavigator, EitherViewerMayGoFirst) {
  auto src = Offscreen(100, 100, 300, 200);
  // A plain pointer, so that the moment of deletion is explicit. Scrolling the source afterwards
  // would reach into the deleted navigator if the link were still there.
  auto* nav = new TPictrelView(nullptr);
  src->SetNavigator(nav, {});
  delete nav;
  EXPECT_EQ(src->Navigator(), nullptr);
  src->SetViewXY(30, 30);
  src->Update();

  auto nav2 = Offscreen(100, 100, 0, 0);
  auto* src2 = new TPictrelView(nullptr);
  src2->KQBitmap()->Allocate(50, 50, kq24RGB);
  src2->SetNavigator(nav2.get(), {});
  delete src2;
  // The navigator no longer shows the freed bitmap nor calls into its source.
  EXPECT_FALSE(nav2->IsNavigator());
  EXPECT_FALSE(nav2->OnSelectionChanging);
  nav2->Update();
  EXPECT_EQ(nav2->KQBitmap()->Width(), 0);
}

TEST(ViewerNavigator, FollowsTheSourcesCurrentLayer) {
  auto src = Offscreen(100, 100, 300, 200);
  auto nav = Offscreen(100, 100, 0, 0);
  src->LayersAdd(40, 40, kq24RGB);
  // Layer 1 is current when the link is made, so the navigator shows that layer's bitmap. Removing
  // the layer frees it, and the navigator must have switched to layer 0's before its Update()
  // draws.
  src->SetNavigator(nav.get(), {});
  EXPECT_EQ(nav->KQBitmap(), src->KQBitmap());
  // The shown bitmap goes with its layer: the navigator takes the new one.
  src->LayersRemove(1);
  EXPECT_EQ(nav->KQBitmap(), src->KQBitmap());
  nav->Update();
}

TEST(ViewerNavigator, OneNavigatorServesOneViewer) {
  auto a = Offscreen(100, 100, 300, 200);
  auto b = Offscreen(100, 100, 50, 40);
  auto nav = Offscreen(100, 100, 0, 0);
  a->SetNavigator(nav.get(), {});
  // The second link ends the first. If a still held the navigator, two viewers would be putting
  // their bitmaps into it.
  b->SetNavigator(nav.get(), {});
  EXPECT_EQ(a->Navigator(), nullptr);
  EXPECT_EQ(b->Navigator(), nav.get());
  EXPECT_EQ(nav->KQBitmap(), b->KQBitmap());
  // The former viewer no longer puts its bitmap into the navigator.
  a->LayersAdd(10, 10, kq24RGB);
  EXPECT_EQ(nav->KQBitmap(), b->KQBitmap());
  b.reset();
  EXPECT_FALSE(nav->IsNavigator());
  nav->Update();
}

TEST(ViewerNavigator, MovingANavigatorsContentLeavesTheSourcesBitmap) {
  auto src = Offscreen(100, 100, 300, 200);
  auto nav = Offscreen(100, 100, 0, 0);
  auto dest = Offscreen(100, 100, 0, 0);
  src->SetNavigator(nav.get(), {});
  // Moving the content ends the link, and the destination gets an empty bitmap, not the shared
  // one. Otherwise the Update() after the source is gone would draw freed memory.
  nav->MoveContentTo(dest.get());
  EXPECT_EQ(src->Navigator(), nullptr);
  EXPECT_NE(dest->KQBitmap(), src->KQBitmap());
  src.reset();
  dest->Update();
  EXPECT_EQ(dest->KQBitmap()->Width(), 0);
}

TEST(ViewerNavigator, ItselfOrEmptyBitmapsAreHarmless) {
  auto v = Offscreen(100, 100, 300, 200);
  TKQBitmap* b = v->KQBitmap();
  // Linking a viewer to itself is refused before anything changes: it keeps its bitmap and does
  // not become a navigator.
  v->SetNavigator(v.get(), {});
  EXPECT_EQ(v->Navigator(), nullptr);
  EXPECT_FALSE(v->IsNavigator());
  EXPECT_EQ(v->KQBitmap(), b);
  EXPECT_EQ(b->Width(), 300);

  // No ratio between an empty bitmap and another: nothing moves.
  auto src = Offscreen(100, 100, 300, 200);
  auto nav = Offscreen(100, 100, 0, 0);
  src->SetNavigator(nav.get(), {kqnoDontAssignNavBitmap});
  EXPECT_FALSE(nav->Selected());
  // The handler is installed even when there is no ratio to work with, so it has to cope with the
  // empty bitmap itself and leave the source where it is.
  nav->OnSelectionChanging(nav.get());
  EXPECT_EQ(src->ViewX(), 0);
  src->KQBitmap()->Allocate(0, 0, kq24RGB);
  src->Update();
}

// ---------------------------------------------------------------- with windows

struct TwoViewers {
  // The navigator is only placed here, and each test links it with its own options. Source and
  // navigator have the same 4:3 shape as the 400 x 300 image, so the fitted picture fills the
  // navigator at a quarter of its size.
  TwoViewers() {
    KQResetKeyState();
    KQSetWindowHost(whQt);
    form = new TForm(nullptr);
    form->SetBounds(0, 0, 360, 200);
    src = new TPictrelView(form);
    src->SetBorderStyle(bsNone);
    src->SetBounds(0, 0, 200, 150);
    src->SetParent(form);
    nav = new TPictrelView(form);
    nav->SetBorderStyle(bsNone);
    nav->SetBounds(220, 0, 100, 75);
    nav->SetParent(form);
    form->Show();
    src->KQBitmap()->Allocate(400, 300, kq24RGB);
    src->Update();
  }
  ~TwoViewers() {
    // The form is the owner of both viewers, so neither is deleted separately.
    delete form;
    KQSetWindowHost(whDefault);
    KQResetKeyState();
  }
  TwoViewers(const TwoViewers&) = delete;
  TwoViewers& operator=(const TwoViewers&) = delete;
  TForm* form = nullptr;
  TPictrelView* src = nullptr;
  TPictrelView* nav = nullptr;
};

TEST(ViewerNavigator, WheelOverTheNavigatorZoomsTheSource) {
  struct Case {
    const char* name;
    TKQMouseWheelParamsVariation variation;
    int32_t value, delta;
    double zoom;
  };
  // A negative delta zooms in. Percentage changes the zoom by a share of itself, 100 + 10 = 110 or
  // 100 - 10 = 90; absolute adds the value as it is, 100 + 25 = 125.
  const Case cases[] = {
      {"percentage towards the user", kqmwPercentage, 10, -120, 110},
      {"percentage away", kqmwPercentage, 10, 120, 90},
      {"absolute", kqmwAbsolute, 25, -120, 125},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoViewers w;
    w.src->SetNavigator(w.nav, {kqnoMouseWheelZoom});
    // The wheel settings are those of the navigator under the mouse, although it is the source
    // that zooms.
    w.nav->MouseWheelParams().Variation = c.variation;
    w.nav->MouseWheelParams().Value = c.value;
    ASSERT_EQ(w.src->Zoom(), 100);
    ASSERT_TRUE(KQTestHost::Wheel(w.nav, 20, 20, c.delta));
    EXPECT_EQ(w.src->Zoom(), c.zoom);
  }
}

TEST(ViewerNavigator, RectangleMovesTheSourceOnlyWithFocusWhenAsked) {
  TwoViewers w;
  w.src->SetNavigator(w.nav, {kqnoDontRefreshSrcIfNavNotFocused});
  w.src->SetFocus();
  // The selection is set once and the handler called twice, so the focus alone makes the
  // difference between the two results.
  w.nav->Select(100, 60, 300, 210);
  w.nav->OnSelectionChanging(w.nav);
  EXPECT_EQ(w.src->ViewX(), 0);
  w.nav->SetFocus();
  ASSERT_TRUE(w.nav->Focused());
  w.nav->OnSelectionChanging(w.nav);
  EXPECT_EQ(w.src->ViewX(), 100);
  EXPECT_EQ(w.src->ViewY(), 60);
}

TEST(ViewerNavigator, DraggingTheRectangleScrollsTheSource) {
  TwoViewers w;
  w.src->SetNavigator(w.nav, {});
  // The first paint gives the layer its client box, which the conversions from bitmap to screen
  // below depend on.
  KQTestHost::ProcessPaints();
  ASSERT_TRUE(w.nav->Selected());
  // Ten screen pixels inside the corner, so that the press takes hold of the rectangle's inside
  // and moves it instead of resizing it.
  const int32_t x0 = w.nav->XBmp2Scr(w.nav->SelX1()) + 10;
  const int32_t y0 = w.nav->YBmp2Scr(w.nav->SelY1()) + 10;
  ASSERT_TRUE(KQTestHost::MouseDown(w.nav, x0, y0));
  KQTestHost::MouseMove(w.nav, x0 + 5, y0 + 4);
  KQTestHost::MouseMove(w.nav, x0 + 10, y0 + 8);
  ASSERT_TRUE(KQTestHost::MouseUp(w.nav, x0 + 10, y0 + 8));
  EXPECT_GT(w.nav->SelX1(), 0);
  EXPECT_EQ(w.src->ViewX(), w.nav->SelX1());
  EXPECT_EQ(w.src->ViewY(), w.nav->SelY1());
}

TEST(ViewerNavigator, MarkOuterDarkensAroundTheRectangle) {
  TwoViewers w;
  // On a white image the darkening shows directly: a pixel left alone reads 255.
  w.src->KQBitmap()->Fill(0xFFFFFF);
  w.src->SetNavigator(w.nav, {kqnoMarkOuter});
  w.nav->Update();
  KQTestHost::ProcessPaints();
  ASSERT_TRUE(w.nav->Selected());
  // Inside the rectangle (the source shows the top-left half) and well
  // outside it, both on the image.
  const int32_t ix = w.nav->XBmp2Scr(w.nav->SelX1() + 20),
                iy = w.nav->YBmp2Scr(w.nav->SelY1() + 20);
  // Close to the bottom right corner of the image, while the source shows only columns 0 to 199
  // and rows 0 to 149.
  const int32_t ox = w.nav->XBmp2Scr(390), oy = w.nav->YBmp2Scr(290);
  const TRGB in = viewertest::SurfaceRGB(w.nav->Surface(), ix, iy);
  const TRGB out = viewertest::SurfaceRGB(w.nav->Surface(), ox, oy);
  EXPECT_EQ(in.g, 255);
  EXPECT_LT(out.g, 200);
}

}  // namespace
