// TPictrelMView: the loader thread, the pool of background loads, the
// completion handler, synchronous loads and the pictures of images that
// cannot be read.
//
// Requests name images by index, renumbered under the loader lock by every
// insertion, removal and move. A load carries the record it was started for:
// its result waits, keyed by that record, until the user-interface thread
// stores it, and any store to the record meanwhile drops it.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "base/numeric.h"
#include "codecs/gif/gif_player.h"
#include "core/buffered_streams.h"
#include "core/geometry.h"
#include "core/mask.h"
#include "core/resource_limits.h"
#include "core/settings.h"
#include "core/streams.h"
#include "core/text_routines.h"
#include "core/virtual_image_list.h"
#include "io/file_types.h"
#include "io/format_registry.h"
#include "mview/mview_frame_copy.h"
#include "mview/mview_resources.h"
#include "mview/pictrel_mio.h"
#include "mview/pictrel_mview.h"
#include "platform/bitmap.h"
#include "platform/bound_library.h"
#include "platform/memory_map.h"
#include "platform/messages.h"
#include "platform/shell.h"
#include "platform/thread.h"

using TLoaderLock = std::lock_guard<std::recursive_mutex>;

namespace {

// Metafiles are played at the thumbnail's size rather than read at their own.
bool IsMetafileName(const std::string& FileName) {
  const std::string ext = KQLowerCaseA(KQExtractFileExt(FileName, true));
  return ext == ".emf" || ext == ".wmf";
}

}  // namespace

// ---------------------------------------------------------------- the loader thread

class TKQStarter : public TThread {
 public:
  explicit TKQStarter(TPictrelMView* View) : TThread(true), mview(View) {}
  ~TKQStarter() override {
    Terminate();
    Signal();
    if (Started()) WaitFor();
  }
  // Wakes the thread: work may be waiting.
  void Signal() {
    {
      std::lock_guard<std::mutex> g(m_);
      signalled_ = true;
    }
    cv_.notify_one();
  }

 protected:
  void Execute() override {
    Wait(std::chrono::milliseconds::max());
    while (!Terminated()) {
      const bool idle = mview->LoaderRound(this);
      if (Terminated()) break;
      // Idle: sleep until asked. Loads running: each completion wakes us;
      // the timeout lets loads of images scrolled away be abandoned.
      Wait(idle ? std::chrono::milliseconds::max() : std::chrono::milliseconds(50));
    }
  }

 private:
  void Wait(std::chrono::milliseconds Limit) {
    std::unique_lock<std::mutex> g(m_);
    if (Limit == std::chrono::milliseconds::max())
      cv_.wait(g, [this] { return signalled_; });
    else
      cv_.wait_for(g, Limit, [this] { return signalled_; });
    signalled_ = false;  // auto-reset
  }

