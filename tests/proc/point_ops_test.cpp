/*
 * Checks the per-pixel colour operations of TPictrelProc against ImageMagick, against hand-worked
 * values and against the same operation run another way. A test fills a small TKQBitmap, makes a
 * processor on it with CreateFromBitmap, runs an operation and reads the same bitmap back, since
 * the operations work in place. Tables of captureless lambdas pair an operation with its expected
 * levels, pixels or progress reports. Negative is also called below the processor, through
 * KQApplyNegative and the inversion routines, to reach its rectangle and its eight-byte path. The
 * MMX switch and the decimal separator are global state, so tests that change them put them back.
 */
#include "proc/point_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "convert/fake_proc_view.h"
#include "core/cmyk_lab.h"
#include "core/settings.h"
#include "core/text_routines.h"
#include "filter_peers.h"
#include "proc/pictrel_proc.h"
#include "proc_test_support.h"
#include "support/files.h"

using namespace proctest;

namespace {

// A 256-level ramp: pixel i holds (i, 255 - i, i / 2).
void Ramp(TKQBitmap& b) {
  std::vector<TRGB> px;
  // Red rises while green falls, so a mix-up of channels shows: pixel 64 is (64, 191, 32).
  for (int i = 0; i < 256; ++i)
    px.push_back(
        RGB(static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i / 2)));
  Fill24(b, 256, 1, px);
}

// The ramp's red channel after an operation, as a level table.
std::vector<int> RedLevels(TKQBitmap& b) {
  // Entry i is what red level i turned into. That holds because the ramp put level i at x = i and
  // a point operation does not move pixels.
  std::vector<int> v;
  for (int i = 0; i < 256; ++i) v.push_back(b.GetPixelRGB24(i, 0).r);
  return v;
}

// Sets the global MMX switch for one scope and puts the earlier value back in the destructor, also
// when the scope is left early. saved_ is read in the initialiser list, before the constructor
// body overwrites the setting.
class MMXSetting {
 public:
  explicit MMXSetting(bool on) : saved_(GlobalSettings().MMX()) { GlobalSettings().SetMMX(on); }
  ~MMXSetting() { GlobalSettings().SetMMX(saved_); }

 private:
  bool saved_;
};

}  // namespace

TEST(Negative, MatchesImageMagickNegate) {
  KQ_REQUIRE_PEERS("convert");
  kqtest::TScratchDir dir("kqnegate");
  TKQBitmap b, want;
  ASSERT_TRUE(FromMagick("-size 37x23 -seed 3 plasma:fractal", 37, 23, b));
  // Both sides start from the same pixels: the library negates b in memory and ImageMagick negates
  // the file written here.
  WritePPM(b, dir / "p.ppm");
  ASSERT_TRUE(FromMagick(dir / "p.ppm" + " -negate", 37, 23, want));
  TPictrelProc::CreateFromBitmap(&b)->Negative();
  // An exact match can be asked for because 255 - v needs no rounding.
  EXPECT_EQ(Pixels24(b), Pixels24(want));
}

