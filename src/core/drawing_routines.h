#pragma once

// Free routines of the utilities: a two-colour gradient, a byte-string
// search in a buffered stream, GPS angle conversions, TIFF value sizes, the
// nearest palette colour, write-or-abort, 3-D frames and exchanges
// (drawing_routines.cpp); the system facts, text shortening, outer-band
// shading, grey palettes, header textures, the cosine table and the viewer
// background's shadows (window_routines.cpp).

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/defs.h"
#include "core/geometry.h"
#include "core/text_routines.h"
#include "platform/graphics.h"

class TBitmap;
class TCanvas;
class TComponent;
class TImageList;
class TWinControl;
class TKQBitmap;
class TKQBufferedReadStream;
class TKQCanvas;
class TStream;

// ---------------------------------------------------------------- gradient, search, GPS, TIFF
// Fills Rect from Color1 at (Left, Top) to Color2 at (Right, Bottom),
// vertically or horizontally; the gradient routine's answer.
bool KQGradientFillRect(const TRect& Rect, TCanvas& DC, TColor Color1, bool Vertical,
                        TColor Color2);
// Position of the first occurrence of Pattern starting before Limit, read
// from the stream's position on; the stream then stands just after it. -1
// when there is none (the stream stands where the search stopped). An empty
// pattern is found at once where the stream stands.
int64_t KQStreamFindBytes(TKQBufferedReadStream& Stream, const std::string& Pattern, int64_t Limit);
// Degrees + Minutes / 60 + Seconds / 3600, negated for "W" and "S".
double KQGPSToDecimal(const std::string& Ref, double Degrees, double Minutes, double Seconds);
// Splits |Value| into degrees, minutes and seconds; Ref is the second letter
// of RefPair ("SN", "WE") for Value >= 0, else the first.
void KQDecimalToGPS(const std::string& RefPair, double& Degrees, double& Minutes, double& Seconds,
                    std::string& Ref, double Value);
// Bytes per value of TIFF field types 1..18; 0 for others.
int32_t KQTIFFTypeSize(int32_t FieldType);
// Index among the first Count entries nearest to Color (r shl 16 or g shl 8
// or b); the first of equals; 0 for an empty palette.
int32_t KQFindNearestColorIndex(const TKQArrayOfTRGB& Palette, int32_t Count, uint32_t Color);
// Writes Count bytes; a short write sets Aborting (never cleared here).
void KQStreamWriteOrAbort(TStream& Stream, bool& Aborting, const void* Buffer, int32_t Count);
// Left and top edges in TopLeftColor, bottom and right in BottomRightColor.
void KQDrawFrame3D(TCanvas& Canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                   TColor TopLeftColor, TColor BottomRightColor);
void KQDrawFrame3DEx(TKQCanvas& Canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                     TColor TopLeftColor, TColor BottomRightColor);

inline void KQSwap(int32_t& a, int32_t& b) {
  std::swap(a, b);
}
inline void KQSwap(double& a, double& b) {
  std::swap(a, b);
}
inline void KQSwap(bool& a, bool& b) {
  std::swap(a, b);
}
inline void KQSwap(TKQLayerMagnification& a, TKQLayerMagnification& b) {
  std::swap(a, b);
}
inline void KQSwap(TKQRenderOperation& a, TKQRenderOperation& b) {
  std::swap(a, b);
}
inline void KQSwap(void*& a, void*& b) {
  std::swap(a, b);
}
inline void KQSwap(TResampleFilter& a, TResampleFilter& b) {
  std::swap(a, b);
}
inline void KQSwap(std::string& a, std::string& b) {
  a.swap(b);
}
inline void KQSwap(TGUID& a, TGUID& b) {
  std::swap(a, b);
}
inline void KQSwap(TKQArrayOfTRGB& a, TKQArrayOfTRGB& b) {
  a.swap(b);
}
inline void KQSwap(TRect& a, TRect& b) {
  std::swap(a, b);
}

// ---------------------------------------------------------------- system facts
bool KQIsRemoteSession();
// OpSys of the settings is Vista, 7, 8 or unknown.
bool KQIsVistaOrLater();
// The settings' DefaultDialogFont, made on first call.
TFont* KQDefaultDialogFont();
bool KQCPUHasMMX();
// Calls the settings' DefDialogCenter hook when assigned; otherwise moves the
// window to KQCenterDialogPosition on the main form's monitor (monitor 0
// without one). False when hwnd is no window of ours.
bool KQCenterDialog(HWND hwnd);
// The handle of the first windowed control from Component up its owners;
// 0 when there is none or its window is not made yet.
HWND KQOwnerWindowHandle(TComponent* Component);
// Selects the current printer afresh (its settings reset) keeping its
// copies, orientation and print title. Raises EKQException "The printer
// cannot be reset" when no printer is selected, the selected queue is gone
// or the printer is printing.
void KQResetPrinter();
// The primary mouse button (the right one when the buttons are swapped) is
// down now.
bool KQLeftButtonDown();

