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

#include "core/defs.h"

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

// The library's decoder of one block, row by row: what KQTIFFLZWDecompress
// runs, and what the TIFF reader uses directly when the slot holds it (the
// block needs no padding then: past its Size bytes it reads zero bits, as a
// padded block would). The code reader works on a 64-bit bit buffer; each
// string of the table is a place in the decoded bytes (since the last
// clear code), copied from there, the single bytes included (they lie at
// the front of the buffer), so that a code is one table look-up and one
// short copy.
class TKQTIFFLZWDecoder {
 public:
  TKQTIFFLZWDecoder(const uint8_t* Data, size_t Size, int32_t LineSize, int32_t FillOrder);
  TKQTIFFLZWDecoder(const TKQTIFFLZWDecoder&) = delete;
  TKQTIFFLZWDecoder& operator=(const TKQTIFFLZWDecoder&) = delete;
  // Starts on another block of the same row length and fill order, keeping
  // the buffers: a reader decoding many strips pays for them once.
  void Restart(const uint8_t* Data, size_t Size);
  // The next row, as KQTIFFLZWDecompress answers it. Never throws.
  const uint8_t* NextRow();

 private:
  struct TEntry {
    uint32_t Off;  // where the string lies in fBuf
    uint32_t Len;
  };
  void Reserve();
  template <bool Reversed>
  bool DecodeRow();

  const uint8_t* fData;
  size_t fSize;
  size_t fAt = 0;  // the next byte for the bit buffer
  size_t fLineSize;
  bool fReversed;
  uint64_t fBits = 0;  // fCount bits from the top
  int fCount = 0;
  int fWidth = 9;
  int fNextFree = 258;
  // No string yet since the start (1) or the last clear code (2): the
  // next code adds none. 0 otherwise.
  uint8_t fFresh = 1;
  // The previous code's string as it was written.
  size_t fPrevOff = 0, fPrevLen = 0;
  // The single bytes 0 to 255 first, then the decoded bytes: the strings
  // of the table lie from fBase on, the row handed out next from fHead,
  // and the bytes before fPos are written.
  std::vector<uint8_t> fBuf;
  size_t fBase = 0, fHead = 0, fPos = 0;
  bool fStarted = false;
  bool fEnded = false;
  bool fFailed = false;
  TEntry fTable[4097];
};

// Whether the slot holds the library's own decoder.
bool KQIsOwnTIFFLZWDecoder(const TTIFFLZWDecompFunc& Func);

// Codes inputlen bytes into outstream.
// - id nil: starts a strip (clear code first); id receives the state.
// - id set, indata set: continues the same code stream (strings span calls).
// - indata nil: ends the strip (pending code, end code, zero bits to a
//   byte, buffered bytes written) and frees the state.
// The signature has no abort flag: the stream's write results are not looked
// at here.
void KQTIFFLZWCompress(uint8_t* indata, int32_t inputlen, TStream*& outstream, void*& id);
