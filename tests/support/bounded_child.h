#pragma once

// Runs a piece of a test in a child process under a time limit and a memory
// cap, so that an operation that would run for hours or take all memory
// fails the test instead of the machine. The child is the test program
// started afresh for the running test (so it may start threads), which runs
// the test again up to this call and then only the body: what the test does
// before the call must be repeatable.
//
// The cap: without AddressSanitizer the child's address space is limited
// (RLIMIT_AS: what it uses at the fork plus the cap). AddressSanitizer
// reserves terabytes of address space for its shadow, so there the limit
// cannot be set; instead the library is told that only the cap is
// available (KQSetAvailableMemoryHook), and in both builds the child's
// peak resident memory above what it had at the fork must stay within the
// cap.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kqtest {

// Waits for the child Pid to end, killing it (SIGKILL) once Seconds have
// passed, so that a child that hangs fails its test instead of stopping
// the run; its wait status (0 when it could not be waited for).
int WaitChild(pid_t Pid, int Seconds, bool* Killed = nullptr);

struct TChildOutcome {
  bool Finished = false;  // the body returned within the time
  bool TimedOut = false;  // the alarm ended it
  int Signal = 0;         // another signal ended it
  int Code = -1;          // the body's result (0: its checks held)
  // The peak resident size above the body's start, less the pages of the
  // program's and its libraries' code the body first ran.
  int64_t PeakGrowthBytes = 0;
  std::string Describe() const;
};

// Body runs in the child; its result is the child's exit code. A body that
// raises ends with code 99.
TChildOutcome RunBoundedChild(const std::function<int()>& Body, int Seconds = 10,
                              int64_t MemoryCapBytes = int64_t(2) << 30);

// Fixtures a test makes once for all of its bounded children: in the
// test's own process Make fills a fresh scratch folder; in a child (which
// runs the test again up to its call) the parent's folder is taken as it
// is, its name inherited through the environment, so that the peer runs
// that make the fixtures are not repeated in every child. Make answers
// whether it succeeded; Prefix names the folder within the test.
class TChildSharedDir {
 public:
  TChildSharedDir(const std::string& Prefix, const std::function<bool(const std::string&)>& Make);
  ~TChildSharedDir();
  TChildSharedDir(const TChildSharedDir&) = delete;
  TChildSharedDir& operator=(const TChildSharedDir&) = delete;
  const std::string& Dir() const { return dir_; }
  bool Made() const { return made_; }

 private:
  std::string variable_;
  std::string dir_;
  bool made_ = false;
  bool owned_ = false;
};

// In a child: the soft address-space limit (RLIMIT_AS) Margin bytes above
// what the process has mapped now, in every build (under AddressSanitizer
// too: its shadow is mapped already, so the margin is what the rest may
// still map); the hard limit stays, so that LiftAddressLimit takes it back.
void LimitAddressSpace(int64_t Margin);
void LiftAddressLimit();

// Whether PeakGrowthBytes follows the heap closely enough for a bound near
// what the body needs: under ThreadSanitizer every page touched brings
// several pages of shadow into the resident set, so only loose caps hold.
bool PeakFollowsTheHeap();

}  // namespace kqtest
