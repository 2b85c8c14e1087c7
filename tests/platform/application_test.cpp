/*
 * Checks the process-wide Application object from both sides of the thread boundary: number
 * formatting under the adopted locale, refusal of a second instance, and a message loop that only
 * the user-interface thread may drive. The tests share that one object and do not create it
 * themselves, so each relies on it existing beforehand. The loop test joins a message target, a
 * timer and a posting thread to show that Run returns.
 */
#include "platform/application.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/messages.h"
#include "platform/thread.h"
#include "platform/timer.h"
#include "platform_env.h"
#include "support/peers.h"

namespace {

TEST(Application, NumbersUseTheCLocale) {
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", 1.5);
  EXPECT_STREQ(text, "1.50");
  // With a decimal comma in force, strtod would stop at the point and give 2, and the text above
  // would read 1,50.
  EXPECT_EQ(std::strtod("2.5", nullptr), 2.5);
}

TEST(Application, NumbersIgnoreADecimalCommaLocaleInTheEnvironment) {
  if (ForcedLocale().empty())
    KQ_MISSING_PREREQUISITE("no locale with a decimal comma (scripts/deps generates de_DE.UTF-8)");
  // The environment's locale was adopted for the rest...
  EXPECT_EQ(std::string(std::setlocale(LC_CTYPE, nullptr)), ForcedLocale());
  // ...but not for numbers.
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", 0.5);
  EXPECT_STREQ(text, "0.5");
}

TEST(Application, OnlyOneAtATime) {
  TApplication* first = Application;
  ASSERT_NE(first, nullptr);
  int argc = 1;
  char name[] = "second";
  char* argv[] = {name, nullptr};
  EXPECT_THROW(TApplication(argc, argv), std::logic_error);
  EXPECT_EQ(Application, first);
  EXPECT_EQ(first->Title(), "test_platform");
  EXPECT_TRUE(IsMainThread());
}

TEST(Application, LoopCallsFailOffTheUiThread) {
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"ProcessMessages", [] { Application->ProcessMessages(); }},
      {"HandleMessage", [] { Application->HandleMessage(); }},
      {"ProcessMessagesFor", [] { Application->ProcessMessagesFor(1); }},
      {"Run", [] { Application->Run(); }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    bool threw = false;
    // Starts true so that the later check for false also proves the worker ran; both flags are
    // read only after join, so they need no lock.
    bool main = true;
    std::thread worker([&] {
      main = IsMainThread();
      try {
        tc.call();
      } catch (const std::logic_error&) {
        // Caught inside the thread, because an exception leaving a std::thread's function ends the
        // whole program.
        threw = true;
      }
    });
    worker.join();
    EXPECT_FALSE(main);
    EXPECT_TRUE(threw);
  }
}

// Terminates the application when it hears anything.
class Stopper : public TMessageTarget {
 public:
  void WndProc(TMessage&) override {
    heard = true;
    Application->Terminate();
  }
  bool heard = false;
};

// The application stays terminated afterwards; the other tests drive the loop through
// ProcessMessages*, which ignore that.
TEST(Application, RunEndsOnTerminate) {
  Stopper stopper;
  // Ends a Run that would otherwise wait forever.
  TTimer watchdog(nullptr);
  bool timed_out = false;
  watchdog.SetInterval(10000);
  watchdog.OnTimer = [&](TObject*) {
    timed_out = true;
    Application->Terminate();
  };

  // Posting from another thread shows that a message reaches the loop across threads; its handler
  // then calls Terminate, which lets Run return.
  std::thread worker([&] { PostMessage(stopper.Handle(), WM_USER, 0, 0); });
  Application->Run();
  worker.join();
  EXPECT_FALSE(timed_out);
  EXPECT_TRUE(stopper.heard);
  EXPECT_TRUE(Application->Terminated());
  Application->Run();  // already terminated: returns at once
}

}  // namespace
