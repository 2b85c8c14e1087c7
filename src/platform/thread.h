#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/object.h"

// Below: it joins TThreads that their owners have not waited for yet.
void KQEndBackgroundThreads();

// A worker thread: derive, override Execute, start.
//
// Starting. The constructor never starts the thread: Execute is virtual, and the derived part
// does not exist until the whole constructor chain has returned. Either call Start() yourself,
// or build the thread with TThread::Create<T>(args...), which constructs T and then starts it
// unless T was constructed with CreateSuspended = true. CreateSuspended has no other effect.
//
// Stopping. Terminate() only raises a flag that Execute is expected to poll. Stop a thread
// (Terminate(), then WaitFor()) before deleting it, or in the derived class's destructor: by the
// time ~TThread runs, the derived object is already gone while Execute may still be using it.
// ~TThread's own Terminate-and-wait is a last resort that keeps the process from aborting; it
// does not call OnTerminate, whose handler would see a half-destroyed object.
//
// FreeOnTerminate. The thread deletes itself after OnTerminate; do not touch it after Start()
// and never WaitFor it. Set it before Start().
//
// Synchronize. Runs a function on the user-interface thread and waits for it. That thread
// serves such calls from its event loop, TApplication::ProcessMessages, CheckSynchronize and
// while it waits in WaitFor; if it does none of these (it blocks elsewhere, or no application
// exists and nobody waits), the caller waits until it does.
class TThread : public TObject {
 public:
  explicit TThread(bool CreateSuspended);
  ~TThread() override;

  // Constructs T with Args and starts it unless constructed suspended. Returns the thread (which
  // may already be gone if T sets FreeOnTerminate).
  template <class T, class... A>
  static T* Create(A&&... Args) {
    static_assert(std::is_base_of_v<TThread, T>, "TThread::Create builds TThread descendants");
    T* thread = new T(std::forward<A>(Args)...);
    try {
      thread->AfterConstruction();
    } catch (...) {
      delete thread;
      throw;
    }
    return thread;
  }

  // Starts the thread unless it was constructed suspended.
  void AfterConstruction();
  // Starts Execute on a new thread. Throws std::logic_error when already started, and
  // std::system_error when no thread can be created.
  void Start();

  void Terminate() { terminated_.store(true); }
  bool Terminated() const { return terminated_.load(); }

  // Waits until Execute and OnTerminate are done and returns ReturnValue. On the
  // user-interface thread it keeps serving Synchronize calls meanwhile. Throws std::logic_error
  // for a thread that was never started, for a FreeOnTerminate thread, or from Execute itself.
  // Called by the thread after Execute (a destructor run by FreeOnTerminate) it returns at once.
  int WaitFor();

  bool Started() const { return started_.load(); }
  // Execute has returned (OnTerminate may still be running).
  bool Finished() const { return finished_.load(); }
  // What escaped Execute (or OnTerminate), or null. Nothing escapes the thread itself.
  std::exception_ptr FatalException() const;
  // Id of the running thread; default-constructed before it runs.
  std::thread::id ThreadID() const { return thread_id_.load(); }

  // Runs Method on the user-interface thread: directly when called there, otherwise queued and
  // waited for. What Method throws is re-thrown in the caller. Thread may be null.
  static void Synchronize(TThread* Thread, std::function<void()> Method);

  // Set by Execute, returned by WaitFor.
  uint32_t ReturnValue = 0;
  bool FreeOnTerminate = false;
  // Runs on the user-interface thread, through Synchronize, after Execute returns.
  TNotifyEvent OnTerminate;

 protected:
  virtual void Execute() = 0;
  void Synchronize(std::function<void()> Method) { Synchronize(this, std::move(Method)); }

 private:
  friend void KQEndBackgroundThreads();
  void ThreadMain();
  void Wait();
  // Joins the thread once it is done (not when it is Self); under the reaper's lock.
  void JoinDone(std::thread::id Self);

  const bool create_suspended_;
  std::atomic<bool> started_{false};
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> destroying_{false};
  std::atomic<std::thread::id> thread_id_{};
  // Guarded by the Synchronize queue's lock, so that WaitFor can wait on both at once, and
  // written under the reaper's too, which KQEndBackgroundThreads reads it under.
  bool done_ = false;
  std::exception_ptr fatal_;
  // Guards thread_ between Start, join and the self-freeing hand-over.
  std::mutex thread_mutex_;
  std::thread thread_;
};

