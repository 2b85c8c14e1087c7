// libFuzzer target of the CRW (CIFF) container readers: the parameter reader
// and the JPEG extraction on any bytes; never a crash or a hang, however
// heaps nest.
#include <cstddef>
#include <cstdint>

#include "codecs/codec_rows.h"
#include "codecs/raw/crw_reader.h"
#include "core/bitmap.h"
#include "core/streams.h"
#include "io/params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (KQRegisterBuiltinCodecs(), true);
  (void)registered;
  TKQMemStream stream(data, static_cast<int64_t>(size));
  TIOParamsVals params(nullptr);
  KQReadCRWParams(stream, params);
  TKQBitmap bitmap;
  KQExtractCRWJpeg(&bitmap, stream);
  return 0;
}
