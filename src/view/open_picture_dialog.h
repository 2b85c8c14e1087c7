#pragma once

// The library's open-file dialog: a file picker whose filter is built from
// the format registry, with the notifications the preview panel and callers
// hook into. The save dialog derives from it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/defs.h"
#include "io/file_types.h"
#include "view/picture_dialogs.h"

class TButton;
class TCheckBox;
class TComboBox;
class TIOParamsVals;
class TKQFramePreview;
class TLabel;
class TPanel;
class TPictrelView;
class TProgressBar;
class TSpeedButton;

// Which entries the built filter offers.
enum TKQShowFormats : int { kqsfImagesAndVideos, kqsfImagesOnly, kqsfVideosOnly, kqsfAllOnly };
// Frame of the preview image.
enum TKQDBorderStyle : int { kqpsDefault, kqpsCropped, kqpsCropShadow, kqpsSoftShadow };
enum TKQPreviewSize : int { kqspDefault, kqspTall, kqspLarge };

// (Sender, Viewer, FileName, ParamsOnly): loads the preview instead of the dialog.
using TKQFileDlgPreviewEvent = std::function<void(TObject* Sender, TObject* Viewer,
                                                  const std::string& FileName, bool ParamsOnly)>;

class TOpenPictrelDialog : public TKQCommonDialog {
 public:
  explicit TOpenPictrelDialog(TComponent* AOwner);
  ~TOpenPictrelDialog() override;

  // The filter text of the registry's formats: readable ones for the open
  // dialog with the "All" entries first, writable ones for the save dialog.
  // LimitToType (a file type, -1 none) puts that format's entry alone ahead
  // of the rest; bMultiFrameSaveOnly keeps the formats that hold several frames.
  std::string BuildStrFilter(int32_t LimitToType, bool bMultiFrameSaveOnly);

  // True when the user confirmed a name.
  bool Execute() override;

  const std::string& DefaultExt() const { return FDefaultExt; }
  void SetDefaultExt(const std::string& Value) { FDefaultExt = Value; }
  // The chosen name; while the dialog runs, the path being picked.
  std::string FileName() const { return FileNameW(); }
  void SetFileName(const std::string& Value) { FFileNameW = Value; }
  std::string FileNameW() const;
  void SetFileNameW(const std::string& Value) { FFileNameW = Value; }
  // "Description|patterns|Description|patterns..."
  const std::string& Filter() const { return FFilter; }
  void SetFilter(const std::string& Value) { FFilter = Value; }
  // 1-based; while the dialog runs, the entry chosen now.
  int32_t FilterIndex() const;
  void SetFilterIndex(int32_t Value) { FFilterIndex = Value; }
  // File type whose entry is preselected when no FileName is given (-1 none).
  int32_t FilterDefault() const { return FFilterDefault; }
  void SetFilterDefault(int32_t Value) { FFilterDefault = Value; }
  const std::string& InitialDir() const { return FInitialDir; }
  // Drops one trailing delimiter, except from a root ("/", "C:\").
  void SetInitialDir(const std::string& Value);
  TOpenOptions Options() const { return FOptions; }
  void SetOptions(TOpenOptions Value) { FOptions = Value; }
  const std::string& Title() const { return FTitle; }
  void SetTitle(const std::string& Value) { FTitle = Value; }
  bool AutoSetFilter() const { return fAutoSetFilter; }
  void SetAutoSetFilter(bool Value) { fAutoSetFilter = Value; }
  int32_t AutoSetFilterFileType() const { return fAutoSetFilterFileType; }
  void SetAutoSetFilterFileType(int32_t Value) { fAutoSetFilterFileType = Value; }
  bool AlwaysAnimate() const { return fAlwaysAnimate; }
  // True also sets ShowAllFrames.
  void SetAlwaysAnimate(bool Value);
  TKQDBorderStyle PreviewBorderStyle() const { return fPreviewBorderStyle; }
  // The single-image viewer's background style and border.
  void SetPreviewBorderStyle(TKQDBorderStyle Value);
  bool AutoAdjustDPI() const { return fAutoAdjustDPI; }
  void SetAutoAdjustDPI(bool Value) { fAutoAdjustDPI = Value; }
  bool GetExifThumbnail() const { return fGetExifThumbnail; }
  void SetGetExifThumbnail(bool Value) { fGetExifThumbnail = Value; }
  bool FilteredAdjustDPI() const { return fFilteredAdjustDPI; }
  void SetFilteredAdjustDPI(bool Value) { fFilteredAdjustDPI = Value; }
  // The single-image viewer's zoom filter.
  TResampleFilter ZoomFilter() const;
  void SetZoomFilter(TResampleFilter Value);
  bool ShowAllFrames() const { return fShowAllFrames; }
  void SetShowAllFrames(bool Value) { fShowAllFrames = Value; }
  TKQShowFormats ShowFormats() const { return fShowFormats; }
  void SetShowFormats(TKQShowFormats Value) { fShowFormats = Value; }
  TKQPreviewSize PreviewSize() const { return FPreviewSize; }
  // Lays out the picture panel, its labels and both viewers for the size.
  void SetPreviewSize(TKQPreviewSize Value);
  TFileEditStyle FileEditStyle() const { return FFileEditStyle; }
  void SetFileEditStyle(TFileEditStyle Value) { FFileEditStyle = Value; }
  // Extra entries in the filter form, added last (and to the "All" patterns).
  const std::string& ExtendedFilters() const { return fExtendedFilters; }
  void SetExtendedFilters(const std::string& Value) { fExtendedFilters = Value; }
  int32_t SelectedFrame() const { return fSelectedFrame; }
  void SetSelectedFrame(int32_t Value) { fSelectedFrame = Value; }
  // The chosen names (full paths); file names are UTF-8 throughout, so the
  // wide list holds the same texts.
  const std::vector<std::string>& Files() const { return FFiles; }
  const std::vector<std::string>& FilesW() const { return FFilesW; }
  // Kept, not shown.
  const std::vector<std::string>& HistoryList() const { return FHistoryList; }
  void SetHistoryList(const std::vector<std::string>& Value) { FHistoryList = Value; }

