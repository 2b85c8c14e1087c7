#include "io/pictrel_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <random>
#include <vector>

#include "core/byte_order.h"
#include "core/settings.h"
#include "core/streams.h"
#include "platform/bitmap.h"
#include "platform/image.h"
#include "platform/media/avi_file.h"
#include "platform/media/video_graph.h"
#include "platform/messages.h"
#include "platform/replace_file.h"
#include "platform/thread.h"

TPictrelIO::TPictrelIO(TComponent* AOwner)
    : TComponent(AOwner),
      fKQBitmap(new TKQBitmap()),
      fKQBitmapCreated(true),
      fAsync(std::make_shared<TAsyncState>()) {
  fParams = std::make_unique<TIOParamsVals>(this);
  fPrintPreviewParams = std::make_unique<TIOPrintPreviewParams>();
  fOnIntProgress = [this](TObject* Sender, int Percent) {
    // Where a background thread can be held without harm: between rows.
    ParkIfSuspended();
    DoIntProgress(Sender, Percent);
  };
  // The image-acquisition object reports through the internal handler and
  // goes on while the component is not aborting.
  fAcquire = std::make_unique<TKQAcquireObjects>(this, false, [this](int32_t Percent) {
    DoIntProgress(this, Percent);
    return !fAborting;
  });
}

std::unique_ptr<TPictrelIO> TPictrelIO::CreateFromBitmap(TKQBitmap* Bitmap) {
  auto io = std::make_unique<TPictrelIO>(nullptr);
  io->SetAttachedKQBitmap(Bitmap);
  return io;
}

std::unique_ptr<TPictrelIO> TPictrelIO::CreateFromBitmap(TBitmap* Bitmap) {
  auto io = std::make_unique<TPictrelIO>(nullptr);
  io->SetAttachedBitmap(Bitmap);
  return io;
}

TPictrelIO::~TPictrelIO() {
  // Loads still running finish into nothing: the viewer is usually going too.
  fEnding = true;
  WaitThreads(false);
  fAcquire.reset();
  ClosePSFile();
  ClosePDFFile();
  CloseAVIFile();
  CloseMediaFile();
  fDShow.reset();
  fMediaFoundationSourceReader.reset();
  BeginDestroy();
  RemoveViewListener();
  fPictrelView = nullptr;
  fParams.reset();
  if (fKQBitmapCreated) delete fKQBitmap;
  fKQBitmap = nullptr;
}

// ---------------------------------------------------------------- attachment

void TPictrelIO::SetKQBitmap(TKQBitmap* B) {
  fBitmap = nullptr;
  if (fKQBitmapCreated && fKQBitmap != B) delete fKQBitmap;
  fKQBitmap = B;
  fKQBitmapCreated = false;
}

void TPictrelIO::SetAttachedKQBitmap(TKQBitmap* B) {
  RemoveViewListener();
  if (!B && (fPictrelView || fTImage)) return;
  SetKQBitmap(B);
  if (B) {
    ForgetView();
    ForgetImageControl();
  }
}

TBitmap* TPictrelIO::Bitmap() {
  if (fKQBitmap && fKQBitmap->Location() == kqTBitmap) return fKQBitmap->VclBitmap();
  return fBitmap;
}

void TPictrelIO::SetBitmap(TBitmap* F) {
  fBitmap = F;
  if (F && fKQBitmap) fKQBitmap->EncapsulateTBitmap(F, true);
}

void TPictrelIO::SetAttachedBitmap(TBitmap* F) {
  RemoveViewListener();
  if (!F && (fPictrelView || fTImage)) return;
  fBitmap = F;
  if (F) {
    if (!fKQBitmap) {
      fKQBitmap = new TKQBitmap();
      fKQBitmapCreated = true;
    }
    fKQBitmap->EncapsulateTBitmap(F, true);
    ForgetView();
    ForgetImageControl();
  }
}

void TPictrelIO::ForgetImageControl() {
  if (fTImage) RemoveFreeNotification(fTImage);
  fTImage = nullptr;
}

void TPictrelIO::SetAttachedTImage(TImage* I) {
  RemoveViewListener();
  ForgetImageControl();
  fTImage = I;
  if (I) {
    fBitmap = I->Picture();
    if (!fKQBitmapCreated) {
      fKQBitmap = new TKQBitmap();
      fKQBitmapCreated = true;
    }
    fKQBitmap->EncapsulateTBitmap(fBitmap, true);
    FreeNotification(I);
    ForgetView();
  } else {
    fBitmap = nullptr;
    if (fKQBitmap) fKQBitmap->FreeImage(true);
  }
}

