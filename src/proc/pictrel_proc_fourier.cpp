// The processing component's Fourier-transform front-ends.

#include <algorithm>
#include <memory>

#include "convert/pictrel_proc.h"
#include "convert/resample.h"
#include "core/bitmap.h"
#include "core/resource_limits.h"
#include "proc/fourier.h"
#include "proc/run_op.h"

std::unique_ptr<TKQFtImage> TPictrelProc::FTCreateImage(TKQFtImageType ImageType, int32_t NewWidth,
                                                        int32_t NewHeight) {
  if (!CheckBitmapFormat({kq24RGB})) return nullptr;
  TKQBitmap* source = WorkingBitmap();
  std::unique_ptr<TKQBitmap> copy;
  if (NewWidth >= 0 || NewHeight >= 0) {
    const int64_t w = source->Width(), h = source->Height();
    int64_t nw = NewWidth, nh = NewHeight;
    if (nw < 0) nw = h > 0 ? nh * w / h : 0;
    if (nh < 0) nh = w > 0 ? nw * h / w : 0;
    // A side beyond the largest transform would be refused anyway: no copy.
    if (nw > TKQFtImage::kMaxSize || nh > TKQFtImage::kMaxSize) {
      DoFinishWork();
      return nullptr;
    }
    copy = std::make_unique<TKQBitmap>(static_cast<int32_t>(std::max<int64_t>(nw, 1)),
                                       static_cast<int32_t>(std::max<int64_t>(nh, 1)),
                                       source->PixelFormat());
    KQStretchNearest(source, copy.get(), this, TKQProgressEvent());
    source = copy.get();
  }
  auto ft = std::make_unique<TKQFtImage>();
  ft->SetOnProgress(OnProgress);
  const bool built = KQRaiseOnOutOfMemory([&] { return ft->BuildFT(source, ImageType); });
  copy.reset();
  DoFinishWork();
  if (!built) return nullptr;
  return ft;
}

void TPictrelProc::FTConvertFrom(TKQFtImage* ft) {
  if (!ft || !CheckBitmapFormat({})) return;
  ft->BuildBitmap(WorkingBitmap());
  Update();
  DoFinishWork();
}

void TPictrelProc::FTDisplayFrom(TKQFtImage* ft) {
  if (!ft || !CheckBitmapFormat({})) return;
  ft->GetFTImage(WorkingBitmap());
  Update();
  DoFinishWork();
}

void TPictrelProc::FTClearZone(int32_t tx1, int32_t ty1, int32_t tx2, int32_t ty2, bool GrayScale) {
  KQRunProcessingOp(*this, {kq24RGB}, "FTClearZone",
                    [&](TKQBitmap* b, int32_t rx1, int32_t ry1, int32_t rx2, int32_t ry2) {
                      KQApplyFTClearZone(b, rx1, ry1, rx2, ry2, tx1, ty1, tx2, ty2, GrayScale,
                                         OnProgress, this);
                    });
}
