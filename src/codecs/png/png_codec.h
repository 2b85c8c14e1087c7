#pragma once

// PNG (file type 8) through libpng: reader, writer and the shapes the
// format registry and the input/output component call. Errors of the
// library and of the file end in the abort flag; the writer raises
// EKQException "Error on creating PNG" only when the library refuses to
// build the file.

#include <cstdint>

#include "core/defs.h"
#include "platform/graphics.h"

class TStream;
class TKQBitmap;
class TKQMask;
class TIOParamsVals;

// Reads the PNG at the stream's position into Bitmap (and its alpha channel)
// and IOParams; with Preview only the parameters. The registry's reader shape.
void KQDecodePNG(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                 TProgressRec& Progress, bool Preview);

// Writes Bitmap at the stream's position with the options of IOParams;
// AlphaMask (may be null) is the transparency written. IOParams'
// BitsPerSample may come back changed to what was written.
void KQEncodePNG(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                 TProgressRec& Progress, TKQMask* AlphaMask);

// The registry's writer shape: the bitmap's alpha channel, when it has one,
// is handed to KQEncodePNG as a mask, as the component's PNG save does.
void KQWritePNGStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                      TProgressRec& Progress);
// The PNG signature in the first four of eight bytes, whatever follows; the
// position is restored and nothing raises.
bool KQIsPNGStream(TStream& Stream);
// The registry's probe shape: KQIsPNGStream in a stream of more than 8
// bytes (the whole stream's size), as detection asks.
bool KQTryPNGStream(TStream& Stream, int32_t TryingFormat);
// The reader takes the component's background in PNG_Background and may
// replace it by the file's own.
void KQPngBackgroundToParams(TIOParamsVals& Params, TColor Background);
TColor KQPngBackgroundFromParams(const TIOParamsVals& Params);
