/*
 * Checks colour conversion at three levels: single colours and rows between RGB and CMYK, rows
 * between bit depths, and whole images reduced to a small palette. The expected values are mostly
 * worked out by hand, and the larger images are checked by properties such as palette membership
 * or mean colour. The row functions write into buffers of the caller. KQReduceColors changes its
 * bitmap in place, while the dithering function needs a separate destination. Refused input is
 * tested along with the good, including what happens to the output.
 */
#include "convert/pixel_convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "convert/peer_tools.h"
#include "convert/quantizer.h"
#include "core/bitmap.h"
#include "core/cmyk_lab.h"
#include "support/settings.h"

namespace {

TEST(CMYKArithmetic, KnownColours) {
  // The profile-free rule.
  const kqtest::TArithmeticCMYK arithmetic;
  // The CMYK values are stored inverted, so 255 means no ink and a stored black of 0 is full
  // black. For green 64 and red 128 the stored black is the maximum, 128, and magenta is 64 * 255
  // / 128 = 127, rounded down.
  struct Case {
    TRGB rgb;
    TCMYK cmyk;
  } cases[] = {
      {TRGB{0, 0, 0}, TCMYK{255, 255, 255, 0}},
      {TRGB{255, 255, 255}, TCMYK{255, 255, 255, 255}},
      {TRGB{0, 0, 255}, TCMYK{255, 0, 0, 255}},     // pure red
      {TRGB{0, 64, 128}, TCMYK{255, 127, 0, 128}},  // black 128, 64 x 255 div 128
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RGBToCMYK(c.rgb), c.cmyk);
    TRGB back;
    CMYKToRGB(c.cmyk, back);
    // The division cuts off fractions, so the way back may miss by one.
    EXPECT_NEAR(back.r, c.rgb.r, 1);
    EXPECT_NEAR(back.g, c.rgb.g, 1);
    EXPECT_NEAR(back.b, c.rgb.b, 1);
  }
  TRGB out;
  CMYKToRGB(TCMYK{200, 10, 99, 0}, out);  // no stored black: black
  EXPECT_EQ(out, (TRGB{0, 0, 0}));
}

TEST(CMYKArithmetic, RowWithWeights) {
  // The profile-free rule.
  const kqtest::TArithmeticCMYK arithmetic;
  const TCMYK src[3] = {{255, 255, 255, 200}, {255, 255, 255, 200}, {255, 255, 255, 200}};
  TRGB dst[3] = {{100, 100, 100}, {100, 100, 100}, {100, 100, 100}};
  // A weight of 262144 (2 to the 18th) replaces the old pixel and 0 keeps it. 131072 is half of
  // that: 100 + (200 - 100) / 2 = 150.
  const int32_t weights[3] = {131072, 262144, 0};
  CMYKRowToRGB(src, dst, 3, weights);
  EXPECT_EQ(dst[0], (TRGB{150, 150, 150}));  // halfway to 200
  EXPECT_EQ(dst[1], (TRGB{200, 200, 200}));
  EXPECT_EQ(dst[2], (TRGB{100, 100, 100}));
  // Without weights every pixel is replaced, including the third one, which weight 0 had kept.
  CMYKRowToRGB(src, dst, 3, nullptr);
  EXPECT_EQ(dst[2], (TRGB{200, 200, 200}));
}

