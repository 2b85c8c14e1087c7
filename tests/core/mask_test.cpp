#include "core/mask.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"

namespace {

// Pixels of the mask as a string of '#' (set) and '.' rows, for readable failures.
std::string Picture(TKQMask& m, int x1, int y1, int x2, int y2) {
  std::string s;
  for (int y = y1; y <= y2; ++y) {
    for (int x = x1; x <= x2; ++x) s += m.GetPixel(x, y) ? '#' : '.';
    s += '\n';
  }
  return s;
}

std::unique_ptr<TBitmap> Bitmap24(int w, int h, uint8_t fill) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf24bit);
  b->SetSize(w, h);
  for (int y = 0; y < h; ++y) std::memset(b->ScanLine(y), fill, static_cast<size_t>(w) * 3);
  return b;
}

}  // namespace

TEST(Mask, NewMaskIsEmptyAndReadsClear) {
  TKQMask m;
  m.AllocateBits(10, 10, 1);
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_FALSE(m.HasBits());
  EXPECT_EQ(m.GetPixel(3, 3), 0);
  EXPECT_EQ(m.Rowlen(), 4);
  const uint8_t* bits = m.Bits();
  ASSERT_NE(bits, nullptr);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(bits[i], 0);
  // Rows are kept bottom-up: row 0 is the last memory row.
  m.SetPixel(0, 0, 1);
  EXPECT_EQ(m.Bits()[36], 0x80);
}

TEST(Mask, SetPixelReadsBitValueAndGrowsBox) {
  TKQMask m;
  m.AllocateBits(10, 10, 1);
  m.SetPixel(9, 0, 1);
  EXPECT_EQ(m.GetPixel(9, 0), 64);
  EXPECT_EQ((TRect{m.X1(), m.Y1(), m.X2(), m.Y2()}), (TRect{9, 0, 9, 0}));
  m.SetPixel(-1, 3, 1);  // outside: nothing
  m.SetPixel(10, 3, 1);
  EXPECT_EQ((TRect{m.X1(), m.Y1(), m.X2(), m.Y2()}), (TRect{9, 0, 9, 0}));
  EXPECT_EQ(m.GetPixel(-1, 3), 0);
}

TEST(Mask, FullFollowsFillAndClearing) {
  TKQMask m;
  m.AllocateBits(10, 10, 1);
  m.Fill(255);
  EXPECT_TRUE(m.Full());
  m.SetPixel(5, 5, 0);
  EXPECT_FALSE(m.Full());
  m.Fill(0);
  EXPECT_FALSE(m.Full());
  m.Fill(1);  // one pixel in eight: bit 0 of each byte
  EXPECT_FALSE(m.Full());
  EXPECT_NE(m.GetPixel(7, 4), 0);
  EXPECT_EQ(m.GetPixel(6, 4), 0);
  m.SyncFull();
  EXPECT_FALSE(m.Full());

  TKQMask g;
  g.AllocateBits(5, 3, 8);
  g.Fill(255);
  EXPECT_TRUE(g.Full());
  g.SetPixel(1, 1, 254);
  EXPECT_FALSE(g.Full());
  g.SetPixel(1, 1, 255);
  g.SyncFull();
  EXPECT_TRUE(g.Full());
}

TEST(Mask, RectanglesClipAndGrowTheBox) {
  TKQMask g;
  g.AllocateBits(10, 10, 8);
  g.SetRectangle(TRect{-5, -5, 2, 2}, 255);
  EXPECT_EQ(Picture(g, 0, 0, 3, 3), "###.\n###.\n###.\n....\n");
  EXPECT_EQ((TRect{g.X1(), g.Y1(), g.X2(), g.Y2()}), (TRect{0, 0, 2, 2}));

  // Only the value 1 sets spans of a 1-bit mask; the box still grows.
  TKQMask b;
  b.AllocateBits(10, 10, 1);
  b.SetRectangle(TRect{0, 0, 3, 3}, 255);
  EXPECT_EQ(b.GetPixel(1, 1), 0);
  EXPECT_EQ((TRect{b.X1(), b.Y1(), b.X2(), b.Y2()}), (TRect{0, 0, 3, 3}));
  b.SetRectangle(2, 2, 12, 4, 1);
  EXPECT_EQ(Picture(b, 0, 1, 9, 5), "..........\n..########\n..########\n..########\n..........\n");
}

