#pragma once

// The in-memory window host and the input that tests inject.
//
// The in-memory host shows a window as a screen image of its own (a 32-bit
// framework bitmap the size of the client area): when the event loop runs,
// or when ProcessPaints is called, each window gets its pending WM_PAINT and
// the dirty part of its surface is copied to its screen image.
//
// KQTestHost delivers input as the hosts do, whichever host a window has:
// coordinates are the control's client coordinates, Shift holds the held
// modifiers (ssShift, ssCtrl, ssAlt); the live cursor position, key and
// button state follow. A captured mouse sends everything to the capture
// control. Each call answers false when nothing was delivered (no window, a
// disabled control, a hidden or disabled scroll bar, a timer not set).

#include <cstdint>

#include "platform/controls.h"
#include "platform/gestures.h"

class KQTestHost {
 public:
  static bool MouseDown(TWinControl* Control, int32_t X, int32_t Y, TMouseButton Button = mbLeft,
                        TShiftState Shift = {});
  static bool MouseUp(TWinControl* Control, int32_t X, int32_t Y, TMouseButton Button = mbLeft,
                      TShiftState Shift = {});
  // Press and release.
  static bool Click(TWinControl* Control, int32_t X, int32_t Y, TMouseButton Button = mbLeft,
                    TShiftState Shift = {});
  // Press, release, the second press (a double click where the window class takes them),
  // release.
  static bool DoubleClick(TWinControl* Control, int32_t X, int32_t Y, TMouseButton Button = mbLeft,
                          TShiftState Shift = {});
  static bool MouseMove(TWinControl* Control, int32_t X, int32_t Y, TShiftState Shift = {});
  // The pointer left the control.
  static void MouseLeave(TWinControl* Control);
  // Delta in wheel units, 120 (WHEEL_DELTA) per notch; positive turns away from the user.
  static bool Wheel(TWinControl* Control, int32_t X, int32_t Y, int32_t Delta,
                    TShiftState Shift = {}, bool Horizontal = false);
  // The fingers touching the control now, in client coordinates (empty: all
  // left), as a touch screen reports them; true when a gesture message went
  // to the control (gestures.h).
  static bool Touch(TWinControl* Control, const std::vector<TKQTouchPoint>& Points);
  // Key is a virtual-key code; Char the UTF-16 unit the key types (WM_CHAR after the key-down),
  // 0 none.
  static bool KeyDown(TWinControl* Control, uint16_t Key, TShiftState Shift = {},
                      char16_t Char = 0);
  static bool KeyUp(TWinControl* Control, uint16_t Key, TShiftState Shift = {});
  static bool KeyPress(TWinControl* Control, uint16_t Key, TShiftState Shift = {},
                       char16_t Char = 0);
  // A character typed without a key of its own (an input method): WM_CHAR alone.
  static bool Char(TWinControl* Control, char16_t Char);
  // The user works a window scroll bar (SB_HORZ, SB_VERT) with a scroll code; Pos is the
  // thumb position of SB_THUMBTRACK and SB_THUMBPOSITION.
  static bool Scroll(TWinControl* Control, int Bar, int Code, int32_t Pos = 0);
  // The user drags a top-level window's border to new bounds (client size): WM_ENTERSIZEMOVE,
  // the new bounds with the left button down, then WM_EXITSIZEMOVE with it up.
  static bool SizeMove(TWinControl* Control, int32_t Left, int32_t Top, int32_t Width,
                       int32_t Height);
  // Delivers WM_TIMER of a window timer now.
  static bool FireTimer(TWinControl* Control, uintptr_t IDEvent);
  // The period of a window timer in milliseconds; -1 when it is not set.
  static int TimerInterval(TWinControl* Control, uintptr_t IDEvent);
  // Every window: pending WM_PAINT, then the host's copy of what is dirty.
  static void ProcessPaints();
  // While held, windows post no requests to paint themselves (what is invalid stays so), for
  // tests that look only at where controls lie, over many forms.
  static void HoldPaintRequests(bool Hold);
  // The in-memory host's screen image of a window; null for windows of another host.
  static const TBitmap* ScreenImage(TWinControl* Control);
  // How often the in-memory host copied the window's surface; -1 for another host.
  static int CopyCount(TWinControl* Control);
};
