/*
 * Implements a tree of visual controls that imitates the Win32 message model on top of
 * interchangeable window hosts. Host events enter through the Host functions at the end, which
 * update live key, cursor and hover state, pick a destination and call Perform; WndProc, Dispatch
 * and the WM handlers then lead to the overridable methods and user events. Painting runs the
 * other way: invalid areas collect in a region, one posted request turns them into WM_PAINT, and
 * drawing on the surface marks it dirty for the peer to flush. Capture, focus, hover and key grab
 * are plain globals of the user-interface thread, while the handle table has a lock. Handlers may
 * destroy windows, so code remembers a handle before calling them and looks it up again
 * afterwards.
 */
#include "platform/controls.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "platform/caret.h"
#include "platform/detail.h"
#include "platform/drag.h"
#include "platform/form.h"
#include "platform/host_memory.h"
#include "platform/input.h"
#include "platform/system.h"
#include "platform/thread.h"
#include "platform/timer.h"
#include "platform/window_host.h"

namespace {

// Private message that asks a window to deliver its pending WM_PAINT and have its host copy
// what is dirty. Posted once per batch of changes; the registered-message range keeps it clear
// of the program's own numbers.
constexpr uint32_t WM_KQ_PAINTREQUEST = 0xC7F1;

TKQWindowHost g_host = whDefault;
// These four point at controls they do not own. DestroyHandle clears each one that names the
// window going away, so a new global of this kind has to be cleared there as well or it would
// dangle.
TWinControl* g_capture = nullptr;
TWinControl* g_focus = nullptr;
TWinControl* g_hover = nullptr;
TWinControl* g_keyGrab = nullptr;

// Handles to windowed controls. Workers may look handles up (FindControl is cheap and safe);
// the controls themselves belong to the user-interface thread.
std::mutex& WindowsMutex() {
  // Allocated once and not freed, so controls destroyed during program exit can still take the
  // lock, whatever order static objects go in. The two tables below follow the same pattern.
  static std::mutex& m = *new std::mutex;
  return m;
}
std::unordered_map<HWND, TWinControl*>& Windows() {
  static auto& w = *new std::unordered_map<HWND, TWinControl*>;
  return w;
}

// Window timers by window and id.
std::map<std::pair<HWND, uintptr_t>, std::unique_ptr<TTimer>>& Timers() {
  // The map is ordered by window first and id second, which keeps the timers of one window next to
  // each other. KillWindowTimers depends on that order.
  static auto& t = *new std::map<std::pair<HWND, uintptr_t>, std::unique_ptr<TTimer>>;
  return t;
}

// Starts at the lowest possible id of the window and erases until the handle changes. With keys
// {5,1}, {5,3} and {6,1}, killing window 5 removes the first two and stops at the third. The
// iterator returned by erase is needed because the erased one is no longer valid.
void KillWindowTimers(HWND wnd) {
  auto& t = Timers();
  for (auto it = t.lower_bound({wnd, 0}); it != t.end() && it->first.first == wnd;)
    it = t.erase(it);
}

// An empty rectangle adds nothing, even when its corner lies elsewhere. Joining {0,0,0,0} with
// {10,10,20,20} gives {10,10,20,20}; plain minimum and maximum would stretch it to {0,0,20,20}.
TRect UnionRect(const TRect& a, const TRect& b) {
  if (a.Right <= a.Left || a.Bottom <= a.Top) return b;
  if (b.Right <= b.Left || b.Bottom <= b.Top) return a;
  return {std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
          std::max(a.Bottom, b.Bottom)};
}

// Rectangles that do not overlap give all zeros instead of an inverted result: {0,0,10,10} and
// {20,0,30,10} would otherwise yield a left edge of 20 and a right edge of 10.
TRect IntersectRect(const TRect& a, const TRect& b) {
  TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
          std::min(a.Bottom, b.Bottom)};
  if (r.Right <= r.Left || r.Bottom <= r.Top) return {0, 0, 0, 0};
  return r;
}

bool EmptyRect(const TRect& r) {
  return r.Right <= r.Left || r.Bottom <= r.Top;
}

// Builds the WParam key flags from the live key state, where a negative value means down.
// HostMouseButton records the button first, so a press includes its own flag and a release does
// not; WMMouseButton relies on this to tell when the last button went up.
uint32_t LiveMouseKeys() {
  uint32_t k = 0;
  if (GetKeyState(VK_LBUTTON) < 0) k |= MK_LBUTTON;
  if (GetKeyState(VK_RBUTTON) < 0) k |= MK_RBUTTON;
  if (GetKeyState(VK_MBUTTON) < 0) k |= MK_MBUTTON;
  if (GetKeyState(VK_SHIFT) < 0) k |= MK_SHIFT;
  if (GetKeyState(VK_CONTROL) < 0) k |= MK_CONTROL;
  return k;
}

// Key-message shift state: Shift and Ctrl from the live state, Alt from the key data.
TShiftState KeyDataToShiftState(intptr_t keyData) {
  TShiftState s;
  if (GetKeyState(VK_SHIFT) < 0) s.Include(ssShift);
  if (GetKeyState(VK_CONTROL) < 0) s.Include(ssCtrl);
  if (static_cast<uint32_t>(keyData) & KF_ALTDOWN) s.Include(ssAlt);
  return s;
}

// Writes all three keys, down or up, so a modifier released while no window was receiving keys is
// corrected by the next host event.
void SetModifiers(TShiftState mods) {
  KQSetKeyState(VK_SHIFT, mods.Contains(ssShift));
  KQSetKeyState(VK_CONTROL, mods.Contains(ssCtrl));
  KQSetKeyState(VK_MENU, mods.Contains(ssAlt));
}

// A control takes input only when it and all its ancestors are enabled. A null control counts as
// enabled, so callers test for null themselves.
bool EnabledChain(const TControl* c) {
  for (; c != nullptr; c = c->Parent())
    if (!c->Enabled()) return false;
  return true;
}

// The default choice resolves to Qt when that host is available and to memory otherwise. The
// refusal below tests g_host, not the resolved h, so a program that explicitly asked for memory
// windows gets them without a display.
std::unique_ptr<platform_window::TWindowPeer> MakePeer(TWinControl* c) {
  TKQWindowHost h = g_host;
  if (h == whDefault) h = platform_window::QtHostAvailable() ? whQt : whMemory;
  if (h == whQt && platform_window::QtHostAvailable()) return platform_window::CreateQtPeer(c);
  // A window of an application that has no display to show on, or no
  // windowing module to show it with, is refused, not kept in memory as if
  // it were shown.
  if (g_host != whMemory && platform_detail::WindowsRefused())
    platform_detail::RaiseWindowsRefused();
  return platform_window::CreateMemoryPeer(c);
}

}  // namespace

namespace platform_window {

TWindowPeer* ControlAccess::Peer(TWinControl* c) {
  return c->peer_.get();
}
void ControlAccess::ClearDirty(TControl* c) {
  c->dirty_ = {0, 0, 0, 0};
}
void ControlAccess::RequestPaint(TWinControl* c) {
  c->PostPaintRequest();
}
void ControlAccess::ServicePaint(TWinControl* c) {
  // The host's request to paint: a failing paint handler is reported, with the control while
  // it exists.
  const HWND h = c->HandleAllocated() ? c->Handle() : 0;
  // The sender is worked out when it is needed, not beforehand: the paint handler may have
  // destroyed the control, and then the table no longer maps h to c and null is reported. The
  // pointer is compared there, not followed.
  platform_detail::GuardEventFrom([&]() -> TObject* { return FindControl(h) == c ? c : nullptr; },
                                  [c] { c->ServicePaintRequest(); });
}
TWindowScrollBar& ControlAccess::Bar(TWinControl* c, int bar) {
  return bar == SB_VERT ? c->vbar_ : c->hbar_;
}
void ControlAccess::BarsChanged(TWinControl* c, int32_t oldClientW, int32_t oldClientH,
                                bool visibility) {
  // Showing or hiding a bar changes the client area, so it takes the full path with surface,
  // WM_SIZE and alignment, starting from the client size the caller measured before the change. A
  // new range or position leaves the area as it was and concerns the peer alone.
  if (visibility) {
    c->AfterGeometryChange(oldClientW, oldClientH, false);
  } else if (c->peer_) {
    c->peer_->GeometryChanged();
  }
}
bool ControlAccess::IsTopLevel(const TWinControl* c) {
  return c->IsTopLevelWindow();
}

std::vector<TWinControl*> AllWindows() {
  // Copies the table under the lock so that callers can loop while windows come and go. The lock
  // does not cover later use of the pointers: a window destroyed after the return is still in the
  // copy.
  std::lock_guard lock(WindowsMutex());
  std::vector<TWinControl*> v;
  v.reserve(Windows().size());
  for (auto& [h, c] : Windows()) v.push_back(c);
  return v;
}

}  // namespace platform_window

