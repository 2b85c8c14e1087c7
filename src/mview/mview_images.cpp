// TPictrelMView: inserting, replacing and removing images, the reduction
// of a picture to the thumbnail box, and the pictures handed out under the
// loader lock.

#include <algorithm>

#include "convert/resample.h"
#include "core/geometry.h"
#include "mview/mview_frame_copy.h"
#include "mview/mview_text.h"
#include "mview/pictrel_mview.h"
#include "platform/bitmap.h"

using TLoaderLock = std::lock_guard<std::recursive_mutex>;

namespace {
// Where InsertImageEx puts an image asked for at Idx: there, or at the end.
int32_t InsertIndex(int32_t Idx, int32_t Count) {
  // Count itself is a valid result and means append. With 5 images, 2 stays 2, while -1, 5 and 9
  // all give 5. Running the result through again before the insertion changes nothing, so the
  // overloads can resolve the index first and pass it on.
  return Idx >= 0 && Idx < Count ? Idx : Count;
}
}  // namespace

// ---------------------------------------------------------------- insertion

void TPictrelMView::InsertImageEx(int32_t Idx, TKQMSelectMode SelectMode) {
  SetPlaying(false);
  // The record is filled in before the lock is taken. Once it is in the list, the loader thread
  // may read its fields, as PrepareLoad does with Background.
  auto rec = std::make_unique<TKQImageInfo>();
  rec->parent = this;
  rec->Background = fBackGround;
  int32_t n;
  bool appended;
  {
    // The index is resolved again under the lock, so the position, the insertion and the
    // renumbering belong to one state of the list.
    TLoaderLock lock(fThreadCS);
    n = InsertIndex(Idx, ImageCount());
    appended = n == ImageCount();
    fImageInfo.insert(fImageInfo.begin() + n, std::move(rec));
    // Load requests name images by index. After an insertion at 2, a request for image 5 must read
    // 6, and this has to happen before the loader can take the lock, or it would load for the
    // wrong image.
    RenumberLoads(n, 1);
  }
  // imsAuto selects the new image when nothing is selected yet, so the first image of an empty
  // view becomes current. Selection and the events below run after the lock is released.
  if (SelectMode == imsAlways || (SelectMode == imsAuto && fSelectedItem < 0)) SelectInternal(n);
  if (appended && SelectMode != imsNever) fPriorHSIDX = fSelectedItem;
  if (OnCreateImage) OnCreateImage(this, n);
  if (fAnimation && fLockPaint == 0) fAnimation->InsertImage(n);
  StoreLastOp(kqloInserted, n, 0);
  fCheckedCount = -1;
  CallBitmapChangeEvents();
  UpdateEx(false, SelectMode != imsNever && fSelectedImageAlwaysVisible);
}

void TPictrelMView::InsertImage(int32_t Idx) {
  InsertImageEx(Idx, imsAlways);
}

// The index is fixed before the insertion because the count grows with it: -1 in a view of 5
// images means 5 here, but would mean 6 if it were resolved again afterwards, and the picture
// would miss its image.
void TPictrelMView::InsertImage(int32_t Idx, TKQBitmap* Bitmap) {
  const int32_t n = InsertIndex(Idx, ImageCount());
  InsertImageEx(n, imsAlways);
  SetKQBitmap(n, Bitmap);
  RestartAnimation();
}

void TPictrelMView::InsertImage(int32_t Idx, TBitmap* Bitmap) {
  const int32_t n = InsertIndex(Idx, ImageCount());
  InsertImageEx(n, imsAlways);
  SetImage(n, Bitmap);
  RestartAnimation();
}

void TPictrelMView::InsertImage(int32_t Idx, int32_t Width, int32_t Height,
                                TKQPixelFormat PixelFormat) {
  const int32_t n = InsertIndex(Idx, ImageCount());
  InsertImageEx(n, imsAlways);
  TKQBitmap blank;
  // If the bitmap cannot be allocated, the image stays in the list without a picture. The caller
  // gets no sign of it, and AppendImage still returns its index.
  if (blank.Allocate(Width, Height, PixelFormat)) {
    blank.Fill(0);
    SetKQBitmap(n, &blank);
  }
  RestartAnimation();
}

