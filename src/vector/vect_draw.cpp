// Drawing one object into a bitmap: coordinates, pen width, the canvas, the
// drawing events, and the shapes, line labels, pictures and polylines.
// Rulers and angles: vect_draw_measure.cpp; texts and memos: vect_draw_text.cpp.
//
// Coordinates and sizes may come from files: products are taken in 64 bits
// and saturated, pen widths are capped, and non-finite values draw nothing.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/numeric.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/drawing_routines.h"
#include "core/geometry.h"
#include "core/kq_canvas.h"
#include "core/streams.h"
#include "platform/canvas.h"
#include "vector/extended_object.h"
#include "vector/pictrel_vect.h"
#include "vector/vect_draw_internal.h"
#include "view/layers.h"

namespace vect_draw {

// Draws one object record into a bitmap. DrawObject maps the record's image coordinates to target
// pixels, works out the pen, picks a canvas on the bitmap or on a region of it, raises the two
// drawing events and branches on the object's kind. Shapes that may reach far outside are first
// cut to a TDrawWindow by the clip helpers, then rounded and saturated. Drawing also updates the
// record: plim collects the limits, pwidth the pen used, and labels and polylines keep where they
// were drawn. CalcObjectBox runs the text and label code in measuring mode to size the region
// beforehand.
int32_t Sat32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// NaN and infinity become 0, a valid coordinate. Callers that must draw nothing for such values
// therefore have to test them before coming here.
int32_t Sat32(double v) {
  if (!std::isfinite(v)) return 0;
  return TruncInt(v);
}

std::string TextOf(const char16_t* s) {
  if (!s) return {};
  return KQUTF16ToUTF8(std::u16string(s, static_cast<size_t>(KQVStrLenW(s))));
}

// Puts lf on the canvas with another height and colour until the scope ends, when the destructor
// restores the saved font. The canvas must outlive the scope. The height is changed in a copy, so
// the object's own LogFont keeps its value.
TFontScope::TFontScope(TKQCanvas& c, const TLogFontW& lf, int32_t height, TColor color)
    : canvas_(c) {
  saved_.Assign(*c.Font());
  TLogFontW scaled = lf;
  scaled.lfHeight = height;
  TFont f;
  KQLogFontWToFont(scaled, f);
  f.Color = color;
  c.Font()->Assign(f);
}

TFontScope::~TFontScope() {
  canvas_.Font()->Assign(saved_);
}

// The target widened on each side by more than the widest pen. A stroke centred on a cut at the
// window's edge reaches back by half its width at most, so neither the cut nor the edges added by
// clipping show in the target.
TDrawWindow DrawWindowOf(int32_t TargetWidth, int32_t TargetHeight) {
  constexpr double reach = kMaxPenWidth + 64;
  // Beyond kMaxPenWidth a pen covers any target there is; wider values come
  // from bad files and are capped.
  return TDrawWindow{-reach, -reach, TargetWidth + reach, TargetHeight + reach};
}

// The part of the segment from (X1, Y1) by (dx, dy) inside l..r x t..b, as
// fractions s0..s1 of its length; false when none of it is.
bool ClipFractions(double X1, double Y1, double dx, double dy, double l, double t, double r,
                   double b, double& s0, double& s1) {
  s0 = 0;
  s1 = 1;
  // Entry k stands for one side: left, right, top, bottom. The point at fraction s is within that
  // side while s * p[k] <= q[k]. A negative p means the segment comes in through the side and
  // raises s0, a positive one that it goes out and lowers s1. From x = -10 by 40 against 0..20, p
  // is -40 and 40, q is -10 and 30, which leaves 0.25..0.75.
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {X1 - l, r - X1, Y1 - t, b - Y1};
  for (int k = 0; k < 4; ++k) {
    // Parallel to this side: the segment is either wholly outside it or not limited by it, and the
    // division below must be skipped. A segment of no length passes here for all four sides and
    // counts as inside when its point is.
    if (p[k] == 0) {
      if (q[k] < 0) return false;
      continue;
    }
    const double s = q[k] / p[k];
    if (p[k] < 0)
      s0 = std::max(s0, s);
    else
      s1 = std::min(s1, s);
  }
  // Equal fractions are kept, so a segment that just touches a corner still counts.
  if (s0 > s1) return false;
  return true;
}

// Scales the fractions by D: with D = 40, fractions 0.25 and 0.75 give 10 and 30. When the result
// is false, t0 and t1 are left as they were.
bool SegmentInRect(double X1, double Y1, double dx, double dy, double D, const TRect& r, double& t0,
                   double& t1) {
  double s0, s1;
  if (!ClipFractions(X1, Y1, dx, dy, r.Left, r.Top, r.Right, r.Bottom, s0, s1)) return false;
  t0 = s0 * D;
  t1 = s1 * D;
  return true;
}

bool ClipSegment(const TDrawWindow& W, double& x1, double& y1, double& x2, double& y2) {
  if (W.Holds(x1, y1) && W.Holds(x2, y2)) return true;
  const double dx = x2 - x1, dy = y2 - y1;
  double s0, s1;
  if (!ClipFractions(x1, y1, dx, dy, W.l, W.t, W.r, W.b, s0, s1)) return false;
  const double ox = x1, oy = y1;
  // An end is rewritten only if it was really cut. ClipPolyline relies on this: it compares the
  // ends for exact equality to see where the line left the window.
  if (s1 < 1) x2 = ox + s1 * dx, y2 = oy + s1 * dy;
  if (s0 > 0) x1 = ox + s0 * dx, y1 = oy + s0 * dy;
  return true;
}

namespace {

// One pass of the polygon clip against one side of the window.
template <typename Inside, typename Cross>
std::vector<TDPoint> ClipSide(const std::vector<TDPoint>& in, Inside inside, Cross cross) {
  // Walks the closed ring edge by edge; the index modulo n joins the last point to the first. An
  // inside point is kept and an edge that changes sides adds its crossing, so a triangle with one
  // corner outside comes back with four points. No points in gives no points out.
  std::vector<TDPoint> out;
  const size_t n = in.size();
  for (size_t i = 0; i < n; ++i) {
    const TDPoint& a = in[i];
    const TDPoint& b = in[(i + 1) % n];
    const bool ia = inside(a), ib = inside(b);
    if (ia) out.push_back(a);
    // The crossing is asked for only when a and b lie on different sides, which keeps the divisors
    // in atX and atY from being zero.
    if (ia != ib) out.push_back(cross(a, b));
  }
  return out;
}

TPoint Rounded(const TDPoint& p) {
  return TPoint{Sat32(std::nearbyint(p.X)), Sat32(std::nearbyint(p.Y))};
}

}  // namespace

// Clips a closed polygon and rounds it to pixels. Points that are not finite are dropped and their
// neighbours joined. The result can be empty or have fewer than three points, so callers look at
// its size before drawing.
std::vector<TPoint> ClipPolygon(const TDrawWindow& W, const std::vector<TDPoint>& P) {
  std::vector<TDPoint> v;
  for (const TDPoint& p : P)
    if (std::isfinite(p.X) && std::isfinite(p.Y)) v.push_back(p);
  const bool whole = std::all_of(v.begin(), v.end(), [&](const TDPoint& p) { return W.Holds(p.X, p.Y); });
  if (!whole) {
    auto atX = [](const TDPoint& a, const TDPoint& b, double x) {
      return TDPoint{x, a.Y + (b.Y - a.Y) * (x - a.X) / (b.X - a.X)};
    };
    auto atY = [](const TDPoint& a, const TDPoint& b, double y) {
      return TDPoint{a.X + (b.X - a.X) * (y - a.Y) / (b.Y - a.Y), y};
    };
    // Each pass works on the result of the one before, which is how window corners enter the
    // outline. A concave polygon cut into several parts stays one ring, its parts linked along the
    // window's edge, outside the target.
    v = ClipSide(v, [&](const TDPoint& p) { return p.X >= W.l; },
                 [&](const TDPoint& a, const TDPoint& b) { return atX(a, b, W.l); });
    v = ClipSide(v, [&](const TDPoint& p) { return p.X <= W.r; },
                 [&](const TDPoint& a, const TDPoint& b) { return atX(a, b, W.r); });
    v = ClipSide(v, [&](const TDPoint& p) { return p.Y >= W.t; },
                 [&](const TDPoint& a, const TDPoint& b) { return atY(a, b, W.t); });
    v = ClipSide(v, [&](const TDPoint& p) { return p.Y <= W.b; },
                 [&](const TDPoint& a, const TDPoint& b) { return atY(a, b, W.b); });
  }
  std::vector<TPoint> out;
  out.reserve(v.size());
  for (const TDPoint& p : v) out.push_back(Rounded(p));
  return out;
}

// Clips an open line and returns the visible stretches as separate runs. A line that leaves the
// window and comes back must not be joined from exit to entry, as one list of points would do.
// Runs have at least two points, except for an input of a single point.
std::vector<std::vector<TPoint>> ClipPolyline(const TDrawWindow& W, const std::vector<TDPoint>& P) {
  std::vector<std::vector<TPoint>> runs;
  std::vector<TPoint> run;
  auto flush = [&] {
    // A run that was moved away is cleared as well, which makes it usable again for the next
    // stretch.
    if (run.size() >= 2) runs.push_back(std::move(run));
    run.clear();
  };
  for (size_t i = 0; i + 1 < P.size(); ++i) {
    double x1 = P[i].X, y1 = P[i].Y, x2 = P[i + 1].X, y2 = P[i + 1].Y;
    if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2) ||
        !ClipSegment(W, x1, y1, x2, y2)) {
      // The segment is invisible or not finite: whatever was collected ends here, and the next
      // visible segment starts afresh.
      flush();
      continue;
    }
    const TPoint a = Rounded({x1, y1}), b = Rounded({x2, y2});
    // A segment that was cut starts a run of its own: the line left the window.
    if (run.empty() || run.back().X != a.X || run.back().Y != a.Y) {
      flush();
      run.push_back(a);
    }
    run.push_back(b);
    // The end was cut, so the line leaves the window at b and the run is complete.
    if (x2 != P[i + 1].X || y2 != P[i + 1].Y) flush();
  }
  flush();
  // The loop goes over pairs and would lose a lone point; it is returned as a run of one.
  if (P.size() == 1 && std::isfinite(P[0].X) && std::isfinite(P[0].Y) && W.Holds(P[0].X, P[0].Y))
    runs.push_back({Rounded(P[0])});
  return runs;
}

