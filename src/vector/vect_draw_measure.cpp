// Rulers (graduated or quoting their length) and angles, drawn in drawing
// coordinates on a TKQCanvas; the angle's value and points.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/numeric.h"
#include "core/geometry.h"
#include "core/kq_canvas.h"
#include "core/settings.h"
#include "core/streams.h"
#include "core/text_routines.h"
#include "platform/canvas.h"
#include "platform/system.h"
#include "platform/user_language.h"
#include "vector/pictrel_vect.h"
#include "vector/vect_draw_internal.h"

using namespace vect_draw;

namespace {

constexpr double kPi = std::numbers::pi;
constexpr int32_t kGreek = 8;
constexpr uint8_t kGreekCharset = 161;
// Font sizes from files beyond this are taken as this (points).
constexpr int64_t kMaxFontPoints = 2000;
// Ticks never come closer than this many client pixels: denser graduations
// step up by decades.
constexpr double kMinTickStep = 0.1;

// Reading stops at 32 units, so a face name that fills its array without a terminator is still
// bounded. A null font gives an empty name.
std::string FaceOf(const TLogFontW* lf) {
  if (!lf) return {};
  size_t n = 0;
  while (n < 32 && lf->lfFaceName[n]) ++n;
  return KQUTF16ToUTF8(std::u16string(lf->lfFaceName, n));
}

// Points from abs(lfHeight) at the drawing's zoom, saturated.
int32_t ZoomedPoints(const TLogFontW* lf, double InvZoomY) {
  // A LOGFONT height may be negative, hence the absolute value. Dividing by InvZoomY makes the
  // text follow the view: a height of -12 gives 24 at 0.5 and 6 at 2. A null font gives 0, which
  // the callers then raise to a drawable size.
  const double v = lf ? std::fabs(static_cast<double>(lf->lfHeight)) / InvZoomY : 0;
  return static_cast<int32_t>(std::clamp<int64_t>(Trunc(v), 0, kMaxFontPoints));
}

// Keeps the canvas font and pen as they were before a measuring painter.
class TCanvasStateScope {
 public:
  // The font is copied here and assigned back by the destructor, so the painters can return early
  // at any point. The scope has to be built before the first font change.
  explicit TCanvasStateScope(TKQCanvas& c) : c_(c) { font_.Assign(*c.Font()); }
  ~TCanvasStateScope() { c_.Font()->Assign(font_); }
  TCanvasStateScope(const TCanvasStateScope&) = delete;
  TCanvasStateScope& operator=(const TCanvasStateScope&) = delete;

 private:
  TKQCanvas& c_;
  TFont font_;
};

}  // namespace

