#pragma once

// Pixel-format conversion of a whole image with a palette type and a dither
// type, by the library's own conversions.

#include <memory>

#include "convert/conversion_types.h"
#include "core/bitmap.h"

// Whether the conversion to pf with that palette and dither can be made:
// kq8g, kq16g, kq24RGB, kqCMYK and kq48RGB (palette and dither do not
// apply), kq1g (median cut or black and white; solid, ordered 8 x 8 or
// error diffusion), kq8p (solid or error diffusion).
bool KQCanConvertFormat(TKQPixelFormat pf, TKQPaletteType pt, TKQDitherType dt);
// The converted image of Source (unchanged), or nullptr when it cannot be made.
std::unique_ptr<TKQBitmap> KQConvertFormat(TKQBitmap* Source, TKQPixelFormat pf, TKQPaletteType pt,
                                           TKQDitherType dt, TProgressRec* progress);
