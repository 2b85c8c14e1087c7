#pragma once

// Helpers shared by the bitmap's own source files; not part of its interface.

#include <algorithm>
#include <cstdint>

#include "core/bitmap.h"
#include "platform/graphics.h"

// Framework form of a pixel format; pfCustom when a framework bitmap cannot hold it.
inline TPixelFormat KQVclFormatOf(TKQPixelFormat pf) {
  switch (pf) {
    case kq1g:
      return pf1bit;
    case kq8p:
    case kq8g:
      return pf8bit;
    case kq24RGB:
      return pf24bit;
    case kq32RGB:
      return pf32bit;
    default:
      return pfCustom;
  }
}

// A copy rectangle clipped to a source of sw x sh and a destination of dw x dh.
struct TKQClippedCopy {
  int64_t sx, sy, dx, dy, w, h;
};

// Clips a copy of RectWidth x RectHeight from (SrcX, SrcY) to (DstX, DstY); a
// negative destination position moves the source start with it. False when
// nothing is left to copy.
inline bool KQClipCopyRect(int64_t sw, int64_t sh, int64_t dw, int64_t dh, int64_t SrcX,
                           int64_t SrcY, int64_t DstX, int64_t DstY, int64_t RectWidth,
                           int64_t RectHeight, TKQClippedCopy& r) {
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return false;
  r.dx = std::clamp<int64_t>(DstX, 0, dw - 1);
  r.dy = std::clamp<int64_t>(DstY, 0, dh - 1);
  r.sx = SrcX;
  r.sy = SrcY;
  r.w = RectWidth;
  r.h = RectHeight;
  if (DstX < 0) {
    r.sx -= DstX;
    r.w += DstX;
  }
  if (DstY < 0) {
    r.sy -= DstY;
    r.h += DstY;
  }
  r.sx = std::clamp<int64_t>(r.sx, 0, sw - 1);
  r.sy = std::clamp<int64_t>(r.sy, 0, sh - 1);
  if (r.sx + r.w > sw) r.w = sw - r.sx;
  if (r.sy + r.h > sh) r.h = sh - r.sy;
  if (r.dx + r.w > dw) r.w = dw - r.dx;
  if (r.dy + r.h > dh) r.h = dh - r.dy;
  return r.w > 0 && r.h > 0;
}
