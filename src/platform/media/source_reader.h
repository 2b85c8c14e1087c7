#pragma once

// A synchronous source reader over a media file: its video and audio
// streams in file order, each with its native media type (compressed types
// named by four-character code, audio by format code), a current type per
// stream, and samples read one at a time in file order. A video stream's
// current type may be the native one (samples are the coded packets) or one
// of RGB24, RGB32, YUY2, I420 and NV12 (samples are decoded frames converted
// to that layout, top row first, rows DefaultStride bytes apart; the frame
// size may differ from the native one). Times are in 100 ns units.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/media_type.h"

namespace media {

// Whether the media libraries are usable; tests switch it off to take the
// paths of a system without them.
bool MediaAvailable();
void SetMediaAvailable(bool Value);

// Stream selectors and sample flags, as the reader's callers know them.
constexpr uint32_t kFirstVideoStream = 0xFFFFFFFC;
constexpr uint32_t kFirstAudioStream = 0xFFFFFFFD;
constexpr uint32_t kAnyStream = 0xFFFFFFFE;
constexpr uint32_t kSampleFlagError = 1;
constexpr uint32_t kSampleFlagEndOfStream = 2;

struct TReadSample {
  bool HasSample = false;
  uint32_t StreamIndex = 0;
  uint32_t Flags = 0;
  int64_t TimeStamp = 0;
  std::vector<uint8_t> Bytes;
};

class TSourceReader {
 public:
  TSourceReader();
  ~TSourceReader();
  TSourceReader(const TSourceReader&) = delete;
  TSourceReader& operator=(const TSourceReader&) = delete;

  // False when the file cannot be opened or holds no video or audio stream.
  bool OpenFile(const std::string& FileName);
  void Close();
  bool IsOpen() const { return s_ != nullptr; }

  uint32_t StreamCount() const;
  // Native type Index of a stream; false past the list.
  bool GetNativeMediaType(uint32_t Stream, uint32_t Index, TMediaType& Type) const;
  bool GetCurrentMediaType(uint32_t Stream, TMediaType& Type) const;
  // False, changing nothing, for a type the stream cannot deliver.
  bool SetCurrentMediaType(uint32_t Stream, const TMediaType& Type);
  bool SetStreamSelection(uint32_t Stream, bool Selected);
  // Moves every stream to the key frame at or before Time.
  bool SetCurrentPosition(int64_t Time);
  int64_t Duration() const;

  // The next sample of the selected stream(s) (kAnyStream: any). At the end
  // a sample-less answer with kSampleFlagEndOfStream; false only without an
  // open file or for a selector naming no stream.
  bool ReadSample(uint32_t StreamSelector, TReadSample& Sample);

 private:
  struct State;
  struct Stream;
  bool Pump();
  bool Resolve(uint32_t Selector, uint32_t& Stream) const;
  std::unique_ptr<State> s_;
};

}  // namespace media
