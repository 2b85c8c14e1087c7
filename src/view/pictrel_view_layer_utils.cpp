// TPictrelView: layers made from other sources, pending layer sizes,
// borders and rotations baked into the pixels, bitmaps exchanged with the
// outside, the whole content moved to another viewer, and resolution
// changes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "convert/flip_crop.h"
#include "core/defs.h"
#include "core/geometry.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "platform/bitmap.h"
#include "platform/bound_library.h"
#include "proc/pictrel_proc.h"
#include "view/pictrel_view.h"

namespace {

TBitmap* WrappedFramework(TKQBitmap* b) {
  return b && b->Location() == kqTBitmap ? b->VclBitmap() : nullptr;
}

// The chosen layers: all for -1, else the one index when it exists.
template <class F>
void ForChosenLayers(int32_t Layer, int32_t Count, F&& Fn) {
  if (Layer == -1) {
    for (int32_t i = 0; i < Count; ++i) Fn(i);
  } else if (Layer >= 0 && Layer < Count) {
    Fn(Layer);
  }
}

}  // namespace

// ---------------------------------------------------------------- creating layers

int32_t TPictrelView::LayersCreateFromSelection() {
  const int32_t from = fLayersCurrent;
  const int32_t idx = LayersAdd();
  SetLayersCurrent(from);
  TKQLayer* src = CurrentLayer();
  TKQLayer* dst = fLayers[static_cast<size_t>(idx)];
  if (fSel) {
    CopySelectionToKQBitmap(dst->Bitmap, fSelectionMaskDepth == 1);
    dst->PosX = SelX1() + src->PosX;
    dst->PosY = SelY1() + src->PosY;
  } else {
    dst->Bitmap->Assign(fKQBitmap);
    dst->PosX = src->PosX;
    dst->PosY = src->PosY;
  }
  SetLayersCurrent(idx);
  return idx;
}

int32_t TPictrelView::LayersCreateFromClipboard() {
  const int32_t idx = LayersAdd();
  GetProc()->PasteFromClipboard();
  return idx;
}

int32_t TPictrelView::LayersCreateFromFile(const std::string& FileName) {
  TKQServiceOperation operation;
  const int32_t idx = LayersAdd();
  TPictrelIO* io = GetIO();
  // The answer depends on the load: it cannot run on a thread of its own.
  const bool async = io->AsyncMode();
  io->SetAsyncMode(false);
  bool loaded = false;
  try {
    loaded = io->LoadFromFile(FileName, -1) && !io->Aborting();
  } catch (...) {
    loaded = false;
  }
  io->SetAsyncMode(async);
  if (!loaded) {
    LayersRemove(idx);
    return -1;
  }
  return idx;
}

int32_t TPictrelView::LayersCreateFromText(const std::string& sText, const std::string& sFontName,
                                           int32_t iFontSize, TColor cFontColor, TFontStyles Style,
                                           bool bAddShadow, int32_t iBlurRadius,
                                           int32_t iShadowOffset, int32_t Angle, bool) {
  // Painting, the background and the component's undo setting come back
  // whatever happens.
  struct TRestore {
    TPictrelView* view;
    TPictrelProc* proc;
    TColor background;
    bool autoUndo;
    ~TRestore() {
      proc->SetAutoUndo(autoUndo);
      if (view->Background() != background) view->SetBackground(background);
      view->UnLockPaint();
    }
  };
  LockPaint();
  TPictrelProc* proc = GetProc();
  TRestore restore{this, proc, Background(), proc->AutoUndo()};
  proc->SetAutoUndo(false);
  const int32_t idx = LayersAdd();
  fKQBitmap->Allocate(1, 1, kq24RGB);
  if (Angle == 0) {
    fKQBitmap->AlphaChannel()->Fill(0);
    proc->TextOut(0, 0, sText, sFontName, iFontSize, cFontColor, Style, 0, true, true);
  } else {
    const TRGB white{255, 255, 255};
    SetBackground(0xFFFFFF);
    fKQBitmap->SetPixels(0, 0, white);
    proc->TextOut(0, 0, sText, sFontName, iFontSize, cFontColor, Style, Angle, false, true);
    proc->SetTransparentColors(white, white, 0);
    SetBackground(restore.background);
  }
  if (bAddShadow)
    proc->AddSoftShadow(iBlurRadius, iShadowOffset, iShadowOffset, true, clBlack, 100);
  proc->CropTransparentBorder();
  return idx;
}

