// TPictrelMView: filling the viewer from the file system, exchanging single
// images with files and streams, the multi-image component, and emptying it.

#include <algorithm>

#include "base/numeric.h"
#include "core/bit_helpers.h"
#include "core/codec_limits.h"
#include "core/lists.h"
#include "core/streams.h"
#include "core/text_routines.h"
#include "io/download.h"
#include "io/format_registry.h"
#include "io/pictrel_io.h"
#include "mview/mview_resources.h"
#include "mview/mview_text.h"
#include "mview/pictrel_mio.h"
#include "mview/pictrel_mview.h"
#include "platform/bound_library.h"
#include "platform/stream.h"
#include "platform/system.h"
#include "proc/pictrel_proc.h"

using TLoaderLock = std::lock_guard<std::recursive_mutex>;

namespace {
// Comma-text rules: commas and unquoted blanks separate, double quotes group;
// entries lower-cased.
std::vector<std::string> ExtensionList(const std::string& Text) {
  // The flag any tells an empty quoted entry from no entry at all: two commas in a row add
  // nothing, while a pair of quotes adds an empty string. The text .JPG, "a b" gives .jpg and a b,
  // because the blank after the comma flushes nothing and the quoted one is kept.
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false, any = false;
  auto flush = [&] {
    if (any) out.push_back(KQLowerCaseA(cur));
    cur.clear();
    any = false;
  };
  for (char c : Text) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ',' || c == ' ')) {
      flush();
    } else {
      cur += c;
      any = true;
    }
  }
  flush();
  return out;
}

bool Listed(const std::vector<std::string>& List, const std::string& Ext) {
  return std::find(List.begin(), List.end(), Ext) != List.end();
}
}  // namespace

void TPictrelMView::Clear() {
  DeSelect();
  // Loading stops before the records go, so that a pending load doesn't work on an image being
  // removed.
  AbortImageLoading();
  RemoveAllImages();
  {
    TLoaderLock lock(fThreadCS);
    // The new list gets its limit and the hand-outs while the old one still exists, and only then
    // replaces it. Creating it anew, instead of emptying the old one, is also how a changed
    // fImageCacheUseDisk takes effect: SetImageCacheUseDisk merely calls Clear.
    auto fresh = std::make_unique<TKQVirtualImageList>("ILIST", fImageCacheUseDisk);
    fresh->SetMaxImagesInMemory(fImageCacheSize);
    // Pictures still handed out stay valid until they are given back.
    fresh->AdoptHandOuts(*fImageList);
    fImageList = std::move(fresh);
  }
  FreeOnDemandReaders();
  DeleteKeptFiles();
  {
    TLoaderLock lock(fThreadCS);
    fCacheList = std::make_unique<TKQVirtualImageList>("ICACHE", fImageCacheUseDisk);
  }
  fIconList->Clear();
  Update();
}

// ---------------------------------------------------------------- the multi-image component

TPictrelMIO* TPictrelMView::MIO() {
  // Created on first use. FreeNotification has the viewer told when the component is destroyed
  // elsewhere, so that Notification can clear fMIO. The handlers are copied at this point;
  // SetOnProgress and SetOnFinishWork pass later changes on.
  if (!fMIO) {
    fMIO = new TPictrelMIO(this);
    FreeNotification(fMIO);
    fMIO->SetAttachedMView(this);
    fMIO->OnProgress = OnProgress;
    fMIO->OnFinishWork = OnFinishWork;
    fMIO->OnAcquireBitmap = OnAcquireBitmap;
  }
  return fMIO;
}

void TPictrelMView::SetOnProgress(TKQProgressEvent v) {
  OnProgress = std::move(v);
  if (fMIO) fMIO->OnProgress = OnProgress;
  if (fProc) fProc->OnProgress = OnProgress;
}

void TPictrelMView::SetOnFinishWork(TNotifyEvent v) {
  OnFinishWork = std::move(v);
  if (fMIO) fMIO->OnFinishWork = OnFinishWork;
  if (fProc) fProc->OnFinishWork = OnFinishWork;
}

void TPictrelMView::SetOnAcquireBitmap(TKQAcquireBitmapEvent v) {
  OnAcquireBitmap = std::move(v);
  if (fPictrelIO) fPictrelIO->OnAcquireBitmap = OnAcquireBitmap;
}

