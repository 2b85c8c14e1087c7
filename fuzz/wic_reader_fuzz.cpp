// libFuzzer target of the imaging component's reader over Qt's image
// plug-ins: the first byte picks the container type, the rest is the
// container; every frame found is read natively and not. Never a crash.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "codecs/hdphoto/wic_reader.h"
#include "core/bitmap.h"
#include "core/streams.h"
#include "io/params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return 0;
  static constexpr int32_t kTypes[] = {1, 2, 3, 5, 6, 8};
  int32_t type = kTypes[data[0] % 6];
  for (int32_t t : kTypes)
    if (data[0] == t) type = t;
  TKQMemStream stream(data + 1, static_cast<int64_t>(size - 1));
  TKQWICReader reader;
  if (!reader.Open(stream, type)) return 0;
  const uint32_t frames = std::min<uint32_t>(reader.GetFrameCount(), 4);
  for (uint32_t i = 0; i < frames; ++i)
    for (bool native : {true, false}) {
      TKQBitmap bitmap;
      TIOParamsVals params(nullptr);
      params.SetIsNativePixelFormat(native);
      bool aborting = false;
      reader.GetFrame(static_cast<int32_t>(i), &bitmap, &params, &aborting);
    }
  return 0;
}
