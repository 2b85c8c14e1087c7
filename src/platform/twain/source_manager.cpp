/*
 * Keeps a TWAIN source manager's state in one process-wide record and answers triplets from it.
 * The manager is opened first, which builds a numbered session list; a source is then picked and
 * opened from that list, and from then on its Id routes the triplets sent to it. Sources answer by
 * posting notifications, which land either in the queue kept here or in the application's own
 * message loop, depending on the parent window. The small window table, memory blocks and
 * floating-point guard stand in for the system services that TWAIN code expects. Nothing here
 * locks, so calls must stay on one thread.
 */
#include "platform/twain/source_manager.h"

#include <cfenv>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "platform/sane_binding.h"
#include "platform/scanner_dialogs.h"
#include "platform/twain/sane_source.h"

// The guard object stores the environment as 64 raw bytes, so a larger fenv_t would be written
// past the end of that buffer.
static_assert(sizeof(std::fenv_t) <= 64, "floating-point environment does not fit");

// ---- queue and windows ---------------------------------------------------------

namespace {

struct WindowRec {
  std::string className, title;
  HWND parent = 0;
  bool enabled = true;
};

struct Globals {
  std::deque<TKQTwainMsg> queue;
  // Being in this map is what marks a window as the engine's own; notification routing and the
  // choice of who runs a dialog both depend on it.
  std::map<HWND, WindowRec> windows;
  // Far above the framework's window handles, which count up from 1.
  HWND nextWindow = HWND(0x7000) << 32;
  std::vector<std::shared_ptr<TKQTwainSource>> registered;
  // Sources of the open manager session, in list order; their Ids are 1-based.
  std::vector<std::shared_ptr<TKQTwainSource>> session;
  // Keyed by source Id. Shared ownership keeps an open source alive independently of the session
  // list.
  std::map<TW_UINT32, std::shared_ptr<TKQTwainSource>> open;
  // Index of the next source MSG_GETNEXT hands out; MSG_GETFIRST rewinds it.
  size_t walk = 0;
  bool dsmOpen = false;
  // Condition code of the manager's own last failure. Each source keeps its own in LastCC.
  TW_UINT16 dsmCC = TWCC_SUCCESS;
  TKQTwainUIHook uiHook;
  TKQTwainSelectHook selectHook;
  int loads = 0;
  bool scanners = true;
};

Globals& G() {
  static Globals g;
  return g;
}

}  // namespace

void KQTwainPostMessage(HWND Wnd, uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
  // A framework window (a modeless connection's control) gets it through the
  // application's own loop; the engine's hidden windows through its queue.
  if (Wnd && !G().windows.count(Wnd)) {
    PostMessage(Wnd, Msg, WParam, LParam);
    return;
  }
  G().queue.push_back({Wnd, Msg, WParam, LParam});
}

namespace {

// Runs the dialogs of sources enabled under a framework window: nobody
// waits in KQTwainGetMessage for them, the application's loop goes on.
class DialogPump final : public TMessageTarget {
 public:
  void WndProc(TMessage& Message) override {
    // The message carries the Id rather than a pointer, so a source closed before delivery is
    // simply not found. The shared pointer taken below keeps the source alive if its dialog closes
    // it.
    auto it = G().open.find(static_cast<TW_UINT32>(Message.WParam));
    if (it == G().open.end()) return;
    auto src = it->second;
    if (src->Enabled && src->ShowUI) src->RunUI();
  }
};

void RunDialogLater(TKQTwainSource* Source) {
  static DialogPump pump;
  PostMessage(pump.Handle(), WM_USER, Source->Id, 0);
}

}  // namespace

bool KQTwainPeekMessage(TKQTwainMsg& Msg) {
  if (G().queue.empty()) return false;
  Msg = G().queue.front();
  G().queue.pop_front();
  return true;
}

