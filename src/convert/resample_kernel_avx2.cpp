// The kernel resampler's row loops for AVX2, compiled with that set's flags
// (see CMakeLists.txt) and called only where KQProcessorRuns(kqvcAVX2).

#include "base/intrinsics.h"
#include "convert/resample_kernel_loops.h"

namespace kq_kernel_loops {
template <class T, class A>
void AccumulateAvx2(A* acc, const T* row, A w, size_t n) {
  // The body adds to acc rather than overwriting it, so the caller must clear acc before the first
  // row of a sum.
  AccumulateBody(acc, row, w, n);
}
template <class T, class A>
void DivideRowAvx2(T* out, const A* acc, double rc, int32_t maxValue, size_t n) {
  DivideRowBody(out, acc, rc, maxValue, n);
}
template <class T, class A>
void DivideEachAvx2(T* out, const A* acc, const double* rc, int32_t maxValue, size_t n) {
  DivideEachBody(out, acc, rc, maxValue, n);
}
// The template definitions are visible only here, so other files can link just the pairs of sample
// and sum type listed below; a new pair needs its own line.
#define KQ_RESAMPLE_LOOPS(T, A)                                             \
  template void AccumulateAvx2<T, A>(A*, const T*, A, size_t);              \
  template void DivideRowAvx2<T, A>(T*, const A*, double, int32_t, size_t); \
  template void DivideEachAvx2<T, A>(T*, const A*, const double*, int32_t, size_t);
KQ_RESAMPLE_LOOPS(uint8_t, int32_t)
KQ_RESAMPLE_LOOPS(uint8_t, int64_t)
KQ_RESAMPLE_LOOPS(uint16_t, int32_t)
KQ_RESAMPLE_LOOPS(uint16_t, int64_t)
#undef KQ_RESAMPLE_LOOPS
void ShiftOutAvx2(uint8_t* out, const int32_t* acc, size_t n) {
  ShiftOutBody(out, acc, n);
}

namespace {
// Eight columns' sums of one plane, Chunks vectors of 16 taps each
// (0: p.chunks), divided by the columns' totals as Quotient does and
// returned as eight 32-bit samples.
template <int Chunks>
[[gnu::always_inline]] inline __m256i GroupMadd(const int16_t* pl, const int32_t* left,
                                                const int16_t* w, int32_t chunks,
                                                const double* rc) {
  // A Chunks above 0 makes the count a compile-time constant, so the inner loop can be unrolled.
  // The count must be at least 1, as the first vector is loaded before that loop tests anything.
  const int32_t n = Chunks > 0 ? Chunks : chunks;
  const size_t per = size_t(n) * 16;
  __m256i v[8];
  // All eight columns are computed however few the caller keeps, so left, w and rc must be filled
  // up to a whole group of eight.
  for (int32_t j = 0; j < 8; ++j) {
    const int16_t* src = pl + left[j];
    const int16_t* wj = w + size_t(j) * per;
    v[j] = _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wj)));
    for (int32_t k = 1; k < n; ++k)
      v[j] = _mm256_add_epi32(
          v[j],
          _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 16 * k)),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wj + 16 * k))));
  }
  // Eight vectors of partial sums into one vector of eight totals.
  const __m256i a0 = _mm256_hadd_epi32(v[0], v[1]), a1 = _mm256_hadd_epi32(v[2], v[3]);
  const __m256i a2 = _mm256_hadd_epi32(v[4], v[5]), a3 = _mm256_hadd_epi32(v[6], v[7]);
  const __m256i b0 = _mm256_hadd_epi32(a0, a1), b1 = _mm256_hadd_epi32(a2, a3);
  // After two rounds of hadd, b0 holds columns 0-3 and b1 columns 4-7, with the sums from the
  // vectors' low halves in the low lane and those from the high halves in the high lane. Selector
  // 0x20 gathers the low lanes, 0x31 the high ones, and adding them completes the totals in column
  // order.
  const __m256i r = _mm256_add_epi32(_mm256_permute2x128_si256(b0, b1, 0x20),
                                     _mm256_permute2x128_si256(b0, b1, 0x31));
  // (sum + 0.5) x reciprocal, clamped to 0 .. 255, truncated.
  const __m256d half = _mm256_set1_pd(0.5), zero = _mm256_setzero_pd(),
                most = _mm256_set1_pd(255.0);
  // With total 10, sum 39 gives 39.5 x 0.1 = 3.95 and so 3, sum 40 gives 4.05 and so 4. The half
  // keeps a reciprocal rounded slightly low from turning an exact 4 into 3.
  const __m256d qLo = _mm256_mul_pd(
      _mm256_add_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(r)), half), _mm256_loadu_pd(rc));
  const __m256d qHi =
      _mm256_mul_pd(_mm256_add_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(r, 1)), half),
                    _mm256_loadu_pd(rc + 4));
  const __m128i iLo = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(qLo, zero), most));
  const __m128i iHi = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(qHi, zero), most));
  return _mm256_set_m128i(iHi, iLo);
}

