// Grids, random boxes and shapes, puzzle pieces, bands from the sides and
// the pacman, drawn through the dispatcher; and every type of the rotating
// and grid families on awkward sizes.

#include <gtest/gtest.h>

#include "convert/transitions/effects_grid.h"
#include "convert/transitions/transition_regions.h"
#include "convert/transitions/transition_types.h"
#include "core/random.h"
#include "core/settings.h"
#include "platform/input.h"
#include "transition_frames.h"

using kqtest::EffectFrame;
using kqtest::Px;
using kqtest::StepOf;

namespace {

class FrozenTicks : public testing::Test {
 protected:
  void SetUp() override { KQFreezeTickCount(5000); }
  void TearDown() override {
    KQUnfreezeTickCount();
    GlobalSettings().SetTransitionsDrawAlternative(false);
  }
};

// Whether every pixel shown in a is shown in b.
bool Within(const std::vector<bool>& a, const std::vector<bool>& b) {
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] && !b[i]) return false;
  return true;
}

}  // namespace

TEST(GridEffects, SquaresTileThePictureAtTheEnd) {
  for (int32_t type : {kqttExpandingRectangles, kqttExpandingDiamonds}) {
    SCOPED_TRACE(type);
    EffectFrame f(200, 100);
    f.Fresh(type, StepOf(30));
    const int64_t part = f.Count(Px::New);
    EXPECT_GT(part, 0);
    EXPECT_LT(part, 200 * 100);
    f.Fresh(type, 1024);
    EXPECT_EQ(f.Count(Px::New), 200 * 100);
  }
}

