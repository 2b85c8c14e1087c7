/*
 * Exercises copying, stretching, blending, filling and line-stepping calls on tiny bitmaps whose
 * results can be worked out by hand. Apart from the LineDDA test, which only collects points, the
 * tests build bitmaps, wrap them in canvases, draw, and then read pixels or raw bytes back.
 * Expected results come from tables of known numbers, from a per-pixel model computed in the test,
 * or from a second drawing call that must give the same bytes. Tests share helpers but no bitmaps
 * or canvases, and the random ones seed their own generator, so they can run in any order and a
 * failure repeats.
 */
#include "platform/raster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "canvas_test_util.h"

namespace {

// Anything that is not 8, 16 or 24 bits counts as four bytes, so pass only formats with whole-byte
// pixels; pf1bit would also get 4.
int BytesOf(TPixelFormat pf) {
  return pf == pf8bit ? 1 : pf == pf16bit ? 2 : pf == pf24bit ? 3 : 4;
}

// Reads only the top row, which is why the tests that compare whole results with it use bitmaps
// one pixel high, or a pattern that varies only along x.
std::vector<uint8_t> Row0(TBitmap& b) {
  std::vector<uint8_t> v;
  for (int x = 0; x < b.Width(); ++x) v.push_back(Grey(b, x, 0));
  return v;
}

// One row-0 stretch. A negative extent runs leftwards from its origin, and the origin pixel is
// included: dx 3 with dw -4 covers pixels 3, 2, 1, 0.
struct StretchCase {
  const char* name;
  std::vector<uint8_t> src;
  int mode;
  int dx, dw;  // destination origin and extent on row 0 of a target as wide as |dw|
  int sx, sw;
  std::vector<uint8_t> want;
};

TEST(Raster, StretchGivesKnownValues) {
  // Halving with HALFTONE averages pairs: (0 + 100) / 2 = 50, and (200 + 255) / 2 = 227.5 rounds
  // up to 228. The mirrored halftone averages to 15 and 35, then writes the first to pixel 1 and
  // the second to pixel 0. COLORONCOLOR picks a single source pixel; when halving it is the second
  // of each pair, so 10, 20, 30, 40 gives 20, 40.
  const StretchCase cases[] = {
      {"halftone halves", {0, 100, 200, 255}, HALFTONE, 0, 2, 0, 4, {50, 228}},
      {"halftone doubles", {0, 255}, HALFTONE, 0, 4, 0, 2, {0, 0, 255, 255}},
      // The middle pixel covers half of each source pixel: 127.5 rounds up.
      {"halftone 2 to 3", {0, 255}, HALFTONE, 0, 3, 0, 2, {0, 128, 255}},
      {"halftone mirrored", {10, 20, 30, 40}, HALFTONE, 1, -2, 0, 4, {35, 15}},
      {"nearest halves", {10, 20, 30, 40}, COLORONCOLOR, 0, 2, 0, 4, {20, 40}},
      {"nearest triples", {10, 20}, COLORONCOLOR, 0, 6, 0, 2, {10, 10, 10, 20, 20, 20}},
      {"mirrored destination", {10, 20, 30, 40}, COLORONCOLOR, 3, -4, 0, 4, {40, 30, 20, 10}},
      {"mirrored source", {10, 20, 30, 40}, COLORONCOLOR, 0, 4, 3, -4, {40, 30, 20, 10}},
      {"both mirrored", {10, 20, 30, 40}, COLORONCOLOR, 3, -4, 3, -4, {10, 20, 30, 40}},
  };
  for (const StretchCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto src = MakeBitmap24(static_cast<int>(c.src.size()), 1, c.src);
    const int n = c.dw < 0 ? -c.dw : c.dw;
    // The fill of 99 occurs in no expected row, so a pixel the stretch fails to paint shows up as
    // a mismatch.
    auto dst = MakeBitmap24(n, 1, std::vector<uint8_t>(static_cast<size_t>(n), 99));
    TCanvas sc(src.get()), dc(dst.get());
    SetStretchBltMode(dc, c.mode);
    ASSERT_TRUE(StretchBlt(dc, c.dx, 0, c.dw, 1, &sc, c.sx, 0, c.sw, 1, SRCCOPY));
    EXPECT_EQ(Row0(*dst), c.want);
  }
}

// Four pixels shrink to one, so the result depends on rows and columns being weighted together.
// The sum 61 is not a multiple of 4, which also fixes rounding to the nearest value.
TEST(Raster, HalftoneAveragesBothAxes) {
  auto src = MakeBitmap24(2, 2, {0, 10, 20, 31});
  auto dst = MakeBitmap24(1, 1);
  TCanvas sc(src.get()), dc(dst.get());
  dc.SetStretchMode(HALFTONE);
  StretchBlt(dc, 0, 0, 1, 1, &sc, 0, 0, 2, 2, SRCCOPY);
  EXPECT_EQ(Grey(*dst, 0, 0), 15);  // 61 / 4 = 15.25
}

TEST(Raster, MirrorInPlaceIsSafe) {
  auto b = MakeBitmap24(5, 1, {1, 2, 3, 4, 5});
  TCanvas c(b.get());
  // Source and destination are the same pixels, so the source must be read before it is
  // overwritten. Copying pixel by pixel from the right end would give 1, 2, 3, 2, 1, because the
  // last two reads would find pixels already replaced.
  StretchBlt(c, 4, 0, -5, 1, &c, 0, 0, 5, 1, SRCCOPY);
  EXPECT_EQ(Row0(*b), (std::vector<uint8_t>{5, 4, 3, 2, 1}));
}

// The shifts cover both directions on each axis and diagonals, since a copy order that suits one
// direction destroys unread source in the other. Some shifts also push the block past an edge:
// {-4, -1} starts it at x = -2, so its first two columns are dropped.
TEST(Raster, BlockCopiesUnderOverlap) {
  const int w = 12, h = 10;
  const struct {
    int dx, dy;
  } shifts[] = {{3, 0}, {-3, 0}, {0, 2}, {0, -2}, {2, 3}, {-4, -1}, {1, -3}};
  for (const auto& s : shifts) {
    SCOPED_TRACE(testing::Message() << s.dx << "," << s.dy);
    auto b = MakeBitmap24(w, h);
    auto ref = MakeBitmap24(w, h);  // the same pattern, read whole before copying
    TCanvas c(b.get());
    // Block (2, 2, 7, 5) moves by the shift within the same bitmap.
    ASSERT_TRUE(BitBlt(c, 2 + s.dx, 2 + s.dy, 7, 5, &c, 2, 2, SRCCOPY));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // Undoes the shift to find where this pixel came from. With the shift {3, 0}, pixel (5, 2)
        // traces back to (2, 2), the block's first pixel, while (4, 2) traces to (1, 2), outside
        // the block, and must keep its own value.
        const int sx = x - s.dx, sy = y - s.dy;
        const bool moved = sx >= 2 && sx < 9 && sy >= 2 && sy < 7;
        // Both branches read from ref, which is never drawn on, because b's own source pixels may
        // already be overwritten.
        const uint8_t* want = ref->ScanLine(moved ? sy : y) + 3 * (moved ? sx : x);
        const uint8_t* got = b->ScanLine(y) + 3 * x;
        ASSERT_TRUE(want[0] == got[0] && want[1] == got[1] && want[2] == got[2])
            << "pixel " << x << "," << y;
      }
    }
  }
}

