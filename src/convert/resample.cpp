// Entry points and filter dispatch of resampling, and the kernel table.

#include "convert/resample.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

#include "convert/resample_rows.h"
#include "core/bitmap_beside.h"
#include "core/color_helpers.h"
#include "core/geometry.h"
#include "core/settings.h"

using namespace kq_resample;

// ---------------------------------------------------------------- kernels

double KQSinc(double x) {
  // The limit at zero is 1, while the formula below would divide zero by zero.
  if (x == 0) return 1;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

// The weight falls in a straight line from 1 at the centre to 0 at distance 1, so 0.25 gives 0.75.
double KQFilterTriangle(double x) {
  const double t = std::abs(x);
  return t < 1 ? 1 - t : 0;
}

double KQFilterHermite(double x) {
  const double t = std::abs(x);
  // The cubic 2t^3 - 3t^2 + 1 is flat at both ends, which removes the triangle's corners; at t =
  // 0.5 it gives 0.5.
  return t < 1 ? t * t * (2 * t - 3) + 1 : 0;
}

double KQFilterBell(double x) {
  const double t = std::abs(x);
  // The two parabolas meet at 0.5, where both give 0.5, so the weight has no jump.
  if (t < 0.5) return 0.75 - t * t;
  if (t < 1.5) return (t - 1.5) * (t - 1.5) * 0.5;
  return 0;
}

double KQFilterBSpline(double x) {
  const double t = std::abs(x);
  // Both pieces give 1/6 at t = 1. The centre weighs only 2/3, so this kernel softens the image
  // even where a sample falls exactly on a pixel.
  if (t < 1) return t * t * t / 2 - t * t + 2.0 / 3.0;
  if (t < 2) return (2 - t) * (2 - t) * (2 - t) / 6;
  return 0;
}

double KQFilterLanczos3(double x) {
  const double t = std::abs(x);
  // The second factor is the window that brings the weight down to 0 at distance 3. At distances 1
  // and 2 the first factor is zero, up to rounding, so a sample exactly on a pixel takes that
  // pixel alone.
  return t < 3 ? KQSinc(t) * KQSinc(t / 3) : 0;
}

double KQFilterMitchell(double x) {
  const double t = std::abs(x);
  if (t < 1) return (7 * t * t * t - 12 * t * t + 16.0 / 3.0) / 6;
  // The pieces meet at t = 1 with 1/18. Between 1 and 2 the weight goes below zero, about -0.035
  // at 1.5, so weighted sums can leave the range of the input.
  if (t < 2) return (-7.0 / 3.0 * t * t * t + 12 * t * t - 20 * t + 32.0 / 3.0) / 6;
  return 0;
}

double KQFilterBox(double x) {
  // One end is open and the other closed, so a sample halfway between two pixels counts for one of
  // them, not both.
  return (x > -0.5 && x <= 0.5) ? 1 : 0;
}

double KQFilterLinear(double x) {
  // The same shape as KQFilterTriangle, written as a rising and a falling slope.
  if (x >= -1 && x < 0) return x + 1;
  if (x >= 0 && x < 1) return 1 - x;
  return 0;
}

// Entry 0 has no function and must not be called. The number beside each function is the distance
// at which its weight has reached 0, except for the box, which ends at 0.5 but is listed with 1.0.
const TKQResampleKernel KQResampleKernels[9] = {
    {nullptr, 0},           {KQFilterTriangle, 1.0}, {KQFilterHermite, 1.0},  {KQFilterBell, 1.5},
    {KQFilterBSpline, 2.0}, {KQFilterLanczos3, 3.0}, {KQFilterMitchell, 2.0}, {KQFilterBox, 1.0},
    {KQFilterLinear, 1.0},
};

// ---------------------------------------------------------------- sizes

void KQCalcResampleSize(int32_t& Width, int32_t& Height, int32_t SourceWidth, int32_t SourceHeight,
                        bool MaintainAspectRatio) {
  // A side of 0 or below is a request to derive it, so there is no given pair of limits to fit
  // into.
  if (Width < 1 || Height < 1) MaintainAspectRatio = false;
  // Two negative sides come back unchanged, so the caller can still receive negative values.
  if (Width < 0 && Height < 0) return;
  // Products in 64 bits; a source side of 0 gives no proportion to keep.
  auto proportional = [](int64_t side, int64_t num, int64_t den) -> int64_t {
    return den == 0 ? 0 : side * num / den;
  };
  // Keeps each side within 1 and the largest int32_t: a proportion that rounds down to 0 still
  // gives one pixel.
  auto settle = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, 1, INT32_MAX)); };
  // -1 follows the other side, 0 takes the source's side, and any lower value counts by its size.
  // For an 800 x 600 source, width -1 with height 300 gives 300 x 800 / 600 = 400.
  int64_t w = Width;
  if (w == -1)
    w = proportional(Height, SourceWidth, SourceHeight);
  else if (w == 0)
    w = SourceWidth;
  else if (w < 0)
    w = -w;
  // Stored before the height is worked out, because a height of -1 is derived from the settled
  // width.
  Width = settle(w);
  int64_t h = Height;
  if (h == -1)
    h = proportional(Width, SourceHeight, SourceWidth);
  else if (h == 0)
    h = SourceHeight;
  else if (h < 0)
    h = -h;
  Height = settle(h);
  if (MaintainAspectRatio) {
    // The fitted size goes into locals because Width and Height are passed in the same call as the
    // box to fit.
    int32_t fw = Width, fh = Height;
    KQFitImageSize(SourceWidth, SourceHeight, Width, Height, true, false, fw, fh);
    Width = std::max(1, fw);
    Height = std::max(1, fh);
  }
}

