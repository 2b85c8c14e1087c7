#pragma once

// Sobel edges, deinterlacing, motion blur and red-eye removal: the workers
// of the processing component's operations, also usable on their own. They
// run on the caller's thread, report progress through OnProgress when it is
// assigned and cannot be aborted.

#include <cstdint>

#include "core/defs.h"

class TKQBitmap;
class TObject;

enum TKQDeinterlaceMode : int { kqdDiscard, kqdIntelliMerge };

// The image becomes its Sobel gradient magnitude trunc(sqrt(gx^2 + gy^2) / 4),
// limited to 255, of its kq8g copy: kq8g, or kq24RGB grey when it lives in a
// framework bitmap. The border rows and columns are 0.
void KQApplyEdgeDetectSobel(TKQBitmap* Bitmap, TObject* Sender, const TKQProgressEvent& OnProgress);

// kqdDiscard on a kq24RGB image: the field holding the last row stays, every
// row of the other field takes a copy of the row below it.
void KQDeinterlaceDiscard(TKQBitmap* Bitmap);
// The mean absolute grey difference of the row pairs (0, 1), (2, 3), ...,
// over Width x Height: above 5.0 the image looks interlaced.
double KQInterlaceMeasure(TKQBitmap* Bitmap);

// Smears kq8g and kq24RGB images (and their alpha channel) along angle
// degrees with a one-sided Gaussian kernel of max(2 radius + 1, 3) weights:
// at angle 0 each pixel mixes with those to its right, at 90 with those
// below. Nothing when sigma < 1, for other formats, a non-finite angle or a
// radius above 32767.
void KQApplyMotionBlur(TKQBitmap* Bitmap, int32_t radius, int32_t sigma, TObject* Sender,
                       const TKQProgressEvent& OnProgress, double angle);
// How the blur sums a pixel's weights; every way gives the bytes of the
// point-by-point sum. By weights, the work grows with the weights that
// matter (about 7 sigma, up to 2 radius + 1); by transforms of blocks of
// the pixel lattice along the line (when the FFT library is there), with
// the log of the blocks' size only, whatever sigma, reporting progress
// after each row of blocks (the share done, x 100) instead of each row of
// pixels. The operation takes the cheaper; tests hold each to the
// point-by-point sum.
enum class TKQMotionWay : int { kCheaper, kByWeights, kByTransforms };
void KQApplyMotionBlur(TKQBitmap* Bitmap, int32_t radius, int32_t sigma, TObject* Sender,
                       const TKQProgressEvent& OnProgress, double angle, TKQMotionWay Way);
// The bytes KQApplyMotionBlur holds for a Width x Height picture in
// PixelFormat beyond the picture itself (-1 past 64 bits, 0 when it would
// do nothing).
int64_t KQMotionBlurBytes(int32_t Width, int32_t Height, TKQPixelFormat PixelFormat, int32_t radius,
                          int32_t sigma, double angle);
// The steps KQApplyMotionBlur takes on such a picture, of its alpha channel
// too when Alpha (-1 past 64 bits, 0 when it would do nothing): those of
// the cheaper way for each pixel of each plane, which stay within those of
// the transforms however large sigma is.
int64_t KQMotionBlurSteps(int32_t Width, int32_t Height, TKQPixelFormat PixelFormat, bool Alpha,
                          int32_t radius, int32_t sigma, double angle);

// Darkens strongly red pixels of the rectangle (right and bottom exclusive,
// clipped to the image) of a kq24RGB image.
void KQApplyRemoveRedEyes(TKQBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                          const TKQProgressEvent& OnProgress, TObject* Sender);
