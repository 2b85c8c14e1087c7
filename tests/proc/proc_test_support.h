#pragma once

// Helpers of the processing-operation tests: bitmaps from pixel lists and
// from ImageMagick, and the same pixels written for the peer tools.

#include <cstdint>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "proc/graph_filter.h"
#include "support/peers.h"
#include "support/pnm.h"

namespace proctest {

// The filter presets as the library's start-up loads them, for one scope;
// freed again at its end when this loaded them.
class TFilterPresetsLoaded {
 public:
  TFilterPresetsLoaded() {
    if (loaded_) KQCreateFilterPresets();
  }
  ~TFilterPresetsLoaded() {
    if (loaded_) KQFreeFilterPresets();
  }
  TFilterPresetsLoaded(const TFilterPresetsLoaded&) = delete;
  TFilterPresetsLoaded& operator=(const TFilterPresetsLoaded&) = delete;

 private:
  const bool loaded_ = KQFilterPresetCount() == 0;
};

inline TRGB RGB(uint8_t r, uint8_t g, uint8_t b) {
  return TRGB{b, g, r};
}

// A kq24RGB bitmap of w x h from pixels given row by row.
inline void Fill24(TKQBitmap& b, int32_t w, int32_t h, const std::vector<TRGB>& px) {
  b.Allocate(w, h, kq24RGB);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b.SetPixelRGB24(x, y, px[static_cast<size_t>(y) * w + x]);
}

// Size, format, pixels and alpha, for comparing whole pictures.
inline std::vector<uint8_t> PictureBytes(TKQBitmap& b) {
  std::vector<uint8_t> v{uint8_t(b.PixelFormat())};
  for (int32_t d : {b.Width(), b.Height()})
    v.insert(v.end(), reinterpret_cast<uint8_t*>(&d), reinterpret_cast<uint8_t*>(&d) + 4);
  const size_t n = static_cast<size_t>((int64_t{b.Width()} * b.BitCount() + 7) / 8);
  for (int32_t y = 0; y < b.Height(); ++y) {
    const auto* row = static_cast<const uint8_t*>(b.GetScanline(y));
    v.insert(v.end(), row, row + n);
  }
  if (TKQBitmap* a = b.AlphaChannelOpt()) {
    const std::vector<uint8_t> alpha = PictureBytes(*a);
    v.insert(v.end(), alpha.begin(), alpha.end());
  }
  return v;
}

inline std::vector<TRGB> Pixels24(TKQBitmap& b) {
  std::vector<TRGB> v;
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) v.push_back(b.GetPixelRGB24(x, y));
  return v;
}

// The 8-bit RGB output of `convert <Args> -depth 8 rgb:-` as a w x h kq24RGB
// bitmap; false when the peer fails or gives another size.
inline bool FromMagick(const std::string& Args, int32_t w, int32_t h, TKQBitmap& b) {
  const std::vector<uint8_t> raw = kqtest::RunCapture("convert " + Args + " -depth 8 rgb:-");
  if (raw.size() != static_cast<size_t>(w) * h * 3) return false;
  b.Allocate(w, h, kq24RGB);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* p = &raw[(static_cast<size_t>(y) * w + x) * 3];
      b.SetPixelRGB24(x, y, RGB(p[0], p[1], p[2]));
    }
  return true;
}

// The bitmap (kq24RGB) as an 8-bit PPM file.
inline void WritePPM(TKQBitmap& b, const std::string& Path) {
  kqtest::TRGBImage img;
  img.w = b.Width();
  img.h = b.Height();
  for (const TRGB& c : Pixels24(b)) img.px.insert(img.px.end(), {c.r, c.g, c.b});
  kqtest::WritePPM(Path, img);
}

// Bits (1 = white, a set bit) as a kq1g bitmap of w x h, row by row, and back.
inline void FillBits(TKQBitmap& b, int32_t w, int32_t h, const std::vector<uint8_t>& bits) {
  b.Allocate(w, h, kq1g);
  for (int32_t y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(b.GetScanline(y));
    for (int64_t i = 0; i < b.RowLen(); ++i) row[i] = 0;
    for (int32_t x = 0; x < w; ++x)
      if (bits[static_cast<size_t>(y) * w + x]) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }
}
inline std::vector<uint8_t> Bits(TKQBitmap& b) {
  std::vector<uint8_t> bits;
  for (int32_t y = 0; y < b.Height(); ++y) {
    auto* row = static_cast<uint8_t*>(b.GetScanline(y));
    for (int32_t x = 0; x < b.Width(); ++x) bits.push_back((row[x >> 3] >> (7 - (x & 7))) & 1);
  }
  return bits;
}

}  // namespace proctest