  // ------------------------------------------------------------ preview panel
  // The texts of the current message language.
  void UpdateLanguage();
  // The dialog's own controls in its window's client coordinates; empty
  // without a window.
  void GetStaticRect(TRect& Rect) const;
  // Loads the selected file into the preview (reduced to the viewer unless
  // FullSize) and shows its information; false, and nothing shown, when it
  // cannot be previewed.
  bool LoadPreview(bool FullSize);
  // The information labels for Params (null empties them).
  void ShowFileInfo(const TIOParamsVals* Params);
  // The zoom list's choice on the single-image viewer.
  void ApplyPreviewZoom();
  // The preview button: the image in a modal window of its own.
  void ShowFullSizePreview();
  // The play button and the preview check box, as their clicks run them.
  void PlayClick();
  void PreviewCheckClick();

  TPanel* InfoPanel() const { return fInfoPanel; }
  TLabel* InfoLabel1() const { return fInfoLabel1; }
  TLabel* InfoLabel2() const { return fInfoLabel2; }
  TButton* AdvancedButton() const { return fAdvancedButton; }
  TCheckBox* PreviewCheck() const { return fPreviewCheck; }
  TPanel* PicturePanel() const { return fPicturePanel; }
  TLabel* PicLabel(int Index) const;  // 1 .. 3
  TComboBox* ZoomComboBox() const { return fZoomComboBox; }
  TSpeedButton* PreviewButton() const { return fPreviewButton; }
  TSpeedButton* PlayButton() const { return fPlayButton; }
  TPictrelView* PictrelView() const { return fPictrelView; }
  // Null when no multi-frame viewer is installed.
  TKQFramePreview* FramePreview() const { return fFramePreview.get(); }
  TProgressBar* ProgressBar() const { return fProgressBar; }
  bool PreviewIsFullSize() const { return FPreviewIsFullSize; }
  int32_t Frames() const { return fFrames; }

  TCloseQueryEvent OnCanClose;
  TNotifyEvent OnFolderChange;
  TNotifyEvent OnSelectionChange;
  TNotifyEvent OnTypeChange;
  TNotifyEvent OnCreateCustomControls;
  TNotifyEvent OnDestroyCustomControls;
  TKQFileDlgPreviewEvent OnPreviewFile;

