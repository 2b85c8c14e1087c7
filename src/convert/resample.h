#pragma once

// Resampling: changing the pixel size of an image with a TResampleFilter.
//
// resample.cpp         entry points, filter dispatch, kernel table
// resample_kernel.cpp  the two-pass kernel resampler (filters 1..8), in row bands
// resample_fast.cpp    nearest stretch, single pixel, fast linear, bilevel, projection
// resample_area.cpp    area-weighted bilinear and bicubic
//
// Every routine takes a source and a target whose size is already set; the
// target must have the pixel format the routine writes (routines that need
// another one reallocate the target at its size). Nothing is reported: a
// request that cannot be served leaves the target as it was. A progress
// event, when assigned, may be called from a worker thread.

#include <cstdint>

#include "core/bitmap.h"
#include "core/defs.h"

// ---------------------------------------------------------------- kernels

using TKQFilterFunction = double (*)(double);
struct TKQResampleKernel {
  TKQFilterFunction Filter;
  double Support;
};
// Indexed by TResampleFilter; entries rfTriangle .. rfLinear hold a kernel,
// entry 0 none.
extern const TKQResampleKernel KQResampleKernels[9];

double KQSinc(double x);
double KQFilterTriangle(double x);
double KQFilterHermite(double x);
double KQFilterBell(double x);
double KQFilterBSpline(double x);
double KQFilterLanczos3(double x);
double KQFilterMitchell(double x);
double KQFilterBox(double x);
double KQFilterLinear(double x);

// ---------------------------------------------------------------- entry points

// Turns a requested size into a final one: -1 keeps the source's aspect from
// the other side, 0 the source's side, other negatives their absolute value;
// with MaintainAspectRatio the source is fitted into Width x Height.
void KQCalcResampleSize(int32_t& Width, int32_t& Height, int32_t SourceWidth, int32_t SourceHeight,
                        bool MaintainAspectRatio);

// The general entry point: Target already has its final size and Source's
// pixel format. The alpha channel is resampled too.
void KQResampleBitmap(TKQBitmap* Source, TKQBitmap* Target, TResampleFilter Filter, TObject* Sender,
                      const TKQProgressEvent& OnProgress);
// Resamples a bitmap to NewWidth x NewHeight in place.
void KQResampleInPlace(TKQBitmap* Bitmap, TResampleFilter Filter, int32_t NewWidth,
                       int32_t NewHeight, TObject* Sender, const TKQProgressEvent& OnProgress);
// The dispatch of every filter but rfNone. SourceAlpha (or null) is used by
// the area bilinear path only.
void KQResampleFiltered(TKQBaseBitmap* Source, TKQBaseBitmap* Target, TKQBitmap* SourceAlpha,
                        TObject* Sender, const TKQProgressEvent& OnProgress,
                        TResampleFilter Filter);
// The same dispatch for kq8g, kq16g and kq1g sources, without progress.
// KQResampleGray8 also resamples alpha channels.
void KQResampleGray8(TKQBaseBitmap* Source, TKQBaseBitmap* Target, TResampleFilter Filter);
void KQResampleGray16(TKQBaseBitmap* Source, TKQBaseBitmap* Target, TResampleFilter Filter);
void KQResampleBilevel(TKQBaseBitmap* Source, TKQBaseBitmap* Target, TResampleFilter Filter);
// Gives every pixel of a kq24RGB bitmap whose alpha is 0 the colour Color.
void KQFillTransparentPixels(TKQBitmap* Bitmap, TRGB Color);
// The scaler filters rfWICNearestNeighbor .. rfWICFant, carried out by our
// own filters of the same kind: nearest neighbour, linear kernel,
// interpolating cubic, and area average (Fant). The target's alpha channel is
// not written.
void KQWICResample(TKQBaseBitmap* Source, TKQBaseBitmap* Target, TKQBitmap* SourceAlpha,
                   TObject* Sender, const TKQProgressEvent& OnProgress, TResampleFilter Filter);

// ---------------------------------------------------------------- kernel resampler

// The two-pass kernel resampler for filters rfTriangle .. rfLinear: kq24RGB
// into kq24RGB, kq8g into kq8g, kq16g into kq16g, kq1g into a grey kq24RGB.
// Other sources or filters do nothing.
void KQResampleKernel(TKQBaseBitmap* Source, TKQBaseBitmap* Target, TResampleFilter Filter,
                      TObject* Sender, const TKQProgressEvent& OnProgress);

// ---------------------------------------------------------------- fast paths

// Nearest neighbour (column and row maps by truncation), any format; the
// target takes the source's format and palette.
void KQStretchNearest(TKQBaseBitmap* Source, TKQBaseBitmap* Target, TObject* Sender,
                      const TKQProgressEvent& OnProgress);
// Fills the target with the source's one pixel.
void KQResampleSinglePixel(TKQBitmap* Source, TKQBitmap* Target);
// Fixed-point linear interpolation when enlarging, box mean when reducing.
void KQResampleFastLinear(TKQBaseBitmap* Source, TKQBaseBitmap* Target, TObject* Sender,
                          const TKQProgressEvent& OnProgress);
void KQResampleFastGray8(TKQBaseBitmap* Source, TKQBaseBitmap* Target, TObject* Sender,
                         const TKQProgressEvent& OnProgress);
void KQResampleFastGray16(TKQBaseBitmap* Source, TKQBaseBitmap* Target, TObject* Sender,
                          const TKQProgressEvent& OnProgress);
// kq1g into a grey kq24RGB target.
void KQResampleFastBilevel(TKQBaseBitmap* Source, TKQBaseBitmap* Target, TObject* Sender,
                           const TKQProgressEvent& OnProgress);
// The inclusive source rectangle x1..x2, y1..y2 of a kq1g bitmap into a grey
// kq24RGB target: each pixel the share of set bits in its box.
void KQStretchBilevelToGray(TKQBaseBitmap* Source, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                            TKQBaseBitmap* Target);
// Projection into kq1g keeping thin dark (WhiteOnBlack false) or light lines.
void KQResampleProject(TKQBaseBitmap* Source, TKQBaseBitmap* Target, bool WhiteOnBlack,
                       TObject* Sender, const TKQProgressEvent& OnProgress);
void KQResampleProjectBilevel(TKQBaseBitmap* Source, TKQBaseBitmap* Target, bool WhiteOnBlack,
                              TObject* Sender, const TKQProgressEvent& OnProgress);

// ---------------------------------------------------------------- area paths

// Area-weighted bilinear (Bicubic 0) or bicubic (1) for kq24RGB and kq8g;
// SourceAlpha keeps colours of transparent neighbours out of enlargements.
void KQResampleBilinearBicubic(TKQBaseBitmap* Source, TKQBaseBitmap* Target, TKQBitmap* SourceAlpha,
                               TObject* Sender, const TKQProgressEvent& OnProgress,
                               int32_t Bicubic);
// The same for kq48RGB and kq16g.
void KQResampleBilinearBicubic16(TKQBaseBitmap* Source, TKQBaseBitmap* Target, int32_t Bicubic,
                                 TObject* Sender, const TKQProgressEvent& OnProgress);
// Cubic convolution (a = -1) of samples at distances t + 1, t, t - 1, t - 2,
// kept within min..max.
double KQCubicInterpolate(double p0, double p1, double p2, double p3, double max, double min,
                          double t);
// Count alpha bytes as fractions value / 255 into Dest.
void KQAlphaRowToUnit(const uint8_t* Alpha, double* Dest, int32_t Count);
// Count values of 1.0 into Dest.
void KQFillUnitRow(double* Dest, int32_t Count);
