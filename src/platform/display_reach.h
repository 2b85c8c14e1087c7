#pragma once

// Whether the windowing system has a display to show on, asked before the windowing system is
// started: Qt ends the whole process when its platform finds none, so the library asks first and
// refuses only the windows (platform/gui_host.cpp).

#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_descriptor.h"

namespace platform_display {

// Where an X display name points: this machine's server socket (":0", "unix:0", "unix/:0",
// "unix/host:0"), a host's port 6000 + n ("host:10.0", "tcp/host:10", "[::1]:0"), or a socket
// by its path ("/path/to/socket:0").
struct TXDisplayAddress {
  enum TKind { kNone, kLocal, kTcp, kPath } Kind = kNone;
  std::string Host;    // kTcp
  int Port = 0;        // kTcp
  std::string Path;    // kLocal ("/tmp/.X11-unix/X<n>", also tried in the abstract namespace)
                       // and kPath
  std::string Number;  // the display number as written, for the authority file
};
TXDisplayAddress ParseXDisplay(const char* Display);

// Names resolved to socket addresses, as getaddrinfo answers (0 or its error code); the
// resolver a test puts in its place has the same shape.
using TResolver = std::function<int(const std::string& Host, const std::string& Service,
                                    const addrinfo& Hints, addrinfo** Found)>;
struct TSocketAddress {
  int Family = 0, Type = 0, Protocol = 0;
  sockaddr_storage Address{};
  socklen_t Size = 0;
};
enum class TResolved { kFound, kFailed, kTimedOut };
// Host's addresses for Port, the name resolved by Resolve on a thread of its own that is
// abandoned when it has not answered within Limit (it ends on its own later and frees what it
// holds): a name whose resolver does not answer costs Limit, not the resolver's own timeouts.
// Numeric addresses are read at once without Resolve.
TResolved ResolveWithin(const std::string& Host, int Port, std::chrono::milliseconds Limit,
                        const TResolver& Resolve, std::vector<TSocketAddress>* Out);

// Whether the X server at Display accepts this program: it answers the connection setup with
// success, given the cookie for that display from Authority (the file XAUTHORITY names, else
// ~/.Xauthority) when there is one. Named hosts are resolved by Resolve (getaddrinfo when
// empty) within a few seconds. When Keep is given, an accepted connection is handed to it open:
// a server whose last client leaves resets, and refuses connections made during the reset.
bool XServerAccepts(const char* Display, const TResolver& Resolve = {}, TFd* Keep = nullptr);

// Sends the X connection setup with a cookie (its kind and data; both empty for none) on the
// connected socket Fd and reads the first byte of the answer: whether the server accepted (1; 0
// is a refusal, 2 asks for more authentication). The whole exchange has five seconds on the tick
// count's clock (platform/input.h): a server that stops taking the setup part way, takes it a
// byte at a time or answers late is not waited for past them.
bool XSetupAccepted(int Fd, const std::string& CookieName, const std::string& CookieData);

// Whether a compositor is there: the connected socket WAYLAND_SOCKET names by its number when
// that is set (the client library then takes no other), else one accepting a connection on the
// socket WAYLAND_DISPLAY names (a path, or a name in XDG_RUNTIME_DIR; "wayland-0" when unset).
bool WaylandReachable();

// Whether the windowing system can show windows here: the platform the arguments ("-platform
// name") or QT_QPA_PLATFORM name (a list "a;b" tried in turn), else the compositor of a Wayland
// session and then X, is installed (Installed answers for a platform's name) and has its display:
// X a server that accepts this program, Wayland a compositor, the frame buffer and card platforms
// their device; offscreen, minimal and VNC need none.
// Keep receives the X server's accepting connection (see XServerAccepts), to be closed once the
// windowing system has connected on its own.
bool DisplayAvailable(int Argc, char** Argv,
                      const std::function<bool(const std::string&)>& Installed,
                      TFd* Keep = nullptr);

}  // namespace platform_display
