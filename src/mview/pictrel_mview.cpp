// TPictrelMView: construction, destruction and the per-image accessors.

#include "mview/pictrel_mview.h"

#include <algorithm>
#include <stdexcept>

#include "core/drawing_routines.h"
#include "core/text_routines.h"
#include "io/format_registry.h"
#include "mview/mview_resources.h"
#include "platform/bitmap.h"
#include "platform/fonts.h"
#include "platform/form.h"
#include "platform/thread.h"

// The stores, fonts and helpers are made first and the loader thread is started last, so that it
// finds them in place.
TPictrelMView::TPictrelMView(TComponent* AOwner) : TKQView(AOwner) {
  fBackBuffer = std::make_unique<TKQBitmap>();
  fBackBuffer->SetLocation(kqTBitmap);
  // No update may run before the viewer is complete.
  ++fLockUpdate;
  SetBounds(Left(), Top(), 180, 90);
  fHScrollBarParams = std::make_unique<TKQScrollBarParams>();
  fVScrollBarParams = std::make_unique<TKQScrollBarParams>();
  fMouseWheelParams = std::make_unique<TKQMouseWheelParams>(kqmwVScroll);
  fImageList = std::make_unique<TKQVirtualImageList>("ILIST", fImageCacheUseDisk);
  // The memory limit is given to the picture store only; the thumbnail store keeps its own
  // setting.
  fImageList->SetMaxImagesInMemory(fImageCacheSize);
  fCacheList = std::make_unique<TKQVirtualImageList>("ICACHE", fImageCacheUseDisk);
  fTopTextFont = std::make_unique<TFont>();
  fBottomTextFont = std::make_unique<TFont>();
  fInfoTextFont = std::make_unique<TFont>();
  fSoftShadow = std::make_unique<TKQVSoftShadow>();
  fGestures = std::make_unique<TKQMViewerGestures>();
  fIconList = std::make_unique<TKQCachedIconList>(this, 50);
  // The wake-up must exist before the thread starts, because finished loads post it.
  MakeDrainWake();
  StartLoaderThread();
  --fLockUpdate;
}

// The order is fixed: listeners first, then the loader thread, then the readers and images, and
// the stores last, since removing an image may still need them.
TPictrelMView::~TPictrelMView() {
  fDestroying = true;
  // Listeners may read the viewer: they hear of its end while it is whole.
  NotifyBitmapChangeDestroying();
  DeselectAll();
  StopLoaderThread();
  // No load is left to post a wake-up; one still queued is dropped.
  fDrainWake.reset();
  FreeOnDemandReaders();
  DeleteKeptFiles();
  // Going from the last image down keeps the remaining indexes valid while entries disappear.
  for (int32_t i = ImageCount() - 1; i >= 0; --i) RemoveImage(i, true);
  fSelectedItem = -1;
  fMultiSelectedImages.clear();
  // The stores close (and delete) their temporary files.
  fImageList.reset();
  fCacheList.reset();
  fPictrelIO.reset();
}

// ---------------------------------------------------------------- object model

void TPictrelMView::SetStoreType(TKQStoreType Value) {
  if (Value != fStoreType) {
    // Loads under way read and reduce for the old store. A finishing load
    // reads the store type under this lock.
    std::lock_guard<std::recursive_mutex> lock(fThreadCS);
    // Pool entries with a negative Tag are passed over; the others are loads made for the old
    // store.
    for (auto& e : fThreadPoolIO)
      if (e->Tag >= 0) AbandonLoad(*e);
    // Loads that are done but not yet taken over were also prepared for the old store, so they go
    // too.
    fFinishedLoads.clear();
    fStoreType = Value;
  }
  // This stands outside the comparison above, so setting kqtFastThumb again restores what it
  // depends on: caching switched on and a display filter other than rfNone.
  if (Value == kqtFastThumb) {
    fEnableImageCaching = true;
    if (fThumbnailDisplayFilter == rfNone) fThumbnailDisplayFilter = rfFastLinear;
  }
}