bool KQTwainGetMessage(TKQTwainMsg& Msg) {
  if (G().queue.empty()) {
    // Copy: a dialog may close its source.
    auto sources = G().open;
    // A dialog's answer is posted through Notify, so it reaches this queue only when the parent is
    // null or one of the engine's windows. Under a framework window the queue stays empty and the
    // call ends with WM_QUIT.
    for (auto& [id, src] : sources)
      if (src->Enabled && (src->ShowUI || src->UIOnly)) src->RunUI();
  }
  if (KQTwainPeekMessage(Msg)) return Msg.message != WM_QUIT;
  Msg = {0, WM_QUIT, 0, 0};
  return false;
}

void KQTwainDispatchMessage(const TKQTwainMsg&) {}

void KQTwainClearMessages() {
  G().queue.clear();
}

HWND KQTwainCreateWindow(const std::string& ClassName, const std::string& Title, HWND Parent) {
  HWND h = ++G().nextWindow;
  G().windows[h] = WindowRec{ClassName, Title, Parent, true};
  return h;
}

bool KQTwainDestroyWindow(HWND Wnd) {
  return G().windows.erase(Wnd) > 0;
}
bool KQTwainIsWindow(HWND Wnd) {
  return G().windows.count(Wnd) > 0;
}
int KQTwainWindowCount() {
  return static_cast<int>(G().windows.size());
}

bool KQTwainEnableWindow(HWND Wnd, bool Enable) {
  auto it = G().windows.find(Wnd);
  if (it == G().windows.end()) return false;
  // The result is the earlier disabled state, not success: disabling an enabled window returns
  // false, enabling it again returns true. An unknown window also gives false.
  bool was = !it->second.enabled;
  it->second.enabled = Enable;
  return was;
}

bool KQTwainIsWindowEnabled(HWND Wnd) {
  auto it = G().windows.find(Wnd);
  return it != G().windows.end() && it->second.enabled;
}

void* KQTwainDisableTaskWindows(HWND ActiveWindow) {
  // Only windows that were enabled go on the list, so one that was already disabled stays so after
  // the matching enable call. The caller owns the list and must hand it to
  // KQTwainEnableTaskWindows exactly once, which deletes it.
  auto* list = new std::vector<HWND>;
  for (auto& [h, w] : G().windows)
    if (h != ActiveWindow && w.enabled) {
      w.enabled = false;
      list->push_back(h);
    }
  return list;
}

void KQTwainEnableTaskWindows(void* List) {
  auto* list = static_cast<std::vector<HWND>*>(List);
  if (!list) return;
  // A window destroyed in the meantime is no longer in the table and is passed over.
  for (HWND h : *list) KQTwainEnableWindow(h, true);
  delete list;
}

// ---- movable memory --------------------------------------------------------------

namespace {
// A memory handle is the address of this record, not of the bytes, so data may be reached only
// through GlobalLock.
struct MemBlock {
  size_t size;
  int locks;
  std::unique_ptr<uint8_t[]> data;
};
}  // namespace

TW_HANDLE GlobalAlloc(uint32_t Flags, size_t Bytes) {
  auto* b = new (std::nothrow) MemBlock{Bytes, 0, nullptr};
  if (!b) return nullptr;
  // A zero-byte request still gets one byte of storage, while size keeps the 0 that was asked for.
  // Contents are uninitialised unless GMEM_ZEROINIT is given.
  b->data.reset(new (std::nothrow) uint8_t[Bytes ? Bytes : 1]);
  if (!b->data) {
    delete b;
    return nullptr;
  }
  if (Flags & GMEM_ZEROINIT) std::memset(b->data.get(), 0, Bytes);
  return b;
}

void* GlobalLock(TW_HANDLE Mem) {
  if (!Mem) return nullptr;
  auto* b = static_cast<MemBlock*>(Mem);
  // The bytes never move, so the pointer holds until GlobalFree; the count only feeds the result
  // of GlobalUnlock.
  ++b->locks;
  return b->data.get();
}

