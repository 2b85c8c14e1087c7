// Threads of the library, and the end of the program that stops and joins them.
//
// The end must run before the first handler of atexit and the first destructor of a static
// object, whichever thread calls exit(). The C library's exit() first runs the calling thread's
// thread_local destructors, then the atexit and static-destructor list in the reverse order of
// registration. A thread_local guard therefore reaches only threads the library has seen (the
// first thread, which arms one), and an atexit handler runs after every static made after it was
// registered (Qt's own statics among them). Nothing registered ahead can come first for exit()
// called from a thread the library never saw, such as a program's own std::thread; so the
// library defines exit() itself and calls the C library's after the end. The definition is
// unversioned and exported by the shared library, which the loader searches before the C
// library: a program's calls, and those of the libraries it loads, reach it whether the program
// was linked against this library's exit() or, before it had one, against the C library's
// versioned one. Linked from the archive, the program holds the definition itself. What it does
// not reach: a return from main (the C library calls its own exit; the first thread's guard
// runs the end), a library opened later with dlopen (searched after the C library: exit() from
// another thread then falls back to the atexit handler), another library's exit() that does not
// hand on to the next definition, and _exit() or quick_exit(), which destroy no static object
// and so leave nothing for a running thread to meet.

#include "platform/thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include "base/export.h"
#include "platform/detail.h"
#include "platform/job_stops.h"
#include "platform/messages.h"
#include "platform/owned_thread.h"

namespace platform_detail {

// A TKQOwnedThread's thread. Shared by its owner and the end that may be joining it.
struct OwnedThread {
  std::mutex join;  // guards thread; Stop runs under it, so the owner outlives that call
  std::thread thread;
  std::function<void()> stop;
  bool done = false;  // Work has returned; under the reaper's lock
  uint64_t key = 0;   // on the reaper's list
};

}  // namespace platform_detail

namespace {

// One Synchronize call, living on the stack of the thread that waits for it.
struct Request {
  std::function<void()> method;
  std::exception_ptr error;
  bool done = false;
};

// Pending Synchronize calls. The one lock and condition also cover every thread's done_ flag,
// so that WaitFor on the user-interface thread wakes for either.
struct SyncQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Request*> pending;
};

// Never destroyed: threads may still synchronise while static objects are torn down.
SyncQueue& Queue() {
  static SyncQueue& queue = *new SyncQueue;
  return queue;
}

// Threads that end on their own, and the TThreads still at work. Never destroyed: it outlives
// every thread it joins.
struct Reaper {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;                 // KQStartBackgroundThread threads still at work
  std::vector<std::thread> ended;  // threads whose work is done: joined next
  // Started TThreads: a self-freeing one until it deleted itself, any other until its
  // destructor has joined it.
  std::vector<TThread*> live;
  // TKQOwnedThreads started and not yet joined by their owners.
  std::map<uint64_t, std::shared_ptr<platform_detail::OwnedThread>> owned;
  uint64_t nextOwned = 1;
  // Threads inside exit(): the one that ends the program and any that called exit() after it,
  // which wait there for the process to go. Nobody waits for them or joins them;
  // exemptRunning counts those of them that are KQStartBackgroundThread threads.
  std::set<std::thread::id> exempt;
  int exemptRunning = 0;
};

Reaper& Reap() {
  static Reaper& reaper = *new Reaper;
  return reaper;
}

// Set on the threads of KQStartBackgroundThread: a handler there that ends the program does not
// wait for its own thread.
thread_local bool tlBackgroundThread = false;

// The job the calling thread runs (TKQJobScope), ended by an exit() from inside it.
thread_local std::function<void()>* tlJobEnd = nullptr;
// How deep the calling thread is in job scopes, and the stop count when the outermost began.
thread_local int tlJobDepth = 0;
thread_local uint64_t tlJobStops = 0;

// Another thread's exit() waits for the user-interface thread to run the end: read without a
// lock by every CheckSynchronize and by that thread's waits, which take it.
std::atomic<bool> gUiAsked{false};
// Leaves the end's waits for the calling thread, which is inside exit() and never returns: it
// ends the job it runs first, so that its owner does not wait for it either.
void ExemptCaller() {
  if (tlJobEnd) {
    std::function<void()> end = std::move(*tlJobEnd);
    tlJobEnd = nullptr;
    try {
      if (end) end();
    } catch (...) {
    }
  }
  Reaper& r = Reap();
  std::lock_guard lock(r.mutex);
  if (r.exempt.insert(std::this_thread::get_id()).second && tlBackgroundThread) ++r.exemptRunning;
  r.changed.notify_all();
}

