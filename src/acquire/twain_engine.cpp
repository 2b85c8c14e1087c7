/*
 * Drives a TWAIN connection through the states held in nState: 1 nothing loaded, 2 source manager
 * loaded, 3 manager open, 4 source open, 5 source enabled, 6 and 7 transfer pending or running.
 * Opening steps climb one state and closing steps undo them in reverse order. Requests go out
 * through KQTW_DS and KQTW_Mgr, which leave the return code in g->rc for callers needing more than
 * true or false. Once a source is enabled, window messages pass through KQTW_MessageHook, where
 * its transfer and close requests arrive. TKQTwainShared carries the library handle and proxy
 * window between connections.
 */
#include "acquire/twain_engine.h"

#include <cstring>
#include <exception>

#include "acquire/twain_log.h"
#include "core/bitmap.h"
#include "core/settings.h"
#include "platform/twain/source_manager.h"
#include "proc/point_ops.h"

namespace {

// Indexed directly by condition code, so an entry's position is its meaning. The nullptr entries
// hold the places of codes 7 and 8, which have no text; removing them would shift each later
// message.
const char* kErrorTexts[] = {
    "Operation worked.",
    "General failure. Unload Source immediately.",
    "Not enough memory to complete operation.",
    "Source Manager unable to find the specified Source.",
    "Source is connected to maximum supported number of applications.",
    "Source or Source Manager reported an error to the user and handled the error; no application "
    "action required.",
    "Capability not supported by Source or operation (get, set) is not supported on capability, or "
    "capability had dependencies on other capabilities and cannot be operated upon at this time",
    nullptr,
    nullptr,
    "Unrecognized operation triplet.",
    "Data parameter out of supported range.",
    "Illegal operation for current Source Manager Source state.",
    "Unknown destination in DSM_Entry.",
    "Capability not supported by Source.",
    "Operation not supported on capability.",
    "Capability has dependencies on other capabilities and cannot be operated upon at this time.",
    "File System operation is denied (file is protected).",
    "Operation failed because file already exists.",
    "File not found.",
    "Operation failed because directory is not empty.",
    "Transfer failed because of a feeder error",
    "Transfer failed because of a feeder error",
};

std::string TwBool(bool b) {
  return b ? "-1" : "0";
}

// The one-connection guard: set for the life of a public call, cleared on
// every way out.
class Guard {
 public:
  // A nested guard finds the flag already up, so entered_ stays false and its destructor leaves
  // the flag to the outer call that owns it.
  Guard() : entered_(!GlobalSettings().IsInsideTwain()) {
    if (entered_) GlobalSettings().SetIsInsideTwain(true);
  }
  ~Guard() {
    if (entered_) GlobalSettings().SetIsInsideTwain(false);
  }
  bool Entered() const { return entered_; }

 private:
  bool entered_;
};

// Decides how far teardown goes: true unloads the shared library and destroys the proxy window,
// false keeps both for the next connection.
bool Release() {
  return GlobalSettings().ReleaseTwainResources();
}

// Stores a failing return code and its text in the parameters.
void StoreError(pgrec g, const char* who, bool toSource) {
  // Connections started without parameters, such as the source list, have nowhere to keep the
  // error, so the status query is skipped too.
  if (!g->TWParams) return;
  g->TWParams->LastError = g->rc;
  // The condition code names what went wrong; the return code alone says little.
  TW_STATUS st{};
  TW_UINT16 rc;
  {
    TKQMaskedFloatingPoint fp;
    // Calls the entry point directly instead of KQTW_DS or KQTW_Mgr: those would overwrite g->rc,
    // which the caller still has to test, and would come back here if the status query failed as
    // well.
    rc = g->DSM_Entry(&g->AppId, toSource ? &g->SourceId : nullptr, DG_CONTROL, DAT_STATUS, MSG_GET,
                      &st);
  }
  // When the status query itself fails, st holds nothing usable, so the general failure text
  // stands in.
  g->TWParams->LastErrorStr = KQTW_ErrorText(rc == TWRC_SUCCESS ? st.ConditionCode : TWCC_BUMMER);
  KQTW_Log(std::string(who) + " : " + g->TWParams->LastErrorStr);
}

}  // namespace

