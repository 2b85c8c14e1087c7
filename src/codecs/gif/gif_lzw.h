#pragma once

// The variable-length-code LZW coder of GIF image data: minimum code size
// byte, data sub-blocks, zero block. The library reaches the two coders only
// through the settings' slots DefGIF_LZWDECOMPFUNC and DefGIF_LZWCOMPFUNC
// (filled at start-up) or the parameters' GIF_LZWDecompFunc and
// GIF_LZWCompFunc, so an application may put its own coder there. Neither
// keeps state between calls.
//
// FData is the frame's index buffer: Width x Height bytes, one palette index
// a pixel, rows top to bottom in display order (interlaced data is put in
// display order by the decoder and taken in file order by the encoder).

#include <cstdint>
#include <functional>

class TStream;

// Stream stands at the frame's LZW minimum code size byte. On return it
// stands after the frame's data sub-blocks; on failure (a code size outside
// 2..9, a code beyond the table, an end code right after a clear with data
// after it) it is back at that byte, which callers take for a damaged
// frame. Data that ends early leaves the pixels it did not reach at 0;
// indexes beyond the frame are dropped. A full table followed by ordinary
// codes (a clear deferred by the encoder) goes on with the table frozen.
// Never throws for bad data.
void KQGIFLZWDecompress(TStream*& Stream, int32_t Height, int32_t Width, bool Interlaced,
                        uint8_t* FData);

// Receives the Width indexes of display row Row; valid during the call.
using TKQGIFRowSink = std::function<void(int32_t Row, const uint8_t* Indexes)>;

// KQGIFLZWDecompress handing over each row as soon as it is complete
// instead of filling a frame buffer: Row is called once for every display
// row, in file order (pass order for interlaced frames); rows the data did
// not reach come last, as zeros. False for damaged data (the stream then
// stands back at the code size byte), after the rows decoded so far.
bool KQGIFLZWDecompressRows(TStream& Stream, int32_t Height, int32_t Width, bool Interlaced,
                            const TKQGIFRowSink& Row);

// Writes the minimum code size (BitsPerPixel, at least 2), the data
// sub-blocks and the zero block at the stream's position; every index must be
// below 2^BitsPerPixel. A stream that takes fewer bytes than written raises
// EWriteError, which the writers turn into their abort flag.
void KQGIFLZWCompress(TStream*& Stream, int32_t Height, int32_t Width, bool Interlaced,
                      uint8_t* FData, int32_t BitsPerPixel);

// The display row of each row in file order of an interlaced frame of
// Height rows: passes of rows 0, 8, ...; 4, 12, ...; 2, 6, ...; 1, 3, ....
// Out must hold Height entries.
void KQGIFInterlaceOrder(int32_t Height, int32_t* Out);
