/*
 * Measures how far a point lies from lines, segments and polylines, building each routine on the
 * simpler one. The polyline routine maps its vertices to the screen and keeps the smallest segment
 * distance; a segment uses the line formula when the point projects between its ends and the point
 * distance otherwise. No state is kept between calls.
 */
#include "core/hit_test.h"

#include <cmath>
#include <cstdlib>

#include "base/numeric.h"

int32_t KQIntFloor(long double x) {
  const long double t = std::trunc(x);
  int64_t r = Trunc(static_cast<double>(t));
  // Truncation goes toward zero, so a negative fraction needs one step down: -2.5 truncates to -2
  // and becomes -3, while -3.0 stays.
  if (x - t < 0) --r;
  if (r > INT32_MAX) return INT32_MAX;
  if (r < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(r);
}

// Squares are formed in 128 bits: 32-bit products overflow beyond 46,340 and
// differences of two extreme coordinates overflow even 64 bits when squared.
using Wide = __int128;

double KQPointDistance(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const Wide dx = static_cast<Wide>(x2) - x1;
  const Wide dy = static_cast<Wide>(y2) - y1;
  return std::sqrt(static_cast<double>(dx * dx + dy * dy));
}

// Distance to the endless line a*x + b*y + c = 0 through both points, not just the part between
// them. For (0,0)-(10,0) and the point (3,4), a = 0, b = 10, c = 0, giving 40 / 10 = 4.
double KQPointLineDistance(int32_t px, int32_t py, int32_t x1, int32_t y1, int32_t x2,
                           int32_t y2) {
  const double a = static_cast<double>(y1) - y2;
  const double b = static_cast<double>(x2) - x1;
  const double c = static_cast<double>(static_cast<int64_t>(x1) * y2 - static_cast<int64_t>(x2) * y1);
  const double d = std::sqrt(a * a + b * b);
  if (d == 0) return kKQFarAway;
  return std::fabs(a * px + b * py + c) / d;
}

double KQPointSegmentDistance(int32_t px, int32_t py, int32_t x1, int32_t y1, int32_t x2,
                              int32_t y2) {
  if (x1 == x2 && y1 == y2) return KQPointDistance(px, py, x1, y1);
  const Wide dx = static_cast<Wide>(x2) - x1;
  const Wide dy = static_cast<Wide>(y2) - y1;
  const Wide num = (static_cast<Wide>(py) - y1) * dy + (static_cast<Wide>(px) - x1) * dx;
  const Wide den = dx * dx + dy * dy;
  // Position of the projection along the segment, 0 at the first end and 1 at the second. For
  // (0,0)-(10,0) and the point (15,0) it is 150 / 100 = 1.5, so the second end is measured. The
  // equal-ends test above keeps den from being zero.
  const double t = static_cast<double>(num) / static_cast<double>(den);
  auto endDistance = [&](int32_t ex, int32_t ey) {
    // Past an end, more than 45000 on either axis counts as far away.
    if (std::llabs(static_cast<int64_t>(px) - ex) > 45000 ||
        std::llabs(static_cast<int64_t>(py) - ey) > 45000)
      return kKQFarAway;
    return KQPointDistance(px, py, ex, ey);
  };
  if (t > 1) return endDistance(x2, y2);
  if (t < 0) return endDistance(x1, y1);
  return KQPointLineDistance(px, py, x1, y1, x2, y2);
}

double KQPointPolylineDistance(int32_t px, int32_t py, const TKQPoint* Points, int32_t Count,
                               int32_t BaseX, int32_t BaseY, int32_t OffX, int32_t OffY,
                               double ZoomX, double ZoomY, int32_t PenWidth, bool Closed) {
  double best = kKQFarAway;
  if (Count <= 0 || Points == nullptr) return best;
  auto map = [&](const TKQPoint& p) {
    // Rounds to whole pixels: with base 10, zoom 2 and offset 5, coordinate 13 maps to 11.
    return TKQPoint{RoundInt((static_cast<double>(p.X) - BaseX) * ZoomX + OffX),
                    RoundInt((static_cast<double>(p.Y) - BaseY) * ZoomY + OffY)};
  };
  const int32_t half = PenWidth / 2;
  auto trySegment = [&](TKQPoint a, TKQPoint b) {
    double d = KQPointSegmentDistance(px, py, a.X, a.Y, b.X, b.Y);
    if (PenWidth > 1) {
      // Vertical offsets start at 2: the pen's upper half is not tried.
      for (int32_t e = -half; e <= half; ++e)
        for (int32_t g = 2; g <= half; ++g) {
          const double s = KQPointSegmentDistance(px, py, a.X + e, a.Y + g, b.X + e, b.Y + g);
          if (s < d) d = s;
        }
    }
    if (d < best) best = d;
  };
  TKQPoint prev = map(Points[0]);
  const TKQPoint first = prev;
  for (int32_t i = 1; i < Count; ++i) {
    const TKQPoint cur = map(Points[i]);
    trySegment(prev, cur);
    prev = cur;
  }
  // With a single point the loop never runs; a closed outline then still measures the distance to
  // that point, an open one stays at kKQFarAway.
  if (Closed) trySegment(prev, first);
  return best;
}
