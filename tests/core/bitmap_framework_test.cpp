/*
 * Exercises TBitmap through the raw bytes that ScanLine exposes: how rows are padded and ordered,
 * which pixels survive a resize, how the colour table is read and written, and how a format change
 * carries pixels over. Each test builds its own bitmaps, so none depends on another having run.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/bitmap.h"

namespace {

TEST(BitmapFramework, RowsFollowTheFormatsLayout) {
  // Rows round up to whole 4-byte units: five pixels at 24 bits take 15 bytes and become 16, at 16
  // bits they take 10 and become 12.
  struct Case {
    TPixelFormat pf;
    int64_t bytesPerLine;  // for 5 pixels, padded to 32 bits
    int32_t tableSize;
  } cases[] = {
      {pf1bit, 4, 2},   {pf8bit, 8, 256}, {pf15bit, 12, 0},  {pf16bit, 12, 0},
      {pf24bit, 16, 0}, {pf32bit, 20, 0}, {pfDevice, 20, 0},
  };
  for (const Case& c : cases) {
    TBitmap b;
    b.SetPixelFormat(c.pf);
    b.SetSize(5, 3);
    EXPECT_EQ(b.BytesPerLine(), c.bytesPerLine) << c.pf;
    EXPECT_EQ(b.ColorTableSize(), c.tableSize) << c.pf;
    EXPECT_EQ(b.ScanLine(1) - b.ScanLine(0), c.bytesPerLine) << c.pf;  // top-down
    for (int32_t y = 0; y < 3; ++y)
      for (int64_t i = 0; i < c.bytesPerLine; ++i) EXPECT_EQ(b.ScanLine(y)[i], 0) << c.pf;
  }
  TBitmap mono;
  mono.SetPixelFormat(pf1bit);
  TRGBQuad t[2];
  ASSERT_EQ(mono.GetColorTable(0, 2, t), 2);
  EXPECT_EQ(t[0], (TRGBQuad{0, 0, 0, 0}));
  EXPECT_EQ(t[1], (TRGBQuad{255, 255, 255, 0}));
}

TEST(BitmapFramework, ResizingKeepsTheTopLeftPixels) {
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(3, 2);
  b.ScanLine(1)[2 * 3] = 0x42;  // blue of pixel (2, 1)
  b.SetSize(6, 4);
  EXPECT_EQ(b.ScanLine(1)[6], 0x42);
  EXPECT_EQ(b.ScanLine(3)[15], 0);
  // A zero width empties the bitmap but keeps the height of 4, so setting the width alone brings
  // back rows 0 to 3 and makes 4 and -1 the nearest bad indexes.
  b.SetWidth(0);
  EXPECT_TRUE(b.Empty());
  EXPECT_EQ(b.Height(), 4);
  EXPECT_THROW(b.ScanLine(0), EInvalidGraphicOperation);
  b.SetWidth(2);
  EXPECT_THROW(b.ScanLine(4), EInvalidGraphicOperation);
  EXPECT_THROW(b.ScanLine(-1), EInvalidGraphicOperation);
}

TEST(BitmapFramework, ColourTableSwitchesBetweenIndexedAndGrey) {
  TBitmap b;
  b.SetPixelFormat(pf8bit);
  b.SetSize(4, 2);
  b.ScanLine(0)[1] = 7;
  TRGBQuad grey[256];
  for (int i = 0; i < 256; ++i)
    grey[i] =
        TRGBQuad{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0};
  EXPECT_EQ(b.SetColorTable(0, 256, grey), 256);
  EXPECT_EQ(b.PixelFormat(), pf8bit);
  EXPECT_EQ(b.ScanLine(0)[1], 7);  // the pixel bytes stay
  TRGBQuad red{0, 0, 255, 0};
  EXPECT_EQ(b.SetColorTable(7, 1, &red), 1);
  TRGBQuad back;
  EXPECT_EQ(b.GetColorTable(7, 1, &back), 1);
  EXPECT_EQ(back, red);
  EXPECT_EQ(b.ScanLine(0)[1], 7);
  EXPECT_EQ(b.SetColorTable(250, 10, grey), 6);  // clipped to the table
  EXPECT_EQ(b.SetColorTable(256, 1, grey), 0);
}

TEST(BitmapFramework, FormatChangesConvertThePixels) {
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(2, 1);
  std::memset(b.ScanLine(0), 0xFF, 3);  // pixel 0 white, pixel 1 black
  b.SetPixelFormat(pf32bit);
  EXPECT_EQ(b.ScanLine(0)[0], 0xFF);
  EXPECT_EQ(b.ScanLine(0)[4], 0x00);
  b.SetPixelFormat(pf1bit);
  TRGBQuad t[2];
  ASSERT_EQ(b.GetColorTable(0, 2, t), 2);
  // Either table entry may be the white one, so the expected bits are taken from the table. Bit
  // 0x80 is pixel 0 and 0x40 is pixel 1.
  const bool whiteIsOne = t[1].rgbRed == 255;
  EXPECT_EQ((b.ScanLine(0)[0] & 0x80) != 0, whiteIsOne);
  EXPECT_EQ((b.ScanLine(0)[0] & 0x40) != 0, !whiteIsOne);
}

}  // namespace