TEST(Negative, EachFormat) {
  TKQBitmap p(2, 1, kq8p);
  // A palette picture is negated through its palette, so 10, 20, 30 become 245, 235, 225.
  p.SetPalette(0, RGB(10, 20, 30));
  p.SetPixelByte(0, 0, 0);
  p.SetPixelByte(1, 0, 7);
  TPictrelProc::CreateFromBitmap(&p)->Negative();
  EXPECT_EQ(p.Palette(0), RGB(245, 235, 225));
  EXPECT_EQ(p.GetPixelByte(1, 0), 7);  // indexes stay

  TKQBitmap a(1, 1, kq32RGB);
  // The top byte, 80, is kept and the three colour bytes are inverted: 10 to EF, 20 to DF, 30 to
  // CF.
  a.SetPixelRGB32(0, 0, 0x80102030u);
  TPictrelProc::CreateFromBitmap(&a)->Negative();
  EXPECT_EQ(a.GetPixelRGB32(0, 0), 0x80EFDFCFu);

  TKQBitmap w(1, 1, kq48RGB);
  // Sixteen-bit channels are taken from 65535, so 1000 becomes 64535. The grey word further down
  // follows the same rule, 1 to 65534.
  w.SetPixelRGB48(0, 0, TRGB48{65535, 0, 1000});
  TPictrelProc::CreateFromBitmap(&w)->Negative();
  EXPECT_EQ(w.GetPixelRGB48(0, 0), (TRGB48{0, 65535, 64535}));

  TKQBitmap g(1, 1, kq16g);
  g.SetPixelWord(0, 0, 1);
  TPictrelProc::CreateFromBitmap(&g)->Negative();
  EXPECT_EQ(g.GetPixelWord(0, 0), 65534);

  TKQBitmap f(1, 1, kq32f);
  // Float grey is taken from 1, not from 255: 1 - 0.25 = 0.75.
  f.SetPixelSingle(0, 0, 0.25f);
  TPictrelProc::CreateFromBitmap(&f)->Negative();
  EXPECT_FLOAT_EQ(f.GetPixelSingle(0, 0), 0.75f);

  TKQBitmap c(1, 1, kqCMYK);
  c.SetPixelCMYK(0, 0, RGBToCMYK(RGB(200, 100, 50)));
  TPictrelProc::CreateFromBitmap(&c)->Negative();
  TRGB back;
  CMYKToRGB(c.GetPixelCMYK(0, 0), back);
  TRGB want;
  // The expected colour makes the same trips as the tested one: to CMYK and back, inverted, then
  // to CMYK and back again. The conversions may round, so inverting (200, 100, 50) directly could
  // miss by a level.
  CMYKToRGB(RGBToCMYK(RGB(200, 100, 50)), want);
  want = RGB(static_cast<uint8_t>(255 - want.r), static_cast<uint8_t>(255 - want.g),
             static_cast<uint8_t>(255 - want.b));
  CMYKToRGB(RGBToCMYK(want), want);
  EXPECT_EQ(back, want);

  // Bits inside the rectangle only: columns 3..9 of a 12-pixel row.
  TKQBitmap bits(12, 2, kq1g);
  // Left and top are inside the rectangle, right and bottom are outside it, so 3, 1, 10, 2 means
  // columns 3 to 9 of row 1. The span starts and ends in the middle of a byte, so the neighbouring
  // bits in both bytes have to survive.
  KQApplyNegative(&bits, 3, 1, 10, 2, nullptr, nullptr);
  for (int x = 0; x < 12; ++x) {
    EXPECT_EQ(bits.Pixels(x, 0).r, 0) << x;
    EXPECT_EQ(bits.Pixels(x, 1).r, x >= 3 && x <= 9 ? 255 : 0) << x;
  }
}

// The eight-byte path gives the general path's bytes, and touches only the
// rectangle, for every row width from 1 to 33.
TEST(Negative, FastPathEqualsGeneralPath) {
  // A row of the rectangle is 3 x width bytes. Widths 1 to 8 already leave the remainders 3, 6, 1,
  // 4, 7, 2, 5, 0 modulo 8, so the tail after the eight-byte steps is tried at every length.
  for (int32_t width = 1; width <= 33; ++width) {
    TKQBitmap general, fast;
    std::vector<TRGB> px;
    for (int i = 0; i < 40 * 3; ++i)
      px.push_back(
          RGB(static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i * 13), static_cast<uint8_t>(i)));
    Fill24(general, 40, 3, px);
    Fill24(fast, 40, 3, px);
    {
      // The switch picks the path, so it is set just around the call and restored before the other
      // path runs.
      MMXSetting off(false);
      KQApplyNegative(&general, 2, 1, 2 + width, 3, nullptr, nullptr);
    }
    {
      MMXSetting on(true);
      KQApplyNegative(&fast, 2, 1, 2 + width, 3, nullptr, nullptr);
    }
    const std::vector<TRGB> g = Pixels24(general), f = Pixels24(fast);
    EXPECT_EQ(g, f) << width;
    for (int x = 0; x < 40; ++x) {
      const bool inside = x >= 2 && x < 2 + width;
      // Row 1 has to differ from the input exactly inside the rectangle. v and 255 - v are never
      // equal, as their sum is odd, so an inverted pixel cannot pass for an untouched one. Row 0
      // lies above the rectangle and has to stay.
      EXPECT_EQ(g[40 + x] == px[40 + x], !inside) << width << " " << x;
      EXPECT_EQ(g[x], px[x]) << width << " " << x;
    }
  }
}

