// libFuzzer target of the PNG reader: any bytes, read into a bitmap in the
// converted and the native pixel formats and as a preview; never a crash.
#include <cstdint>

#include "codecs/png/png_codec.h"
#include "core/bitmap.h"
#include "core/streams.h"
#include "io/params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int mode = 0; mode < 3; ++mode) {
    TKQMemStream stream(data, static_cast<int64_t>(size));
    TKQBitmap bitmap;
    TIOParamsVals params(nullptr);
    params.SetIsNativePixelFormat(mode == 1);
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    KQDecodePNG(stream, &bitmap, params, progress, mode == 2);
  }
  return 0;
}
