// The picture dialogs as the input/output component runs them: owned by the
// component and set up from its request and its resolution settings.

#include <memory>

#include "io/pictrel_io.h"
#include "view/save_picture_dialog.h"

namespace {

bool RunForComponent(TPictrelIO& Owner, const TKQPictureDialogRequest& Request,
                     std::string& FileName, int32_t& SelectedFrame) {
  std::unique_ptr<TOpenPictrelDialog> dialog;
  if (Request.Save) {
    auto save = std::make_unique<TSavePictrelDialog>(&Owner);
    save->SetAttachedPictrelIO(&Owner);
    save->SetShowFormats(kqsfImagesOnly);
    dialog = std::move(save);
  } else {
    dialog = std::make_unique<TOpenPictrelDialog>(&Owner);
  }
  dialog->SetInitialDir(Request.InitialDir);
  dialog->SetFileName(Request.InitialFileName);
  dialog->SetAlwaysAnimate(Request.AlwaysAnimate);
  TOpenOptions options = dialog->Options();
  options.Include(ofEnableSizing);
  dialog->SetOptions(options);
  if (!Request.Filter.empty()) {
    dialog->SetAutoSetFilter(false);
    dialog->SetFilter(Request.Filter);
  }
  dialog->SetAutoSetFilterFileType(Request.LimitToFileType);
  dialog->SetPreviewBorderStyle(kqpsSoftShadow);
  dialog->SetFilterDefault(Request.DefaultFilter);
  dialog->SetFilterIndex(Request.FilterIndex);
  dialog->SetAutoAdjustDPI(Owner.AutoAdjustDPI());
  dialog->SetFilteredAdjustDPI(Owner.FilteredAdjustDPI());
  dialog->SetExtendedFilters(Request.ExtendedFilters);
  if (!Request.Title.empty()) dialog->SetTitle(Request.Title);
  if (!dialog->Execute()) return false;
  FileName = dialog->FileName();
  SelectedFrame = dialog->SelectedFrame();
  return true;
}

}  // namespace

void KQInstallPictureDialogRunner() {
  KQPictureDialogRunner = RunForComponent;
}

void KQRemovePictureDialogRunner() {
  KQPictureDialogRunner = nullptr;
}