void TPictrelMView::SetBackground(TColor Value) {
  TKQView::SetBackground(Value);
  Update();
}

// The selected picture is fetched on first use and kept in fSelectedBitmap for later calls. The
// result is null when no valid item is selected.
TKQBitmap* TPictrelMView::GetKQBitmap() {
  if (fSelectedItem < 0 || fSelectedItem >= ImageCount()) return nullptr;
  if (!fSelectedBitmap) {
    // Reading the picture tells the listeners, which may fetch it
    // themselves: it is read before it is handed out here.
    bool missing;
    {
      // The lock covers only this test and is released before LoadImageNow, so that the listeners
      // it calls do not run with this method holding it.
      std::lock_guard<std::recursive_mutex> lock(fThreadCS);
      missing = !Info(fSelectedItem)->image;
    }
    if (missing) LoadImageNow(fSelectedItem);
    // Both conditions are tested again because a listener may have fetched the bitmap or changed
    // the selection during the load.
    if (!fSelectedBitmap && fSelectedItem >= 0 && fSelectedItem < ImageCount())
      fSelectedBitmap = GetTKQBitmap(fSelectedItem);
  }
  return fSelectedBitmap;
}

TBitmap* TPictrelMView::GetBitmap() {
  TKQBitmap* b = GetKQBitmap();
  return b ? b->VclBitmap() : nullptr;
}

void TPictrelMView::CallBitmapChangeEvents() {
  // Listeners are told first and the record is cleared afterwards, so they can still read which
  // operation caused the change.
  TKQView::CallBitmapChangeEvents();
  fLastImOp = kqloNone;
}

// The group is emptied on each call, so a caller with several images has to fill fLastImGroup
// after this, not before.
void TPictrelMView::StoreLastOp(TKQMLastOp Op, int32_t Idx, int32_t P1) {
  fLastImOp = Op;
  fLastImIdx = Idx;
  fLastImP1 = P1;
  fLastImGroup.clear();
}

bool TPictrelMView::HasParentForm() const {
  // The whole chain of parents is searched: a form at any level is enough, and so is any other
  // parent that already has a window handle.
  for (TWinControl* p = Parent(); p; p = p->Parent()) {
    if (dynamic_cast<TForm*>(p) || p->HandleAllocated()) return true;
  }
  return false;
}

// Returns null for an index out of range, and the accessors below turn that into a neutral value
// such as 0 or an empty text. The entry remains owned by fImageInfo. InfoAt is the form that
// throws instead.
TKQImageInfo* TPictrelMView::Info(int32_t idx) const {
  if (idx < 0 || idx >= ImageCount()) return nullptr;
  return fImageInfo[size_t(idx)].get();
}

TKQImageInfo& TPictrelMView::InfoAt(int32_t idx) const {
  if (idx < 0 || idx >= ImageCount())
    throw std::out_of_range("List index out of bounds (" + std::to_string(idx) + ")");
  return *fImageInfo[size_t(idx)];
}

TKQImageInfo* TPictrelMView::ImageInfo(int32_t idx) const {
  return Info(idx);
}

int32_t TPictrelMView::FontTextHeight(TFont* Font, const std::string& Text) {
  TCanvas* c = Canvas();
  // Only layout: a viewer filled without fonts (no application yet) takes
  // no room for its texts rather than refusing the pictures.
  if (!c || !Font || !KQTextAvailable()) return 0;
  // The canvas font is borrowed for measuring and put back afterwards, so later drawing is not
  // affected.
  TFont saved;
  saved.Assign(*c->Font());
  c->Font()->Assign(*Font);
  const int32_t h = KQTextHeight(*c, Text);
  c->Font()->Assign(saved);
  return h;
}

// ---------------------------------------------------------------- per-image accessors
// What a background load writes (picture, background, source type) is read
// under the loader lock.

using TLoaderLock = std::lock_guard<std::recursive_mutex>;

