// TPictrelProc: colour reduction and pixel-format conversions of the whole
// image (a selection is ignored).

#include <unordered_map>

#include "convert/format_converter.h"
#include "convert/pictrel_proc.h"
#include "convert/pixel_convert.h"
#include "convert/proc_caption.h"
#include "convert/quantizer.h"
#include "core/color_helpers.h"
#include "platform/bitmap.h"

namespace {

// Two colours: ordered dithering when asked for, else the automatic threshold.
void ToBilevel(TKQBitmap* Bitmap, TKQDitherMethod DitherMethod, TProgressRec* Progress) {
  // Any method other than kqOrdered is thresholded, so kqDithering with two colours lands there
  // too.
  if (DitherMethod == kqOrdered)
    KQConvertToBWOrdered(Bitmap, Progress);
  else
    KQConvertToBWThreshold(Bitmap, -1, Progress);
}

}  // namespace

// Fewer than 3 colours, zero and negative counts included, give a bilevel image; 3 to 1024 give a
// palette reduction. Above 1024 the pixels stay as they are, but the undo entry and the finishing
// calls still happen.
void TPictrelProc::ConvertTo(int32_t NumColors, TKQDitherMethod DitherMethod) {
  if (!CheckBitmapFormat({kq24RGB})) return;
  if (fAutoUndo) SaveUndoCaptioned(KQFormatCaption("ConvertTo %d", {NumColors}), kquImage);
  TProgressRec progress = MakeProgress();
  if (NumColors < 3) {
    ToBilevel(fKQBitmap, DitherMethod, &progress);
  } else if (NumColors <= 1024) {
    // The dithered result is kq8p, whose indexes reach 255 at most, hence the limit of 256. A
    // request for 300 colours with kqDithering takes the plain reduction instead.
    if (DitherMethod == kqDithering && NumColors <= 256) {
      TKQBitmap result;
      result.SetLocation(kqMemory);
      if (KQDitherFloydSteinbergToPalette(fKQBitmap, &result, NumColors)) {
        // An image located in a kqTBitmap gets the dithered pixels back as kq24RGB; elsewhere the
        // paletted result is assigned as it is.
        if (fKQBitmap->Location() == kqTBitmap) result.SetPixelFormat(kq24RGB);
        fKQBitmap->AssignImage(&result);
      }
    } else {
      KQReduceColors(fKQBitmap, NumColors, {}, &progress);
    }
  }
  Update();
  DoFinishWork();
}

void TPictrelProc::ConvertToPalette(int32_t NumColors, std::span<TRGB> Palette,
                                    TKQDitherMethod DitherMethod) {
  // Zero leaves before the undo entry is made; a negative count goes on to the bilevel branch.
  if (NumColors == 0) return;
  if (!CheckBitmapFormat({kq24RGB})) return;
  if (fAutoUndo) SaveUndoCaptioned("ConvertToPalette", kquImage);
  TProgressRec progress = MakeProgress();
  if (NumColors < 3) {
    ToBilevel(fKQBitmap, DitherMethod, &progress);
    // The two colours are fixed, black first, and are written only as far as the caller's array
    // reaches.
    if (Palette.size() >= 1) Palette[0] = TRGB{0, 0, 0};
    if (Palette.size() >= 2) Palette[1] = TRGB{255, 255, 255};
  } else if (NumColors <= 1024) {
    // Only a palette that can hold every colour receives them.
    const bool fits = Palette.size() >= static_cast<size_t>(NumColors);
    // A short array is not filled in part: for 16 colours and room for 10 the image is still
    // reduced, and the array keeps its contents.
    KQReduceColors(fKQBitmap, NumColors,
                   fits ? Palette.subspan(0, static_cast<size_t>(NumColors)) : std::span<TRGB>(),
                   &progress);
  }
  Update();
  DoFinishWork();
}

