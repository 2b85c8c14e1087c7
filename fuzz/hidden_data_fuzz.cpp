// libFuzzer target of the hidden-data reader: byte 0 gives the width
// (1..64), byte 1 the height (1..64), byte 2 the length of a block to write
// first (0: none); the rest are the colour bytes, repeated to fill the image.
// Reading must stay inside the image and answer no more than its capacity;
// a block written whole must read back unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "proc/hidden_data.h"
#include "proc/pictrel_proc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int32_t w = data[0] % 64 + 1, h = data[1] % 64 + 1, writeLen = data[2];
  const uint8_t* px = data + 3;
  const size_t n = size - 3;
  TKQBitmap b(w, h, kq24RGB);
  for (int32_t y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(b.GetScanline(y));
    for (int32_t i = 0; i < 3 * w; ++i)
      row[i] = n ? px[(static_cast<size_t>(y) * 3 * w + i) % n] : 0;
  }
  const int32_t capacity = KQHiddenDataCapacity(w, h);
  auto proc = TPictrelProc::CreateFromBitmap(&b);
  if (writeLen > 0 && n > 0) {
    std::string block(static_cast<size_t>(writeLen), '\0');
    for (int32_t i = 0; i < writeLen; ++i)
      block[static_cast<size_t>(i)] = static_cast<char>(px[i % n]);
    const int32_t written = proc->WriteHiddenData(block.data(), writeLen);
    if (written != (writeLen <= capacity ? writeLen : 0)) std::abort();
    if (written) {
      std::string back(static_cast<size_t>(writeLen), '\0');
      if (proc->ReadHiddenData(back.data(), writeLen) != writeLen || back != block) std::abort();
    }
  }
  const int32_t count = KQReadHiddenBlock(&b, nullptr, 0);
  if (count < 0 || count > capacity) std::abort();
  const std::string text = proc->ReadHiddenText();
  if (text.size() > static_cast<size_t>(capacity) * 3) std::abort();  // UTF-8 of 8-bit bytes
  std::vector<char> some(7);
  proc->ReadHiddenData(some.data(), static_cast<int32_t>(some.size()));
  return 0;
}
