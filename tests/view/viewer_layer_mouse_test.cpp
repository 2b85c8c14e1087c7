// Moving, resizing and rotating layers with the mouse on Qt widgets
// (offscreen): positions, sizes, angles, hints, notifications, cursors and
// the undo entry of a drag.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/form.h"
#include "platform/host_memory.h"
#include "platform/input.h"
#include "viewer_test_support.h"

namespace {

// A 200 x 150 viewer on the Qt host showing a bmpW x bmpH image at zoom,
// with a 40 x 30 (in bitmap pixels x scale) second layer at (20, 10) x scale.
struct LayerForm {
  // The scale grows the bitmap and the layer together, so zoom and scale can cancel out: zoom 25
  // with scale 4 makes an 800 x 600 bitmap that still covers 200 x 150 screen pixels, just as zoom
  // 100 with scale 1 does.
  explicit LayerForm(double zoom = 100, int32_t scale = 1) {
    KQResetKeyState();
    KQSetWindowHost(whQt);
    form = new TForm(nullptr);
    form->SetBounds(0, 0, 220, 170);
    view = new TPictrelView(form);
    view->SetBorderStyle(bsNone);
    view->SetBounds(0, 0, 200, 150);
    view->SetParent(form);
    form->Show();
    view->KQBitmap()->Allocate(200 * scale, 150 * scale, kq24RGB);
    view->KQBitmap()->Fill(0x808080);
    view->LayersAdd(40 * scale, 30 * scale, kq24RGB, 20 * scale, 10 * scale);
    // LayersAdd makes the new layer current and KQBitmap() follows it, so this fill colours layer
    // 1 while the fill above went to layer 0.
    view->KQBitmap()->Fill(0x0000FF);
    view->SetZoom(zoom);
    // The handler is attached only after the layers exist, so notifications from the setup are not
    // recorded. Each call appends to both vectors, which keeps events[i] and layers[i] a pair.
    view->OnLayerNotify = [this](TObject*, int32_t layer, TKQLayerEvent e) {
      events.push_back(e);
      layers.push_back(layer);
    };
    view->Update();
    KQTestHost::ProcessPaints();
  }
  ~LayerForm() {
    // The form owns the viewer, so deleting the form is enough. It goes while the Qt host is still
    // selected, and the key state is reset so that no modifier reaches the next test.
    delete form;
    KQSetWindowHost(whDefault);
    KQResetKeyState();
  }
  // The notify handler holds this and the destructor deletes the form, so a copy would leave a
  // handler on the wrong object and delete the form twice.
  LayerForm(const LayerForm&) = delete;
  LayerForm& operator=(const LayerForm&) = delete;
  TKQLayer* L() { return view->Layers(1); }
  // Presses at the start point, visits each path point and releases at the last one. It returns
  // void because the ASSERT macros need that; a failed one leaves only this helper, and the
  // calling test goes on.
  void Drag(int32_t x0, int32_t y0, const std::vector<TPoint>& path, TShiftState shift = {}) {
    ASSERT_TRUE(KQTestHost::MouseDown(view, x0, y0, mbLeft, shift));
    for (const TPoint& p : path) {
      // Press and release get the bare modifiers, while a move must also report the left button as
      // held to count as dragging.
      TShiftState s = shift;
      s.Include(ssLeft);
      ASSERT_TRUE(KQTestHost::MouseMove(view, p.X, p.Y, s));
      // The hint is read during the drag, one per path point, because it is empty again after the
      // release.
      hints.push_back(view->InteractionHint());
      KQTestHost::ProcessPaints();
    }
    // An empty path makes a plain click, released where it was pressed.
    const TPoint end = path.empty() ? TPoint{x0, y0} : path.back();
    ASSERT_TRUE(KQTestHost::MouseUp(view, end.X, end.Y, mbLeft, shift));
    KQTestHost::ProcessPaints();
  }
  TForm* form = nullptr;
  TPictrelView* view = nullptr;
  std::vector<TKQLayerEvent> events;
  std::vector<int32_t> layers;
  std::vector<std::string> hints;
};

TEST(ViewerLayerMouse, MoveAndItsNotifications) {
  LayerForm f;
  TPictrelView* v = f.view;
  // Layer 0 is made current so that the press has to pick layer 1 itself, which is what produces
  // kqlSelected as the first event.
  v->SetLayersCurrent(0);
  v->SetMouseInteract(TKQMouseInteract{miMoveLayers});
  // Bitmap point (30, 20) lies inside layer 1, which covers x 20 to 59 and y 10 to 39.
  const int32_t x0 = v->XBmp2Scr(30), y0 = v->YBmp2Scr(20);
  f.Drag(x0, y0, {{x0 + 5, y0 + 2}, {x0 + 12, y0 + 9}});
  EXPECT_EQ(v->LayersCurrent(), 1);
  // Offsets count from the press point and are not summed over the moves: 20 + 12 = 32 and 10 + 9
  // = 19. Adding both steps would give 37 and 21.
  EXPECT_EQ(f.L()->PosX, 32);
  EXPECT_EQ(f.L()->PosY, 19);
  EXPECT_EQ(f.events, (std::vector<TKQLayerEvent>{kqlSelected, kqlBeginMoving, kqlMoving, kqlMoving,
                                                  kqlMoved}));
  EXPECT_EQ(f.layers, (std::vector<int32_t>(5, 1)));
  ASSERT_EQ(f.hints.size(), 2u);
  EXPECT_EQ(f.hints[1], "X=32 Y=19");
  EXPECT_TRUE(v->InteractionHint().empty());
}

TEST(ViewerLayerMouse, LockedLayerIsPickedButNeverChanges) {
  for (TKQMouseInteractItems mode : {miMoveLayers, miResizeLayers, miRotateLayers}) {
    SCOPED_TRACE(mode);
    LayerForm f;
    TPictrelView* v = f.view;
    f.L()->Locked = true;
    v->SetLayersCurrent(0);
    // Moving is allowed in every round, so a press inside the layer can select it in each mode,
    // and the lock alone must stop the change.
    v->SetMouseInteract(TKQMouseInteract{mode, miMoveLayers});
    KQTestHost::ProcessPaints();
    const int32_t x0 = v->XBmp2Scr(30), y0 = v->YBmp2Scr(20);
    f.Drag(x0, y0, {{x0 + 9, y0 + 4}});
    EXPECT_EQ(v->LayersCurrent(), 1);
    ASSERT_FALSE(f.events.empty());
    EXPECT_EQ(f.events[0], kqlSelected);
    // A grip of the locked layer and the space around it.
    TRect g[9];
    v->CalcLayerGripCoords(1, g);
    f.Drag((g[2].Left + g[2].Right) / 2, (g[2].Top + g[2].Bottom) / 2, {{190, 140}});
    f.Drag(150, 120, {{100, 40}});
    EXPECT_EQ(f.L()->PosX, 20);
    EXPECT_EQ(f.L()->PosY, 10);
    EXPECT_EQ(f.L()->Width(), 40);
    EXPECT_EQ(f.L()->Height(), 30);
    EXPECT_EQ(f.L()->Rotate(), 0);
  }
}

TEST(ViewerLayerMouse, ResizeByEveryGrip) {
  // Expected changes of width, height, x and y for a drag of (7, 5).
  struct {
    TKQGrip grip;
    int dw, dh, dx, dy;
  } cases[] = {
      {kqTopLeft, -7, -5, 7, 5},   {kqTopRight, 7, -5, 0, 5},  {kqBottomRight, 7, 5, 0, 0},
      {kqBottomLeft, -7, 5, 7, 0}, {kqLeftSide, -7, 0, 7, 0},  {kqRightSide, 7, 0, 0, 0},
      {kqTopSide, 0, -5, 0, 5},    {kqBottomSide, 0, 5, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grip);
    LayerForm f;
    TPictrelView* v = f.view;
    v->SetMouseInteract(TKQMouseInteract{miResizeLayers});
    // With the ratio free, width and height follow the mouse independently, which the table of
    // expected changes relies on.
    v->SetLayersResizeAspectRatio(kqarNever);
    KQTestHost::ProcessPaints();
    TRect g[9];
    v->CalcLayerGripCoords(1, g);
    // Grip values start at 1 and the array at 0, hence the minus one.
    const TRect& r = g[c.grip - 1];
    const int32_t x0 = (r.Left + r.Right) / 2, y0 = (r.Top + r.Bottom) / 2;
    ASSERT_EQ(v->FindLayerGrip(x0, y0), c.grip);
    f.Drag(x0, y0, {{x0 + 7, y0 + 5}});
    // The side opposite the grip stays put. For kqLeftSide the width becomes 40 - 7 = 33 and x
    // becomes 27, so the right edge is still at 60. One pixel of tolerance is allowed.
    EXPECT_NEAR(f.L()->Width(), 40 + c.dw, 1);
    EXPECT_NEAR(f.L()->Height(), 30 + c.dh, 1);
    EXPECT_NEAR(f.L()->PosX, 20 + c.dx, 1);
    EXPECT_NEAR(f.L()->PosY, 10 + c.dy, 1);
    EXPECT_EQ(f.events.front(), kqlBeginResizing);
    EXPECT_EQ(f.events.back(), kqlResized);
    EXPECT_EQ(f.hints.back(),
              std::to_string(f.L()->Width()) + " x " + std::to_string(f.L()->Height()));
    // Far past the opposite side: one pixel, never less.
    f.Drag(x0 + 7, y0 + 5,
           {{c.dx ? 199 : x0 + 7, c.dy ? 149 : y0 + 5},
            {c.dx || c.dw > 0 ? 0 : x0 + 7, c.dy || c.dh > 0 ? 0 : y0 + 5}});
    EXPECT_GE(f.L()->Width(), 1);
    EXPECT_GE(f.L()->Height(), 1);
  }
}

TEST(ViewerLayerMouse, AspectRatioModes) {
  struct {
    TKQLayersResizeAspectRatio mode;
    bool alt;
    TKQGrip grip;
    bool kept;
  } cases[] = {
      {kqarALTKey, false, kqBottomRight, false},
      {kqarALTKey, true, kqBottomRight, true},
      {kqarAlways, false, kqBottomRight, true},
      {kqarAlways, false, kqRightSide, true},
      {kqarDisabled, true, kqBottomRight, false},
      {kqarAlwaysOnCornerGrip, false, kqRightSide, false},
      {kqarAlwaysOnCornerGrip, false, kqBottomRight, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + (c.alt ? " alt " : " ") + std::to_string(c.grip));
    LayerForm f;
    TPictrelView* v = f.view;
    v->SetMouseInteract(TKQMouseInteract{miResizeLayers});
    v->SetLayersResizeAspectRatio(c.mode);
    KQTestHost::ProcessPaints();
    TRect g[9];
    v->CalcLayerGripCoords(1, g);
    const TRect& r = g[c.grip - 1];
    const int32_t x0 = (r.Left + r.Right) / 2, y0 = (r.Top + r.Bottom) / 2;
    // The drag is nearly horizontal, so the modes differ clearly. A free corner drag gives about
    // 80 x 32, a ratio of 0.4, and a free side drag 80 x 30, or 0.375; a kept ratio stays at 30 /
    // 40 = 0.75.
    f.Drag(x0, y0, {{x0 + 40, y0 + 2}}, c.alt ? TShiftState{ssAlt} : TShiftState{});
    const double ratio = double(f.L()->Height()) / f.L()->Width();
    if (c.kept)
      EXPECT_NEAR(ratio, 0.75, 0.04);
    else
      EXPECT_GT(std::abs(ratio - 0.75), 0.1);
  }
}

TEST(ViewerLayerMouse, RotationSnapsWithShift) {
  for (bool shift : {false, true}) {
    SCOPED_TRACE(shift);
    // At 25 % a screen pixel is 4 bitmap pixels: 120 screen pixels turn 120 degrees.
    LayerForm f(25, 4);
    TPictrelView* v = f.view;
    v->SetMouseInteract(TKQMouseInteract{miRotateLayers});
    v->SetLayersCurrent(1);
    KQTestHost::ProcessPaints();
    const TShiftState s = shift ? TShiftState{ssShift} : TShiftState{};
    f.Drag(150, 100, {{150, 140}}, s);
    // Dragging down turns the layer negatively, here by 40 degrees; with Shift those 40 degrees
    // snap back to 0.
    EXPECT_EQ(f.L()->Rotate(), shift ? 0.0 : -40.0);
    f.Drag(150, 140, {{150, 20}}, s);
    // The accumulated angle starts again from the layer's angle at each press.
    EXPECT_EQ(f.L()->Rotate(), shift ? 90.0 : 80.0);
    // The two bytes C2 B0 are the degree sign in UTF-8.
    EXPECT_EQ(f.hints.back(), shift ? "90\xC2\xB0" : "80\xC2\xB0");
    EXPECT_EQ(f.events.back(), kqlRotated);
  }
  // At 100 % two screen pixels are half a degree.
  LayerForm f;
  f.view->SetMouseInteract(TKQMouseInteract{miRotateLayers});
  f.view->SetLayersCurrent(1);
  KQTestHost::ProcessPaints();
  f.Drag(150, 100, {{150, 102}});
  EXPECT_EQ(f.hints.back(), "-0.5\xC2\xB0");
}

TEST(ViewerLayerMouse, RotationCentreDrag) {
  LayerForm f;
  TPictrelView* v = f.view;
  v->SetMouseInteract(TKQMouseInteract{miRotateLayers});
  v->SetLayersCurrent(1);
  KQTestHost::ProcessPaints();
  TRect g[9];
  v->CalcLayerGripCoords(1, g);
  const int32_t x0 = (g[8].Left + g[8].Right) / 2, y0 = (g[8].Top + g[8].Bottom) / 2;
  ASSERT_EQ(v->FindLayerGrip(x0, y0), kqRotationCenter);
  // The centre is stored as a fraction of the layer's size. Bitmap point (30, 16) less the layer's
  // position (20, 10) is (10, 6), hence 10 / 40 and 6 / 30, while the hint shows the pixels.
  f.Drag(x0, y0, {{v->XBmp2Scr(30), v->YBmp2Scr(16)}});
  EXPECT_DOUBLE_EQ(f.L()->RotateCenterX, 10.0 / 40);
  EXPECT_DOUBLE_EQ(f.L()->RotateCenterY, 6.0 / 30);
  EXPECT_EQ(f.hints.back(), "X=10 Y=6");
  // A layer without pixels keeps its centre.
  f.L()->Bitmap->FreeImage(true);
  f.L()->RotateCenterX = 0.5;
  f.Drag(x0, y0, {{x0 + 5, y0 + 5}});
  EXPECT_EQ(f.L()->RotateCenterX, 0.5);
}

TEST(ViewerLayerMouse, HoverCursors) {
  LayerForm f;
  TPictrelView* v = f.view;
  v->SetMouseInteract(TKQMouseInteract{miMoveLayers, miResizeLayers});
  v->SetLayersCurrent(1);
  KQTestHost::ProcessPaints();
  TRect g[9];
  v->CalcLayerGripCoords(1, g);
  const TCursor expected[8] = {1786, 1788, 1786, 1788, 1789, 1789, 1787, 1787};
  // The ninth rectangle belongs to the rotation centre, so only the eight resize grips are
  // visited.
  for (int k = 0; k < 8; ++k) {
    ASSERT_TRUE(
        KQTestHost::MouseMove(v, (g[k].Left + g[k].Right) / 2, (g[k].Top + g[k].Bottom) / 2));
    EXPECT_EQ(v->ShownCursor(), expected[k]) << k;
  }
  ASSERT_TRUE(KQTestHost::MouseMove(v, v->XBmp2Scr(35), v->YBmp2Scr(25)));
  EXPECT_EQ(v->ShownCursor(), 1790);
  v->SetMouseInteract(TKQMouseInteract{miRotateLayers});
  KQTestHost::ProcessPaints();
  // This is the middle of the layer: 20 + 40 / 2 and 10 + 30 / 2. The four points below lie
  // outside the layer, one in each quadrant around it, and the quadrant decides the cursor.
  const int32_t cx = v->XBmp2Scr(40), cy = v->YBmp2Scr(25);
  const struct {
    int32_t x, y;
    TCursor c;
  } around[] = {{cx - 30, cy - 20, 1814},
                {cx - 30, cy + 60, 1811},
                {cx + 60, cy - 20, 1812},
                {cx + 60, cy + 60, 1813}};
  for (const auto& a : around) {
    ASSERT_TRUE(KQTestHost::MouseMove(v, a.x, a.y));
    EXPECT_EQ(v->ShownCursor(), a.c) << a.x << "," << a.y;
  }
}

TEST(ViewerLayerMouse, AutoUndoOneEntryPerDrag) {
  LayerForm f;
  TPictrelView* v = f.view;
  v->SetLayersAutoUndo(true);
  v->Proc()->SetUndoLimit(10);
  v->SetLayersCurrent(1);
  v->SetMouseInteract(TKQMouseInteract{miMoveLayers});
  const int32_t x0 = v->XBmp2Scr(30), y0 = v->YBmp2Scr(20);
  // Three moves in one drag must still add a single undo entry.
  f.Drag(x0, y0, {{x0 + 3, y0}, {x0 + 6, y0 + 1}, {x0 + 9, y0 + 4}});
  EXPECT_EQ(v->Proc()->UndoCount(), 1);
  v->SetMouseInteract(TKQMouseInteract{miResizeLayers});
  KQTestHost::ProcessPaints();
  TRect g[9];
  v->CalcLayerGripCoords(1, g);
  const int32_t gx = (g[2].Left + g[2].Right) / 2, gy = (g[2].Top + g[2].Bottom) / 2;
  f.Drag(gx, gy, {{gx + 4, gy + 4}, {gx + 8, gy + 6}});
  EXPECT_EQ(v->Proc()->UndoCount(), 2);
  // Rotation comes last on purpose: switching to a mode without miRotateLayers bakes the angle
  // into the pixels, and Rotate() would then be 0 before anything was undone.
  v->SetMouseInteract(TKQMouseInteract{miRotateLayers});
  KQTestHost::ProcessPaints();
  f.Drag(190, 140, {{190, 120}, {190, 100}});
  EXPECT_EQ(v->Proc()->UndoCount(), 3);
  EXPECT_NE(f.L()->Rotate(), 0);
  // Undo applies the newest entry; ClearUndo drops it.
  v->Proc()->Undo();
  v->Proc()->ClearUndo();
  EXPECT_EQ(f.L()->Rotate(), 0);
  v->Proc()->Undo();
  v->Proc()->ClearUndo();
  EXPECT_EQ(f.L()->Width(), 40);
  EXPECT_EQ(f.L()->Height(), 30);
  // The move is the oldest entry, so the position comes back last, from (29, 14) where that drag
  // ended.
  v->Proc()->Undo();
  EXPECT_EQ(f.L()->PosX, 20);
  EXPECT_EQ(f.L()->PosY, 10);
}

}  // namespace
