#pragma once

// Little- and big-endian integers in byte buffers, whatever the buffer's
// alignment. The swaps of whole values and arrays are in bit_helpers.h.

#include <cstdint>

inline uint16_t KQGetLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t KQGetLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t KQGetBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t KQGetBE32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline void KQPutLE16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void KQPutLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void KQPutBE16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void KQPutBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The N bytes (1 to 8) at p as one value, and back, in either order.
inline uint64_t KQGetUInt(const uint8_t* p, int N, bool LittleEndian) {
  uint64_t v = 0;
  for (int i = 0; i < N; ++i) v = (v << 8) | p[LittleEndian ? N - 1 - i : i];
  return v;
}
inline void KQPutUInt(uint8_t* p, uint64_t v, int N, bool LittleEndian) {
  for (int i = 0; i < N; ++i) p[LittleEndian ? i : N - 1 - i] = static_cast<uint8_t>(v >> (8 * i));
}