// ---------------------------------------------------------------- dispatch

namespace {

// Relies on the order of the enumerators: a filter placed between these two would be taken for a
// kernel. IsScaler depends on its own range in the same way.
bool IsKernel(TResampleFilter f) {
  return f >= rfTriangle && f <= rfLinear;
}
bool IsScaler(TResampleFilter f) {
  return f >= rfWICNearestNeighbor && f <= rfWICFant;
}

// The filter that stands in when the area paths cannot take a format. The
// settings' value is used when the 24-bit paths know it; the others map to
// the kernel of their kind.
TResampleFilter FallbackFilter() {
  // The result is never one of the names with a case of its own below, so the caller cannot be
  // sent back to the area paths that just refused the format.
  const TResampleFilter f = GlobalSettings().DefaultResampleFilter();
  switch (f) {
    case rfBilinear:
    case rfWICLinear:
      return rfLinear;
    case rfBicubic:
    case rfWICCubic:
      return rfMitchell;
    case rfWICFant:
      return rfNearest;  // the box kernel averages like Fant's method
    case rfWICNearestNeighbor:
      return rfNone;
    default:
      return (f >= rfNone && f <= rfProjectWB) ? f : rfFastLinear;
  }
}

// Grey sources: one channel, same steps as the 24-bit dispatch.
void ResampleGrey(TKQBaseBitmap* Source, TKQBaseBitmap* Target, TResampleFilter Filter,
                  TKQPixelFormat pf) {
  if (!Source || !Target || Source == Target || Source->PixelFormat() != pf) return;
  if (Source->Width() <= 0 || Source->Height() <= 0) return;
  if (Target->Width() <= 0 || Target->Height() <= 0 || !EnsureFormat(Target, pf)) return;
  const TKQProgressEvent none;
  // Source and target now share the grey format, so KQResampleFiltered takes its single-pixel or
  // area branch and does not call back here.
  if (Filter == rfBilinear || Filter == rfBicubic) {
    auto* kb = dynamic_cast<TKQBitmap*>(Source);
    KQResampleFiltered(Source, Target, kb ? kb->AlphaChannelOpt() : nullptr, nullptr, none, Filter);
    return;
  }
  // The projection filters have no grey form here and run as fast linear.
  if (Filter == rfFastLinear || Filter == rfProjectBW || Filter == rfProjectWB) {
    if (pf == kq8g)
      KQResampleFastGray8(Source, Target, nullptr, none);
    else
      KQResampleFastGray16(Source, Target, nullptr, none);
    return;
  }
  if (IsScaler(Filter)) {
    KQWICResample(Source, Target, nullptr, nullptr, none, Filter);
    return;
  }
  // A single pixel has no neighbours to weigh, so it is handled before the kernels.
  if (Source->Width() == 1 && Source->Height() == 1) {
    auto* s = dynamic_cast<TKQBitmap*>(Source);
    auto* t = dynamic_cast<TKQBitmap*>(Target);
    if (s && t) KQResampleSinglePixel(s, t);
    return;
  }
  if (IsKernel(Filter)) {
    KQResampleKernel(Source, Target, Filter, nullptr, none);
    return;
  }
  KQStretchNearest(Source, Target, nullptr, none);  // rfNone
}

}  // namespace

