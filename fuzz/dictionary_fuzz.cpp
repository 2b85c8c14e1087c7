// libFuzzer target of the dictionary's JSON and XML parsers (the first byte
// chooses: "{" JSON, "<" XML): any text merges or fails with false. A text
// that parses is dumped and read back, which must succeed too.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/dictionary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TKQDictionary dict;
  const bool parsed = dict.Parse(text);
  const std::string dumped = dict.Dump();
  TKQDictionary again;
  if (!again.Parse(dumped) && parsed) std::abort();
  return 0;
}
