// TPictrelMIO: acquisition straight into the attached viewer, one image per
// acquired page, and the modeless scanner connection that keeps inserting.

#include <algorithm>
#include <memory>

#include "io/acquire_objects.h"
#include "io/pictrel_io.h"
#include "mview/pictrel_mio.h"
#include "mview/pictrel_mview.h"

TKQWia* TPictrelMIO::GetWIAParams() {
  return fAcquire->Wia();
}

// A modeless connection that is already open counts as success: nothing is acquired here, and its
// pages keep arriving through DoAcquireBitmap.
bool TPictrelMIO::Acquire() {
  if (fAcquire->ModelessOpen()) return true;
  try {
    SetAborting(false);
    // DoAcquireBitmap moves this index on with each inserted page, so it must be set before the
    // first page arrives.
    fNextAcquireIndex = InsertionIndex();
    const bool result = fAcquire->AcquireMany(
        [this](TKQBitmap* b, TObject*& p, int32_t x, int32_t y) { DoAcquireBitmap(b, p, x, y); },
        OnProgress, fNativePixelFormat);
    Update();
    return result;
  } catch (const std::exception&) {
    // Pages inserted before the failure are not taken back here.
    return false;
  }
}

void TPictrelMIO::DoAcquireBitmap(TKQBitmap* Bitmap, TObject*& IOParams, int32_t ImDpiX,
                                  int32_t ImDpiY) {
  bool handled = false;
  if (OnAcquireBitmap) OnAcquireBitmap(this, Bitmap, ImDpiX, ImDpiY, handled);
  TPictrelMView* view = MView();
  if (handled || !view || !Bitmap) return;
  // The list may have changed since the last page, so the index is brought back into range: with 3
  // images, 5 becomes 3 and the page is appended.
  const int32_t idx = std::max(std::min(fNextAcquireIndex, view->ImageCount()), 0);
  fNextAcquireIndex = idx;
  view->InsertImageEx(idx, imsNever);
  TIOParamsVals* params = Params(idx);
  if (!params) return;
  IOParams = params;
  KQTakeAcquiredPage(*params, *Bitmap, ImDpiX, ImDpiY);
  TKQBitmap* stored = Bitmap;
  std::unique_ptr<TKQBitmap> resampled;
  if (fAutoAdjustDPI) {
    stored = ResampleToSquarePixels(Bitmap, *params, fFilteredAdjustDPI);
    // Only a bitmap other than the caller's is owned here and freed on return.
    if (stored != Bitmap) resampled.reset(stored);
  }
  view->SetKQBitmapEx(idx, stored);
  view->SetImageDelayTime(idx, 100);
  if (OnAfterAcquireBitmap) OnAfterAcquireBitmap(this, idx);
  fNextAcquireIndex = idx + 1;
}

bool TPictrelMIO::TwainAcquireOpen() {
  TPictrelMView* view = MView();
  if (fAcquire->ModelessOpen() || !view) return false;
  fNextAcquireIndex = InsertionIndex();
  SetAborting(false);
  // The modeless connection gets a raw pointer to these parameters, so they are kept in a member
  // until DoAcquireClose.
  fAcquireParamsScratch = std::make_unique<TIOParamsVals>(nullptr);
  const bool open = fAcquire->OpenModeless(
      fAcquireParamsScratch.get(), fNativePixelFormat, view,
      [this](TKQBitmap* b, TObject*& p, int32_t x, int32_t y) { DoAcquireBitmap(b, p, x, y); },
      [this] { DoAcquireClose(); });
  return open;
}

void TPictrelMIO::TwainAcquireClose() {
  fAcquire->CloseModeless();
}

void TPictrelMIO::DoAcquireClose() {
  // The connection is forgotten first, as it was given the scratch parameters freed on the next
  // line. The event comes last and finds both gone.
  if (fAcquire) fAcquire->ForgetModeless();
  fAcquireParamsScratch.reset();
  if (OnAcquireClose) OnAcquireClose(this);
}
