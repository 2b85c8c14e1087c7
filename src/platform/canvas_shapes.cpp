// Closed shapes and arcs of the canvas, built as regions so that pen and
// brush never overlap (a not-pen shape drawn twice restores its target).

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>

#include "platform/canvas.h"
#include "platform/canvas_paint.h"
#include "platform/raster.h"

using namespace platform_raster;

namespace platform_raster {

TKQRegion FilterRegion(const TKQRegion& r, const std::function<bool(int32_t, int32_t)>& keep) {
  if (r.Empty()) return r;
  const TRect box = r.Box();
  std::vector<std::vector<TKQRegion::Span>> rows(static_cast<size_t>(box.Bottom - box.Top));
  r.ForEachRowSpan([&](int32_t y, int32_t l, int32_t rt) {
    auto& row = rows[static_cast<size_t>(y - box.Top)];
    int32_t start = 0;
    bool on = false;
    for (int32_t x = l; x <= rt; ++x) {
      const bool k = x < rt && keep(x, y);
      if (k && !on) start = x;
      if (!k && on) row.push_back({start, x});
      on = k;
    }
  });
  return TKQRegion::FromRows(box.Top, rows);
}

TKQRegion PenPathRegion(const std::vector<TPoint>& pts, int32_t width, const TRect& box) {
  if (pts.empty()) return TKQRegion();
  if (width > 1)
    return TKQRegion::Combine(
        WidePolylineRegion(pts.data(), static_cast<int32_t>(pts.size()), width, false, box),
        CreateRectRgnIndirect(box), RGN_AND);
  std::map<int32_t, std::vector<int32_t>> hits;
  auto add = [&](int32_t x, int32_t y) {
    if (x >= box.Left && x < box.Right && y >= box.Top && y < box.Bottom) hits[y].push_back(x);
  };
  for (size_t i = 0; i + 1 < pts.size(); ++i) {
    // Segments inside a closed shape's box are short, so walking them whole is cheap.
    LineDDA(pts[i].X, pts[i].Y, pts[i + 1].X, pts[i + 1].Y, add);
  }
  add(pts.back().X, pts.back().Y);
  TKQRegion out;
  for (auto& [y, xs] : hits) {
    std::sort(xs.begin(), xs.end());
    std::vector<TKQRegion::Span> spans;
    for (int32_t x : xs) {
      if (!spans.empty() && spans.back().Right >= x) {
        spans.back().Right = std::max(spans.back().Right, x + 1);
      } else {
        spans.push_back({x, x + 1});
      }
    }
    out = TKQRegion::Combine(out, TKQRegion::FromBand(y, y + 1, spans), RGN_OR);
  }
  return out;
}

}  // namespace platform_raster

