// libFuzzer target of the layers-and-objects stream: any bytes load, answer
// false or raise the stream's error, never a crash; the probe leaves the
// position where it was, what loads draws within a time budget and writes
// a stream that loads again.
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "core/streams.h"
#include "io/format_probes.h"
#include "platform/stream.h"
#include "vect_draw_check.h"
#include "vector/pictrel_vect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TPictrelVect* layer = new TPictrelVect(nullptr);
  TKQMemStream stream(data, static_cast<int64_t>(size));
  KQIsALLStream(stream);
  if (stream.Position() != 0) std::abort();
  bool loaded = false;
  try {
    loaded = layer->LoadFromStreamAll(stream);
  } catch (const std::exception&) {
  }
  if (loaded) KQFuzzDrawObjects(*layer);
  if (loaded) {
    TMemoryStream again;
    layer->SaveToStreamAll(again, -2);
    again.SetPosition(0);
    if (!KQIsALLStream(again) || !layer->LoadFromStreamAll(again)) std::abort();
  }
  layer->RemoveAllObjects();
  return 0;
}