// The count before the insertion is the new image's index. The other AppendImage overloads get
// their result the same way.
int32_t TPictrelMView::AppendImage() {
  const int32_t n = ImageCount();
  InsertImage(n);
  return n;
}

int32_t TPictrelMView::AppendImage(TKQBitmap* Bitmap) {
  const int32_t n = ImageCount();
  InsertImage(n, Bitmap);
  return n;
}

int32_t TPictrelMView::AppendImage(TBitmap* Bitmap) {
  const int32_t n = ImageCount();
  InsertImage(n, Bitmap);
  return n;
}

int32_t TPictrelMView::AppendImage(int32_t Width, int32_t Height, TKQPixelFormat PixelFormat) {
  const int32_t n = ImageCount();
  InsertImage(n, Width, Height, PixelFormat);
  return n;
}

int32_t TPictrelMView::AppendImage2(int32_t Width, int32_t Height, TKQPixelFormat PixelFormat) {
  return AppendImage(Width, Height, PixelFormat);
}

int32_t TPictrelMView::AppendSplit(TKQBitmap* SourceGrid, int32_t cellWidth, int32_t cellHeight,
                                   int32_t maxCount) {
  // A cell below 1 pixel would never advance.
  if (!SourceGrid || cellWidth < 1 || cellHeight < 1) return 0;
  // Cells are taken row by row from the top left. A grid of 120 x 100 with cells of 40 x 50 gives
  // 3 x 2 = 6 images; with maxCount 4 the walk ends after the first cell of the second row. A
  // maxCount of 0 or less sets no limit.
  int32_t n = 0;
  for (int32_t y = 0; y < SourceGrid->Height(); y += cellHeight)
    for (int32_t x = 0; x < SourceGrid->Width(); x += cellWidth) {
      // SetImageRect takes inclusive corners, hence the -1: the cell at x 40 with width 40 covers
      // 40 to 79. The image is appended first, so it counts in the result even when its part
      // cannot be copied.
      SetImageRect(AppendImage(), SourceGrid, x, y, x + cellWidth - 1, y + cellHeight - 1);
      ++n;
      if (maxCount > 0 && n == maxCount) return n;
    }
  return n;
}

void TPictrelMView::InsertImage(int32_t Idx, const std::string& FileName) {
  const int32_t n = InsertIndex(Idx, ImageCount());
  InsertImageEx(n, imsAlways);
  SetImageFileName(n, FileName);
  // A name with "::" means one frame of a multi-image file. It is only noted here, and the frame
  // is read when its picture is asked for.
  if (FileName.find("::") == std::string::npos) SetImageFromFile(n, FileName, 0);
  RestartAnimation();
}

int32_t TPictrelMView::AppendImage(const std::string& FileName) {
  const int32_t n = ImageCount();
  InsertImage(n, FileName);
  return n;
}

void TPictrelMView::InsertImage(int32_t Idx, const std::string& FileName, bool LoadOnDemand,
                                TKQPictrelMViewDefaultText DefaultTopText,
                                TKQPictrelMViewDefaultText DefaultInfoText,
                                TKQPictrelMViewDefaultText DefaultBottomText, bool bSelectIt) {
  const int32_t n = InsertIndex(Idx, ImageCount());
  // Without bSelectIt the image can still become the selected one, because imsAuto selects it when
  // there is no selection.
  InsertImageEx(n, bSelectIt ? imsAlways : imsAuto);
  SetImageFileName(n, FileName);
  // Here LoadOnDemand alone decides whether the source is read now, unlike the overload with just
  // a file name, which looks for "::" in the name.
  if (!LoadOnDemand) SetImageFromFile(n, FileName, 0);
  SetDefaultTexts(n, FileName, DefaultTopText, DefaultInfoText, DefaultBottomText);
  RestartAnimation();
}

int32_t TPictrelMView::AppendImage(const std::string& FileName, bool LoadOnDemand,
                                   TKQPictrelMViewDefaultText DefaultTopText,
                                   TKQPictrelMViewDefaultText DefaultInfoText,
                                   TKQPictrelMViewDefaultText DefaultBottomText, bool bSelectIt) {
  const int32_t n = ImageCount();
  InsertImage(n, FileName, LoadOnDemand, DefaultTopText, DefaultInfoText, DefaultBottomText,
              bSelectIt);
  return n;
}

