/*
 * Builds, combines and queries pixel sets stored as bands of rows over one shared span list.
 * Rectangles become a single band, while ellipses, rounded rectangles and polygons are turned into
 * spans row by row and passed through FromRows. AddBand is where each band enters a region, top to
 * bottom, and it merges equal neighbours, which the complexity answer and the equality test rely
 * on. Combine cuts two regions into strips and merges their spans strip by strip. The free
 * functions at the end wrap the class methods and turn failures into RGN_ERROR.
 */
#include "platform/region.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using Span = TKQRegion::Span;

int32_t Clamp(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, -kKQRegionLimit, kKQRegionLimit));
}

// Ceiling of n / d for d > 0.
int64_t CeilDiv(int64_t n, int64_t d) {
  int64_t q = n / d;
  // Integer division truncates toward zero, which already is the ceiling for negative n: -7 / 2
  // gives -3, while 7 / 2 gives 3 and needs the step to 4.
  if ((n % d != 0) && (n > 0)) ++q;
  return q;
}

bool Covered(int mode, bool a, bool b) {
  switch (mode) {
    case RGN_AND:
      return a && b;
    case RGN_OR:
      return a || b;
    case RGN_XOR:
      return a != b;
    case RGN_DIFF:
      return a && !b;
    default:
      return a;
  }
}

// The spans of one row of a op b; both inputs sorted and disjoint.
void CombineSpans(const Span* a, size_t na, const Span* b, size_t nb, int mode,
                  std::vector<Span>& out) {
  // Edge number i of a list is the left edge of span i / 2 when i is even and its right edge when
  // odd; a finished list answers the largest value, so the other one goes on alone. For [0, 10)
  // and [5, 15) the edges are 0, 5, 10, 15: RGN_AND gives [5, 10), RGN_XOR gives [0, 5) and [10,
  // 15).
  out.clear();
  size_t i = 0, j = 0;
  bool inA = false, inB = false;
  int64_t start = 0;
  bool on = false;
  // Walks every span edge of both lists in order.
  while (i < 2 * na || j < 2 * nb) {
    const int64_t ea = i < 2 * na ? (i % 2 == 0 ? a[i / 2].Left : a[i / 2].Right)
                                  : std::numeric_limits<int64_t>::max();
    const int64_t eb = j < 2 * nb ? (j % 2 == 0 ? b[j / 2].Left : b[j / 2].Right)
                                  : std::numeric_limits<int64_t>::max();
    const int64_t x = std::min(ea, eb);
    // Both lists step when their edges coincide, before coverage is judged, so the union of [0, 5)
    // and [5, 10) never switches off at 5 and comes out as one span.
    if (ea == x) {
      inA = (i % 2 == 0);
      ++i;
    }
    if (eb == x) {
      inB = (j % 2 == 0);
      ++j;
    }
    const bool now = Covered(mode, inA, inB);
    if (now && !on) {
      start = x;
    } else if (!now && on && x > start) {
      // Touching spans within one input list do switch off and on at the same x; they are joined
      // again here.
      if (!out.empty() && out.back().Right == start) {
        out.back().Right = static_cast<int32_t>(x);
      } else {
        out.push_back({static_cast<int32_t>(start), static_cast<int32_t>(x)});
      }
    }
    on = now;
  }
}

