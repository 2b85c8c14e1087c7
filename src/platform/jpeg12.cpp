/*
 * Walks the JPEG's marker segments to its frame header, checks precision, component count and size
 * against what the caller expects, and only then hands the whole data to the separately bound
 * decoder.
 */
#include "platform/jpeg12.h"

#include <string>

#include "platform/bound_library.h"
#include "platform/modules/jpeg12_module.h"

namespace {

KQ_OWN_MODULE(Jpeg12Module, "libkq_jpeg12.so", "12-bit JPEG frames", "KQModuleDecodeJPEG12Gray")
KQ_BOUND_FUNCTION(Jpeg12Module, KQModuleDecodeJPEG12Gray);

bool Decode(const uint8_t* Data, int64_t Length, int32_t Width, int32_t Height, uint16_t* Output) {
  // Availability is tested first, so the bound function is called only when the module is there.
  return Jpeg12Module().Available() &&
         KQModuleDecodeJPEG12Gray(Data, Length, Width, Height, Output) != 0;
}

}  // namespace

bool KQDecodeJPEG12Gray(const uint8_t* Data, int64_t Length, int32_t Width, int32_t Height,
                        uint16_t* Output) {
  if (!Data || !Output || Length < 4 || Length > UINT32_MAX || Width <= 0 || Height <= 0)
    return false;
  // The frame header must say 12 bits and one component before the decoder
  // is handed output room of that shape.
  int64_t p = 2;
  bool found = false;
  while (p + 4 <= Length && Data[p] == 0xFF) {
    const uint8_t m = Data[p + 1];
    const int64_t len = (Data[p + 2] << 8) | Data[p + 3];
    // C4, C8 and CC lie in the range of the frame headers but are not such headers.
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      if (p + 10 > Length) return false;
      const int32_t precision = Data[p + 4], lines = (Data[p + 5] << 8) | Data[p + 6],
                    samples = (Data[p + 7] << 8) | Data[p + 8], components = Data[p + 9];
      if (precision != 12 || components != 1 || lines != Height || samples != Width) return false;
      found = true;
      break;
    }
    // The length counts its own two bytes but not the marker's: a length of 67 moves p by 69.
    p += 2 + len;
  }
  if (!found) return false;
  return Decode(Data, Length, Width, Height, Output);
}
