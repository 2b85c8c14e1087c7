// Camera raw files through the raw decoding library.

#include "codecs/raw/camera_raw.h"

#include <memory>

#include "codecs/raw/raw_stream.h"

bool KQIdentifyCameraRaw(TStream& Stream) {
  const int64_t start = Stream.Position();
  bool identified = false;
  try {
    // The decoder's state is large: on the heap, one per call.
    auto decoder = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    TKQLibRawStream input(Stream);
    identified = decoder->open_datastream(&input) == LIBRAW_SUCCESS;
    decoder->recycle();
  } catch (...) {
    identified = false;
  }
  Stream.Seek(start, soBeginning);
  return identified;
}
