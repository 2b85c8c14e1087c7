// TPictrelProc: construction, attachment and the operation protocol.

#include "proc/pictrel_proc.h"

#include <algorithm>
#include <exception>
#include <iterator>

#include "convert/transitions/transition_engine.h"
#include "core/mask.h"
#include "core/resource_limits.h"
#include "core/settings.h"
#include "platform/bitmap.h"
#include "platform/image.h"

// ---------------------------------------------------------------- life cycle

TPictrelProc::TPictrelProc(TComponent* AOwner)
    : TComponent(AOwner),
      fAutoUndo(AOwner != nullptr),
      fPreviewFont(std::make_unique<TFont>()),
      fIPDialogParams(std::make_unique<TIPDialogParams>()) {
  TakeOwnBitmap();
}

std::unique_ptr<TPictrelProc> TPictrelProc::CreateFromBitmap(TKQBitmap* Bitmap) {
  auto p = std::make_unique<TPictrelProc>(nullptr);
  p->SetAutoUndo(false);
  p->SetAttachedKQBitmap(Bitmap);
  return p;
}

std::unique_ptr<TPictrelProc> TPictrelProc::CreateFromBitmap(TBitmap* Bitmap) {
  auto p = std::make_unique<TPictrelProc>(nullptr);
  p->SetAutoUndo(false);
  p->SetAttachedBitmap(Bitmap);
  return p;
}

TPictrelProc::~TPictrelProc() {
  BeginDestroy();
  RemoveViewListener();
  ForgetView();
  ForgetUndoEntries(0, fUndo.size());
  fUndo.clear();
  fRedo.clear();
  ReleaseWorkingBitmap();
}

// ---------------------------------------------------------------- attachment

TKQProcViewLink* TPictrelProc::ProcView() const {
  return dynamic_cast<TKQProcViewLink*>(fPictrelView);
}

void TPictrelProc::TakeOwnBitmap() {
  ReleaseWorkingBitmap();
  fKQBitmap = new TKQBitmap();
  fKQBitmapCreated = true;
}

void TPictrelProc::ReleaseWorkingBitmap() {
  if (fKQBitmapCreated) delete fKQBitmap;
  fKQBitmap = nullptr;
  fKQBitmapCreated = false;
}

void TPictrelProc::RemoveViewListener() {
  if (fPictrelView && fPictrelViewBitmapChangeHandle)
    fPictrelView->RemoveBitmapChangeEvent(fPictrelViewBitmapChangeHandle);
  fPictrelViewBitmapChangeHandle = nullptr;
}

void TPictrelProc::ForgetView() {
  if (fPictrelView && fPictrelView->ViewComponent())
    RemoveFreeNotification(fPictrelView->ViewComponent());
  fPictrelView = nullptr;
  fPictrelViewBitmapChangeHandle = nullptr;
}

void TPictrelProc::SetAttachedKQBitmap(TKQBitmap* B) {
  RemoveViewListener();
  if (!B && (fPictrelView || fTImage)) return;
  ReleaseWorkingBitmap();
  fBitmap = nullptr;
  if (B) {
    fKQBitmap = B;
    ForgetView();
    ForgetImageControl();
  } else {
    TakeOwnBitmap();  // never left without a working bitmap
  }
}

void TPictrelProc::SetAttachedBitmap(TBitmap* T) {
  RemoveViewListener();
  if (!T && (fPictrelView || fTImage)) return;
  if (!fKQBitmapCreated) TakeOwnBitmap();
  fBitmap = T;
  if (T) {
    fKQBitmap->EncapsulateTBitmap(T, true);
    ForgetView();
    ForgetImageControl();
  } else {
    fKQBitmap->FreeImage(true);
  }
}

void TPictrelProc::ForgetImageControl() {
  if (fTImage) RemoveFreeNotification(fTImage);
  fTImage = nullptr;
}

void TPictrelProc::SetAttachedTImage(TImage* I) {
  RemoveViewListener();
  ForgetImageControl();
  fTImage = I;
  if (!fKQBitmapCreated) TakeOwnBitmap();
  if (I) {
    fBitmap = I->Picture();
    fKQBitmap->EncapsulateTBitmap(fBitmap, true);
    FreeNotification(I);
    ForgetView();
  } else {
    fBitmap = nullptr;
    fKQBitmap->FreeImage(true);
  }
}

