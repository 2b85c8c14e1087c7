// The motion blur's weighted sums for AVX-512, compiled with that set's
// flags (see CMakeLists.txt) and called only where KQProcessorRuns(kqvcAVX512).

#include "base/intrinsics.h"
#include "proc/sobel_motion_kernels.h"

namespace kq_sobel_motion {
namespace {
// Eight products, each rounded before its sum, as in the plain loop: the
// empty asm keeps the compiler from fusing them (a fused multiply-add
// rounds once).
inline __m512d Product8(const uint8_t* s, __m512d w) {
  __m512d p = _mm512_mul_pd(_mm512_cvtepi32_pd(_mm256_cvtepu8_epi32(
                                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)))),
                            w);
  asm("" : "+v"(p));
  return p;
}
}  // namespace

void AddWeightedAvx512(double* acc, const uint8_t* s, double w, size_t n) {
  const __m512d wv = _mm512_set1_pd(w);
  size_t j = 0;
  for (; j + 8 <= n; j += 8)
    _mm512_storeu_pd(acc + j, _mm512_add_pd(_mm512_loadu_pd(acc + j), Product8(s + j, wv)));
  AddWeightedPlain(acc + j, s + j, w, n - j);
}
void AddWeighted4Avx512(double* acc, const uint8_t* const* s, const double* w, size_t n) {
  const uint8_t *s0 = s[0], *s1 = s[1], *s2 = s[2], *s3 = s[3];
  const __m512d w0 = _mm512_set1_pd(w[0]), w1 = _mm512_set1_pd(w[1]), w2 = _mm512_set1_pd(w[2]),
                w3 = _mm512_set1_pd(w[3]);
  size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    __m512d a = _mm512_loadu_pd(acc + j);
    a = _mm512_add_pd(a, Product8(s0 + j, w0));
    a = _mm512_add_pd(a, Product8(s1 + j, w1));
    a = _mm512_add_pd(a, Product8(s2 + j, w2));
    a = _mm512_add_pd(a, Product8(s3 + j, w3));
    _mm512_storeu_pd(acc + j, a);
  }
  const uint8_t* rest[4] = {s0 + j, s1 + j, s2 + j, s3 + j};
  AddWeighted4Plain(acc + j, rest, w, n - j);
}
}  // namespace kq_sobel_motion