// Pixels of row y (as doubled centre 2y + 1 relative to the box) of the
// ellipse inscribed in the ordered box; false for an empty row.
bool EllipseRow(int64_t l, int64_t t, int64_t r, int64_t b, int64_t y, int64_t& x1, int64_t& x2) {
  const int64_t w = r - l, h = b - t;
  if (w <= 0 || h <= 0) return false;
  // Twice the distance of the row's centre from the ellipse's centre; doubling keeps half pixels
  // in whole numbers.
  const int64_t u = 2 * y + 1 - (t + b);
  if (u * u > h * h) return false;
  // Inside: v^2 h^2 + u^2 w^2 <= w^2 h^2 with v = 2x + 1 - (l + r).
  const __int128 rhs = static_cast<__int128>(w) * w * (static_cast<__int128>(h) * h - u * u);
  const __int128 hh = static_cast<__int128>(h) * h;
  auto fits = [&](int64_t v) { return static_cast<__int128>(v) * v * hh <= rhs; };
  // The floating-point root is only a first guess; the two loops below move it to the exact
  // largest v that fits.
  int64_t v =
      static_cast<int64_t>(std::sqrt(static_cast<long double>(rhs) / static_cast<long double>(hh)));
  while (v > 0 && !fits(v)) --v;
  while (fits(v + 1)) ++v;
  // v must have the parity of 1 + l + r.
  const int64_t parity = (1 + l + r) & 1;
  // Pixel centres lie only at every second v. Box (0, 0, 4, 4), row 0: u = -3 allows v^2 <= 7, so
  // v = 2, lowered to the odd 1, which gives pixels 1 and 2.
  if ((v & 1) != parity) --v;
  // A v of 0 lowered to -1 means that the row crosses the ellipse between two pixel centres.
  if (v < 0) return false;
  // The matching parity makes both numerators even, so the divisions are exact for negative
  // coordinates too.
  x1 = (-v + l + r - 1) / 2;
  x2 = (v + l + r - 1) / 2 + 1;
  return x2 > x1;
}

void Order(int32_t& a, int32_t& b) {
  if (a > b) std::swap(a, b);
}

// A rectangle's edges clamped to the coordinate range, left above right and
// top above bottom.
void ClampAndOrder(int32_t& Left, int32_t& Top, int32_t& Right, int32_t& Bottom) {
  // A rectangle wholly beyond the limit collapses to equal edges here, which the builders answer
  // with an empty region.
  Left = Clamp(Left);
  Top = Clamp(Top);
  Right = Clamp(Right);
  Bottom = Clamp(Bottom);
  Order(Left, Right);
  Order(Top, Bottom);
}

// A polygon side stored with y1 < y2 whichever way it was drawn; dir keeps the drawn direction, 1
// for increasing y and -1 for decreasing, for the winding count.
struct Edge {
  int64_t x1, y1, x2, y2;
  int dir;
};

}  // namespace

// Callers add bands in increasing row order without overlap, because the searches and Box depend
// on that order. Rows without spans are not stored and show as a gap between bands. The spans must
// come from outside spans_, since the insert may move its storage.
void TKQRegion::AddBand(int32_t top, int32_t bottom, const Span* s, size_t n) {
  if (n == 0 || bottom <= top) return;
  if (!bands_.empty()) {
    Band& last = bands_.back();
    if (last.Bottom == top && last.Count == n &&
        std::equal(s, s + n, spans_.begin() + last.First)) {
      // Equal spans directly below the last band only lengthen it, so a hundred identical rows
      // added one at a time end as one band.
      last.Bottom = bottom;
      return;
    }
  }
  bands_.push_back({top, bottom, static_cast<uint32_t>(spans_.size()), static_cast<uint32_t>(n)});
  spans_.insert(spans_.end(), s, s + n);
}

int TKQRegion::Complexity() const {
  if (bands_.empty()) return NULLREGION;
  return (bands_.size() == 1 && bands_[0].Count == 1) ? SIMPLEREGION : COMPLEXREGION;
}

TRect TKQRegion::Box() const {
  if (bands_.empty()) return TRect{0, 0, 0, 0};
  int32_t l = std::numeric_limits<int32_t>::max(), r = std::numeric_limits<int32_t>::min();
  for (const Band& b : bands_) {
    l = std::min(l, spans_[b.First].Left);
    // Spans are sorted within a band, so its first and last ones hold its extremes.
    r = std::max(r, spans_[b.First + b.Count - 1].Right);
  }
  return TRect{l, bands_.front().Top, r, bands_.back().Bottom};
}

bool TKQRegion::Contains(int32_t x, int32_t y) const {
  // Finds the first band that ends below y; if it also starts below y, the row falls in a gap. The
  // spans of the band are searched the same way for x.
  auto it = std::upper_bound(bands_.begin(), bands_.end(), y,
                             [](int32_t v, const Band& b) { return v < b.Bottom; });
  if (it == bands_.end() || it->Top > y) return false;
  const Span* s = spans_.data() + it->First;
  const Span* e = s + it->Count;
  const Span* f = std::upper_bound(s, e, x, [](int32_t v, const Span& sp) { return v < sp.Right; });
  return f != e && f->Left <= x;
}