bool Exempt(std::thread::id Id) {
  return Reap().exempt.count(Id) != 0;
}

// Joins the threads that ended so far; the lock is let go meanwhile. A thread never meets its
// own handle here before it has returned, but if it did the handle would stay for another.
void JoinEnded(std::unique_lock<std::mutex>& Lock) {
  Reaper& r = Reap();
  std::vector<std::thread> own;
  while (!r.ended.empty()) {
    std::vector<std::thread> ended;
    ended.swap(r.ended);
    Lock.unlock();
    for (std::thread& t : ended) {
      if (t.get_id() == std::this_thread::get_id())
        own.push_back(std::move(t));
      else if (t.joinable())
        t.join();
    }
    Lock.lock();
  }
  for (std::thread& t : own) r.ended.push_back(std::move(t));
}

// The objects whose work KQStopBackgroundWork stops. An entry is never erased while its Stop
// runs (in_use), so that Stop runs without the lock: it may take its object's own locks, which
// are held elsewhere while entries come and go.
struct WorkStops {
  struct Entry {
    std::function<void()> stop;
    int in_use = 0;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::map<uint64_t, Entry> entries;
  uint64_t next = 1;
  std::atomic<uint64_t> stops{0};     // passes begun: counted before any entry is stopped
  std::atomic<uint64_t> finished{0};  // passes that have stopped every entry
};

WorkStops& Stops() {
  static WorkStops& stops = *new WorkStops;
  return stops;
}

}  // namespace

TKQWorkStop::TKQWorkStop(std::function<void()> Stop) {
  WorkStops& s = Stops();
  std::lock_guard lock(s.mutex);
  id_ = s.next++;
  s.entries[id_].stop = std::move(Stop);
}

TKQWorkStop::~TKQWorkStop() {
  WorkStops& s = Stops();
  std::unique_lock lock(s.mutex);
  s.changed.wait(lock, [&] { return s.entries[id_].in_use == 0; });
  s.entries.erase(id_);
}

void KQStopBackgroundWork() {
  WorkStops& s = Stops();
  s.stops.fetch_add(1);
  {
    std::unique_lock lock(s.mutex);
    // In the order they came; an entry added meanwhile is stopped too.
    for (uint64_t last = 0;;) {
      auto it = s.entries.upper_bound(last);
      if (it == s.entries.end()) break;
      last = it->first;
      WorkStops::Entry& e = it->second;
      ++e.in_use;
      lock.unlock();
      try {
        if (e.stop) e.stop();
      } catch (...) {
        // A stop that fails leaves its work to end by itself.
      }
      lock.lock();
      --e.in_use;
      s.changed.notify_all();
    }
  }
  s.finished.fetch_add(1);
}

// Runs a thread's work and lets go of what it captured before the thread reports its end.
static void RunWork(std::function<void()>& work) {
  try {
    work();
  } catch (...) {
    // Work reports its own failures; nothing may end the process from here.
  }
  work = nullptr;
}

uint64_t KQBackgroundStopCount() {
  return Stops().stops.load();
}

void KQStartBackgroundThread(std::function<void()> Work) {
  KQArmExitHook();
  Reaper& r = Reap();
  std::unique_lock lock(r.mutex);
  JoinEnded(lock);
  // The thread hands its own handle over when its work is done: it waits for the handle to
  // be in place first.
  auto handle = std::make_shared<std::thread>();
  ++r.running;
  try {
    *handle = std::thread([handle, work = std::move(Work)]() mutable {
      tlBackgroundThread = true;
      RunWork(work);
      Reaper& reaper = Reap();
      std::lock_guard guard(reaper.mutex);
      reaper.ended.push_back(std::move(*handle));
      --reaper.running;
      reaper.changed.notify_all();
    });
  } catch (...) {
    --r.running;
    throw;
  }
}

