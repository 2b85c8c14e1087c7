// TPictrelProc: hue, saturation, white balance and channel operations, each
// in the operation protocol.

#include <algorithm>
#include <array>

#include "base/numeric.h"
#include "core/resource_limits.h"
#include "proc/channels.h"
#include "proc/hue_saturation.h"
#include "proc/pictrel_proc.h"
#include "proc/proc_caption.h"
#include "proc/run_op.h"
#include "proc/white_balance.h"

namespace {

// Refuses an operation that starts from the pixel (x, y) when it lies
// outside the picture: there is nothing to start from.
void RequirePointInside(const char* Operation, const TKQWorkShape& s, int32_t x, int32_t y) {
  // A missing Source passes unchecked. Otherwise valid positions run from 0 to Width() - 1 and 0
  // to Height() - 1, so a 10-pixel-wide picture accepts x = 9 and refuses x = 10.
  const TKQBitmap* b = s.Source;
  if (b && (x < 0 || y < 0 || x >= b->Width() || y >= b->Height())) KQRefusePointOutside(Operation);
}

}  // namespace

// The formats, the caption and the pixel work are handed over together, and the lambdas capture by
// reference, so they must run before this method returns. The bounds x1, y1, x2, y2 go on to the
// pixel routine, unlike in AdjustSaturation and AdjustTint, which leave them unnamed.
void TPictrelProc::HSLvar(int32_t oHue, int32_t oSat, int32_t oLum) {
  KQRunProcessingOp(
      *this, {kq24RGB},
      [&] {
        return KQFormatCaption("HSLvar %d, %d, %d", {oHue, oSat, oLum});
      },
      [&](TKQBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
        KQApplyHSLvar(b, oHue, oSat, oLum, x1, y1, x2, y2, OnProgress, this);
      });
}

void TPictrelProc::HSVvar(int32_t oHue, int32_t oSat, int32_t oVal) {
  KQRunProcessingOp(
      *this, {kq24RGB},
      [&] {
        return KQFormatCaption("HSVvar %d, %d, %d", {oHue, oSat, oVal});
      },
      [&](TKQBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
        KQApplyHSVvar(b, oHue, oSat, oVal, x1, y1, x2, y2, OnProgress, this);
      });
}

void TPictrelProc::AdjustSaturation(int32_t Amount) {
  KQRunProcessingOp(
      *this, {kq24RGB}, [&] { return KQFormatCaption("AdjustSaturation %d", {Amount}); },
      [&](TKQBitmap* b, int32_t, int32_t, int32_t, int32_t) {
        // The percentage change becomes a percentage of the present saturation: 0 gives 100 and
        // -100 gives 0. The sum is made in 64 bits because an Amount near INT32_MAX would overflow
        // in 32; the upper end is then clamped. The lower end needs no clamp, since INT32_MIN +
        // 100 still fits.
        const int64_t n = int64_t{Amount} + 100;
        KQApplyAdjustSaturation(b, static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX)),
                                TKQProgressRange{OnProgress, this, 0, 1.0});
      });
}

void TPictrelProc::AdjustTint(int32_t Amount) {
  KQRunProcessingOp(
      *this, {kq24RGB}, [&] { return KQFormatCaption("AdjustTint %d", {Amount}); },
      [&](TKQBitmap* b, int32_t, int32_t, int32_t, int32_t) {
        // With the flag false there is no colour to keep, and the two black values only fill the
        // parameters.
        KQApplyAdjustTint(b, Amount, false, TRGB{0, 0, 0}, TRGB{0, 0, 0}, OnProgress, this);
      });
}

// The caption carries the Amount alone, so the AdjustTint overloads cannot be told apart by it.
// The two colours are passed on in the order given, without sorting.
void TPictrelProc::AdjustTint(int32_t Amount, TRGB FixedColorStart, TRGB FixedColorEnd) {
  KQRunProcessingOp(
      *this, {kq24RGB}, [&] { return KQFormatCaption("AdjustTint %d", {Amount}); },
      [&](TKQBitmap* b, int32_t, int32_t, int32_t, int32_t) {
        KQApplyAdjustTint(b, Amount, true, FixedColorStart, FixedColorEnd, OnProgress, this);
      });
}

