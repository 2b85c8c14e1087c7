/*
 * Draws an image's histogram into an off-screen surface and lets the user mark one level or a
 * range on top of it. Update and UpdateFromBitmap fetch the counts and hand them to
 * UpdateFromHistogram, which draws the graph and records its left edge in fX0. Paint copies the
 * surface and adds the markers, so a moved marker needs just a repaint, while a new kind, label or
 * style needs the histogram again. Markers are kept as x positions in the control and converted to
 * levels on request, relative to fX0.
 */
#include "dialogs/histogram_box.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "base/numeric.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/color_models.h"
#include "core/kq_canvas.h"
#include "core/text_routines.h"
#include "platform/canvas.h"
#include "proc/pictrel_proc.h"

namespace {

std::string Thousands(uint32_t v) {
  return KQFloatToStrFW(static_cast<double>(v), ffNumber, 18, 0);
}

TColor HueColor(int32_t Hue) {
  TRGB c{};
  KQHSVToRGB(c, Hue, 99, 50);
  return KQSwapRedBlue(c);
}

uint32_t Count(const THistogramItem& it, THistogramKindItem k) {
  switch (k) {
    case hkRed:
      return it.R;
    case hkGreen:
      return it.G;
    case hkBlue:
      return it.B;
    case hkGray:
      return it.Gray;
    default:
      return it.Hue;
  }
}

// This is also the drawing order: where graphs overlap, a later kind covers an earlier one, so hue
// ends up on top.
constexpr THistogramKindItem kKinds[5] = {hkRed, hkGreen, hkBlue, hkGray, hkHue};

}  // namespace

THistogramBox::THistogramBox(TComponent* AOwner) : TKQSurfaceControl(AOwner, true) {
  // The smoothed canvas path stays available while the control lives.
  KQGDIPlusInit();
  // The one-pixel surface stands for "nothing drawn yet": Resize leaves it alone, and
  // UpdateFromHistogram gives it the control's size at the first drawing.
  fSurface->SetSize(1, 1);
  SetBounds(Left(), Top(), 256, 105);
  Update();
}

THistogramBox::~THistogramBox() {
  KQGDIPlusFree();
  if (fProc) fProc->RemoveFreeNotification(this);
}

TKQHistogramContent THistogramBox::Content() const {
  TKQHistogramContent c;
  // The cast carries the ordinal over, so reordering either enumeration alone would request the
  // wrong counts.
  for (THistogramKindItem k : kKinds)
    if (fKind.Contains(k)) c.Include(static_cast<TKQHistogramContentItem>(k));
  return c;
}

// Moves the free notification from the old component to the new one. It does not redraw: the
// previous graph stays until Update is called.
void THistogramBox::SetAttachedPictrelProc(TPictrelProc* Value) {
  if (fProc == Value) return;
  if (fProc) fProc->RemoveFreeNotification(this);
  fProc = Value;
  if (fProc) fProc->FreeNotification(this);
}

void THistogramBox::Notification(TComponent* AComponent, TOperation Operation) {
  TKQSurfaceControl::Notification(AComponent, Operation);
  // The attached component is not owned and may be destroyed first; clearing the pointer here
  // keeps Update and the destructor from using a dead object.
  if (Operation == opRemove && AComponent == fProc) fProc = nullptr;
}

void THistogramBox::SetBackground(TColor Value) {
  fBackground = Value;
  Update();
}

void THistogramBox::SetHistogramKind(THistogramKind Value) {
  if (Value == fKind) return;
  fKind = Value;
  Update();
}

void THistogramBox::SetLabels(THistogramLabels Value) {
  if (Value == fLabels) return;
  fLabels = Value;
  Update();
}

void THistogramBox::SetCompBar(bool Value) {
  if (Value == fCompBar) return;
  fCompBar = Value;
  Update();
}

void THistogramBox::SetHistogramStyle(THistogramStyle Value) {
  if (Value == fStyle) return;
  fStyle = Value;
  Update();
}

void THistogramBox::SetMouseInteract(THistogramMouseInteract Value) {
  if (Value == fMouse) return;
  fMouse = Value;
  Invalidate();
}

void THistogramBox::SetSelectionColor(TColor Value) {
  fSelectionColor = Value;
  Invalidate();
}

void THistogramBox::Resize() {
  TKQSurfaceControl::Resize();
  if (fSurface->Width() > 1) fSurface->SetSize(std::max(Width(), 1), std::max(Height(), 1));
}

