#pragma once

// TPictrelProc: the component through which image operations are applied
// to one working bitmap - its own, a caller's TKQBitmap, a wrapper of a
// framework bitmap, or the current bitmap of an attached viewer.
//
// Every operation follows one protocol: BeginImageProcessing (an undo entry
// when AutoUndo is on, the format check, the selection's bounding box
// copied out when a viewer has a selection), a worker on the rectangle
// x1, y1, x2, y2 (right and bottom exclusive), EndImageProcessing (the
// result written back through the selection mask, then Update) and
// DoFinishWork (progress 100, then OnFinishWork). TKQProcessingScope keeps
// the two ends paired when the worker throws.
//
// The component: pictrel_proc.cpp; its members live beside it in
// pictrel_proc_<topic>.cpp (undo, clipboard, selection, convert, geometry,
// filters, ...), which call the row kernels of this folder and of the ones
// below as free functions.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/export.h"
#include "base/version.h"
#include "convert/bilevel.h"
#include "convert/conversion_types.h"
#include "convert/transitions/transition_types.h"
#include "core/bitmap.h"
#include "core/defs.h"
#include "core/view_types.h"
#include "platform/canvas.h"
#include "platform/component.h"
#include "platform/graphics.h"
#include "proc/proc_analysis_types.h"
#include "proc/proc_dialog_params.h"
#include "proc/proc_view_link.h"

class TBitmap;
class TImage;
class TKQMask;
class TKQTransitionEffects;
class TStream;
// ---- Fourier transform, edges and effects, hidden data, encryption
class TKQFtImage;
enum TKQFtImageType : int;
enum TKQDeinterlaceMode : int;
enum TKQEncryptionAlgorithm : int;
// ---- end
// ---- median filter (median_filter.h)
enum TKQMedFilType : int;
// ---- end

// The processor's progress event. A handler runs in the middle of an
// operation, while its worker holds the picture's rows (and a file-held
// picture's mapped row): every dispatch through this event marks the
// processor busy, so that an operation or an undo started from the handler
// is refused instead of changing rows under the running one.
class KQ_API TKQProcProgressEvent {
 public:
  TKQProcProgressEvent() = default;
  TKQProcProgressEvent(const TKQProcProgressEvent&) = delete;
  TKQProcProgressEvent& operator=(const TKQProcProgressEvent&) = delete;
  TKQProcProgressEvent& operator=(TKQProgressEvent Handler) {
    fHandler = std::move(Handler);
    fDispatch = nullptr;
    if (fHandler)
      fDispatch = [busy = fBusy, h = fHandler](TObject* Sender, int Per) {
        struct Mark {
          std::atomic<int>& n;
          explicit Mark(std::atomic<int>& N) : n(N) { ++n; }
          ~Mark() { --n; }
        } mark{*busy};
        h(Sender, Per);
      };
    return *this;
  }
  // What workers are given: the handler, marking the processor busy.
  operator const TKQProgressEvent&() const { return fDispatch; }
  explicit operator bool() const { return static_cast<bool>(fHandler); }
  void Call(TObject* Sender, int Per) const {
    if (fDispatch) fDispatch(Sender, Per);
  }
  // The handler itself, for reports made once the operation is over.
  const TKQProgressEvent& Handler() const { return fHandler; }
  // A handler of this event is running.
  bool Dispatching() const { return fBusy->load() > 0; }

 private:
  TKQProgressEvent fHandler;
  TKQProgressEvent fDispatch;
  // Shared with the copies workers and forms keep, which may outlive it;
  // workers of several threads report progress at once.
  std::shared_ptr<std::atomic<int>> fBusy = std::make_shared<std::atomic<int>>(0);
};

// What an undo or redo entry holds.
enum TKQUndoSource : int {
  kquUnknown,
  kquImage,
  kquSelection,
  kquObject,
  kquLayer,
  kquFullLayer,
  kquObjectsAndLayers,
};

enum TPRPreviewsParamsItems : int {
  prppDefaultLockPreview,
  prppShowResetButton,
  prppHardReset,
  prppResetSelectedTab,
};
using TPRPreviewsParams = TKQSet<TPRPreviewsParamsItems, 4>;

// The pages of the processing previews dialog; peAll shows every page.
enum TPreviewEffect : int {
  peAll,
  peContrast,
  peHSV,
  peHSL,
  peRGB,
  peUserFilt,
  peEqualize,
  peBumpMap,
  peLens,
  peWave,
  peMorph,
  peRotate,
  peFFT,
  peGamma,
  peSharpen,
  peResize,
  peSoftShadow,
  peAutoEnhance,
  peCrop,
};
using TPreviewEffects = TKQSet<TPreviewEffect, 32>;

// What an operation is about to work on, known before anything changes:
// the rectangle its worker will get (in the working bitmap's coordinates;
// the worker sees a selection's box from 0, 0), the pixel format the
// bitmap will have then, and the working bitmap as it is now, not yet
// converted.
struct TKQWorkShape {
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  TKQPixelFormat PixelFormat = kqnull;
  TKQBitmap* Source = nullptr;
};
// An operation's weighing: raises its refusal (EKQException with its fixed
// text) when the work is past its limits, else returns.
using TKQWeighWork = std::function<void(const TKQWorkShape& Shape)>;

class TPictrelProc;
class TKQWorkRollback;
// The previews dialog lives above this layer and registers itself here at
// library start-up. It runs the dialog on the component's checked image and
// answers whether the user confirmed it.
using TKQPreviewsDialogFunc =
    std::function<bool(TPictrelProc& Proc, TPreviewEffects pe, bool IsResizeable, int32_t FormWidth,
                       int32_t FormHeight, int32_t FormLeft, int32_t FormTop)>;
extern KQ_API TKQPreviewsDialogFunc KQPreviewsDialog;
// Sender: the processing component; PreviewForm: the dialog about to open.
using TKQPreviewEvent = std::function<void(TObject* Sender, TObject* PreviewForm)>;

