// TPictrelProc's filters: each runs its worker inside the processing
// protocol on the selection's box or the whole image.
#include <charconv>
#include <string>

#include "convert/pictrel_proc.h"
#include "proc/blur.h"
#include "proc/convolve.h"
#include "proc/graph_filter.h"
#include "proc/sharpen.h"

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
