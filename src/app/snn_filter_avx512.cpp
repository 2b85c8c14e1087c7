// The filter's window pass for AVX-512, compiled with that set's flags (see
// CMakeLists.txt) and called only where KQProcessorRuns(kqvcAVX512).

#include "app/snn_filter_pass.h"

namespace kq_snn {
#if KQ_SNN_X86
template <bool Packed>
void RowPassAvx512(const RowPass& p) {
  RowPassBody<Lanes16, 2, Packed>(p);
}
template void RowPassAvx512<false>(const RowPass& p);
template void RowPassAvx512<true>(const RowPass& p);
#endif
}  // namespace kq_snn
