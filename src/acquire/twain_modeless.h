#pragma once

// A modeless scanner connection: the source stays enabled while the
// application's own message loop runs, and every image it transfers goes
// to the multi-image callback. A hidden child control placed in the
// caller's window receives the source's messages and owns the connection:
// destroying it (directly, through KQTWAINAcquireClose, when the source asks
// to close, or with the caller's window) ends the connection, unloads the
// manager and calls the close callback exactly once. User-interface thread
// only; the engine's one-call guard is not involved.

#include "acquire/twain_engine.h"
#include "platform/controls.h"

class TKQProxyWin final : public TWinControl {
 public:
  TKQProxyWin(TComponent* AOwner, pgrec xgrec);
  ~TKQProxyWin() override;
  void WndProc(TMessage& Message) override;

  pgrec grec = nullptr;

 private:
  friend void KQTW_ReleaseProxy(pgrec g);
  int inWndProc_ = 0;
};

// The new connection, or nullptr when the source could not be opened and
// enabled (the close callback has run then). CloseCallBack must be given.
pgrec KQTWAINAcquireOpen(TKQTwainParams* TWParams, TKQTwainShared* TwainShared,
                         TIOParamsVals* IOParams, bool NativePixelFormat, TWinControl* Parent,
                         TKQMultiCallBack MultiCallBack, TKQTWCloseCallBack CloseCallBack);
// Ends the connection; g is nullptr afterwards.
void KQTWAINAcquireClose(pgrec& g);
// The complete close that the proxy control's destruction runs.
void _KQTWAINAcquireClose(pgrec& g);
