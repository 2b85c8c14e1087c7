// libFuzzer target of the wireless bitmap reader: any bytes, read as an
// image and as a preview, and what reads written back.
#include <cstdint>

#include "codecs/wbmp/wbmp_codec.h"
#include "core/bitmap.h"
#include "core/streams.h"
#include "io/params.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int preview = 0; preview < 2; ++preview) {
    TKQMemStream stream(data, static_cast<int64_t>(size));
    TKQBitmap bitmap;
    TIOParamsVals params(nullptr);
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    KQDecodeWBMP(stream, &bitmap, params, progress, preview == 1);
    if (preview || aborting || bitmap.Width() > 1024 || bitmap.Height() > 1024) continue;
    TMemoryStream out;
    bool writeAbort = false;
    TProgressRec w;
    w.Aborting = &writeAbort;
    KQEncodeWBMP(out, &bitmap, w);
  }
  return 0;
}
