/*
 * Checks the counters filled by KQCalcHistogram and TPictrelProc::GetHistogram, the colour count
 * of CalcImageNumColors and the mean colour of KQMeanRGB. Small images with known pixels give
 * counters that can be worked out by hand, while seeded plasma pictures go through a PPM file to
 * Netpbm and ImageMagick for a second count. A histogram is indexed by level or hue, so the tests
 * look at the entry a pixel should reach and also at counters that should stay 0. The mean tests
 * cover truncation, the scaling of different formats to bytes and the answer for images without a
 * usable mean.
 */
#include "proc/histogram.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <map>
#include <sstream>

#include "convert/fake_proc_view.h"
#include "core/cmyk_lab.h"
#include "core/mask.h"
#include "core/settings.h"
#include "proc/pictrel_proc.h"
#include "proc_test_support.h"
#include "support/files.h"

using namespace proctest;

namespace {

// The counters of one column of a histogram.
std::vector<uint32_t> Column(const TKQHistogram& h, uint32_t THistogramItem::*c) {
  // The pointer to member picks the counter, so one loop serves red, green and blue and gives a
  // vector that compares directly with the one from PgmHist.
  std::vector<uint32_t> v;
  for (const THistogramItem& e : h) v.push_back(e.*c);
  return v;
}

// "value count" lines of pgmhist -machine as 256 counters.
std::vector<uint32_t> PgmHist(const std::string& File) {
  // Levels that the tool does not list keep the 0 set here, so the result has 256 entries whatever
  // the picture contains.
  std::vector<uint32_t> v(256, 0);
  std::istringstream in(kqtest::CaptureText("pgmhist -machine " + File));
  int value;
  uint32_t count;
  while (in >> value >> count)
    if (value >= 0 && value < 256) v[static_cast<size_t>(value)] = count;
  return v;
}

}  // namespace

TEST(Histogram, CountsRedAndHueOfAFlatImage) {
  TKQBitmap b;
  Fill24(b, 4, 4, std::vector<TRGB>(16, RGB(255, 0, 0)));
  TKQHistogram h;
  KQCalcHistogram(&b, 0, 0, 4, 4, nullptr, {kqhcRed, kqhcHue}, h);
  ASSERT_EQ(h.size(), 256u);
  for (size_t i = 0; i < h.size(); ++i) {
    EXPECT_EQ(h[i].R, i == 255 ? 16u : 0u) << i;
    EXPECT_EQ(h[i].Hue, i == 0 ? 16u : 0u) << i;
    // Green and blue are 0 in all 16 pixels, so their entry 0 would hold 16 if they were counted.
    // The zero sum shows that channels not asked for stay empty.
    EXPECT_EQ(h[i].G + h[i].B + h[i].Gray, 0u) << i;
  }
}

TEST(Histogram, LengthFollowsContentAndFormat) {
  struct Case {
    TKQPixelFormat pf;
    TKQHistogramContent content;
    size_t length;
  } cases[] = {
      {kq24RGB, {kqhcHue}, 360},
      {kq24RGB, {kqhcHue, kqhcRed}, 256},
      {kq8g, {kqhcGray}, 256},
      {kq16g, {kqhcGray}, 65536},
  };
  // Hue alone gets one entry per degree. As soon as a level channel is asked for as well, the
  // table has the length of the levels, 256 here, and the hue has to be scaled into it.
  for (const Case& c : cases) {
    TKQBitmap b(3, 2, c.pf);
    auto proc = TPictrelProc::CreateFromBitmap(&b);
    EXPECT_EQ(proc->GetHistogram(c.content).size(), c.length) << c.pf;
  }
  // The hue of a 24-bit pixel lands in its own degree with 360 entries and
  // scaled with 256: blue, hue 240, in entry 170.
  TKQBitmap blue;
  Fill24(blue, 1, 1, {RGB(0, 0, 255)});
  TKQHistogram h;
  KQCalcHistogram(&blue, 0, 0, 1, 1, nullptr, {kqhcHue}, h);
  EXPECT_EQ(h[240].Hue, 1u);
  KQCalcHistogram(&blue, 0, 0, 1, 1, nullptr, {kqhcHue, kqhcGray}, h);
  EXPECT_EQ(h[170].Hue, 1u);
}

