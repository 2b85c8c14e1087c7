// The red and blue swap for SSSE3, compiled with that set's flags (see
// CMakeLists.txt) and called only where KQProcessorRuns(kqvcSSSE3).

#include "base/intrinsics.h"
#include "core/swap_rb_kernels.h"

namespace kq_swap_rb {
int32_t CopySwapRBSsse3(uint8_t* d, const uint8_t* s, int32_t n) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  int32_t i = 0;
  // Four groups read bytes 3i .. 3i + 60.
  for (; i + 21 <= n; i += 20) {
    const uint8_t* p = s + 3 * int64_t(i);
    uint8_t* q = d + 3 * int64_t(i);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 15));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 30));
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 45));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm_shuffle_epi8(a, order));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 15), _mm_shuffle_epi8(b, order));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 30), _mm_shuffle_epi8(c, order));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 45), _mm_shuffle_epi8(e, order));
  }
  for (; i + 6 <= n; i += 5) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * int64_t(i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * int64_t(i)), _mm_shuffle_epi8(a, order));
  }
  return i;
}
}  // namespace kq_swap_rb
