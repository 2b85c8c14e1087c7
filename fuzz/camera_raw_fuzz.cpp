// libFuzzer target of the camera raw content test: any bytes handed to the
// raw decoder's identification through the stream adapter; never a crash,
// a hang or a moved stream.
#include <cstddef>
#include <cstdint>

#include "codecs/raw/camera_raw.h"
#include "core/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TKQMemStream stream(data, static_cast<int64_t>(size));
  KQIdentifyCameraRaw(stream);
  if (stream.Position() != 0) __builtin_trap();
  return 0;
}