int32_t TPictrelView::LayersCreateFromAlpha() {
  TKQBitmap* alpha = fKQBitmap ? fKQBitmap->AlphaChannel() : nullptr;
  return LayersAdd(alpha, true);
}

void TPictrelView::LayersCopyToAlpha(int32_t DestLayer) {
  if (DestLayer < 0 || DestLayer >= LayersCount() || !fKQBitmap || fKQBitmap->IsEmpty()) return;
  TKQBitmap* dest = fLayers[static_cast<size_t>(DestLayer)]->Bitmap;
  if (!dest || dest->IsEmpty()) return;
  // The current bitmap may be the destination itself: copy it out first.
  // A copy or a size that cannot be had leaves the alpha channel as it is.
  TKQBitmap grey;
  if (!grey.AssignImageWhole(fKQBitmap)) return;
  if (grey.PixelFormat() == kq8p) fKQBitmap->CopyPaletteTo(&grey);
  grey.Resize(dest->Width(), dest->Height(), 0, 255, kqhLeft, kqvTop);
  if (grey.Width() != dest->Width() || grey.Height() != dest->Height()) return;
  grey.SetPixelFormat(kq8g);
  TKQBitmap* alpha = dest->AlphaChannel();
  alpha->AssignImage(&grey);
  alpha->SyncFull();
  Update();
}

// ---------------------------------------------------------------- baking pending changes

void TPictrelView::LayersFixSizes(int32_t layer) {
  bool changed = false;
  ForChosenLayers(layer, LayersCount(), [&](int32_t i) {
    TKQLayer* L = fLayers[static_cast<size_t>(i)];
    if ((L->ResizedWidth == 0 && L->ResizedHeight == 0) || !L->Bitmap) return;
    auto proc = TPictrelProc::CreateFromBitmap(L->Bitmap);
    proc->Resample(L->Width(), L->Height(), L->UseResampleFilter ? L->ResampleFilter : fZoomFilter,
                   false);
    L->ResizedWidth = 0;
    L->ResizedHeight = 0;
    changed = true;
  });
  if (!changed) return;
  // The current bitmap may have had its pixels replaced.
  fBitmap = WrappedFramework(fKQBitmap);
  CallBitmapChangeEvents();
  Update();
}

void TPictrelView::LayersFixBorders(int32_t layer) {
  ForChosenLayers(layer, LayersCount(), [&](int32_t i) {
    TKQLayer* L = fLayers[static_cast<size_t>(i)];
    if (!L->Bitmap) return;
    TPictrelProc::CreateFromBitmap(L->Bitmap)->CropTransparentBorder();
  });
  fBitmap = WrappedFramework(fKQBitmap);
  CallBitmapChangeEvents();
  Update();
}

void TPictrelView::LayersFixRotations(int32_t layer) {
  bool changed = false;
  LockUpdate();
  try {
    ForChosenLayers(layer, LayersCount(), [&](int32_t i) {
      TKQLayer* L = fLayers[static_cast<size_t>(i)];
      if (L->Rotate() == 0 || !L->Bitmap) return;
      LayersFixSizes(i);
      const int32_t W = L->Width(), H = L->Height();
      const int32_t oldX = L->PosX, oldY = L->PosY;
      // Where the turned corners land decides the new top-left, as the
      // painter draws them.
      TKQPoint pts[4] = {{0, 0}, {W, 0}, {W, H}, {0, H}};
      KQRotatePoints(pts, 3, static_cast<int32_t>(std::trunc(W * L->RotateCenterX)),
                     static_cast<int32_t>(std::trunc(H * L->RotateCenterY)), L->Rotate());
      int32_t minX = pts[0].X, minY = pts[0].Y;
      for (const TKQPoint& p : pts) {
        minX = std::min(minX, p.X);
        minY = std::min(minY, p.Y);
      }
      L->PosX += minX;
      L->PosY += minY;
      auto proc = TPictrelProc::CreateFromBitmap(L->Bitmap);
      proc->SetBackground(Background());
      L->Bitmap->AlphaChannel();
      proc->Rotate(L->Rotate(), fLayersRotationAntialias ? fLayersRotationFilter : kqrNone,
                   proc->Background());
      L->ResizedWidth = 0;
      L->ResizedHeight = 0;
      L->SetRotate(0);
      if (i != 0) {
        TRect r;
        KQTransparentBorderRect(L->Bitmap, r);
        if (r.Right >= r.Left && r.Bottom >= r.Top) {
          proc->Crop(r);
          L->PosX += r.Left;
          L->PosY += r.Top;
        }
      } else {
        L->PosX = oldX;
        L->PosY = oldY;
      }
      changed = true;
    });
  } catch (...) {
    UnLockUpdateEx();
    throw;
  }
  UnLockUpdateEx();
  if (!changed) return;
  fBitmap = WrappedFramework(fKQBitmap);
  CallBitmapChangeEvents();
  Update();
}

