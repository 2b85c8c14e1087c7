#include "platform/canvas_smooth.h"

#include <QBrush>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <functional>

#include "base/numeric.h"
#include "platform/canvas_paint.h"
#include "platform/detail.h"

using namespace platform_raster;

namespace {

QColor Argb(uint32_t c, bool opaque) {
  return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, opaque ? 255 : (c >> 24));
}

QPen MakePen(const TSmoothPen& p, bool opaque) {
  QPen q(Argb(p.Color, opaque));
  q.setWidthF(p.Width > 0 ? p.Width : 0);
  if (!(p.Width > 0)) q.setCosmetic(true);
  switch (p.Dash) {
    case sdDash:
      q.setStyle(Qt::DashLine);
      break;
    case sdDot:
      q.setStyle(Qt::DotLine);
      break;
    case sdDashDot:
      q.setStyle(Qt::DashDotLine);
      break;
    case sdDashDotDot:
      q.setStyle(Qt::DashDotDotLine);
      break;
    default:
      q.setStyle(Qt::SolidLine);  // user and alternate styles too
      break;
  }
  switch (p.LineJoin) {
    case sjBevel:
      q.setJoinStyle(Qt::BevelJoin);
      break;
    case sjRound:
      q.setJoinStyle(Qt::RoundJoin);
      break;
    case sjMiterClipped:
      q.setJoinStyle(Qt::SvgMiterJoin);
      break;
    default:
      q.setJoinStyle(Qt::MiterJoin);
      break;
  }
  q.setCapStyle(Qt::FlatCap);
  return q;
}

// Draws brush over the path: hatches paint their background first.
void FillWith(QPainter& p, const QPainterPath& path, const TSmoothBrush& b, bool opaque) {
  static const Qt::BrushStyle kHatch[6] = {Qt::HorPattern,   Qt::VerPattern,
                                           Qt::FDiagPattern, Qt::BDiagPattern,
                                           Qt::CrossPattern, Qt::DiagCrossPattern};
  if (b.Hatch >= 0 && b.Hatch < 6) {
    p.fillPath(path, Argb(b.BackColor, opaque));
    p.fillPath(path, QBrush(Argb(b.Color, opaque), kHatch[b.Hatch]));
  } else {
    p.fillPath(path, Argb(b.Color, opaque));
  }
}

QPainterPath ToQt(const TSmoothPath& path) {
  QPainterPath q;
  q.setFillRule(Qt::OddEvenFill);
  bool open = false;
  for (const TSmoothPath::Cmd& c : path.Commands()) {
    if (c.kind == 0) {
      if (!open) q.moveTo(c.v[0], c.v[1]);
      q.lineTo(c.v[0], c.v[1]);
      q.lineTo(c.v[2], c.v[3]);
      open = true;
    } else if (c.kind == 1) {
      const QRectF r(c.v[0], c.v[1], c.v[2], c.v[3]);
      if (!open) {
        q.arcMoveTo(r, -c.v[4]);
      }
      q.arcTo(r, -c.v[4], -c.v[5]);
      open = true;
    } else {
      q.closeSubpath();
      open = false;
    }
  }
  return q;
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
  QTransform t(m_[0], m_[1], m_[2], m_[3], m_[4], m_[5]);
  t.rotate(Degrees);
  m_[0] = t.m11(), m_[1] = t.m12(), m_[2] = t.m21(), m_[3] = t.m22(), m_[4] = t.dx(),
  m_[5] = t.dy();
}

void TSmoothCanvas::Translate(double dx, double dy) {
  QTransform t(m_[0], m_[1], m_[2], m_[3], m_[4], m_[5]);
  t.translate(dx, dy);
  m_[0] = t.m11(), m_[1] = t.m12(), m_[2] = t.m21(), m_[3] = t.m22(), m_[4] = t.dx(),
  m_[5] = t.dy();
}

void TSmoothCanvas::ResetTransform() {
  const double id[6] = {1, 0, 0, 1, 0, 0};
  std::copy(id, id + 6, m_);
}

