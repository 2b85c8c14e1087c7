// libFuzzer target of the parameter stream: any bytes load into fresh
// parameters (the embedded TIFF through the TIFF reader); a stream that is
// cut or lies about a length raises the stream's read error, never a crash,
// a hang or an allocation beyond the bytes left. What loaded saves again.
#include <cstdint>

#include "codecs/codec_rows.h"
#include "core/streams.h"
#include "io/params.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (KQRegisterBuiltinCodecs(), true);
  (void)registered;
  TKQMemStream s(data, static_cast<int64_t>(size));
  TIOParamsVals params(nullptr);
  try {
    params.LoadFromStream(s);
  } catch (const EStreamError&) {
    return 0;
  }
  TMemoryStream out;
  params.SaveToStream(out);
  return 0;
}
