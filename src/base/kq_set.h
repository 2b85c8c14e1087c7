#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "base/export.h"

// A set of the values of an enumeration whose ordinals lie in 0 .. N-1: the
// library's form of a Pascal "set of". Values outside that range are ignored
// by Include and never contained.
template <typename E, int N = 256>
class TKQSet {
  static_assert(N > 0 && N <= 256, "a set holds at most 256 ordinals");
  static constexpr int kWords = (N + 63) / 64;

 public:
  constexpr TKQSet() = default;
  constexpr TKQSet(std::initializer_list<E> values) {
    for (E v : values) Include(v);
  }

  constexpr bool Contains(E v) const {
    const int o = static_cast<int>(v);
    return o >= 0 && o < N && ((bits_[o >> 6] >> (o & 63)) & 1u) != 0;
  }
  constexpr TKQSet& Include(E v) {
    const int o = static_cast<int>(v);
    if (o >= 0 && o < N) bits_[o >> 6] |= uint64_t{1} << (o & 63);
    return *this;
  }
  constexpr TKQSet& Exclude(E v) {
    const int o = static_cast<int>(v);
    if (o >= 0 && o < N) bits_[o >> 6] &= ~(uint64_t{1} << (o & 63));
    return *this;
  }
  constexpr bool Empty() const {
    for (uint64_t w : bits_)
      if (w) return false;
    return true;
  }
  constexpr int Count() const {
    int c = 0;
    for (uint64_t w : bits_) c += __builtin_popcountll(w);
    return c;
  }

  // Union, difference and intersection, as the Pascal operators + - *.
  constexpr TKQSet operator+(const TKQSet& o) const {
    TKQSet r;
    for (int i = 0; i < kWords; ++i) r.bits_[i] = bits_[i] | o.bits_[i];
    return r;
  }
  constexpr TKQSet operator-(const TKQSet& o) const {
    TKQSet r;
    for (int i = 0; i < kWords; ++i) r.bits_[i] = bits_[i] & ~o.bits_[i];
    return r;
  }
  constexpr TKQSet operator*(const TKQSet& o) const {
    TKQSet r;
    for (int i = 0; i < kWords; ++i) r.bits_[i] = bits_[i] & o.bits_[i];
    return r;
  }
  constexpr TKQSet& operator+=(const TKQSet& o) { return *this = *this + o; }
  constexpr TKQSet& operator-=(const TKQSet& o) { return *this = *this - o; }
  constexpr bool operator==(const TKQSet& o) const {
    for (int i = 0; i < kWords; ++i)
      if (bits_[i] != o.bits_[i]) return false;
    return true;
  }
  // Subset test (Pascal <=).
  constexpr bool operator<=(const TKQSet& o) const { return (*this - o).Empty(); }

 private:
  uint64_t bits_[kWords] = {};
};
