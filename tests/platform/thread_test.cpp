#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/application.h"
#include "platform/job_stops.h"
#include "platform/messages.h"
#include "platform/owned_thread.h"
#include "platform_env.h"

namespace {

// Runs a function as its Execute.
class Worker : public TThread {
 public:
  explicit Worker(std::function<void(Worker&)> body, bool suspended = true)
      : TThread(suspended), body_(std::move(body)) {}
  // Body is ours: stop before it goes.
  ~Worker() override {
    if (Started()) {
      Terminate();
      WaitFor();
    }
  }

  using TThread::Synchronize;

 protected:
  void Execute() override { body_(*this); }

 private:
  std::function<void(Worker&)> body_;
};

void SpinUntilTerminated(Worker& w) {
  while (!w.Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(Thread, ExecuteRunsAndWaitForReturnsItsValue) {
  std::thread::id ran_on;
  Worker w([&](Worker& self) {
    ran_on = std::this_thread::get_id();
    self.ReturnValue = 123;
  });
  EXPECT_FALSE(w.Started());
  w.Start();
  EXPECT_EQ(w.WaitFor(), 123);
  EXPECT_TRUE(w.Finished());
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_EQ(ran_on, w.ThreadID());
  EXPECT_EQ(w.FatalException(), nullptr);
}

TEST(Thread, TerminateEndsAPollingLoop) {
  Worker w([](Worker& self) {
    SpinUntilTerminated(self);
    self.ReturnValue = 7;
  });
  w.Start();
  w.Terminate();
  EXPECT_TRUE(w.Terminated());
  EXPECT_EQ(w.WaitFor(), 7);
}

TEST(Thread, CreateStartsUnlessSuspended) {
  auto body = [](Worker& self) { self.ReturnValue = 1; };
  std::unique_ptr<Worker> running(TThread::Create<Worker>(body, false));
  EXPECT_TRUE(running->Started());
  EXPECT_EQ(running->WaitFor(), 1);

  std::unique_ptr<Worker> suspended(TThread::Create<Worker>(body, true));
  EXPECT_FALSE(suspended->Started());
  suspended->Start();
  EXPECT_EQ(suspended->WaitFor(), 1);
}

TEST(Thread, SynchronizeWhileUiThreadWaitsDoesNotDeadlock) {
  std::thread::id synchronized_on;
  int calls = 0;
  Worker w([&](Worker& self) {
    for (int i = 0; i < 3; ++i) {
      self.Synchronize([&] {
        synchronized_on = std::this_thread::get_id();
        ++calls;
      });
    }
  });
  w.Start();
  w.WaitFor();  // no event loop: WaitFor itself must serve the calls
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(synchronized_on, MainThreadID());
}

TEST(Thread, SynchronizeIsServedByTheEventLoop) {
  std::atomic<bool> ran{false};
  std::thread plain([&] { TThread::Synchronize(nullptr, [&] { ran = IsMainThread(); }); });
  EXPECT_TRUE(WaitUntil([&] { return ran.load(); }));
  plain.join();
}

TEST(Thread, SynchronizeOnUiThreadRunsAtOnce) {
  bool ran = false;
  TThread::Synchronize(nullptr, [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(CheckSynchronize());  // nothing was queued
}

TEST(Thread, SynchronizeRethrowsInTheCaller) {
  std::string caught;
  Worker w([&](Worker& self) {
    try {
      self.Synchronize([] { throw std::runtime_error("from ui"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
  });
  w.Start();
  w.WaitFor();
  EXPECT_EQ(caught, "from ui");
  EXPECT_EQ(w.FatalException(), nullptr);
}

TEST(Thread, OnTerminateRunsOnUiThreadAfterExecute) {
  bool finished_first = false;
  std::thread::id ran_on;
  Worker w([](Worker&) {});
  w.OnTerminate = [&](TObject* sender) {
    finished_first = static_cast<Worker*>(sender)->Finished();
    ran_on = std::this_thread::get_id();
  };
  w.Start();
  w.WaitFor();
  EXPECT_TRUE(finished_first);
  EXPECT_EQ(ran_on, MainThreadID());
}

TEST(Thread, EscapingExceptionIsKept) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    const char* what;  // null: not a std::exception
  };
  for (const Case& tc : {Case{"std", [] { throw std::runtime_error("boom"); }, "boom"},
                         Case{"other", [] { throw 42; }, nullptr}}) {
    SCOPED_TRACE(tc.name);
    Worker w([&](Worker& self) {
      self.ReturnValue = 9;
      tc.fail();
    });
    w.Start();
    EXPECT_EQ(w.WaitFor(), 9);
    std::exception_ptr e = w.FatalException();
    ASSERT_NE(e, nullptr);
    if (tc.what != nullptr) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        EXPECT_STREQ(x.what(), tc.what);
      }
    }
  }
}

TEST(Thread, FreeOnTerminateDeletesItself) {
  struct SelfFreeing : TThread {
    explicit SelfFreeing(std::atomic<bool>* gone) : TThread(true), gone(gone) {}
    ~SelfFreeing() override {
      // The usual stop-before-destruction, here run by the thread itself.
      Terminate();
      WaitFor();
      *gone = true;
    }
    void Execute() override {}
    std::atomic<bool>* gone;
  };
  std::atomic<bool> gone{false};
  bool terminated = false;
  auto* t = new SelfFreeing(&gone);
  t->FreeOnTerminate = true;
  t->OnTerminate = [&](TObject*) { terminated = true; };
  t->Start();
  EXPECT_TRUE(WaitUntil([&] { return gone.load(); }));
  EXPECT_TRUE(terminated);
}

// Execute has returned, but the thread is not done: it waits to run OnTerminate on the
// user-interface thread, which is not handling messages. Deleting it must serve that wait, and
// must not call OnTerminate with an object that is being destroyed.
TEST(Thread, DestroyingAFinishingThread) {
  class Quick : public TThread {
   public:
    Quick() : TThread(true) {}

   protected:
    void Execute() override {}
  };
  bool on_terminate = false;
  auto* t = new Quick;
  t->OnTerminate = [&](TObject*) { on_terminate = true; };
  t->Start();
  for (int i = 0; i < 10000 && !t->Finished(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(t->Finished());
  delete t;
  EXPECT_FALSE(on_terminate);
}

// The end stops what waits on a stop (a parked load), terminates the threads, and returns
// only once every thread it knows of is joined: a background thread, a TThread whose owner has
// not waited for it yet (its WaitFor then returns at once), one that synchronises with the
// user-interface thread on its way out, a thread an object owns and has not joined (told to
// return through its owner's stop, once). A stop whose owner is gone is not called again.
TEST(Thread, TheEndStopsParkedWorkAndJoinsEveryThread) {
  std::mutex m;
  std::condition_variable cv;
  bool stopAsked = false;
  int stops = 0;
  auto stop = std::make_unique<TKQWorkStop>([&] {
    std::lock_guard lock(m);
    stopAsked = true;
    ++stops;
    cv.notify_all();
  });
  std::atomic<bool> parkedLeft{false};
  KQStartBackgroundThread([&] {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return stopAsked; });
    parkedLeft = true;
  });
  std::atomic<bool> synchronised{false};
  Worker polling([&](Worker& self) {
    SpinUntilTerminated(self);
    self.Synchronize([&] { synchronised = true; });
  });
  polling.Start();
  bool quit = false;
  int ownerStops = 0;
  std::atomic<bool> ownedLeft{false};
  TKQOwnedThread owned;
  owned.Start(
      [&] {
        {
          std::unique_lock lock(m);
          cv.wait(lock, [&] { return quit; });
        }
        TThread::Synchronize(nullptr, [&] { ownedLeft = true; });
      },
      [&] {
        std::lock_guard lock(m);
        quit = true;
        ++ownerStops;
        cv.notify_all();
      });
  KQEndBackgroundThreads();
  EXPECT_TRUE(ownedLeft.load());
  EXPECT_EQ(ownerStops, 1);
  // Joined already: neither a second end nor the owner's own join waits or stops it again.
  KQEndBackgroundThreads();
  owned.Join();
  EXPECT_FALSE(owned.Started());
  EXPECT_EQ(ownerStops, 1);
  EXPECT_TRUE(parkedLeft.load());
  EXPECT_TRUE(polling.Finished());
  EXPECT_TRUE(synchronised.load());
  EXPECT_EQ(polling.WaitFor(), 0);
  const int stopped = stops;
  EXPECT_GE(stopped, 1);
  stop.reset();
  KQStopBackgroundWork();
  EXPECT_EQ(stops, stopped);
}

// Work that waits long in a job (a scanner's page) counts a stop by comparing the stop count
// with the job's: a pass counts for every job that began before it had stopped everything, also
// one that began while the pass was on its way to the job's owner.
TEST(Thread, AJobCountsEveryStopNotDoneWhenItBegan) {
  enum TWhen { kBefore, kDuring, kAfter };
  struct Case {
    TWhen when;
    bool stopped;
    const char* what;
  };
  for (const Case& c : {Case{kBefore, true, "begun before the pass"},
                        Case{kDuring, true, "begun while the pass runs"},
                        Case{kAfter, false, "begun after the pass"}}) {
    SCOPED_TRACE(c.what);
    uint64_t baseline = 0;
    // On a thread of its own, as a background job runs.
    const auto beginJob = [&] {
      std::thread([&] {
        TKQJobScope job([] {});
        baseline = KQJobStopBaseline();
      }).join();
    };
    if (c.when == kBefore) beginJob();
    {
      const TKQWorkStop owner([&] {
        if (c.when == kDuring) beginJob();
      });
      KQStopBackgroundWork();
    }
    if (c.when == kAfter) beginJob();
    EXPECT_EQ(KQBackgroundStopCount() != baseline, c.stopped);
  }
}

TEST(Thread, Misuse) {
  Worker never([](Worker&) {});
  EXPECT_THROW(never.WaitFor(), std::logic_error);

  Worker twice([](Worker&) {});
  twice.Start();
  EXPECT_THROW(twice.Start(), std::logic_error);
  twice.WaitFor();

  Worker self_waiting([](Worker& self) { self.WaitFor(); });
  self_waiting.Start();
  self_waiting.WaitFor();
  EXPECT_NE(self_waiting.FatalException(), nullptr);

  std::atomic<bool> threw{false};
  std::thread off_ui([&] {
    try {
      CheckSynchronize();
    } catch (const std::logic_error&) {
      threw = true;
    }
  });
  off_ui.join();
  EXPECT_TRUE(threw.load());
}

}  // namespace
