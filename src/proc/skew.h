#pragma once

// Measurements of scanned pages: the dominant angle of lines of dark pixels
// (a Hough transform over an edge map), its refinement by rotating a small
// copy and scoring how sharply its rows separate, and whether text runs
// across or down the page. None changes the image; angles are in degrees,
// positive counter-clockwise (the rotation that straightens the page).
// Single-threaded. A search whose work is past the step budget of the page
// (core/resource_limits.h), or whose planes are past the memory available,
// is refused before it starts: EKQException with the refusal text of
// SkewDetection or SkewDetectionFine; there is no angle then.

#include <cstdint>

#include "core/defs.h"

class TKQBitmap;

// The angle of the strongest line of black pixels of a kq1g bitmap within
// AngleRange / 2 degrees of horizontal, in steps of Precision (cut to
// tenths): 0 for another format, a Precision outside 0.1..1 or an
// AngleRange outside 0..180; -90 when no black pixel votes. Reports
// Trunc(y x 100 / Height) after every row.
double KQSkewHough(TKQBitmap* Bitmap, const TKQProgressEvent& OnProgress, TObject* Sender,
                   int32_t AngleRange, double Precision);
// KQSkewHough of a kq1g or kq24RGB page: a kq24RGB page (and a kq1g one
// with EdgeDetect) through its Shen-Castan edges, first reduced to
// ResampleWidth pixels wide when that is at least 1 and not the width.
double KQSkewDetection(TKQBitmap* Bitmap, int32_t ResampleWidth, int32_t AngleRange,
                       double Precision, bool EdgeDetect, const TKQProgressEvent& OnProgress,
                       TObject* Sender);
// The refusals of KQSkewDetection on a Width x Height page that will be in
// PixelFormat, raised before anything is made (the votes of a bilevel page
// measured as it is are weighed by the Hough step, which changes nothing).
void KQRequireSkewDetection(int32_t Width, int32_t Height, TKQPixelFormat PixelFormat,
                            int32_t ResampleWidth, int32_t AngleRange, double Precision,
                            bool EdgeDetect);
// The refusals of KQSkewDetectionFine on a Width x Height picture: every
// step asked is searched, or the search is refused; so is a starting angle
// that is not a number or past a billion degrees.
void KQRequireSkewDetectionFine(int32_t Width, int32_t Height, int32_t range, bool maxQuality,
                                double resolution, double StartingAngle);
// StartingAngle plus the offset (multiples of resolution, |offset| <
// range / 2) whose rotation of a copy (maxQuality: the image itself, else a
// kq24RGB copy about an eighth as wide, at least 256 pixels) gives the
// largest row profile variation. StartingAngle for range 0 or a
// resolution that is not above 0.
double KQSkewDetectionFine(TKQBitmap* Bitmap, int32_t range, bool maxQuality,
                           const TKQProgressEvent& OnProgress, TObject* Sender, double resolution,
                           double StartingAngle);
// The sum of squared differences of neighbouring entries of the row
// density profile (normalised to 1000) of a kq1g or kq24RGB bitmap.
int64_t KQRowProfileVariation(TKQBitmap* Bitmap);
// 90 when the column profile varies more than the row profile (text running
// down the page), else 0; 0 for formats without density profiles.
int32_t KQCalcOrientation(TKQBitmap* Bitmap, const TKQProgressEvent& OnProgress, TObject* Sender);