namespace {
// The viewer as the processing component sees it: the current image's
// bitmap, the listeners, the background and the update lock.
class TMViewProcLink final : public TKQViewLink {
 public:
  // Holds a plain reference, so the link must not outlive the viewer, which owns it through
  // fProcLink.
  explicit TMViewProcLink(TPictrelMView& V) : fV(V) {}
  TComponent* ViewComponent() override { return &fV; }
  void* RegisterBitmapChangeEvent(TKQBitmapChangeEvent Listener) override {
    return fV.RegisterBitmapChangeEvent(std::move(Listener));
  }
  void RemoveBitmapChangeEvent(void* Handle) override { fV.RemoveBitmapChangeEvent(Handle); }
  TKQBitmap* GetKQBitmap() override { return fV.GetKQBitmap(); }
  TBitmap* GetBitmap() override { return fV.GetBitmap(); }
  void Update() override { fV.Update(); }
  void ImageChange() override { fV.ImageChange(); }
  TColor Background() const override { return fV.Background(); }
  void SetBackground(TColor Value) override { fV.SetBackground(Value); }
  bool IsPictrelView() const override { return false; }
  bool IsMultiView() const override { return true; }
  int32_t DPIX() const override { return fV.DpiX(); }
  int32_t DPIY() const override { return fV.DpiY(); }
  void SetDPIX(int32_t Value) override { fV.SetDPIX(Value); }
  void SetDPIY(int32_t Value) override { fV.SetDPIY(Value); }
  void SetDPI(int32_t X, int32_t Y) override { fV.SetDPI(X, Y); }
  void LockUpdate() override { fV.LockUpdate(); }
  void UnLockUpdateEx() override { fV.UnLockUpdateEx(); }
  void UnLockUpdate() override { fV.UnLockUpdate(); }
  bool HasParent() const override { return fV.Parent() != nullptr; }
  bool HandleAllocated() const override { return fV.HandleAllocated(); }
  void HandleNeeded() override { fV.HandleNeeded(); }
  // Answers 0 while the viewer has no window, so that a caller asking for the handle doesn't reach
  // the viewer's own Handle() too early.
  HWND Handle() const override { return fV.HandleAllocated() ? fV.Handle() : 0; }

 private:
  TPictrelMView& fV;
};
}  // namespace

TPictrelProc* TPictrelMView::Proc() {
  // The component works on the selected image, so the first one is selected when there is no
  // selection.
  if (fSelectedItem < 0) SetSelectedImage(0);
  const bool created = !fProc;
  if (created) {
    fProc = new TPictrelProc(this);
    FreeNotification(fProc);
    fProc->OnProgress = OnProgress;
    fProc->OnFinishWork = OnFinishWork;
    // An undo entry can belong to an image that is no longer selected, so the viewer restores
    // image entries itself in ProcUndoRedo.
    fProc->fOnUndoRedoEvent = [this](TObject* Sender, bool bIsUndo, TKQUndoSource Source,
                                     TObject* UndoObj, int32_t iIndex, bool& bHandled) {
      ProcUndoRedo(Sender, bIsUndo, Source, UndoObj, iIndex, bHandled);
    };
  }
  fProc->SetMViewIndex(fSelectedItem);
  // Attaching fetches the current image's bitmap, unless it is held already.
  if (!fProcLink) fProcLink = std::make_unique<TMViewProcLink>(*this);
  // Attaching again is needed for a new component or when no selected bitmap is held. Otherwise
  // the present attachment is kept.
  if (created || !fSelectedBitmap) fProc->SetAttachedPictrel(fProcLink.get());
  return fProc;
}

void TPictrelMView::ProcUndoRedo(TObject*, bool, int32_t Source, TObject* UndoObj, int32_t iIndex,
                                 bool& bHandled) {
  // Entries of another kind, or without an image index, leave bHandled as it came, so the sender
  // can deal with them.
  if (Source != kquImage || iIndex < 0) return;
  // Set before the checks below, so an entry whose image has gone also counts as handled and the
  // sender does not apply it to the current image.
  bHandled = true;
  auto* copy = dynamic_cast<TKQBitmap*>(UndoObj);
  // The image may have gone since the entry was saved: applying it to
  // whatever image is current now would overwrite the wrong picture.
  if (!copy || iIndex >= ImageCount()) return;
  // The selected image's bitmap is already held, so it is overwritten directly. Another image's
  // bitmap is fetched and then released with true because it was changed; RemoveBlankPages, which
  // only reads, passes false.
  if (iIndex == fSelectedItem && fSelectedBitmap) {
    fSelectedBitmap->Assign(copy);
  } else if (TKQBitmap* b = GetTKQBitmap(iIndex)) {
    b->Assign(copy);
    ReleaseBitmap(iIndex, true);
  }
  Update();
}

