#pragma once

// A small deterministic generator (xorshift128) whose sequence depends only
// on its seed, so that an operation can reproduce it.

#include <cstdint>
#include <string_view>

#include "platform/object.h"

class TKQRandomGenerator : public TObject {
 public:
  explicit TKQRandomGenerator(uint32_t Seed);
  explicit TKQRandomGenerator(std::string_view Seed);
  TKQRandomGenerator(uint32_t Seed1, uint32_t Seed2, uint32_t Seed3, uint32_t Seed4);

  uint32_t NextDWORD();
  // Two draws: the first is the low word, the second the high word.
  int64_t NextINT64();

 private:
  uint32_t x = 123456789, y = 362436069, z = 521288629, w = 88675123;
};

// The process-wide generator behind the runtime's Random: a 32-bit linear
// congruential sequence (seed := seed x 0x08088405 + 1) whose seed callers
// may read and set, so that an effect can replay a pattern and restore the
// sequence it interrupted. Any thread; the seed is one atomic word.
uint32_t KQRandSeed();
void KQSetRandSeed(uint32_t Seed);
// A uniform integer in 0 .. Range - 1; 0 when Range is 0 or negative.
int32_t KQRandom(int32_t Range);
// A uniform number in [0, 1).
double KQRandomFloat();
// Seeds the generator from the tick count (which tests may freeze).
void KQRandomize();

// Sets the seed for its lifetime and puts the saved one back on every path.
class TKQRandSeedScope {
 public:
  explicit TKQRandSeedScope(uint32_t Seed) : fSaved(KQRandSeed()) { KQSetRandSeed(Seed); }
  ~TKQRandSeedScope() { KQSetRandSeed(fSaved); }
  TKQRandSeedScope(const TKQRandSeedScope&) = delete;
  TKQRandSeedScope& operator=(const TKQRandSeedScope&) = delete;

 private:
  uint32_t fSaved;
};
