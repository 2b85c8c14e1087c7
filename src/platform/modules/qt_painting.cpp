// libkq_qt.so: Painting through Qt's painter: wide pens, smoothed shapes and text on pixels the
// library holds. The library keeps the pixels and blends them onto its targets itself; Qt only
// rasterises into them.

#include "platform/modules/qt_painting.h"

#include "platform/modules/qt_internal.h"

#include <QBrush>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QString>
#include <QTextLayout>
#include <QTextOption>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace {

// The library's pixels as an image that paints in place; null when they cannot be.
QImage Wrap(const TKQQtPixels& p) {
  // The row length is checked in 64 bits because Width * 4 leaves the 32-bit range from 536870912
  // pixels on. A layer 100 pixels wide needs a Stride of at least 400.
  if (p.Bits == nullptr || p.Width <= 0 || p.Height <= 0 || p.Format != kqqtPremultipliedArgb32 ||
      p.Stride < int64_t{p.Width} * 4)
    return QImage();
  // The image borrows this memory and neither copies nor frees it, so the pixels must outlive the
  // image and any painter on it.
  return QImage(p.Bits, p.Width, p.Height, static_cast<qsizetype>(p.Stride),
                QImage::Format_ARGB32_Premultiplied);
}

// Takes 0xAARRGGBB, with alpha not premultiplied: 0x80FF0000 is red at alpha 128, or at 255 when
// opaque is set.
QColor Argb(uint32_t c, bool opaque) {
  return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, opaque ? 255 : (c >> 24));
}

// The top byte is ignored and the colour is always fully opaque.
QColor Rgb(uint32_t c) {
  return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
}

QString Utf8(const char* Text, size_t Length) {
  return QString::fromUtf8(Text, static_cast<qsizetype>(Length));
}

QPen MakePen(const TKQQtSmoothPen& p, bool opaque) {
  QPen q(Argb(p.Color, opaque));
  q.setWidthF(p.Width > 0 ? p.Width : 0);
  // A cosmetic pen keeps its width of one pixel under any transform. The negated test also sends a
  // NaN width this way.
  if (!(p.Width > 0)) q.setCosmetic(true);
  switch (p.Dash) {
    case kqqtDash:
      q.setStyle(Qt::DashLine);
      break;
    case kqqtDot:
      q.setStyle(Qt::DotLine);
      break;
    case kqqtDashDot:
      q.setStyle(Qt::DashDotLine);
      break;
    case kqqtDashDotDot:
      q.setStyle(Qt::DashDotDotLine);
      break;
    default:
      q.setStyle(Qt::SolidLine);
      break;
  }
  switch (p.Join) {
    case kqqtBevel:
      q.setJoinStyle(Qt::BevelJoin);
      break;
    case kqqtRound:
      q.setJoinStyle(Qt::RoundJoin);
      break;
    // Past the miter limit this join turns into a bevel, while the plain MiterJoin below cuts the
    // point off at the limit.
    case kqqtMiterClipped:
      q.setJoinStyle(Qt::SvgMiterJoin);
      break;
    default:
      q.setJoinStyle(Qt::MiterJoin);
      break;
  }
  // A QPen starts with square caps, which would lengthen each end, and each dash, by half the
  // pen's width.
  q.setCapStyle(Qt::FlatCap);
  return q;
}

// Draws brush over the path: hatches paint their background first.
void FillWith(QPainter& p, const QPainterPath& path, const TKQQtSmoothBrush& b, bool opaque) {
  // Hatch is the index into this table, so the order is part of the interface. Values outside 0..5
  // mean a solid fill.
  static const Qt::BrushStyle kHatch[6] = {Qt::HorPattern,   Qt::VerPattern,
                                           Qt::FDiagPattern, Qt::BDiagPattern,
                                           Qt::CrossPattern, Qt::DiagCrossPattern};
  if (b.Hatch >= 0 && b.Hatch < 6) {
    // A pattern brush covers only its lines, so the gaps between them show what is filled here.
    p.fillPath(path, Argb(b.BackColor, opaque));
    p.fillPath(path, QBrush(Argb(b.Color, opaque), kHatch[b.Hatch]));
  } else {
    p.fillPath(path, Argb(b.Color, opaque));
  }
}

