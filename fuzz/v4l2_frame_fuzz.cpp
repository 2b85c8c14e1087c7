// libFuzzer target of capture frame intake: a frame as a V4L2 driver hands
// it over (pixel format, size, row pitch, bytes used and the bytes), all
// from the input, converted into one of the reader's layouts. Never a
// crash, a read outside the frame or an unbounded allocation.
//
// Input: byte 0 picks the pixel format, byte 1 the output layout, bytes 2-3
// and 4-5 the width and height, bytes 6-9 the row pitch and 10-13 the bytes
// used (little-endian); the rest is the buffer, of which the first "bytes
// used" (at most all of it) are the frame.
#include <linux/videodev2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/media/v4l2_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 14) return 0;
  static const uint32_t kFormats[] = {V4L2_PIX_FMT_YUYV,   V4L2_PIX_FMT_UYVY,  V4L2_PIX_FMT_GREY,
                                      V4L2_PIX_FMT_RGB24,  V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_BGR32,
                                      V4L2_PIX_FMT_RGB565, V4L2_PIX_FMT_NV12,  V4L2_PIX_FMT_YUV420,
                                      V4L2_PIX_FMT_YVU420, V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_H264};
  media::TV4L2PixFormat f;
  f.PixelFormat = kFormats[data[0] % (sizeof(kFormats) / sizeof(kFormats[0]))];
  f.Width = data[2] | data[3] << 8;
  f.Height = data[4] | data[5] << 8;
  std::memcpy(&f.BytesPerLine, data + 6, 4);
  uint32_t used = 0;
  std::memcpy(&used, data + 10, 4);
  const size_t n = std::min<size_t>(used, size - 14);
  if (n == 0) return 0;
  // The frame in a buffer of its own, so that reads past it are caught.
  std::vector<uint8_t> frame(data + 14, data + 14 + n);
  static const media::TPixelLayout kLayouts[] = {
      media::TPixelLayout::BGR24, media::TPixelLayout::BGRA32, media::TPixelLayout::YUY2,
      media::TPixelLayout::I420, media::TPixelLayout::NV12};
  const media::TPixelLayout layout = kLayouts[data[1] % 5];
  // Output at the frame's size, bounded so one input stays quick.
  const int32_t w = std::clamp<int32_t>(static_cast<int32_t>(f.Width), 1, 256);
  const int32_t h = std::clamp<int32_t>(static_cast<int32_t>(f.Height), 1, 256);
  const int64_t stride = layout == media::TPixelLayout::BGR24    ? (w * 3 + 3) / 4 * 4
                         : layout == media::TPixelLayout::BGRA32 ? w * 4
                         : layout == media::TPixelLayout::YUY2   ? (w + 1) / 2 * 4
                                                                 : w;
  std::vector<uint8_t> out(static_cast<size_t>(media::FrameBytes(layout, w, h, stride)));
  static media::TV4L2FrameConverter converter;
  converter.Convert(f, frame.data(), frame.size(), layout, w, h, out.data(), stride);
  return 0;
}
