// Canvas size, resampling and rotation on strips and portrait pages: each
// gives the size asked for (or the one its rule makes), keeps the pixels it
// should, and holds no more than the old image and the new one at once
// (measured in a bounded child).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <string>

#include "base/numeric.h"
#include "core/bitmap.h"
#include "proc/pictrel_proc.h"
#include "support/bounded_child.h"

namespace {

// The source's pixel at (x, y): every pixel of a row differs from its
// neighbours, and so does every row.
TRGB Pat(int64_t x, int64_t y) {
  return TRGB{static_cast<uint8_t>(x * 7 + y * 3), static_cast<uint8_t>(x ^ (y >> 2)),
              static_cast<uint8_t>(y * 5 + 1)};
}

void Source(TKQBitmap& b, int32_t w, int32_t h) {
  b.Allocate(w, h, kq24RGB);
  for (int32_t y = 0; y < h; ++y) {
    auto* row = static_cast<TRGB*>(b.GetScanline(y));
    for (int32_t x = 0; x < w; ++x) row[x] = Pat(x, y);
  }
}

// Every pixel of the result against Want(x, y); false at the first that
// differs.
bool EveryPixel(TKQBitmap& b, const std::function<TRGB(int32_t, int32_t)>& Want) {
  for (int32_t y = 0; y < b.Height(); ++y) {
    const auto* row = static_cast<const TRGB*>(b.GetScanline(y));
    for (int32_t x = 0; x < b.Width(); ++x) {
      const TRGB want = Want(x, y);
      if (row[x].r != want.r || row[x].g != want.g || row[x].b != want.b) return false;
    }
  }
  return true;
}

constexpr TRGB kBlack{0, 0, 0};

// The crop rule of RotateAndCrop: the first (c, g), c-major, whose turned
// box is within a pixel of the old frame; (0, 0) when none is.
void CropRule(int32_t W0, int32_t H0, double Angle, int32_t& c, int32_t& g) {
  const double t = std::fabs(Angle) * std::numbers::pi / 180, ct = std::cos(t), st = std::sin(t);
  const int64_t D = Trunc(std::sqrt(double(W0) * W0 + double(H0) * H0));
  for (c = 1; c <= D; ++c)
    for (g = 1; g <= D; ++g)
      if (std::llabs(Trunc(c * ct + g * st) - W0) <= 1 &&
          std::llabs(Trunc(g * ct + c * st) - H0) <= 1)
        return;
  c = g = 0;
}

// The size the smooth rotation makes of W x H.
void TurnedSize(int32_t W, int32_t H, double Angle, int32_t& w, int32_t& h) {
  const double t = Angle * std::numbers::pi / 180;
  w = static_cast<int32_t>(
      std::nearbyint(std::fabs(std::cos(t)) * (W - 1) + std::fabs(std::sin(t)) * (H - 1)));
  h = static_cast<int32_t>(
      std::nearbyint(std::fabs(std::sin(t)) * (W - 1) + std::fabs(std::cos(t)) * (H - 1)));
}

// RotateAndCrop's result: cut by the rule, or left as turned when no
// rectangle qualifies.
void RotatedAndCropped(int32_t W0, int32_t H0, double Angle, int32_t& w, int32_t& h) {
  CropRule(W0, H0, Angle, w, h);
  if (w == 0) TurnedSize(W0, H0, Angle, w, h);
}

struct TShapeCase {
  const char* name;
  int32_t w, h;  // the source
  std::function<void(TPictrelProc&)> op;
  std::function<void(int32_t& w, int32_t& h)> size;  // the result's
  // The pixels the result must hold (nullptr: the size and the memory only).
  std::function<TRGB(int32_t x, int32_t y)> pixel;
  // RotateAndCrop: the angle its turned image (held before the crop) is
  // made with.
  double turn = 0;
};

const TShapeCase kCases[] = {
    // Grown across, cut down: a width larger than the height it had would
    // be past the image limits if it were set first.
    {"ImageResize of a 100 x 40000 strip to 30000 x 100", 100, 40000,
     [](TPictrelProc& p) { p.ImageResize(30000, 100); },
     [](int32_t& w, int32_t& h) { w = 30000, h = 100; },
     [](int32_t x, int32_t y) { return x < 100 ? Pat(x, y) : kBlack; }},
    {"ImageResize of a 400 x 12000 strip to 12000 x 400, centred", 400, 12000,
     [](TPictrelProc& p) { p.ImageResize(12000, 400, kqhCenter, kqvCenter); },
     [](int32_t& w, int32_t& h) { w = 12000, h = 400; },
     [](int32_t x, int32_t y) { return x >= 5800 && x < 6200 ? Pat(x - 5800, y + 5800) : kBlack; }},
    {"ImageResize of an A5 page turned across, right and bottom", 1748, 2480,
     [](TPictrelProc& p) { p.ImageResize(2480, 1748, kqhRight, kqvBottom); },
     [](int32_t& w, int32_t& h) { w = 2480, h = 1748; },
     [](int32_t x, int32_t y) { return x >= 732 ? Pat(x - 732, y + 732) : kBlack; }},
    {"Resample of a 70 x 12000 strip to four times its size", 70, 12000,
     [](TPictrelProc& p) { p.Resample(280, 48000, rfNone, false); },
     [](int32_t& w, int32_t& h) { w = 280, h = 48000; },
     [](int32_t x, int32_t y) { return Pat(x / 4, y / 4); }},
    {"Resample of an A5 page at 300 dpi to twice its size", 1748, 2480,
     [](TPictrelProc& p) { p.Resample(3496, 4960, rfNone, false); },
     [](int32_t& w, int32_t& h) { w = 3496, h = 4960; },
     [](int32_t x, int32_t y) { return Pat(x / 2, y / 2); }},
    // Read where it is: a copy of the page would be a third picture, and
    // the largest of them here.
    {"The bitmap's own Resample of a 3200 x 3200 page to a quarter of its sides", 3200, 3200,
     [](TPictrelProc& p) { p.AttachedKQBitmap()->Resample(800, 800, rfNone, false); },
     [](int32_t& w, int32_t& h) { w = 800, h = 800; },
     [](int32_t x, int32_t y) { return Pat(x * 4, y * 4); }},
    {"Rotate of a 400 x 8000 strip by 90", 400, 8000,
     [](TPictrelProc& p) { p.Rotate(90, kqrBilinear); },
     [](int32_t& w, int32_t& h) { w = 8000, h = 400; },
     [](int32_t x, int32_t y) { return Pat(399 - y, x); }},
    {"Rotate of an A4 page by 10", 2480, 3508, [](TPictrelProc& p) { p.Rotate(10, kqrBilinear); },
     [](int32_t& w, int32_t& h) { TurnedSize(2480, 3508, 10, w, h); }, nullptr},
    // At 45 degrees every turned box is square, so no upright rectangle
    // turns into the strip's frame: the rule keeps the whole turned image
    // (and so it does past 180 degrees, where its sums are negative).
    {"RotateAndCrop of a 1 x 4000 strip by 45", 1, 4000,
     [](TPictrelProc& p) { p.RotateAndCrop(45); },
     [](int32_t& w, int32_t& h) { RotatedAndCropped(1, 4000, 45, w, h); }, nullptr, 45},
    {"RotateAndCrop of an A4 page by 10", 2480, 3508, [](TPictrelProc& p) { p.RotateAndCrop(10); },
     [](int32_t& w, int32_t& h) { RotatedAndCropped(2480, 3508, 10, w, h); }, nullptr, 10},
    {"RotateAndCrop of a 400 x 3000 strip by -3", 400, 3000,
     [](TPictrelProc& p) { p.RotateAndCrop(-3); },
     [](int32_t& w, int32_t& h) { RotatedAndCropped(400, 3000, -3, w, h); }, nullptr, -3},
    {"RotateAndCrop of a 400 x 3000 strip by 200", 400, 3000,
     [](TPictrelProc& p) { p.RotateAndCrop(200); },
     [](int32_t& w, int32_t& h) { RotatedAndCropped(400, 3000, 200, w, h); }, nullptr, 200},
};

TEST(GeometryShapes, SizePixelsAndPeakOnStripsAndPortraitPages) {
  for (const TShapeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    int32_t w = 0, h = 0;
    c.size(w, h);
    ASSERT_GT(w, 0);
    ASSERT_GT(h, 0);
    const int64_t source = int64_t{c.w} * c.h * 3;
    int64_t result = int64_t{w} * h * 3;
    if (c.turn != 0) {
      int32_t tw, th;
      TurnedSize(c.w, c.h, c.turn, tw, th);
      result = std::max(result, int64_t{tw} * th * 3);
    }
    const kqtest::TChildOutcome o = kqtest::RunBoundedChild(
        [&c, w, h] {
          TKQBitmap img;
          Source(img, c.w, c.h);
          TPictrelProc proc(nullptr);
          proc.SetAttachedKQBitmap(&img);
          c.op(proc);
          proc.SetAttachedKQBitmap(nullptr);
          if (img.Width() != w || img.Height() != h) return 1;
          if (c.pixel && !EveryPixel(img, c.pixel)) return 2;
          return 0;
        },
        60, int64_t(3) << 30);
    EXPECT_TRUE(o.Finished) << o.Describe();
    EXPECT_EQ(o.Code, 0) << o.Describe() << " (1: size, 2: pixels) want " << w << " x " << h;
    // The old image and the new one, with room for the sanitizer's shadow
    // and the allocator's own (a third image, as a copy of the result,
    // is well past it).
    if (kqtest::PeakFollowsTheHeap())
      EXPECT_LE(o.PeakGrowthBytes, (source + result) * 5 / 4 + (int64_t(16) << 20)) << o.Describe();
  }
}

}  // namespace
