#pragma once

// Glue between the platform sources; not for use outside src/platform/.

#include <exception>
#include <thread>
#include <type_traits>

class TObject;

namespace platform_detail {

// messages.cpp: the host object that lives on the user-interface thread, receives posted
// messages and wake-ups, and owns the timers. Start/Stop run on that thread.
void StartHost();
void StopHost();
bool HostRunning();
// Any thread: makes the user-interface thread's event loop run CheckSynchronize soon.
void WakeMainThread();
// User-interface thread only. StartHostTimer returns 0 when there is no host.
int StartHostTimer(int IntervalMs);
void StopHostTimer(int Id);
void SetMainThread(std::thread::id Id);

// timer.cpp
void FireTimer(int Id);
void ArmTimers();
void DisarmTimers();

// application.cpp: Application->HandleException, or standard error when there is none.
void ReportException(TObject* Sender, std::exception_ptr E) noexcept;

// The guard wherever the host hands an event to our code (input, paint, timers, messages,
// close requests, modal loops): what a handler throws goes to the application's handler, never
// into Qt's dispatch, and the program goes on. Sender, when Work leaves with an exception, says
// who raised it (null when that object is gone). Work's own answer, or true when it threw (the
// event was delivered; its handler failed).
template <typename SenderOf, typename Work>
bool GuardEventFrom(SenderOf&& Sender, Work&& work) noexcept {
  try {
    if constexpr (std::is_void_v<decltype(work())>) {
      work();
      return true;
    } else {
      return work();
    }
  } catch (...) {
    TObject* sender = nullptr;
    try {
      sender = Sender();
    } catch (...) {
    }
    ReportException(sender, std::current_exception());
    return true;
  }
}

template <typename Work>
bool GuardEvent(TObject* Sender, Work&& work) noexcept {
  return GuardEventFrom([Sender] { return Sender; }, work);
}

}  // namespace platform_detail
