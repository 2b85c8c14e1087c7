// The perspective warp's row map for AVX, compiled with that set's flags
// (see CMakeLists.txt) and called only where KQProcessorRuns(kqvcAVX).

#include "base/intrinsics.h"
#include "convert/perspective_rows.h"

namespace kq_quad {
// Four columns a step: the same IEEE operations in the same order (no fused
// multiply-add), so every lane gives the bits the scalar path gives.
void MapRowAvx(const TQuadRowMap& m, const double* xs, int32_t n, int32_t* px, int32_t* py) {
  const __m256d i1 = _mm256_set1_pd(m.i1), i4 = _mm256_set1_pd(m.i4), i7 = _mm256_set1_pd(m.i7);
  const __m256d ru = _mm256_set1_pd(m.ru), rv = _mm256_set1_pd(m.rv), rw = _mm256_set1_pd(m.rw);
  const __m256d sw = _mm256_set1_pd(m.SW), sh = _mm256_set1_pd(m.SH);
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0), half = _mm256_set1_pd(0.5);
  int32_t k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m256d x = _mm256_loadu_pd(xs + k);
    __m256d w = _mm256_add_pd(_mm256_mul_pd(i7, x), rw);
    w = _mm256_blendv_pd(w, one, _mm256_cmp_pd(w, zero, _CMP_EQ_OQ));
    const __m256d u = _mm256_div_pd(_mm256_add_pd(_mm256_mul_pd(i1, x), ru), w);
    const __m256d v = _mm256_div_pd(_mm256_add_pd(_mm256_mul_pd(i4, x), rv), w);
    const __m256d fx = _mm256_add_pd(_mm256_mul_pd(sw, u), half);
    const __m256d fy = _mm256_add_pd(_mm256_mul_pd(sh, v), half);
    const __m256d ok = _mm256_and_pd(
        _mm256_and_pd(_mm256_cmp_pd(fx, zero, _CMP_GE_OQ), _mm256_cmp_pd(fx, sw, _CMP_LT_OQ)),
        _mm256_and_pd(_mm256_cmp_pd(fy, zero, _CMP_GE_OQ), _mm256_cmp_pd(fy, sh, _CMP_LT_OQ)));
    const int mask = _mm256_movemask_pd(ok);
    if (mask == 0) {
      for (int j = 0; j < 4; ++j) px[k + j] = py[k + j] = -1;
      continue;
    }
    // Only lanes inside the source are read: the others may not convert.
    const __m256d fxs = _mm256_blendv_pd(zero, fx, ok), fys = _mm256_blendv_pd(zero, fy, ok);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px + k), _mm256_cvttpd_epi32(fxs));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(py + k), _mm256_cvttpd_epi32(fys));
    if (mask != 15)
      for (int j = 0; j < 4; ++j)
        if (!((mask >> j) & 1)) px[k + j] = py[k + j] = -1;
  }
  for (; k < n; ++k) MapColumn(m, xs[k], px[k], py[k]);
}
}  // namespace kq_quad