// Runs the Synchronize calls queued so far; user-interface thread only (std::logic_error
// elsewhere). With TimeoutMs > 0 it first waits up to that long for one to arrive. Returns
// whether any ran.
bool CheckSynchronize(int TimeoutMs = 0);

// Runs Work on a thread of its own that no caller waits for by name (the background thread of
// an input/output operation). It is never detached: once Work returned, the thread is joined
// by the next such start or by KQJoinBackgroundThreads. Throws std::system_error when no thread
// can be created (Work then never runs).
void KQStartBackgroundThread(std::function<void()> Work);

// Waits until every thread of KQStartBackgroundThread and every FreeOnTerminate TThread has
// ended, and joins them. FreeOnTerminate threads are asked to stop first (Terminate); on the
// user-interface thread their Synchronize calls are served meanwhile. It waits for work to end,
// it does not stop it: a program that ends calls KQEndBackgroundThreads instead.
void KQJoinBackgroundThreads();

// Joins the threads whose work is already done (background threads that returned, self-freeing
// TThreads that deleted themselves) without waiting for any still at work: a program calls it
// before it forks a child that ends without exec, which would otherwise carry their handles as
// threads never joined.
void KQJoinEndedThreads();

// How an object with work on threads (a component's loads, a viewer's loader) is stopped when the
// program ends: Stop sets the work's abort flags, lets work parked by a caller go on, drops what
// waits in a queue, wakes its threads, and returns without waiting for them. It runs on any
// thread, at most once per KQStopBackgroundWork. The object holds one of these for as long as its
// work may run; the destructor waits for a Stop still running (so never destroy it from Stop).
class TKQWorkStop final {
 public:
  explicit TKQWorkStop(std::function<void()> Stop);
  ~TKQWorkStop();
  TKQWorkStop(const TKQWorkStop&) = delete;
  TKQWorkStop& operator=(const TKQWorkStop&) = delete;

 private:
  uint64_t id_;
};

// Asks every piece of work in flight to stop: runs every TKQWorkStop. Returns at once; the work
// ends at its next check of its flags. Closing the main form calls it.
void KQStopBackgroundWork();
// How many times KQStopBackgroundWork ran: work that waits long (a process it started) compares
// it with the count at its start and gives up when it moved.
uint64_t KQBackgroundStopCount();

// The one end of the library's threads: stops the work in flight (KQStopBackgroundWork),
// terminates every TThread, and joins every thread of KQStartBackgroundThread, every TThread
// still running (its owner's WaitFor then returns at once) and the threads of Qt's pool, so that
// nothing of the library runs while components and static objects are destroyed. KQLibraryShutdown, ~TApplication and the
// exit hook call it. Called on one of those threads (a handler that ends the program), it waits
// for all but its own.
void KQEndBackgroundThreads();

// Makes sure KQEndBackgroundThreads runs when the process ends through exit() or a return from
// main, before any handler of atexit runs and any static object is destroyed, whenever these
// were made and whichever thread calls exit(). The first thread to begin the end owns it;
// another that calls exit() meanwhile stays inside exit() until the process is gone, and
// nobody waits for it. Begun on another thread while the application's loop runs, the end runs
// on the user-interface thread (which serves the Synchronize calls of the work it joins) and
// that thread then stays where it is: nothing of the loop runs while static objects go. The
// application, the library's start-up and every start of a thread arm it; arming again costs
// nothing.
void KQArmExitHook();

// Marks the calling thread, for its lifetime, as running one job of an owner (a component's
// background load). When a handler of the job ends the program (exit() from OnProgress),
// End runs on this thread first, doing what the job's return would do for its owner (taking it
// off the owner's list, letting the next job have its turn), so that neither the end nor the
// owner's destruction waits for a job that will never return. End must be safe to run again
// when the job does return (the owner's own return path calls it too). Scopes nest.
class TKQJobScope final {
 public:
  explicit TKQJobScope(std::function<void()> End);
  ~TKQJobScope();
  TKQJobScope(const TKQJobScope&) = delete;
  TKQJobScope& operator=(const TKQJobScope&) = delete;

 private:
  std::function<void()> end_;
  void* outer_;
};
