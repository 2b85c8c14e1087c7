// JPEG reader on arbitrary bytes: decoding, the header-only read and the
// ICC and length scanners must end in the abort flag or an image, never in
// a crash, a leak or an unbounded allocation.
#include <cstddef>
#include <cstdint>

#include "codecs/jpeg/jpeg_codec.h"
#include "core/bitmap.h"
#include "core/streams.h"
#include "io/params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (bool native : {false, true}) {
    TKQMemStream stream(data, static_cast<int64_t>(size));
    TKQBitmap bitmap;
    TIOParamsVals params(nullptr);
    if (native) params.SetJPEG_Scale(ioJPEG_QUARTER);
    bool aborted = false;
    TProgressRec progress;
    progress.Aborting = &aborted;
    KQDecodeJPEG(stream, nullptr, &bitmap, params, progress, false, false, true, native, true, true,
                 -1, native);
  }
  TKQMemStream stream(data, static_cast<int64_t>(size));
  KQJPEGDataLength(stream);
  return 0;
}
