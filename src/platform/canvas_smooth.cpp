/*
 * Turns shapes, paths and text into calls on the windowing module's painter, under a transform
 * kept in m_. The shape methods build a TSmoothPath and hand it to DrawPath or FillPath, which
 * convert it to the module's commands. Those two and DrawString end in Render, which lets the
 * painter fill a scratch layer and then blends that onto the canvas's target through the clip.
 * Rotate, Translate and ResetTransform only edit m_, so they affect later drawing and leave pixels
 * already drawn alone.
 */
#include "platform/canvas_smooth.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/numeric.h"
#include "platform/canvas_paint.h"
#include "platform/detail.h"
#include "platform/modules/qt_module.h"
#include "platform/modules/qt_painting.h"

using namespace platform_raster;

// DrawPath hands Pen.Dash and Pen.LineJoin to the module as plain ints, with no mapping table, so
// both sides must number the styles alike; reordering either enum stops the build here.
static_assert(int(sdSolid) == kqqtSolid && int(sdDash) == kqqtDash && int(sdDot) == kqqtDot &&
              int(sdDashDot) == kqqtDashDot && int(sdDashDotDot) == kqqtDashDotDot);
static_assert(int(sjMiter) == kqqtMiter && int(sjBevel) == kqqtBevel && int(sjRound) == kqqtRound &&
              int(sjMiterClipped) == kqqtMiterClipped);

namespace {

// The painter's notion of a transform's kind, which picks the arithmetic it
// composes with; entries within 1e-12 of their identity values count as
// them, so the results match the painter's own to the bit.
enum class Kind { kIdentity, kTranslate, kScale, kGeneral };

bool Near(double v) {
  return std::abs(v) <= 1e-12;
}

// Tests the most general kind first, so a matrix gets the first kind it needs: {2, 0, 0, 2, 5, 0}
// is kScale although it also moves. A half turn, with -1 in m[0] and m[3], counts as kScale too.
Kind KindOf(const double* m) {
  if (!Near(m[1]) || !Near(m[2])) return Kind::kGeneral;
  if (!Near(m[0] - 1) || !Near(m[3] - 1)) return Kind::kScale;
  if (!Near(m[4]) || !Near(m[5])) return Kind::kTranslate;
  return Kind::kIdentity;
}

std::vector<TKQQtPathCommand> ToModule(const TSmoothPath& path) {
  std::vector<TKQQtPathCommand> out;
  out.reserve(path.Commands().size());
  for (const TSmoothPath::Cmd& c : path.Commands()) {
    // The kind number crosses unchanged, so the module has to read 0, 1 and 2 as line, arc and
    // close, just as Cmd does.
    TKQQtPathCommand m{c.kind, {}};
    std::copy(c.v, c.v + 6, m.V);
    out.push_back(m);
  }
  return out;
}

// A layer over the part of the clip's box the drawing can reach.
class ClipLayer final : public ModuleLayer {
 public:
  explicit ClipLayer(const TRect& Box) : box_(Box) {}

 private:
  bool Cover(double Left, double Top, double Right, double Bottom, TRect& Out) const override {
    // Converting a double beyond the int32_t range is undefined, so edges are held to a billion
    // either way before the cast. Floor and ceil then round outwards: 10.2 to 18.5 becomes 10 to
    // 19, keeping partly covered edge pixels.
    auto clampd = [](double v) { return std::clamp(v, -1e9, 1e9); };
    Out = {std::max<int32_t>(box_.Left, static_cast<int32_t>(std::floor(clampd(Left)))),
           std::max<int32_t>(box_.Top, static_cast<int32_t>(std::floor(clampd(Top)))),
           std::min<int32_t>(box_.Right, static_cast<int32_t>(std::ceil(clampd(Right)))),
           std::min<int32_t>(box_.Bottom, static_cast<int32_t>(std::ceil(clampd(Bottom))))};
    return true;
  }
  TRect box_;
};

// Renders one drawing into a scratch layer over the part of the target it
// can reach and blends the layer onto the target through the clip.
template <typename Draw>
void Render(TSmoothCanvas& sc, const double* m, bool antialias, bool opaque, Draw draw) {
  TCanvas& c = sc.Canvas();
  TCanvasTarget* t = c.Target();
  if (!t) return;
  const TKQRegion clip = c.DeviceClip();
  if (clip.Empty()) return;
  TKQQtModule* module = platform_detail::GuiModule();
  if (module == nullptr) return;
  const TPoint org = c.ViewportOrg();
  TKQQtSmoothPlacement place{{m[0], m[1], m[2], m[3], m[4], m[5]}, org.X, org.Y, antialias, opaque};
  // The layer knows only the clip's bounding box; a clip of another shape takes effect when
  // BlendOnto applies the region itself.
  ClipLayer layer(clip.Box());
  if (draw(*module->Painting(), place, layer)) layer.BlendOnto(*t, clip);
}

}  // namespace

void TSmoothPath::AddLine(double x1, double y1, double x2, double y2) {
  cmds_.push_back({0, {x1, y1, x2, y2, 0, 0}});
}

