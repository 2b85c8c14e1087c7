// Operations with parameters in the middle of their range, and just inside
// or past what one operation may take, on a 4000 x 3000 page with an alpha
// channel: CPU time of the process per run with the library's bands limited
// to one thread. Each run must end within about ten seconds of one core:
// the rows marked "refused" stop at the step budget before they start (they
// raise their refusal, counted as "refused").
//
//   MidRange/<case>   the operation on a fresh copy of the page (the copy
//                     is not timed)
//   Weighed/<case>    an operation that weighs its work before it starts,
//                     at its defaults and at its dialogs' largest values:
//                     its predicted steps ("steps") and the time of one
//                     ("ns_per_step"), which its step weights are set from
//                     (about a nanosecond each; the budget is 400 steps
//                     per pixel read and written, core/resource_limits.h)
//   Content/<op>/<page>/<w>/<h>
//                     an operation whose cost used to follow the picture's
//                     content or the kernel's shape, on a halftone, a noisy
//                     flat grey or the photograph's page of 12 or 48 MP,
//                     with the memory it added at its peak ("peak_MB");
//                     each should stay within some fifteen seconds of one
//                     core and 3 x (picture + result)
//
// The cases are those of AdverseParameters.MidRangeOnAScanSizedPage
// (tests/proc/adverse_parameters_test.cpp), which checks their step counts
// against the budget, the window filters at INT_MAX, and the parameters
// whose cost grows with the picture only (median and convolution over
// 101 x 101, motion blur over 300 and 1000 pixels, object separation at
// quality 10 and 11, tiles to 30000 x 30000 of a 1 x 1 grey picture, a pen
// dab 1e6 wide and rounded corners on a 1 x 40000 strip), and the
// morphology at its page's largest window (64). The median over 101 x 101
// follows the window's colours near its mean along the row, or where they
// must be gathered too often the nearest pixel of each window column, so a
// pixel that needs its representative costs about the window's height
// rather than its area (the median filter with Threshold 0, and sharpening, need
// one for every pixel). On a virtual machine whose page faults are slow,
// the first touch of a large new image (the drop shadow grown by a radius
// of 3000 makes 19004 x 18004 pixels) is a good part of the time.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "core/bitmap.h"
#include "core/defs.h"
#include "core/resource_limits.h"
#include "core/settings.h"
#include "proc/median_filter.h"
#include "proc/pictrel_proc.h"
#include "proc/sobel_motion.h"

