#pragma once

// The system caret: one per user-interface thread, owned by the window that
// created it. Hosts that draw it read its state here; the in-memory host
// only records it, so tests can see where a control put its caret.

#include <cstdint>

#include "platform/messages.h"

struct TKQCaretState {
  HWND Owner = 0;  // 0: no caret exists
  int32_t Width = 0, Height = 0;
  int32_t X = 0, Y = 0;
  // ShowCaret and HideCaret nest: the caret shows while this is above 0.
  int32_t ShowCount = 0;
  bool Visible() const { return Owner != 0 && ShowCount > 0; }
};

// Replaces any caret (of any window) by a hidden one of Width (at least 1) x Height at (0, 0).
// False for a window that does not exist.
bool CreateCaret(HWND Wnd, int32_t Width, int32_t Height);
// False when there is no caret.
bool DestroyCaret();
bool SetCaretPos(int32_t X, int32_t Y);
// False when Wnd does not own the caret.
bool ShowCaret(HWND Wnd);
bool HideCaret(HWND Wnd);
// The system's default caret width in pixels.
int32_t KQDefaultCaretWidth();
const TKQCaretState& KQCaretState();
// The window went: its caret goes with it (controls.cpp).
void KQCaretWindowDestroyed(HWND Wnd);
