/*
 * Plays a frame source on one streaming thread while callers steer it from outside. Run, Pause,
 * Stop, SetPosition and SetRate change the state under mutex_ and raise generation_, which makes
 * StreamLoop give up a wait based on old values. delivered_ tells whether the source's current
 * frame has already gone through DeliverLocked, and so whether the next one must be fetched first.
 * Finished pictures are swapped into frame_ under frameMutex_, which lets the grabber and renderer
 * calls read without waiting for a decode. Where both mutexes are held, mutex_ is taken first.
 */
#include "platform/media/video_graph.h"

#include <cstring>

namespace media {

TMediaGraph::TMediaGraph() = default;

TMediaGraph::~TMediaGraph() {
  Close();
}

// The new source is opened before OpenSource closes the old graph, so a file that fails to open
// leaves the current playback running.
bool TMediaGraph::Open(const std::string& FileName, const TGraphOptions& Options) {
  auto source = std::make_unique<TMediaSource>();
  if (!source->Open(FileName)) return false;
  return OpenSource(std::move(source), Options);
}

bool TMediaGraph::OpenMemory(const uint8_t* Bytes, size_t Size, const TGraphOptions& Options) {
  auto source = std::make_unique<TMediaSource>();
  if (!source->OpenMemory(Bytes, Size)) return false;
  return OpenSource(std::move(source), Options);
}

bool TMediaGraph::OpenSource(std::unique_ptr<TFrameSource> Source, const TGraphOptions& Options) {
  Close();
  if (!Source) return false;
  source_ = std::move(Source);
  return Start(Options);
}

bool TMediaGraph::Start(const TGraphOptions& Options) {
  info_ = source_->Info();
  options_ = Options;
  quit_ = false;
  ending_ = false;
  state_ = TGraphState::Stopped;
  delivered_ = false;
  endOfStream_ = false;
  position_ = 0;
  rate_ = 1.0;
  events_.clear();
  {
    std::lock_guard lock(frameMutex_);
    haveFrame_ = false;
    frame_.clear();
  }
  // A recorder that cannot take the frames records nothing; the graph still plays.
  if (recorder_ && !recorder_->Start(info_.Width, info_.Height, info_.RateNum, info_.RateDen))
    recorder_.reset();
  // Started last, because the loop reads the fields reset above.
  thread_.Start([this] { StreamLoop(); }, [this] { Quit(true); });
  return true;
}

void TMediaGraph::Quit(bool Ending) {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    // Once set, ending_ stays set: the Quit(false) of a later Close must not take it back.
    ending_ = ending_ || Ending;
  }
  wake_.notify_all();
}

void TMediaGraph::Close() {
  Quit(false);
  // The join comes before source_ and the buffers go, since the loop uses them until it returns.
  thread_.Join();
  // A recorder given for the next Open stays; a running one finishes its file.
  if (source_ && recorder_) {
    recorder_->Finish();
    recorder_.reset();
  }
  source_.reset();
  info_ = {};
  std::lock_guard lock(frameMutex_);
  haveFrame_ = false;
  frame_.clear();
  frame_.shrink_to_fit();
  back_.clear();
  back_.shrink_to_fit();
}

void TMediaGraph::PostEventLocked(int32_t Code) {
  events_.push_back(Code);
  if (OnEvent) OnEvent(Code);
}

void TMediaGraph::DeliverLocked() {
  delivered_ = true;
  position_ = source_->FrameTimestamp();
  if (!options_.Grabber && !options_.Renderer && !recorder_) return;  // the null renderer
  // Width 5 gives rows of 16 bytes; with Height 4 the buffer holds 64, the top image row is
  // written at offset 48 and the next at 32. When Convert fails, frame_ keeps the previous
  // picture, though the frame still counts as delivered.
  const int64_t row = GrabbedRowBytes(info_.Width);
  const int64_t size = row * info_.Height;
  back_.resize(static_cast<size_t>(size));
  // Bottom-up: the top image row goes last.
  if (!source_->Convert(TPixelLayout::BGR24, back_.data() + size - row, -row)) return;
  if (recorder_) recorder_->Write(back_.data(), size, source_->FrameIndex());
  if (!options_.Grabber && !options_.Renderer) return;
  {
    std::lock_guard lock(frameMutex_);
    // Only the swap needs frameMutex_. back_ receives the old buffer for reuse, and OnSample runs
    // after this lock is released.
    frame_.swap(back_);
    haveFrame_ = true;
  }
  if (options_.Grabber && OnSample) OnSample();
}

