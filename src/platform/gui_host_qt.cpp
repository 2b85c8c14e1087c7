// The Qt host's application and loop: made the first time a window or
// another service of the windowing system is needed while an application
// exists, so that a program that never shows one never starts Qt.

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QThreadPool>
#include <QTimerEvent>

#include <clocale>
#include <memory>
#include <string>

#include "platform/application.h"
#include "platform/detail.h"
#include "platform/event_loop.h"
#include "platform/fonts.h"
#include "platform/messages.h"

namespace {

QEvent::Type PostedEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

QEvent::Type WakeEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

// Lives on the user-interface thread while it is bound; each posted message is one event of
// its, so that the messages take their turns among Qt's own events.
class LoopObject : public QObject {
 public:
  explicit LoopObject(platform_loop::TLoopServices& Services) : services_(Services) {}
  bool event(QEvent* e) override {
    if (e->type() == PostedEventType()) {
      services_.DeliverPosted();
      return true;
    }
    if (e->type() == WakeEventType()) {
      services_.Synchronize();
      return true;
    }
    return QObject::event(e);
  }

 protected:
  void timerEvent(QTimerEvent* e) override { services_.TimerTicked(e->timerId()); }

 private:
  platform_loop::TLoopServices& services_;
};

class QtLoop final : public platform_loop::TLoopDriver {
 public:
  explicit QtLoop(platform_loop::TLoopServices& Services) : object_(new LoopObject(Services)) {}
  // Qt drops the events still queued for the object.
  ~QtLoop() override { delete object_; }
  void Posted() override { QCoreApplication::postEvent(object_, new QEvent(PostedEventType())); }
  void Wake() override { QCoreApplication::postEvent(object_, new QEvent(WakeEventType())); }
  int StartTimer(int IntervalMs, bool Precise) override {
    return object_->startTimer(IntervalMs, Precise ? Qt::PreciseTimer : Qt::CoarseTimer);
  }
  void StopTimer(int DriverId) override { object_->killTimer(DriverId); }
  void Process(bool Wait) override {
    QCoreApplication::processEvents(Wait ? QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents
                                         : QEventLoop::AllEvents);
  }

 private:
  LoopObject* object_;
};

struct HostState {
  int* argc = nullptr;
  char** argv = nullptr;
  // Qt keeps references to argc and argv, so a stand-in must live as long as the application.
  int fallbackArgc = 1;
  char fallbackName[8] = "pictrel";
  char* fallbackArgv[2] = {fallbackName, nullptr};
  QApplication* owned = nullptr;
  bool bound = false;
};

HostState& State() {
  static HostState state;
  return state;
}

}  // namespace

namespace platform_detail {

void SetGuiHostArguments(int* Argc, char** Argv) {
  State().argc = Argc;
  State().argv = Argv;
}

bool GuiHostBound() {
  return State().bound;
}

bool RequireGuiHost() {
  HostState& s = State();
  if (s.bound) return true;
  // A program that made its own widgets application shows our windows in it.
  if (Application == nullptr || !HostRunning())
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
  // Only the user-interface thread may start the windowing system.
  if (!IsMainThread()) return false;
  if (QCoreApplication::instance() == nullptr) {
    // The application adopted the environment's locale when it started; Qt adopts it again
    // and would set numbers to it.
    const std::string locale = std::setlocale(LC_ALL, nullptr);
    const bool usable = s.argc != nullptr && *s.argc > 0 && s.argv != nullptr && s.argv[0];
    s.owned = usable ? new QApplication(*s.argc, s.argv)
                     : new QApplication(s.fallbackArgc, s.fallbackArgv);
    std::setlocale(LC_ALL, locale.c_str());
    std::setlocale(LC_NUMERIC, "C");
  } else if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    return false;
  }
  s.bound = true;
  KQRegisterDialogFaces(true);
  BindLoopDriver(std::make_unique<QtLoop>(LoopServices()));
  return true;
}

void ReleaseGuiHost() {
  HostState& s = State();
  // Qt's pooled threads (smooth scaling, painting) end here, not while static objects are
  // torn down at exit.
  QThreadPool::globalInstance()->waitForDone();
  if (!s.bound) return;
  UnbindLoopDriver();
  KQRegisterDialogFaces(false);
  delete s.owned;
  s.owned = nullptr;
  s.bound = false;
}

void RebindGuiLoop() {
  if (State().bound) BindLoopDriver(std::make_unique<QtLoop>(LoopServices()));
}

}  // namespace platform_detail