// Codes outside the table and codes with a null entry both get the numbered fallback: 11 gives the
// illegal-operation text, while 7, 22 and -1 give "Unknown Condition 7", "Unknown Condition 22"
// and "Unknown Condition -1".
std::string KQTW_ErrorText(int32_t Code) {
  constexpr int32_t n = static_cast<int32_t>(sizeof kErrorTexts / sizeof kErrorTexts[0]);
  if (Code >= 0 && Code < n && kErrorTexts[Code]) return kErrorTexts[Code];
  return "Unknown Condition " + std::to_string(Code);
}

// Puts the record in state 1 with no parameters attached, so it has to run before TWParams is
// assigned. The blank identity strings remain in use for connections that do not go through
// KQTW_SetAppIdentity.
void KQTW_InitConnection(pgrec g) {
  g->actwnd = 0;
  g->fAborting = false;
  g->nState = 1;
  g->TWParams = nullptr;
  g->BWToInvert = g->sending = g->uionly = g->NativePixelFormat = false;
  g->fWindowList = nullptr;
  g->nErrDetail = ED_NONE;
  std::memset(&g->AppId, 0, sizeof g->AppId);
  g->AppId.Version.MajorNum = 1;
  g->AppId.Version.MinorNum = 0;
  g->AppId.Version.Language = 65535;
  g->AppId.Version.Country = 1;
  KQTwainSetStr32(g->AppId.Version.Info, " ");
  g->AppId.ProtocolMajor = 1;
  g->AppId.ProtocolMinor = 9;
  g->AppId.SupportedGroups = DG_CONTROL | DG_IMAGE;
  KQTwainSetStr32(g->AppId.Manufacturer, " ");
  KQTwainSetStr32(g->AppId.ProductFamily, " ");
  KQTwainSetStr32(g->AppId.ProductName, " ");
}

// Must run before the manager is opened, because AppId is passed along with each request from then
// on.
void KQTW_SetAppIdentity(pgrec g) {
  TKQTwainParams* p = g->TWParams;
  if (!p) return;
  KQTwainSetStr32(g->AppId.Version.Info, p->AppVersionInfo());
  KQTwainSetStr32(g->AppId.Manufacturer, p->AppManufacturer());
  KQTwainSetStr32(g->AppId.ProductFamily, p->AppProductFamily());
  KQTwainSetStr32(g->AppId.ProductName, p->AppProductName());
  g->AppId.Version.Language = p->Language();
  g->AppId.Version.Country = p->Country();
}

bool KQTW_LoadSourceManager(pgrec g) {
  KQTW_Log("KQTW_LoadSourceManager");
  if (g->nState > 1) {
    KQTW_Log("  KQTW_LoadSourceManager : already loaded");
    return true;
  }
  TKQTwainShared* sh = g->PTwainShared;
  // A library loaded by an earlier connection is borrowed through the shared record, which takes
  // this connection straight from state 1 to 2 without loading again.
  if (sh && sh->hDSMLib) {
    g->hDSMLib = sh->hDSMLib;
    g->DSM_Entry = sh->DSM_Entry;
    g->nState = 2;
    return true;
  }
  if (KQTwainLoadSourceManager(g->hDSMLib, g->DSM_Entry)) {
    g->nState = 2;
    KQTW_Log("  KQTW_LoadSourceManager : Load OK");
  }
  if (sh) {
    sh->hDSMLib = g->hDSMLib;
    sh->DSM_Entry = g->DSM_Entry;
  }
  return g->nState > 1;
}

// With force and a shared library, the library is really unloaded whatever nState says, so the
// manager must be closed by then. Otherwise a connection in state 2 merely drops its own copies of
// the handle and entry point, and the shared record keeps them for the next
// KQTW_LoadSourceManager.
bool KQTW_UnloadSourceManager(pgrec g, bool force) {
  KQTW_Log("KQTW_UnloadSourceManager");
  TKQTwainShared* sh = g->PTwainShared;
  if (force && sh && sh->hDSMLib) {
    KQTwainUnloadSourceManager(sh->hDSMLib);
    sh->hDSMLib = 0;
    sh->DSM_Entry = nullptr;
    g->hDSMLib = 0;
    g->DSM_Entry = nullptr;
    g->nState = 1;
    KQTW_Log("  KQTW_UnloadSourceManager : Unload OK");
  } else if (g->nState == 2) {
    g->hDSMLib = 0;
    g->DSM_Entry = nullptr;
    g->nState = 1;
    KQTW_Log("  KQTW_UnloadSourceManager not Unloaded, for future uses");
  }
  return g->nState == 1;
}

