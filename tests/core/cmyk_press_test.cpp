#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/cmyk_press.h"

namespace {

// FNV-1a over the bytes of a run of pixels.
uint64_t Hash(uint64_t h, const void* Data, size_t Size) {
  const auto* b = static_cast<const uint8_t*>(Data);
  for (size_t i = 0; i < Size; ++i) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}

constexpr uint64_t kFnvStart = 1469598103934665603ull;

// The conversions' bytes, pinned over a lattice that meets every cell of
// both grids, on and between nodes: a node, an offset or a fraction read from
// the wrong place, or interpolation arithmetic that rounds differently, moves
// them. Changes made for speed or memory layout must keep them.
TEST(CMYKPress, ConversionsKeepTheirBytes) {
  std::vector<uint8_t> lattice;
  for (int v = 0; v < 256; v += 11) lattice.push_back(uint8_t(v));
  lattice.push_back(255);

  uint64_t toRGB = kFnvStart;
  std::vector<TCMYK> inks(lattice.size());
  std::vector<TRGB> colours(lattice.size());
  for (uint8_t c : lattice)
    for (uint8_t m : lattice)
      for (uint8_t y : lattice) {
        for (size_t i = 0; i < lattice.size(); ++i) inks[i] = TCMYK{c, m, y, lattice[i]};
        KQPressCMYKRowToRGB(inks.data(), colours.data(), int32_t(inks.size()));
        toRGB = Hash(toRGB, colours.data(), colours.size() * sizeof(TRGB));
      }
  EXPECT_EQ(toRGB, 0xae4edc6793a3fc9cull);

  uint64_t toCMYK = kFnvStart;
  std::vector<TRGB> row;
  for (int r = 0; r < 256; r += 5)
    for (int g = 0; g < 256; g += 5) {
      row.clear();
      for (int b = 0; b < 256; b += 5) row.push_back(TRGB{uint8_t(b), uint8_t(g), uint8_t(r)});
      std::vector<TCMYK> out(row.size());
      KQPressRGBRowToCMYK(row.data(), out.data(), int32_t(row.size()));
      toCMYK = Hash(toCMYK, out.data(), out.size() * sizeof(TCMYK));
    }
  EXPECT_EQ(toCMYK, 0xcd4f439895b40b9bull);
}

}  // namespace