void TPictrelMView::Notification(TComponent* AComponent, TOperation Operation) {
  TKQView::Notification(AComponent, Operation);
  // Once the pointer is cleared, the next call of MIO() makes a new component instead of using the
  // destroyed one. The line below does the same for Proc().
  if (Operation == opRemove && AComponent == fMIO && fMIO) fMIO = nullptr;
  if (Operation == opRemove && AComponent == fProc && fProc) fProc = nullptr;
}

void TPictrelMView::KeepLoadedParams(int32_t idx, const TIOParamsVals& Params) {
  if (TIOParamsVals* p = MIO()->Params(idx)) p->Assign(Params);
}

// ---------------------------------------------------------------- single images

bool TPictrelMView::SetImageFromFile(int32_t idx, const std::string& FileName,
                                     int32_t SourceImageIndex) {
  TKQServiceOperation operation;
  const bool loaded = ReadImageFromFile(idx, FileName, SourceImageIndex);
  RestartAnimation();
  return loaded;
}

bool TPictrelMView::ReadImageFromFile(int32_t idx, const std::string& FileName,
                                      int32_t SourceImageIndex) {
  TKQServiceOperation operation;
  // A name that is not a URL is read directly. A URL is first downloaded whole into memory and
  // then read as a stream, with the proxy settings taken from the multi-image component.
  if (KQGetURLType(FileName) == 0) return LoadImageInto(idx, nullptr, &FileName, SourceImageIndex);
  TMemoryStream data;
  std::string suffix;
  TPictrelMIO* mio = MIO();
  bool aborting = false;
  // A failed or aborted download returns before LoadImageInto, so the image keeps what it had.
  if (!DownloadURL(FileName, data, mio->ProxyAddress, suffix, &aborting, this, nullptr,
                   mio->ProxyPassword, mio->ProxyUser) ||
      aborting)
    return false;
  // The download leaves the position behind the data it wrote, so the stream is rewound before it
  // is read.
  data.Seek(0, soBeginning);
  return LoadImageInto(idx, &data, nullptr, SourceImageIndex);
}

bool TPictrelMView::SetImageFromStream(int32_t idx, TStream* Stream, int32_t SourceImageIndex) {
  TKQServiceOperation operation;
  const bool loaded = Stream && LoadImageInto(idx, Stream, nullptr, SourceImageIndex);
  RestartAnimation();
  return loaded;
}

// Reads one picture into a bitmap of its own and passes it to the store at the end, so the stored
// image is not touched while the read runs. Exactly one source counts: Stream when it is not null,
// otherwise FileName, which must then point to a name.
bool TPictrelMView::LoadImageInto(int32_t idx, TStream* Stream, const std::string* FileName,
                                  int32_t SourceImageIndex) {
  TKQImageInfo* r = Info(idx);
  if (!r) return false;
  TKQFinishedLoad load;
  load.Record = r;
  TKQSourceType s = LoadSourceType(*r);
  load.Picture = std::make_unique<TKQBitmap>();
  TKQBitmap& bitmap = *load.Picture;
  if (!fPictrelIO) fPictrelIO = std::make_unique<TPictrelIO>(nullptr);
  TPictrelIO* io = fPictrelIO.get();
  io->SetBackground(r->Background);
  io->SetAttachedKQBitmap(&bitmap);
  // The reader is a member and outlives this call, while the bitmap belongs to load. Being
  // declared after load, detach is destroyed first, so the reader lets go of the bitmap on each
  // way out, the early return included.
  struct TDetach {
    TPictrelIO* io;
    ~TDetach() { io->SetAttachedKQBitmap(nullptr); }
  } detach{io};
  io->OnProgress = OnIOProgress;
  io->SetAutoAdjustDPI(MIO()->AutoAdjustDPI());
  io->Params().SetImageIndex(SourceImageIndex);
  SnapshotForLoader();
  SetupLoadParams(io->Params(), fLoadBoxW, fLoadBoxH);
  try {
    if (Stream) {
      io->LoadFromStream(*Stream);
    } else if ((fStoreType == kqtThumb || fStoreType == kqtFastThumb) &&
               KQIsExplorerThumbnailFile(*FileName)) {
      if (!KQLoadShellThumbnail(&bitmap, *FileName, ThumbWidth() - GetTextBlockWidth(),
                                ThumbHeight()))
        io->SetAborting(true);
    } else {
      io->LoadFromFileAuto(*FileName);
    }
  } catch (...) {
    // An exception ends here as an abort flag, so a failed read goes on to BuildWrongImage and
    // does not reach the caller as an exception.
    io->SetAborting(true);
  }
  // The progress handler may have removed the image meanwhile.
  const int32_t now = IndexOfRecord(r);
  // The handler may also have moved the image, so its position is looked up again by record and
  // idx is not used after this point.
  if (now < 0) return false;
  if (io->Aborting()) BuildWrongImage(&bitmap, now, s);
  TakeReadResult(load, *io, bitmap, s);
  const bool stored = StoreLoaded(load, false);
  if (const int32_t at = IndexOfRecord(r); at >= 0) ClearImageCache(at);
  UpdateEx(false, false);
  return stored && load.Read;
}

