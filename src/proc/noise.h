#pragma once

// Noise in black-and-white and grey images: isolated pixels cleared by
// counting neighbours, salt-and-pepper noise removed by the kFill filter,
// and Gaussian noise that replaces the pixels. Single-threaded; no
// progress; exceptions: std::bad_alloc only.

#include <cstdint>

#include "core/defs.h"

class TKQBitmap;

// In a kq1g bitmap (other formats are left alone), every pixel of the
// noise colour (white, the set bits, when NoiseColor is not 0, else black)
// in x1..x2 - 1, y1..y2 - 1 whose 3 x 3 neighbourhood within the rectangle
// holds at most PixelsCount noise pixels takes the other colour. Nothing
// when PixelsCount is 0 or below.
void KQApplyRemoveIsolatedPixels(TKQBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                 int32_t PixelsCount, int32_t NoiseColor);

// The kFill filter in place on a kq1g bitmap, or a kq8g one whose bytes
// above 128 count as white: square windows of 3..K pixels a side whose core
// differs from a ring of the other colour are filled, black specks and
// white specks in alternate passes, until Iterations passes were made or
// two passes in a row changed nothing (the first, black, pass is always
// made). ConnectTest fills only when the ring's pixels of the fill colour
// form one group; StrictBlack fills black only inside a wholly black ring.
// With InvertImage the image is inverted before and after. The outermost
// rows and columns never change; a kq8g interior comes out as 0 and 255.
// False, and nothing changes, for another format or K outside 3..6 (its
// decision tables take 2^(4K - 4) bytes).
bool KQApplyRemoveNoise(TKQBitmap* Bitmap, bool ConnectTest, bool StrictBlack, bool InvertImage,
                        int32_t K, int32_t Iterations);

// One normally distributed value from the process-wide uniform generator
// (core/random.h), which it does not seed.
double KQGaussRandom(double StdDev, double Mean);

// Replaces every pixel of x1..x2 - 1, y1..y2 - 1 (clipped) by Gaussian
// noise, Mean and StdDev being fractions of full scale: kq1g sets the bit
// for a value above 0.5, kq8g takes the value x 255 rounded (halves to
// even) and limited to 0..255, kq24RGB draws red, green, then blue the same
// way. Other formats are left alone. OnProgress and Sender are not used.
void KQApplyRandom(TKQBitmap* Bitmap, int32_t x1, int32_t y1, double Mean, double StdDev,
                   int32_t x2, int32_t y2, const TKQProgressEvent& OnProgress, TObject* Sender);
