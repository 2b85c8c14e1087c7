#pragma once

// Windows and OS/2 bitmaps (file type 5): reader, writer, their run-length
// coders, and the shapes the format registry and the input/output component
// call. Failure is reported through Progress.Aborting only; nothing raises.

#include <cstdint>
#include <memory>

#include "core/defs.h"

class TStream;
class TKQBitmap;
class TKQMask;
class TIOParamsVals;

// Reads the bitmap at the stream's position. BitmapSize: bytes of the stream
// from there that belong to it (0 or less: the file header's FileSize).
// NoFileHeader: the stream starts with the bitmap header. AlphaMask: for
// 32-bit images the alpha of every pixel (created when null); null on return
// when the image has no useful alpha. IgnoreAlpha drops the fourth byte.
void KQDecodeBMP(TStream& Stream, TKQBitmap* Bitmap, int64_t BitmapSize, TIOParamsVals& IOParams,
                 TProgressRec& Progress, bool Preview, bool NoFileHeader,
                 std::unique_ptr<TKQMask>& AlphaMask, bool IgnoreAlpha);

// Writes the bitmap at the stream's position; SaveAlpha writes a 32-bit
// image with the alpha channel, otherwise the alpha is merged over white.
void KQEncodeBMP(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                 TProgressRec& Progress, bool SaveAlpha);

// Decode a whole RLE8 / RLE4 image held in memory into the allocated bitmap.
// Palette null: the kq8p bitmap takes the indexes (those at or above
// PaletteCount read as 0); otherwise the kq24RGB bitmap takes the colours.
// TopDownOffset: Height - 1 for top-down data, else 0.
void KQDecodeBMPRLE8(TKQBitmap* Bitmap, const uint8_t* Data, int64_t DataSize,
                     int32_t TopDownOffset, TProgressRec& Progress, const TRGB* Palette,
                     int32_t PaletteCount);
void KQDecodeBMPRLE4(TKQBitmap* Bitmap, const uint8_t* Data, int64_t DataSize,
                     int32_t TopDownOffset, TProgressRec& Progress, const TRGB* Palette,
                     int32_t PaletteCount);

// Encode one row of Count indexes (one a byte) with its end-of-line escape
// into Out (at least 10 bytes per pixel and 2 more); answer the bytes written.
int32_t KQEncodeBMPRLE8Row(const uint8_t* Indexes, int32_t Count, uint8_t* Out);
int32_t KQEncodeBMPRLE4Row(const uint8_t* Indexes, int32_t Count, uint8_t* Out);

// The registry's shapes (TKQReadImageStream, TKQWriteImageStream,
// TKQTryImageStream). As the component's BMP methods do, both keep the alpha
// only when BMP_HandleTransparency is on; the reader moves the alpha mask
// into the bitmap's alpha channel.
void KQReadBMPStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                     TProgressRec& Progress, bool Preview);
void KQWriteBMPStream(TStream& Stream, TKQBitmap* Bitmap, TIOParamsVals& IOParams,
                      TProgressRec& Progress);
// "BM" in a stream of more than 14 bytes (the whole stream's size); the
// position is restored.
bool KQTryBMPStream(TStream& Stream, int32_t TryingFormat);