TEST(Raster, RasterOperationsOnKnownPixels) {
  // 0x0F and 0x3C together contain every pairing of a source bit with a destination bit, so one
  // byte checks an operation's whole truth table. SRCERASE, for example, is source AND NOT
  // destination: 0x0F & 0xC3 = 0x03. MERGEPAINT is NOT source OR destination: 0xF0 | 0x3C = 0xFC.
  const struct {
    uint32_t rop;
    uint8_t want;  // source 0x0F onto destination 0x3C
  } cases[] = {
      {SRCCOPY, 0x0F},   {SRCPAINT, 0x3F},   {SRCAND, 0x0C},    {SRCINVERT, 0x33},
      {DSTINVERT, 0xC3}, {BLACKNESS, 0x00},  {WHITENESS, 0xFF}, {NOTSRCCOPY, 0xF0},
      {SRCERASE, 0x03},  {MERGEPAINT, 0xFC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.rop);
    auto src = MakeBitmap24(1, 1, {0x0F});
    auto dst = MakeBitmap24(1, 1, {0x3C});
    TCanvas sc(src.get()), dc(dst.get());
    ASSERT_TRUE(BitBlt(dc, 0, 0, 1, 1, &sc, 0, 0, c.rop));
    EXPECT_EQ(Grey(*dst, 0, 0), c.want);
  }
  // Operations that read a source fail without one; a null source is fine otherwise.
  auto dst = MakeBitmap24(2, 2, {1, 2, 3, 4});
  TCanvas dc(dst.get());
  EXPECT_FALSE(BitBlt(dc, 0, 0, 2, 2, nullptr, 0, 0, SRCCOPY));
  EXPECT_TRUE(BitBlt(dc, 0, 0, 2, 2, nullptr, 0, 0, DSTINVERT));
  // Pixel (1, 1) started as 4, and 255 - 4 = 251. This also shows that the refused SRCCOPY before
  // it left the pixel alone.
  EXPECT_EQ(Grey(*dst, 1, 1), 251);
  // PATCOPY paints the destination canvas's brush.
  dc.Brush()->Color = clRed;
  EXPECT_TRUE(PatBlt(dc, 0, 0, 1, 1, PATCOPY));
  EXPECT_EQ(dc.Pixels(0, 0), clRed);
}

