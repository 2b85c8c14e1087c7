#pragma once

// Hue, saturation, lightness, tint and colour temperature of kq24RGB images
// (Colorize also recolours a kq8p palette), and the HSV range test.
//
// Workers follow the point-operation contract of point_ops.h: nothing unless
// the bitmap has the format they handle, in place on x1 .. x2 - 1,
// y1 .. y2 - 1 clipped to the bitmap ("whole" workers take no rectangle),
// never throw, cannot be aborted; progress by rect, down or step as
// point_ops.h defines them.

#include <cstdint>

#include "core/defs.h"

class TKQBitmap;

// Where a worker that is one stage of a longer operation reports: after row
// y, Base + Trunc(y / Height x Share x 100).
struct TKQProgressRange {
  TKQProgressEvent OnProgress;
  TObject* Sender = nullptr;
  int32_t Base = 0;
  double Share = 1.0;
};

// Each pixel through the HSL model, moved by oHue degrees and oSat, oLum
// percent (hue wrapped, saturation and lightness clamped). Progress: rect.
void KQApplyHSLvar(TKQBitmap* Bitmap, int32_t oHue, int32_t oSat, int32_t oLum, int32_t x1,
                   int32_t y1, int32_t x2, int32_t y2, const TKQProgressEvent& OnProgress,
                   TObject* Sender);
// The same through the percent HSV model (saturation and value 0..99).
// Progress: rect.
void KQApplyHSVvar(TKQBitmap* Bitmap, int32_t oHue, int32_t oSat, int32_t oVal, int32_t x1,
                   int32_t y1, int32_t x2, int32_t y2, const TKQProgressEvent& OnProgress,
                   TObject* Sender);
// Each channel's distance from the luma 0.3R + 0.59G + 0.11B scaled by
// N / 100 (100 keeps, 0 gives grey). Whole; progress by Range.
void KQApplyAdjustSaturation(TKQBitmap* Bitmap, int32_t N, const TKQProgressRange& Range);
// Rotates the chroma plane by Amount degrees in integer arithmetic. With
// KeepRange a pixel whose channels all lie within RangeStart .. RangeEnd
// stays as it is. Whole; progress: down.
void KQApplyAdjustTint(TKQBitmap* Bitmap, int32_t Amount, bool KeepRange, TRGB RangeStart,
                       TRGB RangeEnd, const TKQProgressEvent& OnProgress, TObject* Sender);
// b and s are the factors x 256 (256 keeps); Contrast -100..100 around
// level 170. Whole; progress: down.
void KQApplyBrightnessContrastSaturation(TKQBitmap* Bitmap, int32_t b, int32_t Contrast, int32_t s,
                                         const TKQProgressEvent& OnProgress, TObject* Sender);
// Every colour becomes the HSV colour (hue, saturation, luminosity x its
// weighted grey shr 8). kq8p: the palette only, no progress. kq24RGB:
// whole; progress: step.
void KQApplyColorize(TKQBitmap* Bitmap, int32_t hue, int32_t saturation, double luminosity,
                     const TKQProgressEvent& OnProgress, TObject* Sender);
// The black-body colour of temperature (1000..40000 K, limited) as
// (red, green, blue) bytes, from the table in steps of 100 K.
TRGB KQBlackBodyColor(int32_t temperature);
// Multiplies each channel by the black-body colour / 255. Progress after
// row y: Trunc(y / (last row - y1) x 100) when it changed; a one-row
// rectangle reports 100.
void KQApplyAdjustTemperature(TKQBitmap* Bitmap, int32_t temperature, int32_t x1, int32_t y1,
                              int32_t x2, int32_t y2, const TKQProgressEvent& OnProgress,
                              TObject* Sender);
// Counts the pixels whose percent-model HSV lies within the three closed
// ranges (a hue range across 0 matches nothing); matching pixels may become
// MatchColor, the others NonMatchColor. Progress: rect.
int32_t KQApplyMatchHSVRange(TKQBitmap* Bitmap, int32_t HueBegin, int32_t HueEnd, int32_t SatBegin,
                             int32_t SatEnd, int32_t ValBegin, int32_t ValEnd, bool ColorizeMatched,
                             TRGB MatchColor, bool ColorizeNonMatched, TRGB NonMatchColor,
                             int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                             const TKQProgressEvent& OnProgress, TObject* Sender);
