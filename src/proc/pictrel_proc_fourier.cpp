// The processing component's Fourier-transform front-ends.

#include <algorithm>
#include <memory>

#include "convert/resample.h"
#include "core/bitmap.h"
#include "core/resource_limits.h"
#include "platform/bound_library.h"
#include "proc/fourier.h"
#include "proc/pictrel_proc.h"
#include "proc/run_op.h"

std::unique_ptr<TKQFtImage> TPictrelProc::FTCreateImage(TKQFtImageType ImageType, int32_t NewWidth,
                                                        int32_t NewHeight) {
  // The picture is only read: BuildFT reads any format as kq24RGB, so a
  // format the check would convert is converted in a copy, not in place.
  if (!CheckBitmapFormat({})) return nullptr;
  TKQBitmap* source = WorkingBitmap();
  TKQPixelFormat target = kqnull;
  if (!source->CheckedFormat({kq24RGB}, AutoConvertFormat(), target)) return nullptr;
  if (ImageType != kqitRGB && ImageType != kqitGrayscale) return nullptr;
  if (source->IsEmpty() || !KQRaiseOnOutOfMemory([] { return KQFftwLibrary().Present(); }))
    return nullptr;
  const int64_t w = source->Width(), h = source->Height();
  int64_t nw = w, nh = h;
  const bool resized = NewWidth >= 0 || NewHeight >= 0;
  if (resized) {
    nw = NewWidth;
    nh = NewHeight;
    if (nw < 0) nw = nh * w / h;
    if (nh < 0) nh = nw * h / w;
    nw = std::max<int64_t>(nw, 1);
    nh = std::max<int64_t>(nh, 1);
  }
  // The transform of the resized copy, weighed before any of them is made.
  const TKQFourierWeight stretched{0, 0, resized ? KQImageBytes(nw, nh, source->BitCount()) : 0};
  KQRequireFourier(
      "FTCreateImage", nw, nh,
      stretched + KQFourierBuildWeight(nw, nh, source->PixelFormat(), ImageType != kqitRGB));
  return KQRaiseOnOutOfMemory([&] {
    std::unique_ptr<TKQBitmap> copy;
    if (resized) {
      copy = std::make_unique<TKQBitmap>(static_cast<int32_t>(nw), static_cast<int32_t>(nh),
                                         source->PixelFormat());
      if (copy->IsEmpty()) KQRaiseOutOfMemory();
      KQStretchNearest(source, copy.get(), this, TKQProgressEvent());
    }
    TKQBitmap* from = copy ? copy.get() : source;
    auto ft = std::make_unique<TKQFtImage>();
    ft->SetOnProgress(OnProgress);
    if (!ft->BuildFT(from, ImageType)) KQRaiseFourierFailure("FTCreateImage", from);
    copy.reset();
    DoFinishWork();
    return ft;
  });
}

void TPictrelProc::FTConvertFrom(TKQFtImage* ft) {
  // Any format: the picture is replaced whole, without an undo entry.
  if (!ft || !CheckBitmapFormat({})) return;
  const int64_t w = ft->OrigBitmapWidth(), h = ft->OrigBitmapHeight();
  // A transform refused for its source's size has nothing to give back.
  if (ft->PlaneCount() == 0) {
    if (w > TKQFtImage::kMaxSize || h > TKQFtImage::kMaxSize) KQRefuseSize("FTConvertFrom");
    return;
  }
  KQRequireFourier("FTConvertFrom", w, h, KQFourierInverseWeight(w, h, ft->PlaneCount(), true));
  ft->BuildBitmap(WorkingBitmap());
  Update();
  DoFinishWork();
}

void TPictrelProc::FTDisplayFrom(TKQFtImage* ft) {
  if (!ft || !CheckBitmapFormat({}) || ft->PlaneCount() == 0) return;
  // The N x N picture and the logarithms it is scaled from.
  KQRequireImage("FTDisplayFrom", ft->FFTN(), ft->FFTN(), 24 + 32);
  ft->GetFTImage(WorkingBitmap());
  Update();
  DoFinishWork();
}

void TPictrelProc::FTClearZone(int32_t tx1, int32_t ty1, int32_t tx2, int32_t ty2, bool Grayscale) {
  KQRunProcessingOp(
      *this, {kq24RGB}, "FTClearZone",
      [&](const TKQWorkShape& s) {
        KQRequireFourierFilter("FTClearZone", s.Width, s.Height,
                               KQFourierFilterWeight(s.Width, s.Height, kq24RGB, Grayscale));
      },
      [&](TKQBitmap* b, int32_t rx1, int32_t ry1, int32_t rx2, int32_t ry2) {
        KQApplyFTClearZone(b, rx1, ry1, rx2, ry2, tx1, ty1, tx2, ty2, Grayscale, OnProgress, this);
      });
}
