#include "platform/fonts.h"

#include <gtest/gtest.h>

TEST(Fonts, InstalledFamiliesAreFoundIgnoringCase) {
  // The DejaVu fonts come with the program's dependencies.
  EXPECT_TRUE(KQScreenHasFont("DejaVu Sans"));
  EXPECT_TRUE(KQScreenHasFont("dejavu sans"));
  EXPECT_FALSE(KQScreenHasFont("No Such Family 7f3a"));
  EXPECT_FALSE(KQScreenHasFont(""));
}
