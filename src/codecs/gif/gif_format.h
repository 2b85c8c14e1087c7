#pragma once

// GIF87a / GIF89a layout shared by the reader, the writer and the frame
// editors. All numbers are little-endian.

#include <cstdint>

namespace kq_gif {

inline constexpr int kHeaderSize = 13;     // signature, version, screen, flags
inline constexpr int kDescriptorSize = 9;  // after the 0x2C introducer

// Block introducers and extension labels.
inline constexpr uint8_t kExtension = 0x21;
inline constexpr uint8_t kImage = 0x2C;
inline constexpr uint8_t kTrailer = 0x3B;
inline constexpr uint8_t kLabelGraphicControl = 0xF9;
inline constexpr uint8_t kLabelComment = 0xFE;
inline constexpr uint8_t kLabelApplication = 0xFF;

// Header fields.
inline constexpr int kHdScreenWidth = 6;
inline constexpr int kHdScreenHeight = 8;
inline constexpr int kHdFlags = 10;
inline constexpr int kHdBackground = 11;
inline constexpr int kHdAspect = 12;

// Descriptor fields (offsets after the introducer).
inline constexpr int kIdLeft = 0;
inline constexpr int kIdTop = 2;
inline constexpr int kIdWidth = 4;
inline constexpr int kIdHeight = 6;
inline constexpr int kIdFlags = 8;

// Packed flags of the header and of a descriptor.
inline constexpr uint8_t kTablePresent = 0x80;
inline constexpr uint8_t kInterlaced = 0x40;
inline constexpr uint8_t kTableSizeMask = 0x07;

// Entries of a colour table whose size field is n.
inline constexpr int TableEntries(uint8_t flags) {
  return 1 << ((flags & kTableSizeMask) + 1);
}

// The looping application extension's identifier block.
inline constexpr char kNetscapeId[] = "NETSCAPE2.0";
inline constexpr int kNetscapeIdSize = 11;
// The whole looping extension: introducer, label, identifier block, data
// sub-block of 3 bytes, terminator.
inline constexpr int kLoopExtensionSize = 19;

// A 12-bit code stands for at most 4,096 indexes: no frame decodes to more
// than 4,096 x 8 / 12 bytes per stored byte.
inline constexpr int64_t kLZWMaxRatio = 2731;

}  // namespace kq_gif
