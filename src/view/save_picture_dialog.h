#pragma once

// The library's save-file dialog: the open dialog's machinery with a filter
// of the writable formats, a rename of the typed name when another format
// is chosen, and a watch that keeps an attached input/output component's
// file type in step with the name being typed while the dialog is open.

#include <cstdint>

#include "base/kq_set.h"
#include "io/file_types.h"
#include "view/open_picture_dialog.h"

class TPictrelIO;

enum TKQSaveDlgOptItem : int { sdShowPreview, sdShowAdvanced };
using TKQSaveDlgOpt = TKQSet<TKQSaveDlgOptItem, 2>;

class TSavePictrelDialog : public TOpenPictrelDialog {
 public:
  explicit TSavePictrelDialog(TComponent* AOwner);
  ~TSavePictrelDialog() override;

  // True when the user confirmed a name. A cancelled dialog gives the
  // attached component back the parameters it had before.
  bool Execute() override;

  TKQSaveDlgOpt ExOptions() const { return fExOptions; }
  void SetExOptions(TKQSaveDlgOpt Value) { fExOptions = Value; }
  TComponent* AttachedPictrelIO() const { return fAttachedPictrelIO; }
  // Accepts an input/output component or a viewer (nullptr and other
  // components are ignored and leave the attachment as it was); forgotten
  // when it is freed.
  void SetAttachedPictrelIO(TComponent* Value);

  // Whether the typed name's format has save parameters to edit.
  bool AdvancedEnabled() const { return fAdvancedEnabled; }
  // The Advanced button: the save-parameters dialog of the typed name's
  // format for the attached component; nothing without one or without a page.
  void AdvancedClick();

 protected:
  bool IsSaveDialog() const override { return true; }
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void TypeChanged() override;
  void DialogClosed() override;
  // Gives the name in the dialog the chosen format's first extension.
  virtual void RenameToSelectedType();

  // The parameter pages and the file type of the name being typed.
  void FileTypeOfDialogName(TPreviewParams& Page, TIOFileType& FileType) const;
  void SyncFileType();
  // The input/output component of the attachment (a viewer's own), or null.
  TPictrelIO* AttachedComponentIO() const;

 private:
  TKQSaveDlgOpt fExOptions{sdShowPreview, sdShowAdvanced};
  TComponent* fAttachedPictrelIO = nullptr;
  bool fAdvancedEnabled = false;
};

// Lets the input/output components run these dialogs (viewer unit start-up
// and shut-down).
void KQInstallPictureDialogRunner();
void KQRemovePictureDialogRunner();
