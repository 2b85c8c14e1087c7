// Cursors, keys, the events fired with the caller's selection base, and the
// messages from other threads.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/application.h"
#include "platform/host_qt.h"
#include "platform/input.h"
#include "view_test_support.h"
#include "viewer_test_support.h"

namespace {

// The hook takes the cursor by reference, so its crArrow replaces 1782 before LCursor and Cursor
// report it, and 1790 before it is shown.
TEST(ViewerCursors, SetCursorHookReplacesEveryCursor) {
  TComponent owner(nullptr);
  auto* v = new TPictrelView(&owner);
  v->OnSetCursor = [](TObject*, int32_t& c) { c = crArrow; };
  v->SetCursor(1782);
  EXPECT_EQ(v->LCursor(), crArrow);
  EXPECT_EQ(v->Cursor(), crArrow);
  v->SetCursorShape(1790, false);
  EXPECT_EQ(v->ShownCursor(), crArrow);
}

// With AutoCursors off the hook is still called, once per SetCursorShape, but neither the shown
// cursor nor the screen's cursor moves.
TEST(ViewerCursors, WithoutAutoCursorsNothingChangesButTheHookRuns) {
  TPictrelView v(nullptr);
  ASSERT_FALSE(v.AutoCursors());
  int calls = 0;
  v.OnSetCursor = [&](TObject*, int32_t&) { ++calls; };
  const TCursor before = v.ShownCursor();
  v.SetCursorShape(1790, true);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(v.ShownCursor(), before);
  EXPECT_EQ(Screen->Cursor(), crDefault);
}

TEST(ViewerCursors, ScreenCursorIsRestored) {
  TComponent owner(nullptr);
  auto* v = new TPictrelView(&owner);
  v->SetCursor(1785);
  // Passing true also sets the cursor of the whole screen. RestoreCursor must undo both: the
  // viewer returns to its own 1785, the screen to crDefault.
  v->SetCursorShape(1790, true);
  EXPECT_EQ(v->ShownCursor(), 1790);
  EXPECT_EQ(Screen->Cursor(), 1790);
  v->RestoreCursor();
  EXPECT_EQ(v->ShownCursor(), 1785);
  EXPECT_EQ(Screen->Cursor(), crDefault);
}

TEST(ViewerEvents, HandlersSeeTheApplicationsSelectionBase) {
  TPictrelView v(nullptr);
  v.SetSelectionBase(kqsbBitmap);
  std::vector<TKQSelectionBase> seen;
  v.OnLayerNotify = [&](TObject*, int32_t, TKQLayerEvent) { seen.push_back(v.SelectionBase()); };
  v.OnZoomIn = [&](TObject*, double& z) {
    seen.push_back(v.SelectionBase());
    z = 321;
  };
  // From here the viewer works in client-area coordinates. Each event switches back to the
  // application's base, kqsbBitmap, while its handler runs, and to the internal base afterwards.
  // Begin and End must be paired.
  v.BeginInternalSelectionBase();  // as the mouse handling does
  EXPECT_EQ(v.SelectionBase(), kqsbClientArea);
  v.DoLayerNotify(0, kqlMoving);
  double z = 150;
  v.DoZoomIn(z);
  EXPECT_EQ(v.SelectionBase(), kqsbClientArea);
  v.EndInternalSelectionBase();
  // One entry from OnLayerNotify and one from OnZoomIn: both handlers saw the bitmap base, though
  // the viewer was in the client-area base around the calls.
  EXPECT_EQ(seen, (std::vector<TKQSelectionBase>{kqsbBitmap, kqsbBitmap}));
  EXPECT_EQ(z, 321);
}

TEST(ViewerKeys, ArrowReachesOnVirtualKeyDownAndUp) {
  viewertest::FormWithViewer f;
  std::vector<std::pair<uint32_t, bool>> keys;
  f.view->OnVirtualKey = [&](TObject*, uint32_t k, uint32_t, bool down) {
    keys.push_back({k, down});
  };
  bool asked = false;
  f.view->OnSpecialKey = [&](TObject*, uint16_t k, TShiftState, bool& handled) {
    // Overwritten at every call, so the last key asked about decides the result.
    asked = k == VK_LEFT;
    handled = true;
  };
  f.view->SetFocus();
  KQTestHost::KeyPress(f.view, VK_LEFT);
  EXPECT_EQ(keys, (std::vector<std::pair<uint32_t, bool>>{{VK_LEFT, true}, {VK_LEFT, false}}));
  EXPECT_TRUE(asked);
}

TEST(ViewerMessages, ProgressAndFinishArriveAsEvents) {
  viewertest::FormWithViewer f;
  int percent = -1;
  bool finished = false;
  f.view->SetOnProgress([&](TObject*, int32_t p) { percent = p; });
  f.view->SetOnFinishWork([&](TObject*) { finished = true; });
  // Perform handles the message before it returns, so the results can be checked without pumping.
  // The percentage travels in the first message parameter.
  f.view->Perform(KQ_WM_PROGRESS, 42, 0);
  f.view->Perform(KQ_WM_FINISH, 0, 0);
  EXPECT_EQ(percent, 42);
  EXPECT_TRUE(finished);
}

// A viewer that notes the thread its updates run on.
class TRecordingView : public TPictrelView {
 public:
  using TPictrelView::TPictrelView;
  // Notes the thread before the inherited update runs. The vector has no lock; the test reads it
  // on the interface thread, after the worker has been joined.
  void Update() override {
    threads.push_back(std::this_thread::get_id());
    TPictrelView::Update();
  }
  std::vector<std::thread::id> threads;
};

TEST(ViewerMessages, UpdatePostedFromAThreadRunsOnTheInterfaceThread) {
  KQSetWindowHost(whQt);
  auto* form = new TForm(nullptr);
  form->SetBounds(0, 0, 240, 180);
  auto* v = new TRecordingView(form);
  v->SetBounds(0, 0, 200, 150);
  v->SetParent(form);
  form->Show();
  // The window is a Qt widget on the offscreen platform.
  ASSERT_NE(KQQtWidget(v), nullptr);
  // Building and showing the form may already have caused updates. They are dropped so that the
  // wait below can end only on the posted one.
  v->threads.clear();
  // The handle is fetched here, on the interface thread, so the worker does nothing but post to
  // it.
  const HWND h = v->Handle();
  std::atomic<bool> posted{false};
  std::thread worker([&] { posted = PostMessage(h, KQ_WM_UPDATE, 0, 0); });
  // Joining first makes the posted flag final. The message itself is handled later, when this
  // thread pumps.
  worker.join();
  EXPECT_TRUE(posted);
  EXPECT_TRUE(viewtest::PumpUntil([&] { return !v->threads.empty(); }));
  ASSERT_FALSE(v->threads.empty());
  EXPECT_EQ(v->threads.front(), std::this_thread::get_id());
  // The form owns the viewer, so this frees both, and it happens before the window host goes back
  // to the default for later tests.
  delete form;
  KQSetWindowHost(whDefault);
}

}  // namespace