// XOR with the same source is its own inverse, so a second pass must restore every byte, including
// those around the 6 x 4 block.
TEST(Raster, SourceInvertTwiceRestores) {
  auto src = MakeBitmap24(6, 4);
  auto dst = MakeBitmap24(8, 8, std::vector<uint8_t>(64, 77));
  const std::vector<uint8_t> before = Bytes(*dst);
  TCanvas sc(src.get()), dc(dst.get());
  StretchBlt(dc, 1, 1, 6, 4, &sc, 0, 0, 6, 4, SRCINVERT);
  // Without this check, a stretch that drew nothing at all would pass the test.
  EXPECT_NE(Bytes(*dst), before);
  StretchBlt(dc, 1, 1, 6, 4, &sc, 0, 0, 6, 4, SRCINVERT);
  EXPECT_EQ(Bytes(*dst), before);
}

TEST(Raster, CopiesAcrossFormatsGoThroughColours) {
  // An 8-bit grey target takes the nearest entry of its table.
  auto grey = std::make_unique<TBitmap>();
  grey->SetPixelFormat(pf8bit);
  std::vector<TRGBQuad> ramp(256);
  // Entry i holds grey i, so the index stored in the bitmap can be compared directly with the
  // source grey.
  for (int i = 0; i < 256; ++i) ramp[i] = TRGBQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
  grey->SetColorTable(0, 256, ramp.data());
  grey->SetSize(2, 1);
  auto src = MakeBitmap24(2, 1, {40, 200});
  TCanvas gc(grey.get()), sc(src.get());
  BitBlt(gc, 0, 0, 2, 1, &sc, 0, 0, SRCCOPY);
  EXPECT_EQ(grey->ScanLine(0)[0], 40);
  EXPECT_EQ(grey->ScanLine(0)[1], 200);
  // A black-and-white target: the source-invert of a white mask inverts the destination.
  auto mono = std::make_unique<TBitmap>();
  mono->SetPixelFormat(pf1bit);
  mono->SetSize(2, 1);
  // The highest bit of the byte is the leftmost pixel, so 0x40 sets the second one.
  mono->ScanLine(0)[0] = 0x40;  // pixel 1 white
  auto dst = MakeBitmap24(2, 1, {10, 10});
  TCanvas mc(mono.get()), dc(dst.get());
  // Black contributes 0 and leaves 10 as it was; white contributes 255, and 10 ^ 255 = 245.
  BitBlt(dc, 0, 0, 2, 1, &mc, 0, 0, SRCINVERT);
  EXPECT_EQ(Row0(*dst), (std::vector<uint8_t>{10, 245}));
}

