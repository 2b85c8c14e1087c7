#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// The library's rounding words, one helper each:
//   Round  - to the nearest integer, halves to the even neighbour;
//   Trunc  - toward zero;
//   MulDiv - a * b / c with a 64-bit product, halves away from zero.
// Out-of-range results saturate instead of invoking undefined conversions.

namespace kq_detail {
inline int64_t SaturateToInt64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}
}  // namespace kq_detail

inline int64_t Round(double x) { return kq_detail::SaturateToInt64(std::nearbyint(x)); }
// The conversion itself truncates toward zero: no call into the maths library.
inline int64_t Trunc(double x) { return kq_detail::SaturateToInt64(x); }

// Round and Trunc narrowed to a 32-bit Integer, saturating.
inline int32_t RoundInt(double x) {
  const int64_t v = Round(x);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}
inline int32_t TruncInt(double x) {
  const int64_t v = Trunc(x);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// a * b / c rounded half away from zero. As the system routine it stands for,
// it answers -1 when c is 0 or the result does not fit in 32 bits.
inline int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  const int64_t p = static_cast<int64_t>(a) * b;
  const bool negative = (p < 0) != (c < 0);
  const uint64_t up = p < 0 ? static_cast<uint64_t>(-(p + 1)) + 1 : static_cast<uint64_t>(p);
  const uint64_t uc = c < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(c)) : static_cast<uint64_t>(c);
  uint64_t q = up / uc;
  if ((up % uc) * 2 >= uc) ++q;
  if (q > (negative ? uint64_t{1} << 31 : uint64_t{INT32_MAX})) return -1;
  return negative ? static_cast<int32_t>(-static_cast<int64_t>(q)) : static_cast<int32_t>(q);
}
