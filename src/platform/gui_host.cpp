// The windowing host's binding: the module that holds Qt (libkq_qt.so) is
// loaded, its application made and its loop put in charge of ours the first
// time a window or another windowing service is needed while an application
// exists, so that a program that never shows one never maps Qt.

#include <atomic>
#include <clocale>
#include <stdexcept>
#include <memory>
#include <string>

#include "platform/application.h"
#include "platform/bound_library.h"
#include "platform/current_application.h"
#include "platform/detail.h"
#include "platform/display_reach.h"
#include "platform/event_loop.h"
#include "platform/fonts.h"
#include "platform/form.h"
#include "platform/messages.h"
#include "platform/module.h"
#include "platform/modules/qt_module.h"

namespace {

KQ_OWN_MODULE(QtModule, "libkq_qt.so", "windows, dialogs, fonts, printing and the clipboard",
              "KQModuleQtHost")
KQ_BOUND_FUNCTION(QtModule, KQModuleQtHost);

struct HostState {
  int* argc = nullptr;
  char** argv = nullptr;
  std::atomic<TKQQtModule*> module{nullptr};  // once loaded (any thread)
  std::atomic<bool> started{false};           // StartApplication ran
  std::atomic<bool> noDisplay{false};         // the windowing system has none to show on
  std::atomic<bool> noModule{false};          // the application's windows have no module
  std::atomic<bool> noStart{false};           // the windowing application could not be made
};

HostState& State() {
  static HostState state;
  return state;
}

TKQQtModule* Module() {
  // Asked each time (an atomic read once bound): a module tests make missing
  // after it was loaded is missing from then on, with its reason.
  if (!QtModule().Available()) return nullptr;
  HostState& s = State();
  TKQQtModule* m = s.module.load(std::memory_order_acquire);
  if (m == nullptr) {
    m = KQModuleQtHost();
    s.module.store(m, std::memory_order_release);
  }
  return m;
}

// Whether the program made an application of Qt's own (Qt's record of it), without loading
// the module or Qt.
bool QtApplicationExists() {
  HMODULE core = KQMappedLibrary("libQt6Core.so.6");
  if (core == nullptr) return false;
  auto* const* self =
      static_cast<void* const*>(GetProcAddress(core, "_ZN16QCoreApplication4selfE"));
  const bool exists = self != nullptr && *self != nullptr;
  FreeLibrary(core);
  return exists;
}

}  // namespace

namespace platform_detail {

bool WindowsRefused() {
  return State().noDisplay || State().noModule || State().noStart;
}

void RaiseWindowsRefused() {
  if (State().noModule) {
    const std::string why = QtModule().Reason();
    if (!why.empty()) throw EKQServiceUnavailable(why);
  }
  throw std::runtime_error(kKQNoDisplay);
}

void SetGuiHostArguments(int* Argc, char** Argv) {
  State().argc = Argc;
  State().argv = Argv;
}

bool GuiHostBound() {
  return State().started;
}

TKQQtModule* ShowingGuiModule() {
  HostState& s = State();
  TKQQtModule* m = s.module.load(std::memory_order_acquire);
  if (m == nullptr || (!s.started && !m->WidgetsApplication())) return nullptr;
  return m;
}

bool RequireGuiHost() {
  HostState& s = State();
  if (s.started) return true;
  if (KQCurrentApplication() == nullptr || !HostRunning()) {
    // A program that made its own widgets application shows our windows in it; one that has
    // not mapped Qt has none.
    if (s.module.load(std::memory_order_acquire) == nullptr && !QtApplicationExists()) return false;
    // Only a question: without the module there is none to show them in, and nothing failed.
    TKQServiceProbe probe;
    TKQQtModule* m = Module();
    if (m == nullptr || !m->WidgetsApplication()) return false;
    // Qt's own words speak the program's language in the program's application too, from its
    // first window on (the module loads them once for each application and language).
    if (IsMainThread()) platform_detail::UseProgramLanguage(*m);
    return true;
  }
  // Only the user-interface thread may start the windowing system.
  if (!IsMainThread()) return false;
  if (s.noDisplay) return false;
  TKQQtModule* m = Module();
  if (m == nullptr) {
    s.noModule = true;
    return false;
  }
  // Found again (a module made missing is back): this application's windows are no longer
  // refused for want of it.
  s.noModule = false;
  // Qt ends the whole process when its platform is not installed or finds no display; asked
  // first, only the windows are refused. The question's connection stays open until Qt has its
  // own, so that a server with no other client does not reset in between and refuse Qt.
  TFd asked;
  if (!platform_display::DisplayAvailable(
          s.argc ? *s.argc : 0, s.argv,
          [m](const std::string& Name) { return m->PlatformInstalled(Name.c_str()); }, &asked)) {
    s.noDisplay = true;
    return false;
  }
  // The application adopted the environment's locale when it started; Qt adopts it again and
  // would set numbers to it.
  const std::string locale = std::setlocale(LC_ALL, nullptr);
  const bool ok = m->StartApplication(s.argc, s.argv);
  std::setlocale(LC_ALL, locale.c_str());
  std::setlocale(LC_NUMERIC, "C");
  // Qt's application of another kind (the program made one without widgets): there is none to
  // show windows in.
  if (!ok) {
    s.noStart = true;
    return false;
  }
  s.noStart = false;
  s.started = true;
  // Qt's own words (the scroll bars' and edit boxes' menus as much as the dialogs') speak the
  // program's language from the first window on.
  platform_detail::UseProgramLanguage(*m);
  KQRegisterDialogFaces(true);
  BindLoopDriver(std::unique_ptr<platform_loop::TLoopDriver>(m->NewLoop(LoopServices())));
  return true;
}

TKQQtModule* GuiModule() {
  return Module();
}

TKQBoundLibrary& GuiModuleLibrary() {
  return QtModule();
}

TKQQtModule* GuiHost() {
  return RequireGuiHost() ? Module() : nullptr;
}

void ReleaseGuiHost() {
  HostState& s = State();
  if (s.started) {
    UnbindLoopDriver();
    KQRegisterDialogFaces(false);
    s.started = false;
  }
  // Qt's pooled threads (smooth scaling, painting) end before static objects are torn down.
  if (TKQQtModule* m = s.module.load(std::memory_order_acquire)) m->EndApplication();
  // What this application found is asked afresh by the next: a display may be reachable by
  // then, the module no longer made missing, the program's own application gone.
  s.noDisplay = false;
  s.noModule = false;
  s.noStart = false;
}

void EndGuiPooledThreads() {
  if (TKQQtModule* m = State().module.load(std::memory_order_acquire)) m->EndPooledThreads();
}

}  // namespace platform_detail
