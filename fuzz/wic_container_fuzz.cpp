// libFuzzer target of the imaging component's container walkers: any bytes
// as each container type; never a crash, a hang or an allocation beyond the
// capped block size.
#include <cstdint>

#include "codecs/hdphoto/wic_container.h"
#include "core/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const int32_t type : {1, 2, 3, 5, 6, 8, 29}) {
    TKQMemStream s(data, static_cast<int64_t>(size));
    TKQWICContainerInfo info;
    KQWICReadContainer(s, static_cast<int64_t>(size), type, info);
  }
  return 0;
}
