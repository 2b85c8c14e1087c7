#include "platform/jpeg12.h"

#include "dcmtk/config/osconfig.h"  // must come first
#include "dcmtk/dcmjpeg/djcparam.h"
#include "dcmtk/dcmjpeg/djdijg12.h"

#include <cstring>
#include <vector>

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
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      if (p + 10 > Length) return false;
      const int32_t precision = Data[p + 4], lines = (Data[p + 5] << 8) | Data[p + 6],
                    samples = (Data[p + 7] << 8) | Data[p + 8], components = Data[p + 9];
      if (precision != 12 || components != 1 || lines != Height || samples != Width) return false;
      found = true;
      break;
    }
    p += 2 + len;
  }
  if (!found) return false;
  try {
    DJCodecParameter params(ECC_lossyYCbCr, EDC_never, EUC_never, EPC_default);
    DJDecompressIJG12Bit decoder(params, OFFalse);
    if (decoder.init().bad()) return false;
    std::vector<Uint8> in(Data, Data + Length);
    const int64_t bytes = int64_t(Width) * Height * 2;
    if (bytes > UINT32_MAX) return false;
    std::vector<Uint8> out(static_cast<size_t>(bytes));
    if (decoder
            .decode(in.data(), static_cast<Uint32>(in.size()), out.data(),
                    static_cast<Uint32>(out.size()), OFFalse)
            .bad())
      return false;
    std::memcpy(Output, out.data(), out.size());
    return true;
  } catch (...) {
    return false;
  }
}
