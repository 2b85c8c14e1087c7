// The recursive Gaussian's pass for AVX2, compiled with that set's flags
// (see CMakeLists.txt) and called only where KQProcessorRuns(kqvcAVX2).

#include "base/intrinsics.h"
#include "proc/auto_enhance_yvv.h"

namespace kq_yvv {
namespace {
// A step of four lanes: ((B x + b1 y1) + b2 y2) + b3 y3, as the baseline
// sums it. The empty asm keeps the compiler from fusing a product into its
// sum (a fused multiply-add rounds once).
inline __m256d Step4(__m256d x, __m256d y1, __m256d y2, __m256d y3, const __m256d* k) {
  __m256d p0 = _mm256_mul_pd(k[0], x), p1 = _mm256_mul_pd(k[1], y1);
  asm("" : "+x"(p0), "+x"(p1));
  __m256d p2 = _mm256_mul_pd(k[2], y2), p3 = _mm256_mul_pd(k[3], y3);
  asm("" : "+x"(p2), "+x"(p3));
  return _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(p0, p1), p2), p3);
}
}  // namespace

template <bool Write>
void PassAvx2(const TCoefficients& f, const float* in, float* out, ptrdiff_t step, size_t count,
              TState& s) {
  static_assert(kLanes == 16);
  const __m256d k[4] = {_mm256_set1_pd(f.B), _mm256_set1_pd(f.b1), _mm256_set1_pd(f.b2),
                        _mm256_set1_pd(f.b3)};
  __m256d w1[4], w2[4], w3[4];
  for (int j = 0; j < 4; ++j)
    w1[j] = _mm256_loadu_pd(&s.w[0][4 * j]), w2[j] = _mm256_loadu_pd(&s.w[1][4 * j]),
    w3[j] = _mm256_loadu_pd(&s.w[2][4 * j]);
  for (size_t i = 0; i < count; ++i, in += step) {
    for (int j = 0; j < 4; ++j) {
      const __m256d v = Step4(_mm256_cvtps_pd(_mm_loadu_ps(in + 4 * j)), w1[j], w2[j], w3[j], k);
      if constexpr (Write) _mm_storeu_ps(out + 4 * j, _mm256_cvtpd_ps(v));
      w3[j] = w2[j], w2[j] = w1[j], w1[j] = v;
    }
    if constexpr (Write) out += step;
  }
  for (int j = 0; j < 4; ++j)
    _mm256_storeu_pd(&s.w[0][4 * j], w1[j]), _mm256_storeu_pd(&s.w[1][4 * j], w2[j]),
        _mm256_storeu_pd(&s.w[2][4 * j], w3[j]);
}
template void PassAvx2<false>(const TCoefficients&, const float*, float*, ptrdiff_t, size_t,
                              TState&);
template void PassAvx2<true>(const TCoefficients&, const float*, float*, ptrdiff_t, size_t,
                             TState&);
}  // namespace kq_yvv
