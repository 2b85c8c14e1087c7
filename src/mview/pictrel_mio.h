#pragma once

// TPictrelMIO: the multi-image input/output component. It loads and saves
// whole multi-image documents into and out of one thumbnail viewer, one
// viewer image per frame, and keeps one parameter object per viewer image
// in the viewer's order: every insertion, removal, move, swap and group
// move of the viewer's images is mirrored on the list through the viewer's
// last-change record.
//
// User-interface thread only. A viewer that loads in the background hands
// loaded parameters over on this thread (TPictrelMView::ApplyFinishedLoads).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/export.h"
#include "base/kq_set.h"
#include "base/version.h"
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
class TCanvas;
class TPrinter;

// Runs the multi-image print dialog for the component (whose attached viewer
// holds the images): true when it closed with OK. Installed by the dialogs.
using TKQMIOPrintDialogFunc =
    std::function<bool(TPictrelMIO& MIO, const TKQPrintDialogRequest& Request)>;
extern KQ_API TKQMIOPrintDialogFunc KQMIOPrintDialog;

// The save-parameters dialog for one frame's parameters (Params may be every
// frame's first); True when it closed with OK. Installed by the dialogs.
using TKQMIOPreviewsDialogFunc = std::function<bool(TPictrelMIO& MIO, TIOParamsVals& Params,
                                                    TBitmap& Source, TPreviewParams pp)>;
extern KQ_API TKQMIOPreviewsDialogFunc KQMIOPreviewsDialog;

// An acquired image was inserted into the viewer at Index.
using TKQAfterAcquireBitmapEvent = std::function<void(TObject* Sender, int32_t Index)>;

class KQ_API TPictrelMIO : public TComponent, public TKQAcquireMembers {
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

  // Every frame or page of one document, one viewer image each (True when
  // Aborting is clear at the end). The file forms raise the file stream's
  // error for a file that cannot be opened. A frame that fails ends the
  // load with the earlier frames kept; a TIFF with AllowMalformedPages goes
  // on past a failing page.
  bool LoadFromFileTIFF(const std::string& FileName);
  bool LoadFromStreamTIFF(TStream& Stream);
  // Frames are composed on the logical screen as they would be shown: every
  // stored frame is full-screen at 0, 0.
  bool LoadFromFileGIF(const std::string& FileName);
  bool LoadFromStreamGIF(TStream& Stream);
  bool LoadFromFileICO(const std::string& FileName);
  bool LoadFromStreamICO(TStream& Stream);
  bool LoadFromFileDCX(const std::string& FileName);
  bool LoadFromStreamDCX(TStream& Stream);
  // The data set's tags go to the first frame's parameters only.
  bool LoadFromFileDICOM(const std::string& FileName);
  bool LoadFromStreamDICOM(TStream& Stream);
  // A file without a readable video stream goes to LoadFromMediaFile.
  bool LoadFromFileAVI(const std::string& FileName);

  // ------------------------------------------------------------ saving
  // By extension; an extension outside the multi-image formats writes nothing.
  void SaveToFile(const std::string& FileName, bool SelectedOnly = false);

