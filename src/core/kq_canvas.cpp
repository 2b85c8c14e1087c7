/*
 * Draws lines, shapes and text either through a smooth canvas laid over a framework canvas or
 * straight through the framework canvas. A reference-counted global flag, together with the
 * UseGDIPlus setting, decides whether the smooth path may be used, so it has to be bound before
 * pens, brushes and canvases are created. The pen and brush wrappers keep their own copy of
 * colour, width and style, pass changes on to the framework object they follow, and prepare the
 * smooth form beside it. A canvas picks its path once, in its constructor, and its shape methods
 * branch on that choice. Smooth drawings run through one helper that reconciles the framework
 * viewport with the smooth transform and shifts strokes by half a pixel.
 */
#include "core/kq_canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "base/numeric.h"
#include "core/color_helpers.h"
#include "core/settings.h"
#include "platform/bitmap.h"

// ---------------------------------------------------------------- binding

namespace {
bool gSmoothLoaded = false;
// Counts Init calls minus Free calls, including an Init made while the setting is off, so it can
// be above 0 with nothing bound.
int32_t gSmoothRefs = 0;

// Transparency values are stored as given and limited only here: 300 becomes 255 and -5 becomes 0.
uint8_t AlphaByte(int32_t v) {
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}
}  // namespace

bool KQGDIPlusLoaded() {
  return gSmoothLoaded;
}

// The setting is read again at each call, so switching UseGDIPlus off stops smooth state from
// being updated at once, even while the binding stays loaded.
bool KQGDIPlusEnabled() {
  return gSmoothLoaded && GlobalSettings().UseGDIPlus();
}

// The reference is counted before the setting is looked at, so each Init needs its Free whether or
// not it bound anything. A later Init can still bind once the setting is on.
void KQGDIPlusInit() {
  ++gSmoothRefs;
  if (gSmoothLoaded || !GlobalSettings().UseGDIPlus()) return;
  gSmoothLoaded = true;
}

// Only the call that brings the count to exactly 0 unbinds: with two references held, the first
// Free leaves the binding loaded.
void KQGDIPlusFree() {
  --gSmoothRefs;
  if (gSmoothLoaded && gSmoothRefs == 0) gSmoothLoaded = false;
}

int32_t KQGDIPlusRefCount() {
  return gSmoothRefs;
}

void KQGDIPlusUnitStartup() {
  gSmoothLoaded = false;
  gSmoothRefs = 0;
}

// ---------------------------------------------------------------- pen

TKQPen::TKQPen(TPen* Pen)
    : FPen(Pen),
      FColor(Pen ? Pen->Color : 0xFFFFFF),
      FWidth(Pen ? static_cast<float>(Pen->Width) : 1.0f),
      FStyle(Pen ? Pen->Style : psSolid),
      FMode(Pen ? Pen->Mode : pmCopy) {
  if (KQGDIPlusEnabled()) {
    // Must be set before SetStyle and SetLineJoin below, because they touch the smooth pen only
    // when Live() holds. No setter sets it later, so a pen created while the binding is disabled
    // stays without a smooth pen for its whole life.
    FGHandle = true;
    FG = TSmoothPen{};
    FG.Color = SmoothColor();
    FG.Width = FWidth;
    SetStyle(FStyle);
    SetLineJoin(FLineJoin);
  }
}

TKQPen::~TKQPen() = default;

// A clear pen still exists as a smooth pen and is still drawn; alpha 0 is what makes it invisible.
uint32_t TKQPen::SmoothColor() const {
  return KQColorAlphaToARGB(FColor, FStyle == psClear ? 0 : AlphaByte(FTransparency));
}

void TKQPen::SetColor(TColor Value) {
  FColor = Value;
  if (Live()) FG.Color = SmoothColor();
  if (FPen) FPen->Color = Value;
}

void TKQPen::SetTransparency(int32_t Value) {
  FTransparency = Value;
  if (Live()) FG.Color = SmoothColor();
}

