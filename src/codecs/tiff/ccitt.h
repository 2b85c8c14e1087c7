#pragma once

// Bilevel rows in the run-length codes of T.4 (modified Huffman, 1-D and
// 2-D READ) and T.6 (Group 4): free routines over caller-owned buffers, one
// row a call, with the coder state (bit position, reference row, pending
// bits) kept by the caller. The decoders walk two code trees that
// KQCCITTInitialize (at library start-up) makes available, built when a
// row is first decoded, and KQCCITTFinalize frees; once built they are
// only read, so any number of threads may code.
//
// A decoded row is Width bits, most significant first, padded to whole
// bytes; a set bit is white. Fill order 2 takes the coded bits least
// significant first within each byte; any other value is fill order 1.

#include <cstdint>
#include <vector>

class TStream;

// Makes the two code trees available (built on first use); again after a
// finalize.
void KQCCITTInitialize();
void KQCCITTFinalize();

// One row of 1-D code from BitPosition (end-of-line codes allowed); answers
// the new bit position. Bytes past DataLength read as zero bits and the end
// of the data ends the row, so decoding never fails and never reads past
// the block. Before the trees exist the row is white and the position
// jumps to the end of the data.
int64_t KQCCITTDecodeRow1D(uint8_t* Row, const uint8_t* Data, int64_t DataLength, int32_t FillOrder,
                           int64_t BitPosition, int32_t Width);
// One byte-aligned modified Huffman row from the start of Data; answers the
// bytes used (at most DataLength).
int64_t KQCCITTDecodeMHRow(uint8_t* Row, const uint8_t* Data, int64_t DataLength, int32_t FillOrder,
                           int32_t Width);
// One row of 2-D code against ReferenceRow (decoded sense, all white 0xFF
// at the start of each block), into which the row is then copied. EOLMode
// reads runs of zero bits up to a 1 as fill before an end of line.
int64_t KQCCITTDecodeRow2D(uint8_t* Row, const uint8_t* Data, int64_t DataLength, bool EOLMode,
                           int32_t FillOrder, int64_t BitPosition, uint8_t* ReferenceRow,
                           int32_t Width);

// Encoders. An input row has the opposite sense: a set bit is black; only
// Width bits are read. Whole bytes go to Stream; a short write sets
// AbortFlag and coding goes on. PendingBits and PendingByte carry a partial
// byte from call to call (both 0 at the start); RefRow is the encoder's
// reference row (empty at the start, emptied by the ending call). Output is
// never clipped: the bit buffer grows with the row's codes.

// One modified Huffman row, ended at a byte boundary (TIFF compression 2).
void KQCCITTEncodeMHRow(const uint8_t* Row, int32_t Width, TStream& Stream, int32_t FillOrder,
                        bool& AbortFlag);
// One 1-D row after an end-of-line code, with no byte alignment (TIFF
// compression 3, T4Options 0). Row nil ends the data: the pending bits go
// out padded with zero bits.
void KQCCITTEncodeRow1D(const uint8_t* Row, int32_t Width, TStream& Stream, int32_t FillOrder,
                        bool& AbortFlag, int32_t& PendingBits, uint8_t& PendingByte);
// 2-D T.4: an end of line and a tag bit before every row, the first row
// 1-D (TIFF compression 3, T4Options 1). Row nil ends the data with one end
// of line.
void KQCCITTEncodeRow2D(const uint8_t* Row, int32_t Width, TStream& Stream, int32_t FillOrder,
                        bool& AbortFlag, std::vector<uint8_t>& RefRow, int32_t& PendingBits,
                        uint8_t& PendingByte);
// T.6 (TIFF compression 4). Row nil ends the data with two end-of-line
// codes and zero bits to a byte.
void KQCCITTEncodeG4Row(const uint8_t* Row, int32_t Width, TStream& Stream, int32_t FillOrder,
                        bool& AbortFlag, std::vector<uint8_t>& RefRow, int32_t& PendingBits,
                        uint8_t& PendingByte);
