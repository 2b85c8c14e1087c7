// The loop before and after the windowing host is bound: an application
// runs posted messages, timers and Synchronize calls without Qt, and the
// first window hands what is still queued to Qt's loop, in order, once.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/application.h"
#include "platform/controls.h"
#include "platform/detail.h"
#include "platform/form.h"
#include "platform/messages.h"
#include "platform/thread.h"
#include "platform/timer.h"
#include "platform_env.h"
#include "support/bounded_child.h"

namespace {

class TRecorder : public TMessageTarget {
 public:
  void WndProc(TMessage& m) override { got.push_back(static_cast<int>(m.WParam)); }
  std::vector<int> got;
};

constexpr uint32_t kNote = WM_USER + 7;

// In a fresh process: the test program's application exists, but nothing has needed a window.
int QueueThenBind() {
  if (platform_detail::GuiHostBound() || QCoreApplication::instance() != nullptr) return 1;
  TRecorder r;
  TTimer timer(nullptr);
  int ticks = 0;
  timer.OnTimer = [&](TObject*) { ++ticks; };
  timer.SetInterval(5);
  for (int i = 1; i <= 3; ++i) PostMessage(r.Handle(), kNote, i, 0);
  // A message removed before its turn is skipped.
  PostMessage(r.Handle(), kNote, 99, 5);
  RemovePostedMessages(r.Handle(), kNote, 5);
  std::atomic<bool> synced{false};
  std::thread worker([&] { TThread::Synchronize(nullptr, [&] { synced = true; }); });
  if (!WaitUntil([&] { return r.got.size() == 3 && ticks >= 2 && synced; }, 10000)) return 2;
  worker.join();
  if (r.got != std::vector<int>({1, 2, 3})) return 3;
  if (QCoreApplication::instance() != nullptr) return 4;  // still without Qt

  // Queued now, delivered by Qt's loop after the window binds it.
  PostMessage(r.Handle(), kNote, 4, 0);
  PostMessage(r.Handle(), kNote, 5, 0);
  // A worker's call, queued before or after the hand-over: served either way.
  std::atomic<bool> syncedLater{false};
  std::thread late([&] { TThread::Synchronize(nullptr, [&] { syncedLater = true; }); });
  TForm form(nullptr);
  form.SetBounds(0, 0, 120, 80);
  if (form.Handle() == 0) return 5;
  if (!platform_detail::GuiHostBound() || QCoreApplication::instance() == nullptr) return 6;
  PostMessage(r.Handle(), kNote, 6, 0);
  const int before = ticks;
  if (!WaitUntil([&] { return r.got.size() >= 6 && ticks >= before + 2 && syncedLater; }, 10000))
    return 7;
  late.join();
  Application->ProcessMessagesFor(30);  // a duplicate would show now
  if (r.got != std::vector<int>({1, 2, 3, 4, 5, 6})) return 8;
  return 0;
}

TEST(EventLoop, RunsWithoutTheWindowingHostAndHandsItsQueueOver) {
  const kqtest::TChildOutcome o = kqtest::RunBoundedChild(QueueThenBind, 60);
  EXPECT_TRUE(o.Finished) << o.Describe();
  EXPECT_EQ(o.Code, 0) << o.Describe();
}

}  // namespace
