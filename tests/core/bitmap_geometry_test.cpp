// Size changes that keep the pixels, moves, Resample as a method and the
// region-of-interest bitmaps and canvases.

#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "core/bitmap.h"
#include "core/kq_canvas.h"
#include "core/view_types.h"
#include "platform/canvas.h"

namespace {

// Stamps each pixel with its own position, red as x + 1 and green as y + 1, so a test can tell
// where a moved pixel came from. The added 1 keeps row and column 0 apart from cleared pixels,
// which read 0. TRGB lists blue first, and a byte per coordinate limits this to sizes up to 255.
void Coordinates(TKQBitmap& b) {
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x)
      b.SetPixels(x, y, TRGB{9, static_cast<uint8_t>(y + 1), static_cast<uint8_t>(x + 1)});
}

}  // namespace

TEST(BitmapSize, WidthAndHeightKeepOldPixelsAndClearNewOnes) {
  for (TKQLocation loc : {kqMemory, kqFile, kqTBitmap}) {
    TKQBitmap b;
    b.SetLocation(loc);
    ASSERT_TRUE(b.Allocate(10, 10, kq24RGB));
    Coordinates(b);
    b.SetWidth(5);
    EXPECT_EQ(b.Width(), 5);
    EXPECT_EQ(b.Pixels(4, 9).r, 5);
    // Dirty the padding the narrower rows carry, then grow again.
    b.SetWidth(20);
    b.SetHeight(14);
    ASSERT_EQ(b.Width(), 20);
    ASSERT_EQ(b.Height(), 14);
    EXPECT_EQ(b.Pixels(0, 0).r, 1) << loc;
    EXPECT_EQ(b.Pixels(4, 9).g, 10) << loc;
    // Columns 5 to 9 held red 6 to 10 before the shrink, so growth that merely widened the rows
    // could bring those values back.
    for (int32_t x = 5; x < 20; ++x) EXPECT_EQ(b.Pixels(x, 3).r, 0) << loc << " x " << x;
    for (int32_t x = 0; x < 20; ++x) EXPECT_EQ(b.Pixels(x, 12).g, 0) << loc << " x " << x;
  }
}

TEST(BitmapSize, BilevelGrowthClearsTheBitsOfAShrunkRow) {
  TKQBitmap b(12, 3, kq1g);
  b.Fill(1);
  // Five pixels end inside the first byte of a row, so the bits of columns 5 to 7 share a byte
  // with pixels that are kept. Growth has to clear part of a byte as well as whole ones.
  b.SetWidth(5);
  b.SetWidth(12);
  for (int32_t x = 0; x < 12; ++x) EXPECT_EQ(b.Pixels(x, 1).r, x < 5 ? 255 : 0) << x;
}

TEST(BitmapSize, ResizeAlignsOldPixelsAndFillsNewArea) {
  TKQBitmap b(10, 10, kq24RGB);
  Coordinates(b);
  // Asking for the alpha channel creates it, so the resize has one to extend along with the
  // pixels.
  b.AlphaChannel();
  // Centring splits the ten new columns evenly: old columns 0 to 9 land on 5 to 14, and the checks
  // below probe both edges of each new strip.
  b.Resize(20, 10, clWhite, 255, kqhCenter, kqvTop);
  ASSERT_EQ(b.Width(), 20);
  EXPECT_EQ(b.Pixels(5, 0).r, 1);
  EXPECT_EQ(b.Pixels(14, 9).r, 10);
  for (int32_t x : {0, 4, 15, 19}) {
    EXPECT_EQ(b.Pixels(x, 3).g, 255) << x;
    EXPECT_EQ(b.Alpha(x, 3), 255) << x;
  }

  TKQBitmap c(10, 10, kq24RGB);
  Coordinates(c);
  c.Resize(6, 10, clBlack, 255, kqhRight, kqvTop);
  EXPECT_EQ(c.Pixels(0, 0).r, 5);  // old column 4
  EXPECT_EQ(c.Pixels(5, 0).r, 10);

  TKQBitmap d(4, 4, kq8g);
  d.Fill(50);
  d.AlphaChannel()->Fill(200);
  // Bottom alignment puts the five new rows on top, so old rows 0 to 3 become 5 to 8. The new area
  // takes 7 as its pixel value and 0 as its alpha.
  d.Resize(8, 9, 7, 0, kqhLeft, kqvBottom);
  EXPECT_EQ(d.GetPixelByte(0, 5), 50);
  EXPECT_EQ(d.GetPixelByte(0, 4), 7);
  EXPECT_EQ(d.GetPixelByte(6, 8), 7);
  EXPECT_EQ(d.Alpha(1, 6), 200);
  EXPECT_EQ(d.Alpha(1, 1), 0);
}

