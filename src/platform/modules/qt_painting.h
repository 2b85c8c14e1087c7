#pragma once

// Part of libkq_qt.so's interface (qt_module.h): Painting through Qt's painter: wide pens, smoothed
// shapes and text on pixels the library holds. Plain arguments and virtual functions only: the
// module reaches nothing of the library by name.
//
// Coordinates are device pixels with integer values on pixel corners (the painter's own
// convention); angles are the painter's (degrees, counter-clockwise on the screen for arcs,
// clockwise for rotations).

#include <cstddef>
#include <cstdint>

// The layouts of TKQQtPixels.
enum TKQQtPixelFormat : int {
  kqqtPremultipliedArgb32,  // 32-bit words 0xAARRGGBB, colour premultiplied by alpha
};

// Pixels the library holds: Height rows of Width pixels, Stride bytes from one row's start to the
// next.
struct TKQQtPixels {
  uint8_t* Bits;
  int32_t Width, Height;
  int64_t Stride;
  int Format;  // a TKQQtPixelFormat
};

// Where a drawing goes, implemented by the library. The module tells the device rectangle it can
// reach; the library answers the pixels to draw it in (all transparent, kqqtPremultipliedArgb32)
// and their device top-left, or false to draw nothing.
class TKQQtLayerSink {
 public:
  virtual bool Layer(double Left, double Top, double Right, double Bottom, TKQQtPixels* Pixels,
                     int32_t* X, int32_t* Y) = 0;

 protected:
  ~TKQQtLayerSink() = default;
};

// One command of a path: Kind 0 a line V[0], V[1] to V[2], V[3] (joined to what came before
// within the figure); 1 an elliptic arc in the box V[0], V[1], V[2] x V[3] from V[4] degrees
// sweeping V[5], both clockwise on the screen; 2 closes the figure. Paths fill even-odd.
struct TKQQtPathCommand {
  int Kind;
  double V[6];
};

enum TKQQtDash : int { kqqtSolid, kqqtDash, kqqtDot, kqqtDashDot, kqqtDashDotDot };  // others solid
enum TKQQtJoin : int { kqqtMiter, kqqtBevel, kqqtRound, kqqtMiterClipped };          // others miter

// Colours are 0xAARRGGBB (alpha ignored when drawing opaque). A width of 0 or less strokes one
// pixel wide whatever the transform.
struct TKQQtSmoothPen {
  uint32_t Color;
  double Width;
  int Dash;  // a TKQQtDash
  int Join;  // a TKQQtJoin
};

// Hatch 0..5: horizontal, vertical, forward diagonal, backward diagonal, cross and diagonal cross
// lines of Color over BackColor; any other value fills with Color.
struct TKQQtSmoothBrush {
  uint32_t Color;
  int Hatch;
  uint32_t BackColor;
};

// How a smoothed drawing is placed: user coordinates through Matrix (m11, m12, m21, m22, dx, dy),
// then moved by the origin.
struct TKQQtSmoothPlacement {
  double Matrix[6];
  int32_t OriginX, OriginY;
  bool Antialias;
  bool Opaque;  // colours drawn with full alpha
};

enum TKQQtFontSmoothing : int {
  kqqtFontSmoothingDefault,
  kqqtFontSmoothingPreferred,
  kqqtFontSmoothingNone,
};

// A font as the library describes it. CellHeight: PixelSize is the height of the character cell
// (ascent plus descent), scaled from the em of that size; otherwise the em.
struct TKQQtFont {
  const char* Family;  // UTF-8
  int32_t PixelSize;
  bool CellHeight;
  bool Bold, Italic, Underline, StrikeOut;
  int Smoothing;  // a TKQQtFontSmoothing
};

struct TKQQtFontMetrics {
  int32_t Ascent, Descent, Leading;
  int32_t AverageCharWidth, MaxCharWidth;
  int32_t PixelSize;  // the em of the face as chosen
};

