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

#include "core/bitmap.h"
#include "core/defs.h"
#include "core/mask.h"
#include "core/resource_limits.h"
#include "core/streams.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "proc/blur.h"
#include "proc/median_filter.h"
#include "proc/pictrel_proc.h"
#include "proc/shadows.h"
#include "proc/skew.h"
#include "proc_test_support.h"
#include "support/bounded_child.h"
#include "support/files.h"
#include "support/hook_scope.h"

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

void OnPictureDo(TKQBitmap& b, const std::function<void(TPictrelProc&)>& Op) {
  TPictrelProc proc(nullptr);
  proc.SetAttachedKQBitmap(&b);
  Op(proc);
}

bool Unchanged(TKQBitmap& After, TKQBitmap& Before) {
  return Same(After, Before);
}

// Op refused aloud: it raises its refusal and leaves the picture (and the
// finish notification) alone.
std::function<void(TPictrelProc&)> Refused(const std::function<void(TPictrelProc&)>& Op,
                                           int* Outcome) {
  return [Op, Outcome](TPictrelProc& p) {
    bool finished = false;
    p.OnFinishWork = [&](TObject*) { finished = true; };
    *Outcome = 1;
    try {
      Op(p);
    } catch (const EKQException& e) {
      if (std::string(e.what()).find(" refused: ") != std::string::npos) *Outcome = 0;
    }
    p.OnFinishWork = nullptr;
    if (finished) *Outcome = 2;
  };
}