// Our angles run clockwise on the screen, the painter's counter-clockwise.
QPainterPath MakePath(const TKQQtPathCommand* Commands, size_t Count) {
  QPainterPath q;
  q.setFillRule(Qt::OddEvenFill);
  bool open = false;
  for (size_t i = 0; i < Count; ++i) {
    const TKQQtPathCommand& c = Commands[i];
    // A line from V[0], V[1] to V[2], V[3]. In an open figure the first lineTo joins the last
    // point to this start: after (0,0)-(10,0), a line (10,5)-(0,5) also draws the edge
    // (10,0)-(10,5). In a new figure that lineTo goes to the current point and adds nothing.
    if (c.Kind == 0) {
      if (!open) q.moveTo(c.V[0], c.V[1]);
      q.lineTo(c.V[0], c.V[1]);
      q.lineTo(c.V[2], c.V[3]);
      open = true;
    } else if (c.Kind == 1) {
      // V holds the ellipse's left, top, width and height, then the start and sweep in degrees.
      // Start 0 and sweep 90 reach Qt as 0 and -90, which runs from three o'clock down to six
      // o'clock. In an open figure arcTo first draws a line to the arc's start.
      const QRectF r(c.V[0], c.V[1], c.V[2], c.V[3]);
      if (!open) q.arcMoveTo(r, -c.V[4]);
      q.arcTo(r, -c.V[4], -c.V[5]);
      open = true;
    } else {
      // Any other Kind closes the figure. Clearing open makes the next command start with its own
      // move instead of a line from the closed figure.
      q.closeSubpath();
      open = false;
    }
  }
  return q;
}

QFont MakeFont(const TKQQtFont& f) {
  QFont q(QString::fromUtf8(f.Family != nullptr ? f.Family : ""));
  q.setBold(f.Bold);
  q.setItalic(f.Italic);
  q.setUnderline(f.Underline);
  q.setStrikeOut(f.StrikeOut);
  if (f.Smoothing == kqqtFontSmoothingNone)
    q.setStyleStrategy(QFont::NoAntialias);
  else if (f.Smoothing == kqqtFontSmoothingPreferred)
    q.setStyleStrategy(QFont::PreferAntialias);
  // Qt refuses a pixel size of zero or less, so the size is forced into 1..4096 first.
  const int px = std::clamp<int32_t>(f.PixelSize, 1, 4096);
  q.setPixelSize(px);
  // Here PixelSize means the wanted ascent plus descent. The font is measured at that size and
  // scaled in proportion: if 20 pixels give a cell of 25, the size becomes 20 * 20 / 25 = 16,
  // whose cell is about 20.
  if (f.CellHeight) {
    const QFontMetrics m(q);
    const int cell = m.ascent() + m.descent();
    if (cell > 0)
      q.setPixelSize(std::max(1, static_cast<int>(std::lround(double(px) * px / cell))));
  }
  return q;
}

// Asks the sink for the layer over the device rectangle the drawing can reach and paints into it
// through Transform (user to device).
template <typename Draw>
bool PaintLayer(const QTransform& Transform, const QRectF& Reach, TKQQtLayerSink& Sink,
                bool Antialias, bool SetHints, Draw draw) {
  TKQQtPixels pixels{};
  int32_t l = 0, t = 0;
  // The sink answers with the pixels and with the device position of their top left corner in l
  // and t. When it declines, draw is not run and the caller gets false.
  if (!Sink.Layer(Reach.left(), Reach.top(), Reach.right(), Reach.bottom(), &pixels, &l, &t))
    return false;
  QImage layer = Wrap(pixels);
  if (layer.isNull()) return false;
  // Declared after the image, so the painter ends before the image goes away and all drawing is in
  // the pixels on return.
  QPainter p(&layer);
  // Text lines pass false here: the painter keeps its default hints and the Antialias argument has
  // no effect.
  if (SetHints) {
    p.setRenderHint(QPainter::Antialiasing, Antialias);
    p.setRenderHint(QPainter::TextAntialiasing, Antialias);
  }
  // Qt applies the left factor first: user to device, then device to layer. With the layer at
  // (100, 50), device point (110, 55) lands on pixel (10, 5).
  p.setTransform(Transform * QTransform::fromTranslate(-l, -t));
  draw(p);
  return true;
}

// One smoothed drawing over bounds (user coordinates), grown by a pen's width.
template <typename Draw>
bool Smooth(const TKQQtSmoothPlacement& Place, const QRectF& Bounds, double Grow,
            TKQQtLayerSink& Sink, Draw draw) {
  // The six values are m11, m12, m21, m22, dx, dy. The origin is added after them and so is not
  // scaled: x = 1 at scale 2 with OriginX 10 gives 12.
  const double* m = Place.Matrix;
  const QTransform world = QTransform(m[0], m[1], m[2], m[3], m[4], m[5]) *
                           QTransform::fromTranslate(Place.OriginX, Place.OriginY);
  const QRectF dev =
      world.mapRect(Bounds.normalized()).adjusted(-Grow - 2, -Grow - 2, Grow + 2, Grow + 2);
  return PaintLayer(world, dev, Sink, Place.Antialias, true, draw);
}

