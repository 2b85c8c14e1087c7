#pragma once

// Fixed-size little-endian fields of the library's own stored formats (the
// parameter stream, the DICOM tag list). Reads raise the stream's EReadError
// when the stream ends early; a stored length is checked against the bytes
// the stream still holds before anything is allocated for it.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/defs.h"
#include "platform/stream.h"

namespace kqfields {

template <typename T>
T Read(TStream& s) {
  T v{};
  s.ReadBuffer(&v, sizeof(T));
  return v;
}
template <typename T>
void Write(TStream& s, T v) {
  s.WriteBuffer(&v, sizeof(T));
}

inline int32_t ReadI32(TStream& s) {
  return Read<int32_t>(s);
}
inline uint8_t ReadU8(TStream& s) {
  return Read<uint8_t>(s);
}
inline bool ReadBool(TStream& s) {
  return Read<uint8_t>(s) != 0;
}
inline double ReadF64(TStream& s) {
  return Read<double>(s);
}
inline TRGB ReadRGB(TStream& s) {
  return Read<TRGB>(s);
}

// Bytes the stream holds past its position (0 when it cannot tell).
inline int64_t BytesLeft(TStream& s) {
  const int64_t left = s.Size() - s.Position();
  return left > 0 ? left : 0;
}

// Raises EReadError unless Count items of ItemSize bytes each (Count >= 0)
// can still be read.
inline void CheckLeft(TStream& s, int64_t Count, int64_t ItemSize) {
  if (Count < 0 || (Count > 0 && Count > BytesLeft(s) / (ItemSize > 0 ? ItemSize : 1)))
    throw EReadError("Stream read error");
}

// A 32-bit length, then that many bytes.
inline std::vector<uint8_t> ReadBlock(TStream& s) {
  const int32_t n = ReadI32(s);
  CheckLeft(s, n, 1);
  std::vector<uint8_t> b(static_cast<size_t>(n));
  if (n > 0) s.ReadBuffer(b.data(), n);
  return b;
}
inline void WriteBlock(TStream& s, const std::vector<uint8_t>& b) {
  Write<int32_t>(s, static_cast<int32_t>(b.size()));
  if (!b.empty()) s.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
}

}  // namespace kqfields
