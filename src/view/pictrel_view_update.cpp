// TPictrelView: Update, the update variants and the paint lock's refresh.

#include <algorithm>

#include "core/color_helpers.h"
#include "core/mask.h"
#include "platform/canvas.h"
#include "view/pictrel_view.h"

// Brings the state derived from image and layers up to date and requests a repaint. Layer data
// comes first, then automatic zoom, then the size of selection mask and alpha channel, then the
// limits of the view position and the scroll bars, since each stage builds on sizes settled before
// it. It does nothing while updates are locked or the view is being destroyed. UpdateNoPaint runs
// the same work without the repaint, and UpdateRect repaints an area without the work.
void TPictrelView::Update() {
  if (fUpdateLocked != 0 || fDestroyingView || Destroying()) return;
  ++fUpdateCount;
  fInsideUpdate = true;
  // A destructor does the reset, so reason and flag are restored on an exception as well.
  struct TReset {
    TPictrelView* v;
    ~TReset() {
      v->fUpdateReason = kqurDefault;
      v->fInsideUpdate = false;
    }
  } reset{this};

  // Cached layer masks are rebuilt from their mask layers on the next paint.
  if (fUpdate_MaskCache == -1) {
    for (TKQLayer* l : fLayers) l->FreeCachedLayerMask();
  } else if (fUpdate_MaskCache >= 0 && fUpdate_MaskCache < LayersCount()) {
    fLayers[static_cast<size_t>(fUpdate_MaskCache)]->FreeCachedLayerMask();
  }
  // -1 stands for all layers and is the default; a single index set beforehand holds for one
  // update only.
  fUpdate_MaskCache = -1;

  SyncLayers();

  // Automatic zoom.
  if ((fAutoStretch || fAutoShrink || fAutoFit) && fMaxLayerWidth != 0 && fMaxLayerHeight != 0) {
    DoViewChanging(2, fZoomX);
    // The margins are taken off on both sides: 800 pixels with a margin of 10 leave 780. An image
    // of at most 1 x 1 keeps 100 percent, and the zoom never falls below 1.
    int32_t mx = 0, my = 0;
    GetBackgroundMargins(mx, my, false);
    double z = 100.0;
    if (fMaxLayerWidth >= 2 || fMaxLayerHeight >= 2)
      z = GetAutoZoom(fMaxLayerWidth, fMaxLayerHeight, fAutoShrink || fAutoFit,
                      fAutoStretch || fAutoFit, GetClientHeight() - 2 * my,
                      GetClientWidth() - 2 * mx);
    if (z < 1.0) z = 1.0;
    SetZoomNoUpdate(z);
    CalcImageExtents();
    RefreshGeometry();
    DoViewChange(1);
    fStable = fStable2 = 0;
  }

  // The selection mask and the alpha channel follow the bitmap's size.
  if (fKQBitmap && (fKQBitmap->Width() != fBitmapWidth || fKQBitmap->Height() != fBitmapHeight)) {
    // The size is remembered so that this block runs only after it changed.
    fBitmapWidth = fKQBitmap->Width();
    fBitmapHeight = fKQBitmap->Height();
    if (fSelectionMask &&
        (fSelectionMask->Width() != fBitmapWidth || fSelectionMask->Height() != fBitmapHeight)) {
      if (fSel) {
        // An existing selection is carried over to the new size; without one the mask is just
        // allocated afresh.
        fSelectionMask->Resize(fBitmapWidth, fBitmapHeight);
        fSelectionMask->SyncFull();
        fSelectionMask->SyncRect();
      } else {
        fSelectionMask->AllocateBits(fBitmapWidth, fBitmapHeight, fSelectionMaskDepth);
      }
    }
    if (TKQBitmap* a = fKQBitmap->AlphaChannelOpt()) {
      if (a->Width() != fBitmapWidth || a->Height() != fBitmapHeight) {
        // An alpha channel of the wrong size is replaced by an opaque one; its old values are not
        // kept.
        a->Allocate(fBitmapWidth, fBitmapHeight, kq8g);
        a->Fill(255);
      }
    }
  }

  if (HandleAllocated()) {
    if (HasParentForm()) {
      const int32_t cw = ClientWidth(), ch = ClientHeight();
      int32_t mx = 0, my = 0;
      GetMaxViewXY(mx, my);
      bool changed = false;
      if (fViewX > mx) {
        DoViewChanging(0, mx);
        // A limit of 300 pulls position 500 back to 300; a negative limit gives 0.
        fViewX = std::max(mx, 0);
        changed = true;
      }
      if (fViewY > my) {
        DoViewChanging(1, my);
        fViewY = std::max(my, 0);
        changed = true;
      }
      if (changed) DoViewChange(0);
      try {
        UpdateScrollBars(mx, my);
      } catch (...) {
        // A scroll bar that cannot be set leaves the view as it is.
      }
      // Scroll bars that appear or vanish change the client area, so everything is computed once
      // more. fUpdateInsideUpdate stops that inner call from nesting again.
      if ((ClientWidth() != cw || ClientHeight() != ch) && !fUpdateInsideUpdate) {
        fUpdateInsideUpdate = true;
        // The inner Update resets the reason and the flag on its way out, so both are set again
        // for the rest of this one.
        const TKQUpdateReason reason = fUpdateReason;
        fInsideUpdate = false;
        try {
          Update();
        } catch (...) {
          fUpdateInsideUpdate = false;
          throw;
        }
        fUpdateInsideUpdate = false;
        fUpdateReason = reason;
        fInsideUpdate = true;
      }
    }
    fDBToDraw = true;
    fFullUpdateRequest = true;
    if (HasParentForm() && !fBlockPaint && fUpdateInvalidate) Invalidate();
  }
  // The conversions stay defined before a window exists.
  CalcImageExtents();
  RefreshGeometry();
  SyncNavigatorRect();
}

void TPictrelView::UpdateNoPaint() {
  fBlockPaint = true;
  try {
    Update();
  } catch (...) {
    fBlockPaint = false;
    throw;
  }
  fBlockPaint = false;
}

void TPictrelView::UpdateRect(const TRect& rclip) {
  fDBToDraw = true;
  InvalidateRect(rclip);
}

