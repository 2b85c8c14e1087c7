#pragma once

// The outline walk shared by the magic wand's polygon and the contour
// tracer: a chain of 8-connected outline cells in a byte grid, followed
// from a start cell with a preference for going straight on.

#include <cstdint>
#include <vector>

// Walks the cells holding Outline from (sx, sy), which the caller has
// already turned into Visited; each cell reached becomes Visited. A step
// first tries one more cell in the last direction (north-east at the
// start), then the first outline neighbour in the order east, north, west,
// south, north-east, north-west, south-west, south-east; the walk ends when
// no neighbour is left. When the start is a neighbour of the last cell the
// closing step is added. Returns the Freeman codes (0 east, 1 north-east,
// 2 north ... 7 south-east; north is the row above) of every step.
// Grid is gw x gh bytes, row by row.
std::vector<uint8_t> KQWalkOutline(uint8_t* Grid, int64_t gw, int64_t gh, int64_t sx, int64_t sy,
                                   uint8_t Outline, uint8_t Visited);

// The step of a Freeman code.
inline constexpr int kKQChainDX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
inline constexpr int kKQChainDY[8] = {0, -1, -1, -1, 0, 1, 1, 1};
