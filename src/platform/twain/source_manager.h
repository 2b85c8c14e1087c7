#pragma once

// Our own TWAIN source manager. It offers every scanner of the scanner
// access library as one data source, plus the sources a program (or a test)
// registers, and answers the 1.9 triplets through KQTwainDSMEntry. A data
// source tells the application about transfers and closing by posting a
// notification to the parent window it was enabled with; the application
// hands every message of its queue back through MSG_PROCESSEVENT, and the
// source claims its own.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/export.h"
#include "platform/messages.h"
#include "platform/twain/twain.h"

// ---- the thread's message queue that the engine pumps -----------------------

constexpr uint32_t WM_QUIT = 0x0012;
// A data source's notification: WParam its identity's Id, LParam the TWAIN message.
constexpr uint32_t KQ_WM_TWAINNOTIFY = WM_USER + 0x7a0;

struct TKQTwainMsg {
  HWND hwnd;
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
};

void KQTwainPostMessage(HWND Wnd, uint32_t Msg, uintptr_t WParam, intptr_t LParam);
// Removes the oldest message; false when none is queued.
bool KQTwainPeekMessage(TKQTwainMsg& Msg);
// The oldest message; when none is queued the enabled sources run their user
// interfaces first. False (with WM_QUIT) when still nothing came: no source
// has anything left to say, so a loop waiting for one must end.
bool KQTwainGetMessage(TKQTwainMsg& Msg);
// Hands the message to the window it names (hidden windows ignore it).
void KQTwainDispatchMessage(const TKQTwainMsg& Msg);
void KQTwainClearMessages();

// ---- windows the engine makes and disables ----------------------------------

// A hidden window of the class and title given, child of Parent.
HWND KQTwainCreateWindow(const std::string& ClassName, const std::string& Title, HWND Parent);
bool KQTwainDestroyWindow(HWND Wnd);
bool KQTwainIsWindow(HWND Wnd);
int KQTwainWindowCount();
bool KQTwainEnableWindow(HWND Wnd, bool Enable);
bool KQTwainIsWindowEnabled(HWND Wnd);
// The thread's task windows disabled for a modal source and enabled again.
void* KQTwainDisableTaskWindows(HWND ActiveWindow);
void KQTwainEnableTaskWindows(void* List);

// ---- movable memory --------------------------------------------------------

constexpr uint32_t GMEM_MOVEABLE = 0x0002;
constexpr uint32_t GMEM_ZEROINIT = 0x0040;
TW_HANDLE GlobalAlloc(uint32_t Flags, size_t Bytes);
void* GlobalLock(TW_HANDLE Mem);
bool GlobalUnlock(TW_HANDLE Mem);
size_t GlobalSize(TW_HANDLE Mem);
TW_HANDLE GlobalFree(TW_HANDLE Mem);

// ---- the floating-point control word around calls into sources --------------

// Masks every floating-point exception for the life of the object and
// restores the caller's environment afterwards.
class TKQMaskedFloatingPoint {
 public:
  TKQMaskedFloatingPoint();
  ~TKQMaskedFloatingPoint();
  TKQMaskedFloatingPoint(const TKQMaskedFloatingPoint&) = delete;
  TKQMaskedFloatingPoint& operator=(const TKQMaskedFloatingPoint&) = delete;

 private:
  alignas(16) unsigned char saved_[64];
};

// ---- data sources ------------------------------------------------------------

// What the user does with a source's own dialog.
enum TKQTwainUIAction : int {
  kqtuiScan,    // scan: the source announces a transfer
  kqtuiCancel,  // close without scanning
  kqtuiOK,      // accept the settings (settings-only use)
};

// The source dialog of every source that does not run its own; the default
// scans, or accepts in settings-only use.
using TKQTwainUIHook = std::function<TKQTwainUIAction(const TW_IDENTITY& Source, bool UIOnly)>;
KQ_TEST_HOOK void KQTwainSetUIHook(TKQTwainUIHook Hook);
// The manager's selection dialog: the index of the chosen source in the
// manager's list, or -1 for cancel. Without the hook the installed device
// list asks the user (scanner_dialogs.h); without that, the default source
// is chosen.
using TKQTwainSelectHook = std::function<int(int DefaultIndex)>;
KQ_TEST_HOOK void KQTwainSetSelectHook(TKQTwainSelectHook Hook);

class TKQTwainSource {
 public:
  virtual ~TKQTwainSource() = default;
  // Manufacturer, family and product name; the manager sets Id.
  virtual TW_IDENTITY Identity() = 0;
  virtual bool Open() { return true; }
  virtual void Close() {}
  // A triplet sent to the open source other than open, close and status. CC
  // receives the condition code of a failure, which DAT_STATUS reports next.
  virtual TW_UINT16 Entry(TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData,
                          TW_UINT16& CC) = 0;
  // Called while the source is enabled with its interface and the
  // application waits for its next message: the source's dialog runs here
  // (the UI hook answers for it when set) and its answer is posted.
  virtual void RunUI();

  // Set by the manager.
  TW_UINT32 Id = 0;
  HWND Parent = 0;
  bool Enabled = false;
  bool UIOnly = false;
  bool ShowUI = true;
  TW_UINT16 LastCC = TWCC_SUCCESS;

 protected:
  // The source's own dialog, when no UI hook answers: the default scans,
  // or accepts in settings-only use.
  virtual TKQTwainUIAction Dialog() { return UIOnly ? kqtuiOK : kqtuiScan; }
  // Posts MSG_XFERREADY, MSG_CLOSEDSREQ or MSG_CLOSEDSOK to the parent.
  void Notify(TW_UINT16 Message);
  // Runs the dialog again from the application's loop, as a source enabled
  // under an application window (a modeless connection) does after each run
  // of transfers; false under the engine's own window, whose loop asks.
  bool RunUILater();
  // The usual answers to the control triplets (user interface, pending
  // transfers, custom data, status, event processing); TWRC_FAILURE for the rest.
  TW_UINT16 ControlEntry(TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData, TW_UINT16& CC);

  TW_UINT16 pending_ = 0;
  std::string customData_;
};

// Scripted sources come after the scanners, in registration order.
void KQTwainRegisterSource(std::shared_ptr<TKQTwainSource> Source);
void KQTwainClearRegisteredSources();
// Whether the manager offers the scanners (on by default); tests that want
// their scripted sources alone turn it off.
void KQTwainSetScannersListed(bool Listed);

// The manager's entry point.
TW_UINT16 KQTwainDSMEntry(TW_IDENTITY* pOrigin, TW_IDENTITY* pDest, TW_UINT32 DG, TW_UINT16 DAT,
                          TW_UINT16 MSG, TW_MEMREF pData);

// Copies Text into a TW_STR32, cut to 32 characters and terminated.
void KQTwainSetStr32(TW_STR32& Dest, const std::string& Text);
std::string KQTwainStr32(const TW_STR32& Src);
// "model (name)" within 32 characters: the model is cut so that the device
// name, which keeps the product names unique, stays whole.
std::string KQTwainSaneProductName(const std::string& Model, const std::string& Name);

// Loads the manager: true when the scanner access library binds and starts
// (KQSaneSetLibraryName names another file). Handle is non-zero then.
bool KQTwainLoadSourceManager(uintptr_t& Handle, DSMENTRYPROC& Entry);
void KQTwainUnloadSourceManager(uintptr_t Handle);