TEST(Histogram, GreyLevelsOf16BitAndGreyImagesFillEveryCounter) {
  TKQBitmap g(2, 1, kq16g);
  g.SetPixelWord(0, 0, 40000);
  g.SetPixelWord(1, 0, 40000);
  auto proc = TPictrelProc::CreateFromBitmap(&g);
  const TKQHistogram h = proc->GetHistogram({kqhcRed, kqhcGray, kqhcHue});
  EXPECT_EQ(h[40000].R, 2u);
  EXPECT_EQ(h[40000].Gray, 2u);
  // Green was not asked for. Hue was, but grey pixels add nothing to it at the entry of their
  // level.
  EXPECT_EQ(h[40000].G + h[40000].Hue, 0u);
}

TEST(Histogram, GreyCoefficientsBeyondAHundredStayInsideTheTable) {
  TKQPictrelGlobalSettings& s = GlobalSettings();
  // The coefficient is a global setting shared with other tests, so the old value is kept and put
  // back before the result is checked.
  const int32_t r = s.RedToGrayCoef();
  s.SetRedToGrayCoef(300);
  TKQBitmap b;
  Fill24(b, 1, 1, {RGB(255, 255, 255)});
  TKQHistogram h;
  // With a red weight of 300 the weighted sum of a white pixel passes 255; it has to be counted in
  // the last entry, not behind the table.
  KQCalcHistogram(&b, 0, 0, 1, 1, nullptr, {kqhcGray}, h);
  s.SetRedToGrayCoef(r);
  EXPECT_EQ(h[255].Gray, 1u);
}

TEST(Histogram, BufferFormTakesTheFirst256Entries) {
  TKQBitmap b;
  Fill24(b, 2, 1, {RGB(0, 0, 255), RGB(255, 0, 255)});  // hues 240 and 300
  auto proc = TPictrelProc::CreateFromBitmap(&b);
  THistogramItem buf[256];
  // The fill pattern makes leftovers visible: an entry whose hue counter the call did not set
  // would spoil the total below.
  std::memset(buf, 0xEE, sizeof buf);
  proc->GetHistogram(buf, {kqhcHue});
  EXPECT_EQ(buf[240].Hue, 1u);
  uint32_t total = 0;
  for (const THistogramItem& e : buf) total += e.Hue;
  EXPECT_EQ(total, 1u);  // hue 300 lies beyond the buffer
}

TEST(Histogram, RefusedFormatFillsNothing) {
  TKQBitmap b(2, 2, kq8p);
  auto proc = TPictrelProc::CreateFromBitmap(&b);
  proc->SetAutoConvertFormat(false);
  // With automatic conversion off, the palette image is refused. The vector form answers with an
  // empty histogram, and the buffer form leaves the caller's memory as it was, which the 0xEE
  // pattern proves.
  EXPECT_TRUE(proc->GetHistogram({kqhcRed}).empty());
  THistogramItem buf[256];
  std::memset(buf, 0xEE, sizeof buf);
  proc->GetHistogram(buf, {kqhcRed});
  EXPECT_EQ(buf[0].R, 0xEEEEEEEEu);
  EXPECT_EQ(b.PixelFormat(), kq8p);
}

TEST(Histogram, EllipticalSelectionCountsOnlyInside) {
  FakeProcView* view = new FakeProcView();
  TKQBitmap* img = view->GetKQBitmap();
  // Red is x * 30, so columns 0 to 8 have different red values (0 to 240) and a counter tells
  // which column its pixels came from.
  for (int32_t y = 0; y < img->Height(); ++y)
    for (int32_t x = 0; x < img->Width(); ++x)
      img->SetPixelRGB24(x, y, RGB(static_cast<uint8_t>(x * 30), 0, static_cast<uint8_t>(y)));
  TPictrelProc proc(nullptr);
  proc.SetAttachedPictrel(view);
  view->Mask().SetEllipse(1, 0, 6, 6, 1);
  view->selected = true;
  std::map<int, uint32_t> want;
  uint32_t inside = 0;
  // The expected counters come from asking the mask about each pixel, so the histogram must agree
  // with IsPointInside on the ellipse's border too.
  for (int32_t y = 0; y < img->Height(); ++y)
    for (int32_t x = 0; x < img->Width(); ++x)
      if (view->Mask().IsPointInside(x, y)) {
        ++want[x * 30];
        ++inside;
      }
  ASSERT_GT(inside, 0u);
  ASSERT_LT(inside, 36u);  // the box's corners are outside
  const TKQHistogram h = proc.GetHistogram({kqhcRed});
  // Reading a missing key of the map creates it with 0, so red values that no selected pixel has
  // are expected to be 0.
  for (int v = 0; v < 256; ++v) EXPECT_EQ(h[static_cast<size_t>(v)].R, want[v]) << v;
  delete view;
}