namespace {

using kqbench::kPhotoH;
using kqbench::kPhotoW;

struct TMidCase {
  const char* name;
  std::function<void(TPictrelProc&)> op;
  // The picture, when not the page (made before the timing starts).
  std::function<void(TKQBitmap&)> picture = nullptr;
};

// A w x h picture of one colour in format pf.
std::function<void(TKQBitmap&)> Plain(int32_t w, int32_t h, TKQPixelFormat pf) {
  return [=](TKQBitmap& b) {
    b.Allocate(w, h, pf);
    b.FillRect(0, 0, w - 1, h - 1, 0);
  };
}

// Weights of a 101 x 101 kernel: all 1 (one row times one column), or
// uneven ones that no row-times-column split gives.
std::vector<double> Kernel101(bool separable) {
  std::vector<double> k(101 * 101, 1.0);
  if (!separable)
    for (size_t i = 0; i < k.size(); ++i) k[i] = 1.0 + static_cast<double>((i * 7919) % 13) / 13;
  return k;
}

// Uneven weights (no row times column, few equal neighbours).
std::vector<double> Uneven(size_t n) {
  std::vector<double> k(n);
  for (size_t i = 0; i < n; ++i) k[i] = 1.0 + static_cast<double>((i * 7919) % 13) / 13;
  return k;
}

const TMidCase kCases[] = {
    {"inner-shadow-radius-6000", [](TPictrelProc& p) { p.AddInnerShadow(6000, 3, -2, 0); }},
    {"inner-shadow-radius-6000-offsets-1e6",
     [](TPictrelProc& p) { p.AddInnerShadow(6000, 1000000, 1000000, 0); }},
    {"soft-shadow-grown-radius-3000",
     [](TPictrelProc& p) { p.AddSoftShadow(3000, 4, 4, true, 0, 60); }},
    {"soft-shadow-in-place-radius-3000",
     [](TPictrelProc& p) { p.AddSoftShadow(3000, 4, 4, false, 0, 60); }},
    {"fine-skew-1e-9(refused)", [](TPictrelProc& p) { p.SkewDetectionFine(0, 1e-9, 2, false); }},
    {"fine-skew-1e-9-range-1-full-page(refused)",
     [](TPictrelProc& p) { p.SkewDetectionFine(0, 1e-9, 2, true); }},
    {"fine-skew-0.05-range-1-full-page(refused)",
     [](TPictrelProc& p) { p.SkewDetectionFine(0, 0.05, 1, true); }},
    {"fine-skew-whole-turn(refused)",
     [](TPictrelProc& p) { p.SkewDetectionFine(0, 1e-9, 360, false); }},
    {"retinex-1000-scales(refused)",
     [](TPictrelProc& p) { p.AutoRiredAdhance2(1000, 2, 2.0, 240, false); }},
    {"retinex-1000-scales-alike",
     [](TPictrelProc& p) { p.AutoRiredAdhance2(1000, 2, 2.0, 0, false); }},
    {"retinex-4-scales", [](TPictrelProc& p) { p.AutoRiredAdhance2(4, 2, 2.0, 240, false); }},
    {"retinex-8-scales(refused)",
     [](TPictrelProc& p) { p.AutoRiredAdhance2(8, 2, 2.0, 240, false); }},
    {"skew-full-size-0.1-over-20", [](TPictrelProc& p) { p.SkewDetection(0, 20, 0.1, true); }},
    {"skew-full-size-0.1-over-180", [](TPictrelProc& p) { p.SkewDetection(0, 180, 0.1, true); }},
    {"skew-resampled-12000(refused)",
     [](TPictrelProc& p) { p.SkewDetection(12000, 20, 0.1, true); }},
    {"equalisation-128", [](TPictrelProc& p) { p.AutoRiredAdhance1(128, 10, 50, 4); }},
    {"equalisation-256(refused)", [](TPictrelProc& p) { p.AutoRiredAdhance1(256, 10, 50, 4); }},
    {"equalisation-1000(refused)", [](TPictrelProc& p) { p.AutoRiredAdhance1(1000, 10, 50, 4); }},
    // Windows and radii as large as a caller can pass: a window past the
    // page costs what one spanning it does.
    {"median-window-INT_MAX",
     [](TPictrelProc& p) { p.MedianFilter(INT_MAX, INT_MAX, 0, 0, 1, 50, mfMedianFilter); }},
    {"maximum-INT_MAX", [](TPictrelProc& p) { p.Maximum(INT_MAX); }},
    {"opening-INT_MAX", [](TPictrelProc& p) { p.Opening(INT_MAX); }},
    {"wallis-INT_MAX",
     [](TPictrelProc& p) { p.WallisFilter(INT_MAX, INT_MAX, 128, 40, 50, 50, 100, false); }},
    {"sharpen-INT_MAX", [](TPictrelProc& p) { p.Sharpen(100, INT_MAX); }},
    {"blur-1e9", [](TPictrelProc& p) { p.Blur(1e9); }},
    {"unsharp-1e9", [](TPictrelProc& p) { p.UnsharpMask(1e9, 1e9, 0); }},
    {"local-threshold-INT_MAX",
     [](TPictrelProc& p) { p.ConvertToBWLocalThreshold(INT_MAX, kqtMean, 0); }},
    {"motion-blur-radius-INT_MAX", [](TPictrelProc& p) { p.MotionBlur(30, INT_MAX, 10); }},
    // Parameters whose cost used to grow with them.
    {"median-window-101",
     [](TPictrelProc& p) { p.MedianFilter(101, 101, 50, 50, 50, 50, mfMedianFilter); }},
    {"median-window-101-threshold-0",
     [](TPictrelProc& p) { p.MedianFilter(101, 101, 50, 50, 50, 0, mfMedianFilter); }},
    {"median-window-101-sharpen",
     [](TPictrelProc& p) { p.MedianFilter(101, 101, 50, 50, 50, 50, mfSharpen); }},
    // The morphology page's largest window.
    {"minimum-64", [](TPictrelProc& p) { p.Minimum(64); }},
    {"maximum-64", [](TPictrelProc& p) { p.Maximum(64); }},
    {"opening-64", [](TPictrelProc& p) { p.Opening(64); }},
    {"convolve-101-row-times-column",
     [](TPictrelProc& p) { p.Convolve(Kernel101(true), 101, 101, 1.0 / 10201); }},
    {"convolve-101-uneven",
     [](TPictrelProc& p) { p.Convolve(Kernel101(false), 101, 101, 1.0 / 15000); }},
    {"motion-blur-radius-300", [](TPictrelProc& p) { p.MotionBlur(30, 300, 10); }},
    {"motion-blur-radius-1000", [](TPictrelProc& p) { p.MotionBlur(30, 1000, 10); }},
    {"separate-objects-quality-10", [](TPictrelProc& p) { p.SeparateObjects(10, false); }},
    {"separate-objects-quality-11", [](TPictrelProc& p) { p.SeparateObjects(11, false); }},
    {"make-tile-1x1-grey-to-30000x30000", [](TPictrelProc& p) { p.MakeTile(30000, 30000); },
     Plain(1, 1, kq8g)},
    {"pen-1e6-on-1x40000", [](TPictrelProc& p) { p.PaintPenMarker(0, 100, 1000000, 0xFF, 0, 0); },
     Plain(1, 40000, kq24RGB)},
    {"round-image-on-1x40000", [](TPictrelProc& p) { p.RoundImage(20000, 20000); },
     Plain(1, 40000, kq24RGB)},
    {"shen-castan-window-INT_MAX",
     [](TPictrelProc& p) { p.EdgeDetect_ShenCastan(0.99, 0.9, INT_MAX, 0, true); }},
};

// Content and shape: the operations whose cost used to follow what the
// picture holds or the kernel's shape, on several pages at 12 and 48 MP
// (4000 x 3000 and 8000 x 6000): a halftone page (dots of up to 7 pixels on
// an 8-pixel grid, light noise), a noisy flat grey page (grey 128, noise of
// spread 12 in each channel), the photograph, and for the median a drawing
// (flat colours, no noise: blocks, stripes and a band). Besides the time, each row
// gives the memory the operation added at its peak ("peak_MB") and the
// picture's bytes ("picture_MB"): the aim is within 3 x (picture + result).
// For the median also a ramp whose channels move together under fine
// noise (blue a ramp, green blue plus the row, red three times blue plus a
// slow column term), where colours of every row tie near the mean, and
// with Threshold 0 (every pixel takes its representative) a finely noisy
// grey (seven grey levels about 128, as a scan of a flat sheet). For the
// convolution also a flat grey page (201 everywhere, no noise) under halves
// whose every sum lies on a half, each pixel decided by the weight-by-weight
// loop; and a page of vertical stripes 1 and 2 pixels wide (seven greys and
// colours, every channel 1 more than a multiple of 6), narrower than the
// kernels, where the sums of the thirds down a column and of the halves
// over 3 x 1601 lie on halves too. Pages of few colours, where whole
// windows tie: every pixel one of 27, 64 or 200 random colours (200 are
// more than the few colours' search takes), or one of six colours
// at the same distance from grey 128 (one channel 40 up or down); and for
// object separation checkerboards of 1- and 2-pixel squares.
enum TPageKind : int {
  kHalftone,
  kNoisyGrey,
  kPhotoPage,
  kDrawingPage,
  kFineGrey,
  kRampPage,
  kFlatGrey,
  kStripes,
  kRandomColours,
  kEqualDistance,
  kRandom64,
  kRandom200,
  kChecker1,
  kChecker2
};

struct TContentCase {
  std::string name;
  TPageKind page;
  std::function<void(TPictrelProc&)> op;
};

const TContentCase kContent[] = {
    {"median-101/halftone", kHalftone,
     [](TPictrelProc& p) { p.MedianFilter(101, 101, 50, 50, 50, 50, mfMedianFilter); }},
    {"median-101/noisy-grey", kNoisyGrey,
     [](TPictrelProc& p) { p.MedianFilter(101, 101, 50, 50, 50, 50, mfMedianFilter); }},
    {"median-101/photo", kPhotoPage,
     [](TPictrelProc& p) { p.MedianFilter(101, 101, 50, 50, 50, 50, mfMedianFilter); }},
    {"median-101/drawing", kDrawingPage,
     [](TPictrelProc& p) { p.MedianFilter(101, 101, 50, 50, 50, 50, mfMedianFilter); }},
    {"median-101/ramp", kRampPage,
     [](TPictrelProc& p) { p.MedianFilter(101, 101, 50, 50, 50, 50, mfMedianFilter); }},
    {"median-101-threshold-0/halftone", kHalftone,
     [](TPictrelProc& p) { p.MedianFilter(101, 101, 0, 0, 1, 0, mfMedianFilter); }},
    {"median-101-threshold-0/noisy-grey", kNoisyGrey,
     [](TPictrelProc& p) { p.MedianFilter(101, 101, 0, 0, 1, 0, mfMedianFilter); }},
    {"median-101-threshold-0/photo", kPhotoPage,
     [](TPictrelProc& p) { p.MedianFilter(101, 101, 0, 0, 1, 0, mfMedianFilter); }},
    {"median-101-threshold-0/drawing", kDrawingPage,
     [](TPictrelProc& p) { p.MedianFilter(101, 101, 0, 0, 1, 0, mfMedianFilter); }},
    {"median-101-threshold-0/fine-grey", kFineGrey,
     [](TPictrelProc& p) { p.MedianFilter(101, 101, 0, 0, 1, 0, mfMedianFilter); }},
    {"median-101-threshold-0/ramp", kRampPage,
     [](TPictrelProc& p) { p.MedianFilter(101, 101, 0, 0, 1, 0, mfMedianFilter); }},
    {"median-101/random-27", kRandomColours,
     [](TPictrelProc& p) { p.MedianFilter(101, 101, 50, 50, 50, 50, mfMedianFilter); }},
    {"median-101/equal-distance", kEqualDistance,
     [](TPictrelProc& p) { p.MedianFilter(101, 101, 50, 50, 50, 50, mfMedianFilter); }},
    {"median-101-threshold-0/random-27", kRandomColours,
     [](TPictrelProc& p) { p.MedianFilter(101, 101, 0, 0, 1, 0, mfMedianFilter); }},
    {"median-101-threshold-0/equal-distance", kEqualDistance,
     [](TPictrelProc& p) { p.MedianFilter(101, 101, 0, 0, 1, 0, mfMedianFilter); }},
    {"median-101/random-64", kRandom64,
     [](TPictrelProc& p) { p.MedianFilter(101, 101, 50, 50, 50, 50, mfMedianFilter); }},
    {"median-101/random-200", kRandom200,
     [](TPictrelProc& p) { p.MedianFilter(101, 101, 50, 50, 50, 50, mfMedianFilter); }},
    {"median-101-threshold-0/random-64", kRandom64,
     [](TPictrelProc& p) { p.MedianFilter(101, 101, 0, 0, 1, 0, mfMedianFilter); }},
    {"median-101-threshold-0/random-200", kRandom200,
     [](TPictrelProc& p) { p.MedianFilter(101, 101, 0, 0, 1, 0, mfMedianFilter); }},
    {"median-1x301-threshold-0/fine-grey", kFineGrey,
     [](TPictrelProc& p) { p.MedianFilter(1, 301, 0, 0, 1, 0, mfMedianFilter); }},
    {"median-301x1-threshold-0/fine-grey", kFineGrey,
     [](TPictrelProc& p) { p.MedianFilter(301, 1, 0, 0, 1, 0, mfMedianFilter); }},
    {"median-1x301-threshold-0/photo", kPhotoPage,
     [](TPictrelProc& p) { p.MedianFilter(1, 301, 0, 0, 1, 0, mfMedianFilter); }},
    {"median-301x1-threshold-0/photo", kPhotoPage,
     [](TPictrelProc& p) { p.MedianFilter(301, 1, 0, 0, 1, 0, mfMedianFilter); }},
    {"separate-objects-10/halftone", kHalftone,
     [](TPictrelProc& p) { p.SeparateObjects(10, false); }},
    {"separate-objects-10/noisy-grey", kNoisyGrey,
     [](TPictrelProc& p) { p.SeparateObjects(10, false); }},
    {"separate-objects-10/photo", kPhotoPage,
     [](TPictrelProc& p) { p.SeparateObjects(10, false); }},
    {"separate-objects-10-merged/halftone", kHalftone,
     [](TPictrelProc& p) { p.SeparateObjects(10, true); }},
    {"separate-objects-10/checker-1", kChecker1,
     [](TPictrelProc& p) { p.SeparateObjects(10, false); }},
    {"separate-objects-10/checker-2", kChecker2,
     [](TPictrelProc& p) { p.SeparateObjects(10, false); }},
    {"separate-objects-50/checker-1", kChecker1,
     [](TPictrelProc& p) { p.SeparateObjects(50, false); }},
    {"separate-objects-50/checker-2", kChecker2,
     [](TPictrelProc& p) { p.SeparateObjects(50, false); }},
    {"separate-objects-50/halftone", kHalftone,
     [](TPictrelProc& p) { p.SeparateObjects(50, false); }},
    {"separate-objects-50/noisy-grey", kNoisyGrey,
     [](TPictrelProc& p) { p.SeparateObjects(50, false); }},
    {"separate-objects-50/photo", kPhotoPage,
     [](TPictrelProc& p) { p.SeparateObjects(50, false); }},
    {"skew-0.1-over-20/halftone", kHalftone,
     [](TPictrelProc& p) { p.SkewDetection(0, 20, 0.1, true); }},
    {"shen-castan/noisy-grey", kNoisyGrey,
     [](TPictrelProc& p) { p.EdgeDetect_ShenCastan(0.99, 0.9, 7, 0, true); }},
    {"retinex-3-scales/photo", kPhotoPage,
     [](TPictrelProc& p) { p.AutoRiredAdhance2(3, 2, 2.0, 240, false); }},
    {"retinex-3-scales-luminance/photo", kPhotoPage,
     [](TPictrelProc& p) { p.AutoRiredAdhance2(3, 2, 2.0, 240, true); }},
    {"convolve-box-1001x1/photo", kPhotoPage,
     [](TPictrelProc& p) { p.Convolve(std::vector<double>(1001, 1.0), 1001, 1, 1.0 / 1001); }},
    {"convolve-box-1x1001/photo", kPhotoPage,
     [](TPictrelProc& p) { p.Convolve(std::vector<double>(1001, 1.0), 1, 1001, 1.0 / 1001); }},
    {"convolve-uneven-1001x1/photo", kPhotoPage,
     [](TPictrelProc& p) { p.Convolve(Uneven(1001), 1001, 1, 1.0 / 1500); }},
    {"convolve-uneven-3x1601/photo", kPhotoPage,
     [](TPictrelProc& p) { p.Convolve(Uneven(3 * 1601), 3, 1601, 1.0 / 7000); }},
    {"convolve-halves-1001x1/flat", kFlatGrey,
     [](TPictrelProc& p) { p.Convolve(std::vector<double>(1001, 0.5), 1001, 1, 1.0 / 1001); }},
    {"convolve-halves-1x1001/flat", kFlatGrey,
     [](TPictrelProc& p) { p.Convolve(std::vector<double>(1001, 0.5), 1, 1001, 1.0 / 1001); }},
    {"convolve-box-1001x1/stripes", kStripes,
     [](TPictrelProc& p) { p.Convolve(std::vector<double>(1001, 1.0), 1001, 1, 1.0 / 1001); }},
    {"convolve-box-3x1601/stripes", kStripes,
     [](TPictrelProc& p) { p.Convolve(std::vector<double>(3 * 1601, 1.0), 3, 1601, 1.0 / 4803); }},
    {"convolve-halves-1001x1/stripes", kStripes,
     [](TPictrelProc& p) { p.Convolve(std::vector<double>(1001, 0.5), 1001, 1, 1.0 / 1001); }},
    {"convolve-halves-3x1601/stripes", kStripes,
     [](TPictrelProc& p) { p.Convolve(std::vector<double>(3 * 1601, 0.5), 3, 1601, 1.0 / 4803); }},
    {"convolve-thirds-1x1001/stripes", kStripes,
     [](TPictrelProc& p) { p.Convolve(std::vector<double>(1001, 1.0 / 3), 1, 1001, 1.5 / 1001); }},
    {"maximum-17/photo", kPhotoPage, [](TPictrelProc& p) { p.Maximum(17); }},
    {"maximum-64/photo", kPhotoPage, [](TPictrelProc& p) { p.Maximum(64); }},
};

// Motion blur over 2001 pixels at a narrow, a wide and the largest spread
// (INT_MAX: nearly equal weights), along a row, a steep line and a
// diagonal; "-by-weights" sums every pixel's weights one by one, as the
// operation did for every spread before it took transforms (its step
// budget then refused the widest; here it is not weighed).
std::vector<TContentCase> MotionBlurCases() {
  std::vector<TContentCase> cases;
  for (const auto& [name, spread] : {std::pair{"10", 10}, {"100", 100}, {"max", INT_MAX}})
    for (const int angle : {0, 30, 45}) {
      const int sigma = spread;  // a lambda takes a copy, not a binding
      const std::string row =
          std::string("motion-blur-1000-sigma-") + name + "-angle-" + std::to_string(angle);
      cases.push_back(
          {row + "/photo", kPhotoPage, [=](TPictrelProc& p) { p.MotionBlur(angle, 1000, sigma); }});
      cases.push_back({row + "-by-weights/photo", kPhotoPage, [=](TPictrelProc& p) {
                         KQApplyMotionBlur(p.AttachedKQBitmap(), 1000, sigma, nullptr, {}, angle,
                                           TKQMotionWay::kByWeights);
                       }});
    }
  return cases;
}
const std::vector<TContentCase> kMotionBlurCases = MotionBlurCases();

// The page of a kind and size, kept for the next row (one at a time).
TKQBitmap& ContentPage(TPageKind kind, int32_t w, int32_t h) {
  static std::unique_ptr<TKQBitmap> page;
  static int key = -1;
  const int want = kind * 100000 + w;
  if (key == want) return *page;
  page.reset();
  page.reset(kqbench::NewInMemoryBitmap(w, h));
  key = want;
  if (kind == kPhotoPage) {
    kqbench::PaintPhoto(*page, 6);
    return *page;
  }
  if (kind == kFlatGrey) {
    for (int32_t y = 0; y < h; ++y) std::memset(page->GetScanline(y), 201, 3 * size_t(w));
    return *page;
  }
  if (kind == kStripes) {
    // Stripes of 1, 2, 1, 2 ... pixels, the next of seven values each.
    std::vector<uint8_t> row(3 * size_t(w));
    int32_t stripe = 0;
    for (int32_t x = 0, left = 1; x < w; ++x, --left) {
      if (left == 0) left = 1 + (++stripe % 2);
      for (int c = 0; c < 3; ++c) row[3 * size_t(x) + c] = uint8_t(97 + 6 * ((stripe + 2 * c) % 7));
    }
    for (int32_t y = 0; y < h; ++y) std::memcpy(page->GetScanline(y), row.data(), row.size());
    return *page;
  }
  if (kind == kChecker1 || kind == kChecker2) {
    const int32_t side = kind == kChecker1 ? 1 : 2;
    for (int32_t y = 0; y < h; ++y) {
      auto* row = static_cast<uint8_t*>(page->GetScanline(y));
      for (int32_t x = 0; x < w; ++x)
        std::memset(row + 3 * x, (x / side + y / side) % 2 ? 235 : 20, 3);
    }
    return *page;
  }
  std::mt19937 rng(7);
  if (kind == kRandomColours || kind == kEqualDistance || kind == kRandom64 ||
      kind == kRandom200) {
    const uint32_t count = kind == kRandomColours ? 27
                           : kind == kRandom64    ? 64
                           : kind == kRandom200   ? 200
                                                  : 6;
    uint8_t palette[200][3];
    for (uint32_t c = 0; c < count; ++c)
      for (uint32_t k = 0; k < 3; ++k)
        palette[c][k] = kind != kEqualDistance ? static_cast<uint8_t>(rng() & 255)
                        : k == c % 3           ? static_cast<uint8_t>(c % 6 < 3 ? 168 : 88)
                                               : 128;
    for (int32_t y = 0; y < h; ++y) {
      auto* row = static_cast<uint8_t*>(page->GetScanline(y));
      for (int32_t x = 0; x < w; ++x) std::memcpy(row + 3 * x, palette[rng() % count], 3);
    }
    return *page;
  }
  if (kind == kFineGrey || kind == kRampPage) {
    for (int32_t y = 0; y < h; ++y) {
      auto* row = static_cast<uint8_t*>(page->GetScanline(y));
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t noise = rng();
        if (kind == kFineGrey) {
          std::memset(row + 3 * x, 128 + static_cast<int>(noise % 7) - 3, 3);
          continue;
        }
        const auto v = static_cast<uint8_t>(x * 255 / w + y * 128 / h + noise % 9);
        row[3 * x] = v;
        row[3 * x + 1] = static_cast<uint8_t>(v + y);
        row[3 * x + 2] = static_cast<uint8_t>(3 * v + x / 7);
      }
    }
    return *page;
  }
  if (kind == kDrawingPage) {
    // Flat colours without noise, where thousands of window pixels tie:
    // blocks of two colours on the left, stripes 4 pixels wide of 37
    // colours on the right, a flat band below.
    uint8_t palette[37][3];
    for (auto& c : palette)
      for (uint8_t& k : c) k = static_cast<uint8_t>(rng() & 255);
    for (int32_t y = 0; y < h; ++y) {
      auto* row = static_cast<uint8_t*>(page->GetScanline(y));
      for (int32_t x = 0; x < w; ++x) {
        const int c = y > 3 * h / 4 ? 2 : x < w / 2 ? (x / 8 + y / 8) % 2 : x / 4 % 37;
        std::memcpy(row + 3 * x, palette[c], 3);
      }
    }
    return *page;
  }
  std::normal_distribution<double> noise(0.0, kind == kNoisyGrey ? 12.0 : 3.0);
  for (int32_t y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(page->GetScanline(y));
    for (int32_t x = 0; x < w; ++x) {
      double v = 128;
      if (kind == kHalftone) {
        // Dots whose radius follows a slow gradient, as a screened photograph.
        const double r = 3.5 * (0.5 + 0.5 * std::sin(x * 0.002) * std::cos(y * 0.0017));
        const double dx = x % 8 - 3.5, dy = y % 8 - 3.5;
        v = dx * dx + dy * dy <= r * r ? 20 : 235;
      }
      for (int c = 0; c < 3; ++c)
        row[3 * x + c] = static_cast<uint8_t>(std::clamp(v + noise(rng), 0.0, 255.0));
    }
  }
  return *page;
}