bool TKQRegion::IntersectsRect(const TRect& rc) const {
  TRect r = rc;
  Order(r.Left, r.Right);
  Order(r.Top, r.Bottom);
  if (r.Left == r.Right || r.Top == r.Bottom) return false;
  for (const Band& b : bands_) {
    // Edges are half-open: a band ending at row 10 does not meet a rectangle whose top is 10.
    if (b.Bottom <= r.Top || b.Top >= r.Bottom) continue;
    for (uint32_t i = 0; i < b.Count; ++i) {
      const Span& s = spans_[b.First + i];
      if (s.Left < r.Right && s.Right > r.Left) return true;
    }
  }
  return false;
}

int64_t TKQRegion::Area() const {
  int64_t a = 0;
  for (const Band& b : bands_) {
    int64_t w = 0;
    for (uint32_t i = 0; i < b.Count; ++i)
      w += spans_[b.First + i].Right - spans_[b.First + i].Left;
    // Widths and heights of up to 2^28 each multiply to 2^56, hence the 64-bit arithmetic.
    a += w * (static_cast<int64_t>(b.Bottom) - b.Top);
  }
  return a;
}

bool TKQRegion::Offset(int32_t dx, int32_t dy) {
  if (bands_.empty() || (dx == 0 && dy == 0)) return true;
  const TRect box = Box();
  auto inside = [](int64_t v) { return v >= -kKQRegionLimit && v <= kKQRegionLimit; };
  // The box bounds every band and span, so testing its four edges before anything moves makes the
  // shift all or nothing. The sums are 64-bit because dx and dy may be any 32-bit value.
  if (!inside(int64_t{box.Left} + dx) || !inside(int64_t{box.Right} + dx) ||
      !inside(int64_t{box.Top} + dy) || !inside(int64_t{box.Bottom} + dy))
    return false;
  for (Band& b : bands_) {
    b.Top += dy;
    b.Bottom += dy;
  }
  for (Span& s : spans_) {
    s.Left += dx;
    s.Right += dx;
  }
  return true;
}

void TKQRegion::ForEachRowSpan(
    const std::function<void(int32_t y, int32_t left, int32_t right)>& f) const {
  // A band's spans are repeated for each of its rows: 1000 rows of 2 spans make 2000 calls.
  for (const Band& b : bands_)
    for (int32_t y = b.Top; y < b.Bottom; ++y)
      for (uint32_t i = 0; i < b.Count; ++i)
        f(y, spans_[b.First + i].Left, spans_[b.First + i].Right);
}

bool TKQRegion::operator==(const TKQRegion& o) const {
  // Comparing the lists equals comparing the pixels only while touching spans within a row are
  // already joined; AddBand merges rows, not spans.
  if (bands_.size() != o.bands_.size()) return false;
  for (size_t i = 0; i < bands_.size(); ++i) {
    const Band &a = bands_[i], &b = o.bands_[i];
    if (a.Top != b.Top || a.Bottom != b.Bottom || a.Count != b.Count) return false;
    if (!std::equal(spans_.begin() + a.First, spans_.begin() + a.First + a.Count,
                    o.spans_.begin() + b.First))
      return false;
  }
  return true;
}

TKQRegion TKQRegion::FromRows(int32_t top, const std::vector<std::vector<Span>>& rows) {
  TKQRegion r;
  for (size_t i = 0; i < rows.size(); ++i) {
    const int32_t y = top + static_cast<int32_t>(i);
    r.AddBand(y, y + 1, rows[i].data(), rows[i].size());
  }
  return r;
}