int RefusedOnPicture(int32_t w, int32_t h, const std::function<void(TPictrelProc&)>& Op) {
  int outcome = 1;
  const int r = OnPicture(w, h, Refused(Op, &outcome), Unchanged);
  return r != 0 ? 10 + r : outcome;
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
         return RefusedOnPicture(32, 32,
                                 [](TPictrelProc& p) { p.AddSoftShadow(1e6, 2, 2, true, 0, 100); });
       }},
      {"soft shadow grown by offsets of 1e9",
       [] {
         return RefusedOnPicture(32, 32, [](TPictrelProc& p) {
           p.AddSoftShadow(3, 1000000000, -1000000000, true, 0, 50);
         });
       }},
      {"soft shadow in place with offsets of 1e9 and a radius of 1e6",
       [] {
         return OnPicture(
             32, 32, [](TPictrelProc& p) { p.AddSoftShadow(1e6, INT_MAX, INT_MIN, false, 0, 100); },
             SizeKept);
       }},
      {"inner shadow with a radius of 1e6",
       [] {
         return OnPicture(
             32, 32, [](TPictrelProc& p) { p.AddInnerShadow(1e6, 1, 1, 0); }, SizeKept);
       }},
      {"inner shadow with offsets of 1e9",
       [] {
         // The shadow moves off the picture: all of it is transparent to
         // the shadow, which brings in black by 255/256.
         return OnPicture(
             32, 32, [](TPictrelProc& p) { p.AddInnerShadow(2, 1000000000, 1000000000, 0); },
             [](TKQBitmap& After, TKQBitmap& Before) {
               for (int32_t y = 0; y < 32; ++y) {
                 const auto* a = static_cast<const uint8_t*>(After.GetScanline(y));
                 const auto* b = static_cast<const uint8_t*>(Before.GetScanline(y));
                 for (int32_t i = 0; i < 3 * 32; ++i)
                   if (a[i] != b[i] - (b[i] * 255 + 255) / 256) return false;
               }
               return true;
             });
       }},
      {"skew detection resampled to a width of 1e6",
       [] {
         // Refused: no angle at all, not 0.
         double angle = 1;
         const int r = RefusedOnPicture(
             64, 64, [&](TPictrelProc& p) { angle = p.SkewDetection(1000000, 20, 0.1, true); });
         return r == 0 && angle == 1 ? 0 : 1 + r;
       }},
      {"fine skew detection in steps of 1e-9 degrees",
       [] {
         return RefusedOnPicture(64, 64,
                                 [](TPictrelProc& p) { p.SkewDetectionFine(0, 1e-9, 2, true); });
       }},
      {"fine skew detection over a range of INT_MAX degrees",
       [] {
         return OnPicture(
             64, 64, [](TPictrelProc& p) { p.SkewDetectionFine(0, 5, INT_MAX, true); }, Unchanged);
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
                   const int px =
                       std::clamp(static_cast<int>(std::nearbyint(r * std::cos(a) + 5)), 0, 23);
                   const int py =
                       std::clamp(static_cast<int>(std::nearbyint(r * std::sin(a) + 7)), 0, 23);
                   want.SetPixelRGB24(px, py, red);
                 }
               }
               return Same(After, want);
             });
       }},
      {"retinex over 1e9 scales",
       [] {
         return RefusedOnPicture(
             32, 32, [](TPictrelProc& p) { p.AutoRiredAdhance2(1000000000, 2, 2.0, 240, false); });
       }},
      {"colour equalisation comparing every pixel of 512 x 512",
       [] {
         return RefusedOnPicture(
             512, 512, [](TPictrelProc& p) { p.AutoRiredAdhance1(INT_MAX, 10, 50, INT_MAX); });
       }},
      {"resampling to 1e6 x 1e6",
       [] {
         return RefusedOnPicture(
             16, 16, [](TPictrelProc& p) { p.Resample(1000000, 1000000, rfFastLinear, false); });
       }},
      {"canvas grown to 1e6 x 1e6",
       [] {
         return RefusedOnPicture(16, 16, [](TPictrelProc& p) { p.ImageResize(1000000, 1000000); });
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
         return OnPicture(
             32, 32, [](TPictrelProc& p) { p.Rotate(1e300, kqrNone); },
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

// ------------------------------------------------ the middle of the range

// A 4000 x 3000 page (a scan at 300 dpi of a small page) with an alpha
// channel that is opaque in the middle and fades at the sides, filled by
// rows.
void ScanPage(TKQBitmap& b) {
  constexpr int32_t w = 4000, h = 3000;
  b.Allocate(w, h, kq24RGB);
  TKQBitmap* alpha = b.AlphaChannel();
  for (int32_t y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(b.GetScanline(y));
    auto* al = static_cast<uint8_t*>(alpha->GetScanline(y));
    for (int32_t x = 0; x < w; ++x) {
      row[3 * x] = uint8_t(x * 7 + y);
      row[3 * x + 1] = uint8_t(x ^ y);
      row[3 * x + 2] = (y / 40) % 3 == 0 ? 0 : 255;  // lines of text, for the skew search
      al[x] = uint8_t(std::min({x, y, w - 1 - x, h - 1 - y, 255}));
    }
  }
}

enum TBudget { kWithin, kBeyond };

struct TMidCase {
  const char* name;
  TBudget budget;
  std::function<void(TPictrelProc&)> op;
};

// Parameters in the middle of their range, and the ones just inside what an
// operation may take. Each operation must weigh its work before it starts:
// the budget's hook records what it asks for and refuses it, so the test
// checks the count against the page's budget and not the time (which
// bench/mid_range.cpp measures without the hook); the operation must raise
// its refusal and the picture must stay as it was.
const std::vector<TMidCase>& MidCases() {
  static const std::vector<TMidCase> cases = {
      {"inner shadow with a radius of 6000", kWithin,
       [](TPictrelProc& p) { p.AddInnerShadow(6000, 3, -2, 0); }},
      {"inner shadow with a radius of 6000 and offsets of 1e6", kWithin,
       [](TPictrelProc& p) { p.AddInnerShadow(6000, 1000000, 1000000, 0); }},
      {"soft shadow grown by a radius of 3000", kWithin,
       [](TPictrelProc& p) { p.AddSoftShadow(3000, 4, 4, true, 0, 60); }},
      {"soft shadow in place with a radius of 3000", kWithin,
       [](TPictrelProc& p) { p.AddSoftShadow(3000, 4, 4, false, 0, 60); }},
      {"fine skew detection in steps of 1e-9 degrees", kBeyond,
       [](TPictrelProc& p) { p.SkewDetectionFine(0, 1e-9, 2, false); }},
      {"fine skew detection of the full page in steps of 1e-9 degrees", kBeyond,
       [](TPictrelProc& p) { p.SkewDetectionFine(0, 1e-9, 2, true); }},
      {"fine skew detection over a whole turn", kBeyond,
       [](TPictrelProc& p) { p.SkewDetectionFine(0, 1e-9, 360, false); }},
      {"retinex over 1000 scales", kBeyond,
       [](TPictrelProc& p) { p.AutoRiredAdhance2(1000, 2, 2.0, 240, false); }},
      {"retinex over 1000 scales that are all alike", kWithin,
       [](TPictrelProc& p) { p.AutoRiredAdhance2(1000, 2, 2.0, 0, false); }},
      {"retinex over 4 scales", kWithin,
       [](TPictrelProc& p) { p.AutoRiredAdhance2(4, 2, 2.0, 240, false); }},
      {"skew detection at full size, 0.1 degrees over 20", kWithin,
       [](TPictrelProc& p) { p.SkewDetection(0, 20, 0.1, true); }},
      {"skew detection at full size, 0.1 degrees over 180", kWithin,
       [](TPictrelProc& p) { p.SkewDetection(0, 180, 0.1, true); }},
      {"skew detection resampled to a width of 12000", kBeyond,
       [](TPictrelProc& p) { p.SkewDetection(12000, 20, 0.1, true); }},
      {"colour equalisation on a copy 128 wide", kWithin,
       [](TPictrelProc& p) { p.AutoRiredAdhance1(128, 10, 50, 4); }},
      {"colour equalisation on a copy 1000 wide", kBeyond,
       [](TPictrelProc& p) { p.AutoRiredAdhance1(1000, 10, 50, 4); }},
  };
  return cases;
}

TEST(AdverseParameters, MidRangeOnAScanSizedPageIsWeighedBeforeItStarts) {
  TKQBitmap page;  // made once: each child has it from the fork
  ScanPage(page);
  for (const TMidCase& c : MidCases()) {
    SCOPED_TRACE(c.name);
    const kqtest::TChildOutcome o = kqtest::RunBoundedChild(
        [&c, &page] {
          TKQBitmap img;
          img.Assign(&page);
          const int64_t tempBefore = kqtest::FolderDiskBytes(KQTempFolder());
          int64_t asked = -2, budget = 0;
          kqtest::THookScope stepBudget(KQSetStepBudgetHook, [&](int64_t Steps, int64_t Budget) {
            asked = std::max(asked, Steps < 0 ? INT64_MAX : Steps);
            budget = Budget;
            return false;
          });
          TPictrelProc proc(nullptr);
          proc.SetAttachedKQBitmap(&img);
          bool raised = false;
          try {
            c.op(proc);
          } catch (const EKQException&) {
            raised = true;
          }
          stepBudget.Restore();
          if (asked == -2) return 2;  // did the work without weighing it
          if ((asked <= budget) != (c.budget == kWithin)) return 3;
          if (!Same(img, page)) return 4;
          if (!raised) return 6;
          if (kqtest::FolderDiskBytes(KQTempFolder()) - tempBefore >= int64_t(1) << 30) return 5;
          return 0;
        },
        10, kCap);
    EXPECT_TRUE(o.Finished) << o.Describe();
    EXPECT_EQ(o.Code, 0) << o.Describe();
    EXPECT_LE(o.PeakGrowthBytes, kCap) << o.Describe();
  }
}

// The inner shadow as it is defined: the alpha padded by the whole margin,
// blurred, moved, and the colour brought in where it is transparent.
void InnerShadowByDefinition(TKQBitmap& b, double radius, int32_t dx, int32_t dy, TRGB color) {
  const int32_t w = b.Width(), h = b.Height();
  const int32_t m = KQSoftShadowMargin(radius, dx, dy), half = m / 2;
  TKQBitmap copy(w + m, h + m, kq8g);
  copy.Fill(0);
  (void)b.AlphaChannel()->CopyRectTo(&copy, 0, 0, half, half, w, h);
  KQApplyBlur(&copy, nullptr, radius, TKQProgressEvent());
  copy.MoveRegion(0, 0, w + m - 1, h + m - 1, dx, dy, 0, true);
  const int32_t col[3] = {color.b, color.g, color.r};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t t = static_cast<const uint8_t*>(copy.GetScanline(y + half))[x + half];
      auto* p = static_cast<uint8_t*>(b.GetScanline(y)) + 3 * x;
      for (int c = 0; c < 3; ++c)
        p[c] = uint8_t(p[c] + ((int64_t{col[c] - p[c]} * (255 - t) * 1024) >> 18));
    }
}

// A small picture whose alpha is opaque in a disc and fades around it.
void Disc(TKQBitmap& b, int32_t w, int32_t h) {
  Picture(b, w, h);
  TKQBitmap* alpha = b.AlphaChannel();
  for (int32_t y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(alpha->GetScanline(y));
    for (int32_t x = 0; x < w; ++x) {
      const double d = std::hypot(x - w / 2.0, y - h / 2.0);
      row[x] = d < w / 4.0 ? 255 : d < w / 2.0 ? 128 : 0;
    }
  }
}

TEST(AdverseParameters, WorkThatCannotChangeTheResultIsLeftOut) {
  // Shadows: margins past the blur's reach, where the picture grown by
  // them is only filled. Radius 60 has the widest blur, radius 2 a narrow
  // one with a margin made wide by its offsets.
  struct TShadow {
    double radius;
    int32_t dx, dy;
  };
  for (const TShadow& s :
       {TShadow{60, 0, 0}, TShadow{60, 60, -30}, TShadow{2, 40, -3}, TShadow{2, -3, 300}}) {
    SCOPED_TRACE(std::to_string(s.radius) + " " + std::to_string(s.dx) + " " +
                 std::to_string(s.dy));
    const TRGB color = RGB(20, 200, 90);
    TKQBitmap got, want;
    Disc(got, 32, 24);
    Disc(want, 32, 24);
    KQApplyInnerShadow(&got, s.dx, s.dy, TKQProgressEvent(), nullptr, color, s.radius);
    InnerShadowByDefinition(want, s.radius, s.dx, s.dy, color);
    EXPECT_TRUE(Same(got, want));

    // Grown by the margin, centred: as the shadow of the picture grown first.
    Disc(got, 32, 24);
    Disc(want, 32, 24);
    KQApplySoftShadow(&got, s.dx, s.dy, TKQProgressEvent(), nullptr, color, true, 70, s.radius);
    const int32_t m = KQSoftShadowMargin(s.radius, s.dx, s.dy);
    want.Resize(32 + m, 24 + m, 0, 0, kqhCenter, kqvCenter);
    KQApplySoftShadow(&want, s.dx, s.dy, TKQProgressEvent(), nullptr, color, false, 70, s.radius);
    EXPECT_TRUE(Same(got, want));
  }

  // The fine search takes every step asked or none: a step too fine for the
  // budget is refused, not taken coarser.
  TKQBitmap page;
  Picture(page, 64, 48);
  EXPECT_THROW(KQSkewDetectionFine(&page, 3, true, TKQProgressEvent(), nullptr, 1e-9, 0.5),
               EKQException);

  // Retinex scales that are all alike (ScaleHigh 0 on the linear curve
  // gives 2 every time): any count gives what three do.
  TKQBitmap three;
  Picture(three, 20, 14);
  OnPictureDo(three, [](TPictrelProc& p) { p.AutoRiredAdhance2(3, 2, 2.0, 0, false); });
  for (int32_t count : {1000, 1000000}) {
    TKQBitmap many;
    Picture(many, 20, 14);
    OnPictureDo(many, [count](TPictrelProc& p) { p.AutoRiredAdhance2(count, 2, 2.0, 0, false); });
    EXPECT_TRUE(Same(many, three)) << count;
  }
}

// The budget's hook stands in for the budget: what it refuses is not done,
// what it allows is.
TEST(AdverseParameters, TheStepBudgetDecides) {
  TKQBitmap refused, allowed, before;
  Picture(refused, 20, 14);
  Picture(allowed, 20, 14);
  before.Assign(&refused);
  int64_t asked = -1;
  kqtest::THookScope stepBudget(KQSetStepBudgetHook, [&](int64_t Steps, int64_t) {
    asked = Steps;
    return false;
  });
  EXPECT_THROW(
      OnPictureDo(refused, [](TPictrelProc& p) { p.AutoRiredAdhance2(3, 2, 2.0, 240, false); }),
      EKQException);
  kqtest::THookScope stepBudget2(
      KQSetStepBudgetHook, [&](int64_t Steps, int64_t) { return Steps >= 0 && Steps <= asked; });
  OnPictureDo(allowed, [](TPictrelProc& p) { p.AutoRiredAdhance2(3, 2, 2.0, 240, false); });
  stepBudget2.Restore();
  stepBudget.Restore();
  EXPECT_GT(asked, 0);
  EXPECT_TRUE(Same(refused, before));
  EXPECT_FALSE(Same(allowed, before));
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
