#include "io/pictrel_io.h"

#include <cstring>

#include "core/byte_order.h"
#include "core/settings.h"
#include "core/streams.h"
#include "platform/bitmap.h"
#include "platform/messages.h"
#include "platform/thread.h"

TPictrelIO::TPictrelIO(TComponent* AOwner)
    : TComponent(AOwner),
      fKQBitmap(new TKQBitmap()),
      fKQBitmapCreated(true),
      fAsync(std::make_shared<TAsyncState>()) {
  fParams = std::make_unique<TIOParamsVals>(this);
  fOnIntProgress = [this](TObject* Sender, int Percent) { DoIntProgress(Sender, Percent); };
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
  WaitThreads(false);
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
  if (!B && fPictrelView) return;
  SetKQBitmap(B);
  if (B) ForgetView();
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
  if (!F && fPictrelView) return;
  fBitmap = F;
  if (F) {
    if (!fKQBitmap) {
      fKQBitmap = new TKQBitmap();
      fKQBitmapCreated = true;
    }
    fKQBitmap->EncapsulateTBitmap(F, true);
    ForgetView();
  }
}

void TPictrelIO::SetAttachedPictrel(TKQViewLink* V) {
  RemoveViewListener();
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
  fPictrelView = nullptr;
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
  if (Operation == opRemove && fPictrelView && AComponent == fPictrelView->ViewComponent()) {
    fPictrelViewBitmapChangeHandle = nullptr;
    if (!fKQBitmapCreated) fKQBitmap = nullptr;
    fBitmap = nullptr;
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

bool TPictrelIO::PostsToView() const {
  return fPictrelView && fPictrelView->HasParent() && IsInsideAsyncThread();
}

void TPictrelIO::EnsureViewHandle() {
  if (!fPictrelView->HandleAllocated()) {
    TKQViewLink* view = fPictrelView;
    TThread::Synchronize(nullptr, [view] { view->HandleNeeded(); });
  }
}

void TPictrelIO::DoIntProgress(TObject* Sender, int32_t Percent) {
  if (!OnProgress) return;
  if (PostsToView()) {
    EnsureViewHandle();
    PostMessage(fPictrelView->Handle(), KQ_WM_PROGRESS, static_cast<uintptr_t>(Percent), 0);
  } else {
    OnProgress(Sender, Percent);
  }
}

void TPictrelIO::DoFinishWork() {
  fOnIntProgress(this, 100);
  if (!OnFinishWork) return;
  if (PostsToView()) {
    EnsureViewHandle();
    PostMessage(fPictrelView->Handle(), KQ_WM_FINISH, 0, 0);
  } else {
    OnFinishWork(this);
  }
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
  if (!fPictrelView) return;
  if (!IsInsideAsyncThread()) {
    fPictrelView->Update();
  } else if (fPictrelView->HasParent()) {
    EnsureViewHandle();
    PostMessage(fPictrelView->Handle(), KQ_WM_UPDATE, 0, 0);
  }
  fPictrelView->ImageChange();
}

// ---------------------------------------------------------------- shared steps

bool TPictrelIO::PrepareBitmap(TKQPixelFormatSet AllowedFormats) {
  if (!fKQBitmap) return false;
  if (fBitmap) fKQBitmap->EncapsulateTBitmap(fBitmap, false);
  if (AllowedFormats.Empty()) return true;
  return fKQBitmap->CheckFormat(AllowedFormats, true);
}

void TPictrelIO::ConvertTo24RGB() {
  const TKQPixelFormat pf = fKQBitmap->PixelFormat();
  if (pf != kq24RGB && pf != kq1g) fKQBitmap->SetPixelFormat(kq24RGB);
}

void TPictrelIO::ApplyDefaultDPI() {
  if (fParams->DpiX() < 2) fParams->SetDpiX(GlobalSettings().DefaultDPIX());
  if (fParams->DpiY() < 2) fParams->SetDpiY(GlobalSettings().DefaultDPIY());
}

void TPictrelIO::ApplyDPIToView() {
  if (!fPictrelView || !fPictrelView->IsPictrelView()) return;
  fPictrelView->LockUpdate();
  fPictrelView->SetDPI(fParams->DpiX(), fParams->DpiY());
  fPictrelView->UnLockUpdate();
}

void TPictrelIO::AdjustDPI() {
  // The square-pixel resampling comes with the resampling entry points of
  // the component; until then the resolutions are left as read.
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

void TPictrelIO::WaitThreads(bool Aborts) {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(fAsync->Lock);
      if (Aborts) fAborting = true;
      if (fAsync->Threads.empty()) return;
      if (!IsMainThread()) {
        fAsync->Finished.wait(lock, [&] { return fAsync->Threads.empty(); });
        return;
      }
    }
    // The user-interface thread keeps serving the threads' synchronous calls
    // (window creation for their messages) while it waits for them.
    CheckSynchronize(5);
  }
}

void TPictrelIO::StartThread(TKQIOMethodTypes Kind, std::function<void()> Call) {
  auto* thread = new TKQIOThread(Kind, std::move(Call));
  std::shared_ptr<TAsyncState> state = fAsync;
  // Registered before it runs, so that counting and waiting see it at once.
  std::unique_lock<std::mutex> lock(state->Lock);
  state->Threads.push_back(thread);
  const uint64_t ticket = state->NextTicket++;
  try {
    std::thread([this, thread, state, ticket] {
      {
        std::unique_lock<std::mutex> guard(state->Lock);
        thread->fThreadID = std::this_thread::get_id();
        // A second operation started before the first has finished would
        // otherwise fill the same bitmap at the same time.
        state->Turn.wait(guard, [&] { return state->Serving == ticket; });
      }
      try {
        thread->fCall();
      } catch (...) {
        SetAborting(true);
      }
      std::lock_guard<std::mutex> guard(state->Lock);
      ++state->Serving;
      state->Turn.notify_all();
      std::erase(state->Threads, thread);
      delete thread;
      if (state->Threads.empty()) state->Finished.notify_all();
    }).detach();
  } catch (...) {
    // Still under the lock: no later ticket was drawn.
    --state->NextTicket;
    std::erase(state->Threads, thread);
    delete thread;
    throw;
  }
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

void KQCommitSavedFile(TMemoryStream& Data, const std::string& FileName, bool& Aborting) {
  if (Aborting) return;
  try {
    TKQWideFileStream file(FileName, fmCreate);
    if (Data.Size() > 0) file.WriteBuffer(Data.Memory(), Data.Size());
  } catch (const std::exception&) {
    Aborting = true;
  }
}