// Gives 0 both for a bad index and for an image whose picture is not loaded, so 0 does not mean
// that the entry is missing.
int32_t TPictrelMView::ImageWidth(int32_t idx) {
  DrainUnwoken();
  TLoaderLock lock(fThreadCS);
  TKQImageInfo* r = Info(idx);
  return r && r->image ? fImageList->GetImageWidth(r->image) : 0;
}

int32_t TPictrelMView::ImageHeight(int32_t idx) {
  DrainUnwoken();
  TLoaderLock lock(fThreadCS);
  TKQImageInfo* r = Info(idx);
  return r && r->image ? fImageList->GetImageHeight(r->image) : 0;
}

int32_t TPictrelMView::ImageOriginalWidth(int32_t idx) {
  DrainUnwoken();
  TLoaderLock lock(fThreadCS);
  TKQImageInfo* r = Info(idx);
  if (!r) return 0;
  // The picture is asked first, then the cached thumbnail. An image without its picture can
  // therefore still report its original size, while ImageWidth gives 0 for it.
  if (r->image) return fImageList->GetImageOriginalWidth(r->image);
  if (r->cacheImage) return fCacheList->GetImageOriginalWidth(r->cacheImage);
  return 0;
}

int32_t TPictrelMView::ImageOriginalHeight(int32_t idx) {
  DrainUnwoken();
  TLoaderLock lock(fThreadCS);
  TKQImageInfo* r = Info(idx);
  if (!r) return 0;
  if (r->image) return fImageList->GetImageOriginalHeight(r->image);
  if (r->cacheImage) return fCacheList->GetImageOriginalHeight(r->cacheImage);
  return 0;
}

// Without a loaded picture the value is dropped silently, and a cached thumbnail keeps its own
// figure.
void TPictrelMView::SetImageOriginalWidth(int32_t idx, int32_t v) {
  TLoaderLock lock(fThreadCS);
  TKQImageInfo* r = Info(idx);
  if (r && r->image) fImageList->SetImageOriginalWidth(r->image, v);
}

void TPictrelMView::SetImageOriginalHeight(int32_t idx, int32_t v) {
  TLoaderLock lock(fThreadCS);
  TKQImageInfo* r = Info(idx);
  if (r && r->image) fImageList->SetImageOriginalHeight(r->image, v);
}

// As with the original size, the thumbnail's record answers when there is no picture.
int32_t TPictrelMView::ImageBitCount(int32_t idx) {
  DrainUnwoken();
  TLoaderLock lock(fThreadCS);
  TKQImageInfo* r = Info(idx);
  if (!r) return 0;
  if (r->image) return fImageList->GetImageBitCount(r->image);
  if (r->cacheImage) return fCacheList->GetImageBitCount(r->cacheImage);
  return 0;
}

// The layout fields need no lock, because a background load does not write them.
int32_t TPictrelMView::ImageX(int32_t idx) const {
  const TKQImageInfo* r = Info(idx);
  return r ? r->X : 0;
}
int32_t TPictrelMView::ImageY(int32_t idx) const {
  const TKQImageInfo* r = Info(idx);
  return r ? r->Y : 0;
}
int32_t TPictrelMView::ImageRow(int32_t idx) const {
  const TKQImageInfo* r = Info(idx);
  return r ? r->row : 0;
}
int32_t TPictrelMView::ImageCol(int32_t idx) const {
  const TKQImageInfo* r = Info(idx);
  return r ? r->col : 0;
}

std::string TPictrelMView::ImageFileName(int32_t idx) const {
  const TKQImageInfo* r = Info(idx);
  return r ? r->Filename : std::string();
}

void TPictrelMView::SetImageFileName(int32_t idx, const std::string& v) {
  TKQImageInfo* r = Info(idx);
  if (!r) return;
  bool dropped;
  {
    // Setting the same name again while ID is -1 leaves a running load alone, because the test
    // ends before DropPendingLoads is called.
    std::lock_guard<std::recursive_mutex> lock(fThreadCS);
    // What was read for the old file is not this file's.
    dropped = (r->Filename != v || r->ID != -1) && DropPendingLoads(r);
    r->Filename = v;
    // An ID of -1 marks an image that takes its picture from the file name, so giving a name also
    // withdraws an earlier ID.
    r->ID = -1;
  }
  // The image without picture is asked for again when it shows.
  if (dropped) Invalidate();
}

