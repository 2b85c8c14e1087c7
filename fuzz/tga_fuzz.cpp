// libFuzzer target of the Targa reader: any bytes, with and without the
// alpha mask; never a crash.
#include <cstdint>
#include <memory>

#include "codecs/tga/tga_codec.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "core/streams.h"
#include "io/params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (bool noMask : {false, true}) {
    TKQMemStream stream(data, static_cast<int64_t>(size));
    TKQBitmap bitmap;
    TIOParamsVals params(nullptr);
    std::unique_ptr<TKQMask> mask;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    KQDecodeTGA(stream, &bitmap, params, progress, false, mask, noMask);
  }
  return 0;
}
