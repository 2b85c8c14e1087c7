// libFuzzer target of the BMP reader: any bytes, read into a bitmap, with
// and without the file header and in native pixel formats; never a crash.
#include <cstdint>
#include <memory>

#include "codecs/bmp/bmp_codec.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "core/streams.h"
#include "io/params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int mode = 0; mode < 3; ++mode) {
    TKQMemStream stream(data, static_cast<int64_t>(size));
    TKQBitmap bitmap;
    TIOParamsVals params(nullptr);
    params.SetIsNativePixelFormat(mode == 1);
    std::unique_ptr<TKQMask> mask;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    KQDecodeBMP(stream, &bitmap, 0, params, progress, false, mode == 2, mask, false);
  }
  return 0;
}
