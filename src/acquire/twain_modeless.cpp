/*
 * Runs modeless connections, tying the life of each connection record to a hidden proxy control.
 * Opening builds the record, then the proxy whose window the manager and source are given, and
 * climbs from loading the manager to enabling the source. Messages reaching the proxy go to the
 * engine's hook first. Every way of ending leads to _KQTWAINAcquireClose, which walks the steps
 * back down, frees the record and calls the close callback. A registry of live proxies tells
 * whether a stored proxy pointer may still be used.
 */
#include "acquire/twain_modeless.h"

#include <cstdint>
#include <set>
#include <string>

#include "acquire/twain_log.h"
#include "core/settings.h"
#include "platform/messages.h"
#include "platform/twain/source_manager.h"

namespace {

// Filled by the proxy's constructor and emptied by its destructor, so a pointer can be looked up
// here without being dereferenced.
std::set<TKQProxyWin*>& LiveProxies() {
  static std::set<TKQProxyWin*> live;
  return live;
}

// Frees proxy controls after the window procedure that asked for it has
// returned: a control must not be destroyed while its own handler runs.
class ProxyReaper final : public TMessageTarget {
 public:
  void WndProc(TMessage& Message) override {
    auto* proxy = reinterpret_cast<TKQProxyWin*>(Message.LParam);
    // The proxy may have been destroyed, for instance with its parent window, while the message
    // was queued; the lookup then makes this a no-op.
    if (LiveProxies().count(proxy)) delete proxy;
  }
};

ProxyReaper& Reaper() {
  static ProxyReaper reaper;
  return reaper;
}

// A connection record as the log names it: its address in decimal.
std::string Address(const void* p) {
  return std::to_string(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

TKQProxyWin::TKQProxyWin(TComponent* AOwner, pgrec xgrec) : TWinControl(AOwner), grec(xgrec) {
  LiveProxies().insert(this);
}

TKQProxyWin::~TKQProxyWin() {
  LiveProxies().erase(this);
  if (grec) _KQTWAINAcquireClose(grec);
}

void TKQProxyWin::WndProc(TMessage& Message) {
  KQTW_Log("TKQProxyWin.WndProc. Msg=" + std::to_string(Message.Msg) +
           (grec ? " grec=" + Address(grec) + " state=" + std::to_string(grec->nState)
                 : std::string(" grec no assigned!")));
  // A counter rather than a flag, because handling a message can re-enter this procedure; the
  // proxy counts as free only when the outermost call has left.
  ++inWndProc_;
  bool claimed = false;
  // Below state 5 the source is not enabled, so messages take the control's normal path.
  if (grec && grec->nState >= 5) {
    TKQTwainMsg m{Handle(), Message.Msg, Message.WParam, Message.LParam};
    claimed = KQTW_MessageHook(grec, &m);
  }
  --inWndProc_;
  if (!claimed) TWinControl::WndProc(Message);
}

// Called by the engine's hook when the source closes a modeless connection.
void KQTW_ReleaseProxy(pgrec g) {
  auto* proxy = static_cast<TKQProxyWin*>(g->ProxyWin);
  if (!proxy || !LiveProxies().count(proxy)) return;
  // Inside the window procedure the deletion is posted instead, since WndProc still uses the
  // object after the hook returns.
  if (proxy->inWndProc_ > 0)
    PostMessage(Reaper().Handle(), WM_USER, 0, reinterpret_cast<intptr_t>(proxy));
  else
    delete proxy;
}

pgrec KQTWAINAcquireOpen(TKQTwainParams* TWParams, TKQTwainShared* TwainShared,
                         TIOParamsVals* IOParams, bool NativePixelFormat, TWinControl* Parent,
                         TKQMultiCallBack MultiCallBack, TKQTWCloseCallBack CloseCallBack) {
  // The cache is read (by a connection of its own) before this one opens the source.
  if (TWParams && !TWParams->CapabilitiesValid()) TWParams->CheckCapabilities();
  auto* g = new tgrec;
  KQTW_InitConnection(g);
  g->transferdone = g->closedsok = g->modal = false;
  g->TWParams = TWParams;
  g->bHideUI = TWParams ? !TWParams->VisibleDialog() : true;
  g->NativePixelFormat = NativePixelFormat;
  g->PTwainShared = TwainShared;
  g->IOParams = IOParams;
  // File transfer wins when both options are set; buffered is looked at only without it.
  g->TransferMode = !TWParams                      ? tmNative
                    : TWParams->FileTransfer()     ? tmFile
                    : TWParams->BufferedTransfer() ? tmBuffered
                                                   : tmNative;
  g->MultiCallBack = std::move(MultiCallBack);
  g->fclosecallback = std::move(CloseCallBack);
  g->Progress = nullptr;
  g->gmulti = true;
  KQTW_SetAppIdentity(g);
  g->nErrDetail = ED_NONE;
  auto* proxy = new TKQProxyWin(Parent, g);
  g->ProxyWin = proxy;
  proxy->SetParent(Parent);
  const HWND wnd = proxy->Handle();
  bool loaded = false, managerOpen = false, sourceOpen = false;
  // Evaluation stops at the first failure, and each flag records a step that succeeded. If the
  // manager loads but does not open, only loaded is true and the cleanup below just unloads it.
  bool ok = TWParams && (loaded = KQTW_LoadSourceManager(g)) &&
            (managerOpen = KQTW_OpenSourceManager(g, wnd)) && (sourceOpen = KQTW_OpenSource(g));
  if (ok) {
    KQTW_SetCapabilities(g);
    ok = KQTW_EnableSource(g, wnd);
  }
  if (ok) {
    KQTW_Log("KQTWAINAcquireOpen : result=  " + Address(g));
    return g;
  }
  if (sourceOpen) KQTW_CloseSource(g);
  if (managerOpen) KQTW_CloseSourceManager(g, wnd);
  if (loaded) KQTW_UnloadSourceManager(g, GlobalSettings().ReleaseTwainResources());
  // The proxy's destruction frees the record and calls the close callback.
  delete proxy;
  return nullptr;
}

void KQTWAINAcquireClose(pgrec& g) {
  KQTW_Log("KQTWAINAcquireClose : begin");
  if (g) {
    auto* proxy = static_cast<TKQProxyWin*>(g->ProxyWin);
    if (proxy && LiveProxies().count(proxy)) {
      KQTW_ReleaseProxy(g);
    } else {
      _KQTWAINAcquireClose(g);
    }
  }
  g = nullptr;
  KQTW_Log("KQTWAINAcquireClose : end");
}

void _KQTWAINAcquireClose(pgrec& g) {
  KQTW_Log("_KQTWAINAcquireClose : begin");
  if (!g) return;
  // Both references to the record are cleared before the teardown, so a proxy destroyed during or
  // after it finds no record and cannot close the connection twice.
  pgrec rec = g;
  g = nullptr;
  if (auto* proxy = static_cast<TKQProxyWin*>(rec->ProxyWin)) proxy->grec = nullptr;
  KQTW_DisableSource(rec);
  KQTW_CloseSource(rec);
  KQTW_CloseSourceManager(rec, rec->hwndSM);
  // Always unloaded: a modeless connection keeps nothing for the next one.
  KQTW_UnloadSourceManager(rec, true);
  // Moved out first because the callback must outlive the record: it runs when the connection is
  // completely gone.
  TKQTWCloseCallBack callback = std::move(rec->fclosecallback);
  delete rec;
  if (callback) callback();
  KQTW_Log("_KQTWAINAcquireClose : end");
}
