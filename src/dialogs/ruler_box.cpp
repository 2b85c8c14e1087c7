/*
 * Draws a graduated ruler and its draggable grips into an off-screen surface, which Paint then
 * copies to the window. Setters that affect the picture store their value and reach Update,
 * directly or through Resize, and Update rebuilds both bands. ValueToPixel and PixelToValue carry
 * positions between ruler units and surface pixels, using the view position, the scale and the
 * inversion that drawing and dragging share. A left press records the grip and its starting pixel,
 * moves are measured from there, and the release ends the drag. Mouse coordinates must lose the
 * offsets before they are compared with anything on the surface.
 */
#include "dialogs/ruler_box.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/numeric.h"
#include "core/kq_canvas.h"
#include "core/text_routines.h"
#include "platform/application.h"
#include "platform/canvas.h"
#include "platform/current_application.h"
#include "platform/input.h"
#include "platform/keys.h"

std::string KQRulerLabel(double v, bool Hex) {
  // Scaling by 1000 before rounding keeps three decimals: 2.34567 becomes 2346 and then 2.346.
  if (!Hex) return KQFloatToStrFW(std::nearbyint(v * 1000) / 1000, ffGeneral, 15, 0);
  const double whole = std::trunc(std::fabs(v));
  // The cap lies just under 2 to the 64th, because converting a larger double to uint64_t is
  // undefined.
  auto n = static_cast<uint64_t>(std::min(whole, 1.8e19));
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  // Digits come out lowest first, so each goes in at the front: 26 gives A, then 1, hence "1A".
  // Testing at the end lets zero still yield one digit.
  do {
    s.insert(s.begin(), kDigits[n & 15]);
    n >>= 4;
  } while (n != 0);
  return v < 0 ? "-" + s : s;
}

TRulerBox::TRulerBox(TComponent* AOwner) : TKQSurfaceControl(AOwner, false) {
  // The smoothed canvas path stays available while the control lives.
  KQGDIPlusInit();
  // The control starts with one grip at 0. Its limits are the view's, both still 0 here, which
  // SetGripsPos takes as no limits.
  fGrips.push_back(TGrip{0, fBackground, 0, fViewMin, fViewMax});
  SetBounds(Left(), Top(), 300, 40);
  Resize();
}

// Balances the KQGDIPlusInit call of the constructor.
TRulerBox::~TRulerBox() {
  KQGDIPlusFree();
}

// ---------------------------------------------------------------- geometry

int32_t TRulerBox::BandThickness() const {
  // Without a ruler the band has no thickness, and the grips get the whole surface.
  if (!fRuler) return 0;
  // A vertical ruler takes what the grips leave: 40 pixels of width less a grip height of 15 gives
  // 25. A horizontal one follows the font instead: a height of -11 gives 18 + 3 = 21.
  if (fRulerDir == rdVertical) return fSurface->Width() - fMaxGripHeight;
  return static_cast<int32_t>(1.7 * std::abs(fFont.Height())) + 3;
}

int32_t TRulerBox::AxisLength() const {
  return fRulerDir == rdHorizontal ? fSurface->Width() : fSurface->Height();
}

// With an axis of 300 pixels, 2 dots per unit and the view at 10, value 30 lies at pixel 40, or at
// 260 when inverted. PixelToValue reverses this, except for what the rounding loses.
int32_t TRulerBox::ValueToPixel(double v) const {
  const int32_t s = RoundInt((v - fViewPos) * fDotPerUnit);
  return fInverted ? AxisLength() - s : s;
}

double TRulerBox::PixelToValue(int32_t Pixel) const {
  return (fInverted ? AxisLength() - Pixel : Pixel) / fDotPerUnit + fViewPos;
}

