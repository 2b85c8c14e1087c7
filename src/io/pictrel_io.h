#pragma once

// TPictrelIO: the component through which images enter and leave the
// library. It works on one TKQBitmap (its own, an attached one, or an
// attached viewer's), owns the per-image parameters, dispatches loads and
// saves through the format registry, reports progress and the end of every
// operation, and can run its operations on background threads.
//
// Component: pictrel_io.cpp. Dispatch by name, stream and format:
// io_dispatch.cpp. The pattern shared by the per-format methods:
// io_formats.cpp. Background threads: io_thread.cpp.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/export.h"
#include "base/version.h"
#include "core/bitmap.h"
#include "core/defs.h"
#include "core/view_link.h"
#include "io/acquire_objects.h"
#include "io/codec_table.h"
#include "io/file_types.h"
#include "io/params.h"
#include "io/print_params.h"
#include "platform/bound_library.h"
#include "platform/component.h"
#include "platform/cursors.h"
#include "platform/graphics.h"
#include "platform/stream.h"

class TBitmap;
class TKQDirectShow;
class TKQMediaFoundationSourceReader;
class TCanvas;
class TImage;
class TPrinter;
class TPictrelIO;
class TMetafile;
class TKQWorkStop;
struct TKQFileFormatInfo;
struct TKQPSDocumentRec;
struct TKQPDFDocumentRec;
namespace media {
class TAviReader;
class TAviWriter;
class TMediaGraph;
}  // namespace media

enum TKQCreateAVIFileResult : int { kqaviOK, kqaviNOCOMPRESSOR, kqaviMEMORY, kqaviUNSUPPORTED };

// The shapes of call a background thread can make, in their fixed order.
enum TKQIOMethodTypes : int {
  kqLoadSaveFile,
  kqLoadSaveFileIF,
  kqLoadSaveStream,
  kqLoadSaveFileRetInt,
  kqLoadSaveFileRetBool,
  kqLoadSaveFileIFRetBool,
  kqLoadSaveStreamRetInt,
  kqLoadSaveStreamRetBool,
  kqLoadSaveFileFFRetBool,
  kqLoadSaveStreamFF,
  kqLoadSaveStreamFTRetBool,
  kqCaptureFromScreen,
  kqLoadSaveIndexRetBool,
  kqImportMetaFileRetBool,
  kqLoadFromURLRetBool,
  kqAcquire,
};

// The text forms of images.
enum TKQTextFormat : int { kqtfPascal, kqtfHex, kqtfBase64, kqtfASCIIArt };

enum TKQIOSeekDestination : int { kqioSeekFirst, kqioSeekPrior, kqioSeekNext, kqioSeekLast };

// One background operation: it calls the operation it was started for
// again on its own thread, where the component recognises it and runs the
// work synchronously. Threads free themselves; the component keeps the
// running ones in its list.
class KQ_API TKQIOThread {
 public:
  TKQIOMethodTypes MethodType() const { return fMethodType; }
  std::thread::id ThreadID() const { return fThreadID; }

 private:
  friend class TPictrelIO;
  TKQIOThread(TKQIOMethodTypes Kind, std::function<void()> Call, uint64_t Serial)
      : fMethodType(Kind), fCall(std::move(Call)), fSerial(Serial) {}

  TKQIOMethodTypes fMethodType;
  std::function<void()> fCall;
  std::thread::id fThreadID;
  // Identifies the thread after its record is gone (addresses are reused).
  uint64_t fSerial;
  // The rest is guarded by the owner's lock. A thread cannot be stopped from
  // outside: SuspendThreads asks, and the thread parks at its next progress
  // report (or before it starts, while it waits for its turn).
  bool fSuspendAsked = false;
  bool fSuspended = false;
  bool fStarted = false;
  // Its place in the order the operations take turns in.
  uint64_t fTicket = 0;
};

// What ExecuteOpenDialog and ExecuteSaveDialog ask of a picture dialog.
struct KQ_API TKQPictureDialogRequest {
  bool Save = false;
  std::string InitialDir, InitialFileName;
  bool AlwaysAnimate = false;
  int32_t FilterIndex = 0;
  std::string ExtendedFilters, Title, Filter;
  int32_t DefaultFilter = 0, LimitToFileType = 0;
};
// Runs the library's open or save picture dialog, owned by Owner: true when
// the user confirmed, with the chosen name and the frame picked in the
// dialog's preview. The dialogs live with the viewers, which install it at
// start-up; without it the dialogs answer "cancelled".
using TKQPictureDialogRunner = std::function<bool(TPictrelIO& Owner, const TKQPictureDialogRequest&,
                                                  std::string& FileName, int32_t& SelectedFrame)>;
extern KQ_API TKQPictureDialogRunner KQPictureDialogRunner;

// Options of the save-parameters dialog.
enum TIOPreviewsParamsItem : int { ioppDefaultLockPreview, ioppApplyButton };
using TIOPreviewsParams = TKQSet<TIOPreviewsParamsItem, 2>;
// (Sender, Handled): before the save-parameters dialog; Handled skips it.
using TKQDoPreviewsEvent = std::function<void(TObject* Sender, bool& Handled)>;
// (Sender, PreviewForm): a dialog of the component just before it is shown.
using TKQIOPreviewEvent = std::function<void(TObject* Sender, TObject* PreviewForm)>;
// The unit of the lengths the print dialogs show.
enum TKQDialogsMeasureUnit : int {
  kqduInches,
  kqduCm,
  kqduSelectableDefInches,
  kqduSelectableDefCm
};
// Runs the save-parameters dialog on the component's bitmap and parameters
// (prepared by DoPreviews): true when the user confirmed. The dialog lives
// with the viewers, which install it at start-up; without it nothing shows.
using TKQSaveParamsDialogRunner = std::function<bool(TPictrelIO& Owner, TPreviewParams Pages)>;
extern KQ_API TKQSaveParamsDialogRunner KQSaveParamsDialogRunner;

