// The motion blur's weighted sums for AVX2, compiled with that set's flags
// (see CMakeLists.txt) and called only where KQProcessorRuns(kqvcAVX2).

#include "proc/sobel_motion_kernels.h"

namespace kq_sobel_motion {
void AddWeightedAvx2(double* acc, const uint8_t* s, double w, size_t n) {
  AddWeightedBody(acc, s, w, n);
}
void AddWeighted4Avx2(double* acc, const uint8_t* const* s, const double* w, size_t n) {
  AddWeighted4Body(acc, s, w, n);
}
}  // namespace kq_sobel_motion
