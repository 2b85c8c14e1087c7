#pragma once

// The library's Gaussian blur over bitmaps: a separable two-pass blur with
// the kernel of core/blur_kernel.h (standard deviation = radius), rows
// first, then columns over the row-blurred pixels, image ends repeated
// outward. KQApplyBlur cuts large images held in memory into bands of rows
// on the thread pool (KQThreadsForImage); exceptions: std::bad_alloc only.

#include <cstdint>

#include "core/blur_kernel.h"
#include "core/defs.h"

class TKQBitmap;

// Blurs a whole kq8g or kq24RGB bitmap in place (each channel alike).
// Nothing happens for another format or a radius that is not above 0
// (NaN included). With OnProgress assigned, reports after every row
// Trunc(y x per) and after every column Trunc((x + height) x per), per =
// 100 / (width + height), repeats included.
void KQApplyBlur(TKQBitmap* Bitmap, TObject* Sender, double Radius,
                 const TKQProgressEvent& OnProgress);

// The bytes a KQApplyBlur of a Width x Height picture of Channels bytes a
// pixel takes beside the picture: its bands' scratch rows and, for a
// picture held in a file (FileHeld), the rows of the band lent from the
// store; 0 when it blurs nothing, -1 past the image limits.
int64_t KQBlurBytes(int32_t Width, int32_t Height, int32_t Channels, double Radius, bool FileHeld);

// Refuses (KQRefuseRoom "<Operation> refused: ...") a KQApplyBlur of a
// Width x Height picture of Channels bytes a pixel that the process cannot
// hold: its bands' scratch rows and, for a picture held in a file
// (FileHeld), the rows of the band lent from the store.
void KQRequireBlur(const char* Operation, int32_t Width, int32_t Height, int32_t Channels,
                   double Radius, bool FileHeld);

// Blurs the inclusive rectangle x1..x2, y1..y2 of a kq8g bitmap in place;
// the rectangle's own end pixels repeat outward and nothing outside it is
// read or written. Bounds are clamped to the image first. Nothing for
// another format or a radius that is not above 0.
void KQBlurGray8(TKQBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, double Radius);