void TKQPen::SetWidth(float Value) {
  FWidth = Value;
  if (Live()) FG.Width = Value;
  // The framework pen gets a whole number, while FWidth and the smooth pen keep the fraction.
  if (FPen) FPen->Width = TruncInt(Value);
}

// Leaving psClear only changes the dash: the smooth colour keeps alpha 0
// until Color or Transparency is set again, as callers of this pen expect.
void TKQPen::SetStyle(TPenStyle Value) {
  FStyle = Value;
  if (Live()) {
    if (Value == psClear) {
      FG.Color = SmoothColor();
      FG.Dash = sdSolid;
    } else if (Value == psInsideFrame) {
      FG.Dash = sdSolid;
    } else {
      // The style's number is used directly as the dash number, so the order of the TPenStyle
      // values matters here.
      FG.Dash = static_cast<int>(Value);  // 7 and 8 draw solid
    }
  }
  if (FPen) FPen->Style = Value;
}

void TKQPen::SetMode(TPenMode Value) {
  FMode = Value;
  if (FPen) FPen->Mode = Value;
}

void TKQPen::SetLineJoin(TKQCanvasPenLineJoin Value) {
  FLineJoin = Value;
  if (Live()) FG.LineJoin = static_cast<int>(Value);
}

// ---------------------------------------------------------------- brush

TKQBrush::TKQBrush(TBrush* Brush)
    : FBrush(Brush),
      FColor(Brush ? Brush->Color : 0xFFFFFF),
      FStyle(Brush ? Brush->Style : bsSolid) {
  Build();
}

TKQBrush::~TKQBrush() = default;

// Rebuilds the smooth brush from the stored fields after each change, so a hatch left from an
// earlier style disappears. Unlike the pen, a brush created while the binding was disabled gains
// its smooth form at the next setter call made with it enabled. While disabled, the previous
// smooth brush is left as it was.
void TKQBrush::Build() {
  if (!KQGDIPlusEnabled()) return;
  FGHandle = true;
  FG = TSmoothBrush{};
  FG.Color = KQColorAlphaToARGB(FColor, FStyle == bsClear ? 0 : AlphaByte(FTransparency));
  if (FStyle >= bsHorizontal && FStyle <= bsDiagCross) {
    // Smooth hatch numbers run two below the brush style numbers. The gaps between the hatch lines
    // take the back colour, whose alpha starts at 0, so they stay see-through until
    // SetBackTransparency raises it.
    FG.Hatch = static_cast<int>(FStyle) - 2;
    FG.BackColor = KQColorAlphaToARGB(FBackColor, AlphaByte(FBackTransparency));
  }
}

void TKQBrush::SetColor(TColor Value) {
  FColor = Value;
  Build();
  if (FBrush) FBrush->Color = Value;
}

void TKQBrush::SetBackColor(TColor Value) {
  FBackColor = Value;
  Build();
}

void TKQBrush::SetTransparency(int32_t Value) {
  FTransparency = Value;
  Build();
}

void TKQBrush::SetBackTransparency(int32_t Value) {
  FBackTransparency = Value;
  Build();
}

void TKQBrush::SetStyle(TBrushStyle Value) {
  FStyle = Value;
  Build();
  if (FBrush) FBrush->Style = Value;
}

// ---------------------------------------------------------------- shapes of the smooth path

