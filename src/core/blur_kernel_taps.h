#pragma once

// The blur's tap loops, built for the baseline processor (blur_kernel.cpp)
// and for AVX2 (blur_kernel_avx2.cpp, compiled with that set's flags). The
// bodies are kept in an anonymous namespace and always inlined, so that no
// out-of-line copy compiled for AVX2 stands in for the baseline one at link
// time. The sums are exact either way, so both give the same bytes.

#include <cstddef>

namespace kq_blur {
namespace {
[[gnu::always_inline]] inline void CentreBody(float* acc, const float* s, float w, size_t n) {
  for (size_t j = 0; j < n; ++j) acc[j] = 32768.0f + w * s[j];
}
[[gnu::always_inline]] inline void PairBody(float* acc, const float* a, const float* b, float w,
                                            size_t n) {
  for (size_t j = 0; j < n; ++j) acc[j] += w * (a[j] + b[j]);
}
}  // namespace

void CentreAvx2(float* acc, const float* s, float w, size_t n);
void PairAvx2(float* acc, const float* a, const float* b, float w, size_t n);
}  // namespace kq_blur
