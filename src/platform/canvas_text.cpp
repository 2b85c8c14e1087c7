// Text of the canvas through the windowing module: glyphs are drawn by its
// painter into a scratch layer the size of the visible text, then blended
// onto the target by our own code (so clip regions and palette targets behave
// as for any other drawing). Fonts come through fontconfig, which also
// resolves the names the library asks for ("Arial", "Segoe UI", "Tahoma") to
// installed faces. The painter places integer coordinates on pixel corners,
// like our cell rectangles, so no half-pixel shift is needed here. Text turns
// by TFont::Orientation counter-clockwise on the screen; the painter's
// rotation turns clockwise (y points down), hence the minus sign.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/numeric.h"
#include "platform/canvas.h"
#include "platform/canvas_paint.h"
#include "platform/detail.h"
#include "platform/fonts.h"
#include "platform/modules/qt_module.h"
#include "platform/modules/qt_painting.h"

using namespace platform_raster;

namespace {

// Fonts need the windowing application. Every text path (drawing,
// measuring, metrics) comes here, so without fonts each raises the one
// fixed error instead of measuring empty and drawing nothing.
TKQQtPainting& Fonts() {
  TKQQtModule* host = platform_detail::GuiHost();
  TKQQtPainting* painting = host != nullptr ? host->Painting() : nullptr;
  if (painting == nullptr) KQRaiseNoText();
  return *painting;
}

// A font as the module takes it; Family points into f.
TKQQtFont Describe(const TFont& f) {
  // A positive size is the character height (em) in points; a negative one
  // the cell height, which is scaled to the face's ascent plus descent.
  const int32_t size = f.Size == 0 ? 8 : f.Size;
  return TKQQtFont{f.Name.empty() ? "Tahoma" : f.Name.c_str(),
                   std::clamp(MulDiv(std::abs(size), 96, 72), 1, 4096),
                   size < 0,
                   f.Style.Contains(fsBold),
                   f.Style.Contains(fsItalic),
                   f.Style.Contains(fsUnderline),
                   f.Style.Contains(fsStrikeOut),
                   f.Quality == fqNonAntialiased || f.Quality == fqDraft
                       ? kqqtFontSmoothingNone
                       : kqqtFontSmoothingPreferred};
}

// A layer over the text's cell within the clip's box. The cell is compared
// with the box in floating point: text placed near the ends of the integer
// range must not overflow on the way.
class CellLayer final : public ModuleLayer {
 public:
  explicit CellLayer(const TRect& Box) : box_(Box) {}