using platform_window::ControlAccess;

// ---------------------------------------------------------------- TControl

class TControl::SurfaceTarget final : public TCanvasTarget {
 public:
  // Lets the canvas draw straight into the control's surface. TargetChanged is where drawing
  // becomes visible work: it leads to MarkDirty, then SurfaceDirtyChanged, and for a windowed
  // control on to the peer.
  explicit SurfaceTarget(TControl* c) : c_(c) {}
  int32_t TargetWidth() override { return c_->surface_->Width(); }
  int32_t TargetHeight() override { return c_->surface_->Height(); }
  TCanvasFormat TargetFormat() override { return cf32bit; }
  uint8_t* TargetRow(int32_t y) override { return c_->surface_->ScanLine(y); }
  void TargetChanged(const TRect& r) override { c_->MarkDirty(r); }

 private:
  TControl* c_;
};

TControl::TControl(TComponent* AOwner)
    : TComponent(AOwner),
      surface_(std::make_unique<TBitmap>()),
      surfaceTarget_(std::make_unique<SurfaceTarget>(this)),
      canvas_(std::make_unique<TCanvas>(surfaceTarget_.get())) {
  // The rows handed out by SurfaceTarget are announced as cf32bit, so the bitmap has to keep this
  // format.
  surface_->SetPixelFormat(pf32bit);
}

// For a windowed control the derived destructor has already run DestroyHandle, so RemoveControl
// finds no window part left here and just takes the control off its parent's list.
TControl::~TControl() {
  platform_drag::ControlDestroyed(this);
  if (g_capture == this) g_capture = nullptr;
  if (g_hover == this) g_hover = nullptr;
  if (g_keyGrab == this) g_keyGrab = nullptr;
  if (parent_ != nullptr) parent_->RemoveControl(this);
  parent_ = nullptr;
}

void TControl::SetParent(TWinControl* AParent) {
  if (AParent == parent_) return;
  // Walks up from the new parent before anything changes. If B lies inside A, A.SetParent(B)
  // visits B, then A, and throws, leaving the tree as it was instead of closing it into a loop.
  for (TControl* p = AParent; p != nullptr; p = p->parent_)
    if (p == this) throw std::invalid_argument("A control cannot be its own parent");
  if (parent_ != nullptr) parent_->RemoveControl(this);
  parent_ = nullptr;
  if (AParent != nullptr) AParent->InsertControl(this);
}

void TControl::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  AWidth = std::max(AWidth, 0);
  AHeight = std::max(AHeight, 0);
  if (ALeft == left_ && ATop == top_ && AWidth == width_ && AHeight == height_) return;
  // The old client size and the area being left must both be taken before the fields change, since
  // each is computed from them. ClientSizeChanged needs the old size to tell what is new.
  const int32_t ow = ClientWidth(), oh = ClientHeight();
  const bool sized = AWidth != width_ || AHeight != height_;
  InvalidateLeftArea();
  left_ = ALeft;
  top_ = ATop;
  width_ = AWidth;
  height_ = AHeight;
  if (SyncSurface()) ClientSizeChanged(ow, oh);
  if (sized) Resize();
  // An aligned control does not choose its own place, so the parent lays its children out again.
  // When the parent's own Realign made this call, its aligning_ flag stops the recursion.
  if (parent_ != nullptr && align_ != alNone) parent_->Realign();
}

void TControl::InvalidateLeftArea() {
  // The parent paints again where the control stood; a top-level window
  // leaves nothing of its own behind.
  if (parent_ == nullptr || !visible_) return;
  if (auto* w = dynamic_cast<TWinControl*>(this); w != nullptr && w->IsTopLevelWindow()) return;
  parent_->InvalidateRect(BoundsRect());
}

TRect TControl::ClientRect() const {
  return {0, 0, width_, height_};
}

int32_t TControl::ClientWidth() const {
  const TRect r = ClientRect();
  return r.Right - r.Left;
}

int32_t TControl::ClientHeight() const {
  const TRect r = ClientRect();
  return r.Bottom - r.Top;
}

TPoint TControl::ClientOrigin() const {
  if (parent_ == nullptr) return {left_, top_};
  // Adds up offsets to the screen: a child at (10,20) in a parent whose client area starts at
  // (100,50) has its origin at (110,70). The call is virtual, so windowed parents include their
  // borders.
  const TPoint p = parent_->ClientOrigin();
  return {p.X + left_, p.Y + top_};
}

TPoint TControl::ClientToScreen(TPoint p) const {
  const TPoint o = ClientOrigin();
  return {p.X + o.X, p.Y + o.Y};
}

TPoint TControl::ScreenToClient(TPoint p) const {
  const TPoint o = ClientOrigin();
  return {p.X - o.X, p.Y - o.Y};
}

void TControl::SetVisible(bool Value) {
  if (Value == visible_) return;
  visible_ = Value;
  // Realign skips hidden controls, so the space of an aligned control is given up or claimed back
  // here.
  if (parent_ != nullptr && align_ != alNone) parent_->Realign();
}

bool TControl::Showing() const {
  return visible_ && parent_ != nullptr && parent_->Showing();
}

void TControl::SetEnabled(bool Value) {
  if (Value == enabled_) return;
  enabled_ = Value;
  Perform(CM_ENABLEDCHANGED, 0, 0);
}

void TControl::SetAlign(TAlign Value) {
  if (Value == align_) return;
  align_ = Value;
  if (parent_ != nullptr) parent_->Realign();
}

void TControl::SetColor(TColor Value) {
  if (Value == color_) return;
  color_ = Value;
  Invalidate();
}

void TControl::SetCursor(TCursor Value) {
  cursor_ = Value;
}

bool TControl::ShowHint() const {
  // The answer comes from the nearest ancestor that does not follow its own parent, or from the
  // root. SetShowHint cuts that link for this control, even when it sets the value already in
  // force.
  if (parentShowHint_ && parent_ != nullptr) return parent_->ShowHint();
  return showHint_;
}

void TControl::SetShowHint(bool Value) {
  showHint_ = Value;
  parentShowHint_ = false;
}

TComponentState TControl::ComponentState() const {
  TComponentState s;
  if (Destroying()) s.Include(csDestroying);
  return s;
}

bool TControl::MouseCapture() const {
  return g_capture != nullptr && static_cast<const TControl*>(g_capture) == this;
}

void TControl::SetMouseCapture(bool Value) {
  auto* self = dynamic_cast<TWinControl*>(this);
  if (self == nullptr) return;
  if (Value) {
    SetCaptureControl(self);
  } else if (g_capture == self) {
    SetCaptureControl(nullptr);
  }
}

void TControl::Invalidate() {
  InvalidateRect(ClientRect());
}

void TControl::InvalidateRect(const TRect& r) {
  // Only a window has something to paint.
  auto* w = dynamic_cast<TWinControl*>(this);
  if (w == nullptr || !w->HandleAllocated()) return;
  const TRect c = IntersectRect(r, ClientRect());
  if (EmptyRect(c)) return;
  // A region keeps separate rectangles apart, so two distant changes do not cause the space
  // between them to be painted. The area gathers here until WMPaint takes it; PostPaintRequest
  // posts nothing more while a request is under way.
  CombineRgn(invalid_, invalid_, CreateRectRgnIndirect(c), RGN_OR);
  w->PostPaintRequest();
}

void TControl::ValidateRect(const TRect& r) {
  // Only the region changes. A paint request already posted still arrives, finds less or nothing
  // to paint, and may still flush drawing that is dirty.
  if (!EmptyRect(r)) CombineRgn(invalid_, invalid_, CreateRectRgnIndirect(r), RGN_DIFF);
}

void TControl::Update() {
  auto* w = dynamic_cast<TWinControl*>(this);
  // Paints now instead of waiting for the posted request. WMPaint empties the region, so that
  // request later paints nothing again but can still have the peer flush the result.
  if (w != nullptr && w->HandleAllocated() && !invalid_.Empty()) Perform(WM_PAINT, 0, 0);
}

void TControl::Repaint() {
  Invalidate();
  Update();
}