void TRulerBox::ClampView() {
  // Limits count only when the minimum is below the maximum; with both at their initial 0 the view
  // moves freely.
  if (!(fViewMin < fViewMax)) return;
  if (fViewPos < fViewMin) {
    fViewPos = fViewMin;
    return;
  }
  const double visible = fSurface->Width() / fDotPerUnit;
  // The view stops where its far end meets the maximum: 300 pixels at 4 dots per unit show 75
  // units, so with a maximum of 100 a view position of 40 becomes 25.
  if (fViewPos > fViewMax - visible) fViewPos = std::max(fViewMax - visible, 0.0);
}

// Works out the outline as if the ruler were horizontal, X along the axis and Y across it, and
// swaps the two at the end for a vertical one. The tip touches the ruler band at the grip's
// position. With a height of 40, a band of 21, gdUp and the default base of 12, a plain grip at
// pixel 50 is (44,39), (56,39), (50,21).
std::vector<TPoint> TRulerBox::GripPolygon(int32_t i) const {
  const bool vertical = fRulerDir == rdVertical;
  const int32_t across = vertical ? fSurface->Width() : fSurface->Height();
  const int32_t r = BandThickness();
  const int32_t b = ValueToPixel(fGrips[static_cast<size_t>(i)].Pos);
  const int32_t y0 = fGripsDir == gdUp ? across - 1 : 0;
  const int32_t c = fGripsDir == gdUp ? r : across - 1 - r;
  const int32_t half = fGripBaseDim / 2, quarter = fGripBaseDim / 4;
  // The shoulder of the arrow, a third of the grip's height from the tip: 27 when the tip is at 21
  // and the base at 39.
  const int32_t m3 = fGripsDir == gdUp ? c + (y0 - c) / 3 : y0 + ((c - y0) / 3) * 2;
  const int32_t m2 = fGripsDir == gdUp ? c + (y0 - c) / 2 : y0 + (c - y0) / 2;
  std::vector<TPoint> p;
  // The top bit of Kind does not affect the shape, so 0x81 draws like 1. Values without a case of
  // their own give the plain triangle.
  switch (fGrips[static_cast<size_t>(i)].Kind & 0x7F) {
    case 1:
      p = {{b - half, y0}, {b, y0}, {b, c}};
      break;
    case 2:
      p = {{b, y0}, {b + half, y0}, {b, c}};
      break;
    case 3:
      p = {{b - quarter, y0}, {b + quarter, y0}, {b + quarter, m3}, {b + half, m3}, {b, c},
           {b - half, m3},    {b - quarter, m3}};
      break;
    case 4:
      p = {{b - half, y0}, {b + half, y0}, {b + half, m2}, {b, c}, {b - half, m2}};
      break;
    default:
      p = {{b - half, y0}, {b + half, y0}, {b, c}};
      break;
  }
  // The sums above never look at the direction beyond the choice of across and the band, so
  // exchanging the coordinates is all a vertical ruler needs.
  if (vertical)
    for (TPoint& q : p) std::swap(q.X, q.Y);
  return p;
}

int32_t TRulerBox::GripAt(int32_t x, int32_t y) const {
  // DrawGrips paints in rising order, so a later grip covers an earlier one; searching backwards
  // finds the one the user sees on top.
  for (int32_t i = GripsCount() - 1; i >= 0; --i) {
    const std::vector<TPoint> p = GripPolygon(i);
    int32_t l = p[0].X, t = p[0].Y, r = p[0].X, b = p[0].Y;
    for (const TPoint& q : p) {
      l = std::min(l, q.X);
      t = std::min(t, q.Y);
      r = std::max(r, q.X);
      b = std::max(b, q.Y);
    }
    if (x >= l && x <= r && y >= t && y <= b) return i;
  }
  return -1;
}

// ---------------------------------------------------------------- drawing

