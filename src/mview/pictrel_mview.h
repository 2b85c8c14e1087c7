#pragma once

// TPictrelMView: the thumbnail viewer. It shows a list of images as a
// scrollable grid of cells (or one image at a time). Each image is a
// TKQImageInfo record; its picture lives in the image store "ILIST" and
// display-size copies made by the painter in "ICACHE".
//
// Object model, construction and the per-image accessors: pictrel_mview.cpp.
// Grid geometry, scrolling, the update step and the paint entry:
// mview_geometry.cpp. Adding, replacing and removing images:
// mview_images.cpp. The selection model: mview_selection.cpp. The text
// routines of the unit: mview_text.cpp.
//
// Threads: everything belongs to the user-interface thread except what the
// loader lock guards: the request queue, the load pool, the look-ahead list,
// every transfer of a picture into or out of the image store that can meet a
// background load, and the record list itself (structural changes take the
// lock so that a worker reading a record by index never sees it move).

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/export.h"
#include "base/version.h"
#include "core/bitmap.h"
#include "core/defs.h"
#include "core/view_types.h"
#include "core/viewer_options.h"
#include "core/virtual_image_list.h"
#include "io/pictrel_io.h"
#include "mview/animation.h"
#include "mview/icon_cache.h"
#include "mview/mview_types.h"
#include "platform/bitmap.h"
#include "platform/timer.h"
#include "view/gestures.h"
#include "view/kq_view.h"

// One image of the viewer.
struct KQ_API TKQImageInfo {
  TObject* parent = nullptr;
  TKQVirtualImageHandle image = nullptr;       // picture in "ILIST"
  TKQVirtualImageHandle cacheImage = nullptr;  // display-size copy in "ICACHE"
  int32_t X = 0, Y = 0;                        // cell top-left, grid coordinates
  int32_t row = 0, col = 0;
  TColor Background = clBtnFace;
  std::string Filename;  // may carry "::" and a frame number
  int32_t ID = -1;       // caller's identifier; -1 none
  double DTime = 0;      // frame delay, ms
  std::string TopText, BottomText, InfoText;
  TRect internalrect{0, 0, 0, 0};
  int32_t tag = 0;
  void* userPointer = nullptr;
  TKQSourceType SourceType = kqstDefault;
  bool Checked = false;
  double CreateDate = 0, EditDate = 0;  // 0: not read yet
  int64_t FileSize = 0;                 // 0: not read yet, -1: reading failed
  int32_t FileTypeIndex = 0;
};
using PKQImageInfo = TKQImageInfo*;

class TKQStarter;
class TPictrelMIO;
class TPictrelProc;
class TPictrelView;
// Ends and frees the loader thread (defined with it).
struct KQ_API TKQStarterDeleter {
  void operator()(TKQStarter* Thread) const;
};

// One background load of the viewer's pool. Tag: the image index while the
// load is wanted, -2 when abandoned, -1 when finished. Record: the image it
// loads for, null once abandoned; its result goes to that record whatever
// index it has by then. The bitmap outlives its reader (declared first,
// freed last).
struct KQ_API TKQPoolLoad {
  std::unique_ptr<TKQBitmap> Bitmap;
  std::unique_ptr<TPictrelIO> IO;
  int32_t Tag = -1;
  TKQImageInfo* Record = nullptr;
  std::string File;  // the record's file when the load started
  // Set by whoever abandons the load; the load's own thread turns it into
  // its reader's abort flag at the next progress report.
  std::atomic<bool> Abandoned{false};
};

// An animated GIF's frames as an on-demand reader composes them.
struct TKQGIFPlayback;

// A picture read for a record, with what the read said of it: a background
// load's result waiting for the user-interface thread, or a synchronous
// load's on its way to the store.
struct KQ_API TKQFinishedLoad {
  TKQImageInfo* Record = nullptr;
  // The record's file the picture was read from; empty when it came from
  // somewhere else (a stream, a file given by the caller).
  std::string File;
  std::unique_ptr<TKQBitmap> Picture;
  bool Reduced = false;  // reduced to the box already
  std::unique_ptr<TIOParamsVals> Params;
  TColor Background = 0;
  // What the picture is: the file's own (kqstDefault) or what stands for an
  // unreadable file.
  TKQSourceType SourceType = kqstDefault;
  bool Read = false;             // the file was read; false: a wrong-image picture
  int32_t OrigW = 0, OrigH = 0;  // the picture's size before any reduction
  double FrameTime = -1;         // a frame's display time (ms), -1 for none
};

// A picture handed out by GetTKQBitmap: the image it came from (null once
// that image is removed), the index it was asked for by, and whether the
// stored picture it copies was replaced or dropped since.
struct KQ_API TKQHandOut {
  TKQBitmap* Bitmap = nullptr;
  TKQImageInfo* Record = nullptr;
  int32_t TakenIndex = -1;
  bool Detached = false;
};

// The touch gestures the viewer takes: panning the view and zooming the cells.
class KQ_API TKQMViewerGestures {
 public:
  TKQMViewerGestures() {
    fPan.Inertia = true;
    fZoom.Inertia = true;
    fZoom.SnapValues = true;
    fZoom.SnapDelta = 5.0;
  }
  TKQMViewerGestures(const TKQMViewerGestures&) = delete;
  TKQMViewerGestures& operator=(const TKQMViewerGestures&) = delete;
  TKQGesturePanOptions& Pan() { return fPan; }
  TKQGestureZoomOptions& Zoom() { return fZoom; }
  bool Enabled() const { return fPan.Enabled() || fZoom.Enabled(); }

 private:
  TKQGesturePanOptions fPan;
  TKQGestureZoomOptions fZoom;
};

class KQ_API TPictrelMView : public TKQView {
 public:
  explicit TPictrelMView(TComponent* AOwner);
  ~TPictrelMView() override;

  // ============================================================ object model
  // Copies nothing.
  virtual void Assign(TObject* /*Source*/) {}
  int32_t ImageCount() const { return static_cast<int32_t>(fImageInfo.size()); }
  TKQStoreType StoreType() const { return fStoreType; }
  // kqtFastThumb also turns image caching on and gives the display filter
  // rfFastLinear when it is rfNone. Stored pictures are not changed.
  void SetStoreType(TKQStoreType Value);
  void SetBackground(TColor Value) override;

  // The current image's picture, handed out once and kept until the
  // selection changes or the picture is replaced; null without one.
  TBitmap* GetBitmap() override;
  TKQBitmap* GetKQBitmap() override;
  TKQBitmap* GetAlphaChannel() override { return nullptr; }
  bool GetHasAlphaChannel() override { return false; }
  void RemoveAlphaChannel(bool /*Merge*/) override {}

  // The listeners, then the last structural change is forgotten.
  void CallBitmapChangeEvents() override;
  int32_t GetLastOp() const { return fLastImOp; }
  int32_t GetLastOpIdx() const { return fLastImIdx; }
  int32_t GetLastOpP1() const { return fLastImP1; }
  const TKQArrayOfInteger& GetLastOpGroup() const { return fLastImGroup; }

  // The stores (tests and the painter).
  TKQVirtualImageList* ImageList() const { return fImageList.get(); }
  TKQVirtualImageList* CacheList() const { return fCacheList.get(); }
  TKQBitmap* BackBuffer() const { return fBackBuffer.get(); }
  // The record of an image; null outside the list.
  TKQImageInfo* ImageInfo(int32_t idx) const;

