#pragma once

// Small bitmaps for the canvas and raster tests.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/bitmap.h"

// A 24-bit bitmap whose pixel (x, y) is grey values[y * w + x], or a pattern
// of distinct colours when values is empty.
inline std::unique_ptr<TBitmap> MakeBitmap24(int w, int h,
                                             const std::vector<uint8_t>& values = {}) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf24bit);
  b->SetSize(w, h);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b->ScanLine(y);
    for (int x = 0; x < w; ++x) {
      if (values.empty()) {
        row[3 * x] = static_cast<uint8_t>(x * 7 + y * 13);
        row[3 * x + 1] = static_cast<uint8_t>(x * 31 + y * 3);
        row[3 * x + 2] = static_cast<uint8_t>(x * y + 5);
      } else {
        const uint8_t v = values[static_cast<size_t>(y * w + x)];
        row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
      }
    }
  }
  return b;
}

// Every row's pixel bytes, for whole-image comparisons.
inline std::vector<uint8_t> Bytes(TBitmap& b) {
  std::vector<uint8_t> out;
  const int64_t used = (static_cast<int64_t>(b.Width()) * 24 + 7) / 8;
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.ScanLine(y);
    out.insert(out.end(), row, row + used);
  }
  return out;
}

// Grey value (blue byte) of pixel (x, y) of a 24-bit bitmap.
inline uint8_t Grey(TBitmap& b, int x, int y) {
  return b.ScanLine(y)[3 * x];
}
