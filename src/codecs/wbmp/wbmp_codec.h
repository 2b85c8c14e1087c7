#pragma once

// Wireless bitmaps (file type 16): type 0, a header of multi-byte integers
// and rows of 1-bit pixels, 1 for white. Files have no content test.

#include <cstdint>

#include "core/defs.h"

class TStream;
class TKQBitmap;
class TIOParamsVals;

// Reads the image at the stream's position; with Preview only the
// parameters. The registry's reader shape.
void KQDecodeWBMP(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                  TProgressRec& Progress, bool Preview);

// Writes Bitmap as a bilevel image (converted from other formats on a copy);
// sides over 255 are first scaled down to at most 255, keeping the aspect.
void KQEncodeWBMP(TStream& Stream, TKQBitmap* Bitmap, TProgressRec& Progress);
// The registry's writer shape.
void KQWriteWBMPStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                       TProgressRec& Progress);

// A multi-byte integer: 7 bits a byte, most significant first, a set high
// bit announcing another byte; at most 4 bytes. -1 when the data ends
// inside it.
int64_t KQReadWBMPInteger(TStream& Stream);