 protected:
  void DialogWndProc(TKQDialogMessage& Message) override;
  void DialogShown() override;
  void DialogClosed() override;
  bool ExplorerStyle() const override { return !FOptions.Contains(ofOldStyleDialog); }
  // The shared run of the open and the save dialog; 1 when confirmed.
  int ExecuteSystemDialog(bool SaveDialog);
  // Whether BuildStrFilter and the index look-up work for saving.
  virtual bool IsSaveDialog() const { return false; }

  // OK pressed: read the names, ask OnCanClose; false keeps the dialog open.
  virtual bool CanCloseDialog();
  virtual void SelectionChanged();
  virtual void FolderChanged();
  virtual void TypeChanged();

  // 1-based filter entry of an extension (".jpg"); 1 when none has it.
  int32_t FilterIndexOfExt(const std::string& Ext) const;
  // 0 when the format has no extension.
  int32_t FilterIndexOfFileType(int32_t FileType) const;
  // Pattern list of a 1-based entry of Filter, "" out of range.
  std::string EntryPatterns(int32_t Index) const;
  // ".jpg" from "*.jpg;*.jpeg": the first extension of the chosen entry,
  // "" when it has none or only a wildcard.
  std::string SelTypeFirstExt() const;

  // Pattern list of the entry chosen in the dialog.
  std::string fSelType;
  int32_t FCurrentFilterIndex = 1;
  bool fShowPreview = true;
  bool FPreviewIsFullSize = false;
  bool m_blnInSelectionChange = false;

 private:
  void ReadFileNames(const TKQFileDialog& Dialog);
  void CreatePanels();
  // Takes both panels out of the dialog window.
  void DetachPanels();
  // The name the preview is for.
  std::string PreviewFileName() const;
  void ClearPreview();
  // The picture panel, its labels and viewers at the preview size, Narrower
  // pixels narrower.
  void LayOutPreview(int32_t Narrower);
  void FrameSelected(int32_t Index);
  void PreviewProgress(int32_t Percent);

  TPanel* fInfoPanel = nullptr;
  TLabel* fInfoLabel1 = nullptr;
  TLabel* fInfoLabel2 = nullptr;
  TButton* fAdvancedButton = nullptr;
  TCheckBox* fPreviewCheck = nullptr;
  TPanel* fPicturePanel = nullptr;
  TLabel* fPicLabel1 = nullptr;
  TLabel* fPicLabel2 = nullptr;
  TLabel* fPicLabel3 = nullptr;
  TComboBox* fZoomComboBox = nullptr;
  TSpeedButton* fPreviewButton = nullptr;
  TSpeedButton* fPlayButton = nullptr;
  TPictrelView* fPictrelView = nullptr;
  std::unique_ptr<TKQFramePreview> fFramePreview;
  TProgressBar* fProgressBar = nullptr;

  int64_t fFileSize = 0;
  int32_t fFrames = 0;
  bool fAutoSetFilter = true;
  int32_t fAutoSetFilterFileType = -1;
  bool fAlwaysAnimate = false;
  bool fAutoAdjustDPI = false;
  bool fFilteredAdjustDPI = false;
  bool fGetExifThumbnail = false;
  std::vector<std::string> FHistoryList;
  TOpenOptions FOptions{ofHideReadOnly};
  std::string FFilter;
  int32_t FFilterIndex = 1;
  int32_t FFilterDefault = -1;
  std::string FInitialDir;
  std::string FTitle;
  std::string FDefaultExt;
  std::string FFileNameW;
  std::vector<std::string> FFiles;
  std::vector<std::string> FFilesW;
  TFileEditStyle FFileEditStyle = fsEdit;
  TKQDBorderStyle fPreviewBorderStyle = kqpsDefault;
  TKQShowFormats fShowFormats = kqsfImagesAndVideos;
  std::string fExtendedFilters;
  bool fShowAllFrames = true;
  int32_t fSelectedFrame = 0;
  TKQPreviewSize FPreviewSize = kqspDefault;
};
