#include "proc/image_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

#include "convert/fake_proc_view.h"
#include "core/color_models.h"
#include "core/mask.h"
#include "proc/pictrel_proc.h"
#include "proc_test_support.h"
#include "support/files.h"

using namespace proctest;

namespace {

// The attached processing component of a FakeProcView (8 x 6, kq24RGB).
struct Viewed {
  FakeProcView* view = new FakeProcView();
  TPictrelProc proc{nullptr};
  int finished = 0;
  Viewed() {
    proc.SetAttachedPictrel(view);
    proc.OnFinishWork = [this](TObject*) { ++finished; };
  }
  ~Viewed() { delete view; }
  TKQBitmap& Image() { return *view->GetKQBitmap(); }
};

// Per-channel values of `compare -verbose -metric Metric`: the normalised
// value in brackets where there is one, else the plain value.
std::map<std::string, double> CompareMetric(const std::string& Metric, const std::string& a,
                                            const std::string& b) {
  std::map<std::string, double> out;
  std::istringstream in(kqtest::CaptureText("compare -verbose -metric " + Metric + " " + a + " " +
                                            b + " null: 2>&1"));
  std::string line;
  while (std::getline(in, line)) {
    for (const char* ch : {"red", "green", "blue"}) {
      const std::string key = std::string("    ") + ch + ": ";
      if (line.rfind(key, 0) != 0) continue;
      const std::string rest = line.substr(key.size());
      const size_t open = rest.find('(');
      out[ch] = std::stod(open == std::string::npos ? rest : rest.substr(open + 1));
    }
  }
  return out;
}

void MinMax(const std::map<std::string, double>& m, double scale, double& lo, double& hi) {
  lo = 1e300;
  hi = -1e300;
  for (const auto& [k, v] : m) {
    lo = std::min(lo, v * scale);
    hi = std::max(hi, v * scale);
  }
}

}  // namespace

TEST(ImageEquality, MatchesImageMagickCompare) {
  KQ_REQUIRE_PEERS("convert", "compare");
  kqtest::TScratchDir dir("kqequal");
  struct Case {
    const char* second;  // what makes the second image from the first
  } cases[] = {{"-evaluate add 3%"},
               {"-seed 9 +noise Gaussian"},
               {"-evaluate add 1% -seed 4 +noise Impulse"}};
  TKQBitmap first;
  ASSERT_TRUE(FromMagick("-size 31x17 -seed 11 plasma:fractal", 31, 17, first));
  const std::string a = dir / "a.ppm";
  WritePPM(first, a);
  for (const Case& c : cases) {
    TKQBitmap second;
    ASSERT_TRUE(FromMagick(a + " " + c.second, 31, 17, second)) << c.second;
    const std::string b = dir / "b.ppm";
    WritePPM(second, b);
    auto proc = TPictrelProc::CreateFromBitmap(&first);
    double v[10];
    ASSERT_FALSE(proc->ComputeImageEquality(&second, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7],
                                            v[8], v[9]))
        << c.second;
    struct Metric {
      const char* name;
      double scale;
      int index;
    } metrics[] = {{"PSNR", 1, 0},
                   {"MSE", 255.0 * 255, 2},
                   {"RMSE", 255, 4},
                   {"PAE", 255, 6},
                   {"MAE", 255, 8}};
    for (const Metric& m : metrics) {
      const auto values = CompareMetric(m.name, a, b);
      ASSERT_EQ(values.size(), 3u) << m.name;
      double lo, hi;
      MinMax(values, m.scale, lo, hi);
      const double tol = 1e-4 * std::max(1.0, hi);
      EXPECT_NEAR(v[m.index], lo, tol) << c.second << " " << m.name << " min";
      EXPECT_NEAR(v[m.index + 1], hi, tol) << c.second << " " << m.name << " max";
    }
  }
}

TEST(ImageEquality, ItselfOrAnotherFormat) {
  TKQBitmap a;
  Fill24(a, 3, 2,
         {RGB(1, 2, 3), RGB(4, 5, 6), RGB(7, 8, 9), RGB(0, 0, 0), RGB(9, 9, 9), RGB(255, 0, 1)});
  TKQBitmap same(&a);
  auto proc = TPictrelProc::CreateFromBitmap(&a);
  int finished = 0;
  proc->OnFinishWork = [&](TObject*) { ++finished; };
  double v[10];
  std::fill(v, v + 10, -7.0);
  EXPECT_TRUE(proc->ComputeImageEquality(&same, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7],
                                         v[8], v[9]));
  for (double x : v) EXPECT_EQ(x, 0);
  // One pixel one level darker.
  same.SetPixelRGB24(1, 1, RGB(9, 9, 8));
  EXPECT_FALSE(proc->ComputeImageEquality(&same, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7],
                                          v[8], v[9]));
  EXPECT_EQ(v[7], 1);  // pae_max
  // Another format or size: False, outputs untouched.
  TKQBitmap grey(3, 2, kq8g), small(2, 2, kq24RGB);
  std::fill(v, v + 10, -7.0);
  EXPECT_FALSE(proc->ComputeImageEquality(&grey, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7],
                                          v[8], v[9]));
  EXPECT_FALSE(proc->ComputeImageEquality(&small, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7],
                                          v[8], v[9]));
  for (double x : v) EXPECT_EQ(x, -7.0);
  EXPECT_EQ(finished, 4);
}

