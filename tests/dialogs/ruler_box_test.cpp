/*
 * Checks the ruler control in three ways: by reading pixels of its painted surface, by setting
 * grips and reading them back, and by sending mouse events to a ruler on a form. Each test builds
 * its own ruler, so none depends on another's state. The surface pointer is fetched once and read
 * again after properties change, which relies on the ruler repainting the same bitmap. Expected
 * pixels come from the ruler's scale, either fitted to its width or one pixel per unit.
 */
#include "dialogs/ruler_box.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "control_on_form.h"
#include "core/color_helpers.h"
#include "platform/host_memory.h"
#include "platform/input.h"
#include "platform/keys.h"

namespace {

bool Is(TRGB c, TRGB want) {
  return c.r == want.r && c.g == want.g && c.b == want.b;
}

const TRGB kBlack{0, 0, 0};

}  // namespace

// Hexadecimal labels drop the fraction (16.9 becomes 16, "10") and write a negative value as a
// sign before its magnitude. Decimal labels keep up to three places without trailing zeros.
TEST(RulerBox, Labels) {
  struct TCase {
    double v;
    bool hex;
    const char* text;
  } cases[] = {{255, true, "FF"}, {-16, true, "-10"},  {0, true, "0"},           {16.9, true, "10"},
               {40, false, "40"}, {2.5, false, "2.5"}, {1.0 / 3, false, "0.333"}};
  for (const TCase& c : cases) EXPECT_EQ(KQRulerLabel(c.v, c.hex), c.text) << c.v;
}

TEST(RulerBox, FitInViewTicks) {
  TRulerBox r(nullptr);
  r.SetBounds(0, 0, 289, 40);
  // Label ink could otherwise be taken for a tick, or hide the gap between two.
  r.SetLabelFreq(0);  // small ticks only
  r.SetViewMax(255);
  r.SetFrequency(16);
  r.SetFitInView(true);
  EXPECT_DOUBLE_EQ(r.DotPerUnit(), 289.0 / 255);
  TBitmap* s = r.Surface();
  // Height of the ruler band, derived from the font. The pixels are read at band - 1, its lowest
  // row, which the small ticks reach.
  const int32_t band = static_cast<int32_t>(1.7 * std::abs(r.Font().Height())) + 3;
  const TRGB face = KQColorToTRGB(clBtnFace);
  for (int32_t v = 0; v <= 255; v += 16) {
    // The scale is 289 / 255, about 1.133 pixels per unit, so ticks fall between pixels and
    // rounding matters: 16 is at 18.13, pixel 18, and 240 at exactly 272.
    const int32_t px = static_cast<int32_t>(std::nearbyint(v * 289.0 / 255));
    EXPECT_EQ(r.ValueToPixel(v), px);
    EXPECT_TRUE(Is(SurfaceAt(s, px, band - 1), kBlack)) << v;
    if (v + 8 <= 255) {
      const int32_t mid = static_cast<int32_t>(std::nearbyint((v + 8) * 289.0 / 255));
      EXPECT_TRUE(Is(SurfaceAt(s, mid, band - 1), face)) << v;
    }
  }
  // A frequency of 0 or below a pixel draws no tick instead of looping.
  r.SetFrequency(0);
  r.SetFrequency(0.001);
  int32_t black = 0;
  for (int32_t x = 0; x < 289; ++x) black += Is(SurfaceAt(s, x, band - 1), kBlack);
  EXPECT_EQ(black, 0);
  // No pixels per unit: no ticks either.
  r.SetFitInView(false);
  // A usable frequency again, so that missing ticks can only come from the scale set below.
  r.SetFrequency(16);
  for (double dpu : {0.0, -2.0}) {
    r.SetDotPerUnit(dpu);
    black = 0;
    for (int32_t x = 0; x < 289; ++x) black += Is(SurfaceAt(s, x, band - 1), kBlack);
    EXPECT_EQ(black, 0) << dpu;
  }
}

TEST(RulerBox, OnlyTicksOnTheBandAreLabelledAndTheirLabelsStayWhole) {
  TRulerBox r(nullptr);
  r.SetBounds(0, 0, 289, 40);
  r.SetViewMax(255);
  r.SetFrequency(16);
  r.SetLabelFreq(32);
  r.SetFitInView(true);
  TBitmap* s = r.Surface();
  const TRGB band = KQColorToTRGB(r.RulerColor());
  // The label row, above the longest tick lines.
  const int32_t rows = std::abs(r.Font().Height()) - 2;
  // Counts the pixels in the given columns of the label row that differ from the band's colour.
  auto ink = [&](int32_t x0, int32_t x1) {
    int32_t n = 0;
    for (int32_t y = 0; y < rows; ++y)
      for (int32_t x = x0; x < x1; ++x) n += !Is(SurfaceAt(s, x, y), band);
    return n;
  };
  // The label of 224 is centred near pixel 254. Finding it first shows that ink does see labels,
  // so the zero below means something. The tick of 256 would be at pixel 290, just past the last
  // column, 288.
  ASSERT_GT(ink(240, 270), 0);  // "224"
  // The tick of 256 lies past the end of the band: half its label would read "25".
  EXPECT_EQ(ink(275, 289), 0);
}