void TPictrelMView::SetDefaultTexts(int32_t idx, const std::string& FileName,
                                    TKQPictrelMViewDefaultText Top, TKQPictrelMViewDefaultText Info,
                                    TKQPictrelMViewDefaultText Bottom) {
  // The file name is known now and never changes with the image: it is
  // stored as it is, so that every reader of the text gets the name.
  auto text = [&](TKQPictrelMViewDefaultText v) {
    return v == kqdtFilename ? KQDisplayNameOfPath(FileName, true) : KQDefaultTextPlaceholder(v);
  };
  SetImageTopText(idx, text(Top));
  SetImageInfoText(idx, text(Info));
  SetImageBottomText(idx, text(Bottom));
}

// ---------------------------------------------------------------- storing a picture

// The callers ask only when the store keeps thumbnails: a finishing load
// reads the store type under the loader lock, apart from its reduction.
std::unique_ptr<TKQBitmap> TPictrelMView::ReduceToThumbnail(TKQBaseBitmap* src, int32_t W,
                                                            int32_t H) {
  // Returns null when the source can be stored as it is, and also when memory for the target runs
  // out; StorePicture then stores the source itself. The box is kept at 1 x 1 or more, since a
  // view without room could otherwise ask for a size of zero or less.
  W = std::max(W, 1);
  H = std::max(H, 1);
  const bool stretchSmall = fThumbnailOptionsEx.Contains(kqtxStretchSmallImages);
  const int32_t sw = src->Width(), sh = src->Height();
  // Without stretching, a picture inside the box is left alone: 80 x 60 in a box of 100 x 100
  // returns here, while 80 x 120 goes on because its height exceeds the box.
  if (!stretchSmall && sw <= W && sh <= H) return nullptr;
  int32_t tw = W, th = H;
  if (sw > 0 && sh > 0) {
    int32_t vw = 0, vh = 0;
    KQFitSizeClipped(sw, sh, W, H, vw, vh, fThumbnailClipping, tw, th);
  }
  // When stretching is on, any difference in size calls for a new picture, larger or smaller.
  // Otherwise only a shrink in at least one direction does.
  const bool resample = stretchSmall ? (tw != sw || th != sh) : (sw > tw || sh > th);
  if (!resample || tw < 1 || th < 1) return nullptr;

  auto* kq = dynamic_cast<TKQBitmap*>(src);
  const bool alpha = kq && kq->HasAlphaChannel();
  auto target = std::make_unique<TKQBitmap>();
  if (!target->Allocate(tw, th, kq24RGB)) return nullptr;
  // Transparent pixels would bleed their hidden colour into the edges.
  if (alpha && src->PixelFormat() == kq24RGB) KQFillTransparentPixels(kq, TRGB{128, 128, 128});
  // Bilevel pixels are averaged into grey levels, which need the 24-bit target; keeping 1 bit
  // would lose thin lines and text.
  if (src->PixelFormat() == kq1g) {
    KQStretchBilevelToGray(src, 0, 0, sw - 1, sh - 1, target.get());
  } else if (src->PixelFormat() == kq24RGB && fThumbnailResampleFilter != rfNone) {
    KQResampleFiltered(src, target.get(), alpha ? kq->AlphaChannel() : nullptr, nullptr, nullptr,
                       fThumbnailResampleFilter);
  } else {
    // The nearest-pixel stretch copies pixel values without mixing them, so the target is
    // allocated anew in the source's own format.
    if (!target->Allocate(tw, th, src->PixelFormat())) return nullptr;
    KQStretchNearest(src, target.get(), nullptr, nullptr);
  }
  if (alpha) {
    TKQBitmap* dstAlpha = target->AlphaChannel();
    // The alpha channel is scaled apart from the colours and gets a smoothing filter even when the
    // colours use none. The Full mark is then taken over from the source's channel.
    KQResampleGray8(kq->AlphaChannel(), dstAlpha,
                    fThumbnailResampleFilter == rfNone ? rfFastLinear : fThumbnailResampleFilter);
    dstAlpha->SetFull(kq->AlphaChannel()->Full());
  }
  return target;
}