void TPictrelProc::AdjustTint(int32_t Amount, TPoint FixedColorPos) {
  KQRunProcessingOp(
      *this, {kq24RGB}, [&] { return KQFormatCaption("AdjustTint %d", {Amount}); },
      [&](TKQBitmap* b, int32_t, int32_t, int32_t, int32_t) {
        // A position outside the image names no colour to keep.
        const bool inside = FixedColorPos.X >= 0 && FixedColorPos.Y >= 0 &&
                            FixedColorPos.X < b->Width() && FixedColorPos.Y < b->Height();
        // The pixel is read inside the work, from the bitmap being changed, and before the tint
        // alters it. The bounds test must come first. The one colour serves as both start and end
        // of the kept range. An outside position does not stop the operation: the tint runs with
        // nothing kept.
        const TRGB keep = inside ? b->GetPixelRGB24(FixedColorPos.X, FixedColorPos.Y) : TRGB{};
        KQApplyAdjustTint(b, Amount, inside, keep, keep, OnProgress, this);
      });
}

void TPictrelProc::AdjustBrightnessContrastSaturation(int32_t Brightness, int32_t Contrast,
                                                      int32_t Saturation) {
  KQRunProcessingOp(
      *this, {kq24RGB},
      [&] {
        return KQFormatCaption("AdjustBrightnessContrastSaturation %d, %d, %d",
                               {Brightness, Contrast, Saturation});
      },
      [&](TKQBitmap* bm, int32_t, int32_t, int32_t, int32_t) {
        // Brightness and saturation become factors in which 256 means unchanged: 0 gives 256, 50
        // gives 384 and -100 gives 0. Dividing by 100.0 rather than 100 keeps the fraction; an
        // integer division would turn 50 into 0. Contrast is passed on unscaled.
        const int32_t b = TruncInt((Brightness / 100.0 + 1) * 256);
        const int32_t s = TruncInt((Saturation / 100.0 + 1) * 256);
        KQApplyBrightnessContrastSaturation(bm, b, Contrast, s, OnProgress, this);
      });
}

void TPictrelProc::Colorize(int32_t hue, int32_t saturation, double luminosity) {
  // Checked before the operation starts, so a luminosity that is not a finite number is refused
  // while the picture is still untouched.
  KQRequireFinite("Colorize", {luminosity});
  KQRunProcessingOp(
      *this, {kq8p, kq24RGB},
      [&] {
        return KQFormatCaption("Colorize %d, %d, %f", {hue, saturation, luminosity});
      },
      [&](TKQBitmap* b, int32_t, int32_t, int32_t, int32_t) {
        KQApplyColorize(b, hue, saturation, luminosity, OnProgress, this);
      });
}

void TPictrelProc::AdjustTemperature(int32_t temperature) {
  KQRunProcessingOp(*this, {kq24RGB}, "AdjustTemperature",
                    [&](TKQBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
                      KQApplyAdjustTemperature(b, temperature, x1, y1, x2, y2, OnProgress, this);
                    });
}

int32_t TPictrelProc::MatchHSVRange(int32_t HueBegin, int32_t HueEnd, int32_t SatBegin,
                                    int32_t SatEnd, int32_t ValBegin, int32_t ValEnd,
                                    bool ColorizeMatched, TRGB MatchColor, bool ColorizeNonMatched,
                                    TRGB NonMatchColor) {
  // The work sets this through its reference capture. If the operation ends without running the
  // work, the 0 stays, so a result of 0 can mean either no match or nothing examined.
  int32_t count = 0;
  KQRunProcessingOp(*this, {kq24RGB}, "MatchHSVRange",
                    [&](TKQBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
                      count = KQApplyMatchHSVRange(b, HueBegin, HueEnd, SatBegin, SatEnd, ValBegin,
                                                   ValEnd, ColorizeMatched, MatchColor,
                                                   ColorizeNonMatched, NonMatchColor, x1, y1, x2,
                                                   y2, OnProgress, this);
                    });
  return count;
}

// ---------------------------------------------------------------- white balance

