// The bitmap's framework canvas draws on the rows the row indexes name,
// whatever the origin, and draws alpha values with CanvasCurrentAlpha.

#include <gtest/gtest.h>

#include "core/bitmap.h"
#include "platform/canvas.h"

namespace {

// Writes TRGB values straight into the rows, so the bitmap must be kq24RGB.
void White(TKQBitmap& b) {
  for (int32_t y = 0; y < b.Height(); ++y) {
    auto* row = static_cast<TRGB*>(b.Scanline(y));
    for (int32_t x = 0; x < b.Width(); ++x) row[x] = TRGB{255, 255, 255};
  }
}

bool RowIs(TKQBitmap& b, int32_t y, TRGB c) {
  const auto* row = static_cast<const TRGB*>(b.Scanline(y));
  for (int32_t x = 0; x < b.Width(); ++x)
    if (!(row[x] == c)) return false;
  return true;
}

TEST(BitmapCanvas, DrawsOnTheNamedRowsForEitherOrigin) {
  // TRGB lists blue first, so {0, 0, 255} is red.
  const TRGB red{0, 0, 255}, white{255, 255, 255};
  for (TKQBitmapOrigin origin : {kqboBOTTOMLEFT, kqboTOPLEFT}) {
    SCOPED_TRACE(origin);
    TKQBitmap b(10, 8, kq24RGB);
    b.SetOrigin(origin);
    White(b);
    TCanvas* c = b.Canvas();
    c->Pen()->Color = clRed;
    c->MoveTo(0, 2);
    // The end point of a line is not drawn, so x = 10 is needed to paint columns 0 to 9, all of
    // which RowIs checks.
    c->LineTo(10, 2);
    EXPECT_TRUE(RowIs(b, 2, red));
    EXPECT_TRUE(RowIs(b, 5, white));
    // Turning the origin afterwards keeps the canvas on the row indexes.
    b.SetOrigin(origin == kqboTOPLEFT ? kqboBOTTOMLEFT : kqboTOPLEFT);
    EXPECT_TRUE(RowIs(b, 2, red));
    c->MoveTo(0, 6);
    c->LineTo(10, 6);
    EXPECT_TRUE(RowIs(b, 6, red));
    EXPECT_TRUE(RowIs(b, 5, white));
  }
}

TEST(BitmapCanvas, CanvasCurrentAlphaDrawsThatByte) {
  TKQBitmap b(8, 8, kq24RGB);
  White(b);
  EXPECT_EQ(b.CanvasCurrentAlpha(), -1);
  b.SetCanvasCurrentAlpha(128);
  // Setting a current alpha turned the white 24-bit picture into one byte a pixel, all 255, which
  // is why the rows below are read as uint8_t.
  EXPECT_EQ(b.PixelFormat(), kq8g);
  b.Canvas()->FillRect(TRect{0, 0, 4, 4});
  EXPECT_EQ(static_cast<const uint8_t*>(b.Scanline(1))[1], 128);
  EXPECT_EQ(static_cast<const uint8_t*>(b.Scanline(6))[6], 255);
  b.SetCanvasCurrentAlpha(7);
  b.Canvas()->FillRect(TRect{4, 4, 8, 8});
  // The new value applies to later drawing only: (6, 6) becomes 7 and (1, 1), filled earlier,
  // keeps 128.
  EXPECT_EQ(static_cast<const uint8_t*>(b.Scanline(6))[6], 7);
  EXPECT_EQ(static_cast<const uint8_t*>(b.Scanline(1))[1], 128);
  EXPECT_EQ(b.CanvasCurrentAlpha(), 7);
}

}  // namespace
