#pragma once

// Pictures and comparisons shared by the transition tests.

#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/bitmap.h"

namespace kqtest {

// A 24-bit bitmap whose pixel (x, y) is Paint(x, y, its blue, green, red bytes).
template <typename PaintFn>
std::unique_ptr<TBitmap> Painted24(int32_t w, int32_t h, PaintFn Paint) {
  auto bmp = std::make_unique<TBitmap>();
  bmp->SetPixelFormat(pf24bit);
  bmp->SetSize(w, h);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = bmp->ScanLine(y);
    for (int32_t x = 0; x < w; ++x) Paint(x, y, row + 3 * static_cast<size_t>(x));
  }
  return bmp;
}

// A 24-bit bitmap of one colour (blue, green, red).
inline std::unique_ptr<TBitmap> Solid(int32_t w, int32_t h, uint8_t b, uint8_t g, uint8_t r) {
  return Painted24(w, h, [&](int32_t, int32_t, uint8_t* p) {
    p[0] = b;
    p[1] = g;
    p[2] = r;
  });
}

inline bool SameRows(TBitmap& a, TBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int32_t y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.ScanLine(y), b.ScanLine(y), static_cast<size_t>(a.Width()) * 3) != 0)
      return false;
  return true;
}

}  // namespace kqtest
