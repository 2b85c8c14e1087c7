// The process-wide generator: replayable from its seed, within its range.

#include <gtest/gtest.h>

#include "core/random.h"
#include "platform/input.h"

namespace {

TEST(ProcessRandom, SeedReplaysTheSequence) {
  // The sequence replays from a seed, and a seed scope puts the old one back.
  KQSetRandSeed(1234);
  const int32_t a = KQRandom(1000), b = KQRandom(1000);
  KQSetRandSeed(99);
  {
    TKQRandSeedScope scope(1234);
    EXPECT_EQ(KQRandom(1000), a);
    EXPECT_EQ(KQRandom(1000), b);
  }
  EXPECT_EQ(KQRandSeed(), 99u);
  KQSetRandSeed(0);
  EXPECT_EQ(KQRandom(0), 0);
  EXPECT_EQ(KQRandom(-3), 0);
  for (int i = 0; i < 100; ++i) {
    const int32_t v = KQRandom(7);
    EXPECT_GE(v, 0);
    EXPECT_LT(v, 7);
  }
}

TEST(ProcessRandom, RandomizeFollowsTheTickCount) {
  KQFreezeTickCount(777);
  KQRandomize();
  EXPECT_EQ(KQRandSeed(), 777u);
  KQUnfreezeTickCount();
}

}  // namespace