// Placement and size of a printed image.
enum TKQVerticalPos : int32_t { kqvpTop, kqvpCenter, kqvpBottom };
enum TKQHorizontalPos : int32_t { kqhpLeft, kqhpCenter, kqhpRight };
enum TKQSize : int32_t {
  kqsNormal,
  kqsFitToPage,
  kqsFitToPageStretch,
  kqsFillPage,
  kqsSpecifiedSize,
  kqsMultiplePages
};
enum TKQDialogType : int32_t { kqdtDialog, kqdtMaxi };
// What DoPrintPreviewDialog asks of a print dialog.
struct KQ_API TKQPrintDialogRequest {
  TKQDialogType DialogType = kqdtDialog;
  std::string TaskName;
  bool PrintAnnotations = false;
  std::string Caption;
};
// Runs one of the print dialogs for the component: true when it closed with
// OK. The dialogs live above this layer and install it at start-up.
using TKQPrintDialogRunner = std::function<bool(TPictrelIO& Owner, const TKQPrintDialogRequest&)>;
extern KQ_API TKQPrintDialogRunner KQPrintDialogRunner;
// Resets the process's printer before a print dialog; when no printer can be
// reset, says so in an error box and answers false.
KQ_API bool KQResetPrinterForDialog();
// What a screen capture copies.
enum TKQCSSource : int32_t {
  kqcsScreen,
  kqcsPrimary,
  kqcsForegroundWindow,
  kqcsForegroundWindowClient
};

class KQ_API TPictrelIO : public TComponent, public TKQAcquireMembers {
 public:
  explicit TPictrelIO(TComponent* AOwner);
  // A component without owner working on Bitmap, which it does not own.
  static std::unique_ptr<TPictrelIO> CreateFromBitmap(TKQBitmap* Bitmap);
  static std::unique_ptr<TPictrelIO> CreateFromBitmap(TBitmap* Bitmap);
  // Waits for the component's background threads before freeing anything.
  ~TPictrelIO() override;

  // ------------------------------------------------------------ attachment
  // The bitmap every operation works on (nullptr when a viewer left none).
  TKQBitmap* KQBitmap() const { return fKQBitmap; }
  // Takes B without owning it; frees the own bitmap.
  void SetKQBitmap(TKQBitmap* B);
  TKQBitmap* AttachedKQBitmap() const { return fKQBitmapCreated ? nullptr : fKQBitmap; }
  void SetAttachedKQBitmap(TKQBitmap* B);
  // The framework bitmap the current bitmap lives in, else the attached one.
  virtual TBitmap* Bitmap();
  void SetBitmap(TBitmap* F);
  TBitmap* AttachedBitmap() const { return fBitmap; }
  void SetAttachedBitmap(TBitmap* F);
  // A framework image control whose picture becomes the working bitmap;
  // forgotten when the control is freed. nullptr detaches it.
  TImage* AttachedTImage() const { return fTImage; }
  void SetAttachedTImage(TImage* I);
  TKQViewLink* AttachedPictrel() const { return fPictrelView; }
  TKQViewLink* AttachedView() const { return fPictrelView; }
  void SetAttachedPictrel(TKQViewLink* V);

  TIOParamsVals& Params() { return *fParams; }
  // The viewer's window was re-created: the video graph's frame and event
  // messages go to the new window, and the media reader gets a receiver for
  // it. User-interface thread.
  void RecreatedTPictrelViewHandle();

  // Copies all parameters from another component or parameter set.
  void AssignParams(TPictrelIO* Source);
  void AssignParams(const TIOParamsVals* Source);

  // ------------------------------------------------------------ state
  bool Aborting() const { return fAborting; }
  // Setting it also sets the abort flags of the acquisition front and of
  // the camera-folder object.
  void SetAborting(bool v) {
    fAborting = v;
    if (fAcquire) fAcquire->SetAborting(v);
  }
  TColor Background() const;
  void SetBackground(TColor v);
  bool ChangeBackground() const { return fChangeBackground; }
  void SetChangeBackground(bool v) { fChangeBackground = v; }
  bool StreamHeaders() const { return fStreamHeaders; }
  void SetStreamHeaders(bool v) { fStreamHeaders = v; }
  bool AutoAdjustDPI() const { return fAutoAdjustDPI; }
  void SetAutoAdjustDPI(bool v) { fAutoAdjustDPI = v; }
  bool FilteredAdjustDPI() const { return fFilteredAdjustDPI; }
  void SetFilteredAdjustDPI(bool v) { fFilteredAdjustDPI = v; }
  bool AsyncMode() const { return fAsyncMode; }
  void SetAsyncMode(bool v) { fAsyncMode = v; }
  bool NativePixelFormat() const { return fParams ? fParams->IsNativePixelFormat() : false; }
  void SetNativePixelFormat(bool v) {
    if (fParams) fParams->SetIsNativePixelFormat(v);
  }
  std::string PictrelVersion() const { return PICTREL_COMPONENT_VERSION_STRING; }
  TKQDitherMethod DefaultDitherMethod() const { return fDefaultDitherMethod; }
  void SetDefaultDitherMethod(TKQDitherMethod v);

  // The proxy of address loads ("host:port"; empty: direct) and its
  // credentials, which go to the proxy only.
  const std::string& ProxyAddress() const { return fProxyAddress; }
  void SetProxyAddress(const std::string& v) { fProxyAddress = v; }
  const std::string& ProxyUser() const { return fProxyUser; }
  void SetProxyUser(const std::string& v) { fProxyUser = v; }
  const std::string& ProxyPassword() const { return fProxyPassword; }
  void SetProxyPassword(const std::string& v) { fProxyPassword = v; }

  TKQProgressEvent OnProgress;
  TNotifyEvent OnFinishWork;

  // ------------------------------------------------------------ background threads
  int32_t ThreadsCount() const;
  bool AsyncRunning() const { return ThreadsCount() > 0; }
  // Waits until no thread of the component runs; with Aborts the running
  // codecs are asked to stop first. Suspended threads are resumed first, or
  // the wait could never end.
  void WaitThreads(bool Aborts);
  // Parks every running thread at its next progress report and returns once
  // each has parked or ended (a thread that has not begun its work yet stays
  // parked before it). Called from one of the threads, it does not wait for
  // that thread itself. Nothing happens without threads.
  void SuspendThreads();
  // Lets every parked thread go on; nothing happens without threads.
  void ResumeThreads();
  // How many threads are parked by SuspendThreads right now.
  int32_t SuspendedThreadsCount() const;
  bool IsInsideAsyncThread() const;

