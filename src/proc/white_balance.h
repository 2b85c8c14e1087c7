#pragma once

// White balance, per-channel gain and offset, and histogram matching: each
// colour channel scaled or remapped by its own curve. The workers process
// the whole bitmap they are given and report Trunc(y x (100 / Height))
// after every row; the estimators report nothing. None throws.
//
// Coefficients and statistics are in memory order: blue, green, red for
// kq24RGB, red, green, blue for kq48RGB.

#include <cstdint>
#include <span>

#include "core/defs.h"

class TKQBitmap;

// Each channel multiplied by its coefficient (blue, green, red), truncated
// and limited to 0..255. kq24RGB only.
void KQApplyWhiteBalanceCoef(TKQBitmap* Bitmap, std::span<const double, 3> Coefficients,
                             const TKQProgressEvent& OnProgress, TObject* Sender);
// Mean of each byte position of a kq24RGB bitmap; 0 without pixels.
void KQChannelMeans(TKQBitmap* Bitmap, std::span<double, 3> Means);
// Smallest and largest value per channel position of a kq24RGB or kq48RGB
// bitmap; other formats leave Min at 65535 and Max at 0.
void KQChannelRange(TKQBitmap* Bitmap, int32_t (&Min)[3], int32_t (&Max)[3]);
// Mean blue, green and red of the near-white pixels (HSL saturation below
// 0.3, lightness above 0.7, hue outside the skin and sky bands); 255 each
// when none counts.
void KQNearWhiteMeans(TKQBitmap* Bitmap, std::span<double, 3> Means);

// Scales each channel so that its mean meets the largest mean (a channel of
// mean 0 stays).
void KQApplyWhiteBalanceGrayWorld(TKQBitmap* Bitmap, const TKQProgressEvent& OnProgress,
                                  TObject* Sender);
// Scales each channel so that the pixel (WhiteX, WhiteY) becomes as bright as
// the channel's largest value. A point outside the bitmap changes nothing.
void KQApplyWhiteBalanceWhiteAt(TKQBitmap* Bitmap, int32_t WhiteX, int32_t WhiteY,
                                const TKQProgressEvent& OnProgress, TObject* Sender);
// Scales each channel so that the near-white pixels' mean becomes 255.
void KQApplyWhiteBalanceAutoWhite(TKQBitmap* Bitmap, const TKQProgressEvent& OnProgress,
                                  TObject* Sender);
// Stretches each channel of a kq24RGB or kq48RGB bitmap from its smallest to
// its largest value over the full range (products truncated). A flat
// channel stays as it is.
void KQApplyAdjustGainOffset(TKQBitmap* Bitmap, const TKQProgressEvent& OnProgress,
                             TObject* Sender);

// Gives Target's channels the level distribution of a kq24RGB Reference:
// each channel is equalised, then mapped to the nearest level of the
// reference's cumulative curve (the lowest on ties). Nothing for another
// reference format or an empty bitmap. Target: kq24RGB or kq48RGB (through
// the high byte of each word).
void KQMatchHistogram(TKQBitmap* Reference, TKQBitmap* Target);
// One channel (0 blue, 1 green, 2 red) against a reference histogram of
// RefCount pixels. Nothing for other formats, no pixels or RefCount <= 0.
void KQMatchChannelHistogram(TKQBitmap* Bitmap, int32_t Channel,
                             std::span<const int64_t, 256> RefHist, int64_t RefCount);