// Runs the message to its end inside the call, without the queue, so pointers passed in LParam
// need to live no longer than the call. A message that nothing answers returns 0.
intptr_t TControl::Perform(uint32_t Msg, uintptr_t WParam, intptr_t LParam) {
  TMessage m{Msg, WParam, LParam, 0};
  WndProc(m);
  return m.Result;
}

void TControl::WndProc(TMessage& Message) {
  // Drag handling sees messages before the control does, and one it claims goes no further.
  if (platform_drag::FilterMessage(this, Message)) return;
  Dispatch(Message);
}

void TControl::Dispatch(TMessage& Message) {
  switch (Message.Msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
      WMMouseButton(Message);
      break;
    case WM_MOUSEMOVE:
      WMMouseMove(Message);
      break;
    case WM_MOUSEWHEEL:
      WMMouseWheel(Message);
      break;
    case WM_MOUSEHWHEEL:
      WMMouseHWheel(Message);
      break;
    case WM_SIZE:
      WMSize(Message);
      break;
    case WM_CANCELMODE:
      WMCancelMode(Message);
      break;
    case CM_MOUSEENTER:
      CMMouseEnter(Message);
      break;
    case CM_MOUSELEAVE:
      CMMouseLeave(Message);
      break;
    default:
      DefaultHandler(Message);
      break;
  }
}

void TControl::DefaultHandler(TMessage&) {}

void TControl::WMMouseButton(TMessage& Message) {
  TMouseButton button = mbLeft;
  bool down = true, dbl = false;
  switch (Message.Msg) {
    case WM_LBUTTONDBLCLK:
      dbl = true;
      break;
    case WM_LBUTTONUP:
      down = false;
      break;
    case WM_RBUTTONDOWN:
      button = mbRight;
      break;
    case WM_RBUTTONDBLCLK:
      button = mbRight;
      dbl = true;
      break;
    case WM_RBUTTONUP:
      button = mbRight;
      down = false;
      break;
    case WM_MBUTTONDOWN:
      button = mbMiddle;
      break;
    case WM_MBUTTONDBLCLK:
      button = mbMiddle;
      dbl = true;
      break;
    case WM_MBUTTONUP:
      button = mbMiddle;
      down = false;
      break;
    // WM_LBUTTONDOWN ends here: the values set at the start already describe a single left press.
    default:
      break;
  }
  const int x = GET_X_LPARAM(Message.LParam), y = GET_Y_LPARAM(Message.LParam);
  TShiftState shift =
      KeysToShiftState(static_cast<uint32_t>(Message.WParam), GetKeyState(VK_MENU) < 0);
  if (down) {
    if (button == mbLeft) leftDown_ = true;
    if (style_.Contains(csCaptureMouse)) SetMouseCapture(true);
    // The second press of a double click makes no click of its own.
    if (button == mbLeft && !dbl && style_.Contains(csClickEvents)) clicked_ = true;
    if (dbl) {
      shift.Include(ssDouble);
      if (button == mbLeft && style_.Contains(csDoubleClicks)) DblClick();
    }
    MouseDown(button, shift, x, y);
    return;
  }
  const uint32_t buttons = MK_LBUTTON | MK_RBUTTON | MK_MBUTTON;
  // The capture lasts until the last button is up. With left and right both held, releasing the
  // left arrives with MK_RBUTTON still set and keeps it; releasing the right then arrives with no
  // button flags and lets go.
  if ((static_cast<uint32_t>(Message.WParam) & buttons) == 0 && style_.Contains(csCaptureMouse))
    SetMouseCapture(false);
  if (button == mbLeft) leftDown_ = false;
  if (button == mbLeft && clicked_) {
    // Cleared before Click runs, so one press gives at most one click even if the handler causes
    // more mouse messages. A release outside the client area, possible through the capture, uses
    // up the press without a click.
    clicked_ = false;
    const TRect r = ClientRect();
    if (x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom) Click();
  }
  MouseUp(button, shift, x, y);
  // A right click ends by opening the context menu of the control or of its nearest parent.
  if (button == mbRight) {
    // The walk stops at the first menu found. This control stays the one passed on, and the point
    // is converted from its own client area, even when the menu belongs to an ancestor.
    for (TControl* c = this; c != nullptr; c = c->parent_) {
      if (c->popupMenu_ == nullptr) continue;
      platform_window::OpenContextMenu(this, c->popupMenu_, ClientToScreen({x, y}));
      break;
    }
  }
}

void TControl::WMMouseMove(TMessage& Message) {
  MouseMove(KeysToShiftState(static_cast<uint32_t>(Message.WParam), GetKeyState(VK_MENU) < 0),
            GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam));
}

void TControl::WMMouseWheel(TMessage& Message) {
  const TShiftState shift = KeysToShiftState(LOWORD(Message.WParam), GetKeyState(VK_MENU) < 0);
  // Wheel messages carry screen coordinates, unlike the button messages. That is why the parent
  // can be given the same LParam below and convert it for itself.
  const TPoint pos = ScreenToClient({GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam)});
  if (DoMouseWheel(shift, GET_WHEEL_DELTA_WPARAM(Message.WParam), pos)) {
    Message.Result = 1;
  } else if (parent_ != nullptr) {
    // Unhandled turns go to the parent, as the system's default handling does.
    Message.Result = parent_->Perform(Message.Msg, Message.WParam, Message.LParam);
  }
}

void TControl::WMMouseHWheel(TMessage&) {}

void TControl::WMSize(TMessage&) {
  Resize();
}

void TControl::WMCancelMode(TMessage&) {
  // A box took the button's release: no drop, no click, and no capture left to send every
  // later press here.
  const bool captured = MouseCapture();
  if (Dragging()) EndDrag(false);
  clicked_ = false;
  if (MouseCapture()) SetMouseCapture(false);
  // Ends the press with an ordinary release, so MouseUp follows the earlier MouseDown and
  // leftDown_ is cleared in WMMouseButton. The point (-1,-1) lies outside the client area, and
  // clicked_ is already false, so no click results. The capture was noted at the top because it
  // has been given up by now.
  if (captured && leftDown_) {
    Perform(WM_LBUTTONUP, 0, MAKELPARAM(-1, -1));
  } else {
    leftDown_ = false;
  }
}

void TControl::CMMouseEnter(TMessage&) {}
void TControl::CMMouseLeave(TMessage&) {}

void TControl::Click() {
  if (OnClick) OnClick(this);
}

void TControl::DblClick() {
  if (OnDblClick) OnDblClick(this);
}

void TControl::Resize() {
  if (OnResize) OnResize(this);
}

void TControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (OnMouseDown) OnMouseDown(this, Button, Shift, X, Y);
}

void TControl::MouseMove(TShiftState Shift, int X, int Y) {
  if (OnMouseMove) OnMouseMove(this, Shift, X, Y);
}

void TControl::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (OnMouseUp) OnMouseUp(this, Button, Shift, X, Y);
}

bool TControl::DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) {
  bool handled = false;
  if (OnMouseWheel) OnMouseWheel(this, Shift, WheelDelta, MousePos, handled);
  return handled;
}

void TControl::ClientSizeChanged(int32_t, int32_t) {}

// Fits the bitmap to the client area and tells whether it had to change. The dirty area is cut to
// the new size, as the peer must not copy rows that are gone: {0,0,100,100} on a surface shrunk to
// 60 by 40 becomes {0,0,60,40}.
bool TControl::SyncSurface() {
  const int32_t w = std::max(ClientWidth(), 0), h = std::max(ClientHeight(), 0);
  if (surface_->Width() == w && surface_->Height() == h) return false;
  surface_->SetSize(w, h);
  dirty_ = IntersectRect(dirty_, {0, 0, w, h});
  return true;
}

void TControl::MarkDirty(const TRect& r) {
  const TRect c = IntersectRect(r, {0, 0, surface_->Width(), surface_->Height()});
  if (EmptyRect(c)) return;
  // One bounding rectangle is kept, so {0,0,10,10} and {50,50,60,60} together become {0,0,60,60}.
  // The peer is told of the new part alone.
  dirty_ = UnionRect(dirty_, c);
  SurfaceDirtyChanged(c);
}

// ---------------------------------------------------------------- TWinControl

// The window: what posted and sent messages reach by handle.
class TWinControl::Window final : public TMessageTarget {
 public:
  explicit Window(TWinControl* c) : c_(c) {}
  void WndProc(TMessage& m) override { c_->WndProc(m); }

 private:
  TWinControl* c_;
};

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