void TPictrelIO::SetAttachedPictrel(TKQViewLink* V) {
  RemoveViewListener();
  if (V) ForgetImageControl();
  if (fPictrelView && fPictrelView->ViewComponent())
    RemoveFreeNotification(fPictrelView->ViewComponent());
  fPictrelView = nullptr;
  if (!V) {
    if (!fKQBitmapCreated) {
      fKQBitmap = new TKQBitmap();
      fKQBitmapCreated = true;
    }
    fBitmap = nullptr;
    return;
  }
  if (fKQBitmapCreated) delete fKQBitmap;
  fKQBitmap = nullptr;
  fKQBitmapCreated = false;
  fBitmap = V->GetBitmap();
  if (TKQBitmap* b = V->GetKQBitmap()) {
    fKQBitmap = b;
    fBitmap = nullptr;
  } else {
    fKQBitmap = new TKQBitmap();
    fKQBitmapCreated = true;
    if (fBitmap) fKQBitmap->EncapsulateTBitmap(fBitmap, true);
  }
  fPictrelView = V;
  if (TComponent* c = V->ViewComponent()) FreeNotification(c);
  fPictrelViewBitmapChangeHandle = V->RegisterBitmapChangeEvent(
      [this](TObject* Sender, bool Destroying) { OnViewBitmapChange(Sender, Destroying); });
}

void TPictrelIO::RemoveViewListener() {
  if (fPictrelView && fPictrelViewBitmapChangeHandle)
    fPictrelView->RemoveBitmapChangeEvent(fPictrelViewBitmapChangeHandle);
  fPictrelViewBitmapChangeHandle = nullptr;
}

void TPictrelIO::ForgetView() {
  if (fPictrelView && fPictrelView->ViewComponent())
    RemoveFreeNotification(fPictrelView->ViewComponent());
  {
    std::lock_guard<std::mutex> lock(fAsync->Lock);
    fPictrelView = nullptr;
  }
  fPictrelViewBitmapChangeHandle = nullptr;
}

void TPictrelIO::OnViewBitmapChange(TObject* Sender, bool Destroying) {
  if (Destroying) {
    // The viewer frees its listeners itself; its bitmap goes with it.
    fPictrelViewBitmapChangeHandle = nullptr;
    if (!fKQBitmapCreated) fKQBitmap = nullptr;
    fBitmap = nullptr;
    ForgetView();
    return;
  }
  if (!fPictrelView) return;
  if (TKQBitmap* b = fPictrelView->GetKQBitmap()) {
    if (fKQBitmapCreated) delete fKQBitmap;
    fKQBitmap = b;
    fKQBitmapCreated = false;
    fBitmap = nullptr;
  } else if (fBitmap) {
    fBitmap = fPictrelView->GetBitmap();
    if (fKQBitmapCreated && fBitmap) fKQBitmap->EncapsulateTBitmap(fBitmap, false);
  }
  fParams->SetDpiX(fPictrelView->DPIX());
  fParams->SetDpiY(fPictrelView->DPIY());
}

void TPictrelIO::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && fTImage && AComponent == fTImage) {
    // The picture goes with the control: the bitmap lets go of it first.
    fTImage = nullptr;
    fBitmap = nullptr;
    if (fKQBitmap) fKQBitmap->FreeImage(true);
  }
  if (Operation == opRemove && fPictrelView && AComponent == fPictrelView->ViewComponent()) {
    fPictrelViewBitmapChangeHandle = nullptr;
    if (!fKQBitmapCreated) fKQBitmap = nullptr;
    fBitmap = nullptr;
    // Under the lock that threads take to post to the viewer.
    std::lock_guard<std::mutex> lock(fAsync->Lock);
    fPictrelView = nullptr;
  }
}

void TPictrelIO::AssignParams(TPictrelIO* Source) {
  if (Source && Source != this) fParams->Assign(Source->Params());
}

void TPictrelIO::AssignParams(const TIOParamsVals* Source) {
  if (Source && Source != fParams.get()) fParams->Assign(*Source);
}

// ---------------------------------------------------------------- state

