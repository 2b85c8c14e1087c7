#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "platform/bitmap.h"
#include "support/application.h"

// The test program's one application, created before the first test and freed after the last.

// A locale with a decimal comma that LC_ALL named while the application was created; empty when
// none is installed.
const std::string& ForcedLocale();

using kqtest::WaitUntil;

// A 32-bit surface pixel as 0x00RRGGBB.
inline uint32_t PixelAt(const TBitmap* b, int x, int y) {
  uint32_t v;
  std::memcpy(&v, const_cast<TBitmap*>(b)->ScanLine(y) + x * 4, 4);
  return v & 0xFFFFFF;
}