void KQResampleGray8(TKQBaseBitmap* Source, TKQBaseBitmap* Target, TResampleFilter Filter) {
  ResampleGrey(Source, Target, Filter, kq8g);
}

void KQResampleGray16(TKQBaseBitmap* Source, TKQBaseBitmap* Target, TResampleFilter Filter) {
  ResampleGrey(Source, Target, Filter, kq16g);
}

void KQResampleBilevel(TKQBaseBitmap* Source, TKQBaseBitmap* Target, TResampleFilter Filter) {
  if (!Source || !Target || Source == Target || Source->PixelFormat() != kq1g) return;
  if (Source->Width() <= 0 || Source->Height() <= 0) return;
  if (Target->Width() <= 0 || Target->Height() <= 0) return;
  const TKQProgressEvent none;
  switch (Filter) {
    // The area filters have no one-bit path, so they share the fast bilevel routine with
    // rfFastLinear.
    case rfFastLinear:
    case rfBilinear:
    case rfBicubic:
      KQResampleFastBilevel(Source, Target, nullptr, none);
      return;
    case rfProjectBW:
    case rfProjectWB:
      KQResampleProjectBilevel(Source, Target, Filter == rfProjectWB, nullptr, none);
      return;
    default:
      break;
  }
  if (IsScaler(Filter)) {
    KQWICResample(Source, Target, nullptr, nullptr, none, Filter);
  } else if (IsKernel(Filter)) {
    KQResampleKernel(Source, Target, Filter, nullptr, none);
  } else {
    // rfNone: nearest into the grey 24-bit target the callers expect.
    if (!EnsureFormat(Target, kq24RGB)) return;
    std::unique_ptr<TKQBitmap> grey = CopyAs24(Source);
    if (grey) KQStretchNearest(grey.get(), Target, nullptr, none);
  }
}

void KQWICResample(TKQBaseBitmap* Source, TKQBaseBitmap* Target, TKQBitmap* SourceAlpha,
                   TObject* Sender, const TKQProgressEvent& OnProgress, TResampleFilter Filter) {
  if (!Source || !Target || Source == Target) return;
  if (Source->Width() <= 0 || Source->Height() <= 0) return;
  if (Target->Width() <= 0 || Target->Height() <= 0) return;
  TResampleFilter mapped;
  // The WIC names are served by the library's own filters: linear becomes a kernel, cubic and Fant
  // become the area paths. None of the mapped values is a scaler name, so KQResampleFiltered
  // cannot return here with the same request.
  switch (Filter) {
    case rfWICLinear:
      mapped = rfLinear;
      break;
    case rfWICCubic:
      mapped = rfBicubic;
      break;
    case rfWICFant:
      mapped = rfBilinear;
      break;
    default:
      mapped = rfNone;
      break;
  }
  // The scaler works on colour pixels: a bilevel source becomes grey 24-bit.
  std::unique_ptr<TKQBitmap> grey;
  // The grey copy is owned by this function and lives until it returns, so Source can point to it
  // for the rest of the work.
  if (Source->PixelFormat() == kq1g) {
    grey = CopyAs24(Source);
    if (!grey || !EnsureFormat(Target, kq24RGB)) return;
    Source = grey.get();
  }
  if (mapped == rfNone) {
    KQStretchNearest(Source, Target, Sender, OnProgress);
    return;
  }
  KQResampleFiltered(Source, Target, SourceAlpha, Sender, OnProgress, mapped);
}

