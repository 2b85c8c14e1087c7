// TPictrelView: services around the image. Assignment, copying the
// selection out, alpha of the selected pixels, playback of multi-frame
// files, Shift cursors and transitions.

#include <algorithm>

#include "convert/perspective.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/geometry.h"
#include "core/mask.h"
#include "core/packed_dib.h"
#include "io/pictrel_io.h"
#include "platform/bitmap.h"
#include "platform/input.h"
#include "view/pictrel_view.h"

namespace {

// SetTimer, KillTimer and the check in WMTimer must all use this id. A timer message with another
// id goes on to the base class.
constexpr uintptr_t kPlayTimerId = 1;

}  // namespace

// ---------------------------------------------------------------- assignment

void TPictrelView::Assign(TObject* Source) {
  if (!Source) {
    Clear();
    return;
  }
  if (auto* v = dynamic_cast<TPictrelView*>(Source)) {
    if (v == this) return;
    TKQView::SetBackground(v->Background());
    SetDPI(v->DPIX(), v->DPIY());
    if (v->HasIO()) GetIO()->AssignParams(&v->GetIO()->Params());
    // The lock spans the whole layer rebuild and is released on the normal path and on the
    // throwing one. The explicit Update has to follow the release, because Update returns at once
    // while fUpdateLocked is nonzero.
    LockUpdate();
    try {
      LayersClear();
      // Layer 0 stays: it takes the source's first layer, the others are added.
      for (int32_t i = 0; i < v->LayersCount(); ++i) {
        if (i > 0) LayersAdd();
        fLayers[static_cast<size_t>(i)]->Assign(v->Layers(i));
      }
      // The source's index is clamped to the layers now present, so an index of -1 selects layer
      // 0.
      ReselectLayer(std::clamp(v->LayersCurrent(), 0, LayersCount() - 1));
    } catch (...) {
      UnLockUpdateEx();
      throw;
    }
    UnLockUpdate();
    Update();
    ImageChange();
    return;
  }
  if (auto* b = dynamic_cast<TBitmap*>(Source)) {
    fKQBitmap->CopyFromTBitmap(b);
    // The image is kept only as kq1g or kq24RGB after this kind of assignment; a bitmap that
    // arrives in another format is converted to 24 bits.
    if (fKQBitmap->PixelFormat() != kq1g && fKQBitmap->PixelFormat() != kq24RGB)
      fKQBitmap->SetPixelFormat(kq24RGB);
    Update();
    ImageChange();
    return;
  }
  if (auto* k = dynamic_cast<TKQBitmap*>(Source)) {
    // Assigning the viewer's own bitmap skips the copy but still refreshes, which serves callers
    // that changed its pixels in place.
    if (k != fKQBitmap) fKQBitmap->Assign(k);
    Update();
    ImageChange();
  }
}

// With a selection the target receives only the selected box, its unselected part filled with this
// view's background; without one it receives the whole image. A target view also takes over
// background and DPI, while a plain TBitmap gets pixels only.
void TPictrelView::AssignSelTo(TObject* Dest) {
  if (auto* v = dynamic_cast<TPictrelView*>(Dest)) {
    if (v == this) return;
    if (fSel)
      CopySelectionToKQBitmap(v->KQBitmap(), true);
    else
      v->KQBitmap()->Assign(fKQBitmap);
    v->TKQView::SetBackground(Background());
    v->SetDPI(DPIX(), DPIY());
    v->Update();
    v->ImageChange();
  } else if (auto* b = dynamic_cast<TBitmap*>(Dest)) {
    if (fSel) {
      CopySelectionToBitmap(b);
    } else {
      TBitmap tmp;
      fKQBitmap->CopyToTBitmap(&tmp);
      KQCopyTBitmap(&tmp, b);
    }
  }
}

// ---------------------------------------------------------------- copying the selection