// The converted image is built apart and assigned only when it exists, so a failed conversion
// returns false with the pixels unchanged. With CheckParametersOnly the answer rests on the
// parameter check alone.
bool TPictrelProc::ConvertTo(TKQPixelFormat PixelFormat, TKQPaletteType PaletteType,
                             TKQDitherType DitherType, bool CheckParametersOnly) {
  if (!CheckBitmapFormat({kq1g, kq8p, kq8g, kq16g, kq24RGB, kqCMYK, kq48RGB})) return false;
  if (fAutoUndo)
    SaveUndoCaptioned(KQFormatCaption("ConvertTo2 %d %d %d", {static_cast<int32_t>(PixelFormat),
                                                              static_cast<int32_t>(PaletteType),
                                                              static_cast<int32_t>(DitherType)}),
                      kquImage);
  // This judges only the requested combination, not the source image, so the conversion itself can
  // still fail below.
  bool ok = KQCanConvertFormat(PixelFormat, PaletteType, DitherType);
  if (ok && !CheckParametersOnly) {
    TProgressRec progress = MakeProgress();
    std::unique_ptr<TKQBitmap> result =
        KQConvertFormat(fKQBitmap, PixelFormat, PaletteType, DitherType, &progress);
    if (result) {
      CheckLegacyBitmap(PixelFormat);
      fKQBitmap->AssignImage(result.get());
    } else {
      ok = false;
    }
  }
  Update();
  DoFinishWork();
  return ok;
}

namespace {

// The protocol of the operations that turn a kq24RGB image into a bilevel
// one: format check, undo entry, the worker with the component's progress,
// Update and the finish step.
template <class FWork>
void RunBilevel(TPictrelProc& Proc, const std::string& Caption, FWork&& Work) {
  // A refused format leaves before the undo entry, so the undo list records only calls that reach
  // the worker.
  if (!Proc.CheckBitmapFormat({kq24RGB})) return;
  if (Proc.AutoUndo()) Proc.SaveUndoCaptioned(Caption, kquImage);
  TProgressRec progress = Proc.MakeProgress();
  Work(Proc.AttachedKQBitmap(), &progress);
  Proc.Update();
  Proc.DoFinishWork();
}

}  // namespace

void TPictrelProc::ConvertToBWOrdered() {
  RunBilevel(*this, "ConvertToBWOrdered",
             [](TKQBitmap* b, TProgressRec* p) { KQConvertToBWOrdered(b, p); });
}

void TPictrelProc::ConvertToBWThreshold(int32_t Threshold) {
  RunBilevel(
      *this, KQFormatCaption("ConvertToBWThreshold %d", {Threshold}),
      [Threshold](TKQBitmap* b, TProgressRec* p) { KQConvertToBWThreshold(b, Threshold, p); });
}

void TPictrelProc::ConvertToBW_FloydSteinberg() {
  RunBilevel(*this, "ConvertToBW_FloydSteinberg",
             [](TKQBitmap* b, TProgressRec* p) { KQApplyBWFloydSteinberg(b, p); });
}

void TPictrelProc::ConvertToBWLocalThreshold(int32_t WinSize, TKQThreshMode Mode, int32_t Offset) {
  RunBilevel(*this, "ConvertToBWLocalThreshold", [&](TKQBitmap* b, TProgressRec* p) {
    // Captures by reference stay valid because RunBilevel calls the worker before it returns. The
    // bitmap is source and destination at once.
    KQApplyBWLocalThreshold(b, b, WinSize, p, Offset, Mode);
  });
}

void TPictrelProc::ConvertTo24Bit() {
  if (!fKQBitmap) return;
  RewrapFrameworkBitmap();
  if (fKQBitmap->PixelFormat() != kq1g) return;
  // When a framework bitmap is attached it must be one bit deep as well, or nothing is converted.
  if (fBitmap && fBitmap->PixelFormat() != pf1bit) return;
  if (fAutoUndo) SaveUndoCaptioned("ConvertTo24Bit", kquImage);
  // The conversion writes into fKQBitmap itself, so the one-bit rows have to be read from a copy.
  TKQBitmap copy;
  copy.SetLocation(kqMemory);
  copy.AssignImage(fKQBitmap);
  TProgressRec progress = MakeProgress();
  KQConvertBilevelTo24(&copy, fKQBitmap, &progress);
  Update();
  DoFinishWork();
}

void TPictrelProc::CalcImagePalette(std::span<TRGB> Palette, int32_t MaxCol) {
  if (!CheckBitmapFormat({kq24RGB})) return;
  // No more colours than the caller's array holds.
  const int32_t n = KQMinInt(MaxCol, static_cast<int32_t>(Palette.size()));
  if (n < 1) return;
  // The constructor does all the work by filling Palette; the quantizer is then dropped, as no
  // index is asked for. An image with fewer than n colours leaves the remaining entries as passed.
  TKQQuantizer q(fKQBitmap, Palette.subspan(0, static_cast<size_t>(n)), n);
}
