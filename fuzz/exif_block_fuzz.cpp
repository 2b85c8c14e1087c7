// libFuzzer target of the EXIF block reader and the TIFF header search:
// any bytes as an APP1 payload read into parameters (thumbnail included)
// and built again, and searched for a TIFF header; never a crash, a hang or
// an allocation beyond the input's size.
#include <cstdint>
#include <vector>

#include "codecs/codec_rows.h"
#include "core/streams.h"
#include "io/exif_block.h"
#include "io/params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (KQRegisterBuiltinCodecs(), true);
  (void)registered;
  TIOParamsVals params(nullptr);
  if (ReadEXIFBlock(data, static_cast<int32_t>(size), params)) {
    std::vector<uint8_t> again;
    BuildEXIFBlock(params, again, true);
  }
  TKQMemStream s(data, static_cast<int64_t>(size));
  FindTIFFHeader(s);
  ReadRawEXIF(s, params, true);
  return 0;
}