namespace {

// Waits (serving Synchronize calls on the user-interface thread) until Busy, checked under the
// reaper's lock, no longer holds.
void WaitWhile(std::unique_lock<std::mutex>& Lock, const std::function<bool()>& Busy) {
  Reaper& r = Reap();
  const bool serve = IsMainThread();
  while (Busy()) {
    if (serve) {
      // A worker may be waiting in Synchronize for this very thread.
      Lock.unlock();
      CheckSynchronize();
      Lock.lock();
      r.changed.wait_for(Lock, std::chrono::milliseconds(5));
    } else {
      r.changed.wait(Lock);
    }
  }
}

// Stops and joins every TKQOwnedThread not joined yet but the caller's own.
void EndOwnedThreads() {
  Reaper& r = Reap();
  const std::thread::id me = std::this_thread::get_id();
  std::vector<std::shared_ptr<platform_detail::OwnedThread>> all;
  {
    std::lock_guard lock(r.mutex);
    for (auto& [key, t] : r.owned) all.push_back(t);
  }
  // All are asked first, so that they stop side by side.
  std::vector<std::shared_ptr<platform_detail::OwnedThread>> asked;
  for (auto& t : all) {
    std::lock_guard join(t->join);
    if (!t->thread.joinable() || t->thread.get_id() == me) continue;
    {
      std::lock_guard lock(r.mutex);
      if (Exempt(t->thread.get_id())) continue;
    }
    try {
      if (t->stop) t->stop();
    } catch (...) {
      // The thread is still waited for: its work ends by itself.
    }
    asked.push_back(t);
  }
  for (auto& t : asked) {
    {
      std::unique_lock lock(r.mutex);
      WaitWhile(lock, [&] { return !t->done; });
    }
    std::lock_guard join(t->join);
    if (t->thread.joinable()) t->thread.join();
  }
}

}  // namespace

TKQOwnedThread::~TKQOwnedThread() {
  Join();
}

void TKQOwnedThread::Start(std::function<void()> Work, std::function<void()> Stop) {
  if (s_) throw std::logic_error("TKQOwnedThread::Start: the thread before is not joined");
  KQArmExitHook();
  auto s = std::make_shared<platform_detail::OwnedThread>();
  s->stop = std::move(Stop);
  Reaper& r = Reap();
  {
    std::lock_guard lock(r.mutex);
    s->key = r.nextOwned++;
    r.owned[s->key] = s;
  }
  try {
    std::lock_guard join(s->join);
    // The state outlives the thread: the owner's Join waits for done before it lets go.
    s->thread = std::thread([t = s.get(), work = std::move(Work)]() mutable {
      RunWork(work);
      Reaper& reaper = Reap();
      std::lock_guard guard(reaper.mutex);
      t->done = true;
      reaper.changed.notify_all();
    });
  } catch (...) {
    std::lock_guard lock(r.mutex);
    r.owned.erase(s->key);
    throw;
  }
  s_ = std::move(s);
}

void TKQOwnedThread::Join() {
  if (!s_) return;
  const std::shared_ptr<platform_detail::OwnedThread> s = std::move(s_);
  Reaper& r = Reap();
  bool self;
  {
    std::lock_guard join(s->join);
    self = s->thread.get_id() == std::this_thread::get_id();
  }
  if (!self) {
    std::unique_lock lock(r.mutex);
    WaitWhile(lock, [&] { return !s->done; });
  }
  {
    std::lock_guard join(s->join);
    if (s->thread.joinable()) {
      if (self) {
        std::lock_guard lock(r.mutex);
        r.ended.push_back(std::move(s->thread));
      } else {
        s->thread.join();
      }
    }
  }
  std::lock_guard lock(r.mutex);
  r.owned.erase(s->key);
}

void KQJoinBackgroundThreads() {
  Reaper& r = Reap();
  std::unique_lock lock(r.mutex);
  const std::thread::id me = std::this_thread::get_id();
  WaitWhile(lock, [&] {
    // Nor for the threads inside exit().
    const int own = (tlBackgroundThread && !Exempt(me) ? 1 : 0) + r.exemptRunning;
    bool selfFreeing = false;
    for (TThread* t : r.live) {
      if (!t->FreeOnTerminate || t->ThreadID() == me || Exempt(t->ThreadID())) continue;
      t->Terminate();
      selfFreeing = true;
    }
    return r.running > own || selfFreeing;
  });
  JoinEnded(lock);
}

void KQJoinEndedThreads() {
  std::unique_lock lock(Reap().mutex);
  JoinEnded(lock);
}

