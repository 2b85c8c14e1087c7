/*
 * Answers geometric questions about points, rectangles, polygons and ellipses, fits images into
 * boxes, picks zoom steps and turns bitmaps upright. Except for the turning code, the functions
 * work only on their arguments and keep no state. The fitting functions share one scale
 * calculation, and both polygon tests share one crossing count that reads its vertices through
 * callbacks. An orientation is carried out as one or two flips or quarter turns, each applied to
 * the bitmap and then to its alpha channel, so that the two keep matching.
 */
#include "core/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "base/numeric.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"

namespace {

constexpr double kPi = std::numbers::pi;

// Projects the point onto the line and clamps the foot to the segment. For the segment
// (0,0)-(10,0), the point (13,4) has t = 1.3, clamped to 1, and so the distance 5 to the end
// point. A segment of no length is treated as its first point.
double SegmentDistance(double px, double py, double x1, double y1, double x2, double y2) {
  const double dx = x2 - x1, dy = y2 - y1;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((px - x1) * dx + (py - y1) * dy) / len2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  const double ex = x1 + t * dx - px, ey = y1 + t * dy - py;
  return std::sqrt(ex * ex + ey * ey);
}

bool Within(int32_t v, int32_t a, int32_t b) {
  return a <= v && v <= b;
}

}  // namespace

// ---------------------------------------------------------------- rectangles and points

bool KQPointInRect(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // All four edges belong to the rectangle. The corners must be ordered, else no point is inside.
  return x1 <= x && x <= x2 && y1 <= y && y <= y2;
}

bool KQPointInTRect(int32_t x, int32_t y, const TRect& r) {
  return KQPointInRect(x, y, r.Left, r.Top, r.Right, r.Bottom);
}

bool KQPointInUnorderedRect(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // The parameters are copies, so the caller's corners keep their order.
  KQOrderRect(x1, y1, x2, y2);
  return KQPointInRect(x, y, x1, y1, x2, y2);
}

bool KQRectsIntersect(int32_t ax1, int32_t ay1, int32_t ax2, int32_t ay2, int32_t x1, int32_t y1,
                      int32_t x2, int32_t y2) {
  // Only the first rectangle is put in order here; the second must come with x1 <= x2 and y1 <=
  // y2. Rectangles that merely share an edge intersect.
  KQOrderRect(ax1, ay1, ax2, ay2);
  return ax1 <= x2 && x1 <= ax2 && ay1 <= y2 && y1 <= ay2;
}

// Tells how the second rectangle lies in the first, by its corners: 2 when all are inside, 1 when
// some are, 0 when none is. With the first at 0..10 on both axes, a second at 5..15 gives 1. A
// second one that encloses the first has no corner inside and gives 0. The first must be ordered.
int32_t KQRectInRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t bx1, int32_t by1,
                     int32_t bx2, int32_t by2) {
  const bool p = Within(bx1, x1, x2), q = Within(bx2, x1, x2);
  const bool r = Within(by1, y1, y2), s = Within(by2, y1, y2);
  if (p && q && r && s) return 2;
  if ((p != q && (r || s)) || ((p || q) && r != s) || (p != q && r != s)) return 1;
  return 0;
}

// Grows r just enough to hold the point. r must already describe something: starting from all
// zeros would keep the origin inside.
void KQRectAddPoint(TRect& r, int32_t x, int32_t y) {
  r.Left = std::min(r.Left, x);
  r.Top = std::min(r.Top, y);
  r.Right = std::max(r.Right, x);
  r.Bottom = std::max(r.Bottom, y);
}

void KQSetRectCoords(int32_t left, int32_t top, int32_t right, int32_t bottom, TRect& r) {
  r = TRect{left, top, right, bottom};
}

// ---------------------------------------------------------------- angles

double KQArcCos(double c) {
  // Rounding can leave a cosine slightly outside -1..1, where the square root below would give
  // NaN. The result runs from 0 to pi.
  c = std::clamp(c, -1.0, 1.0);
  return std::atan2(std::sqrt(1 - c * c), c);
}