void TPictrelProc::SetAttachedPictrel(TKQViewLink* V) {
  RemoveViewListener();
  if (V) ForgetImageControl();
  ForgetView();
  if (!V) {
    fBitmap = nullptr;
    TakeOwnBitmap();
    return;
  }
  ReleaseWorkingBitmap();
  if (TKQBitmap* b = V->GetKQBitmap()) {
    fKQBitmap = b;
    fBitmap = nullptr;
  } else {
    fBitmap = V->GetBitmap();
    TakeOwnBitmap();
    if (fBitmap) fKQBitmap->EncapsulateTBitmap(fBitmap, true);
  }
  fPictrelView = V;
  if (TComponent* c = V->ViewComponent()) FreeNotification(c);
  fPictrelViewBitmapChangeHandle = V->RegisterBitmapChangeEvent(
      [this](TObject* Sender, bool Destroying) { OnViewBitmapChange(Sender, Destroying); });
}

void TPictrelProc::OnViewBitmapChange(TObject*, bool Destroying) {
  if (Destroying) {
    // The viewer frees its listeners and its bitmaps: keeping its bitmap
    // would leave us pointing into freed memory.
    fPictrelViewBitmapChangeHandle = nullptr;
    ForgetView();
    if (!fKQBitmapCreated) {
      fBitmap = nullptr;
      TakeOwnBitmap();
    }
    return;
  }
  if (!fPictrelView || !fKQBitmap) return;
  ReleaseWorkingBitmap();
  fKQBitmap = fPictrelView->GetKQBitmap();
  fBitmap = nullptr;
}

void TPictrelProc::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && fTImage && AComponent == fTImage) {
    // The picture goes with the control: the working bitmap lets go of it.
    fTImage = nullptr;
    fBitmap = nullptr;
    fKQBitmap->FreeImage(true);
  }
  if (Operation == opRemove && fPictrelView && AComponent == fPictrelView->ViewComponent()) {
    fPictrelViewBitmapChangeHandle = nullptr;
    fPictrelView = nullptr;
    if (!fKQBitmapCreated) {
      fBitmap = nullptr;
      TakeOwnBitmap();
    }
  }
}

// ---------------------------------------------------------------- properties

TColor TPictrelProc::Background() const {
  return fPictrelView ? fPictrelView->Background() : fBackground;
}

void TPictrelProc::SetBackground(TColor v) {
  if (fPictrelView)
    fPictrelView->SetBackground(v);
  else
    fBackground = v;
}

int32_t TPictrelProc::GetDPIX() const {
  return fPictrelView ? fPictrelView->DPIX() : GlobalSettings().DefaultDPIX();
}

int32_t TPictrelProc::GetDPIY() const {
  return fPictrelView ? fPictrelView->DPIY() : GlobalSettings().DefaultDPIY();
}

// ---------------------------------------------------------------- protocol

void TPictrelProc::RewrapFrameworkBitmap() {
  if (fBitmap && fKQBitmap) fKQBitmap->EncapsulateTBitmap(fBitmap, false);
}

bool TPictrelProc::CheckBitmapFormat(TKQPixelFormatSet AllowedFormats) {
  if (!fKQBitmap) return false;
  RewrapFrameworkBitmap();
  if (!fRollback || fRollback->fBitmap != fKQBitmap)
    return fKQBitmap->CheckFormat(AllowedFormats, fAutoConvertFormat);
  // Inside an operation: the picture it converts is kept until it is done.
  TKQPixelFormat target;
  if (!fKQBitmap->CheckedFormat(AllowedFormats, fAutoConvertFormat, target)) return false;
  if (target == fKQBitmap->PixelFormat()) return true;
  fKQBitmap->SetPixelFormatKeeping(target, fRollback->fKept);
  return fKQBitmap->PixelFormat() == target;
}

