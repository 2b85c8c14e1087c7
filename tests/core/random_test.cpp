/*
 * Pins the generator's output to fixed values, then compares generators built from a number, a
 * text or four state words by drawing from them in step. Equal draws stand for equal states.
 */
#include <gtest/gtest.h>

#include "core/random.h"

TEST(Random, SeedZeroIsThePublishedSequence) {
  TKQRandomGenerator g(0u);
  EXPECT_EQ(g.NextDWORD(), 3701687786u);
  EXPECT_EQ(g.NextDWORD(), 458299110u);
}

TEST(Random, SeedsAgree) {
  TKQRandomGenerator byText(std::string_view{}), byZero(0u);
  TKQRandomGenerator byWords(123456789u, 362436069u, 521288629u, 88675123u);
  for (int i = 0; i < 100; ++i) {
    const uint32_t v = byZero.NextDWORD();
    EXPECT_EQ(byText.NextDWORD(), v);
    EXPECT_EQ(byWords.NextDWORD(), v);
  }
}

TEST(Random, SeedsMixIn) {
  // Seed 1: x flips bit 0, y bit 8, z bit 16, w bit 24 of the default state.
  TKQRandomGenerator a(1u), b(123456789u ^ 1u, 362436069u ^ 0x100u, 521288629u ^ 0x10000u,
                          88675123u ^ 0x1000000u);
  TKQRandomGenerator t("\x01"), u(1u);
  for (int i = 0; i < 10; ++i) {
    const uint32_t v = a.NextDWORD();
    EXPECT_EQ(b.NextDWORD(), v);
    EXPECT_EQ(t.NextDWORD(), u.NextDWORD());
  }
  TKQRandomGenerator c("ab"), d("ba");
  EXPECT_EQ(c.NextDWORD(), d.NextDWORD());  // xor is order-free within one byte lane
}

// The two halves are drawn in separate statements, because the order of evaluation inside one
// expression is not fixed.
TEST(Random, Int64IsLowThenHigh) {
  TKQRandomGenerator a(42u), b(42u);
  const uint64_t lo = a.NextDWORD();
  const uint64_t hi = a.NextDWORD();
  EXPECT_EQ(static_cast<uint64_t>(b.NextINT64()), (hi << 32) | lo);
}

// The four words become the state unchanged, and shifts and xors of zeros yield only zeros.
TEST(Random, AllZeroStateStaysZero) {
  TKQRandomGenerator g(0u, 0u, 0u, 0u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(g.NextDWORD(), 0u);
}