// Points along an ellipse or arc, from Start over Sweep in radians. Angles grow counter-clockwise
// on the screen, since at() subtracts the sine; a negative Sweep runs clockwise. The first point
// is at Start and the last at Start + Sweep, so a full turn ends where it began.
std::vector<TDPoint> EllipsePoints(double l, double t, double r, double b, double Start,
                                   double Sweep, const TDrawWindow& W) {
  const double cx = (l + r) / 2, cy = (t + b) / 2, rx = std::fabs(r - l) / 2,
               ry = std::fabs(b - t) / 2;
  // Limits the curve to one turn either way, and with it the number of points.
  const double sweep = std::clamp(Sweep, -2 * std::numbers::pi, 2 * std::numbers::pi);
  auto at = [&](double a) { return TDPoint{cx + rx * std::cos(a), cy - ry * std::sin(a)}; };
  // Chords of an arc of radius R over angle a miss it by R (1 - cos(a / 2)):
  // a quarter pixel at most takes a <= sqrt(2 / R). That fineness is spent
  // only on the pieces of the curve near the window; a piece whose chord,
  // grown by how far its arc can stray from it, stays clear of the window
  // is its chord alone (inside the window the outline and the area it
  // closes are the same either way).
  const double R = std::max({rx, ry, 1.0});
  // R = 200 gives a step of 0.1 radian; for small curves the limit of 0.25 applies, so that they
  // still look round.
  const double fine = std::min(std::sqrt(2.0 / R), 0.25);
  constexpr int32_t kPieces = 256;
  const double piece = sweep / kPieces;
  // The distance between arc and chord in the middle of a piece, plus one pixel of margin. For a
  // full turn with R = 2,000,000 it is about 151.6.
  const double stray = R * (1 - std::cos(std::fabs(piece) / 2)) + 1;
  std::vector<TDPoint> pts{at(Start)};
  for (int32_t k = 0; k < kPieces; ++k) {
    const double a0 = Start + piece * k;
    const TDPoint p0 = at(a0), p1 = at(a0 + piece);
    const bool near = std::max(p0.X, p1.X) + stray >= W.l && std::min(p0.X, p1.X) - stray <= W.r &&
                      std::max(p0.Y, p1.Y) + stray >= W.t && std::min(p0.Y, p1.Y) - stray <= W.b;
    // For a full turn a piece is about 0.0245 radian. With R = 2,000,000 the step is 0.001, so a
    // piece near the window gets 25 chords and a far one gets 1. A sweep of 0 gives n = 0 near the
    // window, and the loop with its division is not entered.
    const auto n = near ? static_cast<int64_t>(std::ceil(std::fabs(piece) / fine)) : 1;
    for (int64_t i = 1; i <= n; ++i)
      pts.push_back(at(a0 + piece * static_cast<double>(i) / static_cast<double>(n)));
  }
  return pts;
}

}  // namespace vect_draw