HWND CreateProxyWindow(pgrec g) {
  KQTW_Log("CreateProxyWindow");
  TKQTwainShared* sh = g->PTwainShared;
  // The stored handle is checked as well as tested for zero, since the window may have been
  // destroyed since it was recorded.
  if (sh && sh->hproxy && KQTwainIsWindow(sh->hproxy)) {
    KQTW_Log("  CreateProxyWindow : already created");
    return sh->hproxy;
  }
  HWND w = KQTwainCreateWindow("STATIC", "Acquire Proxy", g->callwnd);
  if (sh) sh->hproxy = w;
  KQTW_Log("  CreateProxyWindow : created");
  return w;
}

void DestroyProxyWindow(HWND w, pgrec g, bool force) {
  KQTW_Log("DestroyProxyWindow");
  if (force) {
    if (w && KQTwainIsWindow(w)) KQTwainDestroyWindow(w);
    // Clears the shared handle only if it names this window, so a proxy belonging to another
    // connection stays recorded.
    if (g->PTwainShared && g->PTwainShared->hproxy == w) g->PTwainShared->hproxy = 0;
    KQTW_Log("  DestroyProxyWindow : destroyed");
  } else {
    KQTW_Log("  DestroyProxyWindow : not destroyed, for future uses");
  }
}

// Sends a request to the open source. Only TWRC_SUCCESS gives true; callers that accept other
// codes, such as TWRC_CHECKSTATUS or TWRC_DSEVENT, read g->rc afterwards. The code is preset to
// TWRC_FAILURE, so a missing entry point or an exception thrown by the source also reads as a
// failure.
bool KQTW_DS(pgrec g, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData) {
  g->rc = TWRC_FAILURE;
  if (!g->DSM_Entry) return false;
  try {
    {
      TKQMaskedFloatingPoint fp;
      g->rc = static_cast<int16_t>(g->DSM_Entry(&g->AppId, &g->SourceId, DG, DAT, MSG, pData));
    }
    // Event requests normally answer TWRC_DSEVENT or TWRC_NOTDSEVENT, neither of which is success.
    // Without the exception, ordinary window messages would overwrite the stored error.
    if (g->rc != TWRC_SUCCESS && DAT != DAT_EVENT) StoreError(g, "KQTW_DS", true);
  } catch (const std::exception& e) {
    KQTW_Log(std::string("KQTW_DS : Exception -> ") + e.what());
    return false;
  } catch (...) {
    KQTW_Log("KQTW_DS : Exception -> ");
    return false;
  }
  return g->rc == TWRC_SUCCESS;
}

// Same contract as KQTW_DS, but the null destination addresses the source manager itself.
// TWRC_ENDOFLIST, the normal end of a source enumeration, also returns false.
bool KQTW_Mgr(pgrec g, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData) {
  g->rc = TWRC_FAILURE;
  if (!g->DSM_Entry) return false;
  try {
    {
      TKQMaskedFloatingPoint fp;
      g->rc = static_cast<int16_t>(g->DSM_Entry(&g->AppId, nullptr, DG, DAT, MSG, pData));
    }
    if (g->rc != TWRC_SUCCESS) StoreError(g, "KQTW_Mgr", false);
  } catch (...) {
    return false;
  }
  return g->rc == TWRC_SUCCESS;
}

// Below state 3 no manager is open to be asked; in state 3 the manager answers, and from state 4
// the source does. The query replaces g->rc, so a caller that needs the old code must save it
// first.
uint16_t KQTW_GetConditionCode(pgrec g) {
  if (g->nState < 3) return TWCC_SEQERROR;
  TW_STATUS st{};
  bool ok = g->nState == 3 ? KQTW_Mgr(g, DG_CONTROL, DAT_STATUS, MSG_GET, &st)
                           : KQTW_DS(g, DG_CONTROL, DAT_STATUS, MSG_GET, &st);
  return ok ? st.ConditionCode : TWCC_BUMMER;
}

void KQTW_SetErrorDetail(pgrec g, ErrorDetail Detail) {
  // The first error is kept: later ones are usually its consequences, and they are ignored until
  // nErrDetail is set back to ED_NONE.
  if (g->nErrDetail != ED_NONE) return;
  g->nErrDetail = Detail;
  if (Detail == ED_CAP_GET || Detail == ED_CAP_SET || Detail == ED_DSM_FAILURE ||
      Detail == ED_DS_FAILURE) {
    // Saved before the next line, because KQTW_GetConditionCode overwrites g->rc.
    g->nErrRC = static_cast<uint16_t>(g->rc);
    g->nErrCC = KQTW_GetConditionCode(g);
  } else {
    g->nErrRC = g->nErrCC = 0;
  }
}