TEST(RandomEffects, SameCellsEveryFrameGrowingWithThePercent) {
  // The explosions alternate their shape from one percent to the next, so
  // they grow only between percents of the same parity.
  const struct {
    int32_t type, step;
  } cases[] = {
      {kqttRandomBigBoxes, 1},      {kqttRandomHearts, 1},     {kqttRandomStar5s, 1},
      {kqttRandomStar6s, 1},        {kqttRandomExplosions, 2}, {kqttRandomPuzzlePieces, 1},
      {kqttRandomBoxesWithWord, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EffectFrame f(200, 100);
    KQSetRandSeed(12345);
    std::vector<bool> last(200 * 100, false);
    // The boxes with the word grow up to 60 % (the word needs fonts).
    const int32_t end = c.type == kqttRandomBoxesWithWord ? 60 : 100;
    for (int32_t p = 10; p <= end; p += 10 * c.step) {
      f.Fresh(c.type, StepOf(p));
      const std::vector<bool> now = f.NewMask();
      f.Fresh(c.type, StepOf(p));
      EXPECT_EQ(f.NewMask(), now) << p;
      EXPECT_TRUE(Within(last, now)) << p;
      last = now;
    }
    EXPECT_GT(f.Count(Px::New), 0);
    // The generator's own sequence is untouched.
    EXPECT_EQ(KQRandSeed(), 12345u);
  }
}

TEST(RandomEffects, PuzzleBumpsFillTheHoles) {
  // 200 x 100: pieces of 26 with knobs of 8, the grid shifted 8 up and left.
  // At the end every bump fills its neighbour's hole; only the holes on the
  // right edge of the last column, which has no neighbour, stay open.
  EffectFrame f(200, 100);
  f.Fresh(kqttRandomPuzzlePieces, 1024);
  for (int32_t y = 0; y < 100; ++y)
    for (int32_t x = 0; x < 192; ++x) ASSERT_EQ(f.At(x, y), Px::New) << x << "," << y;
  EXPECT_EQ(f.At(197, 31), Px::Old);  // a hole of the last column
  EXPECT_EQ(f.At(197, 5), Px::New);
}

TEST(RandomEffects, ExplosionsAlternateWithThePercent) {
  EffectFrame f(200, 100), g(200, 100);
  for (int32_t p : {40, 41}) {
    f.Fresh(kqttRandomExplosions, StepOf(p));
    for (uint8_t shape : {8, 9}) {
      g.Reset();
      TCanvas c(g.view.get());
      // The same new picture: the same seed.
      KQRandomShapes(c, f.oldPic.get(), f.newPic.get(), TRect{0, 0, 200, 100}, p, shape, 18, 0.5f);
      EXPECT_EQ(g.NewMask() == f.NewMask(), shape == (p % 2 == 0 ? 8 : 9))
          << p << " " << int{shape};
    }
  }
}

TEST_F(FrozenTicks, BandsFillInTheirRandomOrder) {
  // KQRandomizeOrder seeds from the frozen clock: the same order again.
  TKQRandomOrder order{};
  KQRandomizeOrder(order, 11);
  EffectFrame f(200, 100);
  const int32_t thick = 100 / 12 + 1;
  for (int32_t i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    f.state.EffectStatePrepared = false;
    f.Fresh(kqttRectanglesFromTheLeft, StepOf(8 * i + 4));
    for (int32_t k = 0; k < 12; ++k) {
      const int32_t y = order[static_cast<size_t>(k)] * thick;
      if (y >= 100) continue;
      const int32_t filled = k < i ? 200 : k == i ? 100 : 0;
      if (filled > 0) EXPECT_EQ(f.At(filled - 1, y), Px::New) << "band " << k;
      if (filled < 200) EXPECT_EQ(f.At(filled, y), Px::Old) << "band " << k;
    }
  }
  f.Fresh(kqttRectanglesFromTheLeft, 1024);
  EXPECT_EQ(f.Count(Px::New), 200 * 100);
}

TEST_F(FrozenTicks, BandOrderIsDrawnOncePerRun) {
  EffectFrame f(120, 60);
  f.Fresh(kqttRectanglesFromTheTop, StepOf(30));
  const std::vector<bool> first = f.NewMask();
  // Later frames of the run keep the order whatever the clock says.
  KQFreezeTickCount(987654);
  f.Fresh(kqttRectanglesFromTheTop, StepOf(30));
  EXPECT_EQ(f.NewMask(), first);
  f.state.EffectStatePrepared = false;
  f.Fresh(kqttRectanglesFromTheTop, StepOf(30));
  EXPECT_NE(f.NewMask(), first);
}

TEST_F(FrozenTicks, PacmanThreeRowsHalfWay) {
  // 198 x 60: rows of 21; at 50 % row 0 is done, row 1 (running back) is
  // eaten from the right edge to MulDiv(198, 17, 33) = 102 from it, row 2
  // still shows the old picture.
  EffectFrame f(198, 60);
  f.Fresh(kqttPacman3Row, StepOf(50));
  for (int32_t x = 0; x < 198; ++x) ASSERT_EQ(f.At(x, 10), Px::New) << x;
  EXPECT_EQ(f.At(197, 22), Px::New);
  EXPECT_EQ(f.At(96 + 12, 22), Px::New);  // behind the pacman's body
  EXPECT_EQ(f.At(96 - 12, 22), Px::Old);  // ahead of its mouth
  EXPECT_EQ(f.At(9, 31), Px::New);        // a dot still to be eaten
  EXPECT_EQ(f.At(100, 50), Px::Old);
}

TEST_F(FrozenTicks, PacmanMouthFollowsTheClock) {
  EffectFrame f(120, 48);
  f.Fresh(kqttPacmanFromLeft, StepOf(50));
  const std::vector<bool> open = f.NewMask();
  for (uint32_t tick : {5000u, 5050u, 5100u}) {
    KQFreezeTickCount(tick);
    f.Fresh(kqttPacmanFromLeft, StepOf(50));
    EXPECT_EQ(f.NewMask(), open) << tick;
  }
  KQFreezeTickCount(5101);
  f.Fresh(kqttPacmanFromLeft, StepOf(50));
  EXPECT_NE(f.NewMask(), open);
  EXPECT_EQ(f.state.PacmanPhase, 1);
}

TEST(TransitionFamilies, SmallPicturesEnd) {
  // Grid steps and dot spacings of 0 on small pictures: each frame ends and
  // the last one shows the new picture where the shapes reach.
  const struct {
    int32_t type, w, h;
  } cases[] = {
      {kqttRandomHearts, 40, 40}, {kqttRandomStar5s, 20, 27}, {kqttRandomExplosions, 17, 9},
      {kqttPacmanFromLeft, 9, 9}, {kqttPacman6SimRow, 9, 30}, {kqttRandomWord, 5, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EffectFrame f(c.w, c.h);
    f.Fresh(c.type, 1024);
    if (c.type != kqttRandomWord) EXPECT_GT(f.Count(Px::New), 0);
  }
}

// Every type of both families, on pictures from a pixel up, at every 64th
// step, with either look: frames end and stay within the view.
TEST(TransitionFamilies, EveryTypeOnAwkwardSizes) {
  kqtest::DrawOnAwkwardSizes({139, 140, 143, 144, 145, 146, 169, 170, 184, 223, 224, 225,
                              226, 235, 236, 247, 248, 249, 113, 114, 115, 116, 165, 166,
                              167, 168, 185, 192, 193, 194, 195, 196, 197, 198, 199, 200,
                              227, 228, 229, 230, 231, 232, 233, 234, 241, 242, 243});
}