TEST(BitmapSize, MoveRegionPartlyOutsideMovesWhatFits) {
  TKQBitmap b(8, 8, kq24RGB);
  Coordinates(b);
  // Both corners belong to the rectangle, so this is a 4 by 4 block, of which only 2 by 2 pixels
  // fit at (6, 6). The last argument asks for the vacated source to be filled.
  b.MoveRegion(0, 0, 3, 3, 6, 6, clBlack, true);
  EXPECT_EQ(b.Pixels(0, 0).r, 0);  // filled
  EXPECT_EQ(b.Pixels(6, 6).r, 1);  // old (0, 0)
  EXPECT_EQ(b.Pixels(7, 7).g, 2);  // old (1, 1)
  EXPECT_EQ(b.Pixels(5, 5).r, 6);  // untouched
  // A rectangle starting left of the bitmap: what is inside keeps its offset.
  Coordinates(b);
  // The shift is 2 columns right and 5 rows down. Target columns 0 and 1 would come from columns
  // -2 and -1, which do not exist, so they keep their old pixels.
  b.MoveRegion(-2, -1, 3, 2, 0, 4, clBlack, false);
  EXPECT_EQ(b.Pixels(2, 5).r, 1);  // old (0, 0)
  EXPECT_EQ(b.Pixels(2, 5).g, 1);
  EXPECT_EQ(b.Pixels(5, 6).r, 4);  // old (3, 1)
  EXPECT_EQ(b.Pixels(1, 5).r, 2);  // left as it was
  // The shift here is 4294967295, too large for 32-bit arithmetic; a wrapped result could land the
  // copy back inside the bitmap.
  b.MoveRegion(INT32_MIN, INT32_MIN, 1, 1, INT32_MAX, INT32_MAX, clBlack, true);
  EXPECT_EQ(b.Pixels(1, 1).r, 0);  // filled; the copy lands beyond the bitmap
}

TEST(BitmapSize, ResampleToTheCurrentSizeDoesNothing) {
  TKQBitmap b(6, 4, kq24RGB);
  Coordinates(b);
  b.Resample(6, 4, rfLanczos3, false);
  EXPECT_EQ(b.Pixels(3, 2).r, 4);
  // A height of -1 is worked out from the width to keep the proportions: 4 * 12 / 6 gives 8.
  b.Resample(12, -1, rfNone, false);
  EXPECT_EQ(b.Width(), 12);
  EXPECT_EQ(b.Height(), 8);
}

TEST(BitmapROI, RegionBitmapWritesBackWhenFreed) {
  TKQBitmap b(10, 10, kq24RGB);
  Coordinates(b);
  {
    // Sorted, the corners are (3, 2) and (6, 5), both included, which gives 4 by 4 pixels. Region
    // pixel (1, 1) is therefore parent pixel (4, 3), and the edits reach the parent only when roi
    // goes out of scope.
    auto roi = b.CreateROIBitmap(TRect{6, 5, 3, 2}, kqnull, false);  // corners out of order
    ASSERT_EQ(roi->Width(), 4);
    ASSERT_EQ(roi->Height(), 4);
    EXPECT_EQ(roi->Pixels(0, 0).r, 4);
    roi->SetPixels(1, 1, TRGB{1, 2, 3});
    roi->SetAlpha(0, 0, 66);
    EXPECT_EQ(b.Pixels(4, 3).r, 5);  // not yet
  }
  EXPECT_EQ(b.Pixels(4, 3).r, 3);
  EXPECT_EQ(b.Alpha(3, 2), 66);
  // Writing one alpha value back must not make the rest of the parent transparent.
  EXPECT_EQ(b.Alpha(4, 3), 255);
  {
    auto grey = b.CreateROIBitmap(TRect{0, 0, 1, 1}, kq8g, false);
    EXPECT_EQ(grey->PixelFormat(), kq8g);
    grey->Fill(255);
  }
  EXPECT_EQ(b.Pixels(1, 1).r, 255);
  EXPECT_EQ(b.Pixels(2, 2).r, 3);
}