TEST(RowBitDepth, EveryPair) {
  const std::vector<TRGB> pal = {{0, 0, 0}, {255, 255, 255}, {1, 2, 3}, {4, 5, 6}};
  // 10 pixels at each depth: bits 1011000011, nibbles 0 1 2 3 0 1 2 3 0 1.
  const uint8_t bits[2] = {0xB0, 0xC0};
  const uint8_t nibbles[5] = {0x01, 0x23, 0x01, 0x23, 0x01};
  const uint8_t bytes[10] = {1, 0, 1, 1, 0, 0, 0, 0, 1, 1};
  const uint8_t bytes4[10] = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1};
  uint8_t rgb[30], rgba[40];
  for (int x = 0; x < 10; ++x) {
    std::memcpy(rgb + x * 3, &pal[bytes4[x]], 3);
    std::memcpy(rgba + x * 4, &pal[bytes4[x]], 3);
    // A fourth byte that is not zero, so a copy that failed to skip it would show up in the 32 to
    // 24 case.
    rgba[x * 4 + 3] = 0x77;
  }
  TKQBitmap src(10, 1, kq24RGB);
  std::memcpy(src.GetScanline(0), rgb, 30);
  std::vector<TRGB> map(4);
  // The palette order matters: the 24-bit cases expect index numbers, and these match only if the
  // quantizer numbers the colours as pal does.
  TKQQuantizer q(&src, map, 4);  // exact palette in first-met order: 0 1 2 3

  struct Case {
    uint16_t sbits;
    const uint8_t* s;
    uint16_t dbits;
    std::vector<uint8_t> want;
  } cases[] = {
      {1, bits, 1, {0xB0, 0xC0}},
      {1, bits, 4, {0x10, 0x11, 0x00, 0x00, 0x11}},
      {1, bits, 8, {1, 0, 1, 1, 0, 0, 0, 0, 1, 1}},
      {4, nibbles, 4, {0x01, 0x23, 0x01, 0x23, 0x01}},
      {4, nibbles, 8, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1}},
      {8, bytes, 1, {0xB0, 0xC0}},
      {8, bytes4, 8, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1}},
      {24, rgb, 4, {0x01, 0x23, 0x01, 0x23, 0x01}},
      {24, rgb, 8, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1}},
      {24, rgb, 24, std::vector<uint8_t>(rgb, rgb + 30)},
      {32, rgba, 24, std::vector<uint8_t>(rgb, rgb + 30)},
      {8, bytes4, 24, std::vector<uint8_t>(rgb, rgb + 30)},
      {4, nibbles, 24, std::vector<uint8_t>(rgb, rgb + 30)},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(40, 0);
    // The return value is the number of bytes written: ten pixels take 2 bytes at 1 bit, 5 at 4
    // bits, 10 at 8 bits and 30 at 24 bits. The first pixel sits in the highest bits.
    const int32_t n = KQConvertRowBitDepth(c.s, out.data(), c.sbits, &q, pal, 10, c.dbits);
    ASSERT_EQ(n, static_cast<int32_t>(c.want.size())) << c.sbits << "->" << c.dbits;
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + n), c.want)
        << c.sbits << "->" << c.dbits;
  }
  // 1 -> 24 takes palette entries 0 and 1.
  std::vector<uint8_t> out(30, 0);
  // The source starts with bits 1 and 0, so the first pixel is white from entry 1 and the second
  // is black from entry 0.
  ASSERT_EQ(KQConvertRowBitDepth(bits, out.data(), 1, nullptr, pal, 10, 24), 30);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[3], 0);

  // Pairs it does not convert, and 24-bit sources without a quantizer, write
  // nothing and say so.
  std::vector<uint8_t> untouched(40, 0x5A);
  EXPECT_EQ(KQConvertRowBitDepth(bytes, untouched.data(), 8, nullptr, pal, 10, 4), 0);
  EXPECT_EQ(KQConvertRowBitDepth(rgb, untouched.data(), 24, nullptr, pal, 10, 8), 0);
  EXPECT_EQ(KQConvertRowBitDepth(rgb, untouched.data(), 24, nullptr, pal, 10, 1), 0);
  EXPECT_EQ(untouched, std::vector<uint8_t>(40, 0x5A));
  // Indexes beyond the palette read as black instead of past its end.
  const uint8_t far[2] = {200, 0xFF};
  // Filled with 0x11 so that the zeros below must have been written by the call.
  std::vector<uint8_t> out2(6, 0x11);
  ASSERT_EQ(KQConvertRowBitDepth(far, out2.data(), 8, nullptr, pal, 2, 24), 6);
  EXPECT_EQ(out2, std::vector<uint8_t>(6, 0));
}