// Scroll bars; Flat picks the flat scroll-bar functions.
int KQSetScrollInfo(HWND hwnd, int bar, int32_t min, int32_t max, uint32_t page, int32_t pos,
                    bool redraw, bool flat);
bool KQSetScrollRange(HWND hwnd, int bar, int32_t min, int32_t max, bool redraw, bool flat);
int KQSetScrollPos(HWND hwnd, int bar, int32_t pos, bool redraw, bool flat);
bool KQEnableScrollBar(HWND hwnd, int bar, uint32_t arrows, bool flat);
bool KQShowScrollBar(HWND hwnd, int bar, bool show, bool flat);
// Where KQCenterDialog puts a Width x Height window on Monitor.
TPoint KQCenterDialogPosition(const TRect& Monitor, int32_t Width, int32_t Height);

// ---------------------------------------------------------------- text
int32_t KQTextWidth(TCanvas& Canvas, const std::string& s);
int32_t KQTextHeight(TCanvas& Canvas, const std::string& s);
// Mode 0 cuts the end, mode 1 the start, putting "..." in place, until the
// text fits maxWidth or nothing shorter is possible. Characters are UTF-8 code points.
void KQShortenText(const std::string& s, int32_t mode, TCanvas& Canvas, std::string& result,
                   int32_t maxWidth);
// The same with any measure of a text's width.
void KQShortenText(const std::string& s, int32_t mode,
                   const std::function<int32_t(const std::string&)>& width, std::string& result,
                   int32_t maxWidth);

// ---------------------------------------------------------------- drawing
// Draws one owner-drawn item of a combo box or a list box on the canvas its
// OnDrawItem draws on: fills Rect with the canvas brush (the window colour
// for a disabled list box), puts picture ImageIndex of Images (when given
// and the index is not negative) 2 pixels in, centred vertically and greyed
// when disabled, and the text after it (5 pixels after the picture, else 4
// from the left), centred vertically, grey when disabled. Throws
// EKQException "Unsupported Control Type" for any other control; a failure
// while drawing puts the control back to its standard (not owner-drawn)
// style instead of escaping from its painting.
void KQDrawComboListItem(TWinControl* Control, const TRect& Rect, const std::string& Text,
                         int32_t ImageIndex, TImageList* Images);
// Darkens the band between the box (x, y, w, h) and the inner rectangle.
void KQShadeOutside(TCanvas& Canvas, int32_t x, int32_t y, int32_t w, int32_t h, int32_t left,
                    int32_t top, int32_t right, int32_t bottom);
// 256 grey entries for an 8-bit framework bitmap.
void KQSetGrayPalette(TBitmap& bmp);
bool KQIsGrayPalette(TBitmap& bmp);
// An 8-bit bitmap's colour table into a kq8p target's palette.
void KQCopyBitmapPalette(TBitmap& bmp, TKQBitmap& target);
// n values of a bell curve scaled into low..high.
void KQBellCurve(int32_t n, double low, double high, std::vector<double>& out, double s);
void KQFillStripes(TBitmap& bmp, int32_t w, int32_t h);
void KQFillBrushedTexture(TBitmap& bmp, int32_t w, int32_t h);

// The render operations' cosine table: Round(64 - cos(i pi / 255) x 64).
extern int32_t KQCosineTable[256];
void KQBuildCosineTable();

// Shadows of the viewer background around a 24-bit framework bitmap being
// painted (types 1 fill with the canvas brush, 2 darken, 3 grey ramp).
void KQDrawVerticalShadow(TCanvas& Canvas, TBitmap& bmp, int32_t x1, int32_t y1, int32_t x2,
                          int32_t y2, int32_t type);
void KQDrawHorizontalShadow(TCanvas& Canvas, TBitmap& bmp, int32_t x1, int32_t y1, int32_t x2,
                            int32_t y2, int32_t type);
// A blurred drop shadow around the rectangle (x1, y1)-(x2, y2) of a 24-bit bitmap.
void KQDrawSoftShadow(TBitmap& bmp, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
