// Touches on a viewer in a form: the host's touch points become gesture
// messages, the viewer says which gestures it wants and applies them.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "platform/gestures.h"
#include "platform/host_memory.h"
#include "support/driven_clock.h"
#include "view/gestures.h"
#include "viewer_test_support.h"

namespace {

using viewertest::FormWithViewer;

void Pinch(TWinControl* c, double From, double To) {
  KQTestHost::Touch(c, {{0, 100 - From / 2, 75}, {1, 100 + From / 2, 75}});
  KQTestHost::Touch(c, {{0, 100 - To / 2, 75}, {1, 100 + To / 2, 75}});
  KQTestHost::Touch(c, {});
}

TEST(ViewerTouch, PinchZoomsDragPansAndAQuarterTurnRotatesTheLayer) {
  // Touches in the same millisecond: the pan has no speed to glide on with.
  kqtest::TDrivenClock clock;
  FormWithViewer f(200, 150);
  TPictrelView* v = f.view;
  v->KQBitmap()->Allocate(400, 300, kq24RGB);
  v->Update();
  v->SetZoom(100);
  std::vector<uint32_t> zoomArgs;
  v->OnPictrelGesture = [&](TObject*, TKQGestureFlags, TKQGestureID id, TSmallPoint, int32_t value,
                            int32_t, int32_t, int32_t, bool&) {
    if (id == kqgiZoom) zoomArgs.push_back(static_cast<uint32_t>(value));
  };
  v->Gestures().Zoom().SetEnabled(true);
  Pinch(v, 100, 200);
  EXPECT_EQ(v->Zoom(), 200);
  ASSERT_GE(zoomArgs.size(), 2u);
  EXPECT_EQ(zoomArgs[0], 100u);
  EXPECT_EQ(zoomArgs[1], 200u);

  // Pan: the view moves against the fingers' common travel.
  v->SetZoom(100);
  v->Gestures().Pan().SetEnabled(true);
  v->SetViewXY(100, 100);
  KQTestHost::Touch(v, {{0, 80, 80}, {1, 120, 80}});
  KQTestHost::Touch(v, {{0, 60, 50}, {1, 100, 50}});
  KQTestHost::Touch(v, {});
  EXPECT_EQ(v->ViewX(), 120);
  EXPECT_EQ(v->ViewY(), 130);

  // A counter-clockwise quarter turn rotates the current layer by 90 degrees.
  v->Gestures().Pan().SetEnabled(false);
  v->Gestures().Zoom().SetEnabled(false);
  v->Gestures().LayerRotate().SetEnabled(true);
  KQTestHost::Touch(v, {{0, 50, 75}, {1, 150, 75}});
  for (int step = 1; step <= 3; ++step) {
    const double a = step * std::numbers::pi / 6;
    const double dx = 50 * std::cos(a), dy = -50 * std::sin(a);
    KQTestHost::Touch(v, {{0, 100 - dx, 75 - dy}, {1, 100 + dx, 75 + dy}});
  }
  KQTestHost::Touch(v, {});
  EXPECT_NEAR(v->CurrentLayer()->Rotate(), 90, 0.01);
}

TEST(ViewerTouch, AWantedListWithoutZoomDropsThePinch) {
  kqtest::TDrivenClock clock;
  FormWithViewer f(200, 150);
  TPictrelView* v = f.view;
  v->KQBitmap()->Allocate(400, 300, kq24RGB);
  v->Update();
  v->SetZoom(100);
  int zoomRecords = 0;
  v->OnPictrelGesture = [&](TObject*, TKQGestureFlags, TKQGestureID id, TSmallPoint, int32_t,
                            int32_t, int32_t, int32_t, bool&) { zoomRecords += id == kqgiZoom; };
  v->Gestures().Pan().SetEnabled(true);
  Pinch(v, 100, 200);
  EXPECT_EQ(zoomRecords, 0);
  EXPECT_EQ(v->Zoom(), 100);
  // Nothing enabled: the records are passed on untouched.
  v->Gestures().Pan().SetEnabled(false);
  Pinch(v, 100, 200);
  EXPECT_EQ(v->Zoom(), 100);
}

}  // namespace
