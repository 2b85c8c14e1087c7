// libFuzzer target of the KQV object stream: any bytes load, answer false or
// raise the stream's error, never a crash; what loads draws within a time
// budget and writes a stream that loads again.
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "core/streams.h"
#include "platform/stream.h"
#include "vect_draw_check.h"
#include "vector/pictrel_vect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TPictrelVect* layer = new TPictrelVect(nullptr);
  TKQMemStream stream(data, static_cast<int64_t>(size));
  bool loaded = false;
  try {
    loaded = layer->LoadFromStreamKQV(stream, false);
  } catch (const std::exception&) {
  }
  if (loaded) KQFuzzDrawObjects(*layer);
  if (loaded) {
    TMemoryStream again;
    layer->SaveToStreamKQV(again, kKQVAll);
    again.SetPosition(0);
    if (!layer->LoadFromStreamKQV(again, false)) std::abort();
  }
  layer->RemoveAllObjects();
  return 0;
}
