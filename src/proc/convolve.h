#pragma once

// Convolution of a 24-bit image with a kernel of any odd size: every output
// channel is Factor x (the weighted sum of the source pixels under the
// kernel), rounded half to even and limited to 0..255. The kernel's weights
// run row by row from the top; border pixels repeat outward. The rows are
// cut into bands that run on several cores (one band for a bitmap held in a
// file, or below the settings' ImageProcThreadsMinSize pixels); every
// output pixel comes from the unfiltered image whatever the bands' timing.
// A kernel longer than the picture whose weights sum exactly (integers,
// halves, quarters) runs as one of at most 2 x Height - 1 rows and
// 2 x Width - 1 columns: its rows and columns past the edge read the edge
// repeated, and their weights are added to the edge's.

#include <cstdint>
#include <span>

#include "core/defs.h"

class TKQBitmap;

// Filters the rectangle x1..x2 - 1, y1..y2 - 1 (clipped to the image) of a
// kq24RGB bitmap; pixels outside it are read but not written. Nothing
// changes for another format, a factor that is 0 or not finite, a kernel
// size that is even or below 1, fewer than Width x Height weights, or a
// weight that is not finite. Progress (only with one band, on the calling
// thread): Trunc((y - first) / (last - first) x 100) when it changes, 100
// for a band of one row. Exceptions: std::bad_alloc, and what OnProgress
// raises (the image is then left unchanged).
void KQConvolve(TKQBitmap* Bitmap, std::span<const double> Kernel, int32_t KernelWidth,
                int32_t KernelHeight, double Factor, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                const TKQProgressEvent& OnProgress, TObject* Sender);

// The weighing of KQConvolve over a whole Width x Height picture, before
// anything changes: its steps (weights per pixel of the way its shape
// takes) past the step budget raise KQRefuseSteps, the rows and planes it
// holds past what the process can hold KQRefuseRoom; a kernel or factor
// KQConvolve cannot use (it would leave the picture unchanged) raises
// KQRefuseParameter. A kernel longer than the picture is weighed folded.
void KQRequireConvolve(int32_t Width, int32_t Height, std::span<const double> Kernel,
                       int32_t KernelWidth, int32_t KernelHeight, double Factor);