void THistogramBox::Update() {
  if (!fProc || !fProc->WorkingBitmap()) return;
  UpdateFromHistogram(fProc->GetHistogram(Content()));
}

void THistogramBox::UpdateFromBitmap(TKQBitmap* Bitmap) {
  // The temporary component lives until the end of this function, so the histogram is drawn while
  // its source still exists; the attached component is not touched.
  std::unique_ptr<TPictrelProc> proc = TPictrelProc::CreateFromBitmap(Bitmap);
  UpdateFromHistogram(proc->GetHistogram(Content()));
}

void THistogramBox::UpdateFromHistogram(const TKQHistogram& Histogram) {
  if (fSurface->Width() <= 1) fSurface->SetSize(std::max(Width(), 1), std::max(Height(), 1));
  TCanvas canvas(fSurface.get());
  canvas.Brush()->Color = fBackground;
  canvas.Brush()->Style = bsSolid;
  canvas.FillRect(TRect{0, 0, fSurface->Width(), fSurface->Height()});
  const auto n = static_cast<int32_t>(Histogram.size());
  // The largest count among the shown kinds sets the vertical scale, so a hidden kind never
  // flattens the visible ones. With o = 2000 and h = 80, a count of 500 becomes 20 pixels high.
  uint32_t o = 0;
  for (const THistogramItem& it : Histogram)
    for (THistogramKindItem k : kKinds)
      if (fKind.Contains(k)) o = std::max(o, Count(it, k));
  // Without any count there is no scale to divide by, so just the background is shown.
  if (o == 0 || n == 0) {
    Invalidate();
    return;
  }
  int32_t w = Width(), h = Height();
  if (HandleAllocated() && Parent()) {
    w = ClientWidth();
    h = ClientHeight();
  }
  canvas.Font()->Assign(fFont);
  // A font height may be negative, hence the absolute value. For -11 the colour bar is 13 pixels
  // high (13.2 truncated), and with the gap of 2 the graph loses 15 rows.
  const int32_t f = std::abs(fFont.Height());
  const auto barH = static_cast<int32_t>(1.2 * f);
  if (fCompBar) h -= barH + 2;
  canvas.Pen()->Style = psSolid;
  canvas.Pen()->Mode = pmCopy;
  canvas.Pen()->Width = 1;
  canvas.Brush()->Style = bsClear;
  int32_t x0 = 0;
  // The count labels come first because the width of the largest one fixes x0, from which the
  // level labels, axes, colour bar and graph are all placed.
  if (fLabels.Contains(hlVertical)) {
    const std::string top = Thousands(o), mid = Thousands(o / 2);
    canvas.TextOut(0, 0, top);
    canvas.TextOut(0, h / 2 - canvas.TextHeight(mid) / 2, mid);
    canvas.Pen()->Color = fFont.Color;
    x0 = canvas.TextWidth(top) + 4;
    w -= x0;
  }
  if (fLabels.Contains(hlHorizontal)) {
    // For 256 levels the step is 64, giving the labels 0, 64, 128 and 192; the last level, 255, is
    // set separately, flush with the right edge.
    const int32_t step = n / 4;
    for (int32_t k = 0; k < 4; ++k)
      canvas.TextOut(x0 + RoundInt(static_cast<double>(k) * step / n * w), h - f - 1,
                     std::to_string(k * step));
    const std::string last = std::to_string(n - 1);
    canvas.TextOut(x0 + w - canvas.TextWidth(last), h - f - 1, last);
    // The axes are drawn after this reduction, so that the horizontal one lies above the level
    // labels.
    h -= canvas.TextHeight(last) + 2;
    canvas.Pen()->Color = fFont.Color;
    canvas.MoveTo(x0 - 1, 0);
    canvas.LineTo(x0 - 1, h);
    canvas.LineTo(x0 + w, h);
  }
  fX0 = x0;
  if (w <= 0 || h <= 0) {
    Invalidate();
    return;
  }
  const bool hueOnly = fKind == THistogramKind{hkHue};
  if (fCompBar) {
    const int32_t sh = fSurface->Height();
    for (int32_t y = std::max(sh - barH, 0); y < sh; ++y) {
      uint8_t* row = fSurface->ScanLine(y);
      for (int32_t x = 0; x < w && x0 + x < fSurface->Width(); ++x) {
        const auto v = static_cast<uint8_t>(RoundInt(static_cast<double>(x) / w * 256) & 0xFF);
        TRGB c{0, 0, 0};
        if (hueOnly) {
          KQHSVToRGB(c, static_cast<int32_t>(static_cast<double>(v) / n * 360), 99, 50);
        } else {
          // Each shown kind feeds its own channel and grey feeds all three, so red with green
          // gives a ramp from black to yellow. Hue adds nothing here when it is shown together
          // with other kinds.
          if (fKind.Contains(hkRed) || fKind.Contains(hkGray)) c.r = v;
          if (fKind.Contains(hkGreen) || fKind.Contains(hkGray)) c.g = v;
          if (fKind.Contains(hkBlue) || fKind.Contains(hkGray)) c.b = v;
        }
        std::copy_n(reinterpret_cast<const uint8_t*>(&c), 3, row + 3 * static_cast<size_t>(x0 + x));
      }
    }
  }
  // The level matters for hue alone, where it is scaled to 360 degrees: level 64 of 256 gives hue
  // 90. The constants hold red in the low byte, as TColor does.
  const auto penFor = [&](THistogramKindItem k, int32_t level) -> TColor {
    switch (k) {
      case hkRed:
        return static_cast<TColor>(0x0000FF);
      case hkGreen:
        return static_cast<TColor>(0x008000);
      case hkBlue:
        return static_cast<TColor>(0xFF0000);
      case hkGray:
        return fGrayColor;
      default:
        return HueColor(static_cast<int32_t>(static_cast<double>(level) / n * 360));
    }
  };
  // Maps a column to a level by truncation. As x stays below w, the result stays below n and is a
  // valid index. A graph narrower than n skips levels: with w = 128 and n = 256 just the even ones
  // are drawn.
  const auto level = [&](int32_t x) {
    return static_cast<int32_t>(static_cast<double>(x) / w * n);
  };
  // Filled lines run through both blocks: first columns in a colour mixed with the background,
  // then the outline in full colour over them, so this order must stay.
  if (fStyle == hsBars || fStyle == hsFilledLines) {
    for (int32_t x = 0; x < w; ++x) {
      const int32_t i = level(x);
      for (THistogramKindItem k : kKinds) {
        if (!fKind.Contains(k)) continue;
        TColor pen = penFor(k, i);
        if (fStyle == hsFilledLines) pen = KQAverageColor(pen, fBackground);
        canvas.Pen()->Color = pen;
        const uint32_t c = Count(Histogram[static_cast<size_t>(i)], k);
        int32_t b = RoundInt(static_cast<double>(c) / o * h);
        // A rare level must not vanish: a count of 1 against a maximum of 10000 rounds to 0 pixels
        // and is raised to 1.
        if (c != 0) b = std::max(b, 1);
        canvas.MoveTo(x0 + x, h - 1);
        canvas.LineTo(x0 + x, fStyle == hsFilledLines ? h - b : h - b - 1);
      }
    }
  }
  if (fStyle == hsLines || fStyle == hsFilledLines) {
    for (THistogramKindItem k : kKinds) {
      if (!fKind.Contains(k)) continue;
      canvas.Pen()->Color = penFor(k, 0);
      canvas.MoveTo(x0, h - 1);
      for (int32_t x = 0; x < w; ++x) {
        const int32_t i = level(x);
        // Hue changes its colour from column to column; the other kinds keep the pen set before
        // the loop.
        if (k == hkHue) canvas.Pen()->Color = penFor(k, i);
        const uint32_t c = Count(Histogram[static_cast<size_t>(i)], k);
        canvas.LineTo(x0 + x, h - RoundInt(static_cast<double>(c) / o * h));
      }
    }
  }
  Invalidate();
}