namespace {

// CopySelectionToKQBitmap's copy of the clipped box (x1, y1, w x h) of
// Image through the selection m; false when it could not be had whole.
bool CopySelectionInto(TKQBitmap* Image, TKQMask* m, TColor Background, TKQBitmap* DestBitmap,
                       bool FillBackground, int32_t x1, int32_t y1, int32_t w, int32_t h) {
  if (FillBackground && DestBitmap->PixelFormat() == kq1g && Image->PixelFormat() != kq1g) {
    // A black-and-white destination stays so: composed in the image's own
    // format, then reduced.
    TKQBitmap tmp;
    if (!tmp.Allocate(w, h, Image->PixelFormat()) || tmp.IsEmpty()) return false;
    tmp.Fill(static_cast<double>(Background));
    if (!m->CopyKQBitmap(&tmp, Image, true, false, false)) return false;
    tmp.SetPixelFormat(kq1g);
    return tmp.PixelFormat() == kq1g && DestBitmap->Allocate(w, h, kq1g) &&
           !DestBitmap->IsEmpty() && tmp.CopyRectTo(DestBitmap, 0, 0, 0, 0, w, h);
  }
  // From here on the destination takes the image's own format, whatever it had before.
  if (!DestBitmap->Allocate(w, h, Image->PixelFormat()) || DestBitmap->IsEmpty()) return false;
  if (FillBackground) {
    DestBitmap->Fill(static_cast<double>(Background));
    return m->CopyKQBitmap(DestBitmap, Image, true, false, false);
  }
  // The box, with the mask as its alpha channel.
  if (!Image->CopyRectTo(DestBitmap, x1, y1, 0, 0, w, h)) return false;
  TKQBitmap* a = DestBitmap->AlphaChannel();
  // The loop below writes w bytes in each of h rows, so an alpha channel of another size is
  // refused rather than written past its end.
  if (!a || a->Width() != w || a->Height() != h) return false;
  for (int32_t y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(a->GetScanline(y));
    if (!row) return false;
    for (int32_t x = 0; x < w; ++x) {
      // The mask uses image coordinates and the destination starts at 0, hence the offset: with x1
      // = 10, row[0] takes mask pixel 10 and row[5] takes pixel 15.
      const int32_t v = m->GetPixel(x1 + x, y1 + y);
      // An 8-bit mask already holds graded values and they become the alpha unchanged. With
      // another depth a pixel is just in or out, so any nonzero value becomes 255.
      row[x] = m->BitsPerPixel() == 8 ? static_cast<uint8_t>(v) : (v ? 255 : 0);
    }
  }
  // The rows were written directly, so the channel has to be told here that it no longer counts as
  // full.
  a->SetFull(false);
  return true;
}

}  // namespace

// When there is nothing to copy (no selection, or one wholly outside the image) DestBitmap keeps
// its old content. Only a copy that was started and failed empties it, so a caller can't take an
// unchanged destination as proof of success.
void TPictrelView::CopySelectionToKQBitmap(TKQBitmap* DestBitmap, bool FillBackground) {
  if (!DestBitmap || !fKQBitmap || DestBitmap == fKQBitmap) return;
  // A selection gesture still in progress is ended first, with the mask emptied before EndSelect.
  // The mask may therefore be looked at only after this block.
  if (fRectResizing != kqNone || fSelectMoving >= 0 || fRectSelecting) {
    fSelectionMask->Empty();
    EndSelect();
  }
  TKQMask* m = fSelectionMask.get();
  if (m->IsEmpty()) return;
  // Mask bounds are inclusive and may reach past the image. For an image 100 wide and a mask from
  // -5 to 120, x1 becomes 0, x2 becomes 99 and w is 99 - 0 + 1 = 100.
  const int32_t x1 = std::max(m->X1(), 0), y1 = std::max(m->Y1(), 0);
  const int32_t x2 = std::min(m->X2(), fKQBitmap->Width() - 1);
  const int32_t y2 = std::min(m->Y2(), fKQBitmap->Height() - 1);
  if (x2 < x1 || y2 < y1) return;
  const int32_t w = x2 - x1 + 1, h = y2 - y1 + 1;
  // A copy that could not be had whole (no room, a row of a file-held
  // picture that could not be read) leaves DestBitmap empty, as Assign
  // does, never a half copy.
  if (!CopySelectionInto(fKQBitmap, m, ColorToRGB(fBackGround), DestBitmap, FillBackground, x1, y1,
                         w, h))
    DestBitmap->FreeImage(true);
}

