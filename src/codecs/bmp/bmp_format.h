#pragma once

// Layout of Windows and OS/2 device-independent bitmaps: the 14-byte file
// header, the header sizes we know, compression codes and the little-endian
// field access shared by the reader and the writer.

#include <cstdint>
#include <cstring>

#include "core/byte_order.h"

namespace kq_bmp {

inline constexpr uint16_t kType = 0x4D42;  // "BM"
inline constexpr int kFileHeaderSize = 14;
inline constexpr int kCoreHeaderSize = 12;   // OS/2 1.x
inline constexpr int kInfoHeaderSize = 40;   // Windows 3
inline constexpr int kOS2V2HeaderSize = 64;  // OS/2 2.x
inline constexpr int kV2HeaderSize = 52;     // masks inside the header from here on
inline constexpr int kV3HeaderSize = 56;     // ... and the alpha mask
inline constexpr int kMinHeaderSize = 16;    // shortest OS/2 2.x header
// Headers longer than this are refused: the longest one defined is 124 bytes.
inline constexpr int64_t kMaxHeaderSize = 4096;

// File header offsets.
inline constexpr int kFhType = 0;
inline constexpr int kFhFileSize = 2;
inline constexpr int kFhPixelOffset = 10;

// Info header offsets (the 40-byte layout and its extensions).
inline constexpr int kIhSize = 0;
inline constexpr int kIhWidth = 4;
inline constexpr int kIhHeight = 8;
inline constexpr int kIhPlanes = 12;
inline constexpr int kIhBitCount = 14;
inline constexpr int kIhCompression = 16;
inline constexpr int kIhSizeImage = 20;
inline constexpr int kIhXPelsPerMeter = 24;
inline constexpr int kIhYPelsPerMeter = 28;
inline constexpr int kIhClrUsed = 32;
inline constexpr int kIhClrImportant = 36;
inline constexpr int kIhRedMask = 40;
inline constexpr int kIhGreenMask = 44;
inline constexpr int kIhBlueMask = 48;
inline constexpr int kIhAlphaMask = 52;

enum TBMPCompressionCode : uint32_t {
  kBiRGB = 0,
  kBiRLE8 = 1,
  kBiRLE4 = 2,
  kBiBitFields = 3,
  kBiJPEG = 4,
  kBiPNG = 5,
  kBiAlphaBitFields = 6,
};

inline int32_t GetLE32s(const uint8_t* p) {
  return static_cast<int32_t>(KQGetLE32(p));
}

// Bytes of a stored row: padded to 32 bits.
inline int64_t RowBytes(int64_t Width, int64_t BitCount) {
  return ((Width * BitCount + 31) / 32) * 4;
}

}  // namespace kq_bmp