bool KQTW_OpenSourceManager(pgrec g, HWND Parent) {
  KQTW_Log("KQTW_OpenSourceManager");
  g->hwndSM = Parent;
  HWND parent = Parent;
  if (KQTW_Mgr(g, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent)) {
    g->nState = 3;
    KQTW_Log("  KQTW_OpenSourceManager : Ok");
  } else {
    KQTW_Log("  KQTW_OpenSourceManager : FAILED!");
  }
  return g->nState > 2;
}

// Acts only in state 3, so the source has to be closed first. A connection already at state 2 or
// lower counts as closed and gives true.
bool KQTW_CloseSourceManager(pgrec g, HWND Parent) {
  KQTW_Log("KQTW_CloseSourceManager");
  KQTW_EmptyMessageQueue(g);
  g->rc = TWRC_SUCCESS;
  HWND parent = Parent;
  if (g->nState == 3 && KQTW_Mgr(g, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent)) {
    g->nState = 2;
    KQTW_Log("  KQTW_CloseSourceManager : Ok");
  } else if (g->nState > 2) {
    KQTW_Log("  KQTW_CloseSourceManager : FAILED!");
  }
  return g->nState <= 2;
}

bool KQTW_OpenSource(pgrec g) {
  KQTW_Log("KQTW_OpenSource");
  if (g->nState != 3) {
    KQTW_Log("  KQTW_OpenSource : already loaded");
    return false;
  }
  const TW_IDENTITY* sel = g->TWParams ? g->TWParams->SelectedSourceIdentity() : nullptr;
  std::string name = sel ? KQTwainStr32(sel->ProductName) : std::string();
  std::memset(&g->SourceId, 0, sizeof g->SourceId);
  if (!name.empty()) {
    TW_IDENTITY id{};
    bool found = false;
    KQTW_Mgr(g, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id);
    // The loop runs on g->rc, which each KQTW_Mgr call refreshes, and stops at the first matching
    // product name or the first code other than success.
    while (g->rc == TWRC_SUCCESS) {
      if (KQTwainStr32(id.ProductName) == name) {
        found = true;
        break;
      }
      std::memset(&id, 0, sizeof id);
      KQTW_Mgr(g, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id);
      if (g->rc == TWRC_ENDOFLIST) break;
    }
    // With no name selected, or a name that is no longer installed, the identity stays zeroed,
    // which the TWAIN manager takes as a request for the default source.
    g->SourceId = found ? id : TW_IDENTITY{};
  }
  if (KQTW_Mgr(g, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &g->SourceId)) {
    g->nState = 4;
    KQTW_Log("  KQTW_OpenSource : Ok");
    // Saved settings are sent while the source is open but not yet enabled, so its dialog can
    // start from them. A refusal does not undo the opening.
    KQTW_SetSourceSettings(g);
  } else {
    KQTW_SetErrorDetail(g, ED_DSM_FAILURE);
    KQTW_Log("  KQTW_OpenSource : FAILED!");
  }
  return g->nState == 4;
}

bool KQTW_EnableSource(pgrec g, HWND Parent) {
  KQTW_Log("KQTW_EnableSource");
  if (g->nState != 4) {
    KQTW_Log("  KQTW_EnableSource : already enabled");
    return false;
  }
  g->twUI.ShowUI = g->bHideUI ? 0 : 1;
  g->twUI.hParent = reinterpret_cast<TW_HANDLE>(Parent);
  g->twUI.ModalUI = g->modal ? 1 : 0;
  KQTW_Log("  KQTW_EnableSource : ShowUI=" + TwBool(g->twUI.ShowUI) +
           " hParent=" + std::to_string(Parent) + " ModalUI=" + TwBool(g->twUI.ModalUI));
  // An existing list is kept: disabling again would replace the record of which windows have to be
  // re-enabled.
  if (!g->fWindowList) g->fWindowList = KQTwainDisableTaskWindows(0);
  KQTW_DS(g, DG_CONTROL, DAT_USERINTERFACE, g->uionly ? MSG_ENABLEDSUIONLY : MSG_ENABLEDS,
          &g->twUI);
  // Tests g->rc rather than the result of KQTW_DS, because TWRC_CHECKSTATUS also means the source
  // is enabled, for instance when it shows its dialog although asked to hide it.
  if (g->rc == TWRC_FAILURE || g->rc == TWRC_CANCEL) {
    KQTW_SetErrorDetail(g, ED_DS_FAILURE);
    KQTW_Log("  KQTW_EnableSource : FAILED!");
  } else {
    g->nState = 5;
    KQTW_Log("  KQTW_EnableSource : Ok");
  }
  return g->nState == 5;
}