void TRulerBox::DrawGrips() {
  const int32_t w = fSurface->Width(), h = fSurface->Height(), r = BandThickness();
  TCanvas c(fSurface.get());
  c.Brush()->Style = bsSolid;
  c.Brush()->Color = fBackground;
  // Clears only the grips' side of the surface; DrawRuler fills the other side.
  if (fRulerDir == rdHorizontal)
    c.FillRect(fGripsDir == gdUp ? TRect{0, r, w, h} : TRect{0, 0, w, h - r});
  else
    c.FillRect(fGripsDir == gdUp ? TRect{r, 0, w, h} : TRect{0, 0, w - r, h});
  c.Pen()->Color = clBlack;
  c.Pen()->Style = psSolid;
  c.Pen()->Mode = pmCopy;
  for (int32_t i = 0; i < GripsCount(); ++i) {
    const std::vector<TPoint> p = GripPolygon(i);
    c.Brush()->Color = fGrips[static_cast<size_t>(i)].Color;
    c.Polygon(p.data(), static_cast<int32_t>(p.size()));
  }
}

// Draws one tick for each multiple of Freq in view, Length pixels long from the edge between the
// bands outwards. DrawRuler calls it once for the plain ticks and once for the labelled ones.
void TRulerBox::DrawTicks(TCanvas& c, double Freq, int32_t Length, bool Labels) {
  // A step under one pixel (or none at all) would never end.
  if (!(fDotPerUnit > 0) || !(Freq > 0) || Freq * fDotPerUnit < 1) return;
  const int32_t w = fSurface->Width(), h = fSurface->Height(), r = BandThickness();
  const int32_t len = AxisLength();
  const auto n = static_cast<int64_t>(len / fDotPerUnit / Freq);
  // The part of the view position past the last multiple of Freq. Taking it off keeps ticks on
  // round values while the view scrolls: with the view at 25 and a step of 10, f is 5 and the
  // ticks start at 20, not 25.
  const double f = Freq * (fViewPos / Freq - std::trunc(fViewPos / Freq));
  const bool up = fGripsDir == gdUp, vertical = fRulerDir == rdVertical;
  const int32_t fh = std::abs(fFont.Height());
  // Runs past n because the first tick may lie before the view and n is rounded down; the extra
  // steps reach the far end.
  for (int64_t q = 0; q <= n + 1; ++q) {
    const double v = static_cast<double>(q) * Freq + fViewPos - f;
    const int32_t s = ValueToPixel(v);
    if (!vertical) {
      const int32_t y = up ? r : h - r;
      c.MoveTo(s, y);
      c.LineTo(s, up ? y - Length : y + Length);
    } else {
      const int32_t x = up ? r : w - r;
      c.MoveTo(x, s);
      c.LineTo(up ? x - Length : x + Length, s);
    }
    if (!Labels) continue;
    const std::string text = KQRulerLabel(v, fHexLabels);
    if (!vertical) {
      // Only ticks on the band are labelled, and their labels stay whole at
      // its ends: half a label past the end would read as another number.
      if (s < 0 || s > w) continue;
      // The inner max keeps the upper bound of clamp from falling below 0 when the label is wider
      // than the surface. On 300 pixels, a label 30 wide at tick 295 starts at 270 rather than
      // 280.
      const int32_t tw = c.TextWidth(text);
      c.TextOut(std::clamp(s - tw / 2, 0, std::max(w - tw, 0)), up ? 0 : h - fh, text);
    } else {
      // Orientation counts tenths of a degree, so the text is turned a quarter, and it goes back
      // to 0 after each label.
      c.Font()->Orientation = up ? 900 : -900;
      if (up)
        c.TextOut(0, s - c.TextHeight(text) / 2, text);
      else
        c.TextOut(w, s - c.TextWidth(text) / 2, text);
      c.Font()->Orientation = 0;
    }
  }
}