int64_t StatusKb(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  int64_t kb = 0;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') kb = std::atoll(line + n + 1);
  std::fclose(f);
  return kb;
}

void BM_Content(benchmark::State& state, const TContentCase* c) {
  TKQPictrelGlobalSettings& s = GlobalSettings();
  const int32_t savedMost = s.ImageProcMaxThreads();
  s.SetImageProcMaxThreads(1);
  const auto w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
  TKQBitmap& page = ContentPage(c->page, w, h);
  double peakMb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TKQBitmap img;
    img.Assign(&page);
    TPictrelProc proc(nullptr);
    proc.SetAutoUndo(false);
    proc.SetAttachedKQBitmap(&img);
    // The peak of the resident memory starts again from here, with the
    // allocator's free memory given back first: memory an operation takes
    // from what an earlier row freed and the allocator kept resident would
    // not raise the resident size, and its row would read no memory at all.
    malloc_trim(0);
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", f);
      std::fclose(f);
    }
    const int64_t before = StatusKb("VmRSS");
    state.ResumeTiming();
    std::string refused;
    try {
      c->op(proc);
    } catch (const EKQException& e) {
      refused = e.what();
    }
    if (!refused.empty()) {
      // A refused row ends here: the timer may not be paused after it.
      proc.SetAttachedKQBitmap(nullptr);
      state.SkipWithError(refused.c_str());
      break;
    }
    state.PauseTiming();
    peakMb = std::max(peakMb, static_cast<double>(StatusKb("VmHWM") - before) / 1024);
    proc.SetAttachedKQBitmap(nullptr);
    state.ResumeTiming();
  }
  s.SetImageProcMaxThreads(savedMost);
  state.counters["peak_MB"] = peakMb;
  state.counters["picture_MB"] = 3.0 * w * h / (1 << 20);
}

