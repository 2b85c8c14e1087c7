// libFuzzer target of the icon and cursor readers: any bytes, as an icon
// (native formats or not, with the jumbo check) and as a cursor, with and
// without alpha. Only the abort flag or the two named exceptions may come
// out; never a crash.
#include <cstdint>
#include <cstring>
#include <memory>

#include "codecs/ico/ico_codec.h"
#include "core/bitmap.h"
#include "core/defs.h"
#include "core/mask.h"
#include "core/streams.h"
#include "io/params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int mode = 0; mode < 4; ++mode) {
    TKQMemStream stream(data, static_cast<int64_t>(size));
    TKQBitmap bitmap;
    TIOParamsVals params(nullptr);
    params.SetIsNativePixelFormat(mode & 1);
    std::unique_ptr<TKQMask> mask;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    try {
      if (mode < 2)
        KQDecodeICO(stream, &bitmap, params, false, progress, mask, mode == 1, true);
      else
        KQDecodeCUR(stream, &bitmap, params, false, progress, mask, mode == 3);
    } catch (const EKQException& e) {
      if (std::strcmp(e.what(), "Unsupported pixel format") != 0 &&
          std::strcmp(e.what(), "Not valid 256x256 Icon") != 0)
        __builtin_trap();
    }
  }
  return 0;
}