bool TPictrelProc::GetReSel(int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2,
                            const TPoint*& PolySel, int32_t& PolySelCount, TKQMask*& Mask) {
  RewrapFrameworkBitmap();
  PolySelCount = 0;
  Mask = nullptr;
  x1 = 0;
  y1 = 0;
  x2 = fKQBitmap ? fKQBitmap->Width() : 0;
  y2 = fKQBitmap ? fKQBitmap->Height() : 0;
  TKQProcViewLink* v = ProcView();
  if (!v || !v->IsPictrelView()) return false;
  Mask = v->SelectionMask();
  if (!v->Selected()) return false;
  if (Mask && !Mask->IsEmpty()) {
    x1 = Mask->X1();
    y1 = Mask->Y1();
    x2 = Mask->X2() + 1;
    y2 = Mask->Y2() + 1;
  }
  PolySel = v->PolySelPoints();
  PolySelCount = v->PolySelCount();
  return true;
}

bool TPictrelProc::OpenWork(TKQPixelFormatSet AllowedFormats, bool Whole, const TKQWeighWork& Weigh,
                            bool Changes, const std::string& Caption) {
  if (OnProgress.Dispatching()) throw EKQException(kKQProcessingBusyText);
  if (!fKQBitmap) return false;
  RewrapFrameworkBitmap();
  if (Changes && fKQBitmap->IsVirtual()) throw EKQException(kKQVirtualBitmapText);
  // A picture without pixels has nothing to filter or measure: no
  // conversion, no undo entry, no finish notification.
  if (!Whole && fKQBitmap->IsEmpty()) return false;
  TKQWorkShape shape;
  if (!fKQBitmap->CheckedFormat(AllowedFormats, fAutoConvertFormat, shape.PixelFormat)) {
    // The selection protocol keeps its entry for a refused format, as its
    // callers expect: nothing was weighed, nothing changes.
    if (Changes && !Whole && fAutoUndo) SaveUndoCaptioned(Caption, kquImage);
    return false;
  }
  int32_t x1 = 0, y1 = 0, x2 = fKQBitmap->Width(), y2 = fKQBitmap->Height();
  if (!Whole) {
    int32_t polyCount = 0;
    const TPoint* poly = nullptr;
    TKQMask* mask = nullptr;
    GetReSel(x1, y1, x2, y2, poly, polyCount, mask);
    // The rectangle BeginImageProcessing will hand out: the mask's box when
    // there is one, else the whole image.
    if (mask && !mask->IsEmpty()) {
      x1 = mask->X1();
      y1 = mask->Y1();
      x2 = mask->X2() + 1;
      y2 = mask->Y2() + 1;
    } else {
      x1 = 0;
      y1 = 0;
      x2 = fKQBitmap->Width();
      y2 = fKQBitmap->Height();
    }
  }
  // The selection's box is worked on in a copy of its own, converted there
  // when the format asks.
  if (!Whole && (x2 - x1 != fKQBitmap->Width() || y2 - y1 != fKQBitmap->Height()) &&
      !KQCanMakeImage(x2 - x1, y2 - y1,
                      std::max<int64_t>(fKQBitmap->BitCount(),
                                        shape.PixelFormat > kqnull
                                            ? KQPixelFormatBits[shape.PixelFormat]
                                            : 0)))
    KQRaiseOutOfMemory();
  shape.Left = x1;
  shape.Top = y1;
  shape.Width = x2 - x1;
  shape.Height = y2 - y1;
  shape.Source = fKQBitmap;
  if (Weigh) Weigh(shape);
  // The conversion is made in the picture itself: one it cannot hold is
  // refused here, not left half done after the undo entry.
  const TKQPixelFormat now = fKQBitmap->PixelFormat();
  if (Changes && shape.PixelFormat != now && shape.PixelFormat > kqnull && !fKQBitmap->IsEmpty() &&
      !KQCanMakeImage(fKQBitmap->Width(), fKQBitmap->Height(),
                      KQPixelFormatBits[shape.PixelFormat]))
    KQRefuseRoom(Caption);
  if (Changes && fAutoUndo) SaveUndoCaptioned(Caption, kquImage);
  return true;
}

