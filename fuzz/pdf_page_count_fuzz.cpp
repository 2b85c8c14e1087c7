// libFuzzer target of the PDF page counter: any bytes give a count, never
// a crash or a hang.
#include <cstdint>

#include "codecs/pdf/pdf_codec.h"
#include "core/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TKQMemStream stream(data, static_cast<int64_t>(size));
  KQPDFStreamPageCount(stream);
  return 0;
}
