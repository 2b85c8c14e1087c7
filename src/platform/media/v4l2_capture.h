#pragma once

// One open V4L2 capture device: its format (S_FMT, restoring the previous
// format when the driver answers with another pixel format or size), its
// frame interval, and memory-mapped streaming. Frames are copied out of the
// driver's buffers, which go back to the driver at once. Every call goes
// through the replaceable table of v4l2_device.h.
//
// Not thread-safe: one thread at a time.

#include <cstdint>
#include <string>
#include <vector>

namespace media {

struct TV4L2PixFormat {
  uint32_t PixelFormat = 0;
  uint32_t Width = 0, Height = 0;
  uint32_t BytesPerLine = 0;  // 0 for compressed formats
  uint32_t SizeImage = 0;
};

enum class TV4L2Read {
  Frame,    // a frame was copied
  Timeout,  // nothing within the wait
  Error,    // the device failed; streaming is over
};

class TV4L2Capture {
 public:
  TV4L2Capture() = default;
  ~TV4L2Capture();
  TV4L2Capture(const TV4L2Capture&) = delete;
  TV4L2Capture& operator=(const TV4L2Capture&) = delete;

  bool Open(const std::string& Path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }

  bool GetFormat(TV4L2PixFormat& Format);
  // Asks for PixelFormat at Width x Height. A driver adjusts what it cannot
  // meet; when its answer differs in pixel format or size the previous
  // format is set again and the result is false.
  bool SetFormat(uint32_t PixelFormat, uint32_t Width, uint32_t Height);
  // Seconds a frame = Numerator / Denominator; false when the driver has no
  // frame-rate control.
  bool SetFrameInterval(uint32_t Numerator, uint32_t Denominator);

  bool StartStreaming(uint32_t BufferCount = 4);
  void StopStreaming();
  bool Streaming() const { return streaming_; }

  // Waits up to TimeoutMs for a frame and copies its bytes; TimeStamp is the
  // driver's time of the frame in 100 ns units (0 when it gives none).
  TV4L2Read ReadFrame(int TimeoutMs, std::vector<uint8_t>& Bytes, int64_t& TimeStamp);

 private:
  struct Buffer {
    void* start = nullptr;
    size_t length = 0;
  };
  void UnmapBuffers();

  int fd_ = -1;
  bool streaming_ = false;
  std::vector<Buffer> buffers_;
};

// The pixel format a driver's four-character code names in the reader's
// subtype codes (YUYV is "YUY2", YU12 "I420", BGR24 the RGB24 code, BGR32
// the RGB32 code); others keep their code.
uint32_t V4L2SubtypeCode(uint32_t PixelFormat);

}  // namespace media
