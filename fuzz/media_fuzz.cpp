// libFuzzer target of the media source: any bytes as a media file in
// memory; every frame decoded and converted, then seeks back and forth.
// Never a crash, a hang or an unbounded allocation.
#include <cstdint>
#include <vector>

#include "platform/media/media_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  media::TMediaSource source;
  if (!source.OpenMemory(data, size)) return 0;
  const media::TStreamInfo& info = source.Info();
  const int64_t row = (int64_t(info.Width) * 3 + 3) & ~int64_t(3);
  std::vector<uint8_t> frame(static_cast<size_t>(row * info.Height));
  auto convert = [&] { source.Convert(media::TPixelLayout::BGR24, frame.data(), row); };
  convert();
  for (int i = 0; i < 300 && source.NextFrame(); ++i) convert();
  for (int64_t k : {info.FrameCount / 2, int64_t(0), info.FrameCount - 1}) {
    if (source.SeekFrame(k)) convert();
  }
  return 0;
}
