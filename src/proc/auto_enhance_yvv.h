#pragma once

// The recursive Gaussian's pass over lines blurred side by side, built for
// AVX2 in auto_enhance_avx2.cpp and for AVX-512 in auto_enhance_avx512.cpp
// (each compiled with its set's flags); the baseline form is in
// auto_enhance.cpp.

#include <cstddef>
#include <cstdint>

namespace kq_yvv {
// Lines blurred side by side, and the state of a pass over them: the last
// three results of every line.
constexpr int32_t kLanes = 16;
struct TState {
  double w[3][kLanes];
};
// The recursion's coefficients: result = B x + b1 y1 + b2 y2 + b3 y3.
struct TCoefficients {
  double B, b1, b2, b3;
};
// One pass over Count values of the lanes, the first at In and each Step
// floats on; with Write, value i's result to Out[i * Step].
template <bool Write>
void PassAvx2(const TCoefficients& f, const float* in, float* out, ptrdiff_t step, size_t count,
              TState& s);
template <bool Write>
void PassAvx512(const TCoefficients& f, const float* in, float* out, ptrdiff_t step, size_t count,
                TState& s);
}  // namespace kq_yvv
