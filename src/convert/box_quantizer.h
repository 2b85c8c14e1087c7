#pragma once

// Variance-based box splitting over a 32 x 32 x 32 colour histogram: the
// box with the largest variance is cut where the two halves separate best,
// until the palette is full. Its lookup is one table access per colour.

#include <array>
#include <cstdint>
#include <vector>

#include "core/defs.h"

class TKQBitmap;

class TKQBoxQuantizer final {
 public:
  // The most boxes (palette entries) one quantizer makes.
  static constexpr int32_t kMaxBoxes = 256;

  // Splits Source (kq24RGB) into at most NCol boxes (1 .. kMaxBoxes) and
  // writes their colours into ColorMap[0 .. BoxCount() - 1].
  TKQBoxQuantizer(TKQBitmap* Source, int32_t NCol, TRGB* ColorMap);

  int32_t Lookup(TRGB c) const {
    return fMap[static_cast<size_t>((c.r >> 3) * 1024 + (c.g >> 3) * 32 + (c.b >> 3))];
  }
  int32_t BoxCount() const { return static_cast<int32_t>(fBoxes.size()); }

 private:
  struct Box {
    double variance = 0;
    double mean[3] = {0, 0, 0};  // red, green, blue in 5-bit levels
    int64_t count = 0;
    int64_t hist[3][32] = {};
    int32_t lo[3] = {0, 0, 0};
    int32_t hi[3] = {32, 32, 32};  // exclusive
  };
  void Statistics(Box& b) const;
  bool Cut(const Box& b, int32_t channel, Box& lower, Box& upper) const;
  bool Split(int32_t index);
  void Shrink(Box& b) const;
  static int64_t Cell(int32_t r, int32_t g, int32_t b) { return r * 1024 + g * 32 + b; }

  std::vector<int64_t> fHist;  // 32,768 cells, red major
  std::vector<Box> fBoxes;
  std::vector<uint8_t> fMap;  // cell -> box
  int64_t fPixels = 0;
};
