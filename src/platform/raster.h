#pragma once

// Block copies, stretches, blending, gradients, line walking and 3-D edges:
// the platform's own code over pixel rows, exact to the pixel.
//
// Conventions:
// - Coordinates are logical: the canvas's viewport origin is added; the
//   destination is clipped to the target and the canvas's clip region.
// - Source pixels that fall outside the source target leave their
//   destination pixels unchanged.
// - A copy between two targets of the same format (and, for palette
//   targets, the same palette) moves native values; otherwise each pixel
//   goes through its colour, a palette target taking the nearest entry.
// - Block copies within one target are safe when source and destination
//   overlap: the result is as if the source were read whole first.
// - A negative extent mirrors. The rectangle with origin x and extent w < 0
//   covers x + w + 1 .. x, traversed from x downwards, so
//   StretchBlt(d, x + w - 1, y, -w, h, s, sx, sy, w, h, SRCCOPY) flips the
//   block left to right in place. When the signs of the source and
//   destination extents differ, that axis is mirrored.
// - COLORONCOLOR stretches sample the source pixel under each destination
//   pixel's centre: destination step i of n reads source step
//   (2 i + 1) * m / (2 n) of m (integer division).
// - HALFTONE stretches give each destination pixel the area-weighted mean of
//   the source pixels it covers, per channel, rounded half up; enlargement
//   uses the same rule, so pixels inside one source pixel copy it exactly.
// - Raster operations act on native values (palette indices on palette
//   targets); see raster_surface.h for the fourth byte of 32-bit pixels.

#include <cstdint>
#include <functional>

#include "platform/canvas.h"

// Ternary raster operations.
constexpr uint32_t SRCCOPY = 0x00CC0020;
constexpr uint32_t SRCPAINT = 0x00EE0086;
constexpr uint32_t SRCAND = 0x008800C6;
constexpr uint32_t SRCINVERT = 0x00660046;
constexpr uint32_t SRCERASE = 0x00440328;
constexpr uint32_t NOTSRCCOPY = 0x00330008;
constexpr uint32_t NOTSRCERASE = 0x001100A6;
constexpr uint32_t MERGECOPY = 0x00C000CA;
constexpr uint32_t MERGEPAINT = 0x00BB0226;
constexpr uint32_t PATCOPY = 0x00F00021;
constexpr uint32_t PATPAINT = 0x00FB0A09;
constexpr uint32_t PATINVERT = 0x005A0049;
constexpr uint32_t DSTINVERT = 0x00550009;
constexpr uint32_t BLACKNESS = 0x00000042;
constexpr uint32_t WHITENESS = 0x00FF0062;

// Copies w x h pixels from Src at (sx, sy) to Dest at (x, y) through Rop.
// Src may be null for operations that do not read it (the pattern is the
// destination canvas's brush). Negative w or h copy nothing. False when the
// operation needs a source and has none.
bool BitBlt(TCanvas& Dest, int32_t x, int32_t y, int32_t w, int32_t h, TCanvas* Src, int32_t sx,
            int32_t sy, uint32_t Rop);
// Stretches Src's (sx, sy, sw, sh) onto Dest's (x, y, w, h) in Dest's stretch mode.
bool StretchBlt(TCanvas& Dest, int32_t x, int32_t y, int32_t w, int32_t h, TCanvas* Src, int32_t sx,
                int32_t sy, int32_t sw, int32_t sh, uint32_t Rop);
int SetStretchBltMode(TCanvas& Canvas, int Mode);
// Fills a rectangle through a pattern raster operation (PATCOPY, PATINVERT,
// DSTINVERT, BLACKNESS, WHITENESS) with the canvas's brush.
bool PatBlt(TCanvas& Dest, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t Rop);

// Maps Src's (sx, sy, sw, sh) onto the parallelogram whose upper-left,
// upper-right and lower-left corners are Points[0..2] (the fourth is
// Points[1] + Points[2] - Points[0]). A destination pixel is drawn when its
// centre lies in the parallelogram, left and top edges included (measured
// along its own sides), and takes the source pixel at the same relative
// place, sampled as COLORONCOLOR; negative source extents mirror as in
// StretchBlt. Copies go through SRCCOPY, clipped as BitBlt. Collinear points
// make no parallelogram and draw nothing. False without points or source.
bool PlgBlt(TCanvas& Dest, const TPoint* Points, TCanvas* Src, int32_t sx, int32_t sy, int32_t sw,
            int32_t sh);

