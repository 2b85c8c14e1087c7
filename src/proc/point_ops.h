#pragma once

// Point operations: each output pixel depends only on the same input pixel
// and values computed beforehand (mostly one 256-entry table per channel).
//
// Workers are free procedures, called by the processing component and
// directly by the preview dialog, the noise removal and some readers. They
// do nothing unless the bitmap has the format they handle (kq24RGB unless
// stated), work in place on x1 .. x2 - 1, y1 .. y2 - 1 clipped to the bitmap
// ("whole" workers take no rectangle), never throw and cannot be aborted.
// Progress goes to OnProgress (when assigned) after each row by one of:
//   rect  Trunc((y - y1 + 1) x 100 / (last row - y1 + 0.5)): a short
//         rectangle ends above 100 (one row reports 200);
//   down  Trunc(y / Height x 100), y counted from 0;
//   step  Trunc(y x (100 / Height)).

#include <cstdint>
#include <span>

#include "core/defs.h"
#include "proc/proc_analysis_types.h"

class TKQBitmap;

// Every format: bytes, words and bits inverted, kq32f as 1 - v, kq32RGB
// without its alpha byte, kqCMYK and kqCIELab through RGB; kq8p inverts its
// palette instead (whatever the rectangle, no progress). Progress: rect.
void KQApplyNegative(TKQBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                     const TKQProgressEvent& OnProgress, TObject* Sender);
// Every byte of a buffer becomes 255 - byte; Length <= 0 does nothing.
void KQInvertBuffer(void* Buffer, int32_t Length);
// Every bit of every row (padding included) is inverted.
void KQInvertBitmap(TKQBitmap* Bitmap);

// Each channel moves away from (or towards) its mean by the factor
// vv / 10 + 1 (vv >= 0) or 1 - sqrt(-vv) / 10. Progress: rect.
void KQApplyContrast(TKQBitmap* Bitmap, double vv, int32_t MeanR, int32_t MeanG, int32_t MeanB,
                     int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                     const TKQProgressEvent& OnProgress, TObject* Sender);
// Contrast around Midpoint + 100 (Change -255..255, Midpoint -100..100,
// clamped); Change 0 does nothing. Whole; progress: down.
void KQApplyContrast3(TKQBitmap* Bitmap, int32_t Change, int32_t Midpoint, bool DoRed, bool DoGreen,
                      bool DoBlue, const TKQProgressEvent& OnProgress, TObject* Sender);
// Lifts (or lowers) the levels LoLimit .. HiLimit by a tent that peaks at
// their middle; with UseAverageRGB the amount is chosen by the pixel's mean
// channel. Limits outside 0..255 shape the tent but only levels 0..255 are
// changed. Whole; progress: down.
void KQApplyIntensity(TKQBitmap* Bitmap, int32_t LoLimit, int32_t HiLimit, int32_t Change,
                      bool UseAverageRGB, bool DoRed, bool DoGreen, bool DoBlue,
                      const TKQProgressEvent& OnProgress, TObject* Sender);
// Adds r, g and b to the channels, limited to 0..255. Progress: rect.
void KQApplyIntensityRGBAll(TKQBitmap* Bitmap, int32_t r, int32_t g, int32_t b, int32_t x1,
                            int32_t y1, int32_t x2, int32_t y2, const TKQProgressEvent& OnProgress,
                            TObject* Sender);
// T[i] = Round((i / 255)^(1 / Gamma) x 255). A Gamma that is not a positive
// number leaves every entry i.
void KQGammaTable(double Gamma, uint8_t (&Table)[256]);
// The gamma curve on the channels in Channel: kq24RGB through KQGammaTable,
// kq48RGB through a 65536-entry table. A Gamma that is not a positive number
// changes nothing. Whole; progress: step.
void KQApplyGammaCorrect24(TKQBitmap* Bitmap, double Gamma, TKQChannels Channel,
                           const TKQProgressEvent& OnProgress, TObject* Sender);
void KQApplyGammaCorrect48(TKQBitmap* Bitmap, double Gamma, TKQChannels Channel,
                           const TKQProgressEvent& OnProgress, TObject* Sender);
// Per channel: a value at or below DownLimit becomes DownVal, then a value
// above UpLimit becomes UpVal. Nothing for the limits (0,0,0)..(255,255,255).
// Progress: rect.
void KQApplyThreshold(TKQBitmap* Bitmap, TRGB DownLimit, TRGB UpLimit, TRGB DownVal, TRGB UpVal,
                      int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                      const TKQProgressEvent& OnProgress, TObject* Sender);
// Levels lifted into LoThreshold..255, then scaled by HiThreshold / 255, on
// the flagged channels. Progress: rect.
void KQApplyThreshold2(TKQBitmap* Bitmap, int32_t LoThreshold, int32_t HiThreshold, bool Red,
                       bool Green, bool Blue, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                       const TKQProgressEvent& OnProgress, TObject* Sender);
// Each pixel becomes its grey level (settings' coefficients). Progress: rect.
void KQApplyConvertToGray(TKQBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                          const TKQProgressEvent& OnProgress, TObject* Sender);
// Mean channel g; blue g, green g + d, red g + 2d (limited to 255), d = Depth
// and 255. Progress: rect.
void KQApplyConvertToSepia(TKQBitmap* Bitmap, int32_t Depth, int32_t x1, int32_t y1, int32_t x2,
                           int32_t y2, const TKQProgressEvent& OnProgress, TObject* Sender);
// Each pixel becomes Map[its grey level]; a level the map does not reach
// leaves the pixel as it was. No progress.
void KQApplyMapGrayToColor(TKQBitmap* Bitmap, std::span<const TRGB> Map, int32_t x1, int32_t y1,
                           int32_t x2, int32_t y2);
// A pixel whose channels all lie within BeginColor .. EndColor (inclusive)
// becomes CastColor. Progress: rect.
void KQApplyCastColorRange(TKQBitmap* Bitmap, TRGB BeginColor, TRGB EndColor, TRGB CastColor,
                           int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                           const TKQProgressEvent& OnProgress, TObject* Sender);
