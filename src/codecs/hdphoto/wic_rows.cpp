#include "codecs/hdphoto/wic_rows.h"

#include <cstring>
#include <vector>

#include "core/cmyk_lab.h"

using namespace kqpixfmt;

TKQPixelFormat KQWICTargetFormat(const TKQPixelFormatGUID& f, bool Native) {
  if (f == BlackWhite) return kq1g;
  if (!Native) return kq24RGB;
  if (f == Indexed1) return kq8p;
  if (f == Gray8) return kq8g;
  if (f == Gray16) return kq16g;
  if (f == CMYK32) return kqCMYK;
  if (f == RGB48) return kq48RGB;
  return kq24RGB;
}

bool KQWICHasAlpha(const TKQPixelFormatGUID& f, const uint32_t* Palette, int32_t PaletteCount) {
  if (f == Indexed8 || f == Indexed1) {
    for (int32_t i = 0; i < PaletteCount; ++i)
      if ((Palette[i] >> 24) != 255) return true;
    return false;
  }
  return f == BGRA32 || f == RGBA32 || f == RGBA64;
}

void KQWICTakeRow(const TKQPixelFormatGUID& f, const uint8_t* s, uint32_t Width, TKQPixelFormat To,
                  uint8_t* d, uint8_t* a, const uint32_t* Palette, int32_t PaletteCount) {
  const bool indexed = f == Indexed1 || f == Indexed8;
  if (To == kq1g) {
    std::memcpy(d, s, (Width + 7) / 8);
    return;
  }
  if (To == kq8p) {
    if (f == Indexed1)
      for (uint32_t x = 0; x < Width; ++x) d[x] = (s[x >> 3] >> (7 - (x & 7))) & 1;
    else
      std::memcpy(d, s, Width);
    return;
  }
  if (To == kq8g || To == kq16g || To == kq48RGB) {
    std::memcpy(d, s, size_t(Width) * (To == kq8g ? 1 : To == kq16g ? 2 : 6));
    return;
  }
  if (To == kqCMYK) {
    // The component counts ink up from 0; the bitmap keeps 255 = no ink.
    for (uint32_t i = 0; i < Width * 4; ++i) d[i] = static_cast<uint8_t>(255 - s[i]);
    return;
  }
  // kq24RGB: blue, green, red. The source format is told apart once a row.
  auto put = [d](uint32_t x, uint8_t r, uint8_t g, uint8_t b) {
    d[3 * x] = b;
    d[3 * x + 1] = g;
    d[3 * x + 2] = r;
  };
  const auto* w = reinterpret_cast<const uint16_t*>(s);
  if (indexed) {
    const bool one = f == Indexed1;
    for (uint32_t x = 0; x < Width; ++x) {
      const uint32_t i = one ? (s[x >> 3] >> (7 - (x & 7))) & 1 : s[x];
      const uint32_t c = static_cast<int32_t>(i) < PaletteCount ? Palette[i] : 0xFF000000u;
      put(x, static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c));
      if (a) a[x] = static_cast<uint8_t>(c >> 24);
    }
  } else if (f == BlackWhite) {
    for (uint32_t x = 0; x < Width; ++x) {
      const uint8_t v = (s[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
      put(x, v, v, v);
    }
  } else if (f == Gray8) {
    for (uint32_t x = 0; x < Width; ++x) put(x, s[x], s[x], s[x]);
  } else if (f == Gray16) {
    for (uint32_t x = 0; x < Width; ++x) {
      const uint8_t v = static_cast<uint8_t>(w[x] >> 8);
      put(x, v, v, v);
    }
  } else if (f == BGR24) {
    std::memcpy(d, s, size_t(Width) * 3);
  } else if (f == RGB24) {
    for (uint32_t x = 0; x < Width; ++x) put(x, s[3 * x], s[3 * x + 1], s[3 * x + 2]);
  } else if (f == BGR32 || f == BGRA32) {
    for (uint32_t x = 0; x < Width; ++x) {
      put(x, s[4 * x + 2], s[4 * x + 1], s[4 * x]);
      if (a) a[x] = s[4 * x + 3];
    }
  } else if (f == RGBA32) {
    for (uint32_t x = 0; x < Width; ++x) {
      put(x, s[4 * x], s[4 * x + 1], s[4 * x + 2]);
      if (a) a[x] = s[4 * x + 3];
    }
  } else if (f == RGB48) {
    for (uint32_t x = 0; x < Width; ++x)
      put(x, w[3 * x] >> 8, w[3 * x + 1] >> 8, w[3 * x + 2] >> 8);
  } else if (f == RGBA64) {
    for (uint32_t x = 0; x < Width; ++x) {
      put(x, w[4 * x] >> 8, w[4 * x + 1] >> 8, w[4 * x + 2] >> 8);
      if (a) a[x] = static_cast<uint8_t>(w[4 * x + 3] >> 8);
    }
  } else if (f == CMYK32) {
    // Ink counted up from 0 becomes the stored form, then one row converts.
    thread_local std::vector<TCMYK> inks;
    inks.resize(Width);
    for (uint32_t x = 0; x < Width; ++x)
      inks[x] = TCMYK{uint8_t(255 - s[4 * x]), uint8_t(255 - s[4 * x + 1]),
                      uint8_t(255 - s[4 * x + 2]), uint8_t(255 - s[4 * x + 3])};
    CMYKRowToRGB(inks.data(), reinterpret_cast<TRGB*>(d), static_cast<int32_t>(Width), nullptr);
  }
}
