// TPictrelProc's filters: each runs its worker inside the processing
// protocol on the selection's box or the whole image.
#include <charconv>
#include <string>

#include "convert/pictrel_proc.h"
#include "proc/blur.h"
#include "proc/convolve.h"
#include "proc/graph_filter.h"
#include "proc/median_filter.h"
#include "proc/morphology.h"
#include "proc/noise.h"
#include "proc/sharpen.h"
#include "proc/wallis_filter.h"

namespace {

// "%f" of the captions: two decimals.
std::string Fixed2(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("?");
}

}  // namespace

void TPictrelProc::Convolve(std::span<const double> Kernel, int32_t KernelWidth,
                            int32_t KernelHeight, double Factor) {
  TKQProcessingScope scope(*this, {kq24RGB}, "Convolve");
  if (!scope) return;
  KQConvolve(scope.Bitmap(), Kernel, KernelWidth, KernelHeight, Factor, scope.x1, scope.y1,
             scope.x2, scope.y2, OnProgress, this);
  scope.Finish();
}

void TPictrelProc::ApplyFilter(const TGraphFilter& Filter) {
  TKQProcessingScope scope(*this, {kq24RGB}, "ApplyFilter");
  if (!scope) return;
  TProgressRec progress = MakeProgress();
  KQApplyGraphFilter(scope.Bitmap(), Filter, scope.x1, scope.y1, scope.x2, scope.y2, &progress);
  scope.Finish();
}

void TPictrelProc::ApplyFilterPreset(int32_t Filter) {
  ApplyFilter(KQGetFilterPreset(Filter));
}

void TPictrelProc::Blur(double Radius) {
  TKQProcessingScope scope(*this, {kq8g, kq24RGB}, "Blur " + Fixed2(Radius));
  if (!scope) return;
  KQApplyBlur(scope.Bitmap(), this, Radius, OnProgress);
  scope.Finish();
}

void TPictrelProc::Sharpen(int32_t Intensity, int32_t Neighbourhood) {
  TKQProcessingScope scope(
      *this, {kq24RGB},
      "Sharpen " + std::to_string(Intensity) + ", " + std::to_string(Neighbourhood));
  if (!scope) return;
  KQApplySharpen(scope.Bitmap(), scope.x1, scope.y1, scope.x2, scope.y2, Intensity, Neighbourhood,
                 OnProgress, this);
  scope.Finish();
}

void TPictrelProc::UnsharpMask(double Radius, double Amount, double Threshold) {
  TKQProcessingScope scope(
      *this, {kq24RGB},
      "UnsharpMask " + Fixed2(Radius) + ", " + Fixed2(Amount) + ", " + Fixed2(Threshold));
  if (!scope) return;
  KQApplyUnsharpMask(scope.Bitmap(), scope.x1, scope.y1, scope.x2, scope.y2, Radius, Amount,
                     Threshold, OnProgress, this);
  scope.Finish();
}

void TPictrelProc::MedianFilter(int32_t WindowX, int32_t WindowY, int32_t Brightness,
                                int32_t Contrast, int32_t Multiplier, int32_t Threshold,
                                TKQMedFilType MedianOp) {
  TKQProcessingScope scope(*this, {kq24RGB}, "MedianFilter");
  if (!scope) return;
  KQApplyMedianFilter(scope.Bitmap(), WindowX, WindowY, Brightness, Contrast, Multiplier,
                      Threshold, MedianOp, OnProgress, this);
  scope.Finish();
}

void TPictrelProc::WallisFilter(int32_t WinWidth, int32_t WinHeight, int32_t Mean, int32_t StDev,
                                int32_t InGain, int32_t Edge, int32_t Limit, bool Thresholding) {
  TKQProcessingScope scope(*this, {kq24RGB}, "WallisFilter");
  if (!scope) return;
  KQApplyWallisFilter(scope.Bitmap(), WinWidth, WinHeight, Mean, StDev, InGain, Edge, Limit,
                      Thresholding, OnProgress, this);
  scope.Finish();
}

namespace {

void Morphology(TPictrelProc& proc, const char* name, int32_t WindowSize, int32_t op) {
  TKQProcessingScope scope(proc, {kq1g, kq24RGB}, name + std::string(" ") + std::to_string(WindowSize));
  if (!scope) return;
  KQApplyMorphFilter(scope.Bitmap(), WindowSize, op, scope.x1, scope.y1, scope.x2, scope.y2,
                     proc.OnProgress, &proc);
  scope.Finish();
}

}  // namespace

void TPictrelProc::Maximum(int32_t WindowSize) {
  Morphology(*this, "Maximum", WindowSize, kqmoMaximum);
}
void TPictrelProc::Minimum(int32_t WindowSize) {
  Morphology(*this, "Minimum", WindowSize, kqmoMinimum);
}
void TPictrelProc::Opening(int32_t WindowSize) {
  Morphology(*this, "Opening", WindowSize, kqmoOpening);
}
void TPictrelProc::Closing(int32_t WindowSize) {
  Morphology(*this, "Closing", WindowSize, kqmoClosing);
}

void TPictrelProc::RemoveIsolatedPixels(int32_t NoiseColor, int32_t PixelsCount) {
  if (PixelsCount == 0) return;
  TKQProcessingScope scope(
      *this, {kq1g},
      "RemoveIsolatedPixels " + std::to_string(NoiseColor) + ", " + std::to_string(PixelsCount));
  if (!scope) return;
  KQApplyRemoveIsolatedPixels(scope.Bitmap(), scope.x1, scope.y1, scope.x2, scope.y2, PixelsCount,
                              NoiseColor);
  scope.Finish();
}

// The filter sees the selection's box as a whole image: its outermost rows
// and columns stay as they are.
void TPictrelProc::RemoveNoise(int32_t Iterations, bool InvertImage) {
  if (Iterations == 0) return;
  TKQProcessingScope scope(*this, {kq1g}, "RemoveNoise");
  if (!scope) return;
  KQApplyRemoveNoise(scope.Bitmap(), true, true, InvertImage, 3, Iterations);
  scope.Finish();
}

void TPictrelProc::Random(double mean, double stdDev) {
  TKQProcessingScope scope(*this, {kq1g, kq8g, kq24RGB},
                           "Random " + Fixed2(mean) + ", " + Fixed2(stdDev));
  if (!scope) return;
  KQApplyRandom(scope.Bitmap(), scope.x1, scope.y1, mean, stdDev, scope.x2, scope.y2, OnProgress,
                this);
  scope.Finish();
}
