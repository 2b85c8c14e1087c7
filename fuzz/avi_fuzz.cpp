// libFuzzer target of the AVI reader: any bytes as an AVI file in memory;
// every frame asked for as a packed bitmap, one past the end too. Never a
// crash, a hang or an unbounded allocation.
#include <cstdint>
#include <vector>

#include "platform/media/avi_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  media::TAviReader reader;
  if (!reader.OpenMemory(data, size)) return 0;
  std::vector<uint8_t> dib;
  const int64_t n = reader.Info().Length;
  for (int64_t k = 0; k <= n && k < 300; ++k) reader.GetFrame(k, dib);
  return 0;
}