// Red, green and blue counters of seeded plasma pictures against pgmhist of
// the planes that ppmtorgb3 splits off; the colour count against identify.
TEST(Histogram, ChannelCountsAndColourCountMatchPeers) {
  KQ_REQUIRE_PEERS("convert", "identify", "ppmtorgb3", "pgmhist");
  kqtest::TScratchDir dir("kqhisto");
  struct Case {
    int w, h, seed;
  } cases[] = {{40, 30, 1}, {17, 9, 7}, {64, 64, 42}};
  for (const Case& c : cases) {
    const std::string name = "p" + std::to_string(c.seed);
    const std::string ppm = dir / (name + ".ppm");
    const std::string make = "-size " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                             " -seed " + std::to_string(c.seed) + " plasma:fractal";
    TKQBitmap b;
    ASSERT_TRUE(FromMagick(make, c.w, c.h, b)) << make;
    // The tools read the very pixels held in b, so a difference can only come from the counting
    // and not from making the picture twice.
    WritePPM(b, ppm);
    // The planes are written to the current directory under the picture's base name, hence the
    // change into the scratch directory first.
    ASSERT_TRUE(kqtest::RunTool("cd " + dir.Dir() + " && ppmtorgb3 " + name + ".ppm"));
    auto proc = TPictrelProc::CreateFromBitmap(&b);
    const TKQHistogram h = proc->GetHistogram({kqhcRed, kqhcGreen, kqhcBlue});
    EXPECT_EQ(Column(h, &THistogramItem::R), PgmHist(dir / (name + ".red"))) << make;
    EXPECT_EQ(Column(h, &THistogramItem::G), PgmHist(dir / (name + ".grn"))) << make;
    EXPECT_EQ(Column(h, &THistogramItem::B), PgmHist(dir / (name + ".blu"))) << make;
    const std::string k = kqtest::CaptureText("identify -format %k " + ppm);
    EXPECT_EQ(std::to_string(proc->CalcImageNumColors()), k) << make;
  }
}

TEST(Histogram, ColourCountByFormat) {
  TKQBitmap black(5, 5, kq1g);  // all black: still two colours
  EXPECT_EQ(TPictrelProc::CreateFromBitmap(&black)->CalcImageNumColors(), 2);
  TKQBitmap grey(5, 5, kq8g);
  // An 8-bit grey image gets 0, the same answer as an image without pixels, so 0 does not mean
  // that the image is empty.
  EXPECT_EQ(TPictrelProc::CreateFromBitmap(&grey)->CalcImageNumColors(), 0);
  TKQBitmap none;
  EXPECT_EQ(TPictrelProc::CreateFromBitmap(&none)->CalcImageNumColors(), 0);
}

TEST(MeanRGB, MeanOfTruncatedRowMeans) {
  TKQBitmap b;
  Fill24(b, 3, 1, {RGB(0, 9, 0), RGB(0, 9, 0), RGB(1, 9, 0)});
  int32_t r, g, bl;
  KQMeanRGB(&b, r, g, bl);
  EXPECT_EQ(r, 0);  // 1 div 3
  EXPECT_EQ(g, 9);
  // Two rows: means 1 and 2 give (1 + 2) div 2 = 1.
  Fill24(b, 2, 2, {RGB(1, 0, 0), RGB(2, 0, 0), RGB(2, 0, 0), RGB(3, 0, 0)});
  // The plain mean of the four reds would be 8 / 4 = 2. The expected 1 appears only if each row's
  // mean is cut first: 3 / 2 = 1 and 5 / 2 = 2.
  KQMeanRGB(&b, r, g, bl);
  EXPECT_EQ(r, 1);
}

