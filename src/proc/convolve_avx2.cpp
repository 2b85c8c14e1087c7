// The convolution's kernels for AVX2, compiled with that set's flags (see
// CMakeLists.txt) and called only where KQProcessorRuns(kqvcAVX2).

#include "proc/convolve_kernels.h"

namespace kq_convolve {
void AddScaledAvx2(double* acc, const double* s, double w, size_t n) {
  AddScaledBody(acc, s, w, n);
}
}  // namespace kq_convolve