// Files src as the picture of image idx. OrigW and OrigH are the size before any reduction, so a
// thumbnail still tells how large its source was. SetKQBitmapEx and StoreLoaded both call it with
// the loader lock held.
void TPictrelMView::StorePicture(int32_t idx, TKQBaseBitmap* src, bool Reduce, int32_t OrigW,
                                 int32_t OrigH) {
  TKQImageInfo* r = Info(idx);
  if (!r || !src) return;
  std::unique_ptr<TKQBitmap> reduced =
      Reduce && fStoreType == kqtThumb ? ReduceToThumbnail(src, fLoadBoxW, fLoadBoxH) : nullptr;
  // A load still under way or waiting to be stored would bring an older picture, so it is dropped
  // before the new one goes in.
  DropPendingLoads(r);
  if (r->image) {
    DeleteStoredPicture(*r);
    ClearImageCache(idx);
  }
  // The store may fail to take the picture. The record then has a null image, the old picture
  // being gone already, and counts as not loaded.
  r->image = fImageList->AddKQBitmap(reduced ? reduced.get() : src);
  if (r->image) {
    fImageList->SetImageOriginalWidth(r->image, OrigW);
    fImageList->SetImageOriginalHeight(r->image, OrigH);
    // A frame read from its file on demand is read again when dropped.
    if (r->Filename.find("::") != std::string::npos) KeepShownFrame(*r);
  }
}

void TPictrelMView::SetKQBitmapEx(int32_t idx, TKQBaseBitmap* srcImage) {
  if (!srcImage) return;
  // StorePicture reduces to fLoadBoxW and fLoadBoxH, which are refreshed here from the view's
  // present sizes. Without this a change of thumbnail size would still give pictures of the old
  // size.
  SnapshotForLoader();
  {
    TLoaderLock lock(fThreadCS);
    StorePicture(idx, srcImage, true, srcImage->Width(), srcImage->Height());
  }
  // The selected image's bitmap may be on loan from the picture just replaced. It is exchanged
  // after the lock is released, because listeners are called on the way.
  if (idx == fSelectedItem && idx >= 0) SelectedPictureReplaced();
}

void TPictrelMView::SetKQBitmap(int32_t idx, TKQBaseBitmap* srcImage) {
  if (!srcImage) return;
  SetKQBitmapEx(idx, srcImage);
  ClearImageCache(idx);
  UpdateEx(false, false);
}

void TPictrelMView::SetImageEx(int32_t idx, TBitmap* srcImage) {
  if (!srcImage) return;
  TKQBitmap wrap;
  // The TBitmap is wrapped, so its pixels are not copied twice. The wrapper lives until the end of
  // this call, by which time the store has taken the picture.
  wrap.EncapsulateTBitmap(srcImage, false);
  SetKQBitmapEx(idx, &wrap);
}

void TPictrelMView::SetImage(int32_t idx, TBitmap* srcImage) {
  if (!srcImage) return;
  SetImageEx(idx, srcImage);
  ClearImageCache(idx);
  UpdateEx(false, false);
}

void TPictrelMView::SetImage(int32_t idx, int32_t width, int32_t height,
                             TKQPixelFormat PixelFormat) {
  TKQBitmap b;
  if (!b.Allocate(width, height, PixelFormat)) return;
  SetKQBitmap(idx, &b);
}

