#pragma once

// The user-interface thread's event loop, between the message queue and
// the host that runs it; not for use outside src/platform/.
//
// Posted messages, timers and wake-ups are kept by the library itself
// (messages.cpp), so that a program runs its loop without any windowing
// library. When the windowing host is bound (the first time a window, a
// dialog or another service of it is needed) its own loop takes over: a
// driver that the host hands in delivers what is queued from inside the
// host's loop, in the order it was queued, and the running timers move to
// it. Both sides see only these two classes of plain virtual functions, so
// a driver may live in a module bound at run time.

namespace platform_loop {

// What the library serves to a driver; every call on the user-interface thread.
class TLoopServices {
 public:
  // The oldest posted message not yet delivered, if any (one for each Posted call).
  virtual void DeliverPosted() = 0;
  // A timer the driver started with StartTimer ticked.
  virtual void TimerTicked(int DriverId) = 0;
  // Runs the calls other threads queued with TThread::Synchronize.
  virtual void Synchronize() = 0;

 protected:
  ~TLoopServices() = default;
};

// A host's loop, handed to BindLoopDriver.
class TLoopDriver {
 public:
  virtual ~TLoopDriver() = default;
  // Any thread: a message was queued; call DeliverPosted once for it, from the loop.
  virtual void Posted() = 0;
  // Any thread: call Synchronize soon, from the loop.
  virtual void Wake() = 0;
  // User-interface thread: a repeating timer (an id other than 0) whose ticks reach
  // TimerTicked; Precise asks for ticks no later than due.
  virtual int StartTimer(int IntervalMs, bool Precise) = 0;
  virtual void StopTimer(int DriverId) = 0;
  // User-interface thread: handles what is pending; with Wait, first waits until something
  // arrives when nothing is pending.
  virtual void Process(bool Wait) = 0;
};

}  // namespace platform_loop