void TPictrelProc::WhiteBalance_coef(double Red, double Green, double Blue) {
  KQRequireFinite("WhiteBalance_coef", {Red, Green, Blue});
  KQRunProcessingOp(
      *this, {kq24RGB},
      [&] {
        return KQFormatCaption("WhiteBalance_coef %f, %f, %f", {Red, Green, Blue});
      },
      [&](TKQBitmap* b, int32_t, int32_t, int32_t, int32_t) {
        // The coefficients are reordered to blue, green, red, while the caption keeps the order of
        // the parameters. Red 1.2, Green 1.0, Blue 0.8 is passed as {0.8, 1.0, 1.2}.
        const std::array<double, 3> coef{Blue, Green, Red};
        KQApplyWhiteBalanceCoef(b, coef, OnProgress, this);
      });
}

void TPictrelProc::WhiteBalance_GrayWorld() {
  KQRunProcessingOp(*this, {kq24RGB}, "WhiteBalance_GrayWorld",
                    [&](TKQBitmap* b, int32_t, int32_t, int32_t, int32_t) {
                      KQApplyWhiteBalanceGrayWorld(b, OnProgress, this);
                    });
}

void TPictrelProc::WhiteBalance_WhiteAt(int32_t WhiteX, int32_t WhiteY) {
  // The callback between the caption and the work is the place where other operations weigh their
  // memory. Here it checks the point instead, against the shape of the picture to be worked on.
  KQRunProcessingOp(
      *this, {kq24RGB},
      [&] {
        return KQFormatCaption("WhiteBalance_WhiteAt %d, %d", {WhiteX, WhiteY});
      },
      [&](const TKQWorkShape& s) { RequirePointInside("WhiteBalance_WhiteAt", s, WhiteX, WhiteY); },
      [&](TKQBitmap* b, int32_t, int32_t, int32_t, int32_t) {
        KQApplyWhiteBalanceWhiteAt(b, WhiteX, WhiteY, OnProgress, this);
      });
}

void TPictrelProc::WhiteBalance_AutoWhite() {
  KQRunProcessingOp(*this, {kq24RGB}, "WhiteBalance_AutoWhite",
                    [&](TKQBitmap* b, int32_t, int32_t, int32_t, int32_t) {
                      KQApplyWhiteBalanceAutoWhite(b, OnProgress, this);
                    });
}

void TPictrelProc::AdjustGainOffset() {
  KQRunProcessingOp(*this, {kq24RGB, kq48RGB}, "AdjustGainOffset",
                    [&](TKQBitmap* b, int32_t, int32_t, int32_t, int32_t) {
                      KQApplyAdjustGainOffset(b, OnProgress, this);
                    });
}

// ---------------------------------------------------------------- channels

bool TPictrelProc::OpenChannelWork(const char* Operation, int32_t Count) {
  // Weighs Count pictures of 24 bits a pixel, the size reckoned for each channel, and hands the
  // check to OpenWork. The return below relies on its && order: WorkingBitmap() is used only once
  // OpenWork has succeeded.
  const auto weigh = [&](const TKQWorkShape& s) {
    if (s.Width <= 0 || s.Height <= 0) return;  // nothing to take, below
    const int64_t one = KQImageBytes(s.Width, s.Height, 24);
    // A negative byte count signals a size that cannot be had. It has to be caught before the
    // multiplication below, where it would make the total negative.
    if (one < 0) KQRefuseSize(Operation);
    const bool converts = s.Source && s.Source->PixelFormat() != kq24RGB;
    // A picture in another format needs one more image for its 24-bit conversion. Taking three
    // channels from an 8-bit picture weighs 3 + 1 = 4 images, from a kq24RGB one 3.
    if (!KQRoomFor(one * (Count + (converts ? 1 : 0)))) KQRefuseRoom(Operation);
  };
  // An empty picture has no channel to take: no picture, as for a format
  // that is refused.
  return OpenWork({kq24RGB}, true, weigh, false, Operation) && !WorkingBitmap()->IsEmpty() &&
         CheckBitmapFormat({kq24RGB});
}

