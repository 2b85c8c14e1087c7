#include "platform/messages.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/detail.h"
#include "platform/event_loop.h"
#include "platform/object.h"
#include "platform/thread.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<std::thread::id>& MainThreadSlot() {
  static std::atomic<std::thread::id> slot{std::this_thread::get_id()};
  return slot;
}
// Claims the slot during static initialisation, so that a first query from a worker thread
// cannot make that worker the main thread.
[[maybe_unused]] const bool g_main_thread_claimed = (MainThreadSlot(), true);

struct Posted {
  HWND wnd;
  TMessage message;
  bool dropped;  // removed by RemovePostedMessages: skipped when its turn comes
};

struct LoopTimer {
  int interval;
  bool precise;
  Clock::time_point due;  // while the library's own loop runs it
  int driverId;           // while a host's loop runs it, else 0
};

struct Registry {
  std::mutex mutex;
  std::condition_variable changed;  // the library's own loop waits on it
  std::unordered_map<HWND, TMessageTarget*> targets;
  bool running = false;  // an application exists: messages may be posted
  // Every posted message not yet delivered, oldest first. A driver is told of each once, and
  // each DeliverPosted takes the oldest, so that the order holds across the hand-over.
  std::deque<Posted> queue;
  std::unique_ptr<platform_loop::TLoopDriver> driver;
  std::map<int, LoopTimer> timers;  // by the library's id
  std::unordered_map<int, int> byDriverId;
  int nextTimer = 0;
  uint64_t wakes = 0;
};

// Never destroyed: targets with static storage may outlive any static registry.
Registry& Reg() {
  static Registry& registry = *new Registry;
  return registry;
}

std::atomic<HWND> g_next_handle{1};

TMessageTarget* Lookup(HWND wnd) {
  Registry& r = Reg();
  std::lock_guard lock(r.mutex);
  auto it = r.targets.find(wnd);
  return it == r.targets.end() ? nullptr : it->second;
}

intptr_t DeliverNow(HWND wnd, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  TMessageTarget* target = Lookup(wnd);
  if (target == nullptr) return 0;
  TMessage m{msg, wparam, lparam, 0};
  target->WndProc(m);
  return m.Result;
}

// Delivers the oldest queued message; false when the queue was empty.
bool DeliverOldest() {
  Posted p;
  {
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    if (r.queue.empty()) return false;
    p = r.queue.front();
    r.queue.pop_front();
  }
  if (p.dropped) return true;
  TMessageTarget* target = Lookup(p.wnd);
  if (target == nullptr) return true;  // destroyed since it was posted
  // Taken before the call: WndProc may free its own target.
  TObject* sender = dynamic_cast<TObject*>(target);
  TMessage m = p.message;
  platform_detail::GuardEvent(sender, [&] { target->WndProc(m); });
  return true;
}

class Services final : public platform_loop::TLoopServices {
 public:
  void DeliverPosted() override { DeliverOldest(); }
  void TimerTicked(int DriverId) override {
    int id = 0;
    {
      Registry& r = Reg();
      std::lock_guard lock(r.mutex);
      auto it = r.byDriverId.find(DriverId);
      if (it == r.byDriverId.end()) return;
      id = it->second;
    }
    platform_detail::FireTimer(id);
  }
  void Synchronize() override { CheckSynchronize(); }
};

Services& TheServices() {
  static Services services;
  return services;
}

// The library's own loop: the timers that are due, the messages queued by now, the
// Synchronize calls. Whether anything ran.
bool RunPending() {
  Registry& r = Reg();
  std::vector<int> due;
  size_t queued;
  {
    std::lock_guard lock(r.mutex);
    const Clock::time_point now = Clock::now();
    for (auto& [id, t] : r.timers) {
      if (t.driverId != 0 || t.due > now) continue;
      due.push_back(id);
      // Ticks missed while the loop was busy are not made up.
      t.due += std::chrono::milliseconds(t.interval);
      if (t.due <= now) t.due = now + std::chrono::milliseconds(t.interval);
    }
    queued = r.queue.size();
  }
  bool ran = !due.empty();
  for (int id : due) {
    bool live;
    {
      std::lock_guard lock(r.mutex);
      live = r.timers.count(id) != 0;  // an earlier tick's handler may have stopped it
    }
    if (live) platform_detail::FireTimer(id);
  }
  // Only what was queued by now: handlers that post again must not hold the loop here.
  for (; queued > 0; --queued) {
    if (!DeliverOldest()) break;
    ran = true;
  }
  if (CheckSynchronize()) ran = true;
  return ran;
}

void OwnLoop(bool Wait) {
  Registry& r = Reg();
  uint64_t seen;
  {
    std::lock_guard lock(r.mutex);
    seen = r.wakes;
  }
  if (RunPending() || !Wait) return;
  {
    std::unique_lock lock(r.mutex);
    for (;;) {
      if (r.wakes != seen || !r.queue.empty() || r.driver) break;
      Clock::time_point next = Clock::time_point::max();
      for (const auto& [id, t] : r.timers)
        if (t.driverId == 0) next = std::min(next, t.due);
      if (next <= Clock::now()) break;
      if (next == Clock::time_point::max())
        r.changed.wait(lock);
      else
        r.changed.wait_until(lock, next);
    }
  }
  RunPending();
}

}  // namespace