TKQRegion TKQRegion::Combine(const TKQRegion& a, const TKQRegion& b, int mode) {
  TKQRegion out;
  if (mode == RGN_COPY) return a;
  // Every top and bottom of both regions becomes a cut, so that between two cuts each operand has
  // constant spans. Rows 0..10 and 5..15 give the strips 0-5, 5-10 and 10-15.
  std::vector<int32_t> ys;
  ys.reserve(2 * (a.bands_.size() + b.bands_.size()));
  for (const Band& x : a.bands_) ys.insert(ys.end(), {x.Top, x.Bottom});
  for (const Band& x : b.bands_) ys.insert(ys.end(), {x.Top, x.Bottom});
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  // The cuts ascend, so both band indexes only move forward.
  size_t ia = 0, ib = 0;
  std::vector<Span> row;
  for (size_t k = 0; k + 1 < ys.size(); ++k) {
    const int32_t y0 = ys[k], y1 = ys[k + 1];
    while (ia < a.bands_.size() && a.bands_[ia].Bottom <= y0) ++ia;
    while (ib < b.bands_.size() && b.bands_[ib].Bottom <= y0) ++ib;
    const Span* sa = nullptr;
    size_t na = 0;
    const Span* sb = nullptr;
    size_t nb = 0;
    // The band ends below y0, and its bottom is itself a cut, so having started by y0 it covers
    // the whole strip. Otherwise the operand counts as having no spans here.
    if (ia < a.bands_.size() && a.bands_[ia].Top <= y0) {
      sa = a.spans_.data() + a.bands_[ia].First;
      na = a.bands_[ia].Count;
    }
    if (ib < b.bands_.size() && b.bands_[ib].Top <= y0) {
      sb = b.spans_.data() + b.bands_[ib].First;
      nb = b.bands_[ib].Count;
    }
    CombineSpans(sa, na, sb, nb, mode, row);
    // Strips that come out alike are merged again by AddBand.
    out.AddBand(y0, y1, row.data(), row.size());
  }
  return out;
}

TKQRegion TKQRegion::FromBand(int32_t top, int32_t bottom, const std::vector<Span>& spans) {
  TKQRegion r;
  r.AddBand(top, bottom, spans.data(), spans.size());
  return r;
}

TKQRegion CreateRectRgn(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
  ClampAndOrder(Left, Top, Right, Bottom);
  if (Left == Right || Top == Bottom) return TKQRegion();
  return TKQRegion::FromBand(Top, Bottom, {{Left, Right}});
}

TKQRegion CreateRectRgnIndirect(const TRect& r) {
  return CreateRectRgn(r.Left, r.Top, r.Right, r.Bottom);
}

TKQRegion CreateEllipticRgn(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
  ClampAndOrder(Left, Top, Right, Bottom);
  // Only the rows are limited; the ellipse is still computed from the whole box, so the rows kept
  // have their true shape. At most 2^19 rows are allocated.
  const int32_t y0 = std::max(Top, -kKQRegionRowLimit);
  const int32_t y1 = std::min(Bottom, kKQRegionRowLimit);
  if (Left == Right || y0 >= y1) return TKQRegion();
  std::vector<std::vector<Span>> rows(static_cast<size_t>(y1 - y0));
  for (int32_t y = y0; y < y1; ++y) {
    int64_t a, b;
    if (EllipseRow(Left, Top, Right, Bottom, y, a, b))
      rows[static_cast<size_t>(y - y0)].push_back(
          {static_cast<int32_t>(a), static_cast<int32_t>(b)});
  }
  return TKQRegion::FromRows(y0, rows);
}

TKQRegion CreateRoundRectRgn(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom,
                             int32_t Width, int32_t Height) {
  ClampAndOrder(Left, Top, Right, Bottom);
  // The absolute value is taken in 64 bits, since the smallest 32-bit integer has no positive
  // counterpart in 32.
  const int64_t w = std::min<int64_t>(std::abs(int64_t{Width}), int64_t{Right} - Left);
  const int64_t h = std::min<int64_t>(std::abs(int64_t{Height}), int64_t{Bottom} - Top);
  // Without a corner size the shape is a plain rectangle, which as a single band needs no row
  // limit.
  if (w == 0 || h == 0) return CreateRectRgn(Left, Top, Right, Bottom);
  const int32_t y0 = std::max(Top, -kKQRegionRowLimit);
  const int32_t y1 = std::min(Bottom, kKQRegionRowLimit);
  if (Left == Right || y0 >= y1) return TKQRegion();
  std::vector<std::vector<Span>> rows(static_cast<size_t>(y1 - y0));
  for (int32_t y = y0; y < y1; ++y) {
    const int64_t c = 2 * int64_t{y} + 1;
    int64_t a = Left, b = Right, t = 0;
    bool corner = true;
    // The doubled row centre is compared with the middles of the corner ellipses. With Top 0,
    // Bottom 20 and h 8, rows 0..3 use the top ellipses, rows 16..19 the bottom ones, and rows
    // 4..15 keep the full width.
    if (c < 2 * int64_t{Top} + h) {
      t = Top;  // among the corner ellipses of the top edge
    } else if (c > 2 * int64_t{Bottom} - h) {
      t = int64_t{Bottom} - h;
    } else {
      corner = false;
    }
    if (corner) {
      int64_t l1, r1, l2, r2;
      if (!EllipseRow(Left, t, Left + w, t + h, y, l1, r1) ||
          !EllipseRow(Right - w, t, Right, t + h, y, l2, r2))
        continue;
      // The left edge comes from the left corner's ellipse and the right edge from the right
      // corner's; the space between them is filled.
      a = l1;
      b = r2;
    }
    rows[static_cast<size_t>(y - y0)].push_back({static_cast<int32_t>(a), static_cast<int32_t>(b)});
  }
  return TKQRegion::FromRows(y0, rows);
}