void TRulerBox::DrawRuler() {
  if (!fRuler) return;
  const int32_t w = fSurface->Width(), h = fSurface->Height(), r = BandThickness();
  TCanvas c(fSurface.get());
  c.Brush()->Style = bsSolid;
  c.Brush()->Color = fRulerColor;
  if (fRulerDir == rdHorizontal)
    c.FillRect(fGripsDir == gdUp ? TRect{0, 0, w, r + 1} : TRect{0, h - r, w, h});
  else
    c.FillRect(fGripsDir == gdUp ? TRect{0, 0, r, h} : TRect{w - r, 0, w, h});
  c.Font()->Assign(fFont);
  c.Pen()->Color = fFont.Color;
  c.Pen()->Style = psSolid;
  c.Pen()->Mode = pmCopy;
  // A clear brush lets the labels be written without a filled box behind them that would wipe out
  // ticks.
  c.Brush()->Style = bsClear;
  // Plain ticks are a quarter of the band long, labelled ones half of it, so the two remain
  // distinct where they coincide.
  DrawTicks(c, fFrequency, r / 4, false);
  DrawTicks(c, fLabelFreq, r / 2, true);
}

void TRulerBox::Update() {
  // Fitting derives the scale from the range, for example 300 pixels over 0 to 100 give 3 dots per
  // unit. An empty range is left out, as it would divide by zero. ClampView follows because the
  // visible span depends on the new scale.
  if (fFitInView && fViewMax != fViewMin) {
    fDotPerUnit = fSurface->Width() / (fViewMax - fViewMin);
    ClampView();
  }
  // An empty surface has nothing to draw on. Otherwise the grips come first and the ruler band is
  // laid over their edge.
  if (fSurface->Width() > 0 && fSurface->Height() > 0) {
    DrawGrips();
    DrawRuler();
  }
  Invalidate();
}

void TRulerBox::Paint() {
  TCanvas* c = Canvas();
  c->Brush()->Style = bsSolid;
  c->Brush()->Color = fBackground;
  // The surface starts at the offsets, so the strips before it must be filled here.
  if (fOffsetX > 0) c->FillRect(TRect{0, 0, fOffsetX, Height()});
  if (fOffsetY > 0) c->FillRect(TRect{0, 0, Width(), fOffsetY});
  c->Draw(fOffsetX, fOffsetY, fSurface.get());
}

void TRulerBox::Resize() {
  TKQSurfaceControl::Resize();
  // Offsets larger than the control leave a size of 0 instead of a negative one. The surface must
  // have its new size before Update measures and draws.
  fSurface->SetSize(std::max(Width() - fOffsetX, 0), std::max(Height() - fOffsetY, 0));
  Update();
}

// ---------------------------------------------------------------- properties

void TRulerBox::SetViewPos(double Value) {
  fViewPos = Value;
  // Clamping comes before Update so that the bands are drawn for the position finally kept.
  ClampView();
  Update();
  Repaint();
}

void TRulerBox::SetBackground(TColor Value) {
  fBackground = Value;
  Update();
}

void TRulerBox::SetGripBaseDim(int32_t Value) {
  fGripBaseDim = Value;
  Update();
}

void TRulerBox::SetGripsDir(TGripsDir Value) {
  fGripsDir = Value;
  Update();
}

void TRulerBox::SetRuler(bool Value) {
  fRuler = Value;
  Update();
}

void TRulerBox::SetDotPerUnit(double Value) {
  fDotPerUnit = Value;
  Update();
  Repaint();
}

void TRulerBox::SetFrequency(double Value) {
  fFrequency = Value;
  Update();
  Repaint();
}

void TRulerBox::SetLabelFreq(double Value) {
  fLabelFreq = Value;
  Update();
  Repaint();
}

void TRulerBox::SetRulerColor(TColor Value) {
  fRulerColor = Value;
  Update();
}

void TRulerBox::SetRulerDir(TRulerDir Value) {
  fRulerDir = Value;
  Update();
}

void TRulerBox::SetViewMin(double Value) {
  fViewMin = Value;
  ClampView();
  // Every grip takes the new limit, but its position stays as it is until it is next set or
  // dragged. SetViewMax does the same for the upper limit.
  for (TGrip& g : fGrips) g.Min = Value;
  Update();
}

void TRulerBox::SetViewMax(double Value) {
  fViewMax = Value;
  ClampView();
  for (TGrip& g : fGrips) g.Max = Value;
  Update();
}