TColor TPictrelIO::Background() const {
  // Readers ask on the component's threads while the viewer may be going.
  std::lock_guard<std::mutex> lock(fAsync->Lock);
  return fPictrelView ? fPictrelView->Background() : fBackground;
}

void TPictrelIO::SetBackground(TColor v) {
  if (fPictrelView) {
    if (fChangeBackground && !fPictrelView->IsMultiView()) fPictrelView->SetBackground(v);
  } else {
    fBackground = v;
  }
}

void TPictrelIO::SetDefaultDitherMethod(TKQDitherMethod v) {
  fDefaultDitherMethod = v;
  if (fKQBitmap) fKQBitmap->SetDefaultDitherMethod(v);
}

// ---------------------------------------------------------------- progress and end of work

bool TPictrelIO::PostToView(uint32_t Msg, uintptr_t WParam) {
  if (!IsInsideAsyncThread()) return false;
  {
    // The user-interface thread forgets a destroyed viewer under this lock.
    std::lock_guard<std::mutex> lock(fAsync->Lock);
    if (!fPictrelView || !fPictrelView->HasParent()) return false;
    if (fPictrelView->HandleAllocated()) {
      PostMessage(fPictrelView->Handle(), Msg, WParam, 0);
      return true;
    }
  }
  // Windows are made on the user-interface thread; the viewer may be gone by then.
  bool posted = false;
  TThread::Synchronize(nullptr, [&] {
    if (!fPictrelView || !fPictrelView->HasParent()) return;
    fPictrelView->HandleNeeded();
    PostMessage(fPictrelView->Handle(), Msg, WParam, 0);
    posted = true;
  });
  return posted;
}

void TPictrelIO::DoIntProgress(TObject* Sender, int32_t Percent) {
  if (!OnProgress) return;
  if (!PostToView(KQ_WM_PROGRESS, static_cast<uintptr_t>(Percent))) OnProgress(Sender, Percent);
}

namespace {

// The loads open on this thread, by component.
struct TOpenLoad {
  const TPictrelIO* IO;
  bool HandedOff = false;  // went on to a background thread
  bool Due = false;        // a branch reached its finish step
  bool Refused = false;    // refused before any work
};
thread_local std::vector<TOpenLoad> tOpenLoads;

TOpenLoad* OpenLoad(const TPictrelIO* IO) {
  for (TOpenLoad& l : tOpenLoads)
    if (l.IO == IO) return &l;
  return nullptr;
}

}  // namespace

TPictrelIO::TLoadNotice::TLoadNotice(TPictrelIO& IO)
    : fIO(IO), fOuter(OpenLoad(&IO) == nullptr), fUncaught(std::uncaught_exceptions()) {
  if (fOuter) tOpenLoads.push_back({&IO});
}

TPictrelIO::TLoadNotice::~TLoadNotice() noexcept(false) {
  if (!fOuter) return;
  TOpenLoad load{&fIO};
  for (auto it = tOpenLoads.begin(); it != tOpenLoads.end(); ++it) {
    if (it->IO == &fIO) {
      load = *it;
      tOpenLoads.erase(it);
      break;
    }
  }
  if (load.HandedOff || (load.Refused && !load.Due)) return;
  if (std::uncaught_exceptions() > fUncaught) {
    // The load's own error goes on to the caller.
    try {
      fIO.DoFinishWork();
    } catch (...) {
    }
  } else {
    fIO.DoFinishWork();
  }
}

void TPictrelIO::RefuseLoad() {
  if (TOpenLoad* load = OpenLoad(this)) load->Refused = true;
}

void TPictrelIO::DoFinishWork() {
  // Inside a load the notice sends it, once, when the load ends.
  if (TOpenLoad* load = OpenLoad(this)) {
    load->Due = true;
    return;
  }
  // The closing report comes once the work is done (a saved file is in
  // place already): a cancel asked for there stops nothing, so it changes
  // no answer either.
  const bool aborting = fAborting;
  fOnIntProgress(this, 100);
  if (fAborting != aborting) SetAborting(aborting);
  if (!OnFinishWork) return;
  if (!PostToView(KQ_WM_FINISH, 0)) OnFinishWork(this);
}

