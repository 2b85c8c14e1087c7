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
// closing step is added. Step(code, count) is called for the Freeman codes
// (0 east, 1 north-east, 2 north ... 7 south-east; north is the row above)
// of the steps in order, count equal steps at a time.
// Grid offers bool IsOutline(x, y) (false outside it: an outline cell not
// yet visited) and void Visit(x, y). A grid may also offer
// int64_t Straight(x, y, d) and int64_t StartStraight(x, y, int& d): the
// number of steps the walk is bound to take straight on in direction d
// (an index of the search order) after it stepped onto (x, y) in that
// direction, or from the start (d set by the grid), with the cells they
// reach already visited: the walk takes them at once.
template <typename Grid, typename StepFn>
void KQWalkOutlineSteps(Grid& G, int64_t sx, int64_t sy, StepFn&& Step) {
  // The search order and each direction's code.
  static constexpr int kDX[8] = {1, 0, -1, 0, 1, -1, -1, 1};
  static constexpr int kDY[8] = {0, -1, 0, 1, -1, -1, 1, 1};
  static constexpr uint8_t kCode[8] = {0, 2, 4, 6, 1, 3, 5, 7};
  int64_t cx = sx, cy = sy;
  int last = 4;
  // Each step alternates between trying the last direction (tryLast) and
  // searching the neighbours; steps bound straight on take one of each in
  // turn.
  bool tryLast = true;
  const auto straight = [&](int d, int64_t k) {
    if (k <= 0) return;
    cx += k * kDX[d];
    cy += k * kDY[d];
    Step(kCode[d], k);
    if (k & 1) tryLast = !tryLast;
  };
  if constexpr (requires(int& d) { G.StartStraight(cx, cy, d); }) {
    // The walk from such a start tries the last direction in vain, then
    // finds d by the search: the first of the steps is a searching one.
    int d = -1;
    const int64_t k = G.StartStraight(cx, cy, d);
    if (k > 0) {
      last = d;
      tryLast = false;
      straight(d, k);
    }
  }
  const auto moved = [&](int d) {
    cx += kDX[d];
    cy += kDY[d];
    G.Visit(cx, cy);
    Step(kCode[d], 1);
    if constexpr (requires { G.Straight(cx, cy, d); }) straight(d, G.Straight(cx, cy, d));
  };
  for (;;) {
    if (tryLast) {
      tryLast = false;
      if (G.IsOutline(cx + kDX[last], cy + kDY[last])) moved(last);
      continue;
    }
    int found = -1;
    for (int d = 0; d < 8; ++d)
      if (G.IsOutline(cx + kDX[d], cy + kDY[d])) {
        found = d;
        break;
      }
    if (found < 0) break;
    last = found;
    tryLast = true;
    moved(found);
  }
  for (int d = 0; d < 8; ++d)
    if (cx + kDX[d] == sx && cy + kDY[d] == sy) {
      Step(kCode[d], 1);
      break;
    }
}

// The same walk's codes, one a step.
template <typename Grid>
std::vector<uint8_t> KQWalkOutlineOf(Grid& G, int64_t sx, int64_t sy) {
  std::vector<uint8_t> codes;
  KQWalkOutlineSteps(G, sx, sy, [&](uint8_t c, int64_t k) { codes.insert(codes.end(), k, c); });
  return codes;
}

// The walk over a byte grid of gw x gh (row by row): outline cells hold
// Outline, and a visited cell becomes Visited.
std::vector<uint8_t> KQWalkOutline(uint8_t* Grid, int64_t gw, int64_t gh, int64_t sx, int64_t sy,
                                   uint8_t Outline, uint8_t Visited);

// The step of a Freeman code.
inline constexpr int kKQChainDX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
inline constexpr int kKQChainDY[8] = {0, -1, -1, -1, 0, 1, 1, 1};
