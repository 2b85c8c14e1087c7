// Touch-gesture records applied by the viewer.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "view/gestures.h"
#include "viewer_test_support.h"

namespace {

using viewertest::Offscreen;

// Feeds hand-built gesture records to an offscreen viewer and checks what each one does to the
// zoom, view position or current layer. Record fills the raw structure and AngleArg encodes
// rotations, so no touch hardware is needed. A gesture takes a begin record, which sets its
// reference distance, point or angle, and then a further record that is measured against it.
// ProcessGesture's result tells whether the viewer consumed a record or passed it on. Two tests
// need no viewer: they check the option set and the angle snapping directly.
TKQGestureInfo Record(uint32_t id, uint32_t flags, uint64_t arg = 0, int16_t x = 0, int16_t y = 0) {
  TKQGestureInfo g;
  g.ID = id;
  g.Flags = flags;
  g.Arguments = arg;
  g.X = x;
  g.Y = y;
  return g;
}

// The rotate argument for an angle in degrees.
uint64_t AngleArg(double deg) {
  // Maps -360..360 degrees linearly onto 0..65535, so 90 gives (90 + 360) / 720 * 65535, rounded
  // to 40959. One step is about 0.011 degrees.
  return static_cast<uint64_t>(
      std::lround((deg * M_PI / 180 + 6.2831853) / (4 * 3.14159265) * 65535));
}

TEST(GestureOptions, PanAndLayerMoveExcludeEachOther) {
  TKQViewerGestures g;
  EXPECT_FALSE(g.Enabled());
  EXPECT_TRUE(g.ConfigList().empty());
  g.LayerMove().SetEnabled(true);
  g.Pan().SetEnabled(true);
  EXPECT_FALSE(g.LayerMove().Enabled());
  g.Zoom().SetEnabled(true);
  g.LayerRotate().SetEnabled(true);
  // Turning layer move on switches pan off again, while zoom and rotate stay as they were.
  g.LayerMove().SetEnabled(true);
  EXPECT_FALSE(g.Pan().Enabled());
  EXPECT_TRUE(g.Zoom().Enabled() && g.LayerRotate().Enabled());

  // Wanted gestures as (id, wanted, blocked).
  g.Pan().PanWithSingleFingerVertically = false;
  // Pan is off here, so the entry with id 4 comes from layer move, which uses the same gesture.
  // Bit 0x2 is in neither of its masks.
  const auto list = g.ConfigList();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].dwID, 4u);
  EXPECT_EQ(list[0].dwWant, 0x15u);
  EXPECT_EQ(list[0].dwBlock, 0x8u);
  EXPECT_EQ(list[1].dwID, 3u);
  EXPECT_EQ(list[1].dwWant, 1u);
  EXPECT_EQ(list[2].dwID, 5u);
  g.Zoom().SetEnabled(false);
  g.LayerMove().SetEnabled(false);
  // With pan and layer move both off the id 4 entry goes too, leaving rotate's.
  ASSERT_EQ(g.ConfigList().size(), 1u);
  EXPECT_EQ(g.ConfigList()[0].dwID, 5u);
}

TEST(GestureOptions, RotationSnapsToMultiplesOf45) {
  struct Case {
    double in, out;
  };
  // Within 5 degrees of a multiple of 45 the angle snaps, the limit included: 400 is 40 after a
  // full turn, exactly 5 from 45. 20 is too far from both 0 and 45 and stays.
  const Case cases[] = {{42, 45}, {-43, -45}, {20, 20}, {400, 45}, {0, 0}, {-2, 0}, {178, 180}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(KQSnapGestureAngle(c.in, 5.0), c.out) << c.in;
}

TEST(ViewerGestures, ZoomFollowsTheFingerDistance) {
  struct Case {
    double baseZoom;
    uint32_t start, now;
    double zoom;
  };
  // The new zoom is baseZoom * now / start, then snapped or clamped: 4000 * 1000 / 10 is 400000,
  // held at 8000.
  const Case cases[] = {
      {96, 100, 104, 100},     // 99.84 snaps to 100
      {100, 100, 200, 200},
      {100, 100, 1, 1},        // held at the minimum
      {4000, 10, 1000, 8000},  // held at the maximum
      {150, 100, 0, 1},        // fingers together: the minimum
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.baseZoom << " " << c.start << " -> " << c.now);
    auto v = Offscreen(200, 150, 100, 100);
    v->SetZoom(c.baseZoom);
    v->Gestures().Zoom().SetEnabled(true);
    // A begin record is passed on even though its distance is kept for the next record.
    EXPECT_FALSE(v->ProcessGesture(Record(KQ_GID_ZOOM, KQ_GF_BEGIN, c.start)));
    v->ProcessGesture(Record(KQ_GID_ZOOM, 0, c.now));
    EXPECT_NEAR(v->Zoom(), c.zoom, 1e-9);
  }
  // A zero start distance must not divide into the zoom.
  auto v = Offscreen(200, 150, 100, 100);
  v->SetZoom(150);
  v->Gestures().Zoom().SetEnabled(true);
  v->ProcessGesture(Record(KQ_GID_ZOOM, KQ_GF_BEGIN, 0));
  EXPECT_FALSE(v->ProcessGesture(Record(KQ_GID_ZOOM, 0, 50)));
  EXPECT_EQ(v->Zoom(), 150);
}

