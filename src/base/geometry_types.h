#pragma once

// The library's point and rectangle records, shared by the platform layer
// and everything above it.

#include <cstdint>
#include <vector>

#include "base/export.h"

KQ_PUBLIC_BEGIN

struct TKQPoint {
  int32_t X, Y;
  bool operator==(const TKQPoint&) const = default;
};
struct TKQ2DPoint {
  double X, Y;
  bool operator==(const TKQ2DPoint&) const = default;
};
struct TKQQuadCoords {
  int32_t x0, y0, x1, y1, x2, y2, x3, y3;
  bool operator==(const TKQQuadCoords&) const = default;
};
struct TKQRectangle {
  int32_t x, y, width, height;
  bool operator==(const TKQRectangle&) const = default;
};
using TKQPointArray = std::vector<TKQPoint>;
using TKQ2DPointArray = std::vector<TKQ2DPoint>;

KQ_PUBLIC_END
