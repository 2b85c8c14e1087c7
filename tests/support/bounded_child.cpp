#include "support/bounded_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/system.h"
#include "platform/thread.h"
#include "support/hook_scope.h"

#if defined(__SANITIZE_ADDRESS__)
#define KQ_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KQ_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define KQ_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KQ_TEST_TSAN 1
#endif
#endif

namespace kqtest {

namespace {

// A field of /proc/self/status in bytes (kB there); -1 when missing.
int64_t StatusBytes(const char* Key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(Key);
  while (std::getline(f, line)) {
    if (line.compare(0, n, Key) == 0 && line.size() > n && line[n] == ':') {
      std::istringstream in(line.substr(n + 1));
      int64_t kb = -1;
      in >> kb;
      return kb < 0 ? -1 : kb * 1024;
    }
  }
  return -1;
}

// Resident bytes of the process's executable mappings (program and library
// code), summed over /proc/self/smaps.
int64_t ExecutableRssBytes() {
  std::ifstream f("/proc/self/smaps");
  std::string line;
  bool executable = false;
  int64_t total = 0;
  while (std::getline(f, line)) {
    // A mapping's first line: "start-end perms offset dev inode [path]".
    const size_t space = line.find(' ');
    if (space != std::string::npos && space > 0 && line.find('-') < space &&
        std::isxdigit(static_cast<unsigned char>(line[0])) && line.size() > space + 3) {
      executable = line[space + 3] == 'x';
    } else if (executable && line.compare(0, 4, "Rss:") == 0) {
      std::istringstream in(line.substr(4));
      int64_t kb = 0;
      in >> kb;
      total += kb * 1024;
    }
  }
  return total;
}

// Peak growth goes back to the parent through a pipe.
void WriteAll(int fd, const void* p, size_t n) {
  const auto* c = static_cast<const char*>(p);
  while (n > 0) {
    const ssize_t w = ::write(fd, c, n);
    if (w <= 0) return;
    c += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace

std::string TChildOutcome::Describe() const {
  if (TimedOut) return "timed out";
  if (Signal != 0) return std::string("killed by signal ") + strsignal(Signal);
  if (!Finished) return "did not finish";
  return "exit code " + std::to_string(Code) + ", peak growth " +
         std::to_string(PeakGrowthBytes >> 20) + " MiB";
}

namespace {

// A child runs one call of one test: the test program started afresh with a
// filter naming the test, told which call of it to run. A forked copy of
// this process could not start threads safely (the parent's other threads
// may hold locks, and ThreadSanitizer refuses it).
constexpr char kCallVariable[] = "KQ_BOUNDED_CHILD_CALL";
constexpr char kPipeVariable[] = "KQ_BOUNDED_CHILD_PIPE";

std::string CurrentTestName() {
  const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
  return t ? std::string(t->test_suite_name()) + "." + t->name() : std::string();
}

// The number of this call within the running test, from 1.
int NextCallNumber() {
  static std::string test;
  static int calls = 0;
  const std::string now = CurrentTestName();
  if (now != test) {
    test = now;
    calls = 0;
  }
  return ++calls;
}

int EnvNumber(const char* Name) {
  const char* v = std::getenv(Name);
  return v ? std::atoi(v) : 0;
}

// The thread checker runs code several times slower than the other builds:
// its bodies get as many times longer before they are taken for a hang.
#ifdef KQ_TEST_TSAN
constexpr int kCheckingSlowdown = 4;
#else
constexpr int kCheckingSlowdown = 1;
#endif

[[noreturn]] void RunBodyInChild(const std::function<int()>& Body, int Seconds,
                                 int64_t MemoryCapBytes, int Pipe) {
  ::signal(SIGALRM, SIG_DFL);
  const int64_t startRss = StatusBytes("VmRSS"), startCode = ExecutableRssBytes();
#ifdef KQ_TEST_ASAN
  // The child ends without returning: the hook holds for all of it.
  kqtest::THookScope memory(KQSetAvailableMemoryHook, [MemoryCapBytes] { return MemoryCapBytes; });
#else
  const int64_t used = StatusBytes("VmSize");
  struct rlimit rl {};
  rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(used + MemoryCapBytes);
  ::setrlimit(RLIMIT_AS, &rl);
#endif
  ::alarm(static_cast<unsigned>(Seconds * kCheckingSlowdown));
  int code = 99;
  try {
    code = Body();
  } catch (...) {
    code = 99;
  }
  // Pages of the program's own code that the body runs first are no memory
  // it took; under the sanitizers they are most of what a streaming body
  // adds, and how many there are moves with the code's layout. Files the
  // body maps for data still count.
  const int64_t codeGrowth = std::max<int64_t>(ExecutableRssBytes() - startCode, 0);
  const int64_t growth = StatusBytes("VmHWM") - startRss - codeGrowth;
  WriteAll(Pipe, &growth, sizeof growth);
  std::fflush(nullptr);
#ifdef KQ_TEST_TSAN
  // The thread checker takes a helper the library still holds (a block's
  // page-maker) for a leak when the child leaves without the library's end.
  KQEndBackgroundThreads();
#endif
  ::_exit(code);
}

}  // namespace

int WaitChild(pid_t Pid, int Seconds, bool* Killed) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
  int status = 0;
  bool killed = false;
  for (;;) {
    const pid_t w = ::waitpid(Pid, &status, WNOHANG);
    if (w == Pid) break;
    if (w < 0 && errno != EINTR) {
      status = 0;
      break;
    }
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      ::kill(Pid, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(killed ? 1 : 10));
  }
  if (Killed) *Killed = killed;
  return status;
}

TChildSharedDir::TChildSharedDir(const std::string& Prefix,
                                 const std::function<bool(const std::string&)>& Make) {
  variable_ = "KQ_BOUNDED_CHILD_DIR_";
  for (const char c : Prefix) variable_ += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  const char* inherited = std::getenv(variable_.c_str());
  if (EnvNumber(kCallVariable) > 0 && inherited) {
    dir_ = inherited;
    made_ = true;
    return;
  }
  std::string tmpl = "/tmp/" + Prefix + "-XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a scratch folder");
  dir_ = tmpl;
  owned_ = true;
  made_ = Make(dir_);
  // Children started from here on inherit the folder.
  ::setenv(variable_.c_str(), dir_.c_str(), 1);
}

TChildSharedDir::~TChildSharedDir() {
  if (!owned_) return;
  ::unsetenv(variable_.c_str());
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void LimitAddressSpace(int64_t Margin) {
  std::ifstream f("/proc/self/statm");
  int64_t pages = 0;
  f >> pages;
  struct rlimit rl {};
  ::getrlimit(RLIMIT_AS, &rl);
  const auto want = static_cast<rlim_t>(pages * ::sysconf(_SC_PAGESIZE) + Margin);
  rl.rlim_cur = rl.rlim_max == RLIM_INFINITY ? want : std::min(want, rl.rlim_max);
  ::setrlimit(RLIMIT_AS, &rl);
}

void LiftAddressLimit() {
  struct rlimit rl {};
  ::getrlimit(RLIMIT_AS, &rl);
  rl.rlim_cur = rl.rlim_max;
  ::setrlimit(RLIMIT_AS, &rl);
}

bool PeakFollowsTheHeap() {
#ifdef KQ_TEST_TSAN
  return false;
#else
  return true;
#endif
}

TChildOutcome RunBoundedChild(const std::function<int()>& Body, int Seconds,
                              int64_t MemoryCapBytes) {
  TChildOutcome out;
  const int call = NextCallNumber();
  if (const int wanted = EnvNumber(kCallVariable); wanted > 0) {
    // A child: earlier calls of the test ran in children of their own.
    if (call == wanted) RunBodyInChild(Body, Seconds, MemoryCapBytes, EnvNumber(kPipeVariable));
    out.Finished = true;
    out.Code = 0;
    return out;
  }
  int pipefd[2];
  if (::pipe(pipefd) != 0) return out;
  // Everything the child needs is made before the fork: between fork and
  // exec only async-signal-safe calls.
  std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=" + CurrentTestName()};
  // The child runs the one test whatever shard of the program this process is
  // (ctest runs long programs in shards): without the shard variables.
  auto inherited = [](const char* e) {
    for (const char* name : {kCallVariable, kPipeVariable, "GTEST_TOTAL_SHARDS=",
                             "GTEST_SHARD_INDEX=", "GTEST_SHARD_STATUS_FILE="})
      if (std::strncmp(e, name, std::strlen(name)) == 0) return false;
    return true;
  };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (inherited(*e)) env.emplace_back(*e);
  env.push_back(std::string(kCallVariable) + "=" + std::to_string(call));
  env.push_back(std::string(kPipeVariable) + "=" + std::to_string(pipefd[1]));
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    if (devNull >= 0) ::close(devNull);
    return out;
  }
  if (pid == 0) {
    // The child's own test report is noise here; its sanitizer reports
    // (standard error) are not.
    if (devNull >= 0) ::dup2(devNull, STDOUT_FILENO);
    ::close(pipefd[0]);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (devNull >= 0) ::close(devNull);
  ::close(pipefd[1]);
  // The child's own alarm covers the body; the run of the test up to it gets
  // a deadline here. The child is waited for before the pipe is read: a
  // server the test started may hold the pipe's other end open for long.
  bool killed = false;
  const int status = WaitChild(pid, Seconds * kCheckingSlowdown + 120, &killed);
  int64_t growth = 0;
  size_t got = 0;
  ::fcntl(pipefd[0], F_SETFL, ::fcntl(pipefd[0], F_GETFL) | O_NONBLOCK);
  while (got < sizeof growth) {
    const ssize_t r =
        ::read(pipefd[0], reinterpret_cast<char*>(&growth) + got, sizeof growth - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(pipefd[0]);
  if (WIFEXITED(status)) {
    out.Finished = got == sizeof growth;
    out.Code = WEXITSTATUS(status);
    out.PeakGrowthBytes = growth;
  } else if (WIFSIGNALED(status)) {
    out.Signal = WTERMSIG(status);
    out.TimedOut = out.Signal == SIGALRM || killed;
  }
  return out;
}

}  // namespace kqtest