TEST(ImageStats, StdDevMatchesNumpy) {
  KQ_REQUIRE_PEERS("convert", "/usr/bin/python3");
  kqtest::TScratchDir dir("kqstddev");
  TKQBitmap b;
  ASSERT_TRUE(FromMagick("-size 29x21 -seed 5 plasma:fractal", 29, 21, b));
  const std::string raw = dir / "p.rgb";
  std::vector<uint8_t> bytes;
  for (const TRGB& c : Pixels24(b)) bytes.insert(bytes.end(), {c.r, c.g, c.b});
  kqtest::WriteFileBytes(raw, bytes);
  const std::string want = kqtest::CaptureText(
      "/usr/bin/python3 -c \"import numpy as np; a = np.fromfile('" + raw +
      "', dtype=np.uint8).reshape(-1, 3).astype(float); print(repr(a.std(axis=0).mean()))\"");
  ASSERT_FALSE(want.empty());
  EXPECT_NEAR(TPictrelProc::CreateFromBitmap(&b)->CalcStdDev(), std::stod(want), 1e-9);
}

TEST(ImageStats, AverageRGBOfSelectionAndSamples) {
  Viewed v;
  TKQBitmap& img = v.Image();
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 8; ++x)
      img.SetPixelRGB24(x, y, RGB(static_cast<uint8_t>(x * 10), static_cast<uint8_t>(y), 200));
  // Exact mean of the whole image: red (0 + ... + 70) / 8 = 35.
  EXPECT_EQ(v.proc.CalcAverageRGB(0), RGB(35, 2, 200));
  // A selection of columns 1 and 3 of row 2 only (the box is 1..3).
  v.view->Mask().SetPixel(1, 2, 1);
  v.view->Mask().SetPixel(3, 2, 1);
  v.view->selected = true;
  EXPECT_EQ(v.proc.CalcAverageRGB(0), RGB(20, 2, 200));
  // 25 samples over the 3 x 1 box: one pixel high, so its top-left pixel.
  EXPECT_EQ(v.proc.CalcAverageRGB(25), RGB(10, 2, 200));
  EXPECT_EQ(v.finished, 3);
}

TEST(ImageStats, SampledMeanUsesAFiveByFiveGrid) {
  TKQBitmap b;
  std::vector<TRGB> px;
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x)
      px.push_back(RGB(static_cast<uint8_t>(x), static_cast<uint8_t>(y), 0));
  Fill24(b, 9, 9, px);
  TRGB mean{1, 1, 1};
  int32_t range = -1;
  // Columns and rows 0, 2, 4, 6, 8: mean 4; all hues of (x, y, 0) lie in 0..120.
  KQHueRangeStats(&b, nullptr, 0, 0, 9, 9, 25, mean, range);
  EXPECT_EQ(mean, RGB(4, 4, 0));
  int32_t h, s, val;
  KQRGBToHSV(RGB(0, 8, 0), h, s, val);
  EXPECT_EQ(range, h);  // red (hue 0) to pure green at the bottom-left
  // One pixel wide: the rectangle's top-left pixel, the range left as it was.
  range = -1;
  KQHueRangeStats(&b, nullptr, 3, 2, 4, 9, 25, mean, range);
  EXPECT_EQ(mean, RGB(3, 2, 0));
  EXPECT_EQ(range, -1);
  // An empty rectangle writes nothing.
  mean = RGB(9, 9, 9);
  KQHueRangeStats(&b, nullptr, 5, 5, 5, 9, 25, mean, range);
  EXPECT_EQ(mean, RGB(9, 9, 9));
}

