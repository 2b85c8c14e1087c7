#include "platform/form.h"

#include "platform/application.h"

namespace {

// The first form created is the main form: closing it ends the event loop.
TForm* gMainForm = nullptr;

}  // namespace

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner) {
  if (gMainForm == nullptr) gMainForm = this;
  SetVisible(false);
  SetControlStyle(ControlStyle() + TControlStyle{csAcceptsControls});
}

TForm::~TForm() {
  if (gMainForm == this) gMainForm = nullptr;
}

void TForm::CreateParams(TCreateParams& Params) {
  TWinControl::CreateParams(Params);
  Params.Style = (Params.Style & ~(WS_CHILD | WS_CLIPSIBLINGS)) | WS_POPUP;
  Params.WndParent = 0;
}

void TForm::Show() {
  HandleNeeded();
  SetVisible(true);
}

void TForm::Close() {
  if (OnClose) OnClose(this);
  SetVisible(false);
  if (this == gMainForm && Application != nullptr) Application->Terminate();
}

void TForm::Dispatch(TMessage& Message) {
  if (Message.Msg == WM_CLOSE) {
    Close();
    return;
  }
  TWinControl::Dispatch(Message);
}

TForm* KQMainForm() {
  return gMainForm;
}
