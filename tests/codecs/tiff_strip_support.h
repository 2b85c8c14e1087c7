/*
 * Moves a single raw strip between a TIFF in memory and a TStripFile, which carries the strip's
 * bytes with the directory values that a strip coder needs to interpret them. ReadStripFile
 * accepts either byte order and fills the struct; WriteStripFile lays the struct out as a
 * little-endian file. Neither one encodes or decodes the strip, so the bytes pass through
 * unchanged in both directions.
 */
#pragma once

// One-strip TIFF files for the strip coders' tests: the strip of a file a
// peer wrote, and our strips wrapped in a file a peer can read.

#include <cstdint>
#include <vector>

#include "core/byte_order.h"

namespace tiffstrip {

// ReadStripFile assigns only the fields whose tags it meets, so an absent tag leaves what the
// struct held before; pass a fresh one for each file.
struct TStripFile {
  uint32_t width = 0, height = 0;
  uint16_t bitsPerSample = 8, samplesPerPixel = 1, compression = 1, photometric = 1;
  uint16_t fillOrder = 1;
  uint32_t t4Options = 0;
  std::vector<uint8_t> strip;
};

// The first directory of a TIFF holding a single strip; false for anything
// else (several strips, offsets outside the file).
inline bool ReadStripFile(const std::vector<uint8_t>& f, TStripFile& out) {
  // The length is tested first because the order marks and the directory offset are read without
  // further checks.
  if (f.size() < 8 || (f[0] != 'I' && f[0] != 'M') || f[0] != f[1]) return false;
  const bool le = f[0] == 'I';
  auto u16 = [&](size_t at) { return uint32_t(KQGetUInt(&f[at], 2, le)); };
  auto u32 = [&](size_t at) { return uint32_t(KQGetUInt(&f[at], 4, le)); };
  const size_t ifd = u32(4);
  if (ifd + 2 > f.size()) return false;
  const size_t n = u16(ifd);
  if (ifd + 2 + n * 12 > f.size()) return false;
  uint32_t offset = 0, count = 0, strips = 0;
  for (size_t i = 0; i < n; ++i) {
    const size_t e = ifd + 2 + i * 12;
    const uint32_t tag = u16(e), type = u16(e + 2), values = u32(e + 4);
    // A SHORT sits in the first two bytes of the four-byte value field. Read as a LONG in a
    // big-endian file, a 3 would come out as 0x00030000.
    const uint32_t v = type == 3 ? u16(e + 8) : u32(e + 8);
    switch (tag) {
      case 256:
        out.width = v;
        break;
      case 257:
        out.height = v;
        break;
      case 258:
        out.bitsPerSample = uint16_t(v);
        break;
      case 259:
        out.compression = uint16_t(v);
        break;
      case 262:
        out.photometric = uint16_t(v);
        break;
      case 266:
        out.fillOrder = uint16_t(v);
        break;
      case 273:
        // The entry's count is the number of strips, and its value is the strip's offset itself
        // only when that count is 1.
        offset = v, strips = values;
        break;
      case 277:
        out.samplesPerPixel = uint16_t(v);
        break;
      case 279:
        count = v;
        break;
      case 292:
        out.t4Options = v;
        break;
    }
  }
  // The sum is taken in 64 bits so that a large offset and count cannot wrap past the test. A
  // missing tag 273 leaves strips at 0 and fails here too.
  if (strips != 1 || uint64_t(offset) + count > f.size()) return false;
  out.strip.assign(f.begin() + offset, f.begin() + offset + count);
  return true;
}

// A little-endian TIFF of one strip holding every row.
inline std::vector<uint8_t> WriteStripFile(const TStripFile& s) {
  struct TTag {
    uint16_t tag, type;
    uint32_t value;
  };
  // TIFF wants entries in ascending tag order, which is why 292 can simply be appended below.
  std::vector<TTag> tags = {{256, 4, s.width},
                            {257, 4, s.height},
                            {258, 3, s.bitsPerSample},
                            {259, 3, s.compression},
                            {262, 3, s.photometric},
                            {266, 3, s.fillOrder},
                            {273, 4, 0},
                            {277, 3, s.samplesPerPixel},
                            {278, 4, s.height},
                            {279, 4, uint32_t(s.strip.size())}};
  if (s.compression == 3) tags.push_back({292, 4, s.t4Options});
  // Header, entry count, entries and next link precede the strip: with ten tags 8 + 2 + 120 + 4 =
  // 134, with 292 present 146.
  const uint32_t ifd = 8, data = ifd + 2 + uint32_t(tags.size()) * 12 + 4;
  // Index 6 is tag 273 in the list above; an entry added before it would shift this.
  tags[6].value = data;
  // The zero fill supplies the null next link and the unused half of each SHORT value.
  std::vector<uint8_t> f(data);
  f[0] = f[1] = 'I';
  KQPutLE16(&f[2], 42);
  KQPutLE32(&f[4], ifd);
  KQPutLE16(&f[ifd], uint32_t(tags.size()));
  for (size_t i = 0; i < tags.size(); ++i) {
    uint8_t* e = &f[ifd + 2 + i * 12];
    KQPutLE16(e, tags[i].tag);
    KQPutLE16(e + 2, tags[i].type);
    KQPutLE32(e + 4, 1);
    if (tags[i].type == 3)
      KQPutLE16(e + 8, tags[i].value);
    else
      KQPutLE32(e + 8, tags[i].value);
  }
  f.insert(f.end(), s.strip.begin(), s.strip.end());
  return f;
}

}  // namespace tiffstrip