using TKQSaveUndoEvent = std::function<void(TObject* Sender, TKQUndoSource Source)>;
// Called before an entry is applied; setting bHandled takes the applying over.
using TKQOnUndoRedoEvent =
    std::function<void(TObject* Sender, bool bIsUndo, TKQUndoSource Source, TObject* UndoObj,
                       int32_t iIndex, bool& bHandled)>;

class KQ_API TPictrelProc : public TComponent {
 public:
  // AutoUndo is on exactly when Owner is given.
  explicit TPictrelProc(TComponent* AOwner);
  // Without owner and AutoUndo, working on Bitmap (not owned).
  static std::unique_ptr<TPictrelProc> CreateFromBitmap(TKQBitmap* Bitmap);
  static std::unique_ptr<TPictrelProc> CreateFromBitmap(TBitmap* Bitmap);
  ~TPictrelProc() override;

  // ------------------------------------------------------------ attachment
  TKQBitmap* AttachedKQBitmap() const { return fKQBitmap; }
  void SetAttachedKQBitmap(TKQBitmap* B);
  TBitmap* AttachedBitmap() const { return fBitmap; }
  void SetAttachedBitmap(TBitmap* T);
  // A framework image control whose picture becomes the working bitmap;
  // forgotten when the control is freed.
  TImage* AttachedTImage() const { return fTImage; }
  void SetAttachedTImage(TImage* I);
  TKQViewLink* AttachedPictrel() const { return fPictrelView; }
  void SetAttachedPictrel(TKQViewLink* V);
  // The working bitmap (nullptr only while a viewer left it none).
  TKQBitmap* WorkingBitmap() const { return fKQBitmap; }

  // ------------------------------------------------------------ properties
  bool AutoUndo() const { return fAutoUndo; }
  void SetAutoUndo(bool v) { fAutoUndo = v; }
  bool AutoConvertFormat() const { return fAutoConvertFormat; }
  void SetAutoConvertFormat(bool v) { fAutoConvertFormat = v; }
  // The viewer's background when one is attached.
  TColor Background() const;
  void SetBackground(TColor v);
  TPRPreviewsParams PreviewsParams() const { return fPreviewsParams; }
  void SetPreviewsParams(TPRPreviewsParams v) { fPreviewsParams = v; }
  TFont& PreviewFont() { return *fPreviewFont; }
  bool PreviewFontEnabled() const { return fPreviewFontEnabled; }
  void SetPreviewFontEnabled(bool v) { fPreviewFontEnabled = v; }
  const std::string& FiltersInitialDir() const { return fFiltersInitialDir; }
  void SetFiltersInitialDir(const std::string& v) { fFiltersInitialDir = v; }
  TIPDialogParams& IPDialogParams() { return *fIPDialogParams; }
  std::vector<std::string>& PreviewsLog() { return fPreviewsLog; }
  std::string PictrelVersion() const { return PICTREL_COMPONENT_VERSION_STRING; }
  void SetPictrelVersion(const std::string&) {}
  // The resolution of clipboard bitmaps: the viewer's, else the settings' defaults.
  int32_t GetDPIX() const;
  int32_t GetDPIY() const;
  int32_t MViewIndex() const { return fMViewIndex; }
  void SetMViewIndex(int32_t v) { fMViewIndex = v; }

  TKQProcProgressEvent OnProgress;
  TNotifyEvent OnFinishWork;
  TKQSaveUndoEvent OnSaveUndo;
  // Set by the multi-image viewer; not a property.
  TKQOnUndoRedoEvent fOnUndoRedoEvent;

  // ------------------------------------------------------------ operation protocol
  // False without a working bitmap; else whether its format is allowed
  // (converted first with AutoConvertFormat). A framework bitmap is
  // re-wrapped first.
  bool CheckBitmapFormat(TKQPixelFormatSet AllowedFormats);
  // The selection operations work on: the mask (set whenever a single-image
  // viewer is attached) and the rectangle (the mask's box, right and bottom
  // exclusive; the whole image otherwise). True when the viewer has a
  // selection.
  virtual bool GetReSel(int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2,
                        const TPoint*& PolySel, int32_t& PolySelCount, TKQMask*& Mask);
  // Weigh, when given, runs first: a refusal it raises leaves everything as
  // it was (no undo entry, no conversion, no change, no finish). A format
  // that would be refused, or a conversion of the picture the process has
  // no room for (raised as a refusal), comes before the undo entry too; a
  // format refused without a conversion keeps the undo entry alone.
  bool BeginImageProcessing(TKQPixelFormatSet AllowedFormats, int32_t& x1, int32_t& y1,
                            int32_t& x2, int32_t& y2, const std::string& OpName,
                            TKQBitmap*& ProcBitmap, TKQMask*& Mask,
                            const TKQWeighWork& Weigh = nullptr);
  void EndImageProcessing(TKQBitmap* ProcBitmap, TKQMask* Mask);
  // A measurement changes nothing: a bitmap whose format must be converted
  // for it is converted into a copy, which EndImageAnalysis frees.
  bool BeginImageAnalysis(TKQPixelFormatSet AllowedFormats, int32_t& x1, int32_t& y1,
                          int32_t& x2, int32_t& y2, TKQBitmap*& ProcBitmap, TKQMask*& Mask,
                          const TKQWeighWork& Weigh = nullptr);
  // The protocol of an operation that changes the whole working bitmap with
  // the selection aside (conversions, pastes, edits of the selection,
  // geometry, data hidden in the pixels, whole-picture effects): false, with
  // nothing done, without a working bitmap or when its format would be
  // refused; else Weigh with the whole picture's shape, then the undo entry
  // under Caption when AutoUndo is on, then the format check.
  // KQRunWholeImageOp (proc_run.h) pairs it with the change.
  bool BeginWholeImage(TKQPixelFormatSet AllowedFormats, const std::string& Caption,
                       const TKQWeighWork& Weigh = nullptr);
  void EndImageAnalysis(TKQBitmap* ProcBitmap);
  // Tells the attached party that the image changed.
  void Update();
  // Progress 100, then OnFinishWork; first EWriteError "Stream write error"
  // instead when rows of the file-held picture failed to reach its store.
  virtual void DoFinishWork();
  // An operation made of others holds their finish notifications while it
  // runs (TKQHeldFinish, proc_run.h): DoFinishWork counts them instead, and
  // the release sends what was counted, or with Send false drops it (a step
  // failed). Holds nest; the outermost one decides. HoldFinishWork is true
  // when it started the hold.
  bool HoldFinishWork();
  // With Send: the picture's rows are written back and checked once, then
  // each held notification (progress 100, OnFinishWork) goes out.
  void ReleaseFinishWork(bool Send);
  // Leaves a viewer's legacy framework bitmap before a conversion to a
  // format a framework bitmap cannot hold.
  void CheckLegacyBitmap(TKQPixelFormat PixelFormat);
  // The progress record operations hand their workers.
  TProgressRec MakeProgress();