  // ------------------------------------------------------------ per image
  // Outside 0..ImageCount-1 reads give 0 or "" and writes do nothing.
  int32_t ImageWidth(int32_t idx);
  int32_t ImageHeight(int32_t idx);
  int32_t ImageOriginalWidth(int32_t idx);
  int32_t ImageOriginalHeight(int32_t idx);
  void SetImageOriginalWidth(int32_t idx, int32_t v);
  void SetImageOriginalHeight(int32_t idx, int32_t v);
  int32_t ImageBitCount(int32_t idx);
  int32_t ImageX(int32_t idx) const;
  int32_t ImageY(int32_t idx) const;
  int32_t ImageRow(int32_t idx) const;
  int32_t ImageCol(int32_t idx) const;
  std::string ImageFileName(int32_t idx) const;
  // Also makes the image file-based (ID -1).
  void SetImageFileName(int32_t idx, const std::string& v);
  std::string ImageTopText(int32_t idx) const;
  // Widens UpperGap to fit the text; never narrows it.
  void SetImageTopText(int32_t idx, const std::string& v);
  std::string ImageBottomText(int32_t idx) const;
  // Widens BottomGap to fit the text; never narrows it.
  void SetImageBottomText(int32_t idx, const std::string& v);
  std::string ImageInfoText(int32_t idx) const;
  void SetImageInfoText(int32_t idx, const std::string& v);
  TColor ImageBackground(int32_t idx) const;
  void SetImageBackground(int32_t idx, TColor v);
  double ImageDelayTime(int32_t idx) const;
  void SetImageDelayTime(int32_t idx, double v);
  int32_t ImageID(int32_t idx) const;
  void SetImageID(int32_t idx, int32_t v);
  int32_t ImageTag(int32_t idx) const;
  void SetImageTag(int32_t idx, int32_t v);
  // File details are read once on first use (a missing file: size -1, dates 0).
  double ImageCreateDate(int32_t idx);
  void SetImageCreateDate(int32_t idx, double v);
  double ImageEditDate(int32_t idx);
  void SetImageEditDate(int32_t idx, double v);
  int64_t ImageFileSize(int32_t idx);
  void SetImageFileSize(int32_t idx, int64_t v);
  TKQSourceType ImageSourceType(int32_t idx) const;
  // The shell's type name of the image's file; empty without one.
  std::string ImageFileTypeName(int32_t idx) const;
  TKQPictrelMViewIconSize IconSize() const { return fIconSize; }
  void SetIconSize(TKQPictrelMViewIconSize v) {
    if (v == fIconSize) return;
    fIconSize = v;
    ClearThumbnailCaches();
    Update();
  }
  // kqstFolderIcon for a folder entry, kqstFileIcon for a name that no
  // registered reader takes, else kqstDefault.
  TKQSourceType ExpectedSourceType(int32_t idx) const;

  // ============================================================ geometry (mview_geometry.cpp)
  // Cell size with zoom; the width includes the text block of the
  // flat-and-wide style.
  int32_t ThumbWidth() const;
  int32_t ThumbHeight() const;
  // Sizes at zoom 100; below 1 counts as 1. Drop the cached thumbnails.
  void SetThumbWidth(int32_t v);
  void SetThumbHeight(int32_t v);
  void SetThumbnailSize(int32_t Width, int32_t Height);
  double Zoom() const { return fZoom; }
  // Keeps the grid point at the top-left; a value at or below 0 is refused.
  void SetZoom(double z);
  int32_t HorizBorder() const { return fHorizBorder; }
  int32_t VertBorder() const { return fVertBorder; }
  void SetHorizBorder(int32_t v);
  void SetVertBorder(int32_t v);
  TScrollStyle ScrollBars() const { return fScrollBars; }
  virtual void SetScrollBars(TScrollStyle Value);
  bool FlatScrollBars() const { return fFlatScrollBars; }
  bool ScrollBarsAlwaysVisible() const { return fScrollBarsAlwaysVisible; }
  void SetScrollBarsAlwaysVisible(bool v);
  int32_t ViewX() const { return fViewX; }
  int32_t ViewY() const { return fViewY; }
  void SetViewX(int32_t v);
  void SetViewY(int32_t v);
  void SetViewXY(int32_t x, int32_t y);
  int32_t MaximumViewX();
  int32_t MaximumViewY();
  int32_t VirtualWidth() const { return fVWidth; }
  int32_t VirtualHeight() const { return fVHeight; }
  TKQScrollBarParams& VScrollBarParams() { return *fVScrollBarParams; }
  TKQScrollBarParams& HScrollBarParams() { return *fHScrollBarParams; }
  TKQMouseWheelParams& MouseWheelParams() { return *fMouseWheelParams; }

  // -1 as many columns as fit, 0 one row, n > 0 n columns.
  int32_t GridWidth() const { return fGridWidth; }
  void SetGridWidth(int32_t v);
  int32_t CurrentGridWidth() const { return fCurrentGridWidth; }
  TKQMDisplayMode DisplayMode() const { return fDisplayMode; }
  void SetDisplayMode(TKQMDisplayMode v);
  bool IsRightToLeftGrid();
  int32_t CalcGridWidth();
  int32_t CalcGridHeight();
  int32_t CenteringOffsetX();
  int32_t CenteringOffsetY();

  void Update() override;
  void UpdateEx(bool bUpdateCache, bool bRespositionSelection);
  void UpdateCoords();
  int32_t ImageAtPos(int32_t x, int32_t y, bool checkBounds);
  int32_t ImageAtPosEx(int32_t x, int32_t y, bool checkBounds, bool ViewRelative);
  int32_t ImageAtPosNotify(int32_t x, int32_t y, bool checkBounds, bool ViewRelative);
  int32_t ImageAtGridPos(int32_t row, int32_t col);
  int32_t InsertingPoint(int32_t x, int32_t y);
  // Scrolls the current image into view.
  void ScrollToSelected();
  virtual void PaintToCanvas(TCanvas* DestCanvas);
  // Draws the view into a kq24RGB bitmap of the client size: the
  // background, then every visible cell, requesting or loading pictures,
  // caching reduced thumbnails and releasing far-away full images.
  virtual void PaintTo(TKQBitmap* Dest);
  void PaintBackground(TKQBitmap* Dest);
  // Paints (x, y, w, h) of Dest with the image view's background painter.
  void PaintStyledRect(TKQBitmap* Dest, TKQBackgroundStyle Style, TColor Color, int32_t x,
                       int32_t y, int32_t w, int32_t h, TBitmap* WallPaper);
  // A copy of the image of idx with its own annotations drawn on it, or
  // null when there is nothing to draw or AnnotationsVisible is off.
  std::unique_ptr<TKQBitmap> AnnotatedCopy(int32_t idx, TKQBitmap* Image);
  // One cell, under the loader lock.
  void PaintCell(TKQBitmap* Dest, int32_t idx, bool Selected);
  // The image has a full picture or a cached thumbnail.
  bool HasPicture(int32_t idx) const;
  // A "$KQM_...$" macro (any case) replaced by its value for image idx;
  // any other text unchanged.
  std::string ExpandTextMacro(const std::string& Text, int32_t idx);
  // The text of idx at Position as a cell shows it: macros expanded, then
  // OnGetText.
  std::string ShownText(int32_t idx, TKQMTextPos Position);
  virtual void DoViewChange(int32_t Change);
  int32_t GetTextBlockWidth();

  // ============================================================ locks
  void LockPaint() override { ++fLockPaint; }
  int32_t UnLockPaint() override;
  int32_t NPUnLockPaint() override;
  int32_t LockPaintCount() const { return fLockPaint; }
  virtual void LockUpdate() { ++fLockUpdate; }
  virtual int32_t UnLockUpdate();
  int32_t UnLockUpdateEx();
  int32_t LockUpdateCount() const { return fLockUpdate; }

  // ============================================================ images (mview_images.cpp)
  void InsertImageEx(int32_t Idx, TKQMSelectMode SelectMode);
  void InsertImage(int32_t Idx);
  void InsertImage(int32_t Idx, TKQBitmap* Bitmap);
  void InsertImage(int32_t Idx, TBitmap* Bitmap);
  void InsertImage(int32_t Idx, int32_t Width, int32_t Height, TKQPixelFormat PixelFormat);
  int32_t AppendImage();
  int32_t AppendImage(TKQBitmap* Bitmap);
  int32_t AppendImage(TBitmap* Bitmap);
  int32_t AppendImage(int32_t Width, int32_t Height, TKQPixelFormat PixelFormat);
  int32_t AppendImage2(int32_t Width, int32_t Height, TKQPixelFormat PixelFormat);
  // A file name is read at once; a frame name ("file::3") only names the
  // image, which is read when it is shown.
  void InsertImage(int32_t Idx, const std::string& FileName);
  int32_t AppendImage(const std::string& FileName);
  // The image named FileName, read now unless LoadOnDemand, with the three
  // default texts (the file name itself for kqdtFilename, a macro for the
  // others); selected when bSelectIt, else only when none is current.
  void InsertImage(int32_t Idx, const std::string& FileName, bool LoadOnDemand,
                   TKQPictrelMViewDefaultText DefaultTopText,
                   TKQPictrelMViewDefaultText DefaultInfoText,
                   TKQPictrelMViewDefaultText DefaultBottomText, bool bSelectIt);
  int32_t AppendImage(const std::string& FileName, bool LoadOnDemand,
                      TKQPictrelMViewDefaultText DefaultTopText,
                      TKQPictrelMViewDefaultText DefaultInfoText,
                      TKQPictrelMViewDefaultText DefaultBottomText, bool bSelectIt);
  // Cells of cellWidth x cellHeight, row by row; answers how many were appended.
  int32_t AppendSplit(TKQBitmap* SourceGrid, int32_t cellWidth, int32_t cellHeight,
                      int32_t maxCount);

