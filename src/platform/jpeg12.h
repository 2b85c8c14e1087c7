#pragma once

// 12-bit lossy JPEG frames (the extended process), which the 8-bit JPEG
// library of the JPEG codec cannot decode: dcmtk's 12-bit decoder behind
// a plain interface. The decoder is bound on first use (libkq_jpeg12.so):
// without it 12-bit frames do not decode, and KQServiceError names the
// missing module.

#include <cstdint>

// Decodes one grey 12-bit frame into Width x Height 16-bit samples;
// false for damaged data, another precision, colour frames or a size other
// than the one given, or when the decoder's module is missing. Never raises.
bool KQDecodeJPEG12Gray(const uint8_t* Data, int64_t Length, int32_t Width, int32_t Height,
                        uint16_t* Output);
