#pragma once

// The area resampler's row loops, built for the baseline processor
// (resample_area.cpp) and for AVX2 (resample_area_avx2.cpp, compiled with
// that set's flags). The bodies are kept in an anonymous namespace and
// always inlined, so that no out-of-line copy compiled for AVX2 stands in
// for the baseline one at link time. No FMA in either: contraction would
// change the sums.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace kq_area {

// One vertical piece added to a row of sums when every target column has
// exactly one horizontal segment (enlargements): sample i belongs to sum i,
// so the loop runs over plain arrays and the compiler makes vector code of
// it, in the same operations and order as the general loop.
struct TColumnStep {
  double* acc;
  const double *hm1, *h0, *h1, *h2;  // horizontal rows y - 1 .. y + 2
  const double* length;              // segment length per sample
  double vlen, v, most;
  const double* w;  // cubic weights of v, or null for linear
  size_t n;
};

namespace {
// Round to nearest, ties to even, of a value already within 0 .. 65535:
// adding and taking away 2^52 leaves exactly that rounding in the default
// mode, without the library call nearbyint costs on baseline processors.
inline double RoundSample(double v) {
  constexpr double kShift = 4503599627370496.0;  // 2^52
  return (v + kShift) - kShift;
}

[[gnu::always_inline]] inline void ColumnStepBody(const TColumnStep& s) {
  double* __restrict acc = s.acc;
  const double vlen = s.vlen, v = s.v, most = s.most;
  if (s.w) {
    const double w0 = s.w[0], w1 = s.w[1], w2 = s.w[2], w3 = s.w[3];
    for (size_t i = 0; i < s.n; ++i) {
      double x = s.hm1[i] * w0 + s.h0[i] * w1 + s.h1[i] * w2 + s.h2[i] * w3;
      x = x < 0 ? 0 : x;
      x = x > most ? most : x;
      acc[i] += x * (s.length[i] * vlen);
    }
  } else {
    for (size_t i = 0; i < s.n; ++i)
      acc[i] += ((1 - v) * s.h0[i] + v * s.h1[i]) * (s.length[i] * vlen);
  }
}

// A row of sums divided by the area and rounded into samples.
template <class T>
[[gnu::always_inline]] inline void StoreRowBody(T* __restrict d, const double* __restrict acc,
                                                double norm, double most, size_t n) {
  // Clamping first gives the same integer as rounding first: the limits are
  // whole numbers.
  for (size_t k = 0; k < n; ++k) d[k] = T(RoundSample(std::clamp(acc[k] / norm, 0.0, most)));
}
}  // namespace

void ColumnStepAvx2(const TColumnStep& s);
// Built for uint8_t and uint16_t samples.
template <class T>
void StoreRowAvx2(T* d, const double* acc, double norm, double most, size_t n);

// Reducing both ways, one vertical piece of the 24-bit row `row` added to
// the columns 0 .. cols - 1: a pixel's three samples and the next byte go
// into one vector, multiplied and added in the same operations and order as
// the scalar walk. Sums are kept four to a column in acc4; the fourth lane
// is never used. The columns must read whole 4-byte groups inside the row.
void RunStep24Avx2(double* acc4, const uint8_t* row, const int32_t* runStart,
                   const int32_t* runColumn, const double* runLength, double vlen, int32_t cols);

}  // namespace kq_area
