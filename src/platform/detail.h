#pragma once

// Glue between the platform sources; not for use outside src/platform/.

#include <exception>
#include <thread>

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

}  // namespace platform_detail
