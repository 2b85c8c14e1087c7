// TPictrelProc: colour reduction and pixel-format conversions of the whole
// image (a selection is ignored).

#include <unordered_map>

#include "convert/format_converter.h"
#include "convert/pixel_convert.h"
#include "convert/quantizer.h"
#include "core/color_helpers.h"
#include "core/resource_limits.h"
#include "platform/bitmap.h"
#include "proc/pictrel_proc.h"
#include "proc/proc_caption.h"
#include "proc/proc_run.h"

namespace {

// Two colours: ordered dithering when asked for, else the automatic threshold.
// The picture is kq24RGB here: a conversion that answers false could not
// have its result whole (no room, a row that could not be read), and the
// picture is as it was.
void ToBilevel(TKQBitmap* Bitmap, TKQDitherMethod DitherMethod, TProgressRec* Progress) {
  if (!(DitherMethod == kqOrdered ? KQConvertToBWOrdered(Bitmap, Progress)
                                  : KQConvertToBWThreshold(Bitmap, -1, Progress)))
    KQRaiseOutOfMemory();
}

// The weighing of a colour reduction of the picture: the quantizer's own
// refusal, and the room for a new image at the bits the result holds.
auto WeighReduction(const char* Operation, int32_t NumColors, int32_t ResultBits) {
  return [=](const TKQWorkShape& s) {
    if (NumColors >= 3 && NumColors <= 1024) KQRequireQuantizer(s.Source, NumColors);
    if (ResultBits > 0) KQRequireImage(Operation, s.Width, s.Height, ResultBits);
  };
}

}  // namespace

void TPictrelProc::ConvertTo(int32_t NumColors, TKQDitherMethod DitherMethod) {
  const bool palette = NumColors >= 3 && NumColors <= 256 && DitherMethod == kqDithering;
  KQRunWholeImageOp(
      *this, {kq24RGB}, [&] { return KQFormatCaption("ConvertTo %d", {NumColors}); },
      WeighReduction("ConvertTo", NumColors, palette ? 8 : 0),
      [&](TKQBitmap* b) {
        TProgressRec progress = MakeProgress();
        if (NumColors < 3) {
          ToBilevel(b, DitherMethod, &progress);
        } else if (NumColors <= 1024) {
          if (palette) {
            TKQBitmap result;
            result.SetLocation(kqMemory);
            // False from a kq24RGB picture: the result could not be had whole.
            if (!KQDitherFloydSteinbergToPalette(b, &result, NumColors)) KQRaiseOutOfMemory();
            if (b->Location() == kqTBitmap) result.SetPixelFormat(kq24RGB);
            b->AssignImageOrRaise(&result);
          } else {
            KQReduceColors(b, NumColors, {}, &progress);
          }
        }
        Update();
        DoFinishWork();
      });
}

void TPictrelProc::ConvertToPalette(int32_t NumColors, std::span<TRGB> Palette,
                                    TKQDitherMethod DitherMethod) {
  if (NumColors == 0) return;
  KQRunWholeImageOp(*this, {kq24RGB}, "ConvertToPalette",
                    WeighReduction("ConvertToPalette", NumColors, 0), [&](TKQBitmap* b) {
                      TProgressRec progress = MakeProgress();
                      if (NumColors < 3) {
                        ToBilevel(b, DitherMethod, &progress);
                        if (Palette.size() >= 1) Palette[0] = TRGB{0, 0, 0};
                        if (Palette.size() >= 2) Palette[1] = TRGB{255, 255, 255};
                      } else if (NumColors <= 1024) {
                        // Only a palette that can hold every colour receives them.
                        const bool fits = Palette.size() >= static_cast<size_t>(NumColors);
                        KQReduceColors(b, NumColors,
                                       fits ? Palette.subspan(0, static_cast<size_t>(NumColors))
                                            : std::span<TRGB>(),
                                       &progress);
                      }
                      Update();
                      DoFinishWork();
                    });
}