void TPictrelMView::SetImageRect(int32_t idx, TBitmap* srcImage, int32_t x1, int32_t y1, int32_t x2,
                                 int32_t y2) {
  if (!srcImage || idx < 0 || idx >= ImageCount()) return;
  // Corners past the right or bottom edge are pulled back to it. With a source 100 wide, x1 90 and
  // x2 120 become 90 and 99, a part 10 pixels wide.
  x1 = std::min(x1, srcImage->Width() - 1);
  x2 = std::min(x2, srcImage->Width() - 1);
  y1 = std::min(y1, srcImage->Height() - 1);
  y2 = std::min(y2, srcImage->Height() - 1);
  {
    TLoaderLock lock(fThreadCS);
    TKQImageInfo& r = InfoAt(idx);
    DropPendingLoads(&r);
    DeleteStoredPicture(r);
    ClearImageCache(idx);
    r.image = fImageList->AddBitmapRect(srcImage, x1, y1, x2 - x1 + 1, y2 - y1 + 1);
    if (r.image) {
      fImageList->SetImageOriginalWidth(r.image, srcImage->Width());
      fImageList->SetImageOriginalHeight(r.image, srcImage->Height());
    }
  }
  if (idx == fSelectedItem) SelectedPictureReplaced();
  ClearImageCache(idx);
  UpdateEx(false, false);
}

void TPictrelMView::SetImageRect(int32_t idx, TKQBitmap* srcImage, int32_t x1, int32_t y1,
                                 int32_t x2, int32_t y2) {
  if (!srcImage) return;
  TKQBitmap part;
  // The part is built completely before the image is touched, so each failure on the way leaves
  // the old picture in place. It keeps the source's pixel format, and for kq8p the palette too,
  // since the copied pixels are indexes into it.
  if (!part.Allocate(x2 - x1 + 1, y2 - y1 + 1, srcImage->PixelFormat())) return;
  if (srcImage->PixelFormat() == kq8p)
    for (int i = 0; i < 256; ++i) part.SetPalette(i, srcImage->Palette(i));
  // A part whose rows could not all be read never replaces the image.
  if (!srcImage->CopyRectTo(&part, x1, y1, 0, 0, part.Width(), part.Height())) return;
  if (srcImage->HasAlphaChannel()) {
    TKQBitmap* alpha = part.AlphaChannel();
    if (!alpha || alpha->Width() != part.Width() || alpha->Height() != part.Height() ||
        !srcImage->AlphaChannel()->CopyRectTo(alpha, x1, y1, 0, 0, part.Width(), part.Height()))
      return;
    // A part can be opaque throughout although its source is not, so the mark is worked out from
    // the copied values.
    alpha->SyncFull();
  }
  SetKQBitmap(idx, &part);
}

// ---------------------------------------------------------------- removal

bool TPictrelMView::RemoveImage(int32_t idx, bool keepSelection) {
  SetPlaying(false);
  if (idx < 0 || idx >= ImageCount()) return false;
  // Loads for this image are cancelled while idx still names it. After the erase the same index
  // belongs to the next image.
  CancelImageLoad(idx);
  const int32_t sel = fSelectedItem;
  if (!keepSelection) DeselectAll();
  // The listener is told while the record is still in the list, so it can ask about the image by
  // idx.
  if (OnDestroyImage) OnDestroyImage(this, idx);
  {
    TLoaderLock lock(fThreadCS);
    TKQImageInfo& r = InfoAt(idx);
    DropPendingLoads(&r);
    DeleteStoredPicture(r);
    // Hand-outs hold a plain pointer to the record, which the erase below frees. They are cut
    // loose first, so a bitmap given back later does not reach for a dead record.
    ForgetHandOutsOf(&r);
    if (r.cacheImage) fCacheList->Delete(r.cacheImage);
    fImageInfo.erase(fImageInfo.begin() + idx);
    // Later images move down by one: after image 2 goes, a request for 3 becomes 2. It starts at
    // idx + 1 because the requests for idx were cancelled above.
    RenumberLoads(idx + 1, -1);
  }
  if (!keepSelection) {
    // The same image stays selected where possible. With 5 images and 3 selected, removing 1
    // selects 2. Removing the selected one selects its successor, or the new last image if it
    // stood at the end; removing the sole image gives -1, no selection.
    if (idx == sel && idx >= ImageCount())
      SelectInternal(ImageCount() - 1);
    else if (idx < sel)
      SelectInternal(sel - 1);
    else
      SelectInternal(sel);
  }
  if (fAnimation) fAnimation->DeleteImage(idx);
  StoreLastOp(kqloRemoved, idx, 0);
  fCheckedCount = -1;
  CallBitmapChangeEvents();
  return true;
}

