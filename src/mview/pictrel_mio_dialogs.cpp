// TPictrelMIO: the open and save picture dialogs run for the component.

#include <memory>

#include "mview/pictrel_mio.h"
#include "view/open_picture_dialog.h"
#include "view/save_picture_dialog.h"

namespace {
// The settings both dialogs share, then the run; the chosen names joined by "|".
std::string RunPictureDialog(TOpenPictrelDialog& d, TPictrelMIO& mio, const std::string& InitialDir,
                             const std::string& InitialFileName, bool AlwaysAnimate,
                             int32_t FilterIndex, const std::string& ExtendedFilters,
                             const std::string& Title, const std::string& Filter,
                             int32_t DefaultFilter, int32_t LimitToFileType, bool MultiSelect) {
  d.SetInitialDir(InitialDir);
  d.SetFileName(InitialFileName);
  d.SetAlwaysAnimate(AlwaysAnimate);
  d.SetPreviewBorderStyle(kqpsSoftShadow);
  if (!Filter.empty()) {
    d.SetAutoSetFilter(false);
    d.SetFilter(Filter);
  }
  d.SetAutoSetFilterFileType(LimitToFileType);
  d.SetFilterDefault(DefaultFilter);
  d.SetFilterIndex(FilterIndex);
  d.SetAutoAdjustDPI(mio.AutoAdjustDPI());
  d.SetFilteredAdjustDPI(mio.FilteredAdjustDPI());
  d.SetExtendedFilters(ExtendedFilters);
  if (MultiSelect) {
    TOpenOptions o = d.Options();
    o.Include(ofAllowMultiSelect);
    d.SetOptions(o);
  }
  if (!Title.empty()) d.SetTitle(Title);
  if (!d.Execute()) return "";
  if (!MultiSelect) return d.FileNameW();
  std::string names;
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
  return RunPictureDialog(*d, *this, InitialDir, InitialFileName, AlwaysAnimate, FilterIndex,
                          ExtendedFilters, Title, Filter, DefaultFilter, LimitToFileType,
                          MultiSelect);
}

std::string TPictrelMIO::ExecuteOpenDialog(const std::string& Title, int32_t DefaultFilter,
                                           int32_t LimitToFileType, bool AlwaysAnimate,
                                           bool MultiSelect) {
  return ExecuteOpenDialog("", "", AlwaysAnimate, 0, "", MultiSelect, Title, "", DefaultFilter,
                           LimitToFileType);
}

std::string TPictrelMIO::ExecuteSaveDialog(const std::string& InitialDir,
                                           const std::string& InitialFileName, bool AlwaysAnimate,
                                           int32_t FilterIndex, const std::string& ExtendedFilters,
                                           const std::string& Title, const std::string& Filter,
                                           int32_t DefaultFilter, int32_t LimitToFileType) {
  std::unique_ptr<TSavePictrelDialog> d = std::make_unique<TSavePictrelDialog>(this);
  d->SetAttachedPictrelIO(this);
  return RunPictureDialog(*d, *this, InitialDir, InitialFileName, AlwaysAnimate, FilterIndex,
                          ExtendedFilters, Title, Filter, DefaultFilter, LimitToFileType, false);
}

std::string TPictrelMIO::ExecuteSaveDialog(const std::string& Title, int32_t DefaultFilter,
                                           int32_t LimitToFileType, bool AlwaysAnimate) {
  return ExecuteSaveDialog("", "", AlwaysAnimate, 0, "", Title, "", DefaultFilter, LimitToFileType);
}