  // ------------------------------------------------------------ load and save dispatch
  // Every load, by name, stream or buffer, of a picture or of a layers or
  // objects document, ends with exactly one finish notification, also when
  // it fails, tries a second format or raises (the error after it); a load
  // that goes to a background thread sends it from there. Refusals before
  // any work (no bitmap, no buffer, stream content or a format number that
  // nothing reads) only set Aborting.
  // ImageFormat: a file type, -1 by extension, -9 by extension then content.
  virtual bool LoadFromFile(const std::string& FileName, int32_t ImageFormat);
  bool LoadFromFile(const std::string& FileName, bool bCheckUnknown);
  virtual bool LoadFromFileAuto(const std::string& FileName);
  virtual bool LoadFromFileFormat(const std::string& FileName, int32_t FileFormat);
  virtual bool LoadFromStream(TStream& Stream);
  virtual bool LoadFromStreamFormat(TStream& Stream, int32_t FileFormat);
  // Metafiles (WMF, EMF) played into a 24-bit bitmap. Width and Height:
  // both >= 1 that size, one negative the other in proportion, both
  // negative the metafile's own size; 0 answers false. The longer side is
  // limited to MaxImageEMFSize. WithAlpha: alpha 0 where nothing was painted.
  // The core sends no finish notification; the file and stream forms do.
  bool ImportMetaFile(TMetafile& meta, int32_t Width, int32_t Height, bool WithAlpha);
  bool ImportMetafile(const std::string& FileName, int32_t Width, int32_t Height, bool WithAlpha);
  bool ImportMetafile(TStream& Stream, int32_t Width, int32_t Height, bool WithAlpha);
  // Parameters only: type 9 or 10, 8 x 3 bits, the metafile's size.
  void ReadMetafileParams(TStream& Stream);
  // Draws a metafile transparently onto the image at (x, y), sized as
  // ImportMetafile sizes it (limit 16000), clipped to the image.
  void MergeMetafile(const std::string& FileName, int32_t x, int32_t y, int32_t Width,
                     int32_t Height);
  virtual void LoadFromBuffer(const void* Buffer, int32_t BufferSize, int32_t Format);
  // The desktop's thumbnail of a file, at least the size asked for where
  // its size classes allow; false (Aborting set) when none comes or it is
  // under 10 pixels wide. FileType is what the content says, else 22 or 23
  // for the media extensions. One finish notification either way.
  virtual bool LoadThumbnailFromExplorer(const std::string& FileName, int32_t iDesiredWidth,
                                         int32_t iDesiredHeight);
  // Downloads an http, https or ftp address into memory and loads it by
  // content. A failed download sets Aborting and notifies the finish.
  virtual bool LoadFromURL(const std::string& URL);

  // ---- text forms
  // The image encoded as ImageFormat (as SaveToStream writes it), written as
  // a Pascal byte array, hexadecimal numbers or Base64; or the bitmap as
  // ASCII art. Only Base64 reads back; the other forms raise
  // "Unsupported text format".
  void SaveToText(const std::string& FileName, int32_t ImageFormat, TKQTextFormat TextFormat);
  void SaveToText(TStream& Stream, int32_t ImageFormat, TKQTextFormat TextFormat);
  bool LoadFromText(const std::string& FileName, TKQTextFormat TextFormat);
  bool LoadFromText(TStream& Stream, TKQTextFormat TextFormat);
  // ---- module resources
  // Loads the resource ResourceName of type ResourceType (texts as the
  // resource extractor holds them, e.g. "RCData" and "LOGO") from a module
  // file, or from the program's own resources for an empty ModulePath, as
  // LoadFromBuffer does; a missing module or resource sets Aborting.
  virtual void LoadFromResource(const std::string& ModulePath, const std::string& ResourceType,
                                const std::string& ResourceName, int32_t Format);
  // ---- end of module resources
  // ImageFormat -1: by the fixed extension table, then the registry.
  virtual void SaveToFile(const std::string& FileName, int32_t ImageFormat);
  // Loads Source (its format known by its content) and saves it as Dest (in
  // the format of its extension), as LoadFromFileAuto and SaveToFile(Dest,
  // -1) do, with the same file and the same parameters afterwards. Where
  // both formats allow it (a JPEG or a raw 8-bit portable anymap to a JPEG
  // or a portable anymap) and the component shows no viewer, the rows pass
  // from the reader to the writer one at a time, so memory does not grow
  // with the picture; otherwise the whole picture is loaded first. The
  // component's bitmap ends empty. False (and Aborting set) when the load
  // or the save failed; nothing is written at Dest then. In the background
  // mode it starts the work and answers true, as the loads do.
  bool ConvertFile(const std::string& Source, const std::string& Dest);
  virtual void SaveToStream(TStream& Stream, int32_t FileType);
  virtual void ParamsFromFile(const std::string& FileName);
  virtual void ParamsFromFileFormat(const std::string& FileName, int32_t Format);
  virtual void ParamsFromStream(TStream& Stream);
  virtual void ParamsFromStreamFormat(TStream& Stream, int32_t Format);
  virtual void ParamsFromBuffer(const void* Buffer, int32_t BufferSize, int32_t Format);
  int32_t Seek(TKQIOSeekDestination Destination, const std::string& FileName);

  // ------------------------------------------------------------ per-format methods
  // The load of one built-in format from a file or stream through its row
  // of the codec table. Formats without a row answer as an unreadable file:
  // Aborting set, one finish notification.
  virtual bool LoadFromFileInternal(const std::string& FileName, TIOFileType FileType);
  virtual bool LoadFromStreamInternal(TStream& Stream, TIOFileType FileType);
  // The save of one built-in format through its codec row; answers false
  // (Aborting set, no file touched, no notification) without a row.
  virtual bool SaveToFileInternal(const std::string& FileName, TIOFileType FileType);
  virtual bool SaveToStreamInternal(TStream& Stream, TIOFileType FileType);
  // The parameters-only read of one built-in format through its codec row;
  // false without a row.
  virtual bool ParamsFromStreamInternal(TStream& Stream, TIOFileType FileType,
                                        TProgressRec& Progress);

