// The area resampler's row loops for AVX2, compiled with that set's flags
// (see CMakeLists.txt) and called only where KQProcessorRuns(kqvcAVX2).

#include <cstring>

#include "base/intrinsics.h"
#include "convert/resample_area_kernels.h"

namespace kq_area {
// Builds the shared column and store bodies under this unit's flags, and adds weighted 24-bit
// pixels to running sums with hand-written intrinsics.
void ColumnStepAvx2(const TColumnStep& s) {
  ColumnStepBody(s);
}

template <class T>
void StoreRowAvx2(T* d, const double* acc, double norm, double most, size_t n) {
  StoreRowBody(d, acc, norm, most, n);
}
// Callers see only the declaration, so another sample type needs its own line here to link.
template void StoreRowAvx2<uint8_t>(uint8_t*, const double*, double, double, size_t);
template void StoreRowAvx2<uint16_t>(uint16_t*, const double*, double, double, size_t);

void RunStep24Avx2(double* acc4, const uint8_t* row, const int32_t* runStart,
                   const int32_t* runColumn, const double* runLength, double vlen, int32_t cols) {
  for (int32_t t = 0; t < cols; ++t) {
    __m256d a = _mm256_loadu_pd(acc4 + size_t(t) * 4);
    // runStart needs cols + 1 entries; equal neighbours leave the sum unchanged.
    for (int32_t k = runStart[t]; k < runStart[t + 1]; ++k) {
      int32_t bytes;
      // runColumn holds byte offsets, not pixel indices: the third pixel is at 6.
      std::memcpy(&bytes, row + runColumn[k], 4);
      const __m256d px = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes)));
      a = _mm256_add_pd(a, _mm256_mul_pd(px, _mm256_set1_pd(runLength[k] * vlen)));
    }
    _mm256_storeu_pd(acc4 + size_t(t) * 4, a);
  }
}
}  // namespace kq_area