bool TPictrelProc::BeginImageProcessing(TKQPixelFormatSet AllowedFormats, int32_t& x1, int32_t& y1,
                                        int32_t& x2, int32_t& y2, const std::string& OpName,
                                        TKQBitmap*& ProcBitmap, TKQMask*& Mask,
                                        const TKQWeighWork& Weigh) {
  ProcBitmap = nullptr;
  Mask = nullptr;
  if (!OpenWork(AllowedFormats, false, Weigh, true, OpName)) return false;
  if (!BeginWork(AllowedFormats, x1, y1, x2, y2, ProcBitmap, Mask, false)) return false;
  if (ProcBitmap != fKQBitmap && fKQBitmap->HasAlphaChannel()) {
    TKQBitmap* alpha = ProcBitmap->AlphaChannel();
    if (!fKQBitmap->AlphaChannelOpt()->CopyRectTo(alpha, Mask->X1(), Mask->Y1(), 0, 0, x2, y2)) {
      // As the copy of the rows: a half-copied channel is never processed.
      delete ProcBitmap;
      ProcBitmap = nullptr;
      KQRaiseOutOfMemory();
    }
    alpha->SyncFull();
  }
  return true;
}

bool TPictrelProc::BeginWholeImage(TKQPixelFormatSet AllowedFormats, const std::string& Caption,
                                   const TKQWeighWork& Weigh) {
  if (!OpenWork(AllowedFormats, true, Weigh, true, Caption)) return false;
  return CheckBitmapFormat(AllowedFormats);
}

bool TPictrelProc::BeginImageAnalysis(TKQPixelFormatSet AllowedFormats, int32_t& x1, int32_t& y1,
                                      int32_t& x2, int32_t& y2, TKQBitmap*& ProcBitmap,
                                      TKQMask*& Mask, const TKQWeighWork& Weigh) {
  ProcBitmap = nullptr;
  Mask = nullptr;
  if (!OpenWork(AllowedFormats, false, Weigh, false, std::string())) return false;
  return BeginWork(AllowedFormats, x1, y1, x2, y2, ProcBitmap, Mask, true);
}

bool TPictrelProc::BeginWork(TKQPixelFormatSet AllowedFormats, int32_t& x1, int32_t& y1,
                             int32_t& x2, int32_t& y2, TKQBitmap*& ProcBitmap, TKQMask*& Mask,
                             bool InCopy) {
  ProcBitmap = nullptr;
  Mask = nullptr;
  TKQPixelFormat target = kqnull;
  if (InCopy) {
    if (!fKQBitmap) return false;
    RewrapFrameworkBitmap();
    if (!fKQBitmap->CheckedFormat(AllowedFormats, fAutoConvertFormat, target)) return false;
  } else {
    if (!CheckBitmapFormat(AllowedFormats)) return false;
    target = fKQBitmap->PixelFormat();
  }
  const TPoint* poly = nullptr;
  int32_t polyCount = 0;
  GetReSel(x1, y1, x2, y2, poly, polyCount, Mask);
  const bool whole = !Mask || Mask->IsEmpty();
  if (whole && target == fKQBitmap->PixelFormat()) {
    ProcBitmap = fKQBitmap;
    return true;
  }
  const int32_t bx = whole ? 0 : Mask->X1(), by = whole ? 0 : Mask->Y1();
  const int32_t w = whole ? fKQBitmap->Width() : Mask->X2() - Mask->X1() + 1;
  const int32_t h = whole ? fKQBitmap->Height() : Mask->Y2() - Mask->Y1() + 1;
  std::unique_ptr<TKQBitmap> box;
  if (whole) {
    // The measurement's own copy, made in the format it needs; the picture
    // keeps its own.
    box = std::make_unique<TKQBitmap>(w, h, target);
    if (box->PixelFormat() != target || box->IsEmpty()) KQRaiseOutOfMemory();
    box->CopyAndConvertFormat(fKQBitmap);
  } else {
    box = std::make_unique<TKQBitmap>(w, h, fKQBitmap->PixelFormat());
    if (box->IsEmpty()) KQRaiseOutOfMemory();
    fKQBitmap->CopyPaletteTo(box.get());
    if (!fKQBitmap->CopyRectTo(box.get(), bx, by, 0, 0, w, h)) KQRaiseOutOfMemory();
    if (target != box->PixelFormat() && !box->CheckFormat({target}, true)) return false;
  }
  ProcBitmap = box.release();
  x1 = 0;
  y1 = 0;
  x2 = w;
  y2 = h;
  return true;
}

