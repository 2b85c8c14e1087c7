// Viewer services driven by time and threads: smooth scrolling and zooming
// with injected timer ticks, playback by the window timer, and a background
// load reporting through the viewer's own messages.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "io/pictrel_io.h"
#include "platform/host_memory.h"
#include "platform/input.h"
#include "platform/timer.h"
#include "support/files.h"
#include "support/metafiles.h"
#include "support/peers.h"
#include "view_test_support.h"
#include "viewer_test_support.h"

namespace {

// A PNG that convert makes from Args, in Dir.
std::string PeerPng(const viewtest::TempDir& Dir, const std::string& Args) {
  // The file name is fixed, so a second call with the same Dir would overwrite the first picture.
  // An empty result reports that the command failed, and callers assert on it before they load
  // anything.
  const std::string png = Dir.Path() + "/fixture.png";
  const std::string cmd = "convert " + Args + " " + png + " 2>/dev/null";
  return std::system(cmd.c_str()) == 0 ? png : "";
}

// ---------------------------------------------------------------- component events

// The acquire handler reaches the input/output component whether it is set
// before or after the component is created.
TEST(ViewerEvents, AcquireHandlerReachesTheInputOutputComponent) {
  for (const bool ioFirst : {false, true}) {
    SCOPED_TRACE(ioFirst);
    TPictrelView v(nullptr);
    if (ioFirst) v.GetIO();
    int calls = 0;
    v.SetOnAcquireBitmap([&](TObject*, TKQBitmap*, int32_t, int32_t, bool& Handled) {
      ++calls;
      Handled = true;
    });
    ASSERT_TRUE(v.GetOnAcquireBitmap());
    // With ioFirst false, this call has to hand over the handler that was set earlier; with
    // ioFirst true, the setter above must have passed it to the component already there.
    TPictrelIO* io = v.GetIO();
    ASSERT_TRUE(io->OnAcquireBitmap);
    bool handled = false;
    // Calling the component's event directly needs no device. The flag starts false, so true
    // afterwards shows that the reference parameter gets back to the caller.
    io->OnAcquireBitmap(io, nullptr, 72, 72, handled);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(handled);
    // Clearing it clears the component's copy too.
    v.SetOnAcquireBitmap(nullptr);
    EXPECT_FALSE(v.GetOnAcquireBitmap());
    EXPECT_FALSE(v.GetIO()->OnAcquireBitmap);
  }
}

// ---------------------------------------------------------------- smooth motion

TEST(ViewerSmooth, ScrollSteps) {
  KQResetKeyState();
  auto v = viewertest::Offscreen(100, 100, 400, 100);
  // With 4, each step covers a quarter of the remaining way, rounded to a whole pixel with halves
  // going to the even number: 100/4 gives 25, 75/4 gives 19 and so 44, and later 42/4 = 10.5 gives
  // 10. With 2 pixels left, 0.5 rounds to 0 and the view stays at 98.
  v->SetSmoothScrollValue(4);
  int finished = 0;
  v->OnFinishSmoothTask = [&](TObject*, int32_t task) {
    EXPECT_EQ(task, kqstScroll);
    ++finished;
  };
  std::vector<int32_t> seen;
  // The first step is taken inside the call, so 25 is recorded before any tick.
  v->SetViewXYSmooth(100, 0);
  seen.push_back(v->ViewX());
  // The accessor turns null when the task ends, so it is read again on each round. The limit of 50
  // keeps a task that never ends from hanging the test.
  for (int i = 0; i < 50 && v->SmoothScrollTimer(); ++i) {
    TTimer* t = v->SmoothScrollTimer();
    t->OnTimer(t);
    seen.push_back(v->ViewX());
  }
  EXPECT_EQ(v->SmoothScrollTimer(), nullptr);
  // The last tick changes nothing and ends the task two short of the goal.
  const std::vector<int32_t> want{25, 44, 58, 68, 76, 82, 86, 90, 92, 94, 96, 97, 98, 98};
  EXPECT_EQ(seen, want);
  EXPECT_EQ(finished, 1);

  // A goal beyond the range stops at its edge; a new goal continues the task.
  finished = 0;
  // Both goals lie past the edge and are set before any tick; a single finish event must come for
  // the two.
  v->SetViewXYSmooth(10000, 0);
  v->SetViewXYSmooth(5000, 0);
  for (int i = 0; i < 200 && v->SmoothScrollTimer(); ++i) v->SmoothScrollTimer()->OnTimer(nullptr);
  int32_t mx = 0, my = 0;
  v->GetMaxViewXY(mx, my);
  EXPECT_EQ(v->ViewX(), mx);
  EXPECT_EQ(finished, 1);
  // Without smoothing: at once, no event.
  v->SetSmoothScrollValue(0);
  v->SetViewXYSmooth(7, 0);
  EXPECT_EQ(v->ViewX(), 7);
  EXPECT_EQ(finished, 1);
}

TEST(ViewerSmooth, ZoomSteps) {
  // The zoom tick looks at the mouse button, so a key state left by an earlier test could end the
  // zoom too soon.
  KQResetKeyState();
  auto v = viewertest::Offscreen(100, 100, 400, 300);
  // With 2, each step halves the gap: 100 to 150, then 175, then 187.5. The last gap of 0.78125 is
  // closed in one step, so the zoom lands on its goal while the scroll above stops short.
  v->SetSmoothZoomValue(2);
  int finished = 0;
  v->OnFinishSmoothTask = [&](TObject*, int32_t task) {
    EXPECT_EQ(task, kqstZoom);
    ++finished;
  };
  std::vector<double> seen;
  v->SetZoomSmooth(200);
  seen.push_back(v->Zoom());
  for (int i = 0; i < 50 && v->SmoothZoomTimer(); ++i) {
    v->SmoothZoomTimer()->OnTimer(nullptr);
    seen.push_back(v->Zoom());
  }
  const std::vector<double> want{150, 175, 187.5, 193.75, 196.875, 198.4375, 199.21875, 200};
  // The expected values are exact binary fractions, so the doubles can be compared without a
  // tolerance.
  EXPECT_EQ(seen, want);
  EXPECT_EQ(finished, 1);
  // The mouse button stops a running zoom where it is.
  v->SetZoomSmooth(100);
  KQSetKeyState(VK_LBUTTON, true);
  v->SmoothZoomTimer()->OnTimer(nullptr);
  KQResetKeyState();
  EXPECT_EQ(v->SmoothZoomTimer(), nullptr);
  EXPECT_EQ(v->Zoom(), 125);  // 200, 150 at once, 125 on the tick
  // An interrupted zoom reports its end as well, which takes the count from 1 to 2.
  EXPECT_EQ(finished, 2);
}

// ---------------------------------------------------------------- playback

TEST(ViewerPlayback, TimerOnlyForSeveralFrames) {
  // The playback timer belongs to the window, so the viewer sits in a form. FireTimer returns
  // false when there is no such timer, and the checks below rest on that result.
  viewertest::FormWithViewer f(100, 100);
  TPictrelView* v = f.view;
  TIOParamsVals& p = v->IO()->Params();
  p.SetImageCount(1);
  v->SetPlaying(true);
  EXPECT_FALSE(KQTestHost::FireTimer(v, 1));  // a single image: no timer
  // Playback goes off before the count changes, so the second half begins with a fresh start on
  // three images.
  v->SetPlaying(false);

  p.SetImageCount(3);
  // Indexes count from zero: 2 is the last of three images.
  p.SetImageIndex(2);
  v->SetPlayLoop(false);
  v->SetPlaying(true);
  // At the last frame without looping, playback stops after one tick.
  ASSERT_TRUE(KQTestHost::FireTimer(v, 1));
  EXPECT_FALSE(v->Playing());
  EXPECT_FALSE(KQTestHost::FireTimer(v, 1));
}

// ---------------------------------------------------------------- background load

TEST(ViewerBackgroundLoad, ProgressAndFinishArriveOnTheUserInterfaceThread) {
  viewtest::TempDir dir;
  KQ_REQUIRE_PEERS("convert");
  const std::string png = PeerPng(dir, "-size 64x48 gradient:red-blue");
  ASSERT_FALSE(png.empty()) << "convert could not make the fixture";
  for (const bool handlersFirst : {true, false}) {
    SCOPED_TRACE(handlersFirst);
    viewertest::FormWithViewer f(100, 100);
    TPictrelView* v = f.view;
    // This thread creates the viewer and runs the pump, so its id stands for the user interface
    // thread.
    const std::thread::id ui = std::this_thread::get_id();
    int progress = 0, finished = 0, offThread = 0;
    // The handlers only count, and the checks follow after the pump. Wrapping both in a lambda
    // lets the loop install them before or after the component is fetched.
    const auto setHandlers = [&] {
      v->SetOnProgress([&](TObject*, int) {
        ++progress;
        if (std::this_thread::get_id() != ui) ++offThread;
      });
      v->SetOnFinishWork([&](TObject*) {
        ++finished;
        if (std::this_thread::get_id() != ui) ++offThread;
      });
    };
    if (handlersFirst) setHandlers();
    TPictrelIO* io = v->IO();
    if (!handlersFirst) setHandlers();
    io->SetAsyncMode(true);
    io->LoadFromFile(png, false);
    // Its notifications wait in the queue for the pump below.
    io->WaitThreads(false);
    ASSERT_TRUE(viewtest::PumpUntil([&] { return finished > 0; }));
    // How many progress calls come depends on the loader, so only their presence is checked; the
    // finish call must come exactly once.
    EXPECT_GT(progress, 0);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(offThread, 0);
    EXPECT_EQ(v->KQBitmap()->Width(), 64);
  }
}

TEST(ViewerBackgroundLoad, EveryPaintShowsTheWholeOldOrTheWholeNewImage) {
  viewtest::TempDir dir;
  KQ_REQUIRE_PEERS("convert");
  // The large picture gives the load time to overlap several paints. Its blue runs from 255 down
  // to 128 with no red or green, so every pixel passes the test for more than 100 below.
  const std::string png = PeerPng(dir, "-size 1600x1200 gradient:blue-navy");
  ASSERT_FALSE(png.empty()) << "convert could not make the fixture";
  viewertest::FormWithViewer f(200, 150);
  TPictrelView* v = f.view;
  v->KQBitmap()->Allocate(40, 30, kq24RGB);
  v->KQBitmap()->Fill(0);
  v->Update();
  int finished = 0;
  int32_t widthAtFinish = 0;
  v->SetOnFinishWork([&](TObject*) {
    ++finished;
    // The width is read inside the handler, because the new image must already be in place when
    // the finish event fires.
    widthAtFinish = v->KQBitmap()->Width();
  });
  TPictrelIO* io = v->IO();
  io->SetAsyncMode(true);
  ASSERT_TRUE(io->LoadFromFile(png, false));
  int paints = 0, torn = 0;
  // The bitmap's size decides which colour the surface must show: black for the old 40x30 image,
  // blue for the new one. Any other size counts as torn. The sample lies one screen pixel inside
  // bitmap pixel (2, 2), converted through the layer so that zoom and position are accounted for.
  const auto whole = [&] {
    const TKQBitmap* b = v->KQBitmap();
    TKQLayer* L = v->CurrentLayer();
    const TRGB p =
        viewertest::SurfaceRGB(v->Surface(), L->ConvXBmp2Scr(2) + 1, L->ConvYBmp2Scr(2) + 1);
    if (b->Width() == 40 && b->Height() == 30) return p.r == 0 && p.g == 0 && p.b == 0;
    if (b->Width() == 1600 && b->Height() == 1200) return p.r == 0 && p.g == 0 && p.b > 100;
    return false;
  };
  ASSERT_TRUE(viewtest::PumpUntil([&] {
    // Invalidating on each round forces a paint even when nothing has changed, so paints fall
    // before, during and after the handover.
    v->Invalidate();
    KQTestHost::ProcessPaints();
    ++paints;
    if (!whole()) ++torn;
    return finished > 0;
  }));
  EXPECT_EQ(torn, 0) << "of " << paints << " paints";
  EXPECT_EQ(widthAtFinish, 1600);
  EXPECT_EQ(io->Params().FileName(), png);
}

TEST(ViewerBackgroundLoad, GifAndMetafileLoadsHandOverWholeOnTheUserInterfaceThread) {
  viewtest::TempDir dir;
  KQ_REQUIRE_PEERS("convert");
  const std::string gif = dir.Path() + "/fixture.gif";
  ASSERT_EQ(std::system(("convert -size 120x80 xc:red " + gif + " 2>/dev/null").c_str()), 0);
  const std::string wmf = dir.Path() + "/fixture.wmf";
  kqtest::WriteFileBytes(wmf, kqtest::MakeWMF(200, 100, {kqtest::TMetafileShape{}}));
  struct Case {
    const char* Name;
    // Starts one kind of load. In async mode the GIF call must return -1, while the metafile
    // import returns true.
    std::function<void(TPictrelIO&)> Start;
    int32_t Width, Height;
  };
  const Case cases[] = {
      {"gif", [&](TPictrelIO& io) { EXPECT_EQ(io.LoadFromFileGIF(gif), -1); }, 120, 80},
      {"metafile", [&](TPictrelIO& io) { EXPECT_TRUE(io.ImportMetafile(wmf, 50, 25, false)); }, 50,
       25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    viewertest::FormWithViewer f(200, 150);
    TPictrelView* v = f.view;
    // 40x30 matches neither expected size, so the size alone tells the old image from the new one.
    v->KQBitmap()->Allocate(40, 30, kq24RGB);
    v->Update();
    int finished = 0, mixed = 0;
    v->SetOnFinishWork([&](TObject*) { ++finished; });
    TPictrelIO* io = v->IO();
    io->SetAsyncMode(true);
    // Without this option the viewer's background would not follow the GIF, and the colour check
    // at the end relies on it.
    io->SetChangeBackground(true);
    c.Start(*io);
    ASSERT_TRUE(viewtest::PumpUntil([&] {
      const TKQBitmap* b = v->KQBitmap();
      const bool old = b->Width() == 40 && b->Height() == 30;
      if (!old && !(b->Width() == c.Width && b->Height() == c.Height)) ++mixed;
      return finished > 0;
    }));
    io->WaitThreads(false);
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(v->KQBitmap()->Width(), c.Width);
    EXPECT_EQ(v->KQBitmap()->Height(), c.Height);
    EXPECT_EQ(io->Params().FileName(), c.Name == std::string("gif") ? gif : wmf);
    // The GIF's background colour reached the viewer on its own thread.
    if (c.Name == std::string("gif")) {
      const TIOParamsVals& p = io->Params();
      // A GIF with a transparent colour passes that one on, otherwise its background colour.
      // TColor keeps red in the low byte, so pure red would become 0x0000FF.
      const TRGB bg = p.GIF_FlagTranspColor() ? p.GIF_TranspColor() : p.GIF_Background();
      EXPECT_EQ(v->Background(), static_cast<TColor>(bg.r | (bg.g << 8) | (bg.b << 16)));
    }
  }
}

TEST(ViewerBackgroundLoad, SquarePixelsAreMadeOfTheLoadedImage) {
  viewtest::TempDir dir;
  KQ_REQUIRE_PEERS("convert");
  const std::string tif = dir.Path() + "/wide.tif";
  // 40 pixels at 200 per inch and 30 at 100 per inch make 0.2 by 0.3 inches. Square pixels at 200
  // per inch need 40x60, so only the height grows.
  ASSERT_EQ(std::system(("convert -size 40x30 xc:red -units PixelsPerInch -density 200x100 " + tif +
                         " 2>/dev/null")
                            .c_str()),
            0);
  viewertest::FormWithViewer f(200, 150);
  // The old square image would give other sizes if the adjustment were applied to it instead of
  // the loaded one.
  f.view->KQBitmap()->Allocate(10, 10, kq24RGB);
  TPictrelIO* io = f.view->IO();
  io->SetAsyncMode(true);
  io->SetAutoAdjustDPI(true);
  ASSERT_TRUE(io->LoadFromFile(tif, false));
  io->WaitThreads(false);
  EXPECT_EQ(f.view->KQBitmap()->Width(), 40);
  EXPECT_EQ(f.view->KQBitmap()->Height(), 60);
}

TEST(ViewerBackgroundLoad, WaitThreadsLeavesTheImageInPlace) {
  viewtest::TempDir dir;
  KQ_REQUIRE_PEERS("convert");
  const std::string png = PeerPng(dir, "-size 300x200 xc:red");
  ASSERT_FALSE(png.empty()) << "convert could not make the fixture";
  viewertest::FormWithViewer f(200, 150);
  TPictrelIO* io = f.view->IO();
  io->SetAsyncMode(true);
  ASSERT_TRUE(io->LoadFromFile(png, false));
  // No message pump runs in this test, so the wait itself has to put the image into the viewer.
  io->WaitThreads(false);
  EXPECT_EQ(f.view->KQBitmap()->Width(), 300);
  EXPECT_EQ(f.view->KQBitmap()->Height(), 200);
  EXPECT_EQ(io->Params().Width(), 300);
}

TEST(ViewerBackgroundLoad, DestroyingTheViewerMidLoad) {
  viewtest::TempDir dir;
  KQ_REQUIRE_PEERS("convert");
  const std::string png = PeerPng(dir, "-size 1600x1200 gradient:red-blue");
  ASSERT_FALSE(png.empty()) << "convert could not make the fixture";
  for (const bool ownComponent : {true, false}) {
    SCOPED_TRACE(ownComponent);
    // The form is on the heap so that it can be deleted at a chosen moment, right after the load
    // has started.
    auto* f = new viewertest::FormWithViewer(200, 150);
    TPictrelView* v = f->view;
    int changes = 0;
    v->OnImageChange = [&](TObject*) { ++changes; };
    std::unique_ptr<TPictrelIO> separate;
    TPictrelIO* io = v->IO();
    if (!ownComponent) {
      // Without an owner, this component outlives the form. The viewer's own component goes with
      // the viewer, which is why only the separate one is used after the delete.
      separate = std::make_unique<TPictrelIO>(nullptr);
      separate->SetAttachedPictrel(v);
      io = separate.get();
    }
    io->SetAsyncMode(true);
    ASSERT_TRUE(io->LoadFromFile(png, false));
    delete f;
    if (separate) {
      separate->WaitThreads(false);
      // The viewer's destruction must clear the component's link to it, or the finished load would
      // be handed to a dead object.
      EXPECT_EQ(separate->AttachedPictrel(), nullptr);
    }
    // Checked after the wait, so that an image delivered late by the separate component would be
    // counted too.
    EXPECT_EQ(changes, 0);
  }
}

}  // namespace
