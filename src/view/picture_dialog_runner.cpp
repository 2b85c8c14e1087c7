// The picture dialogs as the input/output component runs them: owned by the
// component and set up from its request and its resolution settings.

#include <memory>

#include "io/pictrel_io.h"
#include "view/save_picture_dialog.h"

namespace {

// Runs one dialog that lives only for this call. On cancel it returns false and leaves FileName
// and SelectedFrame untouched.
bool RunForComponent(TPictrelIO& Owner, const TKQPictureDialogRequest& Request,
                     std::string& FileName, int32_t& SelectedFrame) {
  std::unique_ptr<TOpenPictrelDialog> dialog;
  if (Request.Save) {
    auto save = std::make_unique<TSavePictrelDialog>(&Owner);
    save->SetAttachedPictrelIO(&Owner);
    save->SetShowFormats(kqsfImagesOnly);
    // From here both kinds are handled through the open dialog's type, so setup and result reading
    // are shared.
    dialog = std::move(save);
  } else {
    dialog = std::make_unique<TOpenPictrelDialog>(&Owner);
  }
  KQSetUpPictureDialog(*dialog, Request, Owner.AutoAdjustDPI(), Owner.FilteredAdjustDPI());
  if (!dialog->Execute()) return false;
  FileName = dialog->FileName();
  SelectedFrame = dialog->SelectedFrame();
  return true;
}

}  // namespace

void KQSetUpPictureDialog(TOpenPictrelDialog& Dialog, const TKQPictureDialogRequest& Request,
                          bool AutoAdjustDPI, bool FilteredAdjustDPI) {
  Dialog.SetInitialDir(Request.InitialDir);
  Dialog.SetFileName(Request.InitialFileName);
  Dialog.SetAlwaysAnimate(Request.AlwaysAnimate);
  // Works on a copy of the present options, so the others survive.
  TOpenOptions options = Dialog.Options();
  options.Include(ofEnableSizing);
  Dialog.SetOptions(options);
  // An empty filter leaves the dialog's own filter handling in place; a given one first turns the
  // automatic filter off.
  if (!Request.Filter.empty()) {
    Dialog.SetAutoSetFilter(false);
    Dialog.SetFilter(Request.Filter);
  }
  Dialog.SetAutoSetFilterFileType(Request.LimitToFileType);
  Dialog.SetPreviewBorderStyle(kqpsSoftShadow);
  Dialog.SetFilterDefault(Request.DefaultFilter);
  // Set after the filter text, whose entries the index refers to.
  Dialog.SetFilterIndex(Request.FilterIndex);
  Dialog.SetAutoAdjustDPI(AutoAdjustDPI);
  Dialog.SetFilteredAdjustDPI(FilteredAdjustDPI);
  Dialog.SetExtendedFilters(Request.ExtendedFilters);
  if (!Request.Title.empty()) Dialog.SetTitle(Request.Title);
}

// Callers reach RunForComponent through this pointer, which stays in force until
// KQRemovePictureDialogRunner clears it.
void KQInstallPictureDialogRunner() {
  KQPictureDialogRunner = RunForComponent;
}

void KQRemovePictureDialogRunner() {
  KQPictureDialogRunner = nullptr;
}
