// libFuzzer target of the DXF import: any text imports or is refused, never
// a crash or a hang; the library's decimal separator comes back unchanged.
#include <cstdint>
#include <cstdlib>

#include "core/bitmap.h"
#include "core/streams.h"
#include "core/text_routines.h"
#include "vector/pictrel_vect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TPictrelVect* layer = [] {
    auto* l = new TPictrelVect(nullptr);
    l->KQBitmap()->Allocate(64, 48, kq24RGB);
    return l;
  }();
  layer->RemoveAllObjects();
  KQSetDecimalSeparator(',');
  TKQMemStream stream(data, static_cast<int64_t>(size));
  layer->ImportDXFFromStream(stream);
  if (KQGetDecimalSeparator() != ',') std::abort();
  // Every imported entity took at least four lines of the text.
  if (static_cast<size_t>(layer->ObjectsCount()) > size / 8 + 1) std::abort();
  return 0;
}
