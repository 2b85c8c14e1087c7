/*
 * Gives windows an in-memory bitmap as their screen and lets tests play user input into them. A
 * change to a control's surface only requests a paint; Flush later copies the dirty part to the
 * peer's bitmap, which ScreenImage and CopyCount expose. Simulated mouse, key and scroll input is
 * passed on to the shared Host functions, and ProcessPaints serves the windows' paints on demand.
 */
#include "platform/host_memory.h"

#include <algorithm>
#include <cstring>

#include "platform/input.h"
#include "platform/window_host.h"

namespace platform_window {

namespace {

class MemoryPeer final : public TWindowPeer {
 public:
  explicit MemoryPeer(TWinControl* c) : c_(c) {
    screen_.SetPixelFormat(pf32bit);
    GeometryChanged();
  }

  // Follows the client area, clamping negative sizes to zero, and resizes the bitmap only when the
  // size differs.
  void GeometryChanged() override {
    const int32_t w = std::max(c_->ClientWidth(), 0), h = std::max(c_->ClientHeight(), 0);
    if (screen_.Width() != w || screen_.Height() != h) screen_.SetSize(w, h);
  }
  void VisibilityChanged() override {}
  void SurfaceDirty(const TRect&) override { ControlAccess::RequestPaint(c_); }
  void Flush() override {
    TBitmap* s = c_->Surface();
    // Clipped to both bitmaps, since either may be smaller than the dirty area. A dirty span from
    // 10 to 50 on bitmaps 30 wide gives l = 10 and r = 30: 80 bytes per row from byte offset 40.
    const TRect d = c_->DirtyRect();
    const int32_t l = std::max(d.Left, 0), t = std::max(d.Top, 0);
    const int32_t r = std::min({d.Right, s->Width(), screen_.Width()});
    const int32_t b = std::min({d.Bottom, s->Height(), screen_.Height()});
    // The l < r test keeps a negative width from turning into a huge size_t count.
    for (int32_t y = t; y < b && l < r; ++y)
      std::memcpy(screen_.ScanLine(y) + l * 4, s->ScanLine(y) + l * 4,
                  static_cast<size_t>(r - l) * 4);
    ControlAccess::ClearDirty(c_);
    // Counts flushes, including one whose clipped area was empty.
    ++copies_;
  }
  void CursorChanged() override {}
  void FocusChanged(bool) override {}
  void CaptionChanged() override {}

  const TBitmap* Screen() const { return &screen_; }
  int Copies() const { return copies_; }

 private:
  TWinControl* c_;
  TBitmap screen_;
  int copies_ = 0;
};

MemoryPeer* AsMemory(TWinControl* c) {
  if (c == nullptr || !c->HandleAllocated()) return nullptr;
  return dynamic_cast<MemoryPeer*>(ControlAccess::Peer(c));
}

}  // namespace

std::unique_ptr<TWindowPeer> CreateMemoryPeer(TWinControl* Control) {
  return std::make_unique<MemoryPeer>(Control);
}

}  // namespace platform_window

using namespace platform_window;

bool KQTestHost::MouseDown(TWinControl* Control, int32_t X, int32_t Y, TMouseButton Button,
                           TShiftState Shift) {
  // The two flags are pressed and double-click; DoubleClick sets both for its second press.
  return HostMouseButton(Control, Button, true, false, X, Y, Shift);
}

bool KQTestHost::MouseUp(TWinControl* Control, int32_t X, int32_t Y, TMouseButton Button,
                         TShiftState Shift) {
  return HostMouseButton(Control, Button, false, false, X, Y, Shift);
}

bool KQTestHost::Click(TWinControl* Control, int32_t X, int32_t Y, TMouseButton Button,
                       TShiftState Shift) {
  // Both halves are sent even when the press returns false; joining the calls directly with &&
  // would skip the release.
  const bool down = MouseDown(Control, X, Y, Button, Shift);
  const bool up = MouseUp(Control, X, Y, Button, Shift);
  return down && up;
}

