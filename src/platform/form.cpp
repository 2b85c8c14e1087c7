#include "platform/form.h"

#include <algorithm>
#include <stdexcept>

#include "platform/application.h"
#include "platform/current_application.h"
#include "platform/detail.h"
#include "platform/dialogs.h"
#include "platform/monitors.h"
#include "platform/std_controls.h"
#include "platform/text_fit.h"
#include "platform/thread.h"
#include "platform/window_host.h"

namespace {

// The first form created is the main form: closing it ends the event loop.
TForm* gMainForm = nullptr;

bool Contains(const TWinControl* outer, const TControl* c) {
  for (; c != nullptr; c = c->Parent())
    if (c == outer) return true;
  return false;
}

// Offers a dialog key to every windowed control below Parent until one takes it.
bool BroadcastDialogKey(TWinControl* Parent, TMessage& Message) {
  for (int i = 0; i < Parent->ControlCount(); ++i) {
    auto* w = dynamic_cast<TWinControl*>(Parent->Controls(i));
    if (w == nullptr || !w->Visible() || !w->Enabled()) continue;
    if (w->Perform(Message.Msg, Message.WParam, Message.LParam) != 0) return true;
    if (BroadcastDialogKey(w, Message)) return true;
  }
  return false;
}

}  // namespace

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner) {
  // Refused before anything of the form is known to the application: a
  // worker's form would make its windows and timers where no loop serves them.
  if (!IsMainThread() && platform_detail::HostRunning()) throw std::logic_error(kKQFormsOnUIThread);
  if (gMainForm == nullptr) gMainForm = this;
  SetVisible(false);
  SetControlStyle(ControlStyle() + TControlStyle{csAcceptsControls});
}

TForm::~TForm() {
  life_.reset();
  if (modalResultOut_ != nullptr) *modalResultOut_ = modalResult_;
  if (modal_) platform_window::EndModalLoop(this);
  if (gMainForm == this) gMainForm = nullptr;
}

void TForm::CreateParams(TCreateParams& Params) {
  TWinControl::CreateParams(Params);
  Params.Style = (Params.Style & ~(WS_CHILD | WS_CLIPSIBLINGS)) | WS_POPUP;
  Params.WndParent = 0;
}

void TForm::ClientSizeChanged(int32_t OldWidth, int32_t OldHeight) {
  TWinControl::ClientSizeChanged(OldWidth, OldHeight);
  KQApplyAnchors(this, OldWidth, OldHeight);
}

void TForm::Resize() {
  TWinControl::Resize();
  if (Showing()) KQRequestFitToText(this);
}

void TForm::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  const TSizeConstraints& c = constraints_;
  if (c.MaxWidth > 0) AWidth = std::min(AWidth, c.MaxWidth);
  if (c.MaxHeight > 0) AHeight = std::min(AHeight, c.MaxHeight);
  AWidth = std::max(AWidth, c.MinWidth);
  AHeight = std::max(AHeight, c.MinHeight);
  TWinControl::SetBounds(ALeft, ATop, AWidth, AHeight);
}

void TForm::SetConstraints(const TSizeConstraints& Value) {
  constraints_ = Value;
  constraints_.MinWidth = std::max(constraints_.MinWidth, 0);
  constraints_.MinHeight = std::max(constraints_.MinHeight, 0);
  // A maximum below the minimum gives way to it.
  if (constraints_.MaxWidth > 0)
    constraints_.MaxWidth = std::max(constraints_.MaxWidth, constraints_.MinWidth);
  if (constraints_.MaxHeight > 0)
    constraints_.MaxHeight = std::max(constraints_.MaxHeight, constraints_.MinHeight);
  SetBounds(Left(), Top(), Width(), Height());
  FrameChanged();
}

void TForm::SetBorderStyle(TBorderStyle Value) {
  if (Value == borderStyle_) return;
  borderStyle_ = Value;
  FrameChanged();
}

void TForm::SetBorderIcons(TBorderIcons Value) {
  if (Value == borderIcons_) return;
  borderIcons_ = Value;
  FrameChanged();
}

void TForm::SetPixelsPerInch(int Value) {
  if (Value > 0) pixelsPerInch_ = Value;
}

void TForm::FrameChanged() {
  if (auto* p = platform_window::ControlAccess::Peer(this)) p->FrameChanged();
}

