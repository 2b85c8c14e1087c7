#include "proc/skew.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "convert/resample.h"
#include "convert/rotate.h"
#include "core/bitmap.h"
#include "core/settings.h"
#include "proc/pictrel_proc.h"
#include "proc_test_support.h"

using namespace proctest;

namespace {

std::string Num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// ImageMagick's drawing of a text page with two rules, turned clockwise by
// Angle degrees (white corners) and cut back to 400 x 500.
std::string PageArgs(double Angle) {
  return "-size 400x500 xc:white -fill black -font DejaVu-Sans -pointsize 18 "
         "-draw \"text 40,60 'The quick brown fox jumps over'\" "
         "-draw \"text 40,100 'the lazy dog and keeps running'\" "
         "-draw \"rectangle 40,140 360,142\" "
         "-draw \"text 40,180 'along the riverbank at noon'\" "
         "-draw \"text 40,220 'while the scanner hums softly'\" "
         "-draw \"rectangle 40,260 360,262\" "
         "-draw \"text 40,300 'Pack my box with five dozen'\" "
         "-draw \"text 40,340 'liquor jugs before leaving'\" "
         "-background white -rotate " +
         Num(Angle) + " +repage -gravity center -extent 400x500";
}

// The page as kq1g: black where the grey is below the middle.
void Threshold1(TKQBitmap& page, TKQBitmap& bw) {
  std::vector<uint8_t> bits;
  for (const TRGB& c : Pixels24(page)) bits.push_back(c.g >= 128 ? 1 : 0);
  FillBits(bw, page.Width(), page.Height(), bits);
}

// ImageMagick's own skew estimate of the page.
double MagickDeskew(double Angle) {
  const std::string out = kqtest::CaptureText("convert " + PageArgs(Angle) +
                                              " -deskew 40% -format \"%[deskew:angle]\" info:");
  return std::stod(out);
}

}  // namespace

TEST(SkewTest, PagesAgainstRotationAndMagick) {
  KQ_REQUIRE_PEERS("convert");
  for (double angle : {-7.0, -3.0, 0.0, 3.0, 7.0}) {
    SCOPED_TRACE(angle);
    TKQBitmap page;
    ASSERT_TRUE(FromMagick(PageArgs(angle), 400, 500, page));
    for (double precision : {0.1, 0.5}) {
      const double found = KQSkewDetection(&page, 0, 20, precision, true, {}, nullptr);
      EXPECT_LE(std::fabs(found - angle), precision + 1e-9) << precision;
      EXPECT_NEAR(std::fabs(found), std::fabs(MagickDeskew(angle)), 0.5);
    }
    // The same through a reduced copy and from black and white.
    TKQBitmap bw;
    Threshold1(page, bw);
    EXPECT_NEAR(KQSkewDetection(&bw, 300, 20, 0.5, true, {}, nullptr), angle, 0.5);
    EXPECT_NEAR(KQSkewDetection(&page, 300, 20, 0.5, false, {}, nullptr), angle, 0.5);
  }
}

// Within two steps of 0.1 degree (offsets are sums of steps).
constexpr double kFine = 0.2 + 1e-9;

TEST(SkewTest, FineFromOneDegreeOff) {
  KQ_REQUIRE_PEERS("convert");
  for (double angle : {-3.0, 7.0}) {
    SCOPED_TRACE(angle);
    TKQBitmap page;
    ASSERT_TRUE(FromMagick(PageArgs(angle), 400, 500, page));
    EXPECT_NEAR(KQSkewDetectionFine(&page, 4, false, {}, nullptr, 0.1, angle + 1), angle, kFine);
    EXPECT_NEAR(KQSkewDetectionFine(&page, 4, false, {}, nullptr, 0.1, angle - 1), angle, kFine);
  }
  TKQBitmap page, bw;
  ASSERT_TRUE(FromMagick(PageArgs(3), 400, 500, page));
  Threshold1(page, bw);
  EXPECT_NEAR(KQSkewDetectionFine(&bw, 4, true, {}, nullptr, 0.1, 2), 3, kFine);
  // Range 0 and a resolution that is not above 0 try nothing.
  std::vector<int32_t> seen;
  const TKQProgressEvent progress = [&](TObject*, int32_t p) { seen.push_back(p); };
  EXPECT_EQ(KQSkewDetectionFine(&page, 0, false, progress, nullptr, 0.1, 2.5), 2.5);
  EXPECT_EQ(KQSkewDetectionFine(&page, 4, false, progress, nullptr, 0, 2.5), 2.5);
  EXPECT_EQ(KQSkewDetectionFine(&page, 4, false, progress, nullptr, -1, 2.5), 2.5);
  EXPECT_TRUE(seen.empty());
}

