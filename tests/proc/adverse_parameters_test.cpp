// Operations called with the values a careless or hostile caller passes:
// each case runs in a child process under a 10 s alarm and a memory cap
// (tests/support/bounded_child.h), and must end in time with the image
// unchanged (a refused call) or with the operation's own result.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "convert/pictrel_proc.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "proc/median_filter.h"
#include "proc_test_support.h"
#include "support/bounded_child.h"

using namespace proctest;

namespace {

constexpr int64_t kCap = int64_t(2) << 30;

// A w x h kq24RGB picture with something in every channel.
void Picture(TKQBitmap& b, int32_t w, int32_t h) {
  b.Allocate(w, h, kq24RGB);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      b.SetPixelRGB24(x, y, RGB(uint8_t(x * 7 + y), uint8_t(x ^ y), uint8_t(200 - y * 3)));
}

// Size, format, pixels and alpha alike.
bool Same(TKQBitmap& a, TKQBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat() ||
      a.HasAlphaChannel() != b.HasAlphaChannel())
    return false;
  const size_t n = static_cast<size_t>((int64_t{a.Width()} * a.BitCount() + 7) / 8);
  for (int32_t y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.GetScanline(y), b.GetScanline(y), n) != 0) return false;
  return !a.HasAlphaChannel() || Same(*a.AlphaChannel(), *b.AlphaChannel());
}

// Runs Op on a processing component attached to a w x h picture; the case
// holds when Check accepts the picture afterwards (given a copy of it from
// before).
int OnPicture(int32_t w, int32_t h, const std::function<void(TPictrelProc&)>& Op,
              const std::function<bool(TKQBitmap& After, TKQBitmap& Before)>& Check) {
  TKQBitmap img, before;
  Picture(img, w, h);
  before.Assign(&img);
  TPictrelProc proc(nullptr);
  proc.SetAttachedKQBitmap(&img);
  Op(proc);
  return Check(img, before) ? 0 : 1;
}

bool Unchanged(TKQBitmap& After, TKQBitmap& Before) {
  return Same(After, Before);
}
bool SizeKept(TKQBitmap& After, TKQBitmap& Before) {
  return After.Width() == Before.Width() && After.Height() == Before.Height();
}

// A fully selected w x h mask of the given depth.
void FullMask(TKQMask& m, int32_t w, int32_t h, int32_t bits) {
  m.AllocateBits(w, h, bits);
  m.SetRectangle(0, 0, w - 1, h - 1, bits == 1 ? 1 : 255);
}

struct TCase {
  const char* name;
  std::function<int()> body;
};