TWinControl::~TWinControl() {
  // Children first: their windows live inside ours.
  while (!controls_.empty()) {
    // The control owns its children. Each is detached before it is deleted, so its destructor
    // finds no parent and leaves the list alone. The list is read afresh each round because a
    // child's destructor may change it.
    TControl* c = controls_.back();
    RemoveControl(c);
    delete c;
  }
  // Has to happen in this destructor: once it ends, the object is no longer a TWinControl and its
  // window state is gone.
  DestroyHandle();
}

// Makes the window on first use, so asking for the handle can run the whole creation, including
// the parents. The result can be 0, for instance while the control is being destroyed or on a
// worker thread without a running host.
HWND TWinControl::Handle() {
  HWND h = handle_.load();
  if (h != 0) return h;
  if (IsMainThread()) {
    CreateHandle();
  } else {
    // Only the user-interface thread makes windows; without a loop to serve the call it would
    // never come, so fail instead of waiting.
    if (!platform_detail::HostRunning()) return 0;
    TThread::Synchronize(nullptr, [this] { CreateHandle(); });
  }
  return handle_.load();
}

void TWinControl::CreateParams(TCreateParams& Params) {
  // Starts from a clean record, so an override should call this first and then add its own styles.
  // The parent's handle is read without creating it, which works because CreateHandle has made the
  // parent's window by then.
  Params = TCreateParams();
  Params.Caption = text_;
  Params.Style = WS_CLIPCHILDREN | (parent_ != nullptr ? WS_CHILD | WS_CLIPSIBLINGS : 0);
  if (tabStop_) Params.Style |= WS_TABSTOP;
  Params.X = Left();
  Params.Y = Top();
  Params.Width = Width();
  Params.Height = Height();
  Params.WndParent = parent_ != nullptr ? parent_->handle_.load() : 0;
  Params.WindowClass.style = CS_VREDRAW | CS_HREDRAW;
  if (ControlStyle().Contains(csDoubleClicks)) Params.WindowClass.style |= CS_DBLCLKS;
}

void TWinControl::CreateHandle() {
  // The creating_ flag stops a loop: making the parent's window also makes those of its children,
  // which comes back to this control while it is still waiting. That inner call returns and the
  // outer one goes on.
  if (HandleAllocated() || creating_ || Destroying()) return;
  if (!IsMainThread()) throw std::logic_error("Windows are made on the user-interface thread");
  creating_ = true;
  try {
    if (parent_ != nullptr) parent_->CreateHandle();
    // Measured while there is no handle, when the client area is the full size. Borders and scroll
    // bars count once the handle is set, so AfterGeometryChange sees the difference: a width of
    // 100 with a border of 2 becomes 96.
    const int32_t ow = ClientWidth(), oh = ClientHeight();
    TCreateParams p;
    CreateParams(p);
    params_ = p;
    hbar_ = TWindowScrollBar();
    vbar_ = TWindowScrollBar();
    hbar_.Visible = (p.Style & WS_HSCROLL) != 0;
    vbar_.Visible = (p.Style & WS_VSCROLL) != 0;
    window_ = std::make_unique<Window>(this);
    const HWND h = window_->Handle();
    {
      // The lock covers the insertion and nothing else. FindControl takes the same lock, which is
      // not recursive, so holding it while the peer is made or handlers run could block this
      // thread on itself.
      std::lock_guard lock(WindowsMutex());
      Windows()[h] = this;
    }
    handle_.store(h);
    peer_ = MakePeer(this);
    // A new window is invalid all over.
    SyncSurface();
    invalid_ = CreateRectRgnIndirect(ClientRect());
    AfterGeometryChange(ow, oh, true);
    if (peer_) {
      peer_->VisibilityChanged();
      peer_->CursorChanged();
    }
    // Children come after this window has its handle, which their CreateParams reads. The copy
    // keeps the loop valid when a handler changes the list.
    for (TControl* c : std::vector<TControl*>(controls_))
      if (auto* w = dynamic_cast<TWinControl*>(c)) w->CreateHandle();
    PostPaintRequest();
  } catch (...) {
    creating_ = false;
    throw;
  }
  creating_ = false;
}

// Takes the window down, children first, and keeps the control, which can get a new window later.
// Focus and capture are dropped directly, without WM_KILLFOCUS, CM_EXIT or WM_CAPTURECHANGED, so
// handlers do not run on a window that is half gone.
void TWinControl::DestroyHandle() {
  if (!HandleAllocated()) return;
  for (TControl* c : std::vector<TControl*>(controls_))
    if (auto* w = dynamic_cast<TWinControl*>(c)) w->DestroyHandle();
  const HWND h = handle_.load();
  KillWindowTimers(h);
  KQCaretWindowDestroyed(h);
  if (g_capture == this) g_capture = nullptr;
  if (g_focus == this) g_focus = nullptr;
  if (g_hover == this) g_hover = nullptr;
  if (g_keyGrab == this) g_keyGrab = nullptr;
  // Taken while borders and bars still count. Without a handle the client area grows back to the
  // full size, and the surface is fitted to that at the end unless the control is being destroyed.
  const int32_t ow = ClientWidth(), oh = ClientHeight();
  peer_.reset();
  {
    std::lock_guard lock(WindowsMutex());
    Windows().erase(h);
  }
  handle_.store(0);
  window_.reset();
  params_ = TCreateParams();
  hbar_ = TWindowScrollBar();
  vbar_ = TWindowScrollBar();
  paintRequestPending_ = false;
  invalid_ = TKQRegion();
  if (!Destroying() && SyncSurface()) TControl::ClientSizeChanged(ow, oh);
}

void TWinControl::RecreateWnd() {
  if (!HandleAllocated()) return;
  // Read first because DestroyHandle clears the focus. The new window asks for it again through
  // SetFocus, which sends the enter messages anew and does nothing if the window cannot take the
  // focus now.
  const bool hadFocus = g_focus == this;
  DestroyHandle();
  CreateHandle();
  if (hadFocus) SetFocus();
}

TRect TWinControl::ClientRect() const {
  if (!HandleAllocated()) return TControl::ClientRect();
  // The border counts on both sides, a visible bar once. With a border of 2 and a vertical bar 17
  // wide, a control 200 wide keeps 200 - 4 - 17 = 179. A control too small for its frame gets 0,
  // not a negative size.
  const int32_t b = BorderWidth();
  int32_t w = Width() - 2 * b, h = Height() - 2 * b;
  if (vbar_.Visible) w -= GetSystemMetrics(SM_CXVSCROLL);
  if (hbar_.Visible) h -= GetSystemMetrics(SM_CYHSCROLL);
  return {0, 0, std::max(w, 0), std::max(h, 0)};
}

TPoint TWinControl::ClientOrigin() const {
  const TPoint o = TControl::ClientOrigin();
  // Only the border moves the origin; the scroll bars take their space from the right and the
  // bottom.
  const int32_t b = BorderWidth();
  return {o.X + b, o.Y + b};
}

int32_t TWinControl::BorderWidth() const {
  if (!HandleAllocated()) return 0;
  int32_t b = 0;
  if (params_.ExStyle & WS_EX_CLIENTEDGE) b += GetSystemMetrics(SM_CXEDGE);
  if (params_.Style & WS_BORDER) b += GetSystemMetrics(SM_CXBORDER);
  return b;
}

void TWinControl::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  AWidth = std::max(AWidth, 0);
  AHeight = std::max(AHeight, 0);
  if (ALeft == Left() && ATop == Top() && AWidth == Width() && AHeight == Height()) return;
  const int32_t ow = ClientWidth(), oh = ClientHeight();
  const bool sized = AWidth != Width() || AHeight != Height();
  InvalidateLeftArea();
  left_ = ALeft;
  top_ = ATop;
  width_ = AWidth;
  height_ = AHeight;
  AfterGeometryChange(ow, oh, sized);
  if (parent_ != nullptr && align_ != alNone) parent_->Realign();
}

// Common end of each size change, with the fields already new and the old client size passed in.
// The surface is fitted first so that the peer and handlers find it ready. With a handle, WM_SIZE
// leads to Realign and then Resize; without one the same steps are called directly. Either way
// Resize is reached once at most from here.
void TWinControl::AfterGeometryChange(int32_t oldClientW, int32_t oldClientH, bool sized) {
  const bool resized = SyncSurface();
  const bool clientChanged = ClientWidth() != oldClientW || ClientHeight() != oldClientH;
  if (peer_) peer_->GeometryChanged();
  if (clientChanged || resized) ClientSizeChanged(oldClientW, oldClientH);
  if (HandleAllocated() && (sized || clientChanged)) {
    Perform(WM_SIZE, SIZE_RESTORED, MAKELPARAM(ClientWidth(), ClientHeight()));
  } else if (clientChanged) {
    Realign();
    if (sized) Resize();
  } else if (sized) {
    Resize();
  }
}

