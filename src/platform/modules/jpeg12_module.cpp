/*
 * Decodes one 12-bit grey JPEG frame held in memory with DCMTK's IJG decoder. The samples go to a
 * buffer of its own and are copied to Output only after success, so a failed decode leaves the
 * caller's memory untouched.
 */
#include "platform/modules/jpeg12_module.h"

#include "dcmtk/config/osconfig.h"  // must come first
#include "dcmtk/dcmjpeg/djcparam.h"
#include "dcmtk/dcmjpeg/djdijg12.h"

#include <cstring>
#include <vector>

extern "C" __attribute__((visibility("default"))) int KQModuleDecodeJPEG12Gray(
    const uint8_t* Data, int64_t Length, int32_t Width, int32_t Height, uint16_t* Output) {
  try {
    DJCodecParameter params(ECC_lossyYCbCr, EDC_never, EUC_never, EPC_default);
    DJDecompressIJG12Bit decoder(params, OFFalse);
    if (decoder.init().bad()) return 0;
    std::vector<Uint8> in(Data, Data + Length);
    const int64_t bytes = int64_t(Width) * Height * 2;
    // The decoder takes 32-bit sizes: 65535 x 65535 samples would need 8589672450 bytes and are
    // refused here.
    if (bytes > UINT32_MAX) return 0;
    std::vector<Uint8> out(static_cast<size_t>(bytes));
    if (decoder
            .decode(in.data(), static_cast<Uint32>(in.size()), out.data(),
                    static_cast<Uint32>(out.size()), OFFalse)
            .bad())
      return 0;
    std::memcpy(Output, out.data(), out.size());
    return 1;
  } catch (...) {
    return 0;
  }
}