void TPictrelProc::EndImageProcessing(TKQBitmap* ProcBitmap, TKQMask* Mask) {
  if (ProcBitmap && ProcBitmap != fKQBitmap) {
    std::unique_ptr<TKQBitmap> owned(ProcBitmap);
    if (Mask && fKQBitmap) {
      // The alpha channel's room is had before any pixel is written back.
      TKQBitmap* alpha = ProcBitmap->AlphaChannelOpt();
      if (alpha && alpha->Full()) alpha = nullptr;
      TKQBitmap* dst = alpha ? fKQBitmap->AlphaChannel() : nullptr;
      if (alpha &&
          (!dst || dst->Width() != fKQBitmap->Width() || dst->Height() != fKQBitmap->Height()))
        KQRaiseOutOfMemory();
      // A result that could not be written back whole (a row of a file-held
      // picture that could not be had) is not reported as done.
      if (!Mask->CopyKQBitmap(fKQBitmap, ProcBitmap, false, true, false)) KQRaiseOutOfMemory();
      if (alpha) {
        const bool whole = Mask->CopyKQBitmap(dst, alpha, false, true, false);
        dst->SetFull(false);
        if (!whole) KQRaiseOutOfMemory();
      }
    }
  }
  Update();
}

void TPictrelProc::EndImageAnalysis(TKQBitmap* ProcBitmap) {
  if (ProcBitmap && ProcBitmap != fKQBitmap) delete ProcBitmap;
}

void TPictrelProc::Update() {
  if (fBitmap && fKQBitmap) fKQBitmap->RemoveAlphaChannel(false, clWhite);
  if (fPictrelView) {
    fPictrelView->Update();
    fPictrelView->ImageChange();
  }
}

void TPictrelProc::DoFinishWork() {
  // Every operation ends here: rows of a file-held picture that never
  // reached its store make the operation fail, never finish (a held
  // finish too: the step that lost them fails).
  // The work is done: what its opening changed stays, a failed write of its
  // rows included (the undo entry is the way back).
  if (fRollback) fRollback->Commit();
  if (fKQBitmap) fKQBitmap->WriteBackRows();
  if (fHeldFinishes >= 0) {
    ++fHeldFinishes;
    return;
  }
  SendFinishWork();
}

void TPictrelProc::SendFinishWork() {
  // The operation is over: the handler may start another.
  if (OnProgress) OnProgress.Handler()(this, 100);
  if (OnFinishWork) OnFinishWork(this);
}

bool TPictrelProc::HoldFinishWork() {
  if (fHeldFinishes >= 0) return false;
  fHeldFinishes = 0;
  return true;
}

void TPictrelProc::ReleaseFinishWork(bool Send) {
  const int32_t held = fHeldFinishes;
  fHeldFinishes = -1;
  if (!Send || held <= 0) return;
  // Each held step checked its rows when it ended; the whole operation's
  // rows are checked once more, then its notifications go out, none of them
  // failing on rows a handler of an earlier one lent itself.
  if (fKQBitmap) fKQBitmap->WriteBackRows();
  for (int32_t i = 0; i < held; ++i) SendFinishWork();
}

void TPictrelProc::CheckLegacyBitmap(TKQPixelFormat PixelFormat) {
  TKQProcViewLink* v = ProcView();
  if (!v || !v->IsPictrelView() || !v->LegacyBitmap()) return;
  switch (PixelFormat) {
    case kq8p:
    case kq16g:
    case kq32f:
    case kqCMYK:
    case kq48RGB:
    case kqCIELab:
      v->SetLegacyBitmap(false);
      break;
    default:
      break;
  }
}

TProgressRec TPictrelProc::MakeProgress() {
  TProgressRec r;
  r.fOnProgress = OnProgress;
  r.Sender = this;
  return r;
}

