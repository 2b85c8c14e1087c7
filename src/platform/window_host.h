#pragma once

// Glue between the controls and the hosts that show them; not for use
// outside src/platform/.
//
// A control's window (made by TWinControl::CreateHandle) gets a peer from
// the current host. The peer shows the control: it copies the dirty parts
// of the control's surface to the screen, draws the border and the scroll
// bars, and turns the user's input into the control's messages through the
// Host* routines below (which tests call as well).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/cursors.h"
#include "platform/graphics.h"
#include "platform/keys.h"
#include "platform/scroll_bars.h"

#include <vector>

class TControl;
class TWinControl;
class TPopupMenu;
struct TKQImeCommit;
struct TKQImeSurrounding;

namespace platform_window {

class TWindowPeer {
 public:
  virtual ~TWindowPeer() = default;
  // Bounds, border, client area or scroll bars changed.
  virtual void GeometryChanged() = 0;
  // Shown or hidden (the control's Showing changed).
  virtual void VisibilityChanged() = 0;
  // Part of the surface (client coordinates) changed; copy it to the screen soon.
  virtual void SurfaceDirty(const TRect& r) = 0;
  // Copy what is dirty now.
  virtual void Flush() = 0;
  virtual void CursorChanged() = 0;
  virtual void FocusChanged(bool Focused) = 0;
  virtual void CaptionChanged() = 0;
  // Top-level windows: the user or the program closes it.
  virtual void Close() {}
  // Top-level windows: border style, border icons, size limits or modality changed.
  virtual void FrameChanged() {}
};

// What the hosts and the scroll bars may reach of a control (controls.cpp).
struct ControlAccess {
  static TWindowPeer* Peer(TWinControl* c);
  // The host copied the dirty part of the surface to the screen.
  static void ClearDirty(TControl* c);
  static void RequestPaint(TWinControl* c);
  // Delivers the pending WM_PAINT and has the host copy what is dirty.
  static void ServicePaint(TWinControl* c);
  static TWindowScrollBar& Bar(TWinControl* c, int bar);
  // A bar's state changed; with visibility, the client area may have changed from the old size.
  static void BarsChanged(TWinControl* c, int32_t oldClientW, int32_t oldClientH, bool visibility);
  static bool IsTopLevel(const TWinControl* c);
};

// A window timer with that id is set (controls.cpp).
bool WindowTimerSet(HWND Wnd, uintptr_t IDEvent);
// WM_TIMER to the window, guarded as every event is.
void DeliverWindowTimer(HWND Wnd, uintptr_t IDEvent);
// Its period in milliseconds; -1 when none is set.
int WindowTimerInterval(HWND Wnd, uintptr_t IDEvent);

// Every windowed control that has a window now.
std::vector<TWinControl*> AllWindows();

using TPeerFactory = std::unique_ptr<TWindowPeer> (*)(TWinControl* Control);

// host_qt.cpp and host_memory.cpp.
std::unique_ptr<TWindowPeer> CreateQtPeer(TWinControl* Control);
std::unique_ptr<TWindowPeer> CreateMemoryPeer(TWinControl* Control);
// host_qt.cpp: a user-interface application exists to make widgets with.
bool QtHostAvailable();
// host_qt.cpp: the screen cursor changed.
void QtScreenCursorChanged(TCursor Cursor);

// controls.cpp: input from a host. Coordinates are the target's client coordinates; Mods
// holds ssShift, ssCtrl and ssAlt. A captured mouse sends everything to the capture control.
// Answer false when nothing was delivered (no window, disabled control).
bool HostMouseButton(TWinControl* Target, TMouseButton Button, bool Down, bool Double, int32_t X,
                     int32_t Y, TShiftState Mods);
bool HostMouseMove(TWinControl* Target, int32_t X, int32_t Y, TShiftState Mods);
bool HostMouseWheel(TWinControl* Target, int32_t X, int32_t Y, int32_t Delta, TShiftState Mods,
                    bool Horizontal);
void HostMouseLeave(TWinControl* Target);
// Char is the character the key types (0 for none); it arrives as WM_CHAR after the key-down.
bool HostKey(TWinControl* Target, uint16_t Key, bool Down, TShiftState Mods, uint32_t Char);
// A WM_CHAR of its own: a further UTF-16 unit of a key's text (the low half of a surrogate
// pair), the text of a key without a virtual key, or what an input method commits.
bool HostChar(TWinControl* Target, uint32_t Char);
// What an input method commits, as CM_IMECOMMIT (a commit without replacement and without a
// control of its own handling arrives as characters).
bool HostImeCommit(TWinControl* Target, const TKQImeCommit& Commit);
// The text around the caret of the control that has the keys; false when it tells none.
bool HostImeSurrounding(TWinControl* Target, TKQImeSurrounding& Out);
// Pos is the thumb position for SB_THUMBTRACK and SB_THUMBPOSITION.
bool HostScroll(TWinControl* Target, int Bar, int Code, int32_t Pos);
// The host resized or moved a top-level window (client size in Width, Height).
void HostBoundsChanged(TWinControl* Target, int32_t Left, int32_t Top, int32_t Width,
                       int32_t Height);
// The user asked to close a top-level window.
void HostCloseRequest(TWinControl* Target);
// The user starts (Begin) or ends moving or sizing a top-level window: WM_ENTERSIZEMOVE and
// WM_EXITSIZEMOVE. While it lasts the live left button reads down, as it is while a border is
// dragged.
void HostSizeMove(TWinControl* Target, bool Begin);

// host_qt.cpp: a nested event loop for a modal window on the Qt host. Runs until EndModalLoop
// for the same window, until Done() holds (checked at least every 50 ms) or until the
// application terminates. False when the window has no Qt widget (nothing ran).
bool RunModalLoop(TWinControl* Window, const std::function<bool()>& Done);
void EndModalLoop(TWinControl* Window);
// host_qt.cpp: shows a hint (tooltip) at a screen point next to a Qt window, or hides it.
bool QtShowHint(TWinControl* Window, const std::string& Text, TPoint ScreenPos);
void QtHideHint();
// host_qt.cpp: paints what is due of the window on the Qt host before it returns.
void QtPaintNow(TWinControl* Window);

// controls.cpp: while set, every key goes to this window (an open popup menu) instead of the
// one the host delivers it to; cleared when the window goes.
void SetKeyGrab(TWinControl* Window);
TWinControl* KeyGrab();

// menus.cpp: opens Menu (when it still exists) at a screen point for a right click on Control.
void OpenContextMenu(TControl* Control, TPopupMenu* Menu, TPoint ScreenPos);

// hints.cpp: the mouse rests on Under (null: on no window of ours) at a screen point; any
// press or key cancels the hint.
void HintMouseMoved(TWinControl* Under, TPoint ScreenPos);
void HintCancelledByInput();

}  // namespace platform_window
