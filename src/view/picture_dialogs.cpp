/*
 * Turns the callbacks of a platform file dialog into messages for one overridable handler.
 * RunSystemDialog installs the callbacks and blocks in Execute; each callback sends its message
 * through Route to DialogWndProc, and the OK callback reads the result back. FHandle is set when
 * the dialog is shown and cleared at its last message, so handlers can use it only in between.
 */
#include "view/picture_dialogs.h"

#include <cstdio>
#include <exception>

#include "platform/application.h"
#include "platform/current_application.h"

TKQCommonDialog::TKQCommonDialog(TComponent* AOwner) : TComponent(AOwner) {}

TKQCommonDialog::~TKQCommonDialog() = default;

void TKQCommonDialog::Route(TKQDialogMessage& Message) {
  try {
    DialogWndProc(Message);
  } catch (...) {
    // The dialog keeps running, as after any failed handler.
    if (TApplication* app = KQCurrentApplication())
      app->HandleException(this, std::current_exception());
    else
      std::fputs("picture dialog: a message handler failed\n", stderr);
  }
}

int TKQCommonDialog::RunSystemDialog(TKQFileDialog& Dialog) {
  auto send = [this](TKQDialogMessageId Id) {
    TKQDialogMessage m{Id};
    Route(m);
    return m.Result;
  };
  Dialog.OnShow = [this, &Dialog, send] {
    FHandle = &Dialog;
    send(kqdmInitDialog);
    if (ExplorerStyle()) send(kqdmInitDone);
  };
  // The dialog answers the path just selected through FilePath.
  Dialog.OnSelectionChange = [send](const std::string&) { send(kqdmSelChange); };
  Dialog.OnFolderChange = [send] { send(kqdmFolderChange); };
  Dialog.OnTypeChange = [send] { send(kqdmTypeChange); };
  // Result starts at 0, so OK closes the dialog unless a handler sets something else.
  Dialog.OnCanClose = [send] { return send(kqdmFileOk) == 0; };
  Dialog.OnClose = [send] {
    // The order lets OnClose run while FHandle is still set.
    send(kqdmDestroy);
    send(kqdmNcDestroy);
  };
  bool ok = false;
  try {
    ok = Dialog.Execute();
  } catch (...) {
    // Execute may fail before the closing messages arrive, and the handle must not outlast the
    // dialog.
    FHandle = nullptr;
    throw;
  }
  FHandle = nullptr;
  return ok ? 1 : 0;
}

void TKQCommonDialog::DefaultHandler(TKQDialogMessage&) {}

void TKQCommonDialog::DialogWndProc(TKQDialogMessage& Message) {
  switch (Message.Msg) {
    case kqdmInitDialog:
      DialogShown();
      Message.Result = 0;
      break;
    case kqdmDestroy:
      DefaultHandler(Message);
      DialogClosed();
      break;
    case kqdmNcDestroy:
      DefaultHandler(Message);
      FHandle = nullptr;
      break;
    default:
      DefaultHandler(Message);
      break;
  }
  // The list falls back to its own form in every new folder.
  if (FFileView != kqdvDefault && Message.Msg == kqdmFolderChange && FHandle)
    FHandle->SetViewMode(FFileView == kqdvDetails ? kqfvDetails : kqfvList);
}

void TKQCommonDialog::DialogClosed() {
  if (OnClose) OnClose(this);
}

void TKQCommonDialog::DialogShown() {
  if (OnShow) OnShow(this);
}
