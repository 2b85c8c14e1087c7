// libFuzzer target of the viewer's stored formats: the first byte chooses
// the reader (layers stream, viewer state, selection record loaded or
// merged), the rest is the stream. Any bytes load or are refused, never a
// crash, and a refused stream leaves the viewer as it was.
#include <cstdint>
#include <cstdlib>

#include "core/streams.h"
#include "view/pictrel_view.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  TKQMemStream stream(data + 1, static_cast<int64_t>(size - 1));
  TPictrelView view(nullptr);
  view.KQBitmap()->Allocate(8, 6, kq24RGB);
  view.LayersAdd(3, 3, kq24RGB, 2, 1);
  switch (data[0] % 4) {
    case 0:
      if (!view.LayersLoadFromStream(stream) && view.LayersCount() != 2) std::abort();
      break;
    case 1:
      view.LoadState(stream);
      break;
    case 2:
      view.LoadSelectionFromStream(stream, TKQRSOptions{kqrsSyncLayers});
      break;
    default:
      view.MergeSelectionFromStream(stream);
      break;
  }
  return 0;
}
