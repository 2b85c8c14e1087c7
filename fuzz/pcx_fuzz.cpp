// libFuzzer target of the PCX reader: any bytes, read into a bitmap and as
// parameters only; never a crash.
#include <cstdint>

#include "codecs/pcx/pcx_codec.h"
#include "core/bitmap.h"
#include "core/streams.h"
#include "io/params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (bool preview : {false, true}) {
    TKQMemStream stream(data, static_cast<int64_t>(size));
    TKQBitmap bitmap;
    TIOParamsVals params(nullptr);
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    KQDecodePCX(stream, &bitmap, params, static_cast<int64_t>(size), progress, preview);
  }
  return 0;
}