TEST(Mask, EllipseSpansRowsAndColumns) {
  TKQMask m;
  m.AllocateBits(101, 101, 8);
  m.SetEllipse(50, 50, 21, 11, 255);
  for (int y = 40; y <= 60; ++y) {
    int n = 0;
    for (int x = 0; x < 101; ++x) n += m.GetPixel(x, y) != 0;
    EXPECT_EQ(n != 0, y >= 45 && y <= 55) << "row " << y;
  }
  EXPECT_EQ(m.GetPixel(40, 50), 255);
  EXPECT_EQ(m.GetPixel(60, 50), 255);
  EXPECT_EQ(m.GetPixel(39, 50), 0);
  EXPECT_EQ(m.GetPixel(61, 50), 0);
  EXPECT_EQ((TRect{m.X1(), m.Y1(), m.X2(), m.Y2()}), (TRect{40, 45, 60, 55}));
  // A huge ellipse neither hangs nor draws outside.
  TKQMask big;
  big.AllocateBits(20, 20, 1);
  big.SetEllipse(10, 10, 2000000000, 2000000000, 1);
  EXPECT_EQ((TRect{big.X1(), big.Y1(), big.X2(), big.Y2()}), (TRect{0, 0, 19, 19}));
}

namespace {

// Even-odd reference: pixel (x, y) is set when the point (x + 0.5, y) lies
// inside the polygons, counting edges that span y (top end included, bottom
// end excluded) whose crossing lies left of it. The table's edges all have
// an odd height or none, so no crossing lands exactly on a half pixel.
bool ReferenceInside(const std::vector<std::vector<TPoint>>& polys, int x, int y) {
  int crossings = 0;
  for (const auto& poly : polys) {
    for (size_t i = 0; i < poly.size(); ++i) {
      TPoint p = poly[i], q = poly[(i + 1) % poly.size()];
      if (p.Y == q.Y) continue;
      if (p.Y > q.Y) std::swap(p, q);
      if (y < p.Y || y >= q.Y) continue;
      const double xc = p.X + static_cast<double>(q.X - p.X) * (y - p.Y) / (q.Y - p.Y);
      if (xc < x + 0.5) ++crossings;
    }
  }
  return crossings % 2 == 1;
}

}  // namespace

TEST(Mask, PolygonFillsAgreeWithEvenOddReference) {
  const std::vector<std::vector<std::vector<TPoint>>> table = {
      {{{10, 10}, {20, 10}, {20, 20}, {10, 20}}},                   // square
      {{{5, 2}, {30, 9}, {5, 36}}},                                 // triangle
      {{{3, 3}, {36, 6}, {20, 19}, {34, 36}, {4, 31}, {14, 16}}},   // concave
      {{{20, 1}, {27, 36}, {2, 13}, {38, 14}, {11, 37}, {11, 2}}},  // self-crossing star
      {{{2, 2}, {38, 2}, {38, 37}, {2, 37}}, {{10, 10}, {30, 10}, {30, 27}, {10, 27}}},  // hole
      {{{-15, 5}, {25, 0}, {60, 45}, {8, 30}}},  // beyond the mask
      {{{0, 0}, {39, 39}, {0, 39}, {39, 0}}},    // bow tie
  };
  for (size_t t = 0; t < table.size(); ++t) {
    for (int depth : {1, 8}) {
      TKQMask m;
      m.AllocateBits(40, 40, depth);
      std::vector<TPoint> pts;
      for (const auto& poly : table[t]) {
        if (!pts.empty()) pts.push_back({kKQPolygonSeparator, 0});
        pts.insert(pts.end(), poly.begin(), poly.end());
      }
      // The hole is filled even-odd only when both outlines go to one fill.
      if (table[t].size() > 1) {
        m.DrawPolygon(1, pts.data(), static_cast<int32_t>(pts.size()));
        // Separate polygons each fill on their own; the inner one lies inside the outer.
        for (int y = 0; y < 40; ++y)
          for (int x = 0; x < 40; ++x)
            ASSERT_EQ(m.GetPixel(x, y) != 0, ReferenceInside({table[t][0]}, x, y))
                << "case " << t << " at " << x << "," << y;
        continue;
      }
      m.DrawPolygon(depth == 1 ? 1 : 200, pts.data(), static_cast<int32_t>(pts.size()));
      for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
          ASSERT_EQ(m.GetPixel(x, y) != 0, ReferenceInside(table[t], x, y))
              << "case " << t << " depth " << depth << " at " << x << "," << y << "\n"
              << Picture(m, 0, 0, 39, 39);
    }
  }
}

