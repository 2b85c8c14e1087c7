// TPictrelView: construction, destruction, the owned components and the
// small accessors of the object model.

#include "view/pictrel_view.h"

#include "core/color_helpers.h"
#include "core/mask.h"
#include "core/settings.h"
#include "io/pictrel_io.h"
#include "platform/bitmap.h"
#include "platform/form.h"
#include "platform/messages.h"
#include "platform/stream.h"
#include "platform/timer.h"

const char* const kKQViewCursorNames[kKQViewCursorCount] = {
    "ZOOMMENO", "ZOOMPIU", "CROCE",   "GOMMA", "MANO", "PENNA",   "CROCE1",  "CROCE3",
    "MOVE2",    "MOVEY",   "MOVE1",   "MOVEX", "MOVE", "CROCE3+", "CROCE3-", "CROCE2",
    "CROCE2+",  "CROCE2-", "CROCE2-", "1795",  "1796", "1797",    "1798",    "1799",
    "1800",     "1801",    "1802",    "1803",  "1803", "1805",    "1806",    "1807",
    "1808",     "ROT1",    "ROT2",    "ROT3",  "ROT4"};

TPictrelView::TPictrelView(TComponent* AOwner) : TKQView(AOwner) {
  // Nothing below may start an update before the viewer is complete.
  LockUpdate();

  // The legacy framework bitmap, wrapped by the current bitmap and owned by layer 0.
  auto legacy = std::make_unique<TBitmap>();
  TBitmap* const framework = legacy.get();
  legacy->SetPixelFormat(pf24bit);
  legacy->SetSize(0, 0);
  auto bitmap = std::make_unique<TKQBitmap>();
  bitmap->EncapsulateTBitmap(legacy.get(), true);
  auto layer0 = std::make_unique<TKQLayer>(this, bitmap.get(), true);
  bitmap.release();  // the layer frees it now
  layer0->HoldFramework(legacy.release());
  layer0->VisibleBox = false;
  layer0->Locked = true;
  fLayers.reserve(1);
  fBitmap = framework;
  fKQBitmap = layer0->Bitmap;
  fLayers.push_back(layer0.release());
  fLayersCurrent = 0;
  fMaxLayerWidth = fKQBitmap->Width();
  fMaxLayerHeight = fKQBitmap->Height();

  // The destructor does not run for a viewer that was not made: the layer
  // goes here when a later step throws.
  try {
    ConstructRest(AOwner);
  } catch (...) {
    for (TKQLayer* l : fLayers) delete l;
    fLayers.clear();
    fBitmap = nullptr;
    fKQBitmap = nullptr;
    throw;
  }
}

void TPictrelView::ConstructRest(TComponent* AOwner) {
  fAutoCursors = AOwner != nullptr;
  if (AOwner) InstallCursors();
  SetBounds(Left(), Top(), 105, 105);
  SetDPI(GlobalSettings().DefaultDPIX(), GlobalSettings().DefaultDPIY());

  fTBitmap = std::make_unique<TKQBitmap>();
  fTBitmap->SetLocation(kqTBitmap);
  fTBitmap->Allocate(10, 10, kq24RGB);

  fHScrollBarParams = std::make_unique<TKQScrollBarParams>();
  fVScrollBarParams = std::make_unique<TKQScrollBarParams>();
  fMouseWheelParams = std::make_unique<TKQMouseWheelParams>(kqmwZoom);
  fSelectionMask = std::make_unique<TKQMask>();
  fSelectionMask->AllocateBits(fKQBitmap->Width(), fKQBitmap->Height(), fSelectionMaskDepth);
  fSelectionOptions = TKQSelectionOptions{kqsoAnimated, kqsoSizeable, kqsoMoveable, kqsoCanScroll};
  fSelColor1 = 0;
  fSelColor2 = 0xFFFFFF;
  fLayerBoxPen.Style = psDot;
  fLayerBoxPen.Mode = pmNot;
  // The selection polygon is the first animated polygon.
  fHPolySel = AnimPolygonNew(fSelColor1, fSelColor2, true, true);

  fDrawVersion = false;
  fWallPaper = std::make_unique<TBitmap>();
  UnLockUpdate();
}

