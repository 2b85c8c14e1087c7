#pragma once

// The base of the picture dialogs: a non-visual component that runs one
// file dialog of the platform at a time and routes what happens in it
// (shown, selection, folder, type, OK, closed) to its own message handler,
// which descendants extend.

#include <string>

#include "platform/component.h"
#include "platform/file_dialog.h"
#include "platform/object.h"

class TTimer;

// How the file list is shown; the platform's list has two forms, so the
// icon and tile sizes all give its list form.
enum TKQCommonDialogView : int {
  kqdvDefault,
  kqdvSmallIcons,
  kqdvMediumIcons,
  kqdvLargeIcons,
  kqdvExtraLargeIcons,
  kqdvTiles,
  kqdvList,
  kqdvDetails,
};

// What a running dialog tells its component, named for the notifications
// of the file dialogs these components were first written for.
enum TKQDialogMessageId : int {
  kqdmInitDialog,    // the window is being shown
  kqdmInitDone,      // the window is ready (not sent to old-style dialogs)
  kqdmSelChange,     // another file is selected
  kqdmFolderChange,  // another folder is shown (also the first one)
  kqdmTypeChange,    // another filter entry was chosen
  kqdmFileOk,        // OK was pressed: Result 1 keeps the dialog open
  kqdmDestroy,       // the window closes
  kqdmNcDestroy,     // the window is gone
};

struct TKQDialogMessage {
  TKQDialogMessageId Msg;
  int Result = 0;
};

class TKQCommonDialog : public TComponent {
 public:
  explicit TKQCommonDialog(TComponent* AOwner);
  ~TKQCommonDialog() override;

  // Stored only.
  bool Ctl3D() const { return FCtl3D; }
  void SetCtl3D(bool Value) { FCtl3D = Value; }
  // Stored only: the platform dialog has no help button to route.
  int HelpContext() const { return FHelpContext; }
  void SetHelpContext(int Value) { FHelpContext = Value; }
  bool ShowPlacesBar() const { return fShowPlacesBar; }
  void SetShowPlacesBar(bool Value) { fShowPlacesBar = Value; }
  TKQCommonDialogView FileView() const { return FFileView; }
  void SetFileView(TKQCommonDialogView Value) { FFileView = Value; }
  bool ExtendedDialog() const { return fExtendedDialog; }
  void SetExtendedDialog(bool Value) { fExtendedDialog = Value; }

  // The running dialog, null before Execute and after it returns.
  TKQFileDialog* Handle() const { return FHandle; }

  virtual bool Execute() = 0;

  TNotifyEvent OnClose;
  TNotifyEvent OnShow;

 protected:
  // Every message of the running dialog arrives here, inside a guard that
  // hands exceptions to Application->HandleException.
  virtual void DialogWndProc(TKQDialogMessage& Message);
  // Runs Dialog modally with its messages routed here; 1 when confirmed.
  virtual int RunSystemDialog(TKQFileDialog& Dialog);
  // Whether kqdmInitDone follows kqdmInitDialog.
  virtual bool ExplorerStyle() const { return true; }
  // Fires OnClose.
  virtual void DialogClosed();
  // Fires OnShow.
  virtual void DialogShown();
  // What no handler takes: the platform dialog needs nothing more.
  virtual void DefaultHandler(TKQDialogMessage& Message);

  // Name of the layout the descendants choose for each run (with or
  // without preview, large preview).
  std::string FTemplate;
  // Created by the save dialog only.
  TTimer* fWatchTimer = nullptr;

 private:
  void Route(TKQDialogMessage& Message);

  bool FCtl3D = true;
  int FHelpContext = 0;
  TKQFileDialog* FHandle = nullptr;
  bool fShowPlacesBar = true;
  TKQCommonDialogView FFileView = kqdvDefault;
  bool fExtendedDialog = true;
};