  // ---- named per-format methods
  // Each is the load or save of its format through the codec table (the
  // GIF, TIFF, DCX and camera-raw ones are below with their page work). The
  // dispatchers reach a format through these, so an override of one is
  // what LoadFromFile, LoadFromStream, SaveToFile and SaveToStream run.
  // The TIFF loads answer the page count, -1 after a failure and when the
  // work goes to a background thread.
  virtual int32_t LoadFromFileTIFF(const std::string& FileName);
  virtual int32_t LoadFromStreamTIFF(TStream& Stream);
  virtual bool LoadFromFileJpeg(const std::string& FileName);
  virtual bool LoadFromStreamJpeg(TStream& Stream);
  virtual void SaveToFileJpeg(const std::string& FileName);
  virtual void SaveToStreamJpeg(TStream& Stream);
  virtual bool LoadFromFilePCX(const std::string& FileName);
  virtual bool LoadFromStreamPCX(TStream& Stream);
  virtual void SaveToFilePCX(const std::string& FileName);
  virtual void SaveToStreamPCX(TStream& Stream);
  virtual bool LoadFromFileBMP(const std::string& FileName);
  virtual bool LoadFromStreamBMP(TStream& Stream);
  virtual void SaveToFileBMP(const std::string& FileName);
  virtual void SaveToStreamBMP(TStream& Stream);
  virtual bool LoadFromFileICO(const std::string& FileName);
  virtual bool LoadFromStreamICO(TStream& Stream);
  virtual void SaveToFileICO(const std::string& FileName);
  virtual void SaveToStreamICO(TStream& Stream);
  virtual bool LoadFromFileCUR(const std::string& FileName);
  virtual bool LoadFromStreamCUR(TStream& Stream);
  virtual bool LoadFromFilePNG(const std::string& FileName);
  virtual bool LoadFromStreamPNG(TStream& Stream);
  virtual void SaveToFilePNG(const std::string& FileName);
  virtual void SaveToStreamPNG(TStream& Stream);
  virtual bool LoadFromFileTGA(const std::string& FileName);
  virtual bool LoadFromStreamTGA(TStream& Stream);
  virtual void SaveToFileTGA(const std::string& FileName);
  virtual void SaveToStreamTGA(TStream& Stream);
  virtual bool LoadFromFilePXM(const std::string& FileName);
  virtual bool LoadFromStreamPXM(TStream& Stream);
  virtual void SaveToFilePXM(const std::string& FileName);
  virtual void SaveToStreamPXM(TStream& Stream);
  virtual bool LoadFromFileJP2(const std::string& FileName);
  virtual bool LoadFromStreamJP2(TStream& Stream);
  virtual void SaveToFileJP2(const std::string& FileName);
  virtual void SaveToStreamJP2(TStream& Stream);
  virtual bool LoadFromFileJ2K(const std::string& FileName);
  virtual bool LoadFromStreamJ2K(TStream& Stream);
  virtual void SaveToFileJ2K(const std::string& FileName);
  virtual void SaveToStreamJ2K(TStream& Stream);
  virtual bool LoadFromFileWBMP(const std::string& FileName);
  virtual bool LoadFromStreamWBMP(TStream& Stream);
  virtual void SaveToFileWBMP(const std::string& FileName);
  virtual void SaveToStreamWBMP(TStream& Stream);
  virtual void SaveToFilePS(const std::string& FileName);
  virtual void SaveToStreamPS(TStream& Stream);
  virtual void SaveToFilePDF(const std::string& FileName);
  virtual void SaveToStreamPDF(TStream& Stream);
  // Raw pixels: the bitmap's size and format, and the BMPRAW_ parameters,
  // say how the data lies. The file methods do nothing for an empty name.
  virtual bool LoadFromFileBMPRAW(const std::string& FileName);
  virtual bool LoadFromStreamBMPRAW(TStream& Stream);
  virtual void SaveToFileBMPRAW(const std::string& FileName);
  virtual void SaveToStreamBMPRAW(TStream& Stream);
  virtual bool LoadFromFilePSD(const std::string& FileName);
  virtual bool LoadFromStreamPSD(TStream& Stream);
  virtual void SaveToFilePSD(const std::string& FileName);
  virtual void SaveToStreamPSD(TStream& Stream);
  virtual bool LoadFromFileDICOM(const std::string& FileName);
  virtual bool LoadFromStreamDICOM(TStream& Stream);
  virtual void SaveToFileDICOM(const std::string& FileName);
  virtual void SaveToStreamDICOM(TStream& Stream);
  virtual bool LoadFromFileHDP(const std::string& FileName);
  virtual bool LoadFromStreamHDP(TStream& Stream);
  virtual void SaveToFileHDP(const std::string& FileName);
  virtual void SaveToStreamHDP(TStream& Stream);
  // Object documents (25, 27) and layer files (26), into the attached
  // viewer where it keeps them.
  virtual bool LoadLayeredFile(const std::string& FileName, TIOFileType FileType);
  virtual bool LoadLayeredStream(TStream& Stream, TIOFileType FileType);

  // ------------------------------------------------------------ GIF
  // Loads frame GIF_ImageIndex composed over the frames before it (alone with
  // GIF_RAWLoad); answers the file's frame count, -1 after a failure (and at
  // once when the work goes to a background thread).
  virtual int32_t LoadFromFileGIF(const std::string& FileName);
  virtual int32_t LoadFromStreamGIF(TStream& Stream);
  virtual void SaveToFileGIF(const std::string& FileName);
  virtual void SaveToStreamGIF(TStream& Stream);
  // Inserts the bitmap into an existing GIF file as frame GIF_ImageIndex,
  // widening the logical screen to hold it and setting endless looping;
  // answers the frame count (0 on failure, -1 when run in the background).
  int32_t InsertToFileGIF(const std::string& FileName);
  // Deletes frame GIF_ImageIndex, then inserts the bitmap in its place.
  int32_t ReplaceFileGIF(const std::string& FileName);

  // ------------------------------------------------------------ DCX
  // Loads page DCX_ImageIndex.
  virtual bool LoadFromFileDCX(const std::string& FileName);
  virtual bool LoadFromStreamDCX(TStream& Stream);
  // Saves write a new one-page container; the stream save empties the
  // stream first.
  virtual void SaveToFileDCX(const std::string& FileName);
  virtual void SaveToStreamDCX(TStream& Stream);
  // Adds the bitmap to an existing DCX file as page DCX_ImageIndex (an index
  // past the last page appends it); the file is changed only when the page
  // was written whole.
  void InsertToFileDCX(const std::string& FileName);

  // ------------------------------------------------------------ camera raw
  // Loads as file type 20, unless a plug-in took the extension RAW over:
  // then through that format.
  virtual bool LoadFromFileRAW(const std::string& FileName);
  virtual bool LoadFromStreamRAW(TStream& Stream);
  // The largest JPEG embedded in a CRW file; False for an empty name.
  bool LoadJpegFromFileCRW(const std::string& FileName);