TPictrelView::~TPictrelView() {
  // From here Update does nothing.
  fDestroyingView = true;
  // Relays sample this viewer's bitmap: they stop before anything goes.
  fPostFrames.clear();
  // A running transition paints on this viewer: it goes first.
  fTransition.reset();
  // A navigator shows our bitmap and calls back into us: it lets go now.
  SetNavigator(nullptr, {});
  // The current bitmap goes back into its layer so that the layer frees it.
  StoreCurrentBitmap();
  // Our own components leave first, removing their listeners (they would
  // forget them unremoved once told that the viewer is going).
  delete fPictrelIO;
  fPictrelIO = nullptr;
  delete fPictrelProc;
  fPictrelProc = nullptr;
  // Listeners hear of the end while the layers and their bitmaps still exist.
  NotifyBitmapChangeDestroying();
  BeginDestroy();
  StopPlayTimer();
  delete fSmoothScrollTimer;
  fSmoothScrollTimer = nullptr;
  delete fSmoothZoomTimer;
  fSmoothZoomTimer = nullptr;
  delete fAnimPolyTimer;
  fAnimPolyTimer = nullptr;
  fAnimPoly.clear();
  fHPolySel = nullptr;
  fSavedSelections.clear();
  fTBitmap.reset();
  fSelectionMask.reset();
  for (TKQLayer* l : fLayers) delete l;
  fLayers.clear();
  fBitmap = nullptr;
  fKQBitmap = nullptr;
  fTables.Clear();
}

void TPictrelView::InstallCursors() {
  // Once per process: the first viewer with an owner fills the screen's list.
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int32_t i = 0; i < kKQViewCursorCount; ++i) {
    TKQCursorImage img;
    if (KQLoadCursorResource(kKQViewCursorNames[i], img))
      Screen->SetCursors(kKQFirstViewCursor + i, img);
  }
}

// ---------------------------------------------------------------- bitmaps

TKQBitmap* TPictrelView::GetAlphaChannel() {
  return fKQBitmap ? fKQBitmap->AlphaChannel() : nullptr;
}

bool TPictrelView::GetHasAlphaChannel() {
  return fKQBitmap && fKQBitmap->HasAlphaChannel();
}

void TPictrelView::RemoveAlphaChannel(bool Merge) {
  if (fKQBitmap) fKQBitmap->RemoveAlphaChannel(Merge, ColorToRGB(fBackGround));
  Update();
}

void TPictrelView::SetLegacyBitmap(bool Value) {
  if (Value == fLegacyBitmap || !fKQBitmap) return;
  if (!Value) {
    // The pixels move into the library's own storage (memory, or a
    // temporary file when large); the layer's framework bitmap goes.
    auto tmp = std::make_unique<TKQBitmap>();
    tmp->Assign(fKQBitmap);
    fKQBitmap->FreeImage(true);
    fKQBitmap->SetLocation(kqFile);
    tmp->SwitchTo(fKQBitmap);
    if (!fKQBitmap->IsEmpty() && fKQBitmap->Location() == kqTBitmap) fKQBitmap->SetLocation(kqFile);
    for (TKQLayer* l : fLayers)
      if (l->Bitmap == fKQBitmap) l->FreeFramework();
    fBitmap = nullptr;
  } else {
    fKQBitmap->SetLocation(kqTBitmap);
    fBitmap = fKQBitmap->VclBitmap();
  }
  fLegacyBitmap = Value;
  CallBitmapChangeEvents();
  Update();
}

void TPictrelView::SetBackground(TColor Value) {
  TKQView::SetBackground(Value);
  fUpdateReason = kqurComponentStuffChanged;
  Update();
  fUpdateReason = kqurComponentStuffChanged;
  ImageChange();
  fUpdateReason = kqurDefault;
}

void TPictrelView::ImageChange() {
  TKQView::ImageChange();
  // The new frame's delay times the next one; window timers belong to the
  // user-interface thread, so a load finishing on a worker leaves it alone.
  if (fPlaying && IsMainThread()) StartPlayTimer();
  if (OnImageChange) OnImageChange(this);
  if (fUpdateReason != kqurComponentStuffChanged) fImageSet = true;
}

void TPictrelView::Clear() {
  if (fKQBitmap) {
    fKQBitmap->Fill(static_cast<double>(ColorToRGB(fBackGround)));
    fKQBitmap->RemoveAlphaChannel(false, ColorToRGB(fBackGround));
  }
  Update();
}

void TPictrelView::Blank() {
  fPlaying = false;
  AbortTransition();
  if (fKQBitmap) {
    TKQPixelFormat pf = fKQBitmap->PixelFormat();
    if (pf == kqnull) pf = kq24RGB;
    fKQBitmap->Allocate(1, 1, pf);
  }
  Clear();
  fImageSet = false;
}

void TPictrelView::ClearAll() {
  LockUpdate();
  LayersClear();
  Blank();
  UnLockUpdate();
}

bool TPictrelView::GetIsEmpty() {
  return !fKQBitmap || (fKQBitmap->Width() <= 1 && fKQBitmap->Height() <= 1);
}