namespace {

// A channel picture that could not be made after the weighing (the memory
// went elsewhere meanwhile) is out of memory, not an empty answer.
std::unique_ptr<TKQBitmap> Made(std::unique_ptr<TKQBitmap> Out) {
  // Raised from within the work step of TakeChannels, so the rollback there is not yet committed.
  if (!Out) KQRaiseOutOfMemory();
  return Out;
}

// Channels are taken from the picture in 24 bits: one in another format is converted first and
// keeps that format once they are taken, but gets its own back when taking them raises (out of
// memory), whoever holds it. Whether they were taken (Open may refuse).
template <class Open, class Take, class Finish>
bool TakeChannels(TPictrelProc& Proc, Open&& OpenWork, Take&& Work, Finish&& Done) {
  // The rollback is set up before OpenWork, because opening may already convert the picture.
  // Commit comes only after Work has returned; a refusal or an exception leaves the scope
  // uncommitted.
  const bool taken = KQRaiseOnOutOfMemory([&] {
    TKQWorkRollback rollback(Proc);
    if (!OpenWork()) return false;
    Work();
    rollback.Commit();
    return true;
  });
  // The finish step runs after the rollback scope has closed, so an exception raised in it no
  // longer undoes the conversion. It is skipped when opening was refused.
  if (taken) Done();
  return taken;
}

}  // namespace

std::unique_ptr<TKQBitmap> TPictrelProc::GetRGBChannel(TKQChannel ch) {
  std::unique_ptr<TKQBitmap> out;
  TakeChannels(
      *this, [&] { return OpenChannelWork("GetRGBChannel", 1); },
      [&] {
        // The channels map to positions 2, 1 and 0 for red, green and blue. Another channel value
        // takes nothing and returns null, yet the work still counts as done and the finish
        // notification is sent.
        if (ch == kqcRed || ch == kqcGreen || ch == kqcBlue)
          out = Made(KQGetRGBChannel(WorkingBitmap(), ch == kqcRed ? 2 : (ch == kqcGreen ? 1 : 0),
                                     OnProgress, this));
      },
      [&] { DoFinishWork(); });
  return out;
}

std::unique_ptr<TKQBitmap> TPictrelProc::GetRGBChannel(int32_t ch) {
  std::unique_ptr<TKQBitmap> out;
  TakeChannels(
      *this, [&] { return OpenChannelWork("GetRGBChannel", 1); },
      [&] {
        // The index is already a position, 0 for blue up to 2 for red. A negative one returns
        // null, with the finish notification still sent.
        if (ch >= 0) out = Made(KQGetRGBChannel(WorkingBitmap(), ch, OnProgress, this));
      },
      [&] { DoFinishWork(); });
  return out;
}

std::unique_ptr<TKQBitmap> TPictrelProc::GetHSVChannel(int32_t ch) {
  std::unique_ptr<TKQBitmap> out;
  TakeChannels(
      *this, [&] { return OpenChannelWork("GetHSVChannel", 1); },
      [&] { out = Made(KQGetHSVChannel(WorkingBitmap(), ch, OnProgress, this)); },
      [&] { DoFinishWork(); });
  return out;
}

void TPictrelProc::GetRGBChannelAll(TKQBitmap* BitmapR, TKQBitmap* BitmapG, TKQBitmap* BitmapB) {
  // Room for three pictures is weighed before the pointers are looked at. One null pointer is
  // enough to leave all three bitmaps unfilled. A failed fill raises inside the work step, so the
  // rollback still applies.
  TakeChannels(
      *this, [&] { return OpenChannelWork("GetRGBChannelAll", 3); },
      [&] {
        // No bitmap to fill: nothing to do.
        if (BitmapR && BitmapG && BitmapB &&
            !KQGetRGBChannelAll(WorkingBitmap(), BitmapR, BitmapG, BitmapB, OnProgress, this))
          KQRaiseOutOfMemory();
      },
      [&] { DoFinishWork(); });
}

void TPictrelProc::GetHSVChannelAll(TKQBitmap* BitmapH, TKQBitmap* BitmapS, TKQBitmap* BitmapV) {
  TakeChannels(
      *this, [&] { return OpenChannelWork("GetHSVChannelAll", 3); },
      [&] {
        // No bitmap to fill: nothing to do.
        if (BitmapH && BitmapS && BitmapV &&
            !KQGetHSVChannelAll(WorkingBitmap(), BitmapH, BitmapS, BitmapV, OnProgress, this))
          KQRaiseOutOfMemory();
      },
      [&] { DoFinishWork(); });
}

