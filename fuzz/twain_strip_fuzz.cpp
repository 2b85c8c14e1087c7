// libFuzzer target of the scanner engine's strip copy: an image description
// and one memory strip with arbitrary fields and bytes, copied into a small
// bitmap of each pixel format the engine prepares. Input: width and height
// (one byte each), bits per pixel (one byte), then BytesPerRow, Columns,
// Rows, XOffset, YOffset, BytesWritten and the memory Length (four bytes
// each, little-endian), then the strip's bytes.
#include <cstdint>
#include <cstring>

#include "acquire/twain_engine.h"
#include "core/bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t head = 3 + 7 * 4;
  if (size < head) return 0;
  const int w = data[0] % 64 + 1, h = data[1] % 64 + 1;
  TW_IMAGEINFO info{};
  info.BitsPerPixel = data[2];
  info.ImageWidth = w;
  info.ImageLength = h;
  uint32_t f[7];
  std::memcpy(f, data + 3, sizeof f);
  TW_IMAGEMEMXFER s{};
  s.BytesPerRow = f[0];
  s.Columns = f[1];
  s.Rows = f[2];
  s.XOffset = f[3];
  s.YOffset = f[4];
  s.BytesWritten = f[5];
  s.Memory.Length = f[6];
  s.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
  // The strip's memory is exactly the bytes that follow: a copy of its own,
  // so that reading past it is caught.
  const size_t n = size - head;
  auto* bytes = new uint8_t[n ? n : 1];
  std::memcpy(bytes, data + head, n);
  s.Memory.TheMem = bytes;
  if (s.Memory.Length > n) s.Memory.Length = static_cast<TW_UINT32>(n);
  for (TKQPixelFormat pf : {kq1g, kq8g, kq16g, kq24RGB, kq48RGB}) {
    TKQBitmap b;
    if (b.Allocate(w, h, pf)) CopyBuffer(nullptr, &b, info, false, s);
  }
  delete[] bytes;
  return 0;
}
