#pragma once

// Test pictures: synthetic images with gradients, edges and noise, held as
// plain pixel arrays, and their exchange with TKQBitmap.

#include <cstdint>
#include <string>
#include <vector>

class TKQBitmap;

namespace kqtest {

// 8-bit RGBA pixels, top row first; alpha 255 where the image has none.
struct TRGBAImage {
  int w = 0, h = 0;
  bool hasAlpha = false;
  std::vector<uint8_t> px;
  const uint8_t* At(int x, int y) const { return &px[(size_t(y) * w + x) * 4]; }
  uint8_t* At(int x, int y) { return &px[(size_t(y) * w + x) * 4]; }
};

// Red, green, blue (or grey, or CMYK) samples, top row first.
struct TRGBImage {
  int w = 0, h = 0, channels = 3;
  std::vector<uint8_t> px;
  uint8_t At(int x, int y, int c) const { return px[(size_t(y) * w + x) * channels + c]; }
};

// Gradients, a few flat colours and noise, with an alpha ramp; Colours > 0
// limits it to that many distinct colours (for palette paths).
TRGBAImage MakePicture(int w, int h, int Colours = 0, uint32_t Seed = 7);
// Edges, gradients and noise, so that every lossy coder path is used.
TRGBImage MakeRGBPicture(int w, int h, uint32_t Seed = 1);

// The bitmap's pixels (and alpha channel) as RGBA.
TRGBAImage FromBitmap(TKQBitmap& b);
// A kq24RGB bitmap (with an alpha channel when asked) from RGBA pixels.
void ToBitmap(const TRGBAImage& img, TKQBitmap& b, bool alpha);
// The first differing pixel as text, empty when equal (alpha compared when
// both carry it).
std::string Diff(const TRGBAImage& a, const TRGBAImage& b, bool alpha = true);
// The largest channel difference, -1 when the sizes differ. With Alpha the
// alpha values count too (255 where an image has none); colours of pixels
// that both images hold fully transparent do not count.
int MaxDifference(const TRGBAImage& a, const TRGBAImage& b, bool Alpha);

// Every stored byte of every row (top row first, without padding), then the
// alpha channel's when there is one: equal for bitmaps equal to the bit.
std::vector<uint8_t> StoredBytes(TKQBitmap& b);

}  // namespace kqtest
