#pragma once

// The outline walk shared by the magic wand's polygon and the contour
// tracer: a chain of 8-connected outline cells in a grid, followed from a
// start cell with a preference for going straight on.

#include <cstdint>
#include <vector>

// Walks the outline cells of Grid from (sx, sy), which the caller has
// already turned into visited; each cell reached is visited. A step first
// tries one more cell in the last direction (north-east at the start),
// then the first outline neighbour in the order east, north, west, south,
// north-east, north-west, south-west, south-east; the walk ends when no
// neighbour is left. When the start is a neighbour of the last cell the
// closing step is added. Returns the Freeman codes (0 east, 1 north-east,
// 2 north ... 7 south-east; north is the row above) of every step.
// Grid offers bool IsOutline(x, y) (false outside it: an outline cell not
// yet visited) and void Visit(x, y).
template <typename Grid>
std::vector<uint8_t> KQWalkOutlineOf(Grid& G, int64_t sx, int64_t sy) {
  // The search order and each direction's code.
  static constexpr int kDX[8] = {1, 0, -1, 0, 1, -1, -1, 1};
  static constexpr int kDY[8] = {0, -1, 0, 1, -1, -1, 1, 1};
  static constexpr uint8_t kCode[8] = {0, 2, 4, 6, 1, 3, 5, 7};
  std::vector<uint8_t> codes;
  int64_t cx = sx, cy = sy;
  int last = 4;
  for (;;) {
    if (G.IsOutline(cx + kDX[last], cy + kDY[last])) {
      cx += kDX[last];
      cy += kDY[last];
      G.Visit(cx, cy);
      codes.push_back(kCode[last]);
    }
    int found = -1;
    for (int d = 0; d < 8; ++d)
      if (G.IsOutline(cx + kDX[d], cy + kDY[d])) {
        found = d;
        break;
      }
    if (found < 0) break;
    cx += kDX[found];
    cy += kDY[found];
    G.Visit(cx, cy);
    codes.push_back(kCode[found]);
    last = found;
  }
  for (int d = 0; d < 8; ++d)
    if (cx + kDX[d] == sx && cy + kDY[d] == sy) {
      codes.push_back(kCode[d]);
      break;
    }
  return codes;
}

// The walk over a byte grid of gw x gh (row by row): outline cells hold
// Outline, and a visited cell becomes Visited.
std::vector<uint8_t> KQWalkOutline(uint8_t* Grid, int64_t gw, int64_t gh, int64_t sx, int64_t sy,
                                   uint8_t Outline, uint8_t Visited);

// The step of a Freeman code.
inline constexpr int kKQChainDX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
inline constexpr int kKQChainDY[8] = {0, -1, -1, -1, 0, 1, 1, 1};
