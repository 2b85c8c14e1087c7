// Sobel edges (against scipy), deinterlacing, motion blur and red-eye removal.

#include "proc/sobel_motion.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <iterator>
#include <utility>

#include "core/bitmap.h"
#include "core/resource_limits.h"
#include "platform/system.h"
#include "proc/pictrel_proc.h"
#include "support/files.h"
#include "support/hook_scope.h"
#include "support/peers.h"
#include "support/pnm.h"

namespace {

TRGB Grey(uint8_t v) {
  return TRGB{v, v, v};
}

std::vector<uint8_t> Bytes(TKQBitmap& b) {
  std::vector<uint8_t> v;
  const size_t len = size_t(b.Width()) * b.BitCount() / 8;
  for (int y = 0; y < b.Height(); ++y) {
    const auto* r = static_cast<const uint8_t*>(b.GetScanline(y));
    v.insert(v.end(), r, r + len);
  }
  return v;
}

std::vector<uint8_t> Row(TKQBitmap& b, int y) {
  const auto* r = static_cast<const uint8_t*>(b.GetScanline(y));
  return std::vector<uint8_t>(r, r + b.RowLen());
}

// Counts the beeps while it lives.
struct BeepCounter {
  int beeps = 0;
  kqtest::THookScope hook{KQSetBeepHook, [this](uint32_t) { ++beeps; }};
};

}  // namespace

TEST(Sobel, EqualsScipyOnAPlasmaImage) {
  KQ_REQUIRE_PEERS("convert", "/usr/bin/python3");
  if (!kqtest::RunTool("/usr/bin/python3 -c 'import scipy.ndimage'"))
    KQ_MISSING_PREREQUISITE("python3-scipy");
  kqtest::TScratchDir dir;
  const std::vector<uint8_t> ppm =
      kqtest::RunCapture("convert -seed 4 -size 61x47 plasma:fractal -depth 8 ppm:-");
  const kqtest::TRGBImage img = kqtest::ParsePNMRGB(ppm);
  ASSERT_EQ(img.w, 61);
  TKQBitmap b(img.w, img.h, kq24RGB);
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x)
      b.SetPixels(x, y, TRGB{img.At(x, y, 2), img.At(x, y, 1), img.At(x, y, 0)});
  // The grey copy the operation reads, for scipy.
  TKQBitmap grey(&b);
  grey.SetPixelFormat(kq8g);
  const std::vector<uint8_t> g = Bytes(grey);
  std::ofstream(dir / "g.raw", std::ios::binary)
      .write(reinterpret_cast<const char*>(g.data()), std::streamsize(g.size()));
  std::ofstream(dir / "sobel.py") << R"(
import sys, numpy as np, scipy.ndimage as nd
w, h = int(sys.argv[2]), int(sys.argv[3])
g = np.fromfile(sys.argv[1], np.uint8).reshape(h, w).astype(np.float64)
gx, gy = nd.sobel(g, axis=1), nd.sobel(g, axis=0)
v = np.minimum(np.trunc(np.sqrt(gx * gx + gy * gy) / 4), 255).astype(np.uint8)
v[0, :] = v[-1, :] = 0
v[:, 0] = v[:, -1] = 0
sys.stdout.buffer.write(v.tobytes())
)";
  const std::vector<uint8_t> want =
      kqtest::RunCapture("/usr/bin/python3 " + dir / "sobel.py" + " " + dir / "g.raw" + " 61 47");
  auto proc = TPictrelProc::CreateFromBitmap(&b);
  std::vector<int> progress;
  proc->OnProgress = [&](TObject*, int per) { progress.push_back(per); };
  proc->EdgeDetect_Sobel();
  ASSERT_EQ(b.PixelFormat(), kq8g);
  EXPECT_EQ(Bytes(b), want);
  EXPECT_EQ(progress.front(), 2);  // trunc(1 / 47 x 100), then 100 at the finish
  EXPECT_EQ(progress.back(), 100);
}

TEST(Sobel, FlatStepsAndFrameworkBitmaps) {
  TKQBitmap flat(9, 7, kq24RGB);
  flat.Fill(0x808080);
  KQApplyEdgeDetectSobel(&flat, nullptr, {});
  ASSERT_EQ(flat.PixelFormat(), kq8g);
  for (uint8_t v : Bytes(flat)) ASSERT_EQ(v, 0);

  // A black/white vertical step: 255 on both sides of it, limited.
  TKQBitmap step(8, 5, kq24RGB);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 8; ++x) step.SetPixels(x, y, Grey(x < 4 ? 0 : 255));
  step.SetLocation(kqTBitmap);
  KQApplyEdgeDetectSobel(&step, nullptr, {});
  EXPECT_EQ(step.PixelFormat(), kq24RGB);  // the framework bitmap keeps 24 bits, grey
  EXPECT_EQ(step.Pixels(3, 2), Grey(255));
  EXPECT_EQ(step.Pixels(4, 2), Grey(255));
  EXPECT_EQ(step.Pixels(2, 2), Grey(0));
  EXPECT_EQ(step.Pixels(3, 0), Grey(0));  // border row
}

