#pragma once

// The framework canvas: a device-context-like drawing surface over any pixel
// target (a framework bitmap, a window's surface, a printer page).
//
// Integer conventions (exact; the tests rely on them):
// - Pixel (x, y) is the unit square [x, x + 1) x [y, y + 1), row 0 at the top,
//   y growing downwards; nothing is flipped anywhere in the platform.
// - Shapes given by a box (Left, Top, Right, Bottom) cover the pixels
//   Left..Right - 1 and Top..Bottom - 1 (corners in any order); curved shapes
//   take the pixels whose centres lie inside (see region.h).
// - A 1-pixel line from (x1, y1) to (x2, y2) sets the pixels LineDDA visits:
//   every point but the end point (raster.h). LineTo therefore never touches
//   its end point, so a polyline drawn with a not-pen inverts each pixel once.
// - Closed shapes draw their pen inside the box (as psInsideFrame): the
//   outline is the shape minus the shape inset by the pen width, the brush
//   fills the inset shape. With psClear the fill covers the box less its
//   last column and row, as the system's device contexts do.
// - Angles of Arc, Chord and Pie run counter-clockwise as seen on the screen,
//   from the radial through (X3, Y3) to the radial through (X4, Y4); equal
//   radials give the whole ellipse.
// - The pen mode (the binary raster operation) applies to the pen and to the
//   brush of Rectangle, Ellipse, RoundRect, Polygon, Chord and Pie; FillRect,
//   FillRgn, text and the copies ignore it.
// - Hatch patterns are 8 x 8 and anchored at the target's (0, 0): horizontal
//   on rows y mod 8 = 0, vertical on columns x mod 8 = 0, forward diagonal
//   (\) where (x - y) mod 8 = 0, backward diagonal (/) where (x + y) mod 8 = 0.
//   Hatch and bitmap brushes paint only their lines; the gaps stay.
// - Dashed pens (1 pixel wide: dash 18 on 6 off, dot 3/3, dash-dot 9/6/3/6,
//   dash-dot-dot 9/3/3/3/3/3) paint their gaps in the brush colour when the
//   brush is solid, else leave them. Wider pens are solid. psUserStyle and
//   psAlternate draw as psSolid.
// - The viewport origin is added to every logical coordinate; clip regions
//   are in device (target) coordinates.
// - Text: (X, Y) is the top-left corner of the text cell; a solid brush fills
//   the cell behind the glyphs. Fonts come through fontconfig; Size is in
//   points at 96 pixels per inch.

#include <cstdint>
#include <memory>
#include <string>

#include "base/export.h"
#include "platform/canvas_target.h"
#include "platform/graphics.h"
#include "platform/region.h"

// What text on a canvas (and TPictrelProc::TextOut) raises where no font can
// be had: no TApplication, or no windowing module.
inline constexpr const char* kKQTextNeedsApplication =
    "Text needs the application: make a TApplication before drawing text";
// What it raises on another thread than the main one while the windowing
// system, which only the main thread may start, has not started.
inline constexpr const char* kKQTextNeedsMainThread =
    "Text on another thread needs the windowing system started: draw text or show a window on "
    "the main thread first";

class TBitmap;
class TKQQtTextLine;

// A line of text laid out whole in a canvas's font (TCanvas::LayOutLine): right-to-left runs in
// their visual order, marks shaped with their base letters. Positions count the UTF-16 units of
// the text laid out; x runs from the line's left edge, in pixels with fractions, so that lines
// laid out apart where the text allows it add up to the line laid out whole.
class KQ_API TTextLine {
 public:
  TTextLine(const TTextLine&) = delete;
  TTextLine& operator=(const TTextLine&) = delete;
  ~TTextLine();
  // Where a line drawn beside this one starts.
  double Width() const;
  // The caret's x at Pos, and the caret position nearest X.
  double CursorX(int32_t Pos) const;
  int32_t CursorAt(double X) const;
  // The caret position one character cluster after or before Pos (a letter with its marks).
  int32_t NextCursor(int32_t Pos) const;
  int32_t PreviousCursor(int32_t Pos) const;

 private:
  friend class TCanvas;
  explicit TTextLine(TKQQtTextLine* Line) : line_(Line) {}
  TKQQtTextLine* line_;
};

