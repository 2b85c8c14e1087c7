// The median filter's kernels for AVX-512, compiled with that set's flags
// (see CMakeLists.txt) and called only where KQProcessorRuns(kqvcAVX512).

#include "proc/median/column_key_avx2.h"
#include "proc/median/median_kernels.h"

namespace kq_median {
// 64 rows a step, the sides kept through masks. Loads are masked to the
// window's rows (a column's runs need not reach a multiple of 64); the
// distances stored past them are 255, as far as d holds (s + 32 bytes).
bool ColumnKey8Avx512(const uint8_t* p, int32_t s, const uint8_t* m, int32_t wy, int32_t top,
                      uint8_t* d, uint16_t* least, uint32_t* row, uint8_t* sides) {
  const __m512i mean[3] = {_mm512_set1_epi8(static_cast<char>(m[0])),
                           _mm512_set1_epi8(static_cast<char>(m[1])),
                           _mm512_set1_epi8(static_cast<char>(m[2]))};
  const __m512i ones = _mm512_set1_epi8(-1);
  __m512i lo = ones;
  __m512i side[6];
  for (__m512i& v : side) v = ones;
  for (int32_t i = 0; i < wy; i += 64) {
    const __mmask64 rows = wy - i >= 64 ? ~__mmask64{0} : (__mmask64{1} << (wy - i)) - 1;
    __mmask64 above[3], below[3];
    __m512i apart[3];
    for (int c = 0; c < 3; ++c) {
      const __m512i x = _mm512_maskz_loadu_epi8(
          rows, p + static_cast<size_t>(c) * static_cast<size_t>(s) + static_cast<size_t>(i));
      above[c] = _mm512_mask_cmpgt_epu8_mask(rows, x, mean[c]);
      below[c] = _mm512_mask_cmplt_epu8_mask(rows, x, mean[c]);
      apart[c] = _mm512_or_si512(_mm512_subs_epu8(x, mean[c]), _mm512_subs_epu8(mean[c], x));
    }
    const __m512i v = _mm512_mask_mov_epi8(
        ones, rows, _mm512_adds_epu8(_mm512_adds_epu8(apart[0], apart[1]), apart[2]));
    _mm512_storeu_si512(d + i, v);  // i is at most s - 32
    lo = _mm512_min_epu8(lo, v);
    for (int c = 0; c < 3; ++c) {
      side[2 * c] = _mm512_mask_min_epu8(side[2 * c], above[c], side[2 * c], v);
      side[2 * c + 1] = _mm512_mask_min_epu8(side[2 * c + 1], below[c], side[2 * c + 1], v);
    }
  }
  // Each to 32 bytes, then finished as the 32-row key is.
  const __m256i lo32 =
      _mm256_min_epu8(_mm512_castsi512_si256(lo), _mm512_extracti64x4_epi64(lo, 1));
  __m256i side32[6];
  for (int k = 0; k < 6; ++k)
    side32[k] =
        _mm256_min_epu8(_mm512_castsi512_si256(side[k]), _mm512_extracti64x4_epi64(side[k], 1));
  return FinishColumnKeyAvx2(lo32, side32, d, wy, top, least, row, sides);
}
}  // namespace kq_median