// The change of direction at the middle point, without a sign: 0 when the path goes straight on,
// pi/2 for (0,0), (10,0), (10,10). A leg of no length has no direction and gives 0.
double KQAngleBetween(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const double ux = double(x1) - x0, uy = double(y1) - y0;
  const double vx = double(x2) - x1, vy = double(y2) - y1;
  const double lu = std::sqrt(ux * ux + uy * uy), lv = std::sqrt(vx * vx + vy * vy);
  if (lu == 0 || lv == 0) return 0;
  const double c = (ux * vx + uy * vy) / (lu * lv);
  if (c < -1 || c > 1) return 0;
  return KQArcCos(c);
}

double KQLineAngle(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // y1 - y2 makes the angle grow toward smaller y: from (0,0), the point (0,-5) lies at pi/2 and
  // (0,5) at 3 pi/2, after the negative result is lifted by a full turn. Equal points give 0.
  double a = std::atan2(double(y1) - y2, double(x2) - x1);
  if (a < 0) a += 2 * kPi;
  return a;
}

int32_t KQCCW(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // Differences of 32-bit coordinates take 33 bits, their products 66.
  using wide = __int128;
  const wide dx1 = wide(x1) - x0, dy1 = wide(y1) - y0;
  const wide dx2 = wide(x2) - x0, dy2 = wide(y2) - y0;
  if (dx1 * dy2 > dy1 * dx2) return 1;
  if (dx1 * dy2 < dy1 * dx2) return -1;
  // From here on the three points are in line. With (0,0) and (4,0) as the first two, a third at
  // (-1,0) lies behind the start and gives -1, one at (9,0) lies past the end and gives 1, and one
  // at (2,0) lies between and gives 0.
  if (dx1 * dx2 < 0 || dy1 * dy2 < 0) return -1;
  if (dx1 * dx1 + dy1 * dy1 < dx2 * dx2 + dy2 * dy2) return 1;
  return 0;
}

// The angle at the middle point by the law of cosines, which alone cannot exceed pi; KQCCW then
// tells which side is meant. (0,10), (0,0), (10,0) gives pi/2, and the same points in reverse
// order give 3 pi/2.
double KQVertexAngle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  auto len = [](double ax, double ay, double bx, double by) {
    const double d = std::hypot(bx - ax, by - ay);
    // A length of 1 stands in for 0, so the division by 2ab stays defined when points coincide.
    return d == 0 ? 1.0 : d;
  };
  const double a = len(x0, y0, x1, y1), b = len(x1, y1, x2, y2), c = len(x0, y0, x2, y2);
  double angle = KQArcCos((a * a + b * b - c * c) / (2 * a * b));
  if (KQCCW(x0, y0, x1, y1, x2, y2) == -1) angle = 2 * kPi - angle;
  return angle;
}

// Drops whole turns but keeps the sign: 370 becomes 10 and -390 becomes -30. Negative input ends
// in -360 up to but not including 0, other input in 0 up to but not including 360.
double KQNormalizeAngle(double deg) {
  double r = deg - std::floor(deg / 360) * 360;
  if (deg < 0) r -= 360;
  return r;
}

// ---------------------------------------------------------------- polygons, curves, distances

void KQRotatePoints(TKQPoint* pts, int32_t last, int32_t cx, int32_t cy, double deg) {
  // last is the index of the last point, not a count, so -1 means no points.
  if (!pts) return;
  // The sign is reversed so that positive degrees turn toward smaller y: with 90 degrees, (10,0)
  // about the origin goes to (0,-10).
  const double t = -deg * kPi / 180;
  const double c = std::cos(t), s = std::sin(t);
  for (int32_t i = 0; i <= last; ++i) {
    const double dx = double(pts[i].X) - cx, dy = double(pts[i].Y) - cy;
    // Only the offset from the centre is converted to an integer, so the result does not depend on
    // where the centre lies.
    pts[i].X = cx + TruncInt(c * dx - s * dy);
    pts[i].Y = cy + TruncInt(s * dx + c * dy);
  }
}

