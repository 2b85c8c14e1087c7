/*
 * Shows a saturation and value square beside a hue bar and turns clicks and drags on them into a
 * colour. The hue, saturation and value fields place the markers, and red, green, blue and the
 * TColor are kept in step with them. Colour changes pass through ChangeColor, which erases the
 * inverted markers, runs the change and draws them again; changes of size, layout or background go
 * through Redraw. Mouse input reaches the same path through Pick, which also fires OnChange.
 */
#include "dialogs/hsv_box.h"

#include <algorithm>
#include <cmath>

#include "base/numeric.h"
#include "core/color_helpers.h"
#include "core/color_models.h"
#include "platform/canvas.h"

namespace {

TColor ToColor(TRGB c) {
  return KQSwapRedBlue(c);
}

TRGB HSV(int32_t h, int32_t s, int32_t v) {
  TRGB c{};
  KQHSVToRGB(c, h, s, v);
  return c;
}

}  // namespace

THSVBox::THSVBox(TComponent* AOwner) : TKQSurfaceControl(AOwner, true) {
  SetBounds(Left(), Top(), 105, 105);
  Resize();
}

THSVBox::~THSVBox() = default;

// What remains left of the gap and the hue bar: 105 - 5 - 20 = 80 at the default sizes. It can be
// zero or negative in a narrow control, so callers test it first.
int32_t THSVBox::SquareWidth() const {
  return fSurface->Width() - fBarsDistance - fHueBarWidth;
}

void THSVBox::DrawSquare() {
  const int32_t c = SquareWidth(), h = fSurface->Height();
  if (c < 1 || h < 1) return;
  // Dividing 100 by the size keeps the truncated results within 0..99: with 105 rows the top one
  // gives 99.05, hence 99.
  const float s1 = 100.0f / static_cast<float>(h), s2 = 100.0f / static_cast<float>(c);
  for (int32_t a = 0; a < h; ++a) {
    auto* row = reinterpret_cast<TRGB*>(fSurface->ScanLine(h - 1 - a));
    const auto val = static_cast<int32_t>(s1 * static_cast<float>(a));
    for (int32_t d = 0; d < c; ++d)
      row[d] = HSV(fHue, static_cast<int32_t>(static_cast<float>(d) * s2), val);
  }
}

void THSVBox::DrawBars() {
  const int32_t c = SquareWidth(), h = fSurface->Height(), w = fSurface->Width();
  if (c < 1 || h < 1) return;
  const TRGB gap = KQColorToTRGB(fBackground);
  const float s3 = 360.0f / static_cast<float>(h);
  for (int32_t a = 0; a < h; ++a) {
    auto* row = reinterpret_cast<TRGB*>(fSurface->ScanLine(h - 1 - a));
    const TRGB hue = HSV(static_cast<int32_t>(s3 * static_cast<float>(a)), 99, 99);
    // The hue bar takes whatever follows the gap, which is fHueBarWidth columns by the definition
    // of SquareWidth.
    for (int32_t x = c; x < w; ++x) row[x] = x < c + fBarsDistance ? gap : hue;
  }
}

// Inverting rectangles: drawing them twice leaves the surface as it was.
void THSVBox::DrawMarkers() {
  const int32_t c = SquareWidth(), h = fSurface->Height(), w = fSurface->Width();
  if (c < 2 || h == 1 || h < 1) return;
  TCanvas canvas(fSurface.get());
  canvas.Pen()->Mode = pmNot;
  canvas.Pen()->Style = psSolid;
  canvas.Pen()->Width = 1;
  canvas.Brush()->Style = bsClear;
  // Hue 359 lies at the top and hue 0 at the bottom: with h = 105, hue 0 gives 103.7, rounded to
  // row 104.
  const int32_t hy = RoundInt((h - 1) * (359 - fHue) / 360.0);
  canvas.Rectangle(c + fBarsDistance, hy - 2, w, hy + 2);
  // With an 80 by 105 square, saturation 50 and value 50 put the centre at x = 40, y = 51.
  const int32_t x = RoundInt(fSat / 99.0 * (c - 1));
  const int32_t y = h - RoundInt((h - 1) * fVal / 99.0) - 1;
  canvas.Rectangle(x - 3, y - 3, x + 3, y + 3);
}

// The bars and the square overwrite the old markers, so the markers must come last and be drawn
// exactly once; ChangeColor relies on finding them there.
void THSVBox::Redraw() {
  DrawBars();
  DrawSquare();
  DrawMarkers();
  Invalidate();
}

void THSVBox::Resize() {
  TKQSurfaceControl::Resize();
  fSurface->SetSize(std::max(Width(), 0), std::max(Height(), 0));
  Redraw();
}

void THSVBox::Paint() {
  Canvas()->Draw(0, 0, fSurface.get());
}

void THSVBox::DeriveRGB() {
  const TRGB c = HSV(fHue, fSat, fVal);
  fRed = c.r;
  fGreen = c.g;
  fBlue = c.b;
  fColor = ToColor(c);
}