// The copies work on framework bitmaps: the image moves into one for the
// copy and back to where it was kept.
void TPictrelView::CopyFromPolygon(TBitmap* Source, const TPoint* Points, int32_t Count,
                                   const TRect& DestRect) {
  if (!Source || !Points || !fKQBitmap) return;
  // The location has to be noted before VclBitmap is called, since that call is what moves the
  // image.
  const TKQLocation was = fKQBitmap->Location();
  KQCopyFromPolygon(Source, Points, Count, DestRect, fKQBitmap->VclBitmap());
  // The polygon was drawn into the framework bitmap, so the image takes up the result before it is
  // moved back to its former location.
  fKQBitmap->UpdateFromTBitmap();
  if (was != kqTBitmap) fKQBitmap->SetLocation(was);
  Update();
}

// The image is only read here, so unlike CopyFromPolygon this needs neither UpdateFromTBitmap nor
// a repaint; just the storage location is put back.
void TPictrelView::CopyToPolygon(TBitmap* Dest, const TPoint* Points, int32_t Count,
                                 const TPoint& SourceOrigin) {
  if (!Dest || !Points || !fKQBitmap) return;
  const TKQLocation was = fKQBitmap->Location();
  KQCopyToPolygon(fKQBitmap->VclBitmap(), Points, Count, SourceOrigin, Dest);
  if (was != kqTBitmap) fKQBitmap->SetLocation(was);
}

void TPictrelView::CopySelectionToBitmap(TBitmap* DestBitmap) {
  if (!DestBitmap) return;
  // A one-bit destination keeps its format, which lets CopySelectionInto take its reducing branch.
  // Other formats become 24 bits.
  if (DestBitmap->PixelFormat() != pf1bit) DestBitmap->SetPixelFormat(pf24bit);
  TKQBitmap wrap;
  // The wrapper stands for DestBitmap itself, so what CopySelectionToKQBitmap composes ends up in
  // the caller's bitmap without a second copy.
  wrap.EncapsulateTBitmap(DestBitmap, false);
  CopySelectionToKQBitmap(&wrap, true);
}

void TPictrelView::CopyToBitmapWithAlpha(TBitmap* Dest, int32_t DestX, int32_t DestY) {
  if (!Dest || !fKQBitmap) return;
  if (Dest->PixelFormat() != pf24bit) Dest->SetPixelFormat(pf24bit);
  // Without an alpha channel nothing is drawn, though Dest has by now been converted to 24 bits.
  if (!fKQBitmap->HasAlphaChannel()) return;
  uint8_t** rows = nullptr;
  int32_t* xl = nullptr;
  int32_t* yl = nullptr;
  const int32_t w = fKQBitmap->Width(), h = fKQBitmap->Height();
  fKQBitmap->RenderToTBitmap(Dest, rows, xl, yl, nullptr, DestX, DestY, w, h, 0, 0, w, h, true,
                             false, 255, rfNone, true, kqlNormal, 1.0);
}

// ---------------------------------------------------------------- alpha and colours

void TPictrelView::SetSelectedAreaAlpha(int32_t Alpha) {
  if (!fKQBitmap) return;
  TKQBitmap* a = fKQBitmap->AlphaChannel();
  // Out-of-range values are clamped before the narrowing to a byte: 300 gives 255 and -5 gives 0,
  // where a bare cast would give 44 and 251.
  const uint8_t v = static_cast<uint8_t>(std::clamp(Alpha, 0, 255));
  TKQMask* m = fSelectionMask.get();
  // No selection means the whole image here, so the entire channel is filled.
  if (m->IsEmpty()) {
    a->Fill(v);
  } else {
    // Mask and alpha channel may differ in size, so only the area they share is visited. A row
    // that can't be fetched is skipped and the others are still set.
    for (int32_t y = 0; y < std::min(a->Height(), m->Height()); ++y) {
      auto* row = static_cast<uint8_t*>(a->GetScanline(y));
      if (!row) continue;
      for (int32_t x = 0; x < std::min(a->Width(), m->Width()); ++x)
        if (m->GetPixel(x, y) != 0) row[x] = v;
    }
    a->SetFull(false);
  }
  Update();
}