namespace {

// Counts the edges crossed to the right of the point; an odd number means inside. j trails i and
// starts at the last vertex, which closes the polygon. Each edge takes in its lower y but not its
// upper one, so a vertex shared by two edges is not counted twice, and a horizontal edge is passed
// over before its zero height could divide. In a square from 0 to 10, x = 0 is inside and x = 10
// is not.
template <class GetX, class GetY>
bool EvenOdd(double x, double y, int32_t count, GetX px, GetY py) {
  bool inside = false;
  for (int32_t i = 0, j = count - 1; i < count; j = i++) {
    const double xi = px(i), yi = py(i), xj = px(j), yj = py(j);
    if (((yi <= y && y < yj) || (yj <= y && y < yi)) && x < (xj - xi) * (y - yi) / (yj - yi) + xi)
      inside = !inside;
  }
  return inside;
}

}  // namespace

bool KQPointInPolygon(int32_t x, int32_t y, const TKQPoint* pts, int32_t last) {
  if (!pts || last < 0) return false;
  return EvenOdd(
      x, y, last + 1, [&](int32_t i) { return double(pts[i].X); },
      [&](int32_t i) { return double(pts[i].Y); });
}

bool KQPointInScaledPolygon(int32_t x, int32_t y, const TKQPoint* pts, double sx, double sy,
                            double ox, double oy, int32_t px, int32_t py, int32_t count) {
  // The point is already in scaled coordinates: the vertices are moved by (px, py), scaled and
  // placed at (ox, oy) as they are read, without changing pts. Unlike last in KQPointInPolygon,
  // count is a number of points.
  if (!pts || count <= 0) return false;
  return EvenOdd(
      x, y, count, [&](int32_t i) { return ox + (double(pts[i].X) - px) * sx; },
      [&](int32_t i) { return oy + (double(pts[i].Y) - py) * sy; });
}

void KQBezierPoints(TKQPoint P0, TKQPoint P1, TKQPoint P2, int32_t n, TKQPoint* out, TKQPoint P3) {
  if (!out || n <= 0) return;
  // P0 itself is not written: out gets the n points for t = 1/n up to 1, the last being P3. With n
  // = 2 the first point weighs the four control points 1/8, 3/8, 3/8 and 1/8.
  for (int32_t i = 1; i <= n; ++i) {
    const double t = double(i) / n, u = 1 - t;
    const double a = u * u * u, b = 3 * t * u * u, c = 3 * t * t * u, d = t * t * t;
    out[i - 1].X = RoundInt(a * P0.X + b * P1.X + c * P2.X + d * P3.X);
    out[i - 1].Y = RoundInt(a * P0.Y + b * P1.Y + c * P2.Y + d * P3.Y);
  }
}

double KQDistanceToRect(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                        bool filled, int32_t penWidth) {
  double best = kKQNoDistance;
  const int32_t half = penWidth / 2;
  // The pen's width is covered by moving the whole rectangle along the diagonal, one pixel per
  // step. With a pen of 3 and a rectangle from 0 to 10, the step k = 1 puts the right side at 11,
  // so the point (11,5) has distance 0. Widths 0 and 1 test one outline; at -2 or less no step
  // runs and kKQNoDistance comes back.
  for (int32_t k = -half; k <= half; ++k) {
    const double l = double(x1) + k, t = double(y1) + k, r = double(x2) + k, b = double(y2) + k;
    if (filled && std::min(l, r) <= x && x <= std::max(l, r) && std::min(t, b) <= y &&
        y <= std::max(t, b))
      return 0;
    best = std::min({best, SegmentDistance(x, y, l, t, r, t), SegmentDistance(x, y, r, t, r, b),
                     SegmentDistance(x, y, r, b, l, b), SegmentDistance(x, y, l, b, l, t)});
  }
  return best;
}

