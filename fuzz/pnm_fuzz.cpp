// libFuzzer target of the portable anymap reader: any bytes, read in the
// converted and the native pixel formats and as a preview, and what reads
// written back; never a crash, a hang or an oversized allocation.
#include <cstdint>

#include "codecs/pnm/pnm_codec.h"
#include "core/bitmap.h"
#include "core/streams.h"
#include "io/params.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int mode = 0; mode < 3; ++mode) {
    TKQMemStream stream(data, static_cast<int64_t>(size));
    TKQBitmap bitmap;
    TIOParamsVals params(nullptr);
    params.SetIsNativePixelFormat(mode == 1);
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    KQDecodePNM(stream, &bitmap, params, progress, mode == 2);
    if (mode == 2 || aborting || bitmap.Width() > 512 || bitmap.Height() > 512) continue;
    TMemoryStream out;
    bool writeAbort = false;
    TProgressRec w;
    w.Aborting = &writeAbort;
    KQEncodePNM(out, &bitmap, params, w);
  }
  return 0;
}
