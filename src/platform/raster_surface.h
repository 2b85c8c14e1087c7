#pragma once

// Pixel access over a canvas target for the platform's raster code; not for
// use outside src/platform/. A Surface lives for one operation.
//
// Raster operations work on native pixel values: the palette index on 1- and
// 8-bit targets (as the system's raster operations do), the packed colour on
// the others. On 32-bit targets only blue, green and red take part; the
// fourth byte is left alone except by whole-pixel copies between 32-bit
// surfaces.

#include <array>
#include <cstdint>
#include <unordered_map>

#include "platform/canvas_target.h"

namespace platform_raster {

class Surface {
 public:
  explicit Surface(TCanvasTarget& t);

  TCanvasTarget& target;
  int32_t w = 0, h = 0;
  TCanvasFormat fmt = cf32bit;
  std::array<uint32_t, 256> pal{};  // 0x00BBGGRR
  int32_t palCount = 0;

  bool Palettized() const { return fmt == cf1bit || fmt == cf8bit; }
  // Bits of a native value that raster operations may change.
  uint32_t Mask() const;
  uint8_t* Row(int32_t y) { return target.TargetRow(y); }

  uint32_t Get(const uint8_t* row, int32_t x) const;
  // Writes the Mask() bits of v; other bits of the pixel stay.
  void Put(uint8_t* row, int32_t x, uint32_t v) const;
  // Writes every bit of the pixel, the fourth byte of 32-bit pixels too.
  void PutWhole(uint8_t* row, int32_t x, uint32_t v) const;

  // A resolved colour (0x00BBGGRR) as the native value: the nearest palette
  // entry on palette targets (squared distance, the first of equals).
  uint32_t Native(uint32_t rgb) const;
  // A native value as 0x00BBGGRR.
  uint32_t Rgb(uint32_t native) const;

  void Changed(int32_t l, int32_t t, int32_t r, int32_t b) const;

 private:
  mutable std::unordered_map<uint32_t, uint32_t> nearest_;
};

// The 16 binary raster operations of a pen: R2 codes 1 (black) .. 16 (white).
uint32_t Rop2(int code, uint32_t pen, uint32_t dst);
// A ternary raster operation's index byte (bits 16..23 of its code).
uint32_t Rop3(uint32_t index, uint32_t pat, uint32_t src, uint32_t dst);

inline uint8_t R(uint32_t c) {
  return static_cast<uint8_t>(c);
}
inline uint8_t G(uint32_t c) {
  return static_cast<uint8_t>(c >> 8);
}
inline uint8_t B(uint32_t c) {
  return static_cast<uint8_t>(c >> 16);
}
inline uint32_t MakeRgb(uint32_t r, uint32_t g, uint32_t b) {
  return r | (g << 8) | (b << 16);
}

}  // namespace platform_raster
