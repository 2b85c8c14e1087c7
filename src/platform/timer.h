#pragma once

#include "base/export.h"
#include "platform/component.h"

namespace platform_detail {
struct TimerAccess;
}

// Calls OnTimer every Interval milliseconds from the user-interface thread's event loop.
//
// The timer runs while it is Enabled, its Interval is above 0 and an application exists: one
// made before the application starts when the application does, and every timer stops when the
// application is destroyed. OnTimer is a plain member, so assigning it cannot arm anything: a
// running timer without OnTimer ticks and does nothing. What OnTimer throws goes to
// Application->OnException; OnTimer may free its own timer.
//
// Use timers on the user-interface thread only; changing one elsewhere throws std::logic_error.
class KQ_API TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* AOwner);
  ~TTimer() override;

  int Interval() const { return interval_; }
  // Restarts the count. Throws std::invalid_argument for a negative interval.
  void SetInterval(int Value);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool Value);

  TNotifyEvent OnTimer;

 private:
  friend struct platform_detail::TimerAccess;

  void UpdateTimer();
  void Stop();
  void Fire();

  int interval_ = 1000;
  bool enabled_ = true;
  int timer_id_ = 0;
};