// ExtTextOut options of TextRect.
constexpr uint32_t ETO_OPAQUE = 2;
constexpr uint32_t ETO_CLIPPED = 4;

// Text alignment (SetTextAlign): horizontal TA_LEFT, TA_RIGHT or TA_CENTER,
// vertical TA_TOP, TA_BOTTOM or TA_BASELINE, or-ed together.
constexpr uint32_t TA_LEFT = 0;
constexpr uint32_t TA_TOP = 0;
constexpr uint32_t TA_RIGHT = 2;
constexpr uint32_t TA_CENTER = 6;
constexpr uint32_t TA_BOTTOM = 8;
constexpr uint32_t TA_BASELINE = 24;
constexpr uint32_t GDI_ERROR = 0xFFFFFFFF;

// The metrics of the canvas's font, in pixels: Height = Ascent + Descent (the
// cell), InternalLeading = the cell less the character height (the em).
struct KQ_API TTextMetric {
  int32_t tmHeight = 0;
  int32_t tmAscent = 0;
  int32_t tmDescent = 0;
  int32_t tmInternalLeading = 0;
  int32_t tmExternalLeading = 0;
  int32_t tmAveCharWidth = 0;
  int32_t tmMaxCharWidth = 0;
};

// Stretch modes.
constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;

// The value Pixels() answers outside the target or the clip region.
constexpr TColor CLR_INVALID = static_cast<TColor>(0xFFFFFFFF);

class KQ_API TCanvas : public TObject {
 public:
  TCanvas();                                // no target yet: draws nothing, measures text
  explicit TCanvas(TCanvasTarget* Target);  // not owned
  explicit TCanvas(TBitmap* Bitmap);        // not owned
  ~TCanvas() override;

  void SetTarget(TCanvasTarget* Target);
  void SetBitmap(TBitmap* Bitmap);
  TCanvasTarget* Target() const { return target_; }

  TPen* Pen() { return &pen_; }
  TBrush* Brush() { return &brush_; }
  TFont* Font() { return &font_; }

  TPoint PenPos() const { return penPos_; }
  // Moving the pen starts the dash pattern afresh.
  void SetPenPos(TPoint p) {
    penPos_ = p;
    dashPos_ = 0;
  }
  // Raster operation of CopyRect, Draw and StretchDraw; SRCCOPY at first.
  uint32_t CopyMode() const { return copyMode_; }
  void SetCopyMode(uint32_t Rop) { copyMode_ = Rop; }
  // COLORONCOLOR at first; HALFTONE averages; BLACKONWHITE and WHITEONBLACK act as COLORONCOLOR.
  int StretchMode() const { return stretchMode_; }
  // Answers the previous mode; an unknown mode answers 0 and changes nothing.
  int SetStretchMode(int Mode);
  // ALTERNATE at first.
  int PolyFillMode() const { return polyFillMode_; }
  void SetPolyFillMode(int Mode);
  TPoint ViewportOrg() const { return org_; }
  void SetViewportOrg(int32_t x, int32_t y) { org_ = {x, y}; }
  void OffsetViewportOrg(int32_t dx, int32_t dy) { org_ = {org_.X + dx, org_.Y + dy}; }

  // A drawer holds the canvas while it draws; others may look before drawing.
  void Lock() { ++lockCount_; }
  void Unlock() {
    if (lockCount_ > 0) --lockCount_;
  }
  int LockCount() const { return lockCount_; }

  // ---- clipping
  // The clip box in logical coordinates: the target's bounds, narrowed by the clip region.
  TRect ClipRect();
  // Sets the clip region (device coordinates; a copy is kept) or removes it
  // (nullptr); answers the new clip's complexity.
  int SelectClipRgn(const TKQRegion* Rgn);
  // The clip region into Rgn: 1 when there is one, 0 when none.
  int GetClipRgn(TKQRegion& Rgn) const;
  int IntersectClipRect(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom);
  int ExcludeClipRect(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom);
  // The pixels drawing may reach, in device coordinates.
  TKQRegion DeviceClip();

  // ---- pixels
  TColor Pixels(int32_t x, int32_t y);
  void SetPixels(int32_t x, int32_t y, TColor Color);