  TPictrelMView* mview;
  std::mutex m_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

void TKQStarterDeleter::operator()(TKQStarter* Thread) const {
  delete Thread;
}

void TPictrelMView::StartLoaderThread() {
  fThreadStarter.reset(new TKQStarter(this));
  fThreadStarter->Start();
  // The program's end: what waits is dropped, what loads is abandoned (each load's own
  // component aborts it), and the loader ends; the end joins it.
  fLoaderStop = std::make_unique<TKQWorkStop>([this] {
    TLoaderLock lock(fThreadCS);
    fLookAheadList.clear();
    fThreadRequests.clear();
    for (auto& e : fThreadPoolIO)
      if (e->Tag >= 0) AbandonLoad(*e);
    if (fThreadStarter) {
      fThreadStarter->Terminate();
      fThreadStarter->Signal();
    }
  });
}

void TPictrelMView::StopLoaderThread() {
  fLoaderStop.reset();
  AbortImageLoading();
  // The loader thread may be starting loads of the pool: it ends first.
  fThreadStarter.reset();
  // Each load's reader waits for its own thread when freed: outside the
  // lock, which their completion handlers take.
  std::vector<std::unique_ptr<TKQPoolLoad>> pool;
  {
    TLoaderLock lock(fThreadCS);
    pool.swap(fThreadPoolIO);
  }
  pool.clear();
}

// ---------------------------------------------------------------- snapshots

void TPictrelMView::SnapshotForLoader() {
  std::vector<int32_t> visible;
  const int32_t n = ImageCount();
  if (fDisplayMode == mdSingle) {
    if (fFrame >= 0 && fFrame < n) visible.push_back(fFrame);
  } else {
    // IsVisible's test with the view's sizes asked once, not once an image:
    // a load of one frame of a long recording looked at every frame's box.
    const int32_t cw = ClientWidth(), ch = ClientHeight(), tw = ThumbWidth(), th = ThumbHeight();
    for (int32_t i = 0; i < n && size_t(i) < fImageInfo.size(); ++i) {
      const TKQImageInfo* r = fImageInfo[size_t(i)].get();
      const int32_t x = r->X - fViewX, y = r->Y - fViewY;
      if (x < cw && y < ch && x + tw > 0 && y + th > 0) visible.push_back(i);
    }
  }
  const int32_t boxW = ThumbWidth() - GetTextBlockWidth(), boxH = ThumbHeight();
  TLoaderLock lock(fThreadCS);
  fVisibleSnapshot.swap(visible);
  fLoadBoxW = boxW;
  fLoadBoxH = boxH;
}

bool TPictrelMView::IsVisible(int32_t idx) {
  const TKQImageInfo* r = Info(idx);
  if (!r) return false;
  if (fDisplayMode == mdSingle) return idx == fFrame;
  const int32_t x = r->X - fViewX, y = r->Y - fViewY;
  return x < ClientWidth() && y < ClientHeight() && x + ThumbWidth() > 0 && y + ThumbHeight() > 0;
}

bool TPictrelMView::VisibleOrAhead(int32_t idx) const {
  return std::binary_search(fVisibleSnapshot.begin(), fVisibleSnapshot.end(), idx) ||
         std::find(fLookAheadList.begin(), fLookAheadList.end(), idx) != fLookAheadList.end();
}

void TPictrelMView::SetLookAheadList(const std::vector<int32_t>& List) {
  TLoaderLock lock(fThreadCS);
  fLookAheadList = List;
}

void TPictrelMView::RenumberLoads(int32_t From, int32_t Delta) {
  TLoaderLock lock(fThreadCS);
  for (int32_t& i : fThreadRequests)
    if (i >= From) i += Delta;
  for (int32_t& i : fLookAheadList)
    if (i >= From) i += Delta;
  for (auto& e : fThreadPoolIO)
    if (e->Tag >= From) e->Tag += Delta;
  for (int32_t& i : fVisibleSnapshot)
    if (i >= From) i += Delta;
}

// ---------------------------------------------------------------- requests

bool TPictrelMView::HasImageSource(const TKQImageInfo& r) const {
  return (r.ID >= 0 && (OnImageIDRequest || OnImageIDRequestEx)) || !r.Filename.empty();
}

bool TPictrelMView::RequestImageLoad(int32_t idx, int32_t pos) {
  const TKQImageInfo* r = Info(idx);
  {
    // A finishing load writes the source type under the lock.
    TLoaderLock lock(fThreadCS);
    if (!r || r->Filename.find("::") != std::string::npos || r->SourceType == kqstFolderIcon)
      return false;
  }
  SnapshotForLoader();
  bool result = false;
  {
    TLoaderLock lock(fThreadCS);
    if (r->image) {
      result = true;
    } else {
      PruneLoadRequests();
      auto q = std::find(fThreadRequests.begin(), fThreadRequests.end(), idx);
      const bool loading = std::any_of(fThreadPoolIO.begin(), fThreadPoolIO.end(),
                                       [idx](const auto& e) { return e->Tag == idx; });
      if (q != fThreadRequests.end()) {
        if (pos >= 0) {
          fThreadRequests.erase(q);
          pos = std::clamp(pos, 0, int32_t(fThreadRequests.size()));
          fThreadRequests.insert(fThreadRequests.begin() + pos, idx);
        }
        result = true;
      } else if (loading) {
        result = true;
      } else {
        PruneLoadPool();
        if (r->ID >= 0 && (OnImageIDRequest || OnImageIDRequestEx)) {
          result = false;
        } else if (r->Filename.empty()) {
          result = false;
        } else {
          if (pos < 0)
            fThreadRequests.push_back(idx);
          else
            fThreadRequests.insert(
                fThreadRequests.begin() + std::clamp(pos, 0, int32_t(fThreadRequests.size())), idx);
          result = true;
        }
      }
    }
    if (fThreadStarter) fThreadStarter->Signal();
  }
  return result;
}

void TPictrelMView::CancelImageLoad(int32_t idx) {
  TLoaderLock lock(fThreadCS);
  std::erase(fThreadRequests, idx);
  std::erase(fLookAheadList, idx);
  for (auto& e : fThreadPoolIO)
    if (e->Tag == idx) AbandonLoad(*e);
  if (const TKQImageInfo* r = Info(idx)) DropPendingLoads(r);
}

void TPictrelMView::AbandonLoad(TKQPoolLoad& Load) {
  if (Load.Tag == -1) return;
  Load.Tag = -2;
  Load.Record = nullptr;
  Load.Abandoned = true;
}

bool TPictrelMView::DropPendingLoads(const TKQImageInfo* Record) {
  if (!Record) return false;
  TLoaderLock lock(fThreadCS);
  bool any = std::erase_if(fFinishedLoads,
                           [Record](const TKQFinishedLoad& f) { return f.Record == Record; }) > 0;
  for (auto& e : fThreadPoolIO)
    if (e->Record == Record) {
      AbandonLoad(*e);
      any = true;
    }
  return any;
}

int32_t TPictrelMView::FindLoadRequest(int32_t idx) {
  TLoaderLock lock(fThreadCS);
  auto it = std::find(fThreadRequests.begin(), fThreadRequests.end(), idx);
  return it == fThreadRequests.end() ? -1 : int32_t(it - fThreadRequests.begin());
}

int32_t TPictrelMView::JobsWaiting() {
  TLoaderLock lock(fThreadCS);
  return static_cast<int32_t>(fThreadRequests.size());
}

int32_t TPictrelMView::JobsRunning() {
  TLoaderLock lock(fThreadCS);
  return static_cast<int32_t>(fThreadPoolIO.size());
}

int32_t TPictrelMView::LoadsUnderWay() {
  TLoaderLock lock(fThreadCS);
  return int32_t(fFinishedLoads.size()) +
         int32_t(std::count_if(fThreadPoolIO.begin(), fThreadPoolIO.end(),
                               [](const auto& e) { return e->Tag >= 0; }));
}

void TPictrelMView::PruneLoadPool() {
  for (auto it = fThreadPoolIO.begin(); it != fThreadPoolIO.end();) {
    TKQPoolLoad& e = **it;
    if (e.Tag == -1) {
      it = fThreadPoolIO.erase(it);  // the reader ended: freeing it does not wait
      continue;
    }
    if (e.Tag >= 0 && !VisibleOrAhead(e.Tag)) AbandonLoad(e);
    ++it;
  }
}

void TPictrelMView::PruneLoadRequests() {
  if (fMaintainInvisibleImages == -1) return;
  std::erase_if(fThreadRequests, [this](int32_t i) { return !VisibleOrAhead(i); });
}

void TPictrelMView::AbortImageLoading() {
  {
    TLoaderLock lock(fThreadCS);
    fLookAheadList.clear();
    fThreadRequests.clear();
    for (auto& e : fThreadPoolIO)
      if (e->Tag >= 0) AbandonLoad(*e);
    fFinishedLoads.clear();
    if (fThreadStarter) fThreadStarter->Signal();
  }
  for (int i = 0; i < 10; ++i) {
    bool pending = false;
    {
      TLoaderLock lock(fThreadCS);
      pending = std::any_of(fThreadPoolIO.begin(), fThreadPoolIO.end(),
                            [](const auto& e) { return e->Tag != -1; });
    }
    if (!pending) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// ---------------------------------------------------------------- the loader's round

bool TPictrelMView::LoaderRound(TKQStarter* Thread) {
  // Loads are prepared under the lock and started after it: detecting a
  // file's format reads it, which may take long (or never end).
  std::vector<std::pair<TPictrelIO*, std::string>> started;
  bool idle;
  int32_t boxW, boxH;  // the painter may change the box meanwhile
  {
    TLoaderLock lock(fThreadCS);
    boxW = fLoadBoxW;
    boxH = fLoadBoxH;
    PruneLoadPool();
    PruneLoadRequests();
    // Abandoned loads are on their way out (their abort flag stops them at
    // the next report): they hold no slot.
    auto wanted = [this] {
      return int32_t(std::count_if(fThreadPoolIO.begin(), fThreadPoolIO.end(),
                                   [](const auto& e) { return e->Tag >= 0; }));
    };
    while (!Thread->Terminated() && !fThreadRequests.empty() && wanted() < fThreadPoolSize) {
      const int32_t idx = fThreadRequests.front();
      fThreadRequests.erase(fThreadRequests.begin());
      // Read synchronously since it was asked for.
      if (HasPicture(idx)) continue;
      if (TPictrelIO* io = PrepareLoad(idx)) started.emplace_back(io, Info(idx)->Filename);
    }
    idle = fThreadRequests.empty() && fThreadPoolIO.empty();
  }
  // The pool entries stay until their completion marks them finished, and
  // the pool is freed only after this thread ended.
  for (auto& [io, file] : started) {
    if (IsMetafileName(file)) {
      // Drawn at the box's width, so a small drawing is still sharp.
      io->ImportMetafile(file, boxW, -1, true);
    } else if (KQIsExplorerThumbnailFile(file)) {
      // Video files: the shell's thumbnail, on this thread, completed at once.
      const bool ok = KQLoadShellThumbnail(io->AttachedKQBitmap(), file, boxW, boxH);
      if (!ok) io->SetAborting(true);
      ThumbnailLoaded(io);
    } else {
      io->LoadFromFileAuto(file);
    }
  }
  return idle;
}

TPictrelIO* TPictrelMView::PrepareLoad(int32_t idx) {
  const TKQImageInfo* r = Info(idx);
  if (!r) return nullptr;
  auto entry = std::make_unique<TKQPoolLoad>();
  entry->Bitmap = std::make_unique<TKQBitmap>();
  entry->IO = std::make_unique<TPictrelIO>(nullptr);
  entry->Tag = idx;
  entry->Record = const_cast<TKQImageInfo*>(r);
  entry->File = r->Filename;
  TPictrelIO* io = entry->IO.get();
  // Runs on the load's own thread, which alone touches its reader's flag.
  io->OnProgress = [e = entry.get()](TObject*, int32_t) {
    if (e->Abandoned.load(std::memory_order_relaxed)) e->IO->SetAborting(true);
  };
  io->SetAttachedKQBitmap(entry->Bitmap.get());
  io->SetBackground(r->Background);
  SetupLoadParams(io->Params(), fLoadBoxW, fLoadBoxH);
  io->OnFinishWork = [this](TObject* Sender) { ThumbnailLoaded(static_cast<TPictrelIO*>(Sender)); };
  io->SetAsyncMode(true);
  fThreadPoolIO.push_back(std::move(entry));
  fMaxLoadsSeen = std::max(fMaxLoadsSeen, int32_t(fThreadPoolIO.size()));
  return io;
}

void TPictrelMView::SetupLoadParams(TIOParamsVals& Params, int32_t BoxW, int32_t BoxH) {
  if (fStoreType == kqtThumb || fStoreType == kqtFastThumb) {
    Params.SetJPEG_Scale(ioJPEG_AUTOCALC);
    const bool exif = BoxW <= 200 && BoxH <= 200 && fEnableLoadEXIFThumbnails;
    Params.SetJPEG_GetExifThumbnail(exif);
    Params.SetRAW_GetExifThumbnail(exif);
    Params.SetJPEG_DCTMethod(ioJPEG_IFAST);
    const int32_t k = fStoreType == kqtFastThumb ? 3 : 1;
    Params.SetWidth(MulDiv(BoxW, fThumbnailClipping + 100, 100) * k);
    Params.SetHeight(MulDiv(BoxH, fThumbnailClipping + 100, 100) * k);
    Params.SetRAW_HalfSize(BoxW <= 1800 && BoxH <= 1400);
  } else {
    Params.SetJPEG_Scale(ioJPEG_FULLSIZE);
  }
  Params.SetEnableAdjustOrientation(fEnableAdjustOrientation);
}

void TPictrelMView::TakeReadResult(TKQFinishedLoad& Load, TPictrelIO& IO, const TKQBitmap& Loaded,
                                   TKQSourceType Source) {
  Load.Read = !IO.Aborting();
  Load.OrigW = Loaded.Width();
  Load.OrigH = Loaded.Height();
  TrimLoadedParams(IO.Params());
  Load.Params = std::make_unique<TIOParamsVals>(nullptr);
  Load.Params->Assign(IO.Params());
  Load.Background = IO.Background();
  Load.SourceType = Source;
}

void TPictrelMView::TrimLoadedParams(TIOParamsVals& Params) {
  // Thumbnails need not carry a document's embedded layer data, which can be
  // as large as the picture itself.
  if (fStoreType != kqtThumb && fStoreType != kqtFastThumb) return;
  Params.SetTIFF_PhotoshopImageResources({});
  Params.SetTIFF_PhotoshopImageSourceData({});
}

// ---------------------------------------------------------------- completion

void TPictrelMView::ThumbnailLoaded(TPictrelIO* io) {
  TKQPoolLoad* entry = nullptr;
  int32_t boxW = 0, boxH = 0;
  TKQSourceType s = kqstDefault;
  bool wanted = false, reduce = false;
  std::string file;
  TKQFinishedLoad done;
  {
    TLoaderLock lock(fThreadCS);
    for (auto& e : fThreadPoolIO)
      if (e->IO.get() == io) entry = e.get();
    if (!entry) return;  // the viewer is letting its pool go
    if (fDestroying || !entry->Bitmap || !entry->Record) {
      entry->Tag = -1;
      if (fThreadStarter) fThreadStarter->Signal();
      return;
    }
    s = LoadSourceType(*entry->Record);
    if (io->Aborting() && entry->Tag >= 0) BuildWrongImage(entry->Bitmap.get(), entry->Tag, s);
    boxW = fLoadBoxW;
    boxH = fLoadBoxH;
    wanted = entry->Tag >= 0;
    file = entry->File;
    // The store type is read under this lock, which the user-interface
    // thread holds to change it; the reduction runs outside.
    reduce = fStoreType == kqtThumb;
    if (wanted) TakeReadResult(done, *io, *entry->Bitmap, s);
  }
  TKQBitmap* loaded = entry->Bitmap.get();
  // The reduction runs outside the lock: other loads may finish meanwhile.
  // The result is made here, ready to store, so that the user-interface
  // thread only files it.
  if (wanted) {
    done.File = file;
    if (!loaded->IsEmpty()) {
      if (reduce) done.Picture = ReduceToThumbnail(loaded, boxW, boxH);
      if (!done.Picture) {
        done.Picture = std::make_unique<TKQBitmap>();
        done.Picture->Assign(loaded);
      }
      done.Reduced = true;
    }
  }
  bool queued = false;
  {
    TLoaderLock lock(fThreadCS);
    // The pool may have been let go meanwhile (the viewer is closing).
    if (std::none_of(fThreadPoolIO.begin(), fThreadPoolIO.end(),
                     [entry](const auto& e) { return e.get() == entry; }))
      return;
    // Abandoned meanwhile (its image removed, given another picture or file,
    // or scrolled away): the result is nobody's.
    if (entry->Tag >= 0 && entry->Record && done.Params) {
      done.Record = entry->Record;
      std::erase_if(fFinishedLoads,
                    [&](const TKQFinishedLoad& f) { return f.Record == done.Record; });
      fFinishedLoads.push_back(std::move(done));
      queued = true;
    }
    entry->Tag = -1;
    entry->Record = nullptr;
    if (fThreadStarter) fThreadStarter->Signal();
  }
  if (queued) WakeDrain();
}

namespace {

// The viewer's wake-up target: its message runs the drain.
class TDrainWake final : public TMessageTarget {
 public:
  explicit TDrainWake(TPictrelMView& View) : fView(View) {}
  void WndProc(TMessage& Message) override {
    if (Message.Msg == KQ_WM_UPDATE) fView.ApplyFinishedLoads();
  }

 private:
  TPictrelMView& fView;
};

}  // namespace

void TPictrelMView::MakeDrainWake() {
  fDrainWake = std::make_unique<TDrainWake>(*this);
  fDrainWakeHandle = fDrainWake->Handle();
}

void TPictrelMView::WakeDrain() {
  // The message only wakes the user-interface thread: what it stores is
  // found by record in the queue. It goes to the viewer's own target, not
  // its window, which a viewer may never have (a program that only makes
  // thumbnails) or may make anew, dropping what was posted to the old one.
  if (fDrainWakePending.exchange(true)) return;
  if (!PostMessage(fDrainWakeHandle, KQ_WM_UPDATE, kStoredPicture, 0)) {
    fDrainWakePending = false;
    fDrainWakeMissed = true;
  }
}

void TPictrelMView::DrainUnwoken() {
  if (fDraining || fDestroying || !IsMainThread()) return;
  // With a window the posted message stores what finished, in its turn.
  if (HandleAllocated() && !fDrainWakeMissed) return;
  {
    TLoaderLock lock(fThreadCS);
    if (fFinishedLoads.empty()) return;
  }
  ApplyFinishedLoads();
}

void TPictrelMView::ApplyFinishedLoads() {
  // A listener told of a stored picture may ask about another image.
  if (fDraining) return;
  fDraining = true;
  struct TDrained {
    bool& Flag;
    ~TDrained() { Flag = false; }
  } drained{fDraining};
  std::vector<TKQFinishedLoad> done;
  {
    TLoaderLock lock(fThreadCS);
    // A load finishing from now on posts its own wake-up.
    fDrainWakePending = false;
    fDrainWakeMissed = false;
    done.swap(fFinishedLoads);
  }
  bool any = false;
  // A later store or the record's removal took a result out of the queue;
  // these were taken out before any of them could run.
  for (TKQFinishedLoad& f : done) any = StoreLoaded(f, true) || any;
  if (any) Invalidate();
}

TKQSourceType TPictrelMView::LoadSourceType(const TKQImageInfo& Record) {
  return Record.SourceType == kqstFolderIcon ? kqstFolderIcon : kqstDefault;
}

int32_t TPictrelMView::IndexOfRecord(const TKQImageInfo* Record) const {
  TLoaderLock lock(fThreadCS);
  for (size_t i = 0; i < fImageInfo.size(); ++i)
    if (fImageInfo[i].get() == Record) return int32_t(i);
  return -1;
}

namespace {

// What tells a file's content has changed: another file in its place, or
// new bytes written into it.
struct TKQFileStamp {
  dev_t Device = 0;
  ino_t Inode = 0;
  off_t Size = -1;
  int64_t ModifiedNs = 0;
  bool operator==(const TKQFileStamp&) const = default;
};

// Stamped from the descriptor the frames are then read through, so that the
// stamp is of the very file read even when it is replaced meanwhile.
bool StampOf(int Handle, TKQFileStamp& Stamp) {
  struct stat st {};
  if (fstat(Handle, &st) != 0) return false;
  Stamp = TKQFileStamp{st.st_dev, st.st_ino, st.st_size,
                       int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  return true;
}

}  // namespace

// The frames of one animated GIF as its on-demand reader composes them: the
// file's index and the player that composed the last frame shown, so that
// frames asked for in order cost one decode each. They hold for the file as
// it was stamped: a file changed since is indexed again.
//
// Screens composed on the way to a frame asked for (from a keyframe, going
// backwards) are the frames asked for next: they wait here, in memory and
// within the animation's budget, as they will be handed on. Stored
// instead, each would be written to the temporary store and read back at
// once. Each is handed on by its storage, which its reader gives back one
// by one: those blocks are kept for the next batch (going on backwards), so
// that it reuses them instead of faulting in and zeroing fresh pages, the
// most a step back would cost beside a step forwards.
struct TKQGIFPlayback {
  struct TScreen {
    int32_t Frame = 0;
    TKQBitmap Picture;
    std::unique_ptr<TIOParamsVals> Params;  // the frame's, as its load sets them
    int64_t Bytes = 0;
  };
  TKQFileStamp Stamp;
  TKQGIFPlayer Player;
  std::vector<std::unique_ptr<TScreen>> Screens;
  int64_t ScreenBytes = 0;
  // The blocks of the last batch of screens, kept as they come back until
  // the next batch (none once frames are read forwards), and their bytes.
  TKQKeptBlocksClaim Reuse;
  int64_t ReuseBytes = 0;
  // The last frame the player composed and its parameters: asked for again
  // (read twice, or painted after a copy), it is handed on without a decode.
  int32_t LastFrame = -1;
  std::unique_ptr<TIOParamsVals> LastParams;
  // What the animation holds in memory: keyframes and waiting screens, or
  // the batch they came in while its blocks are kept.
  int64_t Bytes() const { return Player.KeyframeBytes() + std::max(ScreenBytes, ReuseBytes); }
  // Drops the waiting screens outside First .. Last.
  void DropScreens(int32_t First, int32_t Last) {
    for (size_t i = 0; i < Screens.size();) {
      if (Screens[i]->Frame >= First && Screens[i]->Frame <= Last) {
        ++i;
        continue;
      }
      ScreenBytes -= Screens[i]->Bytes;
      Screens.erase(Screens.begin() + ptrdiff_t(i));
    }
  }
  // The waiting screen of Frame; null when none waits.
  TScreen* Find(int32_t Frame) const {
    for (const std::unique_ptr<TScreen>& s : Screens)
      if (s->Frame == Frame) return s.get();
    return nullptr;
  }
};

namespace {
// Frames copied out (read only to be copied, not painted or handed out)
// are stored within this share of the animation's budget: enough that the
// frames a program reads and asks about again stay, while the rest of a
// long recording is not written to the temporary store only to be read
// back once.
constexpr int64_t kCopiedShare = 8;
}  // namespace

bool TPictrelMView::StoreLoaded(TKQFinishedLoad& Load, bool Background) {
  if (!Load.Params) return false;
  if (!Load.Reduced) SnapshotForLoader();  // the box the store reduces to
  int32_t idx;
  {
    TLoaderLock lock(fThreadCS);
    idx = IndexOfRecord(Load.Record);
    if (idx < 0) return false;
    TKQImageInfo& r = *Load.Record;
    // Read for a file the record no longer shows (renamed meanwhile).
    if (!Load.File.empty() && r.Filename != Load.File) return false;
    // A background result is only wanted by a record still without picture.
    if (Background && r.image) return false;
  }
  const TIOParamsVals& p = *Load.Params;
  KeepLoadedParams(idx, p);
  {
    TLoaderLock lock(fThreadCS);
    // The listeners of the parameters may have moved the record.
    idx = IndexOfRecord(Load.Record);
    if (idx < 0) return false;
    TKQImageInfo& r = *Load.Record;
    r.Background = Load.Background;
    if (r.SourceType != kqstFolderIcon) r.SourceType = Load.SourceType;
    if (Load.FrameTime >= 0) r.DTime = Load.FrameTime;
    // A failed read leaves a reader's earlier values behind: the wrong
    // image is its own size. Readers that do not tell the size give the
    // picture's.
    const int32_t origW = Load.Read && p.OriginalWidth() > 0 ? p.OriginalWidth() : Load.OrigW;
    const int32_t origH = Load.Read && p.OriginalHeight() > 0 ? p.OriginalHeight() : Load.OrigH;
    TKQFrameCopy* copy =
        Load.Picture && Load.Read && !Background ? TKQFrameCopy::For(this, &r) : nullptr;
    // A frame copied out is stored while its share of the animation's room
    // holds it beside the frames shown before; beyond, it would only push
    // them out (and be pushed out in turn): it goes to the caller alone.
    if (copy) {
      const TKQBitmap& pic = *Load.Picture;
      const int64_t bytes = KQVirtualImageDataSize(pic.Width(), pic.Height(), pic.BitCount(),
                                                   pic.PixelFormat(), pic.HasAlphaChannel());
      int64_t held = 0;
      for (const TOnDemandReader& o : fMultiOnDemands)
        if (o.Gif) held += o.Gif->Bytes();
      const int64_t budget = AnimationBudget();
      if (bytes < 0 || fShownFrameBytes + bytes > budget / kCopiedShare ||
          fShownFrameBytes + held + bytes > budget)
        copy->Deliver(*Load.Picture);
    }
    if (copy && copy->Delivered())
      Load.Picture.reset();
    else if (Load.Picture)
      StorePicture(idx, Load.Picture.get(), !Load.Reduced, origW, origH);
  }
  if (Load.Read && p.EXIF_DateTimeOriginal2() > 0)
    SetImageCreateDate(idx, p.EXIF_DateTimeOriginal2());
  if (Load.Picture && idx == fSelectedItem) SelectedPictureReplaced();
  return true;
}

void TPictrelMView::Dispatch(TMessage& Message) {
  if (Message.Msg == KQ_WM_UPDATE) {
    if (Message.WParam == kStoredPicture)
      ApplyFinishedLoads();
    else
      Invalidate();
    return;
  }
  if (DispatchInput(Message)) return;
  TKQView::Dispatch(Message);
}

// ---------------------------------------------------------------- synchronous loads

bool TPictrelMView::LoadImageNow(int32_t idx) {
  TLoaderLock lock(fThreadCS);
  TKQImageInfo* r = Info(idx);
  if (!r) return true;
  // A background load of the image would only repeat this one.
  CancelImageLoad(idx);
  if (r->ID >= 0 && OnImageIDRequest) {
    TBitmap* b = nullptr;
    OnImageIDRequest(this, idx, r->ID, b);
    if (b) SetImageEx(idx, b);
    return true;
  }
  if (r->ID >= 0 && OnImageIDRequestEx) {
    TKQBitmap* b = nullptr;
    OnImageIDRequestEx(this, idx, r->ID, b);
    if (b) SetKQBitmapEx(idx, b);
    return true;
  }
  if (r->Filename.empty()) return true;
  // While the multi-image component is told to stop, frames are not read;
  // nothing stands in for them either: the image is read when asked again.
  if (r->Filename.find("::") != std::string::npos && fMIO && fMIO->Aborting()) return false;
  TKQFinishedLoad load;
  load.Record = r;
  load.File = r->Filename;
  TKQSourceType s = LoadSourceType(*r);
  const std::string& file = load.File;
  const bool isFrame = file.find("::") != std::string::npos;
  int32_t frame = 0;
  TPictrelIO* io = nullptr;
  if (isFrame) {
    io = GetOnDemandReader(file, frame);
  } else {
    if (!fPictrelIO) fPictrelIO = std::make_unique<TPictrelIO>(nullptr);
    io = fPictrelIO.get();
  }
  load.Picture = std::make_unique<TKQBitmap>();
  TKQBitmap& bitmap = *load.Picture;
  io->SetAttachedKQBitmap(&bitmap);
  struct TDetach {
    TPictrelIO* io;
    ~TDetach() { io->SetAttachedKQBitmap(nullptr); }
  } detach{io};
  io->SetBackground(r->Background);
  io->OnProgress = OnIOProgress;
  SnapshotForLoader();
  SetupLoadParams(io->Params(), fLoadBoxW, fLoadBoxH);
  if (fMIO) io->SetAutoAdjustDPI(fMIO->AutoAdjustDPI());
  double delay = 0;  // a frame's display time, ms
  io->SetAborting(false);
  try {
    if (isFrame) {
      LoadOnDemandFrame(io, frame, delay);
    } else if (IsMetafileName(file)) {
      if (!io->ImportMetafile(file, fLoadBoxW, -1, true)) io->SetAborting(true);
    } else if (KQIsExplorerThumbnailFile(file)) {
      if (!KQLoadShellThumbnail(&bitmap, file, fLoadBoxW, fLoadBoxH)) io->SetAborting(true);
    } else {
      // The viewer's own reader may carry another image's page number.
      io->Params().SetImageIndex(0);
      io->LoadFromFileAuto(file);
    }
    // A frame that did not decode leaves the bitmap empty.
    if (!io->Aborting() && bitmap.Width() < 2 && bitmap.Height() < 2) io->SetAborting(true);
  } catch (...) {
    io->SetAborting(true);
  }
  // The progress handler may have removed the image meanwhile.
  const int32_t now = IndexOfRecord(r);
  if (io->Aborting() && now >= 0) BuildWrongImage(&bitmap, now, s);
  TakeReadResult(load, *io, bitmap, s);
  if (isFrame) load.FrameTime = delay;
  StoreLoaded(load, false);
  return load.Read;
}

// ---------------------------------------------------------------- readers of frames on demand

TPictrelIO* TPictrelMView::GetOnDemandReader(const std::string& FrameName, int32_t& Frame) {
  TLoaderLock lock(fThreadCS);
  const size_t at = FrameName.find("::");
  const std::string file = FrameName.substr(0, at);
  Frame = at == std::string::npos ? 0 : KQStrToIntDefA(FrameName.substr(at + 2), 0);
  for (TOnDemandReader& r : fMultiOnDemands)
    if (r.File == file) return r.IO.get();
  TOnDemandReader r{file, std::make_unique<TPictrelIO>(nullptr), nullptr};
  r.IO->Params().SetFileName(file);
  fMultiOnDemands.push_back(std::move(r));
  return fMultiOnDemands.back().IO.get();
}

void TPictrelMView::LoadOnDemandFrame(TPictrelIO* Reader, int32_t Frame, double& Delay) {
  Delay = 0;
  if (!Reader) return;
  TLoaderLock lock(fThreadCS);
  std::string file;
  for (const TOnDemandReader& r : fMultiOnDemands)
    if (r.IO.get() == Reader) file = r.File;
  if (file.empty()) file = Reader->Params().FileName();
  const TKQFileFormatInfo* row = FileFormatByExtension(KQExtractFileExt(file, true));
  const int32_t type = row ? row->FileType : DetectFileTypeFromFile(file, false);
  if (type == ioUnknown || type == ioAVI || type == ioWMV || type == ioMPEG) {
    // The media file stays open: the next frame only seeks.
    if (!Reader->IsOpenMediaFile()) Reader->OpenMediaFile(file);
    if (!Reader->IsOpenMediaFile()) {
      Reader->SetAborting(true);
      return;
    }
    Reader->LoadFromMediaFile(Frame);
    // The frame time is kept in milliseconds already.
    Delay = std::trunc(Reader->Params().MEDIAFILE_FrameDelayTime());
    return;
  }
  if (type == ioGIF) {
    ComposeGIFFrame(Reader, file, Frame, Delay);
    return;
  }
  Reader->Params().SetImageIndex(Frame);
  Reader->LoadFromFileAuto(file);
}

void TPictrelMView::ComposeGIFFrame(TPictrelIO* Reader, const std::string& File, int32_t Frame,
                                    double& Delay) {
  TOnDemandReader* owner = nullptr;
  for (TOnDemandReader& r : fMultiOnDemands)
    if (r.IO.get() == Reader) owner = &r;
  TKQBitmap* target = Reader->AttachedKQBitmap();
  if (!owner || !target) {
    Reader->SetAborting(true);
    return;
  }
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  try {
    // The frames are read from the file each time, not from a copy of it,
    // so a frame read again after the file changed is the file's own.
    TKQWideFileStream file(File, fmOpenRead);
    TKQFileStamp stamp;
    if (!StampOf(file.Handle(), stamp)) {
      Reader->SetAborting(true);
      return;
    }
    TKQBufferedReadStream data(file, 65536, true);
    const int64_t budget = AnimationBudget();
    if (!owner->Gif || !(owner->Gif->Stamp == stamp)) {
      owner->Gif.reset();
      auto pb = std::make_shared<TKQGIFPlayback>();
      pb->Stamp = stamp;
      if (!pb->Player.Open(data, progress)) {
        Reader->SetAborting(true);
        return;
      }
      owner->Gif = pb;
    }
    TKQGIFPlayback& pb = *owner->Gif;
    // Half the budget for keyframes, the rest for the screens shown.
    pb.Player.SetKeyframeBudget(budget / 2);
    const auto handedOn = [&] {
      Reader->Params().SetImageIndex(Frame);
      Reader->Params().SetFileType(ioGIF);
      Reader->Params().SetFileName(File);
      Delay = Reader->Params().GIF_DelayTime() * 10.0;
    };
    if (TKQGIFPlayback::TScreen* waiting = pb.Find(Frame)) {
      // Composed on the way to a later frame: its picture is the frame
      // handed on, taken over rather than copied (a copy a frame cost more
      // than composing it). Read again, it is composed again from the
      // keyframe before it, the screens before it still waiting.
      if (KQPassHandedOnScreen(waiting->Picture, *target)) {
        Reader->Params().Assign(*waiting->Params);
        // It and the later ones were handed on.
        pb.DropScreens(0, Frame - 1);
        handedOn();
        return;
      }
    }
    if (Frame == pb.LastFrame && pb.LastParams && pb.Player.HandOverLast(Frame, *target)) {
      Reader->Params().Assign(*pb.LastParams);
      handedOn();
      return;
    }
    // Screens that waited for frames not on the way to this one are not
    // asked for now.
    const int32_t interval = pb.Player.KeyframeInterval();
    pb.DropScreens(interval > 0 ? Frame - interval : 0, Frame - 1);
    // Frames composed on the way to this one (from a keyframe, going
    // backwards) are the ones asked for next: their screens wait for them,
    // those of the last interval before it, as far as the budget goes.
    std::vector<int32_t> images;  // by frame number, -1: no image names it
    int32_t keep = -1;
    // The room is shared by every animation of the viewer: what the others
    // hold counts as the shown frames do.
    int64_t others = 0;
    for (const TOnDemandReader& o : fMultiOnDemands)
      if (o.Gif && o.Gif.get() != &pb) others += o.Gif->Bytes();
    auto composed = [&](int32_t k, TKQBitmap* Screen, TKQPixelFormat Format) {
      if (!Screen || k >= Frame) return;
      if (keep < 0) {
        const TKQPixelFormat format = KQGIFScreenFormat(*Screen, Format);
        const int64_t each = KQVirtualImageDataSize(Screen->Width(), Screen->Height(),
                                                    KQPixelFormatBits[format], format, true);
        // The last batch's blocks are the ones this batch takes.
        const int64_t room =
            budget - others - pb.Player.KeyframeBytes() - pb.ScreenBytes - fShownFrameBytes;
        keep = each > 0 && room > each ? int32_t(std::min<int64_t>(room / each - 1, Frame)) : 0;
        if (keep > 0) {
          images.assign(size_t(Frame), -1);
          const std::string prefix = File + "::";
          for (size_t i = 0; i < fImageInfo.size(); ++i) {
            const std::string& name = fImageInfo[i]->Filename;
            if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
              continue;
            const int32_t f = KQStrToIntDefA(name.substr(prefix.size()), -1);
            if (f >= 0 && f < Frame) images[size_t(f)] = int32_t(i);
          }
        }
      }
      const int32_t interval = pb.Player.KeyframeInterval();
      if (Frame - k > keep || (interval > 0 && Frame - k >= interval)) return;
      const int32_t idx = images[size_t(k)];
      TKQImageInfo* r = Info(idx);
      if (!r || r->image || idx == fSelectedItem || pb.Find(k)) return;
      // Kept as the frame is handed on when asked for: at the depth its
      // screen needs, not cut down to the decoded frame's.
      auto waiting = std::make_unique<TKQGIFPlayback::TScreen>();
      if (!KQHandOverGIFScreen(*Screen, waiting->Picture, Format)) return;
      const TKQBitmap& pic = waiting->Picture;
      waiting->Bytes = KQVirtualImageDataSize(pic.Width(), pic.Height(), pic.BitCount(),
                                              pic.PixelFormat(), pic.HasAlphaChannel());
      if (waiting->Bytes < 0 || others + pb.Player.KeyframeBytes() + pb.ScreenBytes +
                                        fShownFrameBytes + waiting->Bytes >
                                    budget)
        return;
      waiting->Params = std::make_unique<TIOParamsVals>(nullptr);
      waiting->Params->Assign(Reader->Params());
      waiting->Frame = k;
      pb.ScreenBytes += waiting->Bytes;
      pb.Screens.push_back(std::move(waiting));
    };
    pb.LastFrame = -1;
    if (!pb.Player.Compose(data, Frame, *target, Reader->Params(), progress, data.Size(),
                           composed)) {
      Reader->SetAborting(true);
      return;
    }
    if (!pb.LastParams) pb.LastParams = std::make_unique<TIOParamsVals>(nullptr);
    pb.LastParams->Assign(Reader->Params());
    pb.LastFrame = Frame;
    // Read forwards, no batch follows: the kept blocks go.
    pb.Reuse.Set(pb.Screens.size());
    pb.ReuseBytes = pb.ScreenBytes;
  } catch (...) {
    Reader->SetAborting(true);
    return;
  }
  Reader->Params().SetImageIndex(Frame);
  Reader->Params().SetFileType(ioGIF);
  Reader->Params().SetFileName(File);
  Delay = Reader->Params().GIF_DelayTime() * 10.0;
}

int64_t TPictrelMView::AnimationBudget() const {
  constexpr int64_t kDefaultAnimationBytes = int64_t(384) << 20;
  int64_t budget = fMaxAnimationBytes > 0 ? fMaxAnimationBytes : kDefaultAnimationBytes;
  // An animation takes at most an eighth of what the process can still hold.
  while (budget > (int64_t(1) << 20) && !KQRoomFor(KQSteps(budget, 8))) budget /= 2;
  return budget;
}

void TPictrelMView::KeepShownFrame(TKQImageInfo& Record) {
  ForgetShownFrame(&Record);
  if (!Record.image) return;
  const int64_t bytes = Record.image->Rec.Size;
  fShownFrames.emplace_back(&Record, bytes);
  fShownFrameBytes += bytes;
  int64_t keys = 0;
  for (const TOnDemandReader& r : fMultiOnDemands)
    if (r.Gif) keys += r.Gif->Bytes();
  const int64_t budget = AnimationBudget();
  const TKQImageInfo* current = Info(fSelectedItem);
  // The picture just stored stays: it is the one asked for.
  for (size_t i = 0; i + 1 < fShownFrames.size() && fShownFrameBytes + keys > budget;) {
    TKQImageInfo* old = fShownFrames[i].first;
    if (old == current || !DropStoredPicture(*old)) ++i;  // dropping forgets it
  }
}

void TPictrelMView::ForgetShownFrame(const TKQImageInfo* Record) {
  for (size_t i = 0; i < fShownFrames.size(); ++i)
    if (fShownFrames[i].first == Record) {
      fShownFrameBytes -= fShownFrames[i].second;
      fShownFrames.erase(fShownFrames.begin() + ptrdiff_t(i));
      return;
    }
}

void TPictrelMView::FreeOnDemandReaders() {
  std::vector<TOnDemandReader> readers;
  {
    TLoaderLock lock(fThreadCS);
    readers.swap(fMultiOnDemands);
  }
  // A media file's reader ends its streaming thread when freed.
  readers.clear();
}

void TPictrelMView::KeepTemporaryFile(const std::string& FileName) {
  TLoaderLock lock(fThreadCS);
  fKeptFiles.push_back(FileName);
}

void TPictrelMView::DeleteKeptFile(const std::string& FileName) {
  {
    TLoaderLock lock(fThreadCS);
    auto it = std::find(fKeptFiles.begin(), fKeptFiles.end(), FileName);
    if (it == fKeptFiles.end()) return;
    fKeptFiles.erase(it);
  }
  unlink(FileName.c_str());
}

void TPictrelMView::DeleteKeptFiles() {
  std::vector<std::string> files;
  {
    TLoaderLock lock(fThreadCS);
    files.swap(fKeptFiles);
  }
  for (const std::string& f : files) unlink(f.c_str());
}

int32_t TPictrelMView::OnDemandReadersCount() const {
  TLoaderLock lock(fThreadCS);
  return static_cast<int32_t>(fMultiOnDemands.size());
}

// ---------------------------------------------------------------- pictures of unreadable images

TKQBitmap* TPictrelMView::DefaultFileIcon() {
  TLoaderLock lock(fThreadCS);
  if (!fDefaultFileIcon) fDefaultFileIcon = std::make_unique<TKQBitmap>();
  if (fDefaultFileIcon->IsEmpty()) KQLoadMViewIcon(fDefaultFileIcon.get(), 1000);
  return fDefaultFileIcon.get();
}

TKQBitmap* TPictrelMView::MissingFileIcon() {
  TLoaderLock lock(fThreadCS);
  if (!fMissingFileIcon) fMissingFileIcon = std::make_unique<TKQBitmap>();
  if (fMissingFileIcon->IsEmpty()) KQLoadMViewIcon(fMissingFileIcon.get(), 1001);
  return fMissingFileIcon.get();
}

void TPictrelMView::BuildWrongImage(TKQBitmap* Bitmap, int32_t idx, TKQSourceType& s) {
  // The stand-in only decorates the failure: a module it would have drawn
  // with (the desktop's icons) leaves the failed load's reason as it is.
  TKQServiceProbe probe;
  TLoaderLock lock(fThreadCS);
  const TKQImageInfo* r = Info(idx);
  if (!r || !Bitmap) return;
  const int32_t W = std::max(fLoadBoxW - 2 * fSideGap, 1);
  const int32_t H =
      std::max(fShowText && GetTextBlockWidth() == 0 ? fLoadBoxH - fUpperGap - fBottomGap
                                                     : fLoadBoxH - fSetUpperGap - fSetBottomGap,
               1);
  if (s != kqstFolderIcon && OnWrongImage) {
    Bitmap->Allocate(W, H, kq24RGB);
    bool handled = false;
    OnWrongImage(this, Bitmap, idx, handled);
    if (handled) {
      s = kqstCustomImage;
      return;
    }
  }
  if (s != kqstFolderIcon) s = kqstFileIcon;
  const std::string f = r->Filename;
  const bool exists = KQPathExists(f);
  if (KQUpperCaseA(f) == KQF_DRIVES_FOLDER) {
    TKQBitmap* cached = nullptr;
    if (fIconList->RetrieveFromCache(citIconOnly, f, false, cached, false) && cached) {
      Bitmap->Assign(cached);
      return;
    }
    TBitmap icon;
    if (KQShellComputerIcon(256, icon) && KQShellPictureToKQBitmap(icon, Bitmap, true)) {
      if (fEnableImageCaching) fIconList->SaveToCache(Bitmap, citIconOnly, f, false);
      return;
    }
  } else if ((s == kqstFolderIcon || fThumbnailOptionsEx.Contains(kqtxShowIconForUnknownFormat)) &&
             exists) {
    const bool folder = s == kqstFolderIcon;
    TKQBitmap* cached = nullptr;
    if (fIconList->RetrieveFromCache(citIconOnly, f, folder, cached, false) && cached) {
      Bitmap->Assign(cached);
      return;
    }
    // The theme's large icon where the size asks for it, else the standard
    // one doubled unless standard size is wanted.
    const bool large = fIconSize == kqicStretchHD || fIconSize == kqicStretchAll;
    if (KQShellIconToBitmap(f, Bitmap, large ? 256 : 48)) {
      if (!large && fIconSize != kqicStandardSize) KQDoubleBitmapSize(Bitmap);
      if (fEnableImageCaching) fIconList->SaveToCache(Bitmap, citIconOnly, f, folder);
      return;
    }
  }
  if (fThumbnailOptionsEx.Contains(kqtxEnableInternalIcons)) {
    TKQBitmap* icon = nullptr;
    if (!fThumbnailOptionsEx.Contains(kqtxShowIconForUnknownFormat) && exists) {
      icon = DefaultFileIcon();
    } else {
      icon = MissingFileIcon();
    }
    Bitmap->Assign(icon);
    return;
  }
  KQDrawUnknownPlaceholder(Bitmap, W, H, fThumbHeight);
}