bool KQEllipseBoxForPen(int32_t& L, int32_t& T, int32_t& R, int32_t& B, float PenWidth) {
  // In 64 bits: boxes may span the whole coordinate range.
  int64_t l = L, t = T, r = R, b = B;
  if (PenWidth != 1.0f) {
    // Half the pen width is the least extent a small box must have. With L = 10, R = 12 and a pen
    // of 6, d is 3: the distance of 1 is too small, so r becomes 13, and then l equals r - d and
    // moves to 7. A box of 10 to 20 with a pen of 4 passes unchanged.
    const auto d = static_cast<int64_t>(Round(PenWidth / 2.0));
    if (l > r) l += d;
    if (l <= r && d >= r - l - 1) r = l + d;
    if (l > r && d >= l - r - 1) r = l - d;
    if (t > b) t += d;
    if (t <= b && d >= b - t - 1) b = t + d;
    if (t > b && d >= t - b - 1) b = t - d;
    if (l == r - d) l -= d;
    if (t == b - d) t -= d;
    if (l > r) {
      l -= d;
      r = r - d + 1;
    }
  }
  // Widening may push an edge past the 32-bit range, so the results are clamped on the way out.
  // They are written back even when the answer is false, and that answer is worked out from the
  // unclamped values.
  auto sat = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  L = sat(l), T = sat(t), R = sat(r), B = sat(b);
  // A box that has collapsed (only thin pens get here) draws nothing.
  return r - l - 1 >= 0 && b - t - 1 >= 0;
}

TSmoothPath KQRoundRectPath(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3,
                            int32_t Y3) {
  KQOrderRect(X1, Y1, X2, Y2);
  // Sizes in 64 bits: a box may span the whole coordinate range.
  int64_t w = int64_t{X2} - X1, h = int64_t{Y2} - Y1;
  // X3 and Y3 are the full width and height of the corner ellipse, held to the size of the box: a
  // corner of 30 in a box 10 wide becomes 10.
  const int64_t a = std::min<int64_t>(X3, w), b = std::min<int64_t>(Y3, h);
  TSmoothPath path;
  path.AddArc(X1, Y1, a, b, 180, 90);
  int64_t a2 = a, b2 = b;
  // The wider arc and the reduced w cancel out at the right edge. For a box from 0 to 100 with a =
  // 20, the right arcs start at 99 - 20 - 1 = 78 and end at 78 + 21 = 99; a corner of 10 gives 89
  // + 10 = 99 as well. Changing one without the other would move that edge. The height below works
  // the same way.
  if (a == 20) {
    a2 = 21;
    --w;
  }
  if (b == 20) {
    b2 = 21;
    --h;
  }
  // The corners follow clockwise from the top left, each arc starting at the angle where the one
  // before ended.
  path.AddArc(X1 + w - a - 1, Y1, a2, b2, 270, 90);
  path.AddArc(X1 + w - a - 1, Y1 + h - b - 1, a2, b2, 0, 90);
  path.AddArc(X1, Y1 + h - b - 1, a2, b2, 90, 90);
  path.CloseFigure();
  return path;
}

// ---------------------------------------------------------------- canvas

TKQCanvas::TKQCanvas(TCanvas* Canvas, bool AntiAlias, bool UseGDIPlus, TBitmap* /*Bitmap*/)
    : FCanvas(Canvas) {
  if (!Canvas) throw EKQException("Cannot create TKQCanvas. GdipCreateFromHDC failed.");
  FPen = std::make_unique<TKQPen>(Canvas->Pen());
  FBrush = std::make_unique<TKQBrush>(Canvas->Brush());
  // Fixed for the life of the canvas: FGraphics exists exactly when this is true, and Smooth
  // relies on that.
  FUseGDIPlus = UseGDIPlus && KQGDIPlusEnabled();
  if (FUseGDIPlus) FGraphics = std::make_unique<TSmoothCanvas>(*Canvas);
  // Has to come after FGraphics is created, since the mode is passed on to it.
  SetSmoothingMode(AntiAlias ? kqsmAntialias : kqsmBestPerformance);
}

TKQCanvas::~TKQCanvas() {
  // Runs before the members are destroyed, so the handler can still reach the pen and brush
  // wrappers.
  if (OnDestroy) OnDestroy(this);
}