// ---------------------------------------------------------------- bitmaps and content

void TPictrelView::SetExternalBitmap(TKQBitmap* bmp) {
  TKQLayer* L = CurrentLayer();
  if (!L) return;
  StoreCurrentBitmap();
  if (bmp) {
    if (L->Bitmap != bmp && L->FreeBitmapOnDestroy) L->FreeBitmap();
    L->Bitmap = bmp;
    L->FreeBitmapOnDestroy = false;
  } else {
    // An owned bitmap would be lost once replaced: it goes now.
    if (L->FreeBitmapOnDestroy) L->FreeBitmap();
    L->Bitmap = new TKQBitmap();
    L->FreeBitmapOnDestroy = true;
  }
  fKQBitmap = L->Bitmap;
  fBitmap = WrappedFramework(fKQBitmap);
  CallBitmapChangeEvents();
  Update();
}

void TPictrelView::MoveContentTo(TPictrelView* Destination) {
  if (!Destination || Destination == this) return;
  // A navigator's layer shows its source's bitmap, which must not leave
  // with the content: it gets a bitmap of its own first. So does the
  // destination.
  if (fNavigatorSource) fNavigatorSource->SetNavigator(nullptr, {});
  if (Destination->fNavigatorSource) Destination->fNavigatorSource->SetNavigator(nullptr, {});
  // A navigator that is the other viewer is not linked again: showing our
  // new empty bitmap would free the content it has just received.
  TPictrelView* ownNav = fNavigator == Destination ? nullptr : fNavigator;
  TPictrelView* destNav = Destination->fNavigator == this ? nullptr : Destination->fNavigator;
  SetNavigator(nullptr, {});
  Destination->SetNavigator(nullptr, {});

  Destination->GetIO()->Params().Assign(GetIO()->Params());
  StoreCurrentBitmap();
  Destination->StoreCurrentBitmap();
  for (TKQLayer* l : Destination->fLayers) delete l;
  Destination->fLayers = std::move(fLayers);
  Destination->fKQBitmap = fKQBitmap;
  Destination->fBitmap = fBitmap;
  Destination->fLayersCurrent = fLayersCurrent;
  for (TKQLayer* l : Destination->fLayers) l->SetOwner(Destination);

  // Afresh: one empty layer, as a new viewer has.
  fLayers.clear();
  auto* bmp = new TKQBitmap();
  TBitmap* legacy = nullptr;
  if (fLegacyBitmap) {
    legacy = new TBitmap();
    legacy->SetPixelFormat(pf24bit);
    bmp->EncapsulateTBitmap(legacy, true);
  }
  fKQBitmap = bmp;
  fBitmap = legacy;
  auto* layer0 = new TKQLayer(this, bmp, true);
  layer0->HoldFramework(legacy);
  layer0->VisibleBox = false;
  layer0->Locked = true;
  fLayers.push_back(layer0);
  fLayersCurrent = 0;

  Destination->CallBitmapChangeEvents();
  CallBitmapChangeEvents();
  Destination->Update();
  Update();
  if (ownNav) SetNavigator(ownNav, {});
  if (destNav) Destination->SetNavigator(destNav, {});
}

void TPictrelView::ChangeResolution(int32_t NewDPI, TResampleFilter ResampleFilter) {
  if (NewDPI <= 0 || fDPIX == 0 || fDPIY == 0 || !fKQBitmap) return;
  const double d = fDPIY;
  const double h = std::nearbyint(fKQBitmap->Height() / d * NewDPI);
  const double dx = std::nearbyint(fDPIX / d * NewDPI);
  if (!(h <= std::numeric_limits<int32_t>::max()) || !(dx <= std::numeric_limits<int32_t>::max()))
    return;
  {
    auto proc = TPictrelProc::CreateFromBitmap(fKQBitmap);
    proc->OnProgress = fOnProgress;
    proc->OnFinishWork = fOnFinishWork;
    // A height of 0 would mean "keep the height" to the resampler.
    proc->Resample(-1, std::max(static_cast<int32_t>(h), 1), ResampleFilter, false);
  }
  SetDPIY(NewDPI);
  SetDPIX(static_cast<int32_t>(dx));
  fBitmap = WrappedFramework(fKQBitmap);
  CallBitmapChangeEvents();
  Update();
}