void TWinControl::ClientSizeChanged(int32_t OldWidth, int32_t OldHeight) {
  if (!HandleAllocated()) return;
  const int32_t w = ClientWidth(), h = ClientHeight();
  // CreateParams sets both redraw bits, so any change of client size repaints everything unless an
  // override removed them. Without them, growing from 100 by 50 to 140 by 50 invalidates just
  // {100,0,140,50}, and shrinking invalidates nothing.
  const uint32_t cls = params_.WindowClass.style;
  if (((cls & CS_HREDRAW) && w != OldWidth) || ((cls & CS_VREDRAW) && h != OldHeight)) {
    Invalidate();
    return;
  }
  // Only what the larger client area newly shows needs painting.
  if (w > OldWidth) InvalidateRect({std::max(OldWidth, 0), 0, w, h});
  if (h > OldHeight) InvalidateRect({0, std::max(OldHeight, 0), w, h});
}

void TWinControl::SetVisible(bool Value) {
  if (Value == Visible()) return;
  TControl::SetVisible(Value);
  ShowingChanged();
  if (!Value && g_focus != nullptr) {
    // Looks upwards from the focused control, so hiding a container also takes the focus from a
    // control deep inside it. The focus is cleared without exit messages and is not given to
    // another control.
    for (TControl* c = g_focus; c != nullptr; c = c->Parent())
      if (c == this) {
        g_focus = nullptr;
        break;
      }
  }
}

void TWinControl::SetCursor(TCursor Value) {
  TControl::SetCursor(Value);
  if (peer_) peer_->CursorChanged();
}

bool TWinControl::Showing() const {
  if (!Visible() || !HandleAllocated()) return false;
  if (IsTopLevelWindow()) return true;
  return parent_ != nullptr && parent_->Showing();
}

void TWinControl::ShowingChanged() {
  if (peer_) peer_->VisibilityChanged();
  // A child's own Visible has not changed, but whether it shows depends on its ancestors, so the
  // peers below are told too.
  for (TControl* c : controls_)
    if (auto* w = dynamic_cast<TWinControl*>(c)) w->ShowingChanged();
}

TControl* TWinControl::Controls(int Index) const {
  if (Index < 0 || Index >= ControlCount()) throw std::out_of_range("Control index out of range");
  return controls_[static_cast<size_t>(Index)];
}

void TWinControl::InsertControl(TControl* c) {
  controls_.push_back(c);
  // Set before the child's window is made, because CreateParams takes the child style and the
  // parent handle from it. The position in the list also decides the order among controls with the
  // same alignment.
  c->parent_ = this;
  if (auto* w = dynamic_cast<TWinControl*>(c)) {
    if (HandleAllocated()) w->CreateHandle();
  }
  if (c->Align() != alNone) Realign();
}

void TWinControl::RemoveControl(TControl* c) {
  auto it = std::find(controls_.begin(), controls_.end(), c);
  if (it == controls_.end()) return;
  if (auto* w = dynamic_cast<TWinControl*>(c)) w->DestroyHandle();
  // Searched again because the first iterator would be invalid if the list changed while the
  // window was being destroyed. The control itself is not deleted; it goes back to whoever removed
  // it.
  controls_.erase(std::find(controls_.begin(), controls_.end(), c));
  c->parent_ = nullptr;
  if (c->Align() != alNone && !Destroying()) Realign();
}

void TWinControl::Realign() {
  if (aligning_) return;
  // SetBounds on an aligned child calls back into this method. The flag ends that at once, and it
  // is cleared on an exception as well, or the control would not align its children again.
  aligning_ = true;
  try {
    TRect r = ClientRect();
    // Each pass cuts its strip from what the earlier ones left. In a client area of 100 by 80, a
    // top control 20 high and a left one 30 wide leave {30,20,100,80}, so the client control gets
    // 70 by 60 at (30,20). Several client controls all receive that same rectangle.
    for (TAlign a : {alTop, alBottom, alLeft, alRight, alClient}) {
      for (TControl* c : std::vector<TControl*>(controls_)) {
        if (c->Align() != a || !c->Visible()) continue;
        const int32_t w = std::max(r.Right - r.Left, 0), h = std::max(r.Bottom - r.Top, 0);
        switch (a) {
          case alTop:
            c->SetBounds(r.Left, r.Top, w, c->Height());
            // The height is read back after SetBounds, so a control that settles on another height
            // still takes the right amount from the rest.
            r.Top += c->Height();
            break;
          case alBottom:
            c->SetBounds(r.Left, r.Bottom - c->Height(), w, c->Height());
            r.Bottom -= c->Height();
            break;
          case alLeft:
            c->SetBounds(r.Left, r.Top, c->Width(), h);
            r.Left += c->Width();
            break;
          case alRight:
            c->SetBounds(r.Right - c->Width(), r.Top, c->Width(), h);
            r.Right -= c->Width();
            break;
          default:
            c->SetBounds(r.Left, r.Top, w, h);
            break;
        }
      }
    }
  } catch (...) {
    aligning_ = false;
    throw;
  }
  aligning_ = false;
}

bool TWinControl::Focused() const {
  return g_focus == this;
}

bool TWinControl::CanFocus() const {
  const TWinControl* c = this;
  // Needs a visible and enabled chain up to a top-level window that has its handle. A control
  // whose chain ends without such a window cannot take the focus.
  for (; c != nullptr; c = c->parent_) {
    if (!c->Visible() || !c->Enabled()) return false;
    if (c->IsTopLevelWindow()) return c->HandleAllocated();
  }
  return false;
}

void TWinControl::SetFocus() {
  if (g_focus == this || !CanFocus()) return;
  TWinControl* old = g_focus;
  // Changed before the messages go out, so the exit handlers already see the new focus. The order
  // is CM_EXIT, WM_KILLFOCUS, WM_SETFOCUS, CM_ENTER, with the focus checked again before the last
  // one because WM_SETFOCUS may have moved it.
  g_focus = this;
  const HWND self = handle_.load();
  if (old != nullptr) {
    old->Perform(CM_EXIT, 0, 0);
    old->Perform(WM_KILLFOCUS, self, 0);
    if (old->peer_) old->peer_->FocusChanged(false);
  }
  // A handler above may have moved the focus on or removed this window.
  if (g_focus != this || !HandleAllocated()) return;
  Perform(WM_SETFOCUS, old != nullptr ? old->handle_.load() : 0, 0);
  if (peer_) peer_->FocusChanged(true);
  if (g_focus == this) Perform(CM_ENTER, 0, 0);
}

void TWinControl::SetCtl3D(bool Value) {
  parentCtl3D_ = false;
  if (Value == ctl3D_) return;
  ctl3D_ = Value;
  Perform(CM_CTL3DCHANGED, 0, 0);
}

void TWinControl::SetText(const std::string& Value) {
  if (Value == text_) return;
  text_ = Value;
  params_.Caption = Value;
  if (peer_) peer_->CaptionChanged();
  TextChanged();
}

void TWinControl::WndProc(TMessage& Message) {
  // Handled ahead of TControl::WndProc, so the drag filter does not see it and painting goes on
  // during a drag.
  if (Message.Msg == WM_KQ_PAINTREQUEST) {
    ControlAccess::ServicePaint(this);
    return;
  }
  TControl::WndProc(Message);
}