TEST(Deinterlace, DiscardKeepsTheFieldOfTheLastRow) {
  struct Case {
    int h;
    std::vector<int> from;  // the row each row is a copy of
  } cases[] = {{4, {1, 1, 3, 3}}, {5, {0, 2, 2, 4, 4}}, {1, {0}}};
  for (const Case& c : cases) {
    TKQBitmap b(3, c.h, kq24RGB);
    for (int y = 0; y < c.h; ++y) b.FillRect(0, y, 2, y, double(0x010101 * (y + 1) * 20));
    std::vector<std::vector<uint8_t>> before;
    for (int y = 0; y < c.h; ++y) before.push_back(Row(b, y));
    KQDeinterlaceDiscard(&b);
    for (int y = 0; y < c.h; ++y)
      EXPECT_EQ(Row(b, y), before[c.from[y]]) << c.h << " rows, row " << y;
  }
}

TEST(Deinterlace, IntelliMergeMeasuresFirst) {
  // Row pairs differing by 4 grey levels (mean 4 x 2 / 6 below 5) and by 60.
  struct Case {
    int diff;
    bool changes;
  } cases[] = {{4, false}, {60, true}};
  for (const Case& c : cases) {
    TKQBitmap b(5, 6, kq24RGB);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 5; ++x) b.SetPixels(x, y, Grey(uint8_t(100 + (y % 2) * c.diff)));
    const std::vector<uint8_t> before = Bytes(b);
    TComponent owner(nullptr);
    TPictrelProc proc(&owner);
    proc.SetUndoLimit(5);
    proc.SetAttachedKQBitmap(&b);
    int finished = 0;
    proc.OnFinishWork = [&](TObject*) { ++finished; };
    BeepCounter beeper;
    proc.Deinterlace(kqdIntelliMerge);
    EXPECT_EQ(beeper.beeps, c.changes ? 0 : 1);
    EXPECT_EQ(Bytes(b) != before, c.changes);
    // One undo entry when it changed the picture, none when it only
    // measured; one finish notification either way.
    EXPECT_EQ(proc.UndoCount(), c.changes ? 1 : 0);
    EXPECT_EQ(finished, 1);
    if (proc.UndoCount() > 0) proc.UndoAt(0);
    EXPECT_EQ(Bytes(b), before);
  }
}

TEST(MotionBlur, KernelIsOneSided) {
  // A white vertical line in column 5 of black: at angle 0 pixels mix with
  // those to their right, so the smear goes left of the line; at 90 each
  // pixel mixes with those below, so a horizontal line smears upwards.
  TKQBitmap v(12, 6, kq8g), h(6, 12, kq8g);
  v.Fill(0);
  h.Fill(0);
  for (int y = 0; y < 6; ++y) v.SetPixelByte(5, y, 255);
  for (int x = 0; x < 6; ++x) h.SetPixelByte(x, 5, 255);
  KQApplyMotionBlur(&v, 2, 2, nullptr, {}, 0);
  KQApplyMotionBlur(&h, 2, 2, nullptr, {}, 90);
  for (int i = 0; i < 12; ++i) {
    const bool smeared = i >= 1 && i <= 5;  // five weights: offsets 0..4
    EXPECT_EQ(v.GetPixelByte(i, 3) > 0, smeared) << "column " << i;
    EXPECT_EQ(h.GetPixelByte(3, i) > 0, smeared) << "row " << i;
  }
  EXPECT_GT(v.GetPixelByte(5, 0), v.GetPixelByte(1, 0));  // the nearest weight is the largest
}

TEST(MotionBlur, FlatAreasKeepTheirValue) {
  // The weighted mean of equal values is that value, not one below it.
  for (int radius : {0, 1, 3, 7})
    for (int sigma : {1, 2, 5})
      for (double angle : {0.0, 30.0, 90.0}) {
        TKQBitmap b(9, 5, kq24RGB);
        b.Fill(0x03B4FF);
        const TRGB want = b.Pixels(0, 0);
        KQApplyMotionBlur(&b, radius, sigma, nullptr, {}, angle);
        for (int y = 0; y < 5; ++y)
          for (int x = 0; x < 9; ++x)
            ASSERT_EQ(b.Pixels(x, y), want)
                << "radius " << radius << " sigma " << sigma << " angle " << angle;
      }
}

