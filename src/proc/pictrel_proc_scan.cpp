// The processing component's edge map, edge-guided sharpening and the
// measurements of scanned pages.

#include "core/resource_limits.h"
#include "proc/blur.h"
#include "proc/contours.h"
#include "proc/pictrel_proc.h"
#include "proc/proc_caption.h"
#include "proc/run_op.h"
#include "proc/sharpen.h"
#include "proc/shen_castan.h"
#include "proc/skew.h"

// Finds edges in the working bitmap, sharpens with their help, and measures a page's skew,
// orientation and separate objects. The two editing methods hand a size check and a worker to a
// run helper. The skew and object measurements instead open a TKQAnalysisScope inside
// KQRaiseOnOutOfMemory, read from its bitmap, and send DoFinishWork after the scope has closed,
// and only if it opened. CalcOrientation reads the working bitmap directly. Floating-point
// arguments are checked before any of this begins.
void TPictrelProc::EdgeDetect_ShenCastan(double Ratio, double Smooth, int32_t WindowSize,
                                         int32_t ThinFactor, bool DoHysteresis) {
  // The smoothing factor is a fraction strictly between 0 and 1 (NaN is not).
  KQRequireFinite("EdgeDetect", {Ratio, Smooth});
  if (!(Smooth > 0 && Smooth < 1)) KQRefuseParameter("EdgeDetect");
  KQRunWholeImageOp(
      *this, {kq24RGB}, "EdgeDetect",
      [](const TKQWorkShape& s) { KQRequireShenCastan("EdgeDetect", s.Width, s.Height); },
      [&](TKQBitmap* b) {
        KQShenCastan(b, b, WindowSize, OnProgress, this, DoHysteresis, ThinFactor, Smooth, Ratio);
        Update();
        DoFinishWork();
      });
}

void TPictrelProc::AutoSharp(int32_t Intensity, double rate) {
  KQRequireFinite("AutoSharp", {rate});
  KQRunProcessingOp(
      *this, {kq24RGB},
      [&] {
        return KQFormatCaption("AutoSharp %d, %f", {Intensity, rate});
      },
      [](const TKQWorkShape& s) {
        // The edge detector, then its map as grey levels to blur, and the
        // blur's scratch.
        const int64_t detector = KQShenCastanBytes(s.Width, s.Height);
        const int64_t map = KQImageBytes(s.Width, s.Height, 8);
        const int64_t blur = KQBlurBytes(s.Width, s.Height, 1, 4, false);
        // Each size is tested for a negative value by itself, since a negative term would shrink
        // the sum and could let too large a job pass KQRoomFor.
        if (detector < 0 || map < 0 || blur < 0 || !KQRoomFor(detector + map + blur))
          KQRefuseRoom("AutoSharp");
      },
      [&](TKQBitmap* b, int32_t, int32_t, int32_t, int32_t) {
        KQApplyAutoSharp(b, Intensity, this, OnProgress, rate);
      });
}

double TPictrelProc::SkewDetection(int32_t ResampleWidth, int32_t AngleRange, double Precision,
                                   bool EdgeDetect) {
  KQRequireFinite("SkewDetection", {Precision});
  const auto weigh = [&](const TKQWorkShape& s) {
    KQRequireSkewDetection(s.Width, s.Height, s.PixelFormat, ResampleWidth, AngleRange, Precision,
                           EdgeDetect);
  };
  // Stays 0 if the scope does not open, so a result of 0 alone does not tell a straight page from
  // one that was not measured.
  double angle = 0;
  const bool measured = KQRaiseOnOutOfMemory([&] {
    TKQAnalysisScope a(*this, {kq1g, kq24RGB}, weigh);
    if (a)
      angle = KQSkewDetection(a.Bitmap(), ResampleWidth, AngleRange, Precision, EdgeDetect,
                              OnProgress, this);
    // The cast makes the lambda return a bool; a bare "return a" would make its return type the
    // scope itself.
    return static_cast<bool>(a);
  });
  // The scope ended with the lambda, so finish handlers run after it has been destroyed.
  if (measured) DoFinishWork();
  return angle;
}

double TPictrelProc::SkewDetectionFine(double StartingAngle, double resolution, int32_t range,
                                       bool maxQuality) {
  KQRequireFinite("SkewDetectionFine", {StartingAngle, resolution});
  const auto weigh = [&](const TKQWorkShape& s) {
    KQRequireSkewDetectionFine(s.Width, s.Height, range, maxQuality, resolution, StartingAngle);
  };
  // Unlike SkewDetection, an unmeasured page gives back the starting angle: 1.5 in, 1.5 out.
  double angle = StartingAngle;
  const bool measured = KQRaiseOnOutOfMemory([&] {
    TKQAnalysisScope a(*this, {kq1g, kq24RGB}, weigh);
    if (a)
      angle = KQSkewDetectionFine(a.Bitmap(), range, maxQuality, OnProgress, this, resolution,
                                  StartingAngle);
    return static_cast<bool>(a);
  });
  if (measured) DoFinishWork();
  return angle;
}

int32_t TPictrelProc::CalcOrientation() {
  return KQRaiseOnOutOfMemory([&]() -> int32_t {
    if (!CheckBitmapFormat({})) return 0;
    const int32_t result = KQCalcOrientation(WorkingBitmap(), OnProgress, this);
    // Sent inside the guard here, so memory running out in a finish handler is raised as the same
    // out-of-memory exception.
    DoFinishWork();
    return result;
  });
}

namespace {

std::vector<TRect> Separate(TPictrelProc& Proc, int32_t Quality, bool MergeCommonAreas, TRGB Begin,
                            TRGB End, bool UseRange) {
  // Declared outside the lambda so the boxes outlive the scope; the list stays empty when the
  // scope does not open.
  std::vector<TRect> boxes;
  const auto weigh = [&](const TKQWorkShape& s) {
    KQRequireSeparateObjects(s.Width, s.Height, Quality);
  };
  const bool measured = KQRaiseOnOutOfMemory([&] {
    TKQAnalysisScope a(Proc, {}, weigh);
    if (a) boxes = KQSeparateObjects(a.Bitmap(), MergeCommonAreas, Quality, Begin, End, UseRange);
    return static_cast<bool>(a);
  });
  if (measured) Proc.DoFinishWork();
  return boxes;
}

}  // namespace

std::vector<TRect> TPictrelProc::SeparateObjects(int32_t Quality, bool MergeCommonAreas) {
  // UseRange is what tells the overloads apart: the TRGB{} pair here merely fills the parameters,
  // while the same pair given to the other overload is passed on as a range.
  return Separate(*this, Quality, MergeCommonAreas, TRGB{}, TRGB{}, false);
}

std::vector<TRect> TPictrelProc::SeparateObjects(int32_t Quality, bool MergeCommonAreas,
                                                 TRGB BackgroundColorBegin,
                                                 TRGB BackgroundColorEnd) {
  return Separate(*this, Quality, MergeCommonAreas, BackgroundColorBegin, BackgroundColorEnd, true);
}