void TWinControl::Dispatch(TMessage& Message) {
  switch (Message.Msg) {
    case WM_PAINT:
      WMPaint(Message);
      break;
    case WM_ERASEBKGND:
      WMEraseBkgnd(Message);
      break;
    case WM_NCPAINT:
      WMNCPaint(Message);
      break;
    case WM_SETFOCUS:
      WMSetFocus(Message);
      break;
    case WM_KILLFOCUS:
      WMKillFocus(Message);
      break;
    case WM_HSCROLL:
      WMHScroll(Message);
      break;
    case WM_VSCROLL:
      WMVScroll(Message);
      break;
    case WM_TIMER:
      WMTimer(Message);
      break;
    case CN_KEYDOWN:
    case WM_SYSKEYDOWN:
      WMKeyDown(Message);
      break;
    case CN_KEYUP:
    case WM_SYSKEYUP:
      WMKeyUp(Message);
      break;
    case WM_CHAR:
      WMChar(Message);
      break;
    case CM_WANTSPECIALKEY:
      CMWantSpecialKey(Message);
      break;
    case CM_IMECOMMIT: {
      // Typed as the keys would have typed it; the window may go with any character.
      const auto* c = reinterpret_cast<const TKQImeCommit*>(Message.LParam);
      // Kept in a local because members cannot be read once a character's handler has freed the
      // window. The loop condition looks the handle up before each character, and zero units are
      // skipped.
      const HWND self = handle_.load();
      for (size_t i = 0; c != nullptr && i < c->Length && FindControl(self) == this; ++i)
        if (c->Text[i] != 0) Perform(WM_CHAR, c->Text[i], 1);
      break;
    }
    case CM_ENTER:
      CMEnter(Message);
      break;
    case CM_EXIT:
      CMExit(Message);
      break;
    case WM_SIZE:
      // Children are placed before the size message reaches Resize, so an OnResize handler sees
      // the new layout.
      Realign();
      TControl::Dispatch(Message);
      break;
    default:
      TControl::Dispatch(Message);
      break;
  }
}

void TWinControl::WMPaint(TMessage&) {
  if (invalid_.Empty()) return;
  // The region is taken out before painting starts. Anything invalidated by the paint code then
  // counts for the next round instead of being wiped at the end. An area whose painting throws is
  // not put back.
  const TKQRegion rgn = std::move(invalid_);
  invalid_ = TKQRegion();
  TCanvas* c = Canvas();
  c->SelectClipRgn(&rgn);
  c->Lock();
  try {
    Perform(WM_ERASEBKGND, 0, 0);
    PaintWindow();
  } catch (...) {
    c->Unlock();
    c->SelectClipRgn(nullptr);
    throw;
  }
  c->Unlock();
  c->SelectClipRgn(nullptr);
}

void TWinControl::WMEraseBkgnd(TMessage& Message) {
  TCanvas* c = Canvas();
  TBrush saved;
  // The fill borrows the canvas brush, so its settings are saved and restored; PaintWindow finds
  // the brush as the program left it.
  saved.Assign(*c->Brush());
  c->Brush()->Color = Color();
  c->Brush()->Style = bsSolid;
  c->Brush()->Bitmap = nullptr;
  c->FillRect(ClientRect());
  c->Brush()->Assign(saved);
  Message.Result = 1;
}

void TWinControl::WMNCPaint(TMessage&) {}
void TWinControl::WMSetFocus(TMessage&) {}
void TWinControl::WMKillFocus(TMessage&) {}
void TWinControl::WMHScroll(TMessage&) {}
void TWinControl::WMVScroll(TMessage&) {}
void TWinControl::WMTimer(TMessage&) {}

void TWinControl::WMKeyDown(TMessage& Message) {
  uint16_t key = static_cast<uint16_t>(Message.WParam);
  const HWND self = handle_.load();
  KeyDown(key, KeyDataToShiftState(Message.LParam));
  // The handler gets the key by reference and sets it to 0 to swallow it. That is reported as 1,
  // and the key then does not reach the form's dialog keys.
  if (key == 0) {
    Message.Result = 1;
    return;
  }
  // Enter and Esc that the control did not want go to the default and cancel buttons; the
  // handler above may have freed this window.
  // Ctrl+Tab as well: it turns the page of the page control holding the focus.
  const bool ctrlTab = key == VK_TAB && GetKeyState(VK_CONTROL) < 0;
  if ((key == VK_RETURN || key == VK_ESCAPE || ctrlTab) && Message.Msg == CN_KEYDOWN &&
      FindControl(self) == this) {
    TWinControl* root = this;
    while (root->parent_ != nullptr) root = root->parent_;
    // The topmost ancestor receives the key, and a nonzero answer marks it as used. The test for
    // CN_KEYDOWN above keeps Alt combinations out, since they arrive as WM_SYSKEYDOWN.
    if (root->Perform(CM_DIALOGKEY, key, Message.LParam) != 0) Message.Result = 1;
  }
}

void TWinControl::WMKeyUp(TMessage& Message) {
  uint16_t key = static_cast<uint16_t>(Message.WParam);
  KeyUp(key, KeyDataToShiftState(Message.LParam));
  if (key == 0) Message.Result = 1;
}

void TWinControl::WMChar(TMessage& Message) {
  // Plain ASCII goes to KeyPress and so to OnKeyPress; the rest goes to KeyPressW, which does
  // nothing unless overridden. 0x41 arrives as 'A' in the first, 0xE9 in the second. In both a key
  // set to 0 counts as handled.
  if (Message.WParam < 0x80) {
    char ch = static_cast<char>(Message.WParam);
    KeyPress(ch);
    if (ch == 0) Message.Result = 1;
    return;
  }
  char16_t wc = static_cast<char16_t>(Message.WParam);
  KeyPressW(wc);
  if (wc == 0) Message.Result = 1;
}

void TWinControl::KeyPressW(char16_t&) {}

void TWinControl::CMWantSpecialKey(TMessage&) {}

void TWinControl::CMEnter(TMessage&) {
  DoEnter();
}

void TWinControl::CMExit(TMessage&) {
  DoExit();
}

void TWinControl::PaintWindow() {}

void TWinControl::KeyDown(uint16_t& Key, TShiftState Shift) {
  if (OnKeyDown) OnKeyDown(this, Key, Shift);
}

void TWinControl::KeyUp(uint16_t& Key, TShiftState Shift) {
  if (OnKeyUp) OnKeyUp(this, Key, Shift);
}

void TWinControl::KeyPress(char& Key) {
  if (OnKeyPress) OnKeyPress(this, Key);
}

void TWinControl::DoEnter() {
  if (OnEnter) OnEnter(this);
}

void TWinControl::DoExit() {
  if (OnExit) OnExit(this);
}

void TWinControl::SurfaceDirtyChanged(const TRect& r) {
  if (peer_) peer_->SurfaceDirty(r);
}

namespace {
bool g_paintRequestsHeld = false;
}  // namespace

void KQTestHost::HoldPaintRequests(bool Hold) {
  // While held, changes still gather in the invalid region and the dirty area, but no request is
  // posted. Turning the hold off posts nothing by itself; the next change does.
  g_paintRequestsHeld = Hold;
}

void TWinControl::PostPaintRequest() {
  if (g_paintRequestsHeld || paintRequestPending_ || !HandleAllocated()) return;
  // Takes the result of the post, so if the message could not be queued the next change tries
  // again instead of waiting for a request that will not come.
  paintRequestPending_ = PostMessage(handle_.load(), WM_KQ_PAINTREQUEST, 0, 0);
}

void TWinControl::ServicePaintRequest() {
  // Cleared before any painting, so changes made by the paint handlers can post a new request.
  // Painting comes before the flush because it is what makes the surface dirty; drawing done
  // outside WM_PAINT is flushed here too.
  paintRequestPending_ = false;
  if (!HandleAllocated()) return;
  if (!InvalidRegion().Empty()) Perform(WM_PAINT, 0, 0);
  if (peer_ && !EmptyRect(DirtyRect())) peer_->Flush();
}

// ---------------------------------------------------------------- TCustomControl

TCustomControl::TCustomControl(TComponent* AOwner) : TWinControl(AOwner) {}

void TCustomControl::Paint() {}

void TCustomControl::PaintWindow() {
  Paint();
}

// ---------------------------------------------------------------- window services

TWinControl* FindControl(HWND Wnd) {
  if (Wnd == 0) return nullptr;
  // Protects the lookup, not the control: a worker must not use the pointer afterwards as if the
  // control had to stay.
  std::lock_guard lock(WindowsMutex());
  auto it = Windows().find(Wnd);
  return it == Windows().end() ? nullptr : it->second;
}

TWinControl* GetCaptureControl() {
  return g_capture;
}

void SetCaptureControl(TWinControl* Control) {
  // A control without a window cannot hold the capture, so asking for it amounts to a release.
  if (Control != nullptr && !Control->HandleAllocated()) Control = nullptr;
  TWinControl* old = g_capture;
  if (old == Control) return;
  // Set before the old holder is told, so its WM_CAPTURECHANGED handler sees the new owner and a
  // release it makes through SetMouseCapture leaves that owner alone.
  g_capture = Control;
  if (old != nullptr)
    old->Perform(WM_CAPTURECHANGED, 0,
                 Control != nullptr ? static_cast<intptr_t>(Control->Handle()) : 0);
}

