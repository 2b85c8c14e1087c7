// libFuzzer target of the object clipboard block ("PICTREL VECT"): any bytes
// paste or are refused, never a crash; a refused block changes nothing, and
// the layer pastes no more objects than the block can hold, and what it
// pasted draws within a time budget.
#include <cstdint>
#include <cstdlib>

#include "core/streams.h"
#include "vect_draw_check.h"
#include "vector/pictrel_vect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TPictrelVect* layer = new TPictrelVect(nullptr);
  layer->RemoveAllObjects();
  const int32_t kept = layer->AddNewObject(kqkBOX, {1, 1, 5, 5}, 0, true);
  layer->AddSelObject(kept);
  TKQMemStream stream(data, static_cast<int64_t>(size));
  const bool pasted = layer->PasteObjectBlock(stream, 3, 4);
  if (!pasted && (layer->ObjectsCount() != 1 || layer->SelObjectsCount() != 1)) std::abort();
  // Every pasted record took at least 24 bytes of the block.
  if (pasted && static_cast<size_t>(layer->SelObjectsCount()) > size / 24) std::abort();
  if (pasted) KQFuzzDrawObjects(*layer);
  return 0;
}
