#include "core/cmyk_press.h"

#include <array>
#include <cstddef>
#include <utility>

// Made by tools/cmyk_press_tables.cpp when the library is built: kToRGB holds
// 17 nodes an ink (ink amounts, cyan slowest, black fastest) of red, green,
// blue; kToCMYK 33 nodes a channel (red slowest) of cyan, magenta, yellow,
// black ink amounts; 16 bits each.
namespace kq_cmyk_press {
extern const uint16_t kToRGB[];
extern const uint16_t kToCMYK[];
}  // namespace kq_cmyk_press

namespace {

constexpr int kInkNodes = 17;
constexpr int kColourNodes = 33;

// Where a byte falls on a grid of Nodes: the lower node and the distance past
// it in 255ths (255 only for the byte 255, which lies on the last node).
struct TPlace {
  uint16_t node;
  uint16_t frac;
};

template <int Nodes>
constexpr std::array<TPlace, 256> Places() {
  std::array<TPlace, 256> p{};
  for (int v = 0; v < 256; ++v) {
    int node = v * (Nodes - 1) / 255;
    if (node > Nodes - 2) node = Nodes - 2;
    p[size_t(v)] = TPlace{uint16_t(node), uint16_t(v * (Nodes - 1) - node * 255)};
  }
  return p;
}

constexpr std::array<TPlace, 256> kInkPlaces = Places<kInkNodes>();
constexpr std::array<TPlace, 256> kColourPlaces = Places<kColourNodes>();

// Tetrahedral interpolation in the cube at Base along three axes of the given
// strides and fractions (255ths): Channels sums, each 255 times the value.
// Always inlined (faster rows, and no helper of its own to fault in): the
// start-up order lays the two row functions and their place tables out
// among the start-up code and data, so a process's first conversion reads
// no page of code or tables that start-up has not read, only the grids.
template <int Channels>
[[gnu::always_inline]] inline void Tetrahedral(const uint16_t* Base, const int (&Stride)[3],
                                               const int (&Frac)[3], uint32_t (&Out)[Channels]) {
  // The axes by falling fraction.
  int a = 0, b = 1, c = 2;
  if (Frac[a] < Frac[b]) std::swap(a, b);
  if (Frac[b] < Frac[c]) std::swap(b, c);
  if (Frac[a] < Frac[b]) std::swap(a, b);
  const uint16_t* p1 = Base + Stride[a];
  const uint16_t* p2 = p1 + Stride[b];
  const uint16_t* p3 = p2 + Stride[c];
  const uint32_t w0 = uint32_t(255 - Frac[a]), w1 = uint32_t(Frac[a] - Frac[b]),
                 w2 = uint32_t(Frac[b] - Frac[c]), w3 = uint32_t(Frac[c]);
  for (int i = 0; i < Channels; ++i) Out[i] = w0 * Base[i] + w1 * p1[i] + w2 * p2[i] + w3 * p3[i];
}

// The nearest byte of a 16-bit value times Scale.
uint8_t ToByte(uint64_t Sum, uint64_t Scale) {
  const uint64_t d = Scale * 257;
  return static_cast<uint8_t>((2 * Sum + d) / (2 * d));
}

}  // namespace

void KQPressCMYKRowToRGB(const TCMYK* Source, TRGB* Dest, int32_t Count) {
  constexpr int sy = 3 * kInkNodes, sm = sy * kInkNodes, sc = sm * kInkNodes;
  constexpr int stride[3] = {sm, sy, 3};
  for (int32_t i = 0; i < Count; ++i) {
    // Ink amounts; cyan is interpolated linearly between two tetrahedral
    // lookups over magenta, yellow and black, as the engine does.
    const TPlace c = kInkPlaces[255 - Source[i].c], m = kInkPlaces[255 - Source[i].m],
                 y = kInkPlaces[255 - Source[i].y], k = kInkPlaces[255 - Source[i].k];
    const int frac[3] = {m.frac, y.frac, k.frac};
    const uint16_t* base =
        kq_cmyk_press::kToRGB + c.node * sc + m.node * sm + y.node * sy + k.node * 3;
    uint32_t lo[3], hi[3];
    Tetrahedral<3>(base, stride, frac, lo);
    Tetrahedral<3>(base + sc, stride, frac, hi);
    uint64_t v[3];
    for (int ch = 0; ch < 3; ++ch)
      v[ch] = uint64_t(lo[ch]) * (255 - c.frac) + uint64_t(hi[ch]) * c.frac;
    Dest[i] = TRGB{ToByte(v[2], 255 * 255), ToByte(v[1], 255 * 255), ToByte(v[0], 255 * 255)};
  }
}

void KQPressRGBRowToCMYK(const TRGB* Source, TCMYK* Dest, int32_t Count) {
  constexpr int sg = 4 * kColourNodes, sr = sg * kColourNodes;
  constexpr int stride[3] = {sr, sg, 4};
  for (int32_t i = 0; i < Count; ++i) {
    const TPlace r = kColourPlaces[Source[i].r], g = kColourPlaces[Source[i].g],
                 b = kColourPlaces[Source[i].b];
    const int frac[3] = {r.frac, g.frac, b.frac};
    uint32_t v[4];
    Tetrahedral<4>(kq_cmyk_press::kToCMYK + r.node * sr + g.node * sg + b.node * 4, stride, frac,
                   v);
    Dest[i] = TCMYK{uint8_t(255 - ToByte(v[0], 255)), uint8_t(255 - ToByte(v[1], 255)),
                    uint8_t(255 - ToByte(v[2], 255)), uint8_t(255 - ToByte(v[3], 255))};
  }
}