TEST(RulerBox, GripPositionsAndCount) {
  TRulerBox r(nullptr);
  r.SetViewMax(255);
  std::vector<double> seen;
  // Records the position as it stands when the event fires. The one call with 300 fires twice, and
  // both times the grip is already limited to 255.
  r.OnRulerPosChange = [&](TObject*, int32_t g) { seen.push_back(r.GripsPos(g)); };
  r.SetGripsPos(0, 300);
  EXPECT_EQ(r.GripsPos(0), 255);
  EXPECT_EQ(seen, (std::vector<double>{255, 255}));
  r.SetGripsPos(3, 10);  // no such grip
  EXPECT_EQ(r.GripsPos(3), 0);
  EXPECT_EQ(seen.size(), 2u);

  r.SetGripsCount(2);
  r.SetGripsColor(1, static_cast<TColor>(0x00FF00));
  r.SetGripsPos(1, 50);
  // Dropping to one grip and back must not revive the old second grip: it returns with position 0,
  // the background colour and the default maximum.
  r.SetGripsCount(1);
  r.SetGripsCount(2);
  EXPECT_EQ(r.GripsPos(1), 0);
  EXPECT_EQ(r.GripsColor(1), r.Background());
  EXPECT_EQ(r.GripsMax(1), 255);
}

TEST(RulerBox, GripKindsFilled) {
  TRulerBox r(nullptr);
  r.SetBounds(0, 0, 300, 40);
  r.SetRuler(false);  // the grips take the whole height: tip at row 0
  const TRGB fill{0, 200, 0};
  r.SetGripsColor(0, KQSwapRedBlue(fill));
  r.SetGripsPos(0, 100);
  TBitmap* s = r.Surface();
  // Base at row 39, tip at row 0, half 6, quarter 3, m3 = 13, m2 = 19.
  struct TCase {
    // The probes separate the shapes: at row 36 kind 1 has only the left half and kind 2 only the
    // right. Kind 3 is narrow, so 5 pixels off centre is outside; kind 4 is that wide at row 35
    // but not at row 8, above m3.
    int kind;
    std::vector<TPoint> inside, outside;
  } cases[] = {
      {0, {{100, 35}, {96, 37}, {104, 37}}, {{93, 37}, {107, 37}}},
      {1, {{97, 36}}, {{103, 36}}},
      {2, {{103, 36}}, {{97, 36}}},
      {3, {{100, 35}, {101, 20}, {100, 9}}, {{95, 35}, {105, 35}}},
      {4, {{95, 35}, {105, 35}, {100, 10}}, {{95, 8}, {105, 8}}},
  };
  const TRGB face = KQColorToTRGB(clBtnFace);
  for (const TCase& c : cases) {
    r.SetGripsKind(0, c.kind);
    for (const TPoint& p : c.inside)
      EXPECT_TRUE(Is(SurfaceAt(s, p.X, p.Y), fill)) << c.kind << " " << p.X << "," << p.Y;
    for (const TPoint& p : c.outside)
      EXPECT_TRUE(Is(SurfaceAt(s, p.X, p.Y), face)) << c.kind << " " << p.X << "," << p.Y;
  }
}

TEST(RulerBox, MouseClicksAndDrag) {
  TControlOnForm<TRulerBox> f(300, 40);
  TRulerBox* r = f.control;
  r->SetViewMax(1000);
  std::vector<std::string> events;
  r->OnRulerGripClick = [&](TObject*, int32_t g) {
    events.push_back("click " + std::to_string(g));
  };
  r->OnRulerGripDblClick = [&](TObject*, int32_t g) {
    events.push_back("dbl " + std::to_string(g));
  };
  r->OnRulerPosChange = [&](TObject*, int32_t g) { events.push_back("pos " + std::to_string(g)); };
  r->OnRulerClick = [&](TObject*, double v) {
    events.push_back("ruler " + std::to_string(static_cast<int>(v)));
  };
  r->SetGripsPos(0, 100);
  // Setting the grip has already fired position events; they are not part of what the click
  // causes.
  events.clear();
  KQTestHost::Click(r, 101, 35);
  EXPECT_EQ(events, (std::vector<std::string>{"click 0"}));
  events.clear();
  KQTestHost::DoubleClick(r, 101, 35);
  // A double click also brings events of its first click, so only the last two are compared,
  // counted from the end. The size is asserted first to keep the index valid.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], "dbl 0");
  EXPECT_EQ(events.back(), "click 0");
  events.clear();
  KQTestHost::Click(r, 200, 35);
  EXPECT_EQ(events, (std::vector<std::string>{"ruler 200"}));

  // A drag keeps the grab offset: grabbed 1 pixel right of the grip.
  KQTestHost::MouseDown(r, 101, 35);
  KQTestHost::MouseMove(r, 151, 35);
  // Grabbed at 101 with the grip at 100, the offset is 1, so the mouse at 151 puts the grip at
  // 150.
  EXPECT_EQ(r->GripsPos(0), 150);
  KQTestHost::MouseUp(r, 151, 35);
}

// Past the low end the ruler scrolls step by step until the button is up.
TEST(RulerBox, DragPastEndScrolls) {
  TControlOnForm<TRulerBox> f(300, 40);
  TRulerBox* r = f.control;
  r->SetViewMax(1000);
  r->SetViewPos(200);
  r->SetGripsPos(0, 300);  // pixel 100
  int steps = 0;
  // Scrolling goes on inside the MouseMove call, before the test can send a button-up. The handler
  // therefore clears the key state at the fifth step to end it. It is installed after SetGripsPos,
  // whose events would otherwise count as steps.
  r->OnRulerPosChange = [&](TObject*, int32_t) {
    if (++steps == 5) KQSetKeyState(VK_LBUTTON, false);
  };
  KQTestHost::MouseDown(r, 100, 35);
  KQTestHost::MouseMove(r, -5, 35);
  EXPECT_EQ(steps, 5);
  // Five steps of one unit each: 200 - 5 = 195. The grip follows the mouse past the left edge, so
  // it ends below the old view start.
  EXPECT_DOUBLE_EQ(r->ViewPos(), 195);
  EXPECT_LT(r->GripsPos(0), 200);
  KQTestHost::MouseUp(r, -5, 35);
}
