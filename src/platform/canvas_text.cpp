// Text of the canvas through Qt: glyphs are drawn by Qt's painter into a
// scratch layer the size of the visible text, then blended onto the target
// by our own code (so clip regions and palette targets behave as for any
// other drawing). Fonts come through fontconfig, which also resolves the
// names the library asks for ("Arial", "Segoe UI", "Tahoma") to installed
// faces. Qt places integer coordinates on pixel corners, like our cell
// rectangles, so no half-pixel shift is needed here. Text turns by
// TFont::Orientation counter-clockwise on the screen; Qt's rotate() turns
// clockwise (y points down), hence the minus sign.

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>

#include "base/numeric.h"
#include "platform/canvas.h"
#include "platform/canvas_paint.h"
#include "platform/detail.h"

using namespace platform_raster;

namespace {

// Fonts need the windowing application; without one, text is measured as
// empty and not drawn.
bool FontsAvailable() {
  return platform_detail::RequireGuiHost();
}

QFont MakeFont(const TFont& f) {
  QFont q(QString::fromStdString(f.Name.empty() ? std::string("Tahoma") : f.Name));
  q.setBold(f.Style.Contains(fsBold));
  q.setItalic(f.Style.Contains(fsItalic));
  q.setUnderline(f.Style.Contains(fsUnderline));
  q.setStrikeOut(f.Style.Contains(fsStrikeOut));
  q.setStyleStrategy(f.Quality == fqNonAntialiased || f.Quality == fqDraft
                         ? QFont::NoAntialias
                         : QFont::PreferAntialias);
  // A positive size is the character height (em) in points; a negative one
  // the cell height, which is scaled to the face's ascent plus descent.
  const int32_t size = f.Size == 0 ? 8 : f.Size;
  const int32_t px = std::clamp(MulDiv(std::abs(size), 96, 72), 1, 4096);
  q.setPixelSize(px);
  if (size < 0) {
    const QFontMetrics m(q);
    const int cell = m.ascent() + m.descent();
    if (cell > 0)
      q.setPixelSize(std::max(1, static_cast<int>(std::lround(double(px) * px / cell))));
  }
  return q;
}

// Draws one line of text with its cell's top-left at device (x, y); limit
// narrows the layer (device coordinates) when the text is clipped.
void DrawText(TCanvas& c, int32_t x, int32_t y, const std::string& text, const TRect* limit,
              bool opaqueCell) {
  TCanvasTarget* t = c.Target();
  if (!t || text.empty()) return;
  TKQRegion clip = c.DeviceClip();
  if (limit) clip = TKQRegion::Combine(clip, CreateRectRgnIndirect(*limit), RGN_AND);
  if (clip.Empty()) return;
  const TFont& font = *c.Font();
  const QFont qf = MakeFont(font);
  const QFontMetrics m(qf);
  const QString qs = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  const int cx = m.horizontalAdvance(qs), cy = m.ascent() + m.descent();
  QTransform tr;
  tr.translate(x, y);
  tr.rotate(-font.Orientation / 10.0);
  // The cell is compared with the clip in floating point: text placed near
  // the ends of the integer range must not overflow on the way.
  const QRectF cellF = tr.mapRect(QRectF(0, 0, cx, cy + 1)).adjusted(-2, -2, 2, 2);
  const TRect cb = clip.Box();
  const double lf = std::max<double>(cb.Left, std::floor(cellF.left())),
               tf = std::max<double>(cb.Top, std::floor(cellF.top()));
  const double rf = std::min<double>(cb.Right, std::ceil(cellF.right()) + 1),
               bf = std::min<double>(cb.Bottom, std::ceil(cellF.bottom()) + 1);
  if (!(lf < rf && tf < bf)) return;
  const auto l = static_cast<int32_t>(lf), tp = static_cast<int32_t>(tf);
  const auto r = static_cast<int32_t>(rf), b = static_cast<int32_t>(bf);
  QImage layer(r - l, b - tp, QImage::Format_ARGB32_Premultiplied);
  if (layer.isNull()) return;
  layer.fill(Qt::transparent);
  {
    QPainter p(&layer);
    p.setTransform(tr * QTransform::fromTranslate(-l, -tp));
    if (opaqueCell) {
      const uint32_t bg = static_cast<uint32_t>(ColorToRGB(c.Brush()->Color));
      p.fillRect(QRect(0, 0, cx, cy), QColor(R(bg), G(bg), B(bg)));
    }
    const uint32_t fg = static_cast<uint32_t>(ColorToRGB(font.Color));
    p.setPen(QColor(R(fg), G(fg), B(fg)));
    p.setFont(qf);
    p.drawText(QPointF(0, m.ascent()), qs);
  }
  Surface s(*t);
  CompositeLayer(s, clip, l, tp, layer.width(), layer.height(), layer.constBits(),
                 layer.bytesPerLine());
}

// The cell's top-left for a reference point (x, y) under the text alignment.
TPoint AlignedCell(TCanvas& c, int32_t x, int32_t y, const std::string& text) {
  const uint32_t a = c.TextAlign();
  if ((a & TA_CENTER) == TA_CENTER)
    x = SatAdd(x, -(c.TextWidth(text) / 2));
  else if (a & TA_RIGHT)
    x = SatAdd(x, -c.TextWidth(text));
  if ((a & TA_BASELINE) == TA_BASELINE || (a & TA_BOTTOM)) {
    TTextMetric m;
    c.GetTextMetrics(m);
    y = SatAdd(y, -((a & TA_BASELINE) == TA_BASELINE ? m.tmAscent : m.tmHeight));
  }
  return {x, y};
}

bool OpaqueText(TCanvas& c) {
  return c.Brush()->Style == bsSolid && c.Brush()->Bitmap == nullptr;
}

}  // namespace