// ---------------------------------------------------------------- scope

TKQProcessingScope::TKQProcessingScope(TPictrelProc& Proc, TKQPixelFormatSet AllowedFormats,
                                       const std::string& OpName, const TKQWeighWork& Weigh)
    : fProc(Proc), fRollback(Proc) {
  fStarted =
      Proc.BeginImageProcessing(AllowedFormats, x1, y1, x2, y2, OpName, fBitmap, fMask, Weigh);
}

TKQProcessingScope::~TKQProcessingScope() {
  // Reached with the processing still open only when the worker threw:
  // the selection's copy is released without being written back.
  if (!fStarted) return;
  KQForgetWriteFailure(fProc.WorkingBitmap());
  // Nothing may leave a destructor that runs while the worker's exception
  // unwinds: that would end the program.
  try {
    fProc.EndImageAnalysis(fBitmap);
  } catch (...) {
  }
}

TKQWorkRollback::TKQWorkRollback(TPictrelProc& Proc)
    : fProc(Proc),
      fOuter(Proc.fRollback),
      fBitmap(Proc.fKQBitmap),
      fExceptions(std::uncaught_exceptions()) {
  fHadAlpha = fBitmap && fBitmap->HasAlphaChannel();
  fOldUndo = Proc.fUndo.size();
  Proc.fRollback = this;
}

void TKQWorkRollback::Commit() {
  fDone = true;
  fKept.Clear();
}

TKQWorkRollback::~TKQWorkRollback() {
  fProc.fRollback = fOuter;
  if (fDone || std::uncaught_exceptions() <= fExceptions) {
    // Every way out that keeps the work (a finish, a refusal answering
    // false, entries saved after the finish) hands on what the limit pushed
    // out. The oldest were the outer operation's own, as many as it still
    // counts; the rest it added itself, and would drop anyway.
    if (fOuter && !fDroppedUndo.empty() && fOuter->fOldUndo > 0) {
      const size_t n = std::min(fDroppedUndo.size(), fOuter->fOldUndo);
      // Their places were had when they were pushed out (SaveTo): nothing
      // here allocates.
      TPictrelProc::TUndoList& to = fOuter->fDroppedUndo;
      const size_t room = std::min(n, to.capacity() - to.size());
      to.insert(to.end(), std::make_move_iterator(fDroppedUndo.begin()),
                std::make_move_iterator(fDroppedUndo.begin() + static_cast<ptrdiff_t>(room)));
      fOuter->fOldUndo -= n;
    }
    return;
  }
  // The operation raises: its opening is taken back. Nothing here allocates
  // (the undo list never held fewer places than it gets back).
  if (fBitmap && fBitmap == fProc.fKQBitmap) {
    if (!fHadAlpha && fBitmap->HasAlphaChannel()) delete fBitmap->SetAlphaChannel(nullptr);
    if (fKept) fBitmap->PutBackKept(fKept);
  }
  TPictrelProc::TUndoList& undo = fProc.fUndo;
  fOldUndo = std::min(fOldUndo, undo.size());
  if (undo.size() > fOldUndo) undo.erase(undo.begin() + static_cast<ptrdiff_t>(fOldUndo), undo.end());
  undo.insert(undo.begin(), std::make_move_iterator(fDroppedUndo.begin()),
              std::make_move_iterator(fDroppedUndo.end()));
}

void TKQProcessingScope::Finish() {
  if (!fStarted) return;
  // The selection's copy is checked before it is written into the picture
  // and freed; a failure leaves it to the destructor, unwritten.
  if (fBitmap && fBitmap != fProc.WorkingBitmap()) fBitmap->WriteBackRows();
  fStarted = false;
  fProc.EndImageProcessing(fBitmap, fMask);
  fProc.DoFinishWork();
}

void KQForgetWriteFailure(TKQBitmap* Bitmap) {
  if (!Bitmap) return;
  // Whatever the write back raises (a stream error, out of memory in a
  // store, a loan the store no longer knows): the failing operation's own
  // exception is the one that goes on, and a destructor calls this.
  try {
    Bitmap->WriteBackRows();
  } catch (...) {
  }
}