TEST(BitmapROI, RegionReachingBeyondTheParentIsZeroThere) {
  for (TKQPixelFormat pf : {kq24RGB, kq8g, kq1g}) {
    TKQBitmap b(6, 6, pf);
    // Fill takes a value in the format's own terms: a colour for 24-bit, a grey level for 8-bit
    // and a single bit for bilevel. All three read back as 255.
    b.Fill(pf == kq24RGB ? clWhite : pf == kq8g ? 255 : 1);
    b.AlphaChannel()->Fill(200);
    {
      auto roi = b.CreateROIBitmap(TRect{-2, -3, 1, 1}, kqnull, false);
      ASSERT_EQ(roi->Width(), 4);
      ASSERT_EQ(roi->Height(), 5);
      EXPECT_EQ(roi->PixelFormat(), pf);
      for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 4; ++x) {
          // The region starts at parent (-2, -3), so its pixel (2, 3) is parent (0, 0) and only a
          // 2 by 2 corner overlaps.
          const bool inside = x >= 2 && y >= 3;
          EXPECT_EQ(roi->Pixels(x, y).g, inside ? 255 : 0) << pf << ": " << x << "," << y;
          EXPECT_EQ(roi->Alpha(x, y), inside ? 200 : 0) << pf << ": " << x << "," << y;
        }
      roi->Fill(0);
    }
    EXPECT_EQ(b.Pixels(1, 1).g, 0) << pf;  // written back where it overlaps
    EXPECT_EQ(b.Pixels(2, 1).g, 255) << pf;
  }
}

TEST(BitmapROI, CompositingRegionMergesByItsFourthByte) {
  TKQBitmap b(6, 6, kq24RGB);
  b.Fill(clBlack);
  {
    // A compositing region does not start as a copy of the parent. It is 32-bit and wholly
    // transparent, and whatever is drawn must also set the fourth byte, or the merge on release
    // leaves the parent's pixel as it was.
    auto roi = b.CreateROIBitmap(TRect{1, 1, 4, 4}, kqnull, true);
    ASSERT_EQ(roi->PixelFormat(), kq32RGB);
    auto* row = static_cast<uint8_t*>(roi->GetScanline(0));
    EXPECT_EQ(row[3], 0);
    row[0] = row[1] = row[2] = 255;
    row[3] = 255;  // opaque white at (1, 1); the rest stays transparent
  }
  EXPECT_EQ(b.Pixels(1, 1).r, 255);
  EXPECT_EQ(b.Pixels(2, 1).r, 0);
  // Parents of other formats take the drawing too, reaching past their edge.
  for (TKQPixelFormat pf : {kq8g, kq32RGB, kq48RGB, kq1g}) {
    TKQBitmap p(6, 6, pf);
    p.Fill(0);
    {
      auto roi = p.CreateROIBitmap(TRect{-1, 1, 4, 4}, kqnull, true);
      ASSERT_EQ(roi->PixelFormat(), kq32RGB);
      auto* row = static_cast<uint8_t*>(roi->GetScanline(0));
      // The region begins at column -1, so parent column 0 is its second pixel, at bytes 4 to 7.
      row[4] = row[5] = row[6] = row[7] = 255;  // opaque white at (0, 1)
    }
    EXPECT_EQ(p.PixelFormat(), pf);
    EXPECT_GE(p.Pixels(0, 1).r, 254) << pf;
    EXPECT_EQ(p.Pixels(1, 1).r, 0) << pf;
  }
}

