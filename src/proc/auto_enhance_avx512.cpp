// The recursive Gaussian's pass for AVX-512, compiled with that set's flags
// (see CMakeLists.txt) and called only where KQProcessorRuns(kqvcAVX512).

#include "base/intrinsics.h"
#include "proc/auto_enhance_yvv.h"

namespace kq_yvv {
namespace {
// A step of eight lanes: ((B x + b1 y1) + b2 y2) + b3 y3, as the baseline
// sums it. The empty asm keeps the compiler from fusing a product into its
// sum (a fused multiply-add rounds once).
inline __m512d Step8(__m512d x, __m512d y1, __m512d y2, __m512d y3, const __m512d* k) {
  __m512d p0 = _mm512_mul_pd(k[0], x), p1 = _mm512_mul_pd(k[1], y1);
  asm("" : "+v"(p0), "+v"(p1));
  __m512d p2 = _mm512_mul_pd(k[2], y2), p3 = _mm512_mul_pd(k[3], y3);
  asm("" : "+v"(p2), "+v"(p3));
  return _mm512_add_pd(_mm512_add_pd(_mm512_add_pd(p0, p1), p2), p3);
}
}  // namespace

template <bool Write>
void PassAvx512(const TCoefficients& f, const float* in, float* out, ptrdiff_t step, size_t count,
                TState& s) {
  static_assert(kLanes == 16);
  const __m512d k[4] = {_mm512_set1_pd(f.B), _mm512_set1_pd(f.b1), _mm512_set1_pd(f.b2),
                        _mm512_set1_pd(f.b3)};
  __m512d w1[2], w2[2], w3[2];
  for (int j = 0; j < 2; ++j)
    w1[j] = _mm512_loadu_pd(&s.w[0][8 * j]), w2[j] = _mm512_loadu_pd(&s.w[1][8 * j]),
    w3[j] = _mm512_loadu_pd(&s.w[2][8 * j]);
  for (size_t i = 0; i < count; ++i, in += step) {
    for (int j = 0; j < 2; ++j) {
      const __m512d v = Step8(_mm512_cvtps_pd(_mm256_loadu_ps(in + 8 * j)), w1[j], w2[j], w3[j], k);
      if constexpr (Write) _mm256_storeu_ps(out + 8 * j, _mm512_cvtpd_ps(v));
      w3[j] = w2[j], w2[j] = w1[j], w1[j] = v;
    }
    if constexpr (Write) out += step;
  }
  for (int j = 0; j < 2; ++j)
    _mm512_storeu_pd(&s.w[0][8 * j], w1[j]), _mm512_storeu_pd(&s.w[1][8 * j], w2[j]),
        _mm512_storeu_pd(&s.w[2][8 * j], w3[j]);
}
template void PassAvx512<false>(const TCoefficients&, const float*, float*, ptrdiff_t, size_t,
                                TState&);
template void PassAvx512<true>(const TCoefficients&, const float*, float*, ptrdiff_t, size_t,
                               TState&);
}  // namespace kq_yvv
