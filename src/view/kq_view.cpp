/*
 * Holds the border, background and resolution state of a viewer control and passes bitmap changes
 * on to registered listeners. The border style and the 3D flag reach the window only through
 * CreateParams, so their setters rebuild a window that already exists. Teardown hands the listener
 * list to a local copy and sets fListenersGone, after which registering, removing and change calls
 * do nothing.
 */
#include "view/kq_view.h"

#include <algorithm>

TKQView::TKQView(TComponent* AOwner) : TCustomControl(AOwner) {
  TControlStyle style = ControlStyle();
  style.Include(csAcceptsControls);
  style.Include(csOpaque);
  style.Include(csReplicatable);
  style.Include(csNeedsBorderPaint);
  if (!NewStyleControls) style.Include(csFramed);
  SetControlStyle(style);
  OnMouseEnter = nullptr;
  OnMouseLeave = nullptr;
  fBackGround = clBtnFace;
  FBorderStyle = bsSingle;
  // No window handle exists during construction, so nothing is recreated here.
  SetCtl3D(true);
}

TKQView::~TKQView() {
  NotifyBitmapChangeDestroying();
}

void TKQView::NotifyBitmapChangeDestroying() {
  // A descendant's destructor may have run this already; the base destructor's call then ends
  // here, and no listener hears of the destruction twice.
  if (fListenersGone) return;
  // Removal calls made by the listeners themselves meet an empty list.
  std::vector<std::unique_ptr<TKQBitmapChangeEvent>> entries = std::move(fBmpChange);
  fBmpChange.clear();
  fListenersGone = true;
  for (auto& e : entries) {
    if (e && *e) (*e)(this, true);
    e.reset();
  }
}

void* TKQView::RegisterBitmapChangeEvent(TKQBitmapChangeEvent Listener) {
  if (fListenersGone) return nullptr;
  fBmpChange.push_back(std::make_unique<TKQBitmapChangeEvent>(std::move(Listener)));
  return fBmpChange.back().get();
}

void TKQView::RemoveBitmapChangeEvent(void* Handle) {
  if (fListenersGone || !Handle) return;
  auto it = std::find_if(fBmpChange.begin(), fBmpChange.end(),
                         [Handle](const auto& e) { return e.get() == Handle; });
  if (it != fBmpChange.end()) fBmpChange.erase(it);
}

void TKQView::CallBitmapChangeEvents() {
  if (fListenersGone) return;
  const size_t n = fBmpChange.size();
  // With 3 entries at the start, one registered during a call is first told at the next change.
  // The second test ends the loop if the list has become shorter than n.
  for (size_t i = 0; i < n && i < fBmpChange.size(); ++i) {
    TKQBitmapChangeEvent* e = fBmpChange[i].get();
    if (e && *e) (*e)(this, false);
  }
}

void TKQView::SetBackground(TColor Value) {
  fBackGround = Value;
}

void TKQView::SetBorderStyle(TBorderStyle Value) {
  if (Value == FBorderStyle) return;
  FBorderStyle = Value;
  // Without a handle there is nothing to rebuild: CreateParams reads the new style when the window
  // is first made.
  if (HandleAllocated()) RecreateWnd();
}

void TKQView::SetCtl3D(bool Value) {
  if (Value == TWinControl::Ctl3D()) return;
  TWinControl::SetCtl3D(Value);
  if (HandleAllocated()) RecreateWnd();
}

void TKQView::SetDPIX(int32_t dpiX) {
  // SetDPI(300, 0) therefore changes the horizontal value and keeps the vertical one.
  if (dpiX != 0) fDPIX = dpiX;
}

void TKQView::SetDPIY(int32_t dpiY) {
  if (dpiY != 0) fDPIY = dpiY;
}

void TKQView::SetDPI(int32_t dpiX, int32_t dpiY) {
  SetDPIX(dpiX);
  SetDPIY(dpiY);
}

void TKQView::CreateParams(TCreateParams& Params) {
  TCustomControl::CreateParams(Params);
  if (FBorderStyle == bsSingle) {
    // The sunken edge replaces the plain border; the two are not combined.
    if (NewStyleControls && GetCtl3D())
      Params.ExStyle |= WS_EX_CLIENTEDGE;
    else
      Params.Style |= WS_BORDER;
  }
  // Resizing must not repaint the whole client area.
  Params.WindowClass.style &= ~(CS_HREDRAW | CS_VREDRAW);
}

void TKQView::CMMouseEnter(TMessage& Message) {
  TCustomControl::CMMouseEnter(Message);
  if (OnMouseEnter) OnMouseEnter(this);
}

void TKQView::CMMouseLeave(TMessage& Message) {
  TCustomControl::CMMouseLeave(Message);
  if (OnMouseLeave) OnMouseLeave(this);
}
