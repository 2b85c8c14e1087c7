// libFuzzer target of the WMF and EMF players: any bytes load or raise the
// metafile's error, and what loads plays onto a small canvas without a crash.
#include <cstdint>
#include <exception>

#include "core/streams.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/metafile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TKQMemStream stream(data, static_cast<int64_t>(size));
  TMetafile meta;
  try {
    meta.LoadFromStream(stream);
  } catch (const std::exception&) {
    return 0;
  }
  TBitmap bmp;
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(64, 48);
  TCanvas canvas(&bmp);
  meta.Draw(canvas, TRect{0, 0, 64, 48});
  meta.Draw(canvas, TRect{-5, 60, 3000, -2000});
  return 0;
}
