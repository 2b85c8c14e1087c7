#pragma once

// Targa (file type 11): reader, writer with its extension area and footer,
// and the shapes the codec table calls. Failure is reported through
// Progress.Aborting only; nothing raises.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/defs.h"

class TStream;
class TKQBitmap;
class TKQMask;
class TIOParamsVals;

// Reads the Targa at the stream's position. Unless NoMask, a 32-bit image
// (or colour map) delivers its alpha in Mask; Mask is null on return when the
// alpha is entirely transparent or absent.
void KQDecodeTGA(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                 TProgressRec& Progress, bool Preview, std::unique_ptr<TKQMask>& Mask,
                 bool NoMask);
// Writes a kq24RGB or kq1g bitmap (another format sets the abort flag);
// AlphaMask (may be null) is written as the alpha of a 32-bit image.
void KQEncodeTGA(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                 TProgressRec& Progress, TKQMask* AlphaMask);
// RLE-codes Count pixels of PixelBytes bytes each, appending to Out.
void KQEncodeTGARow(const uint8_t* Row, int32_t Count, int32_t PixelBytes,
                    std::vector<uint8_t>& Out);

// The codec table's shapes: the alpha travels between the bitmap's alpha
// channel and the codec's mask.
void KQReadTGAStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                     TProgressRec& Progress, bool Preview);
void KQWriteTGAStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                      TProgressRec& Progress);
bool KQTryTGAStream(TStream& Stream, int32_t TryingFormat);