void TPictrelProc::ShiftChannel(int32_t offsetX, int32_t offsetY, TKQChannel channel,
                                int32_t fillValue) {
  // Position within a pixel in blue, green, red order. An unsupported channel returns from the
  // switch before the operation starts, so pos is set whenever it is used.
  int32_t pos;
  switch (channel) {
    case kqcRed:
      pos = 2;
      break;
    case kqcGreen:
      pos = 1;
      break;
    case kqcBlue:
      pos = 0;
      break;
    default:
      return;
  }
  KQRunProcessingOp(
      *this, {kq24RGB, kq48RGB},
      [&] {
        // The caption shows the position, not the enum value: kqcRed appears as 2.
        return KQFormatCaption("ShiftChannel %d, %d, %d, %d", {offsetX, offsetY, pos, fillValue});
      },
      [](const TKQWorkShape& s) {
        // A copy of the picture to read from.
        KQRequireImage("ShiftChannel", s.Width, s.Height, KQPixelFormatBits[s.PixelFormat]);
      },
      [&](TKQBitmap* b, int32_t, int32_t, int32_t, int32_t) {
        KQApplyShiftChannel(b, offsetX, offsetY, pos, fillValue, OnProgress, this);
      });
}

void TPictrelProc::DisposeChannels(const std::string& newDispo) {
  // The text is validated before the operation opens, so a bad one is refused with the picture
  // unchanged.
  if (!KQValidChannelDisposition(newDispo)) KQRefuseParameter("DisposeChannels");
  KQRunProcessingOp(
      *this, {kq24RGB, kq48RGB}, [&] { return KQFormatCaption("DisposeChannels %s", {newDispo}); },
      [&](TKQBitmap* b, int32_t, int32_t, int32_t, int32_t) {
        KQApplyDisposeChannels(b, newDispo, this, OnProgress);
      });
}

void TPictrelProc::CastColor(int32_t x, int32_t y, TRGB newColor, int32_t tolerance) {
  KQRunProcessingOp(
      *this, {kq24RGB}, "CastColor",
      [](const TKQWorkShape& s) {
        // The mask of the region. A seed outside the picture has an empty
        // region: the cast runs and changes nothing, as CastAlpha's does.
        KQRequireImage("CastColor", s.Width, s.Height, 8);
      },
      [&](TKQBitmap* b, int32_t, int32_t, int32_t, int32_t) {
        KQApplyCastColor(b, x, y, newColor, tolerance, OnProgress, this);
      });
}

// The weighing counts two bytes a pixel, one for the mask and one for alpha, even when the picture
// already has an alpha channel.
void TPictrelProc::CastAlpha(int32_t x, int32_t y, int32_t newAlpha, int32_t tolerance) {
  KQRunProcessingOp(
      *this, {kq24RGB},
      [&] {
        return KQFormatCaption("CastAlpha %d, %d, %d, %d", {x, y, newAlpha, tolerance});
      },
      [](const TKQWorkShape& s) {
        // The mask of the region, and the alpha channel it may make.
        KQRequireImage("CastAlpha", s.Width, s.Height, 8 + 8);
      },
      [&](TKQBitmap* b, int32_t, int32_t, int32_t, int32_t) {
        KQApplyCastAlpha(b, x, y, newAlpha, tolerance, OnProgress, this);
      });
}

void TPictrelProc::FeatherAlphaEdges(int32_t iFeatherDepth) {
  // A whole-image operation has to call Update and then DoFinishWork itself, at the end of its
  // work; the KQRunProcessingOp callers above do neither. The caption reads FeatherEdges, which
  // differs from the method name.
  KQRunWholeImageOp(
      *this, {}, [&] { return KQFormatCaption("FeatherEdges %d", {iFeatherDepth}); }, nullptr,
      [&](TKQBitmap* b) {
        b->FeatherAlphaEdges(iFeatherDepth);
        Update();
        DoFinishWork();
      });
}
