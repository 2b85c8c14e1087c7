/*
 * Checks playback, seeking and scrolling of an image viewer without waiting for real time. Playing
 * is switched with SetPlaying, and a test that needs the next frame fires the play timer by hand
 * through KQTestHost. The results are read from the view's state, from handlers that record frames
 * and paints, and from the timer's interval, where -1 stands for no timer running. The last three
 * tests leave playing out and check which image is current and where the view stands.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mview_test_support.h"
#include "platform/application.h"
#include "platform/host_memory.h"

using mviewtest::FormWithMView;

namespace {

constexpr uintptr_t kPlayTimer = 1;

// Images whose delays keep the real timer from firing during a test.
void AppendFrames(FormWithMView& f, int32_t n, double DTime = 60000) {
  // The delays go to indexes 0 to n - 1, so the viewer has to be empty beforehand; otherwise
  // images already in the list would get them.
  f.Append(n, 20, 20);
  for (int32_t i = 0; i < n; ++i) f.view->SetImageDelayTime(i, DTime);
}

// The interval depends on the delay and, for a delay of 0 or 0.5, on the file type: a GIF then
// gets 100, even with "::3" after its name, and others get 10. From 1 up the type no longer
// matters: 5 is raised to 10 for a GIF too, 33.5 becomes 34, and 1e12 is capped at the largest
// 32-bit signed value.
TEST(MViewPlaying, FrameDelaysFollowTheFramesOwnTimes) {
  struct Case {
    double DTime;
    const char* file;
    int expected;
  } cases[] = {
      {0, "/x/a.gif", 100},
      {0, "/x/a.GIF::3", 100},
      {0, "/x/a.png", 10},
      {0.5, "/x/a.gif", 100},
      {0, "", 10},
      {5, "/x/a.gif", 10},
      {9.4, "/x/a.png", 10},
      {1, "/x/a.png", 10},
      {250, "/x/a.gif", 250},
      {33.5, "/x/a.png", 34},
      {1e12, "/x/a.png", 0x7FFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.DTime));
    FormWithMView f;
    f.Append(1, 20, 20);
    f.view->SetImageDelayTime(0, c.DTime);
    // The case with an empty name leaves the name unset, so it covers an image that never came
    // from a file.
    if (*c.file) f.view->SetImageFileName(0, c.file);
    f.view->SetPlaying(true);
    EXPECT_EQ(KQTestHost::TimerInterval(f.view, kPlayTimer), c.expected);
    f.view->SetPlaying(false);
    EXPECT_EQ(KQTestHost::TimerInterval(f.view, kPlayTimer), -1);
  }
}

TEST(MViewPlaying, StepsThroughTheFramesAndStoppingRestoresTheView) {
  FormWithMView f;
  AppendFrames(f, 3);
  // A delay unlike the 60000 of the other frames shows whose time the timer was given.
  f.view->SetImageDelayTime(1, 40);
  f.view->SetSelectedImage(1);
  std::vector<int32_t> frames;
  f.view->OnPlayFrame = [&](TObject*, int32_t idx, bool&) { frames.push_back(idx); };
  int paints = 0;
  f.view->OnAfterEvent = [&](TObject*, TKQAfterEvent e) { paints += e == kqaePaint; };
  int listened = 0;
  // The view's own end also calls the listener (Destroying), after this
  // test's locals are gone.
  f.view->RegisterBitmapChangeEvent([&](TObject*, bool destroying) {
    if (!destroying) ++listened;
  });

  f.view->SetPlaying(true);
  EXPECT_TRUE(f.view->Playing());
  EXPECT_EQ(f.view->DisplayMode(), mdSingle);
  EXPECT_EQ(f.view->SelectedImage(), -1);
  EXPECT_EQ(f.view->VisibleFrame(), 1);  // frame 0 shown, frame 1 next
  // Starting paints frame 0 within SetPlaying itself: no message has been processed yet, and the
  // invalid region is already empty.
  EXPECT_EQ(paints, 1);
  EXPECT_TRUE(f.view->InvalidRegion().Empty());
  // Arrow keys and clicks cannot select while playing.
  f.view->SetSelectedImage(2);
  EXPECT_EQ(f.view->SelectedImage(), -1);

  ASSERT_TRUE(KQTestHost::FireTimer(f.view, kPlayTimer));
  // The tick showed frame 1, so the timer now waits for that frame's own 40.
  EXPECT_EQ(KQTestHost::TimerInterval(f.view, kPlayTimer), 40);
  // Cleared here so that only calls made by the tick that shows the last frame are counted.
  listened = 0;
  ASSERT_TRUE(KQTestHost::FireTimer(f.view, kPlayTimer));
  EXPECT_EQ(listened, 1);  // the last frame was shown: listeners hear of the wrap
  EXPECT_EQ(f.view->VisibleFrame(), 0);
  ASSERT_TRUE(KQTestHost::FireTimer(f.view, kPlayTimer));
  EXPECT_EQ(frames, (std::vector<int32_t>{0, 1, 2, 0}));
  EXPECT_EQ(paints, 4);

  f.view->SetPlaying(false);
  EXPECT_FALSE(f.view->Playing());
  EXPECT_EQ(f.view->DisplayMode(), mdGrid);
  // Image 1 was selected and the grid was shown before playing; both come back, although playing
  // had moved on to other frames.
  EXPECT_EQ(f.view->SelectedImage(), 1);
  EXPECT_EQ(KQTestHost::TimerInterval(f.view, kPlayTimer), -1);
  EXPECT_FALSE(KQTestHost::FireTimer(f.view, kPlayTimer));
}

TEST(MViewPlaying, ASkippedFrameIsFollowedAtOnceThroughAPostedTimerMessage) {
  FormWithMView f;
  AppendFrames(f, 3);
  std::vector<int32_t> frames;
  f.view->OnPlayFrame = [&](TObject*, int32_t idx, bool& show) {
    frames.push_back(idx);
    show = idx != 1;
  };
  int paints = 0;
  f.view->OnAfterEvent = [&](TObject*, TKQAfterEvent e) { paints += e == kqaePaint; };
  f.view->SetPlaying(true);
  // SetPlaying has shown frame 0, and this tick offers frame 1, which the handler declines. No
  // interval is started for it; the next step waits in the message queue, so frame 2 appears once
  // ProcessMessages runs. The two paints are those of frames 0 and 2.
  ASSERT_TRUE(KQTestHost::FireTimer(f.view, kPlayTimer));  // frame 1: skipped
  EXPECT_EQ(KQTestHost::TimerInterval(f.view, kPlayTimer), -1);
  EXPECT_EQ(frames, (std::vector<int32_t>{0, 1}));
  Application->ProcessMessages();
  EXPECT_EQ(frames, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(paints, 2);
  EXPECT_EQ(KQTestHost::TimerInterval(f.view, kPlayTimer), 60000);
}

TEST(MViewPlaying, WithoutLoopPlayingEndsOnTheFirstFrameInSingleMode) {
  FormWithMView f;
  AppendFrames(f, 2);
  f.view->SetSelectedImage(1);
  f.view->SetPlayLoop(false);
  f.view->SetPlaying(true);
  // Frame 0 was shown at the start, so this tick shows frame 1, the last of two, and playing ends
  // by itself.
  ASSERT_TRUE(KQTestHost::FireTimer(f.view, kPlayTimer));
  EXPECT_FALSE(f.view->Playing());
  EXPECT_EQ(f.view->DisplayMode(), mdSingle);
  EXPECT_EQ(f.view->VisibleFrame(), 0);
  EXPECT_EQ(f.view->SelectedImage(), -1);  // the image of the start is not restored
  EXPECT_EQ(KQTestHost::TimerInterval(f.view, kPlayTimer), -1);
}

TEST(MViewPlaying, DisplayModeSetWhilePlayingAppliesWhenPlayingStops) {
  FormWithMView f;
  AppendFrames(f, 2);
  // Playing starts from single mode, so the grid seen at the end can only come from the request
  // made during playing, not from restoring the earlier mode.
  f.view->SetDisplayMode(mdSingle);
  f.view->SetPlaying(true);
  f.view->SetDisplayMode(mdGrid);
  EXPECT_EQ(f.view->DisplayMode(), mdSingle);
  f.view->SetPlaying(false);
  EXPECT_EQ(f.view->DisplayMode(), mdGrid);
}

TEST(MViewPlaying, AnEmptyViewerPlaysOnceImagesCame) {
  FormWithMView f;
  f.view->SetPlaying(true);
  EXPECT_TRUE(f.view->Playing());
  // With no frames the view counts as playing but has no timer to run.
  EXPECT_EQ(KQTestHost::TimerInterval(f.view, kPlayTimer), -1);
  AppendFrames(f, 2);
  EXPECT_FALSE(f.view->Playing());  // changing the list stops playing
  f.view->SetPlaying(true);
  EXPECT_EQ(KQTestHost::TimerInterval(f.view, kPlayTimer), 60000);
  f.view->RemoveImage(0, false);
  EXPECT_FALSE(f.view->Playing());
  EXPECT_EQ(KQTestHost::TimerInterval(f.view, kPlayTimer), -1);
}

// In the grid Seek moves the selection; in single mode it moves the visible frame and leaves the
// selection alone. From frame 2 in single mode, kqioSeekNext returns 3 while image 2 stays
// selected. Both ends hold: prior from 0 gives 0, and next from 4 of five images gives 4. An empty
// list gives -1.
TEST(MViewPlaying, SeekMovesTheVisibleFrameOrTheCurrentImage) {
  struct Case {
    TKQMDisplayMode mode;
    int32_t from;
    TKQIOSeekDestination to;
    int32_t expected;
  } cases[] = {
      {mdGrid, 2, kqioSeekFirst, 0},   {mdGrid, 2, kqioSeekPrior, 1},
      {mdGrid, 0, kqioSeekPrior, 0},   {mdGrid, 2, kqioSeekNext, 3},
      {mdGrid, 4, kqioSeekNext, 4},    {mdGrid, 1, kqioSeekLast, 4},
      {mdSingle, 0, kqioSeekPrior, 0}, {mdSingle, 2, kqioSeekNext, 3},
      {mdSingle, 3, kqioSeekLast, 4},  {mdSingle, 3, kqioSeekFirst, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.from) + " " +
                 std::to_string(c.to));
    FormWithMView f;
    f.Append(5, 20, 20);
    f.view->SetSelectedImage(c.from);
    f.view->SetDisplayMode(c.mode);
    f.view->SetVisibleFrame(c.from);
    EXPECT_EQ(f.view->Seek(c.to), c.expected);
    if (c.mode == mdSingle) {
      EXPECT_EQ(f.view->VisibleFrame(), c.expected);
      EXPECT_EQ(f.view->SelectedImage(), c.from);
    } else {
      EXPECT_EQ(f.view->SelectedImage(), c.expected);
    }
  }
  FormWithMView empty;
  EXPECT_EQ(empty.view->Seek(kqioSeekNext), -1);
}

TEST(MViewPlaying, VisibleFrameOutsideTheListIsIgnored) {
  FormWithMView f;
  f.Append(3, 20, 20);
  f.view->SetDisplayMode(mdSingle);
  f.view->SetVisibleFrame(2);
  // The valid indexes are 0 to 2, so 3 and -1 lie just outside on either side. Starting from 2
  // shows that they are neither clamped to 0 nor reset to it.
  f.view->SetVisibleFrame(3);
  f.view->SetVisibleFrame(-1);
  EXPECT_EQ(f.view->VisibleFrame(), 2);
  EXPECT_EQ(f.view->ImageAtPos(5, 5, false), 2);
}

TEST(MViewPlaying, CentringAndPositioningMoveTheView) {
  FormWithMView f(200, 200);
  f.view->SetScrollBars(ssNone);
  f.view->SetGridWidth(10);
  f.Append(40, 20, 20);          // 100 x 100 cells, pitch 104, borders 4
  f.view->SetSelectedImage(22);  // row 2, column 2: cell at (212, 212)
  // The view is 200 wide and the cell 100, which leaves 50 on each side: 212 - 50 = 162 in both
  // directions.
  f.view->CenterSelected();
  EXPECT_EQ(f.view->ViewX(), 212 - 50);
  EXPECT_EQ(f.view->ViewY(), 212 - 50);
  // The offsets are added to the cell's place: 108 + 5 = 113 and 108 - 3 = 105. Index 99 below is
  // outside the 40 images and moves nothing.
  f.view->DisplayImageAt(11, 5, -3);  // cell at (108, 108)
  EXPECT_EQ(f.view->ViewX(), 113);
  EXPECT_EQ(f.view->ViewY(), 105);
  f.view->DisplayImageAt(99, 0, 0);
  EXPECT_EQ(f.view->ViewX(), 113);
  f.view->DeSelect();
  f.view->CenterFrame();  // nothing without a current image
  EXPECT_EQ(f.view->ViewX(), 113);
}

}  // namespace