void TForm::ApplyPosition() {
  TRect area = KQMonitorRect(0);
  switch (position_) {
    case poScreenCenter:
      break;
    case poDesktopCenter:
      for (int i = 1; i < KQMonitorCount(); ++i) {
        const TRect m = KQMonitorRect(i);
        area = {std::min(area.Left, m.Left), std::min(area.Top, m.Top),
                std::max(area.Right, m.Right), std::max(area.Bottom, m.Bottom)};
      }
      break;
    case poMainFormCenter:
    case poOwnerFormCenter: {
      TForm* over = position_ == poOwnerFormCenter ? dynamic_cast<TForm*>(Owner()) : nullptr;
      if (over == nullptr) over = gMainForm;
      if (over != nullptr && over != this && over->Visible()) area = over->BoundsRect();
      break;
    }
    default:
      return;
  }
  const int64_t x = area.Left + (int64_t{area.Right} - area.Left - Width()) / 2;
  const int64_t y = area.Top + (int64_t{area.Bottom} - area.Top - Height()) / 2;
  // Never above or left of the area: the caption stays reachable.
  SetBounds(static_cast<int32_t>(std::max<int64_t>(x, area.Left)),
            static_cast<int32_t>(std::max<int64_t>(y, area.Top)), Width(), Height());
}

void TForm::SetVisible(bool Value) {
  // A form made visible in any way is shown as Show shows it: its window
  // made (or refused where there is no display) before it counts as visible.
  if (Value)
    Show();
  else
    TWinControl::SetVisible(false);
}

void TForm::Show() {
  if (!IsMainThread()) throw std::logic_error(kKQFormsOnUIThread);
  std::weak_ptr<int> alive = life_;
  HandleNeeded();
  if (!Visible()) {
    ApplyPosition();
    TWinControl::SetVisible(true);
  }
  TWinControl* focus = FindFocusedControl();
  if (focus == nullptr || !Contains(this, focus)) KQSelectFirst(this);
  if (alive.expired() || active_) return;
  active_ = true;
  if (OnActivate) {
    const TNotifyEvent handler = OnActivate;
    handler(this);
    if (alive.expired()) return;
  }
  // Once activation has filled in the texts and shown what the first page
  // needs; nothing is painted before it.
  const TRect before = BoundsRect();
  KQFitToText(this);
  if (BoundsRect() != before) ApplyPosition();
}

bool TForm::CloseQuery() {
  bool can = true;
  if (OnCloseQuery) {
    const TCloseQueryEvent handler = OnCloseQuery;
    handler(this, can);
  }
  return can;
}

void TForm::DoClose(TCloseAction& Action) {
  if (OnClose) {
    const TCloseEvent handler = OnClose;
    handler(this, Action);
  }
}

void TForm::Close() {
  if (modal_) {
    SetModalResult(mrCancel);
    return;
  }
  std::weak_ptr<int> alive = life_;
  if (!CloseQuery() || alive.expired()) return;
  TCloseAction action = caHide;
  DoClose(action);
  if (alive.expired() || action == caNone) return;
  SetVisible(false);
  active_ = false;
  if (TApplication* app = KQCurrentApplication(); this == gMainForm && app != nullptr) {
    app->Terminate();
    // The program ends: loads parked or queued behind the form would hold its end.
    KQStopBackgroundWork();
  }
  if (action == caFree) Release();
}

void TForm::Release() {
  // The message outlives the handlers on the stack; a form freed before it arrives drops it.
  if (KQCurrentApplication() != nullptr && Handle() != 0) PostMessage(Handle(), CM_RELEASE, 0, 0);
}

void TForm::SetModalResult(TModalResult Value) {
  modalResult_ = Value;
  if (modal_ && Value != mrNone) platform_window::EndModalLoop(this);
}

bool TForm::CloseModal(bool Force, const std::weak_ptr<int>& Alive, TModalResult& Result) {
  const bool can = CloseQuery();
  if (Alive.expired()) return true;
  if (!can) {
    if (!Force) {
      modalResult_ = mrNone;
      return false;
    }
    modalResult_ = mrCancel;
  }
  Result = modalResult_;
  TCloseAction action = caHide;
  DoClose(action);
  if (Alive.expired()) return true;
  if (action == caNone) {
    if (!Force) {
      modalResult_ = mrNone;
      return false;
    }
    modalResult_ = mrCancel;
  }
  Result = modalResult_;
  if (action == caFree) Release();
  return true;
}