using namespace vect_draw;


// ---------------------------------------------------------------- helpers

int32_t PlacedAnglePoints(const TPoint* Points) {
  // Counts the points before the first unplaced one, 0 to 3. The test of n comes first, so no
  // fourth point is read.
  int32_t n = 0;
  while (n < 3 && Points[n].X != kKQVUnplaced) ++n;
  return n;
}

TRect KQAngleBounds(const TPoint* p) {
  const int64_t dx = std::llabs(int64_t{p[1].X} - std::max(p[0].X, p[2].X));
  const int64_t dy = std::llabs(int64_t{p[1].Y} - std::max(p[0].Y, p[2].Y));
  return TRect{Sat32(p[1].X - dx), Sat32(p[1].Y - dy), Sat32(p[1].X + dx), Sat32(p[1].Y + dy)};
}

// How far the object's box has been stretched from the box in which the points were recorded. Base
// x from 0 to 100 and object x from 10 to 210 give fx = 2; corners in opposite order give a
// negative, mirroring factor. A base without extent in one direction gets 1 there, as there is
// nothing to divide by.
void GetPolylineScale(const TKQVObject& Obj, double& fx, double& fy) {
  const int64_t bw = int64_t{Obj.PolyBaseX2} - Obj.PolyBaseX1;
  const int64_t bh = int64_t{Obj.PolyBaseY2} - Obj.PolyBaseY1;
  fx = bw == 0 ? 1.0 : static_cast<double>(int64_t{Obj.x2} - Obj.x1) / static_cast<double>(bw);
  fy = bh == 0 ? 1.0 : static_cast<double>(int64_t{Obj.y2} - Obj.y1) / static_cast<double>(bh);
}

void KQHighlightBox(TKQBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TColor Color,
                    bool DrawingAlpha) {
  if (!Bitmap || Bitmap->IsEmpty()) return;
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  // The rows are written through raw pointers, so the corners must lie within the bitmap before
  // the loops. Both corners are inclusive and may come in either order.
  x1 = std::clamp(x1, 0, W - 1);
  x2 = std::clamp(x2, 0, W - 1);
  y1 = std::clamp(y1, 0, H - 1);
  y2 = std::clamp(y2, 0, H - 1);
  KQOrderRect(x1, y1, x2, y2);
  const TRGB c = KQColorToTRGB(Color);
  const TKQPixelFormat pf = Bitmap->PixelFormat();
  for (int32_t y = y1; y <= y2; ++y) {
    auto* row = static_cast<uint8_t*>(Bitmap->Scanline(y));
    // One byte per pixel: the red component alone is stored as the value.
    if (pf == kq8g || pf == kq8p) {
      std::fill(row + x1, row + x2 + 1, c.r);
    } else if (pf == kq24RGB) {
      for (uint8_t* p = row + 3 * x1; p <= row + 3 * x2; p += 3) {
        if (DrawingAlpha) {
          p[0] = c.b;
          p[1] = c.g;
          p[2] = c.r;
        } else {
          // The AND works like a marker pen: a white pixel takes the colour, a black one stays
          // black, and highlighting with white changes nothing. For an alpha drawing the colour is
          // stored outright instead.
          p[0] &= c.b;
          p[1] &= c.g;
          p[2] &= c.r;
        }
      }
    }
  }
}

// ---------------------------------------------------------------- coordinates

int32_t TPictrelVect::ObjXBmp2Draw(int32_t v, bool UseZoom, int32_t Layer, int32_t Scale) {
  // Zoom first, then Scale, with the product in 64 bits: 1,000,000,000 at Scale 3 would overflow
  // 32 bits and becomes 2147483647. ObjYBmp2Draw does the same for y.
  const int64_t p = UseZoom ? ObjXBmp2Scr(v, Layer) : v;
  return Sat32(p * Scale);
}

int32_t TPictrelVect::ObjYBmp2Draw(int32_t v, bool UseZoom, int32_t Layer, int32_t Scale) {
  const int64_t p = UseZoom ? ObjYBmp2Scr(v, Layer) : v;
  return Sat32(p * Scale);
}

// The area that objects of this layer are checked against: the layer's own destination rectangle
// when objects are anchored to layers and the index is valid, otherwise the rectangle of the whole
// view.
TRect TPictrelVect::GetViewRect(int32_t Layer) {
  if (fObjAnchorToLayers && Layer >= 0 && Layer < LayersCount()) {
    const TKQDrawingInfo& d = Layers(Layer)->DrawingInfo;
    return TRect{d.XDst, d.YDst, Sat32(int64_t{d.XDst} + d.WidthDst),
                 Sat32(int64_t{d.YDst} + d.HeightDst)};
  }
  return TRect{fOffX, fOffY, Sat32(int64_t{fOffX} + fExtX), Sat32(int64_t{fOffY} + fExtY)};
}

// The pen width in target pixels, and for pictures also the adjusted second corner. When widths
// follow the zoom, the smaller factor counts and the result is rounded up to at least 1: width 3
// at zoom 0.5 gives 2. Otherwise the stored width is used, limited to 0..kMaxPenWidth.
int32_t TPictrelVect::GetZoomedPenWidth(const TKQVObject& Obj, double zx, double zy, int32_t& sx2,
                                        int32_t& sy2, int32_t ex, int32_t ey) const {
  if (!fZoomObjectsWidth) return std::clamp(Obj.PenWidth, 0, kMaxPenWidth);
  const double w = std::ceil(std::max(std::min(zx, zy) * Obj.PenWidth, 1.0));
  if (Obj.Kind == kqkBITMAP) {
    // A picture must cover its last image pixel in full. Without an offset, x2 = 9 at zoom 4 maps
    // to 36 and the following pixel to 40, so sx2 becomes 39.
    if (zx != 1.0) sx2 = ex - 1;
    if (zy != 1.0) sy2 = ey - 1;
  }
  // A NaN zoom passes through max and ceil, and must be caught before the conversion to an
  // integer.
  if (!std::isfinite(w)) return 1;
  return static_cast<int32_t>(std::min(w, static_cast<double>(kMaxPenWidth)));
}

