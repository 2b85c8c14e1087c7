#pragma once

// Colours, pens and fonts of the framework, as plain values. The drawing
// canvas builds on these.

#include <cstdint>
#include <string>

#include "base/export.h"
#include "base/kq_set.h"
#include "platform/object.h"

// 0x00BBGGRR; a negative value (top byte 0xFF) names a system colour by its
// index in the low byte.
using TColor = int32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

constexpr TColor KQSystemColor(int index) {
  return static_cast<TColor>(0xFF000000u | static_cast<uint32_t>(index));
}
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_BTNTEXT = 18;
constexpr int COLOR_BTNHIGHLIGHT = 20;
constexpr int COLOR_WINDOWFRAME = 6;
constexpr int COLOR_GRAYTEXT = 17;
constexpr int COLOR_3DDKSHADOW = 21;
constexpr int COLOR_3DLIGHT = 22;
constexpr TColor clWindow = KQSystemColor(COLOR_WINDOW);
constexpr TColor clWindowText = KQSystemColor(COLOR_WINDOWTEXT);
constexpr TColor clHighlight = KQSystemColor(COLOR_HIGHLIGHT);
constexpr TColor clHighlightText = KQSystemColor(COLOR_HIGHLIGHTTEXT);
constexpr TColor clBtnFace = KQSystemColor(COLOR_BTNFACE);
constexpr TColor clBtnShadow = KQSystemColor(COLOR_BTNSHADOW);
constexpr TColor clBtnText = KQSystemColor(COLOR_BTNTEXT);
constexpr TColor clBtnHighlight = KQSystemColor(COLOR_BTNHIGHLIGHT);
constexpr TColor clGrayText = KQSystemColor(COLOR_GRAYTEXT);
constexpr TColor cl3DLight = KQSystemColor(COLOR_3DLIGHT);

constexpr int kKQSystemColorCount = 31;

// The current RGB value of system colour `index` (0x00BBGGRR); 0 outside the table.
KQ_API uint32_t GetSysColor(int index);
// Replaces system colour `index` (themes, tests).
KQ_API void SetSysColor(int index, uint32_t rgb);
// Resolves a system colour to its current RGB value; any other value is returned unchanged.
KQ_API TColor ColorToRGB(TColor c);

// psUserStyle and psAlternate exist for the pen objects that carry them; every
// drawing routine treats them as psSolid.
enum TPenStyle : int {
  psSolid,
  psDash,
  psDot,
  psDashDot,
  psDashDotDot,
  psClear,
  psInsideFrame,
  psUserStyle,
  psAlternate,
};
enum TPenMode : int {
  pmBlack,
  pmWhite,
  pmNop,
  pmNot,
  pmCopy,
  pmNotCopy,
  pmMergePenNot,
  pmMaskPenNot,
  pmMergeNotPen,
  pmMaskNotPen,
  pmMerge,
  pmNotMerge,
  pmMask,
  pmNotMask,
  pmXor,
  pmNotXor,
};

class KQ_API TPen : public TObject {
 public:
  TColor Color = clBlack;
  int32_t Width = 1;
  TPenStyle Style = psSolid;
  TPenMode Mode = pmCopy;
  void Assign(const TPen& Source) {
    Color = Source.Color;
    Width = Source.Width;
    Style = Source.Style;
    Mode = Source.Mode;
  }
};

enum TFontStyle : int { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TKQSet<TFontStyle, 4>;
enum TFontQuality : int { fqDefault, fqDraft, fqProof, fqNonAntialiased, fqAntialiased, fqClearType };

class KQ_API TFont : public TObject {
 public:
  std::string Name = "Tahoma";
  int32_t Size = 8;  // points
  TFontStyles Style;
  TColor Color = clWindowText;
  uint8_t Charset = 1;  // the default character set
  // Angle of the text line in tenths of a degree, counter-clockwise on the screen.
  int32_t Orientation = 0;
  TFontQuality Quality = fqDefault;
  void Assign(const TFont& Source) {
    Name = Source.Name;
    Size = Source.Size;
    Style = Source.Style;
    Color = Source.Color;
    Charset = Source.Charset;
    Orientation = Source.Orientation;
    Quality = Source.Quality;
  }
  // Height in pixels at 96 pixels per inch: negative for the character height
  // (Size > 0), positive for the cell height (Size < 0).
  int32_t Height() const;
  void SetHeight(int32_t Value);
};

enum TBrushStyle : int {
  bsSolid,
  bsClear,
  bsHorizontal,
  bsVertical,
  bsFDiagonal,
  bsBDiagonal,
  bsCross,
  bsDiagCross,
};

class TBitmap;

class KQ_API TBrush : public TObject {
 public:
  TColor Color = clWhite;
  TBrushStyle Style = bsSolid;
  // A pattern that replaces colour and style when set; not owned.
  TBitmap* Bitmap = nullptr;
  void Assign(const TBrush& Source) {
    Color = Source.Color;
    Style = Source.Style;
    Bitmap = Source.Bitmap;
  }
};

// The framework's point and size records.
struct KQ_API TPoint {
  int32_t X = 0, Y = 0;
  bool operator==(const TPoint&) const = default;
};
struct KQ_API TSize {
  int32_t cx = 0, cy = 0;
  bool operator==(const TSize&) const = default;
};
// A rectangle: left, top, right, bottom.
struct KQ_API TRect {
  int32_t Left, Top, Right, Bottom;
  bool operator==(const TRect&) const = default;
};

// Pixel formats of the framework's bitmaps.
enum TPixelFormat : int { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };
