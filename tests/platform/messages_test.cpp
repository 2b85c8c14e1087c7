/*
 * Checks that messages posted or sent to a target's handle run its WndProc on the user-interface
 * thread, whichever thread they come from. The test bodies run on that thread themselves, so a
 * posted message arrives only while they pump, through WaitUntil or the Application calls. Small
 * targets record, count or throw, and workers supply the cross-thread traffic. A worker inside
 * SendMessage is blocked until the test thread serves it, which decides whether a test may join
 * first or must pump first.
 */
#include "platform/messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/application.h"
#include "platform/thread.h"
#include "platform_env.h"

namespace {

constexpr uint32_t kPing = WM_USER + 1;

struct Received {
  uint32_t msg;
  uintptr_t wparam;
  intptr_t lparam;
  // Taken inside WndProc, so it names the delivering thread, not the posting one.
  std::thread::id thread;
};

// Records its messages (on the user-interface thread, where they arrive) and answers 2 * wParam.
class Recorder : public TMessageTarget {
 public:
  void WndProc(TMessage& m) override {
    got.push_back({m.Msg, m.WParam, m.LParam, std::this_thread::get_id()});
    m.Result = static_cast<intptr_t>(m.WParam) * 2;
  }
  // Has no lock: WndProc appends on the same thread that the tests read from.
  std::vector<Received> got;
};

TEST(Messages, HandlesAreLiveAndDistinct) {
  Recorder a, b;
  EXPECT_NE(a.Handle(), 0u);
  EXPECT_NE(a.Handle(), b.Handle());
  EXPECT_FALSE(PostMessage(0, kPing, 0, 0));
  HWND gone;
  {
    Recorder c;
    gone = c.Handle();
  }
  EXPECT_FALSE(PostMessage(gone, kPing, 0, 0));
  // A live Recorder would answer 2 for wParam 1, so 0 shows that no handler ran.
  EXPECT_EQ(SendMessage(gone, kPing, 1, 0), 0);
}

TEST(Messages, PostedFromWorkerArrivesOnceOnUiThread) {
  Recorder r;
  bool posted = false;
  std::thread worker([&] { posted = PostMessage(r.Handle(), kPing, 42, -7); });
  // Joining before any pumping works because a post does not wait for delivery; the join also
  // makes the plain bool readable here.
  worker.join();
  ASSERT_TRUE(posted);

  ASSERT_TRUE(WaitUntil([&] { return !r.got.empty(); }));
  Application->ProcessMessagesFor(50);  // a duplicate would show up now
  ASSERT_EQ(r.got.size(), 1u);
  EXPECT_EQ(r.got[0].msg, kPing);
  EXPECT_EQ(r.got[0].wparam, 42u);
  EXPECT_EQ(r.got[0].lparam, -7);
  EXPECT_EQ(r.got[0].thread, MainThreadID());
}

TEST(Messages, ManyWorkersLoseAndRepeatNothing) {
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  Recorder r;
  std::atomic<int> refused{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // wParam names the worker and lParam is its sequence number, which the order check below
        // relies on.
        if (!PostMessage(r.Handle(), kPing, static_cast<uintptr_t>(t), i)) ++refused;
      }
    });
  }
  for (auto& w : workers) w.join();
  ASSERT_EQ(refused.load(), 0);
  // Waits for 2000 or more, then drains the queue, so that a repeated message breaks the exact
  // count instead of going unseen.
  ASSERT_TRUE(WaitUntil([&] { return r.got.size() >= kThreads * kEach; }));
  Application->ProcessMessages();
  ASSERT_EQ(r.got.size(), static_cast<size_t>(kThreads * kEach));

  // Each worker's messages arrive whole and in the order it posted them.
  std::map<uintptr_t, intptr_t> next;
  for (const Received& m : r.got) {
    // A missing entry starts at 0, the first number posted; if message 5 were lost, 6 would arrive
    // where 5 is expected.
    EXPECT_EQ(m.lparam, next[m.wparam]) << "worker " << m.wparam;
    next[m.wparam] = m.lparam + 1;
  }
}

