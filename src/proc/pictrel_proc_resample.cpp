// Resampling of the processing component's working bitmap: in place or
// into another bitmap, through the general resampling entry point.

#include <memory>

#include "convert/resample.h"
#include "core/bitmap_beside.h"
#include "core/resource_limits.h"
#include "proc/pictrel_proc.h"
#include "proc/proc_caption.h"
#include "proc/proc_run.h"

void TPictrelProc::RequireResampleSize(const char* Operation, int32_t Width, int32_t Height,
                                       bool MaintainAspectRatio) {
  KQCalcResampleSize(Width, Height, fKQBitmap->Width(), fKQBitmap->Height(), MaintainAspectRatio);
  // Both sides negative stay as asked: nothing can be made of them.
  KQRequireImage(Operation, Width, Height, fKQBitmap->BitCount());
}

void TPictrelProc::Resample(int32_t NewWidth, int32_t NewHeight, TResampleFilter FilterType,
                            bool bMaintainAspectRatio) {
  if (!CheckBitmapFormat({}) || fKQBitmap->IsEmpty()) return;
  {
    // The size the call comes to (0 keeps a side, -1 follows the other's
    // aspect): the size the picture has is nothing to do.
    int32_t w = NewWidth, h = NewHeight;
    KQCalcResampleSize(w, h, fKQBitmap->Width(), fKQBitmap->Height(), bMaintainAspectRatio);
    if (w == fKQBitmap->Width() && h == fKQBitmap->Height()) return;
  }
  KQRunWholeImageOp(
      *this, {},
      [&] {
        return KQFormatCaption("Resample %d, %d", {NewWidth, NewHeight});
      },
      [&](const TKQWorkShape&) {
        RequireResampleSize("Resample", NewWidth, NewHeight, bMaintainAspectRatio);
      },
      [&](TKQBitmap* b) {
        // Made beside the picture and taken whole: a refused request leaves
        // it as it was, and the old image and the new one are all that is
        // held.
        ResampleInto(b, NewWidth, NewHeight, FilterType, bMaintainAspectRatio);
        Update();
        // Both notifications, the resampling's and the operation's, once
        // the picture holds the result.
        DoFinishWork();
        DoFinishWork();
      });
}

void TPictrelProc::ResampleTo(TKQBitmap* Target, int32_t TargetWidth, int32_t TargetHeight,
                              TResampleFilter FilterType, bool bMaintainAspectRatio) {
  if (!Target || !CheckBitmapFormat({})) return;
  if (fKQBitmap->Width() == 0 || fKQBitmap->Height() == 0) return;
  ResampleInto(Target, TargetWidth, TargetHeight, FilterType, bMaintainAspectRatio);
  DoFinishWork();
}

void TPictrelProc::ResampleInto(TKQBitmap* Target, int32_t TargetWidth, int32_t TargetHeight,
                                TResampleFilter FilterType, bool bMaintainAspectRatio) {
  TKQBitmap* src = fKQBitmap;
  RequireResampleSize("ResampleTo", TargetWidth, TargetHeight, bMaintainAspectRatio);
  int32_t w = TargetWidth, h = TargetHeight;
  KQCalcResampleSize(w, h, src->Width(), src->Height(), bMaintainAspectRatio);
  // Made beside the caller's bitmap and taken whole: a failure leaves it as
  // it was.
  KQRaiseOnOutOfMemory([&] {
    TKQBitmap made;
    if (!KQAllocateBeside(made, *src, w, h, src->PixelFormat())) KQRaiseOutOfMemory();
    if (src->PixelFormat() == kq8p) src->CopyPaletteTo(&made);
    KQResampleBitmap(src, &made, FilterType, this, OnProgress);
    std::unique_ptr<TKQBitmap> alpha(made.SetAlphaChannel(nullptr));
    Target->TakeImage(&made);
    delete Target->SetAlphaChannel(alpha.release());
  });
}
