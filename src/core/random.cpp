/*
 * Draws pseudo-random numbers from two unrelated sources. TKQRandomGenerator keeps four words of
 * its own, while the KQRandom functions step one process-wide atomic seed.
 */
#include "core/random.h"

#include <atomic>

#include "platform/input.h"

// Seed 0 leaves the four default words as they are.
TKQRandomGenerator::TKQRandomGenerator(uint32_t Seed)
    : x(Seed ^ 123456789u),
      y((Seed << 8) ^ 362436069u),
      z((Seed << 16) ^ 521288629u),
      w((Seed << 24) ^ 88675123u) {}

// XORs onto the member defaults, so an empty string gives the same sequence as seed 0.
TKQRandomGenerator::TKQRandomGenerator(std::string_view Seed) {
  for (unsigned char b : Seed) {
    x ^= b;
    y ^= static_cast<uint32_t>(b) << 8;
    z ^= static_cast<uint32_t>(b) << 16;
    w ^= static_cast<uint32_t>(b) << 24;
  }
}

// At least one word must be nonzero, or every draw is 0.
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
  // Separate statements fix the order of the draws.
  const uint64_t lo = NextDWORD();
  const uint64_t hi = NextDWORD();
  return static_cast<int64_t>((hi << 32) | lo);
}

namespace {

std::atomic<uint32_t> gRandSeed{0};

// Advances the seed once and answers the new value.
uint32_t NextSeed() {
  uint32_t old = gRandSeed.load(std::memory_order_relaxed);
  uint32_t next;
  do {
    next = old * 0x08088405u + 1u;
  } while (!gRandSeed.compare_exchange_weak(old, next, std::memory_order_relaxed));
  return next;
}

}  // namespace

uint32_t KQRandSeed() {
  return gRandSeed.load(std::memory_order_relaxed);
}

void KQSetRandSeed(uint32_t Seed) {
  gRandSeed.store(Seed, std::memory_order_relaxed);
}

int32_t KQRandom(int32_t Range) {
  // Advances even for an empty range.
  const uint32_t s = NextSeed();
  if (Range <= 0) return 0;
  // The high word scales the seed: 0x80000000 with Range 10 gives 5.
  return static_cast<int32_t>((static_cast<uint64_t>(s) * static_cast<uint32_t>(Range)) >> 32);
}

double KQRandomFloat() {
  return static_cast<double>(NextSeed()) / 4294967296.0;
}

void KQRandomize() {
  KQSetRandSeed(GetTickCount());
}
