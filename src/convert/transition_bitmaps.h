#pragma once

// Framework bitmaps made ready for the transition engine: 24 bits per
// pixel, one common size, each image fitted and centred on a background.

#include <cstdint>

#include "core/defs.h"
#include "platform/graphics.h"

class TBitmap;

// Makes Bitmap 24 bits per pixel; a 1-bit image is expanded as the
// library's bilevel conversion expands it.
void KQTBitmapTo24(TBitmap* Bitmap);
// Resamples Bitmap to NewWidth x NewHeight with Filter, leaving it 24-bit.
void KQResampleTBitmap(TBitmap* Bitmap, int32_t NewWidth, int32_t NewHeight,
                       TResampleFilter Filter);
// Bitmap becomes a 24-bit Width x Height image of Background with the
// picture fitted in the middle keeping its aspect: larger pictures shrink,
// smaller ones grow only with StretchSmall. A bitmap that already has the
// size and more than one bit per pixel only becomes 24-bit.
void KQPrepareTransitionBitmap(TBitmap* Bitmap, int32_t Width, int32_t Height,
                               TResampleFilter Filter, TColor Background, bool StretchSmall);
