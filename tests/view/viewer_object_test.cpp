// The viewer's object model: defaults, emptiness, bitmap-change listeners,
// legacy mode, the owned components and the base control's border.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/mask.h"
#include "core/settings.h"
#include "io/pictrel_io.h"
#include "platform/component.h"
#include "viewer_test_support.h"

namespace {

using viewertest::Offscreen;

// Each value is read straight after construction, before any window handle, image or setter has
// come into play, so a changed constructor default fails on its own line.
TEST(ViewerObject, FreshViewerHasItsDefaults) {
  TComponent owner(nullptr);
  // No delete is needed, because the viewer belongs to owner, which frees its components when it
  // goes out of scope.
  auto* v = new TPictrelView(&owner);
  EXPECT_EQ(v->LayersCount(), 1);
  EXPECT_EQ(v->LayersCurrent(), 0);
  EXPECT_TRUE(v->Layers(0)->Locked);
  EXPECT_FALSE(v->Layers(0)->VisibleBox);
  // Layer 0 and the viewer share one bitmap object, so this compares pointers, not pixels.
  EXPECT_EQ(v->Layers(0)->Bitmap, v->KQBitmap());
  EXPECT_EQ(v->Zoom(), 100.0);
  EXPECT_EQ(v->ZoomX(), 100.0);
  EXPECT_EQ(v->ZoomY(), 100.0);
  EXPECT_EQ(v->ViewX(), 0);
  EXPECT_EQ(v->ViewY(), 0);
  EXPECT_EQ(v->ScrollBars(), ssBoth);
  EXPECT_EQ(v->BackgroundStyle(), kqbsSolid);
  EXPECT_TRUE(v->MouseInteract().Empty());
  EXPECT_EQ(v->DelayZoomTime(), 4);
  EXPECT_EQ(v->MinBitmapSize(), 2);
  EXPECT_EQ(v->LayersRotateStep(), 45);
  EXPECT_EQ(v->SelectionOptions(),
            (TKQSelectionOptions{kqsoAnimated, kqsoSizeable, kqsoMoveable, kqsoCanScroll}));
  EXPECT_EQ(v->SoftCropValue(), 60);
  EXPECT_EQ(v->SoftCrop(), kqsfNone);
  EXPECT_EQ(v->MagicWandTolerance(), 15);
  EXPECT_EQ(v->TransitionDuration(), 1000);
  EXPECT_EQ(v->Width(), 105);
  EXPECT_EQ(v->Height(), 105);
  EXPECT_EQ(v->DelayTimer(), -20);
  EXPECT_EQ(v->SelectionMaskDepth(), 1);
  EXPECT_EQ(v->SelectionIntensity(), 1);
  EXPECT_EQ(v->GradientEndColor(), 0xFF0000);
  EXPECT_FALSE(v->DrawVersion());
  EXPECT_FALSE(v->LayersSync());
  EXPECT_FALSE(v->LayersDrawBox());
  EXPECT_FALSE(v->FlatScrollBars());
  EXPECT_EQ(v->WallPaperStyle(), kqwoNormal);
  EXPECT_TRUE(v->EnableInteractionHints());
  EXPECT_TRUE(v->EnableAlphaChannel());
  EXPECT_TRUE(v->LegacyBitmap());
  EXPECT_NE(v->Bitmap(), nullptr);
  EXPECT_TRUE(v->DoubleBuffer());
  EXPECT_TRUE(v->Center());
  EXPECT_EQ(v->ZoomFilter(), rfNone);
  EXPECT_EQ(v->UpdateReason(), kqurDefault);
  EXPECT_EQ(v->DpiX(), GlobalSettings().DefaultDPIX());
  EXPECT_EQ(v->DpiY(), GlobalSettings().DefaultDPIY());
  EXPECT_EQ(v->Background(), clBtnFace);
  EXPECT_EQ(v->BorderStyle(), bsSingle);
  EXPECT_TRUE(v->GetCtl3D());
  EXPECT_EQ(v->ShownCursor(), 1785);
  EXPECT_TRUE(v->AutoCursors());
  EXPECT_FALSE(v->HasIO());
  EXPECT_FALSE(v->HasProc());
  EXPECT_FALSE(v->Selected());
  EXPECT_EQ(v->SelectionBase(), kqsbClientArea);
  EXPECT_EQ(v->UpdateLocked(), 0);
  EXPECT_EQ(v->LockPaintCount(), 0);
  // One update, the one at the end of construction.
  EXPECT_EQ(v->UpdateCount(), 1);
  // A fatal assertion, because the next two lines dereference the pointer.
  ASSERT_NE(v->BackBuffer(), nullptr);
  EXPECT_EQ(v->BackBuffer()->Width(), 10);
  EXPECT_EQ(v->BackBuffer()->PixelFormat(), kq24RGB);
  EXPECT_EQ(v->MouseWheelParams().Action, kqmwZoom);
  EXPECT_EQ(v->HScrollBarParams().LineStep(), -1);
  // Without a window the geometry works on 50 x 50.
  EXPECT_EQ(v->GetClientWidth(), 50);
  EXPECT_EQ(v->GetClientHeight(), 50);
  // The owner's cursors: numbers 1778 .. 1814.
  EXPECT_NE(Screen->CursorImage(1778), nullptr);
  EXPECT_NE(Screen->CursorImage(1814), nullptr);
}

TEST(ViewerObject, WithoutOwnerNoAutoCursors) {
  TPictrelView v(nullptr);
  EXPECT_FALSE(v.AutoCursors());
}

// One row of the emptiness table: a bitmap of w x h, filled with the background colour or with
// another one, optionally announced by ImageChange, and the expected results of IsEmpty and
// IsEmpty2.
struct EmptyCase {
  const char* name;
  int32_t w, h;
  bool fillBackground;
  bool imageChange;
  bool empty, empty2;
};

TEST(ViewerObject, IsEmptyAndIsEmpty2) {
  // In these rows IsEmpty holds for 1 x 1 alone, whatever ImageChange did. IsEmpty2 also accepts a
  // bitmap one pixel wide or high, and one of the control's size filled with the background, but
  // rejects a 1 x 1 bitmap once ImageChange was called. The 105 x 105 rows rely on the default
  // control size, so a new default size means changing them too.
  const EmptyCase cases[] = {
      {"blank", 1, 1, true, false, true, true},
      {"loaded 1x1", 1, 1, true, true, true, false},
      {"300 x 1", 300, 1, false, false, false, true},
      {"1 x 300", 1, 300, false, false, false, true},
      {"control-sized background", 105, 105, true, false, false, true},
      {"control-sized other colour", 105, 105, false, false, false, false},
      {"other size background", 60, 40, true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TPictrelView v(nullptr);
    v.KQBitmap()->Allocate(c.w, c.h, kq24RGB);
    // The default background is a system colour constant, not an RGB value, so ColorToRGB must
    // resolve it before it can serve as a fill.
    v.KQBitmap()->Fill(c.fillBackground ? ColorToRGB(v.Background()) : 0x123456);
    if (c.imageChange) v.ImageChange();
    EXPECT_EQ(v.IsEmpty(), c.empty);
    EXPECT_EQ(v.IsEmpty2(), c.empty2);
  }
}

TEST(ViewerObject, BlankLeavesOnePixelOfBackground) {
  TPictrelView v(nullptr);
  // The colour holds red in its lowest byte: 0x00336699 gives red 0x99, green 0x66 and blue 0x33,
  // which the pixel checks below expect.
  v.SetBackground(0x00336699);
  v.KQBitmap()->Allocate(20, 10, kq24RGB);
  v.ImageChange();
  // Proves that the view counts as holding an image first, so that the later true results come
  // from Blank.
  EXPECT_FALSE(v.IsEmpty2());
  v.Blank();
  EXPECT_EQ(v.KQBitmap()->Width(), 1);
  EXPECT_EQ(v.KQBitmap()->Height(), 1);
  const TRGB p = v.KQBitmap()->Pixels(0, 0);
  EXPECT_EQ(p.r, 0x99);
  EXPECT_EQ(p.g, 0x66);
  EXPECT_EQ(p.b, 0x33);
  EXPECT_TRUE(v.IsEmpty());
  EXPECT_TRUE(v.IsEmpty2());
  // Changing only the background does not make the view hold an image.
  v.SetBackground(clWhite);
  EXPECT_TRUE(v.IsEmpty2());
}

// The viewer lives on the heap so that delete fixes the moment of destruction while calls is still
// there to be inspected. A plus sign records destroying as true, so an ordinary notification
// during teardown would show up as an extra entry with a minus sign.
TEST(ViewerObject, DestroyingCallsEachListenerOnceInOrder) {
  std::vector<std::string> calls;
  auto* v = new TPictrelView(nullptr);
  for (const char* n : {"a", "b", "c"})
    v->RegisterBitmapChangeEvent([&calls, n](TObject*, bool destroying) {
      calls.push_back(std::string(n) + (destroying ? "+" : "-"));
    });
  delete v;
  EXPECT_EQ(calls, (std::vector<std::string>{"a+", "b+", "c+"}));
}

TEST(ViewerObject, ListenersFollowLayerChangesAndRemoval) {
  TPictrelView v(nullptr);
  int calls = 0;
  void* h = v.RegisterBitmapChangeEvent([&](TObject* s, bool d) {
    EXPECT_EQ(s, &v);
    EXPECT_FALSE(d);
    ++calls;
  });
  v.RegisterBitmapChangeEvent(nullptr);  // an empty entry is skipped
  v.LayersAdd(10, 10, kq24RGB);
  EXPECT_EQ(calls, 1);
  // The listener has to go before the test ends: it expects d to be false, and destroying the
  // viewer would call it with true.
  v.RemoveBitmapChangeEvent(h);
  v.RemoveBitmapChangeEvent(h);  // the second removal does nothing
  v.RemoveBitmapChangeEvent(nullptr);
  v.SetLayersCurrent(0);
  EXPECT_EQ(calls, 1);
  // The empty entry is still registered. Two registrations less the removed h leave one, and
  // removing nullptr did not take the empty entry away.
  EXPECT_EQ(v.BitmapChangeEventCount(), 1);
}

TEST(ViewerObject, ResolutionIgnoresZero) {
  TPictrelView v(nullptr);
  v.SetDPI(72, 96);
  // Zero skips its own axis only: x keeps 72 while y still changes from 96 to 150.
  v.SetDPI(0, 150);
  EXPECT_EQ(v.DpiX(), 72);
  EXPECT_EQ(v.DpiY(), 150);
}

TEST(ViewerObject, LegacyModeSwitchKeepsPixels) {
  TPictrelView v(nullptr);
  v.KQBitmap()->Allocate(4, 3, kq24RGB);
  v.KQBitmap()->Fill(0);
  // TRGB lists blue, green, red, so this pixel has green 20 and red 30. It is the only one that is
  // not black, so a shifted or flipped copy would fail the checks.
  v.KQBitmap()->SetPixels(2, 1, TRGB{10, 20, 30});
  int notified = 0;
  // Not when the viewer goes (Destroying): notified is gone by then.
  v.RegisterBitmapChangeEvent([&](TObject*, bool destroying) {
    if (!destroying) ++notified;
  });
  v.SetLegacyBitmap(false);
  // The framework bitmap exists only in legacy mode. Outside it Bitmap() is null and the pixels
  // are reached through KQBitmap().
  EXPECT_EQ(v.Bitmap(), nullptr);
  EXPECT_NE(v.KQBitmap()->Location(), kqTBitmap);
  EXPECT_EQ(v.KQBitmap()->Pixels(2, 1).g, 20);
  v.SetLegacyBitmap(true);
  ASSERT_NE(v.Bitmap(), nullptr);
  EXPECT_EQ(v.KQBitmap()->Location(), kqTBitmap);
  EXPECT_EQ(v.KQBitmap()->Pixels(2, 1).r, 30);
  // One notification for each real switch, to false and back to true.
  EXPECT_EQ(notified, 2);
  v.SetLegacyBitmap(true);  // unchanged: nothing
  EXPECT_EQ(notified, 2);
}

TEST(ViewerObject, OwnedComponentsFollowTheCurrentBitmap) {
  auto v = std::make_unique<TPictrelView>(nullptr);
  // Set before Proc() is first called, so that the check on OnSaveUndo below shows the handler
  // being passed on to the component.
  v->SetOnSaveUndo([](TObject*, TKQUndoSource) {});
  TPictrelIO* io = v->IO();
  TPictrelProc* proc = v->Proc();
  ASSERT_NE(io, nullptr);
  // A second call returns the same object, so callers may keep the pointer while the viewer lives.
  EXPECT_EQ(v->IO(), io);
  // The cast yields the address of the TKQViewLink part of the viewer, the type in which the
  // component keeps its link.
  EXPECT_EQ(io->AttachedView(), static_cast<TKQViewLink*>(v.get()));
  EXPECT_EQ(io->KQBitmap(), v->KQBitmap());
  EXPECT_EQ(proc->WorkingBitmap(), v->KQBitmap());
  EXPECT_TRUE(proc->AutoUndo());
  EXPECT_TRUE(static_cast<bool>(proc->OnSaveUndo));
  v->LayersAdd(8, 8, kq24RGB);
  // KQBitmap() is asked again after the layer was added, so both components are compared with the
  // bitmap that is current now.
  EXPECT_EQ(io->KQBitmap(), v->KQBitmap());
  EXPECT_EQ(proc->WorkingBitmap(), v->KQBitmap());
  // The viewer frees both; the sanitizers watch for what they would keep.
  v.reset();
}

TEST(ViewerObject, ExternalComponentForgetsADestroyedViewer) {
  // Declared outside the inner block so that the component outlives the viewer. Its link must be
  // cleared by then, or it would point to a destroyed object.
  TPictrelIO io(nullptr);
  {
    TPictrelView v(nullptr);
    io.SetAttachedPictrel(&v);
    EXPECT_EQ(io.KQBitmap(), v.KQBitmap());
  }
  EXPECT_EQ(io.AttachedView(), nullptr);
}

TEST(ViewerObject, BorderStyleChoosesTheWindowBorder) {
  viewertest::FormWithViewer f;
  TPictrelView* v = f.view;
  // The viewer on this form starts with bsNone, unlike a bare viewer with its bsSingle, so neither
  // border flag is set yet.
  EXPECT_EQ(v->WindowParams().ExStyle & WS_EX_CLIENTEDGE, 0u);
  EXPECT_EQ(v->WindowParams().Style & WS_BORDER, 0u);
  // With these class styles Windows would invalidate the whole client area at every change of
  // size.
  EXPECT_EQ(v->WindowParams().WindowClass.style & (CS_HREDRAW | CS_VREDRAW), 0u);
  const HWND before = v->Handle();
  v->SetBorderStyle(bsNone);  // unchanged: same window
  EXPECT_EQ(v->Handle(), before);
  v->SetBorderStyle(bsSingle);
  // A real change of style recreates the window, so a handle fetched earlier must not be used
  // afterwards.
  EXPECT_NE(v->Handle(), before);
  EXPECT_NE(v->WindowParams().ExStyle & WS_EX_CLIENTEDGE, 0u);
  // With bsSingle kept, Ctl3D decides which border is used: the sunken client edge when on, the
  // thin WS_BORDER line when off, never both here.
  v->SetCtl3D(false);
  EXPECT_EQ(v->WindowParams().ExStyle & WS_EX_CLIENTEDGE, 0u);
  EXPECT_NE(v->WindowParams().Style & WS_BORDER, 0u);
}

}  // namespace
