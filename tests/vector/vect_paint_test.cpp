// The vector layer in the viewer's painting, on in-memory host windows: the
// objects' paint lock, objects anchored to layers covered by the layers
// above, the count of drawn objects, fast drawing while the left button is
// down, the setters that repaint and the change notifications.

#include <gtest/gtest.h>

#include <memory>

#include "core/bitmap.h"
#include "platform/host_memory.h"
#include "platform/input.h"
#include "platform/keys.h"
#include "platform/timer.h"
#include "vect_fixture.h"
#include "view/layers.h"

namespace {

// The tests change the viewer or its objects, paint and then read colours straight from the back
// buffer. backBuffers counts how often that buffer was drawn, which shows whether a change caused
// a repaint at all.
class VectPaintTest : public testing::Test {
 protected:
  void SetUp() override {
    f = std::make_unique<FormWithVect>();
    v = f->view;
    v->OnDrawBackBuffer = [this](TObject*) { ++backBuffers; };
  }
  // A test that stops at a failed assertion may leave the left button held, which would put later
  // viewers into fast drawing.
  void TearDown() override { KQResetKeyState(); }
  // Pen and brush have the same colour, so the edge and the inside of the box read alike.
  int32_t Box(TRect r, TColor c) {
    const int32_t h = v->AddNewObject(kqkBOX, r, c, true);
    TKQVObject& o = *v->GetObj(h);
    o.PenWidth = 1;
    o.BrushColor = c;
    o.BrushStyle = bsSolid;
    return h;
  }
  // Update asks for the drawing and ProcessPaints carries it out at once, so colours can be read
  // on the next line.
  void Paint() {
    v->Update();
    KQTestHost::ProcessPaints();
  }
  // The back buffer's colour (0x00BBGGRR) at a bitmap point of layer 0.
  TColor At(int32_t bx, int32_t by) {
    // The buffer has three bytes a pixel with blue first. A red pixel is stored as 0, 0, 255 and
    // comes out as 0x0000FF. The point must be inside the view, as the row address is not checked.
    const int32_t x = v->Layers(0)->ConvXBmp2Scr(bx), y = v->Layers(0)->ConvYBmp2Scr(by);
    const auto* p = static_cast<const uint8_t*>(v->BackBuffer()->Scanline(y)) + 3 * x;
    return TColor{p[0]} << 16 | TColor{p[1]} << 8 | p[2];
  }

