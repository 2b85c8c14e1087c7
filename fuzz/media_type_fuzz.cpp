// libFuzzer target of the media-type dictionaries: any text as the JSON
// description of a media type, turned into a type and described again.
// Never a crash.
#include <cstdint>
#include <string>

#include "acquire/media_types.h"
#include "core/dictionary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TKQDictionary d(103);
  d.Parse(std::string(reinterpret_cast<const char*>(data), size));
  const media::TMediaType type = KQMFDictionaryToMediaType(d);
  KQMFMediaTypeToDictionary(type)->Dump();
  return 0;
}
