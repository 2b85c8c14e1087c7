#pragma once

// A delayed relay of what one viewer shows to another: every tick samples the
// source's current bitmap into a ring and gives the target the frame sampled
// Delay milliseconds earlier.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/export.h"

class TKQBitmap;
class TPictrelView;
class TTimer;
class TObject;

class KQ_API TKQPostFramesTarget {
 public:
  // An interval below 1 counts as 1 and a negative delay as 0. Throws
  // std::invalid_argument("frame relay ring too large") when Delay / Interval
  // asks for more than kMaxFrames frames. The timer starts at once.
  TKQPostFramesTarget(TPictrelView* Source, TPictrelView* Target, int32_t Delay,
                      int32_t Interval);
  ~TKQPostFramesTarget();
  TKQPostFramesTarget(const TKQPostFramesTarget&) = delete;
  TKQPostFramesTarget& operator=(const TKQPostFramesTarget&) = delete;

  static constexpr int32_t kMaxFrames = 65536;

  // One timer step; does nothing once the target is gone (the ring is then
  // freed and the relay waits for EndPostFrames or its source's end).
  void Tick();

  TPictrelView* Source() const { return fSource; }
  // nullptr once the target viewer was destroyed.
  TPictrelView* Target() const { return fTarget; }
  int32_t Delay() const { return fDelay; }
  int32_t Interval() const { return fInterval; }
  int32_t Frames() const { return static_cast<int32_t>(fBuffers.size()); }
  TTimer* Timer() const { return fTimer.get(); }

 private:
  void TargetGone();

  TPictrelView* fSource;
  TPictrelView* fTarget;
  int32_t fDelay;
  int32_t fInterval;
  std::unique_ptr<TTimer> fTimer;
  std::vector<std::unique_ptr<TKQBitmap>> fBuffers;
  int32_t fElapsed = 0;
  int32_t fNextToRead = 0;
  int32_t fNextToWrite = 0;
  void* fTargetListener = nullptr;
};
