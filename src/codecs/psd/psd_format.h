#pragma once

// Layout of Photoshop documents (version 1) and large documents (version
// 2): the 26-byte header, colour modes, and the big-endian reads and writes
// the reader and the writer share. Fields said to be 64-bit in large
// documents are 32-bit in version 1.

#include <cstdint>
#include <cstring>

#include "core/byte_order.h"
#include "platform/stream.h"

namespace kq_psd {

inline constexpr int kHeaderSize = 26;
inline constexpr char kSignature[4] = {'8', 'B', 'P', 'S'};
inline constexpr char kResourceSignature[4] = {'8', 'B', 'I', 'M'};

enum TPSDMode : uint16_t {
  kModeBitmap = 0,
  kModeGrey = 1,
  kModeIndexed = 2,
  kModeRGB = 3,
  kModeCMYK = 4,
  kModeMultichannel = 7,
  kModeDuotone = 8,
  kModeLab = 9,
};

struct TPSDHeader {
  uint16_t Version = 0;
  uint16_t Channels = 0;
  uint32_t Rows = 0, Columns = 0;
  uint16_t Depth = 0;
  uint16_t Mode = 0;

  bool Large() const { return Version == 2; }
  // What a document's header must hold to be read.
  bool Valid() const {
    return (Version == 1 || Version == 2) && Channels >= 1 && Channels <= 24 && Depth >= 1 &&
           Depth <= 16 && Mode < 10;
  }
  static bool From(const uint8_t* p, TPSDHeader& h) {
    if (std::memcmp(p, kSignature, 4) != 0) return false;
    h.Version = KQGetBE16(p + 4);
    h.Channels = KQGetBE16(p + 12);
    h.Rows = KQGetBE32(p + 14);
    h.Columns = KQGetBE32(p + 18);
    h.Depth = KQGetBE16(p + 22);
    h.Mode = KQGetBE16(p + 24);
    return true;
  }
};

// Bytes of one stored row of Width samples at Depth bits.
inline int64_t RowBytes(int64_t Width, int64_t Depth) {
  return (Width * Depth + 7) / 8;
}

}  // namespace kq_psd