// From state 5 it drops to 4 even if the source refuses, and the task's windows are re-enabled in
// either case, so a failing driver cannot leave the application locked. States 6 and 7 are left as
// they are and give false.
bool KQTW_DisableSource(pgrec g) {
  KQTW_Log("KQTW_DisableSource");
  g->breakmodalloop = true;
  if (g->nState == 5) {
    bool ok = KQTW_DS(g, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &g->twUI);
    g->nState = 4;
    KQTW_Log(ok ? "  KQTW_DisableSource : Ok" : "  KQTW_DisableSource : FAILED!");
  }
  KQTwainEnableTaskWindows(g->fWindowList);
  g->fWindowList = nullptr;
  // nState has been lowered by now, so after a normal disable the hook returns early and the
  // remaining messages are simply dispatched.
  KQTW_EmptyMessageQueue(g);
  return g->nState <= 4;
}

// Steps down from 5 to 4 to 3. Pending transfers in states 6 or 7 have to be ended first, since
// neither branch handles them.
bool KQTW_CloseSource(pgrec g) {
  KQTW_Log("KQTW_CloseSource");
  g->breakmodalloop = true;
  g->rc = TWRC_SUCCESS;
  if (g->nState == 5) KQTW_DisableSource(g);
  if (g->nState == 4) {
    if (KQTW_Mgr(g, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &g->SourceId)) {
      g->nState = 3;
      KQTW_Log("  KQTW_CloseSource : Ok");
    } else {
      KQTW_Log("  KQTW_CloseSource : FAILED!");
    }
  }
  return g->nState <= 3;
}

// Ends the current transfer, then discards the queued ones. From state 7 with Count 3 left,
// MSG_ENDXFER leads to 6 and MSG_RESET to 5; with Count 0 the first step reaches 5 and the reset
// is skipped.
bool KQTW_AbortAllPendingXfers(pgrec g) {
  KQTW_Log("KQTW_AbortAllPendingXfers");
  g->breakmodalloop = true;
  bool ok = true;
  if (g->nState == 7) {
    if (KQTW_DS(g, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &g->pendingXfers))
      g->nState = g->pendingXfers.Count != 0 ? 6 : 5;
    else
      ok = false;
  }
  if (g->nState == 6) {
    if (KQTW_DS(g, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &g->pendingXfers))
      g->nState = 5;
    else
      ok = false;
  }
  KQTW_Log(ok ? "  KQTW_AbortAllPendingXfers : Ok" : "  KQTW_AbortAllPendingXfers : FAILED!");
  KQTW_EmptyMessageQueue(g);
  return g->nState <= 5;
}

void KQTW_SetSourceSettings(pgrec g) {
  if (!g->TWParams) return;
  TMemoryStream* s = g->TWParams->SourceSettings();
  if (s->Size() == 0) return;
  TW_CUSTOMDSDATA data{};
  data.InfoLength = static_cast<TW_UINT32>(s->Size());
  // The settings travel in a movable global block, which has to be locked to get an address and
  // unlocked before the source receives the handle. The block is still ours after the call and is
  // freed here.
  data.hData = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<size_t>(s->Size()));
  if (!data.hData) return;
  std::memcpy(GlobalLock(data.hData), s->Memory(), static_cast<size_t>(s->Size()));
  GlobalUnlock(data.hData);
  KQTW_DS(g, DG_CONTROL, DAT_CUSTOMDSDATA, MSG_SET, &data);
  GlobalFree(data.hData);
}

void KQTW_GetSourceSettings(pgrec g) {
  if (!g->TWParams) return;
  TW_CUSTOMDSDATA data{};
  if (!KQTW_DS(g, DG_CONTROL, DAT_CUSTOMDSDATA, MSG_GET, &data)) return;
  // The reported length is checked against the real block before copying. A source claiming 100
  // bytes in a 64-byte block leaves the stored settings untouched; a larger block is fine, since
  // the system may round sizes up.
  if (data.InfoLength != 0 && GlobalSize(data.hData) >= data.InfoLength) {
    TMemoryStream* s = g->TWParams->SourceSettings();
    s->Clear();
    s->Write(GlobalLock(data.hData), data.InfoLength);
  }
  if (data.hData) {
    GlobalUnlock(data.hData);
    GlobalFree(data.hData);
  }
}