TEST(Raster, CopiesClipToTargetsAndRegion) {
  auto src = MakeBitmap24(4, 4, std::vector<uint8_t>(16, 200));
  auto dst = MakeBitmap24(6, 6, std::vector<uint8_t>(36, 0));
  TCanvas sc(src.get()), dc(dst.get());
  // The circle spans the whole 6 x 6 target, so only its corners are cut away.
  const TKQRegion clip = CreateEllipticRgn(0, 0, 6, 6);
  dc.SelectClipRgn(&clip);
  // Source pixels beyond the 4 x 4 source leave the destination alone.
  BitBlt(dc, -1, -1, 8, 8, &sc, -1, -1, SRCCOPY);
  int painted = 0;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) {
      // The destination and source origins are both -1, so source pixel (x, y) lands on
      // destination pixel (x, y) and no offset is needed here.
      const bool want = x < 4 && y < 4 && clip.Contains(x, y);
      EXPECT_EQ(Grey(*dst, x, y) == 200, want) << x << "," << y;
      painted += Grey(*dst, x, y) == 200;
    }
  EXPECT_EQ(painted, 15);  // only the corner (0, 0) of the 4 x 4 block lies outside the circle
  // Extents beyond reason do no harm.
  EXPECT_TRUE(StretchBlt(dc, INT32_MIN, 0, INT32_MAX, INT32_MAX, &sc, 0, 0, 4, 4, SRCCOPY));
  EXPECT_TRUE(StretchBlt(dc, 0, 0, 6, 6, &sc, INT32_MIN, 0, INT32_MAX, 1, SRCCOPY));
}

// Plain copies between two bitmaps of one format move the source's bytes
// (all four of 32-bit pixels) into the part of the rectangle that lies in
// both bitmaps and the clip; every other byte stays.
TEST(Raster, PlainCopiesMoveSourceBytesWithinTheClip) {
  const struct {
    TPixelFormat pf;
    int bytes;
  } formats[] = {{pf8bit, 1}, {pf16bit, 2}, {pf24bit, 3}, {pf32bit, 4}};
  // The first copy runs past the source's bottom and right limits only in part, while the other
  // two also start outside the target or the source, so clipping has to move both origins
  // together.
  const struct {
    int x, y, w, h, sx, sy;
  } copies[] = {{2, 1, 9, 6, 0, 0}, {-3, 2, 17, 9, 4, -1}, {5, -2, 7, 13, -2, 3}};
  std::mt19937 rng(5);
  // Fills just the pixel bytes of each row, not any padding after them. All 8-bit bitmaps made
  // here get the same colour table, so an index means the same colour on both sides and can be
  // moved unchanged.
  auto randomBitmap = [&](TPixelFormat pf, int w, int h) {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(pf);
    if (pf == pf8bit) {
      std::vector<TRGBQuad> ramp(256);
      for (int i = 0; i < 256; ++i) ramp[i] = TRGBQuad{uint8_t(i), uint8_t(i), 0, 0};
      b->SetColorTable(0, 256, ramp.data());
    }
    b->SetSize(w, h);
    for (int y = 0; y < h; ++y)
      for (uint8_t *p = b->ScanLine(y), *e = p + b->Width() * BytesOf(pf); p < e; ++p)
        *p = static_cast<uint8_t>(rng());
    return b;
  };
  const TKQRegion clip = CreateEllipticRgn(1, 0, 12, 10);
  for (const auto& f : formats) {
    for (const auto& c : copies) {
      SCOPED_TRACE(testing::Message() << f.bytes << " bytes, copy at " << c.x << "," << c.y);
      auto src = randomBitmap(f.pf, 11, 7), dst = randomBitmap(f.pf, 13, 9);
      // Snapshot of the destination taken before the copy; pixels that must stay are compared with
      // it. The 13 is the destination's width from the line above, so change the two together.
      const std::vector<std::vector<uint8_t>> before = [&] {
        std::vector<std::vector<uint8_t>> rows;
        for (int y = 0; y < dst->Height(); ++y)
          rows.emplace_back(dst->ScanLine(y), dst->ScanLine(y) + 13 * f.bytes);
        return rows;
      }();
      TCanvas sc(src.get()), dc(dst.get());
      dc.SelectClipRgn(&clip);
      ASSERT_TRUE(BitBlt(dc, c.x, c.y, c.w, c.h, &sc, c.sx, c.sy, SRCCOPY));
      for (int y = 0; y < dst->Height(); ++y) {
        for (int x = 0; x < dst->Width(); ++x) {
          // Maps a destination pixel back to its source. For the copy at (-3, 2) from (4, -1),
          // destination x = 0 maps to source x = 7, and row y = 2 maps to source row -1, which
          // does not exist, so that row is kept even though it lies inside the rectangle.
          const int sx = x - c.x + c.sx, sy = y - c.y + c.sy;
          const bool copied = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h && sx >= 0 &&
                              sx < src->Width() && sy >= 0 && sy < src->Height() &&
                              clip.Contains(x, y);
          const uint8_t* want =
              copied ? src->ScanLine(sy) + sx * f.bytes : before[size_t(y)].data() + x * f.bytes;
          ASSERT_TRUE(std::equal(want, want + f.bytes, dst->ScanLine(y) + x * f.bytes))
              << "pixel " << x << "," << y << (copied ? " copied" : " kept");
        }
      }
    }
  }
}