void TPictrelMView::DeleteImage(int32_t idx) {
  if (RemoveImage(idx, false)) UpdateEx(false, fSelectedImageAlwaysVisible);
}

void TPictrelMView::DeleteSelectedImages() {
  if (fDisplayMode == mdSingle) {
    RemoveImage(fFrame, false);
  } else if (fEnableMultiSelect) {
    MultiSelectSortList();
    // RemoveImage clears the selection, so the walk needs its own copy of the list. It runs from
    // the highest index down: with 2, 5 and 7 selected, removing 7 first leaves 2 and 5 valid.
    const TKQArrayOfInteger list = fMultiSelectedImages;
    for (auto it = list.rbegin(); it != list.rend(); ++it) RemoveImage(*it, false);
  } else {
    RemoveImage(fSelectedItem, false);
  }
  UpdateEx(false, fSelectedImageAlwaysVisible);
}

void TPictrelMView::RemoveAllImages() {
  SetPlaying(false);
  DeselectAll();
  // The selection was cleared above, so keepSelection spares a new selection for each removed
  // image. Going backwards keeps the remaining indexes unchanged.
  for (int32_t n = ImageCount() - 1; n >= 0; --n) RemoveImage(n, true);
  fPriorHSIDX = 0;
}

// ---------------------------------------------------------------- frames copied out unstored

namespace {
// The innermost copy request of this thread. Being thread-local, it needs no lock, and a load
// finishing on another thread cannot see it.
thread_local TKQFrameCopy* tFrameCopies = nullptr;
}  // namespace

// Requests form a stack through fOuter, because a listener called during one copy may ask for
// another. They must be destroyed in reverse order of creation, which local variables ensure.
TKQFrameCopy::TKQFrameCopy(const void* View, const TKQImageInfo* Record, TKQBitmap* Dest)
    : fView(View), fRecord(Record), fDest(Dest), fOuter(tFrameCopies) {
  tFrameCopies = this;
}

TKQFrameCopy::~TKQFrameCopy() { tFrameCopies = fOuter; }

// Searches from the innermost request outwards. A request made with a null Record is not matched,
// which is how CopyToKQBitmap turns direct delivery off for pictures that belong in the store.
TKQFrameCopy* TKQFrameCopy::For(const void* View, const TKQImageInfo* Record) {
  for (TKQFrameCopy* c = tFrameCopies; c; c = c->fOuter)
    if (c->fRecord && c->fRecord == Record && c->fView == View && !c->fDelivered) return c;
  return nullptr;
}

void TKQFrameCopy::Deliver(TKQBitmap& Picture) {
  // When nothing can be delivered, fDelivered stays false and StoreLoaded files the picture in the
  // store as usual; CopyToKQBitmap then copies it from there.
  if (!fDest || Picture.IsEmpty()) return;
  TKQBitmap& dest = *fDest;
  if (TKQBitmap* alpha = Picture.AlphaChannelOpt()) {
    // A channel said to be full that is so reads back as none.
    if (alpha->Full()) alpha->SyncFull();
    if (alpha->Full())
      Picture.RemoveAlphaChannel();
    else
      alpha->SetFull(false);
  }
  // The picture's own storage becomes the caller's when it was made by the
  // same rules as the caller's bitmap; else it is copied in.
  const bool same = dest.Location() == Picture.Location() && dest.Location() == kqMemory &&
                    dest.MinFileSize() == Picture.MinFileSize() &&
                    dest.MemoryAllocator() == Picture.MemoryAllocator() &&
                    dest.Origin() == Picture.Origin() && !dest.IsAlpha() && !dest.IsVirtual() &&
                    !dest.EncapsulatedFromTBitmap() && !dest.EncapsulatedFromMemory();
  if (same) {
    // The caller's render settings stay its own, as with a copy into it.
    const TKQDitherMethod dither = dest.DefaultDitherMethod();
    Picture.SwitchTo(&dest);
    dest.SetDefaultDitherMethod(dither);
  } else {
    dest.Assign(&Picture);
    if (dest.IsEmpty()) return;
  }
  fDelivered = true;
}

// ---------------------------------------------------------------- pictures under the loader lock