  // ------------------------------------------------------------ TIFF
  // Saves write a new TIFF without converting the bitmap's format; the
  // stream save writes the "TIFF" stream header when StreamHeaders is set.
  virtual void SaveToFileTIFF(const std::string& FileName);
  virtual void SaveToStreamTIFF(TStream& Stream);
  // Links the bitmap into an existing TIFF as page TIFF_ImageIndex (an index
  // past the last page appends it); answers the page count, 0 on failure,
  // -1 when run in the background. The file is changed only when the page
  // was written whole; the stream is used from position 0.
  int32_t InsertToFileTIFF(const std::string& FileName);
  int32_t InsertToStreamTIFF(TStream& Stream);
  // Deletes page TIFF_ImageIndex, then inserts the bitmap in its place;
  // answers as the insert.
  int32_t ReplaceFileTIFF(const std::string& FileName);
  int32_t ReplaceStreamTIFF(TStream& Stream);
  // Writes the IPTC or EXIF block of the parameters into an existing JPEG
  // without recoding it; a rejected file keeps its bytes. The file forms
  // end with the finish notification, the stream forms do not.
  bool InjectJpegIPTC(const std::string& FileName);
  bool InjectJpegEXIF(const std::string& FileName);
  bool InjectJpegIPTCStream(TStream& InputStream, TStream& OutputStream);
  bool InjectJpegEXIFStream(TStream& InputStream, TStream& OutputStream);
  // Writes the EXIF, GPS and description tags of the parameters into page
  // pageIndex of a TIFF without recoding it: in place, from one file to
  // another (written beside it and renamed over it), or between streams.
  // False when the input is no little-endian TIFF with that page; no
  // progress and no finish notification.
  bool InjectTIFFEXIF(const std::string& FileName, int32_t pageIndex);
  bool InjectTIFFEXIF(const std::string& InputFileName, const std::string& OutputFileName,
                      int32_t pageIndex);
  bool InjectTIFFEXIF(TStream& InputStream, TStream& OutputStream, int32_t pageIndex);

  // ------------------------------------------------------------ printing
  // Geometry in inches. The bitmap is drawn through RenderToCanvas with
  // PrintingFilterOnSubsampling when it is reduced, without a filter when not.
  // Draws the bitmap at (x, y) with the given size on a canvas of
  // dpix x dpiy dots per inch.
  void PrintImagePosEx(TCanvas* PrtCanvas, int32_t dpix, int32_t dpiy, double x, double y,
                       double Width, double Height, double GammaCorrection);
  // The same at the canvas device's resolution.
  void PrintImagePos(TCanvas* PrtCanvas, double x, double y, double Width, double Height,
                     double GammaCorrection);
  // One image on the printer's page (nullptr: the current printer's canvas);
  // the caller begins and ends the print job. A poster (kqsMultiplePages,
  // SpecWidth x SpecHeight pages) starts its further pages itself.
  void PrintImage(TCanvas* PrtCanvas, double MarginLeft, double MarginTop, double MarginRight,
                  double MarginBottom, TKQVerticalPos VerticalPos, TKQHorizontalPos HorizontalPos,
                  TKQSize Size, double SpecWidth, double SpecHeight, double GammaCorrection);
  // A scaled picture of the first page PrintImage would give on PrinterObj
  // (nullptr: the current printer), white paper with a dotted silver frame
  // at the margins, at most MaxBitmapWidth x MaxBitmapHeight.
  void PreviewPrintImage(TBitmap* DestBitmap, int32_t MaxBitmapWidth, int32_t MaxBitmapHeight,
                         TPrinter* PrinterObj, double MarginLeft, double MarginTop,
                         double MarginRight, double MarginBottom, TKQVerticalPos VerticalPos,
                         TKQHorizontalPos HorizontalPos, TKQSize Size, double SpecWidth,
                         double SpecHeight, double GammaCorrection);
  TResampleFilter PrintingFilterOnSubsampling() const { return fPrintingFilterOnSubsampling; }
  void SetPrintingFilterOnSubsampling(TResampleFilter v) { fPrintingFilterOnSubsampling = v; }
  TIOPrintPreviewParams& PrintPreviewParams() { return *fPrintPreviewParams; }
  bool ResetPrinter() const { return fResetPrinter; }
  void SetResetPrinter(bool v) { fResetPrinter = v; }
  // The process-wide print log (shared by every component).
  std::string PrintLogFile() const;
  void SetPrintLogFile(const std::string& v);

  // ------------------------------------------------------------ screen capture
  // Copies the screen (every monitor), the primary monitor, the foreground
  // window or its client area into the bitmap as kq24RGB at the system's
  // resolution, with the arrow pointer drawn where the mouse is unless
  // MouseCursor is -1. Without a foreground window the bitmap stays as it
  // was; the finish is notified either way.
  void CaptureFromScreen(TKQCSSource Source, TCursor MouseCursor);

  // ------------------------------------------------------------ picture dialogs
  // The chosen file name, "" when cancelled. Opening sets the image index
  // (all six index fields) to the frame picked in the dialog's preview; the
  // save dialog edits these parameters through its advanced settings and
  // lists image formats only. A non-empty Filter replaces the built one.
  // Where the application's windows are refused (no display reachable, no
  // windowing module), both raise as showing a form does (platform/form.h),
  // rather than answer as if cancelled.
  std::string ExecuteOpenDialog(const std::string& InitialDir, const std::string& InitialFileName,
                                bool AlwaysAnimate, int32_t FilterIndex,
                                const std::string& ExtendedFilters, const std::string& Title,
                                const std::string& Filter, int32_t DefaultFilter,
                                int32_t LimitToFileType);
  std::string ExecuteOpenDialog(const std::string& Title, int32_t DefaultFilter,
                                int32_t LimitToFileType, bool AlwaysAnimate);
  std::string ExecuteSaveDialog(const std::string& InitialDir, const std::string& InitialFileName,
                                bool AlwaysAnimate, int32_t FilterIndex,
                                const std::string& ExtendedFilters, const std::string& Title,
                                const std::string& Filter, int32_t DefaultFilter,
                                int32_t LimitToFileType);
  std::string ExecuteSaveDialog(const std::string& Title, int32_t DefaultFilter,
                                int32_t LimitToFileType, bool AlwaysAnimate);

  // ------------------------------------------------------------ save parameters and printing
  // dialogs The save-parameters dialog over the bitmap (made kq24RGB unless it is kq24RGB or kq1g)
  // and Params, showing the pages of pp (ppAUTO: the page of Params' file type). True when the user
  // confirmed; OnDoPreviews may handle it instead (true, nothing shown). False without a bitmap.
  bool DoPreviews(TPreviewParams pp);
  TIOPreviewsParams PreviewsParams() const { return fPreviewsParams; }
  void SetPreviewsParams(TIOPreviewsParams v) { fPreviewsParams = v; }
  bool SimplifiedParamsDialogs() const { return fSimplifiedParamsDialogs; }
  void SetSimplifiedParamsDialogs(bool v) { fSimplifiedParamsDialogs = v; }
  // The dialogs' font when PreviewFontEnabled, else the library's dialog font.
  TFont& PreviewFont() { return fPreviewFont; }
  void SetPreviewFont(const TFont& v) { fPreviewFont.Assign(v); }
  bool PreviewFontEnabled() const { return fPreviewFontEnabled; }
  void SetPreviewFontEnabled(bool v) { fPreviewFontEnabled = v; }
  TKQDialogsMeasureUnit DialogsMeasureUnit() const { return fDialogsMeasureUnit; }
  void SetDialogsMeasureUnit(TKQDialogsMeasureUnit v) { fDialogsMeasureUnit = v; }
  // A print dialog with a live preview (kqdtDialog a fixed dialog, kqdtMaxi
  // a whole-screen window) over PrintPreviewParams; true when the user
  // confirmed (and the image was printed). False without a printer, and for
  // an image of 1 x 1 pixels or none, without showing anything.
  bool DoPrintPreviewDialog(TKQDialogType DialogType, const std::string& TaskName,
                            bool PrintAnnotations, const std::string& Caption);
  TKQDoPreviewsEvent OnDoPreviews;
  TKQIOPreviewEvent OnIOPreview;