TKQRegion CreatePolyPolygonRgn(const TPoint* Points, const int32_t* Counts, int32_t Polygons,
                               int FillMode) {
  if (!Points || !Counts || Polygons <= 0 || (FillMode != ALTERNATE && FillMode != WINDING))
    return TKQRegion();
  std::vector<Edge> edges;
  int64_t top = std::numeric_limits<int64_t>::max(), bottom = std::numeric_limits<int64_t>::min();
  const TPoint* p = Points;
  for (int32_t k = 0; k < Polygons; ++k) {
    const int32_t n = Counts[k];
    if (n < 0) return TKQRegion();
    // Polygons of fewer than 3 points add no edges, but their points are still stepped over below
    // so that the next polygon starts at the right place. The modulo closes each polygon.
    for (int32_t i = 0; i < n && n >= 3; ++i) {
      const TPoint& a = p[i];
      const TPoint& b = p[(i + 1) % n];
      const int64_t ax = Clamp(a.X), ay = Clamp(a.Y), bx = Clamp(b.X), by = Clamp(b.Y);
      if (ay == by) continue;  // horizontal edges cross no row centre
      if (ay < by) {
        edges.push_back({ax, ay, bx, by, 1});
      } else {
        edges.push_back({bx, by, ax, ay, -1});
      }
      top = std::min({top, ay, by});
      bottom = std::max({bottom, ay, by});
    }
    p += n;
  }
  if (edges.empty()) return TKQRegion();
  const int64_t y0 = std::max<int64_t>(top, -kKQRegionRowLimit);
  const int64_t y1 = std::min<int64_t>(bottom, kKQRegionRowLimit);
  if (y0 >= y1) return TKQRegion();
  // Sorted by top, edges can join the active list with one forward index. That list points into
  // this vector, which must not grow from here on.
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.y1 < b.y1; });
  std::vector<std::vector<Span>> rows(static_cast<size_t>(y1 - y0));
  std::vector<const Edge*> active;
  std::vector<std::pair<int64_t, int>> xs;
  size_t next = 0;
  for (int64_t y = y0; y < y1; ++y) {
    // The row's centre y + 0.5 meets an edge when y1 <= y + 0.5 < y2.
    while (next < edges.size() && edges[next].y1 <= y) active.push_back(&edges[next++]);
    // This also drops edges that ended above the first row kept, as they join on that row and
    // leave at once.
    active.erase(
        std::remove_if(active.begin(), active.end(), [y](const Edge* e) { return e->y2 <= y; }),
        active.end());
    xs.clear();
    for (const Edge* e : active) {
      // First pixel whose centre is right of the crossing: ceil(xc - 0.5).
      const int64_t dy = e->y2 - e->y1;
      // The crossing minus one half, scaled by 2 * dy to stay whole; with clamped coordinates it
      // fits 64 bits. For the edge (0, 0)-(4, 8) in row 3, num = 7 * 4 - 8 = 20, and 20 / 16
      // rounds up to pixel 2, whose centre 2.5 lies right of the crossing at 1.75.
      const int64_t num = 2 * e->x1 * dy + (2 * y + 1 - 2 * e->y1) * (e->x2 - e->x1) - dy;
      xs.emplace_back(CeilDiv(num, 2 * dy), e->dir);
    }
    std::sort(xs.begin(), xs.end());
    std::vector<Span>& row = rows[static_cast<size_t>(y - y0)];
    // Spans run from an entry crossing to the next exit crossing.
    int winding = 0;
    int64_t start = 0;
    for (size_t i = 0; i < xs.size(); ++i) {
      // ALTERNATE enters at even crossings and leaves at odd ones; WINDING is inside while the sum
      // of directions is not zero. Two squares drawn the same way over [0, 10) and [5, 15) give
      // [0, 5) and [10, 15) with the first, [0, 15) with the second.
      const bool wasIn = FillMode == ALTERNATE ? (i % 2 == 1) : winding != 0;
      winding += xs[i].second;
      const bool isIn = FillMode == ALTERNATE ? (i % 2 == 0) : winding != 0;
      if (!wasIn && isIn) {
        start = xs[i].first;
      } else if (wasIn && !isIn && xs[i].first > start) {
        const int32_t l = static_cast<int32_t>(start), r = static_cast<int32_t>(xs[i].first);
        // Crossings 0, 5, 5, 10 under ALTERNATE would leave two touching spans; joining them gives
        // equal pixel rows equal span lists.
        if (!row.empty() && row.back().Right >= l) {
          row.back().Right = std::max(row.back().Right, r);
        } else {
          row.push_back({l, r});
        }
      }
    }
  }
  return TKQRegion::FromRows(static_cast<int32_t>(y0), rows);
}

