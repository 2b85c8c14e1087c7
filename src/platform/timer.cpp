/*
 * Keeps each living timer in one process-wide registry and maps the ids of running host timers
 * back to their objects. Changes of interval or enabled state go through UpdateTimer, which stops
 * the host timer and starts a new one. A tick comes back by id through FireTimer, which finds the
 * object and calls its handler. ArmTimers and DisarmTimers start and stop the whole set.
 */
#include "platform/timer.h"

#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/detail.h"
#include "platform/messages.h"

namespace {

struct Timers {
  std::mutex mutex;
  std::unordered_set<TTimer*> all;           // to arm when the application starts
  std::unordered_map<int, TTimer*> running;  // by host timer id
};

// Allocated once and never freed, so a timer destroyed during static destruction still finds the
// mutex and the maps.
Timers& Registry() {
  static Timers& timers = *new Timers;
  return timers;
}

// Returns a copy, because UpdateTimer and Stop take the same non-recursive mutex while the caller
// walks the list.
std::vector<TTimer*> AllTimers() {
  Timers& r = Registry();
  std::lock_guard lock(r.mutex);
  return {r.all.begin(), r.all.end()};
}

}  // namespace

namespace platform_detail {

struct TimerAccess {
  static void Fire(TTimer* t) { t->Fire(); }
  static void Update(TTimer* t) { t->UpdateTimer(); }
  static void Stop(TTimer* t) { t->Stop(); }
};

void FireTimer(int Id) {
  TTimer* timer;
  {
    Timers& r = Registry();
    std::lock_guard lock(r.mutex);
    auto it = r.running.find(Id);
    if (it == r.running.end()) return;
    timer = it->second;
  }
  // Called with the mutex released: the handler may change or free timers, which locks it again.
  TimerAccess::Fire(timer);
}

void ArmTimers() {
  for (TTimer* t : AllTimers()) TimerAccess::Update(t);
}

void DisarmTimers() {
  for (TTimer* t : AllTimers()) TimerAccess::Stop(t);
}

}  // namespace platform_detail

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {
  Timers& r = Registry();
  {
    std::lock_guard lock(r.mutex);
    r.all.insert(this);
  }
  // The destructor does not run when a constructor throws, so the pointer is taken out of the set
  // here.
  try {
    UpdateTimer();
  } catch (...) {
    std::lock_guard lock(r.mutex);
    r.all.erase(this);
    throw;
  }
}

TTimer::~TTimer() {
  {
    Timers& r = Registry();
    std::lock_guard lock(r.mutex);
    r.all.erase(this);
  }
  // Off the user-interface thread Qt cannot kill the timer; unregistered, its ticks are ignored.
  if (IsMainThread()) {
    Stop();
  } else if (timer_id_ != 0) {
    Timers& r = Registry();
    std::lock_guard lock(r.mutex);
    r.running.erase(timer_id_);
  }
}

void TTimer::SetInterval(int Value) {
  if (Value < 0) throw std::invalid_argument("TTimer: negative interval");
  if (Value == interval_) return;
  interval_ = Value;
  UpdateTimer();
}

void TTimer::SetEnabled(bool Value) {
  if (Value == enabled_) return;
  enabled_ = Value;
  UpdateTimer();
}

void TTimer::UpdateTimer() {
  // Without a host timer and a running host, only the fields change, so other threads may do that.
  if ((timer_id_ != 0 || platform_detail::HostRunning()) && !IsMainThread()) {
    throw std::logic_error("TTimer: use timers on the user-interface thread");
  }
  Stop();
  if (!enabled_ || interval_ <= 0) return;
  timer_id_ = platform_detail::StartHostTimer(interval_);  // 0 until the application exists
  if (timer_id_ != 0) {
    Timers& r = Registry();
    std::lock_guard lock(r.mutex);
    r.running[timer_id_] = this;
  }
}

void TTimer::Stop() {
  if (timer_id_ == 0) return;
  {
    Timers& r = Registry();
    std::lock_guard lock(r.mutex);
    r.running.erase(timer_id_);
  }
  platform_detail::StopHostTimer(timer_id_);
  timer_id_ = 0;
}

void TTimer::Fire() {
  if (!OnTimer) return;
  // A copy: the handler may free this timer, and with it OnTimer.
  TNotifyEvent handler = OnTimer;
  platform_detail::GuardEvent(this, [&] { handler(this); });
}
