#pragma once

// PNM and PAM, the exchange format with the peer tools: our test pictures
// written for them, and what they decode read back.

#include <cstdint>
#include <string>
#include <vector>

#include "support/pictures.h"

namespace kqtest {

// A PNM/PAM image as stored: Depth samples per pixel, rows top first, each
// sample 0..MaxVal. Bit images (P1, P4) hold 1 for white and 0 for black.
struct TPnm {
  char Kind = 0;  // '1' .. '7'
  int Width = 0, Height = 0, Depth = 0;
  long MaxVal = 0;
  std::string TupleType;
  std::vector<uint16_t> Samples;
};

// P1..P7, plain and raw; false when the data ends early or is no PNM.
bool ParsePNM(const std::vector<uint8_t>& Data, TPnm& Image);
// Any of them as 8-bit RGBA: samples scaled by the high byte for 16-bit
// data and by rounding below 8 bits.
bool ParsePNM(const std::vector<uint8_t>& Data, TRGBAImage& Image);
// P5 or P6 with 8-bit samples (grey as one channel); empty otherwise.
TRGBImage ParsePNMRGB(const std::vector<uint8_t>& Data);

// PAM of the picture, grey and/or with alpha when asked. With MaxVal 65535
// the samples' low bytes vary, so that no writer may reduce them to 8 bits.
void WritePAM(const std::string& Path, const TRGBAImage& Image, bool Alpha, bool Grey = false,
              int MaxVal = 255);
// P6 (P5 for one channel) with 8-bit samples.
void WritePPM(const std::string& Path, const TRGBImage& Image);

// Runs a peer whose standard output is a PNM/PAM image and reads it.
bool PeerDecode(const std::string& Command, TRGBAImage& Image);

}  // namespace kqtest
