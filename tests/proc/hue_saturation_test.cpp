/*
 * Checks the hue, saturation, tint, colorize and colour temperature operations of TPictrelProc,
 * the HSV range matcher and the black body table behind the temperature. Pixel tests run an
 * operation in place on a one-pixel image, a few chosen colours or a cube of 4096 colours, and
 * compare with values worked out by hand, with a formula or with ImageMagick. Progress collects
 * the percentages an operation reports. Other tests cover undo captions and images of a refused
 * format, which must stay unchanged.
 */
#include "proc/hue_saturation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "convert/fake_proc_view.h"
#include "proc/pictrel_proc.h"
#include "proc_test_support.h"
#include "support/files.h"

using namespace proctest;

namespace {

// Every colour of a 16-level cube (0, 17, ..., 255), 64 x 64 pixels.
void Cube(TKQBitmap& b) {
  // 16 * 16 * 16 = 4096 colours fill 64 x 64 pixels exactly. All channel values are multiples of
  // 17, so a colour such as RGB(9, 9, 9) can serve as a mark that the cube does not contain.
  std::vector<TRGB> px;
  for (int r = 0; r < 16; ++r)
    for (int g = 0; g < 16; ++g)
      for (int bl = 0; bl < 16; ++bl)
        px.push_back(RGB(static_cast<uint8_t>(r * 17), static_cast<uint8_t>(g * 17),
                         static_cast<uint8_t>(bl * 17)));
  Fill24(b, 64, 64, px);
}

std::vector<int> Progress(TPictrelProc& p, void (*run)(TPictrelProc&)) {
  std::vector<int> got;
  p.OnProgress = [&](TObject*, int per) { got.push_back(per); };
  run(p);
  // The handler refers to the local vector, so it must be removed before the function returns; a
  // later operation on the same processor would otherwise write to a dead object.
  p.OnProgress = nullptr;
  return got;
}

}  // namespace

TEST(HueSaturation, NeutralSettingsKeepEveryColour) {
  struct Case {
    const char* name;
    void (*run)(TPictrelProc&);
  } cases[] = {
      {"HSLvar", [](TPictrelProc& p) { p.HSLvar(0, 0, 0); }},
      {"BrightnessContrastSaturation",
       [](TPictrelProc& p) { p.AdjustBrightnessContrastSaturation(0, 0, 0); }},
      {"AdjustSaturation", [](TPictrelProc& p) { p.AdjustSaturation(0); }},
  };
  TKQBitmap cube;
  Cube(cube);
  for (const Case& c : cases) {
    TKQBitmap b;
    Cube(b);
    c.run(*TPictrelProc::CreateFromBitmap(&b));
    EXPECT_EQ(Pixels24(b), Pixels24(cube)) << c.name;
  }
}

TEST(HueSaturation, KnownColours) {
  struct Case {
    const char* name;
    TRGB in, want;
    void (*run)(TPictrelProc&);
  } cases[] = {
      {"HSVvar hue 120", RGB(255, 0, 0), RGB(0, 255, 0),
       [](TPictrelProc& p) { p.HSVvar(120, 0, 0); }},
      {"HSVvar wraps -240", RGB(255, 0, 0), RGB(0, 255, 0),
       [](TPictrelProc& p) { p.HSVvar(-240, 0, 0); }},
      {"HSLvar hue 240", RGB(255, 0, 0), RGB(0, 0, 255),
       [](TPictrelProc& p) { p.HSLvar(240, 0, 0); }},
      {"HSLvar lightness -50", RGB(255, 255, 255), RGB(128, 128, 128),
       [](TPictrelProc& p) { p.HSLvar(0, 0, -50); }},
      // rv 75.5 -> 76, bv -74.5 -> -74, y 124.5 -> 124 (halves to even);
      // a half turn swaps the chroma signs.
      {"AdjustTint 180", RGB(200, 100, 50), RGB(48, 149, 198),
       [](TPictrelProc& p) { p.AdjustTint(180); }},
      {"Contrast -100 to the pivot", RGB(0, 100, 255), RGB(170, 170, 170),
       [](TPictrelProc& p) { p.AdjustBrightnessContrastSaturation(0, -100, 0); }},
      {"Saturation -100 to the mean", RGB(30, 60, 90), RGB(60, 60, 60),
       [](TPictrelProc& p) { p.AdjustBrightnessContrastSaturation(0, 0, -100); }},
      {"Colorize white red", RGB(255, 255, 255), RGB(255, 0, 0),
       [](TPictrelProc& p) { p.Colorize(0, 99, 1.0); }},
  };
  // In the tint case red becomes 124 - 76 = 48 and blue 124 + 74 = 198. Green then has to keep the
  // luma: (124 - 0.3 * 48 - 0.11 * 198) / 0.59 = 148.9, so 149.
  for (const Case& c : cases) {
    TKQBitmap b;
    Fill24(b, 1, 1, {c.in});
    c.run(*TPictrelProc::CreateFromBitmap(&b));
    EXPECT_EQ(b.GetPixelRGB24(0, 0), c.want) << c.name;
  }
}

