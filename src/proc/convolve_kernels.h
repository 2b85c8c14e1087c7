#pragma once

// The convolution's inner loop, built for the baseline processor
// (convolve.cpp) and for AVX2 (convolve_avx2.cpp, compiled with that set's
// flags). The body is kept in an anonymous namespace and always inlined, so
// that no out-of-line copy compiled for AVX2 stands in for the baseline one
// at link time.

#include <cstddef>

namespace kq_convolve {
namespace {
// acc += w x s over n samples. No fused multiply-add in either build: each
// product is rounded before it is added.
[[gnu::always_inline]] inline void AddScaledBody(double* acc, const double* s, double w, size_t n) {
  for (size_t j = 0; j < n; ++j) acc[j] += w * s[j];
}
}  // namespace

void AddScaledAvx2(double* acc, const double* s, double w, size_t n);
}  // namespace kq_convolve
