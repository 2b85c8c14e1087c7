#pragma once

// Inside the media layer only: one video stream encoded with FFmpeg into a
// file of one of its muxers, fed with bottom-up packed-bitmap rows. The AVI
// writer and the graph's recorder both write through it.

#include <string>

#include "platform/media/avi_file.h"
#include "platform/media/ffmpeg_detail.h"

namespace media::detail {

struct VideoMuxerSetup {
  const char* Container = "avi";  // FFmpeg's muxer name
  const AVCodec* Codec = nullptr;
  AVPixelFormat EncoderFormat = AV_PIX_FMT_NONE;
  uint32_t Tag = 0;  // the stream's four-character code; 0: the muxer's own
  AVPixelFormat SourceFormat = AV_PIX_FMT_BGR24;
  int32_t Width = 0, Height = 0;
  AVRational Rate{0, 1};  // frames a second
  bool KeyFramesOnly = false;
  // Quantiser scale for the encoders that take one (2 best .. 31); 0 leaves
  // the encoder's own rate control.
  int QScale = 0;
};

class VideoMuxer {
 public:
  VideoMuxer() = default;
  VideoMuxer(const VideoMuxer&) = delete;
  VideoMuxer& operator=(const VideoMuxer&) = delete;
  ~VideoMuxer();

  TAviCreateResult Open(const std::string& FileName, const VideoMuxerSetup& Setup);
  // Rows bottom-up, RowBytes apart; Palette (FFmpeg's table) for PAL8. A
  // QScale above 0 sets this frame's quantiser. False once anything failed.
  bool Write(const uint8_t* Rows, int64_t RowBytes, const uint8_t* Palette, int QScale);
  // Flushes the encoder and writes the trailer; false when writing failed.
  bool Finish();
  int64_t Frames() const { return next_; }

 private:
  bool Encode(AVFrame* f);

  AVFormatContext* oc_ = nullptr;
  AVStream* st_ = nullptr;
  AVCodecContext* enc_ = nullptr;
  SwsContext* sws_ = nullptr;
  AVFrame* frame_ = nullptr;  // in the encoder's layout, when it differs from ours
  AVPacket* packet_ = nullptr;
  VideoMuxerSetup setup_;
  int64_t next_ = 0;
  bool headerWritten_ = false;
  bool finished_ = false;
  bool ok_ = true;
};

}  // namespace media::detail