// Works on 24-bit images only, because rows are addressed as TRGB. There is no whole-image case as
// in SetSelectedAreaAlpha: just the pixels with a nonzero mask value change.
void TPictrelView::SetSelectedPixelsColor(TRGB color) {
  if (!fKQBitmap || fKQBitmap->PixelFormat() != kq24RGB) return;
  TKQMask* m = fSelectionMask.get();
  const int32_t h = std::min(fKQBitmap->Height(), m->Height());
  const int32_t w = std::min(fKQBitmap->Width(), m->Width());
  for (int32_t y = 0; y < h; ++y) {
    auto* row = static_cast<TRGB*>(fKQBitmap->GetScanline(y));
    if (!row) continue;
    for (int32_t x = 0; x < w; ++x)
      if (m->GetPixel(x, y) != 0) row[x] = color;
  }
  Update();
}

// Both limits are inclusive: 0 to 127 recolours alpha 0 and 127 but not 128. If alphaMin is above
// alphaMax no pixel matches. The alpha values themselves stay as they are.
void TPictrelView::SetAlphaRangePixelsColor(int32_t alphaMin, int32_t alphaMax, TRGB color) {
  if (!fKQBitmap || !fKQBitmap->HasAlphaChannel() || fKQBitmap->PixelFormat() != kq24RGB) return;
  TKQBitmap* a = fKQBitmap->AlphaChannel();
  // An alpha channel of another size is read only where both exist.
  const int32_t h = std::min(fKQBitmap->Height(), a->Height());
  const int32_t w = std::min(fKQBitmap->Width(), a->Width());
  for (int32_t y = 0; y < h; ++y) {
    auto* row = static_cast<TRGB*>(fKQBitmap->GetScanline(y));
    const auto* ar = static_cast<const uint8_t*>(a->GetScanline(y));
    if (!row || !ar) continue;
    for (int32_t x = 0; x < w; ++x)
      if (ar[x] >= alphaMin && ar[x] <= alphaMax) row[x] = color;
  }
  Update();
}

// ---------------------------------------------------------------- transitions

TKQTransitionEffects* TPictrelView::GetTransition() {
  // The effects object is created on first use. AbortTransition and the event getters test
  // fTransition instead of calling this, so asking or stopping doesn't create one.
  if (!fTransition) fTransition = std::make_unique<TKQTransitionEffects>(this);
  return fTransition.get();
}

void TPictrelView::PaintViewInto(TBitmap* Shot) {
  TKQBitmap wrap;
  // The wrapper stands for Shot, so the view paints straight into the caller's bitmap.
  wrap.EncapsulateTBitmap(Shot, false);
  PaintToEx(&wrap, nullptr, nullptr, true, true);
}

// Takes the "before" picture, so it must be called while the old image is still shown. The caller
// then changes the image and calls RunTransition, which takes the "after" picture. A view without
// client area is skipped.
void TPictrelView::PrepareTransition() {
  const int32_t cw = GetClientWidth(), ch = GetClientHeight();
  if (cw <= 0 || ch <= 0) return;
  TKQTransitionEffects* t = GetTransition();
  // The sizes are set before the view is painted into the source shot, so that the shot is taken
  // for the present client area.
  t->SetSizes(cw, ch);
  PaintViewInto(t->SourceShot());
}

void TPictrelView::RunTransition(TKQTransitionType Effect, int32_t Duration) {
  const int32_t cw = GetClientWidth(), ch = GetClientHeight();
  if (cw <= 0 || ch <= 0) return;
  TKQTransitionEffects* t = GetTransition();
  fTransitionEffect = Effect;
  // A zero or negative duration is raised to 1.
  fTransitionDuration = Duration > 0 ? Duration : 1;
  t->SetTransition(Effect);
  t->SetDuration(fTransitionDuration);
  t->SetBackground(fBackGround);
  // The view is painted as it is now, so the new image must be in place before this call.
  PaintViewInto(t->TargetShot());
  t->SetFullImage(fKQBitmap);
  t->Run(true);
  // A pan and zoom finishes on its end rectangle; the view is moved there so that the normal
  // display continues from the last frame.
  if (Effect == kqttPanZoom) SetVisibleBitmapRect(t->EndRect());
  fTransitionEffect = kqttNone;
}

