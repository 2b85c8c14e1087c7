#pragma once

// Free routines beside bitmap rendering: a kq24RGB bitmap as a canvas
// target, the printing strips, the screen-copy wrappers of the viewers, the
// hint boxes and the vision-library image interface. The TKQBitmap methods
// of the same family (StretchRectTo, MergeWithAlpha, the adjustments made
// permanent, the scans) are declared in core/bitmap.h.

#include <cstdint>
#include <memory>
#include <string>

#include "core/bitmap.h"
#include "core/sightra.h"
#include "platform/canvas_target.h"

class TCanvas;
class TFont;
class TBrush;

// ---------------------------------------------------------------- canvas target

// A kq24RGB bitmap held in memory or in a framework bitmap, seen by a
// canvas (the source of copies to screens and printers). Any other bitmap
// presents itself as empty.
class TKQBitmapTarget final : public TCanvasTarget {
 public:
  explicit TKQBitmapTarget(TKQBitmap* Bitmap) : bitmap_(Bitmap) {}
  int32_t TargetWidth() override;
  int32_t TargetHeight() override;
  TCanvasFormat TargetFormat() override { return cf24bit; }
  uint8_t* TargetRow(int32_t y) override;

 private:
  bool Usable() const;
  TKQBitmap* bitmap_;
};

// ---------------------------------------------------------------- printing

// Rows First .. First + Count - 1, columns 0 .. Width - 1 of any bitmap as a
// kq24RGB bitmap in memory; nullptr when they cannot be had.
std::unique_ptr<TKQBitmap> KQBitmapStripTo24(TKQBitmap* Bitmap, int32_t First, int32_t Count,
                                             int32_t Width);
// Every channel through Round(255 (v / 255)^(1 / Gamma)), limited to 0..255.
void KQGammaCorrect24(TKQBitmap* Bitmap, double Gamma);
// Rows per printing strip: at most a quarter of MinFileSize and at most
// 40 MiB of RowBytes-long rows, at least 1, at most Rows.
int32_t KQPrintStripHeight(int64_t RowBytes, int32_t Rows, int64_t MinFileSize);
// Draws the Src part of a packed device-independent bitmap (DIBSize bytes;
// rectangles in image coordinates, row 0 at the top) stretched sample by
// sample into Dest of the canvas. False, drawing nothing, for a block that
// is no valid packed bitmap.
bool KQStretchDrawDIB(TCanvas* Canvas, const uint8_t* DIB, int64_t DIBSize,
                      const TKQRectangle& Dest, const TKQRectangle& Src);
// Draws rows s .. s + n - 1 (columns 0 .. width - 1) of Bitmap 1:1 at (x, y)
// through a packed bitmap at 200 dpi.
void KQPrintBitmapStrip(TCanvas* Canvas, int32_t x, int32_t y, int32_t n, int32_t width, int32_t s,
                        TKQBitmap* Bitmap);

// ---------------------------------------------------------------- screen copy

// The viewers' copy of their back buffer to the screen: a plain sample-by-
// sample stretch of a kq24RGB bitmap onto a canvas. Handles are tokens.
using HDRAWDIB = intptr_t;
HDRAWDIB KQDrawDibOpen();
bool KQDrawDibClose(HDRAWDIB Handle);
bool KQDrawDibDraw(HDRAWDIB Handle, TCanvas* DC, int32_t xDst, int32_t yDst, int32_t dxDst,
                   int32_t dyDst, TKQBitmap* Bits, int32_t xSrc, int32_t ySrc, int32_t dxSrc,
                   int32_t dySrc, uint32_t Flags);
// No palette to realise on this platform: 0 entries changed.
uint32_t KQDrawDibRealize(HDRAWDIB Handle, TCanvas* DC, bool Background);

// ---------------------------------------------------------------- hint boxes

// A text box with a two-colour frame, keeping in Saved what it covers. X and
// Y are moved so that the box stays inside AreaWidth x AreaHeight.
void KQDrawTextHint(TCanvas* Canvas, int32_t& X, int32_t& Y, const std::string& Text,
                    const TFont* Font, const TBrush* Brush, std::unique_ptr<TBitmap>& Saved,
                    int32_t AreaWidth, int32_t AreaHeight, TColor TopLeftColor,
                    TColor BottomRightColor);
// A half-transparent pale yellow box as wide as the wider text, with Text in it.
void KQDrawTransparentHint(TCanvas* Canvas, int32_t& X, int32_t& Y, const std::string& Text,
                           const std::string& OtherText);

// ---------------------------------------------------------------- vision library

// Pixel format to the library's (data type, channel count), and back.
void KQPixelFormatToSightra(TKQPixelFormat Format, uint32_t& DataType, int32_t& Channels);
TKQPixelFormat KQSightraToPixelFormat(uint32_t DataType, int32_t Channels);
