// libFuzzer target of the packed-DIB readers (clipboard data from other
// programs): any bytes into a bitmap and a DIB-section bitmap, and once
// more with the bytes after the header handed over as separate pixel data,
// as video frames arrive. A bad block answers 0, never a crash.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/bitmap.h"
#include "core/dib_bitmap.h"
#include "core/packed_dib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto n = static_cast<int64_t>(size);
  {
    TKQBitmap bitmap;
    KQPackedDIBToBitmap(data, n, &bitmap);
  }
  {
    TKQDibbitmap dib;
    KQPackedDIBToDibbitmap(data, n, &dib);
  }
  if (size >= 4) {
    uint32_t headerSize = 0;
    std::memcpy(&headerSize, data, 4);
    const int64_t split = std::min<int64_t>(headerSize, n);
    TKQBitmap bitmap;
    KQPackedDIBToBitmap(data, split, &bitmap, data + split, n - split);
    TKQDibbitmap dib;
    KQPackedDIBToDibbitmap(data, split, &dib, data + split, n - split);
  }
  return 0;
}