void TRulerBox::SetMaxGripHeight(int32_t Value) {
  fMaxGripHeight = Value;
  Update();
}

void TRulerBox::SetInverted(bool Value) {
  fInverted = Value;
  Update();
}

void TRulerBox::SetFitInView(bool Value) {
  fFitInView = Value;
  Update();
}

void TRulerBox::SetHexLabels(bool Value) {
  fHexLabels = Value;
  Update();
}

void TRulerBox::SetOffsetX(int32_t Value) {
  fOffsetX = Value;
  // The surface is what remains of the control after the offset, so it needs resizing and not just
  // redrawing.
  Resize();
}

void TRulerBox::SetOffsetY(int32_t Value) {
  fOffsetY = Value;
  Resize();
}

void TRulerBox::SetGripsCount(int32_t Value) {
  // A negative count is taken as 0. Shrinking drops grips from the end, and added ones start at 0
  // with the current view limits.
  Value = std::max(Value, 0);
  if (Value == GripsCount()) return;
  if (Value < GripsCount())
    fGrips.resize(static_cast<size_t>(Value));
  else
    while (GripsCount() < Value) fGrips.push_back(TGrip{0, fBackground, 0, fViewMin, fViewMax});
  Update();
}

double TRulerBox::GripsPos(int32_t i) const {
  return i >= 0 && i < GripsCount() ? fGrips[static_cast<size_t>(i)].Pos : 0;
}

void TRulerBox::SetGripsPos(int32_t i, double v) {
  if (i < 0 || i >= GripsCount()) return;
  TGrip& g = fGrips[static_cast<size_t>(i)];
  g.Pos = v;
  // Limits apply only when Max is above Min. A value outside them sets the grip again at the
  // limit, which passes both tests, so the nesting ends after one level and the handler reads a
  // position within range.
  if (g.Max > g.Min) {
    if (v < g.Min)
      SetGripsPos(i, g.Min);
    else if (v > g.Max)
      SetGripsPos(i, g.Max);
  }
  if (OnRulerPosChange) OnRulerPosChange(this, i);
  Update();
  Repaint();
}

TColor TRulerBox::GripsColor(int32_t i) const {
  return i >= 0 && i < GripsCount() ? fGrips[static_cast<size_t>(i)].Color : 0;
}

void TRulerBox::SetGripsColor(int32_t i, TColor v) {
  if (i < 0 || i >= GripsCount()) return;
  fGrips[static_cast<size_t>(i)].Color = v;
  Update();
}

int32_t TRulerBox::GripsKind(int32_t i) const {
  return i >= 0 && i < GripsCount() ? fGrips[static_cast<size_t>(i)].Kind : 0;
}

void TRulerBox::SetGripsKind(int32_t i, int32_t v) {
  if (i < 0 || i >= GripsCount()) return;
  // Only the low byte is kept, so 256 is stored as 0.
  fGrips[static_cast<size_t>(i)].Kind = static_cast<uint8_t>(v);
  Update();
}

double TRulerBox::GripsMin(int32_t i) const {
  return i >= 0 && i < GripsCount() ? fGrips[static_cast<size_t>(i)].Min : 0;
}

double TRulerBox::GripsMax(int32_t i) const {
  return i >= 0 && i < GripsCount() ? fGrips[static_cast<size_t>(i)].Max : 0;
}

// ---------------------------------------------------------------- mouse

void TRulerBox::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TKQSurfaceControl::MouseDown(Button, Shift, X, Y);
  if (Button != mbLeft) return;
  const int32_t x = X - fOffsetX, y = Y - fOffsetY;
  fHeld = GripAt(x, y);
  fPress = TPoint{x, y};
  if (fHeld >= 0) {
    if (Shift.Contains(ssDouble) && OnRulerGripDblClick) OnRulerGripDblClick(this, fHeld);
    // Remembering the grip's own pixel beside the press point keeps the grip from jumping to the
    // pointer: with the grip at 100, pressed at 103 and moved to 113, it goes to 110.
    fStartPixel = ValueToPixel(fGrips[static_cast<size_t>(fHeld)].Pos);
  } else if (OnRulerClick) {
    OnRulerClick(this, (X - fOffsetX) / fDotPerUnit + fViewPos);
  }
}

