/*
 * Turns binary data into text or packed bytes and back: Base64 in both directions between streams,
 * ASCII85 and run-length encoding from memory, and an XMP packet behind its identifier. The Base64
 * pair works in chunks, so its memory does not grow with the source, and both sides share one
 * alphabet. The encoders that fill a caller's buffer do not check its size, so the matching bound
 * function has to be asked first. The overloads that return a container do that themselves and
 * then trim the result.
 */
#include "core/encodings.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/buffered_streams.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts kAlphabet. Entries for other bytes, "=" among them, stay 0, so padding adds only zero
// bits to a group.
constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  return t;
}
constexpr std::array<uint8_t, 256> kDecode = MakeDecodeTable();

bool IsBlank(uint8_t c) {
  return c == 8 || c == 10 || c == 13 || c == 32;
}

}  // namespace

void KQBase64EncodeStream(TStream& source, TStream& dest, int32_t lineLength) {
  const int64_t size = source.Size();
  int64_t left = std::max<int64_t>(size - source.Position(), 0);
  // Kept as a fraction so that an uneven length rounds up: 10 gives 2.5, and the break comes after
  // the third group, at 12 characters. A length of 0 or less breaks after each group.
  const double groupsPerLine = lineLength / 4.0;
  int groupsInLine = 0;
  std::string out;
  // Whole groups per read, so only the last group can be partial.
  constexpr int64_t kChunk = 3 * 16384;
  std::vector<uint8_t> in(static_cast<size_t>(std::min(left, kChunk)));
  while (left > 0) {
    const int64_t want = std::min(left, kChunk);
    const int64_t got = source.Read(in.data(), want);
    if (got <= 0) break;
    left -= got;
    out.clear();
    for (int64_t i = 0; i < got; i += 3) {
      const int64_t n = std::min<int64_t>(3, got - i);
      // Missing bytes count as 0. The single byte 0x4D gives the indexes 19 and 16, hence "TQ==".
      const uint32_t v = uint32_t{in[i]} << 16 | (n > 1 ? uint32_t{in[i + 1]} << 8 : 0) |
                         (n > 2 ? uint32_t{in[i + 2]} : 0);
      out += kAlphabet[(v >> 18) & 63];
      out += kAlphabet[(v >> 12) & 63];
      out += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
      out += n > 2 ? kAlphabet[v & 63] : '=';
      ++groupsInLine;
      if (!(groupsPerLine > groupsInLine)) {
        out += "\r\n";
        groupsInLine = 0;
      }
    }
    if (got != want) left = 0;  // the source ended before its size
    // A line that has just been ended leaves groupsInLine at 0, so no empty line is added.
    if (left == 0 && groupsInLine > 0) out += "\r\n";
    dest.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
  }
}

void KQBase64DecodeStream(TStream& source, TStream& dest) {
  TKQBufferedReadStream in(source, 8192, true);
  std::string out;
  char group[4];
  int n = 0;
  // Appends the bytes of one group to out. With chars below 4 the absent characters are not read
  // from group, which still holds older ones there: "TQ" alone gives v = 0x4D0000 and one byte.
  auto flushGroup = [&](int chars) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k)
      v = (v << 6) | (k < chars ? kDecode[static_cast<uint8_t>(group[k])] : 0);
    int bytes = 3;
    if (chars < 4)
      bytes = chars - 1;  // unpadded tail
    else if (group[2] == '=' && group[3] == '=')
      bytes = 1;
    else if (group[3] == '=')
      bytes = 2;
    if (bytes >= 1) out += static_cast<char>(v >> 16);
    if (bytes >= 2) out += static_cast<char>(v >> 8);
    if (bytes >= 3) out += static_cast<char>(v);
  };
  uint8_t buf[4096];
  for (;;) {
    const int64_t got = in.Read(buf, sizeof buf);
    if (got <= 0) break;
    for (int64_t i = 0; i < got; ++i) {
      if (IsBlank(buf[i])) continue;
      // group and n outlive the read buffer, so a group may straddle two reads.
      group[n++] = static_cast<char>(buf[i]);
      if (n == 4) {
        flushGroup(4);
        n = 0;
      }
    }
    dest.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
    out.clear();
  }
  // A single leftover character carries just 6 bits, too few for a byte, and is dropped.
  if (n >= 2) {
    flushGroup(n);
    dest.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
  }
}

// ------------------------------------------------------------------ ASCII85

int64_t KQASCII85EncodeBound(int32_t count) {
  if (count <= 0) return 4;
  // Rounds up to whole groups of five, in 64 bits: 60 bytes give 75 characters and a bound of 75 +
  // 4 + 4 = 83.
  const int64_t chars = (int64_t{count} + 3) / 4 * 5;
  // Every line holds at least 75 characters before its break.
  return chars + 2 * (chars / 75 + 1) + 4;
}