// Shared by the file and the stream variant: it fetches the picture, prepares the reader and runs
// Save on it. When the image has no bitmap, Save is not called.
void TPictrelMView::SaveImageWith(int32_t idx, const std::function<void(TPictrelIO&)>& Save) {
  if (!fPictrelIO) fPictrelIO = std::make_unique<TPictrelIO>(nullptr);
  // The picture first: reading it goes through the same reader, whose
  // parameters must then be the image's own for the save.
  TKQBitmap* b = GetTKQBitmap(idx);
  if (TIOParamsVals* p = MIO()->Params(idx)) fPictrelIO->Params().Assign(*p);
  // Runs on return and also when Save throws. The reader is detached before the bitmap goes back,
  // so it doesn't hold on to a picture that the store may then free.
  struct TGiveBack {
    TPictrelMView* v;
    TKQBitmap* b;
    ~TGiveBack() {
      v->fPictrelIO->SetAttachedKQBitmap(nullptr);
      if (b) v->GiveBackBitmap(b);
    }
  } giveBack{this, b};
  if (!b) return;
  fPictrelIO->SetAttachedKQBitmap(b);
  Save(*fPictrelIO);
}

void TPictrelMView::GetImageToFile(int32_t idx, const std::string& FileName) {
  TKQServiceOperation operation;
  SaveImageWith(idx, [&](TPictrelIO& io) { io.SaveToFile(FileName, -1); });
}

void TPictrelMView::GetImageToStream(int32_t idx, TStream& Stream, int32_t ImageFormat) {
  TKQServiceOperation operation;
  SaveImageWith(idx, [&](TPictrelIO& io) { io.SaveToStream(Stream, ImageFormat); });
}

// ---------------------------------------------------------------- many images

void TPictrelMView::LoadFromFileOnDemand(const std::string& FileName, bool Append) {
  // Adds a record for each frame of the file without reading the pictures. With two images
  // present, appending a three-page "a.tif" fills indexes 2 to 4, named "a.tif::0" to "a.tif::2".
  TKQServiceOperation operation;
  LockPaint();
  MIO()->SetAborting(false);
  try {
    if (!Append) Clear();
    // Taken after the possible Clear, so it is 0 when the old images were dropped.
    const int32_t first = ImageCount();
    const int32_t n = FileFramesCount(FileName);
    for (int32_t i = 0; i < n; ++i) {
      InsertImageEx(first + i, imsNever);
      SetImageFileName(first + i, FileName + "::" + std::to_string(i));
    }
  } catch (...) {
    // Without this, an exception would leave the viewer locked against painting.
    UnLockPaint();
    throw;
  }
  UnLockPaint();
}

