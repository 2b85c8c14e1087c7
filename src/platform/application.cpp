#include "platform/application.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "platform/detail.h"
#include "platform/dialogs.h"
#include "platform/fonts.h"
#include "platform/messages.h"
#include "platform/thread.h"

TApplication* Application = nullptr;

namespace {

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

namespace platform_detail {

void ReportException(TObject* Sender, std::exception_ptr E) noexcept {
  if (Application != nullptr) {
    Application->HandleException(Sender, E);
  } else if (E) {
    PrintException(E);
  }
}

}  // namespace platform_detail

struct TApplication::Impl {
  // Qt keeps references to argc and argv, so a stand-in must live as long as the application.
  int fallback_argc = 1;
  char fallback_name[8] = "pictrel";
  char* fallback_argv[2] = {fallback_name, nullptr};
  QApplication* owned = nullptr;
};

TApplication::TApplication(int& argc, char** argv)
    : TComponent(nullptr), impl_(std::make_unique<Impl>()) {
  if (Application != nullptr) throw std::logic_error("An application already exists");
  platform_detail::SetMainThread(std::this_thread::get_id());

  const bool usable_args = argc > 0 && argv != nullptr && argv[0] != nullptr;
  if (QCoreApplication::instance() == nullptr) {
    impl_->owned = usable_args ? new QApplication(argc, argv)
                               : new QApplication(impl_->fallback_argc, impl_->fallback_argv);
  }
  // Qt has just adopted the environment's locale; our number formatting and parsing must not
  // depend on it.
  std::setlocale(LC_NUMERIC, "C");
  title_ = FileName(usable_args ? argv[0] : impl_->fallback_name);

  Application = this;
  KQRegisterDialogFaces(true);
  platform_detail::StartHost();
  platform_detail::ArmTimers();
}

TApplication::~TApplication() {
  // Work still in flight ends first (its Synchronize calls are served meanwhile).
  KQJoinBackgroundThreads();
  // Owned components (forms, timers) go while the windowing system still exists.
  BeginDestroy();
  DestroyComponents();
  platform_detail::DisarmTimers();
  platform_detail::StopHost();
  KQRegisterDialogFaces(false);
  // Qt's pooled threads (smooth scaling, painting) end here, not while static objects are
  // torn down at exit.
  QThreadPool::globalInstance()->waitForDone();
  delete impl_->owned;
  Application = nullptr;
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
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  CheckSynchronize();
}

void TApplication::HandleMessage() {
  RequireMainThread("HandleMessage");
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  CheckSynchronize();
}

void TApplication::ProcessMessagesFor(int Milliseconds) {
  ProcessMessagesUntil([] { return false; }, Milliseconds);
}

bool TApplication::ProcessMessagesUntil(const std::function<bool()>& Done, int TimeoutMs) {
  RequireMainThread("ProcessMessagesUntil");
  QDeadlineTimer deadline(std::max(TimeoutMs, 0), Qt::PreciseTimer);
  // Its ticks end each blocking wait below, so that Done is polled and the deadline kept even
  // when nothing else arrives.
  QTimer poll;
  poll.setTimerType(Qt::PreciseTimer);
  poll.start(std::clamp(TimeoutMs, 1, 10));
  while (!Done()) {
    if (deadline.hasExpired()) return Done();
    HandleMessage();
  }
  return true;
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
