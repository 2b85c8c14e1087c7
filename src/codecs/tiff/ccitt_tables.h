#pragma once

// The run codes shared by the fax decoders and encoders.

#include <cstdint>

namespace kqccitt {

enum TColour : int { kWhite = 0, kBlack = 1 };

struct TRunCode {
  uint8_t length;  // bits
  uint32_t code;   // the bits, most significant first, in the low `length` bits
  int32_t run;     // pixels; -1 ignored, -3 end of line
};

// Per colour: 0..63 terminating codes of runs 0..63, 64..90 make-up codes of
// 64..1728, 91..103 the shared extended make-up codes of 1792..2560, 104 the
// end of line, 105..107 zeros and a 1 of 9 to 11 bits (ignored), 108..127
// an end of line after 1 to 20 fill bits.
constexpr int kRunCodes = 128;
constexpr int kEndOfLineEntry = 104;
constexpr int kDataEndEntry = 127;
const TRunCode& RunCode(int colour, int entry);

}  // namespace kqccitt