TMessageTarget::TMessageTarget() : handle_(g_next_handle.fetch_add(1)) {
  Registry& r = Reg();
  std::lock_guard lock(r.mutex);
  r.targets.emplace(handle_, this);
}

TMessageTarget::~TMessageTarget() {
  Registry& r = Reg();
  std::lock_guard lock(r.mutex);
  r.targets.erase(handle_);
}

void TMessageTarget::WndProc(TMessage&) {}

bool PostMessage(HWND Wnd, uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
  Registry& r = Reg();
  std::lock_guard lock(r.mutex);
  if (!r.running || r.targets.count(Wnd) == 0) return false;
  r.queue.push_back(Posted{Wnd, TMessage{Msg, WParam, LParam, 0}, false});
  if (r.driver)
    r.driver->Posted();
  else
    r.changed.notify_all();
  return true;
}

void RemovePostedMessages(HWND Wnd, uint32_t Msg, intptr_t LParam) {
  Registry& r = Reg();
  std::lock_guard lock(r.mutex);
  for (Posted& p : r.queue)
    if (p.wnd == Wnd && p.message.Msg == Msg && p.message.LParam == LParam) p.dropped = true;
}

intptr_t SendMessage(HWND Wnd, uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
  if (IsMainThread()) return DeliverNow(Wnd, Msg, WParam, LParam);
  // Without a running application nothing is bound to serve the call: fail rather than hang.
  if (!platform_detail::HostRunning() || Lookup(Wnd) == nullptr) return 0;
  intptr_t result = 0;
  TThread::Synchronize(nullptr, [&] { result = DeliverNow(Wnd, Msg, WParam, LParam); });
  return result;
}

std::thread::id MainThreadID() {
  return MainThreadSlot().load();
}

bool IsMainThread() {
  return std::this_thread::get_id() == MainThreadID();
}

namespace platform_detail {

void SetMainThread(std::thread::id Id) {
  MainThreadSlot().store(Id);
}

void StartHost() {
  {
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    r.running = true;
    r.queue.clear();
  }
  // Workers may have queued Synchronize calls before there was a loop to wake.
  WakeMainThread();
}

void StopHost() {
  UnbindLoopDriver();
  Registry& r = Reg();
  std::lock_guard lock(r.mutex);
  r.running = false;
  r.queue.clear();
}

bool HostRunning() {
  Registry& r = Reg();
  std::lock_guard lock(r.mutex);
  return r.running;
}

void WakeMainThread() {
  Registry& r = Reg();
  std::lock_guard lock(r.mutex);
  if (!r.running) return;
  ++r.wakes;
  if (r.driver)
    r.driver->Wake();
  else
    r.changed.notify_all();
}

int StartHostTimer(int IntervalMs, bool Precise) {
  Registry& r = Reg();
  std::lock_guard lock(r.mutex);
  if (!r.running) return 0;
  const int id = ++r.nextTimer;
  LoopTimer t{std::max(IntervalMs, 0), Precise,
              Clock::now() + std::chrono::milliseconds(std::max(IntervalMs, 0)), 0};
  if (r.driver) {
    t.driverId = r.driver->StartTimer(t.interval, Precise);
    r.byDriverId[t.driverId] = id;
  }
  r.timers.emplace(id, t);
  r.changed.notify_all();  // the own loop's wait may now end sooner
  return id;
}

void StopHostTimer(int Id) {
  Registry& r = Reg();
  std::lock_guard lock(r.mutex);
  auto it = r.timers.find(Id);
  if (it == r.timers.end()) return;
  if (it->second.driverId != 0) {
    if (r.driver) r.driver->StopTimer(it->second.driverId);
    r.byDriverId.erase(it->second.driverId);
  }
  r.timers.erase(it);
}

void ProcessLoop(bool Wait) {
  platform_loop::TLoopDriver* driver;
  {
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    driver = r.driver.get();
  }
  // Only this thread binds and unbinds a driver.
  if (driver != nullptr) {
    driver->Process(Wait);
    CheckSynchronize();
  } else {
    OwnLoop(Wait);
  }
}

platform_loop::TLoopServices& LoopServices() {
  return TheServices();
}

void BindLoopDriver(std::unique_ptr<platform_loop::TLoopDriver> Driver) {
  Registry& r = Reg();
  std::lock_guard lock(r.mutex);
  if (r.driver || !Driver) return;
  r.driver = std::move(Driver);
  // What is queued already goes first, in its order; the timers tick on in the host's loop.
  for (size_t n = r.queue.size(); n > 0; --n) r.driver->Posted();
  for (auto& [id, t] : r.timers) {
    t.driverId = r.driver->StartTimer(t.interval, t.precise);
    r.byDriverId[t.driverId] = id;
  }
  r.driver->Wake();  // Synchronize calls that are waiting
}

void UnbindLoopDriver() {
  std::unique_ptr<platform_loop::TLoopDriver> driver;
  {
    Registry& r = Reg();
    std::lock_guard lock(r.mutex);
    if (!r.driver) return;
    const Clock::time_point now = Clock::now();
    for (auto& [id, t] : r.timers) {
      if (t.driverId != 0) r.driver->StopTimer(t.driverId);
      t.driverId = 0;
      t.due = now + std::chrono::milliseconds(t.interval);
    }
    r.byDriverId.clear();
    driver = std::move(r.driver);
  }
  // Outside our lock: the host drops the notices it still held (the messages stay queued here).
  driver.reset();
}

}  // namespace platform_detail
