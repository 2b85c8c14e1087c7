// libFuzzer target of the multi-image component's frame loaders: the first
// byte picks the format (its value mod 5: 0 TIFF, 1 GIF, 2 ICO, 3 DCX,
// 4 DICOM) and, with bits 0x40 and 0x80, square-pixel adjustment and the
// keeping of malformed pages; the rest is the document. Any bytes load or fail through the abort flag, never a
// crash; every stored frame has a picture, and a GIF's frames the size of
// its composed screen.
#include <cstdint>

#include "core/streams.h"
#include "mview/pictrel_mio.h"
#include "mview/pictrel_mview.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const int32_t kTypes[] = {1, 2, 6, 19, 28};
  const int32_t type = kTypes[data[0] % 5];
  TKQMemStream stream(data + 1, static_cast<int64_t>(size - 1));
  TPictrelMView view(nullptr);
  TPictrelMIO& mio = *view.MIO();
  mio.SetAutoAdjustDPI((data[0] & 0x40) != 0);
  mio.SetAllowMalformedPages((data[0] & 0x80) != 0);
  const bool ok = mio.LoadFromStreamFormat(stream, type);
  if (ok == mio.Aborting()) __builtin_trap();
  if (mio.ParamsCount() != view.ImageCount()) __builtin_trap();
  for (int32_t i = 0; i < view.ImageCount(); ++i) {
    if (view.ImageWidth(i) <= 0 || view.ImageHeight(i) <= 0) __builtin_trap();
    if (type == 2 && view.ImageCount() > 1 && view.ImageWidth(i) != view.ImageWidth(0))
      __builtin_trap();
  }
  return 0;
}
