// libFuzzer target of the Photoshop reader: any bytes, merged image and
// layers, with and without layer loading; never a crash.
#include <cstdint>

#include "codecs/psd/psd_codec.h"
#include "core/bitmap.h"
#include "core/streams.h"
#include "io/params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (bool loadLayers : {false, true}) {
    TKQMemStream stream(data, static_cast<int64_t>(size));
    TKQBitmap bitmap;
    TIOParamsVals params(nullptr);
    params.SetIsNativePixelFormat(loadLayers);
    TKQPSDLayers layers;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    KQDecodePSD(stream, &bitmap, params, progress, loadLayers, &layers);
  }
  return 0;
}