bool GlobalUnlock(TW_HANDLE Mem) {
  if (!Mem) return false;
  auto* b = static_cast<MemBlock*>(Mem);
  if (b->locks > 0) --b->locks;
  // True means still locked: after two locks the first unlock returns true and the second false,
  // so false is no sign of failure.
  return b->locks > 0;
}

size_t GlobalSize(TW_HANDLE Mem) {
  return Mem ? static_cast<MemBlock*>(Mem)->size : 0;
}

TW_HANDLE GlobalFree(TW_HANDLE Mem) {
  // Frees the block whatever its lock count; a null handle does nothing.
  delete static_cast<MemBlock*>(Mem);
  return nullptr;
}

TKQMaskedFloatingPoint::TKQMaskedFloatingPoint() {
  // Saves the environment, clears the exception flags and switches to non-stop mode in one step.
  std::feholdexcept(reinterpret_cast<std::fenv_t*>(saved_));
}

TKQMaskedFloatingPoint::~TKQMaskedFloatingPoint() {
  std::fesetenv(reinterpret_cast<std::fenv_t*>(saved_));
}

// ---- texts ---------------------------------------------------------------------

void KQTwainSetStr32(TW_STR32& Dest, const std::string& Text) {
  // Clearing the whole field first supplies the terminator, even when 32 characters are copied.
  std::memset(Dest, 0, sizeof(TW_STR32));
  std::memcpy(Dest, Text.data(), std::min<size_t>(Text.size(), 32));
}

std::string KQTwainStr32(const TW_STR32& Src) {
  return std::string(Src, strnlen(Src, 32));
}

std::string KQTwainSaneProductName(const std::string& Model, const std::string& Name) {
  std::string suffix = " (" + Name + ")";
  // The name "net:host" makes a suffix of 11 characters, leaving 21 for the model. From 29
  // characters on, a name's suffix fills all 32, so the name stands alone, cut if need be.
  if (suffix.size() >= 32) return Name.substr(0, 32);
  return Model.substr(0, 32 - suffix.size()) + suffix;
}

// ---- sources ---------------------------------------------------------------------

void KQTwainSetUIHook(TKQTwainUIHook Hook) {
  G().uiHook = std::move(Hook);
}
void KQTwainSetSelectHook(TKQTwainSelectHook Hook) {
  G().selectHook = std::move(Hook);
}

void TKQTwainSource::RunUI() {
  // A copy: the dialog's event loop may replace the hook.
  const TKQTwainUIHook hook = G().uiHook;
  const TKQTwainUIAction a = hook ? hook(Identity(), UIOnly) : Dialog();
  // The connection may have ended while the dialog was open.
  if (!Enabled) return;
  Notify(a == kqtuiScan ? MSG_XFERREADY : a == kqtuiOK ? MSG_CLOSEDSOK : MSG_CLOSEDSREQ);
  if (a == kqtuiScan) pending_ = 1;
}

bool TKQTwainSource::RunUILater() {
  // A null parent or one of the engine's windows is refused, because there KQTwainGetMessage runs
  // the dialog.
  if (!Enabled || !ShowUI || !Parent || G().windows.count(Parent)) return false;
  RunDialogLater(this);
  return true;
}

void TKQTwainSource::Notify(TW_UINT16 Message) {
  KQTwainPostMessage(Parent, KQ_WM_TWAINNOTIFY, Id, Message);
}