// Halftone stretches between 24-bit bitmaps go a row at a time; they give
// the bytes the general loop gives between 32-bit bitmaps (whose fourth
// byte a halftone copy leaves alone), on odd sizes, both ways, clipped and
// partly beyond the source.
TEST(Raster, HalftoneRowsMatchTheGeneralLoop) {
  // The sizes mix shrinking on one axis with growing on the other, such as 15 x 6 to 7 x 11. They
  // also include an unscaled copy, which must agree as well.
  const struct {
    int x, y, w, h, sx, sy, sw, sh;
  } copies[] = {{2, 1, 7, 11, -2, 1, 15, 6}, {-3, 2, 17, 5, 1, 0, 5, 9}, {0, 0, 13, 9, 0, 0, 13, 9},
                {1, 1, 4, 3, 0, 0, 13, 9},   {3, 0, 9, 8, 4, 2, 3, 3},   {0, 0, 6, 9, 2, 0, 11, 9}};
  std::mt19937 rng(8);
  const TKQRegion clip = CreateEllipticRgn(0, -2, 14, 9);
  for (const auto& c : copies) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " from " << c.sw << "x" << c.sh);
    TBitmap src24, src32, dst24, dst32;
    src24.SetPixelFormat(pf24bit);
    src32.SetPixelFormat(pf32bit);
    dst24.SetPixelFormat(pf24bit);
    dst32.SetPixelFormat(pf32bit);
    src24.SetSize(13, 9);
    src32.SetSize(13, 9);
    dst24.SetSize(12, 10);
    dst32.SetSize(12, 10);
    // Each random byte is drawn once and stored in both bitmaps, so the pairs start with identical
    // colours. The fourth byte of the 32-bit pixels is neither set nor compared here.
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 13; ++x)
        for (int k = 0; k < 3; ++k)
          src24.ScanLine(y)[3 * x + k] = src32.ScanLine(y)[4 * x + k] = static_cast<uint8_t>(rng());
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 12; ++x)
        for (int k = 0; k < 3; ++k)
          dst24.ScanLine(y)[3 * x + k] = dst32.ScanLine(y)[4 * x + k] = static_cast<uint8_t>(rng());
    TCanvas s24(&src24), s32(&src32), d24(&dst24), d32(&dst32);
    // Both destinations need the same clip and stretch mode; otherwise the comparison below would
    // measure the setup and not the two copying routes.
    for (TCanvas* d : {&d24, &d32}) {
      d->SelectClipRgn(&clip);
      d->SetStretchMode(HALFTONE);
    }
    ASSERT_TRUE(StretchBlt(d24, c.x, c.y, c.w, c.h, &s24, c.sx, c.sy, c.sw, c.sh, SRCCOPY));
    ASSERT_TRUE(StretchBlt(d32, c.x, c.y, c.w, c.h, &s32, c.sx, c.sy, c.sw, c.sh, SRCCOPY));
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 12; ++x)
        for (int k = 0; k < 3; ++k)
          ASSERT_EQ(dst24.ScanLine(y)[3 * x + k], dst32.ScanLine(y)[4 * x + k])
              << "pixel " << x << "," << y << " byte " << k;
  }
}

