#pragma once

// A source reader over a media file, a network address or a capture device:
// its video and audio streams in file order (a device has one video stream
// whose native types are its pixel formats x frame sizes x intervals), each with its native media
// type (compressed types named by four-character code, audio by format code), a current type per
// stream, and samples read one at a time in file order. A video stream's
// current type may be the native one (samples are the coded packets) or one
// of RGB24, RGB32, YUY2, I420 and NV12 (samples are decoded frames converted
// to that layout, top row first, rows DefaultStride bytes apart; the frame
// size may differ from the native one). Times are in 100 ns units.
//
// A reader opened with a callback is asynchronous: RequestSample queues a
// read that the reader's own thread serves, handing the answer to the
// callback (outside the reader's lock, so the callback may call the reader
// and request the next sample). ReadSample is for synchronous readers. The
// reader's operations may be called from any thread; Close and destruction
// wait for the reader's thread and must not be called from the callback.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/media_type.h"
#include "platform/owned_thread.h"

namespace media {

// Whether the media libraries are usable; tests switch it off to take the
// paths of a system without them.
bool MediaAvailable();
// The media clock: a steady time in 100 ns units.
int64_t ClockNow();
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

class TSourceReader;
// The answer to one asynchronous read: Ok false when the read failed.
using TReadCallback = std::function<void(TSourceReader* Sender, bool Ok, TReadSample& Sample)>;

class TSourceReader {
 public:
  TSourceReader();
  ~TSourceReader();
  TSourceReader(const TSourceReader&) = delete;
  TSourceReader& operator=(const TSourceReader&) = delete;

  // False when the file (an existing file only), the address or the device
  // cannot be opened or holds no video or audio stream. With a callback the
  // reader is asynchronous.
  bool OpenFile(const std::string& FileName, TReadCallback Callback = nullptr);
  bool OpenURL(const std::string& URL, TReadCallback Callback = nullptr);
  bool OpenDevice(const std::string& Path, TReadCallback Callback = nullptr);
  void Close();
  bool IsOpen() const;
  bool IsAsync() const { return static_cast<bool>(callback_); }

  uint32_t StreamCount() const;
  // Native type Index of a stream; false past the list.
  bool GetNativeMediaType(uint32_t Stream, uint32_t Index, TMediaType& Type) const;
  bool GetCurrentMediaType(uint32_t Stream, TMediaType& Type) const;
  // False, changing nothing, for a type the stream cannot deliver.
  bool SetCurrentMediaType(uint32_t Stream, const TMediaType& Type);
  bool SetStreamSelection(uint32_t Stream, bool Selected);
  // Moves every stream to the key frame at or before Time (false for a
  // device, or an address that cannot seek).
  bool SetCurrentPosition(int64_t Time);
  int64_t Duration() const;

  // The next sample of the selected stream(s) (kAnyStream: any). At the end
  // a sample-less answer with kSampleFlagEndOfStream; false only without an
  // open file, for a selector naming no stream and for an asynchronous
  // reader. A device that fails or stays silent for 5 s answers with
  // kSampleFlagError.
  bool ReadSample(uint32_t StreamSelector, TReadSample& Sample);

  // Asynchronous readers: queues one read; false for a synchronous reader,
  // without an input or for a selector naming no stream.
  bool RequestSample(uint32_t StreamSelector);
  // Drops the reads not yet served.
  void Flush();

 private:
  struct State;
  struct Stream;
  bool OpenWith(std::unique_ptr<State> s, TReadCallback Callback);
  bool OpenDemuxed(const std::string& Name, TReadCallback Callback);
  bool Pump();
  bool PumpDevice(bool Async);
  enum class TRead { Done, Failed, Again };
  TRead ReadLocked(uint32_t StreamSelector, TReadSample& Sample, bool Async);
  bool Resolve(uint32_t Selector, uint32_t& Stream) const;
  bool SetDeviceType(Stream& St, const TMediaType& Type, uint32_t Code);
  void Serve();
  // Tells the thread to return; it drops the reads not yet served.
  void StopServing();

  mutable std::recursive_mutex mu_;  // guards s_
  std::unique_ptr<State> s_;
  TReadCallback callback_;
  TKQOwnedThread thread_;
  std::mutex requestsMu_;
  std::condition_variable requestsCv_;
  std::deque<uint32_t> requests_;
  std::atomic<bool> stop_{false};
};

}  // namespace media