// Draws the line first, then one of two decorations. A quoting type gets a bar across each end and
// its length as text along the line, and returns; kqrtRULER goes on to ticks with a number at
// every tenth one. Both share the perpendicular worked out at the start, and Plim grows with the
// marks as they are drawn.
void TPictrelVect::DrawRuler(TKQCanvas& c, int32_t X1, double Len, int32_t Y1, int32_t X2,
                             int32_t Y2, TKQUnits Unit, TColor Color, int32_t PenWidth,
                             TKQVRulerType RulerType, double InvZoomX, double InvZoomY, TRect& Plim,
                             const TLogFontW* LogFont) {
  // Coinciding ends have no direction, and D would be 0 in the division below.
  if (X1 == X2 && Y1 == Y2) return;
  // Both factors are used as divisors, so zero, negative and non-finite values draw nothing.
  if (!(std::isfinite(InvZoomX) && std::isfinite(InvZoomY) && InvZoomX > 0 && InvZoomY > 0)) return;
  TCanvasStateScope keep(c);
  c.Pen()->SetMode(pmCopy);
  // The upper limit equals kMaxPenWidth, the widest pen the drawing window's margin allows for.
  c.Pen()->SetWidth(static_cast<float>(std::clamp(PenWidth, 0, 4096)));
  c.Pen()->SetStyle(psSolid);
  const double dxr = static_cast<double>(X2) - X1, dyr = static_cast<double>(Y2) - Y1;
  const double D = std::hypot(dxr, dyr);
  double ang = 0;
  if (X1 == X2)
    ang = Y1 < Y2 ? -kPi / 2 : kPi / 2;
  else if (Y1 != Y2)
    ang = std::acos(-std::fabs(dxr) / D);
  // True when x and y both grow or both shrink from the first end to the second. The acos above
  // sees only the absolute x distance, so this flag tells the two diagonals apart.
  const bool flag = (X1 > X2 && Y1 > Y2) || (X1 < X2 && Y1 < Y2);
  const double t = flag ? 2 * kPi - ang + kPi / 2 : ang + kPi / 2;
  // (c0, s0) and (c1, s1) are opposite unit vectors across the line. From (0,0) to (30,40), D is
  // 50, the cosine of ang is -0.6 and flag is true, which gives (0.8, -0.6) and (-0.8, 0.6), both
  // at right angles to the direction (0.6, 0.8).
  double c0 = std::cos(t), s0 = std::sin(t), c1 = std::cos(t + kPi), s1 = std::sin(t + kPi),
         c2 = std::cos(t + 2 * kPi), c3 = std::cos(t - kPi);

  double ux = 1, uy = 1;
  MeasureCoefOf(Unit, ux, uy);
  TFont& font = *c.Font();
  font.Name = FaceOf(LogFont);
  std::string text;
  if (RulerType == kqrtRULER) {
    font.Size = std::max(3, ZoomedPoints(LogFont, InvZoomY));
  } else {
    // A Len of -1 asks for the length to be measured here. Each axis is scaled by its own factors
    // before the two are combined, since unit coefficients and zoom may differ between x and y.
    if (Len == -1) Len = std::hypot(std::fabs(dxr) * ux * InvZoomX, std::fabs(dyr) * uy * InvZoomY);
    const auto unitIndex = static_cast<size_t>(Unit);
    const std::string& unitName = unitIndex < GlobalSettings().MeasureUnits.size()
                                      ? GlobalSettings().MeasureUnits[unitIndex]
                                      : std::string();
    text = KQFloatToStrFW(Len, ffFixed, fFloatPrecision, fFloatDigits) + " " + unitName;
    // The handler is called before the text is measured, so the font fitting and placement below
    // work on the text as it stands after the call.
    if (OnPresentMeasure) OnPresentMeasure(this, text, Len, kqvtLENGTH);
    font.Size = ZoomedPoints(LogFont, InvZoomY);
    if (font.Size < 8) {
      // A size below 8 is not kept: sizes from 8 down to 2 are tried and the first at which the
      // text fits the line's length wins. A request for 5 can thus come out as 8 on a long line,
      // and 2 is used even if the text still overhangs.
      int32_t s = 8;
      for (; s >= 2; --s) {
        font.Size = s;
        if (c.TextWidth(text) <= D) break;
      }
      if (s < 2) font.Size = 2;
    }
  }
  font.Color = Color;
  if (KQSystemPrimaryLanguage() == kGreek) font.Charset = kGreekCharset;
  c.Brush()->SetStyle(bsClear);
  c.Pen()->SetColor(Color);
  c.MoveTo(X1, Y1);
  c.LineTo(X2, Y2);
  KQRectAddPoint(Plim, X1, Y1);
  KQRectAddPoint(Plim, X2, Y2);

  if (RulerType != kqrtRULER) {
    // Half the length of an end bar, per axis: 9 at an InvZoom of 1, 18 at 0.5. The bar reaches
    // this far to both sides of the end point.
    const int64_t a = Trunc(9 / InvZoomX), b = Trunc(9 / InvZoomY);
    for (const TPoint p : {TPoint{X1, Y1}, TPoint{X2, Y2}}) {
      const int32_t ax = Sat32(p.X + Trunc(c0 * a)), ay = Sat32(p.Y + Trunc(s0 * b));
      const int32_t bx = Sat32(p.X + Trunc(c1 * a)), by = Sat32(p.Y + Trunc(s1 * b));
      c.MoveTo(ax, ay);
      c.LineTo(bx, by);
      KQRectAddPoint(Plim, ax, ay);
      KQRectAddPoint(Plim, bx, by);
    }
    const double la = KQLineAngle(X1, Y1, X2, Y2);
    double theta = 2 * kPi - la;
    // Text that would read upside down is turned by half a circle. This reverses ct and st too, so
    // the placement below must know whether the text runs with the line or against it.
    if (fObjRulerQuoteHorizon && theta > kPi / 2 && theta <= 3 * kPi / 2) theta -= kPi;
    // Orientation counts tenths of a degree, with the opposite sense of rotation to theta: a theta
    // of a quarter circle gives -900.
    font.Orientation = TruncInt(-theta * 180 / kPi * 10);
    const TSize ext = c.TextExtent(text);
    const double tw = ext.cx, th = ext.cy;
    const bool upright = !fObjRulerQuoteHorizon || la < 1.5707953267948966 || la > 4.71238898038469;
    const double ct = std::cos(theta), st = std::sin(theta);
    int64_t ax = X1, ay = Y1;
    std::string out = text;
    switch (RulerType) {
      case kqrtQUOTEBEGIN:
        // The beginning is meant as the text reads: when the text runs against the line, it starts
        // at the second end.
        if (!upright) {
          ax = X2;
          ay = Y2;
        }
        out = " " + text;
        break;
      case kqrtQUOTECENTER:
        // With D 100 and tw 40, text running with the line starts 30 from the first end and stops
        // at 70. Text running against it starts at 70, (40 + 100) / 2, and reads back to 30, so
        // both cover the same stretch.
        if (upright) {
          ax = X1 + Trunc(ct * (D - tw) / 2);
          ay = Y1 + Trunc(st * (D - tw) / 2);
        } else {
          ax = X1 - Trunc(ct * (tw + D) / 2);
          ay = Y1 - Trunc(st * (tw + D) / 2);
        }
        break;
      default:  // kqrtQUOTEEND
        if (upright) {
          ax = X1 + Trunc(ct * (D - tw));
          ay = Y1 + Trunc(st * (D - tw));
        } else {
          // Text running against the line starts D - tw from the second end and so finishes at the
          // first.
          ax = X2 + Trunc(ct * (D - tw));
          ay = Y2 + Trunc(st * (D - tw));
        }
        out = text + " ";
        break;
    }
    const int32_t Ax = Sat32(ax), Ay = Sat32(ay);
    c.TextOut(Ax, Ay, out);
    // The corner opposite the text's origin, found by rotating (tw, th) by theta.
    const int32_t Qx = Sat32(ax + Trunc(ct * tw - st * th)),
                  Qy = Sat32(ay + Trunc(st * tw + ct * th));
    KQRectAddPoint(Plim, Ax, Ay);
    KQRectAddPoint(Plim, Qx, Qy);
    for (const TPoint p : {TPoint{Ax, Ay}, TPoint{Qx, Qy}}) {
      KQRectAddPoint(Plim, Sat32(int64_t{p.X} - 15), Sat32(int64_t{p.Y} - 15));
      KQRectAddPoint(Plim, Sat32(int64_t{p.X} + 15), Sat32(int64_t{p.Y} + 15));
    }
    return;
  }

  // Graduated ruler.
  if (Y1 == Y2) {
    // For a level line the general formula gives s0 = 1 and s1 = -1, the reverse of what the
    // choice of sinT below expects, and ticks would run away from the second end. The exact zeros
    // also remove the rounding residue of the cosines.
    c0 = 0;
    s0 = -1;
    c1 = 0;
    s1 = 1;
    c2 = 0;
    c3 = 0;
  }
  // Reach of a tick to each side of the line, so a whole tick is twice as long.
  const double lenShort = Trunc(6 / InvZoomY), lenMiddle = Trunc(8 / InvZoomY),
               lenLong = Trunc(12 / InvZoomY);
  // Tenths of a unit per pixel; the inverse is the pixels per tick. With ux 0.01 and InvZoomX 1,
  // kx is 0.1, ticks are 10 pixels apart and numbers 100.
  const double kx = ux * InvZoomX * 10, ky = uy * InvZoomY * 10;
  if (!(kx > 0 && ky > 0 && std::isfinite(kx) && std::isfinite(ky))) return;
  double stepX = 1 / kx, stepY = 1 / ky;
  // The perpendicular's components, swapped and with matching signs, give the direction from the
  // first end to the second: (0.6, 0.8) in the example of (0,0) to (30,40).
  const double sinT = X1 > X2 ? s0 : s1, cosT = X1 > X2 ? c1 : c0;
  double stepLen = std::hypot(stepX * sinT, stepY * cosT);
  if (!(stepLen > 0 && std::isfinite(stepLen))) return;
  // Ticks closer than a tenth of a pixel step up by decades; the numbers stay whole units.
  int64_t decade = 1;
  // A step of 0.004 pixels grows to 0.4 with decade 100, so the numbers read 0, 100, 200. The tiny
  // tolerance keeps a step of 0.1 that is slightly off by rounding from jumping a decade.
  while (stepLen * static_cast<double>(decade) < kMinTickStep * (1 - 1e-9) &&
         decade < 1000000000000000LL)
    decade *= 10;
  stepX *= static_cast<double>(decade);
  stepY *= static_cast<double>(decade);
  stepLen *= static_cast<double>(decade);
  // Only the ticks that can reach the target are visited.
  const TRect clip = c.Handle()->ClipRect();
  // Room for long ticks and their numbers, which can show although their place on the line lies
  // outside the clip.
  const double margin = lenLong + 4.0 * std::max<int32_t>(c.TextHeight("0"), 1) + 40;
  const TRect wide{Sat32(clip.Left - margin), Sat32(clip.Top - margin), Sat32(clip.Right + margin),
                   Sat32(clip.Bottom + margin)};
  double t0 = 0, t1 = 0;
  if (!SegmentInRect(X1, Y1, dxr, dyr, D, wide, t0, t1)) return;
  // Rounded down to a numbered tick and then one number further back: t0 537 with a step of 10
  // gives 53, then 50, then 40. Starting on a multiple of ten is not needed for the labels, since
  // i counts from the first end.
  int64_t i = std::max<int64_t>(static_cast<int64_t>(t0 / stepLen) / 10 * 10 - 10, 0);
  const int64_t iLast = static_cast<int64_t>(t1 / stepLen) + 10;
  double dist = 0;
  while (dist < D && i <= iLast) {
    const double ax = static_cast<double>(i) * stepX, ay = static_cast<double>(i) * stepY;
    const double ox = ax * sinT, oy = ay * cosT;
    const double L = i % 10 == 0 ? lenLong : (i % 5 == 0 ? lenMiddle : lenShort);
    // The loop tests the distance of the previous tick, so it can visit one beyond the end. With D
    // 100 and steps of 30, the tick at 120 is reached because 90 is below 100, and is rejected
    // here.
    if (KQPointInUnorderedRect(Sat32(X1 + Trunc(ox)), Sat32(Y1 + Trunc(oy)), X1, Y1, X2, Y2)) {
      const int32_t tx = Sat32(X1 + Trunc(c0 * L + ox)), ty = Sat32(Y1 + Trunc(s0 * L + oy));
      const int32_t bx = Sat32(X1 + Trunc(c1 * L + ox)), by = Sat32(Y1 + Trunc(s1 * L + oy));
      c.MoveTo(tx, ty);
      c.LineTo(bx, by);
      KQRectAddPoint(Plim, tx, ty);
      KQRectAddPoint(Plim, bx, by);
      if (i % 10 == 0) {
        const std::string number = std::to_string(i / 10 * decade);
        const TSize e = c.TextExtent(number);
        // On a level ruler c0 is 0 and s0 is -1, so a number 14 wide starts at tx - 7 and is
        // centred on its tick.
        const double h2 = 2.0 * e.cy + 1, w2 = e.cx >> 1;
        int64_t px = 0, py = 0;
        if (flag) {
          px = Trunc(h2 * c2 + tx - 2 * w2 * c0 + w2 * s0);
          py = Trunc(h2 * s0 + ty + w2 * c3) + 20;
        } else {
          px = Trunc(h2 * c0 + tx + w2 * s0);
          py = Trunc(h2 * s0 + ty + w2 * c0) + 20;
        }
        c.TextOut(Sat32(px), Sat32(py), number);
        KQRectAddPoint(Plim, Sat32(px - 15), Sat32(py - 15));
        KQRectAddPoint(Plim, Sat32(px + 15), Sat32(py + 15));
      }
    }
    ++i;
    dist = std::trunc(std::hypot(ox, oy));
  }
}