  // ------------------------------------------------------------ undo and redo
  bool CanUndo() const { return !fUndo.empty(); }
  bool CanRedo() const { return !fRedo.empty(); }
  int32_t UndoCount() const { return static_cast<int32_t>(fUndo.size()); }
  int32_t RedoCount() const { return static_cast<int32_t>(fRedo.size()); }
  int32_t UndoLimit() const { return fUndoLimit; }
  // Negative limits count as 0; longer lists are cut at their next save.
  void SetUndoLimit(int32_t v) { fUndoLimit = v < 0 ? 0 : v; }
  TKQLocation UndoLocation() const { return fUndoLocation; }
  void SetUndoLocation(TKQLocation v) { fUndoLocation = v; }

  virtual void SaveUndo(TKQUndoSource Source = kquImage);
  virtual void SaveUndoCaptioned(const std::string& Caption, TKQUndoSource Source = kquImage);
  virtual void SaveRedo(TKQUndoSource Source = kquImage);
  virtual void SaveRedoCaptioned(const std::string& Caption, TKQUndoSource Source = kquImage);
  // Positions count from the newest entry (0 = newest); applying keeps the entry.
  // An image entry that cannot be copied back whole (no room, a row of a
  // file-held entry that cannot be read) raises EKQException
  // kKQOutOfMemoryText with the picture and both lists as they were;
  // UndoRect reads its rectangle whole before the picture changes, likewise.
  virtual void Undo(bool AutoRedo = false) { UndoAt(0, AutoRedo); }
  virtual void UndoAt(int32_t Position, bool AutoRedo = false);
  virtual void Redo() { RedoAt(0); }
  virtual void RedoAt(int32_t Position);
  // The inclusive rectangle back from the newest (image) undo entry.
  void UndoRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  virtual void ClearUndo();
  virtual void ClearRedo();
  virtual void ClearAllUndo();
  virtual void ClearAllRedo();
  void ClearUndoAt(int32_t Position);
  // Indexes count from the oldest entry (0 = oldest).
  TKQUndoSource UndoPeekAt(int32_t Index) const;
  TKQUndoSource RedoPeekAt(int32_t Index) const;
  virtual std::string GetUndoCaption(int32_t Position) const;
  virtual std::string GetRedoCaption(int32_t Position) const;

  // ------------------------------------------------------------ clipboard
  bool CopyToClipboard(bool UseInternalFormat = true);
  void PasteFromClipboard();
  bool IsClipboardAvailable();

  // ------------------------------------------------------------ selection editing
  bool SelCopyToClip(bool UseInternalFormat = true);
  bool SelCutToClip(bool UseInternalFormat = true, bool CutAlpha = false);
  void Clear();
  void ClearSel();
  void PointPasteFromClip(int32_t x, int32_t y, bool MergeAlpha = true);
  void SelPasteFromClipStretch(bool MergeAlpha = true);
  void SelPasteFromClip(bool MergeAlpha = true, bool MaintainAspectRatio = true);

  // ------------------------------------------------------------ pixel-format conversions
  void ConvertTo(int32_t NumColors, TKQDitherMethod DitherMethod);
  // Our own quantizer and dithers stand for the system's converter: palette
  // types MedianCut, FixedBW, the halftone cubes and FixedGray*, with Solid
  // or ErrorDiffusion (and Ordered8x8 to kq1g). Other requests answer false
  // and leave the image unchanged.
  bool ConvertTo(TKQPixelFormat PixelFormat, TKQPaletteType PaletteType,
                 TKQDitherType DitherType, bool CheckParametersOnly = false);
  // Palette receives NumColors entries (black and white for 2 or fewer).
  void ConvertToPalette(int32_t NumColors, std::span<TRGB> Palette, TKQDitherMethod DitherMethod);
  void ConvertToBWOrdered();
  void ConvertToBWThreshold(int32_t Threshold = -1);
  void ConvertToBW_FloydSteinberg();
  // A window below 2 pixels has no neighbourhood: refused as a parameter
  // out of its range.
  void ConvertToBWLocalThreshold(int32_t WinSize = 4, TKQThreshMode Mode = kqtMean,
                                 int32_t Offset = 0);
  void ConvertTo24Bit();
  // Palette receives a MaxCol-colour palette of the image (no undo, no update).
  void CalcImagePalette(std::span<TRGB> Palette, int32_t MaxCol);

