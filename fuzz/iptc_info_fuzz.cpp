// libFuzzer target of the IPTC readers: the standard dataset buffer (bare or
// in a Photoshop resource) and the private stream form; never a crash.
#include <cstdint>
#include <limits>

#include "core/streams.h"
#include "io/iptc_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return 0;
  {
    TKQIPTCInfoList list;
    if (list.LoadFromStandardBuffer(data, static_cast<int32_t>(size)))
      for (int32_t i = 0; i < list.Count(); ++i) list.GetItemText(i);
  }
  {
    TKQMemStream stream(data, static_cast<int64_t>(size));
    TKQIPTCInfoList list;
    list.LoadFromStream(stream);
    list.SaveToStandardBuffer(true);
  }
  return 0;
}
