// libFuzzer target of the JPEG marker list's stream form: any bytes load
// (a stored length takes no more than the stream holds), then sort as a
// writer does; never a crash.
#include <cstdint>

#include "core/streams.h"
#include "io/marker_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TKQMemStream stream(data, static_cast<int64_t>(size));
  TKQMarkerList list;
  list.LoadFromStream(stream);
  list.Sort();
  return 0;
}
