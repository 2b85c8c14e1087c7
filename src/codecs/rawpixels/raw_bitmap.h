#pragma once

// Headerless raw pixels (file type 21): the layout is the bitmap the caller
// prepared (size and pixel format) and the BMPRAW_ parameters (header size
// to skip, row alignment, interleaved or planar, channel order, binary or
// decimal or hexadecimal text). Formats the codec cannot move and data that
// ends early set the abort flag; the rows read so far stay.

#include "core/defs.h"

class TStream;
class TKQBitmap;
class TIOParamsVals;

// Reads into Bitmap as it stands (nothing is allocated). EKQException
// "Format unsupported" for float samples as hexadecimal text.
void KQDecodeRawBitmap(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                       TProgressRec& Progress);
void KQEncodeRawBitmap(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                       TProgressRec& Progress);

// The registry's reader shape: a preview reads nothing.
void KQReadRawBitmapStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                           TProgressRec& Progress, bool Preview);