void TKQCanvas::SetSmoothingMode(TKQCanvasSmoothingMode Value) {
  FSmoothingMode = Value;
  if (FGraphics) FGraphics->Antialias = Value == kqsmAntialias || Value == kqsmBestRenderingQuality;
}

// Runs one smooth drawing: without the viewport moves of Translate (the
// transform holds them) and, for strokes, half a device pixel right and down.
template <typename F>
void TKQCanvas::Smooth(bool stroke, F&& draw) {
  // Callers must have checked FUseGDIPlus, as there is no FGraphics otherwise.
  TSmoothCanvas& g = *FGraphics;
  const TPoint org = FCanvas->ViewportOrg();
  // Translate moves both the viewport and the smooth transform, so leaving the viewport as it is
  // would count the move twice. After Translate(5, 0) the origin goes back by 5 for the drawing
  // and is restored afterwards for text drawn by the framework.
  FCanvas->SetViewportOrg(org.X - fShiftX, org.Y - fShiftY);
  double ux = 0, uy = 0;
  if (stroke) {
    // The half pixel must point right and down on the device, so it is turned back by the current
    // rotation first. At 90 degrees ux is 0.5 and uy is -0.5, which the rotation turns into (0.5,
    // 0.5).
    const double a = fRotation * std::numbers::pi / 180;
    ux = 0.5 * std::cos(a) + 0.5 * std::sin(a);
    uy = 0.5 * std::cos(a) - 0.5 * std::sin(a);
    g.Translate(ux, uy);
  }
  draw(g);
  if (stroke) g.Translate(-ux, -uy);
  FCanvas->SetViewportOrg(org.X, org.Y);
}

void TKQCanvas::MoveTo(int32_t X, int32_t Y) {
  FPenPos = {X, Y};
  if (!FUseGDIPlus) FCanvas->MoveTo(X, Y);
}

void TKQCanvas::LineTo(int32_t X, int32_t Y) {
  if (FUseGDIPlus) {
    if (FPen->HasSmoothPen())
      Smooth(true,
             [&](TSmoothCanvas& g) { g.DrawLine(FPen->SmoothPen(), FPenPos.X, FPenPos.Y, X, Y); });
    // The position advances even when there is no smooth pen to draw with, so the next segment
    // starts in the right place.
    FPenPos = {X, Y};
  } else {
    FCanvas->LineTo(X, Y);
  }
}

void TKQCanvas::DrawLine(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  if (FUseGDIPlus) {
    if (FPen->HasSmoothPen())
      Smooth(true, [&](TSmoothCanvas& g) { g.DrawLine(FPen->SmoothPen(), X1, Y1, X2, Y2); });
  } else {
    // A polygon of two points draws the line without calling MoveTo or LineTo, so FPenPos is not
    // involved.
    const TPoint pts[2] = {{X1, Y1}, {X2, Y2}};
    FCanvas->Polygon(pts, 2);
  }
}

void TKQCanvas::DrawLinesPath(const TKQ2DPoint* Points, int32_t Count) {
  if (!Points || Count < 2) return;
  if (FUseGDIPlus) {
    if (FPen->HasSmoothPen())
      Smooth(true, [&](TSmoothCanvas& g) { g.DrawLines(FPen->SmoothPen(), Points, Count); });
  } else {
    std::vector<TPoint> pts(static_cast<size_t>(Count));
    // The framework canvas takes whole pixels, so fractions survive only on the smooth path.
    for (int32_t i = 0; i < Count; ++i) pts[i] = {RoundInt(Points[i].X), RoundInt(Points[i].Y)};
    FCanvas->Polyline(pts.data(), Count);
  }
}

void TKQCanvas::FillRect(const TRect& Rect) {
  if (FUseGDIPlus) {
    int32_t l = Rect.Left, t = Rect.Top, r = Rect.Right, b = Rect.Bottom;
    KQOrderRect(l, t, r, b);
    if (FBrush->HasSmoothBrush())
      Smooth(false, [&](TSmoothCanvas& g) {
        g.FillRectangle(FBrush->SmoothBrush(), l, t, static_cast<double>(r) - l - 1,
                        static_cast<double>(b) - t - 1);
      });
  } else {
    FCanvas->FillRect(Rect);
  }
}

