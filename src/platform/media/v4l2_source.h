#pragma once

// A capture device as a playback graph's frame source: the device streams
// in its current format (set beforehand), frames are converted through
// frame intake (a frame that does not convert leaves the picture as it
// was). A device silent for a moment answers Waiting; one that fails ends
// the stream.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/media/media_source.h"
#include "platform/media/v4l2_capture.h"
#include "platform/media/v4l2_frames.h"

namespace media {

class TV4L2Source final : public TFrameSource {
 public:
  // False when the device cannot be opened, streams nothing it can convert,
  // or shows no frame within FirstFrameMs.
  bool Open(const std::string& Path, int FirstFrameMs = 2000);

  const TStreamInfo& Info() const override { return info_; }
  bool SeekTime(int64_t) override { return false; }
  bool NextFrame() override;
  bool Waiting() const override { return waiting_; }
  int64_t FrameIndex() const override { return index_; }
  int64_t FrameTimestamp() const override { return stamp_; }
  bool Convert(TPixelLayout Layout, uint8_t* Dest, int64_t Stride) override;

  // The open device, for its analog side (inputs, standards, tuner) and its controls.
  int Fd() const { return device_.Fd(); }
  // The format the device streams in.
  const TV4L2PixFormat& Format() const { return format_; }

 private:
  bool Read(int WaitMs);

  TV4L2Capture device_;
  TV4L2PixFormat format_;
  TV4L2FrameConverter converter_;
  std::vector<uint8_t> frame_, next_;
  TStreamInfo info_;
  int64_t index_ = -1, stamp_ = 0, first_ = -1;
  bool waiting_ = false;
};

}  // namespace media
