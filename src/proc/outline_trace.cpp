/*
 * Runs the shared outline walk over a caller's byte buffer, which it marks in place; cells beyond
 * the bounds read as no outline, so edges need no padding.
 */
#include "proc/outline_trace.h"

namespace {

struct TByteGrid {
  uint8_t* g;
  int64_t gw, gh;
  uint8_t outline, visited;
  bool IsOutline(int64_t x, int64_t y) const {
    return x >= 0 && y >= 0 && x < gw && y < gh && g[y * gw + x] == outline;
  }
  void Visit(int64_t x, int64_t y) { g[y * gw + x] = visited; }
};

}  // namespace

std::vector<uint8_t> KQWalkOutline(uint8_t* Grid, int64_t gw, int64_t gh, int64_t sx, int64_t sy,
                                   uint8_t Outline, uint8_t Visited) {
  TByteGrid g{Grid, gw, gh, Outline, Visited};
  return KQWalkOutlineOf(g, sx, sy);
}
