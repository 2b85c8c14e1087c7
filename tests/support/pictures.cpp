/*
 * Makes repeatable test images from a seed, moves them into and out of TKQBitmap, and compares the
 * results. The exchange functions swap between the RGBA order of the plain arrays and the bitmap's
 * own TRGB. Diff names the first mismatch for exact checks, MaxDifference gives a tolerance figure
 * for lossy ones, and StoredBytes compares the raw rows without any conversion.
 */
#include "support/pictures.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "core/bitmap.h"

namespace kqtest {

// The result has hasAlpha false although the ramp is written, so Diff skips alpha for it unless
// the caller sets the flag.
TRGBAImage MakePicture(int w, int h, int Colours, uint32_t Seed) {
  TRGBAImage img{w, h, false, std::vector<uint8_t>(size_t(w) * h * 4, 255)};
  uint32_t s = Seed;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      uint8_t* p = img.At(x, y);
      if (Colours > 0) {
        // The top two bits of s add 0 to 3 as noise. With Colours 8, x 7, y 4 and noise 2, k is (2
        // + 10 + 2) % 8 = 6, giving red 70, green 62 and blue 69.
        const int k = ((x / 3) + (y / 2) * 5 + int(s >> 30)) % Colours;
        p[0] = uint8_t(k * 97 % 256), p[1] = uint8_t(k * 53 % 256),
        p[2] = uint8_t(255 - k * 31 % 256);
      } else {
        p[0] = uint8_t(x * 7 + y), p[1] = uint8_t(y * 5 + (s >> 28)),
        p[2] = uint8_t(((x / 4 + y / 4) & 1) ? 210 : 40);
      }
      // Runs from 0 in the first column to 255 in the last; the max keeps a one-pixel-wide picture
      // from dividing by zero.
      p[3] = uint8_t((x * 255) / std::max(1, w - 1));
    }
  return img;
}

TRGBImage MakeRGBPicture(int w, int h, uint32_t Seed) {
  TRGBImage img{w, h, 3, std::vector<uint8_t>(size_t(w) * h * 3)};
  uint32_t s = Seed;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      uint8_t* p = &img.px[(size_t(y) * w + x) * 3];
      p[0] = static_cast<uint8_t>(x * 5 + y);
      p[1] = static_cast<uint8_t>(y * 4 + (s >> 27));
      p[2] = static_cast<uint8_t>(((x / 8 + y / 8) & 1) ? 220 : 30);
    }
  return img;
}

TRGBAImage FromBitmap(TKQBitmap& b) {
  TRGBAImage img{b.Width(), b.Height(), b.HasAlphaChannel(),
                 std::vector<uint8_t>(size_t(b.Width()) * b.Height() * 4, 255)};
  for (int y = 0; y < b.Height(); ++y) {
    for (int x = 0; x < b.Width(); ++x) {
      const TRGB c = b.Pixels(x, y);
      uint8_t* p = img.At(x, y);
      p[0] = c.r, p[1] = c.g, p[2] = c.b;
      if (b.HasAlphaChannel()) p[3] = b.AlphaChannelOpt()->GetPixelByte(x, y);
    }
  }
  return img;
}

void ToBitmap(const TRGBAImage& img, TKQBitmap& b, bool alpha) {
  b.Allocate(img.w, img.h, kq24RGB);
  for (int y = 0; y < img.h; ++y) {
    auto* row = static_cast<TRGB*>(b.GetScanline(y));
    for (int x = 0; x < img.w; ++x) {
      const uint8_t* p = img.At(x, y);
      // TRGB is filled blue first, so the RGBA bytes are taken in reverse.
      row[x] = TRGB{p[2], p[1], p[0]};
    }
  }
  if (alpha) {
    TKQBitmap* a = b.AlphaChannel();
    for (int y = 0; y < img.h; ++y) {
      auto* row = static_cast<uint8_t*>(a->GetScanline(y));
      for (int x = 0; x < img.w; ++x) row[x] = img.At(x, y)[3];
    }
    a->SetFull(false);
  }
}

std::string Diff(const TRGBAImage& a, const TRGBAImage& b, bool alpha) {
  if (a.w != b.w || a.h != b.h) {
    std::ostringstream s;
    s << "size " << a.w << "x" << a.h << " vs " << b.w << "x" << b.h;
    return s.str();
  }
  // Alpha takes part only if the caller wants it and both images claim it; otherwise a difference
  // in the fourth byte goes unnoticed.
  const int n = alpha && a.hasAlpha && b.hasAlpha ? 4 : 3;
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x)
      for (int c = 0; c < n; ++c)
        if (a.At(x, y)[c] != b.At(x, y)[c]) {
          std::ostringstream s;
          s << "pixel (" << x << "," << y << ") channel " << c << ": " << int(a.At(x, y)[c])
            << " vs " << int(b.At(x, y)[c]);
          return s.str();
        }
  return "";
}

int MaxDifference(const TRGBAImage& a, const TRGBAImage& b, bool Alpha) {
  if (a.w != b.w || a.h != b.h) return -1;
  int worst = 0;
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x) {
      const uint8_t* p = a.At(x, y);
      const uint8_t* q = b.At(x, y);
      if (Alpha) worst = std::max(worst, std::abs(p[3] - q[3]));
      // Colour under full transparency is invisible, so it is skipped. When only one side is
      // transparent, the colours still count.
      if (Alpha && p[3] == 0 && q[3] == 0) continue;
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(p[c] - q[c]));
    }
  return worst;
}

std::vector<uint8_t> StoredBytes(TKQBitmap& b) {
  std::vector<uint8_t> out;
  // Bits are rounded up to whole bytes: 10 pixels at 1 bit give 17 / 8 = 2 bytes. Bytes after that
  // in a row are left out, as they say nothing about the picture.
  const size_t n = static_cast<size_t>((int64_t{b.Width()} * b.BitCount() + 7) / 8);
  for (int32_t y = 0; y < b.Height(); ++y) {
    const auto* r = static_cast<const uint8_t*>(b.GetScanline(y));
    out.insert(out.end(), r, r + n);
  }
  if (b.HasAlphaChannel()) {
    // The alpha channel is itself a TKQBitmap, so the same function reads it.
    const std::vector<uint8_t> a = StoredBytes(*b.AlphaChannel());
    out.insert(out.end(), a.begin(), a.end());
  }
  return out;
}

}  // namespace kqtest