TEST(Raster, AlphaBlendWithConstantAlpha) {
  // The result is the source weighted by a plus the destination weighted by 255 - a, divided by
  // 255. For the second case, 200 * 64 + 100 * 191 = 31900, and 31900 / 255 = 125.1 gives 125. An
  // alpha of 0 keeps the destination and 255 gives the source exactly.
  const struct {
    uint8_t s, d, a, want;
  } cases[] = {
      {255, 0, 128, 128},  // 32767 / 255 = 128.5 - cut
      {200, 100, 64, 125},
      {200, 100, 0, 100},
      {200, 100, 255, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.a));
    auto src = MakeBitmap24(1, 1, {c.s});
    auto dst = MakeBitmap24(1, 1, {c.d});
    TCanvas sc(src.get()), dc(dst.get());
    TBlendFunction f;
    f.SourceConstantAlpha = c.a;
    ASSERT_TRUE(AlphaBlend(dc, 0, 0, 1, 1, &sc, 0, 0, 1, 1, f));
    EXPECT_EQ(Grey(*dst, 0, 0), c.want);
  }
  auto b = MakeBitmap24(1, 1);
  TCanvas c(b.get());
  TBlendFunction bad;
  bad.BlendOp = 1;
  EXPECT_FALSE(AlphaBlend(c, 0, 0, 1, 1, &c, 0, 0, 1, 1, bad));
  // A negative extent is refused here, whereas StretchBlt takes it as a request to mirror.
  EXPECT_FALSE(AlphaBlend(c, 0, 0, -1, 1, &c, 0, 0, 1, 1, TBlendFunction{}));
  EXPECT_FALSE(AlphaBlend(c, 0, 0, 1, 1, nullptr, 0, 0, 1, 1, TBlendFunction{}));
}

TEST(Raster, GradientFillSteps) {
  auto b = MakeBitmap24(4, 2);
  TCanvas c(b.get());
  // Colour channels are 16 bits wide, so 0xFF00 stands for the 8-bit value 255. The second vertex
  // lies at the bitmap's far edge, one past the last pixel, so its full colour is never reached.
  const TTriVertex v[2] = {{0, 0, 0, 0, 0, 0}, {4, 2, 0xFF00, 0xFF00, 0xFF00, 0}};
  const TGradientRect r{0, 1};
  ASSERT_TRUE(GradientFill(c, v, 2, &r, 1, GRADIENT_FILL_RECT_H));
  // Pixel x gets x / 4 of the range, cut and not rounded: 63.75 gives 63, 127.5 gives 127 and
  // 191.25 gives 191.
  EXPECT_EQ(Row0(*b), (std::vector<uint8_t>{0, 63, 127, 191}));
  ASSERT_TRUE(GradientFill(c, v, 2, &r, 1, GRADIENT_FILL_RECT_V));
  // The horizontal fill left 191 here, so 0 proves that the vertical fill repainted the pixel. Row
  // 1 is halfway down, which gives 127.
  EXPECT_EQ(Grey(*b, 3, 0), 0);
  EXPECT_EQ(Grey(*b, 3, 1), 127);
  // Index 2 is one past the two vertices supplied, so the call must fail and not read beyond the
  // array.
  const TGradientRect bad{0, 2};
  EXPECT_FALSE(GradientFill(c, v, 2, &bad, 1, GRADIENT_FILL_RECT_H));
  EXPECT_FALSE(GradientFill(c, v, 2, &r, 1, GRADIENT_FILL_TRIANGLE));
}