// Holds mutex_ except while it waits on wake_. After a wake the loop tests quit_ and state_
// afresh, so a spurious wake does no harm.
void TMediaGraph::StreamLoop() {
  std::unique_lock lock(mutex_);
  while (!quit_) {
    if (state_ != TGraphState::Running || endOfStream_) {
      wake_.wait(lock);
      continue;
    }
    const uint64_t gen = generation_;
    if (delivered_) {
      if (!source_->NextFrame()) {
        if (source_->Waiting()) {
          // Nothing now (a menu waits for its user): look again shortly.
          wake_.wait_for(lock, std::chrono::milliseconds(20));
          continue;
        }
        endOfStream_ = true;
        PostEventLocked(kEventComplete);
        continue;
      }
      delivered_ = false;
    }
    if (options_.Clock) {
      // Positions count 100 ns, so dividing by 10 gives microseconds: a frame 400000 past
      // clockStartPos_ at rate 2 is due 20 ms after clockStart_. A late frame has its due time in
      // the past and goes out at once; the loop skips none to catch up.
      const double ahead = double(source_->FrameTimestamp() - clockStartPos_) / rate_;
      const auto due = clockStart_ + std::chrono::microseconds(static_cast<int64_t>(ahead / 10));
      while (!quit_ && generation_ == gen && std::chrono::steady_clock::now() < due)
        wake_.wait_until(lock, due);
      // The due time no longer holds after a seek, rate or state change, so the pass starts over
      // from the new values.
      if (quit_ || generation_ != gen) continue;
    }
    DeliverLocked();
  }
  // The decoder's own threads would outlive the end otherwise; the graph stays usable, with
  // nothing more to decode.
  if (ending_) source_->Release();
}

void TMediaGraph::Run() {
  if (!source_) return;
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    state_ = TGraphState::Running;
    // The clock restarts at the current frame, so time spent paused or stopped is not caught up. A
    // frame not yet delivered is due immediately.
    clockStart_ = std::chrono::steady_clock::now();
    clockStartPos_ = delivered_ ? position_ : source_->FrameTimestamp();
  }
  wake_.notify_all();
}

void TMediaGraph::Pause() {
  if (!source_) return;
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    state_ = TGraphState::Paused;
    // A frame still waiting for its due time is shown now rather than left pending.
    if (!delivered_ && source_->FrameIndex() >= 0) DeliverLocked();
  }
  wake_.notify_all();
}

void TMediaGraph::Stop() {
  if (!source_) return;
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    state_ = TGraphState::Stopped;
  }
  wake_.notify_all();
}

TGraphState TMediaGraph::State() const {
  std::lock_guard lock(mutex_);
  return state_;
}

int64_t TMediaGraph::Position() const {
  std::lock_guard lock(mutex_);
  return position_;
}

void TMediaGraph::SetPosition(int64_t Time) {
  if (!source_) return;
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    // Lets a graph that had reached its end play again after a seek back.
    endOfStream_ = false;
    if (Time < 0) Time = 0;
    if (!source_->SeekTime(Time)) {
      // Past the end: nothing left to play.
      endOfStream_ = true;
      return;
    }
    delivered_ = false;
    position_ = source_->FrameTimestamp();
    clockStart_ = std::chrono::steady_clock::now();
    clockStartPos_ = position_;
    if (state_ == TGraphState::Paused) DeliverLocked();
  }
  wake_.notify_all();
}

double TMediaGraph::Rate() const {
  std::lock_guard lock(mutex_);
  return rate_;
}

void TMediaGraph::SetRate(double Value) {
  // Written as a negation so that NaN is refused too; a zero rate would be a divisor in
  // StreamLoop.
  if (!(Value > 0)) return;
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    rate_ = Value;
    // The new rate counts from the last delivered position and from now, so time already played is
    // not rescaled.
    clockStart_ = std::chrono::steady_clock::now();
    clockStartPos_ = position_;
  }
  wake_.notify_all();
}

bool TMediaGraph::Step(int32_t Frames) {
  if (!source_ || Frames <= 0) return false;
  std::lock_guard lock(mutex_);
  if (state_ == TGraphState::Running) return false;
  ++generation_;
  for (int32_t i = 0; i < Frames; ++i) {
    // A pending frame is delivered without advancing first. If the source runs out part way, the
    // frames already delivered count: Step(3) with two left delivers two and returns true.
    if (delivered_ && !source_->NextFrame()) return i > 0;
    DeliverLocked();
  }
  return true;
}

bool TMediaGraph::GetEvent(int32_t& Code) {
  std::lock_guard lock(mutex_);
  if (events_.empty()) return false;
  Code = events_.front();
  events_.pop_front();
  return true;
}

int64_t TMediaGraph::GrabberBufferSize() const {
  if (!options_.Grabber) return 0;
  std::lock_guard lock(frameMutex_);
  return haveFrame_ ? static_cast<int64_t>(frame_.size()) : 0;
}

bool TMediaGraph::GrabberCopy(uint8_t* Dest, int64_t Size) const {
  if (!options_.Grabber || !Dest) return false;
  std::lock_guard lock(frameMutex_);
  if (!haveFrame_ || Size != static_cast<int64_t>(frame_.size())) return false;
  std::memcpy(Dest, frame_.data(), frame_.size());
  return true;
}

bool TMediaGraph::RendererFrame(std::vector<uint8_t>& Bytes, int32_t& Width,
                                int32_t& Height) const {
  if (!options_.Renderer) return false;
  std::lock_guard lock(frameMutex_);
  if (!haveFrame_) return false;
  Bytes = frame_;
  Width = info_.Width;
  Height = info_.Height;
  return true;
}

}  // namespace media
