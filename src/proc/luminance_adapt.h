#pragma once

// Two-level luminance adaptation of a kq24RGB image (AutoRiredAdhance3):
// each pixel's luminance adapted to a blurred version of its surroundings at
// a coarse and a fine scale, colours rebuilt from the ratio of new to old
// luminance, a gamma curve, then the saturation worker. Never throws,
// cannot be aborted.

#include <cstdint>
#include <span>

#include "core/defs.h"

class TKQBitmap;

// Third-order recursive Gaussian (Young, van Vliet and van Ginkel
// coefficients) with the Triggs-Sdika boundary, along one line.
void KQRecursiveGaussianLine(std::span<const double> In, std::span<double> Out, double Sigma);
// The same over a Width x Height plane, rows then columns, into Out; every
// value of the column pass gets Offset added (the recursion carries the
// values without it). Column work walks whole rows.
void KQRecursiveGaussianPlane(std::span<const float> In, std::span<float> Out, int32_t Width,
                              int32_t Height, double Sigma, double Offset);
// Gamma <= 0 (or not a number) does nothing. Saturation 100 keeps the
// colours' saturation, 0 gives grey. Progress: ten stages of 8 points, the
// saturation stage from 80, as the operation's own formula.
void KQApplyAutoRiredAdhance3(TKQBitmap* Bitmap, int32_t Saturation,
                              const TKQProgressEvent& OnProgress, TObject* Sender, double Gamma);