bool TPictrelProc::ConvertTo(TKQPixelFormat PixelFormat, TKQPaletteType PaletteType,
                             TKQDitherType DitherType, bool CheckParametersOnly) {
  bool ok = KQCanConvertFormat(PixelFormat, PaletteType, DitherType);
  const bool convert = ok && !CheckParametersOnly;
  const auto caption = [&] {
    return KQFormatCaption("ConvertTo2 %d %d %d",
                           {static_cast<int32_t>(PixelFormat), static_cast<int32_t>(PaletteType),
                            static_cast<int32_t>(DitherType)});
  };
  const bool started = KQRunWholeImageOp(
      *this, {kq1g, kq8p, kq8g, kq16g, kq24RGB, kqCMYK, kq48RGB}, caption,
      [&](const TKQWorkShape& s) {
        // The converted image is made beside the picture.
        if (convert) KQRequireImage("ConvertTo", s.Width, s.Height, KQPixelFormatBits[PixelFormat]);
      },
      [&](TKQBitmap* b) {
        if (convert) {
          TProgressRec progress = MakeProgress();
          std::unique_ptr<TKQBitmap> result =
              KQConvertFormat(b, PixelFormat, PaletteType, DitherType, &progress);
          if (result) {
            CheckLegacyBitmap(PixelFormat);
            b->AssignImageOrRaise(result.get());
          } else {
            ok = false;
          }
        }
        Update();
        DoFinishWork();
      });
  return started && ok;
}

namespace {

// The protocol of the operations that turn a kq24RGB image into a bilevel
// one, with the component's progress.
template <class C, class FWork>
void RunBilevel(TPictrelProc& Proc, C&& Caption, FWork&& Work) {
  KQRunWholeImageOp(Proc, {kq24RGB}, std::forward<C>(Caption), nullptr, [&](TKQBitmap* b) {
    TProgressRec progress = Proc.MakeProgress();
    // False from a kq24RGB picture: the result could not be had whole, and
    // the picture is as it was.
    if (!Work(b, &progress)) KQRaiseOutOfMemory();
    Proc.Update();
    Proc.DoFinishWork();
  });
}

}  // namespace

void TPictrelProc::ConvertToBWOrdered() {
  RunBilevel(*this, "ConvertToBWOrdered",
             [](TKQBitmap* b, TProgressRec* p) { return KQConvertToBWOrdered(b, p); });
}

void TPictrelProc::ConvertToBWThreshold(int32_t Threshold) {
  RunBilevel(
      *this, [&] { return KQFormatCaption("ConvertToBWThreshold %d", {Threshold}); },
      [Threshold](TKQBitmap* b, TProgressRec* p) {
        return KQConvertToBWThreshold(b, Threshold, p);
      });
}

void TPictrelProc::ConvertToBW_FloydSteinberg() {
  RunBilevel(*this, "ConvertToBW_FloydSteinberg",
             [](TKQBitmap* b, TProgressRec* p) { return KQApplyBWFloydSteinberg(b, p); });
}

void TPictrelProc::ConvertToBWLocalThreshold(int32_t WinSize, TKQThreshMode Mode, int32_t Offset) {
  // A window of less than two pixels has no neighbourhood to measure.
  if (WinSize < 2) KQRefuseParameter("ConvertToBWLocalThreshold");
  RunBilevel(*this, "ConvertToBWLocalThreshold", [&](TKQBitmap* b, TProgressRec* p) {
    return KQApplyBWLocalThreshold(b, b, WinSize, p, Offset, Mode);
  });
}

void TPictrelProc::ConvertTo24Bit() {
  if (!fKQBitmap) return;
  RewrapFrameworkBitmap();
  if (fKQBitmap->PixelFormat() != kq1g) return;
  if (fBitmap && fBitmap->PixelFormat() != pf1bit) return;
  KQRunWholeImageOp(
      *this, {}, "ConvertTo24Bit",
      [](const TKQWorkShape& s) {
        // The bilevel copy and the 24-bit picture.
        KQRequireImage("ConvertTo24Bit", s.Width, s.Height, 24 + 1);
      },
      [&](TKQBitmap* b) {
        // Made beside and taken over whole, or the picture stays as it was.
        TProgressRec progress = MakeProgress();
        if (!KQConvertBilevelTo24(b, b, &progress)) KQRaiseOutOfMemory();
        Update();
        DoFinishWork();
      });
}

void TPictrelProc::CalcImagePalette(std::span<TRGB> Palette, int32_t MaxCol) {
  if (!CheckBitmapFormat({kq24RGB})) return;
  // No more colours than the caller's array holds.
  const int32_t n = KQMinInt(MaxCol, static_cast<int32_t>(Palette.size()));
  if (n < 1) return;
  TKQQuantizer q(fKQBitmap, Palette.subspan(0, static_cast<size_t>(n)), n);
}