TEST(Raster, LineDDAVisitsAllButTheEndPoint) {
  // The longer axis moves one pixel per step, so the number of points is the larger of the two
  // distances, and zero for equal ends. Halves round in the direction of travel: y = 0.5 becomes 1
  // going down, but 1.5 becomes 1 going up, so a line and its reverse visit different pixels.
  const struct {
    int x1, y1, x2, y2;
    std::vector<TPoint> want;
  } cases[] = {
      {0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},
      {4, 2, 0, 0, {{4, 2}, {3, 1}, {2, 1}, {1, 0}}},
      {0, 0, 0, -3, {{0, 0}, {0, -1}, {0, -2}}},
      {0, 0, 2, 2, {{0, 0}, {1, 1}}},
      {5, 5, 5, 5, {}},
  };
  for (const auto& c : cases) {
    std::vector<TPoint> got;
    LineDDA(c.x1, c.y1, c.x2, c.y2, [&](int32_t x, int32_t y) { got.push_back({x, y}); });
    EXPECT_EQ(got, c.want) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
  }
}

TEST(Raster, DrawEdgeColoursAndAdjust) {
  auto b = MakeBitmap24(4, 4);
  TCanvas c(b.get());
  TRect r{0, 0, 4, 4};
  ASSERT_TRUE(DrawEdge(c, r, EDGE_RAISED, BF_RECT | BF_ADJUST));
  // The edge is two pixels thick on each side, so a 4 x 4 rectangle shrinks to an empty one at (2,
  // 2).
  EXPECT_EQ(r, (TRect{2, 2, 2, 2}));
  // The outer ring occupies coordinates 0 and 3, the inner ring 1 and 2. At the top right and
  // bottom left corners the dark right and bottom sides win over the light ones.
  const struct {
    int x, y, colour;
  } cases[] = {
      {0, 0, COLOR_3DLIGHT},    {3, 0, COLOR_3DDKSHADOW},   {0, 3, COLOR_3DDKSHADOW},
      {3, 3, COLOR_3DDKSHADOW}, {1, 1, COLOR_BTNHIGHLIGHT}, {2, 1, COLOR_BTNSHADOW},
      {1, 2, COLOR_BTNSHADOW},  {2, 2, COLOR_BTNSHADOW},
  };
  for (const auto& k : cases)
    EXPECT_EQ(static_cast<uint32_t>(c.Pixels(k.x, k.y)), GetSysColor(k.colour))
        << k.x << "," << k.y;
  // Left equals right, so there is no area to draw an edge in and the call reports failure.
  TRect empty{3, 3, 3, 8};
  EXPECT_FALSE(DrawEdge(c, empty, EDGE_SUNKEN, BF_RECT));
  TRect inner{0, 0, 4, 4};
  DrawEdge(c, inner, EDGE_SUNKEN, BF_RECT | BF_MIDDLE);
  EXPECT_EQ(static_cast<uint32_t>(c.Pixels(0, 0)), GetSysColor(COLOR_BTNSHADOW));
  EXPECT_EQ(static_cast<uint32_t>(c.Pixels(1, 1)), GetSysColor(COLOR_3DDKSHADOW));
}

}  // namespace

namespace {

// A 5 x 4 source of distinct greys 10 + y * 5 + x.
std::unique_ptr<TBitmap> Numbered() {
  std::vector<uint8_t> v;
  for (int i = 0; i < 20; ++i) v.push_back(static_cast<uint8_t>(10 + i));
  return MakeBitmap24(5, 4, v);
}

}  // namespace

TEST(Raster, ParallelogramCopiesMatchBlockCopies) {
  // Each parallelogram against the block copy that must give the same pixels.
  const struct {
    const char* name;
    TPoint pts[3];
    int x, y, w, h;  // the equivalent COLORONCOLOR StretchBlt of the whole source
  } cases[] = {
      {"identity", {{1, 2}, {6, 2}, {1, 6}}, 1, 2, 5, 4},
      {"mirrored left to right", {{6, 2}, {1, 2}, {6, 6}}, 5, 2, -5, 4},
      {"mirrored top to bottom", {{1, 6}, {6, 6}, {1, 2}}, 1, 5, 5, -4},
      {"turned half a turn", {{6, 6}, {1, 6}, {6, 2}}, 5, 5, -5, -4},
      {"doubled", {{0, 0}, {10, 0}, {0, 8}}, 0, 0, 10, 8},
      {"cut at the edges", {{-2, -3}, {3, -3}, {-2, 1}}, -2, -3, 5, 4},
      {"beyond the right edge", {{8, 5}, {13, 5}, {8, 9}}, 8, 5, 5, 4},
  };
  auto src = Numbered();
  TCanvas sc(src.get());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = MakeBitmap24(11, 9, std::vector<uint8_t>(99, 0));
    auto want = MakeBitmap24(11, 9, std::vector<uint8_t>(99, 0));
    TCanvas gc(got.get()), wc(want.get());
    ASSERT_TRUE(PlgBlt(gc, c.pts, &sc, 0, 0, 5, 4));
    StretchBlt(wc, c.x, c.y, c.w, c.h, &sc, 0, 0, 5, 4, SRCCOPY);
    EXPECT_EQ(Bytes(*got), Bytes(*want));
  }
}

