#pragma once

#include <cstdint>
#include <thread>

#include "base/export.h"

// A window handle; 0 means none. Handles are never reused within a process, so a message for a
// destroyed target can never reach a newer one.
using HWND = uint64_t;

// First message number free for a program's own use.
constexpr uint32_t WM_USER = 0x0400;

struct KQ_API TMessage {
  uint32_t Msg;
  uintptr_t WParam;
  intptr_t LParam;
  intptr_t Result;
};

// Receives messages by handle. Targets belong to the user-interface thread: create them anywhere,
// but destroy them there (or while no message can be in delivery), because delivery looks the
// handle up and then calls WndProc without a lock.
class KQ_API TMessageTarget {
 public:
  TMessageTarget();
  TMessageTarget(const TMessageTarget&) = delete;
  TMessageTarget& operator=(const TMessageTarget&) = delete;
  virtual ~TMessageTarget();

  HWND Handle() const { return handle_; }

  // Called on the user-interface thread. The default ignores the message.
  virtual void WndProc(TMessage& Message);

 private:
  HWND handle_;
};

// Any thread. Queues the message for delivery on the user-interface thread's event loop, exactly
// once, unless the target is destroyed first (then it is dropped). Returns false when Wnd is not
// a live target or no application runs. What WndProc throws goes to Application->OnException.
KQ_API bool PostMessage(HWND Wnd, uint32_t Msg, uintptr_t WParam, intptr_t LParam);

// Any thread. Drops every message Msg with LParam that is queued for Wnd and not yet delivered,
// so that a sender about to be freed leaves no message naming it behind.
KQ_API void RemovePostedMessages(HWND Wnd, uint32_t Msg, intptr_t LParam);

// Calls WndProc on the user-interface thread and returns Message.Result; what WndProc throws
// reaches the caller. From another thread it waits until the user-interface thread runs it
// (from its event loop, ProcessMessages, CheckSynchronize or TThread::WaitFor). Returns 0 when
// Wnd is not a live target, or when called off that thread with no application running.
KQ_API intptr_t SendMessage(HWND Wnd, uint32_t Msg, uintptr_t WParam, intptr_t LParam);

// The user-interface thread: the one that constructed the TApplication, or before that the one
// that ran static initialisation.
KQ_API std::thread::id MainThreadID();
KQ_API bool IsMainThread();