TEST(MotionBlur, NoOpsRadiusZeroAlphaAndProgress) {
  TKQBitmap b(10, 4, kq24RGB);
  for (int x = 0; x < 10; ++x)
    for (int y = 0; y < 4; ++y) b.SetPixels(x, y, Grey(uint8_t(x * 25)));
  const std::vector<uint8_t> before = Bytes(b);
  KQApplyMotionBlur(&b, 3, 0, nullptr, {}, 0);  // sigma 0
  EXPECT_EQ(Bytes(b), before);

  // Radius 0 still mixes three pixels: column 0 takes from columns 0..2.
  b.AlphaChannel()->Fill(0);
  b.SetAlpha(2, 1, 255);
  std::vector<int> progress;
  KQApplyMotionBlur(
      &b, 0, 1, nullptr, [&](TObject*, int p) { progress.push_back(p); }, 0);
  EXPECT_GT(b.Pixels(0, 0).r, 0);
  EXPECT_GT(b.Alpha(0, 1), 0);  // the alpha channel is blurred alike
  EXPECT_GT(b.Alpha(1, 1), 0);
  EXPECT_EQ(b.Alpha(3, 1), 0);
  EXPECT_EQ(progress, (std::vector<int>{0, 33, 66, 100}));

  // A single row reports 100 instead of dividing by zero.
  TKQBitmap one(5, 1, kq8g);
  one.Fill(0);
  progress.clear();
  KQApplyMotionBlur(
      &one, 1, 1, nullptr, [&](TObject*, int p) { progress.push_back(p); }, 30);
  EXPECT_EQ(progress, (std::vector<int>{100}));

  // The operation's caption and formats.
  TComponent owner(nullptr);
  TPictrelProc proc(&owner);
  proc.SetAttachedKQBitmap(&b);
  proc.MotionBlur(45, 2, 1);
  ASSERT_EQ(proc.UndoCount(), 1);
  EXPECT_EQ(proc.GetUndoCaption(0), "MotionBlur 45.00, 2, 1");
}

// The budget counts a blur at what its cheaper way costs: a long line at
// any spread, up to nearly equal weights, on a 12 or 48 MP page with its
// alpha channel runs, and costs no more at any spread than at the largest
// (the sums by transforms take only the weights that matter, which are all
// of them there), while a line longer than anything sensible is still
// refused before it starts.
TEST(MotionBlur, BudgetLetsEverySpreadRunAndRefusesHugeLines) {
  for (const auto& [w, h] : {std::pair{4000, 3000}, std::pair{8000, 6000}})
    for (const double angle : {0.0, 30.0, 45.0, 100.0}) {
      SCOPED_TRACE(testing::Message() << w << " x " << h << " at " << angle);
      const int64_t pixels = 2 * int64_t{w} * h;
      const int64_t widest = KQMotionBlurSteps(w, h, kq24RGB, true, 1000, INT_MAX, angle);
      for (const int32_t sigma : {10, 30, 100, 1000, INT_MAX}) {
        SCOPED_TRACE(sigma);
        const int64_t steps = KQMotionBlurSteps(w, h, kq24RGB, true, 1000, sigma, angle);
        EXPECT_GT(steps, 0);
        EXPECT_TRUE(KQStepsAllowed(steps, pixels));
        EXPECT_LE(steps, widest);
      }
    }
  EXPECT_FALSE(
      KQStepsAllowed(KQMotionBlurSteps(4000, 3000, kq24RGB, false, 32767, 20000, 30), 24000000));
}

TEST(RemoveRedEyes, DarkensOnlyRedPixels) {
  struct Case {
    TRGB in, out;
  } cases[] = {
      {Grey(0), Grey(0)},
      {Grey(200), Grey(200)},            // redness 0.5
      {TRGB{0, 0, 255}, TRGB{0, 0, 0}},  // m = 0
      // R 120, G 60, B 40: s = 100, f = sqrt(40 / 60), redness 0.9798,
      // m = (1.775 - 0.9848)^2 = 0.6244: R 75, G 60 x 0.9061 = 54, B 40 x 0.8122 = 32.
      {TRGB{40, 60, 120}, TRGB{32, 54, 75}},
  };
  TKQBitmap b(4, 3, kq24RGB);
  for (int i = 0; i < 4; ++i)
    for (int y = 0; y < 3; ++y) b.SetPixels(i, y, cases[i].in);
  auto proc = TPictrelProc::CreateFromBitmap(&b);
  std::vector<int> progress;
  proc->OnProgress = [&](TObject*, int p) { progress.push_back(p); };
  proc->RemoveRedEyes();
  for (int i = 0; i < 4; ++i)
    for (int y = 0; y < 3; ++y) EXPECT_EQ(b.Pixels(i, y), cases[i].out) << i;
  // Every row: trunc(row x 100 / 3.5), then the finish.
  EXPECT_EQ(progress, (std::vector<int>{28, 57, 85, 100}));
}