// The object's box in image coordinates, at zoom 1. Texts, memos and line labels can extend beyond
// their corners, so their drawing code runs in measuring mode on a scratch canvas and the limits
// it reports widen the box. The other kinds get their ordered corners.
void TPictrelVect::CalcObjectBox(TKQVObject& Obj, int32_t hobj, int32_t& Left, int32_t& Top,
                                 int32_t& Right, int32_t& Bottom) {
  Left = std::min(Obj.x1, Obj.x2);
  Top = std::min(Obj.y1, Obj.y2);
  Right = std::max(Obj.x1, Obj.x2);
  Bottom = std::max(Obj.y1, Obj.y2);
  if (Obj.Kind != kqkTEXT && Obj.Kind != kqkMEMO && Obj.Kind != kqkLINELABEL) return;
  TRect m = kKQVEmptyLimits;
  TKQEmptyCanvas scratch;
  if (Obj.Kind == kqkLINELABEL)
    DrawLineLabel(scratch, Obj.x1, Obj.y1, Obj.x2, Obj.y2, Obj, 1.0, 1.0, m, true);
  else
    DrawTextObject(scratch, Left, Top, Right, Bottom, &Obj, hobj, 1.0, 1.0, false, m, true);
  // Limits still the wrong way round mean that nothing was measured, for example a label without
  // letters; the plain corners then stand.
  if (m.Left > m.Right || m.Top > m.Bottom) return;
  Left = std::min(Left, m.Left);
  Top = std::min(Top, m.Top);
  Right = std::max(Right, m.Right);
  Bottom = std::max(Bottom, m.Bottom);
}

// ---------------------------------------------------------------- parts of objects

namespace {

// The arrow at P pointing along the line from Q; the triangle grows Limits.
// Only its part in the drawing window is drawn: a tip millions of pixels
// wide from a file costs no more than one that fits.
void DrawLineEndShape(TKQCanvas& c, const TDrawWindow& Win, TKQShape Shape, int32_t px, int32_t py,
                      int32_t qx, int32_t qy, double W, double H, TRect& Limits) {
  if (Shape != kqsINARROW && Shape != kqsOUTARROW) return;
  const double half = W / 2.0;
  const double dx = static_cast<double>(qx) - px, dy = static_cast<double>(qy) - py;
  const double len = std::hypot(dx, dy);
  // A line of no length has no direction; its arrow is laid out along the vertical instead of
  // dividing by zero.
  double ux = 0, uy = -1;
  if (len > 0) {
    ux = dx / len;
    uy = dy / len;
  }
  const double nx = -uy, ny = ux;
  // The point at distance H from P towards Q; (ddx, ddy) is half the arrow's width across the
  // line. For P (0, 0), Q (100, 0), W = 10 and H = 20 these are (20, 0) and (0, 5). kqsINARROW
  // then has its base at P and its tip at (20, 0), kqsOUTARROW its tip at P and its base at x =
  // 20.
  const double bx = px + std::trunc(H * ux), by = py + std::trunc(H * uy);
  const double ddx = std::trunc(half * nx), ddy = std::trunc(half * ny);
  std::vector<TDPoint> t;
  if (Shape == kqsINARROW)
    t = {{px + ddx, py + ddy}, {px - ddx, py - ddy}, {bx, by}};
  else
    t = {{bx + ddx, by + ddy}, {bx - ddx, by - ddy}, {double(px), double(py)}};
  const std::vector<TPoint> shown = ClipPolygon(Win, t);
  if (shown.size() >= 3) c.Polygon(shown.data(), static_cast<int32_t>(shown.size()));
  // Taken from the whole triangle and not from the part shown, so the limits do not depend on the
  // size of the target.
  for (const TDPoint& p : t) KQRectAddPoint(Limits, Sat32(p.X), Sat32(p.Y));
}

// A line cut to the drawing window; nothing when none of it shows.
void DrawClippedLine(TKQCanvas& c, const TDrawWindow& Win, int32_t x1, int32_t y1, int32_t x2,
                     int32_t y2) {
  // A double holds any 32-bit coordinate exactly, so a line within the window is drawn with its
  // own ends.
  double a = x1, b = y1, e = x2, f = y2;
  if (!ClipSegment(Win, a, b, e, f)) return;
  c.DrawLine(Sat32(std::nearbyint(a)), Sat32(std::nearbyint(b)), Sat32(std::nearbyint(e)),
             Sat32(std::nearbyint(f)));
}

}  // namespace

