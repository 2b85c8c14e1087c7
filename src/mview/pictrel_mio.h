#pragma once

// TPictrelMIO: the multi-image input/output component. It loads and saves
// whole multi-image documents into and out of one thumbnail viewer, one
// viewer image per frame, and keeps one parameter object per viewer image
// in the viewer's order: every insertion, removal, move, swap and group
// move of the viewer's images is mirrored on the list through the viewer's
// last-change record.
//
// User-interface thread only. A viewer that loads in the background hands
// loaded parameters over on this thread (TPictrelMView::DeliverLoadedParams).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/kq_set.h"
#include "core/bitmap.h"
#include "core/defs.h"
#include "io/acquire_objects.h"
#include "io/file_types.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "platform/component.h"

class TKQView;
class TPictrelMView;
class TPictrelMIO;
class TStream;
class TBitmap;
class TFont;

// The save-parameters dialog for one frame's parameters (Params may be every
// frame's first); True when it closed with OK. Installed by the dialogs.
using TKQMIOPreviewsDialogFunc = std::function<bool(TPictrelMIO& MIO, TIOParamsVals& Params,
                                                    TBitmap& Source, TPreviewParams pp)>;
extern TKQMIOPreviewsDialogFunc KQMIOPreviewsDialog;

// An acquired image was inserted into the viewer at Index.
using TKQAfterAcquireBitmapEvent = std::function<void(TObject* Sender, int32_t Index)>;

class TPictrelMIO : public TComponent, public TKQAcquireMembers {
 public:
  explicit TPictrelMIO(TComponent* AOwner);
  ~TPictrelMIO() override;

  // ------------------------------------------------------------ attachment and parameters
  TKQView* AttachedMView() const { return fMView; }
  // Appends parameter objects until there is one per viewer image; a longer
  // list is kept.
  void SetAttachedMView(TKQView* v);
  int32_t ParamsCount() const { return static_cast<int32_t>(fParams.size()); }
  // Null outside 0..ParamsCount-1.
  TIOParamsVals* Params(int32_t idx) const;
  // The attached viewer updates and hears of an image change.
  void Update();
  // The compression settings of Params(0) go to every other object.
  void DuplicateCompressionInfo();

  // ------------------------------------------------------------ loading
  // Frames go to the viewer's current image's place, or to its end.
  bool LoadFromFile(const std::string& FileName, bool bCheckUnknown = false);
  bool LoadFromFileFormat(const std::string& FileName, int32_t FileFormat);
  bool LoadFromFileAuto(const std::string& FileName);
  bool LoadFromStream(TStream& Stream);
  bool LoadFromStreamFormat(TStream& Stream, int32_t FileFormat);
  void LoadFromBuffer(const void* Buffer, int32_t BufferSize, int32_t Format);
  // Names separated by "|".
  void LoadFromFiles(const std::string& FileName, bool AutoDetect, bool LoadWhenViewed);
  // The address is read into memory; formats the component reads as a
  // whole load from there, others through a temporary file.
  bool LoadFromURL(const std::string& URL);
  // A video or other media file, one image per frame.
  bool LoadFromMediaFile(const std::string& FileName);

  // ------------------------------------------------------------ saving
  // By extension; an extension outside the multi-image formats writes nothing.
  void SaveToFile(const std::string& FileName, bool SelectedOnly = false);

  // ------------------------------------------------------------ dialogs
  // The chosen name (with MultiSelect every name, joined by "|"); empty when cancelled.
  std::string ExecuteOpenDialog(const std::string& InitialDir, const std::string& InitialFileName,
                                bool AlwaysAnimate, int32_t FilterIndex,
                                const std::string& ExtendedFilters, bool MultiSelect,
                                const std::string& Title, const std::string& Filter,
                                int32_t DefaultFilter, int32_t LimitToFileType);
  std::string ExecuteOpenDialog(const std::string& Title, int32_t DefaultFilter,
                                int32_t LimitToFileType, bool AlwaysAnimate, bool MultiSelect);
  std::string ExecuteSaveDialog(const std::string& InitialDir, const std::string& InitialFileName,
                                bool AlwaysAnimate, int32_t FilterIndex,
                                const std::string& ExtendedFilters, const std::string& Title,
                                const std::string& Filter, int32_t DefaultFilter,
                                int32_t LimitToFileType);
  std::string ExecuteSaveDialog(const std::string& Title, int32_t DefaultFilter,
                                int32_t LimitToFileType, bool AlwaysAnimate);
  // idx -7: every frame (then -1); -9: the viewer's current frame.
  bool DoPreviews(int32_t idx, TPreviewParams pp);

