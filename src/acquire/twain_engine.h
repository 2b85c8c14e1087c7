#pragma once

// The scanner engine: drives TWAIN data sources through the source manager
// (platform/twain/source_manager.h) and runs a connection with one source
// through the standard's states 1 to 7. User-interface thread only, one call
// at a time in the process: while a call runs, the global IsInsideTwain is
// set and every other public routine (but KQTW_FreeShared) answers false or
// an empty value at once. No routine raises for a failure of the manager or
// the source.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "acquire/twain_params.h"
#include "core/defs.h"
#include "io/acquire_objects.h"
#include "platform/twain/twain.h"

class TKQBitmap;
class TIOParamsVals;

enum ErrorDetail : int {
  ED_NONE,
  ED_START_TRIPLET_ERRS,
  ED_CAP_GET,
  ED_CAP_SET,
  ED_DSM_FAILURE,
  ED_DS_FAILURE,
  ED_END_TRIPLET_ERRS,
  ED_NOT_STATE_4,
  ED_NULL_HCON,
  ED_BAD_HCON,
  ED_BAD_CONTYPE,
  ED_BAD_ITEMTYPE,
  ED_CAP_GET_EMPTY,
  ED_CAP_SET_EMPTY
};

using TKQTWCloseCallBack = std::function<void()>;

enum TKQTransferMode : int { tmNative, tmBuffered, tmFile };

// One connection with a data source.
struct tgrec {
  int32_t nState = 1;
  uintptr_t hDSMLib = 0;
  DSMENTRYPROC DSM_Entry = nullptr;
  HWND hwndSM = 0;
  int16_t rc = 0;
  TW_IDENTITY AppId{};
  TW_IDENTITY SourceId{};
  TW_USERINTERFACE twUI{};
  ErrorDetail nErrDetail = ED_NONE;
  uint16_t nErrRC = 0;
  uint16_t nErrCC = 0;
  bool bHideUI = false;
  TW_PENDINGXFERS pendingXfers{};
  bool gmulti = false;
  TKQMultiCallBack MultiCallBack;
  bool fAborting = false;
  TKQTwainParams* TWParams = nullptr;
  TIOParamsVals* IOParams = nullptr;
  bool NativePixelFormat = false;
  TKQTransferMode TransferMode = tmNative;
  bool transferdone = false;
  bool closedsok = false;
  bool breakmodalloop = false;
  TKQBitmap* fBitmap = nullptr;
  TProgressRec* Progress = nullptr;
  TKQTwainShared* PTwainShared = nullptr;
  HWND actwnd = 0;
  HWND callwnd = 0;
  HWND proxywnd = 0;
  bool BWToInvert = false;
  bool uionly = false;
  void* ProxyWin = nullptr;
  bool modal = false;
  bool sending = false;
  TKQTWCloseCallBack fclosecallback;
  void* fWindowList = nullptr;
};
using pgrec = tgrec*;

// ---- public routines ----------------------------------------------------------

// A modal acquisition: true when an image was transferred, or when the
// source's dialog closed with OK in settings-only use.
bool KQTW_Acquire(TKQBitmap* Bitmap, bool Multi, TKQTwainParams* TWParams, bool NativePixelFormat,
                  HWND CallWnd, TKQTwainShared* TwainShared, TProgressRec* Progress,
                  TIOParamsVals* IOParams, TKQMultiCallBack MultiCallBack);
// The manager's selection dialog; SourceName gets the chosen source's name,
// or the default one's on cancel.
bool KQTW_SelectImageSource(std::string& SourceName, TKQTwainShared* TwainShared, HWND CallWnd);
// One identity per installed source with a product name, in the manager's order.
bool KQTW_GetSourceList(std::vector<std::unique_ptr<TW_IDENTITY>>& List,
                        TKQTwainShared* TwainShared, HWND CallWnd);
void KQTW_GetDefaultSourceName(TKQTwainShared* TwainShared, HWND CallWnd, std::string& Name);
// Reads the selected source's capabilities into Caps (sending the parameters
// first with SetFirst); true when the source could be opened.
bool KQTW_GetSourceCaps(TKQTwainParams* TWParams, TKQTWSourceCaps& Caps, bool SetFirst,
                        HWND CallWnd, TKQTwainShared* TwainShared);
// Destroys the hidden parent window and unloads the manager.
void KQTW_FreeShared(TKQTwainShared* TwainShared, HWND CallWnd);

// ---- the connection's steps, for the transfers and modeless connections -------

void KQTW_InitConnection(pgrec g);
void KQTW_SetAppIdentity(pgrec g);
bool KQTW_LoadSourceManager(pgrec g);
bool KQTW_UnloadSourceManager(pgrec g, bool force);
HWND CreateProxyWindow(pgrec g);
void DestroyProxyWindow(HWND w, pgrec g, bool force);
bool KQTW_DS(pgrec g, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData);
bool KQTW_Mgr(pgrec g, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData);
bool KQTW_OpenSourceManager(pgrec g, HWND Parent);
bool KQTW_CloseSourceManager(pgrec g, HWND Parent);
bool KQTW_OpenSource(pgrec g);
bool KQTW_EnableSource(pgrec g, HWND Parent);
bool KQTW_DisableSource(pgrec g);
bool KQTW_CloseSource(pgrec g);
bool KQTW_AbortAllPendingXfers(pgrec g);
void KQTW_GetSourceSettings(pgrec g);
void KQTW_SetSourceSettings(pgrec g);
uint16_t KQTW_GetConditionCode(pgrec g);
void KQTW_SetErrorDetail(pgrec g, ErrorDetail Detail);
bool KQTW_MessageHook(pgrec g, void* Msg);
// Ends a modeless connection whose source asked to close (twain_modeless.h).
void KQTW_ReleaseProxy(pgrec g);
void KQTW_EmptyMessageQueue(pgrec g);
void KQTW_ModalEventLoop(pgrec g);
// The text of a condition code: "Unknown Condition N" outside the table.
std::string KQTW_ErrorText(int32_t Code);

// Sends the parameters to the open source; always succeeds.
bool KQTW_SetCapabilities(pgrec g);
// Runs the transfer the source announced with MSG_XFERREADY.
void KQTW_XferReady(pgrec g);
void KQTW_XferReadyMulti(pgrec g);
// Copies one memory strip into Bitmap's rows (rows and columns outside the
// bitmap are dropped, no byte beyond BytesWritten or the memory's Length is
// read); Lock locks a handle strip first. g only traces (may be nullptr).
void CopyBuffer(pgrec g, TKQBitmap* Bitmap, const TW_IMAGEINFO& Info, bool Lock,
                const TW_IMAGEMEMXFER& Strip);
// Creates a new, empty transfer file of the library's temporary kind; false
// (FileName empty) when none can be made within 254 characters.
bool KQTW_TempFileName(char (&FileName)[256]);