void TKQCanvas::Rectangle(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  if (FUseGDIPlus) {
    KQOrderRect(X1, Y1, X2, Y2);
    // Converted to double before subtracting, so a box over the whole coordinate range cannot
    // overflow. For 10 to 20 the size is 9; with the half pixel of Smooth the outline runs from
    // 10.5 to 19.5, and a pen of width 1 covers pixels 10 and 19. The fill goes first so that the
    // outline stays on top.
    const double w = static_cast<double>(X2) - X1 - 1, h = static_cast<double>(Y2) - Y1 - 1;
    if (FBrush->HasSmoothBrush())
      Smooth(false,
             [&](TSmoothCanvas& g) { g.FillRectangle(FBrush->SmoothBrush(), X1, Y1, w, h); });
    if (FPen->HasSmoothPen())
      Smooth(true, [&](TSmoothCanvas& g) { g.DrawRectangle(FPen->SmoothPen(), X1, Y1, w, h); });
  } else {
    FCanvas->Rectangle(X1, Y1, X2, Y2);
  }
}

void TKQCanvas::Ellipse(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  if (FUseGDIPlus) {
    // Adjusts the local copies of the corners, so the fill and the outline share the same box. A
    // collapsed box skips both.
    if (!KQEllipseBoxForPen(X1, Y1, X2, Y2, FPen->Width())) return;
    const double w = static_cast<double>(X2) - X1 - 1, h = static_cast<double>(Y2) - Y1 - 1;
    if (FBrush->HasSmoothBrush())
      Smooth(false, [&](TSmoothCanvas& g) { g.FillEllipse(FBrush->SmoothBrush(), X1, Y1, w, h); });
    if (FPen->HasSmoothPen())
      Smooth(true, [&](TSmoothCanvas& g) { g.DrawEllipse(FPen->SmoothPen(), X1, Y1, w, h); });
  } else {
    FCanvas->Ellipse(X1, Y1, X2, Y2);
  }
}

void TKQCanvas::Polygon(const TPoint* Points, int32_t Count) {
  if (!Points || Count <= 0) return;
  if (FUseGDIPlus) {
    // The outline comes first here, so an opaque fill covers the inner part of a wide outline.
    // Rectangle, Ellipse and RoundRect use the opposite order, and swapping it changes the
    // picture.
    if (FPen->HasSmoothPen())
      Smooth(true, [&](TSmoothCanvas& g) { g.DrawPolygon(FPen->SmoothPen(), Points, Count); });
    if (FBrush->HasSmoothBrush())
      Smooth(false, [&](TSmoothCanvas& g) { g.FillPolygon(FBrush->SmoothBrush(), Points, Count); });
  } else {
    FCanvas->Polygon(Points, Count);
  }
}

void TKQCanvas::Polyline(const TPoint* Points, int32_t Count) {
  if (!Points || Count <= 0) return;
  if (FUseGDIPlus) {
    // The smooth DrawLines takes floating-point points, hence the copy.
    std::vector<TKQ2DPoint> pts(static_cast<size_t>(Count));
    for (int32_t i = 0; i < Count; ++i)
      pts[i] = {static_cast<double>(Points[i].X), static_cast<double>(Points[i].Y)};
    if (FPen->HasSmoothPen())
      Smooth(true, [&](TSmoothCanvas& g) { g.DrawLines(FPen->SmoothPen(), pts.data(), Count); });
  } else {
    FCanvas->Polyline(Points, Count);
  }
}