// Change must be the one place where the colour fields are altered: the first DrawMarkers needs
// the old values to erase the old markers. The square is repainted just for a new hue, since its
// pixels depend on nothing else in the colour.
template <class Fn>
void THSVBox::ChangeColor(Fn&& Change) {
  DrawMarkers();
  const int32_t hue = fHue;
  Change();
  if (hue != fHue) DrawSquare();
  DrawMarkers();
  Invalidate();
}

void THSVBox::SetHue(int32_t Value) {
  ChangeColor([&] {
    fHue = std::clamp(Value, 0, 359);
    DeriveRGB();
  });
}

void THSVBox::SetSat(int32_t Value) {
  ChangeColor([&] {
    fSat = std::clamp(Value, 0, 99);
    DeriveRGB();
  });
}

void THSVBox::SetVal(int32_t Value) {
  ChangeColor([&] {
    fVal = std::clamp(Value, 0, 99);
    DeriveRGB();
  });
}

void THSVBox::SetRGB(uint8_t r, uint8_t g, uint8_t b) {
  ChangeColor([&] {
    fRed = r;
    fGreen = g;
    fBlue = b;
    const TRGB c = KQMakeRGB(r, g, b);
    // Hue, saturation and value are derived here, while the given red, green and blue are stored
    // as they came, free of rounding from a conversion back.
    KQRGBToHSV(c, fHue, fSat, fVal);
    fColor = ToColor(c);
  });
}

void THSVBox::SetColor(TColor cl) {
  ChangeColor([&] {
    const TRGB c = KQColorToTRGB(cl);
    fRed = c.r;
    fGreen = c.g;
    fBlue = c.b;
    KQRGBToHSV(c, fHue, fSat, fVal);
    fColor = cl;
  });
}

void THSVBox::SetBackground(TColor Value) {
  fBackground = Value;
  Redraw();
}

void THSVBox::SetHueBarWidth(int32_t Value) {
  if (Value < 0) return;
  fHueBarWidth = Value;
  // The width of the square changes too, so old markers could not be erased by inverting at the
  // newly computed places; everything is redrawn instead.
  Redraw();
}

void THSVBox::SetBarsDistance(int32_t Value) {
  if (Value < 0) return;
  fBarsDistance = Value;
  Redraw();
}

void THSVBox::Pick(int32_t x, int32_t y) {
  const int32_t c = SquareWidth(), h = fSurface->Height(), w = fSurface->Width();
  if (c < 2) return;
  ChangeColor([&] {
    // A surface one pixel high has no rows to divide by: the top value and hue.
    if (x < c) {
      // In a square 80 wide and 105 high, x = 40 gives saturation 50 and y = 26 gives value 99 -
      // 25 = 74; on the bar the same y gives hue 359 - 90 = 269.
      fSat = RoundInt(static_cast<double>(x) / (c - 1) * 99);
      fVal = h > 1 ? 99 - RoundInt(static_cast<double>(y) / (h - 1) * 99) : 99;
    } else if (x >= w - fHueBarWidth) {
      fHue = h > 1 ? 359 - RoundInt(static_cast<double>(y) / (h - 1) * 359) : 359;
    }
    DeriveRGB();
    // The handler sees the new colour in all fields, but runs before the markers are drawn again.
    if (OnChange) OnChange(this);
  });
}

TColor THSVBox::GetColorAt(int32_t x, int32_t y) {
  const int32_t c = SquareWidth(), h = fSurface->Height();
  if (c < 2 || x >= c) return fColor;
  // Computed from the position rather than read from the surface, so the inverted marker pixels do
  // not affect the result.
  const int32_t s = RoundInt(static_cast<double>(x) / (c - 1) * 99);
  const int32_t v = h > 1 ? 99 - RoundInt(static_cast<double>(y) / (h - 1) * 99) : 99;
  return ToColor(HSV(fHue, s, v));
}

void THSVBox::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TKQSurfaceControl::MouseDown(Button, Shift, X, Y);
  const int32_t c = SquareWidth();
  if (Button != mbLeft || c <= 0) return;
  // The part that is pressed owns the drag until the left button is released; a press in the gap
  // starts none.
  if (X < c) {
    fDrag = kSquare;
    Pick(X, Y);
  } else if (X >= fSurface->Width() - fHueBarWidth) {
    fDrag = kBar;
    Pick(X, Y);
  }
}

void THSVBox::MouseMove(TShiftState Shift, int X, int Y) {
  TKQSurfaceControl::MouseMove(Shift, X, Y);
  const int32_t c = SquareWidth(), h = fSurface->Height(), w = fSurface->Width();
  if (!MouseCapture() || c < 1 || fDrag == kNone) return;
  X = std::max(X, 0);
  Y = std::clamp(Y, 0, std::max(h - 1, 0));
  // The pointer is held inside the part where the drag began: leaving the square to the right
  // keeps saturation at 99 instead of changing the hue. The maximum keeps the bounds in order when
  // the bar has no width.
  if (fDrag == kSquare)
    X = std::min(X, c - 1);
  else
    X = std::clamp(X, c + fBarsDistance, std::max(w - 1, c + fBarsDistance));
  Pick(X, Y);
}

void THSVBox::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TKQSurfaceControl::MouseUp(Button, Shift, X, Y);
  if (Button == mbLeft) fDrag = kNone;
}