void KQResampleFiltered(TKQBaseBitmap* Source, TKQBaseBitmap* Target, TKQBitmap* SourceAlpha,
                        TObject* Sender, const TKQProgressEvent& OnProgress,
                        TResampleFilter Filter) {
  if (!Source || !Target || Source == Target) return;
  if (Source->Width() <= 0 || Source->Height() <= 0) return;
  if (Target->Width() <= 0 || Target->Height() <= 0) return;
  if (Source->PixelFormat() == kqnull) return;
  if (Source->Width() == 1 && Source->Height() == 1) {
    auto* s = dynamic_cast<TKQBitmap*>(Source);
    auto* t = dynamic_cast<TKQBitmap*>(Target);
    if (s && t) KQResampleSinglePixel(s, t);
    return;
  }
  const TKQPixelFormat sf = Source->PixelFormat(), tf = Target->PixelFormat();
  // Once the filter has been replaced it must not be dispatched as a scaler again.
  bool replaced = false;
  if (Filter == rfBilinear || Filter == rfBicubic) {
    const int32_t bicubic = Filter == rfBicubic ? 1 : 0;
    // The area paths need source and target in the same format. A kq8p source with rfBicubic
    // therefore gets the fallback filter and goes on through the 24-bit copy below.
    if ((sf == kq24RGB || sf == kq8g) && tf == sf) {
      KQResampleBilinearBicubic(Source, Target, SourceAlpha, Sender, OnProgress, bicubic);
      return;
    }
    // The 16-bit path takes no alpha channel, so SourceAlpha has no influence on its result.
    if ((sf == kq48RGB || sf == kq16g) && tf == sf) {
      KQResampleBilinearBicubic16(Source, Target, bicubic, Sender, OnProgress);
      return;
    }
    Filter = FallbackFilter();
    replaced = true;
  }
  if (!replaced && IsScaler(Filter)) {
    KQWICResample(Source, Target, SourceAlpha, Sender, OnProgress, Filter);
    return;
  }
  // The grey routines take no event, so Sender and OnProgress are not used from here on.
  if (sf == kq8g && tf == kq8g) {
    KQResampleGray8(Source, Target, Filter);
    return;
  }
  if (sf == kq16g && tf == kq16g) {
    KQResampleGray16(Source, Target, Filter);
    return;
  }
  // Everything else works on 24 bits; the copy is freed on every way out.
  std::unique_ptr<TKQBitmap> copy;
  TKQBaseBitmap* src = Source;
  // The copy is made only when both sides are TKQBitmap; with other bitmap classes the call ends
  // without touching the target.
  if (sf != kq24RGB) {
    if (!dynamic_cast<TKQBitmap*>(Source) || !dynamic_cast<TKQBitmap*>(Target)) return;
    copy = CopyAs24(Source);
    if (!copy) return;
    src = copy.get();
  }
  // The projection filters are handed the target in the format it has; all others write 24-bit
  // rows and need it converted first.
  if (Filter != rfProjectBW && Filter != rfProjectWB && !EnsureFormat(Target, kq24RGB)) return;
  switch (Filter) {
    case rfFastLinear:
      KQResampleFastLinear(src, Target, Sender, OnProgress);
      break;
    case rfProjectBW:
    case rfProjectWB:
      KQResampleProject(src, Target, Filter == rfProjectWB, Sender, OnProgress);
      break;
    case rfNone:
      KQStretchNearest(src, Target, Sender, OnProgress);
      break;
    default:
      if (IsKernel(Filter)) KQResampleKernel(src, Target, Filter, Sender, OnProgress);
      break;
  }
}

void KQResampleBitmap(TKQBitmap* Source, TKQBitmap* Target, TResampleFilter Filter, TObject* Sender,
                      const TKQProgressEvent& OnProgress) {
  if (!Source || !Target || Source == Target) return;
  // Equal sizes need no filter, so the source is assigned whole whatever Filter says.
  if (Source->Width() == Target->Width() && Source->Height() == Target->Height()) {
    Target->Assign(Source);
    return;
  }
  if (Target->Width() <= 0 || Target->Height() <= 0) return;
  // Tested before the bilevel case, so a kq1g source with rfNone is stretched directly instead of
  // through a 24-bit grey copy.
  if (Filter == rfNone) {
    KQStretchNearest(Source, Target, Sender, OnProgress);
  } else if (Source->PixelFormat() == kq1g) {
    // Projection keeps the image at two colours, while the other filters mix black and white into
    // greys that one bit cannot hold.
    const TKQPixelFormat pf = (Filter == rfProjectBW || Filter == rfProjectWB) ? kq1g : kq24RGB;
    if (!EnsureFormat(Target, pf)) return;
    KQResampleBilevel(Source, Target, Filter);
  } else {
    KQResampleFiltered(Source, Target, Source->AlphaChannelOpt(), Sender, OnProgress, Filter);
  }
  // The channel is scaled in a second pass with the same filter, so its edges move with those of
  // the image.
  if (TKQBitmap* srcAlpha = Source->AlphaChannelOpt()) {
    TKQBitmap* dstAlpha = Target->AlphaChannel();
    if (!dstAlpha) return;
    // The channel's rows are written at the target's size as 8-bit grey, so a channel of another
    // size or format is allocated anew.
    if (dstAlpha->Width() != Target->Width() || dstAlpha->Height() != Target->Height() ||
        dstAlpha->PixelFormat() != kq8g)
      dstAlpha->Allocate(Target->Width(), Target->Height(), kq8g);
    if (Filter == rfNone)
      KQStretchNearest(srcAlpha, dstAlpha, nullptr, TKQProgressEvent());
    else
      KQResampleGray8(srcAlpha, dstAlpha, Filter);
    dstAlpha->SetFull(srcAlpha->Full());
  }
}