const std::vector<TCase>& Cases() {
  static const std::vector<TCase> cases = {
      {"soft shadow grown by a radius of 1e6",
       [] {
         return OnPicture(32, 32, [](TPictrelProc& p) { p.AddSoftShadow(1e6, 2, 2, true, 0, 100); },
                          Unchanged);
       }},
      {"soft shadow grown by offsets of 1e9",
       [] {
         return OnPicture(
             32, 32, [](TPictrelProc& p) { p.AddSoftShadow(3, 1000000000, -1000000000, true, 0, 50); },
             Unchanged);
       }},
      {"soft shadow in place with offsets of 1e9 and a radius of 1e6",
       [] {
         return OnPicture(
             32, 32,
             [](TPictrelProc& p) { p.AddSoftShadow(1e6, INT_MAX, INT_MIN, false, 0, 100); },
             SizeKept);
       }},
      {"inner shadow with a radius of 1e6",
       [] {
         return OnPicture(32, 32, [](TPictrelProc& p) { p.AddInnerShadow(1e6, 1, 1, 0); },
                          Unchanged);
       }},
      {"inner shadow with offsets of 1e9",
       [] {
         return OnPicture(32, 32,
                          [](TPictrelProc& p) { p.AddInnerShadow(2, 1000000000, 1000000000, 0); },
                          Unchanged);
       }},
      {"skew detection resampled to a width of 1e6",
       [] {
         double angle = 1;
         const int r = OnPicture(
             64, 64, [&](TPictrelProc& p) { angle = p.SkewDetection(1000000, 20, 0.1, true); },
             Unchanged);
         return r == 0 && angle == 0 ? 0 : 1;
       }},
      {"fine skew detection in steps of 1e-9 degrees",
       [] {
         return OnPicture(64, 64, [](TPictrelProc& p) { p.SkewDetectionFine(0, 1e-9, 2, true); },
                          Unchanged);
       }},
      {"fine skew detection over a range of INT_MAX degrees",
       [] {
         return OnPicture(64, 64,
                          [](TPictrelProc& p) { p.SkewDetectionFine(0, 5, INT_MAX, true); },
                          Unchanged);
       }},
      {"pen marker 2e9 pixels wide",
       [] {
         // The dab as its points are defined, for radii up to 100 (far past
         // the 24 x 24 image's diagonal): points clamp onto the image, and
         // the tolerance of 255 paints every point reached.
         return OnPicture(
             24, 24, [](TPictrelProc& p) { p.PaintPenMarker(5, 7, 2000000000, 0xFF, 0, 255); },
             [](TKQBitmap& After, TKQBitmap& Before) {
               const TRGB red = RGB(255, 0, 0);
               TKQBitmap want;
               want.Assign(&Before);
               want.SetPixelRGB24(5, 7, red);
               for (int r = 1; r <= 100; ++r) {
                 const int n = 2 * static_cast<int>(std::nearbyint(2 * M_PI * r));
                 for (int k = 0; k < n; ++k) {
                   const double a = k * 2 * M_PI / n;
                   const int px = std::clamp(static_cast<int>(std::nearbyint(r * std::cos(a) + 5)), 0, 23);
                   const int py = std::clamp(static_cast<int>(std::nearbyint(r * std::sin(a) + 7)), 0, 23);
                   want.SetPixelRGB24(px, py, red);
                 }
               }
               return Same(After, want);
             });
       }},
      {"retinex over 1e9 scales",
       [] {
         return OnPicture(
             32, 32, [](TPictrelProc& p) { p.AutoRiredAdhance2(1000000000, 2, 2.0, 240, false); },
             Unchanged);
       }},
      {"colour equalisation comparing every pixel of 512 x 512",
       [] {
         return OnPicture(512, 512,
                          [](TPictrelProc& p) { p.AutoRiredAdhance1(INT_MAX, 10, 50, INT_MAX); },
                          Unchanged);
       }},
      {"resampling to 1e6 x 1e6",
       [] {
         return OnPicture(16, 16,
                          [](TPictrelProc& p) { p.Resample(1000000, 1000000, rfFastLinear, false); },
                          Unchanged);
       }},
      {"canvas grown to 1e6 x 1e6",
       [] {
         return OnPicture(16, 16, [](TPictrelProc& p) { p.ImageResize(1000000, 1000000); },
                          Unchanged);
       }},
      {"filters over windows of INT_MAX pixels",
       [] {
         // A window wider than the image costs what one spanning it does.
         return OnPicture(
             48, 48,
             [](TPictrelProc& p) {
               p.MedianFilter(INT_MAX, INT_MAX, 0, 0, 1, 50, mfMedianFilter);
               p.Maximum(INT_MAX);
               p.Opening(INT_MAX);
               p.WallisFilter(INT_MAX, INT_MAX, 128, 40, 50, 50, 100, false);
               p.Sharpen(100, INT_MAX);
               p.Blur(1e9);
               p.UnsharpMask(1e9, 1e9, 0);
               p.ConvertToBWLocalThreshold(INT_MAX, kqtMean, 0);
             },
             SizeKept);
       }},
      {"rotation by 1e300 degrees",
       [] {
         return OnPicture(32, 32, [](TPictrelProc& p) { p.Rotate(1e300, kqrNone); },
                          [](TKQBitmap& After, TKQBitmap&) { return !After.IsEmpty(); });
       }},
      {"mask ellipses of sizes -1 to 1",
       [] {
         for (int32_t w = -1; w <= 1; ++w)
           for (int32_t h = -1; h <= 1; ++h) {
             TKQMask m;
             m.AllocateBits(11, 11, 8);
             m.SetEllipse(5, 5, w, h, 255);
             if (m.GetPixel(5, 5) != 255 || m.GetPixel(4, 5) != 0) return 1;
           }
         return 0;
       }},
      {"mask resized to nothing",
       [] {
         TKQMask m;
         FullMask(m, 20, 10, 1);
         m.Resize(0, 10);
         if (!m.IsEmpty() || m.Width() != 0) return 1;
         m.SetRectangle(0, 0, 5, 5, 1);
         m.SyncRect();
         m.SyncFull();
         int32_t ox = 3, oy = 3;
         m.TranslateBitmap(ox, oy, true);
         m.Negative(1);
         m.Resize(8, 8);
         m.SetPixel(2, 2, 1);
         return m.GetPixel(2, 2) != 0 ? 0 : 1;
       }},
      {"selections shown at x16 on an 800 x 600 canvas",
       [] {
         // A 2000 x 1500 selection zoomed to 32000 x 24000, its middle on
         // the canvas: everything visible is inside it.
         for (int32_t bits : {1, 8}) {
           TKQMask m;
           FullMask(m, 2000, 1500, bits);
           TBitmap bmp;
           bmp.SetPixelFormat(pf24bit);
           bmp.SetSize(800, 600);
           TCanvas canvas(&bmp);
           canvas.Brush()->Color = 0xFFFFFF;
           canvas.FillRect(TRect{0, 0, 800, 600});
           const int32_t x = -15600, y = -11700, dx = 32000, dy = 24000;
           if (bits == 1) {
             m.InvertCanvas(&canvas, x, y, dx, dy, 0, 0, 2000, 1500);
             if (canvas.Pixels(400, 300) != 0) return 1;
           }
           m.DrawOutline(&canvas, x, y, dx, dy, 0, 0, 2000, 1500, 0, 0xFF, 0xFF00, nullptr);
           m.DrawOuter(&bmp, x, y, dx, dy, 0, 0, 2000, 1500, -1, 0);
           // Inside the selection, far from its border: no outline, no tint.
           if (canvas.Pixels(400, 300) != (bits == 1 ? 0 : 0xFFFFFF)) return 2;
         }
         return 0;
       }},
  };
  return cases;
}

TEST(AdverseParameters, EachEndsInTimeWithTheImageUnchangedOrItsResult) {
  for (const TCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const kqtest::TChildOutcome o = kqtest::RunBoundedChild(c.body, 10, kCap);
    EXPECT_TRUE(o.Finished) << o.Describe();
    EXPECT_EQ(o.Code, 0) << o.Describe();
    EXPECT_LE(o.PeakGrowthBytes, kCap) << o.Describe();
  }
}

}  // namespace
