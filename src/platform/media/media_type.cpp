/*
 * Translates between numeric format codes and 16-byte media identifiers, computes row strides for
 * pixel formats, and reads typed attributes. A code and its identifier convert both ways through
 * one fixed 12-byte tail, and the major types build on that pair with a table of codes. Lookups
 * that fail return false and leave the output argument as it was.
 */
#include "platform/media/media_type.h"

#include <cstring>

namespace media {

namespace {

// The last 12 bytes shared by every identifier of the four-character-code family.
constexpr uint8_t kBase[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                               0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Indexed by the numeric value of TMajor, so the order here must match that enum; MajorOf casts a
// found position straight back.
constexpr uint32_t kMajorCodes[] = {
    0,  // Default: the null identifier
    FourCC('a', 'u', 'd', 's'),
    FourCC('v', 'i', 'd', 's'),
    FourCC('p', 'r', 'o', 't'),
    FourCC('s', 'a', 'm', 'i'),
    FourCC('s', 'c', 'r', 'p'),
    FourCC('i', 'm', 'a', 'g'),
    FourCC('h', 't', 'm', 'l'),
    FourCC('b', 'i', 'n', 'a'),
    FourCC('f', 'i', 'l', 'e'),
};

// The stored type must match T exactly: a 32-bit value asked for as 64-bit counts as absent, with
// no conversion.
template <typename T>
bool Get(const std::map<TAttr, TMediaType::TValue>& m, TAttr key, T& out) {
  auto it = m.find(key);
  if (it == m.end() || !std::holds_alternative<T>(it->second)) return false;
  out = std::get<T>(it->second);
  return true;
}

}  // namespace

// The lowest byte of Code goes first, whatever the machine's byte order: 41 gives 29 00 00 00 in
// hex, then the tail.
TGuid FourCCSubtype(uint32_t Code) {
  TGuid g{};
  for (int i = 0; i < 4; ++i) g[i] = static_cast<uint8_t>(Code >> (8 * i));
  std::memcpy(g.data() + 4, kBase, 12);
  return g;
}

bool SubtypeCode(const TGuid& Guid, uint32_t& Code) {
  if (std::memcmp(Guid.data() + 4, kBase, 12) != 0) return false;
  Code = uint32_t(Guid[0]) | uint32_t(Guid[1]) << 8 | uint32_t(Guid[2]) << 16 |
         uint32_t(Guid[3]) << 24;
  return true;
}

// Major indexes the table unchecked, so it must be one of the table's entries.
TGuid MajorGuid(TMajor Major) {
  if (Major == TMajor::Default) return TGuid{};
  return FourCCSubtype(kMajorCodes[static_cast<int>(Major)]);
}

// Identifiers outside the family and codes not in the table both come back as Default.
TMajor MajorOf(const TGuid& Guid) {
  uint32_t code = 0;
  if (!SubtypeCode(Guid, code)) return TMajor::Default;
  for (int i = 1; i < static_cast<int>(std::size(kMajorCodes)); ++i)
    if (kMajorCodes[i] == code) return static_cast<TMajor>(i);
  return TMajor::Default;
}

bool StrideForFormat(uint32_t Code, int32_t Width, int32_t& Stride) {
  // The upper bound keeps the widest case, 4 bytes a pixel, at 2^28, which fits the 32-bit result.
  // Width 0 passes and gives stride 0.
  if (Width < 0 || Width > (1 << 26)) return false;
  const int64_t w = Width;
  int64_t s;
  switch (Code) {
    case 41:
      s = (w + 3) & ~3;
      break;  // RGB8
    case 23:  // RGB565
    case 24:
      s = (w * 2 + 3) & ~3;
      break;  // RGB555
    case kCodeRGB24:
      // Rounds up to a multiple of 4: width 5 takes 15 bytes, stored as 16.
      s = (w * 3 + 3) & ~3;
      break;
    case kCodeRGB32:
    case kCodeARGB32:
      s = w * 4;
      break;
    case FourCC('Y', 'U', 'Y', '2'):
    case FourCC('Y', 'U', 'Y', 'V'):
    case FourCC('U', 'Y', 'V', 'Y'):
      // Packed 4:2:2 rows hold whole pixel pairs: an odd width has no layout
      // that the media layer's writers fill (they leave the last pair's chroma).
      if (w % 2) return false;
      s = w * 2;
      break;
    case FourCC('N', 'V', '1', '2'):
      s = (w + 3) & ~3;
      break;  // rows padded to 4 bytes
    case FourCC('I', '4', '2', '0'):
    case FourCC('I', 'Y', 'U', 'V'):
    case FourCC('Y', 'V', '1', '2'):
      s = w;
      break;
    case FourCC('A', 'Y', 'U', 'V'):
      s = w * 4;
      break;
    default:
      return false;
  }
  Stride = static_cast<int32_t>(s);
  return true;
}

bool TMediaType::GetUINT32(TAttr Key, uint32_t& Value) const {
  return Get(values_, Key, Value);
}
bool TMediaType::GetUINT64(TAttr Key, uint64_t& Value) const {
  return Get(values_, Key, Value);
}
bool TMediaType::GetDouble(TAttr Key, double& Value) const {
  return Get(values_, Key, Value);
}
bool TMediaType::GetGUID(TAttr Key, TGuid& Value) const {
  return Get(values_, Key, Value);
}

}  // namespace media
