#pragma once

// Lossless JPEG (process 14: Huffman-coded differences from a predictor,
// one scan), as DICOM's transfer syntaxes 1.2.840.10008.1.2.4.57 and .70
// carry it. Self-contained: the JPEG library of the other JPEG paths
// decodes no lossless data.

#include <cstdint>

#include "core/defs.h"

class TStream;

// Decodes one frame held in Data[0, Length) into exactly one of the
// outputs: Output8 for 8-bit precision (components interleaved as stored),
// Output16 for higher precision (cleared first); OutputSamples is the room
// the caller has. Samples come out row after row with no gap, shifted back
// by the point transform. False for damaged data, a code stream that ends
// before its last sample, a frame larger than the room, or a precision that
// does not match the output given. A frame header other than the lossless
// one decodes nothing and succeeds.
bool KQDecodeLosslessJPEG(const uint8_t* Data, int64_t Length, uint16_t* Output16, uint8_t* Output8,
                          int64_t OutputSamples, const TKQProgressEvent& Progress, TObject* Sender);

// The same for Length bytes read from the stream's position (EReadError
// when it holds fewer).
bool KQDecodeLosslessJPEG(TStream& Stream, uint16_t* Output16, uint8_t* Output8,
                          int64_t OutputSamples, const TKQProgressEvent& Progress, TObject* Sender,
                          int64_t Length);

// The frame header's precision, lines, samples per line and components;
// false when the data holds no lossless frame header.
bool KQLosslessJPEGFrameInfo(const uint8_t* Data, int64_t Length, int32_t& Precision,
                             int32_t& Lines, int32_t& SamplesPerLine, int32_t& Components);
