// Transitions in the viewer with an injected clock: frames on the surface,
// the end on the new image, and runs cut short by resizing or destroying
// the viewer. The word of the word effects, which needs the fonts.

#include <gtest/gtest.h>

#include "convert/transitions/transition_regions.h"
#include "core/settings.h"
#include "platform/host_memory.h"
#include "platform/input.h"
#include "platform/timer.h"
#include "viewer_test_support.h"

namespace {

constexpr TColor kRed = 0x0000FF, kBlue = 0xFF0000;

TRGB At(TPictrelView* v, int32_t x, int32_t y) {
  return viewertest::SurfaceRGB(v->Surface(), x, y);
}

// A viewer showing red, prepared for a transition, then showing blue.
void RedThenBlue(TPictrelView* v) {
  v->KQBitmap()->Allocate(60, 40, kq24RGB);
  v->KQBitmap()->Fill(static_cast<double>(kRed));
  v->Update();
  KQTestHost::ProcessPaints();
  v->PrepareTransition();
  v->KQBitmap()->Fill(static_cast<double>(kBlue));
  v->Update();
}

class ViewerTransition : public testing::Test {
 protected:
  void SetUp() override { KQFreezeTickCount(1000); }
  void TearDown() override { KQUnfreezeTickCount(); }
};

TEST_F(ViewerTransition, FramesOnTheSurfaceEndOnTheNewImage) {
  viewertest::FormWithViewer f(60, 40);
  TPictrelView* v = f.view;
  RedThenBlue(v);
  std::vector<int32_t> steps;
  int stops = 0;
  v->SetOnTransitionStep([&](TObject* s, int32_t step) {
    EXPECT_EQ(s, v);
    steps.push_back(step);
  });
  v->SetOnTransitionStop([&](TObject*) { ++stops; });
  v->RunTransition(kqttExpandFromLeft, 200);
  EXPECT_TRUE(v->TransitionRunning());
  EXPECT_EQ(v->TransitionEffect(), kqttNone);
  EXPECT_EQ(v->LockPaintCount(), 1);
  TKQTransitionEffects* t = v->GetTransition();
  ASSERT_NE(t->Timer(), nullptr);
  EXPECT_TRUE(t->Timer()->Enabled());
  EXPECT_EQ(t->Timer()->Interval(), 20);
  // The test ticks by hand: a tick from the event loop would add frames.
  t->Timer()->SetEnabled(false);
  EXPECT_EQ(t->Width(), 60);
  EXPECT_EQ(t->Background(), v->Background());
  // Painting is locked: the first frame (the old image) comes from the timer.
  KQTestHost::ProcessPaints();
  t->TimerStep();
  EXPECT_EQ(At(v, 30, 20), (TRGB{0, 0, 255}));
  KQFreezeTickCount(1100);
  t->TimerStep();
  KQFreezeTickCount(1200);
  t->TimerStep();
  EXPECT_FALSE(v->TransitionRunning());
  EXPECT_EQ(v->LockPaintCount(), 0);
  EXPECT_EQ(At(v, 30, 20), (TRGB{255, 0, 0}));
  KQTestHost::ProcessPaints();
  EXPECT_EQ(At(v, 5, 5), (TRGB{255, 0, 0}));
  EXPECT_EQ(steps, (std::vector<int32_t>{0, 0, 512}));
  EXPECT_EQ(stops, 1);
  // A duration of 0 runs with 1 ms.
  v->PrepareTransition();
  v->RunTransition(kqttExpandFromLeft, 0);
  EXPECT_EQ(t->Duration(), 1);
  EXPECT_EQ(v->TransitionDuration(), 1);
  v->AbortTransition();
  EXPECT_EQ(v->LockPaintCount(), 0);
}

TEST_F(ViewerTransition, ResizingStopsTheRun) {
  viewertest::FormWithViewer f(60, 40);
  TPictrelView* v = f.view;
  RedThenBlue(v);
  v->RunTransition(kqttBarsFromTop, 1000);
  v->GetTransition()->TimerStep();
  ASSERT_TRUE(v->TransitionRunning());
  v->SetBounds(0, 0, 50, 30);
  EXPECT_FALSE(v->TransitionRunning());
  EXPECT_EQ(v->LockPaintCount(), 0);
  v->GetTransition()->TimerStep();  // nothing is left to paint
  EXPECT_EQ(v->GetTransition()->SourceShot()->Width(), 1);
  // Blanking the view stops a run too.
  v->PrepareTransition();
  v->RunTransition(kqttBarsFromTop, 1000);
  ASSERT_TRUE(v->TransitionRunning());
  v->Blank();
  EXPECT_FALSE(v->TransitionRunning());
}

TEST_F(ViewerTransition, DestroyingTheViewerMidRun) {
  auto f = std::make_unique<viewertest::FormWithViewer>(60, 40);
  RedThenBlue(f->view);
  f->view->RunTransition(kqttCircularWipeFromCenter, 1000);
  f->view->GetTransition()->TimerStep();
  ASSERT_TRUE(f->view->TransitionRunning());
  f.reset();  // frees the running engine with the viewer (ASan watches)
}

TEST_F(ViewerTransition, EmptyClientDoesNothing) {
  viewertest::FormWithViewer f(60, 40);
  TPictrelView* v = f.view;
  RedThenBlue(v);
  v->SetBounds(0, 0, 0, 0);
  v->PrepareTransition();
  v->RunTransition(kqttBarsFromTop, 100);
  EXPECT_FALSE(v->TransitionRunning());
  EXPECT_EQ(v->LockPaintCount(), 0);
}

TEST_F(ViewerTransition, FramesDrawnByTheCaller) {
  auto v = viewertest::Offscreen(40, 30, 40, 30);
  TBitmap a, b, dest;
  for (TBitmap* bmp : {&a, &b}) {
    bmp->SetPixelFormat(pf24bit);
    bmp->SetSize(20, 10);
  }
  std::fill_n(a.ScanLine(3), 60, 200);
  v->PrepareTransitionBitmaps(&a, &b, kqttBarsFromTop);
  v->CreateTransitionBitmap(0, &dest);
  EXPECT_EQ(dest.Width(), 20);
  EXPECT_EQ(dest.ScanLine(3)[10], 200);
  // A size given after preparing re-sizes the working bitmaps.
  v->PrepareTransitionBitmaps(&a, &b, kqttBarsFromTop, 32, 16);
  v->CreateTransitionBitmap(100, &dest);
  EXPECT_EQ(dest.Width(), 32);
  EXPECT_EQ(dest.Height(), 16);
}

// ---------------------------------------------------------------- the word

// Sets the settings' word parameters for one test and puts them back.
class WordParams : public testing::Test {
 protected:
  void SetUp() override {
    word_ = P().Word;
    font_ = P().FontName;
    quality_ = P().Quality;
  }
  void TearDown() override {
    P().Word = word_;
    P().FontName = font_;
    P().Quality = quality_;
  }
  TKQWordTransitionParams& P() { return GlobalSettings().WordTransitionParams(); }
  std::string word_, font_;
  uint16_t quality_ = 0;
};

TEST(WordText, LetterChoice) {
  struct Case {
    const char* word;
    int32_t percent, start, end;
    bool whole;
    const char* text;
  };
  const Case cases[] = {
      {"Hello", 80, 60, 100, false, "l"},
      {"Hello", 50, 60, 100, false, "H"},
      {"Hello", 60, 60, 100, false, "H"},
      {"Hello", 100, 60, 100, false, "o"},
      {"Hello", 99, 60, 100, false, "o"},
      {"Hello", 10, 60, 100, true, "Hello"},
      {"\"Hi there\"", 80, 0, 100, false, "Hi there"},
      {"\"\"", 50, 0, 100, false, "X"},
      {"\"", 50, 0, 100, false, "\""},
      {"Z", 50, 0, 100, false, "Z"},
      // Characters, not bytes: the fourth of four.
      {"\xC5\xBElu\xC5\xA5", 75, 0, 100, false, "\xC5\xA5"},
      // Start and end equal: first letter up to it, last after.
      {"abc", 50, 50, 50, false, "a"},
      {"abc", 51, 50, 50, false, "c"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KQWordRegionText(c.word, c.percent, c.start, c.end, c.whole), c.text)
        << c.word << " " << c.percent;
}

TEST_F(WordParams, RegionOfTheChosenLetter) {
  const TRect rect{0, 0, 200, 100};
  P().Word = "l";
  P().FontName = "Liberation Sans";
  const TKQRegion letter = KQWordRegion(rect, 0, 0, 100, true, false);
  ASSERT_FALSE(letter.Empty());
  const TRect box = letter.Box();
  EXPECT_GE(box.Left, 0);
  EXPECT_LE(box.Right, 200);
  EXPECT_LE(box.Bottom, 100);
  P().Word = "Hello";
  EXPECT_EQ(KQWordRegion(rect, 80, 60, 100, false, false), letter);
  EXPECT_NE(KQWordRegion(rect, 50, 60, 100, false, false), letter);
  // A quoted word is drawn whole at every percentage.
  P().Word = "\"Hi\"";
  const TKQRegion whole = KQWordRegion(rect, 10, 0, 100, false, false);
  EXPECT_EQ(KQWordRegion(rect, 90, 0, 100, false, false), whole);
  P().Word = "Hi";
  EXPECT_EQ(KQWordRegion(rect, 0, 0, 100, true, false), whole);
}

TEST_F(WordParams, RepairsAreStored) {
  P().Word = "";
  P().FontName = "";
  P().Quality = 5;
  KQWordRegion(TRect{0, 0, 50, 50}, 0, 0, 100, true, false);
  EXPECT_EQ(P().Word, "A");
  EXPECT_EQ(P().FontName, "Arial");
  EXPECT_EQ(P().Quality, 200);
  // An empty rectangle has no word.
  EXPECT_TRUE(KQWordRegion(TRect{0, 0, 0, 0}, 0, 0, 100, true, false).Empty());
}

}  // namespace

namespace {

TEST_F(ViewerTransition, PanZoomByPathEndsOnItsEndRectangle) {
  viewertest::FormWithViewer f(80, 60);
  TPictrelView* v = f.view;
  v->KQBitmap()->Allocate(406, 306, kq24RGB);
  // Scroll bars coming and going would change the client area under the zoom.
  v->SetScrollBars(ssNone);
  v->Update();
  KQTestHost::ProcessPaints();
  v->PrepareTransition();
  v->RunTransition(kqttPanZoom, 100, kqpzZoomInToCenter, 20, 0);
  const TRect s = v->GetTransition()->StartRect(), e = v->GetTransition()->EndRect();
  // The centre zoom: the end rectangle inside the start one, around its centre.
  EXPECT_GT(s.Right - s.Left, e.Right - e.Left);
  EXPECT_NEAR(s.Left + s.Right, e.Left + e.Right, 2);
  EXPECT_NEAR(s.Top + s.Bottom, e.Top + e.Bottom, 2);
  EXPECT_EQ(v->TransitionEffect(), kqttNone);
  // The view shows the end rectangle, widened to the client's aspect.
  const TRect vis = v->GetVisibleBitmapRect();
  EXPECT_NEAR(vis.Top, e.Top, 2);
  EXPECT_NEAR(vis.Bottom, e.Bottom, 3);
  EXPECT_NEAR(vis.Left + vis.Right, e.Left + e.Right, 6);
  v->AbortTransition();
}

}  // namespace