template <int Chunks>
void HorizontalMaddOf(const uint8_t* __restrict s, int32_t C, const TPackedTaps& p, int32_t width,
                      int32_t srcW, int16_t* planes, uint8_t* __restrict o) {
  const size_t planeLen = size_t(srcW) + 16;
  // Three-sample pixels are split so that a column's taps lie side by side in one plane; the other
  // branch widens a single plane.
  if (C == 3) {
    int16_t* __restrict b = planes;
    int16_t* __restrict g = planes + planeLen;
    int16_t* __restrict r = planes + 2 * planeLen;
    for (int32_t x = 0; x < srcW; ++x, s += 3) b[x] = s[0], g[x] = s[1], r[x] = s[2];
  } else {
    int16_t* __restrict pl = planes;
    for (int32_t x = 0; x < srcW; ++x) pl[x] = s[x];
  }
  const size_t per = size_t(p.chunks) * 16;
  alignas(32) int32_t out[8];
  for (int32_t i0 = 0; i0 < width; i0 += 8) {
    // A width of 21 gives groups at 0, 8 and 16, the last with n = 5: GroupMadd still returns
    // eight values, and the surplus three are not written out.
    const int32_t n = std::min(8, width - i0);
    const int32_t* left = p.left.data() + i0;
    const int16_t* w = p.weight.data() + size_t(i0) * per;
    const double* rc = p.recip.data() + i0;
    if (C == 3 && n == 8) {
      // Three planes into interleaved samples: 24 bytes of output.
      const __m256i q0 = GroupMadd<Chunks>(planes, left, w, p.chunks, rc);
      const __m256i q1 = GroupMadd<Chunks>(planes + planeLen, left, w, p.chunks, rc);
      const __m256i q2 = GroupMadd<Chunks>(planes + 2 * planeLen, left, w, p.chunks, rc);
      alignas(32) int32_t b[8], g[8], r[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(b), q0);
      _mm256_store_si256(reinterpret_cast<__m256i*>(g), q1);
      _mm256_store_si256(reinterpret_cast<__m256i*>(r), q2);
      uint8_t* d = o + size_t(i0) * 3;
      for (int32_t j = 0; j < 8; ++j, d += 3)
        d[0] = uint8_t(b[j]), d[1] = uint8_t(g[j]), d[2] = uint8_t(r[j]);
      continue;
    }
    for (int32_t c = 0; c < C; ++c) {
      _mm256_store_si256(reinterpret_cast<__m256i*>(out),
                         GroupMadd<Chunks>(planes + size_t(c) * planeLen, left, w, p.chunks, rc));
      for (int32_t j = 0; j < n; ++j) o[size_t(i0 + j) * size_t(C) + size_t(c)] = uint8_t(out[j]);
    }
  }
}

}  // namespace

void HorizontalMaddAvx2(const uint8_t* s, int32_t C, const TPackedTaps& p, int32_t width,
                        int32_t srcW, int16_t* planes, uint8_t* o) {
  // Chunks must equal p.chunks or be 0, since GroupMadd steps through the weights by its own count
  // while HorizontalMaddOf finds each group's start by p.chunks.
  switch (p.chunks) {
    case 1:
      return HorizontalMaddOf<1>(s, C, p, width, srcW, planes, o);
    case 2:
      return HorizontalMaddOf<2>(s, C, p, width, srcW, planes, o);
    case 3:
      return HorizontalMaddOf<3>(s, C, p, width, srcW, planes, o);
    default:
      return HorizontalMaddOf<0>(s, C, p, width, srcW, planes, o);
  }
}

void VerticalMaddAvx2(const uint8_t* const* rows, const int32_t* weight, int32_t n, size_t width,
                      int32_t* acc) {
  // Rounded up: five rows make three pairs, the last with a zero weight for its absent row. n must
  // not exceed kMaddRows, which sizes pw.
  const int32_t pairs = (n + 1) / 2;
  // Weights of row pair j as (w[2j], w[2j + 1]) in each 32-bit lane.
  __m256i pw[kMaddRows / 2];
  for (int32_t j = 0; j < pairs; ++j) {
    const int32_t w0 = weight[2 * j], w1 = 2 * j + 1 < n ? weight[2 * j + 1] : 0;
    // The casts to 16 bits keep a negative w0's sign bits out of the upper half: weights 3 and -2
    // pack to 0xFFFE0003.
    pw[j] = _mm256_set1_epi32(int32_t(uint32_t(uint16_t(w0)) | (uint32_t(uint16_t(w1)) << 16)));
  }
  size_t x = 0;
  for (; x + 16 <= width; x += 16) {
    __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
    for (int32_t j = 0; j < pairs; ++j) {
      const uint8_t* r0 = rows[2 * j];
      const uint8_t* r1 = 2 * j + 1 < n ? rows[2 * j + 1] : r0;  // weighs 0
      const __m256i a =
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + x)));
      const __m256i b =
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + x)));
      lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), pw[j]));
      hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), pw[j]));
    }
    // The unpacking interleaves within 128-bit lanes: lo holds samples
    // 0-3 and 8-11, hi 4-7 and 12-15.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc + x),
                        _mm256_permute2x128_si256(lo, hi, 0x20));
    // Selector 0x20 joined the low lanes, samples 0-3 and 4-7; 0x31 joins the high ones, 8-11 and
    // 12-15, so acc is in column order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc + x + 8),
                        _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  // Takes the columns left after the steps of 16: for width 37, columns 32 to 36. Like the vector
  // loop it overwrites acc, so nothing need be cleared first.
  for (; x < width; ++x) {
    int32_t sum = 0;
    for (int32_t k = 0; k < n; ++k) sum += int32_t(rows[k][x]) * weight[k];
    acc[x] = sum;
  }
}
}  // namespace kq_kernel_loops
