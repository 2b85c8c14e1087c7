// libFuzzer target of the viewer's layer record: any bytes load or answer
// false, never a crash; records follow one another as the undo stores them.
#include <cstdint>

#include "core/streams.h"
#include "view/layers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TKQMemStream stream(data, static_cast<int64_t>(size));
  TKQLayer layer(nullptr, nullptr, false);
  for (int i = 0; i < 4 && layer.LoadInfo(stream); ++i) {
  }
  return 0;
}