// Blend function of AlphaBlend.
constexpr uint8_t AC_SRC_OVER = 0;
constexpr uint8_t AC_SRC_ALPHA = 1;
struct TBlendFunction {
  uint8_t BlendOp = AC_SRC_OVER;
  uint8_t BlendFlags = 0;
  uint8_t SourceConstantAlpha = 255;
  uint8_t AlphaFormat = 0;
};
// Blends Src's (sx, sy, sw, sh) onto Dest's (x, y, w, h), sampling as
// COLORONCOLOR when the sizes differ. Per channel with a = SourceConstantAlpha:
//   D := (S a + D (255 - a) + 127) / 255.
// With AC_SRC_ALPHA a 32-bit source holds premultiplied colours and alpha
// in its fourth byte; with A = that alpha:
//   S' := (S a + 127) / 255, A' := (A a + 127) / 255,
//   D := S' + (D (255 - A') + 127) / 255, limited to 255.
// False for negative extents, a source other than AC_SRC_OVER, or a missing source.
bool AlphaBlend(TCanvas& Dest, int32_t x, int32_t y, int32_t w, int32_t h, TCanvas* Src, int32_t sx,
                int32_t sy, int32_t sw, int32_t sh, TBlendFunction Blend);

// Gradient vertices: colours are 16-bit per channel (the top byte is used).
struct TTriVertex {
  int32_t x = 0, y = 0;
  uint16_t Red = 0, Green = 0, Blue = 0, Alpha = 0;
};
struct TGradientRect {
  uint32_t UpperLeft = 0, LowerRight = 0;
};
constexpr uint32_t GRADIENT_FILL_RECT_H = 0;
constexpr uint32_t GRADIENT_FILL_RECT_V = 1;
constexpr uint32_t GRADIENT_FILL_TRIANGLE = 2;
// Fills each rectangle from its UpperLeft vertex's colour to its LowerRight
// vertex's colour: horizontally, column x of a rectangle n columns wide
// starting at x0 gets, per channel, (c1 + (c2 - c1) (x - x0) / n) >> 8 with
// the division truncating toward zero; vertically the same on rows.
// Triangle mode, bad indices and bad modes answer false.
bool GradientFill(TCanvas& Dest, const TTriVertex* Vertices, uint32_t VertexCount,
                  const TGradientRect* Rects, uint32_t RectCount, uint32_t Mode);

// Visits the points of the line from (x1, y1) to (x2, y2) but the end point,
// in order: n = max(|dx|, |dy|) points; point i advances i along the major
// axis and floor((2 i |d| + n) / (2 n)) along the minor one (halves away from
// the start). Coordinates are limited to +-2^27.
using TLineDDAProc = std::function<void(int32_t X, int32_t Y)>;
void LineDDA(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const TLineDDAProc& Proc);

// 3-D edges.
constexpr uint32_t BDR_RAISEDOUTER = 0x0001;
constexpr uint32_t BDR_SUNKENOUTER = 0x0002;
constexpr uint32_t BDR_RAISEDINNER = 0x0004;
constexpr uint32_t BDR_SUNKENINNER = 0x0008;
constexpr uint32_t EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER;
constexpr uint32_t EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER;
constexpr uint32_t EDGE_ETCHED = BDR_SUNKENOUTER | BDR_RAISEDINNER;
constexpr uint32_t EDGE_BUMP = BDR_RAISEDOUTER | BDR_SUNKENINNER;
constexpr uint32_t BF_LEFT = 0x0001;
constexpr uint32_t BF_TOP = 0x0002;
constexpr uint32_t BF_RIGHT = 0x0004;
constexpr uint32_t BF_BOTTOM = 0x0008;
constexpr uint32_t BF_RECT = BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM;
constexpr uint32_t BF_MIDDLE = 0x0800;
constexpr uint32_t BF_ADJUST = 0x2000;
constexpr uint32_t BF_FLAT = 0x4000;
constexpr uint32_t BF_MONO = 0x8000;
// Draws up to two one-pixel borders inside r, the outer one first. Each
// border paints its left column and top row in its top-left colour and then
// its right column and bottom row in its bottom-right colour, which thereby
// take the top-right and bottom-left corners. Colours (system colours):
//   raised outer: 3D light / 3D dark shadow; raised inner: button highlight / button shadow;
//   sunken outer: button shadow / button highlight; sunken inner: 3D dark shadow / 3D light.
// The borders asked for are stacked from the outside inwards. BF_FLAT draws
// the outer border in the button shadow colour and the inner one in the
// button face colour, BF_MONO the outer in the window frame colour and the
// inner in the window colour. BF_MIDDLE fills the inside with the button face
// colour (the window colour with BF_MONO); BF_ADJUST moves r to the inside.
// False for an empty rectangle.
bool DrawEdge(TCanvas& Canvas, TRect& r, uint32_t Edge, uint32_t Flags);

constexpr uint32_t DFC_BUTTON = 4;
constexpr uint32_t DFCS_BUTTONCHECK = 0x0000;
constexpr uint32_t DFCS_INACTIVE = 0x0100;
constexpr uint32_t DFCS_CHECKED = 0x0400;
// Draws a frame control filling r. Only the check box of DFC_BUTTON is
// drawn: a sunken box on the window colour (button face with
// DFCS_INACTIVE) and, with DFCS_CHECKED, a tick three pixels thick. False
// for any other control or an empty rectangle.
bool DrawFrameControl(TCanvas& Canvas, const TRect& r, uint32_t Type, uint32_t State);