TW_UINT16 TKQTwainSource::ControlEntry(TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData,
                                       TW_UINT16& CC) {
  switch (DAT) {
    case DAT_USERINTERFACE: {
      auto* ui = static_cast<TW_USERINTERFACE*>(pData);
      if (MSG == MSG_ENABLEDS || MSG == MSG_ENABLEDSUIONLY) {
        if (Enabled || !ui) break;
        // These fields must be set before the notification below, which is addressed to Parent.
        Enabled = true;
        UIOnly = MSG == MSG_ENABLEDSUIONLY;
        ShowUI = ui->ShowUI != 0;
        Parent = reinterpret_cast<HWND>(ui->hParent);
        // Without a dialog the scan starts at once.
        if (!ShowUI && !UIOnly) {
          pending_ = 1;
          Notify(MSG_XFERREADY);
        } else if (Parent && !G().windows.count(Parent)) {
          RunDialogLater(this);
        }
        return TWRC_SUCCESS;
      }
      if (MSG == MSG_DISABLEDS) {
        if (!Enabled) break;
        Enabled = false;
        return TWRC_SUCCESS;
      }
      break;
    }
    case DAT_PENDINGXFERS: {
      auto* p = static_cast<TW_PENDINGXFERS*>(pData);
      if (!p) break;
      if (MSG == MSG_ENDXFER) {
        // The count is unsigned, so it must stop at 0 instead of wrapping to 65535. After a single
        // scan it goes from 1 to 0, which tells the application that nothing is left.
        if (pending_ > 0) --pending_;
      } else if (MSG == MSG_RESET) {
        pending_ = 0;
      } else if (MSG != MSG_GET) {
        break;
      }
      p->Count = pending_;
      p->Reserved = 0;
      return TWRC_SUCCESS;
    }
    case DAT_CUSTOMDSDATA: {
      auto* c = static_cast<TW_CUSTOMDSDATA*>(pData);
      if (!c) break;
      if (MSG == MSG_GET) {
        c->InfoLength = static_cast<TW_UINT32>(customData_.size());
        // The block passes to the application, which has to free it. Empty data still yields a
        // valid handle, because GlobalAlloc reserves at least one byte.
        c->hData = GlobalAlloc(GMEM_MOVEABLE, customData_.size());
        if (!c->hData) break;
        std::memcpy(GlobalLock(c->hData), customData_.data(), customData_.size());
        GlobalUnlock(c->hData);
        return TWRC_SUCCESS;
      }
      if (MSG == MSG_SET) {
        // The stated length is capped by the real block size: 100 stated for a 40-byte block
        // copies 40. A null handle has size 0 and locks to null, which empties the stored data.
        size_t n = std::min<size_t>(c->InfoLength, GlobalSize(c->hData));
        auto* p = static_cast<const char*>(GlobalLock(c->hData));
        customData_.assign(p ? p : "", p ? n : 0);
        GlobalUnlock(c->hData);
        return TWRC_SUCCESS;
      }
      break;
    }
    case DAT_EVENT: {
      auto* e = static_cast<TW_EVENT*>(pData);
      if (MSG != MSG_PROCESSEVENT || !e || !e->pEvent) break;
      auto* m = static_cast<TKQTwainMsg*>(e->pEvent);
      e->TWMessage = MSG_NULL;
      // Several sources can be open at once, so the Id must match too. A message not claimed goes
      // back with MSG_NULL for the application to handle itself.
      if (m->message != KQ_WM_TWAINNOTIFY || m->wParam != Id) return TWRC_NOTDSEVENT;
      e->TWMessage = static_cast<TW_UINT16>(m->lParam);
      return TWRC_DSEVENT;
    }
    case DAT_CAPABILITY:
      CC = TWCC_CAPUNSUPPORTED;
      return TWRC_FAILURE;
    default:
      break;
  }
  // Every case left by break ends here, so a null argument or a call in the wrong state also
  // reports a bad protocol.
  CC = TWCC_BADPROTOCOL;
  return TWRC_FAILURE;
}

