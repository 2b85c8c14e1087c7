// Whether a display is there to show windows on, asked before the windowing system starts (which
// ends the process when it finds none): how X display names are read, named hosts resolved within
// a limit, the X server's answer to this program's cookie, an inherited Wayland socket, a
// platform whose plugin is not installed; and a program shown such a display lives.

#include "platform/display_reach.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/detail.h"
#include "platform/form.h"
#include "platform/input.h"
#include "platform/modules/qt_module.h"
#include "proc/pictrel_proc.h"
#include "support/files.h"
#include "support/peers.h"

namespace {

using platform_display::TXDisplayAddress;

TEST(DisplayReach, XDisplayNamesPointWhereTheClientLibraryGoes) {
  const struct {
    const char* display;
    TXDisplayAddress::TKind kind;
    const char* where;  // the socket's path, or host:port
    const char* number;
  } rows[] = {
      {":0", TXDisplayAddress::kLocal, "/tmp/.X11-unix/X0", "0"},
      {":12.1", TXDisplayAddress::kLocal, "/tmp/.X11-unix/X12", "12"},
      {":07", TXDisplayAddress::kLocal, "/tmp/.X11-unix/X7", "7"},
      {"unix:0", TXDisplayAddress::kLocal, "/tmp/.X11-unix/X0", "0"},
      {"unix/:0", TXDisplayAddress::kLocal, "/tmp/.X11-unix/X0", "0"},
      {"unix/:3.0", TXDisplayAddress::kLocal, "/tmp/.X11-unix/X3", "3"},
      {"unix/somehost:4", TXDisplayAddress::kLocal, "/tmp/.X11-unix/X4", "4"},
      {"somehost:10.0", TXDisplayAddress::kTcp, "somehost:6010", "10"},
      {"tcp/somehost:10", TXDisplayAddress::kTcp, "somehost:6010", "10"},
      {"inet6/[::1]:2", TXDisplayAddress::kTcp, "::1:6002", "2"},
      {"tcp/:1", TXDisplayAddress::kTcp, "localhost:6001", "1"},
      {"/run/x/socket:0", TXDisplayAddress::kPath, "/run/x/socket:0", "0"},
      {"", TXDisplayAddress::kNone, "", ""},
      {"somehost", TXDisplayAddress::kNone, "", ""},
      {":", TXDisplayAddress::kNone, "", ""},
      {":x", TXDisplayAddress::kNone, "", ""},
      {":123456", TXDisplayAddress::kNone, "", ""},
      {"somehost:59536", TXDisplayAddress::kNone, "", ""},
      {"decnet/somehost:0", TXDisplayAddress::kNone, "", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.display);
    const TXDisplayAddress a = platform_display::ParseXDisplay(r.display);
    EXPECT_EQ(a.Kind, r.kind);
    const std::string where =
        a.Kind == TXDisplayAddress::kTcp ? a.Host + ":" + std::to_string(a.Port) : a.Path;
    EXPECT_EQ(where, r.where);
    EXPECT_EQ(a.Number, r.number);
  }
  EXPECT_EQ(platform_display::ParseXDisplay(nullptr).Kind, TXDisplayAddress::kNone);
}

// A resolver answering for any name with the loopback address.
// A stream socket listening at Path; -1 when it cannot be made.
int ListenAt(const std::string& Path, int Backlog) {
  sockaddr_un un{};
  if (Path.size() >= sizeof un.sun_path) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  un.sun_family = AF_UNIX;
  std::memcpy(un.sun_path, Path.data(), Path.size());
  if (bind(fd, reinterpret_cast<sockaddr*>(&un), sizeof un) != 0 || listen(fd, Backlog) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int ResolveToLoopback(const std::string&, const std::string& Service, const addrinfo& Hints,
                      addrinfo** Found) {
  addrinfo hints = Hints;
  hints.ai_family = AF_INET;
  hints.ai_flags |= AI_NUMERICHOST;
  return getaddrinfo("127.0.0.1", Service.c_str(), &hints, Found);
}

int Port(const platform_display::TSocketAddress& A) {
  return ntohs(reinterpret_cast<const sockaddr_in*>(&A.Address)->sin_port);
}

TEST(DisplayReach, NamedHostsResolveWithinTheLimit) {
  using platform_display::ResolveWithin;
  using platform_display::TResolved;
  std::vector<platform_display::TSocketAddress> found;
  constexpr std::chrono::milliseconds kLong{60000};
  // A numeric address asks no resolver.
  int asked = 0;
  const platform_display::TResolver counting = [&asked](const std::string& H, const std::string& S,
                                                        const addrinfo& Hints, addrinfo** F) {
    ++asked;
    return ResolveToLoopback(H, S, Hints, F);
  };
  EXPECT_EQ(ResolveWithin("127.0.0.1", 6003, kLong, counting, &found), TResolved::kFound);
  EXPECT_EQ(asked, 0);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(Port(found[0]), 6003);
  // A name goes to the resolver, and its answer comes back.
  EXPECT_EQ(ResolveWithin("xhost.test", 6010, kLong, counting, &found), TResolved::kFound);
  EXPECT_EQ(asked, 1);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(Port(found[0]), 6010);
  // A name the resolver does not know.
  EXPECT_EQ(ResolveWithin(
                "xhost.test", 6010, kLong,
                [](const std::string&, const std::string&, const addrinfo&, addrinfo**) {
                  return EAI_NONAME;
                },
                &found),
            TResolved::kFailed);
  EXPECT_TRUE(found.empty());
}

// A resolver that has not answered when the limit is reached is left behind: it can only answer
// once the test lets it, after the call returned. Let go then, it ends on its own and frees what
// it holds (the sanitizers watch).
TEST(DisplayReach, AResolverThatDoesNotAnswerIsLeftBehind) {
  auto release = std::make_shared<std::promise<void>>();
  auto ended = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  std::future<void> done = ended->get_future();
  const platform_display::TResolver stuck = [released, ended](const std::string& H,
                                                              const std::string& S,
                                                              const addrinfo& Hints, addrinfo** F) {
    released.wait();
    const int status = ResolveToLoopback(H, S, Hints, F);
    ended->set_value();
    return status;
  };
  std::vector<platform_display::TSocketAddress> found;
  EXPECT_EQ(platform_display::ResolveWithin("xhost.test", 6000, std::chrono::milliseconds(1), stuck,
                                            &found),
            platform_display::TResolved::kTimedOut);
  EXPECT_TRUE(found.empty());
  release->set_value();
  done.wait();
}

// Writes an X authority file of Entries.
struct TAuthEntry {
  uint16_t family;
  std::string address, number, name, data;
};
void WriteAuthority(const std::string& File, const std::vector<TAuthEntry>& Entries) {
  std::vector<uint8_t> bytes;
  auto field = [&bytes](const std::string& s) {
    bytes.push_back(static_cast<uint8_t>(s.size() >> 8));
    bytes.push_back(static_cast<uint8_t>(s.size() & 0xFF));
    bytes.insert(bytes.end(), s.begin(), s.end());
  };
  for (const TAuthEntry& e : Entries) {
    bytes.push_back(static_cast<uint8_t>(e.family >> 8));
    bytes.push_back(static_cast<uint8_t>(e.family & 0xFF));
    field(e.address);
    field(e.number);
    field(e.name);
    field(e.data);
  }
  kqtest::WriteFileBytes(File, bytes);
}

std::string HostName() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

// An X server that takes one connection on Listening and answers its setup as Answer says:
// success for the right cookie (or any, or none), a refusal, or a hang-up. With Kept, the
// connection is left open there after the answer.
enum class TAnswer { kCookie, kAuthenticate, kHangUp };
std::string ServeSetup(int Listening, TAnswer Answer, const std::string& Cookie, int* Kept) {
  const int fd = accept4(Listening, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return "no connection";
  auto readAll = [fd](void* Out, size_t Size) {
    for (size_t got = 0; got < Size;) {
      const ssize_t n = read(fd, static_cast<char*>(Out) + got, Size - got);
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
    return true;
  };
  unsigned char header[12];
  std::string seen = "nothing";
  if (readAll(header, sizeof header)) {
    const size_t nameSize = header[6] | header[7] << 8, dataSize = header[8] | header[9] << 8;
    std::string name((nameSize + 3) & ~size_t{3}, '\0'), data((dataSize + 3) & ~size_t{3}, '\0');
    if (header[0] == 'l' && header[2] == 11 && readAll(name.data(), name.size()) &&
        readAll(data.data(), data.size())) {
      name.resize(nameSize);
      data.resize(dataSize);
      seen = name + "/" + data;
      unsigned char status = 0;
      if (Answer == TAnswer::kCookie)
        status = name == "MIT-MAGIC-COOKIE-1" && data == Cookie ? 1 : 0;
      else if (Answer == TAnswer::kAuthenticate)
        status = 2;
      if (Answer != TAnswer::kHangUp) (void)!write(fd, &status, 1);
    }
  }
  if (Kept != nullptr)
    *Kept = fd;
  else
    close(fd);
  return seen;
}
std::string ServeOneSetup(int Listening, TAnswer Answer, const std::string& Cookie) {
  return ServeSetup(Listening, Answer, Cookie, nullptr);
}

// The X server's answer to this program's connection setup, with the cookie the authority file
// holds for the display, on a local socket by its path and on a named host's port (the name
// resolved by a stand-in resolver).
TEST(DisplayReach, XServersAnswerTheCookieOfTheAuthorityFile) {
  kqtest::TScratchDir dir("kq_xauth");
  const std::string cookie = "0123456789abcdef";
  const std::string host = HostName();
  // The local server.
  const std::string path = dir / "X";
  const int local = ListenAt(path, 4);
  ASSERT_GE(local, 0);
  // The network one, on the port of a free display number.
  const int network = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(network, 0);
  int number = -1;
  for (int n = 40; n < 400 && number < 0; ++n) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(6000 + n));
    if (bind(network, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) number = n;
  }
  ASSERT_GE(number, 0);
  ASSERT_EQ(listen(network, 4), 0);
  const std::string num = std::to_string(number);

  const struct {
    const char* label;
    std::vector<TAuthEntry> entries;  // the authority file; none: no file
    TAnswer answer;
    bool accepted;
    const char* sent;  // what the server saw; "" when it was not asked
  } rows[] = {
      {"this machine's cookie",
       {{256, host, "0", "MIT-MAGIC-COOKIE-1", cookie}},
       TAnswer::kCookie,
       true,
       "MIT-MAGIC-COOKIE-1/0123456789abcdef"},
      {"a cookie for any address and display",
       {{256, "elsewhere", "0", "MIT-MAGIC-COOKIE-1", "wrong"},
        {65535, "", "", "MIT-MAGIC-COOKIE-1", cookie}},
       TAnswer::kCookie,
       true,
       "MIT-MAGIC-COOKIE-1/0123456789abcdef"},
      {"a wrong cookie",
       {{256, host, "0", "MIT-MAGIC-COOKIE-1", "fedcba9876543210"}},
       TAnswer::kCookie,
       false,
       "MIT-MAGIC-COOKIE-1/fedcba9876543210"},
      {"a cookie for another display only",
       {{256, host, "7", "MIT-MAGIC-COOKIE-1", cookie}},
       TAnswer::kCookie,
       false,
       "/"},
      {"a cookie for another machine only",
       {{256, "elsewhere", "", "MIT-MAGIC-COOKIE-1", cookie}},
       TAnswer::kCookie,
       false,
       "/"},
      {"no authority file", {}, TAnswer::kCookie, false, "/"},
      {"a server asking for more",
       {{65535, "", "", "MIT-MAGIC-COOKIE-1", cookie}},
       TAnswer::kAuthenticate,
       false,
       "MIT-MAGIC-COOKIE-1/0123456789abcdef"},
      {"a server that hangs up",
       {{65535, "", "", "MIT-MAGIC-COOKIE-1", cookie}},
       TAnswer::kHangUp,
       false,
       "MIT-MAGIC-COOKIE-1/0123456789abcdef"},
      // The kind of cookie that needs the DES cipher is left to the client library.
      {"a cookie of the ciphered kind",
       {{65535, "", "", "XDM-AUTHORIZATION-1", cookie}},
       TAnswer::kCookie,
       true,
       ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.label);
    const std::string authority = dir / "authority";
    std::remove(authority.c_str());
    if (!r.entries.empty()) WriteAuthority(authority, r.entries);
    kqtest::TScopedEnv env("XAUTHORITY", authority);
    for (const bool named : {false, true}) {
      SCOPED_TRACE(named ? "named host" : "local socket");
      // The number of the local socket's display is the file's "0".
      const std::string display = named ? "xhost.test:" + num : path + ":0";
      std::vector<TAuthEntry> entries = r.entries;
      if (named) {
        for (TAuthEntry& e : entries)
          if (e.number == "0") e.number = num;
        if (!entries.empty()) WriteAuthority(authority, entries);
      }
      std::future<std::string> served =
          std::async(std::launch::async, ServeOneSetup, named ? network : local, r.answer, cookie);
      EXPECT_EQ(platform_display::XServerAccepts(display.c_str(), ResolveToLoopback), r.accepted);
      const std::string seen = served.get();
      EXPECT_EQ(seen, *r.sent ? r.sent : "nothing");
    }
  }
  close(local);
  close(network);
}

// An authority file that is no file to read (a FIFO nobody writes, a device without end, a
// folder) or is past any desktop's size refuses the display at once, before anything is sent:
// the windowing system would wait on it or read it for ever.
TEST(DisplayReach, AnUnusableAuthorityFileRefusesTheDisplay) {
  kqtest::TScratchDir dir("kq_xauth_bad");
  const std::string path = dir / "X";
  const int local = ListenAt(path, 4);
  ASSERT_GE(local, 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_TRUE(
      kqtest::RunTool("mkdir " + (dir / "folder") + " && truncate -s 2M " + (dir / "huge")));
  const struct {
    const char* label;
    std::string file;
  } rows[] = {
      {"a FIFO without a writer", dir / "fifo"},
      {"a device without end", "/dev/zero"},
      {"a folder", dir / "folder"},
      {"a file past the limit", dir / "huge"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.label);
    kqtest::TScopedEnv env("XAUTHORITY", r.file);
    std::future<std::string> served =
        std::async(std::launch::async, ServeOneSetup, local, TAnswer::kCookie, "");
    EXPECT_FALSE(platform_display::XServerAccepts((path + ":0").c_str()));
    EXPECT_EQ(served.get(), "nothing");
  }
  close(local);
}

// An X server with no other client resets when its last one leaves, and refuses connections made
// during the reset: the question's connection, once accepted, can be kept open until the windowing
// system has its own. A refused one is not kept.
TEST(DisplayReach, AnAcceptedConnectionIsKeptOpenWhenAsked) {
  kqtest::TScratchDir dir("kq_xkeep");
  const std::string cookie = "0123456789abcdef";
  const std::string authority = dir / "authority";
  WriteAuthority(authority, {{65535, "", "", "MIT-MAGIC-COOKIE-1", cookie}});
  kqtest::TScopedEnv env("XAUTHORITY", authority);
  const std::string path = dir / "X";
  const int local = ListenAt(path, 4);
  ASSERT_GE(local, 0);
  for (const TAnswer answer : {TAnswer::kCookie, TAnswer::kAuthenticate}) {
    const bool accepted = answer == TAnswer::kCookie;
    SCOPED_TRACE(accepted ? "accepted" : "refused");
    int served = -1;
    std::future<std::string> setup =
        std::async(std::launch::async, ServeSetup, local, answer, cookie, &served);
    TFd keep;
    EXPECT_EQ(platform_display::XServerAccepts((path + ":0").c_str(), {}, &keep), accepted);
    setup.get();
    ASSERT_GE(served, 0);
    EXPECT_EQ(keep.Get() >= 0, accepted);
    // The server's end sees the client still there until the kept descriptor goes.
    pollfd p{served, POLLIN, 0};
    if (accepted) {
      EXPECT_EQ(poll(&p, 1, 0), 0);
      keep = TFd();
    }
    // Bounded, so that a connection kept by mistake fails here rather than hanging.
    const int ended = poll(&p, 1, 30000);
    EXPECT_EQ(ended, 1);
    char c;
    if (ended == 1) EXPECT_EQ(read(served, &c, 1), 0);
    close(served);
  }
  close(local);
}

// An X server that takes the setup a byte at a time, the clock moving StepMs at each, then lets
// AnswerMs pass and accepts: what it read of the setup.
size_t ServeSlowly(int Listening, uint32_t StepMs, uint32_t AnswerMs) {
  const int fd = accept4(Listening, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return 0;
  size_t got = 0, expected = 12;
  unsigned char header[12];
  for (char c; got < expected && read(fd, &c, 1) == 1; ++got) {
    KQFreezeTickCount(GetTickCount() + StepMs);
    if (got < sizeof header) header[got] = static_cast<unsigned char>(c);
    if (got + 1 == sizeof header) {
      const size_t nameSize = header[6] | header[7] << 8, dataSize = header[8] | header[9] << 8;
      expected += ((nameSize + 3) & ~size_t{3}) + ((dataSize + 3) & ~size_t{3});
    }
  }
  if (got == expected) {
    KQFreezeTickCount(GetTickCount() + AnswerMs);
    const unsigned char status = 1;
    (void)!write(fd, &status, 1);
  }
  close(fd);
  return got;
}

// The setup and its answer have one limit on the clock (driven here by the server): a server that
// takes the setup a byte every two seconds, or answers past the limit, is refused; one answering
// within it is taken.
TEST(DisplayReach, TheSetupAndItsAnswerHaveOneLimit) {
  kqtest::TScratchDir dir("kq_xslow");
  const std::string cookie = "0123456789abcdef";
  const std::string authority = dir / "authority";
  WriteAuthority(authority, {{65535, "", "", "MIT-MAGIC-COOKIE-1", cookie}});
  kqtest::TScopedEnv env("XAUTHORITY", authority);
  const std::string path = dir / "X";
  const int local = ListenAt(path, 4);
  ASSERT_GE(local, 0);
  const size_t setupSize = 12 + 20 + cookie.size();
  const struct {
    const char* label;
    uint32_t stepMs, answerMs;
    bool accepted;
  } rows[] = {
      {"a byte every two seconds", 2000, 0, false},
      {"an answer within the limit", 0, 4000, true},
      {"an answer past the limit", 0, 6000, false},
  };
  KQFreezeTickCount(1000);
  struct TUnfreeze {
    ~TUnfreeze() { KQUnfreezeTickCount(); }
  } unfreeze;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.label);
    std::future<size_t> served =
        std::async(std::launch::async, ServeSlowly, local, r.stepMs, r.answerMs);
    EXPECT_EQ(platform_display::XServerAccepts((path + ":0").c_str()), r.accepted);
    const size_t read = served.get();
    // Read at once, the whole setup arrived (slowly, the client may give up part way).
    if (r.stepMs == 0) EXPECT_EQ(read, setupSize);
  }
  close(local);
}

// A server that takes the first bytes of a setup too large for the socket's buffers and then
// stops reading: the setup waits on the socket, and is given up once the clock (driven here by
// the server, after the setup began) is past the limit.
TEST(DisplayReach, ASetupTheServerStopsTakingIsGivenUp) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const int smallest = 1;  // the system raises it to its least
  ASSERT_EQ(setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest), 0);
  ASSERT_EQ(setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest), 0);
  KQFreezeTickCount(1000);
  struct TUnfreeze {
    ~TUnfreeze() { KQUnfreezeTickCount(); }
  } unfreeze;
  const std::string data(60000, 'c');  // far past both buffers
  const size_t setupSize = 12 + 20 + data.size();
  std::future<size_t> served = std::async(std::launch::async, [&pair] {
    // The setup's head: it has begun, its clock started.
    unsigned char head[12];
    size_t got = 0;
    while (got < sizeof head) {
      const ssize_t n = read(pair[1], head + got, sizeof head - got);
      if (n <= 0) return got;
      got += static_cast<size_t>(n);
    }
    KQFreezeTickCount(GetTickCount() + 6000);
    return got;
  });
  EXPECT_FALSE(platform_display::XSetupAccepted(pair[0], "MIT-MAGIC-COOKIE-1", data));
  EXPECT_EQ(served.get(), 12u);
  // What the socket holds besides: less than the whole setup arrived.
  size_t held = 0;
  char buffer[4096];
  for (ssize_t n; (n = recv(pair[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
    held += static_cast<size_t>(n);
  EXPECT_LT(12 + held, setupSize);
  close(pair[0]);
  close(pair[1]);
}

#ifdef KQ_TEST_CORE_APPLICATION
// A program that made Qt's application without widgets itself has no application to show the
// library's windows in: showing a form and drawing text raise the fixed error (not a form kept
// in memory as if shown, nor text said to need an application it has), and the program ends
// well.
TEST(DisplayReach, AProgramsOwnApplicationWithoutWidgetsRefusesWindows) {
  const std::string out = kqtest::CaptureText(
      "timeout -s KILL 120 env QT_QPA_PLATFORM=offscreen " KQ_TEST_CORE_APPLICATION
      "; echo \"status $?\"");
  const std::string refused = std::string(" refused: ") + kKQNoDisplay + "\n";
  std::string expected = "form" + refused + "text" + refused;
  for (const char* dialog : {"message", "colour", "palette", "font", "file", "printer"})
    expected += dialog + refused;
  EXPECT_EQ(out, expected + "ended\nstatus 0\n");
}
#endif

#ifdef KQ_TEST_APPLICATIONS_IN_TURN
// An application asks afresh for what the one before it found refused: a windowing module
// missing before it was made, or no display, refuses nothing of the next. A window refused for
// want of the module says that the module is missing (where it was looked for), not that there
// is no display. Text on another thread is refused for want of the module, as on the main
// thread, and before the main thread has started the windowing system with the text that says
// so (not that an application is needed); once it has, it is drawn there too.
TEST(DisplayReach, EachApplicationAsksAfreshForWindows) {
  std::string out = kqtest::CaptureText(
      "timeout -s KILL 120 env -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u XDG_SESSION_TYPE "
      "QT_QPA_PLATFORM=offscreen " KQ_TEST_APPLICATIONS_IN_TURN "; echo \"status $?\"");
  // The folders it was looked in are the build's.
  const std::string missingText =
      "The module libkq_qt.so (windows, dialogs, fonts, printing and the clipboard) is missing; "
      "looked for ";
  for (size_t at = out.find(missingText); at != std::string::npos;
       at = out.find(missingText, at)) {
    const size_t end = out.find('\n', at);
    if (end == std::string::npos) break;
    out.replace(at, end - at, "<the module missing>");
  }
  const std::string noDisplay = std::string(" refused: ") + kKQNoDisplay + "\n";
  // The form's refusal a service's (EKQServiceUnavailable); the text's is processing's own
  // exception, with the same text.
  EXPECT_EQ(out, std::string("no module: form refused, missing: <the module missing>\n"
                             "no module: other thread's text refused: <the module missing>\n"
                             "module: other thread's text first refused: ") +
                     kKQTextNeedsMainThread +
                     "\nmodule: text drawn\nmodule: other thread's text then drawn\n"
                     "module: form shown 1\nno display: form" +
                     noDisplay + "offscreen: form shown 1\nended\nstatus 0\n");
}
#endif

TEST(DisplayReach, WaylandTakesTheInheritedSocketWhenOneIsNamed) {
  kqtest::TScratchDir dir("kq_wayland");
  // A compositor listening on a socket by its path.
  const std::string path = dir / "wayland-test";
  const int listening = ListenAt(path, 64);
  ASSERT_GE(listening, 0);
  int pair[2], gone[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gone), 0);
  close(gone[1]);  // the compositor's end has gone
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const int unbound = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const struct {
    const char* label;
    const char* socket;  // WAYLAND_SOCKET; nullptr: unset
    std::string number;
    const char* display;  // WAYLAND_DISPLAY
    bool reachable;
  } rows[] = {
      {"a connected socket", "", std::to_string(pair[0]), "/nowhere", true},
      {"one whose compositor has gone", "", std::to_string(gone[0]), nullptr, false},
      {"a socket never connected", "", std::to_string(unbound), nullptr, false},
      {"a file", "", std::to_string(file), nullptr, false},
      {"a closed descriptor", "", "1000000", nullptr, false},
      {"not a number", "x", "", nullptr, false},
      {"a number and more", "", std::to_string(pair[0]) + "x", nullptr, false},
      {"empty", "", "", nullptr, false},
      // Named, the inherited socket is the only one taken.
      {"a bad one beside a listening compositor", "x", "", nullptr, false},
      {"no inherited socket: the compositor's path", nullptr, "", nullptr, true},
      {"no inherited socket: nobody there", nullptr, "", "/nowhere", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.label);
    std::unique_ptr<kqtest::TScopedEnv> socketEnv;
    if (r.socket != nullptr) {
      socketEnv = std::make_unique<kqtest::TScopedEnv>("WAYLAND_SOCKET", r.socket + r.number);
    } else {
      socketEnv = std::make_unique<kqtest::TScopedEnv>("WAYLAND_SOCKET", "");
      unsetenv("WAYLAND_SOCKET");
    }
    kqtest::TScopedEnv displayEnv("WAYLAND_DISPLAY", r.display ? r.display : path);
    EXPECT_EQ(platform_display::WaylandReachable(), r.reachable);
  }
  for (const int fd : {listening, pair[0], pair[1], gone[0], file, unbound}) close(fd);
}

// A platform whose plugin is not installed has no display, whatever is listening; a list goes on
// to the next.
TEST(DisplayReach, APlatformWithoutItsPluginHasNoDisplay) {
  kqtest::TScratchDir dir("kq_platforms");
  const std::string path = dir / "wayland-test";
  const int listening = ListenAt(path, 64);
  ASSERT_GE(listening, 0);
  kqtest::TScopedEnv waylandSocket("WAYLAND_SOCKET", "");
  unsetenv("WAYLAND_SOCKET");
  kqtest::TScopedEnv wayland("WAYLAND_DISPLAY", path);
  kqtest::TScopedEnv display("DISPLAY", "");
  unsetenv("DISPLAY");
  const struct {
    const char* platform;  // QT_QPA_PLATFORM; "" unset, in a Wayland session
    const char* installed;
    bool available;
  } rows[] = {
      {"wayland", "wayland", true},
      {"wayland", "", false},
      {"wayland;offscreen", "offscreen", true},
      {"wayland:option", "wayland", true},
      {"", "wayland", true},
      {"", "xcb", false},
      {"offscreen", "wayland", false},
      {"bogus", "bogus", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.platform) + " with " + r.installed);
    kqtest::TScopedEnv platform("QT_QPA_PLATFORM", r.platform);
    kqtest::TScopedEnv session("XDG_SESSION_TYPE", "wayland");
    if (*r.platform == '\0') unsetenv("QT_QPA_PLATFORM");
    const std::string installed = r.installed;
    EXPECT_EQ(platform_display::DisplayAvailable(
                  0, nullptr, [&installed](const std::string& Name) { return Name == installed; }),
              r.available);
  }
  close(listening);
}

// The windowing module answers for the platform plugins installed for the application, by the
// names their plugins give.
TEST(DisplayReach, TheWindowingModuleKnowsTheInstalledPlatforms) {
  TKQQtModule* m = platform_detail::GuiModule();
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->PlatformInstalled("offscreen"));
  EXPECT_TRUE(m->PlatformInstalled("Minimal"));
  EXPECT_FALSE(m->PlatformInstalled("no-such-platform"));
  EXPECT_FALSE(m->PlatformInstalled(""));
}

#ifdef KQ_TEST_SHOW_FORM
// A program shown an X server that refuses its cookie, or a compositor whose platform plugin is
// not installed, raises the fixed error and ends well, where the windowing system would have
// ended it; with the server's cookie it shows the form.
TEST(DisplayReach, AProgramRefusedTheDisplayLives) {
  KQ_REQUIRE_PEERS("Xvfb");
  kqtest::TScratchDir dir("kq_refused");
  const std::string cookie = "00112233445566778899aabbccddeeff";
  std::string bytes;
  for (size_t i = 0; i < cookie.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(cookie.substr(i, 2), nullptr, 16)));
  WriteAuthority(dir / "server", {{65535, "", "", "MIT-MAGIC-COOKIE-1", bytes}});
  WriteAuthority(dir / "other", {{65535, "", "", "MIT-MAGIC-COOKIE-1", std::string(16, 'x')}});
  // A compositor's socket that is there: the windowing system would not find its plugin.
  const std::string wayland = dir / "wayland-test";
  const int listening = ListenAt(wayland, 64);
  ASSERT_GE(listening, 0);
  const bool waylandInstalled = platform_detail::GuiModule()->PlatformInstalled("wayland");
  const std::string d = dir.Dir();
  const std::string program = std::string("timeout -s KILL 120 env -u WAYLAND_DISPLAY ") +
                              "-u WAYLAND_SOCKET -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE ";
  const std::string out = kqtest::CaptureText(
      "d=" + d +
      "; Xvfb -displayfd 3 -auth $d/server -nolisten tcp -screen 0 320x240x24 3>$d/display "
      "2>$d/xvfb.log & xvfb=$!; trap 'kill $xvfb' EXIT; for i in $(seq 300); do [ -s "
      "$d/display ] && break; sleep 0.1; done; n=$(head -n1 $d/display); "
      // The keyboard library under Qt's X connection reads a name with strndup past its end.
      "export ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:strict_string_checks=0\"; "
      "for who in other server; do echo \"cookie $who\"; " +
      program + "XAUTHORITY=$d/$who DISPLAY=:$n " KQ_TEST_SHOW_FORM "; echo \"status $?\"; done; " +
      (waylandInstalled
           ? std::string()
           : "echo compositor; " + program + "QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=" + wayland +
                 " " KQ_TEST_SHOW_FORM "; echo \"status $?\""));
  const std::string refused =
      std::string("refused: ") + kKQNoDisplay + "\nvisible 0\nended\nstatus 0\n";
  EXPECT_NE(out.find("cookie other\n" + refused), std::string::npos) << out;
  EXPECT_NE(out.find("cookie server\nshown 1\nended\nstatus 0\n"), std::string::npos) << out;
  if (!waylandInstalled) EXPECT_NE(out.find("compositor\n" + refused), std::string::npos) << out;
  close(listening);
}

// Where no display is named at all, every way of making a top-level form
// visible is refused as Show is, and the form stays hidden.
TEST(DisplayReach, EveryWayOfShowingAFormIsRefusedWithoutADisplay) {
  for (const char* way : {"show", "visible", "control"}) {
    SCOPED_TRACE(way);
    const std::string out = kqtest::CaptureText(
        std::string("timeout -s KILL 120 env -u DISPLAY -u WAYLAND_DISPLAY -u WAYLAND_SOCKET "
                    "-u QT_QPA_PLATFORM -u XDG_SESSION_TYPE " KQ_TEST_SHOW_FORM " ") +
        way + "; echo \"status $?\"");
    EXPECT_NE(out.find(std::string("refused: ") + kKQNoDisplay + "\nvisible 0\nended\nstatus 0\n"),
              std::string::npos)
        << out;
  }
}
#endif

}  // namespace