std::unique_ptr<TPictrelIO::TPrivateLoad> TPictrelIO::BeginPrivateLoad() {
  if (!IsInsideAsyncThread()) return nullptr;
  {
    std::lock_guard<std::mutex> lock(fAsync->Lock);
    if (!fPictrelView) return nullptr;
  }
  auto load = std::make_unique<TPrivateLoad>();
  // The settings a reader consults (page, scale, ...) come with the copy.
  load->Params.Assign(*fParams);
  load->Bitmap.SetDefaultDitherMethod(fDefaultDitherMethod);
  return load;
}

void TPictrelIO::HandOver(TPrivateLoad& Load, bool DPIToView, const std::function<void()>& Then) {
  TThread::Synchronize(nullptr, [&] {
    if (fEnding || !fPictrelView || !fKQBitmap) return;
    fKQBitmap->Assign(&Load.Bitmap);
    fParams->Assign(Load.Params);
    if (Then) Then();
    if (DPIToView) ApplyDPIToView();
    Update();
  });
}

TProgressRec TPictrelIO::MakeProgress() {
  TProgressRec p;
  p.fOnProgress = fOnIntProgress;
  p.Sender = this;
  p.Aborting = &fAborting;
  return p;
}

void TPictrelIO::Update() {
  if (fBitmap && fKQBitmap) fKQBitmap->RemoveAlphaChannel(false, clWhite);
  if (!IsInsideAsyncThread()) {
    if (!fPictrelView) return;
    fPictrelView->Update();
    fPictrelView->ImageChange();
    return;
  }
  // Loads hand over through HandOver; what else a thread changed is shown
  // by the viewer's own refresh on the user-interface thread.
  if (PostToView(KQ_WM_UPDATE, 0)) return;
  {
    std::lock_guard<std::mutex> lock(fAsync->Lock);
    if (!fPictrelView) return;
  }
  TThread::Synchronize(nullptr, [this] {
    if (fPictrelView) fPictrelView->ImageChange();
  });
}

// ---------------------------------------------------------------- shared steps

bool TPictrelIO::PrepareBitmap(TKQPixelFormatSet AllowedFormats) {
  if (!fKQBitmap) return false;
  if (fBitmap) fKQBitmap->EncapsulateTBitmap(fBitmap, false);
  if (AllowedFormats.Empty()) return true;
  return fKQBitmap->CheckFormat(AllowedFormats, true);
}

bool TPictrelIO::PrepareSave(const TKQCodecSaveOptions& Save) {
  // Nothing is written without a bitmap: the flag must not say the save went well.
  fAborting = true;
  const bool convertTo = fKQBitmap && Save.ConvertTo != kqnull && !Save.Formats.Empty();
  if (!PrepareBitmap(convertTo ? TKQPixelFormatSet{} : Save.Formats)) {
    DoFinishWork();
    return false;
  }
  // An empty bitmap is no picture to write: refused here, before any
  // writer runs or any file is touched.
  if (fKQBitmap->Width() <= 0 || fKQBitmap->Height() <= 0 || fKQBitmap->PixelFormat() == kqnull) {
    DoFinishWork();
    return false;
  }
  // A file-held picture whose store lost a row's write is not the picture
  // shown: it is refused, not written as if it were whole.
  try {
    fKQBitmap->WriteBackRows();
  } catch (const EStreamError&) {
    DoFinishWork();
    return false;
  }
  if (convertTo && !Save.Formats.Contains(fKQBitmap->PixelFormat())) {
    fKQBitmap->SetPixelFormat(Save.ConvertTo);
    if (fKQBitmap->PixelFormat() != Save.ConvertTo) {
      DoFinishWork();
      return false;
    }
  }
  if (Save.To24RGB) ConvertTo24RGB();
  fAborting = false;
  return true;
}

void TPictrelIO::ConvertTo24RGB() {
  const TKQPixelFormat pf = fKQBitmap->PixelFormat();
  if (pf != kq24RGB && pf != kq1g) fKQBitmap->SetPixelFormat(kq24RGB);
}

void TPictrelIO::ApplyDefaultDPI(TIOParamsVals& Params) {
  if (Params.DpiX() < 2) Params.SetDpiX(GlobalSettings().DefaultDPIX());
  if (Params.DpiY() < 2) Params.SetDpiY(GlobalSettings().DefaultDPIY());
}

