#pragma once

// Automatic enhancement of kq24RGB images without reference values: an
// automatic colour equalisation on a subsampled copy (AutoRiredAdhance1) and
// a multi-scale retinex with colour restoration (AutoRiredAdhance2). Both
// process the whole bitmap they are given and cannot be aborted. Work past
// the step budget (core/resource_limits.h), or planes past the memory
// available, is refused before anything changes: EKQException with the
// operation's refusal text.

#include <cstdint>
#include <span>
#include <vector>

#include "core/defs.h"

class TKQBitmap;

// Every pixel of a copy subsampled by Trunc(Width / SubsampledSize) is
// compared with every other one (cost (sw x sh)^2 per channel), differences
// weighted by distance and limited by Slope (degrees) and Cut (percent);
// the result goes back to full size through the nearest levels of a window
// of 3 rows by 2 x Neighbour + 1 columns. SubsampledSize < 1 or |Slope| >= 90
// does nothing. Progress: 0..50 over the comparison, 50..100 over the
// transfer, each value once.
// Its work in steps on a Width x Height bitmap (refused past the budget).
int64_t KQAutoRiredAdhance1Steps(int32_t Width, int32_t Height, int32_t SubsampledSize,
                                 int32_t Neighbour);
// Raises the refusal of AutoRiredAdhance1 on a Width x Height bitmap with
// these parameters (nothing for parameters that do nothing).
void KQRequireAutoRiredAdhance1(int32_t Width, int32_t Height, int32_t SubsampledSize,
                                int32_t Slope, int32_t Neighbour);
void KQApplyAutoRiredAdhance1(TKQBitmap* Bitmap, int32_t SubsampledSize, int32_t Slope, int32_t Cut,
                              int32_t Neighbour, const TKQProgressEvent& OnProgress,
                              TObject* Sender);
// The blur scales of the retinex: ScaleHigh / 2 and ScaleHigh, or, for more
// than two scales, spread by ScaleCurve (0 logarithmic from 2, 1 the same
// from the top, 2 linear from 2). Empty for ScaleCount < 1 or an unknown
// curve with more than two scales.
std::vector<double> KQRetinexScales(int32_t ScaleCount, int32_t ScaleCurve, int32_t ScaleHigh);
// Whether those scales exist, and scale i of them (0 <= i < ScaleCount).
bool KQRetinexScalesValid(int32_t ScaleCount, int32_t ScaleCurve);
double KQRetinexScale(int32_t i, int32_t ScaleCount, int32_t ScaleCurve, int32_t ScaleHigh);
// The retinex over the scales above, on the three channels or on the luma
// alone (Luminance), stretched to Variance standard deviations around the
// mean. Nothing where KQRetinexScales is empty. Consecutive scales whose
// blurs are the same are blurred once (and weighed once). Progress 0, 10, one step per scale from
// 20, 80, 90, 100.
// Raises the refusal of AutoRiredAdhance2 on a Width x Height bitmap with
// these parameters (nothing for scales that do not exist).
void KQRequireAutoRiredAdhance2(int32_t Width, int32_t Height, int32_t ScaleCount,
                                int32_t ScaleCurve, bool Luminance, int32_t ScaleHigh);
void KQApplyAutoRiredAdhance2(TKQBitmap* Bitmap, int32_t ScaleCount, int32_t ScaleCurve,
                              bool Luminance, int32_t ScaleHigh, float Variance,
                              const TKQProgressEvent& OnProgress, TObject* Sender);
// The recursive Gaussian of the retinex (Young and van Vliet) on a plane of
// Width x Height floats, rows then columns, in place; each line mirrored at
// both ends.
void KQRetinexBlur(std::span<float> Plane, int32_t Width, int32_t Height, double Sigma);
// One line of that blur, in place.
void KQRetinexBlurLine(std::span<float> Line, double Sigma);
