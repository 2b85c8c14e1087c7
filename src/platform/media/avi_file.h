#pragma once

// AVI files frame by frame: a reader that gives the video stream's length,
// rate, scale, frame size and bit count and any frame as a packed bitmap
// (40-byte header, colour table for 8 bits, bottom-up rows padded to 32
// bits), and a writer that creates a file from a four-character code and
// appends key frames given as packed-bitmap rows.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace media {

class TMediaSource;

struct TAviStreamInfo {
  int64_t Length = 0;            // frames
  uint32_t Rate = 0, Scale = 1;  // frames per second = Rate / Scale
  int32_t Width = 0, Height = 0;
  int32_t BitCount = 0;  // of the frames handed out: 8 or 24
  uint32_t Handler = 0;  // the stream's four-character code
};

class TAviReader {
 public:
  TAviReader();
  ~TAviReader();
  TAviReader(const TAviReader&) = delete;
  TAviReader& operator=(const TAviReader&) = delete;

  bool Open(const std::string& FileName);
  bool OpenMemory(const uint8_t* Bytes, size_t Size);
  void Close();
  bool IsOpen() const;
  const TAviStreamInfo& Info() const { return info_; }

  // Frame Index as a packed bitmap; false past the end or when it does not decode.
  bool GetFrame(int64_t Index, std::vector<uint8_t>& Dib);

 private:
  bool Start();
  std::unique_ptr<TMediaSource> source_;
  TAviStreamInfo info_;
  bool palette_ = false;
};

enum class TAviCreateResult : int { OK, NoCompressor, Memory, Unsupported, Failed };

class TAviWriter {
 public:
  TAviWriter();
  ~TAviWriter();
  TAviWriter(const TAviWriter&) = delete;
  TAviWriter& operator=(const TAviWriter&) = delete;

  // Codec by code: "DIB " or 0 uncompressed (BGR24, or PAL8 for 8-bit
  // frames, BGRA for 32-bit ones), MJPG, XVID or FMP4 (MPEG-4 part 2) and
  // FFV1; any other code answers NoCompressor. BitCount is 8, 24 or 32.
  TAviCreateResult Create(const std::string& FileName, uint32_t RateNum, uint32_t RateDen,
                          uint32_t Codec, int32_t Width, int32_t Height, int32_t BitCount);
  // Appends a key frame: bottom-up rows padded to 32 bits of BitCount, with
  // Palette (256 blue, green, red, 0 entries) for 8 bits. False when no
  // file is open or the frame has another size or too few bytes.
  bool WriteFrame(const uint8_t* Rows, int64_t Size, const uint8_t* Palette);
  // Finishes the file; false when writing failed.
  bool Close();
  bool IsOpen() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace media
