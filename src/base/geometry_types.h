#pragma once

// The library's point and rectangle records, shared by the platform layer
// and everything above it.

#include <cstdint>
#include <vector>

#include "base/export.h"

struct KQ_API TKQPoint {
  int32_t X, Y;
  bool operator==(const TKQPoint&) const = default;
};
struct KQ_API TKQ2DPoint {
  double X, Y;
  bool operator==(const TKQ2DPoint&) const = default;
};
struct KQ_API TKQQuadCoords {
  int32_t x0, y0, x1, y1, x2, y2, x3, y3;
  bool operator==(const TKQQuadCoords&) const = default;
};
struct KQ_API TKQRectangle {
  int32_t x, y, width, height;
  bool operator==(const TKQRectangle&) const = default;
};
using TKQPointArray = std::vector<TKQPoint>;
using TKQ2DPointArray = std::vector<TKQ2DPoint>;
