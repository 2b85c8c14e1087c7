// TPictrelMIO: the open and save picture dialogs run for the component.

#include <memory>

#include "io/pictrel_io.h"
#include "mview/pictrel_mio.h"
#include "view/open_picture_dialog.h"
#include "view/save_picture_dialog.h"

namespace {
// The chosen name, or with MultiSelect every chosen name joined by "|".
std::string RunPictureDialog(TOpenPictrelDialog& d, TPictrelMIO& mio,
                             const TKQPictureDialogRequest& Request, bool MultiSelect) {
  // Set-up fills the dialog from the request first, so the option added below joins whatever it
  // left there.
  KQSetUpPictureDialog(d, Request, mio.AutoAdjustDPI(), mio.FilteredAdjustDPI());
  if (MultiSelect) {
    // The flag is added to a local set of options, which has no effect on the dialog until
    // SetOptions writes it back.
    TOpenOptions o = d.Options();
    o.Include(ofAllowMultiSelect);
    d.SetOptions(o);
  }
  // A cancelled dialog gives an empty string, so callers test for that before they use the name.
  if (!d.Execute()) return "";
  if (!MultiSelect) return d.FileNameW();
  std::string names;
  // The separator goes in front of a name once something has been collected: a.tif and b.tif give
  // "a.tif|b.tif", and a single file gives its bare name.
  for (const std::string& f : d.FilesW()) names += (names.empty() ? "" : "|") + f;
  return names;
}
}  // namespace

std::string TPictrelMIO::ExecuteOpenDialog(const std::string& InitialDir,
                                           const std::string& InitialFileName, bool AlwaysAnimate,
                                           int32_t FilterIndex, const std::string& ExtendedFilters,
                                           bool MultiSelect, const std::string& Title,
                                           const std::string& Filter, int32_t DefaultFilter,
                                           int32_t LimitToFileType) {
  std::unique_ptr<TOpenPictrelDialog> d = std::make_unique<TOpenPictrelDialog>(this);
  // The leading false asks for an open dialog; ExecuteSaveDialog passes true. The fields are
  // filled by position, so their order here must follow the struct.
  const TKQPictureDialogRequest request{
      false,           InitialDir, InitialFileName, AlwaysAnimate, FilterIndex,
      ExtendedFilters, Title,      Filter,          DefaultFilter, LimitToFileType};
  return RunPictureDialog(*d, *this, request, MultiSelect);
}

std::string TPictrelMIO::ExecuteOpenDialog(const std::string& Title, int32_t DefaultFilter,
                                           int32_t LimitToFileType, bool AlwaysAnimate,
                                           bool MultiSelect) {
  // The short form leaves folder, file name and filters empty and the filter index at 0. The
  // arguments change order on the way: MultiSelect goes before Title here.
  return ExecuteOpenDialog("", "", AlwaysAnimate, 0, "", MultiSelect, Title, "", DefaultFilter,
                           LimitToFileType);
}

std::string TPictrelMIO::ExecuteSaveDialog(const std::string& InitialDir,
                                           const std::string& InitialFileName, bool AlwaysAnimate,
                                           int32_t FilterIndex, const std::string& ExtendedFilters,
                                           const std::string& Title, const std::string& Filter,
                                           int32_t DefaultFilter, int32_t LimitToFileType) {
  std::unique_ptr<TSavePictrelDialog> d = std::make_unique<TSavePictrelDialog>(this);
  // The save dialog is tied to this component before it runs, a step the open dialog does without.
  d->SetAttachedPictrelIO(this);
  const TKQPictureDialogRequest request{
      true,  InitialDir, InitialFileName, AlwaysAnimate,  FilterIndex, ExtendedFilters,
      Title, Filter,     DefaultFilter,   LimitToFileType};
  // Saving has one target, so the result is a single name and is not split at "|".
  return RunPictureDialog(*d, *this, request, false);
}

std::string TPictrelMIO::ExecuteSaveDialog(const std::string& Title, int32_t DefaultFilter,
                                           int32_t LimitToFileType, bool AlwaysAnimate) {
  return ExecuteSaveDialog("", "", AlwaysAnimate, 0, "", Title, "", DefaultFilter, LimitToFileType);
}