// Joins the points placed so far, so an angle still being set shows one arm. Only with all three
// does it add the value at the middle point and the arc between the arms.
void TPictrelVect::DrawAngle(TKQCanvas& c, const TPoint* Points, TColor PenColor, int32_t PenWidth,
                             TRect& Plim, bool UseZoom, int32_t Scale, double InvZoomX,
                             double InvZoomY, const TLogFontW* LogFont, int32_t Layer) {
  (void)InvZoomX;
  if (Points[0].X == kKQVUnplaced) return;
  if (!(std::isfinite(InvZoomY) && InvZoomY > 0)) return;
  TCanvasStateScope keep(c);
  c.Pen()->SetMode(pmCopy);
  c.Pen()->SetWidth(static_cast<float>(std::clamp(PenWidth, 0, 4096)));
  c.Pen()->SetStyle(psSolid);
  c.Pen()->SetColor(PenColor);
  TFont& font = *c.Font();
  font.Name = FaceOf(LogFont);
  font.Size = std::max(3, ZoomedPoints(LogFont, InvZoomY));
  font.Color = PenColor;
  if (KQSystemPrimaryLanguage() == kGreek) font.Charset = kGreekCharset;
  c.Brush()->SetStyle(bsClear);
  auto s = [&](const TPoint& p) {
    return TPoint{ObjXBmp2Draw(p.X, UseZoom, Layer, Scale),
                  ObjYBmp2Draw(p.Y, UseZoom, Layer, Scale)};
  };
  const int32_t n = PlacedAnglePoints(Points);
  const TPoint p0 = s(Points[0]);
  c.MoveTo(p0.X, p0.Y);
  KQRectAddPoint(Plim, p0.X, p0.Y);
  for (int32_t k = 1; k < n; ++k) {
    const TPoint p = s(Points[k]);
    c.LineTo(p.X, p.Y);
    KQRectAddPoint(Plim, p.X, p.Y);
  }
  if (n < 3) return;
  // Measured on the stored points, not the scaled ones, so rounding to pixels at a given zoom does
  // not alter the value.
  const double deg =
      KQVertexAngle(Points[0].X, Points[0].Y, Points[1].X, Points[1].Y, Points[2].X, Points[2].Y) /
      kPi * 180;
  // A value of 270 is then shown as 90, and the arc's ends are swapped below so that it spans the
  // side the text quotes.
  const bool small = fObjAngleShowSmall && deg >= 180;
  const std::string text =
      KQFloatToStrFW(small ? 360 - deg : deg, ffFixed, fFloatPrecision, fFloatDigits) + "\u00B0";
  const TPoint v = s(Points[1]), p2 = s(Points[2]);
  c.TextOut(v.X, v.Y, text);
  const TSize e = c.TextExtent(text);
  KQRectAddPoint(Plim, v.X, v.Y);
  KQRectAddPoint(Plim, Sat32(int64_t{v.X} + e.cx), Sat32(int64_t{v.Y} + e.cy));
  auto dist = [&](const TPoint& p) {
    return Trunc(std::hypot(static_cast<double>(v.X) - p.X, static_cast<double>(v.Y) - p.Y));
  };
  // A quarter of the shorter arm: arms of 100 and 60 give a radius of 15, which keeps the arc
  // within both.
  const int64_t r = std::min(dist(p2) / 4, dist(p0) / 4);
  const TPoint& from = small ? p2 : p0;
  const TPoint& to = small ? p0 : p2;
  const int32_t l = Sat32(v.X - r), t = Sat32(v.Y - r), rr = Sat32(v.X + r), b = Sat32(v.Y + r);
  c.Arc(l, t, rr, b, from.X, from.Y, to.X, to.Y);
  KQRectAddPoint(Plim, l, t);
  KQRectAddPoint(Plim, rr, b);
}

// Degrees, or 0 until all three points are placed. fObjAngleShowSmall is not applied, so this may
// return 270 where the drawing shows 90.
double TPictrelVect::GetAngleValue(int32_t hobj) {
  const TKQVObject& o = ObjRef(hobj);
  if (PlacedAnglePoints(o.AnglePoints) != 3) return 0;
  const TPoint* p = o.AnglePoints;
  return KQVertexAngle(p[0].X, p[0].Y, p[1].X, p[1].Y, p[2].X, p[2].Y) / kPi * 180;
}

void TPictrelVect::SetObjAnglePoints(int32_t hobj, const std::vector<TPoint>& Points) {
  // Checked before the record is touched, so a wrong count leaves the object as it was.
  if (Points.size() != 3) throw EKQException("Invalid Points array size");
  TKQVObject& o = ObjRef(hobj);
  std::copy_n(Points.begin(), 3, o.AnglePoints);
  // The object's box is derived from its points and has to be renewed along with them.
  const TRect r = KQAngleBounds(o.AnglePoints);
  o.x1 = r.Left;
  o.y1 = r.Top;
  o.x2 = r.Right;
  o.y2 = r.Bottom;
  Update();
}