void THistogramBox::Paint() {
  TCanvas* c = Canvas();
  c->Draw(0, 0, fSurface.get());
  // A marker left of the graph counts as not set; this covers the -1 written when the selection is
  // cleared.
  if (fMouse == mhNone || fMarker[0] < fX0) return;
  c->Pen()->Color = fSelectionColor;
  c->Pen()->Mode = pmCopy;
  c->Pen()->Style = psSolid;
  if (fMouse == mhSelectValue) {
    c->MoveTo(fMarker[0], 0);
    c->LineTo(fMarker[0], Height());
    return;
  }
  // The user may drag one marker past the other. Swapping the held flags along with the positions
  // keeps the drag on the same marker.
  if (fMarker[1] < fMarker[0]) {
    std::swap(fMarker[0], fMarker[1]);
    std::swap(fHeld[0], fHeld[1]);
  }
  c->Brush()->Color = fSelectionColor;
  c->FrameRect(TRect{fMarker[0], 0, fMarker[1] + 1, Height()});
}

// ---------------------------------------------------------------- marked levels

int32_t THistogramBox::LevelMax() const {
  return fKind == THistogramKind{hkHue} ? 359 : 255;
}

int32_t THistogramBox::GraphWidth() const {
  return Width() - fX0 - 1;
}