std::string TPictrelMView::ImageTopText(int32_t idx) const {
  const TKQImageInfo* r = Info(idx);
  return r ? r->TopText : std::string();
}

void TPictrelMView::SetImageTopText(int32_t idx, const std::string& v) {
  TKQImageInfo* r = Info(idx);
  if (!r) return;
  r->TopText = v;
  const int32_t h = FontTextHeight(fTopTextFont.get(), v);
  // The gap is shared by all images and only grows here. With a text height of 13 and a margin of
  // 3, a gap of 14 becomes 18, while one of 15 or more is kept.
  if (fUpperGap < h + 2) fUpperGap = h + fTextMargin + 2;
}

std::string TPictrelMView::ImageBottomText(int32_t idx) const {
  const TKQImageInfo* r = Info(idx);
  return r ? r->BottomText : std::string();
}

void TPictrelMView::SetImageBottomText(int32_t idx, const std::string& v) {
  TKQImageInfo* r = Info(idx);
  if (!r) return;
  r->BottomText = v;
  const int32_t h = FontTextHeight(fBottomTextFont.get(), v);
  // The rule is that of the top text, with two pixels more in the kqmsACD style: height 13 and
  // margin 3 give 20 there and 18 in the other styles.
  if (fBottomGap < h + 2) fBottomGap = h + fTextMargin + (fStyle == kqmsACD ? 4 : 2);
}

std::string TPictrelMView::ImageInfoText(int32_t idx) const {
  const TKQImageInfo* r = Info(idx);
  return r ? r->InfoText : std::string();
}

void TPictrelMView::SetImageInfoText(int32_t idx, const std::string& v) {
  if (TKQImageInfo* r = Info(idx)) r->InfoText = v;
}

TColor TPictrelMView::ImageBackground(int32_t idx) const {
  // The lock is needed because a background load may be storing this value at the same moment.
  TLoaderLock lock(fThreadCS);
  const TKQImageInfo* r = Info(idx);
  return r ? r->Background : 0;
}

void TPictrelMView::SetImageBackground(int32_t idx, TColor v) {
  TKQImageInfo* r = Info(idx);
  if (!r) return;
  {
    // A load under way was given the old background, and would store it.
    std::lock_guard<std::recursive_mutex> lock(fThreadCS);
    // An unchanged colour lets the pending loads go on, since what they were given is still right.
    if (r->Background != v) DropPendingLoads(r);
    r->Background = v;
  }
  // Thumbnails made with the old colour are discarded before the repaint, which would otherwise
  // show them again. Both steps run after the lock is released.
  ClearImageCache(idx);
  UpdateEx(false, false);
}

// SaveToFileAVI reads this as milliseconds and derives its frame rate from it.
double TPictrelMView::ImageDelayTime(int32_t idx) const {
  const TKQImageInfo* r = Info(idx);
  return r ? r->DTime : 0;
}

void TPictrelMView::SetImageDelayTime(int32_t idx, double v) {
  if (TKQImageInfo* r = Info(idx)) r->DTime = v;
}

// The result -1 stands for an image without an ID as well as for an index out of range.
int32_t TPictrelMView::ImageID(int32_t idx) const {
  const TKQImageInfo* r = Info(idx);
  return r ? r->ID : -1;
}

void TPictrelMView::SetImageID(int32_t idx, int32_t v) {
  TKQImageInfo* r = Info(idx);
  if (!r) return;
  // Dropping the loads and storing the ID happen under one lock, so no load can finish between the
  // two with a picture for the old source.
  std::lock_guard<std::recursive_mutex> lock(fThreadCS);
  // The picture now comes from the application, not from the file.
  if (r->ID != v) DropPendingLoads(r);
  r->ID = v;
}

