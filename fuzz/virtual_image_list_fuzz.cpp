// libFuzzer target of the image store's stream: any bytes into a store that
// already holds an image. A bad stream answers false and keeps the store as
// it was; a good one loads, and every image is then handed out, stored back
// and saved again.
#include <cstdint>

#include "core/bitmap.h"
#include "core/virtual_image_list.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TKQVirtualImageList store("FUZZ", false);
  TKQBitmap keep(3, 2, kq24RGB);
  store.AddKQBitmap(&keep);
  TMemoryStream in;
  in.WriteBuffer(data, static_cast<int64_t>(size));
  in.SetPosition(0);
  if (!store.LoadFromStream(in)) {
    if (store.GetImageCount() != 1) __builtin_trap();
    return 0;
  }
  for (int32_t i = 0; i < store.GetImageCount(); ++i) {
    TKQVirtualImageHandle h = store.GetImageFromIndex(i);
    TKQBitmap* b = store.GetBitmap(h);
    if (b) store.ReleaseBitmap(b, true);
    store.Lock();
    store.GetImageBits(h);
    store.GetImagePalette(h);
    store.GetAlphaBits(h);
    store.Unlock();
  }
  TMemoryStream out;
  store.SaveToStream(out);
  return 0;
}