int32_t TPictrelMView::RemoveBlankPages(double Tolerance, bool Complete, bool LeftToRight) {
  int32_t removed = 0;
  int32_t idx = LeftToRight ? 0 : ImageCount() - 1;
  while (idx >= 0 && idx < ImageCount()) {
    // Stays 0 when there is no bitmap, so such a page counts as not blank for a tolerance of up to
    // 1.
    double d = 0;
    {
      TKQBitmap* b = GetTKQBitmap(idx);
      if (b) {
        std::unique_ptr<TPictrelProc> proc = TPictrelProc::CreateFromBitmap(b);
        TRGB colour{};
        // The dominant colour's share comes as a percentage and is turned into a fraction. At 99.5
        // the rest is 0.005, so a tolerance of 0.01 removes the page and one of 0.001 keeps it.
        d = proc->GetDominantColor(colour) / 100.0;
        ReleaseBitmap(idx, false);
      }
    }
    if (1.0 - d < Tolerance) {
      DeleteImage(idx);
      ++removed;
      // Going forward, the next image has moved into idx after the deletion, so idx stays. Going
      // backward, the index has to step down.
      if (!LeftToRight) --idx;
    } else {
      // Without Complete the loop ends at the first page that is not blank, so only blank pages at
      // the starting end are removed.
      if (!Complete) break;
      idx += LeftToRight ? 1 : -1;
    }
  }
  return removed;
}

void TPictrelMView::SetAllText(TKQPictrelMViewDefaultText TopText,
                               TKQPictrelMViewDefaultText InfoText,
                               TKQPictrelMViewDefaultText BottomText) {
  // Holds back the update that the setters may cause, so that the list is updated once after the
  // loop.
  LockUpdate();
  for (int32_t i = 0; i < ImageCount(); ++i) {
    SetImageTopText(i, KQDefaultTextPlaceholder(TopText));
    SetImageInfoText(i, KQDefaultTextPlaceholder(InfoText));
    SetImageBottomText(i, KQDefaultTextPlaceholder(BottomText));
  }
  UnLockUpdate();
}

void TPictrelMView::PrepareSpaceFor(int32_t Width, int32_t Height, int32_t Bitcount,
                                    int32_t ImageCount) {
  // A reservation the store's medium cannot hold fails as a whole (and a long
  // video would ask for far more): reserve what fits in half of the free room.
  int64_t each = 0;
  // The rows are counted with 32-bit alignment: 1000 pixels at 24 bits take 3000 bytes, so 1000
  // rows take 3,000,000. A size that is not positive, or a product that overflows, skips the limit
  // and passes the request on unchanged.
  if (Width > 0 && Height > 0 && Bitcount > 0 && ImageCount > 0 &&
      KQMul64(KQRowLength(Width, Bitcount, 32), Height, each) && each > 0) {
    // The room is measured where the store keeps its pictures, in the temporary folder or in
    // memory. With 90,000,000 bytes free and 3,000,000 for each image, a request for 100 is cut to
    // 15. A negative answer leaves the request as it is.
    const int64_t room =
        fImageCacheUseDisk ? KQFreeDiskBytes(KQTempFolder()) : KQAvailableMemoryBytes();
    if (room >= 0)
      ImageCount = static_cast<int32_t>(std::min<int64_t>(ImageCount, room / 2 / each));
  }
  fImageList->PrepareSpaceFor(Width, Height, Bitcount, ImageCount);
}

