// The processing component's edge, deinterlacing, blur, red-eye and
// geometric effect operations.

#include <charconv>
#include <cmath>
#include <string>

#include "core/bitmap.h"
#include "core/resource_limits.h"
#include "platform/system.h"
#include "proc/geometric_effects.h"
#include "proc/pictrel_proc.h"
#include "proc/run_op.h"
#include "proc/sobel_motion.h"

namespace {

// A number with two decimals and "." whatever the locale, as captions show it.
std::string Fixed2(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0.00");
}

// The weighing of an operation whose worker copies the picture into planes
// of Bits a pixel in all before it writes: nothing when Runs is false (the
// worker then leaves the picture alone). A lambda, not a TKQWeighWork: the
// protocol makes that inside its out-of-memory gate.
auto WeighCopies(const char* Operation, bool Runs, int64_t Bits) {
  return [=](const TKQWorkShape& s) {
    if (Runs) KQRequireImage(Operation, s.Width, s.Height, Bits);
  };
}

}  // namespace

void TPictrelProc::EdgeDetect_Sobel() {
  KQRunWholeImageOp(
      *this, {}, "EdgeDetect_Sobel",
      [](const TKQWorkShape& s) {
        // A copy of the picture, its grey copy and levels, and the new picture.
        KQRequireImage("EdgeDetect_Sobel", s.Width, s.Height, s.Source->BitCount() + 8 + 8 + 24);
      },
      [&](TKQBitmap* b) {
        KQApplyEdgeDetectSobel(b, this, OnProgress);
        Update();
        DoFinishWork();
      });
}

void TPictrelProc::Deinterlace(TKQDeinterlaceMode mode) {
  if (mode == kqdIntelliMerge) {
    // The measurement decides before anything changes, on a kq24RGB copy
    // of a picture in another format: a picture that does not look
    // interlaced keeps its format and gets no undo entry.
    // Out of memory in the measurement raises as in the operation.
    TKQBitmap* w = WorkingBitmap();
    if (!w) return;
    RewrapFrameworkBitmap();
    TKQPixelFormat target = kqnull;
    if (!w->CheckedFormat({kq24RGB}, AutoConvertFormat(), target)) return;
    const double measure = KQRaiseOnOutOfMemory([&] {
      if (target == w->PixelFormat()) return KQInterlaceMeasure(w);
      TKQBitmap copy;
      KQMeasuredCopy24(w, "Deinterlace", copy);
      return KQInterlaceMeasure(&copy);
    });
    if (measure <= 5.0) {
      MessageBeep(0);
      DoFinishWork();
      return;
    }
  }
  KQRunWholeImageOp(*this, {kq24RGB}, "Deinterlace", nullptr, [&](TKQBitmap* b) {
    KQDeinterlaceDiscard(b);
    DoFinishWork();
    Update();
  });
}

void TPictrelProc::MotionBlur(double angle, int32_t radius, int32_t sigma) {
  KQRequireFinite("MotionBlur", {angle});
  if (sigma < 0 || radius > 32767) KQRefuseParameter("MotionBlur");
  // No spread blurs nothing.
  if (sigma == 0) return;
  KQRunProcessingOp(
      *this, {kq8g, kq24RGB},
      [&] {
        return "MotionBlur " + Fixed2(angle) + ", " + std::to_string(radius) + ", " +
               std::to_string(sigma);
      },
      [&](const TKQWorkShape& s) {
        KQRequireSteps("MotionBlur",
                       KQMotionBlurSteps(s.Width, s.Height, s.PixelFormat,
                                         s.Source->HasAlphaChannel(), radius, sigma, angle),
                       2 * int64_t{s.Width} * s.Height);
        const int64_t bytes =
            KQMotionBlurBytes(s.Width, s.Height, s.PixelFormat, radius, sigma, angle);
        if (bytes < 0 || !KQRoomFor(bytes)) KQRefuseRoom("MotionBlur");
      },
      [&](TKQBitmap* b, int32_t rx1, int32_t ry1, int32_t rx2, int32_t ry2) {
        KQApplyMotionBlur(b, radius, sigma, this, OnProgress, angle);
      });
}

void TPictrelProc::RemoveRedEyes() {
  KQRunProcessingOp(*this, {kq24RGB}, "RemoveRedEyes",
                    [&](TKQBitmap* b, int32_t rx1, int32_t ry1, int32_t rx2, int32_t ry2) {
                      KQApplyRemoveRedEyes(b, rx1, ry1, rx2, ry2, OnProgress, this);
                    });
}