TEST(RowToRGB, PaletteBoundsAndUnknownFormat) {
  // Three entries: indexes 3 and 255 lie outside and show black.
  const TRGB pal[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  const uint8_t idx[4] = {2, 3, 0, 255};
  TRGB out[4];
  EXPECT_TRUE(KQRowToRGB(idx, kq8p, pal, 3, 4, out));
  EXPECT_EQ(out[0], pal[2]);
  EXPECT_EQ(out[1], (TRGB{0, 0, 0}));
  EXPECT_EQ(out[2], pal[0]);
  EXPECT_EQ(out[3], (TRGB{0, 0, 0}));
  // The count still says 3 here, so the missing palette has to be noticed on its own.
  EXPECT_TRUE(KQRowToRGB(idx, kq8p, nullptr, 3, 4, out)) << "no palette: all black";
  EXPECT_EQ(out[0], (TRGB{0, 0, 0}));

  const float f[3] = {-0.5f, 0.5f, 2.0f};  // clamped, not wrapped
  EXPECT_TRUE(KQRowToRGB(f, kq32f, nullptr, 0, 3, out));
  EXPECT_EQ(out[0], (TRGB{0, 0, 0}));
  // 0.5 * 255 is 127.5, and the fraction is cut off.
  EXPECT_EQ(out[1], (TRGB{127, 127, 127}));
  EXPECT_EQ(out[2], (TRGB{255, 255, 255}));

  std::memset(out, 0x55, sizeof out);
  // An unknown format returns false but still blackens the row, unlike KQConvertRowBitDepth, which
  // leaves its output alone when it refuses.
  EXPECT_FALSE(KQRowToRGB(idx, kqnull, nullptr, 0, 4, out));
  EXPECT_EQ(out[3], (TRGB{0, 0, 0}));
}

TEST(ReduceColors, PixelsBecomePaletteColours) {
  SettingsGuard guard;
  TKQBitmap b(40, 30, kq24RGB);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      b.SetPixelRGB24(x, y,
                      TRGB{static_cast<uint8_t>(x * 6), static_cast<uint8_t>(y * 8),
                           static_cast<uint8_t>((x + y) * 3)});
  // The last count is more than an 8-bit palette could hold. It works because the image stays
  // 24-bit and only its colours are reduced.
  for (int32_t n : {3, 16, 200, 300}) {
    // The reduction overwrites its bitmap, so each round starts from a fresh copy of the original.
    TKQBitmap work(&b);
    std::vector<TRGB> pal(static_cast<size_t>(n), TRGB{1, 1, 1});
    std::vector<int> reports;
    TProgressRec progress;
    progress.fOnProgress = [&](TObject*, int per) { reports.push_back(per); };
    ASSERT_TRUE(KQReduceColors(&work, n, pal, &progress)) << n;
    std::set<uint32_t> palette;
    for (const TRGB& c : pal) palette.insert(c.r << 16 | c.g << 8 | c.b);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        const TRGB c = work.GetPixelRGB24(x, y);
        EXPECT_TRUE(palette.count(c.r << 16 | c.g << 8 | c.b)) << n << " " << x << "," << y;
      }
    // One report for each of the 30 rows.
    ASSERT_EQ(reports.size(), 30u);
    EXPECT_EQ(reports.back(), 98);  // Trunc(100 / 30.5 x 30)
  }
  // An 8-bit grey image and a colour count of zero are both refused.
  TKQBitmap grey(4, 4, kq8g);
  EXPECT_FALSE(KQReduceColors(&grey, 16, {}, nullptr));
  EXPECT_FALSE(KQReduceColors(&b, 0, {}, nullptr));
}

TEST(DitherToPalette, ExactColoursStayAndErrorsSpread) {
  // Three colours, three entries: the exact palette, no error to spread.
  TKQBitmap src(3, 2, kq24RGB);
  const TRGB a{10, 20, 200}, b{200, 30, 5}, c{0, 255, 0};
  const TRGB layout[2][3] = {{a, b, a}, {c, a, b}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) src.SetPixelRGB24(x, y, layout[y][x]);
  TKQBitmap dst;
  ASSERT_TRUE(KQDitherFloydSteinbergToPalette(&src, &dst, 3));
  ASSERT_EQ(dst.PixelFormat(), kq8p);
  EXPECT_EQ(dst.PaletteUsed(), 3);
  // The palette lists the colours in the order in which they are first met, row by row: a, b, then
  // c.
  EXPECT_EQ(dst.Palette(0), a);
  EXPECT_EQ(dst.Palette(1), b);
  EXPECT_EQ(dst.Palette(2), c);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(dst.Palette(dst.GetPixelByte(x, y)), layout[y][x]);

  // A smooth ramp in four colours: the diffused result keeps the ramp's
  // mean colour, which plain nearest-colour mapping would not.
  TKQBitmap ramp(32, 32, kq24RGB);
  double mean = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // Runs from 90 to 90 + 93 + 31 = 214, so nothing wraps, and the mean is 152. Green and blue
      // are constant, which leaves red as the only channel to compare.
      const auto r = static_cast<uint8_t>(90 + x * 3 + y);
      ramp.SetPixelRGB24(x, y, TRGB{20, 60, r});
      mean += r;
    }
  mean /= 1024;
  TKQBitmap out;
  ASSERT_TRUE(KQDitherFloydSteinbergToPalette(&ramp, &out, 4));
  double outMean = 0;
  std::set<int> used;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      outMean += out.Palette(out.GetPixelByte(x, y)).r;
      used.insert(out.GetPixelByte(x, y));
    }
  outMean /= 1024;
  EXPECT_NEAR(outMean, mean, 2.0);
  // A result that used just one or two entries might still come near the mean, so the spread is
  // checked as well.
  EXPECT_GE(used.size(), 3u);

  EXPECT_FALSE(KQDitherFloydSteinbergToPalette(&src, &dst, 0));
  EXPECT_FALSE(KQDitherFloydSteinbergToPalette(&src, &dst, 257));
  // The destination must be another bitmap. The refusal leaves the source in its 24-bit format, as
  // the next check shows.
  EXPECT_FALSE(KQDitherFloydSteinbergToPalette(&src, &src, 4));
  EXPECT_EQ(src.PixelFormat(), kq24RGB);
}

}  // namespace
