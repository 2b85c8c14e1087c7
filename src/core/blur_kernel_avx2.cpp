// The blur's tap loops for AVX2, compiled with that set's flags (see
// CMakeLists.txt) and called only where KQProcessorRuns(kqvcAVX2).

#include "core/blur_kernel_taps.h"

namespace kq_blur {
void CentreAvx2(float* acc, const float* s, float w, size_t n) {
  CentreBody(acc, s, w, n);
}
void PairAvx2(float* acc, const float* a, const float* b, float w, size_t n) {
  PairBody(acc, a, b, w, n);
}
}  // namespace kq_blur
