#include "platform/popup.h"

#include <algorithm>

#include "platform/monitors.h"
#include "platform/window_host.h"

namespace {

std::vector<TKQPopupWindow*>& OpenList() {
  static std::vector<TKQPopupWindow*> list;
  return list;
}

void Forget(TKQPopupWindow* p) {
  auto& l = OpenList();
  l.erase(std::remove(l.begin(), l.end(), p), l.end());
}

}  // namespace

TKQPopupWindow::TKQPopupWindow(TComponent* AOwner, TWinControl* Origin)
    : TCustomControl(AOwner), origin_(Origin) {
  // The popup decides itself when to let the capture go.
  SetControlStyle(ControlStyle() - TControlStyle{csCaptureMouse, csDoubleClicks});
  SetVisible(false);
  SetColor(clWindow);
}

TKQPopupWindow::~TKQPopupWindow() {
  Forget(this);
  if (platform_window::KeyGrab() == this) platform_window::SetKeyGrab(nullptr);
}

void TKQPopupWindow::CreateParams(TCreateParams& Params) {
  TCustomControl::CreateParams(Params);
  Params.Style = WS_POPUP | WS_BORDER | WS_CLIPCHILDREN;
  Params.WindowClass.style = CS_HREDRAW | CS_VREDRAW;
}

void TKQPopupWindow::Popup(int32_t X, int32_t Y, int32_t W, int32_t H, bool GrabKeys) {
  W = std::max(W, 1);
  H = std::max(H, 1);
  const TRect m = KQMonitorRect(KQMonitorFromPoint({X, Y}));
  if (m.Right > m.Left && m.Bottom > m.Top) {
    X = std::max(std::min(X, m.Right - W), m.Left);
    Y = std::max(std::min(Y, m.Bottom - H), m.Top);
  }
  SetBounds(X, Y, W, H);
  HandleNeeded();
  if (!HandleAllocated()) return;
  open_ = true;
  if (std::find(OpenList().begin(), OpenList().end(), this) == OpenList().end())
    OpenList().push_back(this);
  SetVisible(true);
  Invalidate();
  SetCaptureControl(this);
  if (GrabKeys) platform_window::SetKeyGrab(this);
}

void TKQPopupWindow::CloseUp() {
  if (!open_ || closing_) return;
  closing_ = true;
  open_ = false;
  Forget(this);
  if (platform_window::KeyGrab() == this) platform_window::SetKeyGrab(nullptr);
  if (GetCaptureControl() == this) SetCaptureControl(nullptr);
  SetVisible(false);
  closing_ = false;
  if (OnCloseUp) OnCloseUp();
}

bool TKQPopupWindow::Inside(int X, int Y) const {
  return X >= 0 && Y >= 0 && X < ClientWidth() && Y < ClientHeight();
}

void TKQPopupWindow::Dispatch(TMessage& Message) {
  // Losing the capture to anyone else, or a cancel, ends the popup.
  if ((Message.Msg == WM_CAPTURECHANGED && static_cast<HWND>(Message.LParam) != Handle()) ||
      Message.Msg == WM_CANCELMODE) {
    CloseUp();
    return;
  }
  TCustomControl::Dispatch(Message);
}

void TKQPopupWindow::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (!Inside(X, Y)) {
    CloseUp();
    return;
  }
  TCustomControl::MouseDown(Button, Shift, X, Y);
}

std::vector<TKQPopupWindow*> KQOpenPopups() {
  return OpenList();
}