// The weighed operations at their defaults and at their dialogs' largest
// values (tests/proc/step_budget_test.cpp checks their predictions on 24 to
// 100 MP): the automatic enhancement page's quality q calls the colour
// equalisation with a copy (q + 3)^2 wide and q / 2 window columns a side.
const TMidCase kWeighed[] = {
    {"soft-shadow-radius-3-offset-3",
     [](TPictrelProc& p) { p.AddSoftShadow(3, 3, 3, true, 0, 100); }},
    {"soft-shadow-radius-100-offset-30",
     [](TPictrelProc& p) { p.AddSoftShadow(100, 30, 30, true, 0, 100); }},
    {"soft-shadow-in-place-radius-3",
     [](TPictrelProc& p) { p.AddSoftShadow(3, 3, 3, false, 0, 100); }},
    {"soft-shadow-in-place-radius-100",
     [](TPictrelProc& p) { p.AddSoftShadow(100, 30, 30, false, 0, 100); }},
    {"inner-shadow-radius-3-offset-3", [](TPictrelProc& p) { p.AddInnerShadow(3, 3, 3, 0); }},
    {"inner-shadow-radius-100-offset-30",
     [](TPictrelProc& p) { p.AddInnerShadow(100, 30, 30, 0); }},
    {"auto-enhance-quality-5", [](TPictrelProc& p) { p.AutoRiredAdhance1(64, 20, 25, 2); }},
    {"auto-enhance-quality-10", [](TPictrelProc& p) { p.AutoRiredAdhance1(169, 20, 25, 5); }},
    {"retinex-3-scales", [](TPictrelProc& p) { p.AutoRiredAdhance2(3, 2, 2.0, 240, false); }},
    {"retinex-3-scales-luminance",
     [](TPictrelProc& p) { p.AutoRiredAdhance2(3, 0, 1.5, 240, true); }},
    {"skew-full-size-0.1-over-20", [](TPictrelProc& p) { p.SkewDetection(0, 20, 0.1, true); }},
    {"skew-reduced-1000-0.1-over-20",
     [](TPictrelProc& p) { p.SkewDetection(1000, 20, 0.1, true); }},
    {"auto-enhance-quality-10-copy-alone",
     [](TPictrelProc& p) { p.AutoRiredAdhance1(169, 20, 25, 0); }},
    {"fine-skew-0.1-over-2", [](TPictrelProc& p) { p.SkewDetectionFine(0, 0.1, 2, false); }},
    {"fine-skew-finest-over-2(refused)",
     [](TPictrelProc& p) { p.SkewDetectionFine(3, 1e-9, 2, false); }},
    {"fine-skew-whole-page-0.1-over-1",
     [](TPictrelProc& p) { p.SkewDetectionFine(0, 0.1, 1, true); }},
};