  // Stores a picture (reduced to the thumbnail box in kqtThumb), no repaint.
  void SetKQBitmapEx(int32_t idx, TKQBaseBitmap* srcImage);
  void SetKQBitmap(int32_t idx, TKQBaseBitmap* srcImage);
  void SetImageEx(int32_t idx, TBitmap* srcImage);
  void SetImage(int32_t idx, TBitmap* srcImage);
  void SetImage(int32_t idx, int32_t width, int32_t height, TKQPixelFormat PixelFormat);
  // The inclusive rectangle at full size, whatever the store type.
  void SetImageRect(int32_t idx, TBitmap* srcImage, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void SetImageRect(int32_t idx, TKQBitmap* srcImage, int32_t x1, int32_t y1, int32_t x2,
                    int32_t y2);

  bool RemoveImage(int32_t idx, bool keepSelection);
  void DeleteImage(int32_t idx);
  void DeleteSelectedImages();
  void RemoveAllImages();

  // ------------------------------------------------------------ pictures under the loader lock
  // Indexes are not range-checked: outside the list they throw std::out_of_range.
  void CopyToKQBitmap(int32_t idx, TKQBitmap* Dest);
  TBitmap* GetBitmap(int32_t idx);
  // Every hand-out is matched by ReleaseBitmap, by the index it was taken
  // with or by the bitmap itself, whatever became of its image meanwhile
  // (replaced, moved, deleted, cleared). With saveChanges the bitmap is
  // stored into the image it came from while that image exists; False when
  // it is gone (the changes are dropped) or nothing was handed out.
  TKQBitmap* GetTKQBitmap(int32_t idx);
  bool ReleaseBitmap(int32_t idx, bool saveChanges);
  bool ReleaseBitmap(TKQBitmap* bitmap, bool saveChanges);
  // Gives back a picture of GetTKQBitmap unchanged.
  void GiveBackBitmap(TKQBitmap* bitmap);
  // Pictures handed out and not given back yet.
  int32_t HandOutCount() const;
  // Drops the image's cached thumbnail.
  void ClearImageCache(int32_t idx);
  void ClearThumbnailCaches();

  // ------------------------------------------------------------ loading (mview_loading.cpp)
  // Queues the image for a background load (pos -1: at the end); False for
  // frames, folders, images without a source and identifier images.
  bool RequestImageLoad(int32_t idx, int32_t pos = -1);
  // The index leaves the queue and the look-ahead list; a load of it is abandoned.
  void CancelImageLoad(int32_t idx);
  int32_t FindLoadRequest(int32_t idx);
  int32_t JobsWaiting();
  int32_t JobsRunning();
  // Abandons every queued and running load; returns within about a second.
  virtual void AbortImageLoading();
  // Reads the picture now, on this thread; False when a wrong-image
  // picture was stored instead.
  bool LoadImageNow(int32_t idx);
  // The reader kept open for the file of a frame name ("file::n"), created
  // and kept on first use; Frame takes n (0 when it is not a number).
  // Callers hold the loader lock while they use it.
  TPictrelIO* GetOnDemandReader(const std::string& FrameName, int32_t& Frame);
  // Frame Frame of the reader's file into its attached bitmap: video files
  // through the media layer (the file stays open for the next frame), other
  // files by page number. Delay: the frame's display time in milliseconds,
  // 0 for formats that have none.
  void LoadOnDemandFrame(TPictrelIO* Reader, int32_t Frame, double& Delay);
  // Frees every kept reader.
  void FreeOnDemandReaders();
  // A temporary file that images name (frames of a stream kept in a file):
  // deleted by Clear and when the viewer goes.
  void KeepTemporaryFile(const std::string& FileName);
  // One of those no image names any more (a refused load's): deleted now.
  void DeleteKeptFile(const std::string& FileName);
  // Frame of the animated GIF File composed on its screen into the
  // reader's bitmap, from the frames composed before it when they lead to
  // it (else from the first); Delay its display time (ms).
  void ComposeGIFFrame(TPictrelIO* Reader, const std::string& File, int32_t Frame, double& Delay);
  int32_t OnDemandReadersCount() const;
  // What an animation may keep: whole screens composed when it loads, and
  // of frames kept in their file the screens shown (composed again when
  // they were dropped) with the keyframes their player keeps. Bytes set
  // here (0, the default: 384 MB), never more than an eighth of what the
  // process can still hold in memory and the temporary folder together.
  int64_t MaxAnimationBytes() const { return fMaxAnimationBytes; }
  void SetMaxAnimationBytes(int64_t v) { fMaxAnimationBytes = std::max<int64_t>(v, 0); }
  int64_t AnimationBudget() const;
  // The picture of an image that cannot be read.
  virtual void BuildWrongImage(TKQBitmap* Bitmap, int32_t idx, TKQSourceType& s);
  bool HasImageSource(const TKQImageInfo& r) const;
  // The cell of the image meets the client area (user-interface thread).
  bool IsVisible(int32_t idx);
  // The images the painter loads ahead of the visible ones.
  void SetLookAheadList(const std::vector<int32_t>& List);
  int32_t ThreadPoolSize() const { return fThreadPoolSize; }
  void SetThreadPoolSize(int32_t v) { fThreadPoolSize = v; }
  int32_t LookAhead() const { return fLookAhead; }
  void SetLookAhead(int32_t v) { fLookAhead = v; }
  int32_t MaintainInvisibleImages() const { return fMaintainInvisibleImages; }
  void SetMaintainInvisibleImages(int32_t v) { fMaintainInvisibleImages = v; }
  bool EnableLoadEXIFThumbnails() const { return fEnableLoadEXIFThumbnails; }
  void SetEnableLoadEXIFThumbnails(bool v) { fEnableLoadEXIFThumbnails = v; }
  bool EnableAdjustOrientation() const { return fEnableAdjustOrientation; }
  void SetEnableAdjustOrientation(bool v) { fEnableAdjustOrientation = v; }
  TKQCachedIconList* IconList() const { return fIconList.get(); }
  // Built-in icons: a readable file of an unknown format, a missing file.
  TKQBitmap* DefaultFileIcon();
  TKQBitmap* MissingFileIcon();
  // Most pictures, in (user-interface thread) or out of the loader, at once.
  int32_t MaxLoadsSeen() const { return fMaxLoadsSeen; }
  // Background loads whose result may still reach an image: running and
  // not abandoned, or finished and waiting for the user-interface thread.
  int32_t LoadsUnderWay();

  // ============================================================ selection (mview_selection.cpp)
  int32_t SelectedImage() const { return fSelectedItem; }
  void SetSelectedImage(int32_t v);
  void SelectInternal(int32_t idx);
  void DeselectAll();
  void DeSelect();
  bool IsSelected(int32_t idx) const;
  bool EnableMultiSelect() const { return fEnableMultiSelect; }
  void SetEnableMultiSelect(bool v);
  bool MultiSelecting() const { return fMultiSelecting; }
  void SetMultiSelecting(bool v) { fMultiSelecting = v; }
  TKQMultiSelectionOptions MultiSelectionOptions() const { return fMultiSelectionOptions; }
  void SetMultiSelectionOptions(TKQMultiSelectionOptions v) { fMultiSelectionOptions = v; }
  int32_t MultiSelectedImagesCount() const {
    return static_cast<int32_t>(fMultiSelectedImages.size());
  }
  int32_t MultiSelectedImages(int32_t i) const;
  const TKQArrayOfInteger& MultiSelectedImagesList() const { return fMultiSelectedImages; }
  void MultiSelectSortList();
  // Every image (with multi-selection enabled); the last one current.
  void SelectAll();
  // The images selected in a viewer of as many images, as one multi-selection.
  void CopySelection(TPictrelMView* SourceMView);
  bool SelectedImageAlwaysVisible() const { return fSelectedImageAlwaysVisible; }
  void SetSelectedImageAlwaysVisible(bool v);
  // Whether the selection frame is drawn smoothed; a change updates.
  bool SelectionAntialiased() const { return fSelectionAntialiased; }
  void SetSelectionAntialiased(bool v);
  virtual void DoImageSelect(int32_t idx);
  virtual void DoImageDeselect(int32_t idx);
  // idx joins the selection as the current image (it stays alone without
  // multi-selection); always updates.
  void SelectImage(int32_t idx);
  // idx leaves the selection; always updates.
  void UnSelectImage(int32_t idx);
  void ToggleSelectImage(int32_t idx);
  // A batch: selections collect in the list without a current image or
  // select events; its end makes the last listed image current.
  void BeginSelectImages();
  void EndSelectImages();
  // The selection a click at client point (x, y) with these modifiers makes.
  void SelectAtPos(int32_t x, int32_t y, TShiftState Shift);
  // OnSelectionChanging's answer; True without a handler or while destroying.
  bool DoSelectionChanging();
  void DoAfterEvent(TKQAfterEvent Event);

  // ============================================================ mouse (mview_mouse.cpp)
  TKQMMouseInteract MouseInteract() const { return fMouseInteract; }
  virtual void SetMouseInteract(TKQMMouseInteract v) { fMouseInteract = v; }
  bool TrackMouseSelection() const { return fTrackMouseSelection; }
  void SetTrackMouseSelection(bool v) { fTrackMouseSelection = v; }
  bool CheckThumbBoundsOnSelect() const { return fCheckThumbBoundsOnSelect; }
  void SetCheckThumbBoundsOnSelect(bool v) { fCheckThumbBoundsOnSelect = v; }
  bool ShowThumbnailHint() const { return fShowThumbnailHint; }
  void SetShowThumbnailHint(bool v) { fShowThumbnailHint = v; }
  // The hint describing image idx; empty for an image without a file name.
  void BuildThumbnailHint(int32_t idx, std::string& Text);
  // A rubber band is being dragged (drawn while TrackMouseSelection).
  bool RubberBandShown() const { return fRubberBand; }

  // ============================================================ check boxes (mview_checkboxes.cpp)
  TKQMCheckboxType Checkboxes() const { return fCheckboxes; }
  void SetCheckboxes(TKQMCheckboxType v);
  TKQMCheckboxPos CheckboxPos() const { return fCheckboxPos; }
  void SetCheckboxPos(TKQMCheckboxPos v);
  bool ImageChecked(int32_t idx) const;
  void SetImageChecked(int32_t idx, bool v);
  int32_t CheckedCount();
  void CheckAll();
  void UncheckAll();
  // Margins of the box in its cell corner; a custom picture replaces the
  // built-in one, null brings the built-in one back.
  void SetCheckboxParams(int32_t iHorzMargin, int32_t iVertMargin, TBitmap* CustomCheckedImage,
                         TBitmap* CustomUncheckedImage);
  // The box of a cell (X, Y, X + TW, Y + TH); Client: moved by the view offset.
  TRect CheckboxRect(const TRect& Cell, bool Client);
  void DrawCheckbox(TCanvas* Canvas, int32_t idx, bool Client, bool Hover, const TRect& Cell);
  void RedrawCheckbox(TCanvas* Canvas, int32_t idx, bool Hover);
  // The image whose box holds client point (x, y); -1 none.
  int32_t CheckboxAtPos(int32_t x, int32_t y);
  void ClickCheckboxAtPos(int32_t x, int32_t y);
  TKQCheckboxClickEvent OnCheckboxClick;

  // ============================================================ keyboard, focus, gestures
  // (mview_keyboard.cpp)
  TKQMKeyInteract KeyInteract() const { return fKeyInteract; }
  virtual void SetKeyInteract(TKQMKeyInteract v) { fKeyInteract = v; }
  // Moves the current image and scrolls it into view.
  void SelectSeek(TKQSeek pos);
  // 2: the cell is wholly in the client area, 1: partly, 0: not at all or no such image.
  int32_t GetImageVisibility(int32_t idx);
  TKQMViewerGestures& Gestures() { return *fGestures; }
  // 100 when Value lies within the zoom gesture's snapping distance of it.
  double SnapZoom(double Value);
  virtual void DoPictrelGesture(const TKQGestureInfo& Info, bool& Handled);
  TKQPictrelGestureEvent OnPictrelGesture;

  // ============================================================ dragging (mview_dragging.cpp)
  // Starts the framework's drag from the viewer and scrolls the view while
  // the cursor rests near an edge.
  void KQBeginDrag(bool Immediate, int32_t Threshold);
  void KQEndDrag();
  TTimer* DragScrollTimer() const { return fDragScrollTimer; }

  // ============================================================ playing (mview_playing.cpp)
  // Starting leaves the grid for mdSingle and drops the selection; stopping
  // through the property brings back the display mode and current image of
  // the start. Frames follow on window timer 1, each shown for its DTime.
  bool Playing() const { return fPlaying; }
  void SetPlaying(bool v);
  bool PlayLoop() const { return fPlayLoop; }
  void SetPlayLoop(bool v) { fPlayLoop = v; }
  // One step of playing: shows the visible frame and arms the timer for the next.
  void PlayStep();
  // The frame shown in mdSingle; a value outside the list is ignored. With a
  // transition effect the change runs through the viewer's engine.
  void SetVisibleFrame(int32_t v);
  TKQTransitionType TransitionEffect() const { return fTransitionEffect; }
  void SetTransitionEffect(TKQTransitionType v) { fTransitionEffect = v; }
  int32_t TransitionDuration() const { return fTransitionDuration; }
  void SetTransitionDuration(int32_t v) { fTransitionDuration = v; }
  bool TransitionRunning() const { return fTransition && fTransition->Running(); }
  // The engine of frame transitions (created on first use).
  TKQTransitionEffects* Transition();
  // The visible frame (mdSingle) or the current image moves; -1 without images.
  int32_t Seek(TKQIOSeekDestination Destination);
  void CenterSelected();
  void CenterFrame();
  // The view's top-left at (x, y) of image idx's cell.
  void DisplayImageAt(int32_t idx, int32_t x, int32_t y);
  TKQPlayFrameEvent OnPlayFrame;

  // ------------------------------------------------------------ transition frames
  // (mview_transition_frames.cpp) iFrameCount frames of Effect inserted at
  // Idx, between images Idx - 1 and Idx: they stop short of both; at 0 they
  // start from a blank of BackgroundColor (-1: Background) and at the end
  // they end on one; pan and zoom frames include both ends. Negative sizes
  // take the pictures' own. EKQException "Invalid Index" (Idx outside
  // 0..ImageCount, or no images), "Invalid index for kqttPanZoom" (Idx 0),
  // "Invalid frame count for kqttPanZoom" (fewer than 2), before anything
  // changes; errors of the engine pass on after the paint lock is released.
  void InsertTransitionFrames(int32_t Idx, int32_t iFrameCount, TKQTransitionType Effect,
                              int32_t iWidth, int32_t iHeight, TColor BackgroundColor,
                              TResampleFilter ResamplingFilter);
  void InsertTransitionFramesEx(int32_t Idx, int32_t iFrameCount, TKQTransitionType Effect,
                                const TRect& StartRect, const TRect& EndRect,
                                bool RectMaintainAspectRatio, int32_t iWidth, int32_t iHeight,
                                bool bStretchSmall, TColor BackgroundColor,
                                TResampleFilter ResamplingFilter, int32_t Smoothing,
                                TKQTransitionTiming Timing);

  // ============================================================ animated display
  // (mview_animation.cpp) The viewer takes ownership (null removes the one installed): the
  // animation draws the view instead of the grid, repainted every 10 ms
  // while it needs a refresh, and follows the images, the client size and
  // the current image.
  TKQAnimation* Animation() const { return fAnimation.get(); }
  void SetAnimation(TKQAnimation* Value);
  // The caption of an image in the animation (default: its file's display name).
  TKQAnimationTextEvent OnAnimationText;
  // What the key-down handler does with a key while an animation is
  // installed (never while playing): Left and Up make the previous image
  // current, Right and Down the next; true when an animation took the key.
  bool AnimationKeyDown(uint16_t Key);

  // ============================================================ appearance used by the layout
  TKQMStyle Style() const { return fStyle; }
  void SetStyle(TKQMStyle v);
  int32_t TextBlockWidth() const { return fTextBlockWidth; }
  void SetTextBlockWidth(int32_t v);
  int32_t TextMargin() const { return fTextMargin; }
  void SetTextMargin(int32_t v);
  int32_t UpperGap() const { return fUpperGap; }
  int32_t BottomGap() const { return fBottomGap; }
  void SetUpperGap(int32_t v);
  void SetBottomGap(int32_t v);
  int32_t SideGap() const { return fSideGap; }
  void SetSideGap(int32_t v);
  TKQMThumbnailOptionsEx ThumbnailOptionsEx() const { return fThumbnailOptionsEx; }
  void SetThumbnailOptionsEx(TKQMThumbnailOptionsEx v) { fThumbnailOptionsEx = v; }
  TResampleFilter ThumbnailResampleFilter() const { return fThumbnailResampleFilter; }
  void SetThumbnailResampleFilter(TResampleFilter v) { fThumbnailResampleFilter = v; }
  TResampleFilter ThumbnailDisplayFilter() const { return fThumbnailDisplayFilter; }
  void SetThumbnailDisplayFilter(TResampleFilter v) { fThumbnailDisplayFilter = v; }
  int32_t ThumbnailClipping() const { return fThumbnailClipping; }
  void SetThumbnailClipping(int32_t v);
  bool EnableImageCaching() const { return fEnableImageCaching; }
  void SetEnableImageCaching(bool v);
  int32_t ImageCacheSize() const { return fImageCacheSize; }
  void SetImageCacheSize(int32_t v);
  bool ImageCacheUseDisk() const { return fImageCacheUseDisk; }
  TFont* TopTextFont() const { return fTopTextFont.get(); }
  TFont* BottomTextFont() const { return fBottomTextFont.get(); }
  TFont* InfoTextFont() const { return fInfoTextFont.get(); }
  TKQVSoftShadow& SoftShadow() { return *fSoftShadow; }
  // Cell appearance read by the painter; setters that change the look update.
  TColor ThumbnailsBackground() const { return fThumbnailsBackground; }
  void SetThumbnailsBackground(TColor v) { fThumbnailsBackground = v; }
  TColor ThumbnailsBackgroundSelected() const { return fThumbnailsBackgroundSelected; }
  void SetThumbnailsBackgroundSelected(TColor v) { fThumbnailsBackgroundSelected = v; }
  int32_t ThumbnailsBorderWidth() const { return fThumbnailsBorderWidth; }
  void SetThumbnailsBorderWidth(int32_t v);
  TColor ThumbnailsBorderColor() const { return fThumbnailsBorderColor; }
  void SetThumbnailsBorderColor(TColor v);
  bool ThumbnailsInternalBorder() const { return fThumbnailsInternalBorder; }
  void SetThumbnailsInternalBorder(bool v);
  TColor ThumbnailsInternalBorderColor() const { return fThumbnailsInternalBorderColor; }
  void SetThumbnailsInternalBorderColor(TColor v);
  bool VisibleSelection() const { return fVisibleSelection; }
  void SetVisibleSelection(bool v);
  int32_t SelectionWidth() const { return fSelectionWidth; }
  void SetSelectionWidth(int32_t v);
  int32_t SelectionWidthNoFocus() const { return fSelectionWidthNoFocus; }
  void SetSelectionWidthNoFocus(int32_t v);
  TColor SelectionColor() const { return fSelectionColor; }
  void SetSelectionColor(TColor v);
  bool DrawImageBackground() const { return fDrawImageBackground; }
  void SetDrawImageBackground(bool v);
  bool FillThumbnail() const { return fFillThumbnail; }
  void SetFillThumbnail(bool v);
  bool EnableAlphaChannel() const { return fEnableAlphaChannel; }
  void SetEnableAlphaChannel(bool v);
  bool ShowText() const { return fShowText; }
  void SetShowText(bool v);
  bool RemoveCorrupted() const { return fRemoveCorrupted; }
  void SetRemoveCorrupted(bool v);
  void SetFlatScrollBars(bool v);
  // A change removes every image: the stores are made anew on disk or in memory.
  void SetImageCacheUseDisk(bool v);
  bool EnableResamplingOnMinor() const {
    return fThumbnailOptionsEx.Contains(kqtxStretchSmallImages);
  }
  void SetEnableResamplingOnMinor(bool v);
  int32_t ThumbsRounded() const { return fThumbsRounded; }
  void SetThumbsRounded(int32_t v) { fThumbsRounded = v; }
  bool ModernStyling() const { return fModernStyling; }
  // Frame pictures drawn behind every cell when both are set; the picture
  // then goes into ThumbnailFrameRect of the frame.
  TKQBitmap* ThumbnailFrame() const { return fThumbnailFrame.get(); }
  TKQBitmap* ThumbnailFrameSelected() const { return fThumbnailFrameSelected.get(); }
  TRect ThumbnailFrameRect() const { return fThumbnailFrameRect; }
  // Plain settings: the viewer keeps copies (null removes the frame).
  void SetThumbnailFrame(TKQBitmap* v) {
    fThumbnailFrame = v ? std::make_unique<TKQBitmap>(v) : nullptr;
  }
  void SetThumbnailFrameSelected(TKQBitmap* v) {
    fThumbnailFrameSelected = v ? std::make_unique<TKQBitmap>(v) : nullptr;
  }
  void SetThumbnailFrameRect(const TRect& v) { fThumbnailFrameRect = v; }
  void SetChessboardStyle(int32_t Size, TBrushStyle BrushStyle) {
    fChessboardSize = Size;
    fChessboardBrushStyle = BrushStyle;
  }
  // How the area behind the cells is painted in Background.
  TKQBackgroundStyle BackgroundStyle() const { return fBackgroundStyle; }
  void SetBackgroundStyle(TKQBackgroundStyle Value);
  // How a filled cell's background is painted in its cell colour.
  TKQBackgroundStyle ThumbnailsBackgroundStyle() const { return fThumbnailsBackgroundStyle; }
  void SetThumbnailsBackgroundStyle(TKQBackgroundStyle Value);
  // The second colour of the gradient styles, behind the cells and in them.
  TColor GradientEndColor() const { return fGradientEndColor; }
  void SetGradientEndColor(TColor Value);
  // A picture drawn over the background behind the cells; setting takes a
  // copy (null empties it).
  TPicture* WallPaper() const { return fWallPaper.get(); }
  void SetWallPaper(const TPicture* Value);
  TKQWallPaperStyle WallPaperStyle() const { return fWallPaperStyle; }
  void SetWallPaperStyle(TKQWallPaperStyle Value);
  // Whether thumbnails show the image's own annotations, drawn before the
  // image is reduced (not for kqtThumb, which keeps no full image).
  bool AnnotationsVisible() const { return fAnnotationsVisible; }
  void SetAnnotationsVisible(bool Value);
  std::string PictrelVersion() const { return PICTREL_COMPONENT_VERSION_STRING; }
  void SetPictrelVersion(const std::string&) {}

  // ============================================================ packaged looks
  // (mview_appearance.cpp) Flat cells with a soft shadow, light colours and a thin border; sizes
  // above 0 replace ThumbWidth and ThumbHeight. No repaint of its own.
  void SetModernStyling(bool bAutoGridWidth, int32_t iThumbWidth, int32_t iThumbHeight);
  // One of the preset frames, its white parts tinted with the two colours;
  // the cells take the frame's size. An index outside the list changes nothing.
  void SetPresetThumbnailFrame(int32_t PresetIndex, TColor UnSelectedColor, TColor SelectedColor);
  // Drops the image's thumbnail and redraws only its cell.
  void UpdateImage(int32_t idx);
  // Redraws the image's cell as it is.
  void RepaintImage(int32_t idx);
  // Drops the full picture and thumbnail of an image that can be read again.
  void ReloadImage(int32_t idx);
  // ============================================================ files and folders
  // (mview_files.cpp) Removes every image and makes the stores anew.
  virtual void Clear();
  // The multi-image component, created and attached on first use.
  virtual TPictrelMIO* MIO();
  // The processing component, created on first use, working on the current
  // image (image 0 becomes current when none is); its undo entries go back
  // to the image they were taken from.
  virtual TPictrelProc* Proc();
  // Reads the picture of image idx (frame SourceImageIndex); False, with the
  // wrong-image picture stored, when it cannot be read. An address is
  // downloaded first (a failed download changes nothing).
  bool SetImageFromFile(int32_t idx, const std::string& FileName, int32_t SourceImageIndex = 0);
  bool SetImageFromStream(int32_t idx, TStream* Stream, int32_t SourceImageIndex = 0);
  // Saves image idx with its parameters: by extension, or in ImageFormat.
  void GetImageToFile(int32_t idx, const std::string& FileName);
  void GetImageToStream(int32_t idx, TStream& Stream, int32_t ImageFormat);
  // Appends the folder's entries: files whose format passes and whose
  // extension is in FilterMask (when given) and not in ExcludeExtensions
  // (comma texts of extensions without the dot), folders always; at most
  // Limit (-1: no limit). Stops when the multi-image component's Aborting is set.
  void FillFromDirectory(const std::string& Directory, int32_t Limit = -1,
                         bool AllowUnknownFormats = false,
                         const std::string& ExcludeExtensions = "", bool DetectFileFormat = false,
                         const std::string& FilterMask = "", bool IncludeVideoFiles = false,
                         bool LoadOnDemand = true,
                         TKQPictrelMViewDefaultText DefaultTopText = kqdtNone,
                         TKQPictrelMViewDefaultText DefaultInfoText = kqdtNone,
                         TKQPictrelMViewDefaultText DefaultBottomText = kqdtFilename,
                         bool bShowHiddenFiles = false, bool bShowFolders = false);
  TKQImageAddEvent OnImageAdd;
  TNotifyEvent OnFinishWork;
  TKQProgressEvent OnProgress;
  // Each acquired image before it is inserted (handed to the multi-image
  // component when it is made).
  TKQAcquireBitmapEvent OnAcquireBitmap;
  // Set the handler here and on the multi-image and processing components
  // that exist; the acquire handler also on the viewer's own reader.
  virtual void SetOnProgress(TKQProgressEvent v);
  virtual void SetOnFinishWork(TNotifyEvent v);
  virtual void SetOnAcquireBitmap(TKQAcquireBitmapEvent v);
  // One empty image per frame of the file, named "file::n", read when shown.
  void LoadFromFileOnDemand(const std::string& FileName, bool Append);
  // Images whose dominant colour covers more than 1 - Tolerance of the page
  // are removed from one end (all of them when Complete); answers how many.
  int32_t RemoveBlankPages(double Tolerance, bool Complete, bool LeftToRight);
  // Appends Source's bitmap, FramesCount frames morphing it into Target's
  // bitmap and Target's bitmap. The feature lines are the layers' objects
  // (each rectangle from top-left to bottom-right, paired by drawing
  // order); frame i warps both pictures to the same shape and keeps
  // (FramesCount - i) / FramesCount of the source. Nothing unless both are
  // vector layers with the same number of objects (at least one) and
  // kq24RGB bitmaps (mview_morphing.cpp).
  void CreateMorphingSequence(TPictrelView* Source, TPictrelView* Target, int32_t FramesCount);
  void SetAllText(TKQPictrelMViewDefaultText TopText, TKQPictrelMViewDefaultText InfoText,
                  TKQPictrelMViewDefaultText BottomText);
  void PrepareSpaceFor(int32_t Width, int32_t Height, int32_t Bitcount, int32_t ImageCount);
  // Stores what background loads finished (picture and parameters) into
  // the images they were started for; user-interface thread. The viewer
  // does it when a load's wake-up message arrives and, without a window,
  // when it is asked about an image (ImageWidth, CopyToKQBitmap,
  // GetTKQBitmap, ...), so a program that runs no message loop gets its
  // pictures too.
  void ApplyFinishedLoads();
  int32_t VisibleFrame() const { return fFrame; }

  // ============================================================ order (mview_sorting.cpp)
  // Not stable; every exchange is published (last operation 4). The current
  // position stays current, whatever image it now holds.
  void Sort(TKQPictrelMViewSortCompare Compare);
  void Sort(const TKQPictrelMViewSortCompareEx& Compare);
  // Folders first (the drives folder first of them) in ascending order; equal
  // sizes, extensions, file sizes, dates and types ordered by file name.
  void Sort(TKQPictrelMViewSortBy OrderBy, bool Ascending = true, bool CaseSensitive = false);
  void ProbeLastSort(TKQPictrelMViewSortBy& OrderBy, bool& Ascending, bool& CaseSensitive) const;
  // destination at or past the end: to the end.
  void MoveImage(int32_t idx, int32_t destination);
  // The multi-selection (else the current image) as a block before beforeImage.
  void MoveSelectedImagesTo(int32_t beforeImage, bool bUseDisplayOrder);

  // ============================================================ snapshots (mview_snapshot.cpp)
  // The whole content at the stream's position; the handler writes its own
  // values after the layout values.
  void SaveSnapshotEx(TStream& Stream, bool SaveCache, bool Compressed, bool SaveParams,
                      const TKQProcessStreamEvent& GetExtraParams);
  // Replaces the content; False (the viewer left empty once the magic
  // matched) for another kind of stream, a damaged or short one. A record
  // position that names no stored picture raises the store's EKQException
  // "List index out of bounds (n)" and damaged deflate data
  // EZDecompressionError; the viewer is left empty then too.
  bool LoadSnapshotEx(TStream& Stream, const TKQProcessStreamEvent& SetExtraParams);
  virtual void SaveSnapshot(TStream& Stream, bool SaveCache, bool Compressed, bool SaveParams);
  virtual void SaveSnapshot(const std::string& FileName, bool SaveCache, bool Compressed,
                            bool SaveParams);
  virtual bool LoadSnapshot(TStream& Stream);
  virtual bool LoadSnapshot(const std::string& FileName);

  // ============================================================ events
  TViewChangeEvent OnViewChange;
  TKQImageAtPosEvent OnImageAtPos;
  TKQCreateImageEvent OnCreateImage;
  TKQDestroyImageEvent OnDestroyImage;
  TKQImageSelectEvent OnImageSelect;
  TKQImageSelectEvent OnImageDeselect;
  TKQSelectionChangingEvent OnSelectionChanging;
  TKQAfterEventEvent OnAfterEvent;
  TKQImageIDRequestEvent OnImageIDRequest;
  TKQImageIDRequestExEvent OnImageIDRequestEx;
  // Runs on the thread that builds the picture: for background loads a
  // worker holding the loader lock.
  TKQWrongImageEvent OnWrongImage;
  TKQProgressEvent OnIOProgress;
  // Fired once each time every visible cell has its picture after a paint
  // in which that was not so.
  TNotifyEvent OnAllDisplayed;
  TKQMProgressEvent OnDrawProgress;
  TKQGetTextEvent OnGetText;
  TKQGetTextExEvent OnGetTextEx;

 protected:
  void Paint() override;
  void WMSize(TMessage& Message) override;
  void WMEraseBkgnd(TMessage& Message) override;
  void WMHScroll(TMessage& Message) override;
  void WMVScroll(TMessage& Message) override;
  void WMMouseWheel(TMessage& Message) override;
  void Dispatch(TMessage& Message) override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // SetImageFromFile without restarting the animation.
  bool ReadImageFromFile(int32_t idx, const std::string& FileName, int32_t SourceImageIndex);
  // The picture of image idx from a file or a stream.
  bool LoadImageInto(int32_t idx, TStream* Stream, const std::string* FileName,
                     int32_t SourceImageIndex);
  // Image idx with its parameters handed to Save on the viewer's own reader.
  void SaveImageWith(int32_t idx, const std::function<void(TPictrelIO&)>& Save);
  // Loaded parameters of image idx into the multi-image component (user-interface thread).
  void KeepLoadedParams(int32_t idx, const TIOParamsVals& Params);
  // The one store of a loaded picture, on the user-interface thread: the
  // picture, its parameters, background, source type, original size, date
  // and frame time go to Load.Record wherever it is now. A picture read
  // from a file that is no longer the record's is dropped, and so is a
  // background result for a record that has a picture by now. Answers
  // whether it stored.
  bool StoreLoaded(TKQFinishedLoad& Load, bool Background);
  // The source type a load of the record starts from: a folder stays one.
  static TKQSourceType LoadSourceType(const TKQImageInfo& Record);
  // The index of Record in the list, -1 when it left it (under the loader lock).
  int32_t IndexOfRecord(const TKQImageInfo* Record) const;

  friend class TKQStarter;
  void StartLoaderThread();
  // Abandons all loads, frees the pool (waiting for its readers) and ends the thread.
  void StopLoaderThread();
  // One round of the loader thread; answers whether nothing is left to do.
  bool LoaderRound(TKQStarter* Thread);
  void PruneLoadPool();
  void PruneLoadRequests();
  // A pool entry for idx, its reader set up but not started.
  TPictrelIO* PrepareLoad(int32_t idx);
  void ThumbnailLoaded(TPictrelIO* io);
  void SetupLoadParams(TIOParamsVals& Params, int32_t BoxW, int32_t BoxH);
  void TrimLoadedParams(TIOParamsVals& Params);
  // What every load path keeps of a finished read for the store: whether it
  // read, the picture's size before any reduction, the trimmed parameters,
  // the background and the source type.
  void TakeReadResult(TKQFinishedLoad& Load, TPictrelIO& IO, const TKQBitmap& Loaded,
                      TKQSourceType Source);
  // Visible images and the thumbnail box as the loader sees them, taken
  // on the user-interface thread (the loader reads no geometry itself).
  void SnapshotForLoader();
  bool VisibleOrAhead(int32_t idx) const;
  // Queued requests, pool tags and look-ahead entries at or after From move
  // by Delta (an image was inserted or removed at From).
  void RenumberLoads(int32_t From, int32_t Delta);
  // Queued requests, pool tags and look-ahead entries follow images that
  // changed places (Map: old index to new index).
  void RemapLoads(const std::function<int32_t(int32_t)>& Map);
  void SwapImages(int32_t i, int32_t j);
  void SortWith(const TKQPictrelMViewSortCompareEx& Compare);
  int32_t CompareByKey(int32_t Item1, int32_t Item2);
  // The order of a sort by file name: folders first (the drives folder
  // first of them), then the names.
  static int32_t CompareByFileName(const std::string& NameA, bool FolderA, const std::string& NameB,
                                   bool FolderB, bool CaseSensitive);
  // The handed-out picture of the current image goes back before records move.
  void ReleaseSelectedBitmap();
  // Stores a picture; the caller holds the loader lock. Reduce: shrink to
  // the box first. No listener runs. What a background load still holds
  // for the image is dropped: this store is the later one.
  void StorePicture(int32_t idx, TKQBaseBitmap* src, bool Reduce, int32_t OrigW, int32_t OrigH);
  // Under the loader lock: a finished load waiting for Record is dropped and
  // a running one abandoned. Answers whether there was any.
  bool DropPendingLoads(const TKQImageInfo* Record);
  // Under the loader lock: the load is not wanted any more.
  static void AbandonLoad(TKQPoolLoad& Load);
  // Under the loader lock: deletes the stored picture of Record; pictures
  // handed out of it stay valid and become detached.
  void DeleteStoredPicture(TKQImageInfo& Record);
  // Hand-outs of a record that leaves the list keep their pictures only.
  void ForgetHandOutsOf(const TKQImageInfo* Record);
  // Gives back the hand-out at position at of fHandOuts (under the lock).
  bool ReleaseHandOut(size_t at, bool saveChanges);

  // The control is placed in a form or in a window.
  bool HasParentForm() const;
  // The recorded image, or null; no lock.
  TKQImageInfo* Info(int32_t idx) const;
  // The record at idx; std::out_of_range outside the list.
  TKQImageInfo& InfoAt(int32_t idx) const;
  void ReadFileDetails(TKQImageInfo& r);
  // A text's height in a font, on the control's canvas.
  int32_t FontTextHeight(TFont* Font, const std::string& Text);
  // Reduces src to the thumbnail box when the store type asks for it.
  // Answers the bitmap to store: src itself or a new reduced bitmap.
  std::unique_ptr<TKQBitmap> ReduceToThumbnail(TKQBaseBitmap* src, int32_t W, int32_t H);
  void StoreLastOp(TKQMLastOp Op, int32_t Idx, int32_t P1);
  void ForgetSelectedBitmap() { fSelectedBitmap = nullptr; }
  // The current image's picture was replaced: listeners fetch the new one
  // and the one handed out before is given back.
  void SelectedPictureReplaced();
  // Frees the room of Info's stored picture (it is loaded again when needed);
  // a picture handed out is in use and stays. Under the loader lock.
  bool DropStoredPicture(TKQImageInfo& Info);
  void ScrollBy(bool Horizontal, int Code, int32_t Pos);
  void SetViewAxis(bool Horizontal, int32_t v);
  // The bar of that axis (when the style has it) shows the view's position.
  void SyncScrollPos(bool Horizontal);

  // ------------------------------------------------------------ state
  bool fDestroying = false;
  std::unique_ptr<TKQBitmap> fBackBuffer;
  std::unique_ptr<TKQVirtualImageList> fImageList;
  std::unique_ptr<TKQVirtualImageList> fCacheList;
  TKQStoreType fStoreType = kqtNormal;
  int32_t fThumbWidth = 100, fThumbHeight = 100;
  double fZoom = 100.0;
  int32_t fHorizBorder = 4, fVertBorder = 4;
  int32_t fVWidth = 0, fVHeight = 0;
  TScrollStyle fScrollBars = ssBoth;
  double fRXScroll = 1.0, fRYScroll = 1.0;
  int32_t fViewX = 0, fViewY = 0;
  bool fFlatScrollBars = false;
  bool fScrollBarsAlwaysVisible = false;
  std::unique_ptr<TKQScrollBarParams> fVScrollBarParams, fHScrollBarParams;
  std::unique_ptr<TKQMouseWheelParams> fMouseWheelParams;
  TKQMDisplayMode fDisplayMode = mdGrid;
  int32_t fGridWidth = 0, fCurrentGridWidth = 0;
  int32_t fFrame = 0;
  bool fUpdating = false;
  bool fUserAction = false;
  int32_t fLockPaint = 0, fLockUpdate = 0;

  TKQMStyle fStyle = kqmsACD;
  int32_t fBottomGap = 0, fUpperGap = 0, fSideGap = 0;
  int32_t fSetUpperGap = 0, fSetBottomGap = 0;
  int32_t fTextMargin = 0, fTextBlockWidth = -1;
  bool fShowText = true;
  TKQMThumbnailOptionsEx fThumbnailOptionsEx{kqtxShowIconForUnknownFormat, kqtxShowIconWhileLoading,
                                             kqtxEnableInternalIcons, kqtxStretchSmallImages};
  TResampleFilter fThumbnailResampleFilter = rfFastLinear;
  TResampleFilter fThumbnailDisplayFilter = rfNone;
  int32_t fThumbnailClipping = 0;
  bool fEnableImageCaching = true;
  TKQPictrelMViewIconSize fIconSize = kqicStretchHD;
  int32_t fImageCacheSize = 10;
  bool fImageCacheUseDisk = true;
  std::unique_ptr<TFont> fTopTextFont, fBottomTextFont, fInfoTextFont;
  std::unique_ptr<TKQVSoftShadow> fSoftShadow;
  TColor fThumbnailsBackground = clBtnFace, fThumbnailsBackgroundSelected = clBtnFace;
  int32_t fThumbnailsBorderWidth = 0;
  TColor fThumbnailsBorderColor = clBtnFace;
  bool fThumbnailsInternalBorder = false;
  TColor fThumbnailsInternalBorderColor = 0;
  bool fVisibleSelection = true;
  int32_t fSelectionWidth = 2, fSelectionWidthNoFocus = 1;
  TColor fSelectionColor = 0xFFA0A0;
  bool fDrawImageBackground = false, fFillThumbnail = true, fEnableAlphaChannel = true;
  bool fRemoveCorrupted = false;
  bool fAllDisplayed = false;
  std::unique_ptr<TKQBitmap> fPlaceholder;
  TBrushStyle fTextBackgroundStyle = bsClear;
  TColor fTextBackgroundColor = clBtnFace;
  TKQMTruncSide fTextTruncSide = kqmtsLeft;
  TColor fSelectedFontColor = clNone;
  bool fModernStyling = false;
  int32_t fThumbsRounded = 0;
  std::unique_ptr<TKQBitmap> fThumbnailFrame, fThumbnailFrameSelected;
  TRect fThumbnailFrameRect{0, 0, 0, 0};
  TKQBackgroundStyle fBackgroundStyle = kqbsSolid;
  TKQBackgroundStyle fThumbnailsBackgroundStyle = kqbsSolid;
  TColor fGradientEndColor = 0xFF0000;
  std::unique_ptr<TPicture> fWallPaper = std::make_unique<TPicture>();
  TKQWallPaperStyle fWallPaperStyle = kqwoNormal;
  bool fAnnotationsVisible = false;
  int32_t fChessboardSize = 16;
  TBrushStyle fChessboardBrushStyle = bsSolid;

 public:
  // How cell texts are backed: a brush style (bsClear: none) in a colour.
  // Plain settings, read when cells are painted.
  TBrushStyle TextBackgroundStyle() const { return fTextBackgroundStyle; }
  void SetTextBackgroundStyle(TBrushStyle v) { fTextBackgroundStyle = v; }
  TColor TextBackgroundColor() const { return fTextBackgroundColor; }
  void SetTextBackgroundColor(TColor v) { fTextBackgroundColor = v; }
  // The same settings under the names forms stored them with.
  TBrushStyle DefaultTextBackgroundStyle() const { return fTextBackgroundStyle; }
  void SetDefaultTextBackgroundStyle(TBrushStyle v) { fTextBackgroundStyle = v; }
  TColor DefaultTextBackgroundColor() const { return fTextBackgroundColor; }
  void SetDefaultTextBackgroundColor(TColor v) { fTextBackgroundColor = v; }
  TFont* DefaultTopTextFont() const { return fTopTextFont.get(); }
  TFont* DefaultInfoTextFont() const { return fInfoTextFont.get(); }
  TFont* DefaultBottomTextFont() const { return fBottomTextFont.get(); }
  TKQMTruncSide TextTruncSide() const { return fTextTruncSide; }
  void SetTextTruncSide(TKQMTruncSide v) { fTextTruncSide = v; }
  TColor SelectedFontColor() const { return fSelectedFontColor; }
  void SetSelectedFontColor(TColor v) { fSelectedFontColor = v; }

 protected:
  // One text of a cell (cell at cx, cy of size W x H; bands B and I; text block T).
  void DrawCellText(TCanvas& Canvas, int32_t idx, bool Selected, TFont* Font, TKQMTextPos Position,
                    int32_t cx, int32_t cy, int32_t W, int32_t H, int32_t B, int32_t I, int32_t T);

  // Selection.
  int32_t fSelectedItem = -1;
  TKQBitmap* fSelectedBitmap = nullptr;
  TKQArrayOfInteger fMultiSelectedImages;
  bool fEnableMultiSelect = false;
  bool fMultiSelecting = false;
  bool fSelectInclusive = false;
  bool fSelectImages = false;
  bool fChangedSel = false;
  TKQMultiSelectionOptions fMultiSelectionOptions;
  int32_t fPriorHSIDX = 0;
  bool fSelectedImageAlwaysVisible = true;
  bool fSelectionAntialiased = true;
  int32_t fCheckedCount = -1;

  // Playing.
  bool fPlaying = false;
  bool fPlayLoop = true;
  bool fPlayStepping = false;
  uintptr_t fPlayTimer = 0;
  TKQMDisplayMode fPlayRestoreMode = mdGrid;
  int32_t fPlayRestoreImage = -1;
  TKQTransitionType fTransitionEffect = kqttNone;
  int32_t fTransitionDuration = 1000;
  // Owned; a run still going when the viewer ends only gives back a paint lock.
  std::unique_ptr<TKQTransitionEffects> fTransition;
  void WMTimer(TMessage& Message) override;
  // The view as painted now into a 24-bit framework bitmap of its own size.
  void PaintShot(TBitmap* Shot);
  std::unique_ptr<TKQAnimation> fAnimation;
  TTimer* fAnimationTimer = nullptr;      // owned as a component
  bool fAnimationDraggingSlider = false;  // a press on the animation's slider is being dragged
  // The left press while an animation is installed: the image under it or the scroll bar.
  void AnimationMouseDown(int X, int Y);
  // The hand over the slider, and the slider following a drag.
  void AnimationMouseMove(int X, int Y);
  void RestartAnimation();
  // The texts an image inserted from FileName gets.
  void SetDefaultTexts(int32_t idx, const std::string& FileName, TKQPictrelMViewDefaultText Top,
                       TKQPictrelMViewDefaultText Info, TKQPictrelMViewDefaultText Bottom);
  // The animation's frame into Dest when it needs one.
  void PaintAnimation(TKQBitmap* Dest);
  void AnimationImageInfo(int32_t idx, bool isVisible, int32_t& Width, int32_t& Height,
                          std::string& text);
  // A copy of image idx's picture (read now when it has none; a blank of
  // the thumbnail size in Colour when it cannot be read).
  void CopyPictureForTransition(int32_t idx, TKQBitmap& Dest, TColor Colour);

  // Sort state; the type names of a sort by file type.
  TKQPictrelMViewSortBy fSortBy = kqsbNone;
  bool fSortAscending = true, fSortCaseSensitive = false;
  std::vector<std::string> fSortTypeNames;

  // Last structural change.
  int32_t fLastImOp = 0, fLastImIdx = 0, fLastImP1 = 0;
  TKQArrayOfInteger fLastImGroup;

  // Loading: requests, pool and look-ahead by image index, under fThreadCS.
  mutable std::recursive_mutex fThreadCS;
  // Finished background loads and pictures handed out, under fThreadCS.
  std::vector<TKQFinishedLoad> fFinishedLoads;
  std::vector<TKQHandOut> fHandOuts;
  std::vector<int32_t> fThreadRequests;
  std::vector<int32_t> fLookAheadList;
  std::vector<std::unique_ptr<TKQPoolLoad>> fThreadPoolIO;
  std::unique_ptr<TKQStarter, TKQStarterDeleter> fThreadStarter;
  // Stops the loader when the program ends (platform/thread.h); lives while the loader does.
  std::unique_ptr<TKQWorkStop> fLoaderStop;
  int32_t fThreadPoolSize = 5;
  int32_t fLookAhead = 0;
  int32_t fMaintainInvisibleImages = 15;
  bool fEnableLoadEXIFThumbnails = true;
  bool fEnableAdjustOrientation = false;
  std::vector<int32_t> fVisibleSnapshot;  // sorted
  int32_t fLoadBoxW = 100, fLoadBoxH = 100;
  int32_t fMaxLoadsSeen = 0;
  std::unique_ptr<TPictrelIO> fPictrelIO;
  // Readers of load-on-demand frames, one per file, under fThreadCS.
  struct TOnDemandReader {
    std::string File;
    std::unique_ptr<TPictrelIO> IO;
    // An animated GIF's frames as composed so far.
    std::shared_ptr<TKQGIFPlayback> Gif;
  };
  std::vector<TOnDemandReader> fMultiOnDemands;
  std::vector<std::string> fKeptFiles;
  void DeleteKeptFiles();
  int64_t fMaxAnimationBytes = 0;
  // Stored pictures of frames kept in their file, the oldest stored first,
  // with the bytes each holds; under fThreadCS.
  std::vector<std::pair<TKQImageInfo*, int64_t>> fShownFrames;
  int64_t fShownFrameBytes = 0;
  // Counts the stored picture of a frame kept in its file and drops the
  // oldest stored others (neither current nor handed out) while the frames
  // and the players' keyframes hold more than the budget. Under fThreadCS.
  void KeepShownFrame(TKQImageInfo& Record);
  void ForgetShownFrame(const TKQImageInfo* Record);
  TPictrelMIO* fMIO = nullptr;             // owned as a component
  TPictrelProc* fProc = nullptr;           // owned as a component
  std::unique_ptr<TKQViewLink> fProcLink;  // what the processing component sees of us
  void ProcUndoRedo(TObject* Sender, bool bIsUndo, int32_t Source, TObject* UndoObj, int32_t iIndex,
                    bool& bHandled);
  std::unique_ptr<TKQCachedIconList> fIconList;
  std::unique_ptr<TKQBitmap> fMissingFileIcon, fDefaultFileIcon;
  // KQ_WM_UPDATE with this: background loads finished (they wait in
  // fFinishedLoads).
  static constexpr uintptr_t kStoredPicture = 1;
  // Wakes the drain of fFinishedLoads on the user-interface thread: a
  // target of the library's message loop that needs no window. Made with
  // the viewer, gone before the viewer's state.
  std::unique_ptr<TMessageTarget> fDrainWake;
  HWND fDrainWakeHandle = 0;
  // A wake-up is on its way; the last one could not be posted (no
  // application runs its loop).
  std::atomic<bool> fDrainWakePending{false}, fDrainWakeMissed{false};
  bool fDraining = false;
  // From a finishing load, any thread: posts one wake-up unless one waits.
  void WakeDrain();
  void MakeDrainWake();
  // Before answering about an image on the user-interface thread: stores
  // what finished when no posted message is sure to (no window, or the
  // wake-up could not be posted).
  void DrainUnwoken();

  // Records, in display order.
  std::vector<std::unique_ptr<TKQImageInfo>> fImageInfo;

  // ------------------------------------------------------------ input
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void KeyUp(uint16_t& Key, TShiftState Shift) override;
  void WMSetFocus(TMessage& Message) override;
  void WMKillFocus(TMessage& Message) override;
  void CMWantSpecialKey(TMessage& Message) override;
  void DoEndDrag(TObject* Target, int X, int Y) override;
  // The input messages without a handler of their own; True when handled whole.
  bool DispatchInput(TMessage& Message);
  void EdgeScroll(int X, int Y);
  void HoverCheckbox(int X, int Y);
  void DragScrollTick();
  void ProcessGesture(TMessage& Message);
  void GestureNotify(TMessage& Message);
  void MakeCheckboxPictures();

  TKQMMouseInteract fMouseInteract{mmiSelect};
  TKQMKeyInteract fKeyInteract{mkiMoveSelected};
  bool fTrackMouseSelection = false, fCheckThumbBoundsOnSelect = false;
  bool fShowThumbnailHint = false;
  bool fRubberBand = false;
  // The press: client point, view position, image under it.
  bool fMDown = false;
  int32_t fHSX1 = 0, fHSY1 = 0, fHSVX1 = 0, fHSVY1 = 0, fHSIDX = -1;
  bool fHSIDXSelected = false;
  int32_t fSelectIdxOnMouseUp = -1, fLHSIDX = -1, FLastRegionIdx = -1;
  int32_t fLastMouseMoveX = -1, fLastMouseMoveY = -1;
  bool fHaveMultiselected = false;
  bool fDoubleClicking = false;
  bool fKeyUpFired = false;

  TKQMCheckboxType fCheckboxes = kqcbNone;
  TKQMCheckboxPos fCheckboxPos = kqcpTopLeft;
  TPoint fCheckboxMargins{4, 4};
  std::unique_ptr<TBitmap> fCheckedBitmap, fUncheckedBitmap;
  int32_t fHoverCheckLastIdx = -1;
  TPoint fHoverCheckLastPos{-1, -1};

  std::unique_ptr<TKQMViewerGestures> fGestures;
  int32_t fGestureStartX = 0, fGestureStartY = 0, fGestureBaseViewX = 0, fGestureBaseViewY = 0;
  double fGestureBaseZoom = 100, fGestureStartValue = 0;

  bool fDragging = false;
  TTimer* fDragScrollTimer = nullptr;  // owned as a component
  int32_t fDragScrollCount = 0;
};
