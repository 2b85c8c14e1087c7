// libFuzzer target of the thumbnail viewer's snapshot stream: any bytes load
// or are refused (False, or the inflater's error), never a crash; a stream
// that loads is saved again, deflated, and read back.
#include <cstdint>
#include <exception>

#include "core/streams.h"
#include "mview/pictrel_mview.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TKQMemStream stream(data, static_cast<int64_t>(size));
  TPictrelMView view(nullptr);
  try {
    if (!view.LoadSnapshot(stream)) {
      if (view.ImageCount() != 0) __builtin_trap();
      return 0;
    }
  } catch (const std::exception&) {
    return 0;
  }
  TMemoryStream again;
  view.SaveSnapshot(again, true, true, false);
  again.SetPosition(0);
  const int32_t count = view.ImageCount();
  if (!view.LoadSnapshot(again) || view.ImageCount() != count) __builtin_trap();
  return 0;
}
