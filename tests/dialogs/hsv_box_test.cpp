#include "dialogs/hsv_box.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "control_on_form.h"
#include "core/color_helpers.h"
#include "core/color_models.h"
#include "platform/host_memory.h"

namespace {

std::vector<uint8_t> SurfaceBytes(TBitmap* s) {
  std::vector<uint8_t> v;
  for (int32_t y = 0; y < s->Height(); ++y)
    v.insert(v.end(), s->ScanLine(y), s->ScanLine(y) + 3 * s->Width());
  return v;
}

TRGB HSV(int32_t h, int32_t s, int32_t v) {
  TRGB c{};
  KQHSVToRGB(c, h, s, v);
  return c;
}

bool Same(TRGB a, TRGB b) {
  return a.r == b.r && a.g == b.g && a.b == b.b;
}

}  // namespace

TEST(HSVBox, SquareBarAndMarkers) {
  THSVBox box(nullptr);
  box.SetBounds(0, 0, 125, 100);  // square 100 x 100
  box.SetHue(200);
  box.SetSat(60);
  box.SetVal(30);
  TBitmap* s = box.Surface();
  ASSERT_EQ(s->Width(), 125);
  const float s1 = 100.0f / 100, s2 = 100.0f / 100;
  // The markers: around (Round(60 / 99 x 99), 100 - Round(99 x 30 / 99) - 1).
  const int32_t mx = 60, my = 100 - 30 - 1;
  for (int32_t y = 0; y < 100; ++y)
    for (int32_t x = 0; x < 100; ++x) {
      if (std::abs(x - mx) <= 3 && std::abs(y - my) <= 3) continue;
      const int32_t a = 99 - y;
      const TRGB want = HSV(200, static_cast<int32_t>(static_cast<float>(x) * s2),
                            static_cast<int32_t>(s1 * static_cast<float>(a)));
      ASSERT_TRUE(Same(SurfaceAt(s, x, y), want)) << x << "," << y;
    }
  // Gap in the background colour, hue 0 at the bottom of the bar.
  EXPECT_TRUE(Same(SurfaceAt(s, 102, 50), KQColorToTRGB(clBtnFace)));
  EXPECT_TRUE(Same(SurfaceAt(s, 115, 99), HSV(0, 99, 99)));
  EXPECT_TRUE(Same(SurfaceAt(s, 115, 10), HSV(static_cast<int32_t>(3.6f * 89.0f), 99, 99)));

  // Markers drawn twice vanish: going away and back restores every pixel.
  const std::vector<uint8_t> before = SurfaceBytes(s);
  box.SetSat(10);
  EXPECT_NE(SurfaceBytes(s), before);
  box.SetSat(60);
  EXPECT_EQ(SurfaceBytes(s), before);
}

TEST(HSVBox, PropertiesClampAndColours) {
  THSVBox box(nullptr);
  int changes = 0;
  box.OnChange = [&](TObject*) { ++changes; };
  box.SetHue(400);
  box.SetSat(-5);
  box.SetVal(100);
  EXPECT_EQ(box.Hue(), 359);
  EXPECT_EQ(box.Sat(), 0);
  EXPECT_EQ(box.Val(), 99);
  box.SetColor(clBtnFace);
  EXPECT_EQ(box.Color(), clBtnFace);
  const TRGB face = KQColorToTRGB(clBtnFace);
  EXPECT_EQ(box.Red(), face.r);
  EXPECT_EQ(box.Green(), face.g);
  EXPECT_EQ(box.Blue(), face.b);
  box.SetRGB(255, 0, 0);
  EXPECT_EQ(box.Hue(), 0);
  EXPECT_EQ(box.Color(), static_cast<TColor>(0x0000FF));
  EXPECT_EQ(changes, 0);
}

TEST(HSVBox, Picking) {
  TControlOnForm<THSVBox> f(125, 100);
  THSVBox* box = f.control;
  int changes = 0;
  box->OnChange = [&](TObject*) { ++changes; };
  box->SetHue(120);
  // Press in the square, then drag over the gap and the bar: only
  // saturation and value change, x held at the square's last column.
  ASSERT_TRUE(KQTestHost::MouseDown(box, 33, 66));
  EXPECT_EQ(box->Sat(), 33);
  EXPECT_EQ(box->Val(), 99 - 66);
  KQTestHost::MouseMove(box, 120, 20);
  EXPECT_EQ(box->Sat(), 99);
  EXPECT_EQ(box->Val(), 99 - 20);
  EXPECT_EQ(box->Hue(), 120);
  KQTestHost::MouseUp(box, 120, 20);
  EXPECT_EQ(changes, 2);
  // The bar: hue 359 at the top.
  KQTestHost::Click(box, 115, 0);
  EXPECT_EQ(box->Hue(), 359);
  EXPECT_EQ(box->Sat(), 99);
  const TRGB c = HSV(359, 99, 79);
  EXPECT_EQ(box->Color(), KQSwapRedBlue(c));
  EXPECT_EQ(box->GetColorAt(0, 99), KQSwapRedBlue(HSV(359, 0, 0)));
  EXPECT_EQ(box->GetColorAt(110, 5), box->Color());
  // The gap does nothing.
  KQTestHost::Click(box, 102, 50);
  EXPECT_EQ(changes, 3);
}

// One pixel high: the top value and hue instead of a division by zero; no square: no pick.
TEST(HSVBox, TinySurfaces) {
  TControlOnForm<THSVBox> f(125, 1);
  THSVBox* box = f.control;
  KQTestHost::Click(box, 10, 0);
  EXPECT_EQ(box->Val(), 99);
  EXPECT_EQ(box->Sat(), 10);
  KQTestHost::Click(box, 120, 0);
  EXPECT_EQ(box->Hue(), 359);
  EXPECT_EQ(box->GetColorAt(10, 0), KQSwapRedBlue(HSV(359, 10, 99)));
  int changes = 0;
  box->OnChange = [&](TObject*) { ++changes; };
  box->SetHueBarWidth(124);  // square under 2 columns
  KQTestHost::Click(box, 0, 0);
  EXPECT_EQ(changes, 0);
}