void TPictrelProc::Lens(int32_t cx, int32_t cy, int32_t Width, int32_t Height, double Refraction) {
  KQRequireFinite("Lens", {Refraction});
  if (Width < 0 || Height < 0) KQRefuseParameter("Lens");
  // A lens of no size, or one that does not bend, changes nothing.
  if (Width / 2 == 0 || Height / 2 == 0 || !(std::fabs(Refraction) >= 1)) return;
  KQRunProcessingOp(*this, {kq24RGB}, "Lens", WeighCopies("Lens", true, 48),
                    [&](TKQBitmap* b, int32_t rx1, int32_t ry1, int32_t rx2, int32_t ry2) {
                      KQApplyLens(b, cx, cy, Width, Height, Refraction, this, OnProgress);
                    });
}

void TPictrelProc::Wave(int32_t amplitude, int32_t wavelength, int32_t phase, bool reflective) {
  // No amplitude or no wavelength makes no wave.
  if (amplitude == 0 || wavelength == 0) return;
  KQRunProcessingOp(*this, {kq24RGB}, "Wave", WeighCopies("Wave", true, 48),
                    [&](TKQBitmap* b, int32_t rx1, int32_t ry1, int32_t rx2, int32_t ry2) {
                      KQApplyWave(b, amplitude, wavelength, this, OnProgress, reflective, phase);
                    });
}

void TPictrelProc::RoundImage(int32_t RoundWidth, int32_t RoundHeight) {
  if (RoundWidth < 0 || RoundHeight < 0) KQRefuseParameter("RoundImage");
  // A corner of no width or height rounds nothing.
  if (RoundWidth == 0 || RoundHeight == 0) return;
  // A curve of more samples than the library makes, or an alpha channel
  // the process cannot hold, is refused before anything changes.
  const auto weigh = [&](const TKQWorkShape& s) {
    if (RoundWidth <= 0 || RoundHeight <= 0 || s.Width < 1 || s.Height < 1) return;
    if (int64_t{RoundWidth} + RoundHeight > kKQMaxRoundSamples) KQRefuseSize("RoundImage");
    if (!s.Source->HasAlphaChannel()) KQRequireImage("RoundImage", s.Width, s.Height, 8);
  };
  KQRunProcessingOp(
      *this, {},
      [&] {
        return "RoundImage " + std::to_string(RoundWidth) + ", " + std::to_string(RoundHeight);
      },
      weigh,
      [&](TKQBitmap* b, int32_t, int32_t, int32_t, int32_t) {
        KQApplyRoundImage(b, RoundWidth, RoundHeight);
      });
}

void TPictrelProc::RadialStretch(double ARed, double BRed, double CRed, double DRed, double AGreen,
                                 double BGreen, double CGreen, double DGreen, double ABlue,
                                 double BBlue, double CBlue, double DBlue) {
  KQRequireFinite("RadialStretch", {ARed, BRed, CRed, DRed, AGreen, BGreen, CGreen, DGreen, ABlue,
                                    BBlue, CBlue, DBlue});
  KQRunProcessingOp(
      *this, {kq24RGB}, "RadialStretch",
      [&](const TKQWorkShape& s) {
        // Source and result planes, of the alpha channel too.
        KQRequireImage("RadialStretch", s.Width, s.Height, s.Source->HasAlphaChannel() ? 64 : 48);
      },
      [&](TKQBitmap* b, int32_t rx1, int32_t ry1, int32_t rx2, int32_t ry2) {
        KQApplyRadialStretch(b, this, OnProgress, ARed, BRed, CRed, DRed, AGreen, BGreen, CGreen,
                             DGreen, ABlue, BBlue, CBlue, DBlue);
      });
}

void TPictrelProc::Reflection(int32_t minAlpha, int32_t maxAlpha, int32_t percentage) {
  KQRunProcessingOp(
      *this, {kq24RGB},
      [&] {
        return "Reflection " + std::to_string(minAlpha) + ", " + std::to_string(maxAlpha) + ", " +
               std::to_string(percentage);
      },
      [](const TKQWorkShape& s) {
        // The picture at up to twice its height, with an alpha channel.
        KQRequireImage("Reflection", s.Width, int64_t{s.Height} * 2, 24 + 8);
      },
      [&](TKQBitmap* b, int32_t rx1, int32_t ry1, int32_t rx2, int32_t ry2) {
        KQApplyReflection(b, minAlpha, maxAlpha, this, OnProgress, percentage);
      });
}

void TPictrelProc::BumpMapping(int32_t LightX, int32_t LightY, int32_t LampX, int32_t LampY,
                               int32_t pcf, TRGB Color) {
  // A lamp of no size lights nothing: no change, so nothing at all happens.
  if (LampX == 0 || LampY == 0) return;
  KQRunProcessingOp(*this, {kq24RGB}, "BumpMapping",
                    WeighCopies("BumpMapping", LampX != 0 && LampY != 0, 8),
                    [&](TKQBitmap* b, int32_t rx1, int32_t ry1, int32_t rx2, int32_t ry2) {
                      KQApplyBumpMapping(b, LightX, LightY, LampX, LampY, pcf, Color, rx1, ry1, rx2,
                                         ry2, this, OnProgress);
                    });
}