  // ---- lines and shapes
  void MoveTo(int32_t x, int32_t y) { SetPenPos({x, y}); }
  void LineTo(int32_t x, int32_t y);
  void Polyline(const TPoint* Points, int32_t Count);
  void Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void Rectangle(const TRect& r) { Rectangle(r.Left, r.Top, r.Right, r.Bottom); }
  void FillRect(const TRect& r);
  // A one-pixel frame in the brush colour.
  void FrameRect(const TRect& r);
  // Inverts the pixels of the rectangle.
  void InvertRect(const TRect& r);
  void Ellipse(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void Ellipse(const TRect& r) { Ellipse(r.Left, r.Top, r.Right, r.Bottom); }
  void RoundRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3);
  void Polygon(const TPoint* Points, int32_t Count);
  void Arc(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4,
           int32_t y4);
  void Chord(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4,
             int32_t y4);
  void Pie(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4,
           int32_t y4);

  // ---- regions (logical coordinates, as the region's own)
  void FillRgn(const TKQRegion& Rgn, const TBrush& Brush);
  void PaintRgn(const TKQRegion& Rgn) { FillRgn(Rgn, brush_); }
  void InvertRgn(const TKQRegion& Rgn);
  // Paints the region's border Width x Height pixels thick with the brush.
  void FrameRgn(const TKQRegion& Rgn, const TBrush& Brush, int32_t Width, int32_t Height);

  // ---- text (canvas_text.cpp)
  // Fonts come from the windowing system: without a TApplication (or
  // without the windowing module) every text call below but TextAlign and
  // SetTextAlign raises std::runtime_error kKQTextNeedsApplication, with an
  // application whose windows are refused what showing a form raises
  // (platform/form.h), on another thread before the main one started the
  // windowing system kKQTextNeedsMainThread, before anything is drawn.
  // Draws the text; the pen position moves to (X + its width, Y).
  void TextOut(int32_t x, int32_t y, const std::string& Text);
  // Text at (X, Y) limited to r with ETO_CLIPPED; ETO_OPAQUE fills r with the
  // brush colour first.
  void TextRect(const TRect& r, int32_t x, int32_t y, const std::string& Text,
                uint32_t Options = ETO_CLIPPED);
  // Where (X, Y) of TextOut and TextRect lies on the text; TA_LEFT | TA_TOP at first.
  uint32_t TextAlign() const { return textAlign_; }
  // Answers the previous alignment.
  uint32_t SetTextAlign(uint32_t Align);
  // False (all 0) when the font has no metrics.
  bool GetTextMetrics(TTextMetric& Metric);
  // Width and height of the text cell.
  TSize TextExtent(const std::string& Text);
  int32_t TextWidth(const std::string& Text) { return TextExtent(Text).cx; }
  int32_t TextHeight(const std::string& Text) { return TextExtent(Text).cy; }
  // The text laid out as one line in the font (not turned); see TTextLine.
  std::unique_ptr<TTextLine> LayOutLine(const std::u16string& Text);
  // Draws Line with its left edge at X (fractions kept) and the top of the font's cell at Y, in
  // the font's colour without a cell; the positions [SelFrom, SelTo) in SelFore over SelBack.
  void DrawLine(const TTextLine& Line, double X, int32_t Y, int32_t SelFrom = 0, int32_t SelTo = 0,
                TColor SelBack = clHighlight, TColor SelFore = clHighlightText);
  // Width and height of the ink of one character in the font, unturned
  // (the glyph's black box); (0, 0) for a blank.
  TSize GlyphBlackBox(char16_t Ch);

  // ---- copies (raster.h for the conventions)
  void CopyRect(const TRect& Dest, TCanvas& Source, const TRect& Src);
  void Draw(int32_t x, int32_t y, TBitmap* Bitmap);
  void StretchDraw(const TRect& Dest, TBitmap* Bitmap);

 private:
  friend struct TCanvasAccess;
  TCanvasTarget* target_ = nullptr;
  std::unique_ptr<TBitmapTarget> ownTarget_;
  TPen pen_;
  TBrush brush_;
  TFont font_;
  TPoint penPos_;
  TPoint org_;
  uint32_t copyMode_ = 0x00CC0020;
  int stretchMode_ = COLORONCOLOR;
  int polyFillMode_ = ALTERNATE;
  int lockCount_ = 0;
  bool hasClip_ = false;
  TKQRegion clip_;
  int32_t dashPos_ = 0;
  uint32_t textAlign_ = TA_LEFT | TA_TOP;  // where the dash pattern continues along a polyline
};
