#pragma once

// Mirroring and the searches behind the automatic crops. Rectangles here are
// inclusive: (Left, Top, Right, Bottom) keeps columns Left .. Right and rows
// Top .. Bottom.

#include <cstdint>

#include "core/bitmap.h"
#include "core/defs.h"
#include "platform/graphics.h"

// Mirrors the pixels (and then the alpha channel) in place: fdVertical
// reverses the rows, fdHorizontal each row's pixels, in every pixel format
// (kq1g bit by bit, whatever the width). A file-held picture is mirrored a
// row at a time; a row that cannot be read raises the out-of-memory
// exception and leaves the picture as it was.
void KQFlipBitmap(TKQBitmap* Bitmap, TFlipDir Dir);

// True when each of the three channels of A and B differs by at most Tolerance.
bool KQColorsNear(int32_t Tolerance, TRGB A, TRGB B);

// The rectangle of what is not Background (within Tolerance per channel),
// pixels read as TRGB in any format. An image that is all background gives
// (0, 0, 0, H - 1).
TRect KQAutoCropRect(TKQBitmap* Bitmap, int32_t Tolerance, TRGB Background);

// The rectangle between the outermost pairs of neighbouring rows and
// columns whose grey sums lie near the mean (within mean / BorderRate).
// False, with Rect unchanged, for an empty bitmap or BorderRate <= 0.
bool KQAutoCrop2Rect(TKQBitmap* Bitmap, TRect& Rect, double BorderRate);

// The whole image less the columns and rows at its sides whose alpha is 0
// throughout; the whole image without an alpha channel. A fully
// transparent image gives (W, H, -1, -1).
void KQTransparentBorderRect(TKQBitmap* Bitmap, TRect& Rect);