void TSmoothPath::AddArc(double x, double y, double w, double h, double StartAngle,
                         double SweepAngle) {
  cmds_.push_back({1, {x, y, w, h, StartAngle, SweepAngle}});
}

void TSmoothPath::CloseFigure() {
  cmds_.push_back({2, {0, 0, 0, 0, 0, 0}});
}

void TSmoothCanvas::Rotate(double Degrees) {
  if (Degrees == 0) return;
  double sn = 0, cs = 0;
  // Quarter and half turns get exact values, since std::cos of a rounded pi/2 is about 6e-17 and
  // not 0. Other spellings of them, such as 450 or -180, go through sin and cos.
  if (Degrees == 90 || Degrees == -270) {
    sn = 1;
  } else if (Degrees == 270 || Degrees == -90) {
    sn = -1;
  } else if (Degrees == 180) {
    cs = -1;
  } else {
    const double a = Degrees * 0.017453292519943295769;
    sn = std::sin(a);
    cs = std::cos(a);
  }
  double* m = m_;
  // m[4] and m[5] stay as they are in each case, so the turn is about the current origin: after
  // Translate(10, 20) and Rotate(90), the point (1, 0) lands on (10, 21).
  switch (KindOf(m)) {
    case Kind::kIdentity:
    case Kind::kTranslate:
      m[0] = cs, m[1] = sn, m[2] = -sn, m[3] = cs;
      break;
    case Kind::kScale: {
      // The off-diagonal entries count as zero here and drop out of the product. All four results
      // are computed before any is stored, because they read entries the assignments replace.
      const double m11 = cs * m[0], m12 = sn * m[3], m21 = -sn * m[0], m22 = cs * m[3];
      m[0] = m11, m[1] = m12, m[2] = m21, m[3] = m22;
      break;
    }
    case Kind::kGeneral: {
      const double m11 = cs * m[0] + sn * m[2], m12 = cs * m[1] + sn * m[3];
      const double m21 = -sn * m[0] + cs * m[2], m22 = -sn * m[1] + cs * m[3];
      m[0] = m11, m[1] = m12, m[2] = m21, m[3] = m22;
      break;
    }
  }
}

void TSmoothCanvas::Translate(double dx, double dy) {
  if (dx == 0 && dy == 0) return;
  double* m = m_;
  switch (KindOf(m)) {
    case Kind::kIdentity:
      m[4] = dx, m[5] = dy;
      break;
    case Kind::kTranslate:
      m[4] += dx, m[5] += dy;
      break;
    case Kind::kScale:
      // The offset is in the turned or scaled coordinates, so it passes through the matrix first.
      // In the general case below, Rotate(90) then Translate(5, 0) adds 5 to m[5] and moves
      // drawing down, not right.
      m[4] += dx * m[0], m[5] += dy * m[3];
      break;
    case Kind::kGeneral:
      m[4] += dx * m[0] + dy * m[2];
      m[5] += dy * m[3] + dx * m[1];
      break;
  }
}

void TSmoothCanvas::ResetTransform() {
  const double id[6] = {1, 0, 0, 1, 0, 0};
  std::copy(id, id + 6, m_);
}

void TSmoothCanvas::DrawPath(const TSmoothPen& Pen, const TSmoothPath& Path) {
  const std::vector<TKQQtPathCommand> cmds = ToModule(Path);
  const TKQQtSmoothPen pen{Pen.Color, Pen.Width, Pen.Dash, Pen.LineJoin};
  // The lambda captures cmds and pen by reference, which holds because Render calls it before
  // returning.
  Render(*this, m_, Antialias, SourceCopy,
         [&](TKQQtPainting& p, const TKQQtSmoothPlacement& place, TKQQtLayerSink& layer) {
           return p.StrokePath(cmds.data(), cmds.size(), pen, place, layer);
         });
}

void TSmoothCanvas::FillPath(const TSmoothBrush& Brush, const TSmoothPath& Path) {
  const std::vector<TKQQtPathCommand> cmds = ToModule(Path);
  const TKQQtSmoothBrush brush{Brush.Color, Brush.Hatch, Brush.BackColor};
  Render(*this, m_, Antialias, SourceCopy,
         [&](TKQQtPainting& p, const TKQQtSmoothPlacement& place, TKQQtLayerSink& layer) {
           return p.FillPath(cmds.data(), cmds.size(), brush, place, layer);
         });
}

void TSmoothCanvas::DrawLine(const TSmoothPen& Pen, double x1, double y1, double x2, double y2) {
  TSmoothPath path;
  path.AddLine(x1, y1, x2, y2);
  DrawPath(Pen, path);
}

void TSmoothCanvas::DrawLines(const TSmoothPen& Pen, const TKQ2DPoint* Points, int32_t Count) {
  // Fewer than two points make no segment. Count points give Count - 1 segments, and the figure is
  // left open.
  if (!Points || Count < 2) return;
  TSmoothPath path;
  for (int32_t i = 0; i + 1 < Count; ++i)
    path.AddLine(Points[i].X, Points[i].Y, Points[i + 1].X, Points[i + 1].Y);
  DrawPath(Pen, path);
}