void TKQCanvas::Pie(float X, float Y, float Width, float Height, float StartAngle,
                    float SweepAngle) {
  if (!FUseGDIPlus) return;
  if (FPen->HasSmoothPen())
    Smooth(true, [&](TSmoothCanvas& g) {
      g.DrawPie(FPen->SmoothPen(), X, Y, Width, Height, StartAngle, SweepAngle);
    });
  if (FBrush->HasSmoothBrush())
    Smooth(false, [&](TSmoothCanvas& g) {
      g.FillPie(FBrush->SmoothBrush(), X, Y, Width, Height, StartAngle, SweepAngle);
    });
}

namespace {
// The smooth form of Arc and Pie: the box's size, and the start and sweep
// from the radial through (X4, Y4) clockwise round to the radial through (X3, Y3).
struct TArcShape {
  double w, h, start, sweep;
};

TArcShape ArcShape(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3,
                   int32_t X4, int32_t Y4) {
  // The sum of two coordinates needs 33 bits; its half fits again.
  const auto cx = static_cast<int32_t>((int64_t{X1} + X2) / 2);
  const auto cy = static_cast<int32_t>((int64_t{Y1} + Y2) / 2);
  // Both sizes include the far edge: 10 to 20 gives 11, where Rectangle uses 9. The start angle is
  // negated because the smooth path counts clockwise. Only the start is narrowed to float; the
  // sweep keeps double precision.
  return {static_cast<double>(X2) - X1 + 1, static_cast<double>(Y2) - Y1 + 1,
          -static_cast<double>(
              static_cast<float>(KQLineAngle(cx, cy, X4, Y4) * 180 / std::numbers::pi)),
          KQVertexAngle(X3, Y3, cx, cy, X4, Y4) * 180 / std::numbers::pi};
}
}  // namespace

void TKQCanvas::Pie(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3,
                    int32_t X4, int32_t Y4) {
  if (!FUseGDIPlus) {
    FCanvas->Pie(X1, Y1, X2, Y2, X3, Y3, X4, Y4);
    return;
  }
  const TArcShape a = ArcShape(X1, Y1, X2, Y2, X3, Y3, X4, Y4);
  if (FPen->HasSmoothPen())
    Smooth(true, [&](TSmoothCanvas& g) {
      g.DrawPie(FPen->SmoothPen(), X1, Y1, a.w, a.h, a.start, a.sweep);
    });
  if (FBrush->HasSmoothBrush())
    Smooth(false, [&](TSmoothCanvas& g) {
      g.FillPie(FBrush->SmoothBrush(), X1, Y1, a.w, a.h, a.start, a.sweep);
    });
}

void TKQCanvas::Arc(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3,
                    int32_t X4, int32_t Y4) {
  if (!FUseGDIPlus) {
    FCanvas->Arc(X1, Y1, X2, Y2, X3, Y3, X4, Y4);
    return;
  }
  const TArcShape a = ArcShape(X1, Y1, X2, Y2, X3, Y3, X4, Y4);
  if (FPen->HasSmoothPen())
    Smooth(true, [&](TSmoothCanvas& g) {
      g.DrawArc(FPen->SmoothPen(), X1, Y1, a.w, a.h, a.start, a.sweep);
    });
}

void TKQCanvas::RoundRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3) {
  if (!FUseGDIPlus) {
    FCanvas->RoundRect(X1, Y1, X2, Y2, X3, Y3);
    return;
  }
  const TSmoothPath path = KQRoundRectPath(X1, Y1, X2, Y2, X3, Y3);
  if (FBrush->HasSmoothBrush())
    Smooth(false, [&](TSmoothCanvas& g) { g.FillPath(FBrush->SmoothBrush(), path); });
  if (FPen->HasSmoothPen())
    Smooth(true, [&](TSmoothCanvas& g) { g.DrawPath(FPen->SmoothPen(), path); });
}

void TKQCanvas::TextOut(int32_t X, int32_t Y, const std::string& Text) {
  FCanvas->TextOut(X, Y, Text);
}

