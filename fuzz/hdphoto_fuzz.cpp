// libFuzzer target of the HD Photo reader: any bytes go through the
// container checks and, when they pass, the imaging component's decoder,
// natively and not; never a crash, a hang or an allocation beyond the
// checked image size.
#include <cstdint>

#include "codecs/hdphoto/hdphoto_codec.h"
#include "core/bitmap.h"
#include "core/streams.h"
#include "io/params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const bool native : {true, false}) {
    TKQMemStream s(data, static_cast<int64_t>(size));
    TKQBitmap bitmap;
    TIOParamsVals params(nullptr);
    params.SetIsNativePixelFormat(native);
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    KQDecodeHDPhoto(s, &bitmap, params, progress, false);
  }
  TKQMemStream s(data, static_cast<int64_t>(size));
  KQHDPhotoPageCount(s);
  return 0;
}
