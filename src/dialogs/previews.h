#pragma once

// The processing previews dialog: one page per operation of the processing
// component, a preview of the visible part of the source computed from a
// clean copy kept as an undo entry, and the chosen operation applied to the
// source at full resolution on OK. TPictrelProc::DoPreviews opens it through
// KQPreviewsDialog, which KQPreviewsUnitInitialize registers.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "convert/pictrel_proc.h"
#include "platform/buttons.h"
#include "platform/edit.h"
#include "platform/form.h"
#include "platform/page_control.h"
#include "platform/std_controls.h"
#include "platform/timer.h"
#include "view/pictrel_view.h"

// Page tags: indexes of the page table.
enum TKQPreviewsPage : int {
  ppContrast,
  ppHSL,
  ppRGB,
  ppUserFilter,
  ppHSV,
  ppEqualization,
  ppBumpMap,
  ppLens,
  ppWave,
  ppMorph,
  ppRotate,
  ppFFT,
  ppGamma,
  ppSharpen,
  ppResize,
  ppSoftShadow,
  ppAutoEnhance,
  ppCrop,
};
constexpr int kKQPreviewsPageCount = 18;

class TfPreviews : public TForm {
 public:
  explicit TfPreviews(TComponent* AOwner);
  ~TfPreviews() override;

  void UpdateLanguage();
  // Forms have no font of their own here: the dialog keeps one and hands it
  // to every control it owns.
  const TFont& Font() const { return font_; }
  void SetFont(const TFont& Value);

  // ---- inputs and outputs of one opening (set by the opener)
  TPreviewEffects pe;
  TTabSheet* InitialPage = nullptr;
  TIPDialogParams* fIPDialogParams = nullptr;
  std::vector<std::string>* OpList = nullptr;
  TProgressRec Progress;
  bool DefaultLockPreview = false;
  bool ShowReset = true, HardReset = true, ResetAllTabs = true;
  std::string UndoCaption;
  std::string CurrentOp;

  // ---- frame controls
  TLabel* Label1;
  TLabel* Label2;
  TPictrelView* Pictrel1;
  TPictrelView* Pictrel2;
  TBitBtn* ResultToSourceButton;
  TBitBtn* OkButton;
  TBitBtn* CancelButton;
  TBitBtn* PreviewButton;
  TBitBtn* ResetButton;
  TPageControl* PageControl1;
  std::array<TTabSheet*, kKQPreviewsPageCount> Tabs{};
  TCheckBox* chkLockPreview;
  TTimer* tmrUpdatePreview;

  // ---- Rotate page
  TLabel* lblRotate;
  TEdit* edtRotate;
  TTrackBar* TrackBarRotate;
  TLabel* lblFlip;
  TCheckBox* chkFlipHorz;
  TCheckBox* chkFlipVert;
  TLabel* lblRotateBackground;
  TPanel* pnlRotateBackground;
  double RotationAngle = 0;
  bool FlipHorz = false, FlipVert = false;

  // ---- Cropping page
  TLabel* lblCropImage;
  TLabel* lblCropLeft;
  TLabel* lblCropTop;
  TLabel* lblCropRight;
  TLabel* lblCropBottom;
  TEdit* edtCropLeft;
  TEdit* edtCropTop;
  TEdit* edtCropRight;
  TEdit* edtCropBottom;
  TLabel* lblCropBackground;
  TPanel* pnlCropBackground;
  int32_t CropLeft = 0, CropTop = 0, CropRight = 0, CropBottom = 0;

  // ---- published handlers
  void FormActivate(TObject* Sender);
  void FormResize(TObject* Sender);
  void PageControl1Change(TObject* Sender);
  void ResultToSourceButtonClick(TObject* Sender);
  void PreviewButtonClick(TObject* Sender);
  void ResetButtonClick(TObject* Sender);
  void OkButtonClick(TObject* Sender);
  void chkLockPreviewClick(TObject* Sender);
  void tmrUpdatePreviewTimer(TObject* Sender);
  void Pictrel1ViewChange(TObject* Sender, int32_t Change);
  void Pictrel1SelectionChange(TObject* Sender);
  void TrackBarRotateChange(TObject* Sender);
  void edtRotateChange(TObject* Sender);
  void chkFlipClick(TObject* Sender);
  void ColorPanelClick(TObject* Sender);
  void CropChange(TObject* Sender);

  // The page shown, as its tag; -1 without one.
  int CurrentPage() const;
  // How many previews were computed since the dialog opened (refreshes and forced ones).
  int PreviewCount() const { return previewCount_; }

 protected:
  void Dispatch(TMessage& Message) override;

 private:
  void LoadPageControls(bool Reset);
  void SavePageControls();
  void UpdateSourceInteraction();
  void RefreshPreview();
  void PreviewChanged(bool Force);
  void ApplyPageOperation(TPictrelView* View, bool IsPreview);
  void ApplyToSource();
  void LoadPage(int Tag);
  void SavePage(int Tag);
  void RotateOperation(TPictrelView* View, bool IsPreview);
  void CropOperation(TPictrelView* View, bool IsPreview);
  void SelectCropRectangle();
  // Page building, loading, saving and operations by group of pages.
  void CreateTonePages();
  void CreateFilterPages();
  void LoadTonePage(int Tag);
  void SaveTonePage(int Tag);
  void LoadFilterPage(int Tag);
  void SaveFilterPage(int Tag);
  void LoadGeometryPage(int Tag);
  void SaveGeometryPage(int Tag);
  void ToneOperation(TPictrelView* View, bool IsPreview);
  void FilterOperation(TPictrelView* View, bool IsPreview);

  std::array<bool, kKQPreviewsPageCount> ars{};
  std::array<std::string, kKQPreviewsPageCount> undos;
  bool fDoChange = false;
  bool fDoProgress = false;
  bool fDoSelecting = false;
  bool fResized = false;
  int previewCount_ = 0;
  TFont font_;
};

// Registers the dialog as TPictrelProc::DoPreviews' dialog.
void KQPreviewsUnitInitialize();
void KQPreviewsUnitFinalize();
// The undo caption of a page (English in every language).
const char* KQPreviewsUndoCaption(int Tag);