void TPictrelIO::ApplyDPIToView() {
  if (!fPictrelView || !fPictrelView->IsPictrelView()) return;
  fPictrelView->LockUpdate();
  fPictrelView->SetDPI(fParams->DpiX(), fParams->DpiY());
  fPictrelView->UnLockUpdate();
}

void TPictrelIO::AdjustDPI() {
  if (!fKQBitmap) return;
  TKQBitmap* target = ResampleToSquarePixels(fKQBitmap, *fParams, fFilteredAdjustDPI);
  if (target == fKQBitmap) return;
  // The resampled copy carries the alpha channel along.
  std::unique_ptr<TKQBitmap> owned(target);
  fKQBitmap->Assign(target);
}

// ---------------------------------------------------------------- background threads

int32_t TPictrelIO::ThreadsCount() const {
  std::lock_guard<std::mutex> lock(fAsync->Lock);
  return static_cast<int32_t>(fAsync->Threads.size());
}

bool TPictrelIO::IsInsideAsyncThread() const {
  const std::thread::id me = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(fAsync->Lock);
  for (const TKQIOThread* t : fAsync->Threads)
    if (t->fThreadID == me) return true;
  return false;
}

bool TPictrelIO::MustRunAsync() const {
  return fAsyncMode && !fKQBitmapCreated && !IsInsideAsyncThread();
}

void TPictrelIO::WaitAsync(std::unique_lock<std::mutex>& Lock, const std::function<bool()>& Done,
                           std::condition_variable& Signal) {
  if (!IsMainThread()) {
    Signal.wait(Lock, Done);
    return;
  }
  // The user-interface thread keeps serving the threads' synchronous calls
  // (window creation for their messages) while it waits for them.
  while (!Done()) {
    Lock.unlock();
    CheckSynchronize(5);
    Lock.lock();
  }
}

void TPictrelIO::WaitThreads(bool Aborts) {
  if (Aborts) {
    // Set before the parked threads go on, so that they stop at their next row.
    std::lock_guard<std::mutex> lock(fAsync->Lock);
    fAborting = true;
  }
  // A parked thread would never end.
  ResumeThreads();
  std::unique_lock<std::mutex> lock(fAsync->Lock);
  WaitAsync(
      lock, [&] { return fAsync->Threads.empty(); }, fAsync->Finished);
}

void TPictrelIO::SuspendThreads() {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(fAsync->Lock);
  std::vector<uint64_t> asked;
  for (TKQIOThread* t : fAsync->Threads) {
    // A thread waiting for itself to park would wait for ever.
    if (t->fThreadID == me) continue;
    t->fSuspendAsked = true;
    asked.push_back(t->fSerial);
  }
  if (asked.empty()) return;
  // The wait releases the lock: a thread takes it on its way to parking.
  WaitAsync(
      lock,
      [&] {
        for (const TKQIOThread* t : fAsync->Threads) {
          if (std::find(asked.begin(), asked.end(), t->fSerial) == asked.end()) continue;
          // Resumed meanwhile, or still running towards its next report.
          if (t->fSuspendAsked && !t->fSuspended && t->fStarted) return false;
        }
        return true;
      },
      fAsync->Parked);
}

void TPictrelIO::ResumeThreads() {
  std::lock_guard<std::mutex> lock(fAsync->Lock);
  bool any = false;
  for (TKQIOThread* t : fAsync->Threads) {
    any = any || t->fSuspendAsked;
    t->fSuspendAsked = false;
  }
  if (any) fAsync->Resumed.notify_all();
}

int32_t TPictrelIO::SuspendedThreadsCount() const {
  std::lock_guard<std::mutex> lock(fAsync->Lock);
  return static_cast<int32_t>(std::count_if(fAsync->Threads.begin(), fAsync->Threads.end(),
                                            [](const TKQIOThread* t) { return t->fSuspended; }));
}

void TPictrelIO::ParkIfSuspended() {
  const std::thread::id me = std::this_thread::get_id();
  bool stopped = false;
  {
    std::unique_lock<std::mutex> lock(fAsync->Lock);
    auto it = std::find_if(fAsync->Threads.begin(), fAsync->Threads.end(),
                           [&](const TKQIOThread* t) { return t->fThreadID == me; });
    if (it == fAsync->Threads.end()) return;
    Park(*fAsync, **it, lock);
    stopped = Stopped(*fAsync, **it);
  }
  // Set here, on the thread whose codec reads it after each row.
  if (stopped) SetAborting(true);
}