int32_t KQASCII85Encode(const uint8_t* src, int32_t count, uint8_t* dest, int32_t& written) {
  int32_t out = 0;
  int32_t line = 0;
  for (int32_t i = 0; i < count; i += 4) {
    const int32_t n = std::min(4, count - i);
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = (v << 8) | (k < n ? src[i + k] : 0);
    int32_t chars;
    // Only a full group may become "z"; a lone zero byte is written as "!!", so its length
    // survives.
    if (n == 4 && v == 0) {
      dest[out++] = 'z';
      chars = 1;
    } else {
      uint8_t digits[5];
      // The remainder yields the last digit first, so the array is filled backwards. 0xFFFFFFFF
      // gives 82, 23, 54, 12, 0, written as "s8W-!".
      for (int k = 4; k >= 0; --k) {
        digits[k] = static_cast<uint8_t>(v % 85 + 33);
        v /= 85;
      }
      // A short group was padded with zero bytes; n + 1 digits are enough to recover its n bytes.
      chars = n + 1;
      std::memcpy(dest + out, digits, static_cast<size_t>(chars));
      out += chars;
    }
    written += chars;
    line += chars;
    // Tested after a whole group, so a line can reach 79 characters: 74 plus a group of five.
    if (line > 74) {
      dest[out++] = '\r';
      dest[out++] = '\n';
      line = 0;
    }
  }
  std::memcpy(dest + out, "~>\r\n", 4);
  return out + 4;
}

std::string KQASCII85Encode(const uint8_t* src, int32_t count) {
  std::string s(static_cast<size_t>(KQASCII85EncodeBound(count)), '\0');
  int32_t written = 0;
  s.resize(static_cast<size_t>(
      KQASCII85Encode(src, count, reinterpret_cast<uint8_t*>(s.data()), written)));
  return s;
}

// ------------------------------------------------------------------ run-length

int64_t KQRunLengthEncodeBound(int32_t count) {
  if (count <= 0) return 1;
  // A literal block only ends before a repeated byte, which then starts a
  // run or a new block: blocks of 2 bytes cost 3, the worst case.
  return int64_t{count} + (int64_t{count} + 1) / 2 + 2;
}

int32_t KQRunLengthEncode(const uint8_t* src, int32_t count, uint8_t* dest) {
  int32_t out = 0;
  int32_t i = 0;
  while (i < count) {
    int32_t run = 1;
    while (i + run < count && run < 128 && src[i + run] == src[i]) ++run;
    if (run >= 2) {
      // Runs of 2 to 128 give 255 down to 129 and literal blocks give 0 to 127, which leaves 128
      // free as the end mark.
      dest[out++] = static_cast<uint8_t>(257 - run);
      dest[out++] = src[i];
      i += run;
      continue;
    }
    // Stops at a byte equal to the one before it, so the first byte of a repeat stays in the
    // block: "ABBB" becomes 1 A B, then 255 B, then 128.
    int32_t n = 1;
    while (i + n < count && n < 128 && src[i + n] != src[i + n - 1]) ++n;
    dest[out++] = static_cast<uint8_t>(n - 1);
    std::memcpy(dest + out, src + i, static_cast<size_t>(n));
    out += n;
    i += n;
  }
  dest[out++] = 128;
  return out;
}

std::vector<uint8_t> KQRunLengthEncode(const uint8_t* src, int32_t count) {
  std::vector<uint8_t> v(static_cast<size_t>(KQRunLengthEncodeBound(count)));
  v.resize(static_cast<size_t>(KQRunLengthEncode(src, count, v.data())));
  return v;
}

// ------------------------------------------------------------------ XMP

const uint8_t* KQFindXMPPacket(const uint8_t* block, int64_t length) {
  // The length test comes before the compare and also guarantees at least one packet byte after
  // the 29 bytes of identifier and zero.
  if (!block || length < 30 || std::memcmp(block, kKQXMPIdentifier, 24) != 0) return nullptr;
  return block + sizeof(kKQXMPIdentifier);  // after the identifier's zero byte
}

bool KQReadXMPMarker(const uint8_t* block, int64_t length, std::string& xmp) {
  const uint8_t* packet = KQFindXMPPacket(block, length);
  if (!packet) return false;
  xmp.assign(reinterpret_cast<const char*>(packet), static_cast<size_t>(block + length - packet));
  return true;
}

std::vector<uint8_t> KQBuildXMPMarker(const std::string& xmp) {
  // sizeof counts the terminating zero, so the copy below writes the separator too. An empty xmp
  // gives 29 bytes, which KQFindXMPPacket does not accept.
  std::vector<uint8_t> block(sizeof(kKQXMPIdentifier) + xmp.size());
  std::memcpy(block.data(), kKQXMPIdentifier, sizeof(kKQXMPIdentifier));
  std::memcpy(block.data() + sizeof(kKQXMPIdentifier), xmp.data(), xmp.size());
  return block;
}
