// JPEG reader on arbitrary bytes: decoding (with the EXIF block, its
// thumbnail and orientation), the header-only read and the ICC and length
// scanners must end in the abort flag or an image, never in
// a crash, a leak or an unbounded allocation.
#include <cstddef>
#include <cstdint>

#include "codecs/codec_rows.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "core/bitmap.h"
#include "core/streams.h"
#include "io/params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The EXIF block is read through the TIFF codec.
  static const bool registered = (KQRegisterBuiltinCodecs(), true);
  (void)registered;
  for (bool native : {false, true}) {
    TKQMemStream stream(data, static_cast<int64_t>(size));
    TKQBitmap bitmap;
    TIOParamsVals params(nullptr);
    if (native) {
      params.SetJPEG_Scale(ioJPEG_QUARTER);
      params.SetJPEG_EnableAdjustOrientation(true);
    }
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
