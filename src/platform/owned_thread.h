#pragma once

#include <functional>
#include <memory>

// A thread that one object owns and joins itself when it closes (a media graph's streaming
// thread, a reader's thread, a recorder's sound thread). The library's end stops and joins it
// too, when the owner has not yet (an object freed only with the static objects, or never): it
// runs the owner's Stop, waits for Work to return and joins the thread, so nothing the object
// does runs on once the end is done (KQEndBackgroundThreads, platform/thread.h, ends these
// too). Start and Join belong to the owner, one caller at a time.
namespace platform_detail {
struct OwnedThread;
}
class TKQOwnedThread final {
 public:
  TKQOwnedThread() = default;
  // Joins (the owner has told Work to return).
  ~TKQOwnedThread();
  TKQOwnedThread(const TKQOwnedThread&) = delete;
  TKQOwnedThread& operator=(const TKQOwnedThread&) = delete;

  // Runs Work on a new thread. Stop asks Work to return (sets the owner's flag, wakes its
  // waits); it runs on the thread that ends the library, at most once, only while the thread
  // is not joined, and must not wait for the thread. Throws std::logic_error while a thread
  // started before is not joined, std::system_error when no thread can be created.
  void Start(std::function<void()> Work, std::function<void()> Stop);
  // Waits for Work to return (on the user-interface thread serving Synchronize calls
  // meanwhile) and joins the thread; nothing when none was started or it is joined already.
  // The owner tells Work to return first. Called from the thread itself it leaves the thread
  // to be joined once it has ended.
  void Join();
  // A thread was started and not joined by Join yet.
  bool Started() const { return s_ != nullptr; }

 private:
  std::shared_ptr<platform_detail::OwnedThread> s_;
};
