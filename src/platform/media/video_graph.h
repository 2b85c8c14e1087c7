#pragma once

// A playback graph over one media file: source and decoder (TMediaSource),
// a converter to 24-bit BGR rows stored bottom-up and padded to 4 bytes,
// an optional recorder of every frame, then a sample grabber that keeps the last frame, a
// windowless renderer that keeps it for repainting, or a null renderer that drops it.
//
// A streaming thread delivers frames while the graph runs, paced by a real-
// time clock or, without a clock, as fast as they decode. Pausing cues the
// frame at the current position; seeking while paused cues the new one.
// OnSample and OnEvent run on the streaming thread (or on the caller's
// thread for a cued frame) and must not call back into the graph.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/media_recorder.h"
#include "platform/media/media_source.h"
#include "platform/owned_thread.h"

namespace media {

enum class TGraphState : int { Stopped, Paused, Running };

// The graph event that says playback reached the end.
constexpr int32_t kEventComplete = 1;

struct TGraphOptions {
  bool Grabber = false;   // keep the last frame for copying
  bool Renderer = false;  // keep the last frame for repainting
  bool Clock = true;      // pace frames in real time; false: as fast as they decode
};

// Bytes a row of a grabbed frame of Width pixels takes.
inline int64_t GrabbedRowBytes(int32_t Width) {
  return (int64_t(Width) * 3 + 3) & ~int64_t(3);
}

class TMediaGraph {
 public:
  TMediaGraph();
  ~TMediaGraph();
  TMediaGraph(const TMediaGraph&) = delete;
  TMediaGraph& operator=(const TMediaGraph&) = delete;

  // Builds the graph (stopped) over a file or a copy of Bytes; false when
  // the source does not decode.
  bool Open(const std::string& FileName, const TGraphOptions& Options);
  bool OpenMemory(const uint8_t* Bytes, size_t Size, const TGraphOptions& Options);
  // Builds the graph over an opened source, which it owns from now on.
  bool OpenSource(std::unique_ptr<TFrameSource> Source, const TGraphOptions& Options);
  // Records every frame delivered from the next Open on (given before it);
  // Close finishes the file. The graph owns the recorder.
  void SetRecorder(std::unique_ptr<TMediaRecorder> Recorder) { recorder_ = std::move(Recorder); }
  TMediaRecorder* Recorder() const { return recorder_.get(); }
  // Stops the streaming thread and frees everything; no callback runs after.
  void Close();
  bool IsOpen() const { return source_ != nullptr; }
  const TStreamInfo& Info() const { return info_; }
  const TGraphOptions& Options() const { return options_; }

  void Run();
  void Pause();
  void Stop();
  TGraphState State() const;

  // Time (100 ns) of the frame last delivered or cued.
  int64_t Position() const;
  // Moves to the frame showing at Time; cues it when paused.
  void SetPosition(int64_t Time);
  double Rate() const;
  // Ignored unless positive.
  void SetRate(double Value);
  // Delivers the next Frames frames now (paused or stopped); false when none came.
  bool Step(int32_t Frames);

  // Takes the oldest pending event; false when none.
  bool GetEvent(int32_t& Code);

  // The grabber's frame: 0 before the first sample or without a grabber.
  int64_t GrabberBufferSize() const;
  // Copies the whole frame when Size equals GrabberBufferSize; else nothing.
  bool GrabberCopy(uint8_t* Dest, int64_t Size) const;
  // The renderer's frame (the same bottom-up rows); false without renderer
  // or before the first frame.
  bool RendererFrame(std::vector<uint8_t>& Bytes, int32_t& Width, int32_t& Height) const;

  std::function<void()> OnSample;
  std::function<void(int32_t Code)> OnEvent;

 private:
  bool Start(const TGraphOptions& Options);
  void StreamLoop();
  // Tells the streaming thread to return; Ending: the program ends, and the thread lets go
  // of the decoder on its way out.
  void Quit(bool Ending);
  // With mutex_ held: converts the source's current frame and hands it on.
  void DeliverLocked();
  void PostEventLocked(int32_t Code);

  std::unique_ptr<TFrameSource> source_;
  std::unique_ptr<TMediaRecorder> recorder_;
  TStreamInfo info_;
  TGraphOptions options_;

  mutable std::mutex mutex_;  // source, state, clock, events
  std::condition_variable wake_;
  TKQOwnedThread thread_;
  bool quit_ = false;
  bool ending_ = false;
  TGraphState state_ = TGraphState::Stopped;
  bool delivered_ = false;  // the source's current frame went downstream
  bool endOfStream_ = false;
  uint64_t generation_ = 0;  // bumped by every seek and state change
  int64_t position_ = 0;
  double rate_ = 1.0;
  std::chrono::steady_clock::time_point clockStart_;
  int64_t clockStartPos_ = 0;
  std::deque<int32_t> events_;

  mutable std::mutex frameMutex_;  // the last frame
  std::vector<uint8_t> frame_, back_;
  bool haveFrame_ = false;
};

}  // namespace media