// A line as an edit box lays it out: one line, no wrapping, left to right whatever the text's
// first letter, so that its caret and hit tests are the line's own.
class QtTextLine final : public TKQQtTextLine {
 public:
  QtTextLine(const QFont& Font, const QString& Text) : font_(Font), layout_(Text, Font) {
    QTextOption o;
    o.setWrapMode(QTextOption::NoWrap);
    o.setTextDirection(Qt::LeftToRight);
    layout_.setTextOption(o);
    // Keeps the shaped glyphs after endLayout, so the caret queries and Draw need not shape the
    // text again.
    layout_.setCacheEnabled(true);
    layout_.beginLayout();
    // No width is set for the line, so endLayout lets it take the whole text.
    line_ = layout_.createLine();
    layout_.endLayout();
  }

  double Width() override { return line_.isValid() ? line_.horizontalAdvance() : 0; }
  double CursorX(int32_t Pos) override {
    return line_.isValid() ? line_.cursorToX(std::clamp(Pos, 0, Length())) : 0;
  }
  int32_t CursorAt(double X) override {
    // Gives the boundary nearest to X: a point in the right half of a character yields the
    // position after it.
    return line_.isValid() ? line_.xToCursor(X, QTextLine::CursorBetweenCharacters) : 0;
  }
  int32_t NextCursor(int32_t Pos) override {
    // Positions count UTF-16 units, but a step passes a whole character: from 0 over a surrogate
    // pair it goes to 2. At the end of the text it stays there.
    return layout_.nextCursorPosition(std::clamp(Pos, 0, Length()), QTextLayout::SkipCharacters);
  }
  int32_t PreviousCursor(int32_t Pos) override {
    return layout_.previousCursorPosition(std::clamp(Pos, 0, Length()),
                                          QTextLayout::SkipCharacters);
  }
  bool Draw(double X, int32_t Y, uint32_t Fore, int32_t SelFrom, int32_t SelTo, uint32_t SelBack,
            uint32_t SelFore, TKQQtLayerSink& Sink) override {
    if (!line_.isValid() || Length() == 0) return false;
    // With a font ascent of 12, a line ascent of 15 and Y = 100, the line starts at 97 and its
    // baseline is at 112.
    const QFontMetrics m(font_);
    // The baseline stays where the font's own cell puts it, however tall the fallback faces
    // make the line.
    const QPointF at(X, Y + m.ascent() - line_.ascent());
    QList<QTextLayout::FormatRange> selections;
    // In a text of 5 units a selection 3..9 becomes 3..5. An empty or reversed one is not drawn.
    SelFrom = std::clamp(SelFrom, 0, Length());
    SelTo = std::clamp(SelTo, 0, Length());
    if (SelFrom < SelTo) {
      QTextLayout::FormatRange r;
      r.start = SelFrom;
      r.length = SelTo - SelFrom;
      r.format.setBackground(Rgb(SelBack));
      r.format.setForeground(Rgb(SelFore));
      selections.push_back(r);
    }
    // Room beside the advances for glyphs that reach beyond them (italics, marks).
    const double room = m.height() / 2 + 2;
    // Joins the line's own height, which fallback faces can change, with the font's cell at Y, so
    // the layer covers both.
    const QRectF reach = QRectF(at.x(), at.y(), Width(), line_.height())
                             .united(QRectF(X, Y, 1, m.height()))
                             .adjusted(-room, -2, room, 2);
    return PaintLayer(QTransform(), reach, Sink, true, false, [&](QPainter& p) {
      p.setPen(Rgb(Fore));
      layout_.draw(&p, at, selections);
    });
  }
  // The object comes from new in LayOutLine; whoever asked for it must call this once and not
  // touch it afterwards.
  void Release() override { delete this; }

 private:
  int32_t Length() const { return static_cast<int32_t>(layout_.text().size()); }
  QFont font_;
  QTextLayout layout_;
  // A handle into layout_, valid only as long as that member lives.
  QTextLine line_;
};

class QtPainting final : public TKQQtPainting {
 public:
  // Each segment is four doubles: x1, y1, x2, y2. Without smoothing, covered pixels become opaque
  // white and the others keep their values. Null Segments draw nothing and still return true.
  bool WidePenSegments(const double* Segments, int32_t Count, int32_t Width,
                       const TKQQtPixels& Layer) override {
    QImage img = Wrap(Layer);
    if (img.isNull()) return false;
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    QPen pen(Qt::white);
    pen.setWidth(Width);
    // The segments are drawn one by one, so round caps are what closes the corner where two of
    // them meet.
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    for (int32_t i = 0; Segments != nullptr && i < Count; ++i) {
      const double* s = Segments + size_t(4) * static_cast<size_t>(i);
      p.drawLine(QPointF(s[0], s[1]), QPointF(s[2], s[3]));
    }
    return true;
  }

