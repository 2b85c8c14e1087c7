// Whether the windowing system has a display to show on (platform/display_reach.h).

#include "platform/display_reach.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/file_descriptor.h"
#include "platform/input.h"

namespace platform_display {

namespace {

// How long a named X host may take to resolve, to accept the connection and to answer its setup:
// a display forwarded by a remote shell that has ended still names its port, where nobody
// listens; a resolver without an answer retries for half a minute.
constexpr std::chrono::milliseconds kResolveLimit{3000};
constexpr int kConnectMs = 3000;
constexpr int kAnswerMs = 5000;

// A connection to the local socket Path (in the abstract namespace when Abstract), or none.
TFd ConnectLocal(const std::string& Path, bool Abstract) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const size_t offset = Abstract ? 1 : 0;
  if (Path.empty() || Path.size() + offset >= sizeof addr.sun_path) return TFd();
  std::memcpy(addr.sun_path + offset, Path.data(), Path.size());
  TFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.Get() < 0) return TFd();
  // A server whose queue of connections is full makes the connection wait, so long as it takes.
  const timeval limit{kConnectMs / 1000, 0};
  setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  const socklen_t size =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + Path.size());
  if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), size) != 0) return TFd();
  return fd;
}

// Waits up to Ms for Events on Fd; whether they came.
bool WaitFor(int Fd, short Events, int Ms) {
  pollfd p{Fd, Events, 0};
  int r;
  do r = poll(&p, 1, Ms);
  while (r < 0 && errno == EINTR);
  return r == 1 && (p.revents & Events) != 0;
}

