// TPictrelIO: acquisition through the component's front and back ends, and
// the modeless scanner connection that delivers into the component's bitmap.

#include "io/acquire_objects.h"
#include "io/pictrel_io.h"
#include "platform/controls.h"

TKQWia* TPictrelIO::GetWIAParams() {
  return fAcquire->Wia();
}

bool TPictrelIO::Acquire(bool ResetParams) {
  if (fAcquire->ModelessOpen()) return true;
  if (MustRunAsync()) {
    StartThread(kqAcquire, [this, ResetParams] { Acquire(ResetParams); });
    return true;
  }
  SetAborting(false);
  if (!fKQBitmap) {
    DoFinishWork();
    return false;
  }
  if (ResetParams) fParams->SetDefaultParams();
  bool result = fAcquire->AcquireOne(fKQBitmap, fParams.get(), OnProgress, NativePixelFormat());
  if (result) {
    bool handled = false;
    DoAcquireBitmapEvent(fKQBitmap, fParams->DpiX(), fParams->DpiY(), handled);
    // Scanners report their own resolutions; camera files carry theirs.
    const TKQAcquireApi api = fAcquire->SelectedSource().Api;
    if (api == kqaTwain || api == kqaWIA) {
      if (fAutoAdjustDPI) AdjustDPI();
      ApplyDPIToView();
    }
  }
  Update();
  DoFinishWork();
  return result;
}

void TPictrelIO::DoAcquireBitmapEvent(TKQBitmap* ABitmap, int32_t DpiX, int32_t DpiY,
                                      bool& Handled) {
  if (OnAcquireBitmap) OnAcquireBitmap(this, ABitmap, DpiX, DpiY, Handled);
}

void TPictrelIO::DoAcquireBitmap(TKQBitmap* ABitmap, TObject*& IOParams, int32_t DpiX,
                                 int32_t DpiY) {
  if (!PrepareBitmap({})) return;
  bool handled = false;
  DoAcquireBitmapEvent(ABitmap, DpiX, DpiY, handled);
  if (handled) return;
  IOParams = fParams.get();
  fKQBitmap->Assign(ABitmap);
  // The connection writes the page's parameters only after this call: the
  // square-pixel correction needs this page's size and resolutions now.
  KQTakeAcquiredPage(*fParams, *ABitmap, DpiX, DpiY);
  if (fAutoAdjustDPI) AdjustDPI();
  Update();
}

void TPictrelIO::DoAcquireClose() {
  if (fAcquire) fAcquire->ForgetModeless();
  if (OnAcquireClose) OnAcquireClose(this);
}

bool TPictrelIO::TwainAcquireOpen() {
  auto* viewer = dynamic_cast<TWinControl*>(fPictrelView);
  if (fAcquire->ModelessOpen() || !viewer) return false;
  SetAborting(false);
  return fAcquire->OpenModeless(
      fParams.get(), NativePixelFormat(), viewer,
      [this](TKQBitmap* b, TObject*& p, int32_t x, int32_t y) { DoAcquireBitmap(b, p, x, y); },
      [this] { DoAcquireClose(); });
}

void TPictrelIO::TwainAcquireClose() {
  fAcquire->CloseModeless();
}
