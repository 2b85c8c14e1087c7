// The bounded child that the tests of hangs and blow-ups run their bodies in:
// its bound ends a body that computes or blocks without end, and does not
// end one that only waits for a busy processor.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "support/bounded_child.h"

namespace {

double ThreadSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Spins until this thread has had Seconds of the processor.
void Compute(double Seconds) {
  const double end = ThreadSeconds() + Seconds;
  volatile unsigned sink = 0;
  while (ThreadSeconds() < end)
    for (int i = 0; i < 10000; ++i) sink = sink + static_cast<unsigned>(i);
}

// Busy threads on the one processor this thread (and the child it starts)
// is held to, for as long as the object lives.
class TBusyProcessor {
 public:
  explicit TBusyProcessor(int Threads) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ::sched_getaffinity(0, sizeof set, &before_);
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &before_)) ++first;
    CPU_SET(first, &set);
    ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
    for (int i = 0; i < Threads; ++i)
      threads_.emplace_back([this, set] {
        ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
        volatile unsigned sink = 0;
        while (!stop_.load(std::memory_order_relaxed))
          for (int j = 0; j < 10000; ++j) sink = sink + static_cast<unsigned>(j);
      });
  }
  ~TBusyProcessor() {
    stop_ = true;
    for (auto& t : threads_) t.join();
    ::pthread_setaffinity_np(::pthread_self(), sizeof before_, &before_);
  }

 private:
  cpu_set_t before_{};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

bool InTheChild() { return std::getenv("KQ_BOUNDED_CHILD_CALL") != nullptr; }

}  // namespace

TEST(BoundedChild, EndsARunawayBodyAndABlockedOne) {
  const struct {
    const char* what;
    int (*body)();
  } cases[] = {
      {"computes without end", [] {
         Compute(1e9);
         return 0;
       }},
      {"blocks without end", [] {
         ::pause();
         return 0;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const kqtest::TChildOutcome o = kqtest::RunBoundedChild(c.body, 1);
    EXPECT_FALSE(o.Finished) << o.Describe();
    EXPECT_TRUE(o.TimedOut) << o.Describe();
  }
}

TEST(BoundedChild, ABodyWaitingForABusyProcessorIsNotTakenForAHang) {
  // Four threads share one processor with the child's body, which needs half
  // a second of it: some two seconds of wall time against a bound of one
  // second of processor time.
  std::unique_ptr<TBusyProcessor> busy;
  if (!InTheChild()) busy = std::make_unique<TBusyProcessor>(4);
  const kqtest::TChildOutcome o = kqtest::RunBoundedChild(
      [] {
        Compute(0.5);
        return 0;
      },
      1);
  EXPECT_TRUE(o.Finished) << o.Describe();
  EXPECT_EQ(o.Code, 0) << o.Describe();
}
