#pragma once

// The processing previews dialog: one page per operation of the processing
// component, a preview of the visible part of the source computed from a
// clean copy kept as an undo entry, and the chosen operation applied to the
// source at full resolution on OK. TPictrelProc::DoPreviews opens it through
// KQPreviewsDialog, which KQPreviewsUnitInitialize registers.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/histogram_box.h"
#include "dialogs/hsv_box.h"
#include "dialogs/ruler_box.h"
#include "platform/buttons.h"
#include "platform/combo_box.h"
#include "platform/edit.h"
#include "platform/form.h"
#include "platform/list_box.h"
#include "platform/page_control.h"
#include "platform/std_controls.h"
#include "platform/timer.h"
#include "platform/up_down.h"
#include "proc/fourier.h"
#include "proc/pictrel_proc.h"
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
  std::string FiltersInitialDir;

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

  // ---- value pages (Contrast, HSL, RGB, HSV): up to three bars and boxes each
  struct TValuePage {
    int Count = 0;
    std::array<TTrackBar*, 3> Bars{};
    std::array<TEdit*, 3> Boxes{};
    std::array<int32_t*, 3> Fields{};
  };
  TValuePage vpContrast, vpHSL, vpRGB, vpHSV;
  TEdit* Edit1;
  TEdit* Edit21;
  TTrackBar* TrackBar1;
  TTrackBar* TrackBar12;
  TLabel* Label3;
  TLabel* Label22;
  int32_t Contrast = 0, Brightness = 0;
  int32_t fMedR = 0, fMedG = 0, fMedB = 0;
  TEdit* Edit4;
  TEdit* Edit2;
  TEdit* Edit3;
  TTrackBar* TrackBar2;
  TTrackBar* TrackBar3;
  TTrackBar* TrackBar5;
  TLabel* Label4;
  TLabel* Label5;
  TLabel* Label6;
  int32_t Hue = 0, Sat = 0, Lum = 0;
  TEdit* Edit7;
  TEdit* Edit6;
  TEdit* Edit5;
  TTrackBar* TrackBar6;
  TTrackBar* TrackBar7;
  TTrackBar* TrackBar8;
  TLabel* Label7;
  TLabel* Label8;
  TLabel* Label9;
  int32_t Red = 0, Green = 0, Blue = 0;
  TEdit* Edit19;
  TEdit* Edit18;
  TEdit* Edit17;
  TTrackBar* TrackBar9;
  TTrackBar* TrackBar10;
  TTrackBar* TrackBar11;
  TLabel* Label10;
  TLabel* Label11;
  TLabel* Label12;
  TLabel* Label13;
  TLabel* Label14;
  THSVBox* HSVBox3;  // base colour
  THSVBox* HSVBox1;  // new colour
  int32_t bHue = 0, bSat = 0, bVal = 0;

  // ---- Gamma Correction page
  TLabel* lblGammaHeading;
  TEdit* edtGamma;
  TTrackBar* trkGamma;
  TCheckListBox* cbxGamma;
  TPictrelView* PictrelView2;

  // ---- Auto-Enhance page
  TLabel* lblAutoEnhance;
  TComboBox* cmbAutoEnhance;
  TPanel* pnlAutoEnhance1;
  TLabel* lblAutoEnhance1Slope;
  TLabel* lblAutoEnhance1Range;
  TLabel* lblAutoEnhance1Quality;
  TEdit* edtAutoEnhance1Slope;
  TEdit* edtAutoEnhance1Range;
  TEdit* edtAutoEnhance1Quality;
  TPanel* pnlAutoEnhance3;
  TLabel* lblAutoEnhance3Gamma;
  TLabel* lblAutoEnhance3Saturation;
  TEdit* edtAutoEnhance3Gamma;
  TUpDown* updAutoEnhance3Gamma;
  TEdit* edtAutoEnhance3Saturation;
  int32_t AutoEnhance1Slope = 20, AutoEnhance1Range = 25;
  double AutoEnhance3Gamma = 0;
  int32_t AutoEnhance3Saturation = 0;

  // ---- User filter page
  TGroupBox* GroupBox1;
  TGroupBox* GroupBox3;
  std::array<TEdit*, 10> FilterBoxes{};  // by tag: cells in row order, then the divisor
  TLabel* Label15;
  TButton* Button4;
  TButton* Button5;
  TListBox* ListBox1;
  TGraphFilter Filter{};

  // ---- Sharpen page
  TLabel* Label44;
  TLabel* Label45;
  TEdit* Edit36;
  TTrackBar* TrackBar4;
  TEdit* Edit37;
  int32_t Sharpen = 1, SharpenSize = 4;

  // ---- Morph filters page
  TGroupBox* GroupBox7;
  TLabel* Label37;
  TLabel* Label38;
  TListBox* ListBox2;
  TEdit* Edit35;
  int32_t MorphFilter = 0, MorphWinSize = 1;

  // ---- Soft Shadow page
  TLabel* lblAddSoftShadow;
  TLabel* lblShadowRadius;
  TLabel* lblShadowOffset;
  TLabel* lblShadowColor;
  TLabel* lblShadowPosition;
  TEdit* edtShadowRadius;
  TUpDown* updShadowRadius;
  TEdit* edtShadowOffset;
  TUpDown* updShadowOffset;
  TPanel* pnlShadowColor;
  TComboBox* cmbShadowPosition;
  int32_t ShadowRadius = 3, ShadowOffset = 3;

  // ---- Bump map page
  TGroupBox* GroupBox2;
  TLabel* Label23;
  TLabel* Label24;
  TLabel* Label25;
  TLabel* Label26;
  TLabel* Label27;
  TLabel* Label28;
  TEdit* Edit22;
  TEdit* Edit23;
  TEdit* Edit24;
  TEdit* Edit25;
  TEdit* Edit26;
  THSVBox* HSVBox2;
  int32_t BumpLeft = 0, BumpTop = 0, BumpWidth = 0, BumpHeight = 0, BumpSrc = 0;
  TRGB BumpCol{};

  // ---- Lens page
  TGroupBox* GroupBox5;
  TLabel* Label29;
  TLabel* Label30;
  TLabel* Label31;
  TLabel* Label32;
  TLabel* Label33;
  TEdit* Edit27;
  TEdit* Edit28;
  TEdit* Edit29;
  TEdit* Edit30;
  TEdit* Edit31;
  int32_t LensLeft = 0, LensTop = 0, LensWidth = 0, LensHeight = 0;
  double LensRef = 1.7;

  // ---- Wave page
  TGroupBox* GroupBox6;
  TLabel* Label34;
  TLabel* Label35;
  TLabel* Label36;
  TEdit* Edit32;
  TEdit* Edit33;
  TEdit* Edit34;
  TCheckBox* CheckBox2;
  int32_t WaveAmplitude = 0, WaveWaveLength = 0, WavePhase = 0;
  bool WaveReflect = false;

  // ---- Resize page
  TLabel* lblResize;
  TLabel* lblWidth;
  TLabel* lblHeight;
  TLabel* lblCurrentSize;
  TLabel* lblNewSize;
  TLabel* lblNewScale;
  TEdit* edtOldWidth;
  TEdit* edtOldHeight;
  TEdit* edtNewWidth;
  TEdit* edtNewHeight;
  TEdit* edtNewWidthPercent;
  TEdit* edtNewHeightPercent;
  TCheckBox* chkMaintainAR;
  int32_t ResizePercent = 50;

  // ---- Equalization page
  TLabel* Label16;
  TLabel* Label17;
  TLabel* Label18;
  TLabel* Label19;
  TLabel* Label20;
  TLabel* Label21;
  TGroupBox* GroupBox4;
  TRulerBox* RulerBox1;  // threshold
  TRulerBox* RulerBox2;  // equalisation range
  THistogramBox* HistogramBox1;
  TCheckListBox* CheckListBox1;
  TSpeedButton* SpeedButton3;
  TRGB DownLimit{}, UpLimit{}, EDownLimit{}, EUpLimit{};
  bool AutoEqualize = false;
  // How many times the histogram was redrawn from the preview.
  int HistogramRefreshes() const { return histogramRefreshes_; }

  // ---- FFT page
  TGroupBox* GroupBox8;
  TGroupBox* GroupBox9;
  TPictrelView* PictrelView1;
  TProgressBar* pbrFFT;
  TButton* Clear;
  TButton* Button7;
  TCheckBox* CheckBox1;
  std::unique_ptr<TKQFtImage> FTImage;
  int32_t FFTProgressPos = 0;
  void PictrelProc2Progress(TObject* Sender, int Percent);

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
  void Pictrel2MouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  // The preview's size (W x H, the source's shown extent) and its source
  // rectangle grown, at the same scale, to fill the result where the
  // picture goes on beyond what the source viewer shows.
  void ExtendToResult(int32_t& W, int32_t& H, int32_t Xs, int32_t Ys, int32_t& Dxs, int32_t& Dys);
  // The source pixel that pixel (Px, Py) of the clean preview was taken
  // from (the preview's stretch, nearest pixel); false outside the preview.
  bool PreviewToSource(int32_t Px, int32_t Py, int32_t& X, int32_t& Y) const;
  void ValueBarChange(TValuePage& Page);
  void ValueBoxChange(TValuePage& Page);
  void HSVBoxChange(TObject* Sender);
  void trkGammaChange(TObject* Sender);
  void cbxGammaClickCheck(TObject* Sender);
  void AutoEnhanceChange(TObject* Sender);
  void updAutoEnhance3GammaClick(TObject* Sender, TUDBtnType Button);
  void FilterBoxChange(TObject* Sender);
  void ListBox1Click(TObject* Sender);
  void Button4Click(TObject* Sender);
  void Button5Click(TObject* Sender);
  void SharpenChange(TObject* Sender);
  void Edit36Change(TObject* Sender);
  void MorphChange(TObject* Sender);
  void ShadowChange(TObject* Sender);
  void BumpChange(TObject* Sender);
  void HSVBox2Change(TObject* Sender);
  void LensChange(TObject* Sender);
  void WaveChange(TObject* Sender);
  void ResizePixelsChange(bool Width);
  void ResizePercentChange(bool Width);
  void CheckListBox1Click(TObject* Sender);
  void RulerChange(TObject* Sender, int32_t Grip);

  // The page shown, as its tag; -1 without one.
  int CurrentPage() const;
  // How many previews were computed since the dialog opened (refreshes and forced ones).
  int PreviewCount() const { return previewCount_; }

 protected:
  void Dispatch(TMessage& Message) override;

 private:
  // The source rectangle the clean preview was stretched from, and its size.
  int32_t fPreviewXs = 0, fPreviewYs = 0, fPreviewDxs = 0, fPreviewDys = 0;
  int32_t fPreviewW = 0, fPreviewH = 0;
  void LoadPageControls(bool Reset);
  void SavePageControls();
  void UpdateSourceInteraction();
  void RefreshPreview();
  void PreviewChanged(bool Force);
  // The result viewer back at 100% over the clean preview source.
  void ShowPreviewAtSourceExtent();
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
  void CreateAnalysisPages();
  void LoadAnalysisPage(int Tag);
  void SaveAnalysisPage(int Tag);
  void ResizeOperation(TPictrelView* View, bool IsPreview);
  void EqualizeOperation(TPictrelView* View);
  void LanguageAnalysisPages();
  void CreateFFTPage();
  void LoadFFTPage();
  void SaveFFTPage();
  void RebuildReducedFT();
  void ResetFFTProgress();
  void FFTOperation(TPictrelView* View, bool IsPreview);
  void LoadTonePage(int Tag);
  void SaveTonePage(int Tag);
  void LoadFilterPage(int Tag);
  void SaveFilterPage(int Tag);
  void LoadGeometryPage(int Tag);
  void SaveGeometryPage(int Tag);
  void ToneOperation(TPictrelView* View, bool IsPreview);
  void FilterOperation(TPictrelView* View, bool IsPreview);
  void DrawGammaCurve();
  void ShowUserFilter();
  void LanguageTonePages(bool English);
  void LanguageFilterPages();
  // Source position and size as shown in the preview (z = source zoom / 100).
  int32_t PreviewX(int32_t x) const;
  int32_t PreviewY(int32_t y) const;
  int32_t PreviewSize(int32_t s) const;

  std::array<bool, kKQPreviewsPageCount> ars{};
  std::array<std::string, kKQPreviewsPageCount> undos;
  bool fDoChange = false;
  bool fDoProgress = false;
  bool fDoSelecting = false;
  bool fDoFilters = false;
  bool fResized = false;
  int previewCount_ = 0;
  int histogramRefreshes_ = 0;
  bool fUpdatingSize = false;
  TFont font_;
};

// Registers the dialog as TPictrelProc::DoPreviews' dialog.
void KQPreviewsUnitInitialize();
void KQPreviewsUnitFinalize();
// The undo caption of a page (English in every language).
const char* KQPreviewsUndoCaption(int Tag);
