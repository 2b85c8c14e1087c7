#pragma once

// The platform's tick count (GetTickCount) held still for a test and moved on
// only by the test, so that what the code measures between two events (a
// pan's speed, a hint's pause, an animation's progress) is what the test
// says, however fast or loaded the machine is. Back to the clock at the end.

#include <cstdint>

#include "platform/input.h"

namespace kqtest {

class TDrivenClock {
 public:
  explicit TDrivenClock(uint32_t Start = 1000) : now_(Start) { KQFreezeTickCount(now_); }
  ~TDrivenClock() { KQUnfreezeTickCount(); }
  TDrivenClock(const TDrivenClock&) = delete;
  TDrivenClock& operator=(const TDrivenClock&) = delete;

  void Advance(uint32_t Ms) { KQFreezeTickCount(now_ += Ms); }
  uint32_t Now() const { return now_; }

 private:
  uint32_t now_;
};

}  // namespace kqtest