  // ------------------------------------------------------------ acquisition
  // The front and back ends: TKQAcquireMembers. The image-acquisition
  // object is made on first use.
  TKQWia* WIAParams() { return GetWIAParams(); }
  // One image from the selected source into the bitmap and Params. True at
  // once, doing nothing, while a modeless scanner connection is open.
  bool Acquire(bool ResetParams = true);
  // A modeless scanner connection delivering into the bitmap; false
  // without an attached viewer or while one is open.
  bool TwainAcquireOpen();
  bool AcquireOpen() { return TwainAcquireOpen(); }
  void TwainAcquireClose();
  void AcquireClose() { TwainAcquireClose(); }
  TKQAcquireBitmapEvent OnAcquireBitmap;
  TNotifyEvent OnAcquireClose;

  // ------------------------------------------------------------ PostScript and PDF documents
  // Create... creates the file and begins a document (Aborting set when it
  // cannot); SaveTo... adds the bitmap, converted to kq24RGB unless it is
  // kq24RGB or kq1g, as the next page with the PS_ or PDF_ parameters (no
  // finish notification; without an open document Aborting is set);
  // Close... ends the document and closes the file. The PDF file stays empty
  // until it is closed. An open document is closed with the component.
  void CreatePSFile(const std::string& FileName);
  void SaveToPS();
  void ClosePSFile();
  void CreatePDFFile(const std::string& FileName);
  void SaveToPDF();
  void ClosePDFFile();

  // ------------------------------------------------------------ video files
  // One AVI file per component, open for reading or for writing. Opening
  // answers the frame count (0 with Aborting set on failure) and sets
  // ImageCount and AVI_FrameDelayTime (ms; 0 for a rate of 0).
  int32_t OpenAVIFile(const std::string& FileName);
  bool IsOpenAVI() const;
  // Frame FrameIndex into the bitmap; false for an index outside the file.
  bool LoadFromAVI(int32_t FrameIndex);
  void CloseAVIFile();
  // A new AVI file at rate frames per second with the four-character
  // compressor codec ("DIB " uncompressed, MJPG, XVID, FMP4, FFV1). There is
  // no compression dialog here: an empty or unknown codec answers
  // kqaviNOCOMPRESSOR with Aborting set. The file is saved as every file is
  // (a name keeps what it held until CloseAVIFile puts the whole file in
  // its place); a named pipe raises the file gate's EFCreateError, any
  // other file that cannot be made "unable to create AVI file".
  TKQCreateAVIFileResult CreateAVIFile(const std::string& FileName, double rate,
                                       const std::string& codec);
  // Appends the bitmap as the next key frame: 8-bit with its palette when the
  // parameters say 8 bits and 1 sample, 32-bit when it has alpha, else 24-bit.
  void SaveToAVI();
  // Any video file the media layer plays, frame by frame: answers the frame
  // count; 0, with Aborting set and nothing left open, when the file has no
  // duration or no constant frame rate.
  int32_t OpenMediaFile(const std::string& FileName);
  bool IsOpenMediaFile() const { return fOpenMediaFile != nullptr; }
  // Frame FrameIndex into the bitmap (nothing without an open file or for
  // an index outside it); sets ImageIndex and MEDIAFILE_FrameDelayTime.
  void LoadFromMediaFile(int32_t FrameIndex);
  void CloseMediaFile();

  // The component's video graph and media reader, created on first use on
  // the user-interface thread and owned; nil when the library start-up
  // provided none. Created while a viewer is attached, the graph sends its
  // frame and event messages (8025, 8026) to the viewer's window and the
  // reader gets a receiver that posts 8030 there.
  TKQDirectShow* DShowParams() { return GetDShowParams(); }
  TKQDirectShow* GetDShowParams();
  TKQMediaFoundationSourceReader* MediaFoundationSourceReader() {
    return GetMediaFoundationSourceReader();
  }
  TKQMediaFoundationSourceReader* GetMediaFoundationSourceReader();
  // The video graph when it exists, runs and renders into a window (the
  // viewer paints around it); else nil. Never creates one.
  TKQDirectShow* VideoRenderingGraph() const;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

  // End of every operation: progress 100, then OnFinishWork (posted to an
  // attached viewer's window when called on a background thread). The abort
  // flag is as the operation left it, whatever the closing report did.
  virtual void DoFinishWork();
  virtual void DoIntProgress(TObject* Sender, int32_t Percent);
  // Each image of a modeless scanner connection; the end of the connection.
  virtual void DoAcquireBitmap(TKQBitmap* ABitmap, TObject*& IOParams, int32_t DpiX, int32_t DpiY);
  virtual void DoAcquireClose();
  // Calls OnAcquireBitmap; leaves Handled alone without it.
  virtual void DoAcquireBitmapEvent(TKQBitmap* ABitmap, int32_t DpiX, int32_t DpiY, bool& Handled);
  virtual TKQWia* GetWIAParams();
  virtual void ApplyDPIToView();

  // False without a bitmap; otherwise the bitmap in an allowed format (an
  // empty set allows every format).
  bool PrepareBitmap(TKQPixelFormatSet AllowedFormats);
  void ApplyDefaultDPI() { ApplyDefaultDPI(*fParams); }
  static void ApplyDefaultDPI(TIOParamsVals& Params);
  // Square pixels after a load with AutoAdjustDPI.
  void AdjustDPI();
  // Refreshes an attached viewer (posted from background threads).
  void Update();
  // A progress record over the internal progress handler and the abort flag.
  TProgressRec MakeProgress();
  bool InjectJpegFile(const std::string& FileName, bool EXIF);
  // Opened first thing by every load: the outermost load of a component on
  // a thread sends the one finish notification when it ends, whichever
  // branches it went through and whether they failed or raised; a
  // DoFinishWork inside it sends nothing. A load handed to a background
  // thread is notified there instead, and one refused before any work
  // (RefuseLoad) is not notified.
  class TLoadNotice {
   public:
    explicit TLoadNotice(TPictrelIO& IO);
    ~TLoadNotice() noexcept(false);
    TLoadNotice(const TLoadNotice&) = delete;
    TLoadNotice& operator=(const TLoadNotice&) = delete;