// The page of the photograph, with an alpha channel opaque in the middle
// and fading over 255 pixels at the sides, and lines of dark text.
TKQBitmap& Page() {
  static std::unique_ptr<TKQBitmap> page = [] {
    std::unique_ptr<TKQBitmap> b(kqbench::NewInMemoryBitmap(kPhotoW, kPhotoH));
    kqbench::PaintPhoto(*b, 6);
    TKQBitmap* alpha = b->AlphaChannel();
    for (int32_t y = 0; y < kPhotoH; ++y) {
      auto* row = static_cast<uint8_t*>(b->GetScanline(y));
      auto* al = static_cast<uint8_t*>(alpha->GetScanline(y));
      for (int32_t x = 0; x < kPhotoW; ++x) {
        if ((y / 40) % 3 == 0 && (x / 30) % 5 != 4)
          row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = 0;
        al[x] = static_cast<uint8_t>(std::min({x, y, kPhotoW - 1 - x, kPhotoH - 1 - y, 255}));
      }
    }
    return b;
  }();
  return *page;
}

void BM_MidRange(benchmark::State& state, const TMidCase* c) {
  TKQPictrelGlobalSettings& s = GlobalSettings();
  const int32_t savedMost = s.ImageProcMaxThreads();
  s.SetImageProcMaxThreads(1);
  TKQBitmap& page = Page();
  for (auto _ : state) {
    state.PauseTiming();
    TKQBitmap img;
    if (c->picture)
      c->picture(img);
    else
      img.Assign(&page);
    TPictrelProc proc(nullptr);
    proc.SetAutoUndo(false);
    proc.SetAttachedKQBitmap(&img);
    state.ResumeTiming();
    try {
      c->op(proc);
    } catch (const EKQException&) {
      state.counters["refused"] = 1;
    }
    state.PauseTiming();
    proc.SetAttachedKQBitmap(nullptr);
    state.ResumeTiming();
  }
  s.SetImageProcMaxThreads(savedMost);
}