TEST(HueSaturation, DesaturateGivesTheLuma) {
  TKQBitmap b;
  Cube(b);
  const std::vector<TRGB> in = Pixels24(b);
  // This goes to the weighted luma, while AdjustBrightnessContrastSaturation goes to the plain
  // mean: RGB(30, 60, 90) would become 54 here but 60 there.
  TPictrelProc::CreateFromBitmap(&b)->AdjustSaturation(-100);
  const std::vector<TRGB> out = Pixels24(b);
  for (size_t i = 0; i < in.size(); ++i) {
    // By default nearbyint rounds halves to the even neighbour, so 124.5 gives 124; adding 0.5 and
    // cutting would give 125.
    const auto m =
        static_cast<uint8_t>(std::nearbyint(0.3 * in[i].r + 0.59 * in[i].g + 0.11 * in[i].b));
    ASSERT_EQ(out[i], RGB(m, m, m)) << i;
  }
}

// The saturation worker as one stage of a longer operation.
TEST(HueSaturation, SaturationReportsWithinItsRange) {
  TKQBitmap b(2, 4, kq24RGB);
  std::vector<int> got;
  KQApplyAdjustSaturation(
      &b, 100, TKQProgressRange{[&](TObject*, int per) { got.push_back(per); }, nullptr, 80, 0.09});
  // The range starts at 80 and scales by 0.09: the rows' 0, 25, 50 and 75 percent add 0, 2.25, 4.5
  // and 6.75, cut to whole numbers. No closing 100 is sent, since the longer operation is not
  // finished yet.
  EXPECT_EQ(got, (std::vector<int>{80, 82, 84, 86}));
}

TEST(HueSaturation, TintKeepsGreysAndTheChosenColours) {
  std::vector<TRGB> px;
  for (int i = 0; i < 256; ++i) px.push_back(RGB(i, i, i));
  TKQBitmap grey;
  Fill24(grey, 16, 16, px);
  // Greys have no chroma to turn, so rounding in the conversion is all that could change them, and
  // it must not.
  TPictrelProc::CreateFromBitmap(&grey)->AdjustTint(0);
  EXPECT_EQ(Pixels24(grey), px);

  const TRGB blue = RGB(40, 90, 220), red = RGB(200, 30, 30);
  struct Case {
    const char* name;
    void (*run)(TPictrelProc&);
    bool blueKept, redKept;
  } cases[] = {
      {"position on blue",
       [](TPictrelProc& p) {
         p.AdjustTint(90, TPoint{0, 0});
       },
       true, false},
      {"range around red",
       [](TPictrelProc& p) { p.AdjustTint(90, RGB(190, 20, 20), RGB(210, 40, 40)); }, false, true},
      // Outside the image no colour is named: every pixel turns.
      {"position outside",
       [](TPictrelProc& p) {
         p.AdjustTint(90, TPoint{5, -1});
       },
       false, false},
  };
  // A position names the colour found there, not just that pixel. The blue case therefore points
  // at pixel 0 but checks pixel 2, which stays only because it has the same colour.
  for (const Case& c : cases) {
    TKQBitmap b;
    Fill24(b, 3, 1, {blue, red, blue});
    c.run(*TPictrelProc::CreateFromBitmap(&b));
    EXPECT_EQ(b.GetPixelRGB24(2, 0) == blue, c.blueKept) << c.name;
    EXPECT_EQ(b.GetPixelRGB24(1, 0) == red, c.redKept) << c.name;
  }
}

TEST(HueSaturation, ColorizeOnAPaletteChangesOnlyThePalette) {
  TKQBitmap p(2, 1, kq8p);
  p.SetPalette(0, RGB(255, 255, 255));
  p.SetPalette(1, RGB(0, 0, 0));
  p.SetPixelByte(0, 0, 1);
  p.SetPixelByte(1, 0, 0);
  auto proc = TPictrelProc::CreateFromBitmap(&p);
  // The single 100 shows that the pixel rows are not walked. Only the two palette entries matter:
  // white turns to full green and black stays black, while the indices 1 and 0 remain.
  EXPECT_EQ(Progress(*proc, [](TPictrelProc& q) { q.Colorize(120, 99, 1.0); }),
            std::vector<int>{100});
  EXPECT_EQ(p.PixelFormat(), kq8p);
  EXPECT_EQ(p.Palette(0), RGB(0, 255, 0));
  EXPECT_EQ(p.Palette(1), RGB(0, 0, 0));
  EXPECT_EQ(p.GetPixelByte(0, 0), 1);
  EXPECT_EQ(p.GetPixelByte(1, 0), 0);
}

TEST(HueSaturation, MatchHSVRange) {
  TKQBitmap b;
  Cube(b);
  auto proc = TPictrelProc::CreateFromBitmap(&b);
  const TRGB mark = RGB(1, 2, 3);
  // The first two calls have both paint flags off and only count, so the cube is still whole for
  // the painting call that follows.
  EXPECT_EQ(proc->MatchHSVRange(0, 359, 0, 99, 0, 99, false, mark, false, mark), 4096);
  // A range whose lower hue is above the upper one does not wrap through 0: the cube's pure reds
  // have hue 0, yet nothing matches.
  EXPECT_EQ(proc->MatchHSVRange(350, 10, 0, 99, 0, 99, false, mark, false, mark), 0);
  // The 16 greys have saturation 0; the others are painted.
  EXPECT_EQ(proc->MatchHSVRange(0, 359, 0, 0, 0, 99, true, RGB(9, 9, 9), true, mark), 16);
  int greys = 0, marked = 0;
  for (const TRGB& c : Pixels24(b)) {
    greys += c == RGB(9, 9, 9);
    marked += c == mark;
  }
  EXPECT_EQ(greys, 16);
  EXPECT_EQ(marked, 4096 - 16);

  TKQBitmap g(2, 2, kq8g);
  auto refused = TPictrelProc::CreateFromBitmap(&g);
  // Without conversion the grey image is refused and the count is 0, although these ranges matched
  // every pixel of the cube.
  refused->SetAutoConvertFormat(false);
  EXPECT_EQ(refused->MatchHSVRange(0, 359, 0, 99, 0, 99, false, mark, false, mark), 0);
}

TEST(BlackBody, TableRows) {
  struct Row {
    int32_t kelvin;
    TRGB want;
  } rows[] = {
      {1000, RGB(255, 56, 0)},     {2000, RGB(255, 137, 18)},       {3000, RGB(255, 180, 107)},
      {4000, RGB(255, 209, 163)},  {5000, RGB(255, 228, 206)},      {6000, RGB(255, 243, 239)},
      {6500, RGB(255, 249, 253)},  {6600, RGB(254, 249, 255)},      {7000, RGB(245, 243, 255)},
      {8000, RGB(227, 233, 255)},  {10000, RGB(204, 219, 255)},     {21000, RGB(167, 196, 255)},
      {40000, RGB(155, 188, 255)}, {40001, RGB(155, 188, 255)},     {999, RGB(255, 56, 0)},
      {-5, RGB(255, 56, 0)},       {INT32_MAX, RGB(155, 188, 255)},
  };
  // Temperatures outside the table take its nearest end: 999 and -5 give the row of 1000 K, 40001
  // and INT32_MAX that of 40000 K.
  for (const Row& r : rows) EXPECT_EQ(KQBlackBodyColor(r.kelvin), r.want) << r.kelvin;

  // Red full up to 6500 K, blue full from 6600 K; red falls, blue rises and
  // green peaks once, in small steps.
  TRGB prev = KQBlackBodyColor(1000);
  for (int32_t k = 1100; k <= 40000; k += 100) {
    const TRGB c = KQBlackBodyColor(k);
    EXPECT_EQ(c.r == 255, k <= 6500) << k;
    EXPECT_EQ(c.b == 255, k >= 6600) << k;
    EXPECT_LE(c.r, prev.r) << k;
    EXPECT_GE(c.b, prev.b) << k;
    // Green rises up to 6500 K and falls from 6600 K on. Equal neighbours are allowed, as both of
    // these rows have 249.
    if (k <= 6500)
      EXPECT_GE(c.g, prev.g) << k;
    else
      EXPECT_LE(c.g, prev.g) << k;
    // No channel may jump by more than 16 within 100 K, which would reveal a single wrong row
    // between the ones listed above.
    for (int d : {c.r - prev.r, c.g - prev.g, c.b - prev.b}) EXPECT_LE(std::abs(d), 16) << k;
    prev = c;
  }
}

TEST(BlackBody, AdjustTemperatureMultipliesByTheRow) {
  TKQBitmap b;
  Cube(b);
  const std::vector<TRGB> in = Pixels24(b);
  TPictrelProc::CreateFromBitmap(&b)->AdjustTemperature(6500);
  const std::vector<TRGB> out = Pixels24(b);
  // The row for 6500 K is (255, 249, 253), so red keeps its value. The products are cut, not
  // rounded: green 17 gives 17 * 249 / 255 = 16.6, so 16.
  for (size_t i = 0; i < in.size(); ++i)
    ASSERT_EQ(out[i], RGB(in[i].r, static_cast<uint8_t>(in[i].g * 249 / 255),
                          static_cast<uint8_t>(in[i].b * 253 / 255)))
        << i;

  TKQBitmap hot, hotter;
  Cube(hot);
  Cube(hotter);
  TPictrelProc::CreateFromBitmap(&hot)->AdjustTemperature(40000);
  TPictrelProc::CreateFromBitmap(&hotter)->AdjustTemperature(90000);
  EXPECT_EQ(Pixels24(hot), Pixels24(hotter));
}

TEST(BlackBody, TemperatureProgress) {
  struct Case {
    int32_t height;
    std::vector<int> want;
  } cases[] = {
      {4, {0, 33, 66, 100, 100}},
      // One row has no height to divide by.
      {1, {100, 100}},
  };
  // Rows report y * 100 / (height - 1), so the last of four rows already gives 100 and the closing
  // report repeats it. A single row would divide by 0 and reports 100 directly.
  for (const Case& c : cases) {
    TKQBitmap b(3, c.height, kq24RGB);
    auto proc = TPictrelProc::CreateFromBitmap(&b);
    EXPECT_EQ(Progress(*proc, [](TPictrelProc& p) { p.AdjustTemperature(3000); }), c.want)
        << c.height;
  }
}

TEST(HueSaturation, CaptionsAndRefusedFormats) {
  FakeProcView* view = new FakeProcView();
  // The view is the owner of the processor, so deleting the view frees it as well; proc must not
  // be used after that.
  TPictrelProc& proc = *new TPictrelProc(view);
  proc.SetAttachedPictrel(view);
  proc.HSVvar(10, -2, 3);
  // Entry 0 is the newest undo step, as each operation's caption is found there right after its
  // run.
  EXPECT_EQ(proc.GetUndoCaption(0), "HSVvar 10, -2, 3");
  proc.Colorize(10, 20, 0.5);
  EXPECT_EQ(proc.GetUndoCaption(0), "Colorize 10, 20, 0.50");
  proc.AdjustBrightnessContrastSaturation(1, 2, 3);
  EXPECT_EQ(proc.GetUndoCaption(0), "AdjustBrightnessContrastSaturation 1, 2, 3");
  delete view;

  TKQBitmap g(2, 2, kq8g);
  g.Fill(40);
  auto refused = TPictrelProc::CreateFromBitmap(&g);
  refused->SetAutoConvertFormat(false);
  int finished = 0;
  refused->OnFinishWork = [&](TObject*) { ++finished; };
  // A refused operation neither changes the pixels nor signals OnFinishWork, so a handler cannot
  // count on one event per call.
  refused->HSLvar(10, 10, 10);
  refused->AdjustTint(30);
  refused->Colorize(0, 50, 1);
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(g.GetPixelByte(1, 1), 40);
}

// The hue rotation of the HSL model against ImageMagick's: 60 degrees is
// -modulate 100,100,133.33 (200 turns by 180 degrees).
TEST(HueSaturation, HueRotationNearImageMagick) {
  KQ_REQUIRE_PEERS("convert");
  kqtest::TScratchDir dir("kqhsl");
  TKQBitmap b, want;
  ASSERT_TRUE(FromMagick("-size 40x30 -seed 5 plasma:fractal", 40, 30, b));
  WritePPM(b, dir / "p.ppm");
  ASSERT_TRUE(FromMagick(dir / "p.ppm" + " -modulate 100,100,133.333333", 40, 30, want));
  // The hue argument of -modulate is a percentage with 100 as neutral: 33.33 above it times 1.8
  // degrees makes the 60 degrees used here.
  TPictrelProc::CreateFromBitmap(&b)->HSLvar(60, 0, 0);
  const std::vector<TRGB> got = Pixels24(b), ref = Pixels24(want);
  int worst = 0;
  for (size_t i = 0; i < got.size(); ++i)
    worst = std::max({worst, std::abs(got[i].r - ref[i].r), std::abs(got[i].g - ref[i].g),
                      std::abs(got[i].b - ref[i].b)});
  // The two programs may round differently, so each channel may be off by one level, but no pixel
  // by more.
  EXPECT_LE(worst, 1);
}
