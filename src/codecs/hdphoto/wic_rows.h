#pragma once

// Rows of the imaging component's pixel formats taken into bitmap rows, as
// its table of correspondences says; shared by the HD Photo codec and the
// component's reader.

#include <cstdint>

#include "core/defs.h"
#include "platform/imaging_component.h"

// The bitmap format a frame format reads as: its own where a TKQBitmap
// holds it and Native asks for it (1-bit indexed: kq8p), else kq24RGB
// (bilevel stays kq1g).
TKQPixelFormat KQWICTargetFormat(const TKQPixelFormatGUID& f, bool Native);
// Formats whose pixels carry alpha (the indexed ones: when a colour of the
// palette is not opaque).
bool KQWICHasAlpha(const TKQPixelFormatGUID& f, const uint32_t* Palette = nullptr,
                   int32_t PaletteCount = 0);
// One decoded row of Width pixels in format f into the bitmap's row of
// format To (and the alpha row when given). Indexed formats take their
// colours (0xAARRGGBB) from Palette; indexes past it read as black.
void KQWICTakeRow(const TKQPixelFormatGUID& f, const uint8_t* s, uint32_t Width, TKQPixelFormat To,
                  uint8_t* d, uint8_t* a, const uint32_t* Palette = nullptr,
                  int32_t PaletteCount = 0);
