// libFuzzer target of the imaging annotation reader (TIFF tag 32932 data):
// never a crash; whatever it reads writes and reads back to as many marks.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "io/annotations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return 0;
  TKQImagingAnnot annot(nullptr);
  annot.LoadFromStandardBuffer(data, static_cast<int32_t>(size));
  const std::vector<uint8_t> saved = annot.SaveToStandardBuffer();
  TKQImagingAnnot again(nullptr);
  again.LoadFromStandardBuffer(saved.data(), static_cast<int32_t>(saved.size()));
  if (again.ObjectsCount() != annot.ObjectsCount()) std::abort();
  return 0;
}
