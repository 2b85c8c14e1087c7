#pragma once

// TIFF compression 5: LZW with 9- to 12-bit codes, most significant bit
// first, clear code 256, end code 257, the code width raised one code early.
// The library reaches the two coders only through the settings' slots
// DefTIFF_LZWDECOMPFUNC and DefTIFF_LZWCOMPFUNC (filled at start-up) or the
// parameters' own, so that an application may put a coder of its own there.
// Neither keeps state outside the caller's Id: strips may be coded on
// several threads at once.

#include <cstddef>
#include <cstdint>
#include <vector>

class TStream;

// Zero bytes a caller puts after each LZW block handed to a decoder. The
// decoder's type carries no block size; past the data, zero codes fill the
// 4,096-entry table within about 5.5 KB, so a decoder stops with nil before
// it could leave the padding.
inline constexpr size_t kKQTIFFLZWBlockPadding = 8192;

// The block's bytes followed by kKQTIFFLZWBlockPadding zero bytes: what the
// TIFF reader hands to the decoder slot.
std::vector<uint8_t> KQTIFFLZWPaddedBlock(const uint8_t* Data, size_t Size);

// Decodes one row of LineSize bytes.
// - Id nil: starts on the block CompBuf (which must be padded, see above);
//   Id receives the decoder's state.
// - Id set, CompBuf nil: frees the state; the result is nil.
// - Id set otherwise: the next row (CompBuf is not looked at again).
// The result points to LineSize bytes valid until the next call, or is nil
// when the data is invalid (an undefined code after a clear, a full table):
// the caller then fails the read. An end code, a code beyond the table or
// a row after them ends quietly: the bytes not decoded read as 0. Never
// throws.
uint8_t* KQTIFFLZWDecompress(uint8_t* CompBuf, int32_t LineSize, void*& Id, int32_t FillOrder);

// Codes inputlen bytes into outstream.
// - id nil: starts a strip (clear code first); id receives the state.
// - id set, indata set: continues the same code stream (strings span calls).
// - indata nil: ends the strip (pending code, end code, zero bits to a
//   byte, buffered bytes written) and frees the state.
// The signature has no abort flag: the stream's write results are not looked
// at here.
void KQTIFFLZWCompress(uint8_t* indata, int32_t inputlen, TStream*& outstream, void*& id);
