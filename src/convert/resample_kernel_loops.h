#pragma once

// The kernel resampler's row loops, built for the baseline processor
// (resample_kernel.cpp) and for AVX2 (resample_kernel_avx2.cpp, compiled
// with that set's flags). The bodies are kept in an anonymous namespace and
// always inlined, so that no out-of-line copy compiled for AVX2 stands in
// for the baseline one at link time.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kq_kernel_loops {
namespace {
// sum div total, clamped to 0..maxValue, without a division per sample:
// (sum + 0.5) / total lies at least 0.5 / total away from any integer, far
// beyond the error of the product with the reciprocal. Clamping the product
// before truncating gives the same value as testing the sum (a sum <= 0 gives
// less than 1, a sum >= (maxValue + 1) x total at least maxValue), and lets
// the compiler turn a row of them into vector code.
template <class A>
[[gnu::always_inline]] inline int32_t Quotient(A sum, double reciprocal, int32_t maxValue) {
  const double q = std::clamp((double(sum) + 0.5) * reciprocal, 0.0, double(maxValue));
  return int32_t(q);
}

// acc += row x w over n samples: the inner loop of the vertical pass.
template <class T, class A>
[[gnu::always_inline]] inline void AccumulateBody(A* acc, const T* row, A w, size_t n) {
  for (size_t x = 0; x < n; ++x) acc[x] += A(row[x]) * w;
}
// out = acc div total for a whole row, one reciprocal for all samples.
template <class T, class A>
[[gnu::always_inline]] inline void DivideRowBody(T* out, const A* acc, double rc, int32_t maxValue,
                                                 size_t n) {
  for (size_t x = 0; x < n; ++x) out[x] = T(Quotient(acc[x], rc, maxValue));
}
// The same with a reciprocal per sample.
template <class T, class A>
[[gnu::always_inline]] inline void DivideEachBody(T* out, const A* acc, const double* rc,
                                                  int32_t maxValue, size_t n) {
  for (size_t x = 0; x < n; ++x) out[x] = T(Quotient(acc[x], rc[x], maxValue));
}
[[gnu::always_inline]] inline void ShiftOutBody(uint8_t* out, const int32_t* acc, size_t n) {
  for (size_t x = 0; x < n; ++x) out[x] = uint8_t(std::clamp(acc[x] >> 8, 0, 255));
}
}  // namespace

// Built for uint8_t and uint16_t samples with int32_t and int64_t sums.
template <class T, class A>
void AccumulateAvx2(A* acc, const T* row, A w, size_t n);
template <class T, class A>
void DivideRowAvx2(T* out, const A* acc, double rc, int32_t maxValue, size_t n);
template <class T, class A>
void DivideEachAvx2(T* out, const A* acc, const double* rc, int32_t maxValue, size_t n);
void ShiftOutAvx2(uint8_t* out, const int32_t* acc, size_t n);

// The horizontal pass of 8-bit samples with 16-bit products (AVX2): the row
// in planes of 16-bit samples, each target column's weights as 16-bit values
// padded with zeros to whole vectors of 16 taps, pairs of products summed by
// one instruction. Integer sums, so the same values as the plain pass.
struct TPackedTaps {
  int32_t chunks = 0;           // vectors of 16 taps per column; 0: not usable
  std::vector<int16_t> weight;  // column i's at i x chunks x 16
  std::vector<double> recip;    // 1 / the column's total, in whole groups of eight
  std::vector<int32_t> left;    // the dense taps' first column, 0 past the row
};
// Row s of srcW pixels of C samples filtered into o (width x C samples).
// planes holds C planes of srcW + 16 samples whose last 16 stay 0 (reads
// past a column's taps meet zero weights there).
void HorizontalMaddAvx2(const uint8_t* s, int32_t C, const TPackedTaps& p, int32_t width,
                        int32_t srcW, int16_t* planes, uint8_t* o);

// The vertical pass of 8-bit rows with 16-bit products (AVX2): rows taken in
// pairs, their samples interleaved so that one instruction multiplies both
// by their weights and adds the products; sixteen samples a step summed over
// all rows in registers. acc[x] = sum of rows[k][x] x weight[k]: integer sums,
// so the same values as the plain accumulation. Weights must fit in 16 bits;
// at most kMaddRows rows.
constexpr int32_t kMaddRows = 128;
void VerticalMaddAvx2(const uint8_t* const* rows, const int32_t* weight, int32_t n, size_t width,
                      int32_t* acc);
}  // namespace kq_kernel_loops