  // ---- geometry (pictrel_proc_geometry.cpp): rotation, mirroring, crops, canvas
  // size, tiles and the perspective drawings. Rectangles are inclusive.
  void Rotate(double Angle, TKQAntialiasMode AntiAliasMode, TColor BackgroundColor = -1);
  void Rotate(double Angle, bool AntiAlias, TKQAntialiasMode AntiAliasMode,
              TColor BackgroundColor = -1);
  void Flip(TFlipDir dir);
  void Crop(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void Crop(const TRect& Rect);
  TRect AutoCrop(int32_t Tolerance, TRGB Background, bool DoCrop = true);
  TRect AutoCrop(int32_t Tolerance, TColor Background, bool DoCrop = true);
  TRect AutoCrop2(double BorderRate = 3, bool DoCrop = true);
  void CropTransparentBorder();
  void CropSel(bool TransparencyOnly = false);
  void RotateAndCrop(double Angle, TKQAntialiasMode AntiAliasMode = kqrBilinear);
  void RotateAndCrop(double Angle, bool AntiAlias, TKQAntialiasMode AntiAliasMode);
  void ImageResize(int32_t newWidth, int32_t newHeight, TKQHAlign HorizAlign = kqhLeft,
                   TKQVAlign VertAlign = kqvTop, int32_t FillAlpha = 255);
  void MakeTile(int32_t columns, int32_t rows);
  void SetPreviewFont(const TFont& Value) { fPreviewFont->Assign(Value); }
  // Opens the previews dialog on a copy of the image (or of the selected
  // part); true when the user confirmed it and the result was written back.
  // Sizes below 1 take the remembered or design size; FormLeft and FormTop
  // both below 0 centre the dialog. Opened from a progress handler while an
  // operation runs, raises EKQException kKQProcessingBusyText.
  bool DoPreviews(TPreviewEffects pe, bool IsResizeable = true, int32_t FormWidth = -1,
                  int32_t FormHeight = -1, int32_t FormLeft = -1, int32_t FormTop = -1);
  TKQPreviewEvent OnPreview;
  void PerspectiveDraw(TKQBitmap* Source, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                       int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t alphaMin,
                       int32_t alphaMax, bool mergeAlpha);
  TKQQuadCoords ProjectDraw(TKQBitmap* Source, int32_t centerDestX, int32_t centerDestY,
                            int32_t destWidth, int32_t destHeight, double depth,
                            int32_t translateX, int32_t translateY, double rotateX,
                            double rotateY, int32_t specularAlphaMin, int32_t specularAlphaMax,
                            bool mergeAlpha);
  TKQQuadCoords ProjectDraw(TKQBitmap* Source, int32_t centerDestX, int32_t centerDestY,
                            double scale, double depth, int32_t translateX, int32_t translateY,
                            double rotateX, double rotateY, int32_t specularAlphaMin,
                            int32_t specularAlphaMax, bool mergeAlpha);
  // ---- end of geometry

  // ---- resampling (pictrel_proc_resample.cpp). Sizes go through KQCalcResampleSize
  // (-1 follows the other side's aspect, 0 keeps the side). Resample works
  // in place (one undo step; nothing when the size asked is the size it
  // has) and reports finishing twice: once from ResampleTo, once at the end.
  void Resample(int32_t NewWidth, int32_t NewHeight, TResampleFilter FilterType,
                bool bMaintainAspectRatio);
  // Target receives the resampled image; the working bitmap stays as it was.
  void ResampleTo(TKQBitmap* Target, int32_t TargetWidth, int32_t TargetHeight,
                  TResampleFilter FilterType, bool bMaintainAspectRatio);
  // ---- end of resampling

  // ---- filters (pictrel_proc_filters.cpp): convolution, the 3 x 3
  // filters and their presets, Gaussian blur, sharpening. Each is one undo
  // step on the selection or the whole image, then the finish notification.
  void Convolve(std::span<const double> Kernel, int32_t KernelWidth, int32_t KernelHeight,
                double Factor);
  void ApplyFilter(const TGraphFilter& Filter);
  // An index without a preset raises std::out_of_range before anything happens.
  void ApplyFilterPreset(int32_t Filter);
  void Blur(double Radius);
  void Sharpen(int32_t Intensity, int32_t Neighbourhood);
  void UnsharpMask(double Radius, double Amount, double Threshold);
  // ---- end of filters

  // ---- rank filters, morphology and noise (pictrel_proc_filters.cpp;
  // the workers: median_filter, wallis_filter, morphology, noise).
  // Each is one undo step on the selection's box or the whole image, then
  // the finish notification; a refused format does neither.
  // kq24RGB; the box is filtered as an image of its own.
  void MedianFilter(int32_t WindowX, int32_t WindowY, int32_t Brightness, int32_t Contrast,
                    int32_t Multiplier, int32_t Threshold, TKQMedFilType MedianOp);
  void WallisFilter(int32_t WinWidth, int32_t WinHeight, int32_t Mean, int32_t StDev,
                    int32_t InGain, int32_t Edge, int32_t Limit, bool Thresholding);
  // kq1g and kq24RGB over a (2 x WindowSize + 1)-pixel square; the box's
  // edges act as the image's.
  void Maximum(int32_t WindowSize);
  void Minimum(int32_t WindowSize);
  void Opening(int32_t WindowSize);
  void Closing(int32_t WindowSize);
  // kq1g; nothing at all when PixelsCount (Iterations) is 0.
  void RemoveIsolatedPixels(int32_t NoiseColor, int32_t PixelsCount);
  void RemoveNoise(int32_t Iterations, bool InvertImage);
  // kq1g, kq8g and kq24RGB replaced by Gaussian noise (fractions of full scale).
  void Random(double mean, double stdDev);
  // ---- end of rank filters, morphology and noise

  // ---- measurements and point operations (pictrel_proc_analysis.cpp,
  // pictrel_proc_point_ops.cpp). Measurements change nothing and keep
  // no undo entry; a refused format gives the neutral value (empty, 0, black,
  // -1.0 or false) without the finish notification.
  // Counts of the image or selection (kq8g, kq16g, kq24RGB).
  TKQHistogram GetHistogram(TKQHistogramContent Content);
  // The first 256 entries of the counts of a kq24RGB image.
  void GetHistogram(std::span<THistogramItem, 256> Hist, TKQHistogramContent Content);
  // Distinct colours of the selection's rectangle (kq24RGB); 2 for kq1g,
  // 0 for other formats.
  int32_t CalcImageNumColors();
  TRGB CalcAverageRGB(int32_t iSampleCount);
  double CalcStdDev();
  void CalcDensityHistogram(std::span<int32_t> VertHist, std::span<int32_t> HorizHist,
                            int32_t norm_vert, int32_t norm_horiz);
  bool ComputeImageEquality(TKQBitmap* SecondImage, double& psnr_min, double& psnr_max,
                            double& mse_min, double& mse_max, double& rmse_min, double& rmse_max,
                            double& pae_min, double& pae_max, double& mae_min, double& mae_max);
  double CompareWith(TKQBitmap* SecondImage, TKQBitmap* DiffBitmap);
  double CompareHistogramWith(TKQBitmap* SecondImage, TKQCmpMode Mode, bool Grayscale);
  double GetDominantColor(TRGB& Color);

  void Negative();
  void Contrast(double vv);
  void Contrast3(int32_t Change, int32_t Midpoint, bool ChangeRed, bool ChangeGreen,
                 bool ChangeBlue);
  void Intensity(int32_t LoLimit, int32_t HiLimit, int32_t Change, bool UseAverageRGB,
                 bool ChangeRed, bool ChangeGreen, bool ChangeBlue);
  void IntensityRGBAll(int32_t r, int32_t g, int32_t b);
  void GammaCorrect(double Gamma, TKQChannels Channel);
  void Threshold(TRGB DownLimit, TRGB UpLimit, TRGB DownVal, TRGB UpVal);
  void Threshold2(int32_t LoThreshold, int32_t HiThreshold, bool Red, bool Green, bool Blue);
  void ConvertToGray();
  void ConvertToSepia(int32_t Depth);
  void MapGrayToColor(std::span<const TRGB> Map);
  void CastColorRange(TRGB BeginColor, TRGB EndColor, TRGB CastColor);
  // ---- end of measurements and point operations

  // ---- colour and tone: hue, saturation, white balance and channels
  // (pictrel_proc_color.cpp; workers in hue_saturation.h,
  // white_balance.h, channels.h). kq24RGB unless stated; each one undo step.
  void HSLvar(int32_t oHue, int32_t oSat, int32_t oLum);
  void HSVvar(int32_t oHue, int32_t oSat, int32_t oVal);
  // -100 gives grey, 0 keeps.
  void AdjustSaturation(int32_t Amount);
  void AdjustTint(int32_t Amount);
  // Pixels within FixedColorStart .. FixedColorEnd keep their colour.
  void AdjustTint(int32_t Amount, TRGB FixedColorStart, TRGB FixedColorEnd);
  // Pixels of the colour at FixedColorPos keep it (outside the image: none).
  void AdjustTint(int32_t Amount, TPoint FixedColorPos);
  void AdjustBrightnessContrastSaturation(int32_t Brightness, int32_t Contrast, int32_t Saturation);
  // kq8p (the palette) or kq24RGB.
  void Colorize(int32_t hue, int32_t saturation, double luminosity);
  void AdjustTemperature(int32_t temperature);
  // The number of matching pixels; 0 when the format is refused.
  int32_t MatchHSVRange(int32_t HueBegin, int32_t HueEnd, int32_t SatBegin, int32_t SatEnd,
                        int32_t ValBegin, int32_t ValEnd, bool ColorizeMatched, TRGB MatchColor,
                        bool ColorizeNonMatched, TRGB NonMatchColor);
  void WhiteBalance_coef(double Red, double Green, double Blue);
  void WhiteBalance_GrayWorld();
  void WhiteBalance_WhiteAt(int32_t WhiteX, int32_t WhiteY);
  void WhiteBalance_AutoWhite();
  // kq24RGB and kq48RGB.
  void AdjustGainOffset();
  // Grey pictures of one channel of the whole image (no undo entry, no
  // selection); nullptr when the format is refused (then without the finish
  // notification) or the channel is not one.
  std::unique_ptr<TKQBitmap> GetRGBChannel(TKQChannel ch);
  // A byte position: 0 blue, 1 green, 2 red (above 2 reads as 2).
  std::unique_ptr<TKQBitmap> GetRGBChannel(int32_t ch);
  // 0 hue, 1 saturation, 2 value (any other reads as hue).
  std::unique_ptr<TKQBitmap> GetHSVChannel(int32_t ch);
  void GetRGBChannelAll(TKQBitmap* BitmapR, TKQBitmap* BitmapG, TKQBitmap* BitmapB);
  void GetHSVChannelAll(TKQBitmap* BitmapH, TKQBitmap* BitmapS, TKQBitmap* BitmapV);
  // kq24RGB and kq48RGB.
  void ShiftChannel(int32_t offsetX, int32_t offsetY, TKQChannel channel, int32_t fillValue);
  // A code whose first three letters are not sources (R, G, B, 0) is
  // refused as a parameter out of its range.
  void DisposeChannels(const std::string& newDispo);
  // A seed outside the picture changes no pixel; the undo entry and the
  // finish notification still come.
  void CastColor(int32_t x, int32_t y, TRGB newColor, int32_t tolerance);
  void CastAlpha(int32_t x, int32_t y, int32_t newAlpha, int32_t tolerance);
  // Any format, whole image; without an alpha channel only the undo entry.
  void FeatherAlphaEdges(int32_t iFeatherDepth);
  // Histogram stretching and equalisation, automatic enhancement
  // (pictrel_proc_enhance.cpp; workers in hist_equalize.h, auto_enhance.h,
  // luminance_adapt.h). kq24RGB.
  void HistEqualize(TRGB LoThresh, TRGB HiThresh);
  void HistAutoEqualize();
  void Contrast2(double Amount);
  void AdjustLumSatHistogram(double Saturation, double Luminance);
  void AutoRiredAdhance1(int32_t SubsampledSize, int32_t Slope, int32_t Cut, int32_t Neighbour);
  void AutoRiredAdhance2(int32_t ScaleCount, int32_t ScaleCurve, double Variance, int32_t ScaleHigh,
                         bool Luminance);
  void AutoRiredAdhance3(double Gamma, int32_t Saturation);
  // ---- end of colour

  // ---- Fourier transform, edges and effects, hidden data, encryption
  // (pictrel_proc_fourier.cpp, pictrel_proc_effects.cpp,
  // pictrel_proc_hidden.cpp; the types are in their workers' headers).
  // A transform of the working bitmap (a nearest-neighbour copy of
  // NewWidth x NewHeight unless both are negative; one negative side keeps
  // the aspect ratio); nullptr when the format check fails or the image
  // cannot be transformed. No undo entry.
  std::unique_ptr<TKQFtImage> FTCreateImage(TKQFtImageType ImageType, int32_t NewWidth,
                                            int32_t NewHeight);
  // The working bitmap becomes ft's inverse, or its spectrum. No undo entry.
  void FTConvertFrom(TKQFtImage* ft);
  void FTDisplayFrom(TKQFtImage* ft);
  // Zeroes the zone tx1..ty2 of the preview's reduced spectrum in the image.
  void FTClearZone(int32_t tx1, int32_t ty1, int32_t tx2, int32_t ty2, bool Grayscale);
  void EdgeDetect_Sobel();
  // kq24RGB. kqdIntelliMerge measures first (a picture in another format
  // through a kq24RGB copy): one that does not look interlaced only beeps
  // and notifies, with no undo entry and no conversion.
  void Deinterlace(TKQDeinterlaceMode mode);
  void MotionBlur(double angle, int32_t radius, int32_t sigma);
  void RemoveRedEyes();
  void Lens(int32_t cx, int32_t cy, int32_t Width, int32_t Height, double Refraction);
  void Wave(int32_t amplitude, int32_t wavelength, int32_t phase, bool reflective);
  void RoundImage(int32_t RoundWidth, int32_t RoundHeight);
  void RadialStretch(double ARed, double BRed, double CRed, double DRed, double AGreen,
                     double BGreen, double CGreen, double DGreen, double ABlue, double BBlue,
                     double CBlue, double DBlue);
  void Reflection(int32_t minAlpha, int32_t maxAlpha, int32_t percentage);
  void BumpMapping(int32_t LightX, int32_t LightY, int32_t LampX, int32_t LampY, int32_t pcf,
                   TRGB Color);
  // Data hidden in the lowest bit of each colour byte of a kq24RGB image.
  // The writes answer count when the whole block was written, else 0.
  int32_t WriteHiddenData(const char* data, int32_t count);
  // UTF-8 text, stored in the system code page.
  int32_t WriteHiddenText(const std::string& text);
  void ClearHiddenText();
  // The reads change nothing (a picture in another format is read through
  // a kq24RGB copy).
  int32_t GetHiddenDataSpace();
  int32_t ReadHiddenData(char* data, int32_t maxlen);
  std::string ReadHiddenText();
  // Scrambles (restores) every pixel byte and the alpha channel with a
  // 16-byte key, or one derived from a pass phrase (UTF-8, taken in the
  // system code page).
  void Encrypt(const std::string& Passkey, TKQEncryptionAlgorithm Algorithm);
  void Decrypt(const std::string& Passkey, TKQEncryptionAlgorithm Algorithm);
  void Encrypt(std::span<const uint8_t, 16> Key, TKQEncryptionAlgorithm Algorithm);
  void Decrypt(std::span<const uint8_t, 16> Key, TKQEncryptionAlgorithm Algorithm);
  // ---- end of Fourier transform, edges and effects, hidden data, encryption

  // ---- edges and scanned pages (pictrel_proc_scan.cpp; workers in
  // shen_castan.h, sharpen.h, skew.h, contours.h). Measurements change nothing.
  // kq24RGB; the whole image becomes its kq1g edge map (no selection).
  void EdgeDetect_ShenCastan(double Ratio, double Smooth, int32_t WindowSize, int32_t ThinFactor,
                             bool DoHysteresis);
  // kq24RGB; sharpens only near edges (Intensity 0 changes nothing).
  void AutoSharp(int32_t Intensity, double rate);
  // kq1g and kq24RGB: the skew angle in degrees (0 when refused).
  double SkewDetection(int32_t ResampleWidth, int32_t AngleRange, double Precision,
                       bool EdgeDetect);
  // kq1g and kq24RGB: StartingAngle refined (StartingAngle when refused).
  double SkewDetectionFine(double StartingAngle, double resolution, int32_t range,
                           bool maxQuality);
  // 0 (text across) or 90 (text down).
  int32_t CalcOrientation();
  // Bounding rectangles of the dark objects on a light background, or of
  // those outside the background colour range; relative to the selection's
  // box when there is a selection. Empty when refused.
  std::vector<TRect> SeparateObjects(int32_t Quality, bool MergeCommonAreas);
  std::vector<TRect> SeparateObjects(int32_t Quality, bool MergeCommonAreas,
                                     TRGB BackgroundColorBegin, TRGB BackgroundColorEnd);
  // ---- end of edges and scanned pages

  // ---- chroma key, drawing and shadows (pictrel_proc_drawing.cpp;
  // workers in chroma_key.h, drawing.h, shadows.h).
  // The key colour of a blue- or green-screen picture (black, tolerance 210
  // when there is nothing to measure); with a selection, its mean colour.
  TRGB GuessChromaKeyColor();
  TRGB GuessChromaKeyColor(double& Tolerance);
  // kq1g and kq24RGB. Key pixel (-1, -1) guesses the key.
  void RemoveChromaKey(int32_t KeyPixelX, int32_t KeyPixelY, double Tolerance, int32_t Saturation,
                       int32_t FeatherEdges, int32_t HueReduction, bool RemoveNoise);
  void RemoveChromaKey(TRGB KeyColorRGB, double Tolerance, int32_t Saturation,
                       int32_t FeatherEdges, int32_t HueReduction, bool RemoveNoise);
  void SetTransparentColors(TRGB MinColor, TRGB MaxColor, int32_t Alpha);
  // kq24RGB: pcf percent of the image stays, the rest is DBitmap stretched.
  void MergeKQBitmap(TKQBitmap* DBitmap, int32_t pcf);
  void Merge(TBitmap* DBitmap, int32_t pcf);
  // Text at (X, Y); X and Y of 0, -901 .. -904 place it at an edge, with a
  // margin, centred, at the far edge with a margin or at the far edge.
  // Angle 0 with bAntiAlias draws smoothed text, anything else goes to
  // TextOut_Legacy. bAutoEnlarge grows the image to hold the text. Fonts
  // come from the windowing system: without a TApplication (or without the
  // windowing module) these throw EKQException kKQTextNeedsApplication, with
  // an application whose windows are refused the text showing a form raises
  // (platform/form.h), on another thread than the main one before the
  // windowing system has started kKQTextNeedsMainThread, and leave the
  // picture as it was.
  void TextOut(int32_t X, int32_t Y, const std::string& sText, TFont* AFont, int32_t Angle,
               bool bAntiAlias, bool bAutoEnlarge);
  void TextOut_Legacy(int32_t X, int32_t Y, const std::string& sText, TFont* AFont, int32_t Angle,
                      bool bAntiAlias, bool bAutoEnlarge);
  void TextOut(int32_t X, int32_t Y, const std::string& sText, const std::string& sFontName,
               int32_t iFontSize, TColor cFontColor, TFontStyles Style, int32_t Angle,
               bool bAntiAlias, bool bAutoEnlarge);
  void Fill(TRGB FillColor);
  void Fill(TColor FillColor);
  void PaintMark(int32_t Frequency, TRGB Color);
  // Directly on the working bitmap: no undo, no selection, no finish.
  void PaintPenMarker(int32_t x, int32_t y, int32_t Width, TColor Color, TColor BackgroundColor,
                      int32_t Tolerance);
  // Whole image, any format.
  void AddSoftShadow(double radius, int32_t OffSetX, int32_t OffSetY, bool AdaptSize,
                     TColor ShadowColor, int32_t Intensity);
  void AddInnerShadow(double radius, int32_t OffSetX, int32_t OffSetY, TColor ShadowColor);
  // ---- end of chroma key, drawing and shadows

  // ---- transitions (pictrel_proc_transitions.cpp): frames of a transition
  // between two framework bitmaps, drawn one by one by the caller.
  // Brings StartBitmap and EndBitmap (changed in place) to 24 bits and one
  // size (negative iWidth or iHeight: the larger of the two; the start's for
  // pan and zoom) on BackgroundColor (-1: Background()), and prepares the
  // component's own engine from one to the other.
  void PrepareTransitionBitmaps(TBitmap* StartBitmap, TBitmap* EndBitmap, TKQTransitionType Effect,
                                int32_t iWidth, int32_t iHeight, TColor BackgroundColor,
                                TResampleFilter ResamplingFilter);
  // The same with the pan-and-zoom rectangles (fitted to the aspect ratio of
  // the size inside the image when RectMaintainAspectRatio), enlargement of
  // small pictures, smoothing and timing.
  void PrepareTransitionBitmapsEx(TBitmap* StartBitmap, TBitmap* EndBitmap,
                                  TKQTransitionType Effect, const TRect& StartRect,
                                  const TRect& EndRect, bool RectMaintainAspectRatio,
                                  int32_t iWidth, int32_t iHeight, bool bStretchSmall,
                                  TColor BackgroundColor, TResampleFilter ResamplingFilter,
                                  int32_t Smoothing, TKQTransitionTiming Timing);
  // The frame at TransitionProgress percent into DestBitmap (24 bits, the
  // prepared size). EKQException "Transition has not been prepared!" before
  // any preparation.
  void CreateTransitionBitmap(float TransitionProgress, TBitmap* DestBitmap);
  // ---- end of transitions

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  // Progress 100 through the handler itself, then OnFinishWork.
  void SendFinishWork();
  struct TUndoEntry {
    std::unique_ptr<TObject> Object;
    TKQUndoSource Source = kquUnknown;
    std::string Caption;
    int32_t MViewIndex = 0;
  };
  using TUndoList = std::vector<TUndoEntry>;

  TKQProcViewLink* ProcView() const;
  void OnViewBitmapChange(TObject* Sender, bool Destroying);
  void RemoveViewListener();
  void ForgetView();
  void ForgetImageControl();
  void TakeOwnBitmap();
  void ReleaseWorkingBitmap();
  void RewrapFrameworkBitmap();
  // The refusal of a resampling to Width x Height (as ResampleTo sizes it)
  // that cannot be made.
  void RequireResampleSize(const char* Operation, int32_t Width, int32_t Height,
                           bool MaintainAspectRatio);
  // ResampleTo without its finish notification: Resample finishes only once
  // the picture has taken the result.
  void ResampleInto(TKQBitmap* Target, int32_t TargetWidth, int32_t TargetHeight,
                    TResampleFilter FilterType, bool bMaintainAspectRatio);
  // What every protocol does before its first change: false when there is
  // no working bitmap or its format would be refused (the selection
  // protocol's undo entry still made then); else Weigh with the
  // shape of the work (the selection's box, or the whole picture with
  // Whole), the room for a conversion of the picture (both raise
  // their refusals) and, when the work Changes the picture and AutoUndo is
  // on, the undo entry under Caption.
  bool OpenWork(TKQPixelFormatSet AllowedFormats, bool Whole, const TKQWeighWork& Weigh,
                bool Changes, const std::string& Caption);
  // The channel getters' start: the Count grey pictures they make (and a
  // conversion of the picture to 24 bits) weighed before anything changes,
  // then the format check; false when the format is refused.
  bool OpenChannelWork(const char* Operation, int32_t Count);
  // BeginImageAnalysis; with InCopy a format to convert is converted in the
  // copy handed out, else in the working bitmap.
  bool BeginWork(TKQPixelFormatSet AllowedFormats, int32_t& x1, int32_t& y1, int32_t& x2,
                 int32_t& y2, TKQBitmap*& ProcBitmap, TKQMask*& Mask, bool InCopy);
  // Builds an entry of Source; nullptr when none can be made.
  std::unique_ptr<TObject> MakeUndoObject(TKQUndoSource Source);
  // False when an entry was refused before the event (no working bitmap).
  bool SaveTo(TUndoList& List, TKQUndoSource Source, bool& Added);
  // Count entries of the undo list from Pos were erased: every operation
  // under way no longer counts them among the entries it found there.
  void ForgetUndoEntries(size_t Pos, size_t Count);
  void ApplyEntry(TUndoList& List, int32_t Position, bool IsUndo, bool AutoRedo);
  void RestoreRect(TKQBitmap& Entry, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  bool SavedCaptionedAllowed();
  // Clipboard helpers (pictrel_proc_clipboard.cpp).
  bool ReadClipboardRaw(TKQBitmap& Out);
  bool ReadClipboardDIB(TKQBitmap& Out);
  bool PlaceSelection(bool UseInternalFormat, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                      TKQMask* Mask);
  void PasteIntoSelection(bool MergeAlpha, bool MaintainAspectRatio, bool Stretch);

  bool fAutoUndo = false;
  TKQViewLink* fPictrelView = nullptr;
  void* fPictrelViewBitmapChangeHandle = nullptr;
  TColor fBackground = 0;
  TPRPreviewsParams fPreviewsParams{prppShowResetButton, prppHardReset};
  std::unique_ptr<TFont> fPreviewFont;
  bool fPreviewFontEnabled = false;
  std::string fFiltersInitialDir;
  TKQBitmap* fKQBitmap = nullptr;
  bool fKQBitmapCreated = false;
  std::unique_ptr<TIPDialogParams> fIPDialogParams;
  std::vector<std::string> fPreviewsLog;
  bool fAutoConvertFormat = true;
  TUndoList fUndo;
  TUndoList fRedo;
  TKQLocation fUndoLocation = kqFile;
  // The one temporary file that holds every file-held undo and redo entry
  // of this component, made on first use.
  std::shared_ptr<TKQSharedFileStore> fUndoStore;
  int32_t fUndoLimit = 1;
  TImage* fTImage = nullptr;
  TBitmap* fBitmap = nullptr;
  int32_t fMViewIndex = 0;
  // Transitions: the engine and the pan-and-zoom copy of the start picture.
  std::unique_ptr<TKQTransitionEffects> fTransition;
  std::unique_ptr<TKQBitmap> fTransitionFullBitmap;
  // Finish notifications held by HoldFinishWork; -1 when none is held.
  int32_t fHeldFinishes = -1;
  // The opening of the operation under way, put back when it raises.
  TKQWorkRollback* fRollback = nullptr;
  friend class TKQWorkRollback;
};

// Pairs BeginImageProcessing with EndImageProcessing: when the worker
// throws, the processing still ends (a temporary selection bitmap is
// released and written back as far as the worker got) and the exception
// goes on; Finish() ends it normally and sends the finish notification.
// Rows of a file-held picture or selection copy whose write to the store
// failed make Finish raise EWriteError "Stream write error" instead of
// finishing (DoFinishWork checks the picture); the undo entry stays.
// What an operation's opening changes before its worker runs (the undo
// entry, the conversion of the picture to a format the worker takes, an
// alpha channel the worker adds), put back when the operation raises: the
// picture keeps its bytes, format, palette and alpha channel (or none), and
// the undo list its entries. The pixels a conversion replaced are held
// until the operation finishes (DoFinishWork) or this ends without an
// exception. A conversion made in place (a framework bitmap) is not kept.
class KQ_API TKQWorkRollback {
 public:
  explicit TKQWorkRollback(TPictrelProc& Proc);
  ~TKQWorkRollback();
  TKQWorkRollback(const TKQWorkRollback&) = delete;
  TKQWorkRollback& operator=(const TKQWorkRollback&) = delete;
  // The operation is done: nothing is put back, the kept pixels are freed.
  // Inside another operation, the entries its limit pushed out go to that
  // one, which puts them back if it raises.
  void Commit();

 private:
  friend class TPictrelProc;
  TPictrelProc& fProc;
  TKQWorkRollback* fOuter;
  TKQBitmap* fBitmap;
  const int fExceptions;
  bool fHadAlpha = false;
  bool fDone = false;
  // The entries that were in the undo list and are still there; the ones
  // the limit pushed out since, oldest first.
  size_t fOldUndo = 0;
  TPictrelProc::TUndoList fDroppedUndo;
  TKQKeptPixels fKept;
};

class KQ_API TKQProcessingScope {
 public:
  TKQProcessingScope(TPictrelProc& Proc, TKQPixelFormatSet AllowedFormats,
                     const std::string& OpName, const TKQWeighWork& Weigh = nullptr);
  ~TKQProcessingScope();
  TKQProcessingScope(const TKQProcessingScope&) = delete;
  TKQProcessingScope& operator=(const TKQProcessingScope&) = delete;

  // Whether BeginImageProcessing accepted the operation.
  explicit operator bool() const { return fStarted; }
  TKQBitmap* Bitmap() const { return fBitmap; }
  TKQMask* Mask() const { return fMask; }
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  // EndImageProcessing, then DoFinishWork.
  void Finish();
  // What the opening changed stays however the operation ends (a failed
  // write of a file-held picture: its undo entry is the way back).
  void KeepOpening() { fRollback.Commit(); }

 private:
  TPictrelProc& fProc;
  // Before everything the opening changes; put back after the selection's
  // copy is released.
  TKQWorkRollback fRollback;
  TKQBitmap* fBitmap = nullptr;
  TKQMask* fMask = nullptr;
  bool fStarted = false;
};

// Writes back Bitmap's rows on loan and forgets a failed write back, for an
// operation that is failing anyway: its exception reports the failure, and
// the next operation must not be blamed for it. Raises nothing (a scope's
// destructor calls it while the worker's exception unwinds).
KQ_API void KQForgetWriteFailure(TKQBitmap* Bitmap);

// Resource name of the private clipboard format.
inline constexpr const char* kKQRawClipboardFormatName = "PICTREL RAW FORMAT";
// Its number, registered on first use (the processing start-up may call it early).
KQ_API uint32_t KQRawClipboardFormat();
// What an operation or an undo started from a progress handler, while
// another operation runs on the same processor, raises.
inline constexpr const char* kKQProcessingBusyText =
    "Another operation is in progress on this picture";
// What an operation on a virtual bitmap raises: its pixels come from its
// provider or pixel event, and there is nothing to write them to.
inline constexpr const char* kKQVirtualBitmapText = "A virtual bitmap cannot be processed";

// The packed bitmap of Mask's selected pixels of Bitmap over Background;
// empty when no room or a row of Bitmap could not be had.
KQ_API std::vector<uint8_t> KQSelectionToDIB(TKQBitmap* Bitmap, TKQMask* Mask, TColor Background,
                                      int32_t DpiX, int32_t DpiY);
// Sets every selected pixel of Bitmap to Value. No room for the box, or a
// row of Bitmap that could not be had, raises EKQException
// kKQOutOfMemoryText.
KQ_API void KQFillSelection(TKQBitmap* Bitmap, TKQMask* Mask, double Value);
