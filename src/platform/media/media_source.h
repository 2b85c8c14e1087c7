#pragma once

// One video stream of a media file (or of media bytes in memory), demuxed
// and decoded with FFmpeg. Frames are numbered in presentation order from 0;
// times are in 100 ns units from the first frame. The frame count comes from
// a scan of the stream's packets at open, so it is what a full decode
// yields, and seeking to frame i decodes from the key frame before it.
//
// Not thread-safe: one thread at a time (the video graph serialises its
// streaming thread and its callers).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace media {

// Pixel layouts a decoded frame converts to.
enum class TPixelLayout : int {
  BGR24,   // 3 bytes a pixel, blue first
  BGRA32,  // 4 bytes a pixel, blue first, alpha 255
  YUY2,    // packed 4:2:2, Y0 U Y1 V
  I420,    // planar 4:2:0: Y, then U, then V (half width and height, rounded up)
  NV12,    // planar 4:2:0: Y, then interleaved U V rows
};

// Where the planes of one frame of Width x Height in Layout lie, with Stride
// bytes a row of the first (or only) plane: the one layout the reader writes
// its samples in and the sample decoders read. 4:2:0 chroma covers
// ceil(Width/2) x ceil(Height/2) samples (I420: rows of (Stride + 1) / 2
// bytes; NV12: interleaved rows of Stride bytes); a packed 4:2:2 row holds
// ceil(Width/2) pixel pairs. Empty (no planes, 0 bytes) when the sizes are not
// positive.
struct TFramePlanes {
  int Count = 0;
  int64_t Offset[3] = {0, 0, 0};
  int64_t Stride[3] = {0, 0, 0};  // bytes from one row to the next
  int64_t Rows[3] = {0, 0, 0};
  int64_t Bytes = 0;  // the whole frame
};
TFramePlanes FramePlanes(TPixelLayout Layout, int32_t Width, int32_t Height, int64_t Stride);
// FramePlanes(...).Bytes.
int64_t FrameBytes(TPixelLayout Layout, int32_t Width, int32_t Height, int64_t Stride);

struct TStreamInfo {
  int32_t Width = 0;
  int32_t Height = 0;
  int64_t FrameCount = 0;            // frames the stream holds (packet count)
  int64_t FrameTime = 0;             // 100 ns a frame; 0 when the rate is unknown
  int32_t RateNum = 0, RateDen = 0;  // the frame rate, 0/0 when unknown
  int64_t Duration = 0;              // 100 ns
  uint32_t CodecTag = 0;             // the container's four-character code, 0 when none
  bool Paletted = false;             // frames are 8-bit indices into a colour table
  std::string CodecName;             // FFmpeg's short codec name
};

// What a playback graph reads frames from: a media file, a DVD volume.
class TFrameSource {
 public:
  virtual ~TFrameSource() = default;
  virtual const TStreamInfo& Info() const = 0;
  virtual bool SeekTime(int64_t Time) = 0;
  // False at the end, or while Waiting.
  virtual bool NextFrame() = 0;
  // No frame now, but more may come (a menu waiting for its user).
  virtual bool Waiting() const { return false; }
  virtual int64_t FrameIndex() const = 0;
  virtual int64_t FrameTimestamp() const = 0;
  virtual bool Convert(TPixelLayout Layout, uint8_t* Dest, int64_t Stride) = 0;
  // Lets go of the decoder and the threads it runs; nothing decodes after. For the program's
  // end, which cannot wait for the source's owner to free it.
  virtual void Release() {}
};

class TMediaSource final : public TFrameSource {
 public:
  TMediaSource();
  ~TMediaSource() override;
  TMediaSource(const TMediaSource&) = delete;
  TMediaSource& operator=(const TMediaSource&) = delete;

  // Opens a file or a copy of Bytes; false when no video stream decodes
  // (the first frame is decoded as the check).
  bool Open(const std::string& FileName);
  bool OpenMemory(const uint8_t* Bytes, size_t Size);
  void Close();
  bool IsOpen() const;

  const TStreamInfo& Info() const override { return info_; }

  // Moves to the frame at or after Time / to frame Index (decoding from the
  // key frame before it); false past the end or when nothing decodes.
  bool SeekTime(int64_t Time) override;
  bool SeekFrame(int64_t Index);
  // Decodes the frame after the current one; false at the end.
  bool NextFrame() override;

  // The current frame: its index and time; -1 when there is none.
  int64_t FrameIndex() const override { return curIndex_; }
  int64_t FrameTimestamp() const override;

  // Converts the current frame into Dest, rows Stride bytes apart (a
  // negative Stride with Dest at the last row stores bottom-up). For the
  // planar layouts the chroma planes follow the Y plane as FrameBytes
  // counts them. False without a current frame.
  bool Convert(TPixelLayout Layout, uint8_t* Dest, int64_t Stride) override;
  void Release() override { Close(); }
  // A paletted current frame as 8-bit rows (as Convert places them) and its
  // 256 colour-table entries of blue, green, red, 0; false for other frames.
  bool ConvertPaletted(uint8_t* Dest, int64_t Stride, uint8_t* Palette);

 private:
  struct State;
  bool Start();
  bool DecodeOne();
  bool SeekBefore(int64_t Index, int Attempt);

  std::unique_ptr<State> s_;
  TStreamInfo info_;
  int64_t curIndex_ = -1;
};

}  // namespace media
