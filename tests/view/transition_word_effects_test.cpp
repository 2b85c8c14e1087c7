// The transition effects that draw the word, with the fonts of the test
// program's application: random boxes around the word, the word sweeps, and
// every word type on awkward sizes.

#include <gtest/gtest.h>

#include "../convert/transition_frames.h"
#include "base/numeric.h"
#include "convert/transitions/transition_regions.h"
#include "convert/transitions/transition_types.h"
#include "core/settings.h"

using kqtest::EffectFrame;
using kqtest::Px;
using kqtest::StepOf;

namespace {

class WordEffects : public testing::Test {
 protected:
  void SetUp() override { word_ = P().Word; }
  void TearDown() override {
    P().Word = word_;
    GlobalSettings().SetTransitionsDrawAlternative(false);
  }
  TKQWordTransitionParams& P() { return GlobalSettings().WordTransitionParams(); }
  std::string word_;
};

// The word in the middle of a w x h frame, as a margin of Margin % leaves it.
TKQRegion MiddleWord(int32_t w, int32_t h, int32_t Margin, int32_t Percent) {
  return KQWordRegion(TRect{MulDiv(w, Margin, 100), MulDiv(h, Margin, 100),
                            MulDiv(w, 100 - Margin, 100), MulDiv(h, 100 - Margin, 100)},
                      Percent, 0, 100, true, true);
}

}  // namespace

TEST_F(WordEffects, RandomBoxesLeaveTheWordToTheEnd) {
  P().Word = "HI";
  EffectFrame f(200, 100);
  const TKQRegion word = MiddleWord(200, 100, 5, 60);
  ASSERT_FALSE(word.Empty());
  f.Fresh(kqttRandomBoxesWithWord, StepOf(60));
  int64_t wrong = 0;
  for (int32_t y = 0; y < 100; ++y)
    for (int32_t x = 0; x < 200; ++x) wrong += (f.At(x, y) == Px::New) == word.Contains(x, y);
  EXPECT_EQ(wrong, 0);
  // From 61 on boxes appear inside the word, until it is whole at 100.
  f.Draw(kqttRandomBoxesWithWord, StepOf(61));
  const int64_t early = f.Count(Px::New) - (200 * 100 - word.Area());
  EXPECT_GT(early, 0);
  EXPECT_LT(early, word.Area());
  f.Draw(kqttRandomBoxesWithWord, 1024);
  EXPECT_EQ(f.Count(Px::New), 200 * 100);
}

TEST_F(WordEffects, HalfSweepShowsTheWordThroughBlack) {
  P().Word = "O";
  EffectFrame f(120, 80);
  const TKQRegion word = MiddleWord(120, 80, 15, 25);
  ASSERT_FALSE(word.Empty());
  // 25 %: the old picture swept halfway to black, the word cut out of the
  // new one in the swept half (twelve to six o'clock, the right half).
  f.Fresh(kqttWordHalfSweep, StepOf(25));
  for (int32_t y = 0; y < 80; y += 3)
    for (int32_t x = 0; x < 120; x += 3) {
      if (x == 60 || x == 59) continue;  // the blade's edge
      const Px want = x < 60 ? Px::Old : word.Contains(x, y) ? Px::New : Px::Black;
      ASSERT_EQ(f.At(x, y), want) << x << "," << y;
    }
  // 75 %: the new picture swept halfway in over black, the word showing.
  f.Draw(kqttWordHalfSweep, StepOf(75));
  for (int32_t y = 0; y < 80; y += 3)
    for (int32_t x = 0; x < 58; x += 3)
      ASSERT_EQ(f.At(x, y), word.Contains(x, y) ? Px::New : Px::Black) << x << "," << y;
}

TEST_F(WordEffects, EveryWordTypeOnAwkwardSizes) {
  P().Word = "Pictrel";
  kqtest::DrawOnAwkwardSizes({241, 242, 243, 247, 248, 249});
}
