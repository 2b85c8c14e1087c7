/*
 * Checks the small integer, colour, bit and pixel-row helpers against hand-worked values. Where a
 * helper has a fast path, the test runs a plain counterpart on the same input and compares whole
 * buffers, so a stray write outside the requested range fails too. Most tests stand alone on local
 * data. Two change process-wide state, a system colour and the grey coefficients, and put it back
 * before they end, because later tests in the same process read it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/color_helpers.h"

TEST(ColorHelpers, MinMaxClamp) {
  EXPECT_EQ(KQMinInt(3, -2), -2);
  EXPECT_EQ(KQMaxInt(3, -2), 3);
  EXPECT_EQ(KQMinInt64(-1, 0), -1);
  EXPECT_EQ(KQMaxInt64(-1, 0), 0);
  // An unsigned compare is needed here: taken as signed, ~0 would be -1 and win.
  EXPECT_EQ(KQMinUInt64(~0ULL, 0), 0u);
  EXPECT_EQ(KQMinDouble(1.5, -1.5), -1.5);
  EXPECT_EQ(KQMaxDouble(1.5, -1.5), 1.5);
  struct Case {
    int v, lo, hi, r;
  };
  // The second row has reversed bounds. The lower bound is decided first and includes equality, so
  // 5 and 10 both give 10, while 20 gets past it and falls to the upper bound 0.
  const Case clamp[] = {{5, 0, 10, 5},  {-1, 0, 10, 0}, {11, 0, 10, 10}, {10, 0, 10, 10},
                        {5, 10, 0, 10}, {20, 10, 0, 0}, {10, 10, 0, 10}};
  for (const Case& c : clamp) EXPECT_EQ(KQClampInt(c.v, c.lo, c.hi), c.r) << c.v;
  EXPECT_EQ(KQClampByte(-1), 0);
  EXPECT_EQ(KQClampByte(256), 255);
  EXPECT_EQ(KQClampByte(128), 128);
  EXPECT_EQ(KQClampWord(65536), 65535);
  EXPECT_EQ(KQClampWord(-3), 0);
}

TEST(ColorHelpers, CeilAndFloor) {
  struct Case {
    long double x;
    int ceil, floor;
  };
  // Plain truncation toward zero would fail on 2.1 for the ceiling and on -2.5 for the floor.
  const Case cases[] = {{2.0L, 2, 2},    {2.1L, 3, 2},   {-2.5L, -2, -3}, {2.7L, 3, 2},
                        {-3.0L, -3, -3}, {-0.1L, 0, -1}, {0.0L, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(KQCeil(c.x), c.ceil) << static_cast<double>(c.x);
    EXPECT_EQ(KQFloor(c.x), c.floor) << static_cast<double>(c.x);
  }
}

TEST(ColorHelpers, OrderRect) {
  int x1 = 10, y1 = 2, x2 = 3, y2 = 8;
  // The axes are ordered independently: x is swapped while y, already in order, stays.
  KQOrderRect(x1, y1, x2, y2);
  EXPECT_EQ(x1, 3);
  EXPECT_EQ(x2, 10);
  EXPECT_EQ(y1, 2);
  EXPECT_EQ(y2, 8);
}

TEST(ColorHelpers, ColourPacking) {
  const TRGB c = KQMakeRGB(1, 2, 3);
  EXPECT_EQ(KQSwapRedBlue(c), 0x030201);
  // Alpha takes the top byte, then red, green, blue. A TColor has red in its lowest byte instead,
  // so the conversions below must reverse the three channels.
  EXPECT_EQ(KQMakeRGBA(0x11, 0x22, 0x33, 0x44), 0x44112233u);
  const TRGB t = KQColorToTRGB(0x00332211);
  EXPECT_EQ(t.r, 0x11);
  EXPECT_EQ(t.g, 0x22);
  EXPECT_EQ(t.b, 0x33);
  EXPECT_EQ(KQColorAlphaToARGB(0x00332211, 0x80), 0x80112233u);
  EXPECT_EQ(KQColorToARGB(0x00332211), 0x00112233u);
  // 255 / 2 is cut to 127, not rounded up.
  EXPECT_EQ(KQAverageRGB(KQMakeRGB(0, 0, 0), KQMakeRGB(255, 255, 255)), KQMakeRGB(127, 127, 127));
  EXPECT_EQ(KQAverageColor(clBlack, clWhite), 0x7F7F7F);
  EXPECT_TRUE(KQSameRGB(c, KQMakeRGB(1, 2, 3)));
  EXPECT_FALSE(KQSameRGB(c, KQMakeRGB(1, 2, 4)));
}

TEST(ColorHelpers, SystemColoursResolveToTheirCurrentValue) {
  const uint32_t saved = GetSysColor(COLOR_BTNFACE);
  SetSysColor(COLOR_BTNFACE, 0x00102030);
  const TRGB t = KQColorToTRGB(clBtnFace);
  EXPECT_EQ(t.r, 0x30);
  EXPECT_EQ(t.g, 0x20);
  EXPECT_EQ(t.b, 0x10);
  EXPECT_EQ(KQColorAlphaToARGB(clBtnFace, 0xFF), 0xFF302010u);
  // The colour table is shared by the process, so the old value goes back for later tests.
  SetSysColor(COLOR_BTNFACE, saved);
}

TEST(ColorHelpers, GreyFollowsTheSettings) {
  EXPECT_EQ(KQRGBToGray(KQMakeRGB(255, 255, 255)), 255);
  EXPECT_EQ(KQRGBToGray(KQMakeRGB(255, 0, 0)), 53);
  EXPECT_EQ(KQRGBToGray(KQMakeRGB(0, 255, 0)), 181);
  // The pure channels add up to 53 + 181 + 20 = 254 although white gives 255, so fractions are
  // dropped after summing, not per channel.
  EXPECT_EQ(KQRGBToGray(KQMakeRGB(0, 0, 255)), 20);
  GlobalSettings().SetRedToGrayCoef(100);
  GlobalSettings().SetGreenToGrayCoef(0);
  GlobalSettings().SetBlueToGrayCoef(0);
  EXPECT_EQ(KQRGBToGray(KQMakeRGB(200, 10, 10)), 200);
  // Dropping the singleton discards the changed coefficients; the next use gets the defaults, and
  // red is 53 again.
  TKQPictrelGlobalSettings::DestroySingletonInstance();
  EXPECT_EQ(KQRGBToGray(KQMakeRGB(255, 0, 0)), 53);
}

TEST(ColorHelpers, Bits) {
  uint8_t row[2] = {0x00, 0x00};
  KQSetBit(row, 0, true);
  // Bits count from the high end of each byte: bit 9 is the second of byte 1, 0x80 >> 1 = 0x40.
  KQSetBit(row, 9, true);
  EXPECT_EQ(row[0], 0x80);
  EXPECT_EQ(row[1], 0x40);
  EXPECT_NE(KQGetBit(row, 9), 0);
  EXPECT_EQ(KQGetBit(row, 8), 0);
  KQSetBit(row, 0, false);
  EXPECT_EQ(row[0], 0x00);
}

TEST(ColorHelpers, CopyBits) {
  const uint8_t src[] = {0x03, 0x80};
  uint8_t ones = 0xFF, zeros = 0x00;
  // Source bits 6 to 8 are all ones and straddle two bytes. They land on bits 2 to 4, which is
  // 0x38, and the neighbouring bits keep their value.
  KQCopyBits(&ones, src, 2, 6, 3, 2);
  KQCopyBits(&zeros, src, 2, 6, 3, 2);
  EXPECT_EQ(ones, 0xFF);
  EXPECT_EQ(zeros, 0x38);
  // Nothing for empty or negative requests.
  uint8_t d = 0x5A;
  KQCopyBits(&d, src, 0, 0, 0, 2);
  KQCopyBits(&d, src, -1, 0, 3, 2);
  KQCopyBits(&d, src, 0, -1, 3, 2);
  EXPECT_EQ(d, 0x5A);
}

TEST(ColorHelpers, CopyBitsMatchesBitByBitCopy) {
  // Every offset pair and length over a 5-byte pattern, against the plain copy.
  const uint8_t src[5] = {0xB5, 0x3C, 0xE1, 0x7A, 0x96};
  // The limit of 40 keeps reads inside the 5 source bytes; the furthest write ends at bit 15 + 24
  // = 39, inside the 6 destination bytes.
  for (int sb = 0; sb < 16; ++sb)
    for (int db = 0; db < 16; ++db)
      for (int n = 1; sb + n <= 40 && n <= 24; ++n) {
        uint8_t a[6] = {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55};
        uint8_t b[6];
        std::copy(a, a + 6, b);
        KQCopyBits(a, src, db, sb, n, 5);
        KQCopyBitsOneByOne(b, src, db, sb, n);
        ASSERT_TRUE(std::equal(a, a + 6, b)) << sb << " " << db << " " << n;
      }
}

TEST(ColorHelpers, CopyBitsReadsOnlyTheGivenSource) {
  // Bits past SourceSize read as zero.
  const uint8_t src[2] = {0xFF, 0xFF};
  uint8_t d[2] = {0, 0};
  // Four ones come from byte 0; the other eight bits lie past the stated size of 1 and arrive as
  // zeros, although src[1] is 0xFF.
  KQCopyBits(d, src, 0, 4, 12, 1);
  EXPECT_EQ(d[0], 0xF0);
  EXPECT_EQ(d[1], 0x00);
}

TEST(ColorHelpers, RowSwaps) {
  uint8_t row[6] = {1, 2, 3, 4, 5, 6};
  uint8_t out[6];
  KQCopySwapRB(out, row, 2);
  EXPECT_TRUE(std::equal(out, out + 6, std::begin({3, 2, 1, 6, 5, 4})));
  KQSwapRBInPlace(row, 2);
  EXPECT_TRUE(std::equal(row, row + 6, out));
  uint16_t row48[3] = {0x1111, 0x2222, 0x3333};
  KQSwapRB48InPlace(row48, 1);
  EXPECT_EQ(row48[0], 0x3333);
  EXPECT_EQ(row48[2], 0x1111);
  TRGB pal[2] = {KQMakeRGB(1, 2, 3), KQMakeRGB(4, 5, 6)};
  KQSwapRBPalette(pal, 1);
  EXPECT_EQ(pal[0], KQMakeRGB(3, 2, 1));
  EXPECT_EQ(pal[1], KQMakeRGB(4, 5, 6));
}

// The fast swap works five pixels a step and finishes byte by byte: every
// width up to a few steps, at odd offsets, out of place and in place, must
// give the byte-by-byte result and touch nothing past the row.
TEST(ColorHelpers, RowSwapsAtEveryWidth) {
  for (int32_t n = 0; n <= 70; ++n) {
    for (int offset : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "width " << n << " offset " << offset);
      const size_t bytes = size_t(3 * n);
      std::vector<uint8_t> src(bytes + 32), want(bytes + 32, 0xEE), out(bytes + 32, 0xEE);
      // The step 37 is odd and the buffer stays under 256 bytes, so no two source bytes are equal
      // and a misplaced byte shows.
      for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 37 + 11);
      KQCopySwapRBPortable(want.data() + offset, src.data() + offset, n);
      for (int32_t i = 0; i < n; ++i)
        ASSERT_EQ(want[size_t(offset + 3 * i)], src[size_t(offset + 3 * i + 2)]);
      KQCopySwapRB(out.data() + offset, src.data() + offset, n);
      EXPECT_EQ(out, want);
      std::vector<uint8_t> in = src;
      KQSwapRBInPlace(in.data() + offset, n);
      // In place, the bytes around the row are the source's own, not 0xEE, so the expected buffer
      // takes them over before the compare.
      std::copy(src.begin(), src.begin() + offset, want.begin());
      std::copy(src.begin() + offset + ptrdiff_t(bytes), src.end(),
                want.begin() + offset + ptrdiff_t(bytes));
      EXPECT_EQ(in, want);
      std::vector<uint8_t> same = src;
      KQCopySwapRB(same.data() + offset, same.data() + offset, n);
      EXPECT_EQ(same, want);
    }
  }
}

TEST(ColorHelpers, NearestPaletteIndex) {
  const TRGB bw[2] = {KQMakeRGB(0, 0, 0), KQMakeRGB(255, 255, 255)};
  EXPECT_EQ(KQNearestPaletteIndex(bw, 2, KQMakeRGB(127, 127, 127)), 0);
  EXPECT_EQ(KQNearestPaletteIndex(bw, 2, KQMakeRGB(128, 128, 128)), 1);
  EXPECT_EQ(KQNearestPaletteIndex(bw, 0, KQMakeRGB(255, 255, 255)), 0);
  const TRGB twins[3] = {KQMakeRGB(9, 9, 9), KQMakeRGB(10, 10, 10), KQMakeRGB(10, 10, 10)};
  // Entries 1 and 2 are equally near; the lower index wins.
  EXPECT_EQ(KQNearestPaletteIndex(twins, 3, KQMakeRGB(11, 11, 11)), 1);
}
