// libFuzzer target of the TIFF reader: any bytes, pages 0 and 1 read into a
// bitmap in the converted and the native pixel formats, tile 1 alone, and
// the parameters only; never a crash, a hang or a leak.
#include <cstdint>
#include <memory>

#include "codecs/tiff/ccitt.h"
#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiff_lzw.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "core/settings.h"
#include "core/streams.h"
#include "io/params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    KQCCITTInitialize();
    GlobalSettings().SetDefTIFF_LZWDECOMPFUNC(KQTIFFLZWDecompress);
    return true;
  }();
  (void)ready;
  for (int mode = 0; mode < 5; ++mode) {
    TKQMemStream stream(data, static_cast<int64_t>(size));
    TKQBitmap bitmap;
    TIOParamsVals params(nullptr);
    params.SetIsNativePixelFormat(mode == 1);
    params.SetTIFF_ImageIndex(mode == 2 ? 1 : 0);
    params.SetTIFF_GetTile(mode == 3 ? 1 : -1);
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    std::unique_ptr<TKQMask> mask;
    int32_t pages = 0;
    KQDecodeTIFF(mode == 4 ? nullptr : &bitmap, stream, pages, params, progress, mode == 4, mask,
                 true, false, false, false);
  }
  return 0;
}