void TPictrelIO::Park(TAsyncState& State, TKQIOThread& Thread, std::unique_lock<std::mutex>& Lock) {
  if (!Thread.fSuspendAsked || Stopped(State, Thread)) return;
  Thread.fSuspended = true;
  State.Parked.notify_all();
  State.Resumed.wait(Lock, [&] { return !Thread.fSuspendAsked || Stopped(State, Thread); });
  Thread.fSuspended = false;
  // One that SuspendThreads waits for goes on instead of parking.
  State.Parked.notify_all();
}

void TPictrelIO::StopThreads(TAsyncState& State) {
  std::lock_guard<std::mutex> lock(State.Lock);
  State.StopBefore = State.NextTicket;
  State.Resumed.notify_all();
}

void TPictrelIO::StartThread(TKQIOMethodTypes Kind, std::function<void()> Call) {
  std::shared_ptr<TAsyncState> state = fAsync;
  // Registered before it runs, so that counting and waiting see it at once.
  std::unique_lock<std::mutex> lock(state->Lock);
  // The stop holds the state only: it may run while the component goes.
  if (!fWorkStop)
    fWorkStop = std::make_unique<TKQWorkStop>(
        [weak = std::weak_ptr<TAsyncState>(state)] {
          if (auto s = weak.lock()) StopThreads(*s);
        });
  auto* thread = new TKQIOThread(Kind, std::move(Call), state->NextSerial++);
  state->Threads.push_back(thread);
  const uint64_t ticket = state->NextTicket++;
  thread->fTicket = ticket;
  try {
    KQStartBackgroundThread([this, thread, state, ticket] {
      // Once: here, or earlier by a handler of the job that ends the program, which never
      // comes back to it.
      auto ended = std::make_shared<bool>(false);
      const auto end = [state, thread, ended] {
        std::lock_guard<std::mutex> guard(state->Lock);
        if (*ended) return;
        *ended = true;
        ++state->Serving;
        state->Turn.notify_all();
        std::erase(state->Threads, thread);
        delete thread;
        state->Parked.notify_all();
        if (state->Threads.empty()) state->Finished.notify_all();
      };
      {
        // Begun before the look at the stop below: a stop that comes after that look is still
        // seen by work that waits long (a scan), which compares with the job's stop count.
        TKQJobScope job(end);
        bool stopped;
        {
          std::unique_lock<std::mutex> guard(state->Lock);
          thread->fThreadID = std::this_thread::get_id();
          // A second operation started before the first has finished would
          // otherwise fill the same bitmap at the same time. Until its turn
          // comes a thread counts as parked; asked to, it stays parked after.
          state->Turn.wait(guard, [&] { return state->Serving == ticket; });
          thread->fStarted = true;
          Park(*state, *thread, guard);
          stopped = Stopped(*state, *thread);
        }
        try {
          if (stopped) {
            // Dropped before it began: it ends as an aborted operation does.
            SetAborting(true);
            DoFinishWork();
          } else {
            thread->fCall();
          }
        } catch (...) {
          SetAborting(true);
        }
      }
      end();
    });
  } catch (...) {
    // Still under the lock: no later ticket was drawn.
    --state->NextTicket;
    std::erase(state->Threads, thread);
    delete thread;
    throw;
  }
  // The load goes on there, and is notified there.
  if (TOpenLoad* load = OpenLoad(this)) load->HandedOff = true;
}

// ---------------------------------------------------------------- stream header

void KQWriteStreamHeader(TStream& Stream, const char* Tag, int32_t Length) {
  uint8_t h[12] = {};
  for (int i = 0; i < 4 && Tag[i]; ++i) h[i] = static_cast<uint8_t>(Tag[i]);
  for (int i = 0; i < 4; ++i)
    h[8 + i] = static_cast<uint8_t>(static_cast<uint32_t>(Length) >> (8 * i));
  Stream.WriteBuffer(h, 12);
}

bool KQReadStreamHeader(TStream& Stream, std::string& Tag, int32_t& Length) {
  uint8_t h[12];
  if (Stream.Read(h, 12) != 12) return false;
  const char* p = reinterpret_cast<const char*>(h);
  Tag.assign(p, strnlen(p, 5));
  Length = static_cast<int32_t>(KQGetLE32(h + 8));
  return true;
}

