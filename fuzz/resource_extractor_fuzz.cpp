// libFuzzer target of the module resource reader: any bytes as a module;
// every resource, group frame and group lookup is read to its last byte.
#include <cstdint>

#include "core/resource_extractor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TKQResourceExtractor x(data, size);
  volatile uint8_t sink = 0;
  auto touch = [&](const void* p, int32_t n) {
    if (p && n > 0) sink = sink + static_cast<const uint8_t*>(p)[n - 1];
  };
  for (int32_t t = 0; t < x.TypesCount(); ++t) {
    x.TypeName(t);
    for (int32_t n = 0; n < x.GetResourceNamesCount(t); ++n) {
      int32_t length = 0;
      touch(x.GetBuffer(t, n, length), length);
      touch(x.GetBuffer(x.GetResourceTypeStr(t), x.GetResourceNameStr(t, n), length), length);
      for (int32_t f = 0; f < x.GetFrameCount(t, n); ++f)
        touch(x.GetFrameBuffer(t, n, f, length), length);
      int32_t gt = -1, g = -1, f = -1;
      x.GetGroupAndFrame(t, n, gt, g, f);
    }
  }
  return 0;
}