HWND GetCapture() {
  return g_capture != nullptr ? g_capture->Handle() : 0;
}

HWND SetCapture(HWND Wnd) {
  const HWND old = GetCapture();
  SetCaptureControl(FindControl(Wnd));
  return old;
}

bool ReleaseCapture() {
  SetCaptureControl(nullptr);
  return true;
}

void KQCancelMouseMode() {
  // The mouse belongs to the user-interface thread; a box of another thread changes nothing.
  if (!IsMainThread()) return;
  // The holder gets the chance to end its press properly first. What it leaves behind is then
  // cleared step by step: a drag still going, the capture itself, and the recorded button states.
  if (TWinControl* c = g_capture; c != nullptr && c->HandleAllocated()) {
    const HWND h = c->Handle();
    platform_detail::GuardEventFrom([&]() -> TObject* { return FindControl(h) == c ? c : nullptr; },
                                    [&] { c->Perform(WM_CANCELMODE, 0, 0); });
  }
  // A control that kept the capture through its cancel, or a drag of a control without a window.
  if (TControl* source = KQDragSource()) source->EndDrag(false);
  ReleaseCapture();
  // The box gets the buttons' releases: the live state must not keep them down.
  for (int vk : {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON}) KQSetKeyState(vk, false);
}

TWinControl* FindFocusedControl() {
  return g_focus;
}

uintptr_t SetTimer(HWND Wnd, uintptr_t IDEvent, uint32_t Elapse) {
  // Zero means failure in the return value, so it is refused as an id. An unknown window or a call
  // from another thread gets 0 as well.
  if (IDEvent == 0 || FindControl(Wnd) == nullptr || !IsMainThread()) return 0;
  auto timer = std::make_unique<TTimer>(nullptr);
  timer->SetEnabled(false);
  // Keeps the interval between 10 and the largest int: 5 becomes 10, and 0xFFFFFFFF becomes
  // 0x7FFFFFFF instead of turning negative in the cast.
  timer->SetInterval(
      static_cast<int>(std::min<uint32_t>(std::max<uint32_t>(Elapse, 10), 0x7FFFFFFF)));
  // The callback holds the handle, not the control, and DeliverWindowTimer looks it up at each
  // tick, so a tick for a window that is gone does nothing.
  timer->OnTimer = [Wnd, IDEvent](TObject*) { platform_window::DeliverWindowTimer(Wnd, IDEvent); };
  timer->SetEnabled(true);
  // Setting an id that is already in use for the window replaces the old timer, which is destroyed
  // by the assignment.
  Timers()[{Wnd, IDEvent}] = std::move(timer);
  return IDEvent;
}

bool KillTimer(HWND Wnd, uintptr_t IDEvent) {
  return Timers().erase({Wnd, IDEvent}) != 0;
}

namespace platform_window {
void DeliverWindowTimer(HWND Wnd, uintptr_t IDEvent) {
  if (TWinControl* c = FindControl(Wnd))
    platform_detail::GuardEventFrom([&]() -> TObject* { return FindControl(Wnd); },
                                    [&] { c->Perform(WM_TIMER, IDEvent, 0); });
}

bool WindowTimerSet(HWND Wnd, uintptr_t IDEvent) {
  return Timers().count({Wnd, IDEvent}) != 0;
}

int WindowTimerInterval(HWND Wnd, uintptr_t IDEvent) {
  const auto it = Timers().find({Wnd, IDEvent});
  // Tells a missing timer from a set one, whose interval SetTimer keeps at 10 or more.
  return it == Timers().end() ? -1 : it->second->Interval();
}
}  // namespace platform_window

bool InvalidateRect(HWND Wnd, const TRect* Rect, bool) {
  TWinControl* c = FindControl(Wnd);
  if (c == nullptr) return false;
  if (Rect != nullptr) {
    c->InvalidateRect(*Rect);
  } else {
    c->Invalidate();
  }
  return true;
}

bool UpdateWindow(HWND Wnd) {
  TWinControl* c = FindControl(Wnd);
  if (c == nullptr) return false;
  c->Update();
  return true;
}

bool GetClientRect(HWND Wnd, TRect& Rect) {
  TWinControl* c = FindControl(Wnd);
  if (c == nullptr) return false;
  Rect = c->ClientRect();
  return true;
}

void KQSetWindowHost(TKQWindowHost Host) {
  // Takes effect for windows made from now on; existing ones keep the peer they have until they
  // are recreated.
  g_host = Host;
}

TKQWindowHost KQWindowHost() {
  return g_host;
}

// ---------------------------------------------------------------- input from the hosts

