#pragma once

// Image statistics and comparison: mean colours, spreads, density profiles,
// error measures against a second image, the dominant colour and an exact
// equality test. All read only, none throws.
//
// Where a Mask is given and not empty, Bitmap holds the mask's bounding box:
// pixel (x, y) counts when the mask is set at (x + mask X1, y + mask Y1).
// Rectangles are x1 .. x2 - 1, y1 .. y2 - 1, clipped to the bitmap.

#include <cstdint>
#include <span>

#include "core/defs.h"
#include "proc/proc_analysis_types.h"

class TKQBitmap;
class TKQMask;

// The exact mean colour of the counted pixels of a kq24RGB bitmap (each
// channel truncated); black when none counts. Other formats leave Mean as
// it was.
void KQMeanRGBInMask(TKQBitmap* Bitmap, TKQMask* Mask, int32_t x1, int32_t y1, int32_t x2,
                     int32_t y2, TRGB& Mean);
// A sampled mean colour and the spread of the samples' percent-model hues,
// on a grid of about SampleCount points (at least 5 x 5, at most one per
// column and row). A rectangle one pixel wide or high gives its corner pixel
// and leaves HueRange; an empty one writes nothing; when no sample counts,
// the exact mean with HueRange 0. Any format (pixels read as TRGB).
void KQHueRangeStats(TKQBitmap* Bitmap, TKQMask* Mask, int32_t x1, int32_t y1, int32_t x2,
                     int32_t y2, int32_t SampleCount, TRGB& Mean, int32_t& HueRange);
// The mean of the three channels' population standard deviations over the
// counted pixels, around each channel's mean over the whole bitmap; 0 when
// nothing counts or the bitmap is not kq24RGB.
double KQStdDev(TKQBitmap* Bitmap, TKQMask* Mask, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Per row (Vert) and per column (Horiz) of the rectangle: the sum of grey
// levels (kq24RGB) or of set bits (kq1g), each scaled so that the largest
// entry becomes the norm (a list of zeros stays as it is). Entries beyond a
// list's length are not written; other formats give zeros.
void KQDensityHistogram(TKQBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                        std::span<int32_t> Vert, std::span<int32_t> Horiz, int32_t NormVert,
                        int32_t NormHoriz, const TKQProgressEvent& OnProgress, TObject* Sender);

// Error measures of Second against First over blue, green and red (each
// channel's value updates the minimum and maximum).
struct TKQImageEquality {
  double psnr_min, psnr_max, mse_min, mse_max, rmse_min, rmse_max, pae_min, pae_max, mae_min,
      mae_max;
};
// False, with Stats untouched, unless both are kq24RGB of one size with
// pixels; else the measures, and whether every pixel is equal.
bool KQImageEquality(TKQBitmap* First, TKQBitmap* Second, TKQImageEquality& Stats, bool& Equal);
// 1 - the mean absolute grey difference / 255 over the common area of two
// kq24RGB images (1.0 for equal ones), 0 otherwise. A kq8g or kq8p Diff
// receives the differences (255 outside nothing: it has the common size);
// no room for it raises EKQException (the refusal, or kKQOutOfMemoryText).
double KQCompareGray(TKQBitmap* First, TKQBitmap* Second, TKQBitmap* Diff);
// 1 - the difference of the red, green and blue histograms (or the grey
// one) by Mode; the histograms cover First's width by Second's height.
double KQCompareHistograms(TKQBitmap* First, TKQBitmap* Second, TKQCmpMode Mode, bool GrayScale);
// The most frequent colour of a kq1g or kq24RGB bitmap and its share in
// percent; -1.0 with Color untouched for other formats or no pixels.
double KQDominantColor(TKQBitmap* Bitmap, TRGB& Color);
// Same size, format and alpha presence, and equal rows and alpha rows.
bool KQSameBitmaps(TKQBitmap* A, TKQBitmap* B);