TEST(Mask, PolygonSquareSetsBoxAndEmptyFillResetsIt) {
  TKQMask m;
  m.AllocateBits(40, 40, 1);
  const TPoint sq[] = {{10, 10}, {20, 10}, {20, 20}, {10, 20}};
  m.DrawPolygon(1, sq, 4);
  EXPECT_EQ((TRect{m.X1(), m.Y1(), m.X2(), m.Y2()}), (TRect{10, 10, 19, 19}));
  EXPECT_NE(m.GetPixel(19, 19), 0);
  EXPECT_EQ(m.GetPixel(20, 19), 0);
  EXPECT_EQ(m.GetPixel(19, 20), 0);
  // A polygon that fills nothing leaves the box empty.
  const TPoint line[] = {{1, 1}, {30, 1}};
  m.FillPolygon(1, line, 2);
  EXPECT_TRUE(m.IsEmpty());
  // Far-away coordinates neither hang nor allocate.
  const TPoint far[] = {{-2000000000, -2000000000}, {2000000000, -2000000000}, {0, 2000000000}};
  TKQMask f;
  f.AllocateBits(8, 8, 8);
  f.DrawPolygon(255, far, 3);
  EXPECT_EQ(f.GetPixel(4, 4), 255);
}

TEST(Mask, TranslateLimitsOffsetsOrCutsTheBox) {
  TKQMask m;
  m.AllocateBits(30, 10, 1);
  m.SetRectangle(5, 2, 8, 4, 1);
  int ox = -20, oy = 0;
  m.TranslateBitmap(ox, oy, false);
  EXPECT_EQ(ox, -5);
  EXPECT_NE(m.GetPixel(0, 2), 0);
  EXPECT_NE(m.GetPixel(3, 4), 0);
  EXPECT_EQ(m.GetPixel(4, 2), 0);
  EXPECT_EQ((TRect{m.X1(), m.Y1(), m.X2(), m.Y2()}), (TRect{0, 2, 3, 4}));
  // Cutting keeps the offset and drops what leaves the mask.
  TKQMask g;
  g.AllocateBits(10, 10, 8);
  g.SetRectangle(2, 2, 5, 5, 255);
  int gx = -4, gy = 3;
  g.TranslateBitmap(gx, gy, true);
  EXPECT_EQ(gx, -4);
  EXPECT_EQ(g.GetPixel(0, 5), 255);
  EXPECT_EQ(g.GetPixel(1, 8), 255);
  EXPECT_EQ(g.GetPixel(2, 5), 0);
  EXPECT_EQ(g.GetPixel(0, 9), 0);
}

