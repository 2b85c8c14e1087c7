#pragma once

// PCX (file type 4) and the multi-page DCX container (file type 19): reader,
// writer, the RLE line coder, page counting, and the shapes the codec table
// calls. Failure is reported through Progress.Aborting only; nothing raises.

#include <cstdint>
#include <vector>

#include "core/defs.h"

class TStream;
class TKQBitmap;
class TIOParamsVals;

// Reads the PCX of Size bytes at the stream's position.
void KQDecodePCX(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams, int64_t Size,
                 TProgressRec& Progress, bool Preview);
// Writes the bitmap as PCX at the stream's position. A depth other than 1,
// 4, 8 and 24 is written at 24 bits (BitsPerSample and SamplesPerPixel are
// set to 8 and 3).
void KQEncodePCX(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                 TProgressRec& Progress);
// RLE-codes one line of Count bytes, appending to Out; an odd line gets a
// trailing 0 so that it fills the even bytes-per-line.
void KQEncodePCXLine(const uint8_t* Line, int32_t Count, std::vector<uint8_t>& Out);

// The DCX page count (0 when the stream is no DCX); position restored.
int32_t KQDCXPageCount(TStream& Stream);
// Reads page DCX_ImageIndex (clamped to the pages there are).
void KQDecodeDCX(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                 TProgressRec& Progress, bool Preview);
// The stream from its position on is the whole DCX file (nothing there: a
// new one), its page offsets counted from that position: the bitmap is
// inserted as page DCX_ImageIndex, or appended when the index is past the
// last page. What lies before the position is kept.
void KQEncodeDCX(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                 TProgressRec& Progress);

// The codec table's shapes.
void KQReadPCXStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                     TProgressRec& Progress, bool Preview);
bool KQTryPCXStream(TStream& Stream, int32_t TryingFormat);
bool KQTryDCXStream(TStream& Stream, int32_t TryingFormat);