// Keeps scrolling while the pointer is held beyond an end. It polls the cursor and button itself,
// since a resting mouse sends no moves, and returns once the pointer comes back, the button is up
// or the grip is gone. Grip is passed in because a release handled inside the loop sets fHeld to
// -1.
void TRulerBox::ScrollPastEnd(int32_t Grip, bool LowEnd) {
  const int32_t len = AxisLength();
  const int32_t pressA = fRulerDir == rdHorizontal ? fPress.X : fPress.Y;
  // Values fall beyond the low end of a plain ruler and rise on an inverted one.
  const double sign = (LowEnd != fInverted) ? -1.0 : 1.0;
  for (;;) {
    TPoint p{};
    GetCursorPos(p);
    p = ScreenToClient(p);
    const int32_t a = fRulerDir == rdHorizontal ? p.X - fOffsetX : p.Y - fOffsetY;
    const bool beyond = LowEnd ? a < 0 : a >= len;
    // The high bit of GetAsyncKeyState means the button is down now. The count is tested on every
    // pass because a handler may have removed grips.
    if (!beyond || !(GetAsyncKeyState(VK_LBUTTON) & 0x8000) || Grip >= GripsCount()) break;
    // The scroll rate is in pixels per pass: a rate of 1 at 2 dots per unit moves half a unit.
    const double step = fScrollRate / fDotPerUnit;
    const int32_t end = LowEnd ? 0 : len - 1;
    // Fetched anew on each pass, as handlers run below may resize the vector and invalidate an
    // older reference.
    TGrip& g = fGrips[static_cast<size_t>(Grip)];
    // Places the grip as if the pointer stood on the end pixel. PixelToValue still uses the old
    // view here, so the step is added to match the scroll that follows.
    g.Pos = PixelToValue(fStartPixel + (end - pressA)) + sign * step;
    if (g.Max > g.Min) g.Pos = std::clamp(g.Pos, g.Min, g.Max);
    fViewPos += sign * step;
    ClampView();
    Update();
    Repaint();
    if (OnRulerPosChange) OnRulerPosChange(this, Grip);
    // Messages keep flowing while the ruler scrolls.
    if (TApplication* app = KQCurrentApplication()) app->ProcessMessages();
  }
}

void TRulerBox::MouseMove(TShiftState Shift, int X, int Y) {
  TKQSurfaceControl::MouseMove(Shift, X, Y);
  // Moves count only during a drag, and the held grip may have been removed since the press.
  if (!MouseCapture() || fHeld < 0 || fHeld >= GripsCount()) return;
  const int32_t a = fRulerDir == rdHorizontal ? X - fOffsetX : Y - fOffsetY;
  const int32_t len = AxisLength();
  if (a >= 0 && a < len) {
    const int32_t pressA = fRulerDir == rdHorizontal ? fPress.X : fPress.Y;
    SetGripsPos(fHeld, PixelToValue(fStartPixel + (a - pressA)));
    Repaint();
  } else {
    ScrollPastEnd(fHeld, a < 0);
  }
}

void TRulerBox::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TKQSurfaceControl::MouseUp(Button, Shift, X, Y);
  if (Button != mbLeft) return;
  const int32_t held = fHeld;
  // The hold ends before the click handler runs, so the handler gets the saved index.
  fHeld = -1;
  // It is a click only when the release falls on the very pixel of the press; a drag that ends
  // elsewhere raises none.
  if (held >= 0 && X - fOffsetX == fPress.X && Y - fOffsetY == fPress.Y && OnRulerGripClick)
    OnRulerGripClick(this, held);
}