TEST(Negative, InversionRoutines) {
  // Eleven bytes are one group of eight and a tail of three; bytes 9 and 10 lie in the tail.
  uint8_t buf[11] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 255};
  KQInvertBuffer(buf, 11);
  EXPECT_EQ(buf[0], 255);
  EXPECT_EQ(buf[9], 246);
  EXPECT_EQ(buf[10], 0);
  // A zero or negative length does nothing, so byte 0 still holds the 255 of the first call.
  KQInvertBuffer(buf, 0);
  KQInvertBuffer(buf, -4);
  EXPECT_EQ(buf[0], 255);
  // Nine columns spill one bit into a second byte of the row.
  TKQBitmap bits(9, 2, kq1g);
  KQInvertBitmap(&bits);
  for (int x = 0; x < 9; ++x) EXPECT_EQ(bits.Pixels(x, 1).r, 255);
}

TEST(GammaCorrect, WithinOneOfImageMagick) {
  KQ_REQUIRE_PEERS("convert");
  for (const char* gamma : {"0.45", "2.2"}) {
    TKQBitmap b, want;
    ASSERT_TRUE(
        FromMagick("-size 1x256 gradient:black-white -rotate 90 -colorspace sRGB", 256, 1, want));
    // The gradient is our ramp's red channel: bring all three to it.
    TKQBitmap ramp;
    // want holds the plain gradient here and is overwritten with ImageMagick's gamma result next,
    // so the copy into ramp has to come first.
    Fill24(ramp, 256, 1, Pixels24(want));
    ASSERT_TRUE(FromMagick(
        "-size 1x256 gradient:black-white -rotate 90 -colorspace sRGB -gamma " + std::string(gamma),
        256, 1, want));
    TPictrelProc::CreateFromBitmap(&ramp)->GammaCorrect(std::stod(gamma),
                                                        {kqcRed, kqcGreen, kqcBlue});
    const std::vector<TRGB> got = Pixels24(ramp), ref = Pixels24(want);
    for (size_t i = 0; i < got.size(); ++i) {
      // One level of slack allows for different rounding of the same power curve.
      EXPECT_LE(std::abs(got[i].r - ref[i].r), 1) << gamma << " " << i;
      EXPECT_LE(std::abs(got[i].b - ref[i].b), 1) << gamma << " " << i;
    }
  }
}