bool TPictrelView::GetIsEmpty2() {
  if (fImageSet) return false;
  if (!fKQBitmap || fKQBitmap->Width() <= 1 || fKQBitmap->Height() <= 1) return true;
  if (fKQBitmap->Width() != Width() || fKQBitmap->Height() != Height()) return false;
  const TRGB p = fKQBitmap->Pixels(0, 0);
  const TRGB bg = KQColorToTRGB(ColorToRGB(fBackGround));
  return p.r == bg.r && p.g == bg.g && p.b == bg.b;
}

// ---------------------------------------------------------------- geometry of the control

bool TPictrelView::HasParentForm() {
  for (TWinControl* p = Parent(); p; p = p->Parent()) {
    if (dynamic_cast<TForm*>(p) || p->HandleAllocated()) return true;
  }
  return false;
}

int32_t TPictrelView::GetClientWidth() {
  if (fOffscreenPaint) return Width();
  if (HasParentForm() && HandleAllocated()) return ClientWidth();
  return 50;
}

int32_t TPictrelView::GetClientHeight() {
  if (fOffscreenPaint) return Height();
  if (HasParentForm() && HandleAllocated()) return ClientHeight();
  return 50;
}

void TPictrelView::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  // No designer or form reader here: the bitmap keeps its size.
  TKQView::SetBounds(ALeft, ATop, AWidth, AHeight);
}

HWND TPictrelView::Handle() const {
  return const_cast<TPictrelView*>(this)->TWinControl::HandleAllocated()
             ? const_cast<TPictrelView*>(this)->TWinControl::Handle()
             : 0;
}

// ---------------------------------------------------------------- simple setters

void TPictrelView::SetEnableAlphaChannel(bool v) {
  if (v == fEnableAlphaChannel) return;
  fEnableAlphaChannel = v;
  Update();
}

void TPictrelView::SetBackgroundStyle(TKQBackgroundStyle v) {
  if (v == fBackgroundStyle) return;
  fBackgroundStyle = v;
  fUpdateReason = kqurComponentStuffChanged;
  Update();
}

void TPictrelView::SetDrawVersion(bool v) {
  fDrawVersion = v;
  Invalidate();
}

void TPictrelView::SetZoomFilter(TResampleFilter v) {
  fSaveZoomFilter = v;
  if (v == fZoomFilter) return;
  fZoomFilter = v;
  Update();
}

// ---------------------------------------------------------------- owned components

TPictrelIO* TPictrelView::GetIO() {
  if (!fPictrelIO) {
    fPictrelIO = new TPictrelIO(this);
    fPictrelIO->SetAttachedPictrel(this);
    fPictrelIO->OnProgress = fOnProgress;
    fPictrelIO->OnFinishWork = fOnFinishWork;
    fPictrelIO->OnAcquireBitmap = fOnAcquireBitmap;
  }
  return fPictrelIO;
}

TObject* TPictrelView::IOComponent() {
  return GetIO();
}

TPictrelProc* TPictrelView::GetProc() {
  if (!fPictrelProc) {
    fPictrelProc = new TPictrelProc(this);
    fPictrelProc->SetAttachedPictrel(this);
    fPictrelProc->OnProgress = fOnProgress;
    fPictrelProc->OnFinishWork = fOnFinishWork;
    fPictrelProc->OnSaveUndo = fOnSaveUndo;
  }
  return fPictrelProc;
}

void TPictrelView::SetOnProgress(TKQProgressEvent v) {
  fOnProgress = std::move(v);
  if (fPictrelIO) fPictrelIO->OnProgress = fOnProgress;
  if (fPictrelProc) fPictrelProc->OnProgress = fOnProgress;
}

void TPictrelView::SetOnFinishWork(TNotifyEvent v) {
  fOnFinishWork = std::move(v);
  if (fPictrelIO) fPictrelIO->OnFinishWork = fOnFinishWork;
  if (fPictrelProc) fPictrelProc->OnFinishWork = fOnFinishWork;
}

void TPictrelView::SetOnAcquireBitmap(TKQAcquireBitmapEvent v) {
  fOnAcquireBitmap = std::move(v);
  if (fPictrelIO) fPictrelIO->OnAcquireBitmap = fOnAcquireBitmap;
}

void TPictrelView::SetOnSaveUndo(TKQSaveUndoEvent v) {
  fOnSaveUndo = std::move(v);
  if (fPictrelProc) fPictrelProc->OnSaveUndo = fOnSaveUndo;
}

// ---------------------------------------------------------------- unit start-up

void KQViewUnitStartup() {
  auto pen = std::make_unique<TPen>();
  pen->Mode = pmNot;
  pen->Style = psSolid;
  pen->Width = 1;
  GlobalSettings().SetGridPen(std::move(pen));
}

void KQViewUnitShutdown() {
  GlobalSettings().SetGridPen(nullptr);
}
