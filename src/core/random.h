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