bool CheckSynchronize(int TimeoutMs) {
  if (!IsMainThread()) {
    throw std::logic_error("CheckSynchronize must run on the user-interface thread");
  }
  // Another thread that ends the program asks for the end here (and that it stops here).
  platform_detail::TakeProgramEnd();
  SyncQueue& q = Queue();
  std::unique_lock lock(q.mutex);
  if (TimeoutMs > 0) {
    q.changed.wait_for(lock, std::chrono::milliseconds(TimeoutMs),
                       [&] { return !q.pending.empty(); });
  }
  // Only the calls queued by now: workers that keep synchronising must not hold us here.
  bool ran = false;
  for (size_t n = q.pending.size(); n > 0 && !q.pending.empty(); --n) {
    Request* r = q.pending.front();
    q.pending.pop_front();
    lock.unlock();
    try {
      r->method();
    } catch (...) {
      r->error = std::current_exception();
    }
    lock.lock();
    r->done = true;
    ran = true;
    q.changed.notify_all();
  }
  return ran;
}

void TThread::Synchronize(TThread* /*Thread*/, std::function<void()> Method) {
  if (!Method) return;
  if (IsMainThread()) {
    Method();
    return;
  }
  Request request{std::move(Method), nullptr, false};
  SyncQueue& q = Queue();
  {
    std::lock_guard lock(q.mutex);
    q.pending.push_back(&request);
    q.changed.notify_all();  // a WaitFor on the user-interface thread
  }
  platform_detail::WakeMainThread();  // the event loop
  {
    std::unique_lock lock(q.mutex);
    q.changed.wait(lock, [&] { return request.done; });
  }
  if (request.error) std::rethrow_exception(request.error);
}

TThread::TThread(bool CreateSuspended) : create_suspended_(CreateSuspended) {}

TThread::~TThread() {
  destroying_.store(true);
  if (!started_.load()) return;
  if (std::this_thread::get_id() == thread_id_.load()) {
    // FreeOnTerminate: the thread is joined later, once it has ended.
    Reaper& r = Reap();
    std::lock_guard guard(r.mutex);
    std::lock_guard lock(thread_mutex_);
    if (thread_.joinable()) r.ended.push_back(std::move(thread_));
    std::erase(r.live, this);
    r.changed.notify_all();
    return;
  }
  Terminate();
  Wait();
  // Joined: off the list that KQEndBackgroundThreads joins from.
  Reaper& r = Reap();
  std::lock_guard guard(r.mutex);
  std::erase(r.live, this);
}

void TThread::AfterConstruction() {
  if (!create_suspended_) Start();
}

void TThread::Start() {
  if (started_.exchange(true)) throw std::logic_error("TThread::Start: already started");
  KQArmExitHook();
  // Listed before it runs, so that KQJoinBackgroundThreads sees it from the start. The list's
  // lock is never taken inside this thread's own: a self-freeing thread's destructor takes them
  // the other way round.
  Reaper& r = Reap();
  {
    std::lock_guard guard(r.mutex);
    r.live.push_back(this);
  }
  std::exception_ptr failed;
  {
    std::lock_guard lock(thread_mutex_);
    try {
      thread_ = std::thread([this] { ThreadMain(); });
    } catch (...) {
      failed = std::current_exception();
    }
  }
  if (failed) {
    {
      std::lock_guard guard(r.mutex);
      std::erase(r.live, this);
    }
    started_.store(false);
    std::rethrow_exception(failed);
  }
}

int TThread::WaitFor() {
  if (!started_.load()) throw std::logic_error("TThread::WaitFor: the thread was never started");
  if (std::this_thread::get_id() == thread_id_.load()) {
    // After Execute this is a destructor run by FreeOnTerminate: nothing is left to wait for.
    if (finished_.load()) return static_cast<int>(ReturnValue);
    throw std::logic_error("TThread::WaitFor: a thread cannot wait for itself");
  }
  if (FreeOnTerminate) {
    throw std::logic_error("TThread::WaitFor: a FreeOnTerminate thread may be gone at any time");
  }
  Wait();
  return static_cast<int>(ReturnValue);
}

std::exception_ptr TThread::FatalException() const {
  SyncQueue& q = Queue();
  std::lock_guard lock(q.mutex);
  return fatal_;
}

void TThread::Wait() {
  SyncQueue& q = Queue();
  const bool serve = IsMainThread();
  {
    std::unique_lock lock(q.mutex);
    while (!done_) {
      if (serve && (!q.pending.empty() || gUiAsked.load())) {
        // The worker may be waiting for exactly this, or for the end it asked for in exit().
        lock.unlock();
        CheckSynchronize();
        lock.lock();
        continue;
      }
      q.changed.wait(lock);
    }
  }
  std::lock_guard lock(thread_mutex_);
  if (thread_.joinable()) thread_.join();
}