 private:
  bool Cover(double Left, double Top, double Right, double Bottom, TRect& Out) const override {
    const double lf = std::max<double>(box_.Left, std::floor(Left)),
                 tf = std::max<double>(box_.Top, std::floor(Top));
    const double rf = std::min<double>(box_.Right, std::ceil(Right) + 1),
                 bf = std::min<double>(box_.Bottom, std::ceil(Bottom) + 1);
    if (!(lf < rf && tf < bf)) return false;
    Out = {static_cast<int32_t>(lf), static_cast<int32_t>(tf), static_cast<int32_t>(rf),
           static_cast<int32_t>(bf)};
    return true;
  }
  TRect box_;
};

uint32_t Rgb(TColor c) {
  const auto v = static_cast<uint32_t>(ColorToRGB(c));
  return uint32_t{R(v)} << 16 | uint32_t{G(v)} << 8 | B(v);
}

// Draws one line of text with its cell's top-left at device (x, y); limit
// narrows the layer (device coordinates) when the text is clipped.
void DrawText(TKQQtPainting& fonts, TCanvas& c, int32_t x, int32_t y, const std::string& text,
              const TRect* limit, bool opaqueCell) {
  TCanvasTarget* t = c.Target();
  if (!t || text.empty()) return;
  TKQRegion clip = c.DeviceClip();
  if (limit) clip = TKQRegion::Combine(clip, CreateRectRgnIndirect(*limit), RGN_AND);
  if (clip.Empty()) return;
  const TFont& font = *c.Font();
  CellLayer layer(clip.Box());
  if (fonts.DrawTextLine(Describe(font), text.data(), text.size(), x, y, -font.Orientation / 10.0,
                         opaqueCell, opaqueCell ? Rgb(c.Brush()->Color) : 0, Rgb(font.Color),
                         layer))
    layer.BlendOnto(*t, clip);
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
  TSize size{0, 0};
  if (!Fonts().TextExtent(Describe(font_), Text.data(), Text.size(), &size.cx, &size.cy))
    size = TSize{0, 0};
  return size;
}

TTextLine::~TTextLine() {
  if (line_ != nullptr) line_->Release();
}

double TTextLine::Width() const {
  return line_->Width();
}

double TTextLine::CursorX(int32_t Pos) const {
  return line_->CursorX(Pos);
}

int32_t TTextLine::CursorAt(double X) const {
  return line_->CursorAt(X);
}

int32_t TTextLine::NextCursor(int32_t Pos) const {
  return line_->NextCursor(Pos);
}

int32_t TTextLine::PreviousCursor(int32_t Pos) const {
  return line_->PreviousCursor(Pos);
}

std::unique_ptr<TTextLine> TCanvas::LayOutLine(const std::u16string& Text) {
  TKQQtTextLine* line = Fonts().LayOutLine(Describe(font_), Text.data(), Text.size());
  if (line == nullptr) KQRaiseNoText();
  return std::unique_ptr<TTextLine>(new TTextLine(line));
}

void TCanvas::DrawLine(const TTextLine& Line, double X, int32_t Y, int32_t SelFrom, int32_t SelTo,
                       TColor SelBack, TColor SelFore) {
  TCanvasTarget* t = Target();
  if (!t) return;
  const TKQRegion clip = DeviceClip();
  if (clip.Empty()) return;
  CellLayer layer(clip.Box());
  if (Line.line_->Draw(X + org_.X, SatAdd(Y, org_.Y), Rgb(font_.Color), SelFrom, SelTo,
                       Rgb(SelBack), Rgb(SelFore), layer))
    layer.BlendOnto(*t, clip);
}

TSize TCanvas::GlyphBlackBox(char16_t Ch) {
  TSize size{0, 0};
  if (!Fonts().GlyphBox(Describe(font_), Ch, &size.cx, &size.cy)) size = TSize{0, 0};
  return size;
}

uint32_t TCanvas::SetTextAlign(uint32_t Align) {
  const uint32_t old = textAlign_;
  textAlign_ = Align;
  return old;
}

bool TCanvas::GetTextMetrics(TTextMetric& Metric) {
  Metric = TTextMetric{};
  TKQQtFontMetrics m{};
  if (!Fonts().FontMetrics(Describe(font_), &m)) return false;
  Metric.tmAscent = m.Ascent;
  Metric.tmDescent = m.Descent;
  Metric.tmHeight = m.Ascent + m.Descent;
  Metric.tmInternalLeading = std::max(0, Metric.tmHeight - m.PixelSize);
  Metric.tmExternalLeading = std::max(0, m.Leading);
  Metric.tmAveCharWidth = m.AverageCharWidth;
  Metric.tmMaxCharWidth = m.MaxCharWidth;
  return true;
}

void TCanvas::TextOut(int32_t x, int32_t y, const std::string& Text) {
  TKQQtPainting& fonts = Fonts();
  const TPoint p = AlignedCell(*this, x, y, Text);
  DrawText(fonts, *this, SatAdd(p.X, org_.X), SatAdd(p.Y, org_.Y), Text, nullptr,
           OpaqueText(*this));
  penPos_ = {SatAdd(x, TextWidth(Text)), y};
}

void TCanvas::TextRect(const TRect& r, int32_t x, int32_t y, const std::string& Text,
                       uint32_t Options) {
  // Refused before anything is painted.
  TKQQtPainting& fonts = Fonts();
  if (Options & ETO_OPAQUE) {
    TBrush solid;
    solid.Color = brush_.Color;
    FillRgn(CreateRectRgnIndirect(r), solid);
  }
  TRect d{SatAdd(r.Left, org_.X), SatAdd(r.Top, org_.Y), SatAdd(r.Right, org_.X),
          SatAdd(r.Bottom, org_.Y)};
  const TPoint p = AlignedCell(*this, x, y, Text);
  DrawText(fonts, *this, SatAdd(p.X, org_.X), SatAdd(p.Y, org_.Y), Text,
           (Options & ETO_CLIPPED) ? &d : nullptr, OpaqueText(*this));
}
