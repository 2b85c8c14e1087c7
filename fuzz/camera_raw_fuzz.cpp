// libFuzzer target of the camera raw format as the library lists it: any
// bytes through the descriptor's content probe (which must keep the stream's
// position) and its reader with the output stage; never a crash, a hang or
// an unbounded allocation.
#include <cstddef>
#include <cstdint>

#include "codecs/codec_rows.h"
#include "codecs/raw/camera_raw_descriptor.h"
#include "core/bitmap.h"
#include "core/streams.h"
#include "io/params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (KQRegisterBuiltinCodecs(), true);
  (void)registered;
  const TKQCodec& codec = kCameraRawFormat.Codec;
  TKQMemStream stream(data, static_cast<int64_t>(size));
  if (!codec.Probe(stream, codec.FileType)) return 0;
  if (stream.Position() != 0) __builtin_trap();
  for (bool half : {false, true}) {
    stream.Seek(0, soBeginning);
    TIOParamsVals params(nullptr);
    params.SetRAW_HalfSize(half);
    TKQBitmap bitmap;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    codec.Read(stream, &bitmap, params, progress, false);
  }
  return 0;
}