int32_t THistogramBox::MarkerLevel(int32_t Marker) const {
  // Without a graph width there is no level to read.
  if (Marker < 0 || GraphWidth() <= 0) return -1;
  // With Width 256 and fX0 40 the graph width is 215, so a marker at 147 reads 255 * 107 / 215,
  // rounded to 127. MarkerAt turns 127 back into 147.
  return MulDiv(LevelMax(), Marker - fX0, GraphWidth());
}

int32_t THistogramBox::MarkerAt(int32_t Level) const {
  // A level above LevelMax is held at the control's last column.
  return std::min(fX0 + MulDiv(GraphWidth(), Level, LevelMax()), Width() - 1);
}

int32_t THistogramBox::MinSelected() const {
  return MarkerLevel(fMarker[0]);
}

int32_t THistogramBox::MaxSelected() const {
  return fMouse == mhSelectValue ? MinSelected() : MarkerLevel(fMarker[1]);
}

void THistogramBox::SetMinSelected(int32_t Value) {
  if (Value < 0)
    fMarker[0] = fMarker[1] = -1;
  else
    fMarker[0] = MarkerAt(Value);
  Invalidate();
}

void THistogramBox::SetMaxSelected(int32_t Value) {
  if (Value < 0)
    fMarker[0] = fMarker[1] = -1;
  else
    fMarker[1] = MarkerAt(Value);
  Invalidate();
}

// ---------------------------------------------------------------- mouse

void THistogramBox::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TKQSurfaceControl::MouseDown(Button, Shift, X, Y);
  if (Button != mbLeft || X < fX0 || fMouse == mhNone) return;
  if (fMouse == mhSelectValue) {
    fMarker[0] = X;
    fHeld[0] = true;
  } else {
    // The nearer marker jumps to the click, and a tie goes to the second: with markers at 80 and
    // 120, a click at 100 moves the one at 120.
    const int32_t near = std::abs(X - fMarker[0]) < std::abs(X - fMarker[1]) ? 0 : 1;
    fMarker[near] = X;
    fHeld[near] = true;
    // After a cleared selection the other marker is still -1, and Paint would show nothing; it is
    // put at the graph's left edge, so the range runs from there to the click.
    if (fMarker[1 - near] < fX0) fMarker[1 - near] = fX0;
  }
  Invalidate();
}

void THistogramBox::MouseMove(TShiftState Shift, int X, int Y) {
  TKQSurfaceControl::MouseMove(Shift, X, Y);
  if (fMouse != mhNone) {
    bool held = false;
    for (int k = 0; k < 2; ++k)
      if (fHeld[k]) {
        // The inner maximum keeps the upper bound from falling below fX0, which std::clamp does
        // not allow.
        fMarker[k] = std::clamp(X, fX0, std::max(Width() - 1, fX0));
        held = true;
      }
    if (held) {
      Invalidate();
      if (OnSelectionChanging) OnSelectionChanging(this);
    }
  }
  const bool onMarker =
      X >= fX0 - 1 &&
      (std::abs(X - fMarker[0]) <= 3 || (fMouse == mhSelectRange && std::abs(X - fMarker[1]) <= 3));
  SetCursor(onMarker && fMouse != mhNone ? crHSplit : crDefault);
}

void THistogramBox::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TKQSurfaceControl::MouseUp(Button, Shift, X, Y);
  // Releases that end no drag fire no event. The flags are cleared before the handlers run, so
  // these already see the drag as finished.
  if (!fHeld[0] && !fHeld[1]) return;
  fHeld[0] = fHeld[1] = false;
  Invalidate();
  if (OnSelectionChanging) OnSelectionChanging(this);
  if (OnSelectionChanged) OnSelectionChanged(this);
}
