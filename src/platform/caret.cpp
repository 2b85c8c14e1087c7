/*
 * Keeps the caret's owner, size, position and show count in one function-local static; nothing is
 * drawn here. An Owner of 0 means there is no caret, so CreateCaret has to succeed before the
 * calls that move, show or hide it can.
 */
#include "platform/caret.h"

#include <algorithm>

#include "platform/controls.h"

namespace {

TKQCaretState& Caret() {
  static TKQCaretState s;
  return s;
}

}  // namespace

bool CreateCaret(HWND Wnd, int32_t Width, int32_t Height) {
  if (Wnd == 0 || FindControl(Wnd) == nullptr) return false;
  TKQCaretState& c = Caret();
  c = TKQCaretState{};
  c.Owner = Wnd;
  c.Width = std::max(Width, 1);
  c.Height = std::max(Height, 0);
  return true;
}

bool DestroyCaret() {
  TKQCaretState& c = Caret();
  if (c.Owner == 0) return false;
  c = TKQCaretState{};
  return true;
}

bool SetCaretPos(int32_t X, int32_t Y) {
  TKQCaretState& c = Caret();
  if (c.Owner == 0) return false;
  c.X = X;
  c.Y = Y;
  return true;
}

bool ShowCaret(HWND Wnd) {
  TKQCaretState& c = Caret();
  if (c.Owner == 0 || c.Owner != Wnd) return false;
  ++c.ShowCount;
  return true;
}

bool HideCaret(HWND Wnd) {
  TKQCaretState& c = Caret();
  if (c.Owner == 0 || c.Owner != Wnd) return false;
  // The count may go below 0: after two hides from 0 it takes three shows to reach 1.
  --c.ShowCount;
  return true;
}

int32_t KQDefaultCaretWidth() {
  return 1;
}

const TKQCaretState& KQCaretState() {
  return Caret();
}

void KQCaretWindowDestroyed(HWND Wnd) {
  if (Wnd != 0 && Caret().Owner == Wnd) Caret() = TKQCaretState{};
}
