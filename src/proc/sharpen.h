#pragma once

// Sharpening of 24-bit images: against the local mean (KQApplySharpen) and
// by unsharp masking with the library's Gaussian blur (KQApplyUnsharpMask).
// Single-threaded; exceptions: std::bad_alloc only.

#include <cstdint>

#include "core/defs.h"

class TKQBitmap;

// Each channel v of the rectangle x1..x2 - 1, y1..y2 - 1 (clipped to the
// image) becomes Trunc((v - mean) x Intensity / 10 + v) limited to 0..255.
// The mean is taken over the window of Neighbourhood div 2 pixels around the
// pixel (clipped to the image) without the pixel's own row and column: the
// integer sum divided by (window columns - 1) x (window rows - 1), or 0 when
// that is 0. Pixels outside the rectangle stay as they are. Reports
// Trunc((y - y1 + 1) x 100 / (rows - 0.5)) after every row. Nothing for a
// format other than kq24RGB.
void KQApplySharpen(TKQBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                    int32_t Intensity, int32_t Neighbourhood, const TKQProgressEvent& OnProgress,
                    TObject* Sender);

// Refuses (KQRefuseRoom "<Operation> refused: ...") a KQApplySharpen of
// the Width x Height rectangle of a picture PictureWidth x PictureHeight
// that the process cannot hold: the sharpened copy of the rectangle, its
// running sums and, for a picture held in a file (FileHeld), the window's
// rows lent from the store.
void KQRequireSharpen(const char* Operation, int32_t Width, int32_t Height, int32_t PictureWidth,
                      int32_t PictureHeight, int32_t Neighbourhood, bool FileHeld);

// Blurs a copy of the image with Radius (which reports the progress), then,
// in the rectangle, every channel whose difference d = v - blurred has
// |2d| >= Threshold x 255 becomes v + d x Amount, rounded half to even and
// limited to 0..255; the others stay. A result that is not a number (an
// infinite Amount on d = 0) keeps v. Nothing for a format other than kq24RGB.
// A blurred copy that cannot be made raises EKQException kKQOutOfMemoryText
// with the picture unchanged.
void KQApplyUnsharpMask(TKQBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                        double Radius, double Amount, double Threshold,
                        const TKQProgressEvent& OnProgress, TObject* Sender);

// Sharpens the whole image only near its edges: each pixel with the rule of
// KQApplySharpen (Neighbourhood 4) at the intensity Intensity x (255 -
// e) / 255, rounded, where e is the pixel of the Shen-Castan edge map
// (Ratio = rate) blurred with radius 4. Intensity 0 changes nothing.
// Reports Trunc(y / height x 100) after every row. Nothing for a format
// other than kq24RGB. An edge map that cannot be made raises
// kKQOutOfMemoryText before the picture changes.
void KQApplyAutoSharp(TKQBitmap* Bitmap, int32_t Intensity, TObject* Sender,
                      const TKQProgressEvent& OnProgress, double rate);