// Places the label at one end of a line and draws it, or with MeasureOnly just grows Limits. The
// code below works on the first point, so a label at kqlEnd swaps the two ends beforehand. Canvas
// coordinates come in already zoomed; zy scales the font height to match.
void TPictrelVect::DrawLineLabel(TKQCanvas& Canvas, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                                 TKQVObject& Obj, double zx, double zy, TRect& Limits,
                                 bool MeasureOnly) {
  if (!DrawsLetters(Obj)) return;
  if (Obj.LabelPosition == kqlEnd) {
    std::swap(X1, X2);
    std::swap(Y1, Y2);
  }
  // The quality indexes a table of seven entries, so a value out of range is limited before the
  // lookup.
  Obj.LogFont->lfQuality = kKQFontQualityLogFont[std::clamp<int>(Obj.FontQuality, 0, 6)];
  const std::string text = TextOf(Obj.Text);
  TFontScope font(Canvas, *Obj.LogFont, Sat32(Obj.LogFont->lfHeight * zy), Obj.PenColor);
  const double a = Obj.LogFont->lfEscapement / 10.0 * std::numbers::pi / 180;
  const TSize ext = Canvas.TextExtent(text);
  const int64_t cx = ext.cx, cy = ext.cy;
  // The box goes to the side away from the line: with X1 = 50, X2 = 200 and a text 40 wide it
  // spans 10 to 50, and with X2 left of X1 it starts at 50. The vertical placement follows the
  // same rule.
  const int64_t left = X1 < X2 ? int64_t{X1} - cx : X1;
  const int64_t top = Y1 < Y2 ? int64_t{Y1} - cy : Y1;
  const int64_t right = left + cx, bottom = top + cy;
  const TRect box{Sat32(left), Sat32(top), Sat32(right), Sat32(bottom)};
  const double sa = std::sin(a), ca = std::cos(a);
  // Offsets of the text's origin within the box, which keep a turned text placed by its alignment.
  // At angle 0 they are 0. At 90 degrees a text of 40 x 10 gets yoff = (40 + 10) / 2 = 25, and
  // xoff is 10 for left, 40 for right and (40 - 10) / 2 = 15 for centred text.
  const int64_t yoff = Trunc(sa * cx + cy - ca * cy) / 2;
  int64_t xoff = 0;
  switch (Obj.TextAlign) {
    case kqjLeft:
      xoff = std::llabs(Trunc(sa * cy));
      break;
    case kqjRight:
      xoff = Trunc(cx - ca * cx);
      break;
    default:
      xoff = Trunc(cx - ca * cx - sa * cy) / 2;
      break;
  }
  if (!MeasureOnly) {
    TKQBrush& br = *Canvas.Brush();
    br.SetColor(Obj.LabelBrushColor);
    br.SetStyle(Obj.LabelBrushStyle);
    Canvas.Pen()->SetStyle(Obj.LabelBorder == kqlNone ? psClear : psSolid);
    Canvas.Pen()->SetColor(Obj.PenColor);
    if (Obj.LabelBorder == kqlRoundRect)
      Canvas.RoundRect(box.Left, box.Top, Sat32(right + 1), Sat32(bottom + 1), 10, 10);
    else if (Obj.LabelBorder == kqlEllipse)
      Canvas.Ellipse(box.Left, Sat32(top - cy), Sat32(right + 1), Sat32(bottom + cy + 1));
    else
      Canvas.Rectangle(box.Left, box.Top, Sat32(right + 1), Sat32(bottom + 1));
    // The frame is already filled; with a clear brush the text is set over that fill without a
    // background of its own.
    br.SetStyle(bsClear);
    Canvas.TextRect(box, Sat32(left + xoff), Sat32(top + yoff), text);
    // Converted back to image coordinates. A measuring call does not touch it, so it describes the
    // last real drawing.
    Obj.DrawnLabelBox =
        TRect{ObjXScr2Bmp(box.Left, Obj.Layer), ObjYScr2Bmp(box.Top, Obj.Layer),
              ObjXScr2Bmp(box.Right, Obj.Layer), ObjYScr2Bmp(box.Bottom, Obj.Layer)};
  }
  // The ellipse was drawn one text height taller above and below, so the limits have to include
  // that as well.
  if (Obj.LabelBorder == kqlEllipse) {
    KQRectAddPoint(Limits, box.Left, Sat32(top - cy));
    KQRectAddPoint(Limits, box.Right, Sat32(bottom + cy));
  }
  KQRectAddPoint(Limits, box.Left, box.Top);
  KQRectAddPoint(Limits, Sat32(right + 1), Sat32(bottom + 1));
}

namespace {

// The picture of an object over the pixel rectangle (inclusive), with an
// optional border of w rings in the pen colour. False when the picture was
// left out or drawn in part (no room for the target's copy, a row that could
// not be had).
bool DrawObjBitmap(TKQBitmap* Bitmap, const TKQVObject& Obj, TKQBitmap* Picture, int32_t x1,
                   int32_t y1, int32_t x2, int32_t y2, int32_t w, bool UseBitmapAlpha,
                   TResampleFilter Filter) {
  // Nothing to draw counts as success; false is kept for pictures that should have appeared.
  if (!Picture || Picture->IsEmpty() || !Bitmap || Bitmap->IsEmpty()) return true;
  KQOrderRect(x1, y1, x2, y2);
  TKQBitmap* target = Bitmap;
  std::unique_ptr<TKQBitmap> roi;
  if (target->PixelFormat() != kq24RGB) {
    // Only the part inside the target: the copy is as large as the rectangle.
    const int32_t cx1 = std::max(x1, 0), cy1 = std::max(y1, 0);
    const int32_t cx2 = std::min(x2, Bitmap->Width() - 1), cy2 = std::min(y2, Bitmap->Height() - 1);
    if (cx1 > cx2 || cy1 > cy2) return true;
    roi = Bitmap->CreateROIBitmap(TRect{cx1, cy1, cx2, cy2}, kq24RGB, false);
    if (!roi || roi->IsEmpty()) return false;
    target = roi.get();
    // From here on coordinates are relative to the copy. They may be negative or pass its far edge
    // where the picture extends beyond the target.
    x1 -= cx1;
    x2 -= cx1;
    y1 -= cy1;
    y2 -= cy1;
  }
  const int32_t W = target->Width(), H = target->Height();
  if (Obj.BitmapBorder) {
    const TRGB pc = KQColorToTRGB(Obj.PenColor);
    TKQBitmap* alpha = target->AlphaChannelOpt();
    auto put = [&](int32_t x, int32_t y) {
      auto* p = static_cast<uint8_t*>(target->Scanline(y)) + 3 * static_cast<int64_t>(x);
      p[0] = pc.b;
      p[1] = pc.g;
      p[2] = pc.r;
      if (alpha) static_cast<uint8_t*>(alpha->Scanline(y))[x] = 255;
    };
    // Each round paints a frame one pixel wide and shrinks the rectangle by one on all sides: with
    // w = 2 a 10 x 10 rectangle leaves 6 x 6 for the picture. The loop stops early when the
    // rectangle is used up.
    for (int32_t i = 0; i < w && x1 <= x2 && y1 <= y2; ++i) {
      // The runs are cut to the target, so a frame far larger than it costs no more than its
      // visible part.
      const int32_t hx1 = std::max(x1, 0), hx2 = std::min(x2, W - 1);
      const int32_t vy1 = std::max(y1, 0), vy2 = std::min(y2, H - 1);
      for (int32_t y : {y1, y2})
        if (y >= 0 && y < H)
          for (int32_t x = hx1; x <= hx2; ++x) put(x, y);
      for (int32_t x : {x1, x2})
        if (x >= 0 && x < W)
          for (int32_t y = vy1; y <= vy2; ++y) put(x, y);
      ++x1;
      ++y1;
      --x2;
      --y2;
    }
    // The border has covered the whole rectangle, so no room is left for the picture.
    if (x1 > x2 || y1 > y2) return true;
  }
  // Both corners belong to the rectangle: 10 to 19 is a width of 10.
  const int32_t dw = Sat32(int64_t{x2} - x1 + 1), dh = Sat32(int64_t{y2} - y1 + 1);
  if (UseBitmapAlpha)
    return Picture->RenderToTKQBitmapEx(target, x1, y1, dw, dh, 0, 0, Picture->Width(),
                                        Picture->Height(), true, Obj.Transparency, Filter,
                                        kqlNormal, 1.0);
  Picture->StretchRectTo(target, x1, y1, dw, dh, 0, 0, Picture->Width(), Picture->Height(), Filter,
                         Obj.Transparency, 1.0);
  return true;
}

}  // namespace