// Offers a window message to the enabled source and carries out the request it answers with. True
// means the source consumed the message, so the caller must not dispatch it.
bool KQTW_MessageHook(pgrec g, void* Msg) {
  KQTW_Log("KQTW_MessageHook");
  bool modal = g->modal;
  if (g->nState < 5) {
    KQTW_Log("KQTW_MessageHook : state = " + std::to_string(g->nState));
    return false;
  }
  KQTW_Log("KQTW_MessageHook : state>=5");
  TW_EVENT ev{};
  ev.pEvent = Msg;
  ev.TWMessage = MSG_NULL;
  KQTW_DS(g, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &ev);
  bool result = g->rc == TWRC_DSEVENT;
  KQTW_Log("KQTW_MessageHook : event.msg=" + KQTW_HexWord(ev.TWMessage));
  switch (ev.TWMessage) {
    case MSG_NULL:
      KQTW_Log("  KQTW_MessageHook : MSG_NULL");
      break;
    case MSG_XFERREADY:
      // The transfer may pump messages and bring a second MSG_XFERREADY here; sending keeps it
      // from starting a transfer inside the running one.
      if (!g->sending) {
        g->sending = true;
        g->nState = 6;
        if (g->gmulti)
          KQTW_XferReadyMulti(g);
        else
          KQTW_XferReady(g);
        if (g->fAborting) KQTW_DisableSource(g);
        g->sending = false;
      }
      KQTW_Log("  KQTW_MessageHook : processed MSG_XFERREADY");
      break;
    case MSG_CLOSEDSREQ:
      KQTW_DisableSource(g);
      KQTW_Log("  KQTW_MessageHook : processed MSG_CLOSEDSREQ");
      if (!modal && g->ProxyWin) {
        KQTW_ReleaseProxy(g);
        // Returns from the local result at once, so g is not touched again after
        // KQTW_ReleaseProxy.
        return result;
      }
      break;
    case MSG_CLOSEDSOK:
      g->closedsok = true;
      KQTW_DisableSource(g);
      // Read after disabling, because TWAIN allows the custom settings to be fetched only in state
      // 4.
      KQTW_GetSourceSettings(g);
      KQTW_Log("  KQTW_MessageHook : processed MSG_CLOSEDSOK");
      if (!modal && g->ProxyWin) {
        KQTW_ReleaseProxy(g);
        return result;
      }
      break;
    default:
      break;
  }
  if (modal) KQTW_Log("KQTW_MessageHook : end");
  return result;
}

void KQTW_EmptyMessageQueue(pgrec g) {
  KQTW_Log("KQTW_EmptyMessageQueue");
  TKQTwainMsg m;
  while (KQTwainPeekMessage(m)) {
    if (m.message == WM_QUIT) {
      // The quit message is posted again with its exit code so that the application's own loop
      // still sees it. Stopping here matters, as the next peek would pick it up again without end.
      KQTwainPostMessage(0, WM_QUIT, m.wParam, 0);
      break;
    }
    if (!KQTW_MessageHook(g, &m)) KQTwainDispatchMessage(m);
  }
  KQTW_Log("  KQTW_EmptyMessageQueue : end");
}

void KQTW_ModalEventLoop(pgrec g) {
  KQTW_Log("KQTW_ModalEventLoop");
  g->breakmodalloop = false;
  // Leaves when the source is disabled, a transfer is done, or a close or abort sets
  // breakmodalloop. A quit message ends it through the false result of KQTwainGetMessage.
  while (g->nState >= 5 && !g->transferdone && !g->breakmodalloop) {
    TKQTwainMsg m;
    if (!KQTwainGetMessage(m)) break;
    KQTW_Log("KQTW_ModalEventLoop : event.msg=" + KQTW_HexWord(m.message));
    try {
      if (!KQTW_MessageHook(g, &m)) KQTwainDispatchMessage(m);
    } catch (...) {
    }
  }
  g->breakmodalloop = false;
  KQTW_Log("KQTW_ModalEventLoop : end");
}

