// The windowing host's binding: the module that holds Qt (libkq_qt.so) is
// loaded, its application made and its loop put in charge of ours the first
// time a window or another windowing service is needed while an application
// exists, so that a program that never shows one never maps Qt.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/application.h"
#include "platform/bound_library.h"
#include "platform/detail.h"
#include "platform/event_loop.h"
#include "platform/fonts.h"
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
};

HostState& State() {
  static HostState state;
  return state;
}

TKQQtModule* Module() {
  HostState& s = State();
  TKQQtModule* m = s.module.load(std::memory_order_acquire);
  if (m == nullptr && QtModule().Available()) {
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

// Whether a local X server listens on the display DISPLAY names (":0",
// "unix:0.0"); a display on another host is left to the windowing system.
bool XDisplayReachable(const char* Display) {
  if (Display == nullptr || *Display == '\0') return false;
  const std::string d = Display;
  const size_t colon = d.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string host = d.substr(0, colon);
  if (!host.empty() && host != "unix") return true;
  const std::string number = d.substr(colon + 1, d.find('.', colon) - colon - 1);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
  const std::string path = "/tmp/.X11-unix/X" + number;
  // The server's socket in the abstract namespace, then in the file system.
  for (const bool abstract : {true, false}) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path + offset, path.data(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const socklen_t size =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), size) == 0;
    close(fd);
    if (ok) return true;
  }
  return false;
}

// Whether the windowing system has a display to show on. Qt ends the whole
// process when its platform finds none; asked first, only the windows are
// refused. Platforms that need no display (offscreen, minimal, a frame
// buffer, VNC) have one; the X11 platform needs a reachable server, the
// Wayland one a compositor's socket.
bool DisplayAvailable(int Argc, char** Argv) {
  std::string platform;
  for (int i = 1; Argv != nullptr && i + 1 < Argc; ++i)
    if (Argv[i] != nullptr && std::strcmp(Argv[i], "-platform") == 0 && Argv[i + 1] != nullptr)
      platform = Argv[i + 1];
  if (platform.empty())
    if (const char* p = std::getenv("QT_QPA_PLATFORM")) platform = p;
  platform = platform.substr(0, platform.find(':'));
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const auto waylandReachable = [wayland] {
    if (wayland == nullptr || *wayland == '\0') return false;
    if (wayland[0] == '/') return access(wayland, F_OK) == 0;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && access((std::string(runtime) + "/" + wayland).c_str(), F_OK) == 0;
  };
  // A list ("wayland;xcb") is tried in turn.
  if (platform.empty()) return XDisplayReachable(x) || waylandReachable();
  size_t from = 0;
  while (from <= platform.size()) {
    size_t to = platform.find(';', from);
    if (to == std::string::npos) to = platform.size();
    const std::string name = platform.substr(from, to - from);
    if (name == "xcb") {
      if (XDisplayReachable(x)) return true;
    } else if (name.rfind("wayland", 0) == 0) {
      if (waylandReachable()) return true;
    } else if (!name.empty()) {
      return true;
    }
    from = to + 1;
  }
  return false;
}

}  // namespace

namespace platform_detail {

bool NoDisplay() {
  return State().noDisplay;
}

void SetGuiHostArguments(int* Argc, char** Argv) {
  State().argc = Argc;
  State().argv = Argv;
}

bool GuiHostBound() {
  return State().started;
}

bool RequireGuiHost() {
  HostState& s = State();
  if (s.started) return true;
  if (Application == nullptr || !HostRunning()) {
    // A program that made its own widgets application shows our windows in it; one that has
    // not mapped Qt has none.
    if (s.module.load(std::memory_order_acquire) == nullptr && !QtApplicationExists()) return false;
    // Only a question: without the module there is none to show them in, and nothing failed.
    TKQServiceProbe probe;
    TKQQtModule* m = Module();
    return m != nullptr && m->WidgetsApplication();
  }
  // Only the user-interface thread may start the windowing system.
  if (!IsMainThread()) return false;
  if (s.noDisplay) return false;
  if (!DisplayAvailable(s.argc ? *s.argc : 0, s.argv)) {
    s.noDisplay = true;
    return false;
  }
  TKQQtModule* m = Module();
  if (m == nullptr) return false;
  // The application adopted the environment's locale when it started; Qt adopts it again and
  // would set numbers to it.
  const std::string locale = std::setlocale(LC_ALL, nullptr);
  const bool ok = m->StartApplication(s.argc, s.argv);
  std::setlocale(LC_ALL, locale.c_str());
  std::setlocale(LC_NUMERIC, "C");
  if (!ok) return false;
  s.started = true;
  KQRegisterDialogFaces(true);
  BindLoopDriver(std::unique_ptr<platform_loop::TLoopDriver>(m->NewLoop(LoopServices())));
  return true;
}

TKQQtModule* GuiModule() {
  return Module();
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
}

void EndGuiPooledThreads() {
  if (TKQQtModule* m = State().module.load(std::memory_order_acquire)) m->EndPooledThreads();
}

}  // namespace platform_detail
