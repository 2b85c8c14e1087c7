// The processing component's edge, deinterlacing, blur, red-eye and
// geometric effect operations.

#include <charconv>
#include <string>

#include "convert/pictrel_proc.h"
#include "core/bitmap.h"
#include "platform/system.h"
#include "proc/geometric_effects.h"
#include "proc/sobel_motion.h"

namespace {

// A number with two decimals and "." whatever the locale, as captions show it.
std::string Fixed2(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0.00");
}

}  // namespace

void TPictrelProc::EdgeDetect_Sobel() {
  if (!CheckBitmapFormat({})) return;
  if (AutoUndo()) SaveUndoCaptioned("EdgeDetect_Sobel");
  KQApplyEdgeDetectSobel(WorkingBitmap(), this, OnProgress);
  Update();
  DoFinishWork();
}

void TPictrelProc::Deinterlace(TKQDeinterlaceMode mode) {
  if (!CheckBitmapFormat({kq24RGB})) return;
  if (AutoUndo()) SaveUndoCaptioned("Deinterlace");
  if (mode == kqdIntelliMerge) {
    if (KQInterlaceMeasure(WorkingBitmap()) > 5.0)
      Deinterlace(kqdDiscard);
    else
      MessageBeep(0);
  } else {
    KQDeinterlaceDiscard(WorkingBitmap());
  }
  DoFinishWork();
  Update();
}

void TPictrelProc::MotionBlur(double angle, int32_t radius, int32_t sigma) {
  TKQProcessingScope scope(
      *this, {kq8g, kq24RGB},
      "MotionBlur " + Fixed2(angle) + ", " + std::to_string(radius) + ", " + std::to_string(sigma));
  if (!scope) return;
  KQApplyMotionBlur(scope.Bitmap(), radius, sigma, this, OnProgress, angle);
  scope.Finish();
}

void TPictrelProc::RemoveRedEyes() {
  TKQProcessingScope scope(*this, {kq24RGB}, "RemoveRedEyes");
  if (!scope) return;
  KQApplyRemoveRedEyes(scope.Bitmap(), scope.x1, scope.y1, scope.x2, scope.y2, OnProgress, this);
  scope.Finish();
}

void TPictrelProc::Lens(int32_t cx, int32_t cy, int32_t Width, int32_t Height, double Refraction) {
  TKQProcessingScope scope(*this, {kq24RGB}, "Lens");
  if (!scope) return;
  KQApplyLens(scope.Bitmap(), cx, cy, Width, Height, Refraction, this, OnProgress);
  scope.Finish();
}

void TPictrelProc::Wave(int32_t amplitude, int32_t wavelength, int32_t phase, bool reflective) {
  TKQProcessingScope scope(*this, {kq24RGB}, "Wave");
  if (!scope) return;
  KQApplyWave(scope.Bitmap(), amplitude, wavelength, this, OnProgress, reflective, phase);
  scope.Finish();
}

void TPictrelProc::RoundImage(int32_t RoundWidth, int32_t RoundHeight) {
  TKQProcessingScope scope(
      *this, {}, "RoundImage " + std::to_string(RoundWidth) + ", " + std::to_string(RoundHeight));
  if (!scope) return;
  KQApplyRoundImage(scope.Bitmap(), RoundWidth, RoundHeight);
  scope.Finish();
}

void TPictrelProc::RadialStretch(double ARed, double BRed, double CRed, double DRed, double AGreen,
                                 double BGreen, double CGreen, double DGreen, double ABlue,
                                 double BBlue, double CBlue, double DBlue) {
  TKQProcessingScope scope(*this, {kq24RGB}, "RadialStretch");
  if (!scope) return;
  KQApplyRadialStretch(scope.Bitmap(), this, OnProgress, ARed, BRed, CRed, DRed, AGreen, BGreen,
                       CGreen, DGreen, ABlue, BBlue, CBlue, DBlue);
  scope.Finish();
}

void TPictrelProc::Reflection(int32_t minAlpha, int32_t maxAlpha, int32_t percentage) {
  TKQProcessingScope scope(*this, {kq24RGB},
                           "Reflection " + std::to_string(minAlpha) + ", " +
                               std::to_string(maxAlpha) + ", " + std::to_string(percentage));
  if (!scope) return;
  KQApplyReflection(scope.Bitmap(), minAlpha, maxAlpha, this, OnProgress, percentage);
  scope.Finish();
}

void TPictrelProc::BumpMapping(int32_t LightX, int32_t LightY, int32_t LampX, int32_t LampY,
                               int32_t pcf, TRGB Color) {
  TKQProcessingScope scope(*this, {kq24RGB}, "BumpMapping");
  if (!scope) return;
  KQApplyBumpMapping(scope.Bitmap(), LightX, LightY, LampX, LampY, pcf, Color, scope.x1, scope.y1,
                     scope.x2, scope.y2, this, OnProgress);
  scope.Finish();
}