   private:
    // Every load starts with the service reason of no earlier operation.
    TKQServiceOperation fOperation;
    TPictrelIO& fIO;
    bool fOuter;
    int fUncaught;
  };
  // The open load was refused before any work (no bitmap, no buffer,
  // content or a format number nothing reads): it ends without the finish
  // notification, unless a branch of it reached its finish step.
  void RefuseLoad();
  // Whether this call must go to a background thread.
  bool MustRunAsync() const;
  // Starts one background thread that runs Call; the caller answers at once.
  void StartThread(TKQIOMethodTypes Kind, std::function<void()> Call);

  // The pattern around one reader call (per-format loads). Reader reads the
  // image at the stream's position into the bitmap and the parameters.
  using TKQStreamReader = std::function<void(TStream& Stream, TKQBitmap& Bitmap,
                                             TIOParamsVals& Params, TProgressRec& Progress)>;
  struct TKQLoadOptions : TKQCodecLoadOptions {
    TIOFileType FileType = 0;
  };
  bool LoadFileWith(const std::string& FileName, const TKQLoadOptions& Options,
                    const TKQStreamReader& Reader);
  bool LoadStreamWith(TStream& Stream, const TKQLoadOptions& Options,
                      const TKQStreamReader& Reader);
  // The pattern around one writer call (per-format saves).
  using TKQStreamWriter = std::function<void(TStream& Stream, TKQBitmap& Bitmap,
                                             TIOParamsVals& Params, TProgressRec& Progress)>;
  void SaveFileWith(const std::string& FileName, TIOFileType FileType,
                    const TKQCodecSaveOptions& Save, const TKQStreamWriter& Writer);
  // With StreamHeaders and a HeaderTag the data is preceded by the 12-byte
  // header, patched after the writer (also after a failure when PatchOnAbort).
  void SaveStreamWith(TStream& Stream, TIOFileType FileType, const TKQCodecSaveOptions& Save,
                      const TKQStreamWriter& Writer);

  // The external read path of registry rows that are not internal.
  bool ReadThroughRow(const std::string* FileName, TStream* Stream, const TKQFileFormatInfo& Row);

 private:
  struct TAsyncState {
    mutable std::mutex Lock;
    std::condition_variable Finished;
    // Signalled when a thread parks or ends (for SuspendThreads) and when
    // the parked threads may go on.
    std::condition_variable Parked;
    std::condition_variable Resumed;
    uint64_t NextSerial = 0;
    std::vector<TKQIOThread*> Threads;
    // Operations share the bitmap and the parameters, so they take turns in
    // the order they were started.
    std::condition_variable Turn;
    uint64_t NextTicket = 0;
    uint64_t Serving = 0;
    // Operations with a lower ticket were stopped by the program's end: one that waits for
    // its turn is dropped, a running or parked one aborts at its next progress report.
    uint64_t StopBefore = 0;
  };
  // Stops the operations started so far (the end of the program).
  static void StopThreads(TAsyncState& State);
  // Whether Thread, whose state's lock is held, was stopped.
  static bool Stopped(const TAsyncState& State, const TKQIOThread& Thread) {
    return Thread.fTicket < State.StopBefore;
  }

  void OnViewBitmapChange(TObject* Sender, bool Destroying);
  void RemoveViewListener();
  void ForgetView();
  void ForgetImageControl();
  // Posts Msg to the attached viewer from one of the component's threads;
  // false when there is no viewer in a window to take it.
  bool PostToView(uint32_t Msg, uintptr_t WParam);
  // A load on one of the component's threads into an attached viewer decodes
  // here, so that the viewer never shows a half-read image; HandOver puts the
  // result in place on the user-interface thread.
  struct TPrivateLoad {
    // Free-standing: the component's own bitmap is the viewer's, not to be read here.
    TPrivateLoad() : Params(nullptr) {}
    TKQBitmap Bitmap;
    TIOParamsVals Params;
  };
  // Null when the load goes straight into the component's bitmap.
  std::unique_ptr<TPrivateLoad> BeginPrivateLoad();
  // Swaps the decoded image and parameters into the viewer and refreshes it;
  // nothing when the viewer went away meanwhile. Then runs on that thread
  // what the load changes besides them (before the resolution goes to the view).
  void HandOver(TPrivateLoad& Load, bool DPIToView, const std::function<void()>& Then = nullptr);
  bool LoadStreamBody(TStream& Stream, const TKQLoadOptions& Options, const TKQStreamReader& Reader,
                      const std::string& FileName);
  // Calls Reader on Bitmap with its alpha channel set aside; a reader that
  // delivers no picture (none replaced, or an empty one) fails the load, and
  // when it left the image alone the alpha channel goes back: the caller's
  // bitmap is as it was. Preview reads are no loads and never come here.
  void ReadPicture(TKQBitmap& Bitmap, bool FillsPrepared, const std::function<void()>& Reader);
  // The GIF load after the file or stream is open: answers the frame count.
  int32_t LoadGIFBody(TStream& Stream, const std::string& FileName);
  // ImportMetaFile naming the parameters after FileName when given.
  bool ImportMetaFileInto(TMetafile& meta, int32_t Width, int32_t Height, bool WithAlpha,
                          const std::string* FileName);
  void ComposeGIFFrames(TStream& Stream, TKQReadImageStream Read, TProgressRec& Progress,
                        int32_t& Count, TKQBitmap& Target, TIOParamsVals& Params);
  bool RefuseSave();
  // Type 26 into the attached viewer's layers; the answer of its reader.
  bool LoadLayersIntoView(TStream& Stream, const std::string& FileName);
  void ConvertTo24RGB();
  // The layout shared by PrintImage and PreviewPrintImage; page in inches.
  // Without Printing only the first page is drawn.
  void PrintImageEx(TCanvas* PrtCanvas, int32_t dpix, int32_t dpiy, double PageWidth,
                    double PageHeight, double MarginLeft, double MarginTop, double MarginRight,
                    double MarginBottom, TKQVerticalPos VerticalPos, TKQHorizontalPos HorizontalPos,
                    TKQSize Size, double SpecWidth, double SpecHeight, double GammaCorrection,
                    bool Printing);
  // The start of every save: false, with the flag set and the finish
  // notified, without a bitmap or with an empty one; else the bitmap ready
  // for the writer.
  bool PrepareSave(bool To24RGB) { return PrepareSave(TKQCodecSaveOptions{.To24RGB = To24RGB}); }
  int32_t InsertTIFFPage(TStream& Stream);
  bool PrepareSave(const TKQCodecSaveOptions& Save);
  // The parameters-only read of Format from a file (FileName) or a stream.
  // A stream load through an external row; a row without a reader fails at once.
  bool LoadStreamThroughRow(TStream& Stream, const TKQFileFormatInfo& Row);
  // The named per-format method of a built-in type, or the codec table's
  // load or save for a type that has none; loads answer success.
  bool LoadFileOfType(const std::string& FileName, TIOFileType FileType);
  bool LoadStreamOfType(TStream& Stream, TIOFileType FileType);
  void SaveFileOfType(const std::string& FileName, TIOFileType FileType);
  void SaveStreamOfType(TStream& Stream, TIOFileType FileType);
  void ParamsFromSource(const std::string* FileName, TStream* Stream, int32_t Format);
  // On a thread of the component: parks here while SuspendThreads asks it to.
  void ParkIfSuspended();
  // Holds Thread, whose Lock is held, while it is asked to park.
  static void Park(TAsyncState& State, TKQIOThread& Thread, std::unique_lock<std::mutex>& Lock);
  // Waits under Lock until Done holds; the user-interface thread keeps
  // serving the threads' synchronous calls meanwhile.
  void WaitAsync(std::unique_lock<std::mutex>& Lock, const std::function<bool()>& Done,
                 std::condition_variable& Signal);
  // The pattern's pieces for one codec row of the table.
  static TKQLoadOptions CodecLoadOptions(const TKQCodec& Codec);
  TKQStreamReader CodecReader(const TKQCodec& Codec);
  static TKQStreamWriter CodecWriter(const TKQCodec& Codec);
  // The codec's writer, or the layered one where the viewer has layers to keep.
  TKQStreamWriter SaveWriter(const TKQCodec& Codec, TIOFileType FileType);

