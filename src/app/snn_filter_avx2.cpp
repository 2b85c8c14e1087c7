// The filter's window pass for AVX2, compiled with that set's flags (see
// CMakeLists.txt) and called only where KQProcessorRuns(kqvcAVX2).

#include "app/snn_filter_pass.h"

namespace kq_snn {
#if KQ_SNN_X86
template <bool Packed>
void RowPassAvx2(const RowPass& p) {
  RowPassBody<Lanes8, 1, Packed>(p);
}
template void RowPassAvx2<false>(const RowPass& p);
template void RowPassAvx2<true>(const RowPass& p);
#endif
}  // namespace kq_snn
