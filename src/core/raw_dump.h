#pragma once

// The raw dump "TKQBITMAPRAW": a bitmap's lossless serialisation (header,
// palette, display adjustments, rows as stored, alpha channel), all
// little-endian, no compression. Undo entries, layer records and the
// clipboard keep bitmaps in it.

#include <cstdint>

class TKQBitmap;
class TStream;

// Bytes that saving Bitmap writes: 3n + RowLen x height + 76, plus the
// alpha rows and one byte when it has an alpha channel (not created here).
int64_t KQCalcRAWSize(TKQBitmap& Bitmap);

// Writes the dump into Buffer (sized with KQCalcRAWSize) when it is given,
// else at Stream's position; with StreamHasSize the stream is enlarged ahead
// of each block of rows. Stream errors propagate.
void KQSaveRAWToBufferOrStream(TKQBitmap& Bitmap, void* Buffer, TStream* Stream,
                               bool StreamHasSize);

// Reads a dump from the BufferSize bytes at Buffer when it is given, else
// from Stream's position, and replaces the bitmap's content. False, with
// the bitmap unchanged, for a wrong signature, a negative version, counts,
// sizes or a format byte that do not fit the data, or data that ends early;
// nothing is allocated for rows the data does not hold.
bool KQLoadRAWFromBufferOrStream(TKQBitmap& Bitmap, const void* Buffer, int64_t BufferSize,
                                 TStream* Stream);