bool KQTestHost::DoubleClick(TWinControl* Control, int32_t X, int32_t Y, TMouseButton Button,
                             TShiftState Shift) {
  // A full click comes first, so the order is press, release, double press, release; if the click
  // fails, nothing more is sent.
  if (!Click(Control, X, Y, Button, Shift)) return false;
  const bool down = HostMouseButton(Control, Button, true, true, X, Y, Shift);
  const bool up = MouseUp(Control, X, Y, Button, Shift);
  return down && up;
}

bool KQTestHost::MouseMove(TWinControl* Control, int32_t X, int32_t Y, TShiftState Shift) {
  return HostMouseMove(Control, X, Y, Shift);
}

void KQTestHost::MouseLeave(TWinControl* Control) {
  HostMouseLeave(Control);
}

bool KQTestHost::Wheel(TWinControl* Control, int32_t X, int32_t Y, int32_t Delta, TShiftState Shift,
                       bool Horizontal) {
  return HostMouseWheel(Control, X, Y, Delta, Shift, Horizontal);
}

bool KQTestHost::Touch(TWinControl* Control, const std::vector<TKQTouchPoint>& Points) {
  return KQTouchInput(Control, Points);
}

bool KQTestHost::KeyDown(TWinControl* Control, uint16_t Key, TShiftState Shift, char16_t Char) {
  return HostKey(Control, Key, true, Shift, Char);
}

bool KQTestHost::Char(TWinControl* Control, char16_t Char) {
  return HostChar(Control, Char);
}

bool KQTestHost::KeyUp(TWinControl* Control, uint16_t Key, TShiftState Shift) {
  return HostKey(Control, Key, false, Shift, 0);
}

bool KQTestHost::KeyPress(TWinControl* Control, uint16_t Key, TShiftState Shift, char16_t Char) {
  const bool down = KeyDown(Control, Key, Shift, Char);
  const bool up = KeyUp(Control, Key, Shift);
  return down && up;
}

bool KQTestHost::Scroll(TWinControl* Control, int Bar, int Code, int32_t Pos) {
  return HostScroll(Control, Bar, Code, Pos);
}

bool KQTestHost::SizeMove(TWinControl* Control, int32_t Left, int32_t Top, int32_t Width,
                          int32_t Height) {
  if (Control == nullptr || !Control->HandleAllocated()) return false;
  // Handlers run by these calls may destroy the control, so its handle is kept and looked up
  // before the pointer is used again.
  const HWND h = Control->Handle();
  HostSizeMove(Control, true);
  if (FindControl(h) == Control) HostBoundsChanged(Control, Left, Top, Width, Height);
  // With the control gone the closing call cannot be made on it, so the left button's state is
  // cleared directly.
  if (FindControl(h) == Control)
    HostSizeMove(Control, false);
  else
    KQSetKeyState(VK_LBUTTON, false);
  return true;
}

bool KQTestHost::FireTimer(TWinControl* Control, uintptr_t IDEvent) {
  if (Control == nullptr || !Control->HandleAllocated()) return false;
  // Fires only a timer that is set, without waiting for its interval.
  if (!WindowTimerSet(Control->Handle(), IDEvent)) return false;
  DeliverWindowTimer(Control->Handle(), IDEvent);
  return true;
}

int KQTestHost::TimerInterval(TWinControl* Control, uintptr_t IDEvent) {
  if (Control == nullptr || !Control->HandleAllocated()) return -1;
  return WindowTimerInterval(Control->Handle(), IDEvent);
}

void KQTestHost::ProcessPaints() {
  for (TWinControl* c : AllWindows()) {
    // A paint handler may destroy windows: only those still alive are served.
    bool alive = false;
    // The list is asked for afresh and only pointers are compared, so c is not dereferenced before
    // it is found alive.
    for (TWinControl* w : AllWindows()) alive = alive || w == c;
    if (alive) ControlAccess::ServicePaint(c);
  }
}

const TBitmap* KQTestHost::ScreenImage(TWinControl* Control) {
  MemoryPeer* p = AsMemory(Control);
  return p != nullptr ? p->Screen() : nullptr;
}

int KQTestHost::CopyCount(TWinControl* Control) {
  MemoryPeer* p = AsMemory(Control);
  // -1 means no memory peer, as against 0 for one not yet flushed.
  return p != nullptr ? p->Copies() : -1;
}
