// The number that stands for a framework bitmap's handle, and what a size
// change keeps of the pixels.

#include <gtest/gtest.h>

#include <cstring>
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

// New pixels are zero, written ones stay at the top-left through growing and
// shrinking, whether their rows were read first or written at once;
// large sizes too (their pixels come from fresh pages, not cleared ones).
TEST(BitmapResize, KeepsWrittenPixelsAndZeroesNewOnes) {
  struct Case {
    const char* name;
    TPixelFormat format;
    int32_t w, h;
    bool readFirst;
  };
  const Case cases[] = {{"1-bit rows", pf1bit, 13, 5, true},
                        {"8-bit rows", pf8bit, 7, 3, true},
                        {"24-bit rows", pf24bit, 5, 4, true},
                        {"32-bit rows written unread", pf32bit, 6, 2, false},
                        {"32-bit large rows", pf32bit, 900, 700, true}};
  // Every byte of every row, padding included.
  auto bytes = [](TBitmap& b, int32_t y) {
    const uint8_t* row = b.ScanLine(y);
    return std::vector<uint8_t>(row, row + b.BytesPerLine());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBitmap b;
    b.SetPixelFormat(c.format);
    b.SetSize(c.w, c.h);
    b.SetSize(c.w + 3, c.h + 2);
    // Rows read here count as written; the unread case writes first.
    if (c.readFirst)
      for (int32_t y = 0; y < b.Height(); ++y)
        EXPECT_EQ(bytes(b, y), std::vector<uint8_t>(size_t(b.BytesPerLine()), 0)) << y;
    // A pattern in the first c.w x c.h pixels' whole bytes.
    const int32_t depth = c.format == pf1bit    ? 1
                          : c.format == pf8bit  ? 8
                          : c.format == pf24bit ? 24
                                                : 32;
    const size_t used = size_t(c.w) * depth / 8;
    for (int32_t y = 0; y < c.h; ++y) {
      uint8_t* row = b.ScanLine(y);
      for (size_t i = 0; i < used; ++i) row[i] = static_cast<uint8_t>(1 + y * 31 + i * 7);
    }
    b.SetSize(c.w + 40, c.h + 9);
    b.SetSize(c.w + 1, c.h + 1);
    for (int32_t y = 0; y < b.Height(); ++y) {
      const std::vector<uint8_t> row = bytes(b, y);
      for (size_t i = 0; i < row.size(); ++i) {
        const uint8_t want = y < c.h && i < used ? static_cast<uint8_t>(1 + y * 31 + i * 7) : 0;
        ASSERT_EQ(row[i], want) << "row " << y << " byte " << i;
      }
    }
  }
}

}  // namespace
