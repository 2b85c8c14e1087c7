#include <gtest/gtest.h>

#include "base/numeric.h"

TEST(Numeric, RoundHalvesToEven) {
  const std::pair<double, int64_t> cases[] = {{0.5, 0},   {1.5, 2},   {2.5, 2},  {-0.5, 0},
                                              {-1.5, -2}, {-2.5, -2}, {2.4, 2},  {2.6, 3},
                                              {-2.6, -3}, {1e300, INT64_MAX}, {-1e300, INT64_MIN}};
  for (auto [x, r] : cases) EXPECT_EQ(Round(x), r) << x;
  EXPECT_EQ(RoundInt(3e9), INT32_MAX);
}

TEST(Numeric, TruncTowardZero) {
  const std::pair<double, int64_t> cases[] = {{2.9, 2}, {-2.9, -2}, {-0.1, 0}, {7.0, 7}};
  for (auto [x, r] : cases) EXPECT_EQ(Trunc(x), r) << x;
}

TEST(Numeric, MulDivRoundsHalvesAwayFromZero) {
  struct Case {
    int32_t a, b, c, r;
  };
  const Case cases[] = {
      {5, 1, 2, 3},         {-5, 1, 2, -3},          {5, -1, 2, -3},    {-5, -1, 2, 3},
      {7, 1, 3, 2},         {8, 1, 3, 3},            {100000, 100000, 100000, 100000},
      {INT32_MAX, 2, 2, INT32_MAX}, {INT32_MIN, 1, 1, INT32_MIN}, {1, 1, 0, -1},
      {INT32_MAX, INT32_MAX, 1, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.r) << c.a << "*" << c.b << "/" << c.c;
}