// One line of text (UTF-16) laid out whole, left to right: right-to-left runs in their visual
// order and marks shaped with their base, as the line is drawn. Positions count UTF-16 units;
// x runs from the line's left edge in device pixels, with fractions, so that lines laid out apart
// at places where the text allows it add up to the line laid out whole.
class TKQQtTextLine {
 public:
  // Where the next line drawn beside this one starts.
  virtual double Width() = 0;
  // The caret's x at position Pos (clamped to the line).
  virtual double CursorX(int32_t Pos) = 0;
  // The caret position nearest X.
  virtual int32_t CursorAt(double X) = 0;
  // The caret position after or before Pos: one character cluster (a letter with its marks).
  virtual int32_t NextCursor(int32_t Pos) = 0;
  virtual int32_t PreviousCursor(int32_t Pos) = 0;
  // Draws the line with its left edge at device X and the top of the font's cell at Y (the
  // baseline a cell ascent below, whatever fallback faces the line needs), in Fore (0xRRGGBB);
  // the positions [SelFrom, SelTo) in SelFore over SelBack wherever their runs put them. False
  // when nothing was drawn.
  virtual bool Draw(double X, int32_t Y, uint32_t Fore, int32_t SelFrom, int32_t SelTo,
                    uint32_t SelBack, uint32_t SelFore, TKQQtLayerSink& Sink) = 0;
  virtual void Release() = 0;

 protected:
  ~TKQQtTextLine() = default;
};

// Text needs the windowing application (the font database lives in it); pens, shapes and paths
// need none.
class TKQQtPainting {
 public:
  // Draws a wide solid pen (round caps, no anti-aliasing) along each of Count segments (x1, y1,
  // x2, y2 in Segments) in white onto Layer; false when the layer cannot be painted.
  virtual bool WidePenSegments(const double* Segments, int32_t Count, int32_t Width,
                               const TKQQtPixels& Layer) = 0;

  // Strokes or fills Count commands of a path, placed by Place, into the layer Sink answers;
  // false when nothing was drawn.
  virtual bool StrokePath(const TKQQtPathCommand* Commands, size_t Count, const TKQQtSmoothPen& Pen,
                          const TKQQtSmoothPlacement& Place, TKQQtLayerSink& Sink) = 0;
  virtual bool FillPath(const TKQQtPathCommand* Commands, size_t Count,
                        const TKQQtSmoothBrush& Brush, const TKQQtSmoothPlacement& Place,
                        TKQQtLayerSink& Sink) = 0;
  // Text (UTF-8) wrapped at word breaks in the box X, Y, Width x Height from its top-left, in
  // Color, placed by Place.
  virtual bool DrawTextBox(const TKQQtFont& Font, const char* Text, size_t Length, double X,
                           double Y, double Width, double Height, uint32_t Color,
                           const TKQQtSmoothPlacement& Place, TKQQtLayerSink& Sink) = 0;

  // The font's measures, while the windowing application exists.
  virtual bool FontMetrics(const TKQQtFont& Font, TKQQtFontMetrics* Out) = 0;
  // The advance of the text (UTF-8) and the font's cell height (ascent plus descent).
  virtual bool TextExtent(const TKQQtFont& Font, const char* Text, size_t Length, int32_t* Width,
                          int32_t* Height) = 0;
  // The size of the pixels the character's glyph covers.
  virtual bool GlyphBox(const TKQQtFont& Font, char16_t Ch, int32_t* Width, int32_t* Height) = 0;
  // One line of text (UTF-8) whose cell's top-left lies at device X, Y, turned by Degrees
  // (clockwise on the screen), in Fore (0xRRGGBB) over its cell filled with Back when
  // OpaqueCell, into the layer Sink answers; false when nothing was drawn.
  virtual bool DrawTextLine(const TKQQtFont& Font, const char* Text, size_t Length, int32_t X,
                            int32_t Y, double Degrees, bool OpaqueCell, uint32_t Back,
                            uint32_t Fore, TKQQtLayerSink& Sink) = 0;
  // Lays out Length UTF-16 units of Text as one line in the font; Release frees it. Null when
  // the font cannot be had.
  virtual TKQQtTextLine* LayOutLine(const TKQQtFont& Font, const char16_t* Text, size_t Length) = 0;

 protected:
  ~TKQQtPainting() = default;
};
