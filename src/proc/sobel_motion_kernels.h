#pragma once

// The motion blur's weighted sums, built for the baseline processor
// (sobel_motion.cpp), for AVX2 (sobel_motion_avx2.cpp) and for AVX-512
// (sobel_motion_avx512.cpp), each compiled with its set's flags. The bodies
// are kept in an anonymous namespace and always inlined, so that no
// out-of-line copy compiled for a wider set stands in for the baseline one
// at link time. No fused multiply-add in any build, so each pixel's sum is
// the one a plain loop makes.

#include <cstddef>
#include <cstdint>

namespace kq_sobel_motion {
namespace {
// acc[j] += w x s[j] over n bytes.
[[gnu::always_inline]] inline void AddWeightedBody(double* acc, const uint8_t* s, double w,
                                                   size_t n) {
  for (size_t j = 0; j < n; ++j) acc[j] += s[j] * w;
}
// Four weights in their order over n bytes: each sum is loaded and stored
// once for the four, and grows as four single passes would grow it.
[[gnu::always_inline]] inline void AddWeighted4Body(double* acc, const uint8_t* const* s,
                                                    const double* w, size_t n) {
  const uint8_t *s0 = s[0], *s1 = s[1], *s2 = s[2], *s3 = s[3];
  const double w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3];
  for (size_t j = 0; j < n; ++j) {
    double a = acc[j];
    a += s0[j] * w0;
    a += s1[j] * w1;
    a += s2[j] * w2;
    a += s3[j] * w3;
    acc[j] = a;
  }
}
}  // namespace

void AddWeightedPlain(double* acc, const uint8_t* s, double w, size_t n);
void AddWeighted4Plain(double* acc, const uint8_t* const* s, const double* w, size_t n);
void AddWeightedAvx2(double* acc, const uint8_t* s, double w, size_t n);
void AddWeighted4Avx2(double* acc, const uint8_t* const* s, const double* w, size_t n);
// Eight columns at a time; the columns past the last eight go through the
// plain build.
void AddWeightedAvx512(double* acc, const uint8_t* s, double w, size_t n);
void AddWeighted4Avx512(double* acc, const uint8_t* const* s, const double* w, size_t n);
}  // namespace kq_sobel_motion