TEST(ViewerGestures, InertiaAndDisabledGesturesArePassedOn) {
  auto v = Offscreen(200, 150, 100, 100);
  // Nothing enabled: every record goes on.
  EXPECT_FALSE(v->ProcessGesture(Record(KQ_GID_ZOOM, 0, 100)));
  v->Gestures().Zoom().SetEnabled(true);
  v->Gestures().Zoom().Inertia = false;
  v->ProcessGesture(Record(KQ_GID_ZOOM, KQ_GF_BEGIN, 100));
  EXPECT_TRUE(v->ProcessGesture(Record(KQ_GID_ZOOM, 0, 200)));
  EXPECT_EQ(v->Zoom(), 200);
  // Applied, this record would give 100 * 300 / 100 = 300; with Inertia off it is passed on and
  // the zoom stays 200.
  EXPECT_FALSE(v->ProcessGesture(Record(KQ_GID_ZOOM, KQ_GF_INERTIA, 300)));
  EXPECT_EQ(v->Zoom(), 200);
  // Pan is not enabled.
  v->ProcessGesture(Record(KQ_GID_PAN, KQ_GF_BEGIN, 0, 50, 50));
  EXPECT_FALSE(v->ProcessGesture(Record(KQ_GID_PAN, 0, 0, 10, 10)));
}

TEST(ViewerGestures, ApplicationSeesDecodedRecordsFirst) {
  auto v = Offscreen(200, 150, 100, 100);
  v->Gestures().Zoom().SetEnabled(true);
  std::vector<TKQGestureID> ids;
  // The handler captures this by reference, so setting it later changes the answer without
  // installing a new handler.
  bool take = false;
  int32_t value = 0, ix = 0, iy = 0, dist = 0;
  TSmallPoint at;
  TKQGestureFlags flags;
  v->OnPictrelGesture = [&](TObject*, TKQGestureFlags f, TKQGestureID id, TSmallPoint p,
                            int32_t val, int32_t inx, int32_t iny, int32_t d, bool& handled) {
    ids.push_back(id);
    flags = f;
    at = p;
    value = val;
    ix = inx;
    iy = iny;
    dist = d;
    handled = take;
  };
  // A two-finger tap reaches the event and is then passed on.
  EXPECT_FALSE(v->ProcessGesture(
      Record(KQ_GID_TWOFINGERTAP, KQ_GF_BEGIN | KQ_GF_END, 0x0003FFFE0000002Aull, 7, 9)));
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0], kqgiTwoFingerTap);
  EXPECT_TRUE(flags.Begin && flags.End && !flags.Inertia);
  EXPECT_EQ(at.x, 7);
  EXPECT_EQ(at.y, 9);
  // The low 32 bits, 0x2A, are the value. The high 32 bits are given twice: whole as the distance,
  // and split into signed 16-bit halves, 0xFFFE as -2 and 0x0003 as 3.
  EXPECT_EQ(value, 42);
  EXPECT_EQ(ix, -2);
  EXPECT_EQ(iy, 3);
  EXPECT_EQ(dist, 0x0003FFFE);
  // What the application handles is not applied.
  take = true;
  v->ProcessGesture(Record(KQ_GID_ZOOM, KQ_GF_BEGIN, 100));
  EXPECT_TRUE(v->ProcessGesture(Record(KQ_GID_ZOOM, 0, 300)));
  // The zoom would be 300 if the viewer had applied the record as well; the true result above
  // comes from the handler.
  EXPECT_EQ(v->Zoom(), 100);
}

TEST(ViewerGestures, PanMovesTheViewAndLayerMoveTheLayer) {
  auto v = Offscreen(100, 100, 400, 400);
  v->Gestures().Pan().SetEnabled(true);
  v->ProcessGesture(Record(KQ_GID_PAN, KQ_GF_BEGIN, 0, 80, 80));
  EXPECT_TRUE(v->ProcessGesture(Record(KQ_GID_PAN, 0, 0, 50, 60)));
  // The view moves against the finger: going from 80, 80 to 50, 60 scrolls it by 30, 20.
  EXPECT_EQ(v->ViewX(), 30);
  EXPECT_EQ(v->ViewY(), 20);

  // This also turns pan off, so the same pan records now move the layer instead of the view.
  v->Gestures().LayerMove().SetEnabled(true);
  v->SetZoom(200);
  v->ProcessGesture(Record(KQ_GID_PAN, KQ_GF_BEGIN, 0, 80, 80));
  EXPECT_TRUE(v->ProcessGesture(Record(KQ_GID_PAN, 0, 0, 120, 60)));
  // Screen distances are divided by the zoom: 40, -20 at 200 % is 20, -10 in layer pixels.
  EXPECT_EQ(v->CurrentLayer()->PosX, 20);
  EXPECT_EQ(v->CurrentLayer()->PosY, -10);
  // Near the origin the layer snaps back onto it.
  EXPECT_TRUE(v->ProcessGesture(Record(KQ_GID_PAN, 0, 0, 86, 74)));
  EXPECT_EQ(v->CurrentLayer()->PosX, 0);
  EXPECT_EQ(v->CurrentLayer()->PosY, 0);
}

TEST(ViewerGestures, RotateTurnsTheCurrentLayer) {
  struct Case {
    double deg, expected;
  };
  const Case cases[] = {{42, 45}, {-43, -45}, {20, 20}, {90, 90}};
  for (const Case& c : cases) {
    // A new viewer for each case keeps one rotation from adding to the next.
    auto v = Offscreen(100, 100, 50, 50);
    v->Gestures().LayerRotate().SetEnabled(true);
    v->ProcessGesture(Record(KQ_GID_ROTATE, KQ_GF_BEGIN, AngleArg(0)));
    EXPECT_TRUE(v->ProcessGesture(Record(KQ_GID_ROTATE, 0, AngleArg(c.deg))));
    // 20 does not snap, so it carries the rounding of the encoded angles; the tolerance allows for
    // that.
    EXPECT_NEAR(v->CurrentLayer()->Rotate(), c.expected, 0.01) << c.deg;
  }
}

}  // namespace