namespace {

// Brings a short connection back down from whatever state it reached.
void TearDown(pgrec g, HWND parent) {
  // Each test sees the state left by the step before, so a full teardown runs 4, 3, 2, 1, and a
  // step that fails keeps the later closings from running out of order. The proxy window goes last
  // because it is the manager's parent.
  if (g->nState >= 4) KQTW_CloseSource(g);
  if (g->nState == 3) KQTW_CloseSourceManager(g, parent);
  if (g->nState == 2) KQTW_UnloadSourceManager(g, Release());
  DestroyProxyWindow(g->proxywnd, g, Release());
}

void StartConnection(tgrec& g, TKQTwainShared* shared, HWND callwnd, TKQTwainParams* params) {
  KQTW_InitConnection(&g);
  g.PTwainShared = shared;
  g.callwnd = callwnd;
  g.TWParams = params;
}

// Compatibility mode switches file transfer on in the caller's parameters, and the change outlasts
// this call. File transfer wins over buffered, and native is what remains.
TKQTransferMode ModeOf(TKQTwainParams* p) {
  if (p->CompatibilityMode()) p->SetFileTransfer(true);
  return p->FileTransfer() ? tmFile : p->BufferedTransfer() ? tmBuffered : tmNative;
}

}  // namespace

bool KQTW_Acquire(TKQBitmap* Bitmap, bool Multi, TKQTwainParams* TWParams, bool NativePixelFormat,
                  HWND CallWnd, TKQTwainShared* TwainShared, TProgressRec* Progress,
                  TIOParamsVals* IOParams, TKQMultiCallBack MultiCallBack) {
  if (!TWParams) return false;
  if (GlobalSettings().IsInsideTwain()) return false;
  // Done before the guard goes up, since public calls that take a Guard are refused while the flag
  // is set.
  if (!TWParams->CapabilitiesValid()) TWParams->GetFromScanner();
  Guard guard;
  if (!guard.Entered()) return false;
  KQTW_Log("KQTW_Acquire");
  tgrec g;
  StartConnection(g, TwainShared, CallWnd, TWParams);
  g.NativePixelFormat = NativePixelFormat;
  g.modal = true;
  g.bHideUI = !TWParams->VisibleDialog();
  g.uionly = TWParams->ShowSettingsOnly();
  g.gmulti = Multi;
  g.IOParams = IOParams;
  g.fBitmap = Bitmap;
  g.MultiCallBack = std::move(MultiCallBack);
  g.Progress = Progress;
  g.TransferMode = ModeOf(TWParams);
  KQTW_SetAppIdentity(&g);
  g.nErrDetail = ED_NONE;
  g.proxywnd = CreateProxyWindow(&g);
  bool result = false;
  if (!KQTW_LoadSourceManager(&g)) {
    DestroyProxyWindow(g.proxywnd, &g, Release());
  } else if (!KQTW_OpenSourceManager(&g, g.proxywnd)) {
    KQTW_UnloadSourceManager(&g, Release());
    DestroyProxyWindow(g.proxywnd, &g, Release());
  } else if (!KQTW_OpenSource(&g)) {
    KQTW_CloseSourceManager(&g, g.proxywnd);
    KQTW_UnloadSourceManager(&g, Release());
    DestroyProxyWindow(g.proxywnd, &g, Release());
  } else {
    // Capabilities are negotiated in state 4, between opening and enabling the source.
    KQTW_SetCapabilities(&g);
    if (!KQTW_EnableSource(&g, g.proxywnd)) {
      KQTW_CloseSource(&g);
      KQTW_CloseSourceManager(&g, g.proxywnd);
      KQTW_UnloadSourceManager(&g, Release());
      DestroyProxyWindow(g.proxywnd, &g, Release());
    } else {
      KQTwainEnableWindow(g.proxywnd, false);
      try {
        KQTW_ModalEventLoop(&g);
      } catch (...) {
      }
      KQTwainEnableWindow(g.proxywnd, true);
      KQTW_DisableSource(&g);
      KQTW_CloseSource(&g);
      KQTW_CloseSourceManager(&g, g.proxywnd);
      KQTW_UnloadSourceManager(&g, Release());
      DestroyProxyWindow(g.proxywnd, &g, Release());
      // Inversion waits until the transfer is over and applies only to 1-bit images.
      if (g.fBitmap && g.fBitmap->PixelFormat() == kq1g && g.BWToInvert) KQInvertBitmap(g.fBitmap);
      // A settings-only session transfers nothing, so it succeeds when the user confirms the
      // dialog; otherwise a finished transfer is required.
      result = g.transferdone || (g.closedsok && g.uionly);
      KQTW_Log("  KQTW_Acquire : end");
    }
  }
  // Also covers a failed enable, where the windows were disabled but KQTW_DisableSource was not
  // reached.
  KQTwainEnableTaskWindows(g.fWindowList);
  g.fWindowList = nullptr;
  return result;
}