  bool StrokePath(const TKQQtPathCommand* Commands, size_t Count, const TKQQtSmoothPen& Pen,
                  const TKQQtSmoothPlacement& Place, TKQQtLayerSink& Sink) override {
    const QPainterPath q = MakePath(Commands, Count);
    // The path's bounds leave out the stroke, so the pen's width is passed as the margin.
    return Smooth(Place, q.boundingRect(), Pen.Width, Sink,
                  [&](QPainter& p) { p.strokePath(q, MakePen(Pen, Place.Opaque)); });
  }

  bool FillPath(const TKQQtPathCommand* Commands, size_t Count, const TKQQtSmoothBrush& Brush,
                const TKQQtSmoothPlacement& Place, TKQQtLayerSink& Sink) override {
    const QPainterPath q = MakePath(Commands, Count);
    return Smooth(Place, q.boundingRect(), 0, Sink,
                  [&](QPainter& p) { FillWith(p, q, Brush, Place.Opaque); });
  }

  bool DrawTextBox(const TKQQtFont& Font, const char* Text, size_t Length, double X, double Y,
                   double Width, double Height, uint32_t Color, const TKQQtSmoothPlacement& Place,
                   TKQQtLayerSink& Sink) override {
    const QFont f = MakeFont(Font);
    const QString s = Utf8(Text, Length);
    const QRectF box(X, Y, Width, Height);
    return Smooth(Place, box, 0, Sink, [&](QPainter& p) {
      p.setFont(f);
      p.setPen(Argb(Color, Place.Opaque));
      // Without Qt::TextDontClip, text that does not fit is cut at the box, so no extra margin is
      // asked for.
      p.drawText(box, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, s);
    });
  }

  bool FontMetrics(const TKQQtFont& Font, TKQQtFontMetrics* Out) override {
    const QFont f = MakeFont(Font);
    const QFontMetrics m(f);
    Out->Ascent = m.ascent();
    Out->Descent = m.descent();
    Out->Leading = m.leading();
    Out->AverageCharWidth = m.averageCharWidth();
    Out->MaxCharWidth = m.maxWidth();
    // The size after MakeFont's clamping and cell scaling, which may differ from the one asked
    // for.
    Out->PixelSize = f.pixelSize();
    return true;
  }

  bool TextExtent(const TKQQtFont& Font, const char* Text, size_t Length, int32_t* Width,
                  int32_t* Height) override {
    const QFontMetrics m(MakeFont(Font));
    *Width = Length == 0 ? 0 : m.horizontalAdvance(Utf8(Text, Length));
    *Height = m.ascent() + m.descent();
    return true;
  }

  bool GlyphBox(const TKQQtFont& Font, char16_t Ch, int32_t* Width, int32_t* Height) override {
    const QFontMetrics m(MakeFont(Font));
    // Measures the ink, not the advance. Ch is one UTF-16 unit, so a character that needs a
    // surrogate pair cannot be measured here.
    const QRect r = m.tightBoundingRect(QString(QChar(Ch)));
    *Width = r.width();
    *Height = r.height();
    return true;
  }

  bool DrawTextLine(const TKQQtFont& Font, const char* Text, size_t Length, int32_t X, int32_t Y,
                    double Degrees, bool OpaqueCell, uint32_t Back, uint32_t Fore,
                    TKQQtLayerSink& Sink) override {
    const QFont qf = MakeFont(Font);
    const QFontMetrics m(qf);
    const QString qs = Utf8(Text, Length);
    const int cx = m.horizontalAdvance(qs), cy = m.ascent() + m.descent();
    QTransform tr;
    tr.translate(X, Y);
    // The text turns about the cell's top left corner at X, Y, and positive degrees run clockwise
    // on the screen.
    tr.rotate(Degrees);
    // The cell is compared with the clip in floating point: text placed near the ends of the
    // integer range must not overflow on the way.
    const QRectF cell = tr.mapRect(QRectF(0, 0, cx, cy + 1)).adjusted(-2, -2, 2, 2);
    return PaintLayer(tr, cell, Sink, true, false, [&](QPainter& p) {
      if (OpaqueCell) p.fillRect(QRect(0, 0, cx, cy), Rgb(Back));
      p.setPen(Rgb(Fore));
      p.setFont(qf);
      // drawText takes the baseline, so moving down by the ascent puts the cell's top at Y.
      p.drawText(QPointF(0, m.ascent()), qs);
    });
  }

  TKQQtTextLine* LayOutLine(const TKQQtFont& Font, const char16_t* Text, size_t Length) override {
    // The string is copied, so Text may go away after the call; the caller owns the line until
    // Release.
    return new QtTextLine(MakeFont(Font), QString::fromUtf16(Text, static_cast<qsizetype>(Length)));
  }
};

}  // namespace

namespace kqqt {

// The part is made at the first call and shared by all callers, who must not delete it.
TKQQtPainting& Painting() {
  static QtPainting part;
  return part;
}

}  // namespace kqqt