// ---------------------------------------------------------------- one object

bool TPictrelVect::DrawObject(TKQVObject* Obj, int32_t hobj, TKQBitmap* Bitmap, bool CheckVisible,
                              bool UseZoom, int32_t Scale, bool DrawingAlpha, int32_t Layer,
                              bool UseBitmapAlpha, bool UseROI) {
  if (!Obj || !Bitmap || Bitmap->IsEmpty() || fAllObjectsHidden) return false;
  // When objects are anchored to layers, -1 asks for the object on its own layer; any other layer
  // than its own draws nothing.
  if (fObjAnchorToLayers && Layer == -1) Layer = Obj->Layer;
  if (fObjAnchorToLayers && Layer != Obj->Layer) return false;
  Scale = std::max(Scale, 1);
  double zx = UseZoom ? fZoomD100X : 1.0, zy = UseZoom ? fZoomD100Y : 1.0;
  if (Scale > 1) {
    zx *= Scale;
    zy *= Scale;
  }
  const int32_t ol = Obj->Layer;
  const int32_t sx1 = ObjXBmp2Draw(Obj->x1, UseZoom, ol, Scale);
  const int32_t sy1 = ObjYBmp2Draw(Obj->y1, UseZoom, ol, Scale);
  int32_t sx2 = ObjXBmp2Draw(Obj->x2, UseZoom, ol, Scale);
  int32_t sy2 = ObjYBmp2Draw(Obj->y2, UseZoom, ol, Scale);
  // The start of the pixel after x2, used by GetZoomedPenWidth to find where the last pixel of a
  // picture ends. The sum is taken in 64 bits because x2 may be the largest integer.
  const int32_t ex = ObjXBmp2Draw(Sat32(int64_t{Obj->x2} + 1), UseZoom, ol, Scale);
  const int32_t ey = ObjYBmp2Draw(Sat32(int64_t{Obj->y2} + 1), UseZoom, ol, Scale);

  // This changes the record itself and not a local copy: a highlight box keeps a pen width of 1
  // afterwards.
  if (Obj->BoxHighlight) Obj->PenWidth = 1;
  const int32_t w = GetZoomedPenWidth(*Obj, zx, zy, sx2, sy2, ex, ey);
  // Reset before the visibility test, so a hidden object does not keep the limits of an earlier
  // drawing.
  Obj->plim = kKQVEmptyLimits;
  Obj->pwidth = w;
  // A hidden object is not measured either: measuring text needs the fonts.
  if (!Obj->Style.Contains(kqvsVisible)) return false;

  // The target becomes an 8-bit gray bitmap in place, before a canvas is created on it.
  if (DrawingAlpha) {
    if (Bitmap->PixelFormat() != kq8g) Bitmap->SetPixelFormat(kq8g);
    KQSetGrayPalette(*Bitmap->VclBitmap());
  }

  const bool antiAlias = fObjAntialias && !(fFastDrawing && fObjEnableFastDrawing);
  std::unique_ptr<TCanvas> framework;  // outlives the canvas drawing on it
  std::unique_ptr<TKQCanvas> canvas;
  TKQBitmap* pixels = Bitmap;
  int32_t pdx = 0, pdy = 0;
  if (UseROI) {
    int32_t l = 0, t = 0, r = 0, b = 0;
    CalcObjectBox(*Obj, hobj, l, t, r, b);
    // A margin of twice the pen width around the scaled box, then cut to the bitmap: a box from 10
    // to 50 with Scale 2 and w = 3 gives 14 to 106.
    const int64_t m = 2 * int64_t{w};
    const int64_t L = std::max<int64_t>(int64_t{l} * Scale - m, 0);
    const int64_t T = std::max<int64_t>(int64_t{t} * Scale - m, 0);
    const int64_t R = std::min<int64_t>(int64_t{r} * Scale + m, Bitmap->Width() - 1);
    const int64_t B = std::min<int64_t>(int64_t{b} * Scale + m, Bitmap->Height() - 1);
    // The object lies outside the bitmap. That is no failure, so fObjDrawLeftOut stays as it is.
    if (L > R || T > B) return false;
    canvas = Bitmap->CreateROICanvas(TRect{Sat32(L), Sat32(T), Sat32(R), Sat32(B)}, antiAlias, true,
                                     false);
    if (!canvas) {
      // No room for the copy under the object: it is left out.
      fObjDrawLeftOut = true;
      return false;
    }
    // The canvas goes on taking coordinates of the whole target, but pictures and highlight boxes
    // write straight into the region's bitmap. For them pdx and pdy subtract the region's corner.
    pixels = static_cast<TKQBitmap*>(canvas->ROIBitmap());
    pdx = -Sat32(L);
    pdy = -Sat32(T);
  } else {
    framework = std::make_unique<TCanvas>(Bitmap->VclBitmap());
    canvas = std::make_unique<TKQCanvas>(framework.get(), antiAlias, true, Bitmap->VclBitmap());
  }
  TKQCanvas& c = *canvas;
  const TDrawWindow win = DrawWindowOf(Bitmap->Width(), Bitmap->Height());
  c.Pen()->SetStyle(Obj->PenStyle);
  c.Pen()->SetWidth(static_cast<float>(w));
  c.Pen()->SetMode(pmCopy);
  c.Pen()->SetColor(Obj->PenColor);
  c.Pen()->SetTransparency(Obj->Transparency);
  c.Brush()->SetTransparency(Obj->Transparency);
  c.Brush()->SetColor(Obj->BrushColor);
  c.Brush()->SetStyle(Obj->BrushStyle);
  if (CheckVisible) {
    const TRect v = GetViewRect(ol);
    // Returns before the events, so an object out of view does not reach the handlers. The view
    // rectangle is multiplied by Scale, as the object's corners already are.
    if (!KQRectsIntersect(sx1, sy1, sx2, sy2, Sat32(int64_t{v.Left} * Scale),
                          Sat32(int64_t{v.Top} * Scale), Sat32(int64_t{v.Right} * Scale),
                          Sat32(int64_t{v.Bottom} * Scale)))
      return false;
  }

  TKQBitmap* destination = UseROI ? pixels : Bitmap;
  const TRect destRect{sx1, sy1, sx2, sy2};
  bool handled = false;
  // A handler that sets handled replaces the drawing below. The corners still enter plim,
  // OnAfterDrawObject is still raised, and fObjDrawed is not increased.
  if (OnBeforeDrawObject)
    OnBeforeDrawObject(this, hobj, destination, &c, destRect, DrawingAlpha, handled);
  KQRectAddPoint(Obj->plim, sx1, sy1);
  KQRectAddPoint(Obj->plim, sx2, sy2);
  if (!handled) {
    TRect& lim = Obj->plim;
    auto growCorners = [&] {
      KQRectAddPoint(lim, sx1, sy1);
      KQRectAddPoint(lim, sx2, sy2);
    };
    const int32_t sx2p = Sat32(int64_t{sx2} + 1), sy2p = Sat32(int64_t{sy2} + 1);
    TKQBitmap* picture = nullptr;
    // Without a valid index picture stays null, which DrawObjBitmap takes as nothing to draw.
    if (Obj->BitmapIdx >= 0 && Obj->BitmapIdx < BitmapsCount())
      picture = fBitmaps[Obj->BitmapIdx].fBitmap;
    const TResampleFilter filter = fVStable > 0 ? rfNone : fBitmapResampleFilter;
    switch (Obj->Kind) {
      case kqkLINE:
      case kqkLINELABEL: {
        DrawClippedLine(c, win, sx1, sy1, sx2, sy2);
        growCorners();
        const double W = std::trunc(Obj->ShapeWidth * zx), H = std::trunc(Obj->ShapeHeight * zy);
        // Bad sizes from a file cost the arrows alone; the line is already drawn.
        if (std::isfinite(W) && std::isfinite(H)) {
          DrawLineEndShape(c, win, Obj->BeginShape, sx1, sy1, sx2, sy2, W, H, lim);
          // Begin and end swapped: the shape sits at its first point and is aligned towards the
          // second.
          DrawLineEndShape(c, win, Obj->EndShape, sx2, sy2, sx1, sy1, W, H, lim);
        }
        if (Obj->Kind == kqkLINELABEL)
          DrawLineLabel(c, sx1, sy1, sx2, sy2, *Obj, zx, zy, lim, false);
        break;
      }
      case kqkBOX:
        c.Pen()->SetLineJoin(kqljMiter);
        growCorners();
        if (Obj->BoxHighlight)
          KQHighlightBox(pixels, Sat32(int64_t{sx1} + pdx), Sat32(int64_t{sy1} + pdy),
                         Sat32(int64_t{sx2} + pdx), Sat32(int64_t{sy2} + pdy), Obj->BrushColor,
                         DrawingAlpha);
        else
          c.Rectangle(win.IntoX(sx1), win.IntoY(sy1), win.IntoX(sx2p), win.IntoY(sy2p));
        break;
      case kqkELLIPSE:
        growCorners();
        if (win.Holds(TRect{sx1, sy1, sx2p, sy2p})) {
          c.Ellipse(sx1, sy1, sx2p, sy2p);
        } else {
          // Larger than the window: its outline as points, cut to the window.
          const std::vector<TPoint> shown = ClipPolygon(
              win, EllipsePoints(sx1, sy1, sx2, sy2, 0, 2 * std::numbers::pi, win));
          if (shown.size() >= 3) c.Polygon(shown.data(), static_cast<int32_t>(shown.size()));
        }
        break;
      case kqkARC: {
        if (std::isfinite(Obj->a1) && std::isfinite(Obj->a2)) {
          const double rx = (static_cast<double>(sx2) - sx1) / 2,
                       ry = (static_cast<double>(sy2) - sy1) / 2;
          // The angles become points on the ellipse inside the box: a1 = 0 gives the middle of the
          // right side. The sine is added here, so these angles grow downwards on the screen.
          const int32_t x3 = Sat32(sx1 + Trunc(rx + std::cos(Obj->a1) * rx));
          const int32_t y3 = Sat32(sy1 + Trunc(ry + std::sin(Obj->a1) * ry));
          const int32_t x4 = Sat32(sx1 + Trunc(rx + std::cos(Obj->a2) * rx));
          const int32_t y4 = Sat32(sy1 + Trunc(ry + std::sin(Obj->a2) * ry));
          if (win.Holds(TRect{sx1, sy1, sx2p, sy2p})) {
            c.Arc(sx1, sy1, sx2p, sy2p, x3, y3, x4, y4);
          } else {
            // Counter-clockwise from the radial through (x3, y3) to the one
            // through (x4, y4), as points cut to the window.
            const double cx = (static_cast<double>(sx1) + sx2) / 2,
                         cy = (static_cast<double>(sy1) + sy2) / 2;
            // At least 1, because a flat arc has a radius of 0 and the next lines divide by it.
            const double ax = std::max(std::fabs(rx), 1.0), ay = std::max(std::fabs(ry), 1.0);
            // Dividing by the radii turns the ellipse into a circle, and the minus sign turns y
            // upwards as EllipsePoints expects.
            const double t3 = std::atan2(-(y3 - cy) / ay, (x3 - cx) / ax);
            // The loop brings the sweep above 0 and up to a full turn. From a start at 90 degrees
            // to an end at 0 the difference of -90 becomes 270; equal ends give the whole ellipse.
            double sweep = std::atan2(-(y4 - cy) / ay, (x4 - cx) / ax) - t3;
            while (sweep <= 0) sweep += 2 * std::numbers::pi;
            for (const std::vector<TPoint>& run :
                 ClipPolyline(win, EllipsePoints(sx1, sy1, sx2, sy2, t3, sweep, win)))
              c.Polyline(run.data(), static_cast<int32_t>(run.size()));
          }
        }
        growCorners();
        break;
      }
      case kqkBITMAP:
        growCorners();
        if (!DrawObjBitmap(pixels, *Obj, picture, sx1 + pdx, sy1 + pdy, sx2 + pdx, sy2 + pdy, w,
                           UseBitmapAlpha, filter))
          fObjDrawLeftOut = true;
        break;
      case kqkTEXT:
      case kqkMEMO:
        c.Pen()->SetLineJoin(kqljMiter);
        growCorners();
        // The picture goes first so that the text lies on top of it. An alpha drawing leaves this
        // picture out.
        if (Obj->MemoHasBitmap && !DrawingAlpha &&
            !DrawObjBitmap(pixels, *Obj, picture, sx1 + pdx, sy1 + pdy, sx2 + pdx, sy2 + pdy, w,
                           UseBitmapAlpha, filter))
          fObjDrawLeftOut = true;
        DrawTextObject(c, sx1, sy1, sx2, sy2, Obj, hobj, zx, zy, DrawingAlpha, lim, false);
        break;
      case kqkRULER: {
        c.Pen()->SetLineJoin(kqljMiter);
        double cx = 1, cy = 1;
        MeasureCoefOf(Obj->RulerUnit, cx, cy);
        // Measured on the record's image coordinates and not on the zoomed ones, so the length
        // shown does not change with the zoom. 30 by 40 pixels with both coefficients at 0.5 give
        // 25.
        const double len = std::hypot(std::fabs(static_cast<double>(Obj->x2) - Obj->x1) * cx,
                                      std::fabs(static_cast<double>(Obj->y2) - Obj->y1) * cy);
        DrawRuler(c, sx1, len, sy1, sx2, sy2, Obj->RulerUnit, Obj->PenColor, Obj->PenWidth,
                  Obj->RulerType, 1 / zx, 1 / zy, lim, Obj->LogFont);
        break;
      }
      case kqkPOLYLINE:
        c.Pen()->SetLineJoin(kqljRound);
        DrawPolyline(c, *Obj, UseZoom, Scale, Bitmap->Width(), Bitmap->Height());
        growCorners();
        break;
      case kqkANGLE:
        c.Pen()->SetLineJoin(kqljMiter);
        DrawAngle(c, Obj->AnglePoints, Obj->PenColor, Obj->PenWidth, lim, UseZoom, Scale, 1 / zx,
                  1 / zy, Obj->LogFont, ol);
        break;
      case kqkEXTENDED:
        growCorners();
        if (Obj->extendedObject)
          Obj->extendedObject->Draw(Bitmap, sx1, sy1, sx2, sy2, DrawingAlpha, zx, zy);
        break;
      default:
        break;
    }
    if (Obj->Kind != kqkNONE) ++fObjDrawed;
  }
  if (OnAfterDrawObject) {
    bool ignored = false;
    OnAfterDrawObject(this, hobj, destination, &c, destRect, DrawingAlpha, ignored);
  }
  KQRectAddPoint(Obj->plim, sx1, sy1);
  KQRectAddPoint(Obj->plim, sx2, sy2);
  return true;
}