// An image known only by its source (a file, a frame, an identifier) or
// whose picture was released is read first, unless a background load has
// finished it meanwhile.
void TPictrelMView::CopyToKQBitmap(int32_t idx, TKQBitmap* Dest) {
  // Results of finished background loads are stored first, before the lock is taken, which may
  // save reading the image again.
  DrainUnwoken();
  TLoaderLock lock(fThreadCS);
  if (!InfoAt(idx).image) {
    TKQImageInfo& r = InfoAt(idx);
    // A frame kept in its file is not stored only to be read back.
    const bool frame = Dest && fStoreType == kqtNormal && r.ID < 0 &&
                       r.Filename.find("::") != std::string::npos;
    TKQFrameCopy copy(this, frame ? &r : nullptr, Dest);
    // StoreLoaded, reached from here, may hand the frame straight to Dest. The record is looked up
    // anew afterwards because handlers called during the load may have changed the list.
    LoadImageNow(idx);
    if (copy.Delivered()) return;
  }
  TKQImageInfo& r = InfoAt(idx);
  if (r.image && Dest) fImageList->CopyToKQBitmap(r.image, Dest);
}

TKQBitmap* TPictrelMView::GetTKQBitmap(int32_t idx) {
  DrainUnwoken();
  TLoaderLock lock(fThreadCS);
  if (!InfoAt(idx).image) LoadImageNow(idx);
  TKQImageInfo& r = InfoAt(idx);
  TKQBitmap* b = r.image ? fImageList->GetBitmap(r.image) : nullptr;
  // Each call adds its own entry, so an image asked for twice must be given back twice. Null is
  // returned, with no entry made, when there is no stored picture to lend.
  if (b) fHandOuts.push_back(TKQHandOut{b, &r, idx, false});
  return b;
}

// The TBitmap belongs to a bitmap lent by GetTKQBitmap, so it too must be given back, with
// ReleaseBitmap and the same index.
TBitmap* TPictrelMView::GetBitmap(int32_t idx) {
  TKQBitmap* b = GetTKQBitmap(idx);
  return b ? b->VclBitmap() : nullptr;
}

bool TPictrelMView::ReleaseBitmap(int32_t idx, bool saveChanges) {
  bool result = false;
  {
    TLoaderLock lock(fThreadCS);
    // The hand-out taken with this index, the latest first; of those, one
    // whose image still stands there.
    const TKQImageInfo* here = Info(idx);
    size_t at = fHandOuts.size();
    // An image taken as 3 is still found under 3 after an insertion at 0 has moved it to 4. If
    // another hand-out was also taken as 3 and its image stands at 3 now, that one is chosen
    // instead.
    for (size_t i = fHandOuts.size(); i-- > 0;) {
      if (fHandOuts[i].TakenIndex != idx) continue;
      if (at == fHandOuts.size()) at = i;
      if (here && fHandOuts[i].Record == here) {
        at = i;
        break;
      }
    }
    if (at < fHandOuts.size()) result = ReleaseHandOut(at, saveChanges);
  }
  if (idx >= 0 && idx < ImageCount()) ClearImageCache(idx);
  return result;
}

bool TPictrelMView::ReleaseBitmap(TKQBitmap* bitmap, bool saveChanges) {
  if (!bitmap) return false;
  TLoaderLock lock(fThreadCS);
  for (size_t i = fHandOuts.size(); i-- > 0;)
    if (fHandOuts[i].Bitmap == bitmap) return ReleaseHandOut(i, saveChanges);
  // Not handed out by GetTKQBitmap (a painter's own loan): given back as it is.
  fImageList->ReleaseBitmap(bitmap, false);
  return false;
}

void TPictrelMView::GiveBackBitmap(TKQBitmap* bitmap) {
  ReleaseBitmap(bitmap, false);
}

int32_t TPictrelMView::HandOutCount() const {
  TLoaderLock lock(fThreadCS);
  return static_cast<int32_t>(fHandOuts.size());
}

