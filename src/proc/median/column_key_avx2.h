#pragma once

// The end of a column key in 32-byte vectors, shared by the AVX2 key
// (kernels_avx2.cpp) and the AVX-512 one (kernels_avx512.cpp), each
// compiled with its set's flags. Kept in an anonymous namespace, so that
// each file keeps the copy built for its own set.

#include <cstdint>

#include "base/intrinsics.h"

namespace kq_median {
namespace {
// Bit i: whether byte i of the 32 at d equals want's.
inline uint32_t EqualBits32(const uint8_t* d, __m256i want) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(
      _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(d)), want)));
}
// A column key from its least distance (lo) and its six sides, each a
// byte a lane: the least of each, then the first slot at the least
// from top.
inline bool FinishColumnKeyAvx2(__m256i lo, const __m256i* side, const uint8_t* d, int32_t wy,
                                int32_t top, uint16_t* least, uint32_t* row, uint8_t* sides) {
  const __m256i ones = _mm256_set1_epi8(-1);
  // The least of each of the seven at once: neighbouring lanes of two
  // vectors interleaved and the pairs' lesser kept, halving the lanes each
  // vector's share holds, until one byte each is left.
  const __m256i one =
      _mm256_min_epu8(_mm256_unpacklo_epi8(lo, side[0]), _mm256_unpackhi_epi8(lo, side[0]));
  const __m256i two = _mm256_min_epu8(_mm256_unpacklo_epi8(side[1], side[2]),
                                      _mm256_unpackhi_epi8(side[1], side[2]));
  const __m256i three = _mm256_min_epu8(_mm256_unpacklo_epi8(side[3], side[4]),
                                        _mm256_unpackhi_epi8(side[3], side[4]));
  const __m256i four =
      _mm256_min_epu8(_mm256_unpacklo_epi8(side[5], ones), _mm256_unpackhi_epi8(side[5], ones));
  const __m256i oneTwo =
      _mm256_min_epu8(_mm256_unpacklo_epi16(one, two), _mm256_unpackhi_epi16(one, two));
  const __m256i threeFour =
      _mm256_min_epu8(_mm256_unpacklo_epi16(three, four), _mm256_unpackhi_epi16(three, four));
  __m256i all = _mm256_min_epu8(_mm256_unpacklo_epi32(oneTwo, threeFour),
                                _mm256_unpackhi_epi32(oneTwo, threeFour));
  all = _mm256_min_epu8(all, _mm256_shuffle_epi32(all, 0x4E));
  const __m128i least8 =
      _mm_min_epu8(_mm256_castsi256_si128(all), _mm256_extracti128_si256(all, 1));
  // Bytes: lo, side 0, 1, 2, 3, 4, 5, and a spare.
  uint8_t bytes[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), least8);
  const uint8_t l = bytes[0];
  if (l == 255) return false;
  *least = l;
  for (int k = 0; k < 6; ++k) sides[k] = bytes[k + 1];
  // The slots at the least, from top to the last, then from the first.
  const __m256i want = _mm256_set1_epi8(static_cast<char>(l));
  for (int32_t i = top & ~31; i < wy; i += 32) {
    uint32_t bits = EqualBits32(d + i, want);
    if (i < top) bits &= ~0u << (top - i);
    if (bits != 0) {
      *row = static_cast<uint32_t>(i + __builtin_ctz(bits) - top);
      return true;
    }
  }
  for (int32_t i = 0; i < top; i += 32) {
    const uint32_t bits = EqualBits32(d + i, want);
    if (bits != 0) {
      *row = static_cast<uint32_t>(i + __builtin_ctz(bits) + wy - top);
      return true;
    }
  }
  return false;  // not reached
}
}  // namespace
}  // namespace kq_median