// The fine search written out step by step: a reduced copy, then
// offsets 0, -r, -2r, ... and +r, +2r, ... inside half the range, each a
// fresh copy turned on black and scored; the first best score wins.
double StepByStepFineSearch(TKQBitmap& Page, int32_t Range, double Resolution, double Start) {
  const int32_t ww = std::max(Page.Width() / 8, 256);
  const int32_t wh = static_cast<int32_t>(std::trunc(double(Page.Height()) / Page.Width() * ww));
  TKQBitmap work;
  work.Allocate(ww, wh, kq24RGB);
  KQResampleFiltered(&Page, &work, nullptr, nullptr, {}, GlobalSettings().DefaultResampleFilter());
  double bestOffset = 0;
  int64_t best = 0;
  const auto trial = [&](double offset) {
    TKQBitmap turned;
    turned.Assign(&work);
    KQRotateFast(&turned, false, nullptr, {}, TRGB{0, 0, 0}, Start + offset);
    const int64_t score = KQRowProfileVariation(&turned);
    if (score > best) {
      best = score;
      bestOffset = offset;
    }
  };
  for (int64_t k = 0; k * Resolution < Range / 2.0; ++k) trial(-k * Resolution);
  for (int64_t k = 1; k * Resolution < Range / 2.0; ++k) trial(k * Resolution);
  return Start + bestOffset;
}

// Fine steps are searched as asked, however fine: the answer is a multiple
// of the step, the one an exhaustive search over every step finds.
TEST(SkewTest, FineSearchesTheStepsAsked) {
  KQ_REQUIRE_PEERS("convert");
  struct TCase {
    double angle, start;
  };
  for (const TCase c : {TCase{0.23, 0}, TCase{-0.37, 0}, TCase{0.61, 0.5}}) {
    SCOPED_TRACE(c.angle);
    TKQBitmap page;
    ASSERT_TRUE(FromMagick(PageArgs(c.angle), 400, 500, page));
    const double found = KQSkewDetectionFine(&page, 1, false, {}, nullptr, 0.01, c.start);
    EXPECT_EQ(found, StepByStepFineSearch(page, 1, 0.01, c.start));
    EXPECT_NEAR(found * 100, std::nearbyint(found * 100), 1e-6);
  }
}