  // Every image (SelectedOnly: the selected ones in selection order) as the
  // frames or pages of one document. Failure sets Aborting; a progress
  // handler that sets it stops the writer between frames, and what was
  // written is closed normally. Every writer ends with DoFinishWork. A file
  // form whose name can take no file (a named pipe) sets Aborting and, after
  // the notification, raises the file gate's EFCreateError, as
  // TPictrelIO::SaveToFile does.
  void SaveToFileTIFF(const std::string& FileName, bool SelectedOnly = false);
  void SaveToStreamTIFF(TStream& Stream, bool SelectedOnly = false);
  // The file form makes the animation loop for ever.
  void SaveToFileGIF(const std::string& FileName, bool SelectedOnly = false);
  void SaveToStreamGIF(TStream& Stream, bool SelectedOnly = false);
  // One icon image per frame, each at its own size.
  void SaveToFileICO(const std::string& FileName, bool SelectedOnly = false);
  void SaveToStreamICO(TStream& Stream, bool SelectedOnly = false);
  void SaveToFileDCX(const std::string& FileName, bool SelectedOnly = false);
  void SaveToStreamDCX(TStream& Stream, bool SelectedOnly = false);
  // Every frame must have the first one's size and kq1g, kq8g, kq16g or
  // kq24RGB pixels: EKQException "DICOM saving: unsupported pixel format" or
  // "DICOM saving: different images" (after the file is closed and the
  // finish notification sent).
  void SaveToFileDICOM(const std::string& FileName, bool SelectedOnly = false);
  void SaveToStreamDICOM(TStream& Stream, bool SelectedOnly = false);
  void SaveToFilePS(const std::string& FileName, bool SelectedOnly = false);
  void SaveToStreamPS(TStream& Stream, bool SelectedOnly = false);
  void SaveToFilePDF(const std::string& FileName, bool SelectedOnly = false);
  void SaveToStreamPDF(TStream& Stream, bool SelectedOnly = false);
  // At the first image's size and delay, with the four-character Codec;
  // Aborting is not cleared and no finish notification is sent.
  void SaveToFileAVI(const std::string& FileName, const std::string& Codec,
                     bool SelectedOnly = false);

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