TKQRegion CreatePolygonRgn(const TPoint* Points, int32_t Count, int FillMode) {
  if (Count < 3) return TKQRegion();
  // The count's own address serves as a list of one polygon.
  return CreatePolyPolygonRgn(Points, &Count, 1, FillMode);
}

TKQRegion CreateRectListRgn(const TRect* Rects, int32_t Count) {
  if (!Rects || Count <= 0) return TKQRegion();
  std::vector<TKQRegion> parts;
  parts.reserve(static_cast<size_t>(Count));
  for (int32_t i = 0; i < Count; ++i) {
    const TRect& r = Rects[i];
    // Tested before CreateRectRgn, which would swap inverted edges and turn such a rectangle into
    // pixels.
    if (r.Left >= r.Right || r.Top >= r.Bottom) continue;
    parts.push_back(CreateRectRgn(r.Left, r.Top, r.Right, r.Bottom));
  }
  // Pairwise unions keep the work near n log n for long lists.
  while (parts.size() > 1) {
    std::vector<TKQRegion> next;
    next.reserve((parts.size() + 1) / 2);
    for (size_t i = 0; i + 1 < parts.size(); i += 2)
      next.push_back(TKQRegion::Combine(parts[i], parts[i + 1], RGN_OR));
    // An odd last part moves on unmerged: 5 parts become 3, then 2, then 1.
    if (parts.size() % 2) next.push_back(std::move(parts.back()));
    parts.swap(next);
  }
  return parts.empty() ? TKQRegion() : std::move(parts[0]);
}

int CombineRgn(TKQRegion& Dest, const TKQRegion& A, const TKQRegion& B, int Mode) {
  // The range test relies on the modes being consecutive, from RGN_AND to RGN_COPY.
  if (Mode < RGN_AND || Mode > RGN_COPY) return RGN_ERROR;
  // The result is built apart and then assigned, so Dest may be the same region as A or B.
  Dest = TKQRegion::Combine(A, B, Mode);
  return Dest.Complexity();
}

int OffsetRgn(TKQRegion& Rgn, int32_t dx, int32_t dy) {
  // A refused shift leaves the region as it was.
  return Rgn.Offset(dx, dy) ? Rgn.Complexity() : RGN_ERROR;
}

bool PtInRegion(const TKQRegion& Rgn, int32_t x, int32_t y) {
  return Rgn.Contains(x, y);
}

bool RectInRegion(const TKQRegion& Rgn, const TRect& r) {
  return Rgn.IntersectsRect(r);
}

int GetRgnBox(const TKQRegion& Rgn, TRect& r) {
  // An empty region gives a box of zeros, so the returned NULLREGION is what identifies it.
  r = Rgn.Box();
  return Rgn.Complexity();
}

bool EqualRgn(const TKQRegion& a, const TKQRegion& b) {
  return a == b;
}