TSize TKQCanvas::TextExtent(const std::string& Text) {
  return FCanvas->TextExtent(Text);
}

void TKQCanvas::TextRect(const TRect& Rect, int32_t X, int32_t Y, const std::string& Text) {
  uint32_t options = ETO_CLIPPED;
  // Tests the wrapper's own copy of the style, so a style set directly on the framework brush is
  // not noticed here.
  if (FBrush->Style() != bsClear) options |= ETO_OPAQUE;
  FCanvas->TextRect(Rect, X, Y, Text, options);
}

void TKQCanvas::TextRectEx(const TRect& Rect, int32_t X, int32_t Y, const std::string& Text) {
  FCanvas->TextRect(Rect, X, Y, Text, ETO_CLIPPED);
}

void TKQCanvas::DrawText(const std::string& Text, const TRect& BoundingRect) {
  const TRect& r = BoundingRect;
  if (!FUseGDIPlus) {
    // BoundingRect includes its right and bottom edges while the clip rectangle does not, hence
    // the added 1.
    FCanvas->TextRect(TRect{r.Left, r.Top, r.Right + 1, r.Bottom + 1}, r.Left, r.Top, Text,
                      ETO_CLIPPED);
    return;
  }
  // The smooth text is painted with the brush, so without a smooth brush there is nothing to draw
  // it with.
  if (!FBrush->HasSmoothBrush()) return;
  Smooth(false, [&](TSmoothCanvas& g) {
    g.DrawString(Text, *FCanvas->Font(), r.Left, r.Top, static_cast<double>(r.Right) - r.Left + 1,
                 static_cast<double>(r.Bottom) - r.Top + 1, FBrush->SmoothBrush());
  });
}

void TKQCanvas::SetCompositingMode(TKQCanvasCompositingMode Mode,
                                   TKQCanvasCompositingQuality /*Quality*/) {
  if (FGraphics) FGraphics->SourceCopy = Mode == kqCompositingModeSourceCopy;
}

void TKQCanvas::Rotate(double Angle) {
  if (!FGraphics) return;
  FGraphics->Rotate(Angle);
  // Kept in step with the transform, because Smooth needs the total angle to aim its half pixel.
  fRotation += Angle;
}

void TKQCanvas::Translate(double dx, double dy) {
  const int32_t ix = TruncInt(dx), iy = TruncInt(dy);
  if (FGraphics) {
    FGraphics->Translate(dx, dy);
    // Only the whole part that also goes to the viewport is recorded, since that is what Smooth
    // takes out again; the smooth transform keeps the fraction. Without FGraphics nothing needs
    // taking out, so only the viewport moves.
    fShiftX += ix;
    fShiftY += iy;
  }
  FCanvas->OffsetViewportOrg(ix, iy);
}

void TKQCanvas::ResetTransform() {
  if (!FGraphics) return;
  FGraphics->ResetTransform();
  // Otherwise Smooth would turn its half pixel by a rotation that is no longer there.
  fRotation = 0;
}

// ---------------------------------------------------------------- empty canvas

struct TKQEmptyCanvas::Holder {
  Holder() {
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(0, 0);
  }
  // Must stay declared before canvas, whose initialiser takes its address.
  TBitmap bitmap;
  TCanvas canvas{&bitmap};
};

// The base class needs a canvas when it is constructed, before any member of this class exists, so
// the holder is created first and handed to the private constructor.
TKQEmptyCanvas::TKQEmptyCanvas() : TKQEmptyCanvas(std::make_unique<Holder>()) {}

// The base reads h->canvas before h is moved into fHolder. The move transfers only ownership, so
// the canvas pointer held by the base stays the same.
TKQEmptyCanvas::TKQEmptyCanvas(std::unique_ptr<Holder> h)
    : TKQCanvas(&h->canvas, true, true), fHolder(std::move(h)) {}

TKQEmptyCanvas::~TKQEmptyCanvas() = default;
