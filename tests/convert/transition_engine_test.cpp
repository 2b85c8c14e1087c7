// The transition engine: timer-driven runs with a frozen clock, caller-driven
// frames, the dispatcher's percentages and type map, and the name table.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "convert/transitions/transition_dispatch.h"
#include "convert/transitions/transition_engine.h"
#include "core/defs.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/input.h"
#include "proc/pictrel_proc.h"
#include "transition_frames.h"

namespace {

using kqtest::SameRows;

// A 24-bit bitmap of one colour (blue, green, red).
std::unique_ptr<TBitmap> Solid(int32_t w, int32_t h, uint8_t b, uint8_t g, uint8_t r) {
  return kqtest::SolidBitmap(w, h, b, g, r);
}

// A viewer stand-in: a 24-bit surface and counts of what the engine asked.
struct FakeOwner : TKQTransitionOwner, TObject {
  TBitmap surface;
  TCanvas canvas{&surface};
  int locks = 0, updates = 0;
  FakeOwner() {
    surface.SetPixelFormat(pf24bit);
    surface.SetSize(8, 6);
  }
  TObject* TransitionSender() override { return this; }
  TCanvas* TransitionCanvas() override { return &canvas; }
  void TransitionLockPaint() override { ++locks; }
  void TransitionUnlockPaint() override {
    if (locks > 0) --locks;
  }
  void TransitionUpdate() override { ++updates; }
};

// An engine of the owner's size whose source shot is red and target blue.
void FillShots(TKQTransitionEffects& e, int32_t w, int32_t h) {
  e.SetSizes(w, h);
  auto red = Solid(w, h, 0, 0, 255), blue = Solid(w, h, 255, 0, 0);
  for (int32_t y = 0; y < h; ++y) {
    std::memcpy(e.SourceShot()->ScanLine(y), red->ScanLine(y), static_cast<size_t>(w) * 3);
    std::memcpy(e.TargetShot()->ScanLine(y), blue->ScanLine(y), static_cast<size_t>(w) * 3);
  }
}

class FrozenClock : public testing::Test {
 protected:
  void SetUp() override { KQFreezeTickCount(5000); }
  void TearDown() override { KQUnfreezeTickCount(); }
};

using TransitionTimer = FrozenClock;

TEST(TransitionStep, Curves) {
  struct Case {
    TKQTransitionTiming timing;
    uint32_t elapsed;
    int32_t duration;
    int32_t step;
  };
  const Case cases[] = {
      {kqttLinear, 0, 1000, 0},
      {kqttLinear, 100, 1000, 102},
      {kqttLinear, 999, 1000, 1022},
      {kqttLinear, 5000, 1000, 1024},
      {kqttExponential, 0, 1000, 6},
      {kqttExponential, 500, 1000, 82},
      {kqttExponential, 999, 1000, 998},
      {kqttExponential, 1000, 1000, 1003},
      // The logarithm of 0, and its negative start, give 0.
      {kqttLogarithmic, 0, 10000, 0},
      {kqttLogarithmic, 50, 10000, 0},
      {kqttLogarithmic, 67, 10000, 3},
      {kqttLogarithmic, 5000, 10000, 886},
      {kqttLogarithmic, 9800, 10000, 1024},
      // A duration below 1 counts as 1.
      {kqttLinear, 3, 0, 1024},
      {kqttLinear, 0, -5, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KQTransitionStepAt(c.timing, c.elapsed, c.duration), c.step)
        << c.timing << " " << c.elapsed << "/" << c.duration;
}

// Runs a transition of the given timing with the clock moved to each of the
// elapsed times before a tick; answers the steps the ticks painted and the
// (bitmap, step) pairs OnTransitionPaint reported (the handlers keep
// writing into the log after the call).
struct RunLog {
  std::vector<int32_t> steps;
  std::vector<std::pair<TBitmap*, int32_t>> paints;
};
void RunTicks(TKQTransitionEffects& e, TKQTransitionTiming timing, int32_t duration,
              const std::vector<uint32_t>& elapsed, RunLog& log, uint32_t start = 5000) {
  log = RunLog{};
  e.SetTiming(timing);
  e.SetDuration(duration);
  e.OnTransitionStep = [&](TObject*, int32_t s) { log.steps.push_back(s); };
  e.SetOnTransitionPaint([&](TObject*, TBitmap* b, TKQTransitionEffects*, int32_t s) {
    log.paints.push_back({b, s});
  });
  KQFreezeTickCount(start);
  e.Run(true);
  for (uint32_t t : elapsed) {
    KQFreezeTickCount(start + t);
    e.TimerStep();
  }
}

TEST_F(TransitionTimer, StepsPaintedPerTiming) {
  struct Case {
    TKQTransitionTiming timing;
    int32_t duration;
    std::vector<uint32_t> elapsed;
    std::vector<int32_t> steps;
  };
  // The step painted at a tick is the one computed at the tick before.
  const Case cases[] = {
      {kqttLinear, 1000, {0, 100, 500, 999, 1000}, {0, 0, 102, 512, 1022}},
      {kqttExponential, 1000, {0, 500, 999, 1000}, {0, 6, 82, 998}},
      {kqttLogarithmic, 10000, {0, 50, 67, 5000, 10000}, {0, 0, 0, 3, 886}},
  };
  for (const Case& c : cases) {
    FakeOwner owner;
    TKQTransitionEffects e(&owner);
    e.SetTransition(kqttExpandFromLeft);
    FillShots(e, 8, 6);
    RunLog log;
    RunTicks(e, c.timing, c.duration, c.elapsed, log);
    EXPECT_EQ(log.steps, c.steps) << c.timing;
    EXPECT_FALSE(e.Running());
    // Across the wrap of the tick count the elapsed time stays right.
    FillShots(e, 8, 6);
    RunTicks(e, c.timing, c.duration, c.elapsed, log, 0xFFFFFF00u);
    EXPECT_EQ(log.steps, c.steps) << c.timing << " across the wrap";
    if (c.timing == kqttExponential) {
      for (int32_t s : log.steps) EXPECT_LE(s, 1003);
    }
  }
}

TEST_F(TransitionTimer, FinalFrameShowsTheTargetOnce) {
  FakeOwner owner;
  TKQTransitionEffects e(&owner);
  e.SetTransition(kqttExpandFromLeft);
  FillShots(e, 8, 6);
  auto blue = Solid(8, 6, 255, 0, 0), red = Solid(8, 6, 0, 0, 255);
  int stops = 0;
  e.OnTransitionStop = [&](TObject* s) {
    EXPECT_EQ(s, &owner);
    ++stops;
  };
  TBitmap* target = e.TargetShot();
  TBitmap* view = e.CurrentView();
  RunLog log;
  RunTicks(e, kqttLinear, 250, {0}, log);
  // Before the duration the frame is the old picture and the run goes on.
  EXPECT_TRUE(e.Running());
  EXPECT_EQ(owner.locks, 1);
  EXPECT_TRUE(SameRows(owner.surface, *red));
  ASSERT_EQ(log.paints.size(), 1u);
  EXPECT_EQ(log.paints[0], std::make_pair(view, 0));
  // At the duration: the frame, then the target shot reported as 1024.
  KQFreezeTickCount(5250);
  e.TimerStep();
  ASSERT_EQ(log.paints.size(), 3u);
  EXPECT_EQ(log.paints[2], std::make_pair(target, 1024));
  EXPECT_TRUE(SameRows(owner.surface, *blue));
  EXPECT_FALSE(e.Running());
  EXPECT_EQ(owner.locks, 0);
  EXPECT_EQ(owner.updates, 1);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(e.SourceShot()->Width(), 1);
  // Later ticks and a Stop of the idle engine do nothing.
  e.TimerStep();
  e.Stop();
  EXPECT_EQ(log.paints.size(), 3u);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(owner.updates, 1);
}

TEST_F(TransitionTimer, PanZoomEndsWithoutTheTargetFrame) {
  FakeOwner owner;
  TKQTransitionEffects e(&owner);
  e.SetTransition(kqttPanZoom);
  FillShots(e, 8, 6);
  RunLog log;
  RunTicks(e, kqttLinear, 100, {0, 100}, log);
  EXPECT_FALSE(e.Running());
  ASSERT_EQ(log.paints.size(), 2u);
  for (const auto& p : log.paints) EXPECT_NE(p.second, 1024);
}

TEST_F(TransitionTimer, PaintLockAcrossRuns) {
  FakeOwner owner;
  TKQTransitionEffects e(&owner);
  // Nothing happens for kqttNone.
  FillShots(e, 8, 6);
  e.Run(true);
  EXPECT_FALSE(e.Running());
  EXPECT_EQ(owner.locks, 0);
  // A second Run gives back the first one's lock: one Stop leaves it unlocked.
  e.SetTransition(kqttBarsFromTop);
  e.Run(true);
  e.Run(true);
  EXPECT_EQ(owner.locks, 1);
  e.Stop();
  EXPECT_EQ(owner.locks, 0);
  // A 1 x 1 engine stays idle and locks nothing.
  e.SetSizes(1, 1);
  e.Run(true);
  EXPECT_FALSE(e.Running());
  EXPECT_EQ(owner.locks, 0);
  // Freeing a running engine gives its lock back.
  {
    TKQTransitionEffects running(&owner);
    running.SetTransition(kqttBarsFromTop);
    FillShots(running, 8, 6);
    running.Run(false);
    EXPECT_EQ(owner.locks, 1);
  }
  EXPECT_EQ(owner.locks, 0);
}

TEST_F(TransitionTimer, UnknownTypeEndsTheRun) {
  FakeOwner owner;
  TKQTransitionEffects e(&owner);
  e.SetTransition(static_cast<TKQTransitionType>(251));
  FillShots(e, 8, 6);
  KQFreezeTickCount(5000);
  e.Run(true);
  ASSERT_TRUE(e.Running());
  // Step 0 shows the old picture; the first step beyond it fails.
  EXPECT_NO_THROW(e.TimerStep());
  KQFreezeTickCount(5100);
  EXPECT_NO_THROW(e.TimerStep());
  EXPECT_THROW(e.TimerStep(), EKQException);
  EXPECT_FALSE(e.Running());
  EXPECT_EQ(owner.locks, 0);
}

TEST_F(TransitionTimer, HandlerThatFreesTheEngineEndsTheTick) {
  FakeOwner owner;
  auto* e = new TKQTransitionEffects(&owner);
  e->SetTransition(kqttShreddedFromLeft);
  FillShots(*e, 8, 6);
  e->OnTransitionStep = [&](TObject*, int32_t) { delete e; };
  e->Run(true);
  e->TimerStep();  // frees the engine from inside its own tick (ASan watches)
  EXPECT_EQ(owner.locks, 0);
}

TEST(TransitionFrames, CreateBitmapSteps) {
  TKQTransitionEffects e(nullptr);
  e.SetTransition(kqttExpandFromLeft);
  auto red = Solid(6, 4, 0, 0, 255), blue = Solid(6, 4, 255, 0, 0);
  TBitmap dest;
  // Before PrepareBitmap: sized, nothing drawn.
  e.CreateBitmap(50, &dest);
  EXPECT_EQ(dest.PixelFormat(), pf24bit);
  EXPECT_EQ(e.Frames(), 0);
  e.PrepareBitmap(red.get(), blue.get());
  EXPECT_FALSE(e.Running());
  const std::pair<float, int32_t> cases[] = {{150, 1024}, {-5, 0}, {50, 512}, {0.05f, 1}};
  for (const auto& [progress, step] : cases) {
    e.CreateBitmap(progress, &dest);
    EXPECT_EQ(e.Step(), step) << progress;
    EXPECT_EQ(dest.Width(), 6);
    EXPECT_EQ(dest.Height(), 4);
  }
  // Step 0 of a dispatched type shows the old picture.
  e.CreateBitmap(0, &dest);
  EXPECT_TRUE(SameRows(dest, *red));
}

TEST(TransitionFrames, RowsFollowAResizedBitmap) {
  TKQTransitionEffects e(nullptr);
  e.SetTransition(kqttCrossDissolve);
  auto red = Solid(6, 4, 0, 0, 255), blue = Solid(6, 4, 255, 0, 0);
  e.PrepareBitmap(red.get(), blue.get());
  // Resizing after preparing moves the rows; frames use the new ones.
  e.SetSizes(40, 30);
  TBitmap dest;
  e.CreateBitmap(0, &dest);
  EXPECT_EQ(dest.Width(), 40);
  ASSERT_EQ(e.SourceRows().size(), 30u);
  EXPECT_EQ(e.SourceRows()[29], e.SourceShot()->ScanLine(29));
  EXPECT_EQ(e.ViewRows()[0], e.CurrentView()->ScanLine(0));
}

TEST(TransitionFrames, EffectStateIsPerEngine) {
  auto red = Solid(6, 4, 0, 0, 255), blue = Solid(6, 4, 255, 0, 0);
  TKQTransitionEffects a(nullptr), b(nullptr);
  a.SetTransition(kqttRectanglesFromTheLeft);
  b.SetTransition(kqttRectanglesFromTheLeft);
  a.PrepareBitmap(red.get(), blue.get());
  b.PrepareBitmap(red.get(), blue.get());
  TBitmap dest;
  a.CreateBitmap(0, &dest);
  a.EffectState().EffectStatePrepared = true;  // as the band effect leaves it
  // The first frame of another engine starts its own run only.
  b.CreateBitmap(0, &dest);
  EXPECT_TRUE(a.EffectState().EffectStatePrepared);
  EXPECT_FALSE(b.EffectState().EffectStatePrepared);
}

TEST(TransitionDispatch, PercentOfSteps) {
  const std::pair<int32_t, int32_t> cases[] = {
      {1, 0},      {2, 0},      {3, 0},      {4, 0},      {5, 0},      {128, 12},
      {384, 38},   {512, 50},   {640, 62},   {896, 88},   {1019, 100}, {1020, 100},
      {1021, 100}, {1022, 100}, {1023, 100}, {1024, 100}, {6, 1},
  };
  for (const auto& [step, percent] : cases) EXPECT_EQ(KQTransitionPercent(step), percent) << step;
}

TEST(TransitionDispatch, TypesOutsideTheMapRaise) {
  auto red = Solid(6, 4, 0, 0, 255), blue = Solid(6, 4, 255, 0, 0);
  TBitmap view;
  view.SetPixelFormat(pf24bit);
  view.SetSize(6, 4);
  TCanvas c(&view);
  TKQEffectState state;
  auto engineDrawn = [](int32_t t) {
    return t <= 30 || (t >= 186 && t <= 189) || (t >= 215 && t <= 222) || (t >= 237 && t <= 240) ||
           t >= 250;
  };
  for (int32_t t = 0; t <= 255; ++t) {
    if (engineDrawn(t)) {
      try {
        KQDrawTransitionEffect(t, c, red.get(), blue.get(), TRect{0, 0, 6, 4}, 512, state);
        ADD_FAILURE() << "type " << t << " was drawn";
      } catch (const EKQException& ex) {
        EXPECT_STREQ(ex.what(), "Unknown Transition!");
      }
    } else {
      EXPECT_NO_THROW(
          KQDrawTransitionEffect(t, c, red.get(), blue.get(), TRect{0, 0, 6, 4}, 512, state))
          << t;
    }
    EXPECT_EQ(KQIsDispatchedTransition(t), !engineDrawn(t)) << t;
    EXPECT_EQ(KQIsOwnTransition(t), t <= 250 && t > 0 && engineDrawn(t)) << t;
  }
}

TEST(TransitionNames, Table) {
  ASSERT_EQ(KQTransitionNames.size(), 249u);
  EXPECT_STREQ(KQTransitionNames[kqttCrossDissolve - 1].Name, "Cross Fade");
  EXPECT_STREQ(KQTransitionNames[kqttDiagonalBoxWipe - 1].Name, "Diamond Wipe In and Out");
  EXPECT_STREQ(KQTransitionNames[kqttWordFullExpandingSweep - 1].Name, "Expanding Sweep with Word");
  EXPECT_EQ(KQTransitionNames[kqttPacman6SimRow - 1].Category, tcSpecialWipes);
  EXPECT_EQ(KQTransitionNames[kqttRandomPuzzlePieces - 1].Category, tcRandoms);
  int perCategory[tcUnattractive + 1] = {};
  for (const TEffect& e : KQTransitionNames) ++perCategory[e.Category];
  EXPECT_EQ(perCategory[tcGeneral], 14);
  EXPECT_EQ(perCategory[tcBars], 28);
  EXPECT_EQ(perCategory[tcUnattractive], 2);
  // The effects that replace the old picture rather than draw over it.
  std::set<int32_t> noOverlay;
  for (auto [a, b] : {std::pair{2, 4},
                      {13, 24},
                      {29, 48},
                      {57, 60},
                      {65, 73},
                      {75, 76},
                      {143, 144},
                      {151, 158},
                      {169, 170},
                      {186, 189},
                      {241, 249}})
    for (int32_t t = a; t <= b; ++t) noOverlay.insert(t);
  for (int32_t t = 1; t <= 249; ++t)
    EXPECT_EQ(KQTransitionNames[static_cast<size_t>(t - 1)].Overlay, !noOverlay.count(t)) << t;
}

TEST(ProcTransitions, PreparedFramesBetweenTwoPictures) {
  auto proc = std::make_unique<TPictrelProc>(nullptr);
  TBitmap dest;
  try {
    proc->CreateTransitionBitmap(50, &dest);
    ADD_FAILURE() << "no exception";
  } catch (const EKQException& ex) {
    EXPECT_STREQ(ex.what(), "Transition has not been prepared!");
  }
  // Two sizes: both become the larger size, each centred on the background.
  auto start = Solid(10, 4, 0, 0, 255), end = Solid(6, 8, 255, 0, 0);
  proc->PrepareTransitionBitmaps(start.get(), end.get(), kqttBarsFromTop, -1, -1, clLime, rfNone);
  EXPECT_EQ(start->Width(), 10);
  EXPECT_EQ(start->Height(), 8);
  EXPECT_EQ(end->Width(), 10);
  EXPECT_EQ(end->Height(), 8);
  proc->CreateTransitionBitmap(0, &dest);
  EXPECT_TRUE(SameRows(dest, *start));
  const uint8_t* top = dest.ScanLine(0);
  EXPECT_EQ(top[1], 255);  // green background above the red picture
  EXPECT_EQ(top[2], 0);
  proc->CreateTransitionBitmap(150, &dest);
  EXPECT_EQ(dest.Width(), 10);
}

}  // namespace