  TBitmap* fBitmap = nullptr;
  TImage* fTImage = nullptr;
  TKQBitmap* fKQBitmap = nullptr;
  bool fKQBitmapCreated = false;
  TKQViewLink* fPictrelView = nullptr;
  void* fPictrelViewBitmapChangeHandle = nullptr;
  TColor fBackground = 0;
  bool fChangeBackground = false;
  bool fStreamHeaders = false;
  std::string fProxyAddress, fProxyUser, fProxyPassword;
  bool fAutoAdjustDPI = false;
  bool fFilteredAdjustDPI = false;
  bool fAsyncMode = false;
  // Set and read on the user-interface thread only.
  bool fEnding = false;
  TKQDitherMethod fDefaultDitherMethod = kqThreshold;
  TIOPreviewsParams fPreviewsParams;
  bool fSimplifiedParamsDialogs = true;
  TFont fPreviewFont;
  bool fPreviewFontEnabled = false;
  TKQDialogsMeasureUnit fDialogsMeasureUnit = kqduInches;
  std::shared_ptr<TAsyncState> fAsync;
  // Made with the first thread; guarded by fAsync's lock.
  std::unique_ptr<TKQWorkStop> fWorkStop;
  std::unique_ptr<TIOParamsVals> fParams;
  std::unique_ptr<TIOPrintPreviewParams> fPrintPreviewParams;
  TResampleFilter fPrintingFilterOnSubsampling = rfFastLinear;
  bool fResetPrinter = true;
  // Polled by codecs on other threads while callers may set it.
  bool fAborting = false;
  // Set by a reader that put the picture into the attached viewer's layers
  // rather than into the bitmap (a layered Photoshop load).
  bool fLoadedIntoLayers = false;
  // The documents under construction and their files.
  TKQPSDocumentRec* fPS_handle = nullptr;
  std::unique_ptr<TStream> fPS_stream;
  TKQPDFDocumentRec* fPDF_handle = nullptr;
  std::unique_ptr<TStream> fPDF_stream;
  TKQProgressEvent fOnIntProgress;
  std::unique_ptr<media::TAviReader> fAVIReader;
  std::unique_ptr<media::TAviWriter> fAVIWriter;
  // The file being written: its frames' bit count (0 until the first
  // frame fixes it), name, rate and compressor.
  int32_t fAVIWriteBits = 0;
  std::string fAVIFileName;
  std::pair<uint32_t, uint32_t> fAVIRate{25, 1};
  uint32_t fAVICodec = 0;
  std::unique_ptr<media::TMediaGraph> fOpenMediaFile;
  double fOpenMediaFileRate = 0;  // milliseconds a frame
  int64_t fOpenMediaFileMul = 0;  // position units (100 ns) a frame
  int32_t fOpenMediaFileCount = 0;
  // Freed by the operation that made them, which may outlive a later change
  // of the start-up's table.
  std::unique_ptr<TKQDirectShow, void (*)(TKQDirectShow*)> fDShow{nullptr, nullptr};
  std::unique_ptr<TKQMediaFoundationSourceReader, void (*)(TKQMediaFoundationSourceReader*)>
      fMediaFoundationSourceReader{nullptr, nullptr};
};

// The file type of an extension (with or without "."): its registry row's
// type, else 23 for "mpe", "mpg" and "mpeg", 22 for "wmv", else 0.
KQ_API int32_t FileTypeFromExtension(const std::string& Ext);
// Frames of a file: 1 for a name whose extension has a registry row (other
// than AVI); else the frame count of the file played as a media file (0
// when it cannot be).
KQ_API int32_t FileFramesCount(const std::string& FileName);

// The optional 12-byte header ahead of images in streams: a tag of up to
// four characters ("TIFF", "PCX2", "JFIF"), a zero byte, three padding
// bytes and the 32-bit length of the data that follows.
KQ_API void KQWriteStreamHeader(TStream& Stream, const char* Tag, int32_t Length);
// Reads 12 bytes; false when the stream holds fewer.
KQ_API bool KQReadStreamHeader(TStream& Stream, std::string& Tag, int32_t& Length);

// Bitmap resampled so that Params' DpiX and DpiY become equal, sized from
// Params' Width and Height (which, with the resolution, are updated). Answers
// Bitmap itself when nothing is to be done, else a new bitmap the caller
// frees: kq24RGB resampled with the default filter when Filtered, else a
// nearest-pixel copy in Bitmap's format.
KQ_API TKQBitmap* ResampleToSquarePixels(TKQBitmap* Bitmap, TIOParamsVals& Params, bool Filtered);

// Pages of a DCX file (0 when it cannot be read or is no DCX).
KQ_API int32_t DCXFileImageCount(const std::string& FileName);