TEST(MeanRGB, EachFormatScalesToBytes) {
  struct Case {
    TKQPixelFormat pf;
    void (*fill)(TKQBitmap&);
    int32_t r, g, b;
  } cases[] = {
      {kq1g, [](TKQBitmap& m) { m.SetPixels(0, 0, RGB(255, 255, 255)); }, 255, 255, 255},
      {kq8p,
       [](TKQBitmap& m) {
         m.SetPalette(3, RGB(10, 20, 30));
         m.SetPixelByte(0, 0, 3);
       },
       10, 20, 30},
      {kq8g, [](TKQBitmap& m) { m.SetPixelByte(0, 0, 77); }, 77, 77, 77},
      {kq16g, [](TKQBitmap& m) { m.SetPixelWord(0, 0, 32768); }, 127, 127, 127},
      {kq32f, [](TKQBitmap& m) { m.SetPixelSingle(0, 0, 0.5f); }, 127, 127, 127},
      {kqCMYK, [](TKQBitmap& m) { m.SetPixelCMYK(0, 0, RGBToCMYK(RGB(200, 100, 50))); }, 0, 0, 0},
      {kq48RGB,
       [](TKQBitmap& m) {
         m.SetPixelRGB48(0, 0, TRGB48{65535, 32768, 0});
       },
       255, 127, 0},
      {kqCIELab, [](TKQBitmap& m) { m.SetPixelCIELab(0, 0, KQRGBToCIELab(RGB(90, 160, 40))); }, 0,
       0, 0},
      {kq32RGB, [](TKQBitmap& m) { m.SetPixelRGB32(0, 0, 0xFF102030u); }, 0x10, 0x20, 0x30},
  };
  // Half intensity shows the scaling: 32768 * 255 / 65535 and 0.5 * 255 are both just about 127.5
  // and are cut to 127, while the high byte of 32768 would give 128.
  for (const Case& c : cases) {
    TKQBitmap m(1, 1, c.pf);
    c.fill(m);
    int32_t r, g, b;
    KQMeanRGB(&m, r, g, b);
    TRGB want =
        RGB(static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.b));
    // The zeros in the table are not used for CMYK and Lab. The expected colour is converted back
    // from the stored pixel, because the way there and back need not return the exact RGB input.
    if (c.pf == kqCMYK) CMYKToRGB(m.GetPixelCMYK(0, 0), want);
    if (c.pf == kqCIELab) want = KQCIELabToRGB(m.GetPixelCIELab(0, 0));
    EXPECT_EQ(RGB(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)), want)
        << c.pf;
  }
}

TEST(MeanRGB, FailuresGiveMidGrey) {
  int32_t r, g, b;
  TKQBitmap empty;
  KQMeanRGB(&empty, r, g, b);
  EXPECT_EQ((std::vector<int32_t>{r, g, b}), (std::vector<int32_t>{128, 128, 128}));
  KQMeanRGB(nullptr, r, g, b);
  EXPECT_EQ(r, 128);
  TKQBitmap f(2, 1, kq32f);
  // One NaN is enough: any sum that includes it is NaN too, so the row has no mean and the
  // fallback 128 is given.
  f.SetPixelSingle(0, 0, std::numeric_limits<float>::quiet_NaN());
  KQMeanRGB(&f, r, g, b);
  EXPECT_EQ(r, 128);
}

// A row of 8.5 million white pixels sums past 32 bits.
TEST(MeanRGB, WideRowsSumIn64Bits) {
  // 8,500,000 * 255 = 2,167,500,000 lies above 2,147,483,647, the largest signed 32-bit value, so
  // a sum of that type would overflow.
  TKQBitmap b(8'500'000, 1, kq8g);
  ASSERT_EQ(b.Width(), 8'500'000);
  b.Fill(255);
  int32_t r, g, bl;
  KQMeanRGB(&b, r, g, bl);
  EXPECT_EQ(r, 255);
}