void TPictrelView::SetTransitionRects(const TRect& StartRect, const TRect& EndRect,
                                      bool bMaintainAspectRatio) {
  TKQTransitionEffects* t = GetTransition();
  TRect s = StartRect, e = EndRect;
  // The rectangles are fitted to the client area's proportions, which needs an image to crop
  // within. Without an image they are passed on as given.
  if (bMaintainAspectRatio && fKQBitmap && !IsEmpty()) {
    const int32_t w = fKQBitmap->Width(), h = fKQBitmap->Height();
    KQAspectCropRect(StartRect, w, h, GetClientWidth(), GetClientHeight(), true, s);
    KQAspectCropRect(EndRect, w, h, GetClientWidth(), GetClientHeight(), true, e);
  }
  t->SetStartRect(s);
  t->SetEndRect(e);
}

void TPictrelView::RunTransition(TKQTransitionType Effect, int32_t Duration, const TRect& StartRect,
                                 const TRect& EndRect, bool bMaintainAspectRatio,
                                 int32_t Smoothing) {
  // Rectangles and smoothing have to be stored first, because the three-part overload called last
  // starts the run.
  SetTransitionRects(StartRect, EndRect, bMaintainAspectRatio);
  GetTransition()->SetSmoothing(Smoothing);
  RunTransition(Effect, Duration);
}

void TPictrelView::RunTransition(TKQTransitionType Effect, int32_t Duration,
                                 TKQPanZoomType PanZoomEffect, int32_t iZoomLevel,
                                 int32_t Smoothing) {
  // Without an image both rectangles stay empty and are handed on like that. Otherwise they are
  // computed from client size, image size, effect and zoom level.
  TRect s{0, 0, 0, 0}, e{0, 0, 0, 0};
  if (fKQBitmap)
    KQCalcPanZoomRects(GetClientWidth(), GetClientHeight(), fKQBitmap->Width(), fKQBitmap->Height(),
                       PanZoomEffect, iZoomLevel, s, e);
  RunTransition(Effect, Duration, s, e, true, Smoothing);
}

void TPictrelView::PrepareTransitionBitmaps(TBitmap* OriginalBitmap, TBitmap* TargetBitmap,
                                            TKQTransitionType Effect, int32_t iWidth,
                                            int32_t iHeight) {
  TKQTransitionEffects* t = GetTransition();
  t->SetTransition(Effect);
  t->SetFullImage(fKQBitmap);
  t->SetBackground(fBackGround);
  // A pan and zoom moves over a single picture: OriginalBitmap replaces the viewer's image, serves
  // as both start and end, and TargetBitmap is not used. Other effects leave the viewer's image
  // alone.
  if (Effect == kqttPanZoom) {
    if (!OriginalBitmap || OriginalBitmap->Empty() || !fKQBitmap) return;
    // The corner arguments are inclusive, hence the -1: a bitmap 640 wide is copied from column 0
    // to 639.
    TKQBitmap copy(OriginalBitmap, 0, 0, OriginalBitmap->Width() - 1, OriginalBitmap->Height() - 1);
    fKQBitmap->Assign(&copy);
    t->PrepareBitmap(OriginalBitmap, OriginalBitmap);
  } else {
    t->PrepareBitmap(OriginalBitmap, TargetBitmap);
  }
  // An explicit size is applied after the bitmaps are prepared; iWidth alone decides whether it is
  // used.
  if (iWidth > 0) t->SetSizes(iWidth, iHeight);
}

void TPictrelView::PrepareTransitionBitmaps(const TRect& StartRect, const TRect& EndRect,
                                            bool bMaintainAspectRatio, TBitmap* OriginalBitmap,
                                            TBitmap* TargetBitmap, TKQTransitionType Effect,
                                            int32_t iWidth, int32_t iHeight) {
  SetTransitionRects(StartRect, EndRect, bMaintainAspectRatio);
  PrepareTransitionBitmaps(OriginalBitmap, TargetBitmap, Effect, iWidth, iHeight);
}

void TPictrelView::CreateTransitionBitmap(float TransitionProgress, TBitmap* DestBitmap) {
  GetTransition()->CreateBitmap(TransitionProgress, DestBitmap);
}

void TPictrelView::AbortTransition() {
  if (fTransition) fTransition->Stop();
}

