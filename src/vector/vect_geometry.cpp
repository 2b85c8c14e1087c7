// Polyline geometry of the vector layer: lengths, areas, centroids, the
// refit of rectangles after points move, simplification and the removal of
// staircase edges from traced outlines.

#include "vector/vect_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/bitmap.h"
#include "core/mask.h"
#include "proc/contours.h"
#include "proc/magic_wand.h"
#include "vector/pictrel_vect.h"

namespace {

// The stored points mapped onto the object rectangle, unrounded.
std::vector<std::pair<double, double>> MappedPoints(const TKQVObject& o) {
  std::vector<std::pair<double, double>> r;
  if (!o.PolyPoints || o.PolyPointsCount <= 0) return r;
  double fx = 1, fy = 1;
  GetPolylineScale(o, fx, fy);
  r.reserve(o.PolyPointsCount);
  for (int32_t i = 0; i < o.PolyPointsCount; ++i)
    r.emplace_back(o.x1 + (static_cast<double>(o.PolyPoints[i].X) - o.PolyBaseX1) * fx,
                   o.y1 + (static_cast<double>(o.PolyPoints[i].Y) - o.PolyBaseY1) * fy);
  return r;
}

int32_t RoundCoord(double v) {
  return static_cast<int32_t>(
      std::clamp(std::nearbyint(v), -2147483648.0, 2147483647.0));  // halves to even
}

std::vector<TPoint> RoundedMappedPoints(const TKQVObject& o) {
  std::vector<TPoint> r;
  for (const auto& [x, y] : MappedPoints(o)) r.push_back(TPoint{RoundCoord(x), RoundCoord(y)});
  return r;
}

double SqDist(const TPoint& a, const TPoint& b) {
  const double dx = static_cast<double>(a.X) - b.X, dy = static_cast<double>(a.Y) - b.Y;
  return dx * dx + dy * dy;
}

// Squared distance of p to the segment a-b (to a when the segment is a point).
double SqSegDist(const TPoint& p, const TPoint& a, const TPoint& b) {
  const double vx = static_cast<double>(b.X) - a.X, vy = static_cast<double>(b.Y) - a.Y;
  const double wx = static_cast<double>(p.X) - a.X, wy = static_cast<double>(p.Y) - a.Y;
  const double len2 = vx * vx + vy * vy;
  double t = len2 > 0 ? (wx * vx + wy * vy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  const double dx = wx - t * vx, dy = wy - t * vy;
  return dx * dx + dy * dy;
}

// Distance filter, then Douglas-Peucker; the end points always stay.
std::vector<TPoint> Simplify(const std::vector<TPoint>& p, double t) {
  if (p.size() < 3) return p;
  const double t2 = t * t;
  std::vector<TPoint> q{p[0]};
  for (size_t i = 1; i < p.size(); ++i)
    if (SqDist(p[i], q.back()) >= t2) q.push_back(p[i]);
  if (!(q.back() == p.back()) || q.size() == 1) q.push_back(p.back());
  std::vector<char> keep(q.size(), 0);
  keep.front() = keep.back() = 1;
  std::vector<std::pair<size_t, size_t>> spans{{0, q.size() - 1}};
  while (!spans.empty()) {
    const auto [a, b] = spans.back();
    spans.pop_back();
    if (b <= a + 1) continue;
    double best = -1;
    size_t e = a;
    for (size_t i = a + 1; i < b; ++i) {
      const double d = SqSegDist(q[i], q[a], q[b]);
      if (d > best) {
        best = d;
        e = i;
      }
    }
    if (best > t2) {
      keep[e] = 1;
      spans.emplace_back(a, e);
      spans.emplace_back(e, b);
    }
  }
  std::vector<TPoint> r;
  for (size_t i = 0; i < q.size(); ++i)
    if (keep[i]) r.push_back(q[i]);
  return r;
}

// ---------------------------------------------------------------- recogniser

struct Vec {
  int64_t x = 0, y = 0;
};
int64_t Cross(const Vec& a, const Vec& b) {
  return a.x * b.y - a.y * b.x;
}

struct Edge {
  Vec mid;       // midpoint, 1/32 pixel
  int32_t code;  // 1 right, -1 left, 2 down, -2 up
};

constexpr int64_t kHalf = 16;          // half a pixel
constexpr size_t kMaxEdges = 1 << 22;  // a bound on the unit edges of one outline

// The unit edges of the closed outline; false when there would be too many.
bool UnitEdges(const std::vector<TPoint>& pts, std::vector<Edge>& edges) {
  const size_t n = pts.size();
  for (size_t i = 0; i < n; ++i) {
    int64_t x = pts[i].X, y = pts[i].Y;
    const int64_t tx = pts[(i + 1) % n].X, ty = pts[(i + 1) % n].Y;
    if (edges.size() + static_cast<size_t>(std::llabs(tx - x) + std::llabs(ty - y)) > kMaxEdges)
      return false;
    while (x != tx || y != ty) {
      int64_t dx = 0, dy = 0;
      if (x != tx)
        dx = tx > x ? 1 : -1;
      else
        dy = ty > y ? 1 : -1;
      edges.push_back(Edge{Vec{32 * x + kHalf * dx, 32 * y + kHalf * dy},
                           static_cast<int32_t>(dx != 0 ? dx : 2 * dy)});
      x += dx;
      y += dy;
    }
  }
  return true;
}

// The directions from V through every window of a run.
struct Cone {
  bool bounded = false;
  Vec lo, hi;  // Cross(lo, hi) >= 0 while not empty
  bool Contains(const Vec& d) const { return !bounded || (Cross(lo, d) >= 0 && Cross(d, hi) >= 0); }
};

// Narrows c by the window of e across the major axis (0: x, 1: y) seen from
// v; false when nothing is left.
bool Narrow(Cone& c, const Vec& v, const Edge& e, int axis) {
  const Vec m{e.mid.x - v.x, e.mid.y - v.y};
  const int64_t along = axis == 0 ? m.x : m.y;
  if (along == 0) return std::llabs(axis == 0 ? m.y : m.x) <= kHalf;
  Vec a = m, b = m;
  if (axis == 0) {
    a.y -= kHalf;
    b.y += kHalf;
  } else {
    a.x -= kHalf;
    b.x += kHalf;
  }
  if (Cross(a, b) < 0) std::swap(a, b);
  if (!c.bounded) {
    c = Cone{true, a, b};
    return true;
  }
  if (Cross(c.lo, a) > 0) c.lo = a;
  if (Cross(b, c.hi) > 0) c.hi = b;
  // Opposite bounds (cross >= 0 across half a turn) are empty too.
  return Cross(c.lo, c.hi) >= 0 && c.lo.x * c.hi.x + c.lo.y * c.hi.y > 0;
}

int AxisOf(int32_t code) {
  return std::abs(code) == 1 ? 0 : 1;
}

}  // namespace

std::vector<TPoint> KQStraightenOutline(const std::vector<TPoint>& Points) {
  std::vector<Edge> edges;
  if (Points.size() < 2 || !UnitEdges(Points, edges) || edges.empty()) return {};
  const size_t count = edges.size();
  const Vec v0 = edges[0].mid;
  std::vector<TPoint> out{TPoint{static_cast<int32_t>(v0.x), static_cast<int32_t>(v0.y)}};
  Vec v = v0;
  size_t k = 1;
  while (k < count) {
    const size_t start = k;
    std::vector<int32_t> collected;
    int axis = AxisOf(edges[start].code);
    int32_t minor = 0;
    Cone cone;
    const auto rebuild = [&](size_t end) {
      cone = Cone{};
      for (size_t i = start; i <= end; ++i)
        if (!Narrow(cone, v, edges[i], axis)) return false;
      return true;
    };
    size_t last = start;
    Narrow(cone, v, edges[start], axis);  // the run's first edge is always taken
    collected.push_back(edges[start].code);
    for (size_t i = start + 1; i < count; ++i) {
      const int32_t c = edges[i].code;
      if (std::any_of(collected.begin(), collected.end(), [c](int32_t h) { return h == -c; }))
        break;
      // While the first two codes are equal, more of that code is no third.
      const bool repeat =
          collected.size() == 2 && collected[0] == collected[1] && c == collected[0];
      if (collected.size() < 3 && !repeat) {
        collected.push_back(c);
        if (collected.size() == 3) {
          // The code held twice is the major direction.
          const int32_t major = collected[0] == collected[1] || collected[0] == collected[2]
                                    ? collected[0]
                                    : collected[1];
          for (int32_t h : collected)
            if (h != major) minor = h;
          if (AxisOf(major) != axis) {
            axis = AxisOf(major);
            if (!rebuild(i - 1)) {
              // Too late to see the run this way: end it before this edge.
              axis = AxisOf(edges[start].code);
              rebuild(i - 1);
              break;
            }
          }
        }
      }
      if (minor != 0 && c == minor && edges[i - 1].code == minor) break;
      Cone trial = cone;
      if (!Narrow(trial, v, edges[i], axis)) break;
      cone = trial;
      last = i;
    }
    // The run's end: the last edge's midpoint when the cone allows it, else
    // where the cone's middle direction crosses that edge's window.
    const Edge& e = edges[last];
    Vec next = e.mid;
    const Vec d{e.mid.x - v.x, e.mid.y - v.y};
    if (!cone.Contains(d)) {
      const double ll = std::hypot(static_cast<double>(cone.lo.x), static_cast<double>(cone.lo.y));
      const double lh = std::hypot(static_cast<double>(cone.hi.x), static_cast<double>(cone.hi.y));
      const double bx = cone.lo.x / ll + cone.hi.x / lh, by = cone.lo.y / ll + cone.hi.y / lh;
      if (axis == 0 && bx != 0) {
        const double y = v.y + by * static_cast<double>(d.x) / bx;
        next.y = std::clamp<int64_t>(std::llround(y), e.mid.y - kHalf, e.mid.y + kHalf);
      } else if (axis == 1 && by != 0) {
        const double x = v.x + bx * static_cast<double>(d.y) / by;
        next.x = std::clamp<int64_t>(std::llround(x), e.mid.x - kHalf, e.mid.x + kHalf);
      }
    }
    if (out.size() >= count) return {};  // more vertices than the outline has points
    out.push_back(TPoint{static_cast<int32_t>(next.x), static_cast<int32_t>(next.y)});
    v = next;
    k = last + 1;
  }
  if (out.size() > 1 && out.back() == out.front()) out.pop_back();
  return out;
}

double TPictrelVect::GetPolylineLen(int32_t hobj) {
  const TKQVObject& o = ObjRef(hobj);
  if (o.Kind != kqkPOLYLINE) return 0;
  const auto p = MappedPoints(o);
  double len = 0;
  for (size_t i = 1; i < p.size(); ++i) {
    const double dx = std::abs(p[i].first - p[i - 1].first) * fCoefX;
    const double dy = std::abs(p[i].second - p[i - 1].second) * fCoefY;
    len += std::sqrt(dx * dx + dy * dy);
  }
  return len;
}

double TPictrelVect::GetObjDiagLen(int32_t hobj) {
  const TKQVObject& o = ObjRef(hobj);
  const double dx = std::abs(static_cast<double>(o.x2) - o.x1 + 1) * fCoefX;
  const double dy = std::abs(static_cast<double>(o.y2) - o.y1 + 1) * fCoefY;
  return std::sqrt(dx * dx + dy * dy);
}

double TPictrelVect::GetPolylineArea(int32_t hobj) {
  const TKQVObject& o = ObjRef(hobj);
  if (o.Kind != kqkPOLYLINE) return 0;
  const auto p = MappedPoints(o);
  if (p.empty()) return 0;
  const double g = fCoefX * fCoefY;
  double s = 0;
  const size_t n = p.size();
  for (size_t i = 1; i < n; ++i)
    s += g * (p[i - 1].first - p[i].first) * (p[i - 1].second + p[i].second);
  s += g * (p[n - 1].first - p[0].first) * (p[0].second + p[n - 1].second);
  return std::abs(s) / 2;
}

TPoint TPictrelVect::GetPolylineCentroid(int32_t hobj) {
  const TKQVObject& o = ObjRef(hobj);
  if (o.Kind != kqkPOLYLINE) return TPoint{0, 0};
  const TKQUnits saved = fMUnit;
  SetMUnit(kquPIXELS);
  const auto p = MappedPoints(o);
  const size_t n = p.size();
  double a = 0, cx = 0, cy = 0;
  for (size_t i = 0; i < n; ++i) {
    const auto& pi = p[i];
    const auto& pj = p[i == 0 ? n - 1 : i - 1];
    const double h = pj.first * pi.second - pi.first * pj.second;
    a += h;
    cx += h * (pj.first + pi.first);
    cy += h * (pi.second + pj.second);
  }
  TPoint r{0, 0};
  if (a != 0) {
    const double x = std::trunc(cx / (3 * a)), y = std::trunc(cy / (3 * a));
    if (std::isfinite(x) && std::isfinite(y)) r = TPoint{RoundCoord(x), RoundCoord(y)};
  }
  SetMUnit(saved);
  return r;
}

void TPictrelVect::FitPolylineRects(TKQVObject& Obj) {
  if (!Obj.PolyPoints || Obj.PolyPointsCount <= 0) return;
  const std::vector<TPoint> mapped = RoundedMappedPoints(Obj);
  TRect r{kKQVHuge, kKQVHuge, -kKQVHuge, -kKQVHuge}, b = r;
  for (int32_t i = 0; i < Obj.PolyPointsCount; ++i) {
    const TPoint& m = mapped[i];
    const TPoint& s = Obj.PolyPoints[i];
    r = TRect{std::min(r.Left, m.X), std::min(r.Top, m.Y), std::max(r.Right, m.X),
              std::max(r.Bottom, m.Y)};
    b = TRect{std::min(b.Left, s.X), std::min(b.Top, s.Y), std::max(b.Right, s.X),
              std::max(b.Bottom, s.Y)};
  }
  Obj.x1 = r.Left;
  Obj.y1 = r.Top;
  Obj.x2 = r.Right;
  Obj.y2 = r.Bottom;
  Obj.PolyBaseX1 = b.Left;
  Obj.PolyBaseY1 = b.Top;
  Obj.PolyBaseX2 = b.Right;
  Obj.PolyBaseY2 = b.Bottom;
}

void TPictrelVect::SimplifyPolygon(int32_t hobj, int32_t MaxPoints) {
  TKQVObject& o = ObjRef(hobj);
  if (o.Kind == kqkPOLYLINE && o.PolyPointsCount > 0) {
    // The end points always stay, so fewer than 2 could never be reached.
    MaxPoints = std::max(MaxPoints, 2);
    double t = 0.1;
    int32_t rounds = 0;
    do {
      SetObjPolylinePoints(hobj, Simplify(RoundedMappedPoints(o), t));
      // Far-flung points would need endless tenths: grow faster after a while.
      t = ++rounds < 1000 ? t + 0.1 : t * 1.05;
    } while (o.PolyPointsCount > MaxPoints);
  }
  Update();
}

bool TPictrelVect::RemovePolygonJaggedEdges(int32_t hobj) {
  TKQVObject& o = ObjRef(hobj);
  bool replaced = false;
  if (o.Kind == kqkPOLYLINE) {
    const std::vector<TPoint> v = KQStraightenOutline(RoundedMappedPoints(o));
    if (v.size() > 2) {
      std::vector<TPoint> pts;
      pts.reserve(v.size());
      // Back to whole pixels, to the nearest (the vertices lie on the outline's grid).
      for (const TPoint& p : v)
        pts.push_back(TPoint{static_cast<int32_t>(std::floor((p.X + 16.0) / 32)),
                             static_cast<int32_t>(std::floor((p.Y + 16.0) / 32))});
      SetObjPolylinePoints(hobj, pts);
      replaced = true;
    }
  }
  Update();
  return replaced;
}

int32_t TPictrelVect::CreatePolygonFromEdge(int32_t x, int32_t y, int32_t tolerance,
                                            bool maxfilter) {
  const int32_t layer = LayersCurrent();
  const std::vector<TPoint> outline = KQMagicWandPolygon(
      KQBitmap(), ObjXScr2Bmp(x, layer), ObjYScr2Bmp(y, layer), tolerance, maxfilter);
  if (outline.empty()) return -1;
  const int32_t hobj = AddNewObject(false);
  TKQVObject& o = ObjRef(hobj);
  o.Kind = kqkPOLYLINE;  // directly: the kind's setter would reset the points
  SetObjPolylinePoints(hobj, outline);
  AddPolylinePoint(hobj, outline.front().X, outline.front().Y);  // closed explicitly
  Update();
  return hobj;
}

int32_t TPictrelVect::CreatePolygonsFromSelection() {
  TKQMask* m = SelectionMask();
  if (!Selected() || !m || m->IsEmpty()) return 0;
  // A trace refused for its size or memory raises before any object is made.
  const std::vector<TPoint> list =
      KQTraceMaskContours(m, m->X1(), m->Y1(), m->X2(), m->Y2(), 4, "CreatePolygonsFromSelection");
  int32_t made = 0;
  int32_t current = -1;
  // A contour too small for a polygon is dropped again.
  const auto dropShort = [&] {
    if (current >= 0 && ObjRef(current).PolyPointsCount < 3) {
      RemoveObject(current);
      --made;
    }
    current = -1;
  };
  for (const TPoint& p : list) {
    if (p == kKQContourSeparator) {
      dropShort();
      current = AddNewObject(false);
      SetObjKind(current, kqkPOLYLINE);
      TKQVObject& o = ObjRef(current);
      ClearPolylinePoints(o);
      o.x1 = o.y1 = kKQVHuge;
      o.x2 = o.y2 = -kKQVHuge;
      ++made;
    } else if (current >= 0) {
      AddPolylinePoint(current, p.X, p.Y);
    }
  }
  dropShort();
  Update();
  return made;
}

int32_t TPictrelVect::CreateImageFromSelectedArea(int32_t feather, bool smooth) {
  TKQMask* m = SelectionMask();
  TKQBitmap picture;
  CopySelectionToKQBitmap(&picture, feather == 0 && !smooth);
  const int32_t sx = SelX1(), sy = SelY1();
  if (picture.Width() <= 0 || picture.Height() <= 0) return -1;  // nothing selected
  {
    TKQBitmap* alpha = picture.AlphaChannel();
    alpha->Fill(0);
    for (int32_t i = 0; i < picture.Height(); ++i) {
      auto* row = static_cast<uint8_t*>(alpha->GetScanline(i));
      for (int32_t j = 0; j < picture.Width(); ++j)
        if (m && m->IsPointInside(j + sx, i + sy)) row[j] = 255;
    }
    if (feather > 0 || smooth) picture.FeatherAlphaEdges(feather);
  }
  const int32_t hobj = AddNewObject(false);
  SetObjKind(hobj, kqkBITMAP);
  SetObjBitmap(hobj, &picture);
  SetObjRect(hobj, TRect{sx, sy, SelX2(), SelY2()}, false);
  return hobj;
}