double KQDistanceToEllipse(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                           bool filled, int32_t penWidth) {
  // A huge ellipse would otherwise be sampled billions of times; this many
  // points already place the outline far below a pixel.
  constexpr int64_t kMostSamples = 1 << 20;
  double best = kKQNoDistance;
  const int32_t half = penWidth / 2;
  const double cx = (double(x1) + x2) / 2, cy = (double(y1) + y2) / 2;
  // From here the point is relative to the centre, as the samples are.
  const double px = x - cx, py = y - cy;
  const int64_t rx0 = Trunc((double(x2) - x1) / 2), ry0 = Trunc((double(y2) - y1) / 2);
  for (int32_t k = -half; k <= half; ++k) {
    const double rx = double(rx0 + k), ry = double(ry0 + k);
    // The number of samples follows the circumference of the smaller radius. Two radii of 50 give
    // 314 spokes when filled and 314 / 8 = 39 samples for an outline, where chords bridge the
    // gaps. The clamp keeps the divisor in sample above zero for tiny ellipses.
    int64_t v = Trunc(2 * kPi * std::min(rx, ry));
    if (!filled) v /= 8;
    v = std::clamp<int64_t>(v, 2, kMostSamples);
    auto sample = [&](int64_t i, double& sx, double& sy) {
      const double a = 2 * kPi * double(i) / double(v);
      sx = double(Trunc(rx * std::cos(a)));
      sy = double(Trunc(ry * std::sin(a)));
    };
    double prevX = 0, prevY = 0;
    for (int64_t i = 0; i < v; ++i) {
      double sx, sy;
      sample(i, sx, sy);
      if (filled) {
        // A filled ellipse is covered by spokes from its centre. Cutting off the fraction makes a
        // point less than one pixel from a spoke count as a hit, which closes the gaps between
        // spokes.
        best = std::min(best, double(Trunc(SegmentDistance(px, py, 0, 0, sx, sy))));
      } else if (i > 0) {
        best = std::min(best, SegmentDistance(px, py, prevX, prevY, sx, sy));
      }
      prevX = sx;
      prevY = sy;
    }
  }
  return best;
}

// Moves the end point (x, y) so that the line from the fixed point (x0, y0) becomes upright, level
// or diagonal. Offsets that differ by more than 30 drop the shorter one: from (0,0), the point
// (5,50) becomes (0,50).
void KQSnapLine45(int32_t x0, int32_t y0, int32_t& x, int32_t& y) {
  const int32_t dx = x0 - x, dy = y0 - y;
  const int32_t e = std::abs(dx), f = std::abs(dy);
  if (e + 30 < f) {
    x = x0;
    return;
  }
  if (f < e - 30) {
    y = y0;
    return;
  }
  // g is what the two offsets differ by. Seen from (0,0), the point (50,40) has g = 10 and becomes
  // (50,50), while (-50,-40) becomes (-40,-40).
  const int32_t g = std::abs(e - f);
  const bool wide = e >= f;
  if (dx < 0 && dy < 0) {
    (wide ? y : x) += g;
  } else if (dx > 0 && dy > 0) {
    (wide ? x : y) += g;
  } else if (dx > 0 && dy <= 0) {
    if (wide)
      y += g;
    else
      x -= g;
  } else if (dx <= 0 && dy > 0) {
    if (wide)
      y -= g;
    else
      x += g;
  }
}

// ---------------------------------------------------------------- fitting

void KQFitSize(int32_t w, int32_t h, int32_t maxW, int32_t maxH, int32_t& outW, int32_t& outH) {
  // The outputs keep their earlier values here, so the caller should set them first.
  if (w == 0 || h == 0) return;
  // The smaller factor keeps both sides in the box: 4000 x 3000 in 800 x 800 uses 0.2 and gives
  // 800 x 600. The lower limit of 1 keeps a very thin image from vanishing.
  const double f = std::min(double(maxH) / h, double(maxW) / w);
  outW = std::max(1, TruncInt(w * f));
  outH = std::max(1, TruncInt(h * f));
}

namespace {

// The scale that fits the limiting side (the width when byWidth), letting up
// to percent % of it fall outside; with clampOther the other side is kept
// within its box.
double ClippedFactor(double w, double h, double boxW, double boxH, bool byWidth, int32_t percent,
                     bool clampOther) {
  // After the swap, w and boxW stand for the limiting side whichever it is, and h and boxH for the
  // other.
  if (!byWidth) {
    std::swap(w, h);
    std::swap(boxW, boxH);
  }
  // A side of 200 in a box of 100 gets 0.5 at 0 percent. At 20 percent only 160 of it must fit, so
  // the factor is 0.625 and the side becomes 125, a fifth of it outside.
  double f;
  if (percent <= 0)
    f = boxW / w;
  else if (percent >= 100)
    f = 1000;
  else
    f = boxW / ((100 - percent) * w / 100);
  if (clampOther && Round(h * f) > boxH) f = boxH / h;
  return f;
}

}  // namespace

