/*
 * Provides small arithmetic on rows, masks, bytes and powers, with no state beyond a constant
 * table. Framework row lengths go through the format's bit count into the general padding formula,
 * and both bit reversals read the same 256-entry table. The array swaps work in place on the
 * caller's memory.
 */
#include "core/bit_helpers.h"

#include <array>
#include <cmath>
#include <cstring>

int64_t KQRowLength(int32_t width, int32_t bits, int32_t alignment) {
  if (width < 0 || bits < 0 || alignment < 8 || alignment % 8 != 0) return -1;
  const int64_t rowBits = static_cast<int64_t>(width) * bits;
  // Rounds up to whole alignment units, then turns units into bytes: 5 pixels of 24 bits at
  // alignment 32 are 120 bits, 4 units, 16 bytes.
  return (rowBits + alignment - 1) / alignment * (alignment / 8);
}

int32_t KQVclPixelFormatBits(TPixelFormat f) {
  switch (f) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit: return 15;
    case pf16bit: return 16;
    case pf24bit: return 24;
    case pf32bit: return 32;
    default: return 0;
  }
}

TKQPixelFormat KQVclToKQPixelFormat(TPixelFormat f) {
  switch (f) {
    case pf1bit: return kq1g;
    case pf4bit:
    case pf8bit: return kq8p;
    default: return kq24RGB;
  }
}

// A format without a listed bit count yields 0 here, not -1.
int64_t KQVclRowLength(int32_t width, TPixelFormat f) {
  return KQRowLength(width, KQVclPixelFormatBits(f), 32);
}

int32_t KQBitMaskWidth(uint32_t mask) {
  int bit = 0;
  while (bit < 31 && ((mask >> bit) & 1u) == 0) ++bit;
  // Reached for 0 and also when only bit 31 is set.
  if (bit == 31) return 0;
  int32_t width = 0;
  // This run may include bit 31. A gap ends it: 0x7E0 gives 6, 0x5 gives 1.
  while (bit < 32 && ((mask >> bit) & 1u) != 0) {
    ++width;
    ++bit;
  }
  return width;
}

int32_t KQBitMaskTop(uint32_t mask) {
  // Must come first, since __builtin_clz is undefined for 0.
  if (mask == 0) return -1;
  const int top = 31 - __builtin_clz(mask);
  return __builtin_popcount(mask) == 1 ? top : top + 1;
}

namespace {
constexpr std::array<uint8_t, 256> MakeReverseTable() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    uint8_t r = 0;
    for (int b = 0; b < 8; ++b)
      if (i & (1 << b)) r |= static_cast<uint8_t>(0x80 >> b);
    t[i] = r;
  }
  return t;
}
constexpr std::array<uint8_t, 256> kReverse = MakeReverseTable();
}  // namespace

void KQReverseBits8(uint8_t& b) { b = kReverse[b]; }

// Reverses each byte and also swaps the byte order, so bit 0 lands in bit 31.
void KQReverseBits32(uint32_t& v) {
  v = (static_cast<uint32_t>(kReverse[v & 0xFF]) << 24) |
      (static_cast<uint32_t>(kReverse[(v >> 8) & 0xFF]) << 16) |
      (static_cast<uint32_t>(kReverse[(v >> 16) & 0xFF]) << 8) | kReverse[v >> 24];
}

// Swaps only the low two bytes: 0x12345678 becomes 0x12347856.
uint32_t KQSwap16(uint32_t v) { return (v & 0xFFFF0000u) | ((v & 0xFF) << 8) | ((v >> 8) & 0xFF); }

void KQSwap16Array(void* p, size_t n) {
  auto* b = static_cast<uint8_t*>(p);
  for (size_t i = 0; i < n; ++i, b += 2) std::swap(b[0], b[1]);
}

// n counts 32-bit values, not bytes; memcpy lets p be unaligned.
void KQSwap32Array(void* p, size_t n) {
  auto* b = static_cast<uint8_t*>(p);
  for (size_t i = 0; i < n; ++i, b += 4) {
    uint32_t v;
    std::memcpy(&v, b, 4);
    v = __builtin_bswap32(v);
    std::memcpy(b, &v, 4);
  }
}

uint32_t KQSwap32(uint32_t v) { return __builtin_bswap32(v); }
uint64_t KQSwap64(uint64_t v) { return __builtin_bswap64(v); }

namespace {
// Square-and-multiply: for n = 5 it multiplies in base and base^4.
long double IntPow(long double base, uint64_t n) {
  long double r = 1;
  while (n) {
    if (n & 1) r *= base;
    base *= base;
    n >>= 1;
  }
  return r;
}
}  // namespace

double KQPower(double Base, double Exponent) {
  // Whole exponents avoid logarithms, so negative bases work; the bound keeps the cast in range.
  if (std::fabs(Exponent) < 2147483647.0 && Exponent == std::trunc(Exponent)) {
    const int64_t n = static_cast<int64_t>(Exponent);
    // Tested before the zero base, so 0 to the power 0 is 1.
    if (n == 0) return 1;
    if (Base == 0) return Base;
    if (n == 1) return Base;
    if (n == 2) return Base * Base;
    if (n > 2) return static_cast<double>(IntPow(Base, static_cast<uint64_t>(n)));
    if (n == -1) return 1 / Base;
    if (n == -2) return 1 / (Base * Base);
    return static_cast<double>(1 / IntPow(Base, static_cast<uint64_t>(-n)));
  }
  // A negative base gives NaN here, as its logarithm does.
  return static_cast<double>(std::exp2l(static_cast<long double>(Exponent) *
                                        std::log2l(static_cast<long double>(Base))));
}