int32_t TPictrelMView::ImageTag(int32_t idx) const {
  const TKQImageInfo* r = Info(idx);
  return r ? r->tag : 0;
}

void TPictrelMView::SetImageTag(int32_t idx, int32_t v) {
  if (TKQImageInfo* r = Info(idx)) r->tag = v;
}

TKQSourceType TPictrelMView::ImageSourceType(int32_t idx) const {
  TLoaderLock lock(fThreadCS);
  const TKQImageInfo* r = Info(idx);
  return r ? r->SourceType : kqstDefault;
}

// Fills size and both dates in one go, so the first accessor that finds its field at 0 also serves
// the other two. A FileSize of -1 records a failed attempt.
void TPictrelMView::ReadFileDetails(TKQImageInfo& r) {
  // A file that could not be read is not looked for again.
  if (r.FileSize == -1) return;
  // Local variables take the results, so a failed call leaves no half-filled values in the entry.
  int64_t size = 0;
  double created = 0, written = 0;
  if (!r.Filename.empty() && KQGetFileDetails(r.Filename, size, created, written)) {
    r.FileSize = size;
    r.CreateDate = created;
    r.EditDate = written;
  } else {
    r.FileSize = -1;
    r.CreateDate = 0;
    r.EditDate = 0;
  }
}

double TPictrelMView::ImageCreateDate(int32_t idx) {
  TKQImageInfo* r = Info(idx);
  if (!r) return 0;
  // Zero means not known yet. For an unreadable file the date stays 0, but later calls return
  // early on the recorded -1 and do not touch the disk.
  if (r->CreateDate == 0) ReadFileDetails(*r);
  return r->CreateDate;
}

void TPictrelMView::SetImageCreateDate(int32_t idx, double v) {
  if (TKQImageInfo* r = Info(idx)) r->CreateDate = v;
}

double TPictrelMView::ImageEditDate(int32_t idx) {
  TKQImageInfo* r = Info(idx);
  if (!r) return 0;
  if (r->EditDate == 0) ReadFileDetails(*r);
  return r->EditDate;
}

void TPictrelMView::SetImageEditDate(int32_t idx, double v) {
  if (TKQImageInfo* r = Info(idx)) r->EditDate = v;
}

int64_t TPictrelMView::ImageFileSize(int32_t idx) {
  TKQImageInfo* r = Info(idx);
  if (!r) return 0;
  if (r->FileSize == 0) ReadFileDetails(*r);
  // Callers have to expect -1 here, which stands for a file that could not be read.
  return r->FileSize;
}

void TPictrelMView::SetImageFileSize(int32_t idx, int64_t v) {
  // Storing 0 makes the next ImageFileSize look at the file again, and storing -1 prevents that.
  if (TKQImageInfo* r = Info(idx)) r->FileSize = v;
}

std::string TPictrelMView::ImageFileTypeName(int32_t idx) const {
  const TKQImageInfo* r = Info(idx);
  return r && !r->Filename.empty() ? KQShellTypeName(r->Filename) : std::string();
}

TKQSourceType TPictrelMView::ExpectedSourceType(int32_t idx) const {
  const TKQImageInfo* r = Info(idx);
  if (!r) return kqstDefault;
  // Folders are tested first: by its name alone a folder would usually fail the extension test
  // below and be taken for a plain file.
  if (r->SourceType == kqstFolderIcon) return kqstFolderIcon;
  if (!IsKnownFileExtension(r->Filename, false)) return kqstFileIcon;
  return kqstDefault;
}

// ---------------------------------------------------------------- appearance used by the layout

void TPictrelMView::SetStyle(TKQMStyle v) {
  // Leaving early on the same style spares the thumbnails, which would otherwise all have to be
  // made again.
  if (v == fStyle) return;
  fStyle = v;
  ClearThumbnailCaches();
  Update();
}

