#pragma once

// Layout of icon and cursor files: the 6-byte directory header, the 16-byte
// directory entries and the bitmap images they point at (a 40-byte bitmap
// header with twice the image height, a palette at 8 bits or less, the
// colour rows, then the 1-bit transparency rows, both bottom-up).

#include <cstdint>

#include "core/byte_order.h"

namespace kq_ico {

inline constexpr int kHeaderSize = 6;
inline constexpr int kEntrySize = 16;
inline constexpr int kBitmapHeaderSize = 40;
inline constexpr uint16_t kTypeIcon = 1;
inline constexpr uint16_t kTypeCursor = 2;
// Directory entries reported in ICO_Sizes and ICO_BitCount.
inline constexpr int kListedEntries = 16;

inline constexpr uint8_t kPNGSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Directory entry offsets; a cursor keeps its hot spot in the planes and
// bit-count fields.
inline constexpr int kEnWidth = 0;
inline constexpr int kEnHeight = 1;
inline constexpr int kEnColorCount = 2;
inline constexpr int kEnReserved = 3;
inline constexpr int kEnPlanes = 4;    // cursor: x of the hot spot
inline constexpr int kEnBitCount = 6;  // cursor: y of the hot spot
inline constexpr int kEnBytesInRes = 8;
inline constexpr int kEnImageOffset = 12;

struct TIconEntry {
  uint8_t Width = 0, Height = 0, ColorCount = 0, Reserved = 0;
  uint16_t Planes = 0, BitCount = 0;
  uint32_t BytesInRes = 0, ImageOffset = 0;

  static TIconEntry From(const uint8_t* p) {
    TIconEntry e;
    e.Width = p[kEnWidth];
    e.Height = p[kEnHeight];
    e.ColorCount = p[kEnColorCount];
    e.Reserved = p[kEnReserved];
    e.Planes = KQGetLE16(p + kEnPlanes);
    e.BitCount = KQGetLE16(p + kEnBitCount);
    e.BytesInRes = KQGetLE32(p + kEnBytesInRes);
    e.ImageOffset = KQGetLE32(p + kEnImageOffset);
    return e;
  }
  void To(uint8_t* p) const {
    p[kEnWidth] = Width;
    p[kEnHeight] = Height;
    p[kEnColorCount] = ColorCount;
    p[kEnReserved] = Reserved;
    KQPutLE16(p + kEnPlanes, Planes);
    KQPutLE16(p + kEnBitCount, BitCount);
    KQPutLE32(p + kEnBytesInRes, BytesInRes);
    KQPutLE32(p + kEnImageOffset, ImageOffset);
  }
};

// Bytes of a stored row, padded to 32 bits.
inline int64_t StoredRowBytes(int64_t Width, int64_t Bits) {
  return ((Width * Bits + 31) / 32) * 4;
}

}  // namespace kq_ico
