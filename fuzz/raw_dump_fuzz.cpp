// libFuzzer target of the raw bitmap dump loader: any bytes, read from a
// buffer and from a stream; a damaged dump answers false, never a crash.
#include <cstdint>

#include "core/bitmap.h"
#include "core/raw_dump.h"
#include "core/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    TKQBitmap bitmap;
    KQLoadRAWFromBufferOrStream(bitmap, data, static_cast<int64_t>(size), nullptr);
  }
  {
    TKQMemStream stream(data, static_cast<int64_t>(size));
    TKQBitmap bitmap;
    KQLoadRAWFromBufferOrStream(bitmap, nullptr, 0, &stream);
  }
  return 0;
}
