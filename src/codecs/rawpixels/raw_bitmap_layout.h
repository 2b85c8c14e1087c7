#pragma once

// What the raw-pixel reader and writer share: the sample layout of each
// pixel format they move.

#include <cstdint>

#include "core/defs.h"

namespace kqraw {

enum TSample : int { kBits, kByte, kWord, kFloat };

struct TLayout {
  TSample Sample = kByte;
  int Channels = 1;   // samples a pixel
  int Planes = 0;     // 3 or 4 when the format can be planar, else 0
  bool SwapRGB = false;  // the data's channel order is the reverse of the bitmap's
};

// False for formats the codec does not move.
inline bool LayoutOf(TKQPixelFormat pf, bool dataRGB, TLayout& L) {
  switch (pf) {
    case kq1g:
      L = {kBits, 1, 0, false};
      return true;
    case kq8p:
    case kq8g:
      L = {kByte, 1, 0, false};
      return true;
    case kq16g:
      L = {kWord, 1, 0, false};
      return true;
    case kq32f:
      L = {kFloat, 1, 0, false};
      return true;
    case kq24RGB:  // blue, green, red bytes in the bitmap
      L = {kByte, 3, 3, dataRGB};
      return true;
    case kq48RGB:  // red, green, blue words in the bitmap
      L = {kWord, 3, 3, !dataRGB};
      return true;
    case kqCMYK:
      L = {kByte, 4, 4, false};
      return true;
    default:
      return false;
  }
}

inline int SampleBytes(TSample s) { return s == kWord ? 2 : s == kFloat ? 4 : 1; }

}  // namespace kqraw
