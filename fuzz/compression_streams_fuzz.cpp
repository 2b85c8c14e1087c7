// libFuzzer target of the inflate readers: the decompression stream read to
// its end and whole-buffer inflation. Damaged data raises EZLibError (or
// yields what came before the damage), never a crash; output is capped.
#include <cstdint>
#include <limits>
#include <vector>

#include "core/compression_streams.h"
#include "core/streams.h"
#include "platform/stream.h"

namespace {
constexpr int64_t kMaxOut = 16 << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return 0;
  try {
    TKQMemStream source(data, static_cast<int64_t>(size));
    TZDecompressionStream z(source);
    uint8_t buf[4096];
    int64_t total = 0;
    for (int64_t n; (n = z.Read(buf, sizeof buf)) > 0 && total < kMaxOut;) total += n;
    // Rewinding and skipping go through the same reads.
    z.Seek(0, soBeginning);
    z.Seek(100, soCurrent);
  } catch (const EZLibError&) {
  } catch (const EReadError&) {
  }
  try {
    std::vector<uint8_t> out;
    ZDecompressBuffer(data, static_cast<int32_t>(size), out, 0, kMaxOut);
  } catch (const EZLibError&) {
  }
  return 0;
}
