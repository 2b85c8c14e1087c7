// libFuzzer target of the way into the library that callers take: content
// detection over the format registry, then the component's stream load and
// parameters-only read of whatever was detected; never a crash, a hang or
// an unbounded allocation, whatever the bytes claim to be.
#include <cstdint>

#include "library/library_startup.h"
#include "core/streams.h"
#include "io/format_registry.h"
#include "io/pictrel_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    KQLibraryStartup();
    return true;
  }();
  (void)started;
  TKQMemStream stream(data, static_cast<int64_t>(size));
  const TIOFileType type = DetectFileTypeFromStream(stream);
  if (type == ioUnknown) return 0;
  TPictrelIO io(nullptr);
  stream.SetPosition(0);
  io.ParamsFromStream(stream);
  stream.SetPosition(0);
  io.LoadFromStream(stream);
  return 0;
}
