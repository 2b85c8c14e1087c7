// libFuzzer target of the JPEG 2000 reader: any bytes, read as an image
// and as a preview, and, when they read, written back as both forms and
// read again; never a crash, a hang or an oversized allocation.
#include <cstdint>

#include "codecs/jpeg2000/jpeg2000_codec.h"
#include "core/bitmap.h"
#include "core/streams.h"
#include "io/params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int preview = 0; preview < 2; ++preview) {
    TKQMemStream stream(data, static_cast<int64_t>(size));
    TKQBitmap bitmap;
    TIOParamsVals params(nullptr);
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    KQDecodeJPEG2000(stream, &bitmap, params, progress, preview == 1);
    if (preview || aborting || bitmap.Width() > 256 || bitmap.Height() > 256) continue;
    for (int32_t format : {kKQJ2000FormatJP2, kKQJ2000FormatJ2K}) {
      TMemoryStream out;
      bool writeAbort = false;
      TProgressRec w;
      w.Aborting = &writeAbort;
      KQEncodeJPEG2000(out, &bitmap, params, w, format);
      if (writeAbort) continue;
      out.Seek(0, soBeginning);
      TKQBitmap back;
      TIOParamsVals backParams(nullptr);
      bool readAbort = false;
      TProgressRec r;
      r.Aborting = &readAbort;
      KQDecodeJPEG2000(out, &back, backParams, r, false);
    }
  }
  return 0;
}
