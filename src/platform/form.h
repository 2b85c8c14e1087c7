#pragma once

// A top-level window of the program. The first form made is the main form:
// closing it ends the application's event loop. A form is hidden until
// Show; its size is its client size (the frame belongs to the desktop).
//
// Modal use. ShowModal shows the form, activates it (OnActivate) and waits
// until ModalResult is set (a button's ModalResult, Enter on the default
// button, Esc on the cancel button, Close, or the program). Then OnCloseQuery
// may refuse (ModalResult goes back to mrNone and the wait goes on) and
// OnClose may choose the close action (caNone keeps it open as well, caFree
// frees the form soon after ShowModal returns). How it waits:
//  - with KQShowModalHook set (dialogs.h), the hook gets the form and acts
//    on it; when it returns, a form left open closes as the user's close
//    button would, with mrCancel, and nothing can keep it open any longer: a
//    refused close then answers mrCancel;
//  - on the Qt host, a nested event loop runs: posted messages, timers and
//    other windows keep working, input reaches only the modal form; the
//    application terminating meanwhile closes it with mrCancel;
//  - on the in-memory host (no display), the form is activated and closes
//    at once with mrCancel.
// A handler may free the form (directly or through caFree); ShowModal then
// answers the result that closed it and touches the form no more.

#include <functional>
#include <memory>
#include <string>

#include "base/export.h"
#include "platform/controls.h"

// What showing a window throws (std::runtime_error) where the windowing
// system has no display to show it on (no X server or compositor reachable
// for the platform asked for); the program goes on.
inline constexpr const char* kKQNoDisplay =
    "No display to show windows on: DISPLAY names no reachable X server and no other "
    "windowing platform is set";

// What making a form (while the application runs) or showing one raises
// (std::logic_error) off the user-interface thread: forms belong to it.
inline constexpr const char* kKQFormsOnUIThread =
    "Forms belong to the user-interface thread: make and show them there";

using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;
constexpr TModalResult mrAll = 8;
constexpr TModalResult mrNoToAll = 9;
constexpr TModalResult mrYesToAll = 10;
constexpr TModalResult mrClose = 11;

enum TCloseAction : int { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;

enum TBorderIcon : int { biSystemMenu, biMinimize, biMaximize, biHelp };
using TBorderIcons = TKQSet<TBorderIcon, 8>;

enum TPosition : int {
  poDesigned,
  poDefault,
  poDefaultPosOnly,
  poDefaultSizeOnly,
  poScreenCenter,
  poDesktopCenter,
  poMainFormCenter,
  poOwnerFormCenter,
};

// Size limits of the form's client area; 0 means no limit.
struct KQ_API TSizeConstraints {
  int32_t MinWidth = 0, MinHeight = 0, MaxWidth = 0, MaxHeight = 0;
};

class KQ_API TForm : public TWinControl {
 public:
  explicit TForm(TComponent* AOwner);
  ~TForm() override;

  const std::string& Caption() const { return Text(); }
  void SetCaption(const std::string& v) { SetText(v); }
  void SetClientSize(int w, int h) { SetBounds(Left(), Top(), w, h); }
  // Keeps the size within Constraints.
  void SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) override;

  // Makes the window (and its children's), places it by Position, shows it,
  // focuses its first tab stop when nothing in it has the focus, and fires
  // OnActivate when it was not active. SetVisible(true) (and so
  // TControl::Show through any pointer) shows it the same way; where windows are refused it raises
  // kKQNoDisplay, or the missing windowing module's reason (EKQServiceUnavailable), form hidden.
  void Show();
  void SetVisible(bool Value) override;
  // A modal form gets ModalResult mrCancel. Otherwise OnCloseQuery may
  // refuse, then OnClose chooses: caHide (the default) hides the form, caFree
  // hides and releases it, caNone keeps it. Closing the main form also ends
  // the event loop.
  void Close();
  // Asks OnCloseQuery; true when the form may close.
  virtual bool CloseQuery();
  // Frees the form from the event loop, once the handler that asks has returned.
  void Release();

  // See the file comment. Throws std::logic_error "Cannot make a visible
  // window modal" for a form that is shown or already modal.
  TModalResult ShowModal();
  TModalResult ModalResult() const { return modalResult_; }
  void SetModalResult(TModalResult Value);
  bool Modal() const { return modal_; }
  bool Active() const { return active_; }

  TBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TBorderStyle Value);
  TBorderIcons BorderIcons() const { return borderIcons_; }
  void SetBorderIcons(TBorderIcons Value);
  TPosition Position() const { return position_; }
  void SetPosition(TPosition Value) { position_ = Value; }
  const TSizeConstraints& Constraints() const { return constraints_; }
  // Resizes the form at once when its size is outside the new limits.
  void SetConstraints(const TSizeConstraints& Value);
  // The resolution the form's design sizes refer to; the screen's (96) by default.
  int PixelsPerInch() const { return pixelsPerInch_; }
  void SetPixelsPerInch(int Value);

  TNotifyEvent OnActivate;
  TCloseEvent OnClose;
  TCloseQueryEvent OnCloseQuery;

 protected:
  bool IsTopLevelWindow() const override { return true; }
  void CreateParams(TCreateParams& Params) override;
  // The controls follow their anchors.
  void ClientSizeChanged(int32_t OldWidth, int32_t OldHeight) override;
  // After OnResize has laid the controls out anew, their texts are fitted
  // again (from the event loop) while the form shows.
  void Resize() override;
  void Dispatch(TMessage& Message) override;
  // Runs OnClose; Action comes in as caHide.
  virtual void DoClose(TCloseAction& Action);

 private:
  void ApplyPosition();
  void FrameChanged();
  // Ends a modal run: true when the form may close (Force: it closes whatever the handlers
  // say, with mrCancel when they refuse). Alive expires when a handler freed the form; Result
  // follows the modal result up to then.
  bool CloseModal(bool Force, const std::weak_ptr<int>& Alive, TModalResult& Result);

  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  // Where a running ShowModal keeps the result, so that freeing the form leaves it behind.
  TModalResult* modalResultOut_ = nullptr;
  TModalResult modalResult_ = mrNone;
  bool modal_ = false;
  bool active_ = false;
  TBorderStyle borderStyle_ = bsSizeable;
  TBorderIcons borderIcons_{biSystemMenu, biMinimize, biMaximize};
  TPosition position_ = poDesigned;
  TSizeConstraints constraints_;
  int pixelsPerInch_ = 96;
};

// The main form, or null.
KQ_API TForm* KQMainForm();

// The form that holds Control (itself when it is one), or null.
KQ_API TForm* GetParentForm(TControl* Control);