  // ------------------------------------------------------------ printing (pictrel_mio_print.cpp)
  // Lengths in inches. The caller begins and ends the print job; these draw
  // on the canvas given (nullptr: the printer's page) and start new pages on
  // the printer. An index outside the viewer prints nothing.
  void PrintImagePos(int32_t ImageIndex, TCanvas* PrtCanvas, double x, double y, double Width,
                     double Height, double GammaCorrection);
  // ImageIndex -7: every image, one per page; -9: the visible frame in
  // single-image display, else every selected image.
  void PrintImage(int32_t ImageIndex, TCanvas* PrtCanvas, double MarginLeft, double MarginTop,
                  double MarginRight, double MarginBottom, TKQVerticalPos VerticalPos,
                  TKQHorizontalPos HorizontalPos, TKQSize Size, double SpecWidth, double SpecHeight,
                  double GammaCorrection);
  // Contact sheets of Columns x Rows cells on as many printer pages as needed.
  // Columns or Rows below 1 print nothing.
  void PrintImages(int32_t Columns, int32_t Rows, double HorizSpace, double VertSpace,
                   bool PrintSelected, double MarginLeft, double MarginTop, double MarginRight,
                   double MarginBottom, bool DrawBox, bool DrawText, bool DrawShadow,
                   TColor BoxColor);
  // Page iPageNo of those sheets, without texts, scaled into a white 24-bit
  // bitmap of at most MaxBitmapWidth x MaxBitmapHeight (PrinterObj nullptr:
  // the process's printer), the margins outlined in dotted silver.
  void PreviewPrintImages(TBitmap* DestBitmap, int32_t MaxBitmapWidth, int32_t MaxBitmapHeight,
                          TPrinter* PrinterObj, int32_t Columns, int32_t Rows, double HorizSpace,
                          double VertSpace, bool PrintSelected, double MarginLeft, double MarginTop,
                          double MarginRight, double MarginBottom, bool DrawBox, bool DrawText,
                          bool DrawShadow, TColor BoxColor, int32_t iPageNo);
  // Contact sheets as image files of iImageWidth x iImageHeight (lengths in
  // pixels), the format by the extension. iPageNo < 0: every page, the
  // second and later as name_2.ext, name_3.ext...; else that page into
  // sFilename. A file that cannot be written raises "Unable to save to <name>".
  void PrintImagesToFile(const std::string& sFilename, int32_t iJpegQuality, int32_t iImageWidth,
                         int32_t iImageHeight, int32_t iColumns, int32_t iRows, int32_t iHorzSpace,
                         int32_t iVertSpace, bool bPrintSelectedOnly, int32_t iHorzMargin,
                         int32_t iVertMargin, bool bDrawBox, bool bDrawText, bool bDrawShadow,
                         TColor BackgroundColor, TColor BoxColor, int32_t iPageNo);
  // The multi-image print dialog over PrintPreviewParams (ThumbnailPrinting
  // selects the contact sheets first); true when the user printed. False
  // without a printer, after saying so.
  bool DoPrintPreviewDialog(const std::string& TaskName, bool PrintAnnotations,
                            const std::string& Caption, bool ThumbnailPrinting);
  TIOPrintPreviewParams& PrintPreviewParams() { return *fPrintPreviewParams; }
  TFont& PreviewFont() { return *fPreviewFont; }
  void SetPreviewFont(const TFont& v) { fPreviewFont->Assign(v); }
  bool PreviewFontEnabled() const { return fPreviewFontEnabled; }
  void SetPreviewFontEnabled(bool v) { fPreviewFontEnabled = v; }
  TKQDialogsMeasureUnit DialogsMeasureUnit() const { return fDialogsMeasureUnit; }
  void SetDialogsMeasureUnit(TKQDialogsMeasureUnit v) { fDialogsMeasureUnit = v; }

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
  std::string PictrelVersion() const { return PICTREL_COMPONENT_VERSION_STRING; }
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
  // The file form of a per-format loader: the file opened for reading, its
  // name kept as the loading name meanwhile and as LastFilename after.
  bool LoadFramesFromFile(const std::string& FileName, bool (TPictrelMIO::*Load)(TStream&));
  // The frame loop of the TIFF, ICO, DCX and DICOM loaders.
  bool LoadFrames(TStream& Stream, int32_t FileType);
  // A new viewer image at idx for frame k of the document: its parameters,
  // told which frame to read; nullptr (Aborting set) when there are none.
  TIOParamsVals* BeginFrame(TPictrelMView& View, int32_t idx, int32_t k);
  // The viewer keeps a copy of the frame's picture at idx.
  void StoreFrame(TPictrelMView& View, int32_t idx, TKQBitmap& Bitmap);
  // The file that frames kept in it are read from when shown: the file
  // being loaded, when Stream is its stream; else the stream's bytes from
  // Start to End written into a temporary file the viewer keeps. Empty
  // when that file cannot be made.
  std::string FileOfFrames(TPictrelMView& View, TStream& Stream, int64_t Start, int64_t End);
  // The images a writer writes: the selected ones in selection order, or all.
  std::vector<int32_t> ImagesToWrite(bool SelectedOnly) const;
  // The frame loop of the writers: Write(bitmap, parameters, i) for each
  // image while Aborting is clear, then DoFinishWork (also on an exception;
  // under SaveFramesToFile, which sends it after the commit).
  void SaveFrames(bool SelectedOnly,
                  const std::function<void(TKQBitmap&, TIOParamsVals&, int32_t)>& Write,
                  const std::function<void()>& After = nullptr);
  // Save writes the document into the gate's stream for FileName; the file
  // is put in place, then the one finish notification is sent.
  void SaveFramesToFile(const std::string& FileName, const std::function<void(TStream&)>& Save);
  // The progress record handed to the codecs: the abort flag, no percentages
  // (the loops report whole frames).
  TProgressRec CodecProgress();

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
  // The stream of the file being loaded (fLoadingFileName), while it is.
  TStream* fLoadingFileStream = nullptr;
  bool fAllowMalformedPages = false;
  bool fAborting = false;
  bool fSavingToFile = false;  // SaveFramesToFile sends the notification
  // What a modeless connection writes the pages' parameters into when the
  // page went nowhere; kept while the connection is open.
  std::unique_ptr<TIOParamsVals> fAcquireParamsScratch;
  int32_t fNextAcquireIndex = 0;
  std::unique_ptr<TIOPrintPreviewParams> fPrintPreviewParams =
      std::make_unique<TIOPrintPreviewParams>();
  std::unique_ptr<TFont> fPreviewFont = std::make_unique<TFont>();
  bool fPreviewFontEnabled = false;
  TKQDialogsMeasureUnit fDialogsMeasureUnit = kqduInches;
};

// The file types written as a whole: TIFF, GIF, ICO, AVI, PostScript, PDF, DCX, DICOM.
KQ_API bool KQIsMultiImageFileType(int32_t FileType);
// 1 TIFF, 2 GIF, 6 ICO, 15 AVI, 17 PostScript, 18 PDF, 19 DCX, 28 DICOM; else 0.
KQ_API int32_t MultiImageFileTypeFromExtension(const std::string& FileName);