void KQFitSizeClipped(int32_t w, int32_t h, int32_t boxW, int32_t boxH, int32_t& visibleW,
                      int32_t& visibleH, int32_t percent, int32_t& scaledW, int32_t& scaledH) {
  if (w == 0 || h == 0 || boxW == 0 || boxH == 0) {
    visibleW = visibleH = scaledW = scaledH = 0;
    return;
  }
  percent = std::min(percent, 100);
  // The side that exceeds its box by the larger ratio limits the scale.
  const bool byWidth = double(w) / boxW > double(h) / boxH;
  // For 200 x 80 in a box of 100 x 100 with 20 percent, the scaled size is 125 x 50 and the
  // visible part 100 x 50.
  const double f = ClippedFactor(w, h, boxW, boxH, byWidth, percent, true);
  scaledW = RoundInt(w * f);
  scaledH = RoundInt(h * f);
  visibleW = std::min(boxW, scaledW);
  visibleH = std::min(boxH, scaledH);
}

void KQFitImageRect(int32_t w, int32_t h, int32_t boxW, int32_t boxH, int32_t boxLeft,
                    int32_t boxTop, bool enlargeSmaller, bool shrinkLarger, bool centreH,
                    bool centreV, int32_t percent, bool fill, TRect& dest) {
  if (w == 0 || h == 0 || boxW == 0 || boxH == 0) {
    // An empty rectangle at the box's corner, which also avoids the divisions below.
    dest = TRect{boxLeft, boxTop, boxLeft, boxTop};
    return;
  }
  percent = std::min(percent, 100);
  bool byWidth = double(w) / boxW > double(h) / boxH;
  // Filling lets the other side govern: 400 x 200 in 100 x 100 normally becomes 100 x 50, but 200
  // x 100 when filling.
  if (fill) byWidth = !byWidth;
  // Only the governing side decides whether the image counts as larger, and so which of the two
  // switches applies. If that switch is off, the image keeps its own size.
  const bool larger = byWidth ? w > boxW : h > boxH;
  int32_t width = w, height = h;
  if ((larger && shrinkLarger) || (!larger && enlargeSmaller)) {
    // Filling means the other side overflows on purpose: it is not clamped.
    const double f = ClippedFactor(w, h, boxW, boxH, byWidth, percent, !fill);
    width = RoundInt(w * f);
    height = RoundInt(h * f);
  }
  // The offset is negative when the image is wider than the box: a width of 200 centred in 100
  // starts 50 to the left of it.
  dest.Left = boxLeft + (centreH ? TruncInt(boxW / 2.0 - width / 2.0) : 0);
  dest.Top = boxTop + (centreV ? TruncInt(boxH / 2.0 - height / 2.0) : 0);
  dest.Right = dest.Left + width;
  dest.Bottom = dest.Top + height;
}

void KQFitImageRectInRect(int32_t w, int32_t h, const TRect& box, bool enlargeSmaller,
                          bool shrinkLarger, bool centreH, bool centreV, int32_t percent, bool fill,
                          TRect& dest) {
  KQFitImageRect(w, h, box.Right - box.Left, box.Bottom - box.Top, box.Left, box.Top,
                 enlargeSmaller, shrinkLarger, centreH, centreV, percent, fill, dest);
}

void KQFitImageSize(int32_t w, int32_t h, int32_t boxW, int32_t boxH, bool enlargeSmaller,
                    bool fill, int32_t& outW, int32_t& outH) {
  TRect r{};
  // Placed at the origin without centring or clipping, so the corners are just the size. Larger
  // images are always shrunk here.
  KQFitImageRect(w, h, boxW, boxH, 0, 0, enlargeSmaller, true, false, false, 0, fill, r);
  outW = r.Right - r.Left;
  outH = r.Bottom - r.Top;
}

