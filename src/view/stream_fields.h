#pragma once

// Little-endian fields of the viewer's own stream formats (layers stream,
// selection record, viewer state). The reader counts what the stream still
// holds, so that every length and count is checked against the bytes that
// are really there before anything is allocated or changed; once a read
// fails, every later one fails too and Ok() stays false.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "core/codec_limits.h"
#include "platform/stream.h"

class TKQFieldReader {
 public:
  explicit TKQFieldReader(TStream& Stream) : fStream(Stream), fLeft(KQStreamRemaining(Stream)) {}

  bool Ok() const { return fOk; }
  int64_t Left() const { return fLeft; }
  void Fail() { fOk = false; }

  bool Bytes(void* p, int64_t n) {
    if (!fOk || n < 0 || n > fLeft) return Fail(), false;
    if (n > 0 && fStream.Read(p, n) != n) return Fail(), false;
    fLeft -= n;
    return true;
  }
  // Integers and doubles as stored (the library runs on little-endian machines).
  template <typename T>
  T Get() {
    static_assert(std::is_arithmetic_v<T>);
    T v{};
    Bytes(&v, sizeof v);
    return v;
  }
  bool Bool() { return Get<uint8_t>() != 0; }
  // A finite double; anything else fails the read.
  double Finite() {
    const double v = Get<double>();
    if (!std::isfinite(v)) Fail();
    return v;
  }
  // A one-byte enumeration below Count; anything else fails the read.
  template <typename E>
  E Enum(int Count) {
    const uint8_t v = Get<uint8_t>();
    if (v >= Count) Fail();
    return static_cast<E>(v < Count ? v : 0);
  }
  // n bytes into a vector, n checked against the stream first.
  bool Block(int64_t n, std::vector<uint8_t>& out) {
    if (!fOk || n < 0 || n > fLeft) return Fail(), false;
    out.resize(static_cast<size_t>(n));
    return Bytes(out.data(), n);
  }

 private:
  TStream& fStream;
  int64_t fLeft;
  bool fOk = true;
};

class TKQFieldWriter {
 public:
  explicit TKQFieldWriter(TStream& Stream) : fStream(Stream) {}
  void Bytes(const void* p, int64_t n) {
    if (n > 0) fStream.WriteBuffer(p, n);
  }
  template <typename T>
  void Put(T v) {
    static_assert(std::is_arithmetic_v<T>);
    Bytes(&v, sizeof v);
  }
  void Bool(bool v) { Put<uint8_t>(v ? 1 : 0); }

 private:
  TStream& fStream;
};