TSize TCanvas::TextExtent(const std::string& Text) {
  if (!FontsAvailable()) return TSize{0, 0};
  const QFontMetrics m(MakeFont(font_));
  const QString qs = QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
  return TSize{Text.empty() ? 0 : m.horizontalAdvance(qs), m.ascent() + m.descent()};
}

TSize TCanvas::GlyphBlackBox(char16_t Ch) {
  if (!FontsAvailable()) return TSize{0, 0};
  const QFontMetrics m(MakeFont(font_));
  const QRect r = m.tightBoundingRect(QString(QChar(Ch)));
  return TSize{r.width(), r.height()};
}

uint32_t TCanvas::SetTextAlign(uint32_t Align) {
  const uint32_t old = textAlign_;
  textAlign_ = Align;
  return old;
}

bool TCanvas::GetTextMetrics(TTextMetric& Metric) {
  Metric = TTextMetric{};
  if (!FontsAvailable()) return false;
  const QFont f = MakeFont(font_);
  const QFontMetrics m(f);
  Metric.tmAscent = m.ascent();
  Metric.tmDescent = m.descent();
  Metric.tmHeight = m.ascent() + m.descent();
  Metric.tmInternalLeading = std::max(0, Metric.tmHeight - f.pixelSize());
  Metric.tmExternalLeading = std::max(0, m.leading());
  Metric.tmAveCharWidth = m.averageCharWidth();
  Metric.tmMaxCharWidth = m.maxWidth();
  return true;
}

void TCanvas::TextOut(int32_t x, int32_t y, const std::string& Text) {
  if (FontsAvailable()) {
    const TPoint p = AlignedCell(*this, x, y, Text);
    DrawText(*this, SatAdd(p.X, org_.X), SatAdd(p.Y, org_.Y), Text, nullptr, OpaqueText(*this));
  }
  penPos_ = {SatAdd(x, TextWidth(Text)), y};
}

void TCanvas::TextRect(const TRect& r, int32_t x, int32_t y, const std::string& Text,
                       uint32_t Options) {
  if (Options & ETO_OPAQUE) {
    TBrush solid;
    solid.Color = brush_.Color;
    FillRgn(CreateRectRgnIndirect(r), solid);
  }
  if (!FontsAvailable()) return;
  TRect d{SatAdd(r.Left, org_.X), SatAdd(r.Top, org_.Y), SatAdd(r.Right, org_.X),
          SatAdd(r.Bottom, org_.Y)};
  const TPoint p = AlignedCell(*this, x, y, Text);
  DrawText(*this, SatAdd(p.X, org_.X), SatAdd(p.Y, org_.Y), Text,
           (Options & ETO_CLIPPED) ? &d : nullptr, OpaqueText(*this));
}