TEST(SkewTest, HoughLimits) {
  // A kq1g page of horizontal black lines, 801 pixels wide (padded rows);
  // shorter lines fall into one distance bin at neighbouring angles too.
  const int32_t w = 801;
  std::vector<uint8_t> bits(w * 40, 1);
  for (int32_t y : {8, 20, 31})
    for (int32_t x = 2; x < w - 2; ++x) bits[static_cast<size_t>(y) * w + x] = 0;
  TKQBitmap lines, white;
  FillBits(lines, w, 40, bits);
  FillBits(white, w, 40, std::vector<uint8_t>(w * 40, 1));
  EXPECT_EQ(KQSkewHough(&lines, {}, nullptr, 20, 0.1), 0);
  EXPECT_EQ(KQSkewHough(&white, {}, nullptr, 20, 0.1), -90);
  EXPECT_EQ(KQSkewHough(&lines, {}, nullptr, 0, 0.1), -90);
  struct TCase {
    int32_t range;
    double precision;
  } refused[] = {
      {20, 0.05}, {20, 1.5}, {200, 0.5}, {-2, 0.5}, {20, std::numeric_limits<double>::quiet_NaN()}};
  for (const TCase& c : refused)
    EXPECT_EQ(KQSkewHough(&lines, {}, nullptr, c.range, c.precision), 0);
  TKQBitmap grey(10, 10, kq8g);
  EXPECT_EQ(KQSkewHough(&grey, {}, nullptr, 20, 0.5), 0);
  // Progress after every row: Trunc(y x 100 / 40).
  std::vector<int32_t> seen;
  KQSkewHough(
      &lines, [&](TObject*, int32_t p) { seen.push_back(p); }, nullptr, 20, 1);
  ASSERT_EQ(seen.size(), 40u);
  EXPECT_EQ(seen[1], 2);
  EXPECT_EQ(seen[39], 97);
}

// Beyond about 32,000 pixels the distances need more than 32-bit products.
TEST(SkewTest, WideImage) {
  const int32_t w = 40000, h = 9;
  std::vector<uint8_t> bits(static_cast<size_t>(w) * h, 1);
  for (int32_t x = 0; x < w; ++x) bits[static_cast<size_t>(4) * w + x] = 0;
  TKQBitmap wide;
  FillBits(wide, w, h, bits);
  EXPECT_EQ(KQSkewHough(&wide, {}, nullptr, 20, 0.5), 0);
}

TEST(SkewTest, Orientation) {
  KQ_REQUIRE_PEERS("convert");
  TKQBitmap page, turned, bw;
  ASSERT_TRUE(FromMagick(PageArgs(0), 400, 500, page));
  ASSERT_TRUE(FromMagick(PageArgs(0) + " -rotate 90", 500, 400, turned));
  Threshold1(page, bw);
  struct TCase {
    TKQBitmap* b;
    int32_t expected;
  } cases[] = {{&page, 0}, {&turned, 90}, {&bw, 0}};
  for (const TCase& c : cases) {
    auto proc = TPictrelProc::CreateFromBitmap(c.b);
    int finished = 0;
    proc->OnFinishWork = [&](TObject*) { ++finished; };
    EXPECT_EQ(proc->CalcOrientation(), c.expected);
    EXPECT_EQ(finished, 1);
  }
  // Formats without density profiles compare zeros.
  TKQBitmap grey(50, 20, kq8g);
  EXPECT_EQ(KQCalcOrientation(&grey, {}, nullptr), 0);
  EXPECT_EQ(TPictrelProc::CreateFromBitmap(&grey)->CalcOrientation(), 0);
}

TEST(SkewTest, ComponentProtocol) {
  KQ_REQUIRE_PEERS("convert");
  TKQBitmap page;
  ASSERT_TRUE(FromMagick(PageArgs(3), 400, 500, page));
  const std::vector<TRGB> before = Pixels24(page);
  auto proc = TPictrelProc::CreateFromBitmap(&page);
  int finished = 0;
  proc->OnFinishWork = [&](TObject*) { ++finished; };
  EXPECT_NEAR(proc->SkewDetection(0, 20, 0.5, true), 3, 0.5);
  EXPECT_NEAR(proc->SkewDetectionFine(2, 0.1, 4, false), 3, kFine);
  EXPECT_EQ(finished, 2);
  EXPECT_EQ(Pixels24(page), before);
  TKQBitmap grey(40, 40, kq8g);
  auto refused = TPictrelProc::CreateFromBitmap(&grey);
  refused->SetAutoConvertFormat(false);
  refused->OnFinishWork = [&](TObject*) { ++finished; };
  EXPECT_EQ(refused->SkewDetection(0, 20, 0.5, true), 0);
  EXPECT_EQ(refused->SkewDetectionFine(1.5, 0.1, 4, false), 1.5);
  EXPECT_EQ(finished, 2);
}