// Works in three passes: it reads the whole folder, sorts the entries by name, then filters and
// appends them one by one behind the images already present. On-demand loading stops at the
// records; otherwise each file's picture is read as it is added.
void TPictrelMView::FillFromDirectory(const std::string& Directory, int32_t Limit,
                                      bool AllowUnknownFormats,
                                      const std::string& ExcludeExtensions, bool DetectFileFormat,
                                      const std::string& FilterMask, bool IncludeVideoFiles,
                                      bool LoadOnDemand, TKQPictrelMViewDefaultText DefaultTopText,
                                      TKQPictrelMViewDefaultText DefaultInfoText,
                                      TKQPictrelMViewDefaultText DefaultBottomText,
                                      bool bShowHiddenFiles, bool bShowFolders) {
  TPictrelMIO* mio = MIO();
  LockPaint();
  mio->SetAborting(false);
  const std::vector<std::string> excluded = ExtensionList(ExcludeExtensions);
  const std::vector<std::string> filter = ExtensionList(FilterMask);
  std::string folder = Directory;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  const std::string pattern = folder + "*.*";
  bool completed = false;
  try {
    // The folder's own order is arbitrary: the images come in the order
    // of the sort state recorded below, by file name ascending.
    struct TEntry {
      std::string Path;
      bool Folder, Hidden;
      int64_t Size;
      double Created, Edited;
    };
    // The scan ends and the directory reader is closed before the first image is added, so the
    // handlers and loads that follow don't run in the middle of it.
    std::vector<TEntry> entries;
    {
      TKQDirContent dir(pattern);
      std::string name;
      while (dir.GetItem(name, true, bShowFolders, bShowHiddenFiles))
        entries.push_back(TEntry{folder + name, dir.IsFolder(), dir.IsHiddenFile(),
                                 dir.FileSizeBytes(), dir.CreateDate(), dir.EditDate()});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
      return CompareByFileName(a.Path, a.Folder, b.Path, b.Folder, false) < 0;
    });
    // Serves the progress percentage only. The limit itself is enforced further down, against the
    // images added.
    const int32_t total =
        Limit >= 0 ? std::min<int32_t>(Limit, int32_t(entries.size())) : int32_t(entries.size());
    int32_t seen = 0, added = 0;
    for (const TEntry& e : entries) {
      if (!LoadOnDemand && OnProgress && total > 0) OnProgress(this, MulDiv(seen, 100, total));
      ++seen;
      const std::string& path = e.Path;
      const bool isFolder = e.Folder;
      // Folders bypass the format, exclusion and filter tests. A file has to pass all three: an
      // excluded extension is dropped even when the filter names it, and an empty filter lets
      // every extension through.
      if (!isFolder) {
        const std::string ext = KQLowerCaseA(KQExtractFileExt(path, false));
        const bool format = AllowUnknownFormats ||
                            (DetectFileFormat && DetectFileTypeFromFile(path, false) != 0) ||
                            IsKnownFileExtension(path, IncludeVideoFiles);
        if (!format || Listed(excluded, ext) || (!filter.empty() && !Listed(filter, ext))) continue;
      }
      // Rejected files and those the handler refuses don't use up the limit: with a limit of 10
      // and three files skipped, the loop goes on until ten are in. A negative limit means none.
      if ((Limit >= 0 && added >= Limit) || mio->Aborting()) break;
      bool allow = true;
      if (OnImageAdd)
        OnImageAdd(this, ImageCount(), path, isFolder, e.Hidden, e.Size, e.Created, e.Edited,
                   allow);
      if (!allow) continue;
      // Read again after the event, because its handler may have changed the list.
      const int32_t idx = ImageCount();
      InsertImageEx(idx, imsNever);
      SetImageFileName(idx, path);
      SetDefaultTexts(idx, path, DefaultTopText, DefaultInfoText, DefaultBottomText);
      SetImageFileSize(idx, e.Size);
      SetImageCreateDate(idx, e.Created);
      SetImageEditDate(idx, e.Edited);
      if (isFolder) {
        // The loader shares the image records, so the type is changed under its lock. A folder
        // gets an icon type here and is not loaded as a picture.
        TLoaderLock lock(fThreadCS);
        Info(idx)->SourceType = kqstFolderIcon;
      } else if (!LoadOnDemand) {
        LoadImageNow(idx);
      }
      ++added;
    }
    if (ImageCount() > 0) SelectInternal(ImageCount() - 1);
    completed = true;
  } catch (...) {
    // The images added so far stay in the viewer; painting is released and they are shown before
    // the exception goes on.
    UnLockPaint();
    Update();
    throw;
  }
  UnLockPaint();
  Update();
  if (!completed) return;
  // The images come in file-name order; the list is in that order only
  // when the images it held before came first in it too.
  bool ordered = true;
  {
    TLoaderLock lock(fThreadCS);
    // One neighbouring pair in the wrong order is enough to record the list as unsorted. If it
    // already held "z.jpg" and the folder added "a.jpg", the result is kqsbNone. Equal names count
    // as ordered.
    for (size_t i = 1; ordered && i < fImageInfo.size(); ++i) {
      const TKQImageInfo &a = *fImageInfo[i - 1], &b = *fImageInfo[i];
      ordered = CompareByFileName(a.Filename, a.SourceType == kqstFolderIcon, b.Filename,
                                  b.SourceType == kqstFolderIcon, false) <= 0;
    }
  }
  fSortBy = ordered ? kqsbFilename : kqsbNone;
  fSortAscending = true;
  fSortCaseSensitive = false;
  // On-demand filling has read no pictures, so it reports neither progress nor completion.
  if (!LoadOnDemand && OnFinishWork) OnFinishWork(this);
}
