#pragma once

// Portable anymaps (file type 12): bitmaps, grey maps and pixmaps in their
// plain ("P1".."P3") and raw ("P4".."P6") forms. Header comments travel in
// PXM_Comments. Bad headers and data that end early set the abort flag;
// the rows read so far stay in the bitmap.

#include <cstdint>

#include "core/defs.h"

class TStream;
class TKQBitmap;
class TIOParamsVals;

// Reads the anymap at the stream's position; with Preview only the
// parameters. The registry's reader shape.
void KQDecodePNM(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                 TProgressRec& Progress, bool Preview);

// Writes a kq1g (P4), kq24RGB (P5 or P6) or kq48RGB (P6, 16 bits) bitmap
// in the form BitsPerSample and SamplesPerPixel ask for. Another format
// writes nothing and sets the abort flag.
void KQEncodePNM(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                 TProgressRec& Progress);

// The registry's probe shape over KQIsPNMStream.
bool KQTryPNMStream(TStream& Stream, int32_t TryingFormat);