TEST(BitmapROI, RectanglesBeyondAnIntegerGiveAnEmptyRegion) {
  TKQBitmap b(6, 6, kq24RGB);
  Coordinates(b);
  // One rectangle is 2^32 pixels wide and the other, once its corners are sorted, 2^32 high;
  // neither size fits a 32-bit integer. Callers get an empty bitmap from CreateROIBitmap but a
  // null pointer from CreateROICanvas, so the two need different checks.
  const TRect rects[] = {{INT32_MIN, 0, INT32_MAX, 2}, {0, INT32_MAX, 2, INT32_MIN}};
  for (const TRect& r : rects)
    for (bool compositing : {false, true}) {
      {
        auto roi = b.CreateROIBitmap(r, kqnull, compositing);
        ASSERT_NE(roi, nullptr);
        EXPECT_TRUE(roi->IsEmpty());
      }
      EXPECT_EQ(b.CreateROICanvas(r, false, false, compositing), nullptr);
      EXPECT_EQ(b.Pixels(3, 1).r, 4);  // the parent is untouched
    }
  // Far outside but of a sane size: a region that writes nothing back.
  for (bool compositing : {false, true}) {
    {
      // This region is only 6 by 3 pixels, so a canvas is made; drawing on it and releasing it
      // must still leave the parent unchanged.
      auto canvas = b.CreateROICanvas(TRect{INT32_MIN, INT32_MIN, INT32_MIN + 5, INT32_MIN + 2},
                                      false, false, compositing);
      ASSERT_NE(canvas, nullptr);
      canvas->Brush()->SetColor(clWhite);
      canvas->FillRect(TRect{INT32_MIN, INT32_MIN, INT32_MIN + 5, INT32_MIN + 2});
    }
    for (int32_t y = 0; y < 6; ++y)
      for (int32_t x = 0; x < 6; ++x) {
        ASSERT_EQ(b.Pixels(x, y).r, x + 1);
        ASSERT_EQ(b.Pixels(x, y).g, y + 1);
      }
  }
}

TEST(BitmapROI, CanvasDrawsInParentCoordinates) {
  TKQBitmap b(30, 30, kq24RGB);
  b.Fill(clWhite);
  {
    auto canvas = b.CreateROICanvas(TRect{10, 10, 19, 19}, false, false, false);
    ASSERT_NE(canvas, nullptr);
    canvas->Pen()->SetColor(clBlack);
    // Taken as region coordinates, (10, 10) would lie just outside the 10 by 10 region and the
    // line would miss it. The canvas has to subtract the region's origin itself.
    canvas->MoveTo(10, 10);
    canvas->LineTo(19, 19);
  }
  EXPECT_EQ(b.Pixels(12, 12).r, 0);
  EXPECT_EQ(b.Pixels(15, 15).r, 0);
  EXPECT_EQ(b.Pixels(15, 12).r, 255);
  EXPECT_EQ(b.Pixels(5, 5).r, 255);
}

TEST(BitmapROI, PalettedParentKeepsItsPalette) {
  TKQBitmap b(8, 8, kq8p);
  // With everything else black, red and blue each have one clear match, so the near colours drawn
  // below must come back as indexes 1 and 2.
  for (int32_t i = 0; i < 256; ++i) b.SetPalette(i, TRGB{0, 0, 0});
  b.SetPalette(1, TRGB{0, 0, 255});  // red
  b.SetPalette(2, TRGB{255, 0, 0});  // blue
  b.Fill(0);
  {
    auto roi = b.CreateROIBitmap(TRect{2, 2, 5, 5}, kq24RGB, false);
    ASSERT_EQ(roi->PixelFormat(), kq24RGB);
    roi->SetPixels(0, 0, TRGB{0, 0, 250});
    roi->SetPixels(3, 3, TRGB{240, 10, 0});
  }
  EXPECT_EQ(b.GetPixelByte(2, 2), 1);
  EXPECT_EQ(b.GetPixelByte(5, 5), 2);
  // Many entries are black, so this also demands that an undrawn pixel returns as index 0 and not
  // as another black entry.
  EXPECT_EQ(b.GetPixelByte(3, 3), 0);
  EXPECT_EQ(b.Palette(2).b, 255);
}