// A connection to one of the addresses within a few seconds each (non-blocking), or none.
TFd ConnectTcp(const std::vector<TSocketAddress>& Addresses, TSocketAddress* Used) {
  for (const TSocketAddress& a : Addresses) {
    TFd fd(socket(a.Family, a.Type | SOCK_CLOEXEC | SOCK_NONBLOCK, a.Protocol));
    if (fd.Get() < 0) continue;
    bool ok = connect(fd.Get(), reinterpret_cast<const sockaddr*>(&a.Address), a.Size) == 0;
    if (!ok && errno == EINPROGRESS && WaitFor(fd.Get(), POLLOUT, kConnectMs)) {
      int error = 0;
      socklen_t size = sizeof error;
      ok = getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    if (ok) {
      *Used = a;
      return fd;
    }
  }
  return TFd();
}

std::vector<TSocketAddress> Addresses(const addrinfo* Found) {
  std::vector<TSocketAddress> out;
  for (const addrinfo* a = Found; a != nullptr; a = a->ai_next) {
    if (a->ai_addr == nullptr || a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    TSocketAddress s;
    s.Family = a->ai_family;
    s.Type = a->ai_socktype;
    s.Protocol = a->ai_protocol;
    std::memcpy(&s.Address, a->ai_addr, a->ai_addrlen);
    s.Size = a->ai_addrlen;
    out.push_back(s);
  }
  return out;
}

// The X authority file's address families.
constexpr uint16_t kFamilyInternet = 0;
constexpr uint16_t kFamilyInternet6 = 6;
constexpr uint16_t kFamilyLocal = 256;
constexpr uint16_t kFamilyWild = 65535;

struct TCookie {
  bool Found = false;
  // The authority file is there but is no file to read (a FIFO, a device, a folder) or is past
  // kAuthorityLimit: the X client library would wait on it or read it without end.
  bool Unusable = false;
  std::string Name, Data;
};

// Larger than any authority file of a desktop (a few entries of some dozen bytes each).
constexpr off_t kAuthorityLimit = 1 << 20;

// The authority file's bytes in Out; false when it is unusable (see TCookie). A file that is not
// there or cannot be opened holds no cookie, as the X client library takes it.
bool ReadAuthority(const std::string& File, std::string* Out) {
  Out->clear();
  // Without waiting for a writer of a FIFO, and checked before anything is read.
  const TFd fd(open(File.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.Get() < 0) return true;
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kAuthorityLimit)
    return false;
  Out->resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  // A file that grows meanwhile is read no further than its size then.
  while (got < Out->size()) {
    const ssize_t n = read(fd.Get(), Out->data() + got, Out->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  Out->resize(got);
  return true;
}

// The field of the authority file at At: a 16-bit big-endian length, then the bytes.
bool ReadField(const std::string& In, size_t* At, std::string* Out) {
  if (In.size() - *At < 2) return false;
  const size_t size =
      static_cast<unsigned char>(In[*At]) << 8 | static_cast<unsigned char>(In[*At + 1]);
  *At += 2;
  if (In.size() - *At < size) return false;
  Out->assign(In, *At, size);
  *At += size;
  return true;
}

// The cookie for the display Number at the address (Family, Address) from the authority file, as
// the X client library picks it: an entry for that address or any (and that display or any), the
// most preferred kind of cookie first, then the first in the file.
TCookie FindCookie(uint16_t Family, const std::string& Address, const std::string& Number) {
  std::string file;
  if (const char* a = std::getenv("XAUTHORITY"); a != nullptr && *a != '\0') {
    file = a;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    file = std::string(home) + "/.Xauthority";
  }
  TCookie best;
  if (file.empty()) return best;
  std::string in;
  if (!ReadAuthority(file, &in)) {
    best.Unusable = true;
    return best;
  }
  static const char* const kKinds[] = {"MIT-MAGIC-COOKIE-1", "XDM-AUTHORIZATION-1"};
  size_t bestRank = std::size(kKinds);
  for (size_t at = 0; in.size() - at >= 2;) {
    const uint16_t f = static_cast<uint16_t>(static_cast<unsigned char>(in[at]) << 8 |
                                             static_cast<unsigned char>(in[at + 1]));
    at += 2;
    std::string address, number, name, data;
    if (!ReadField(in, &at, &address) || !ReadField(in, &at, &number) ||
        !ReadField(in, &at, &name) || !ReadField(in, &at, &data))
      break;
    if (f != kFamilyWild && (f != Family || address != Address)) continue;
    if (!number.empty() && number != Number) continue;
    for (size_t rank = 0; rank < bestRank; ++rank)
      if (name == kKinds[rank]) {
        bestRank = rank;
        best = {true, false, name, data};
      }
    if (bestRank == 0) break;
  }
  return best;
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// The authority file's address of the server at Address: this machine's name for a local
// socket and a loopback address, as the X client library takes them.
uint16_t AuthorityAddress(const TSocketAddress* Address, std::string* Out) {
  if (Address != nullptr && Address->Family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&Address->Address);
    const auto* bytes = reinterpret_cast<const char*>(&in->sin_addr);
    if (static_cast<unsigned char>(bytes[0]) != 127) {
      Out->assign(bytes, 4);
      return kFamilyInternet;
    }
  } else if (Address != nullptr && Address->Family == AF_INET6) {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(&Address->Address);
    const auto* bytes = reinterpret_cast<const char*>(&in->sin6_addr);
    if (IN6_IS_ADDR_V4MAPPED(&in->sin6_addr)) {
      if (static_cast<unsigned char>(bytes[12]) != 127) {
        Out->assign(bytes + 12, 4);
        return kFamilyInternet;
      }
    } else if (!IN6_IS_ADDR_LOOPBACK(&in->sin6_addr)) {
      Out->assign(bytes, 16);
      return kFamilyInternet6;
    }
  }
  *Out = HostName();
  return kFamilyLocal;
}

// The longest a wait of the connection setup goes without asking the clock again: the limit is
// on the tick count's clock, which a test drives apart from the machine's.
constexpr int kSliceMs = 100;

}  // namespace

bool XSetupAccepted(int Fd, const std::string& CookieName, const std::string& CookieData) {
  const uint32_t start = GetTickCount();
  const auto left = [start]() -> int {
    const uint32_t spent = GetTickCount() - start;
    return spent >= static_cast<uint32_t>(kAnswerMs) ? 0 : kAnswerMs - static_cast<int>(spent);
  };
  // Waits for Events until the limit: false when it passed first.
  const auto wait = [Fd, &left](short Events) {
    for (int ms = left(); ms > 0; ms = left()) {
      pollfd p{Fd, Events, 0};
      const int r = poll(&p, 1, std::min(ms, kSliceMs));
      if (r < 0 && errno != EINTR) return false;
      if (r == 1) return (p.revents & Events) != 0;
    }
    return false;
  };
  const int flags = fcntl(Fd, F_GETFL);
  if (flags < 0 || fcntl(Fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  auto padded = [](std::string s) {
    s.resize((s.size() + 3) & ~size_t{3}, '\0');
    return s;
  };
  if (CookieName.size() > 0xFFFF || CookieData.size() > 0xFFFF) return false;
  const uint16_t nameSize = static_cast<uint16_t>(CookieName.size());
  const uint16_t dataSize = static_cast<uint16_t>(CookieData.size());
  // Little-endian ('l'), protocol 11.0, the sizes of the cookie's kind and data.
  const unsigned char header[12] = {'l',
                                    0,
                                    11,
                                    0,
                                    0,
                                    0,
                                    static_cast<unsigned char>(nameSize & 0xFF),
                                    static_cast<unsigned char>(nameSize >> 8),
                                    static_cast<unsigned char>(dataSize & 0xFF),
                                    static_cast<unsigned char>(dataSize >> 8),
                                    0,
                                    0};
  const std::string setup = std::string(reinterpret_cast<const char*>(header), sizeof header) +
                            padded(CookieName) + padded(CookieData);
  // A server that stops taking the setup part way is not waited for past the limit.
  for (size_t sent = 0; sent < setup.size();) {
    const ssize_t n = send(Fd, setup.data() + sent, setup.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait(POLLOUT)) return false;
    } else {
      return false;
    }
  }
  for (;;) {
    unsigned char status = 0;
    const ssize_t n = recv(Fd, &status, 1, 0);
    // An answer that came past the limit is not taken.
    if (n == 1) return status == 1 && left() > 0;
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!wait(POLLIN)) return false;
  }
}

namespace {

// The number of the descriptor Text names, as the Wayland client library reads it, or -1.
int DescriptorNumber(const char* Text) {
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(Text, &end, 10);
  if (errno != 0 || end == Text || *end != '\0' || n < 0 || n > 0x7FFFFFFF) return -1;
  return static_cast<int>(n);
}

// Whether Fd is a connected stream socket whose peer has not hung up.
bool ConnectedSocket(int Fd) {
  int type = 0;
  socklen_t size = sizeof type;
  if (getsockopt(Fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) return false;
  sockaddr_storage peer{};
  socklen_t peerSize = sizeof peer;
  if (getpeername(Fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) return false;
  pollfd p{Fd, POLLIN | POLLRDHUP, 0};
  int r;
  do r = poll(&p, 1, 0);
  while (r < 0 && errno == EINTR);
  return r >= 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0;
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

// Whether the platform Entry names ("name" or "name:options") is installed and can show windows
// here.
bool PlatformUsable(const std::string& Entry,
                    const std::function<bool(const std::string&)>& Installed, TFd* Keep) {
  const size_t colon = Entry.find(':');
  const std::string name = Entry.substr(0, colon);
  const std::string options = colon == std::string::npos ? "" : Entry.substr(colon + 1);
  if (name.empty() || !Installed(name)) return false;
  if (name == "offscreen" || name == "minimal" || name == "vnc") return true;
  if (name == "xcb") return XServerAccepts(std::getenv("DISPLAY"), {}, Keep);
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
  // A name this host does not know: whether it needs a display cannot be told.
  return false;
}

}  // namespace

TXDisplayAddress ParseXDisplay(const char* Display) {
  TXDisplayAddress out;
  if (Display == nullptr || *Display == '\0') return out;
  const std::string d = Display;
  const size_t colon = d.rfind(':');
  if (colon == std::string::npos) return out;
  std::string number = d.substr(colon + 1, d.find('.', colon) - colon - 1);
  if (number.empty() || number.size() > 5 ||
      number.find_first_not_of("0123456789") != std::string::npos)
    return out;
  // As the client library prints it: ":07" is display 7.
  const int display = std::stoi(number);
  number = std::to_string(display);
  if (d[0] == '/') {
    out.Kind = TXDisplayAddress::kPath;
    out.Path = d;
    out.Number = number;
    return out;
  }
  std::string host = d.substr(0, colon);
  std::string protocol;
  if (const size_t slash = host.find('/'); slash != std::string::npos) {
    protocol = host.substr(0, slash);
    host.erase(0, slash + 1);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  // "unix/..." and a bare or "unix" host name this machine's socket; a host or another protocol
  // ("tcp/:0" is this machine over the network) the network.
  if (protocol == "unix" || (protocol.empty() && (host.empty() || host == "unix"))) {
    out.Kind = TXDisplayAddress::kLocal;
    out.Path = "/tmp/.X11-unix/X" + number;
    out.Number = number;
    return out;
  }
  if (!protocol.empty() && protocol != "tcp" && protocol != "inet" && protocol != "inet6")
    return out;
  if (display > 65535 - 6000) return out;
  out.Kind = TXDisplayAddress::kTcp;
  out.Number = number;
  out.Host = host.empty() ? "localhost" : host;
  out.Port = 6000 + display;
  return out;
}

TResolved ResolveWithin(const std::string& Host, int Port, std::chrono::milliseconds Limit,
                        const TResolver& Resolve, std::vector<TSocketAddress>* Out) {
  Out->clear();
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  const std::string service = std::to_string(Port);
  // A numeric address asks nobody.
  {
    addrinfo numeric = hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (getaddrinfo(Host.c_str(), service.c_str(), &numeric, &found) == 0) {
      *Out = Addresses(found);
      freeaddrinfo(found);
      return Out->empty() ? TResolved::kFailed : TResolved::kFound;
    }
  }
  // What the resolving thread and the caller share: the caller may have left when it ends.
  struct TPending {
    std::mutex Lock;
    std::condition_variable Done;
    bool Ended = false;
    int Status = 0;
    std::vector<TSocketAddress> Found;
  };
  auto pending = std::make_shared<TPending>();
  auto run = [pending, Host, service, hints, Resolve] {
    addrinfo* found = nullptr;
    const int status = Resolve(Host, service, hints, &found);
    std::vector<TSocketAddress> addresses;
    if (status == 0) addresses = Addresses(found);
    if (found != nullptr) freeaddrinfo(found);
    const std::lock_guard<std::mutex> hold(pending->Lock);
    pending->Status = status;
    pending->Found = std::move(addresses);
    pending->Ended = true;
    pending->Done.notify_all();
  };
  try {
    std::thread(run).detach();
  } catch (const std::system_error&) {
    // No thread to be had: asked here, as without a limit.
    run();
  }
  std::unique_lock<std::mutex> hold(pending->Lock);
  if (!pending->Done.wait_for(hold, Limit, [&] { return pending->Ended; }))
    return TResolved::kTimedOut;
  if (pending->Status != 0 || pending->Found.empty()) return TResolved::kFailed;
  *Out = std::move(pending->Found);
  return TResolved::kFound;
}

bool XServerAccepts(const char* Display, const TResolver& Resolve, TFd* Keep) {
  const TXDisplayAddress where = ParseXDisplay(Display);
  TFd fd;
  TSocketAddress used;
  const TSocketAddress* network = nullptr;
  switch (where.Kind) {
    case TXDisplayAddress::kNone:
      return false;
    case TXDisplayAddress::kPath: {
      fd = ConnectLocal(where.Path, false);
      const size_t colon = where.Path.rfind(':');
      if (fd.Get() < 0) fd = ConnectLocal(where.Path.substr(0, colon), false);
      break;
    }
    case TXDisplayAddress::kLocal:
      // The server's socket in the abstract namespace, then in the file system.
      fd = ConnectLocal(where.Path, true);
      if (fd.Get() < 0) fd = ConnectLocal(where.Path, false);
      break;
    case TXDisplayAddress::kTcp: {
      std::vector<TSocketAddress> addresses;
      const TResolver resolve = Resolve ? Resolve
                                        : [](const std::string& H, const std::string& S,
                                             const addrinfo& Hints, addrinfo** Found) {
                                            return getaddrinfo(H.c_str(), S.c_str(), &Hints, Found);
                                          };
      if (ResolveWithin(where.Host, where.Port, kResolveLimit, resolve, &addresses) !=
          TResolved::kFound)
        return false;
      fd = ConnectTcp(addresses, &used);
      network = &used;
      break;
    }
  }
  if (fd.Get() < 0) return false;
  std::string address;
  const uint16_t family = AuthorityAddress(network, &address);
  const TCookie cookie = FindCookie(family, address, where.Number);
  // The windowing system would wait on that file, or read it without end.
  if (cookie.Unusable) return false;
  // A cookie of the kind that needs the DES cipher is the X client library's to send; the server
  // is there, and not asked here.
  if (cookie.Found && cookie.Name != "MIT-MAGIC-COOKIE-1") return true;
  if (!XSetupAccepted(fd.Get(), cookie.Name, cookie.Data)) return false;
  if (Keep != nullptr) *Keep = std::move(fd);
  return true;
}

bool WaylandReachable() {
  if (const char* inherited = std::getenv("WAYLAND_SOCKET")) {
    const int fd = DescriptorNumber(inherited);
    return fd >= 0 && ConnectedSocket(fd);
  }
  const char* name = std::getenv("WAYLAND_DISPLAY");
  const std::string socket = name != nullptr && *name != '\0' ? name : "wayland-0";
  if (socket[0] == '/') return ConnectLocal(socket, false).Get() >= 0;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime != nullptr && *runtime != '\0' &&
         ConnectLocal(std::string(runtime) + "/" + socket, false).Get() >= 0;
}

bool DisplayAvailable(int Argc, char** Argv,
                      const std::function<bool(const std::string&)>& Installed, TFd* Keep) {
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
    return (wayland && PlatformUsable("wayland", Installed, Keep)) ||
           PlatformUsable("xcb", Installed, Keep);
  }
  // A list ("wayland;xcb") is tried in turn.
  size_t from = 0;
  while (from <= platform.size()) {
    size_t to = platform.find(';', from);
    if (to == std::string::npos) to = platform.size();
    if (to > from && PlatformUsable(platform.substr(from, to - from), Installed, Keep))
      return true;
    from = to + 1;
  }
  return false;
}

}  // namespace platform_display
