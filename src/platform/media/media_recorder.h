#pragma once

// Recording a playback graph's frames into an AVI or ASF file: FFmpeg's
// video encoders are the compressors, uncompressed AVI frames when none is
// chosen. Frames come as the graph hands them on (bottom-up 24-bit rows
// padded to 4 bytes) and are written one after the other at the stream's
// rate.
//
// Thread-safe: the graph's streaming thread writes while the caller's
// thread changes the quality.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace media {

namespace detail {
class VideoMuxer;
}

// Video encoders that take frames from memory, by FFmpeg's short name, in
// its order; hardware encoders and experimental ones are left out.
std::vector<std::string> VideoEncoderNames();
std::vector<std::string> AudioEncoderNames();

class TMediaRecorder {
 public:
  // Container "avi" or "asf"; Encoder an entry of VideoEncoderNames, or
  // empty for uncompressed frames.
  TMediaRecorder(std::string FileName, std::string Container, std::string Encoder);
  ~TMediaRecorder();
  TMediaRecorder(const TMediaRecorder&) = delete;
  TMediaRecorder& operator=(const TMediaRecorder&) = delete;

  // Creates the file for frames of that size and rate (frames a second
  // RateNum / RateDen; 30 when unknown). False when the encoder or the
  // container cannot take them: nothing is recorded then.
  bool Start(int32_t Width, int32_t Height, int32_t RateNum, int32_t RateDen);
  // Appends the frame of that index, once: frames at or before the last
  // written index (a frame cued again) are skipped.
  void Write(const uint8_t* Rows, int64_t Size, int64_t Index);
  // Finishes the file; false when writing failed.
  bool Finish();
  int64_t FramesWritten() const;

  // 0 (smallest) .. 1 (best) for the encoders with a quantiser scale.
  void SetQuality(double Value);
  double Quality() const { return quality_.load(); }

 private:
  int QScale() const;

  std::string fileName_, container_, encoder_;
  std::atomic<double> quality_{0.75};
  mutable std::mutex mutex_;
  std::unique_ptr<detail::VideoMuxer> muxer_;
  int32_t width_ = 0, height_ = 0;
  int64_t last_ = -1;
};

}  // namespace media
