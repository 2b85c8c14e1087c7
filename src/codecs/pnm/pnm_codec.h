#pragma once

// Portable anymaps (file type 12): bitmaps, grey maps and pixmaps in their
// plain ("P1".."P3") and raw ("P4".."P6") forms. Header comments travel in
// PXM_Comments. Bad headers and data that end early set the abort flag;
// the rows read so far stay in the bitmap.

#include <cstdint>
#include <memory>
#include <string>

#include "core/defs.h"

class TStream;
class TKQBitmap;
class TIOParamsVals;
class TKQRowSource;

// Reads the anymap at the stream's position; with Preview only the
// parameters. The registry's reader shape.
void KQDecodePNM(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                 TProgressRec& Progress, bool Preview);

// A raw grey or colour anymap of one byte a sample (P5, P6) at the
// stream's position as rows read one after the other, with the parameters
// a load gives (the stream must stay open while the rows are read).
// nullptr for other forms and refused headers: a whole load reads those.
std::unique_ptr<TKQRowSource> KQPNMRowSource(TStream& Stream, TIOParamsVals& IOParams);

// Writes a kq1g (P4), kq24RGB (P5 or P6) or kq48RGB (P6, 16 bits) bitmap
// in the form BitsPerSample and SamplesPerPixel ask for. Another format
// writes nothing and sets the abort flag.
void KQEncodePNM(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                 TProgressRec& Progress);

// The content probe: a magic "P1".."P6" followed by a positive width and
// height, comments skipped.
bool KQIsPNMStream(TStream& Stream);
// The next header or plain-data token of a portable anymap at the stream's
// position: "#" and the comment line's text (trimmed), or a run of letters
// and digits; empty at the end. Exactly one delimiter after it is consumed.
std::string KQReadPNMToken(TStream& Stream);
// A token as a decimal number of at most 10 digits, -1 when it is not one.
int64_t KQPNMTokenNumber(const std::string& Token);
