// The windowing host's binding: the module that holds Qt (libkq_qt.so) is
// loaded, its application made and its loop put in charge of ours the first
// time a window or another windowing service is needed while an application
// exists, so that a program that never shows one never maps Qt.

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

// Whether a server accepts a connection on the local socket Path (in the abstract namespace
// when Abstract).
bool LocalSocketListens(const std::string& Path, bool Abstract) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const size_t offset = Abstract ? 1 : 0;
  if (Path.empty() || Path.size() + offset >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path + offset, Path.data(), Path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const socklen_t size =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + Path.size());
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), size) == 0;
  close(fd);
  return ok;
}

// Whether a server on Host accepts a connection on Port within a few seconds: a display
// forwarded by a remote shell that has ended still names its port, where nobody listens.
bool TcpListens(const std::string& Host, int Port) {
  constexpr int kConnectMs = 3000;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(Host.c_str(), std::to_string(Port).c_str(), &hints, &found) != 0) return false;
  bool ok = false;
  for (const addrinfo* a = found; a != nullptr && !ok; a = a->ai_next) {
    const int fd =
        socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      ok = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int r;
      do r = poll(&p, 1, kConnectMs);
      while (r < 0 && errno == EINTR);
      int error = 0;
      socklen_t size = sizeof error;
      ok = r == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    close(fd);
  }
  freeaddrinfo(found);
  return ok;
}

// Whether an X server accepts a connection on the display DISPLAY names: ":0" and "unix:0.0" on
// this machine's socket, "host:10.0" (and "tcp/host:10") on the host's port 6000 + 10, a path
// on that socket.
bool XDisplayReachable(const char* Display) {
  if (Display == nullptr || *Display == '\0') return false;
  const std::string d = Display;
  const size_t colon = d.rfind(':');
  if (colon == std::string::npos) return false;
  if (d[0] == '/')
    return LocalSocketListens(d, false) || LocalSocketListens(d.substr(0, colon), false);
  std::string host = d.substr(0, colon);
  if (const size_t slash = host.find('/'); slash != std::string::npos) host.erase(0, slash + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  const std::string number = d.substr(colon + 1, d.find('.', colon) - colon - 1);
  if (number.empty() || number.size() > 5 ||
      number.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const int display = std::stoi(number);
  if (!host.empty() && host != "unix")
    return display <= 65535 - 6000 && TcpListens(host, 6000 + display);
  // The server's socket in the abstract namespace, then in the file system.
  const std::string path = "/tmp/.X11-unix/X" + number;
  return LocalSocketListens(path, true) || LocalSocketListens(path, false);
}

// Whether a compositor accepts a connection on the socket WAYLAND_DISPLAY names (a path, or a
// name in XDG_RUNTIME_DIR; "wayland-0" when unset, as the client library takes it).
bool WaylandReachable() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  const std::string socket = name != nullptr && *name != '\0' ? name : "wayland-0";
  if (socket[0] == '/') return LocalSocketListens(socket, false);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime != nullptr && *runtime != '\0' &&
         LocalSocketListens(std::string(runtime) + "/" + socket, false);
}

// Whether a device file exists that the program may read and write.
bool DeviceUsable(const std::string& Path) {
  return access(Path.c_str(), R_OK | W_OK) == 0;
}

// Whether a kernel graphics card (DRM) is there to draw on.
bool GraphicsCardUsable() {
  for (int i = 0; i < 16; ++i)
    if (DeviceUsable("/dev/dri/card" + std::to_string(i))) return true;
  return false;
}

// Whether the platform Entry names ("name" or "name:options") can show windows here.
bool PlatformUsable(const std::string& Entry) {
  const size_t colon = Entry.find(':');
  const std::string name = Entry.substr(0, colon);
  const std::string options = colon == std::string::npos ? "" : Entry.substr(colon + 1);
  if (name == "offscreen" || name == "minimal" || name == "vnc") return true;
  if (name == "xcb") return XDisplayReachable(std::getenv("DISPLAY"));
  if (name.rfind("wayland", 0) == 0) return WaylandReachable();
  if (name == "linuxfb") {
    // The frame buffer named among the options ("fb=/dev/fb1"), or the first one.
    std::string device = "/dev/fb0";
    for (size_t from = 0; from < options.size();) {
      size_t to = options.find(':', from);
      if (to == std::string::npos) to = options.size();
      if (options.compare(from, 3, "fb=") == 0) device = options.substr(from + 3, to - from - 3);
      from = to + 1;
    }
    return DeviceUsable(device);
  }
  if (name == "eglfs" || name == "minimalegl" || name == "vkkhrdisplay")
    return GraphicsCardUsable();
  // A name this host does not know: the windowing system would find no platform by it.
  return false;
}

// Whether the windowing system has a display to show on. Qt ends the whole process when its
// platform finds none; asked first, only the windows are refused. Platforms that need no display
// (offscreen, minimal, VNC) have one; the X11 platform needs a server that accepts a connection,
// the Wayland one a compositor's, the frame buffer and card platforms their device.
bool DisplayAvailable(int Argc, char** Argv) {
  std::string platform;
  for (int i = 1; Argv != nullptr && i + 1 < Argc; ++i)
    if (Argv[i] != nullptr && std::strcmp(Argv[i], "-platform") == 0 && Argv[i + 1] != nullptr)
      platform = Argv[i + 1];
  if (platform.empty())
    if (const char* p = std::getenv("QT_QPA_PLATFORM")) platform = p;
  // Without one named, the compositor of a Wayland session is tried first, then X.
  if (platform.empty()) {
    const char* session = std::getenv("XDG_SESSION_TYPE");
    const bool wayland = std::getenv("WAYLAND_DISPLAY") != nullptr ||
                         (session != nullptr && std::strcmp(session, "wayland") == 0);
    return (wayland && WaylandReachable()) || XDisplayReachable(std::getenv("DISPLAY"));
  }
  // A list ("wayland;xcb") is tried in turn.
  size_t from = 0;
  while (from <= platform.size()) {
    size_t to = platform.find(';', from);
    if (to == std::string::npos) to = platform.size();
    if (to > from && PlatformUsable(platform.substr(from, to - from))) return true;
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
