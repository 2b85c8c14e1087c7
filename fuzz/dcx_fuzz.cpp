// libFuzzer target of the DCX container: any bytes, every page index read,
// then a page inserted into a copy; never a crash.
#include <cstdint>

#include "codecs/pcx/pcx_codec.h"
#include "core/bitmap.h"
#include "core/streams.h"
#include "io/params.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TKQMemStream stream(data, static_cast<int64_t>(size));
  const int32_t pages = KQDCXPageCount(stream);
  for (int32_t index = 0; index <= pages && index < 4; ++index) {
    stream.Seek(0, soBeginning);
    TKQBitmap bitmap;
    TIOParamsVals params(nullptr);
    params.SetDCX_ImageIndex(index);
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    KQDecodeDCX(stream, &bitmap, params, progress, false);
  }
  TMemoryStream copy;
  copy.Write(data, static_cast<int64_t>(size));
  TKQBitmap page(3, 2, kq24RGB);
  TIOParamsVals params(nullptr);
  params.SetDCX_ImageIndex(1);
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  KQEncodeDCX(copy, &page, params, progress);
  return 0;
}