void TThread::ThreadMain() {
  thread_id_.store(std::this_thread::get_id());
  SyncQueue& q = Queue();

  try {
    Execute();
  } catch (...) {
    std::lock_guard lock(q.mutex);
    fatal_ = std::current_exception();
  }
  finished_.store(true);

  if (OnTerminate && !destroying_.load()) {
    try {
      // Checked again there: the destructor may have started meanwhile, and then the derived
      // object OnTerminate would look at is gone.
      Synchronize(this, [this] {
        if (!destroying_.load()) OnTerminate(this);
      });
    } catch (...) {
      std::lock_guard lock(q.mutex);
      if (!fatal_) fatal_ = std::current_exception();
    }
  }

  bool free_self;
  {
    Reaper& r = Reap();
    std::lock_guard guard(r.mutex);
    std::lock_guard lock(q.mutex);
    done_ = true;
    free_self = FreeOnTerminate && !destroying_.load();
    // Whoever waits for this thread joins it (the owner, or KQEndBackgroundThreads, which finds
    // it on the list until the owner's destructor takes it off); one that frees itself is handed
    // to the reaper by its destructor.
    q.changed.notify_all();
    r.changed.notify_all();
  }
  if (free_self) delete this;
}

void TThread::JoinDone(std::thread::id Self) {
  if (!done_ || thread_id_.load() == Self) return;
  std::lock_guard lock(thread_mutex_);
  if (thread_.joinable()) thread_.join();
}

void KQEndBackgroundThreads() {
  KQStopBackgroundWork();
  // The threads objects own (capture, playback, recording), whatever holds the objects.
  EndOwnedThreads();
  Reaper& r = Reap();
  const std::thread::id me = std::this_thread::get_id();
  {
    std::unique_lock lock(r.mutex);
    for (TThread* t : r.live) t->Terminate();
    // done_ is written under this lock too. The threads inside exit() are not waited for.
    WaitWhile(lock, [&] {
      const int own = (tlBackgroundThread && !Exempt(me) ? 1 : 0) + r.exemptRunning;
      if (r.running > own) return true;
      for (TThread* t : r.live) {
        const std::thread::id id = t->ThreadID();
        if (id != me && !Exempt(id) && (t->FreeOnTerminate || !t->done_)) return true;
      }
      return false;
    });
    JoinEnded(lock);
    // A thread at its end never takes this lock again: its owner may still be waiting to take
    // it off the list, and finds it joined.
    for (TThread* t : r.live)
      if (!Exempt(t->ThreadID())) t->JoinDone(me);
  }
  // What the joined work started on its way out (the page-making thread of a picture it was
  // still allocating) is stopped and joined too.
  KQStopBackgroundWork();
  EndOwnedThreads();
  platform_detail::EndGuiPooledThreads();
}

TKQJobScope::TKQJobScope(std::function<void()> End) : end_(std::move(End)), outer_(tlJobEnd) {
  tlJobEnd = &end_;
  // The passes done by now, not those begun: a job that begins while a pass is still on its way
  // to the job's owner may look at its owner's stop before that pass gets there, and the count
  // is then all that tells the job's work that it was stopped.
  if (tlJobDepth++ == 0) tlJobStops = Stops().finished.load();
}

TKQJobScope::~TKQJobScope() {
  tlJobEnd = static_cast<std::function<void()>*>(outer_);
  --tlJobDepth;
}

uint64_t KQJobStopBaseline() {
  return tlJobDepth > 0 ? tlJobStops : KQBackgroundStopCount();
}