void KQResampleInPlace(TKQBitmap* Bitmap, TResampleFilter Filter, int32_t NewWidth,
                       int32_t NewHeight, TObject* Sender, const TKQProgressEvent& OnProgress) {
  if (!Bitmap || NewWidth <= 0 || NewHeight <= 0 || Bitmap->IsEmpty()) return;
  if (NewWidth == Bitmap->Width() && NewHeight == Bitmap->Height()) return;
  // The result is made beside the image and taken over whole: no room for
  // the new size or its channel leaves the image as it was, never emptied
  // on the way to being put back.
  // The resamplers skip rows they cannot have: an image whose rows can fail
  // (held in a file, or given by an event or a provider) is read from a whole
  // copy, so that such a row never goes into the result. Rows in memory
  // cannot fail and are read where they are: the old image and the new one
  // are all that is held.
  TKQBitmap copy;
  TKQBitmap* src = Bitmap;
  const TKQBitmap* alpha = Bitmap->AlphaChannelOpt();
  if (Bitmap->Location() == kqFile || Bitmap->IsVirtual() ||
      (alpha && alpha->Location() == kqFile)) {
    if (!copy.AssignWhole(Bitmap)) return;
    src = &copy;
  }
  TKQBitmap made;
  if (!KQAllocateBeside(made, *Bitmap, NewWidth, NewHeight, src->PixelFormat())) return;
  // Indexes mean nothing without their palette, and rfNone stretches into the kq8p target. The
  // interpolating filters turn the target into kq24RGB instead.
  if (src->PixelFormat() == kq8p) src->CopyPaletteTo(&made);
  // An image with a channel must not lose it for lack of memory, so a missing or wrongly sized
  // channel ends the call before the image is touched.
  if (src->HasAlphaChannel()) {
    TKQBitmap* a = made.AlphaChannel();
    if (!a || a->Width() != NewWidth || a->Height() != NewHeight) return;
  }
  KQResampleBitmap(src, &made, Filter, Sender, OnProgress);
  // Else, as when it cannot be taken, the image stays as it was.
  if (made.Width() == NewWidth && made.Height() == NewHeight) (void)Bitmap->TakeWhole(&made);
}

void KQFillTransparentPixels(TKQBitmap* Bitmap, TRGB Color) {
  if (!Bitmap || Bitmap->PixelFormat() != kq24RGB) return;
  TKQBitmap* alpha = Bitmap->AlphaChannelOpt();
  // Both bitmaps are walked with the same x and y, so a channel of another size would match the
  // wrong pixels or end too early.
  if (!alpha || alpha->Width() != Bitmap->Width() || alpha->Height() != Bitmap->Height()) return;
  const int32_t w = Bitmap->Width();
  for (int32_t y = 0; y < Bitmap->Height(); ++y) {
    const auto* a = static_cast<const uint8_t*>(alpha->GetScanline(y));
    auto* p = static_cast<uint8_t*>(Bitmap->GetScanline(y));
    // A missing row stops the work; the rows above it keep their new colour.
    if (!a || !p) return;
    // Only an alpha of exactly 0 counts as transparent; a pixel with alpha 1 keeps its colour. The
    // bytes of a pixel are stored blue, green, red.
    for (int32_t x = 0; x < w; ++x, p += 3)
      if (a[x] == 0) p[0] = Color.b, p[1] = Color.g, p[2] = Color.r;
  }
}