// Maps the recorded points through the base box into the object's box and on to target pixels,
// then draws them closed or open. The mapped points stay in Obj.DrawnPoints, a buffer the record
// keeps from one drawing to the next.
void TPictrelVect::DrawPolyline(TKQCanvas& c, TKQVObject& Obj, bool UseZoom, int32_t Scale,
                                int32_t TargetWidth, int32_t TargetHeight) {
  const TDrawWindow Win = DrawWindowOf(TargetWidth, TargetHeight);
  // A base without any extent cannot be scaled. If just one direction is flat, as for a horizontal
  // line, drawing goes on and GetPolylineScale uses 1 there.
  if (Obj.PolyBaseX1 == Obj.PolyBaseX2 && Obj.PolyBaseY1 == Obj.PolyBaseY2) return;
  if (Obj.PolyPointsCount <= 0 || !Obj.PolyPoints) return;
  if (Obj.PolyPointsCount != Obj.DrawnPointsCount) {
    Obj.DrawnPointsCount = Obj.PolyPointsCount;
    // The buffer is replaced only when it is too small, and then by twice the need: 10 points
    // allocate 20, so growing to 15 reuses it. The old contents need no copying, as the loop below
    // fills each point anew.
    if (Obj.DrawnPointsCount > Obj.DrawnPointsAllocated || !Obj.DrawnPoints) {
      delete[] Obj.DrawnPoints;
      Obj.DrawnPointsAllocated = Sat32(2 * int64_t{Obj.DrawnPointsCount});
      Obj.DrawnPoints = new TPoint[static_cast<size_t>(Obj.DrawnPointsAllocated)];
    }
  }
  double fx = 1, fy = 1;
  GetPolylineScale(Obj, fx, fy);
  for (int32_t i = 0; i < Obj.PolyPointsCount; ++i) {
    const TPoint& p = Obj.PolyPoints[i];
    // With the base starting at 0, fx = 2 and x1 = 10, a recorded x of 50 lands at 50 * 2 + 10 =
    // 110.
    const int64_t bx = Round((static_cast<double>(p.X) - Obj.PolyBaseX1) * fx) + Obj.x1;
    const int64_t by = Round((static_cast<double>(p.Y) - Obj.PolyBaseY1) * fy) + Obj.y1;
    Obj.DrawnPoints[i] = {ObjXBmp2Draw(Sat32(bx), UseZoom, Obj.Layer, Scale),
                          ObjYBmp2Draw(Sat32(by), UseZoom, Obj.Layer, Scale)};
  }
  const TPoint* drawn = Obj.DrawnPoints;
  const int32_t n = Obj.PolyPointsCount;
  if (std::all_of(drawn, drawn + n, [&](const TPoint& p) { return Win.Holds(p.X, p.Y); })) {
    if (Obj.PolyClosed)
      c.Polygon(drawn, n);
    else
      c.Polyline(drawn, n);
  } else {
    // Points far outside: only what lies in the drawing window is drawn.
    std::vector<TDPoint> pts(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) pts[i] = {double(drawn[i].X), double(drawn[i].Y)};
    if (Obj.PolyClosed) {
      const std::vector<TPoint> shown = ClipPolygon(Win, pts);
      if (!shown.empty()) c.Polygon(shown.data(), static_cast<int32_t>(shown.size()));
    } else {
      for (const std::vector<TPoint>& run : ClipPolyline(Win, pts))
        c.Polyline(run.data(), static_cast<int32_t>(run.size()));
    }
  }
  // Stored without the factor: a point at 40 was drawn at 80 with Scale 2 and is kept as 40. This
  // has to follow the canvas calls, because drawn points into the same array.
  if (Scale != 1)
    for (int32_t i = 0; i < Obj.PolyPointsCount; ++i)
      Obj.DrawnPoints[i] = {Obj.DrawnPoints[i].X / Scale, Obj.DrawnPoints[i].Y / Scale};
}
