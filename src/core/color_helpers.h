#pragma once

// Minimum, maximum, clamping, rounding, swapping and colour packing: the
// small routines that pixel loops and rectangle code call everywhere.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "core/defs.h"
#include "core/settings.h"
#include "platform/graphics.h"

inline int32_t KQMinInt(int32_t a, int32_t b) { return a <= b ? a : b; }
inline int32_t KQMaxInt(int32_t a, int32_t b) { return b > a ? b : a; }
inline double KQMinDouble(double a, double b) { return a < b ? a : b; }
inline double KQMaxDouble(double a, double b) { return a > b ? a : b; }
inline int64_t KQMinInt64(int64_t a, int64_t b) { return a < b ? a : b; }
inline int64_t KQMaxInt64(int64_t a, int64_t b) { return a > b ? a : b; }
inline uint64_t KQMinUInt64(uint64_t a, uint64_t b) { return a < b ? a : b; }

// With low above high: low for values at or below low, else high.
inline int32_t KQClampInt(int32_t value, int32_t low, int32_t high) {
  if (value <= low) return low;
  if (value < high) return value;
  return high;
}
inline int32_t KQClampByte(int32_t value) { return value < 0 ? 0 : (value > 255 ? 255 : value); }
inline uint16_t KQClampWord(int32_t value) {
  return static_cast<uint16_t>(value < 0 ? 0 : (value > 65535 ? 65535 : value));
}

int32_t KQCeil(long double x);
int32_t KQFloor(long double x);

inline void KQOrderRect(int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
}
inline void KQSwapInt(int32_t& a, int32_t& b) { std::swap(a, b); }
inline void KQSwapByte(uint8_t& a, uint8_t& b) { std::swap(a, b); }
inline void KQSwapDouble(double& a, double& b) { std::swap(a, b); }
inline void KQSwapDouble(TKQPoint& a, TKQPoint& b) { std::swap(a, b); }

inline TRGB KQMakeRGB(uint8_t r, uint8_t g, uint8_t b) { return TRGB{b, g, r}; }
inline TRGB48 KQMakeRGB48(uint16_t r, uint16_t g, uint16_t b) { return TRGB48{r, g, b}; }
inline uint32_t KQMakeRGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return b | (static_cast<uint32_t>(g) << 8) | (static_cast<uint32_t>(r) << 16) |
         (static_cast<uint32_t>(a) << 24);
}
inline TRGB KQColorToTRGB(TColor c) {
  const auto v = static_cast<uint32_t>(ColorToRGB(c));
  return TRGB{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
              static_cast<uint8_t>(v)};
}
inline TColor KQSwapRedBlue(TRGB c) {
  return static_cast<TColor>(c.r | (c.g << 8) | (c.b << 16));
}
inline uint32_t KQColorAlphaToARGB(TColor c, uint8_t alpha) {
  const auto v = static_cast<uint32_t>(ColorToRGB(c));
  return ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16) |
         (static_cast<uint32_t>(alpha) << 24);
}
inline uint32_t KQColorToARGB(TColor c) {
  return KQColorAlphaToARGB(c, static_cast<uint8_t>(static_cast<uint32_t>(ColorToRGB(c)) >> 24));
}
// Grey level with the coefficients of s (a loop over rows passes the
// settings it fetched once).
inline int32_t KQRGBToGray(TRGB c, const TKQPictrelGlobalSettings& s) {
  return (s.RedToGrayCoef() * c.r + s.GreenToGrayCoef() * c.g + s.BlueToGrayCoef() * c.b) / 100;
}
// Grey level with the settings' coefficients, read at each call.
inline int32_t KQRGBToGray(TRGB c) {
  return KQRGBToGray(c, GlobalSettings());
}
inline bool KQSameRGB(TRGB a, TRGB b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
inline TRGB KQAverageRGB(TRGB a, TRGB b) {
  return TRGB{static_cast<uint8_t>((a.b + b.b) >> 1), static_cast<uint8_t>((a.g + b.g) >> 1),
              static_cast<uint8_t>((a.r + b.r) >> 1)};
}
inline TColor KQAverageColor(TColor a, TColor b) {
  return KQSwapRedBlue(KQAverageRGB(KQColorToTRGB(a), KQColorToTRGB(b)));
}

// Bits are numbered from the most significant bit of the first byte.
inline int32_t KQGetBit(const uint8_t* Row, int32_t n) {
  return Row[n >> 3] & (0x80 >> (n & 7));
}
inline void KQSetBit(uint8_t* Row, int32_t n, bool Value) {
  const uint8_t m = static_cast<uint8_t>(0x80 >> (n & 7));
  if (Value)
    Row[n >> 3] |= m;
  else
    Row[n >> 3] &= static_cast<uint8_t>(~m);
}
// Copies Count bits; reads at most SourceSize - SourceBit / 8 bytes of Source
// (missing bytes read as zero) and keeps the destination bits around the run.
void KQCopyBits(uint8_t* Dest, const uint8_t* Source, int32_t DestBit, int32_t SourceBit,
                int32_t Count, int32_t SourceSize);
void KQCopyBitsOneByOne(uint8_t* Dest, const uint8_t* Source, int32_t DestBit, int32_t SourceBit,
                        int32_t Count);
// Red and blue exchanged in n 24-bit pixels (BGR <-> RGB). Dest may be
// Source itself, else the two must not overlap. Uses SSSE3 where the
// processor has it.
void KQCopySwapRB(void* Dest, const void* Source, int32_t n);
// The same one byte at a time, whatever the processor: the reference the
// fast path is checked and measured against.
void KQCopySwapRBPortable(void* Dest, const void* Source, int32_t n);
void KQSwapRBInPlace(void* Row, int32_t n);
void KQSwapRB48InPlace(void* Row, int32_t n);
void KQSwapRBPalette(TRGB* Palette, int32_t n);
int32_t KQNearestPaletteIndex(const TRGB* Palette, int32_t n, TRGB c);
