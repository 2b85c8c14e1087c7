/*
 * Drives TTimer through the application's event loop and counts ticks in handlers that capture the
 * test's locals by reference. Ticks that must come are awaited with WaitUntil; ticks that must not
 * come are ruled out by handling messages for a fixed time and comparing the count.
 */
#include "platform/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/application.h"
#include "platform/messages.h"
#include "platform_env.h"

namespace {

TEST(Timer, FiresOnUiThreadUntilDisabled) {
  TTimer timer(nullptr);
  EXPECT_EQ(timer.Interval(), 1000);
  EXPECT_TRUE(timer.Enabled());
  int ticks = 0;
  std::thread::id fired_on;
  timer.OnTimer = [&](TObject* sender) {
    EXPECT_EQ(sender, &timer);
    fired_on = std::this_thread::get_id();
    ++ticks;
  };
  timer.SetInterval(5);
  // Three ticks, not one, show that the timer repeats.
  ASSERT_TRUE(WaitUntil([&] { return ticks >= 3; }));
  EXPECT_EQ(fired_on, MainThreadID());

  timer.SetEnabled(false);
  const int stopped_at = ticks;
  // 60 ms is room for twelve ticks at 5 ms, so a timer still armed would show.
  Application->ProcessMessagesFor(60);
  EXPECT_EQ(ticks, stopped_at);

  timer.SetEnabled(true);
  EXPECT_TRUE(WaitUntil([&] { return ticks > stopped_at; }));
}

TEST(Timer, IdleSettingsNeverFire) {
  struct Case {
    const char* name;
    int interval;
    bool enabled;
  };
  for (const Case& tc : {Case{"zero interval", 0, true}, Case{"disabled", 5, false}}) {
    SCOPED_TRACE(tc.name);
    TTimer timer(nullptr);
    int ticks = 0;
    timer.OnTimer = [&](TObject*) { ++ticks; };
    // Enabled is set before the interval, so the second row also checks that setting 5 ms does not
    // arm a disabled timer.
    timer.SetEnabled(tc.enabled);
    timer.SetInterval(tc.interval);
    Application->ProcessMessagesFor(60);
    EXPECT_EQ(ticks, 0);
  }
}

TEST(Timer, ChangingIntervalRearms) {
  TTimer timer(nullptr);
  int ticks = 0;
  timer.OnTimer = [&](TObject*) { ++ticks; };
  // Ten minutes: a prompt tick can only come from the 5 ms that replaces it.
  timer.SetInterval(600000);
  timer.SetInterval(5);
  EXPECT_TRUE(WaitUntil([&] { return ticks > 0; }));
  EXPECT_THROW(timer.SetInterval(-1), std::invalid_argument);
  // The refused value leaves the earlier interval in place.
  EXPECT_EQ(timer.Interval(), 5);
}

TEST(Timer, HandlerMayFreeItsTimer) {
  int ticks = 0;
  auto* timer = new TTimer(nullptr);
  timer->SetInterval(1);
  timer->OnTimer = [&](TObject* sender) {
    // Counted first, since the delete may destroy the running closure with its captures.
    ++ticks;
    delete static_cast<TTimer*>(sender);
  };
  ASSERT_TRUE(WaitUntil([&] { return ticks > 0; }));
  Application->ProcessMessagesFor(30);
  EXPECT_EQ(ticks, 1);
}

TEST(Timer, OwnedTimerStopsWithItsOwner) {
  auto owner = std::make_unique<TComponent>(nullptr);
  auto* timer = new TTimer(owner.get());
  timer->SetInterval(1);
  int ticks = 0;
  timer->OnTimer = [&](TObject*) { ++ticks; };
  ASSERT_TRUE(WaitUntil([&] { return ticks > 0; }));
  // The owner deletes the timer, so the pointer dangles from here on.
  owner.reset();
  const int at_free = ticks;
  Application->ProcessMessagesFor(30);
  EXPECT_EQ(ticks, at_free);
}

TEST(Timer, HandlerExceptionGoesToTheApplication) {
  TTimer timer(nullptr);
  timer.SetInterval(1);
  timer.OnTimer = [&](TObject*) {
    // Disabled before the throw, or the 1 ms timer could report again.
    timer.SetEnabled(false);
    throw std::runtime_error("tick failed");
  };
  std::string reported;
  TObject* reporter = nullptr;
  Application->OnException = [&](TObject* sender, std::exception_ptr e) {
    reporter = sender;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      reported = x.what();
    }
  };
  const bool arrived = WaitUntil([&] { return !reported.empty(); });
  // Cleared before the assertion, which leaves the test on failure while the handler still refers
  // to its locals.
  Application->OnException = nullptr;
  ASSERT_TRUE(arrived);
  EXPECT_EQ(reported, "tick failed");
  EXPECT_EQ(reporter, &timer);
}

TEST(Timer, RefusesOtherThreads) {
  std::atomic<bool> threw{false};
  std::thread worker([&] {
    // Caught inside the thread, because an exception leaving a std::thread ends the process.
    try {
      TTimer timer(nullptr);
    } catch (const std::logic_error&) {
      threw = true;
    }
  });
  worker.join();
  EXPECT_TRUE(threw.load());
}

}  // namespace