void TSmoothCanvas::DrawRectangle(const TSmoothPen& Pen, double x, double y, double w, double h) {
  TSmoothPath path;
  // Only three sides are added; CloseFigure supplies the fourth, so the outline has a join at the
  // first corner and not two loose ends.
  path.AddLine(x, y, x + w, y);
  path.AddLine(x + w, y, x + w, y + h);
  path.AddLine(x + w, y + h, x, y + h);
  path.CloseFigure();
  DrawPath(Pen, path);
}

void TSmoothCanvas::FillRectangle(const TSmoothBrush& Brush, double x, double y, double w,
                                  double h) {
  TSmoothPath path;
  path.AddLine(x, y, x + w, y);
  path.AddLine(x + w, y, x + w, y + h);
  path.AddLine(x + w, y + h, x, y + h);
  path.CloseFigure();
  FillPath(Brush, path);
}

void TSmoothCanvas::DrawEllipse(const TSmoothPen& Pen, double x, double y, double w, double h) {
  TSmoothPath path;
  path.AddArc(x, y, w, h, 0, 360);
  path.CloseFigure();
  DrawPath(Pen, path);
}

void TSmoothCanvas::FillEllipse(const TSmoothBrush& Brush, double x, double y, double w, double h) {
  TSmoothPath path;
  path.AddArc(x, y, w, h, 0, 360);
  path.CloseFigure();
  FillPath(Brush, path);
}

// The index wraps, so three points give edges 0-1, 1-2 and 2-0. Callers must pass a non-null
// array; they check it along with their own minimum count, two for an outline and three for a
// fill.
static TSmoothPath PolygonPath(const TPoint* pts, int32_t n) {
  TSmoothPath path;
  for (int32_t i = 0; i < n; ++i) {
    const TPoint& a = pts[i];
    const TPoint& b = pts[(i + 1) % n];
    path.AddLine(a.X, a.Y, b.X, b.Y);
  }
  path.CloseFigure();
  return path;
}

void TSmoothCanvas::DrawPolygon(const TSmoothPen& Pen, const TPoint* Points, int32_t Count) {
  if (Points && Count >= 2) DrawPath(Pen, PolygonPath(Points, Count));
}

void TSmoothCanvas::FillPolygon(const TSmoothBrush& Brush, const TPoint* Points, int32_t Count) {
  if (Points && Count >= 3) FillPath(Brush, PolygonPath(Points, Count));
}

void TSmoothCanvas::DrawArc(const TSmoothPen& Pen, double x, double y, double w, double h,
                            double StartAngle, double SweepAngle) {
  TSmoothPath path;
  path.AddArc(x, y, w, h, StartAngle, SweepAngle);
  DrawPath(Pen, path);
}

static TSmoothPath PiePath(double x, double y, double w, double h, double start, double sweep) {
  TSmoothPath path;
  const double cx = x + w / 2, cy = y + h / 2;
  // A zero-length line puts the figure's start at the centre, so the arc is reached from there and
  // closing leads back to it.
  path.AddLine(cx, cy, cx, cy);
  path.AddArc(x, y, w, h, start, sweep);
  path.CloseFigure();
  return path;
}

void TSmoothCanvas::DrawPie(const TSmoothPen& Pen, double x, double y, double w, double h,
                            double StartAngle, double SweepAngle) {
  DrawPath(Pen, PiePath(x, y, w, h, StartAngle, SweepAngle));
}

void TSmoothCanvas::FillPie(const TSmoothBrush& Brush, double x, double y, double w, double h,
                            double StartAngle, double SweepAngle) {
  FillPath(Brush, PiePath(x, y, w, h, StartAngle, SweepAngle));
}

void TSmoothCanvas::DrawString(const std::string& Text, const TFont& Font, double x, double y,
                               double w, double h, const TSmoothBrush& Brush) {
  if (Text.empty() || !platform_detail::RequireGuiHost()) return;
  // Sized as the framework canvas sizes its fonts (character height in points).
  const int32_t size = Font.Size == 0 ? 8 : Font.Size;
  // The size's sign is dropped and the cell-height flag stays false, so -9 and 9 both give 9 * 96
  // / 72 = 12 pixels. The name pointer borrows from Font, which outlives the call.
  const TKQQtFont font{Font.Name.c_str(),
                       std::clamp(MulDiv(std::abs(size), 96, 72), 1, 4096),
                       false,
                       Font.Style.Contains(fsBold),
                       Font.Style.Contains(fsItalic),
                       Font.Style.Contains(fsUnderline),
                       Font.Style.Contains(fsStrikeOut),
                       kqqtFontSmoothingDefault};
  Render(*this, m_, Antialias, SourceCopy,
         [&](TKQQtPainting& p, const TKQQtSmoothPlacement& place, TKQQtLayerSink& layer) {
           // Text takes only Brush.Color; Hatch and BackColor have no effect on it.
           return p.DrawTextBox(font, Text.data(), Text.size(), x, y, w, h, Brush.Color, place,
                                layer);
         });
}