void KQAspectCropRect(const TRect& area, int32_t imageW, int32_t imageH, double ratioW,
                      double ratioH, bool keepInside, TRect& dest) {
  int32_t left = std::max(0, area.Left), top = std::max(0, area.Top);
  int32_t width = std::min(imageW, area.Right - area.Left);
  int32_t height = std::min(imageH, area.Bottom - area.Top);
  if (ratioW > 0 && ratioH > 0) {
    // The lower quotient marks the side that is short for the ratio. For an area of 100 x 100 and
    // a ratio of 2:1 these are 50 and 100.
    const double a = width / ratioW, b = height / ratioH;
    // Here the area grows about its middle: 100 x 100 at 2:1 becomes 200 wide and starts 50
    // further left. It may pass the image's edges, as nothing moves it back.
    if (!keepInside) {
      if (a < b) {
        const int32_t nw = RoundInt(height * ratioW / ratioH);
        left -= (nw - width) / 2;
        width = nw;
      } else {
        const int32_t nh = RoundInt(width * ratioH / ratioW);
        top -= (nh - height) / 2;
        height = nh;
      }
    } else {
      // Here the longer side shrinks instead: the same area becomes 50 high and starts 25 lower.
      if (a > b) {
        const int32_t nw = RoundInt(height * ratioW / ratioH);
        left = std::max(0, left + (width - nw) / 2);
        width = nw;
      } else {
        const int32_t nh = RoundInt(width * ratioH / ratioW);
        top = std::max(0, top + (height - nh) / 2);
        height = nh;
      }
      // Neither side exceeds the image at this point, so moving the rectangle back cannot make its
      // origin negative.
      if (left + width > imageW) left = imageW - width;
      if (top + height > imageH) top = imageH - height;
    }
  }
  dest = TRect{left, top, left + width, top + height};
}

// ---------------------------------------------------------------- zoom

double KQNextZoom(bool zoomIn, double current, double snap) {
  double c;
  if (zoomIn) {
    c = current + 1;
  } else {
    // Below 6 the rounding further down would reach 0, so 1 is the lowest step.
    if (current < 6) return 1;
    c = current - 1;
  }
  // The step of 1 away from current makes a value that is already on the grid move on: from 100,
  // zooming in gives 101, hence 125, and zooming out gives 99, hence 75.
  const int64_t tc = Trunc(c);
  int64_t step = c < 26 ? 5 : (c < 300 ? 25 : 100);
  int64_t result = tc / step * step + (zoomIn ? step : 0);
  const int64_t cur = Trunc(current);
  // A snap value strictly between the old and new zoom is taken first: from 75 toward 100, a snap
  // of 83.4 is returned. The next call starts at 83.4, whose whole part equals that of snap, and
  // goes on to 100.
  if (snap > 0 && Trunc(snap) != cur) {
    const double lo = double(std::min(result, cur)), hi = double(std::max(result, cur));
    if (lo < snap && snap < hi) return snap;
  }
  return double(result);
}

// ---------------------------------------------------------------- orientation