bool KQTW_SelectImageSource(std::string& SourceName, TKQTwainShared* TwainShared, HWND CallWnd) {
  Guard guard;
  if (!guard.Entered()) return false;
  tgrec g;
  StartConnection(g, TwainShared, CallWnd, nullptr);
  bool created = false;
  HWND parent = CallWnd;
  if (GlobalSettings().ModelessSelectTwainSource()) {
    // Must be worked out before CreateProxyWindow, which fills in hproxy. A proxy made here is
    // destroyed on the way out, while one that was already shared is kept.
    created = !(TwainShared && TwainShared->hproxy);
    parent = g.proxywnd = CreateProxyWindow(&g);
  }
  if (!KQTW_LoadSourceManager(&g) || !KQTW_OpenSourceManager(&g, parent)) {
    if (g.nState == 2) KQTW_UnloadSourceManager(&g, Release());
    if (created) DestroyProxyWindow(g.proxywnd, &g, true);
    return false;
  }
  TW_IDENTITY id{};
  KQTW_Mgr(&g, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &id);
  bool result = KQTW_Mgr(&g, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &id);
  // Written even when the user cancels and the result is false; only the earlier failures leave
  // SourceName unchanged.
  SourceName = KQTwainStr32(id.ProductName);
  KQTW_CloseSourceManager(&g, parent);
  KQTW_UnloadSourceManager(&g, Release());
  if (created) DestroyProxyWindow(g.proxywnd, &g, true);
  return result;
}

bool KQTW_GetSourceList(std::vector<std::unique_ptr<TW_IDENTITY>>& List,
                        TKQTwainShared* TwainShared, HWND CallWnd) {
  Guard guard;
  if (!guard.Entered()) return false;
  // Cleared after the guard, so a refused call leaves the caller's list as it was.
  List.clear();
  tgrec g;
  StartConnection(g, TwainShared, CallWnd, nullptr);
  g.proxywnd = CreateProxyWindow(&g);
  if (!KQTW_LoadSourceManager(&g) || !KQTW_OpenSourceManager(&g, g.proxywnd)) {
    TearDown(&g, g.proxywnd);
    return false;
  }
  auto rec = std::make_unique<TW_IDENTITY>();
  std::memset(rec.get(), 0, sizeof(TW_IDENTITY));
  KQTW_Mgr(&g, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, rec.get());
  while (g.rc == TWRC_SUCCESS) {
    if (!KQTwainStr32(rec->ProductName).empty()) List.push_back(std::move(rec));
    // A fresh record is needed each round because the previous one may have moved into the list.
    // Entries without a name are freed by this assignment.
    rec = std::make_unique<TW_IDENTITY>();
    std::memset(rec.get(), 0, sizeof(TW_IDENTITY));
    KQTW_Mgr(&g, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, rec.get());
  }
  TearDown(&g, g.proxywnd);
  return true;
}

void KQTW_GetDefaultSourceName(TKQTwainShared* TwainShared, HWND CallWnd, std::string& Name) {
  // Cleared before the guard, so a refused or failed call gives an empty name rather than a stale
  // one.
  Name.clear();
  Guard guard;
  if (!guard.Entered()) return;
  tgrec g;
  StartConnection(g, TwainShared, CallWnd, nullptr);
  g.proxywnd = CreateProxyWindow(&g);
  if (KQTW_LoadSourceManager(&g) && KQTW_OpenSourceManager(&g, g.proxywnd)) {
    TW_IDENTITY id{};
    if (KQTW_Mgr(&g, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &id))
      Name = KQTwainStr32(id.ProductName);
  }
  TearDown(&g, g.proxywnd);
}

// Releases for good what ordinary connections leave behind for reuse. The temporary record is in
// state 1, which is enough because the forced paths do not look at nState. No Guard is taken, so
// no connection may still be using the shared record. Both handles are zeroed, so a second call
// finds nothing to do.
void KQTW_FreeShared(TKQTwainShared* TwainShared, HWND CallWnd) {
  if (!TwainShared) return;
  tgrec g;
  KQTW_InitConnection(&g);
  g.PTwainShared = TwainShared;
  g.callwnd = CallWnd;
  if (TwainShared->hproxy) DestroyProxyWindow(TwainShared->hproxy, &g, true);
  if (TwainShared->hDSMLib) KQTW_UnloadSourceManager(&g, true);
}
