// TPictrelProc: the point operations, each in the operation protocol
// (undo entry, format check, worker on the image or the selection's copy,
// write-back, finish notification).

#include <cmath>

#include "core/resource_limits.h"
#include "proc/histogram.h"
#include "proc/pictrel_proc.h"
#include "proc/point_ops.h"
#include "proc/proc_caption.h"
#include "proc/run_op.h"

// Changes the colours of the working bitmap, each method pairing a KQApply worker with the run
// that surrounds it. Arguments that need checking are checked first; then KQRunProcessingOp gets
// the accepted formats, a caption and a lambda, and the lambda calls the worker on the bitmap it
// is handed. The lambdas capture the arguments by reference, so they are good only until the
// method returns. Progress goes out through the component's OnProgress, with MapGrayToColor as the
// exception.
void TPictrelProc::Negative() {
  KQRunProcessingOp(*this, {}, "Negative",
                    [&](TKQBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
                      KQApplyNegative(b, x1, y1, x2, y2, OnProgress, this);
                    });
}

void TPictrelProc::Contrast(double vv) {
  // Checked ahead of the run, so a vv refused here leaves no undo entry behind.
  KQRequireFinite("Contrast", {vv});
  KQRunProcessingOp(
      *this, {kq24RGB}, [&] { return KQFormatCaption("Contrast %f", {vv}); },
      [&](TKQBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
        // The means come from the whole image, also for a selection.
        int32_t r, g, bl;
        // WorkingBitmap() and not b, which may hold just the selection's copy: means taken from b
        // would make the same vv act differently with each selection.
        KQMeanRGB(WorkingBitmap(), r, g, bl);
        KQApplyContrast(b, vv, r, g, bl, x1, y1, x2, y2, OnProgress, this);
      });
}

void TPictrelProc::Contrast3(int32_t Change, int32_t Midpoint, bool ChangeRed, bool ChangeGreen,
                             bool ChangeBlue) {
  KQRunProcessingOp(
      *this, {kq24RGB}, "Contrast3", [&](TKQBitmap* b, int32_t, int32_t, int32_t, int32_t) {
        // The box is left unnamed because this worker takes no rectangle: it is given b as a
        // whole.
        KQApplyContrast3(b, Change, Midpoint, ChangeRed, ChangeGreen, ChangeBlue, OnProgress, this);
      });
}

void TPictrelProc::Intensity(int32_t LoLimit, int32_t HiLimit, int32_t Change, bool UseAverageRGB,
                             bool ChangeRed, bool ChangeGreen, bool ChangeBlue) {
  KQRunProcessingOp(*this, {kq24RGB}, "Intensity",
                    [&](TKQBitmap* b, int32_t, int32_t, int32_t, int32_t) {
                      KQApplyIntensity(b, LoLimit, HiLimit, Change, UseAverageRGB, ChangeRed,
                                       ChangeGreen, ChangeBlue, OnProgress, this);
                    });
}

void TPictrelProc::IntensityRGBAll(int32_t r, int32_t g, int32_t b) {
  KQRunProcessingOp(
      *this, {kq24RGB},
      [&] {
        return KQFormatCaption("IntensityRGBAll %d, %d, %d", {r, g, b});
      },
      [&](TKQBitmap* bm, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
        // The bitmap is bm here since b is already the blue argument, captured by the same lambda.
        KQApplyIntensityRGBAll(bm, r, g, b, x1, y1, x2, y2, OnProgress, this);
      });
}

void TPictrelProc::GammaCorrect(double Gamma, TKQChannels Channel) {
  // Gamma must be finite and above zero: 2.2 goes on to the run, while 0, -1, NaN and infinity are
  // refused before it starts.
  if (!(std::isfinite(Gamma) && Gamma > 0)) KQRefuseParameter("GammaCorrect");
  KQRunProcessingOp(*this, {kq24RGB, kq48RGB}, "GammaCorrect",
                    [&](TKQBitmap* b, int32_t, int32_t, int32_t, int32_t) {
                      // The list above admits two formats, so the else branch means kq24RGB; a
                      // third format added there needs its own branch here, or it would run
                      // through the 24-bit worker.
                      if (b->PixelFormat() == kq48RGB)
                        KQApplyGammaCorrect48(b, Gamma, Channel, OnProgress, this);
                      else
                        KQApplyGammaCorrect24(b, Gamma, Channel, OnProgress, this);
                    });
}

void TPictrelProc::Threshold(TRGB DownLimit, TRGB UpLimit, TRGB DownVal, TRGB UpVal) {
  KQRunProcessingOp(*this, {kq24RGB}, "Threshold",
                    [&](TKQBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
                      KQApplyThreshold(b, DownLimit, UpLimit, DownVal, UpVal, x1, y1, x2, y2,
                                       OnProgress, this);
                    });
}

void TPictrelProc::Threshold2(int32_t LoThreshold, int32_t HiThreshold, bool Red, bool Green,
                              bool Blue) {
  KQRunProcessingOp(*this, {kq24RGB}, "Threshold2",
                    [&](TKQBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
                      KQApplyThreshold2(b, LoThreshold, HiThreshold, Red, Green, Blue, x1, y1, x2,
                                        y2, OnProgress, this);
                    });
}

void TPictrelProc::ConvertToGray() {
  KQRunProcessingOp(*this, {kq24RGB}, "ConvertToGray",
                    [&](TKQBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
                      KQApplyConvertToGray(b, x1, y1, x2, y2, OnProgress, this);
                    });
}

void TPictrelProc::ConvertToSepia(int32_t Depth) {
  KQRunProcessingOp(*this, {kq24RGB}, "ConvertToSepia",
                    [&](TKQBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
                      KQApplyConvertToSepia(b, Depth, x1, y1, x2, y2, OnProgress, this);
                    });
}

void TPictrelProc::MapGrayToColor(std::span<const TRGB> Map) {
  // An empty map has no colour to give any grey level, so it is refused before the run starts.
  if (Map.empty()) KQRefuseParameter("MapGrayToColor");
  KQRunProcessingOp(*this, {kq24RGB}, "MapGrayToColor",
                    [&](TKQBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
                      // Map is a view of the caller's array, not a copy, so that array must stay
                      // alive and unchanged until the call returns.
                      KQApplyMapGrayToColor(b, Map, x1, y1, x2, y2);
                    });
}

void TPictrelProc::CastColorRange(TRGB BeginColor, TRGB EndColor, TRGB CastColor) {
  KQRunProcessingOp(*this, {kq24RGB}, "CastColorRange",
                    [&](TKQBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
                      KQApplyCastColorRange(b, BeginColor, EndColor, CastColor, x1, y1, x2, y2,
                                            OnProgress, this);
                    });
}
