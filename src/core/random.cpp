#include "core/random.h"

TKQRandomGenerator::TKQRandomGenerator(uint32_t Seed)
    : x(Seed ^ 123456789u),
      y((Seed << 8) ^ 362436069u),
      z((Seed << 16) ^ 521288629u),
      w((Seed << 24) ^ 88675123u) {}

TKQRandomGenerator::TKQRandomGenerator(std::string_view Seed) {
  for (unsigned char b : Seed) {
    x ^= b;
    y ^= static_cast<uint32_t>(b) << 8;
    z ^= static_cast<uint32_t>(b) << 16;
    w ^= static_cast<uint32_t>(b) << 24;
  }
}

TKQRandomGenerator::TKQRandomGenerator(uint32_t Seed1, uint32_t Seed2, uint32_t Seed3,
                                       uint32_t Seed4)
    : x(Seed1), y(Seed2), z(Seed3), w(Seed4) {}

uint32_t TKQRandomGenerator::NextDWORD() {
  const uint32_t t = x ^ (x << 11);
  x = y;
  y = z;
  z = w;
  w = w ^ (w >> 19) ^ t ^ (t >> 8);
  return w;
}

int64_t TKQRandomGenerator::NextINT64() {
  const uint64_t lo = NextDWORD();
  const uint64_t hi = NextDWORD();
  return static_cast<int64_t>((hi << 32) | lo);
}
