#include "platform/media/v4l2_source.h"

#include "platform/media/ffmpeg_detail.h"

namespace media {

namespace {

// How long Open waits between looks for the first frame.
constexpr int kWaitMs = 10;

}  // namespace

bool TV4L2Source::Open(const std::string& Path, int FirstFrameMs) {
  if (!device_.Open(Path) || !device_.GetFormat(format_) ||
      !TV4L2FrameConverter::Supported(format_.PixelFormat) ||
      !detail::PlausibleSize(format_.Width, format_.Height) || !device_.StartStreaming())
    return false;
  info_.Width = static_cast<int32_t>(format_.Width);
  info_.Height = static_cast<int32_t>(format_.Height);
  info_.CodecTag = format_.PixelFormat;
  // The first frame proves the device delivers.
  for (int waited = 0; waited < FirstFrameMs; waited += kWaitMs)
    if (Read(kWaitMs)) return true;
  return false;
}

bool TV4L2Source::Read(int WaitMs) {
  int64_t stamp = 0;
  switch (device_.ReadFrame(WaitMs, next_, stamp)) {
    case TV4L2Read::Frame:
      break;
    case TV4L2Read::Timeout:
      waiting_ = true;
      return false;
    default:
      return false;
  }
  frame_.swap(next_);
  if (first_ < 0) first_ = stamp;
  stamp_ = stamp - first_;
  ++index_;
  return true;
}

bool TV4L2Source::NextFrame() {
  waiting_ = false;
  // No wait here: the graph holds its lock while it asks, and waits for the
  // next look without it.
  return Read(0);
}

bool TV4L2Source::Convert(TPixelLayout Layout, uint8_t* Dest, int64_t Stride) {
  return index_ >= 0 && converter_.Convert(format_, frame_.data(), frame_.size(), Layout,
                                           info_.Width, info_.Height, Dest, Stride);
}

}  // namespace media
