#include "support/bounded_child.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/system.h"

#if defined(__SANITIZE_ADDRESS__)
#define KQ_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KQ_TEST_ASAN 1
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

TChildOutcome RunBoundedChild(const std::function<int()>& Body, int Seconds,
                              int64_t MemoryCapBytes) {
  TChildOutcome out;
  int pipefd[2];
  if (::pipe(pipefd) != 0) return out;
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    return out;
  }
  if (pid == 0) {
    ::close(pipefd[0]);
    ::signal(SIGALRM, SIG_DFL);
    const int64_t startRss = StatusBytes("VmRSS");
#ifdef KQ_TEST_ASAN
    KQSetAvailableMemoryHook([MemoryCapBytes] { return MemoryCapBytes; });
#else
    const int64_t used = StatusBytes("VmSize");
    struct rlimit rl {};
    rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(used + MemoryCapBytes);
    ::setrlimit(RLIMIT_AS, &rl);
#endif
    ::alarm(static_cast<unsigned>(Seconds));
    int code = 99;
    try {
      code = Body();
    } catch (...) {
      code = 99;
    }
    const int64_t growth = StatusBytes("VmHWM") - startRss;
    WriteAll(pipefd[1], &growth, sizeof growth);
    ::_exit(code);
  }
  ::close(pipefd[1]);
  int64_t growth = 0;
  size_t got = 0;
  while (got < sizeof growth) {
    const ssize_t r = ::read(pipefd[0], reinterpret_cast<char*>(&growth) + got, sizeof growth - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(pipefd[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) {
    out.Finished = got == sizeof growth;
    out.Code = WEXITSTATUS(status);
    out.PeakGrowthBytes = growth;
  } else if (WIFSIGNALED(status)) {
    out.Signal = WTERMSIG(status);
    out.TimedOut = out.Signal == SIGALRM;
  }
  return out;
}

}  // namespace kqtest