TEST(GammaCorrect, ChannelsAnd48BitAndUnusableGammas) {
  TKQBitmap b;
  Ramp(b);
  const std::vector<TRGB> before = Pixels24(b);
  // A gamma that is zero, negative, infinite or not a number raises before any pixel changes;
  // comparing with before shows that no part of the picture was done.
  for (double g : {0.0, -1.0, std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_THROW(TPictrelProc::CreateFromBitmap(&b)->GammaCorrect(g, {kqcRed, kqcGreen, kqcBlue}),
                 EKQException)
        << g;
    EXPECT_EQ(Pixels24(b), before) << g;
  }
  TPictrelProc::CreateFromBitmap(&b)->GammaCorrect(2.0, {kqcRed});
  EXPECT_EQ(b.GetPixelRGB24(64, 0).r, 128);  // sqrt(64 / 255) x 255 = 127.75
  EXPECT_EQ(b.GetPixelRGB24(64, 0).g, before[64].g);
  TKQBitmap w(1, 1, kq48RGB);
  // In 48-bit the scale is 65535: sqrt(16384 / 65535) x 65535 = 32767.75, which rounds to 32768.
  // Green is left out of the set and keeps 16384.
  w.SetPixelRGB48(0, 0, TRGB48{16384, 16384, 16384});
  TPictrelProc::CreateFromBitmap(&w)->GammaCorrect(2.0, {kqcRed, kqcBlue});
  EXPECT_EQ(w.GetPixelRGB48(0, 0), (TRGB48{32768, 16384, 32768}));
}

// The Contrast3 numbers halve the distance from level 100: 0 gives 50, and 255 gives 100 + 77.5,
// cut to 177. Intensity adds a tent that is highest midway between its limits and here falls by
// one per level: limits 0 and 100 with amount 50 add 1 at level 0, 51 at level 50 and 1 at level
// 100, and leave 101 alone. IntensityRGBAll stops at 0, so 5 - 10 gives 0.
TEST(PointOps, LevelTablesOnARamp) {
  struct Case {
    const char* name;
    void (*run)(TPictrelProc&);
    std::vector<std::pair<int, int>> levels;  // red level in, level out
  } cases[] = {
      {"Contrast 0", [](TPictrelProc& p) { p.Contrast(0); }, {{0, 0}, {100, 100}, {255, 255}}},
      // f = 0: every level becomes the mean red, (0 + ... + 255) div 256 = 127.
      {"Contrast -100", [](TPictrelProc& p) { p.Contrast(-100); }, {{0, 127}, {255, 127}}},
      {"Contrast3 -25",
       [](TPictrelProc& p) { p.Contrast3(-25, 0, true, false, false); },
       {{0, 50}, {100, 100}, {255, 177}}},
      {"Intensity",
       [](TPictrelProc& p) { p.Intensity(0, 100, 50, false, true, true, true); },
       {{0, 1}, {50, 101}, {100, 101}, {101, 101}, {200, 200}}},
      // Limits beyond the levels: the tent keeps its shape, only 0..255 change.
      {"Intensity wide",
       [](TPictrelProc& p) { p.Intensity(-50, 50, 50, false, true, true, true); },
       {{0, 51}, {1, 51}, {50, 51}, {51, 51}, {52, 52}}},
      {"IntensityRGBAll",
       [](TPictrelProc& p) { p.IntensityRGBAll(-10, 0, 0); },
       {{5, 0}, {100, 90}}},
      {"Threshold2 0 0",
       [](TPictrelProc& p) { p.Threshold2(0, 0, true, true, true); },
       {{0, 0}, {100, 0}, {254, 0}, {255, 1}}},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh ramp, or it would start from the levels the previous one left.
    TKQBitmap b;
    Ramp(b);
    auto proc = TPictrelProc::CreateFromBitmap(&b);
    c.run(*proc);
    const std::vector<int> red = RedLevels(b);
    for (auto [in, out] : c.levels)
      EXPECT_EQ(red[static_cast<size_t>(in)], out) << c.name << " " << in;
  }
}

// Sepia takes the mean, (30 + 60 + 90) / 3 = 60, and adds twice the depth to red and once to
// green; 300 acts as 300 - 256 = 44, which gives 148, 104, 60. From 250 the sums pass 255 and are
// clamped. Gray is (100 x 21 + 200 x 71 + 50 x 8) / 100 = 167. Intensity by average adds 31 at
// level 30, and green, switched off, stays.
TEST(PointOps, PixelRules) {
  // The Cast rows show that the limits belong to the range, as red 10 matches 10 to 10, and that a
  // channel with its limits reversed, 20 to 0, matches nothing.
  struct Case {
    const char* name;
    TRGB in;
    void (*run)(TPictrelProc&);
    TRGB want;
  } cases[] = {
      {"Threshold twice", RGB(50, 50, 50),
       [](TPictrelProc& p) {
         // The two limits are applied in turn: 50 is below 100 and becomes 200, which is above 150
         // and becomes 0.
         p.Threshold(RGB(100, 100, 100), RGB(150, 150, 150), RGB(200, 200, 200), RGB(0, 0, 0));
       },
       RGB(0, 0, 0)},
      {"Threshold identity", RGB(1, 2, 3),
       [](TPictrelProc& p) {
         // No level is below 0 or above 255, so neither replacement colour is used.
         p.Threshold(RGB(0, 0, 0), RGB(255, 255, 255), RGB(9, 9, 9), RGB(9, 9, 9));
       },
       RGB(1, 2, 3)},
      {"Sepia 300", RGB(30, 60, 90), [](TPictrelProc& p) { p.ConvertToSepia(300); },
       RGB(148, 104, 60)},
      {"Sepia clamps", RGB(250, 250, 250), [](TPictrelProc& p) { p.ConvertToSepia(44); },
       RGB(255, 255, 250)},
      {"Gray", RGB(100, 200, 50), [](TPictrelProc& p) { p.ConvertToGray(); }, RGB(167, 167, 167)},
      {"Cast inside", RGB(10, 20, 30),
       [](TPictrelProc& p) { p.CastColorRange(RGB(10, 0, 30), RGB(10, 255, 40), RGB(1, 2, 3)); },
       RGB(1, 2, 3)},
      {"Cast reversed range", RGB(10, 20, 30),
       [](TPictrelProc& p) { p.CastColorRange(RGB(20, 0, 0), RGB(0, 255, 255), RGB(1, 2, 3)); },
       RGB(10, 20, 30)},
      {"Intensity by average", RGB(30, 30, 30),
       [](TPictrelProc& p) { p.Intensity(0, 100, 50, true, true, false, true); }, RGB(61, 30, 61)},
  };
  for (const Case& c : cases) {
    TKQBitmap b;
    Fill24(b, 1, 1, {c.in});
    c.run(*TPictrelProc::CreateFromBitmap(&b));
    EXPECT_EQ(b.GetPixelRGB24(0, 0), c.want) << c.name;
  }
}

TEST(PointOps, MapGrayToColor) {
  TKQBitmap b;
  Ramp(b);
  std::vector<TRGB> map;
  // Entry k holds red k, so the red read back is the grey index that was looked up.
  for (int k = 0; k < 256; ++k) map.push_back(RGB(static_cast<uint8_t>(k), 0, 0));
  TPictrelProc::CreateFromBitmap(&b)->MapGrayToColor(map);
  // Steps of 51 take in both ends of the ramp. For i = 51 the grey is (51 x 21 + 204 x 71 + 25 x
  // 8) / 100 = 157, cut down from 157.55.
  for (int i = 0; i < 256; i += 51) {
    const int grey = (i * 21 + (255 - i) * 71 + (i / 2) * 8) / 100;
    EXPECT_EQ(b.GetPixelRGB24(i, 0), RGB(static_cast<uint8_t>(grey), 0, 0)) << i;
  }
  // A short map leaves the levels it does not reach as they were.
  TKQBitmap c;
  Fill24(c, 2, 1, {RGB(5, 5, 5), RGB(200, 200, 200)});
  // Ten black entries cover greys 0 to 9, so grey 5 turns black and grey 200 has no entry.
  const TRGB shortMap[10] = {};
  TPictrelProc::CreateFromBitmap(&c)->MapGrayToColor(shortMap);
  EXPECT_EQ(c.GetPixelRGB24(0, 0), RGB(0, 0, 0));
  EXPECT_EQ(c.GetPixelRGB24(1, 0), RGB(200, 200, 200));
}

// The rect rows fit 100 x rows done / (height - 0.5), cut to a whole number: four rows run from
// 100 / 3.5 = 28 to 400 / 3.5 = 114, and one row gives 100 / 0.5 = 200. A handler therefore meets
// values above 100 before the closing 100. The down and step rows fit 100 x row / height from 0
// on, and MapGrayToColor sends just the closing 100.
TEST(PointOps, Progress) {
  struct Case {
    const char* name;
    int32_t height;
    void (*run)(TPictrelProc&);
    std::vector<int> want;
  } cases[] = {
      {"rect, one row", 1, [](TPictrelProc& p) { p.Negative(); }, {200, 100}},
      {"rect", 4, [](TPictrelProc& p) { p.ConvertToGray(); }, {28, 57, 85, 114, 100}},
      {"down",
       4,
       [](TPictrelProc& p) { p.Contrast3(10, 0, true, true, true); },
       {0, 25, 50, 75, 100}},
      {"step", 3, [](TPictrelProc& p) { p.GammaCorrect(2, {kqcRed}); }, {0, 33, 66, 100}},
      {"none", 2, [](TPictrelProc& p) { p.MapGrayToColor(std::vector<TRGB>(256)); }, {100}},
  };
  for (const Case& c : cases) {
    TKQBitmap b(3, c.height, kq24RGB);
    auto proc = TPictrelProc::CreateFromBitmap(&b);
    std::vector<int> got;
    proc->OnProgress = [&](TObject*, int per) { got.push_back(per); };
    c.run(*proc);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// Large images go through bands of rows: every operation gives the bytes
// and the progress of one band, on odd sizes and every format Negative takes.
TEST(PointOps, BandsGiveTheRowsAndProgressOfOneBand) {
  // run is a plain function pointer, so the lambdas may not capture. Negative must stay first,
  // because the loop over formats runs ops[0].
  struct Op {
    const char* name;
    void (*run)(TPictrelProc&);
  } ops[] = {
      {"Negative", [](TPictrelProc& p) { p.Negative(); }},
      {"Contrast", [](TPictrelProc& p) { p.Contrast(30); }},
      {"Contrast3", [](TPictrelProc& p) { p.Contrast3(-25, 10, true, false, true); }},
      {"Intensity", [](TPictrelProc& p) { p.Intensity(20, 200, 40, false, true, true, false); }},
      {"IntensityAverage", [](TPictrelProc& p) { p.Intensity(0, 255, -30, true, true, true, true); }},
      {"GammaCorrect", [](TPictrelProc& p) { p.GammaCorrect(2.2, {kqcRed, kqcBlue}); }},
      {"Threshold",
       [](TPictrelProc& p) { p.Threshold(RGB(60, 70, 80), RGB(200, 190, 180), RGB(0, 5, 9), RGB(255, 250, 245)); }},
      {"Threshold2", [](TPictrelProc& p) { p.Threshold2(40, 200, true, true, false); }},
      {"ConvertToGray", [](TPictrelProc& p) { p.ConvertToGray(); }},
      {"ConvertToSepia", [](TPictrelProc& p) { p.ConvertToSepia(30); }},
      {"CastColorRange", [](TPictrelProc& p) { p.CastColorRange(RGB(20, 20, 20), RGB(180, 200, 220), RGB(1, 2, 3)); }},
      {"HSLvar", [](TPictrelProc& p) { p.HSLvar(40, -10, 5); }},
      {"AdjustTint", [](TPictrelProc& p) { p.AdjustTint(35); }},
      {"BrightnessContrastSaturation",
       [](TPictrelProc& p) { p.AdjustBrightnessContrastSaturation(300, 20, 180); }},
      {"Colorize", [](TPictrelProc& p) { p.Colorize(200, 60, 1.2); }},
  };
  // The fixed seed and wrapping 32-bit arithmetic give the same noisy picture in both runs. Its 17
  // rows do not divide evenly into 4 bands.
  auto picture = [](TKQBitmap& b, TKQPixelFormat pf) {
    std::vector<TRGB> px;
    uint32_t seed = 11;
    for (int i = 0; i < 23 * 17; ++i) {
      seed = seed * 1103515245u + 12345u;
      px.push_back(RGB(static_cast<uint8_t>(seed >> 24), static_cast<uint8_t>(seed >> 16),
                       static_cast<uint8_t>(seed >> 8)));
    }
    Fill24(b, 23, 17, px);
    if (pf != kq24RGB) b.SetPixelFormat(pf);
  };
  auto run = [&](void (*op)(TPictrelProc&), TKQPixelFormat pf, int32_t bands,
                 std::vector<int>& progress) {
    kqtest::TBandSettings settings;
    settings.Use(bands);
    TKQBitmap b;
    picture(b, pf);
    auto proc = TPictrelProc::CreateFromBitmap(&b);
    proc->OnProgress = [&](TObject*, int per) { progress.push_back(per); };
    op(*proc);
    // The rows are copied out because b is destroyed when the lambda returns.
    std::vector<uint8_t> bytes;
    for (int32_t y = 0; y < b.Height(); ++y) {
      const auto* row = static_cast<const uint8_t*>(b.GetScanline(y));
      bytes.insert(bytes.end(), row, row + b.RowLen());
    }
    return bytes;
  };
  for (const Op& op : ops) {
    std::vector<int> one, four;
    // The two runs fill one and four through references, so the reports can be compared only after
    // this line.
    EXPECT_EQ(run(op.run, kq24RGB, 1, one), run(op.run, kq24RGB, 4, four)) << op.name;
    EXPECT_EQ(one, four) << op.name;
  }
  for (TKQPixelFormat pf : {kq1g, kq8g, kq16g, kq32RGB, kq48RGB, kqCMYK, kqCIELab}) {
    std::vector<int> one, four;
    EXPECT_EQ(run(ops[0].run, pf, 1, one), run(ops[0].run, pf, 4, four)) << "Negative of " << pf;
  }
  std::vector<int> one, four;
  const auto gamma48 = [](TPictrelProc& p) { p.GammaCorrect(0.7, {kqcRed, kqcGreen}); };
  EXPECT_EQ(run(gamma48, kq48RGB, 1, one), run(gamma48, kq48RGB, 4, four)) << "GammaCorrect48";
}

TEST(PointOps, RefusedFormatChangesNothingAndSendsNoFinish) {
  TKQBitmap g(2, 2, kq8g);
  g.Fill(40);
  auto proc = TPictrelProc::CreateFromBitmap(&g);
  // With conversion off, an operation that does not take kq8g returns without raising. The handler
  // count, the format and the sample pixel show that it never started.
  proc->SetAutoConvertFormat(false);
  int finished = 0;
  proc->OnFinishWork = [&](TObject*) { ++finished; };
  proc->Contrast(5);
  proc->ConvertToSepia(20);
  proc->GammaCorrect(2, {kqcRed});
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(g.PixelFormat(), kq8g);
  EXPECT_EQ(g.GetPixelByte(1, 1), 40);
}

TEST(PointOps, CaptionsCarryTheParameters) {
  FakeProcView* view = new FakeProcView();
  // The view owns the processor, so deleting the view at the end frees both, and proc must not be
  // used after that.
  TPictrelProc& proc = *new TPictrelProc(view);  // owned: undo entries on
  proc.SetAttachedPictrel(view);
  proc.Contrast(1.5);
  EXPECT_EQ(proc.GetUndoCaption(0), "Contrast 1.50");
  // The separator is put back before the caption is read, so the comma shows that the text was
  // made when Contrast ran, not when it was asked for. Entry 0 is the newest one.
  KQSetDecimalSeparator(',');
  proc.Contrast(1.5);
  KQSetDecimalSeparator('.');
  EXPECT_EQ(proc.GetUndoCaption(0), "Contrast 1,50");
  proc.IntensityRGBAll(1, -2, 3);
  EXPECT_EQ(proc.GetUndoCaption(0), "IntensityRGBAll 1, -2, 3");
  delete view;
}
