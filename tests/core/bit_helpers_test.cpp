/*
 * Pins the results of the row-length, pixel-format, bit-mask, byte-order and power helpers by
 * fixed examples. The table-driven tests walk a list of cases and stream the inputs on a mismatch,
 * so a failing row names itself. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/bit_helpers.h"

TEST(BitHelpers, RowLength) {
  struct Case {
    int32_t width, bits, align;
    int64_t expected;
  };
  // Bits are rounded up to the alignment and then given in bytes: 10 x 24 = 240 bits pads to 256,
  // or 32 bytes, while an alignment of 8 leaves 30.
  const Case cases[] = {
      {10, 24, 32, 32},  {10, 24, 8, 30},   {3, 1, 32, 4},     {0, 24, 32, 0},
      {1, 1, 8, 1},      {9, 1, 8, 2},      {5, 48, 32, 32},   {7, 4, 16, 4},
      // Beyond 32 bits the length is still exact, never wrapped.
      {0x7FFFFFFF, 48, 32, 12884901884LL},
      {100000000, 32, 32, 400000000},
      // Impossible arguments are rejected.
      {-1, 24, 32, -1},  {10, -8, 32, -1},  {10, 24, 0, -1},   {10, 24, 12, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KQRowLength(c.width, c.bits, c.align), c.expected)
        << c.width << "x" << c.bits << "/" << c.align;
}

TEST(BitHelpers, FrameworkPixelFormats) {
  struct Case {
    TPixelFormat f;
    int bits;
    TKQPixelFormat kq;
  };
  // pf4bit widens to kq8p, and pfDevice and pfCustom report 0 bits yet still map to kq24RGB.
  const Case cases[] = {{pfDevice, 0, kq24RGB}, {pf1bit, 1, kq1g},    {pf4bit, 4, kq8p},
                        {pf8bit, 8, kq8p},      {pf15bit, 15, kq24RGB}, {pf16bit, 16, kq24RGB},
                        {pf24bit, 24, kq24RGB}, {pf32bit, 32, kq24RGB}, {pfCustom, 0, kq24RGB}};
  for (const Case& c : cases) {
    EXPECT_EQ(KQVclPixelFormatBits(c.f), c.bits) << c.f;
    EXPECT_EQ(KQVclToKQPixelFormat(c.f), c.kq) << c.f;
  }
  EXPECT_EQ(KQVclRowLength(10, pf24bit), 32);
}

TEST(BitHelpers, MaskWidthAndTop) {
  struct Case {
    uint32_t mask;
    int32_t width, top;
  };
  const Case cases[] = {
      {0x0000FF00, 8, 16}, {0x00000100, 1, 8},  {0, 0, -1},          {0x0000001F, 5, 5},
      {0x000007E0, 6, 11}, {0x0000F800, 5, 16}, {0xFF000000, 8, 32}, {0x80000000, 0, 31},
      {0x00000001, 1, 0},  {0x00000505, 1, 11},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KQBitMaskWidth(c.mask), c.width) << std::hex << c.mask;
    EXPECT_EQ(KQBitMaskTop(c.mask), c.top) << std::hex << c.mask;
  }
}

TEST(BitHelpers, ReverseAndSwap) {
  uint8_t b = 0x01;
  KQReverseBits8(b);
  EXPECT_EQ(b, 0x80);
  b = 0xB4;
  KQReverseBits8(b);
  EXPECT_EQ(b, 0x2D);
  uint32_t v = 1;
  KQReverseBits32(v);
  EXPECT_EQ(v, 0x80000000u);
  v = 0x12345678;
  KQReverseBits32(v);
  EXPECT_EQ(v, 0x1E6A2C48u);

  EXPECT_EQ(KQSwap32(0x11223344), 0x44332211u);
  // Only the low half is swapped; the upper 16 bits pass through.
  EXPECT_EQ(KQSwap16(0xAABB1122), 0xAABB2211u);
  EXPECT_EQ(KQSwap64(0x0102030405060708ULL), 0x0807060504030201ULL);

  uint8_t words[] = {1, 2, 3, 4, 5, 6};
  // The count is in elements, not bytes: 3 words cover the six bytes.
  KQSwap16Array(words, 3);
  EXPECT_EQ(0, std::memcmp(words, "\x02\x01\x04\x03\x06\x05", 6));
  uint8_t dwords[] = {1, 2, 3, 4, 5, 6, 7, 8};
  KQSwap32Array(dwords, 2);
  EXPECT_EQ(0, std::memcmp(dwords, "\x04\x03\x02\x01\x08\x07\x06\x05", 8));
}

TEST(BitHelpers, Power) {
  EXPECT_EQ(KQPower(2, 10), 1024.0);
  EXPECT_NEAR(KQPower(8, 1.0 / 3), 2.0, 1e-12);
  EXPECT_EQ(KQPower(0, 0), 1.0);
  EXPECT_EQ(KQPower(0, 5), 0.0);
  EXPECT_EQ(KQPower(3, 1), 3.0);
  EXPECT_EQ(KQPower(3, 2), 9.0);
  EXPECT_EQ(KQPower(2, -1), 0.5);
  EXPECT_EQ(KQPower(2, -2), 0.25);
  EXPECT_EQ(KQPower(2, -3), 0.125);
  EXPECT_EQ(KQPower(-2, 3), -8.0);
  EXPECT_NEAR(KQPower(10, 0.5), 3.1622776601683795, 1e-12);
  // NaN compares unequal even to itself, so EXPECT_EQ could not check this.
  EXPECT_TRUE(std::isnan(KQPower(-8, 0.5)));
  // The exponent is beyond a signed 32-bit integer, and the result overflows a double to infinity.
  EXPECT_EQ(KQPower(2, 3e9), INFINITY);
}