TEST(Raster, ParallelogramTurnsAndClips) {
  auto src = Numbered();
  TCanvas sc(src.get());
  // A quarter turn clockwise: source (c, r) lands on (3 - r, c).
  auto dst = MakeBitmap24(4, 5, std::vector<uint8_t>(20, 0));
  TCanvas dc(dst.get());
  // The source's top left corner goes to the target's top right, and its top row runs down the
  // right edge. The last source pixel (4, 3), value 29, therefore ends at (0, 4).
  const TPoint turn[3] = {{4, 0}, {4, 5}, {0, 0}};
  ASSERT_TRUE(PlgBlt(dc, turn, &sc, 0, 0, 5, 4));
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 5; ++c) EXPECT_EQ(Grey(*dst, 3 - r, c), 10 + r * 5 + c) << c << "," << r;

  // The clip region holds; a source block partly outside the source draws
  // only what exists.
  auto clipped = MakeBitmap24(5, 4, std::vector<uint8_t>(20, 0));
  TCanvas cc(clipped.get());
  const TKQRegion clip = CreateRectRgn(0, 0, 2, 4);
  cc.SelectClipRgn(&clip);
  const TPoint same[3] = {{0, 0}, {5, 0}, {0, 4}};
  // The source block starts at column 1, so each painted pixel shows its right-hand neighbour's
  // value: (1, 2) gets 10 + 10 + 1 + 1 = 22. Columns from 2 on are outside the clip and stay 0.
  PlgBlt(cc, same, &sc, 1, 0, 5, 4);
  cc.SelectClipRgn(nullptr);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(Grey(*clipped, x, y), x < 2 ? 10 + y * 5 + x + 1 : 0) << x << "," << y;
}

// A shape without area is a successful call that paints nothing, while a missing source or missing
// points is a failure. Callers can therefore pass collapsed shapes without checking them first.
TEST(Raster, DegenerateParallelogramsDrawNothing) {
  auto src = Numbered();
  TCanvas sc(src.get());
  auto dst = MakeBitmap24(6, 6, std::vector<uint8_t>(36, 7));
  TCanvas dc(dst.get());
  const std::vector<uint8_t> before = Bytes(*dst);
  const TPoint cases[][3] = {
      {{0, 0}, {5, 5}, {2, 2}},  // on one line: a squashed twist cell
      {{3, 3}, {3, 3}, {3, 3}},
      {{0, 0}, {0, 0}, {0, 4}},
  };
  for (const auto& pts : cases) EXPECT_TRUE(PlgBlt(dc, pts, &sc, 0, 0, 5, 4));
  const TPoint fine[3] = {{0, 0}, {5, 0}, {0, 4}};
  EXPECT_TRUE(PlgBlt(dc, fine, &sc, 0, 0, 0, 4));  // an empty source block
  EXPECT_FALSE(PlgBlt(dc, fine, nullptr, 0, 0, 5, 4));
  EXPECT_FALSE(PlgBlt(dc, nullptr, &sc, 0, 0, 5, 4));
  // Compared before the huge parallelogram below, which is allowed to paint.
  EXPECT_EQ(Bytes(*dst), before);
  // Corners far beyond the target stay bounded.
  const TPoint huge[3] = {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MIN}, {INT32_MIN, INT32_MAX}};
  EXPECT_TRUE(PlgBlt(dc, huge, &sc, 0, 0, 5, 4));
}