TEST(Mask, ResizeKeepsTopLeftAndResampleScales) {
  TKQMask m;
  m.AllocateBits(100, 100, 1);
  m.SetRectangle(0, 0, 99, 99, 1);
  m.SetPixel(10, 10, 0);
  m.Resize(50, 50);
  EXPECT_EQ(m.Width(), 50);
  EXPECT_EQ(m.GetPixel(10, 10), 0);
  EXPECT_NE(m.GetPixel(49, 49), 0);
  EXPECT_EQ((TRect{m.X1(), m.Y1(), m.X2(), m.Y2()}), (TRect{0, 0, 49, 49}));

  TKQMask s;
  s.AllocateBits(4, 4, 8);
  s.SetPixel(1, 2, 77);
  auto r = s.CreateResampledMask(8, 8);
  EXPECT_EQ(r->GetPixel(2, 4), 77);
  EXPECT_EQ(r->GetPixel(3, 5), 77);
  EXPECT_EQ(r->GetPixel(4, 4), 0);
  EXPECT_EQ((TRect{r->X1(), r->Y1(), r->X2(), r->Y2()}), (TRect{2, 4, 2, 4}));
  EXPECT_EQ(s.CreateResampledMask(0, 5)->Width(), 0);  // no division by zero
}

TEST(Mask, NegativeIntersectAndCombineWithAlpha) {
  TKQMask m;
  m.AllocateBits(6, 4, 8);
  m.SetRectangle(0, 0, 2, 3, 255);
  m.Negative(200);
  EXPECT_EQ(m.GetPixel(0, 0), 0);
  EXPECT_EQ(m.GetPixel(3, 1), 200);
  EXPECT_EQ((TRect{m.X1(), m.Y1(), m.X2(), m.Y2()}), (TRect{3, 0, 5, 3}));
  m.Intersect(4, 1, 10, 2);
  EXPECT_EQ((TRect{m.X1(), m.Y1(), m.X2(), m.Y2()}), (TRect{4, 1, 5, 2}));
  EXPECT_EQ(m.GetPixel(3, 1), 0);

  TKQBitmap alpha(3, 3, kq8g);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) alpha.SetPixelByte(x, y, static_cast<uint8_t>(50 * x));
  m.CombineWithAlpha(&alpha, 3, 0, true);  // alpha column i lies over mask column 3 + i
  EXPECT_EQ(m.GetPixel(4, 1), 50);
  EXPECT_EQ(m.GetPixel(5, 2), 100);
  TKQBitmap rgb(3, 3, kq24RGB);
  m.CombineWithAlpha(&rgb, 0, 0, true);  // not an alpha bitmap: nothing
  EXPECT_EQ(m.GetPixel(4, 1), 50);
}

TEST(Mask, CopyKQBitmapCopiesOrBlendsThroughTheMask) {
  TKQBitmap src(4, 4, kq24RGB), dst(4, 4, kq24RGB);
  src.Fill(0xC8C8C8);  // grey 200
  dst.Fill(0x646464);  // grey 100
  TKQMask bit;
  bit.AllocateBits(4, 4, 1);
  bit.SetPixel(1, 1, 1);
  (void)bit.CopyKQBitmap(&dst, &src, false, false, false);
  EXPECT_EQ(dst.GetPixelRGB24(1, 1).g, 200);
  EXPECT_EQ(dst.GetPixelRGB24(2, 1).g, 100);

  TKQMask soft;
  soft.AllocateBits(4, 4, 8);
  soft.SetPixel(2, 2, 128);
  dst.Fill(0x646464);
  (void)soft.CopyKQBitmap(&dst, &src, false, false, false);
  EXPECT_EQ(dst.GetPixelRGB24(2, 2).r, 150);  // 100 + floor(100 x 128 / 256)
  src.Fill(0);
  (void)soft.CopyKQBitmap(&dst, &src, false, false, false);
  EXPECT_EQ(dst.GetPixelRGB24(2, 2).r, 75);  // 150 + floor(-150 x 128 / 256)

  // A source holding only the box.
  TKQBitmap part(1, 1, kq8g), grey(4, 4, kq8g);
  part.SetPixelByte(0, 0, 9);
  (void)bit.CopyKQBitmap(&grey, &part, false, true, false);
  EXPECT_EQ(grey.GetPixelByte(1, 1), 9);

  // Alpha goes through the mask as well; outside it becomes 0.
  TKQBitmap a(4, 4, kq8g), b(4, 4, kq8g);
  a.AlphaChannel()->Fill(180);
  (void)bit.CopyKQBitmap(&b, &a, false, false, true);
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.Alpha(1, 1), 180);
  EXPECT_EQ(b.Alpha(2, 2), 255);  // outside the box: untouched
  bit.SetRectangle(0, 0, 3, 3, 0);
  bit.SetPixel(1, 1, 1);
  (void)bit.CopyKQBitmapAlpha(&b, &a, false, false);
  EXPECT_EQ(b.Alpha(2, 2), 0);
}