namespace {

TW_UINT16 Fail(TW_UINT16 cc) {
  G().dsmCC = cc;
  return TWRC_FAILURE;
}

void FillIdentity(TW_IDENTITY* out, size_t index) {
  TW_IDENTITY id = G().session[index]->Identity();
  id.Id = static_cast<TW_UINT32>(index + 1);
  *out = id;
}

TW_UINT16 OpenManager() {
  Globals& g = G();
  if (g.dsmOpen) return Fail(TWCC_SEQERROR);
  g.session.clear();
  // Scanners come first, so with two of them the first registered source gets Id 3. Registered
  // sources outlive the session and are renumbered at each opening.
  if (g.scanners)
    for (auto& d : KQSaneDevices()) g.session.push_back(KQTwainNewSaneSource(d));
  for (auto& s : g.registered) g.session.push_back(s);
  for (size_t i = 0; i < g.session.size(); ++i) g.session[i]->Id = static_cast<TW_UINT32>(i + 1);
  g.dsmOpen = true;
  return TWRC_SUCCESS;
}

TW_UINT16 CloseManager() {
  Globals& g = G();
  // Every source must be closed before the manager can be.
  if (!g.dsmOpen || !g.open.empty()) return Fail(TWCC_SEQERROR);
  g.session.clear();
  g.dsmOpen = false;
  return TWRC_SUCCESS;
}

TW_UINT16 IdentityTriplet(TW_UINT16 MSG, TW_IDENTITY* id) {
  Globals& g = G();
  if (!g.dsmOpen) return Fail(TWCC_SEQERROR);
  if (!id) return Fail(TWCC_BADVALUE);
  switch (MSG) {
    case MSG_GETFIRST:
      g.walk = 0;
      [[fallthrough]];
    case MSG_GETNEXT:
      // Running off the list is not a failure, so the condition code is left alone.
      if (g.walk >= g.session.size()) return TWRC_ENDOFLIST;
      FillIdentity(id, g.walk++);
      return TWRC_SUCCESS;
    case MSG_GETDEFAULT:
      if (g.session.empty()) return Fail(TWCC_NODS);
      FillIdentity(id, 0);
      return TWRC_SUCCESS;
    case MSG_USERSELECT: {
      if (g.session.empty()) return Fail(TWCC_NODS);
      // The session may change while the dialog's loop runs: keep it.
      const auto session = g.session;
      int pick = 0;
      if (const TKQTwainSelectHook hook = g.selectHook) {
        pick = hook(0);
      } else {
        std::vector<TKQDeviceChoice> choices;
        // The kind of a source is not told: the list judges by the name.
        for (auto& src : session)
          choices.push_back({KQTwainStr32(src->Identity().ProductName), kqdkUnknown});
        pick = KQRunDeviceListDialog(choices, 0);
      }
      // If the manager was closed during the dialog, the list is empty and the chosen index no
      // longer means anything.
      if (g.session.size() != session.size()) return Fail(TWCC_SEQERROR);
      if (pick < 0 || static_cast<size_t>(pick) >= g.session.size()) return TWRC_CANCEL;
      FillIdentity(id, static_cast<size_t>(pick));
      return TWRC_SUCCESS;
    }
    case MSG_OPENDS: {
      // Id 0 or an unknown product name: the default source.
      size_t idx = 0;
      std::string want = KQTwainStr32(id->ProductName);
      if (g.session.empty()) return Fail(TWCC_NODS);
      // Only the product name is compared, and the first of several equal names wins.
      for (size_t i = 0; i < g.session.size(); ++i)
        if (!want.empty() && KQTwainStr32(g.session[i]->Identity().ProductName) == want) {
          idx = i;
          break;
        }
      auto src = g.session[idx];
      if (g.open.count(src->Id)) return Fail(TWCC_SEQERROR);
      if (!src->Open()) return Fail(TWCC_OPERATIONERROR);
      src->Enabled = false;
      g.open[src->Id] = src;
      // Returns the Id under which the source was just stored; the caller must pass it in every
      // later call to this source.
      FillIdentity(id, idx);
      return TWRC_SUCCESS;
    }
    case MSG_CLOSEDS: {
      // A copy, because the identity is packed and the map lookup takes its key by reference.
      const TW_UINT32 closeId = id->Id;
      auto it = g.open.find(closeId);
      if (it == g.open.end()) return Fail(TWCC_NODS);
      it->second->Enabled = false;
      it->second->Close();
      g.open.erase(it);
      return TWRC_SUCCESS;
    }
    default:
      return Fail(TWCC_BADPROTOCOL);
  }
}

}  // namespace