  // ------------------------------------------------------------ acquisition
  // Straight into the viewer, one image per acquired page (mio_acquire.cpp).
  // The front and back ends: TKQAcquireMembers. The image-acquisition
  // object is made on first use.
  TKQWia* WIAParams() { return GetWIAParams(); }
  // Every page of the selected source, inserted from the viewer's current
  // image on (or at its end). True at once, acquiring nothing, while a
  // modeless scanner connection is open.
  bool Acquire();
  // A modeless scanner connection inserting every page it delivers; false
  // without a viewer or while one is open.
  bool TwainAcquireOpen();
  bool AcquireOpen() { return TwainAcquireOpen(); }
  void TwainAcquireClose();
  void AcquireClose() { TwainAcquireClose(); }
  TKQAcquireBitmapEvent OnAcquireBitmap;
  TKQAfterAcquireBitmapEvent OnAfterAcquireBitmap;
  TNotifyEvent OnAcquireClose;

  // ------------------------------------------------------------ settings
  bool Aborting() const { return fAborting; }
  // Also sets the abort flags of the acquisition front and the camera folders.
  void SetAborting(bool v) {
    fAborting = v;
    if (fAcquire) fAcquire->SetAborting(v);
  }
  bool AutoAdjustDPI() const { return fAutoAdjustDPI; }
  void SetAutoAdjustDPI(bool v) { fAutoAdjustDPI = v; }
  bool FilteredAdjustDPI() const { return fFilteredAdjustDPI; }
  void SetFilteredAdjustDPI(bool v) { fFilteredAdjustDPI = v; }
  bool SimplifiedParamsDialogs() const { return fSimplifiedParamsDialogs; }
  void SetSimplifiedParamsDialogs(bool v) { fSimplifiedParamsDialogs = v; }
  TIOPreviewsParams PreviewsParams() const { return fPreviewsParams; }
  void SetPreviewsParams(TIOPreviewsParams v) { fPreviewsParams = v; }
  TKQDitherMethod DefaultDitherMethod() const { return fDefaultDitherMethod; }
  void SetDefaultDitherMethod(TKQDitherMethod v) { fDefaultDitherMethod = v; }
  bool NativePixelFormat() const { return fNativePixelFormat; }
  void SetNativePixelFormat(bool v) { fNativePixelFormat = v; }
  bool AllowMalformedPages() const { return fAllowMalformedPages; }
  void SetAllowMalformedPages(bool v) { fAllowMalformedPages = v; }
  bool ResetPrinter() const { return fResetPrinter; }
  void SetResetPrinter(bool v) { fResetPrinter = v; }
  TResampleFilter PrintingFilterOnSubsampling() const { return fPrintingFilterOnSubsampling; }
  void SetPrintingFilterOnSubsampling(TResampleFilter v) { fPrintingFilterOnSubsampling = v; }
  const std::string& LastFilename() const { return fLastFilename; }
  std::string ProxyAddress, ProxyUser, ProxyPassword;
  std::string PictrelVersion() const { return "6.0.1"; }
  void SetPictrelVersion(const std::string&) {}

  TKQProgressEvent OnProgress;
  TNotifyEvent OnFinishWork;
  TKQDoPreviewsEvent OnDoPreviews;

  // Progress 100, then OnFinishWork.
  virtual void DoFinishWork();
  // One acquired page into the viewer; the end of a modeless connection.
  virtual void DoAcquireBitmap(TKQBitmap* Bitmap, TObject*& IOParams, int32_t ImDpiX,
                               int32_t ImDpiY);
  virtual void DoAcquireClose();
  virtual TKQWia* GetWIAParams();

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void InsertParams(int32_t i);
  void DeleteParams(int32_t i);
  void ViewChanged(TObject* Sender, bool Destroying);
  void Detach();
  TPictrelMView* MView() const;
  // Where the next frame goes: the current image, else the end.
  int32_t InsertionIndex() const;
  // One image through the viewer's own reader.
  bool LoadOneImage(const std::string* FileName, TStream* Stream);
  // Every frame of a file or stream read as a whole, one viewer image each.
  bool LoadFrames(const std::string* FileName, TStream* Stream, int32_t FileFormat);

  TKQView* fMView = nullptr;
  void* fListener = nullptr;
  std::vector<std::unique_ptr<TIOParamsVals>> fParams;
  bool fSimplifiedParamsDialogs = true;
  TIOPreviewsParams fPreviewsParams;
  bool fAutoAdjustDPI = false, fFilteredAdjustDPI = false;
  TKQDitherMethod fDefaultDitherMethod = kqThreshold;
  bool fResetPrinter = true;
  bool fNativePixelFormat = false;
  TResampleFilter fPrintingFilterOnSubsampling = rfFastLinear;
  std::string fLoadingFileName, fLastFilename;
  bool fAllowMalformedPages = false;
  bool fAborting = false;
  // What a modeless connection writes the pages' parameters into when the
  // page went nowhere; kept while the connection is open.
  std::unique_ptr<TIOParamsVals> fAcquireParamsScratch;
  int32_t fNextAcquireIndex = 0;
};

// The file types written as a whole: TIFF, GIF, ICO, AVI, PostScript, PDF, DCX, DICOM.
bool KQIsMultiImageFileType(int32_t FileType);
// 1 TIFF, 2 GIF, 6 ICO, 15 AVI, 17 PostScript, 18 PDF, 19 DCX, 28 DICOM; else 0.
int32_t MultiImageFileTypeFromExtension(const std::string& FileName);
