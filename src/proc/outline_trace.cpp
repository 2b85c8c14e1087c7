#include "proc/outline_trace.h"

std::vector<uint8_t> KQWalkOutline(uint8_t* Grid, int64_t gw, int64_t gh, int64_t sx, int64_t sy,
                                   uint8_t Outline, uint8_t Visited) {
  // The search order and each direction's code.
  static constexpr int kDX[8] = {1, 0, -1, 0, 1, -1, -1, 1};
  static constexpr int kDY[8] = {0, -1, 0, 1, -1, -1, 1, 1};
  static constexpr uint8_t kCode[8] = {0, 2, 4, 6, 1, 3, 5, 7};
  const auto at = [&](int64_t x, int64_t y) -> uint8_t& { return Grid[y * gw + x]; };
  const auto isOutline = [&](int64_t x, int64_t y) {
    return x >= 0 && y >= 0 && x < gw && y < gh && at(x, y) == Outline;
  };
  std::vector<uint8_t> codes;
  int64_t cx = sx, cy = sy;
  int last = 4;
  for (;;) {
    if (isOutline(cx + kDX[last], cy + kDY[last])) {
      cx += kDX[last];
      cy += kDY[last];
      at(cx, cy) = Visited;
      codes.push_back(kCode[last]);
    }
    int found = -1;
    for (int d = 0; d < 8; ++d)
      if (isOutline(cx + kDX[d], cy + kDY[d])) {
        found = d;
        break;
      }
    if (found < 0) break;
    cx += kDX[found];
    cy += kDY[found];
    at(cx, cy) = Visited;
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
