#pragma once

// Inside the media layer only: the FFmpeg plumbing its readers share.

#include "platform/media/ffmpeg_bound.h"

#include <cstdint>
#include <string>
#include <vector>

#include "platform/media/media_source.h"

namespace media::detail {

// Bounds on what a stream may declare before we decode anything of it.
constexpr int32_t kMaxSide = 32768;
constexpr int64_t kMaxPixels = int64_t(1) << 28;

inline bool PlausibleSize(int64_t w, int64_t h) {
  return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && w * h <= kMaxPixels;
}

// Media bytes read through FFmpeg's I/O callbacks.
struct MemoryInput {
  std::vector<uint8_t> bytes;
  int64_t pos = 0;
  static int Read(void* opaque, uint8_t* buf, int size);
  static int64_t Seek(void* opaque, int64_t offset, int whence);
};

// A demuxer over a file or over memory, with the I/O context it owns.
struct Demuxer {
  AVFormatContext* fmt = nullptr;
  AVIOContext* io = nullptr;

  Demuxer() = default;
  Demuxer(const Demuxer&) = delete;
  Demuxer& operator=(const Demuxer&) = delete;
  ~Demuxer() { Close(); }
  void Close();
  // Opens and reads the stream information; Memory (not owned) instead of the file when given.
  bool Open(const std::string& FileName, MemoryInput* Memory);
};

// libavdevice's ALSA input; null when FFmpeg was built without it.
const AVInputFormat* AlsaInput();

// Binds FFmpeg on the first call and keeps it from logging anything of
// ours; false when its libraries are missing (the caller fails then).
bool FFmpegReady();

// Converts Frame into Dest (DestW x DestH in Layout, rows Stride bytes apart;
// negative for bottom-up, RGB layouts only) with the command-line scaler's
// flags; Sws is the cached context. False when the conversion is not possible.
bool ConvertFrame(SwsContext*& Sws, const AVFrame* Frame, TPixelLayout Layout, int32_t DestW,
                  int32_t DestH, uint8_t* Dest, int64_t Stride);

}  // namespace media::detail
