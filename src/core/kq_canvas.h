#pragma once

// The library's anti-aliased canvas: shapes and text drawn with smoothing
// and partial transparency over a framework canvas, or through the plain
// framework canvas when the smooth path is switched off.
//
// The smooth path (the platform's TSmoothCanvas) is "bound" by reference
// counting: KQGDIPlusInit takes a reference and binds it while the global
// setting UseGDIPlus is on; KQGDIPlusFree releases one. A canvas decides at
// creation whether it draws smoothly; pens and brushes build their smooth
// state while the binding is enabled.
//
// Geometry of the smooth path: pixel (x, y) is the square [x, x + 1) x
// [y, y + 1); fills cover their exact area, so FillRect (10, 10, 20, 20)
// covers pixels 10..18. Strokes are centred half a pixel further right and
// down, so a one-pixel line through integer coordinates covers whole pixels
// (as devices with pixel centres on integer coordinates draw it). Angles are
// degrees, clockwise on the screen.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/export.h"

#include "core/defs.h"
#include "core/geometry.h"
#include "platform/canvas.h"
#include "platform/canvas_smooth.h"
#include "platform/graphics.h"

class TBitmap;

enum TKQCanvasSmoothingMode : int {
  kqsmInvalid,
  kqsmDefault,
  kqsmBestPerformance,
  kqsmBestRenderingQuality,
  kqsmNone,
  kqsmAntialias,
};
enum TKQCanvasPenLineJoin : int { kqljMiter, kqljBevel, kqljRound, kqljMiterClipped };
enum TKQCanvasCompositingMode : int { kqCompositingModeSourceOver, kqCompositingModeSourceCopy };
enum TKQCanvasCompositingQuality : int {
  kqCompositingQualityDefault,
  kqCompositingQualityHighSpeed,
  kqCompositingQualityHighQuality,
  kqCompositingQualityGammaCorrected,
  kqCompositingQualityAssumeLinear,
};

// ---------------------------------------------------------------- binding
KQ_API bool KQGDIPlusLoaded();
// UseGDIPlus is on and the binding is loaded.
KQ_API bool KQGDIPlusEnabled();
KQ_API void KQGDIPlusInit();
KQ_API void KQGDIPlusFree();
// The reference count (may go below 0 after unbalanced frees).
KQ_API int32_t KQGDIPlusRefCount();
// Unit start-up: nothing bound, count 0.
KQ_API void KQGDIPlusUnitStartup();

// ---------------------------------------------------------------- pen and brush
class KQ_API TKQPen : public TObject {
 public:
  // Follows Pen (not owned; may be null).
  explicit TKQPen(TPen* Pen);
  ~TKQPen() override;

  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  // Alpha of the smooth colour: 255 opaque, 0 invisible.
  int32_t Transparency() const { return FTransparency; }
  void SetTransparency(int32_t Value);
  float Width() const { return FWidth; }
  void SetWidth(float Value);
  TPenStyle Style() const { return FStyle; }
  void SetStyle(TPenStyle Value);
  TPenMode Mode() const { return FMode; }
  void SetMode(TPenMode Value);
  TKQCanvasPenLineJoin LineJoin() const { return FLineJoin; }
  void SetLineJoin(TKQCanvasPenLineJoin Value);
  // The framework pen followed (nullptr without one).
  TPen* Handle() const { return FPen; }

  // The smooth pen as last sent; only meaningful when HasSmoothPen().
  bool HasSmoothPen() const { return FGHandle; }
  const TSmoothPen& SmoothPen() const { return FG; }

 private:
  uint32_t SmoothColor() const;
  bool Live() const { return FGHandle && KQGDIPlusEnabled(); }

  bool FGHandle = false;
  TSmoothPen FG;
  TPen* FPen;
  TColor FColor;
  int32_t FTransparency = 255;
  float FWidth;
  TPenStyle FStyle;
  TPenMode FMode;
  TKQCanvasPenLineJoin FLineJoin = kqljMiter;
};

class KQ_API TKQBrush : public TObject {
 public:
  explicit TKQBrush(TBrush* Brush);
  ~TKQBrush() override;

  TBitmap* Bitmap() const { return FBrush ? FBrush->Bitmap : nullptr; }
  void SetBitmap(TBitmap* Value) {
    if (FBrush) FBrush->Bitmap = Value;
  }
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  TColor BackColor() const { return FBackColor; }
  void SetBackColor(TColor Value);
  int32_t Transparency() const { return FTransparency; }
  void SetTransparency(int32_t Value);
  int32_t BackTransparency() const { return FBackTransparency; }
  void SetBackTransparency(int32_t Value);
  TBrushStyle Style() const { return FStyle; }
  void SetStyle(TBrushStyle Value);

  bool HasSmoothBrush() const { return FGHandle; }
  const TSmoothBrush& SmoothBrush() const { return FG; }

 private:
  void Build();

  bool FGHandle = false;
  TSmoothBrush FG;
  TBrush* FBrush;
  TColor FColor;
  int32_t FTransparency = 255;
  TColor FBackColor = 0;
  int32_t FBackTransparency = 0;
  TBrushStyle FStyle;
};

