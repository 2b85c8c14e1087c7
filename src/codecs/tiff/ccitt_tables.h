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

// Whether pixel x of a row is black: decoded rows clear the bit for black,
// encoder input rows set it.
template <bool SetIsBlack>
inline bool IsBlack(const uint8_t* row, int64_t x) {
  return bool((row[x >> 3] << (x & 7)) & 0x80) == SetIsBlack;
}

// The first x >= from (and >= 0) where the row changes to `colour`, or to
// either colour when colour < 0; the pixel before x = 0 counts as white.
// width when there is none.
template <bool SetIsBlack>
int64_t NextChange(const uint8_t* row, int64_t from, int32_t width, int colour) {
  for (int64_t x = from < 0 ? 0 : from; x < width; ++x) {
    const bool black = IsBlack<SetIsBlack>(row, x);
    if (black != (x > 0 && IsBlack<SetIsBlack>(row, x - 1)) && (colour < 0 || int(black) == colour))
      return x;
  }
  return width;
}

}  // namespace kqccitt