namespace {

struct Box {
  int32_t l, t, r, b;
};

// Whether the box is too small to keep anything when moved in by i on every side.
bool Narrow(const Box& b, int32_t i) {
  return int64_t{b.r} - b.l <= 2 * int64_t{i} || int64_t{b.b} - b.t <= 2 * int64_t{i};
}

Box Ordered(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  return {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

// Paints a closed shape: shape(inset) gives the shape's region with the box
// moved inwards by inset on every side; shape(-1) the box less its last
// column and row (the fill of a shape without a pen). extraOutline is added
// to the pen's pixels, keep limits both fill and outline (arcs).
void PaintShape(TCanvas& c, const std::function<TKQRegion(int32_t)>& shape, bool fill,
                const TKQRegion& extraOutline = TKQRegion(),
                const std::function<bool(int32_t, int32_t)>& keep = nullptr) {
  TCanvasTarget* t = c.Target();
  if (!t) return;
  const TKQRegion clip = c.DeviceClip();
  if (clip.Empty()) return;
  Surface s(*t);
  const TPen& pen = *c.Pen();
  const TPenStyle st = DrawnPenStyle(pen.Style);
  const int32_t w = st == psClear ? 0 : std::max(1, pen.Width);
  const int rop = PenRop2(pen.Mode);
  const TKQRegion outer = w > 0 ? TKQRegion::Combine(shape(0), clip, RGN_AND) : TKQRegion();
  TKQRegion inner = TKQRegion::Combine(shape(w > 0 ? w : -1), clip, RGN_AND);
  if (keep) inner = FilterRegion(inner, keep);
  if (fill) {
    BrushSource bs(s, *c.Brush());
    FillRegion(s, inner, bs, rop);
  }
  if (w == 0) return;
  TKQRegion ring = TKQRegion::Combine(outer, TKQRegion::Combine(shape(w), clip, RGN_AND), RGN_DIFF);
  if (keep) ring = FilterRegion(ring, keep);
  ring = TKQRegion::Combine(ring, TKQRegion::Combine(extraOutline, clip, RGN_AND), RGN_OR);
  RopRegion(s, ring, s.Native(static_cast<uint32_t>(ColorToRGB(pen.Color))), rop);
}

std::function<TKQRegion(int32_t)> RectShape(const Box& b) {
  return [b](int32_t i) {
    if (i < 0) return b.r > b.l ? CreateRectRgn(b.l, b.t, b.r - 1, b.b - 1) : TKQRegion();
    if (Narrow(b, i)) return TKQRegion();
    return CreateRectRgn(b.l + i, b.t + i, b.r - i, b.b - i);
  };
}

std::function<TKQRegion(int32_t)> EllipseShape(const Box& b) {
  return [b](int32_t i) {
    if (i < 0) return b.r > b.l ? CreateEllipticRgn(b.l, b.t, b.r - 1, b.b - 1) : TKQRegion();
    if (Narrow(b, i)) return TKQRegion();
    return CreateEllipticRgn(b.l + i, b.t + i, b.r - i, b.b - i);
  };
}

// The angle of a point as seen from the centre, counter-clockwise on the
// screen (y points down, so it is flipped), in 0 .. 2 pi.
double ScreenAngle(double x, double y, double cx, double cy) {
  const double a = std::atan2(-(y - cy), x - cx);
  return a < 0 ? a + 2 * std::numbers::pi : a;
}

struct ArcGeometry {
  double cx, cy, a3, a4, span;
  TPoint p3, p4;  // where the radials meet the ellipse
  TPoint centre;
  bool full;
  bool Inside(int32_t x, int32_t y) const {
    if (full) return true;
    const double d = std::fmod(ScreenAngle(x + 0.5, y + 0.5, cx, cy) - a3 + 4 * std::numbers::pi,
                               2 * std::numbers::pi);
    return d <= span;
  }
};

ArcGeometry MakeArc(const Box& b, int32_t x3, int32_t y3, int32_t x4, int32_t y4) {
  ArcGeometry g{};
  g.cx = (double(b.l) + b.r) / 2;
  g.cy = (double(b.t) + b.b) / 2;
  g.a3 = ScreenAngle(x3 + 0.5, y3 + 0.5, g.cx, g.cy);
  g.a4 = ScreenAngle(x4 + 0.5, y4 + 0.5, g.cx, g.cy);
  g.span = std::fmod(g.a4 - g.a3 + 4 * std::numbers::pi, 2 * std::numbers::pi);
  g.full = g.span == 0;
  const double rx = (double(b.r) - b.l) / 2, ry = (double(b.b) - b.t) / 2;
  auto meet = [&](double a) {
    const double dx = std::cos(a), dy = -std::sin(a);
    const double k = 1 / std::sqrt((dx / rx) * (dx / rx) + (dy / ry) * (dy / ry));
    const int32_t x = std::clamp(static_cast<int32_t>(std::floor(g.cx + k * dx)), b.l, b.r - 1);
    const int32_t y = std::clamp(static_cast<int32_t>(std::floor(g.cy + k * dy)), b.t, b.b - 1);
    return TPoint{x, y};
  };
  g.p3 = meet(g.a3);
  g.p4 = meet(g.a4);
  g.centre = {static_cast<int32_t>(std::floor(g.cx)), static_cast<int32_t>(std::floor(g.cy))};
  return g;
}

// The box of an arc figure and its arc, both moved by the viewport origin;
// nothing for an empty box.
struct ArcFigure {
  Box box;
  ArcGeometry arc;
};
std::optional<ArcFigure> MakeArcFigure(TPoint org, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                       int32_t x3, int32_t y3, int32_t x4, int32_t y4) {
  const Box b = Ordered(SatAdd(x1, org.X), SatAdd(y1, org.Y), SatAdd(x2, org.X), SatAdd(y2, org.Y));
  if (b.r == b.l || b.b == b.t) return std::nullopt;
  return ArcFigure{
      b, MakeArc(b, SatAdd(x3, org.X), SatAdd(y3, org.Y), SatAdd(x4, org.X), SatAdd(y4, org.Y))};
}

// A pie or chord: the ellipse cut to the arc's side by Inside, closed by the
// straight pen path Edge, which is outlined with the arc and kept out of the
// fill's inner rings.
void PaintClosedArc(TCanvas& c, const ArcFigure& f, const std::vector<TPoint>& edge,
                    const std::function<bool(int32_t, int32_t)>& inside) {
  const Box& b = f.box;
  const TPen& pen = *c.Pen();
  TKQRegion edgeRegion;
  if (!f.arc.full && DrawnPenStyle(pen.Style) != psClear)
    edgeRegion = PenPathRegion(edge, pen.Width, TRect{b.l, b.t, b.r, b.b});
  PaintShape(
      c,
      [&](int32_t i) {
        TKQRegion e = EllipseShape(b)(i);
        return i == 0 ? e : TKQRegion::Combine(e, edgeRegion, RGN_DIFF);
      },
      true, edgeRegion, inside);
}

}  // namespace

void TCanvas::Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const Box b =
      Ordered(SatAdd(x1, org_.X), SatAdd(y1, org_.Y), SatAdd(x2, org_.X), SatAdd(y2, org_.Y));
  const TPenStyle st = DrawnPenStyle(pen_.Style);
  if (st >= psDash && st <= psDashDotDot && pen_.Width <= 1 && b.r > b.l && b.b > b.t) {
    // Dashed frames walk the border as a closed polyline.
    // Shape and inset shape coincide, so only the fill inside the border is painted here.
    PaintShape(
        *this, [&](int32_t i) { return RectShape(b)(i < 0 ? i : 1); }, true);
    dashPos_ = 0;
    DrawPenPath(*this, {{b.l, b.t}, {b.r - 1, b.t}, {b.r - 1, b.b - 1}, {b.l, b.b - 1}}, true);
    return;
  }
  PaintShape(*this, RectShape(b), true);
}

void TCanvas::Ellipse(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  PaintShape(*this,
             EllipseShape(Ordered(SatAdd(x1, org_.X), SatAdd(y1, org_.Y), SatAdd(x2, org_.X),
                                  SatAdd(y2, org_.Y))),
             true);
}

void TCanvas::RoundRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3) {
  const Box b =
      Ordered(SatAdd(x1, org_.X), SatAdd(y1, org_.Y), SatAdd(x2, org_.X), SatAdd(y2, org_.Y));
  PaintShape(
      *this,
      [b, x3, y3](int32_t i) {
        if (i < 0)
          return b.r > b.l ? CreateRoundRectRgn(b.l, b.t, b.r - 1, b.b - 1, x3, y3) : TKQRegion();
        if (Narrow(b, i)) return TKQRegion();
        return CreateRoundRectRgn(b.l + i, b.t + i, b.r - i, b.b - i,
                                  static_cast<int32_t>(std::max<int64_t>(0, int64_t{x3} - 2 * i)),
                                  static_cast<int32_t>(std::max<int64_t>(0, int64_t{y3} - 2 * i)));
      },
      true);
}