// ---------------------------------------------------------------- canvas
class KQ_API TKQCanvas : public TObject {
 public:
  // Draws on Canvas (not owned). EKQException "Cannot create TKQCanvas.
  // GdipCreateFromHDC failed." without a canvas. Bitmap, when given, is the
  // framework bitmap behind Canvas.
  TKQCanvas(TCanvas* Canvas, bool AntiAlias, bool UseGDIPlus, TBitmap* Bitmap = nullptr);
  // Fires OnDestroy first.
  ~TKQCanvas() override;

  TKQCanvasSmoothingMode SmoothingMode() const { return FSmoothingMode; }
  void SetSmoothingMode(TKQCanvasSmoothingMode Value);
  TPoint PenPos() const { return FPenPos; }
  void SetPenPos(TPoint Value) { MoveTo(Value.X, Value.Y); }
  TKQPen* Pen() { return FPen.get(); }
  TKQBrush* Brush() { return FBrush.get(); }
  TCanvas* Handle() { return FCanvas; }
  TFont* Font() { return FCanvas->Font(); }
  TCanvas* GDICanvas() { return FCanvas; }
  bool UseGDIPlus() const { return FUseGDIPlus; }
  TNotifyEvent OnDestroy;
  TObject* ROIBitmap() const { return FROIBitmap; }
  void SetROIBitmap(TObject* Value) { FROIBitmap = Value; }

  void MoveTo(int32_t X, int32_t Y);
  void LineTo(int32_t X, int32_t Y);
  void DrawLine(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
  void DrawLinesPath(const TKQ2DPoint* Points, int32_t Count);
  void DrawLinesPath(const std::vector<TKQ2DPoint>& Points) {
    DrawLinesPath(Points.data(), static_cast<int32_t>(Points.size()));
  }
  void FillRect(const TRect& Rect);
  void Rectangle(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
  void Rectangle(const TRect& Rect) { Rectangle(Rect.Left, Rect.Top, Rect.Right, Rect.Bottom); }
  void Ellipse(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
  void Ellipse(const TRect& Rect) { Ellipse(Rect.Left, Rect.Top, Rect.Right, Rect.Bottom); }
  void Polygon(const TPoint* Points, int32_t Count);
  void Polyline(const TPoint* Points, int32_t Count);
  // Angles in degrees; draws nothing on the framework path.
  void Pie(float X, float Y, float Width, float Height, float StartAngle, float SweepAngle);
  void Pie(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3, int32_t X4,
           int32_t Y4);
  void Arc(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3, int32_t X4,
           int32_t Y4);
  void RoundRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3);
  // Text always goes through the framework canvas.
  void TextOut(int32_t X, int32_t Y, const std::string& Text);
  void TextOut2(int32_t X, int32_t Y, const std::string& Text) { TextOut(X, Y, Text); }
  TSize TextExtent(const std::string& Text);
  int32_t TextWidth(const std::string& Text) { return TextExtent(Text).cx; }
  int32_t TextHeight(const std::string& Text) { return TextExtent(Text).cy; }
  // Clipped to Rect; TextRect also fills Rect unless the brush is clear.
  void TextRect(const TRect& Rect, int32_t X, int32_t Y, const std::string& Text);
  void TextRectEx(const TRect& Rect, int32_t X, int32_t Y, const std::string& Text);
  // Smoothed text wrapped inside the inclusive rectangle; on the framework
  // path plain text clipped to it.
  void DrawText(const std::string& Text, const TRect& BoundingRect);
  void SetCompositingMode(TKQCanvasCompositingMode Mode, TKQCanvasCompositingQuality Quality);
  void Rotate(double Angle);
  void Translate(double dx, double dy);
  void ResetTransform();

 private:
  friend class TKQStrokeScope;
  template <typename F>
  void Smooth(bool stroke, F&& draw);

  TKQCanvasSmoothingMode FSmoothingMode = kqsmDefault;
  std::unique_ptr<TSmoothCanvas> FGraphics;
  TCanvas* FCanvas;
  std::unique_ptr<TKQPen> FPen;
  TPoint FPenPos;
  std::unique_ptr<TKQBrush> FBrush;
  bool FUseGDIPlus = false;
  TObject* FROIBitmap = nullptr;
  // The viewport moves that Translate added; the smooth path has them in its
  // own transform already.
  int32_t fShiftX = 0, fShiftY = 0;
  double fRotation = 0;  // degrees since the last reset
};

// A canvas on a private empty bitmap, for measuring text.
class KQ_API TKQEmptyCanvas : public TKQCanvas {
 public:
  TKQEmptyCanvas();
  ~TKQEmptyCanvas() override;

 private:
  struct Holder;
  explicit TKQEmptyCanvas(std::unique_ptr<Holder> h);
  std::unique_ptr<Holder> fHolder;
};

// The ellipse box the smooth path draws for a pen of PenWidth (box corners as
// passed, not put in order). False when the box has collapsed and nothing is drawn.
KQ_API bool KQEllipseBoxForPen(int32_t& L, int32_t& T, int32_t& R, int32_t& B, float PenWidth);
// The closed path of RoundRect on the smooth path.
KQ_API TSmoothPath KQRoundRectPath(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3);
