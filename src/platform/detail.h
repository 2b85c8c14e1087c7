#pragma once

// Glue between the platform sources; not for use outside src/platform/.

#include <exception>
#include <memory>
#include <thread>
#include <type_traits>

class TObject;
class TKQBoundLibrary;
class TKQQtModule;

namespace platform_loop {
class TLoopDriver;
class TLoopServices;
}  // namespace platform_loop

namespace platform_detail {

// messages.cpp: the user-interface thread's loop (event_loop.h), which queues posted messages,
// wake-ups and timers while an application exists (between Start and Stop, on that thread).
void StartHost();
void StopHost();
bool HostRunning();
// Any thread: makes the user-interface thread's event loop run CheckSynchronize soon.
void WakeMainThread();
// User-interface thread only: a repeating timer whose ticks reach FireTimer; 0 when there is no
// host. Precise asks for ticks no later than due.
int StartHostTimer(int IntervalMs, bool Precise = false);
void StopHostTimer(int Id);
// Handles what is pending; with Wait, first waits until something arrives when nothing is.
void ProcessLoop(bool Wait);
// A host's loop takes over what is queued and the running timers; unbinding hands them back.
void BindLoopDriver(std::unique_ptr<platform_loop::TLoopDriver> Driver);
void UnbindLoopDriver();
platform_loop::TLoopServices& LoopServices();
void SetMainThread(std::thread::id Id);

// gui_host.cpp: the windowing host (the module of platform/modules/qt_module.h), bound (its
// application made, its loop driving ours) the first time a window or another of its services is
// needed while an application exists. RequireGuiHost answers whether it can be had (binding it on
// the user-interface thread); a program that made its own widgets application has it without
// binding.
bool RequireGuiHost();
bool GuiHostBound();
// The windowing module when it shows windows now: started by the library, or loaded into an
// application the program made itself. Null otherwise; never loads it.
TKQQtModule* ShowingGuiModule();
// Whether the application's windows cannot be shown: no display to show them on (RequireGuiHost
// asked before the windowing system, which would end the process, started), no windowing
// module to show them with, or a windowing application that could not be made (the program's
// own has no widgets). They are then refused (RaiseWindowsRefused), not kept in memory as if
// shown.
bool WindowsRefused();
// Raises the refusal of the application's windows (std::runtime_error kKQNoDisplay), or, where
// it is the windowing module that is missing, the module's own reason (EKQServiceUnavailable,
// naming the module and where it was looked for): the display may be fine.
[[noreturn]] void RaiseWindowsRefused();
// The module's services when RequireGuiHost holds, else nullptr.
TKQQtModule* GuiHost();
// The module loaded (on first call, any thread) without starting the windowing application, for
// its parts that need none (painting on pixels, the desktop's files); nullptr when it is not
// installed.
TKQQtModule* GuiModule();
// The module's binding. Tests make it missing (GuiModule and GuiHost then answer nullptr, the
// module's reason noted, whether it was loaded before or not).
TKQBoundLibrary& GuiModuleLibrary();
// The application's arguments, for the windowing application (they outlive it).
void SetGuiHostArguments(int* Argc, char** Argv);
// Unbinds it and ends the windowing application it made (when the application ends).
void ReleaseGuiHost();
// user_language.cpp: Qt's own words in the language the program shows (KQDialogLanguage), called
// on the user-interface thread when the windowing application starts, when the program's
// language changes and before a dialog shows.
void UseProgramLanguage(TKQQtModule& Module);
// Ends the threads the module's library keeps in its pool, when the module is loaded (it loads
// nothing); the library's end runs it after its own threads are joined.
void EndGuiPooledThreads();

// module.cpp: the definition of a C function that the one of this library's code stands before
// (the C library's own behind one we put in its place), or nullptr.
void* NextDefinition(const char* Name);

// thread.cpp: on the user-interface thread, when another thread has begun to end the program
// (exit()) and asked for the end to run here: runs it and never returns. Nothing otherwise.
void TakeProgramEnd();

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
