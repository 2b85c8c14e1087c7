#pragma once

// The median filter of 24-bit images: a running luminance histogram of a
// WindowX x WindowY window gives three order statistics (lower quartile,
// median, upper quartile) that drive noise removal, sharpening or edge
// extraction. Luminance is (54 R + 182 G + 20 B) shr 8. The result is made
// in a new bitmap that then replaces the image, so every pixel comes from
// the unfiltered image. Large images in memory are filtered in bands of rows
// on the thread pool (KQThreadsForImage); progress is reported on the
// calling thread, in row order. Exceptions: std::bad_alloc only.

#include <cstdint>

#include "core/defs.h"

class TKQBitmap;

enum TKQMedFilType : int {
  mfMedianFilter,  // outliers take the window's representative pixel
  mfSharpen,       // pixels pushed away from the representative
  mfEdgeExtract,   // black edges on white, from the green channel
};

// The whole kq24RGB bitmap (other formats are left alone). Windows of fewer
// than 4 pixels, or a side below 1, change nothing; the three ranks are
// kept within 1..WindowX x WindowY whatever Threshold is. Rows within
// WindowY div 2 of the top and bottom, the WindowX div 2 left columns and
// the WindowX div 2 + 1 right columns are copied (white with
// mfEdgeExtract); a window larger than the image leaves only those. With
// OnProgress assigned: Trunc(y / height x 100) + 1 for every border row and
// every tenth computed row, never above 100.
void KQApplyMedianFilter(TKQBitmap* Bitmap, int32_t WindowX, int32_t WindowY, int32_t Brightness,
                         int32_t Contrast, int32_t Multiplier, int32_t Threshold,
                         TKQMedFilType MedianOp, const TKQProgressEvent& OnProgress,
                         TObject* Sender);

// Whether KQApplyMedianFilter computes anything on a Width x Height picture
// with this window: one it cannot hold leaves only the copied edges.
bool KQMedianWindowFits(int32_t Width, int32_t Height, int32_t WindowX, int32_t WindowY);

// KQRefuseRoom unless the process can hold what KQApplyMedianFilter makes
// for a Width x Height picture: its result, luminances, colour index and
// each band's window.
void KQRequireMedianFilter(int32_t Width, int32_t Height, int32_t WindowX, int32_t WindowY,
                           TKQMedFilType MedianOp);
// The most the window's rows of one band of a large window may take, as
// columns with the search's keys, before its representatives are searched
// through an index of the window's colours instead (32 MB); returns the
// value it replaces. Tests lower it to reach that search on small pictures.
int64_t KQSetMedianBandBytes(int64_t Bytes);
