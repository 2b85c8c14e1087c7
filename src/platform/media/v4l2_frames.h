#pragma once

// Frame intake: one frame as a capture driver hands it over (its pixel
// format, size, row pitch and the bytes it filled) converted into one of the
// reader's layouts. Raw formats are checked against the bytes before any
// row is read; MJPEG frames are decoded. Nothing of the frame is trusted.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/media/media_source.h"
#include "platform/media/v4l2_capture.h"

namespace media {

class TV4L2FrameConverter {
 public:
  TV4L2FrameConverter();
  ~TV4L2FrameConverter();
  TV4L2FrameConverter(const TV4L2FrameConverter&) = delete;
  TV4L2FrameConverter& operator=(const TV4L2FrameConverter&) = delete;

  // Converts the Size bytes of a Format frame to DestW x DestH in Layout
  // (rows Stride bytes apart, as FrameBytes counts them). False, Dest
  // untouched or partly written, when the frame is short, malformed or of a
  // format we do not take.
  bool Convert(const TV4L2PixFormat& Format, const uint8_t* Bytes, size_t Size, TPixelLayout Layout,
               int32_t DestW, int32_t DestH, uint8_t* Dest, int64_t Stride);

  // Whether frames of this pixel format can be converted.
  static bool Supported(uint32_t PixelFormat);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace media