void TPictrelMView::SetTextBlockWidth(int32_t v) {
  fTextBlockWidth = v;
  Update();
}

void TPictrelMView::SetTextMargin(int32_t v) {
  fTextMargin = v;
  Update();
}

void TPictrelMView::SetUpperGap(int32_t v) {
  // Two values are kept: fUpperGap may grow later to fit a top text, while fSetUpperGap still
  // holds what was asked for here.
  fUpperGap = fSetUpperGap = v;
  Update();
}

void TPictrelMView::SetBottomGap(int32_t v) {
  // As with the upper gap, the requested value is kept beside the one that SetImageBottomText may
  // enlarge.
  fBottomGap = fSetBottomGap = v;
  Update();
}

void TPictrelMView::SetSideGap(int32_t v) {
  fSideGap = v;
  Update();
}

void TPictrelMView::SetThumbnailClipping(int32_t v) {
  if (v == fThumbnailClipping) return;
  fThumbnailClipping = v;
  // Thumbnails already cached were made with the old clipping, so they are cleared before the
  // update.
  ClearThumbnailCaches();
  Update();
}

void TPictrelMView::SetEnableImageCaching(bool v) {
  fEnableImageCaching = v;
  // Fast thumbnails cannot do without the cache, so the viewer falls back to kqtThumb. Going there
  // does not switch caching on again, as setting kqtFastThumb would.
  if (!v && fStoreType == kqtFastThumb) SetStoreType(kqtThumb);
  ClearThumbnailCaches();
  Update();
}

void TPictrelMView::SetImageCacheSize(int32_t v) {
  fImageCacheSize = v;
  // The new limit goes to the picture store at once; the thumbnail store is not concerned.
  fImageList->SetMaxImagesInMemory(v);
}

// ---------------------------------------------------------------- cell appearance

void TPictrelMView::SetThumbnailsBorderWidth(int32_t v) {
  // The border setters skip the repaint when nothing changes. They leave the thumbnail caches
  // alone, unlike SetStyle and SetThumbnailClipping.
  if (v == fThumbnailsBorderWidth) return;
  fThumbnailsBorderWidth = v;
  Update();
}

void TPictrelMView::SetThumbnailsBorderColor(TColor v) {
  if (v == fThumbnailsBorderColor) return;
  fThumbnailsBorderColor = v;
  Update();
}

void TPictrelMView::SetThumbnailsInternalBorder(bool v) {
  if (v == fThumbnailsInternalBorder) return;
  fThumbnailsInternalBorder = v;
  Update();
}

void TPictrelMView::SetThumbnailsInternalBorderColor(TColor v) {
  if (v == fThumbnailsInternalBorderColor) return;
  fThumbnailsInternalBorderColor = v;
  Update();
}

void TPictrelMView::SetVisibleSelection(bool v) {
  // From here on the setters do not compare with the old value, so each call leads to an Update
  // even when nothing has changed.
  fVisibleSelection = v;
  Update();
}

void TPictrelMView::SetSelectionWidth(int32_t v) {
  fSelectionWidth = v;
  Update();
}

void TPictrelMView::SetSelectionWidthNoFocus(int32_t v) {
  fSelectionWidthNoFocus = v;
  Update();
}

void TPictrelMView::SetSelectionColor(TColor v) {
  fSelectionColor = v;
  Update();
}

void TPictrelMView::SetDrawImageBackground(bool v) {
  fDrawImageBackground = v;
  Update();
}

void TPictrelMView::SetFillThumbnail(bool v) {
  fFillThumbnail = v;
  Update();
}

void TPictrelMView::SetEnableAlphaChannel(bool v) {
  fEnableAlphaChannel = v;
  Update();
}

void TPictrelMView::SetShowText(bool v) {
  fShowText = v;
  Update();
}

void TPictrelMView::SetRemoveCorrupted(bool v) {
  // This only stores the choice and updates the view; the setter does not itself go through the
  // images already in the list.
  fRemoveCorrupted = v;
  Update();
}