void TCanvas::Polygon(const TPoint* Points, int32_t Count) {
  if (!Points || Count < 2 || !target_) return;
  std::vector<TPoint> pts(static_cast<size_t>(Count));
  for (int32_t i = 0; i < Count; ++i)
    pts[i] = {SatAdd(Points[i].X, org_.X), SatAdd(Points[i].Y, org_.Y)};
  const TKQRegion clip = DeviceClip();
  if (clip.Empty()) return;
  Surface s(*target_);
  const int rop = PenRop2(pen_.Mode);
  const TPenStyle st = DrawnPenStyle(pen_.Style);
  // The outline's pixels are left out of the fill so that no pixel is painted twice.
  std::vector<TPoint> closed = pts;
  closed.push_back(pts.front());
  const TKQRegion outline =
      st == psClear
          ? TKQRegion()
          : TKQRegion::Combine(PenPathRegion(closed, pen_.Width, clip.Box()), clip, RGN_AND);
  TKQRegion fill =
      TKQRegion::Combine(CreatePolygonRgn(pts.data(), Count, polyFillMode_), clip, RGN_AND);
  fill = TKQRegion::Combine(fill, outline, RGN_DIFF);
  BrushSource bs(s, brush_);
  FillRegion(s, fill, bs, rop);
  if (st == psClear) return;
  if (st >= psDash && st <= psDashDotDot && pen_.Width <= 1) {
    dashPos_ = 0;
    DrawPenPath(*this, pts, true);
  } else {
    RopRegion(s, outline, s.Native(static_cast<uint32_t>(ColorToRGB(pen_.Color))), rop);
  }
}

void TCanvas::Arc(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                  int32_t x4, int32_t y4) {
  const std::optional<ArcFigure> f = MakeArcFigure(org_, x1, y1, x2, y2, x3, y3, x4, y4);
  if (!f) return;
  const Box& b = f->box;
  const ArcGeometry& g = f->arc;
  PaintShape(*this, EllipseShape(b), false, TKQRegion(),
             [&g](int32_t x, int32_t y) { return g.Inside(x, y); });
}

void TCanvas::Pie(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                  int32_t x4, int32_t y4) {
  const std::optional<ArcFigure> f = MakeArcFigure(org_, x1, y1, x2, y2, x3, y3, x4, y4);
  if (!f) return;
  const ArcGeometry& g = f->arc;
  PaintClosedArc(*this, *f, {g.p3, g.centre, g.p4},
                 [&g](int32_t x, int32_t y) { return g.Inside(x, y); });
}

void TCanvas::Chord(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                    int32_t x4, int32_t y4) {
  const std::optional<ArcFigure> f = MakeArcFigure(org_, x1, y1, x2, y2, x3, y3, x4, y4);
  if (!f) return;
  const ArcGeometry& g = f->arc;
  // The chord's side of the arc: right of the directed line p3 -> p4 in
  // screen terms flipped to y up, where a counter-clockwise arc lies.
  const double ax = g.p3.X + 0.5, ay = g.p3.Y + 0.5;
  const double ex = g.p4.X + 0.5 - ax, ey = -(g.p4.Y + 0.5 - ay);
  const bool full = g.full;
  auto side = [=](int32_t x, int32_t y) {
    if (full) return true;
    const double px = x + 0.5 - ax, py = -(y + 0.5 - ay);
    return ex * py - ey * px <= 0;
  };
  PaintClosedArc(*this, *f, {g.p3, g.p4}, side);
}
