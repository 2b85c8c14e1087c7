#pragma once

// The Wallis filter of 24-bit images: a local contrast normaliser that
// drives each pixel's lightness (HSL) toward a wanted mean and spread
// measured over a large window, keeping its hue and saturation, or
// thresholds the result to black and white. The image counts as padded by
// 15 pixels of repeated edges on every side; windows are percentages of the
// shorter padded side, at least 21 pixels. The result is made in a bitmap
// held in a temporary file, then replaces the image. Single-threaded;
// exceptions: std::bad_alloc only.

#include <cstdint>

#include "core/defs.h"

class TKQBitmap;

// The whole kq24RGB bitmap (other formats are left alone). Mean and StDev
// are percentages of the wanted lightness and of a third of its spread,
// InGain the gain's weight, Edge the percentage of the wanted mean in the
// offset, Limit the cap of the measured spread (6 / 100 per unit). Pixels
// within half a window of the padded edges are copied (white with
// Thresholding); a window wider or taller than the padded image leaves a
// plain copy. With OnProgress assigned: Trunc(y / (height + 30) x 100) + 1
// for every padded row y.
void KQApplyWallisFilter(TKQBitmap* Bitmap, int32_t WinWidth, int32_t WinHeight, int32_t Mean,
                         int32_t StDev, int32_t InGain, int32_t Edge, int32_t Limit,
                         bool Thresholding, const TKQProgressEvent& OnProgress, TObject* Sender);

// Whether KQApplyWallisFilter computes any pixel of a Width x Height
// picture with these windows; when not, it leaves a plain copy (white with
// Thresholding).
bool KQWallisFilterComputes(int32_t Width, int32_t Height, int32_t WinWidth, int32_t WinHeight);

// KQRefuseRoom unless the process can hold what KQApplyWallisFilter makes
// for a Width x Height picture (its result and its lightness plane).
void KQRequireWallisFilter(int32_t Width, int32_t Height);