  std::unique_ptr<FormWithVect> f;
  VectProbe* v = nullptr;
  int backBuffers = 0;
};

TEST_F(VectPaintTest, PaintLockHidesObjectsAndGripsUntilFullyReleased) {
  const int32_t h = Box({10, 10, 49, 29}, 0x0000FF);
  v->AddSelObject(h);
  Paint();
  EXPECT_EQ(At(30, 20), TColor{0x0000FF});
  EXPECT_NE(At(10, 10), TColor{0});  // a grip or the box
  // The locks are counted. After two locks and one release one is still held, so neither the box
  // nor its grips are drawn and the black picture shows; the last release brings them back.
  v->ObjLockPaint();
  v->ObjLockPaint();
  v->ObjUnLockPaint();
  Paint();
  EXPECT_EQ(At(30, 20), TColor{0});
  EXPECT_EQ(At(10, 10), TColor{0});
  EXPECT_EQ(At(49, 29), TColor{0});
  EXPECT_EQ(v->ObjDrawed(), 0);
  v->ObjUnLockPaint();
  Paint();
  EXPECT_EQ(At(30, 20), TColor{0x0000FF});
}

TEST_F(VectPaintTest, AnchoredObjectsAreCoveredByTheLayersAbove) {
  // The layer is 20 by 20 at (25, 5) and so covers x 25 to 44 and y 5 to 24. Of the two points
  // read below, (30, 20) is under it and (15, 20) beside it.
  const int32_t top = v->LayersAdd(20, 20, kq24RGB, 25, 5);
  // Green is the middle byte, so the value means the same whether red or blue comes first.
  v->Layers(top)->Bitmap->Fill(0x00FF00);
  v->SetLayersCurrent(0);
  Box({10, 10, 49, 29}, 0x0000FF);
  Paint();
  EXPECT_EQ(At(15, 20), TColor{0x0000FF});
  EXPECT_EQ(At(30, 20), TColor{0x00FF00});  // layer 1 over the box
  EXPECT_EQ(v->ObjDrawed(), 1);
  v->SetObjAnchorToLayers(false);
  Paint();
  EXPECT_EQ(At(30, 20), TColor{0x0000FF});  // drawn after every layer
}

TEST_F(VectPaintTest, ObjDrawedCountsTheObjectsOfOnePainting) {
  Box({10, 10, 19, 19}, 0x0000FF);
  const int32_t hidden = Box({30, 10, 39, 19}, 0x0000FF);
  Box({50, 10, 59, 19}, 0x0000FF);
  v->GetObj(hidden)->Style.Exclude(kqvsVisible);
  Paint();
  EXPECT_EQ(v->ObjDrawed(), 2);
  Paint();
  // Still 2 after a second painting and not 4: the count starts again with each one. The invisible
  // box is left out of it.
  EXPECT_EQ(v->ObjDrawed(), 2);
}

TEST_F(VectPaintTest, FastDrawingWhileTheLeftButtonIsDown) {
  Box({10, 10, 49, 29}, 0x0000FF);
  Paint();
  EXPECT_FALSE(v->FastDrawing());
  // Fast drawing is chosen during painting from the state of the button, so the change shows only
  // after the next Paint.
  KQSetKeyState(VK_LBUTTON, true);
  Paint();
  EXPECT_TRUE(v->FastDrawing());
  ASSERT_TRUE(v->MouseStableTimer()->Enabled());
  // The timer's handler is called by hand so that the test need not wait. While the button is held
  // it leaves fast drawing on.
  v->MouseStableTimer()->OnTimer(v->MouseStableTimer());
  EXPECT_TRUE(v->FastDrawing());  // still held
  const int before = backBuffers;
  KQSetKeyState(VK_LBUTTON, false);
  // With the button up the same handler ends fast drawing, stops the timer and requests a repaint,
  // which ProcessPaints then carries out.
  v->MouseStableTimer()->OnTimer(v->MouseStableTimer());
  EXPECT_FALSE(v->FastDrawing());
  EXPECT_FALSE(v->MouseStableTimer()->Enabled());
  KQTestHost::ProcessPaints();
  EXPECT_EQ(backBuffers, before + 1);  // one repaint in full quality
}

TEST_F(VectPaintTest, SettersThatRepaint) {
  // Clears any painting still waiting from the setup, so that it isn't credited to the first
  // setter.
  Paint();
  // The order matters. Hiding the objects again is a change of nothing only after the case before
  // it, and the lock comes last because it stays in force.
  struct Case {
    const char* name;
    std::function<void()> set;
    bool repaints;
  } cases[] = {
      {"same resample filter", [&] { v->SetBitmapResampleFilter(v->BitmapResampleFilter()); },
       true},
      {"same antialias", [&] { v->SetObjAntialias(v->ObjAntialias()); }, false},
      {"other antialias", [&] { v->SetObjAntialias(!v->ObjAntialias()); }, true},
      {"graphic render", [&] { v->SetObjGraphicRender(true); }, true},
      {"objects hidden", [&] { v->SetAllObjectsHidden(true); }, true},
      {"objects hidden again", [&] { v->SetAllObjectsHidden(true); }, false},
      {"lock", [&] { v->ObjLockPaint(); }, false},
  };
  for (const Case& c : cases) {
    const int before = backBuffers;
    c.set();
    // There is no Update here, so a painting can come only from the setter itself.
    KQTestHost::ProcessPaints();
    EXPECT_EQ(backBuffers > before, c.repaints) << c.name;
  }
}

TEST_F(VectPaintTest, OneBeforeChangeNotificationPerChange) {
  int before = 0, after = 0;
  v->OnBeforeVectorialChanged = [&](TObject*) { ++before; };
  v->OnVectorialChanged = [&](TObject*) { ++after; };
  v->DoBeforeVectorialChange();
  // A second call before the change is reported is swallowed. DoVectorialChanged closes the
  // change, and the next call notifies again.
  v->DoBeforeVectorialChange();
  EXPECT_EQ(before, 1);
  v->DoVectorialChanged();
  v->DoBeforeVectorialChange();
  EXPECT_EQ(before, 2);
  EXPECT_EQ(after, 1);
}

TEST_F(VectPaintTest, VisibilityFollowsStyleViewAndHiding) {
  const int32_t in = Box({10, 10, 19, 19}, 0x0000FF);
  // This box begins at x = 5000, far to the right of the view, so it is not visible though its
  // style says so.
  const int32_t out = Box({5000, 10, 5010, 19}, 0x0000FF);
  const int32_t unseen = Box({10, 10, 19, 19}, 0x0000FF);
  v->GetObj(unseen)->Style.Exclude(kqvsVisible);
  Paint();
  EXPECT_TRUE(v->ObjIsVisible(in));
  EXPECT_FALSE(v->ObjIsVisible(out));
  EXPECT_FALSE(v->ObjIsVisible(unseen));
  v->SetAllObjectsHidden(true);
  // Hiding takes effect in the answer at once, without a painting in between.
  EXPECT_FALSE(v->ObjIsVisible(in));
  ExpectKQError([&] { v->ObjIsVisible(99); }, "Invalid object index");
}

TEST_F(VectPaintTest, PolylinePointsShowWhileEditing) {
  const int32_t h = v->AddNewObject(kqkPOLYLINE, {10, 10, 60, 60}, clBlack, true);
  v->SetObjPolylinePoints(h, {{10, 10}, {60, 20}, {30, 60}});
  v->AddSelObject(h);
  Paint();
  // The line is black, so red at this point can only come from the dot drawn in the editing mode.
  EXPECT_NE(At(60, 20), TColor{0x0000FF});
  v->SetMouseInteractVt(TKQMouseInteractVt{miEditPolyline});
  Paint();
  EXPECT_EQ(At(60, 20), TColor{0x0000FF});  // a red dot on the point
}

}  // namespace