TEST(ImageStats, DensityHistogram) {
  TKQBitmap black(4, 3, kq24RGB);
  auto proc = TPictrelProc::CreateFromBitmap(&black);
  std::vector<int32_t> vert(3, -1), horiz(4, -1);
  proc->CalcDensityHistogram(vert, horiz, 100, 100);
  EXPECT_EQ(vert, (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(horiz, (std::vector<int32_t>{0, 0, 0, 0}));
  // Bits: row 0 has three set, row 1 one; column 0 two, columns 1, 2 one.
  TKQBitmap bits(3, 2, kq1g);
  bits.SetPixels(0, 0, RGB(255, 255, 255));
  bits.SetPixels(1, 0, RGB(255, 255, 255));
  bits.SetPixels(2, 0, RGB(255, 255, 255));
  bits.SetPixels(0, 1, RGB(255, 255, 255));
  std::vector<int32_t> v2(2), h2(3);
  std::vector<int> progress;
  auto p2 = TPictrelProc::CreateFromBitmap(&bits);
  p2->OnProgress = [&](TObject*, int per) { progress.push_back(per); };
  p2->CalcDensityHistogram(v2, h2, 30, 10);
  EXPECT_EQ(v2, (std::vector<int32_t>{30, 10}));
  EXPECT_EQ(h2, (std::vector<int32_t>{10, 5, 5}));
  EXPECT_EQ(progress, (std::vector<int>{66, 133, 100}));
  // Lists shorter than the image are not overrun.
  std::vector<int32_t> one(1);
  p2->CalcDensityHistogram(one, {}, 30, 10);
  EXPECT_EQ(one[0], 30);
}

TEST(ImageStats, CompareWith) {
  TKQBitmap a, b;
  Fill24(a, 2, 2, {RGB(0, 0, 0), RGB(100, 100, 100), RGB(255, 255, 255), RGB(5, 5, 5)});
  Fill24(b, 3, 1, {RGB(0, 0, 0), RGB(151, 151, 151), RGB(9, 9, 9)});
  auto proc = TPictrelProc::CreateFromBitmap(&a);
  TKQBitmap diff(1, 1, kq8g);
  // Common area 2 x 1: differences 0 and 51 of 255: 1 - 0.2 / 2.
  EXPECT_DOUBLE_EQ(proc->CompareWith(&b, &diff), 0.9);
  ASSERT_EQ(diff.Width(), 2);
  ASSERT_EQ(diff.Height(), 1);
  EXPECT_EQ(diff.GetPixelByte(0, 0), 0);
  EXPECT_EQ(diff.GetPixelByte(1, 0), 51);
  TKQBitmap same(&a), diff24(1, 1, kq24RGB);
  diff24.SetPixelRGB24(0, 0, RGB(7, 7, 7));
  EXPECT_DOUBLE_EQ(proc->CompareWith(&same, &diff24), 1.0);
  EXPECT_EQ(diff24.Width(), 1);  // a 24-bit difference bitmap stays untouched
  EXPECT_EQ(diff24.GetPixelRGB24(0, 0), RGB(7, 7, 7));
}

TEST(ImageStats, CompareHistogramWith) {
  TKQBitmap a, b;
  // Every level once in each channel: flat histograms.
  std::vector<TRGB> px, py;
  for (int i = 0; i < 256; ++i) {
    px.push_back(
        RGB(static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i)));
    py.push_back(
        RGB(static_cast<uint8_t>(i / 2 * 2), static_cast<uint8_t>(i), static_cast<uint8_t>(i)));
  }
  Fill24(a, 16, 16, px);
  Fill24(b, 16, 16, py);
  auto proc = TPictrelProc::CreateFromBitmap(&a);
  TKQBitmap same(&a);
  EXPECT_DOUBLE_EQ(proc->CompareHistogramWith(&same, kqcmpHamming, false), 1.0);
  // All counters equal in both: RMSE measures 0, not 0 / 0.
  EXPECT_DOUBLE_EQ(proc->CompareHistogramWith(&same, kqcmpRMSE, false), 1.0);
  // b's red has even levels twice and odd ones never: every red entry differs.
  EXPECT_DOUBLE_EQ(proc->CompareHistogramWith(&b, kqcmpHamming, false), 1 - 1.0 / 3);
  // Differences of 1 everywhere, counters 0..2: sqrt(1) / 2 for red.
  EXPECT_DOUBLE_EQ(proc->CompareHistogramWith(&b, kqcmpRMSE, false), 1 - 0.5 / 3);
  // Flat histograms have no spread: covariance 0.
  EXPECT_DOUBLE_EQ(proc->CompareHistogramWith(&same, kqcmpCovariance, false), 1.0);
  const double grey = proc->CompareHistogramWith(&same, kqcmpCovariance, true);
  EXPECT_TRUE(std::isfinite(grey));
  EXPECT_LT(grey, 1.0);  // the grey levels are not flat
}

TEST(ImageStats, DominantColor) {
  TKQBitmap bits(4, 2, kq1g);
  for (int x = 0; x < 4; ++x) bits.SetPixels(x, 0, RGB(255, 255, 255));
  TRGB c{1, 2, 3};
  EXPECT_DOUBLE_EQ(TPictrelProc::CreateFromBitmap(&bits)->GetDominantColor(c), 50.0);
  EXPECT_EQ(c, RGB(255, 255, 255));  // set bits win the tie
  // A tie goes to the key with the smaller low 13 bits: red (0xFF0000, low
  // bits 0) before blue (0x0000FF), although blue comes first in the image.
  TKQBitmap rgb;
  Fill24(rgb, 4, 1, {RGB(0, 0, 255), RGB(255, 0, 0), RGB(0, 0, 255), RGB(255, 0, 0)});
  EXPECT_DOUBLE_EQ(TPictrelProc::CreateFromBitmap(&rgb)->GetDominantColor(c), 50.0);
  EXPECT_EQ(c, RGB(255, 0, 0));
  Fill24(rgb, 4, 1, {RGB(0, 0, 255), RGB(255, 0, 0), RGB(0, 0, 255), RGB(9, 9, 9)});
  EXPECT_DOUBLE_EQ(TPictrelProc::CreateFromBitmap(&rgb)->GetDominantColor(c), 50.0);
  EXPECT_EQ(c, RGB(0, 0, 255));
  // Keys 0x2001 and 0x000001 share their low bits: the one met first wins.
  Fill24(rgb, 5, 1, {RGB(0, 32, 1), RGB(0, 0, 1), RGB(0, 0, 1), RGB(0, 32, 1), RGB(7, 7, 7)});
  EXPECT_DOUBLE_EQ(TPictrelProc::CreateFromBitmap(&rgb)->GetDominantColor(c), 40.0);
  EXPECT_EQ(c, RGB(0, 32, 1));
}

TEST(ImageStats, RefusedOrOtherFormatsGiveNeutralValues) {
  int finished = 0;
  TRGB c{1, 2, 3};
  TKQBitmap other;
  Fill24(other, 1, 1, {RGB(1, 1, 1)});
  // An image without pixels measures nothing.
  TKQBitmap none;
  auto proc = TPictrelProc::CreateFromBitmap(&none);
  proc->SetAutoConvertFormat(false);
  EXPECT_EQ(proc->CalcStdDev(), 0);
  EXPECT_EQ(proc->CompareWith(&other, nullptr), 0);
  EXPECT_EQ(proc->GetDominantColor(c), -1.0);
  // A format the comparisons do not measure: the neutral value, with the finish.
  TKQBitmap grey(2, 2, kq8g);
  auto pg = TPictrelProc::CreateFromBitmap(&grey);
  pg->SetAutoConvertFormat(false);
  pg->OnFinishWork = [&](TObject*) { ++finished; };
  EXPECT_EQ(pg->GetDominantColor(c), -1.0);
  EXPECT_EQ(c, (TRGB{1, 2, 3}));
  EXPECT_EQ(pg->CompareWith(&other, nullptr), 0);
  EXPECT_EQ(pg->CompareWith(nullptr, nullptr), 0);
  EXPECT_EQ(finished, 3);
  // Refused by the 24-bit check without conversion: no finish.
  EXPECT_EQ(pg->CalcAverageRGB(0), RGB(0, 0, 0));
  EXPECT_EQ(pg->CalcStdDev(), 0);
  EXPECT_EQ(pg->CompareHistogramWith(&other, kqcmpHamming, false), 0);
  EXPECT_EQ(finished, 3);
  EXPECT_EQ(grey.PixelFormat(), kq8g);
}

TEST(SameBitmaps, SizeFormatAlphaAndRows) {
  TKQBitmap a;
  Fill24(a, 3, 2,
         {RGB(1, 2, 3), RGB(4, 5, 6), RGB(7, 8, 9), RGB(0, 0, 0), RGB(9, 9, 9), RGB(255, 0, 1)});
  TKQBitmap b(&a);
  EXPECT_TRUE(KQSameBitmaps(&a, &b));
  EXPECT_TRUE(KQSameBitmaps(&a, &a));
  b.AlphaChannel();  // equal pixels, but one has an alpha channel
  EXPECT_FALSE(KQSameBitmaps(&a, &b));
  a.AlphaChannel();
  EXPECT_TRUE(KQSameBitmaps(&a, &b));
  a.SetAlpha(2, 1, 7);
  EXPECT_FALSE(KQSameBitmaps(&a, &b));
  // Same size, another format: rows of another length are never read past.
  TKQBitmap wide(3, 2, kq48RGB), narrow(3, 2, kq8g);
  EXPECT_FALSE(KQSameBitmaps(&narrow, &wide));
  EXPECT_FALSE(KQSameBitmaps(&wide, &narrow));
  TKQBitmap c(&b);
  c.SetPixelRGB24(0, 1, RGB(0, 0, 1));
  EXPECT_FALSE(KQSameBitmaps(&b, &c));
  EXPECT_FALSE(KQSameBitmaps(&b, nullptr));
}