void KQTwainRegisterSource(std::shared_ptr<TKQTwainSource> Source) {
  if (Source) G().registered.push_back(std::move(Source));
}

void KQTwainClearRegisteredSources() {
  G().registered.clear();
}

void KQTwainSetScannersListed(bool Listed) {
  G().scanners = Listed;
}

TW_UINT16 KQTwainDSMEntry(TW_IDENTITY* pOrigin, TW_IDENTITY* pDest, TW_UINT32 DG, TW_UINT16 DAT,
                          TW_UINT16 MSG, TW_MEMREF pData) {
  Globals& g = G();
  if (!pOrigin) return Fail(TWCC_BADVALUE);
  if (pDest) {
    const TW_UINT32 destId = pDest->Id;  // packed: no reference to it
    auto it = g.open.find(destId);
    if (it == g.open.end()) return Fail(TWCC_BADDEST);
    auto src = it->second;  // the source may close itself during the call
    if (DG == DG_CONTROL && DAT == DAT_STATUS && MSG == MSG_GET) {
      auto* st = static_cast<TW_STATUS*>(pData);
      if (!st) return TWRC_FAILURE;
      st->ConditionCode = src->LastCC;
      st->Reserved = 0;
      // Reading the code clears it, so a second status request reports success.
      src->LastCC = TWCC_SUCCESS;
      return TWRC_SUCCESS;
    }
    TW_UINT16 cc = TWCC_SUCCESS;
    TW_UINT16 rc = src->Entry(DG, DAT, MSG, pData, cc);
    // Each call replaces the code, so a failure must be queried before the next triplet to the
    // same source.
    src->LastCC = rc == TWRC_FAILURE ? cc : TWCC_SUCCESS;
    return rc;
  }
  if (DG != DG_CONTROL) return Fail(TWCC_BADPROTOCOL);
  switch (DAT) {
    case DAT_PARENT:
      if (MSG == MSG_OPENDSM) return OpenManager();
      if (MSG == MSG_CLOSEDSM) return CloseManager();
      return Fail(TWCC_BADPROTOCOL);
    case DAT_IDENTITY:
      return IdentityTriplet(MSG, static_cast<TW_IDENTITY*>(pData));
    case DAT_STATUS: {
      auto* st = static_cast<TW_STATUS*>(pData);
      if (!st || MSG != MSG_GET) return TWRC_FAILURE;
      st->ConditionCode = g.dsmCC;
      st->Reserved = 0;
      g.dsmCC = TWCC_SUCCESS;
      return TWRC_SUCCESS;
    }
    default:
      return Fail(TWCC_BADPROTOCOL);
  }
}

bool KQTwainLoadSourceManager(uintptr_t& Handle, DSMENTRYPROC& Entry) {
  Handle = 0;
  Entry = nullptr;
  if (!KQSaneLoad()) return false;
  // Counting up before use makes the handle non-zero and different for each load.
  Handle = static_cast<uintptr_t>(++G().loads);
  Entry = &KQTwainDSMEntry;
  return true;
}

void KQTwainUnloadSourceManager(uintptr_t Handle) {
  if (!Handle) return;
  Globals& g = G();
  // Closes whatever is still open, without the order CloseManager insists on. Registered sources,
  // hooks, windows and queued messages are kept for the next load.
  for (auto& [id, s] : g.open) s->Close();
  g.open.clear();
  g.session.clear();
  g.dsmOpen = false;
}
