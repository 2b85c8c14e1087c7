#pragma once

// Histograms and mean colours: read-only counts over a bitmap. The counting
// routine serves the histogram display, the automatic equalisation and the
// histogram comparison; the mean colour serves Contrast and the preview
// dialog. Neither changes pixels, reports progress or throws.

#include <cstdint>

#include "proc/proc_analysis_types.h"

class TKQBitmap;
class TKQMask;

// Counts the pixels of x1 .. x2 - 1, y1 .. y2 - 1 (clipped to the bitmap)
// into Hist, which is resized and cleared first: 360 entries when Content is
// hue alone, else one per level of a channel (2 for kq1g, 256 for 8-bit
// channels, 65536 for kq16g and kq48RGB; 256 for kq32f and kqnull). A
// non-empty Mask limits the count to its set pixels, at bitmap coordinates.
// kq8g and kq16g count their value into R, G, B and Gray; kq24RGB its
// channels, its grey level (settings' coefficients) and its percent-model
// hue scaled to the histogram's length. Other formats count nothing.
void KQCalcHistogram(TKQBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                     TKQMask* Mask, TKQHistogramContent Content, TKQHistogram& Hist);

// The mean red, green and blue of a bitmap of any format, as the mean of the
// truncated row means (each truncated again). A bitmap without pixels, a
// missing row or a float sample that is not a number gives mid-grey 128.
void KQMeanRGB(TKQBitmap* Bitmap, int32_t& R, int32_t& G, int32_t& B);
