// The number that stands for a framework bitmap's handle.

#include <gtest/gtest.h>

#include <set>

#include "platform/bitmap.h"

namespace {

TEST(BitmapHandle, NeverHandedOutTwice) {
  std::set<uint32_t> seen;
  TBitmap kept;
  seen.insert(kept.Handle());
  for (int i = 0; i < 100; ++i) {
    TBitmap b;  // freed at once: its number must not come back
    EXPECT_NE(b.Handle(), 0u);
    EXPECT_TRUE(seen.insert(b.Handle()).second);
  }
  // The same pixels keep their number; new pixels at another size get a new one.
  const uint32_t h = kept.Handle();
  kept.SetPixelFormat(pf24bit);
  EXPECT_EQ(kept.Handle(), h);
  kept.SetSize(4, 3);
  EXPECT_NE(kept.Handle(), h);
  EXPECT_TRUE(seen.insert(kept.Handle()).second);
  const uint32_t h2 = kept.Handle();
  kept.SetSize(4, 3);
  EXPECT_EQ(kept.Handle(), h2);
}

}  // namespace