namespace {

// Whether anything started the library's threads or its application: a program that never did
// has nothing to end.
std::atomic<bool> gArmed{false};
// The process that armed it: a child forked from it has none of its threads to end.
std::atomic<long> gArmedProcess{0};

// The end of the program, once: the thread whose exit() (or return from main) came first.
struct ProgramEnd {
  std::mutex mutex;
  std::condition_variable changed;
  std::thread::id ender;  // set once
  bool uiAsked = false;   // the user-interface thread is to run the end and stop
  bool uiTook = false;    // it has begun to
  bool done = false;      // the end has run: static objects may go
};

ProgramEnd& End() {
  static ProgramEnd& end = *new ProgramEnd;
  return end;
}

[[noreturn]] void WaitForTheProcessToGo() {
  ProgramEnd& e = End();
  std::unique_lock lock(e.mutex);
  for (;;) e.changed.wait(lock);
}

void RunEnd() {
  try {
    KQEndBackgroundThreads();
  } catch (...) {
  }
}

// On the user-interface thread, asked by a thread that ends the program: runs the end there
// (serving the Synchronize calls of the work it joins), then stays: nothing of the loop runs
// while static objects are destroyed.
[[noreturn]] void EndOnUserInterfaceThread() {
  RunEnd();
  ProgramEnd& e = End();
  {
    std::lock_guard lock(e.mutex);
    e.done = true;
    e.changed.notify_all();
  }
  WaitForTheProcessToGo();
}

// The first thread in exit() runs the end before anything of exit() itself runs; later ones,
// and the user-interface thread while another ends the program, stay where they are until the
// process goes. Called from another thread while the user-interface thread runs its loop, the
// end runs there.
void EndProgram() {
  if (!gArmed.load() || gArmedProcess.load() != ::syscall(SYS_getpid)) return;
  ProgramEnd& e = End();
  const std::thread::id me = std::this_thread::get_id();
  {
    std::lock_guard lock(e.mutex);
    // exit() again from inside the end, or the first thread's hook after its exit().
    if (e.ender == me) return;
  }
  // While an application exists its user-interface thread comes to CheckSynchronize: in its
  // loop, in the library's waits and in TThread::Wait. One that blocks elsewhere on this very
  // thread (joining it) would leave the end waiting.
  const bool askUi =
      !IsMainThread() && MainThreadID() != std::thread::id() && platform_detail::HostRunning();
  std::unique_lock lock(e.mutex);
  if (e.ender != std::thread::id()) {
    lock.unlock();
    ExemptCaller();
    lock.lock();
    if (IsMainThread() && e.uiAsked && !e.uiTook) {
      e.uiTook = true;
      gUiAsked.store(false);
      lock.unlock();
      EndOnUserInterfaceThread();
    }
    lock.unlock();
    WaitForTheProcessToGo();
  }
  e.ender = me;
  e.uiAsked = askUi;
  gUiAsked.store(askUi);
  lock.unlock();
  if (askUi) {
    {
      // Also a TThread::Wait on the user-interface thread.
      SyncQueue& q = Queue();
      std::lock_guard sync(q.mutex);
      q.changed.notify_all();
    }
    platform_detail::WakeMainThread();
  }
  ExemptCaller();
  if (askUi) {
    lock.lock();
    e.changed.wait(lock, [&] { return e.done; });
    return;
  }
  RunEnd();
  lock.lock();
  e.done = true;
  e.changed.notify_all();
}

// Lives on the process's first thread; its destructor runs as the first thing exit() does there
// (also after a return from main).
struct ExitGuard {
  ~ExitGuard() { EndProgram(); }
};

}  // namespace

namespace platform_detail {

void TakeProgramEnd() {
  if (!gUiAsked.load()) return;
  ProgramEnd& e = End();
  {
    std::lock_guard lock(e.mutex);
    if (!e.uiAsked || e.uiTook) return;
    e.uiTook = true;
    gUiAsked.store(false);
  }
  EndOnUserInterfaceThread();
}

}  // namespace platform_detail

// exit() from any thread reaches the end before the C library's exit runs a single handler or
// destroys a single static object, however late those were made: the handlers run in the
// reverse order of their registration, so no handler of ours could come first.
extern "C" KQ_API void exit(int Status) noexcept {
  EndProgram();
  using TExit = void (*)(int);
  static const TExit next = reinterpret_cast<TExit>(platform_detail::NextDefinition("exit"));
  if (next) next(Status);
  // Without the C library's exit, its streams are at least written out.
  std::fflush(nullptr);
  std::_Exit(Status);
}

void KQArmExitHook() {
  thread_local bool armed = false;
  if (armed) return;
  armed = true;
  long none = 0;
  gArmedProcess.compare_exchange_strong(none, ::syscall(SYS_getpid));
  gArmed.store(true);
  // A return from main whose thread never armed reaches the end through exit's handlers.
  static const bool registered = std::atexit([] { EndProgram(); }) == 0;
  (void)registered;
  // Threads' own destructors run as each of them ends: only the first thread's runs at exit.
  // The process id through syscall(): its own wrapper lies on a page of the C library that
  // nothing else at start-up touches.
  if (::syscall(SYS_gettid) == ::syscall(SYS_getpid)) {
    thread_local ExitGuard guard;
    (void)&guard;
  }
}
