#pragma once

// Inside the media layer only: one video stream encoded with FFmpeg into a
// file of one of its muxers, fed with bottom-up packed-bitmap rows. The AVI
// writer and the graph's recorder both write through it.

#include <memory>
#include <string>
#include <vector>

#include "platform/media/avi_file.h"
#include "platform/media/ffmpeg_detail.h"
#include "platform/replace_file.h"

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
  // An opened audio encoder whose packets go into a second stream; none when null.
  const AVCodecContext* Audio = nullptr;
};

class VideoMuxer {
 public:
  VideoMuxer() = default;
  VideoMuxer(const VideoMuxer&) = delete;
  VideoMuxer& operator=(const VideoMuxer&) = delete;
  ~VideoMuxer();

  // The file is written as every save of the library is: a regular file as a
  // new file renamed over the old one at Finish, other targets written over
  // or through then; until Finish the name keeps what it held. A named pipe
  // (or a name no file can be made for) raises the save's EFCreateError.
  TAviCreateResult Open(const std::string& FileName, const VideoMuxerSetup& Setup);
  // Rows bottom-up, RowBytes apart; Palette (FFmpeg's table) for PAL8. A
  // QScale above 0 sets this frame's quantiser. False once anything failed.
  bool Write(const uint8_t* Rows, int64_t RowBytes, const uint8_t* Palette, int QScale);
  // Writes a packet of the audio encoder (times in its time base).
  bool WriteAudio(AVPacket* Packet);
  // Flushes the encoder, writes the trailer and puts the file in place;
  // false when writing failed (the name keeps what it held then).
  bool Finish();
  int64_t Frames() const { return next_; }

 private:
  bool Encode(AVFrame* f);
  static int WriteOut(void* Opaque, uint8_t* Buf, int Size);
  static int64_t SeekOut(void* Opaque, int64_t Offset, int Whence);
  void CloseOutput();

  AVFormatContext* oc_ = nullptr;
  AVStream* st_ = nullptr;
  AVStream* audio_ = nullptr;
  AVCodecContext* enc_ = nullptr;
  SwsContext* sws_ = nullptr;
  AVFrame* frame_ = nullptr;  // in the encoder's layout, when it differs from ours
  AVPacket* packet_ = nullptr;
  VideoMuxerSetup setup_;
  int64_t next_ = 0;
  // Where the bytes go until Finish: the replacing file, or memory for a
  // target written over or through.
  std::string target_;
  TKQSaveWay way_ = TKQSaveWay::Replace;
  std::unique_ptr<TKQReplaceFileStream> file_;
  std::vector<uint8_t> memory_;
  int64_t position_ = 0;
  bool headerWritten_ = false;
  bool finished_ = false;
  bool ok_ = true;
};

}  // namespace media::detail