TModalResult TForm::ShowModal() {
  if (modal_ || Visible()) throw std::logic_error("Cannot make a visible window modal");
  std::weak_ptr<int> alive = life_;
  const HWND previousFocus = FindFocusedControl() != nullptr ? FindFocusedControl()->Handle() : 0;
  KQCancelMouseMode();
  modal_ = true;
  modalResult_ = mrNone;
  TModalResult result = mrCancel;
  modalResultOut_ = &result;
  // Also when a handler throws (OnCloseQuery, OnClose, the hook): the form must not keep
  // pointing at this frame, and it goes out of sight as after any other end, so that it can
  // be shown again; the exception goes on to the caller.
  struct Scope {
    TForm* form;
    std::weak_ptr<int> alive;
    HWND previousFocus;
    bool ended = false;
    ~Scope() {
      if (alive.expired()) return;
      form->modalResultOut_ = nullptr;
      form->modal_ = false;
      if (ended) return;
      form->active_ = false;
      try {
        form->SetVisible(false);
        if (alive.expired()) return;
        form->FrameChanged();
        if (TWinControl* f = FindControl(previousFocus); f != nullptr && f->CanFocus())
          f->SetFocus();
      } catch (...) {
        // The first failure is the one that goes on; this one is still reported.
        platform_detail::ReportException(alive.expired() ? nullptr : form,
                                         std::current_exception());
      }
    }
  } scope{this, alive, previousFocus};
  // The result as it stands whenever a handler might free the form (the destructor leaves its
  // last word in result as well).
  auto note = [&] {
    if (!alive.expired()) result = modalResult_;
    return alive.expired();
  };
  FrameChanged();
  Show();
  if (note()) return result;
  if (KQShowModalHook) {
    const TKQShowModalHook hook = KQShowModalHook;
    hook(this);
    if (note()) return result;
    if (modalResult_ == mrNone) modalResult_ = mrCancel;
    note();
    CloseModal(true, alive, result);
  } else {
    // Terminate during the run cancels it; an application that ended before may still ask.
    const bool terminatedBefore =
        KQCurrentApplication() != nullptr && KQCurrentApplication()->Terminated();
    const auto ending = [&] {
      return !terminatedBefore && KQCurrentApplication() != nullptr &&
             KQCurrentApplication()->Terminated();
    };
    for (;;) {
      // A handler may set ModalResult and take it back before the loop looks (a button whose
      // OnClick refuses): the wait goes on then.
      bool ran = true;
      while (modalResult_ == mrNone && !ending()) {
        ran = platform_window::RunModalLoop(
            this, [&] { return alive.expired() || modalResult_ != mrNone || ending(); });
        if (note()) return result;
        if (!ran) break;
      }
      // No display to wait on, or the program ends: closed as by the user.
      const bool force = !ran || ending();
      if (modalResult_ == mrNone) modalResult_ = mrCancel;
      note();
      if (CloseModal(force, alive, result)) break;
    }
  }
  if (note()) return result;
  scope.ended = true;
  modalResultOut_ = nullptr;
  modal_ = false;
  active_ = false;
  SetVisible(false);
  FrameChanged();
  if (TWinControl* f = FindControl(previousFocus); f != nullptr && f->CanFocus()) f->SetFocus();
  return result;
}

void TForm::Dispatch(TMessage& Message) {
  switch (Message.Msg) {
    case WM_CLOSE:
      Close();
      return;
    case CM_RELEASE:
      delete this;
      return;
    case CM_DIALOGKEY:
      if (BroadcastDialogKey(this, Message)) Message.Result = 1;
      return;
    case CM_FITTOTEXT:
      KQFitToTextRequested(this);
      return;
    default:
      TWinControl::Dispatch(Message);
  }
}

TForm* KQMainForm() {
  return gMainForm;
}

TForm* GetParentForm(TControl* Control) {
  while (Control != nullptr && Control->Parent() != nullptr) Control = Control->Parent();
  return dynamic_cast<TForm*>(Control);
}