bool TPictrelMView::ReleaseHandOut(size_t at, bool saveChanges) {
  // The entry is copied because the erase ends its life in the list. The caller holds the loader
  // lock, so the position is still good.
  const TKQHandOut h = fHandOuts[at];
  fHandOuts.erase(fHandOuts.begin() + ptrdiff_t(at));
  if (!h.Detached) {
    if (saveChanges) DropPendingLoads(h.Record);
    fImageList->ReleaseBitmap(h.Bitmap, saveChanges);
    return true;
  }
  // Its stored picture was replaced or dropped: the changes go to the image
  // it came from while that image is in the list.
  bool result = !saveChanges;
  // The record is searched for by pointer, not by the index it was taken with, which insertions
  // and removals may have shifted. If it is gone, the changes are lost and the result is false.
  if (saveChanges && h.Record) {
    for (size_t i = 0; i < fImageInfo.size(); ++i) {
      if (fImageInfo[i].get() != h.Record) continue;
      const int32_t idx = int32_t(i);
      TKQImageInfo& r = *fImageInfo[i];
      DropPendingLoads(&r);
      if (r.image && idx == fSelectedItem && fSelectedBitmap && fSelectedBitmap != h.Bitmap) {
        // The current picture is out too: it is what the store gives.
        fSelectedBitmap->Assign(h.Bitmap);
      } else if (r.image) {
        fImageList->CopyFromKQBitmap(r.image, h.Bitmap);
      } else {
        // The image has had no picture since its old one was dropped, so the changed bitmap is
        // stored as a new one, with its own size as the original size.
        r.image = fImageList->AddKQBitmap(h.Bitmap);
        if (r.image) {
          fImageList->SetImageOriginalWidth(r.image, h.Bitmap->Width());
          fImageList->SetImageOriginalHeight(r.image, h.Bitmap->Height());
        }
      }
      ClearImageCache(idx);
      result = r.image != nullptr;
      break;
    }
  }
  fImageList->ReleaseBitmap(h.Bitmap, false);
  return result;
}

void TPictrelMView::DeleteStoredPicture(TKQImageInfo& Record) {
  if (!Record.image) return;
  // The order matters: the frame bookkeeping and the hand-outs are settled while Record.image is
  // still valid, and the picture is deleted last. Detached hand-outs keep their Record, so saved
  // changes can still find the image.
  ForgetShownFrame(&Record);
  // The store keeps a picture handed out of it apart until it comes back.
  if (fImageList->IsHandedOut(Record.image))
    for (TKQHandOut& h : fHandOuts)
      if (h.Record == &Record && !h.Detached) h.Detached = true;
  fImageList->Delete(Record.image);
  Record.image = nullptr;
}

void TPictrelMView::ForgetHandOutsOf(const TKQImageInfo* Record) {
  for (TKQHandOut& h : fHandOuts)
    if (h.Record == Record) {
      // With the record cleared and the entry detached, a later release can only free the bitmap;
      // there is no image left to save changes to.
      h.Record = nullptr;
      h.Detached = true;
    }
}

// Frees a picture that can be read again. One that is handed out is refused, and KeepShownFrame
// then goes on to the next older frame.
bool TPictrelMView::DropStoredPicture(TKQImageInfo& Info) {
  if (!Info.image || fImageList->IsHandedOut(Info.image)) return false;
  DeleteStoredPicture(Info);
  return true;
}

void TPictrelMView::SelectedPictureReplaced() {
  TKQBitmap* old = fSelectedBitmap;
  // The old bitmap is forgotten before the events, so a listener asking for the current picture is
  // given the new one.
  ForgetSelectedBitmap();
  CallBitmapChangeEvents();
  // The listeners hold the new picture now; the old one was kept valid for
  // them until here.
  if (old) GiveBackBitmap(old);
}

void TPictrelMView::ClearImageCache(int32_t idx) {
  TLoaderLock lock(fThreadCS);
  TKQImageInfo* r = Info(idx);
  if (r && r->cacheImage) {
    fCacheList->Delete(r->cacheImage);
    r->cacheImage = nullptr;
  }
}

void TPictrelMView::ClearThumbnailCaches() {
  TLoaderLock lock(fThreadCS);
  // ClearImageCache takes the same lock again, which works because the mutex is recursive.
  for (int32_t i = 0; i < ImageCount(); ++i) ClearImageCache(i);
  fIconList->Clear();
}