namespace platform_window {

namespace {

void TrackHover(TWinControl* under) {
  if (g_hover == under) return;
  TWinControl* old = g_hover;
  // Set before the messages, so a handler that asks or moves the mouse sees the new state. The
  // leave handler may change the hover again, and then the enter message for this window is
  // dropped.
  g_hover = under;
  if (old != nullptr && old->HandleAllocated()) old->Perform(CM_MOUSELEAVE, 0, 0);
  if (under != nullptr && g_hover == under && under->HandleAllocated())
    under->Perform(CM_MOUSEENTER, 0, 0);
}

// Where a mouse event at (x, y) of Target goes: to the capture control when there is one.
TWinControl* Route(TWinControl* target, int32_t& x, int32_t& y) {
  TWinControl* dest = target;
  if (g_capture != nullptr && g_capture != target && g_capture->HandleAllocated()) {
    // Goes through the screen because the two windows share no other origin. With the target at
    // (100,100) and the capture holder at (300,100), point (10,5) is (110,105) on the screen and
    // (-190,5) for the holder. Handlers under capture must expect such negative positions.
    const TPoint s = target->ClientToScreen({x, y});
    const TPoint p = g_capture->ScreenToClient(s);
    x = p.X;
    y = p.Y;
    dest = g_capture;
  }
  return dest;
}

// The live modifiers and cursor follow a mouse event at (X, Y) of Target; its screen point.
TPoint PointerAt(TWinControl* Target, int32_t X, int32_t Y, TShiftState Mods) {
  SetModifiers(Mods);
  const TPoint s = Target->ClientToScreen({X, Y});
  SetCursorPos(s.X, s.Y);
  return s;
}

// Every input from a host reaches the controls through here: what a handler
// throws goes to the application's handler, with the control when it still
// exists.
template <typename Work>
bool Deliver(TWinControl* Target, Work&& work) {
  // Read before the work runs, because the target may be freed by it. With no window the handle is
  // 0 and a failure is reported without a sender.
  const HWND h = Target != nullptr && Target->HandleAllocated() ? Target->Handle() : 0;
  return platform_detail::GuardEventFrom(
      [&]() -> TObject* { return h != 0 && FindControl(h) == Target ? Target : nullptr; }, work);
}

}  // namespace

bool HostMouseButton(TWinControl* Target, TMouseButton Button, bool Down, bool Double, int32_t X,
                     int32_t Y, TShiftState Mods) {
  return Deliver(Target, [&]() -> bool {
    if (Target == nullptr || !Target->HandleAllocated()) return false;
    PointerAt(Target, X, Y, Mods);
    TrackHover(Target);
    const int vk = Button == mbLeft ? VK_LBUTTON : Button == mbRight ? VK_RBUTTON : VK_MBUTTON;
    // Recorded before the enabled test, so the live state is right even when the press lands on a
    // disabled control and no message is sent.
    KQSetKeyState(vk, Down);
    if (Down) HintCancelledByInput();
    TWinControl* dest = Route(Target, X, Y);
    if (!EnabledChain(dest)) return false;
    // The three tables are indexed by TMouseButton, so they have to follow its order of left,
    // right, middle.
    static constexpr uint32_t kDown[] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
    static constexpr uint32_t kUp[] = {WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP};
    static constexpr uint32_t kDbl[] = {WM_LBUTTONDBLCLK, WM_RBUTTONDBLCLK, WM_MBUTTONDBLCLK};
    uint32_t msg = Down ? kDown[Button] : kUp[Button];
    // Windows of a class without CS_DBLCLKS see a second press instead.
    if (Down && Double && (dest->WindowParams().WindowClass.style & CS_DBLCLKS)) msg = kDbl[Button];
    dest->Perform(msg, LiveMouseKeys(), MAKELPARAM(X, Y));
    return true;
  });
}

bool HostMouseMove(TWinControl* Target, int32_t X, int32_t Y, TShiftState Mods) {
  return Deliver(Target, [&]() -> bool {
    if (Target == nullptr || !Target->HandleAllocated()) return false;
    const TPoint s = PointerAt(Target, X, Y, Mods);
    TrackHover(Target);
    // The move handler may destroy the target, so the hint code below is reached only if this
    // handle still leads to it.
    const HWND h = Target->Handle();
    TWinControl* dest = Route(Target, X, Y);
    if (!EnabledChain(dest)) return false;
    dest->Perform(WM_MOUSEMOVE, LiveMouseKeys(), MAKELPARAM(X, Y));
    // Hints follow the window under the mouse, not the one that has the capture.
    if (g_capture == nullptr && FindControl(h) == Target) HintMouseMoved(Target, s);
    return true;
  });
}

bool HostMouseWheel(TWinControl* Target, int32_t X, int32_t Y, int32_t Delta, TShiftState Mods,
                    bool Horizontal) {
  return Deliver(Target, [&]() -> bool {
    if (Target == nullptr || !Target->HandleAllocated()) return false;
    const TPoint s = PointerAt(Target, X, Y, Mods);
    // The capture holder receives the wheel as well, but Route is not needed: the position is sent
    // in screen coordinates, which are the same for any window.
    TWinControl* dest = g_capture != nullptr && g_capture->HandleAllocated() ? g_capture : Target;
    if (!EnabledChain(dest)) return false;
    // The turn travels in the high word as 16 bits. A Delta of -120 is packed as 0xFF88, and
    // GET_WHEEL_DELTA_WPARAM reads it back as -120; without the narrowing cast the sign bits would
    // fill more than the word.
    dest->Perform(Horizontal ? WM_MOUSEHWHEEL : WM_MOUSEWHEEL,
                  MAKEWPARAM(LiveMouseKeys(), static_cast<uint32_t>(static_cast<uint16_t>(Delta))),
                  MAKELPARAM(s.X, s.Y));
    return true;
  });
}

void HostMouseLeave(TWinControl* Target) {
  Deliver(Target, [&] {
    // A leave that comes after the mouse has already entered another window is ignored, so it
    // cannot clear that window's hover or hint.
    if (g_hover == Target) {
      TrackHover(nullptr);
      HintMouseMoved(nullptr, {});
    }
  });
}

void SetKeyGrab(TWinControl* Window) {
  g_keyGrab = Window != nullptr && Window->HandleAllocated() ? Window : nullptr;
}

TWinControl* KeyGrab() {
  return g_keyGrab;
}

bool HostKey(TWinControl* Target, uint16_t Key, bool Down, TShiftState Mods, uint32_t Char) {
  // The grab decides first, so that a handler's failure names the control that had the key.
  if (g_keyGrab != nullptr) Target = g_keyGrab;
  return Deliver(Target, [&]() -> bool {
    if (Target == nullptr || !Target->HandleAllocated() || !EnabledChain(Target)) return false;
    SetModifiers(Mods);
    if (Down) HintCancelledByInput();
    // Has to be read before the state changes, as it tells a held key that repeats from a first
    // press.
    const bool wasDown = GetKeyState(Key) < 0;
    if (Key != VK_SHIFT && Key != VK_CONTROL && Key != VK_MENU) KQSetKeyState(Key, Down);
    const bool alt = Mods.Contains(ssAlt);
    uint32_t data = 1;
    if (alt) data |= KF_ALTDOWN;
    // A first press leaves the flag off, a repeated press sets it, and a release has it set in all
    // cases because the key was down before.
    if (Down ? wasDown : true) data |= KF_REPEAT;
    if (!Down) data |= KF_UP;
    const HWND h = Target->Handle();
    if (Down) {
      switch (Key) {
        case VK_TAB:
        case VK_LEFT:
        case VK_RIGHT:
        case VK_UP:
        case VK_DOWN:
        case VK_RETURN:
        case VK_ESCAPE:
        case VK_CANCEL:
          // Sent ahead of the key itself, so the control hears about navigation and dialog keys
          // first. The key message below follows whatever the answer is, provided the window still
          // exists.
          Target->Perform(CM_WANTSPECIALKEY, Key, static_cast<intptr_t>(data));
          break;
        default:
          break;
      }
    }
    // The handlers above may have removed the window.
    if (FindControl(h) != Target) return true;
    const uint32_t msg =
        alt ? (Down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (Down ? CN_KEYDOWN : CN_KEYUP);
    Target->Perform(msg, Key, static_cast<intptr_t>(data));
    // The character follows its key press, but not with Alt, whose combinations go out as system
    // keys, and not if the key handler removed the window.
    if (Down && !alt && Char != 0 && FindControl(h) == Target)
      Target->Perform(WM_CHAR, Char, static_cast<intptr_t>(data));
    return true;
  });
}

bool HostChar(TWinControl* Target, uint32_t Char) {
  if (g_keyGrab != nullptr) Target = g_keyGrab;
  return Deliver(Target, [&]() -> bool {
    if (Target == nullptr || !Target->HandleAllocated() || !EnabledChain(Target) || Char == 0)
      return false;
    Target->Perform(WM_CHAR, Char, 1);
    return true;
  });
}

bool HostImeCommit(TWinControl* Target, const TKQImeCommit& Commit) {
  if (g_keyGrab != nullptr) Target = g_keyGrab;
  return Deliver(Target, [&]() -> bool {
    if (Target == nullptr || !Target->HandleAllocated() || !EnabledChain(Target)) return false;
    // A commit without text still counts when it replaces something, as that is a deletion. The
    // record is passed by address, which works because Perform finishes before this function
    // returns.
    if (Commit.Length == 0 && Commit.ReplaceLength == 0) return false;
    Target->Perform(CM_IMECOMMIT, 0, reinterpret_cast<intptr_t>(&Commit));
    return true;
  });
}

bool HostImeSurrounding(TWinControl* Target, TKQImeSurrounding& Out) {
  if (g_keyGrab != nullptr) Target = g_keyGrab;
  bool answered = false;
  Deliver(Target, [&] {
    if (Target == nullptr || !Target->HandleAllocated()) return;
    // Assigned after the handler returns, so one that throws leaves the answer at false and the
    // caller does not use Out. Unlike the commit, the question is also put to a disabled control.
    answered = Target->Perform(CM_IMESURROUNDING, 0, reinterpret_cast<intptr_t>(&Out)) != 0;
  });
  return answered;
}

bool HostScroll(TWinControl* Target, int Bar, int Code, int32_t Pos) {
  return Deliver(Target, [&]() -> bool {
    if (Target == nullptr || !Target->HandleAllocated() || (Bar != SB_HORZ && Bar != SB_VERT))
      return false;
    TWindowScrollBar& b = ControlAccess::Bar(Target, Bar);
    if (!b.Visible || !b.Enabled() || !EnabledChain(Target)) return false;
    // Dragging reports a position of its own, kept within the bar's range: with Min 0 and MaxPos()
    // 80, a Pos of 95 becomes 80. When the page covers the range and MaxPos() falls below Min, the
    // upper limit is Min, since clamp needs ordered limits.
    if (Code == SB_THUMBTRACK || Code == SB_THUMBPOSITION)
      b.TrackPos = std::clamp(Pos, b.Min, std::max(b.Min, b.MaxPos()));
    Target->Perform(Bar == SB_HORZ ? WM_HSCROLL : WM_VSCROLL,
                    MAKEWPARAM(static_cast<uint32_t>(Code), static_cast<uint32_t>(b.TrackPos)), 0);
    return true;
  });
}

void HostBoundsChanged(TWinControl* Target, int32_t Left, int32_t Top, int32_t Width,
                       int32_t Height) {
  Deliver(Target, [&] {
    if (Target == nullptr) return;
    // SetBounds returns at once when nothing differs, so a host that echoes bounds the control has
    // just set does not start another round.
    Target->SetBounds(Left, Top, Width, Height);
  });
}

void HostCloseRequest(TWinControl* Target) {
  Deliver(Target, [&] {
    if (Target != nullptr && Target->HandleAllocated()) Target->Perform(WM_CLOSE, 0, 0);
  });
}

void HostSizeMove(TWinControl* Target, bool Begin) {
  Deliver(Target, [&] {
    if (Target == nullptr || !Target->HandleAllocated()) return;
    // The left button counts as down for as long as the frame is being dragged, and it is set
    // before the message so that handlers reading the key state see it.
    KQSetKeyState(VK_LBUTTON, Begin);
    Target->Perform(Begin ? WM_ENTERSIZEMOVE : WM_EXITSIZEMOVE, 0, 0);
  });
}

}  // namespace platform_window
