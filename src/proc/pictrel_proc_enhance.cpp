// TPictrelProc: histogram equalisation and automatic enhancement, each in
// the operation protocol.

#include <cstdlib>

#include "core/resource_limits.h"
#include "proc/auto_enhance.h"
#include "proc/hist_equalize.h"
#include "proc/luminance_adapt.h"
#include "proc/pictrel_proc.h"
#include "proc/proc_caption.h"
#include "proc/run_op.h"

// These tonal corrections share one shape: the method refuses bad arguments, then hands
// KQRunProcessingOp a format list, a caption and a worker lambda that calls the matching KQApply
// function on the bitmap it is given. The three AutoRiredAdhance methods add a weighing lambda,
// which judges the memory or work from the shape before the worker writes. Only the two
// equalisations pass the box's corners on; the other workers leave them unnamed. Lambdas that
// capture do so by reference, so they must not be kept past the method's return.
void TPictrelProc::HistEqualize(TRGB LoThresh, TRGB HiThresh) {
  KQRunProcessingOp(*this, {kq24RGB}, "HistEqualize",
                    [&](TKQBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
                      KQApplyHistEqualize(b, LoThresh, HiThresh, x1, y1, x2, y2, OnProgress, this);
                    });
}

void TPictrelProc::HistAutoEqualize() {
  KQRunProcessingOp(*this, {kq24RGB}, "HistAutoEqualize",
                    [&](TKQBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
                      KQApplyHistAutoEqualize(b, x1, y1, x2, y2, OnProgress, this);
                    });
}

void TPictrelProc::Contrast2(double Amount) {
  // Checked ahead of the protocol, so a NaN or infinite amount is refused before the caption or
  // the picture is touched.
  KQRequireFinite("Contrast2", {Amount});
  KQRunProcessingOp(
      *this, {kq24RGB}, [&] { return KQFormatCaption("Contrast2 %f", {Amount}); },
      [&](TKQBitmap* b, int32_t, int32_t, int32_t, int32_t) {
        KQApplyContrast2(b, static_cast<float>(Amount), OnProgress, this);
      });
}

void TPictrelProc::AdjustLumSatHistogram(double Saturation, double Luminance) {
  KQRequireFinite("AdjustLumSatHistogram", {Saturation, Luminance});
  KQRunProcessingOp(
      *this, {kq24RGB},
      [&] {
        // The caption shows the doubles as given, while the worker below gets them narrowed to
        // float.
        return KQFormatCaption("AdjustLumSatHistogram %f, %f", {Saturation, Luminance});
      },
      [&](TKQBitmap* b, int32_t, int32_t, int32_t, int32_t) {
        KQApplyAdjustLumSatHistogram(b, static_cast<float>(Saturation),
                                     static_cast<float>(Luminance), OnProgress, this);
      });
}

// The slope must lie in -89 to 89. It is widened before std::abs because the magnitude of the
// lowest int32_t, 2147483648, does not fit in 32 bits.
void TPictrelProc::AutoRiredAdhance1(int32_t SubsampledSize, int32_t Slope, int32_t Cut,
                                     int32_t Neighbour) {
  // No subsampled picture, or a slope whose tangent is endless.
  if (SubsampledSize < 1 || std::abs(int64_t{Slope}) >= 90) KQRefuseParameter("AutoRiredAdhance1");
  KQRunProcessingOp(
      *this, {kq24RGB},
      [&] {
        return KQFormatCaption("AutoRiredAdhance1 %d, %d, %d, %d",
                               {SubsampledSize, Slope, Cut, Neighbour});
      },
      [&](const TKQWorkShape& s) {
        // Cut is left out of the weighing; it goes only to the caption and the worker.
        KQRequireAutoRiredAdhance1(s.Width, s.Height, SubsampledSize, Slope, Neighbour);
      },
      [&](TKQBitmap* b, int32_t, int32_t, int32_t, int32_t) {
        KQApplyAutoRiredAdhance1(b, SubsampledSize, Slope, Cut, Neighbour, OnProgress, this);
      });
}

void TPictrelProc::AutoRiredAdhance2(int32_t ScaleCount, int32_t ScaleCurve, double Variance,
                                     int32_t ScaleHigh, bool Luminance) {
  KQRequireFinite("AutoRiredAdhance2", {Variance});
  if (!KQRetinexScalesValid(ScaleCount, ScaleCurve)) KQRefuseParameter("AutoRiredAdhance2");
  KQRunProcessingOp(
      *this, {kq24RGB}, "AutoRiredAdhance2",
      [&](const TKQWorkShape& s) {
        // Luminance comes before ScaleHigh here and in the worker call, the reverse of the
        // method's own order. A bool and an int32_t convert silently, so a swap would still
        // compile.
        KQRequireAutoRiredAdhance2(s.Width, s.Height, ScaleCount, ScaleCurve, Luminance, ScaleHigh);
      },
      [&](TKQBitmap* b, int32_t, int32_t, int32_t, int32_t) {
        KQApplyAutoRiredAdhance2(b, ScaleCount, ScaleCurve, Luminance, ScaleHigh,
                                 static_cast<float>(Variance), OnProgress, this);
      });
}

// The weighing adds up to 168 bits, or 21 bytes, a pixel, and a 100 by 50 box is weighed as 108 by
// 58. The sides are widened to int64_t before the 8 is added, so the sum cannot overflow.
void TPictrelProc::AutoRiredAdhance3(double Gamma, int32_t Saturation) {
  KQRequireFinite("AutoRiredAdhance3", {Gamma});
  KQRunProcessingOp(
      *this, {kq24RGB},
      [&] {
        return KQFormatCaption("AutoRiredAdhance3 %f, %d", {Gamma, Saturation});
      },
      [](const TKQWorkShape& s) {
        // The picture with its margin of 8, once more while
        // it grows, three float planes, and the result.
        KQRequireImage("AutoRiredAdhance3", int64_t{s.Width} + 8, int64_t{s.Height} + 8,
                       24 + 24 + 3 * 32 + 24);
      },
      [&](TKQBitmap* b, int32_t, int32_t, int32_t, int32_t) {
        KQApplyAutoRiredAdhance3(b, Saturation, OnProgress, this, Gamma);
      });
}
