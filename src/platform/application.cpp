#include "platform/application.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "platform/current_application.h"
#include "platform/detail.h"
#include "platform/dialogs.h"
#include "platform/messages.h"
#include "platform/module.h"
#include "platform/thread.h"

// Weak, so that a program linking the static library may define a variable of that name of
// its own: its definition wins and the library leaves it alone (see ApplicationVariable).
__attribute__((weak)) TApplication* Application = nullptr;

// The library's own definition of Application, by a name no program's definition stands in for.
extern TApplication* gOwnApplicationVariable
    __attribute__((alias("Application"), visibility("hidden")));

namespace {

// Where the library writes the application for programs to read: the exported Application the
// loader bound its name to, when that is the library's own definition or a program's copy of it
// (a copy relocation); a program's own variable of that name and another type is left alone.
// Nullptr when nothing is to be written.
TApplication** ApplicationVariable() {
  static TApplication** const variable = [] {
    TApplication** bound = &Application;
    // What the name is bound to is the loader's answer, not the compiler's.
    asm volatile("" : "+r"(bound));
    if (bound == &gOwnApplicationVariable || KQIsCopyOfVariable(bound, "Application")) return bound;
    return static_cast<TApplication**>(nullptr);
  }();
  return variable;
}

// The library's own record of the application (platform/current_application.h).
TApplication* gCurrentApplication = nullptr;

// What the error box says of an exception.
std::string ExceptionMessage(std::exception_ptr e) noexcept {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    try {
      return x.what();
    } catch (...) {
    }
  } catch (...) {
  }
  return "An unknown error occurred";
}

void PrintException(std::exception_ptr e) noexcept {
  std::fprintf(stderr, "Unhandled exception: %s\n", ExceptionMessage(e).c_str());
}

void RequireMainThread(const char* what) {
  if (!IsMainThread()) {
    throw std::logic_error(std::string("TApplication::") + what +
                           " must run on the user-interface thread");
  }
}

std::string FileName(const char* path) {
  std::string s = path != nullptr ? path : "";
  size_t slash = s.find_last_of('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

}  // namespace

TApplication* KQCurrentApplication() {
  return gCurrentApplication;
}

namespace platform_detail {

void ReportException(TObject* Sender, std::exception_ptr E) noexcept {
  if (TApplication* app = KQCurrentApplication()) {
    app->HandleException(Sender, E);
  } else if (E) {
    PrintException(E);
  }
}

}  // namespace platform_detail

struct TApplication::Impl {};

TApplication::TApplication(int& argc, char** argv)
    : TComponent(nullptr), impl_(std::make_unique<Impl>()) {
  if (KQCurrentApplication() != nullptr) throw std::logic_error("An application already exists");
  platform_detail::SetMainThread(std::this_thread::get_id());

  const bool usable_args = argc > 0 && argv != nullptr && argv[0] != nullptr;
  // The windowing application, made when first needed, takes the arguments then.
  platform_detail::SetGuiHostArguments(&argc, argv);
  // The environment's locale for text, but not for number formatting and parsing.
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  title_ = FileName(usable_args ? argv[0] : "pictrel");

  gCurrentApplication = this;
  if (TApplication** variable = ApplicationVariable()) *variable = this;
  KQArmExitHook();
  platform_detail::StartHost();
  platform_detail::ArmTimers();
}

TApplication::~TApplication() {
  // Work still in flight is stopped and its threads joined first (their Synchronize calls are
  // served meanwhile): the owned components' destructors would otherwise wait for parked or
  // queued loads that nothing lets go.
  KQEndBackgroundThreads();
  // Owned components (forms, timers) go while the windowing system still exists.
  BeginDestroy();
  DestroyComponents();
  platform_detail::DisarmTimers();
  platform_detail::StopHost();
  platform_detail::ReleaseGuiHost();
  platform_detail::SetGuiHostArguments(nullptr, nullptr);
  if (TApplication** variable = ApplicationVariable()) *variable = nullptr;
  gCurrentApplication = nullptr;
}

void TApplication::Run() {
  RequireMainThread("Run");
  while (!Terminated()) HandleMessage();
}

void TApplication::Terminate() {
  terminated_.store(true);
  platform_detail::WakeMainThread();
}

void TApplication::ProcessMessages() {
  RequireMainThread("ProcessMessages");
  platform_detail::ProcessLoop(false);
  CheckSynchronize();
}

void TApplication::HandleMessage() {
  RequireMainThread("HandleMessage");
  platform_detail::ProcessLoop(true);
  CheckSynchronize();
}

void TApplication::ProcessMessagesFor(int Milliseconds) {
  ProcessMessagesUntil([] { return false; }, Milliseconds);
}

bool TApplication::ProcessMessagesUntil(const std::function<bool()>& Done, int TimeoutMs) {
  RequireMainThread("ProcessMessagesUntil");
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(TimeoutMs, 0));
  // Its ticks end each blocking wait below, so that Done is polled and the deadline kept even
  // when nothing else arrives.
  const int poll = platform_detail::StartHostTimer(std::clamp(TimeoutMs, 1, 10), true);
  bool done = false;
  try {
    while (!(done = Done())) {
      if (std::chrono::steady_clock::now() >= deadline) {
        done = Done();
        break;
      }
      HandleMessage();
    }
  } catch (...) {
    platform_detail::StopHostTimer(poll);
    throw;
  }
  platform_detail::StopHostTimer(poll);
  return done;
}

void TApplication::HandleException(TObject* Sender, std::exception_ptr E) noexcept {
  if (!E) return;
  if (OnException) {
    try {
      OnException(Sender, E);
      return;
    } catch (...) {
      E = std::current_exception();
    }
  }
  // The box runs a modal loop of its own: only the user-interface thread may show it, and
  // what goes wrong while it is up is not shown again on top of it.
  static bool showing = false;
  if (!IsMainThread() || showing) {
    PrintException(E);
    return;
  }
  showing = true;
  try {
    KQMessageBox(ExceptionMessage(E), title_, MB_OK | MB_ICONERROR);
  } catch (...) {
    PrintException(E);
  }
  showing = false;
}
