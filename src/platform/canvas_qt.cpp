// Wide pens through the windowing module's painter, which draws into a
// scratch layer the size of the visible part, without anti-aliasing; our own
// code then applies the pen's raster operation to the covered pixels.
//
// The painter places integer coordinates on pixel corners; our points name
// pixel centres, so every point moves by (0.5, 0.5) on the way in.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "platform/canvas_paint.h"
#include "platform/detail.h"
#include "platform/modules/qt_module.h"

namespace platform_raster {

namespace {

// Liang-Barsky: the part of segment a-b inside the box, false when none.
bool ClipSegment(double& ax, double& ay, double& bx, double& by, double l, double t, double r,
                 double b) {
  double t0 = 0, t1 = 1;
  const double dx = bx - ax, dy = by - ay;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {ax - l, r - ax, ay - t, b - ay};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double u = q[i] / p[i];
    if (p[i] < 0) {
      t0 = std::max(t0, u);
    } else {
      t1 = std::min(t1, u);
    }
    if (t0 > t1) return false;
  }
  bx = ax + t1 * dx;
  by = ay + t1 * dy;
  ax = ax + t0 * dx;
  ay = ay + t0 * dy;
  return true;
}

}  // namespace

TKQRegion WidePolylineRegion(const TPoint* pts, int32_t n, int32_t width, bool closed,
                             const TRect& visible) {
  if (!pts || n < 1 || width < 1) return TKQRegion();
  // Only the points' box grown by the pen, within the visible part, is rendered.
  int64_t l = INT64_MAX, t = INT64_MAX, r = INT64_MIN, b = INT64_MIN;
  for (int32_t i = 0; i < n; ++i) {
    l = std::min<int64_t>(l, pts[i].X);
    t = std::min<int64_t>(t, pts[i].Y);
    r = std::max<int64_t>(r, pts[i].X);
    b = std::max<int64_t>(b, pts[i].Y);
  }
  const TRect limit{static_cast<int32_t>(std::max<int64_t>(visible.Left, l - width)),
                    static_cast<int32_t>(std::max<int64_t>(visible.Top, t - width)),
                    static_cast<int32_t>(std::min<int64_t>(visible.Right, r + width + 1)),
                    static_cast<int32_t>(std::min<int64_t>(visible.Bottom, b + width + 1))};
  if (limit.Right <= limit.Left || limit.Bottom <= limit.Top) return TKQRegion();
  const int32_t w = limit.Right - limit.Left, h = limit.Bottom - limit.Top;
  TKQQtModule* module = platform_detail::GuiModule();
  if (module == nullptr) return TKQRegion();
  // Round caps on every segment cover what round joins would; drawing the
  // segments one by one lets each be clipped first, which keeps far-away
  // coordinates out of the painter's fixed-point rasteriser.
  const double margin = width + 2.0;
  const double cl = -margin, ct = -margin, cr = w + margin, cb = h + margin;
  const int32_t segs = n == 1 ? 1 : (closed ? n : n - 1);
  std::vector<double> lines;
  std::vector<uint32_t> layer;
  try {
    lines.reserve(static_cast<size_t>(segs) * 4);
    layer.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  } catch (const std::bad_alloc&) {
    return TKQRegion();
  }
  for (int32_t i = 0; i < segs; ++i) {
    const TPoint& a = pts[i];
    const TPoint& e = pts[(i + 1) % n];
    double ax = double(a.X) - limit.Left + 0.5, ay = double(a.Y) - limit.Top + 0.5;
    double bx = double(e.X) - limit.Left + 0.5, by = double(e.Y) - limit.Top + 0.5;
    if (!ClipSegment(ax, ay, bx, by, cl, ct, cr, cb)) continue;
    lines.insert(lines.end(), {ax, ay, bx, by});
  }
  const TKQQtPixels pixels{reinterpret_cast<uint8_t*>(layer.data()), w, h, int64_t{w} * 4,
                           kqqtPremultipliedArgb32};
  if (!module->Painting()->WidePenSegments(lines.data(), static_cast<int32_t>(lines.size() / 4),
                                           width, pixels))
    return TKQRegion();
  std::vector<std::vector<TKQRegion::Span>> rows(static_cast<size_t>(h));
  for (int32_t y = 0; y < h; ++y) {
    const uint32_t* line = layer.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
    auto& row = rows[static_cast<size_t>(y)];
    for (int32_t x = 0; x < w; ++x) {
      if ((line[x] >> 24) < 128) continue;
      const int32_t dx = x + limit.Left;
      if (!row.empty() && row.back().Right == dx) {
        ++row.back().Right;
      } else {
        row.push_back({dx, dx + 1});
      }
    }
  }
  return TKQRegion::FromRows(limit.Top, rows);
}

bool ModuleLayer::Layer(double Left, double Top, double Right, double Bottom, TKQQtPixels* Pixels,
                        int32_t* X, int32_t* Y) {
  TRect r{0, 0, 0, 0};
  if (!Cover(Left, Top, Right, Bottom, r) || r.Right <= r.Left || r.Bottom <= r.Top) return false;
  const int32_t w = r.Right - r.Left, h = r.Bottom - r.Top;
  try {
    bits_.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  area_ = r;
  *Pixels = {reinterpret_cast<uint8_t*>(bits_.data()), w, h, int64_t{w} * 4,
             kqqtPremultipliedArgb32};
  *X = r.Left;
  *Y = r.Top;
  return true;
}

void ModuleLayer::BlendOnto(TCanvasTarget& t, const TKQRegion& clip) const {
  const int32_t w = area_.Right - area_.Left, h = area_.Bottom - area_.Top;
  Surface s(t);
  CompositeLayer(s, clip, area_.Left, area_.Top, w, h,
                 reinterpret_cast<const uint8_t*>(bits_.data()), int64_t{w} * 4);
}

}  // namespace platform_raster