// Renders one drawing into a scratch layer over the part of the target it
// can reach and blends the layer onto the target through the clip.
static void Render(TSmoothCanvas& sc, const double* m, bool antialias, const QRectF& bounds,
                   double grow, const std::function<void(QPainter&)>& draw) {
  TCanvas& c = sc.Canvas();
  TCanvasTarget* t = c.Target();
  if (!t) return;
  const TKQRegion clip = c.DeviceClip();
  if (clip.Empty()) return;
  const TPoint org = c.ViewportOrg();
  const QTransform world =
      QTransform(m[0], m[1], m[2], m[3], m[4], m[5]) * QTransform::fromTranslate(org.X, org.Y);
  const QRectF dev =
      world.mapRect(bounds.normalized()).adjusted(-grow - 2, -grow - 2, grow + 2, grow + 2);
  const TRect cb = clip.Box();
  auto clampd = [](double v) { return std::clamp(v, -1e9, 1e9); };
  const int32_t l =
      std::max<int32_t>(cb.Left, static_cast<int32_t>(std::floor(clampd(dev.left()))));
  const int32_t tp = std::max<int32_t>(cb.Top, static_cast<int32_t>(std::floor(clampd(dev.top()))));
  const int32_t r =
      std::min<int32_t>(cb.Right, static_cast<int32_t>(std::ceil(clampd(dev.right()))));
  const int32_t b =
      std::min<int32_t>(cb.Bottom, static_cast<int32_t>(std::ceil(clampd(dev.bottom()))));
  if (l >= r || tp >= b) return;
  QImage layer(r - l, b - tp, QImage::Format_ARGB32_Premultiplied);
  if (layer.isNull()) return;
  layer.fill(Qt::transparent);
  {
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing, antialias);
    p.setRenderHint(QPainter::TextAntialiasing, antialias);
    p.setTransform(world * QTransform::fromTranslate(-l, -tp));
    draw(p);
  }
  Surface s(*t);
  CompositeLayer(s, clip, l, tp, layer.width(), layer.height(), layer.constBits(),
                 layer.bytesPerLine());
}

void TSmoothCanvas::DrawPath(const TSmoothPen& Pen, const TSmoothPath& Path) {
  const QPainterPath q = ToQt(Path);
  const bool opaque = SourceCopy;
  Render(*this, m_, Antialias, q.boundingRect(), Pen.Width,
         [&](QPainter& p) { p.strokePath(q, MakePen(Pen, opaque)); });
}

void TSmoothCanvas::FillPath(const TSmoothBrush& Brush, const TSmoothPath& Path) {
  const QPainterPath q = ToQt(Path);
  const bool opaque = SourceCopy;
  Render(*this, m_, Antialias, q.boundingRect(), 0,
         [&](QPainter& p) { FillWith(p, q, Brush, opaque); });
}

void TSmoothCanvas::DrawLine(const TSmoothPen& Pen, double x1, double y1, double x2, double y2) {
  TSmoothPath path;
  path.AddLine(x1, y1, x2, y2);
  DrawPath(Pen, path);
}

void TSmoothCanvas::DrawLines(const TSmoothPen& Pen, const TKQ2DPoint* Points, int32_t Count) {
  if (!Points || Count < 2) return;
  TSmoothPath path;
  for (int32_t i = 0; i + 1 < Count; ++i)
    path.AddLine(Points[i].X, Points[i].Y, Points[i + 1].X, Points[i + 1].Y);
  DrawPath(Pen, path);
}

void TSmoothCanvas::DrawRectangle(const TSmoothPen& Pen, double x, double y, double w, double h) {
  TSmoothPath path;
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
  QFont q(QString::fromStdString(Font.Name));
  const int32_t size = Font.Size == 0 ? 8 : Font.Size;
  q.setPixelSize(std::clamp(MulDiv(std::abs(size), 96, 72), 1, 4096));
  q.setBold(Font.Style.Contains(fsBold));
  q.setItalic(Font.Style.Contains(fsItalic));
  q.setUnderline(Font.Style.Contains(fsUnderline));
  q.setStrikeOut(Font.Style.Contains(fsStrikeOut));
  const QString s = QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
  const QRectF box(x, y, w, h);
  const bool opaque = SourceCopy;
  Render(*this, m_, Antialias, box, 0, [&](QPainter& p) {
    p.setFont(q);
    p.setPen(Argb(Brush.Color, opaque));
    p.drawText(box, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, s);
  });
}
