/*
 * Reads and writes single pixels in 1- to 32-bit rows and evaluates raster operations on their
 * native values. A Surface captures a target's size, format and palette once at construction, and
 * every later conversion relies on that snapshot. Pixels travel from Get either straight through
 * Rop2 or Rop3 to Put, or through Rgb and Native when two formats differ. The accessors do no
 * bounds checks, so x must already be clipped to the row; Changed clips its own rectangle before
 * notifying the target.
 */
#include "platform/raster_surface.h"

#include <algorithm>

namespace platform_raster {

Surface::Surface(TCanvasTarget& t) : target(t) {
  w = std::max(0, t.TargetWidth());
  h = std::max(0, t.TargetHeight());
  fmt = t.TargetFormat();
  if (Palettized()) {
    // The clamp keeps the count within what the format can index, so a 1-bit target never matches
    // a colour to an entry beyond 1.
    palCount = std::clamp(t.TargetPalette(pal.data()), 0, fmt == cf1bit ? 2 : 256);
    if (palCount == 0) {
      // A palette target without a palette reads as black and white or grey.
      palCount = fmt == cf1bit ? 2 : 256;
      for (int32_t i = 0; i < palCount; ++i) {
        const uint32_t v = fmt == cf1bit ? i * 255u : static_cast<uint32_t>(i);
        pal[i] = MakeRgb(v, v, v);
      }
    }
  }
}

uint32_t Surface::Mask() const {
  switch (fmt) {
    case cf1bit:
      return 1;
    case cf8bit:
      return 0xFF;
    case cf15bit:
      return 0x7FFF;
    case cf16bit:
      return 0xFFFF;
    default:
      return 0xFFFFFF;
  }
}

uint32_t Surface::Get(const uint8_t* row, int32_t x) const {
  switch (fmt) {
    case cf1bit:
      // The leftmost pixel is the high bit: x = 10 reads byte 1 shifted right by 5.
      return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case cf8bit:
      return row[x];
    case cf15bit:
    case cf16bit:
      return row[2 * x] | (uint32_t{row[2 * x + 1]} << 8);
    case cf24bit: {
      const uint8_t* p = row + 3 * x;
      return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
    }
    default: {
      const uint8_t* p = row + 4 * x;
      return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
    }
  }
}

void Surface::Put(uint8_t* row, int32_t x, uint32_t v) const {
  switch (fmt) {
    case cf1bit: {
      const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
      if (v & 1) {
        row[x >> 3] |= bit;
      } else {
        row[x >> 3] &= static_cast<uint8_t>(~bit);
      }
      return;
    }
    case cf8bit:
      row[x] = static_cast<uint8_t>(v);
      return;
    case cf15bit:
      // Bit 15 is no part of the colour, so its old value is carried over from the row before both
      // bytes are rewritten.
      v = (v & 0x7FFF) | (row[2 * x + 1] & 0x80u) << 8;
      [[fallthrough]];
    case cf16bit:
      row[2 * x] = static_cast<uint8_t>(v);
      row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
      return;
    case cf24bit:
    case cf32bit: {
      uint8_t* p = row + (fmt == cf24bit ? 3 : 4) * x;
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
      p[2] = static_cast<uint8_t>(v >> 16);
      return;
    }
  }
}

// The 32-bit case stores only the fourth byte here and leaves the other three to Put; the 15-bit
// case must return early, because Put would bring back the old bit 15.
void Surface::PutWhole(uint8_t* row, int32_t x, uint32_t v) const {
  if (fmt == cf32bit) {
    row[4 * x + 3] = static_cast<uint8_t>(v >> 24);
  } else if (fmt == cf15bit) {
    row[2 * x] = static_cast<uint8_t>(v);
    row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
    return;
  }
  Put(row, x, v);
}

uint32_t Surface::Native(uint32_t rgb) const {
  const uint32_t r = R(rgb), g = G(rgb), b = B(rgb);
  switch (fmt) {
    case cf1bit:
    case cf8bit: {
      const uint32_t key = rgb & 0xFFFFFF;
      // The search over the palette runs once per distinct colour; cached answers hold only while
      // pal and palCount stay unchanged.
      auto it = nearest_.find(key);
      if (it != nearest_.end()) return it->second;
      uint32_t best = 0, bestD = UINT32_MAX;
      for (int32_t i = 0; i < palCount; ++i) {
        const int dr = int(R(pal[i])) - int(r), dg = int(G(pal[i])) - int(g),
                  db = int(B(pal[i])) - int(b);
        const uint32_t d = static_cast<uint32_t>(dr * dr + dg * dg + db * db);
        // The strict comparison keeps the lowest index among equally near entries.
        if (d < bestD) {
          bestD = d;
          best = static_cast<uint32_t>(i);
        }
      }
      nearest_.emplace(key, best);
      return best;
    }
    case cf15bit:
      return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
    case cf16bit:
      return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
    default:
      // Red moves from the low byte to the high one: 0x0000FF becomes 0xFF0000.
      return (r << 16) | (g << 8) | b;
  }
}

uint32_t Surface::Rgb(uint32_t v) const {
  switch (fmt) {
    case cf1bit:
    case cf8bit:
      // An index past the palette reads as black.
      return static_cast<int32_t>(v) < palCount ? pal[v] : 0;
    case cf15bit: {
      const uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
      // Repeating the top bits in the low ones spreads 0..31 over 0..255: 31 gives 248 | 7 = 255
      // and 16 gives 128 | 4 = 132. Native's shifts recover the same value.
      return MakeRgb((r << 3) | (r >> 2), (g << 3) | (g >> 2), (b << 3) | (b >> 2));
    }
    case cf16bit: {
      const uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
      return MakeRgb((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2));
    }
    default:
      return MakeRgb((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
  }
}

void Surface::Changed(int32_t l, int32_t t, int32_t r, int32_t b) const {
  l = std::max(l, 0);
  t = std::max(t, 0);
  r = std::min(r, w);
  b = std::min(b, h);
  // Right and bottom are exclusive, and an empty rectangle sends no notification.
  if (l < r && t < b) target.TargetChanged(TRect{l, t, r, b});
}

// Complements also set bits above the pixel's width, so results need Put or Mask() to trim them.
// Code 16, like any code outside 1..15, gives all ones.
uint32_t Rop2(int code, uint32_t p, uint32_t d) {
  switch (code) {
    case 1:
      return 0;
    case 2:
      return ~(p | d);
    case 3:
      return ~p & d;
    case 4:
      return ~p;
    case 5:
      return p & ~d;
    case 6:
      return ~d;
    case 7:
      return p ^ d;
    case 8:
      return ~(p & d);
    case 9:
      return p & d;
    case 10:
      return ~(p ^ d);
    case 11:
      return d;
    case 12:
      return ~p | d;
    case 13:
      return p;
    case 14:
      return p | ~d;
    case 15:
      return p | d;
    default:
      return ~0u;
  }
}

uint32_t Rop3(uint32_t index, uint32_t p, uint32_t s, uint32_t d) {
  switch (index) {
    case 0xCC:
      return s;
    case 0x66:
      return s ^ d;
    case 0x88:
      return s & d;
    case 0xEE:
      return s | d;
    case 0x55:
      return ~d;
    case 0x00:
      return 0;
    case 0xFF:
      return ~0u;
    case 0xF0:
      return p;
    case 0x5A:
      return p ^ d;
    default:
      break;
  }
  // Bit i of the index gives the result where (pattern, source, destination)
  // read as the binary number i.
  uint32_t r = 0;
  for (uint32_t i = 0; i < 8; ++i) {
    if (!(index & (1u << i))) continue;
    // Each set bit adds the positions where all three inputs match its pattern. Index 0xC0 has
    // bits 6 and 7, giving (p & s & ~d) | (p & s & d), which is p & s.
    r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  }
  return r;
}

}  // namespace platform_raster