TEST(Mask, DrawOuterTintsOnlyOutsideAndCheckerFollowsDestination) {
  TKQMask m;
  m.AllocateBits(10, 10, 1);
  m.SetRectangle(3, 3, 6, 6, 1);
  auto bmp = Bitmap24(12, 12, 200);
  m.DrawOuter(bmp.get(), 1, 0, 10, 10, 0, 0, 10, 10, -1, clBlack);
  EXPECT_EQ(bmp->ScanLine(0)[3 * 1], 97);  // destination (0, 0) is grey
  EXPECT_EQ(bmp->ScanLine(0)[3 * 2], 200);
  EXPECT_EQ(bmp->ScanLine(1)[3 * 2], 97);
  EXPECT_EQ(bmp->ScanLine(4)[3 * 5], 200);  // inside the selection
  EXPECT_EQ(bmp->ScanLine(0)[0], 200);      // left of the destination

  auto tint = Bitmap24(10, 10, 100);
  m.DrawOuter(tint.get(), 0, 0, 10, 10, 0, 0, 10, 10, 255, clRed);
  EXPECT_EQ(tint->ScanLine(0)[0], 0);  // blue byte
  EXPECT_EQ(tint->ScanLine(0)[2], 255);
  EXPECT_EQ(tint->ScanLine(4)[3 * 4], 100);
  // A destination starting above the bitmap is cut, not written out of bounds.
  auto cut = Bitmap24(10, 10, 100);
  m.DrawOuter(cut.get(), 0, -5, 10, 10, 0, 0, 10, 10, -1, clBlack);
  EXPECT_EQ(cut->ScanLine(0)[0], 97);
}

TEST(Mask, DrawOutlineMarksTheBorderOnly) {
  TKQMask m;
  m.AllocateBits(20, 20, 1);
  m.SetRectangle(5, 5, 14, 14, 1);
  auto bmp = Bitmap24(20, 20, 128);
  TCanvas c(bmp.get());
  TRect actual{};
  m.DrawOutline(&c, 0, 0, 20, 20, 0, 0, 20, 20, 0, clWhite, clBlack, &actual);
  auto grey = [&](int x, int y) { return bmp->ScanLine(y)[3 * x]; };
  EXPECT_EQ(grey(10, 10), 128);  // inside
  EXPECT_EQ(grey(2, 2), 128);    // outside
  // Border pixels alternate in runs of four along X + Y.
  EXPECT_EQ(grey(5, 5), 0);  // (5 + 5) & 7 = 2, below 4: Color2
  int marked = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) marked += grey(x, y) != 128;
  EXPECT_EQ(marked, 36);  // the ring of a 10 x 10 square
  EXPECT_EQ(grey(5, 6), ((5 + 6) & 7) < 4 ? 0 : 255);
  EXPECT_EQ(grey(14, 9), ((14 + 9) & 7) < 4 ? 0 : 255);
}

TEST(Mask, InvertCanvasInvertsWhereSetScaled) {
  TKQMask m;
  m.AllocateBits(4, 4, 1);
  m.SetPixel(1, 2, 1);
  auto bmp = Bitmap24(8, 8, 10);
  TCanvas c(bmp.get());
  m.InvertCanvas(&c, 0, 0, 8, 8, 0, 0, 4, 4);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(bmp->ScanLine(y)[3 * x], (x / 2 == 1 && y / 2 == 2) ? 245 : 10) << x << "," << y;
}