// Frees itself on its first message.
class OneShot : public TMessageTarget {
 public:
  explicit OneShot(int* deliveries) : deliveries_(deliveries) {}
  void WndProc(TMessage&) override {
    // Counted before the delete, through a pointer to the test's own variable, since no member may
    // be touched afterwards.
    ++*deliveries_;
    delete this;
  }

 private:
  int* deliveries_;
};

TEST(Messages, MessagesForDestroyedTargetsAreDropped) {
  int deliveries = 0;
  auto* one_shot = new OneShot(&deliveries);
  ASSERT_TRUE(PostMessage(one_shot->Handle(), kPing, 0, 0));
  ASSERT_TRUE(PostMessage(one_shot->Handle(), kPing, 0, 0));  // arrives after it is gone

  auto* doomed = new Recorder;
  ASSERT_TRUE(PostMessage(doomed->Handle(), kPing, 0, 0));
  delete doomed;

  Recorder sentinel;  // posted last, so the others have been dealt with when it hears
  ASSERT_TRUE(PostMessage(sentinel.Handle(), kPing, 0, 0));
  ASSERT_TRUE(WaitUntil([&] { return !sentinel.got.empty(); }));
  EXPECT_EQ(deliveries, 1);
}

TEST(Messages, SendMessageRunsOnUiThread) {
  Recorder r;
  EXPECT_EQ(SendMessage(r.Handle(), kPing, 5, 0), 10);  // here: at once
  ASSERT_EQ(r.got.size(), 1u);

  std::atomic<bool> done{false};
  intptr_t result = 0;
  std::thread worker([&] {
    result = SendMessage(r.Handle(), kPing, 21, 3);
    done = true;
  });
  // Pumps before joining: the worker cannot finish until WndProc has run here, so joining first
  // would deadlock.
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(result, 42);
  ASSERT_EQ(r.got.size(), 2u);
  EXPECT_EQ(r.got[1].thread, MainThreadID());
  EXPECT_EQ(r.got[1].lparam, 3);
}

// The user-interface thread waiting for a worker still serves that worker's SendMessage.
class Sender : public TThread {
 public:
  explicit Sender(HWND target) : TThread(true), target_(target) {}

 protected:
  void Execute() override {
    ReturnValue = static_cast<uint32_t>(SendMessage(target_, kPing, 8, 0));
  }

 private:
  HWND target_;
};

TEST(Messages, SendMessageFromWorkerWhileUiThreadWaitsForIt) {
  Recorder r;
  Sender sender(r.Handle());
  sender.Start();
  // 8 doubled, handed back through ReturnValue; a wait that served no messages would leave both
  // threads stuck.
  EXPECT_EQ(sender.WaitFor(), 16);
}

class Thrower : public TMessageTarget {
 public:
  void WndProc(TMessage&) override { throw std::runtime_error("handler failed"); }
};

TEST(Messages, WhatWndProcThrows) {
  Thrower t;

  // Sent: the caller gets it, also across threads.
  EXPECT_THROW(SendMessage(t.Handle(), kPing, 0, 0), std::runtime_error);
  std::string caught;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    // An exception leaving a std::thread's function would end the whole process.
    try {
      SendMessage(t.Handle(), kPing, 0, 0);
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    done = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(caught, "handler failed");

  // Posted: the application's handler gets it, and the loop goes on.
  std::string reported;
  Application->OnException = [&](TObject*, std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      reported = x.what();
    }
  };
  ASSERT_TRUE(PostMessage(t.Handle(), kPing, 0, 0));
  const bool arrived = WaitUntil([&] { return !reported.empty(); });
  // Cleared before the assertion, which may return early, because the handler refers to the local
  // string.
  Application->OnException = nullptr;
  ASSERT_TRUE(arrived);
  EXPECT_EQ(reported, "handler failed");
}

}  // namespace