TNotifyEvent TPictrelView::GetOnTransitionStop() const {
  // Before the first use of a transition there is no object to ask, so an empty handler is
  // returned. The matching setter creates the object, as the handler is stored in it.
  return fTransition ? fTransition->OnTransitionStop : TNotifyEvent{};
}
void TPictrelView::SetOnTransitionStop(TNotifyEvent v) {
  GetTransition()->OnTransitionStop = std::move(v);
}
TKQTransitionStepEvent TPictrelView::GetOnTransitionStep() const {
  return fTransition ? fTransition->OnTransitionStep : TKQTransitionStepEvent{};
}
void TPictrelView::SetOnTransitionStep(TKQTransitionStepEvent v) {
  GetTransition()->OnTransitionStep = std::move(v);
}
TKQOnTransitionPaint TPictrelView::GetOnTransitionPaint() const {
  return fTransition ? fTransition->OnTransitionPaint() : TKQOnTransitionPaint{};
}
void TPictrelView::SetOnTransitionPaint(TKQOnTransitionPaint v) {
  GetTransition()->SetOnTransitionPaint(std::move(v));
}

// ---------------------------------------------------------------- playback

void TPictrelView::SetPlaying(bool v) {
  // Setting the same value again does nothing, so it doesn't restart the delay of the current
  // frame.
  if (v == fPlaying) return;
  fPlaying = v;
  if (v)
    StartPlayTimer();
  else
    StopPlayTimer();
}

void TPictrelView::StartPlayTimer() {
  // Any earlier timer goes first, which makes it valid to call this again after each frame.
  StopPlayTimer();
  if (!fPlaying || !fPictrelIO) return;
  TIOParamsVals& p = fPictrelIO->Params();
  // A file with fewer than two images has nothing to advance to; fPlaying stays set but no timer
  // runs.
  if (p.ImageCount() < 2) return;
  int32_t interval = p.ImageDelayTime();
  // A missing or negative frame delay becomes 100 ms, about ten frames a second.
  if (interval <= 0) interval = 100;
  if (HasParentForm() && HandleAllocated())
    fPlayTimer = SetTimer(Handle(), kPlayTimerId, static_cast<uint32_t>(interval));
}

void TPictrelView::StopPlayTimer() {
  if (fPlayTimer == 0) return;
  // The timer belongs to the window, so it is killed only while a handle exists. fPlayTimer is
  // cleared in either case, since it tells whether a timer is running.
  if (HandleAllocated()) KillTimer(Handle(), kPlayTimerId);
  fPlayTimer = 0;
}

void TPictrelView::WMTimer(TMessage& Message) {
  if (Message.WParam != static_cast<intptr_t>(kPlayTimerId)) {
    TKQView::WMTimer(Message);
    return;
  }
  // The timer works as a one-shot: it stops while the next frame loads and is armed again at the
  // end with that frame's own delay. A slow load thus can't pile up ticks.
  StopPlayTimer();
  TPictrelIO* io = GetIO();
  TIOParamsVals& p = io->Params();
  // The name is copied because Seek loads a frame and may change the parameters it came from.
  const std::string file = p.FileName();
  // With 3 images, indexes 0 and 1 step forward; at index 2 the test 2 < 2 fails and playback
  // returns to the first frame.
  if (p.ImageIndex() < p.ImageCount() - 1) {
    io->Seek(kqioSeekNext, file);
  } else {
    // Without looping playback ends on the first frame; loading it must
    // not arm the timer again.
    if (!fPlayLoop) fPlaying = false;
    io->Seek(kqioSeekFirst, file);
    if (!fPlayLoop) {
      StopPlayTimer();
      return;
    }
  }
  // After an aborted load the timer stays off.
  if (!io->Aborting()) StartPlayTimer();
}

// ---------------------------------------------------------------- Shift cursors

void TPictrelView::WMKeyDownShift(bool ShiftDown) {
  // Two cursor shapes have a counterpart shown while Shift is held; the others stay unchanged.
  // Releasing Shift goes through RestoreCursor, so no old shape is remembered here.
  if (!fEnableShiftKey) return;
  if (ShiftDown) {
    if (fCursor == 1785) SetCursorShape(1791, false);
    if (fCursor == 1793) SetCursorShape(1794, false);
  } else {
    RestoreCursor();
  }
}