// A weighed operation: its time, and the steps it predicted (the budget's
// hook sees them and lets the budget decide).
void BM_Weighed(benchmark::State& state, const TMidCase* c) {
  TKQPictrelGlobalSettings& s = GlobalSettings();
  const int32_t savedMost = s.ImageProcMaxThreads();
  s.SetImageProcMaxThreads(1);
  TKQBitmap& page = Page();
  // A prediction made again at once (a worker checking what its caller
  // checked) is counted once.
  int64_t steps = 0, last = -1;
  KQSetStepBudgetHook([&](int64_t Steps, int64_t Budget) {
    if (Steps != last) steps += Steps;
    last = Steps;
    return Steps >= 0 && Steps <= Budget;
  });
  for (auto _ : state) {
    state.PauseTiming();
    TKQBitmap img;
    img.Assign(&page);
    TPictrelProc proc(nullptr);
    proc.SetAutoUndo(false);
    proc.SetAttachedKQBitmap(&img);
    state.ResumeTiming();
    try {
      c->op(proc);
    } catch (const EKQException& e) {
      state.SkipWithError(e.what());
    }
    state.PauseTiming();
    proc.SetAttachedKQBitmap(nullptr);
    state.ResumeTiming();
  }
  KQSetStepBudgetHook(nullptr);
  s.SetImageProcMaxThreads(savedMost);
  state.counters["steps"] = static_cast<double>(steps);
  state.counters["ns_per_step"] = benchmark::Counter(
      static_cast<double>(steps) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

const bool kRegistered = [] {
  for (const TMidCase& c : kCases)
    benchmark::RegisterBenchmark((std::string("MidRange/") + c.name).c_str(), BM_MidRange, &c)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->MeasureProcessCPUTime();
  const auto content = [](const TContentCase& c) {
    for (auto [w, h] : {std::pair{4000, 3000}, std::pair{8000, 6000}})
      benchmark::RegisterBenchmark((std::string("Content/") + c.name).c_str(), BM_Content, &c)
          ->Args({w, h})
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1)
          ->MeasureProcessCPUTime();
  };
  for (const TContentCase& c : kContent) content(c);
  for (const TContentCase& c : kMotionBlurCases) content(c);
  for (const TMidCase& c : kWeighed)
    benchmark::RegisterBenchmark((std::string("Weighed/") + c.name).c_str(), BM_Weighed, &c)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->MeasureProcessCPUTime();
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