namespace {

enum class TTurn { FlipH, FlipV, RotateCCW, RotateCW };

// Reads the whole image into memory (rows of any location), then writes it
// back turned; the rows of a file-held bitmap are visited one at a time.
void Turn(TKQBitmap* b, TTurn how) {
  const int32_t w = b->Width(), h = b->Height();
  const TKQPixelFormat pf = b->PixelFormat();
  if (w <= 0 || h <= 0 || pf == kqnull) return;
  const int32_t bits = b->BitCount();
  const size_t rowBytes = (size_t(w) * size_t(bits) + 7) / 8;
  // A copy is needed even for flips, since rows written early are the source of later ones.
  std::vector<uint8_t> copy(rowBytes * size_t(h));
  for (int32_t y = 0; y < h; ++y) {
    const auto* s = static_cast<const uint8_t*>(b->GetScanline(y));
    if (!s) return;
    std::memcpy(copy.data() + rowBytes * size_t(y), s, rowBytes);
  }
  const bool swapSides = how == TTurn::RotateCCW || how == TTurn::RotateCW;
  const int32_t nw = swapSides ? h : w, nh = swapSides ? w : h;
  if (swapSides) {
    // The palette is set aside before Allocate gives the bitmap new storage, then put back
    // together with the used count and the full flag.
    std::vector<TRGB> palette;
    if (pf == kq8p && b->PaletteBuffer())
      palette.assign(b->PaletteBuffer(), b->PaletteBuffer() + 256);
    const int32_t used = b->PaletteUsed();
    const bool full = b->Full();
    if (!b->Allocate(nw, nh, pf)) return;
    if (!palette.empty()) std::copy(palette.begin(), palette.end(), b->PaletteBuffer());
    b->SetPaletteUsed(used);
    b->SetFull(full);
  }
  const size_t px = size_t(bits / 8);
  // Source pixel (sx, sy) of target pixel (x, y).
  auto source = [&](int32_t x, int32_t y, int32_t& sx, int32_t& sy) {
    // Asking for the source of each target pixel fills every target once. In an image 3 wide and 2
    // high, the top left target comes from (2,0) when turning counterclockwise and from (0,1) when
    // turning clockwise.
    switch (how) {
      case TTurn::FlipH:
        sx = w - 1 - x, sy = y;
        break;
      case TTurn::FlipV:
        sx = x, sy = h - 1 - y;
        break;
      case TTurn::RotateCCW:
        sx = w - 1 - y, sy = x;
        break;
      case TTurn::RotateCW:
        sx = y, sy = h - 1 - x;
        break;
    }
  };
  const size_t newRowBytes = (size_t(nw) * size_t(bits) + 7) / 8;
  std::vector<uint8_t> row(newRowBytes);
  for (int32_t y = 0; y < nh; ++y) {
    // Only set bits are written below, so those of the previous row must go first.
    if (bits == 1) std::fill(row.begin(), row.end(), 0);
    for (int32_t x = 0; x < nw; ++x) {
      int32_t sx = 0, sy = 0;
      source(x, y, sx, sy);
      const uint8_t* s = copy.data() + rowBytes * size_t(sy);
      if (bits == 1) {
        if (KQGetBit(s, sx)) KQSetBit(row.data(), x, true);
      } else {
        std::memcpy(row.data() + px * size_t(x), s + px * size_t(sx), px);
      }
    }
    auto* d = static_cast<uint8_t*>(b->GetScanline(y));
    if (!d) return;
    if (bits == 1 && nw % 8 != 0) {
      // Keep the padding bits of the last byte as they were.
      const uint8_t keep = static_cast<uint8_t>(0xFF >> (nw % 8));
      row[newRowBytes - 1] =
          static_cast<uint8_t>((row[newRowBytes - 1] & ~keep) | (d[newRowBytes - 1] & keep));
    }
    std::memcpy(d, row.data(), newRowBytes);
  }
}

void TurnWithAlpha(TKQBitmap* b, TTurn how) {
  // Reallocation frees the alpha channel: keep it aside and turn it too.
  std::unique_ptr<TKQBitmap> alpha(b->HasAlphaChannel() ? b->SetAlphaChannel(nullptr) : nullptr);
  Turn(b, how);
  if (alpha) {
    Turn(alpha.get(), how);
    // Ownership goes back to the bitmap; a channel it held in the meantime is handed out and has
    // to be deleted here.
    TKQBitmap* previous = b->SetAlphaChannel(alpha.release());
    delete previous;
  }
}

}  // namespace

// The values are the Exif orientations; 1 and unknown values leave the bitmap alone.
void KQApplyOrientation(TKQBitmap* bitmap, int32_t orientation) {
  if (!bitmap) return;
  switch (orientation) {
    case 2:
      TurnWithAlpha(bitmap, TTurn::FlipH);
      break;
    case 3:
      // Two flips make a half turn without swapping the sides, so nothing is reallocated.
      TurnWithAlpha(bitmap, TTurn::FlipV);
      TurnWithAlpha(bitmap, TTurn::FlipH);
      break;
    case 4:
      TurnWithAlpha(bitmap, TTurn::FlipV);
      break;
    // 5 and 7 mirror before they turn: turning first would show these
    // images upside down (5 must transpose, 7 transverse).
    case 5:
      TurnWithAlpha(bitmap, TTurn::FlipH);
      TurnWithAlpha(bitmap, TTurn::RotateCCW);
      break;
    case 6:
      TurnWithAlpha(bitmap, TTurn::RotateCW);
      break;
    case 7:
      TurnWithAlpha(bitmap, TTurn::FlipH);
      TurnWithAlpha(bitmap, TTurn::RotateCW);
      break;
    case 8:
      TurnWithAlpha(bitmap, TTurn::RotateCCW);
      break;
    default:
      break;
  }
}
