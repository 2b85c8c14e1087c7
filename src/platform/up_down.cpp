#include "platform/up_down.h"

#include <algorithm>

#include "platform/input.h"
#include "platform/raster.h"

namespace {

// Polls the tick count while an arrow is held; the repeat itself follows the tick count.
constexpr uintptr_t kRepeatTimer = 1;
constexpr uint32_t kRepeatPoll = 20;

}  // namespace

TUpDown::TUpDown(TComponent* AOwner) : TStdControl(AOwner) {
  // Presses step at once; there is no click on release.
  SetControlStyle(ControlStyle() - TControlStyle{csClickEvents});
  TakePressesSingly();
  SetBounds(0, 0, 17, 21);
}

void TUpDown::SetMin(int32_t Value) {
  min_ = Value;
  if (max_ < min_) max_ = min_;
  SetPosition(position_);
}

void TUpDown::SetMax(int32_t Value) {
  max_ = Value;
  if (min_ > max_) min_ = max_;
  SetPosition(position_);
}

void TUpDown::SetPosition(int32_t Value) {
  position_ = std::clamp(Value, min_, max_);
}

void TUpDown::ClickButton(TUDBtnType Button) {
  const int64_t step = Button == btNext ? int64_t{increment_} : -int64_t{increment_};
  int64_t p = int64_t{position_} + step;
  if (p > max_) p = wrap_ ? min_ : max_;
  if (p < min_) p = wrap_ ? max_ : min_;
  position_ = static_cast<int32_t>(p);
  if (OnClick) {
    const TUDClickEvent handler = OnClick;
    handler(this, Button);
  }
}

int TUpDown::ArrowAt(int X, int Y) const {
  if (X < 0 || Y < 0 || X >= ClientWidth() || Y >= ClientHeight()) return -1;
  return Y < ClientHeight() / 2 ? btNext : btPrev;
}

void TUpDown::StopRepeat() {
  if (held_ < 0) return;
  held_ = -1;
  if (HandleAllocated()) KillTimer(Handle(), kRepeatTimer);
  Invalidate();
}

void TUpDown::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TStdControl::MouseDown(Button, Shift, X, Y);
  if (Button != mbLeft || !HandleAllocated()) return;
  const int arrow = ArrowAt(X, Y);
  if (arrow < 0) return;
  held_ = arrow;
  over_ = true;
  nextRepeat_ = GetTickCount() + kRepeatDelay;
  const HWND h = Handle();
  SetTimer(h, kRepeatTimer, kRepeatPoll);
  Invalidate();
  ClickButton(static_cast<TUDBtnType>(arrow));
  // The handler may have freed the control or taken the mouse away.
  if (FindControl(h) == this && GetKeyState(VK_LBUTTON) >= 0) StopRepeat();
}

void TUpDown::MouseMove(TShiftState Shift, int X, int Y) {
  TStdControl::MouseMove(Shift, X, Y);
  if (held_ < 0) return;
  const bool over = ArrowAt(X, Y) == held_;
  if (over != over_) {
    over_ = over;
    Invalidate();
  }
}

void TUpDown::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (Button == mbLeft) StopRepeat();
  TStdControl::MouseUp(Button, Shift, X, Y);
}

void TUpDown::WMTimer(TMessage& Message) {
  TStdControl::WMTimer(Message);
  if (Message.WParam != kRepeatTimer) return;
  if (held_ < 0 || GetKeyState(VK_LBUTTON) >= 0) {
    StopRepeat();
    return;
  }
  const uint32_t now = GetTickCount();
  // Signed difference: right across the wrap of the tick count.
  if (!over_ || static_cast<int32_t>(now - nextRepeat_) < 0) return;
  nextRepeat_ = now + kRepeatInterval;
  ClickButton(static_cast<TUDBtnType>(held_));
}

void TUpDown::KeyDown(uint16_t& Key, TShiftState Shift) {
  TStdControl::KeyDown(Key, Shift);
  if (!arrowKeys_ || !Shift.Empty() || (Key != VK_UP && Key != VK_DOWN)) return;
  const TUDBtnType b = Key == VK_UP ? btNext : btPrev;
  Key = 0;
  ClickButton(b);
}

void TUpDown::Paint() {
  TCanvas& c = *Canvas();
  const int32_t w = ClientWidth(), h = ClientHeight(), mid = h / 2;
  // Both arrows alike, as large as the smaller half allows.
  const int32_t size = std::max(std::min((w - 6) / 2, mid - 6), 1);
  for (int arrow : {static_cast<int>(btNext), static_cast<int>(btPrev)}) {
    TRect r = arrow == btNext ? TRect{0, 0, w, mid} : TRect{0, mid, w, h};
    const bool sunk = held_ == arrow && over_;
    c.Brush()->Style = bsSolid;
    c.Brush()->Bitmap = nullptr;
    c.Brush()->Color = clBtnFace;
    c.FillRect(r);
    DrawEdge(c, r, sunk ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    // A triangle pointing up or down, row by row so both come out the same.
    const int32_t cx = (r.Left + r.Right - 1) / 2 + (sunk ? 1 : 0);
    const int32_t top = (r.Top + r.Bottom - size) / 2 + (sunk ? 1 : 0);
    c.Brush()->Color = Enabled() ? clBtnText : clBtnShadow;
    for (int32_t i = 0; i < size; ++i) {
      const int32_t half = arrow == btNext ? i : size - 1 - i;
      c.FillRect({cx - half, top + i, cx + half + 1, top + i + 1});
    }
  }
  if (Focused()) {
    c.Brush()->Style = bsClear;
    c.Pen()->Color = clBlack;
    c.Pen()->Style = psDot;
    c.Rectangle(2, 2, w - 2, h - 2);
  }
}
