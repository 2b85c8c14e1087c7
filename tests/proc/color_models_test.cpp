/*
 * Checks the conversions between RGB and three scales: HSL as fractions of 1, HSV with hue in
 * degrees and the rest up to 99, and HSV with the rest up to 255. Fixed colours are compared with
 * values worked out by hand, and inputs out of range must wrap or clamp. Round trips tie each
 * direction to its inverse.
 */
#include "core/color_models.h"

#include <gtest/gtest.h>

#include "proc_test_support.h"

namespace {

using proctest::RGB;

TEST(ColorModels, RGBToHSL) {
  // Hue is a fraction of a full turn, so blue at 240 degrees is 2/3. A grey has no hue and reports
  // 0 for both hue and saturation.
  struct Case {
    TRGB c;
    double h, s, l;
  } cases[] = {
      {RGB(255, 0, 0), 0, 1, 0.5},
      {RGB(0, 0, 255), 2.0 / 3, 1, 0.5},
      {RGB(0, 255, 0), 1.0 / 3, 1, 0.5},
      {RGB(90, 90, 90), 0, 0, 90 / 255.0},
      {RGB(255, 0, 255), 5.0 / 6, 1, 0.5},  // negative raw hue plus 1
      {RGB(255, 255, 0), 1.0 / 6, 1, 0.5},  // red wins the tie with green
      {RGB(0, 0, 128), 2.0 / 3, 1, 64 / 255.0},
  };
  for (const Case& c : cases) {
    double h, s, l;
    KQRGBToHSL(c.c, h, s, l);
    EXPECT_NEAR(h, c.h, 1e-12);
    EXPECT_NEAR(s, c.s, 1e-12);
    EXPECT_NEAR(l, c.l, 1e-12);
  }
}

TEST(ColorModels, HSLToRGB) {
  // In the last row the low channels are 2 * 128 / 255 - 1 = 1 / 255, which is the byte 1.
  struct Case {
    double h, s, l;
    TRGB want;
  } cases[] = {
      {0.5, 0, 0.5, RGB(128, 128, 128)},  // 127.5 to the even 128
      {0, 1, 0.5, RGB(255, 0, 0)},
      {-1.0 / 3, 1, 0.5, RGB(0, 0, 255)},  // hue wrapped once
      {4.0 / 3, 1, 0.5, RGB(0, 255, 0)},
      {0, 2, -1, RGB(0, 0, 0)},  // saturation and lightness clamped
      {0, 1, 128 / 255.0, RGB(255, 1, 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(KQHSLToRGB(c.h, c.s, c.l), c.want) << c.h << " " << c.l;
}

TEST(ColorModels, HSLRoundTripOfEveryGreyAndPrimaryRamp) {
  for (int v = 0; v < 256; ++v) {
    for (TRGB c : {RGB(v, v, v), RGB(v, 0, 0), RGB(0, v, 0), RGB(0, 0, v)}) {
      double h, s, l;
      KQRGBToHSL(c, h, s, l);
      // Compared exactly, so rounding must restore every byte.
      EXPECT_EQ(KQHSLToRGB(h, s, l), c) << v;
    }
  }
}

TEST(ColorModels, HSVPercentScale) {
  // The hue is rounded: (255, 0, 128) lies at about 329.9 degrees and reads 330.
  struct Case {
    TRGB c;
    int32_t h, s, v;
  } cases[] = {
      {RGB(255, 0, 0), 0, 99, 99}, {RGB(0, 0, 255), 240, 99, 99},   {RGB(255, 255, 255), 0, 0, 99},
      {RGB(0, 0, 0), 0, 0, 0},     {RGB(255, 0, 128), 330, 99, 99},
  };
  for (const Case& c : cases) {
    int32_t h, s, v;
    KQRGBToHSV(c.c, h, s, v);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(s, c.s);
    EXPECT_EQ(v, c.v);
  }
  TRGB a{}, b{}, k{1, 2, 3};
  KQHSVToRGB(a, -30, 99, 99);
  KQHSVToRGB(b, 330, 99, 99);
  EXPECT_EQ(a, b);
  // Value -5 clamps to 0, which is black at any hue. k starts as another colour, so a call that
  // wrote nothing would show.
  KQHSVToRGB(k, 400, 120, -5);
  EXPECT_EQ(k, RGB(0, 0, 0));
  KQHSVToRGB(k, 0, 99, 99);
  EXPECT_EQ(k, RGB(255, 0, 0));
  KQHSVToRGB(k, 120, 0, 50);
  EXPECT_EQ(k, RGB(129, 129, 129));  // 50 / 99 x 255 = 128.79
  // Far outside one wrapping step: still a colour, never a stray sector.
  KQHSVToRGB(k, -1000, 99, 99);
  // -1000 plus three full turns, 1080, is 80.
  KQHSVToRGB(a, 80, 99, 99);
  EXPECT_EQ(k, a);
}

TEST(ColorModels, HSVByteScale) {
  uint16_t v, s, h;
  // The outputs come as v, s, h, the reverse of the inverse's inputs. Here s = 20 * 255 / 30 = 170
  // and h = 240 - 60 * 10 / 20 = 210.
  KQRGBToHSV255(10, 20, 30, v, s, h);
  EXPECT_EQ(v, 30);
  EXPECT_EQ(s, 170);
  EXPECT_EQ(h, 210);
  KQRGBToHSV255(255, 0, 255, v, s, h);
  EXPECT_EQ(h, 300);
  uint8_t r, g, b;
  KQHSV255ToRGB(0, 255, 255, r, g, b);
  EXPECT_EQ((TRGB{b, g, r}), RGB(255, 0, 0));
  KQHSV255ToRGB(360, 255, 255, r, g, b);  // 360 reads as 0
  EXPECT_EQ((TRGB{b, g, r}), RGB(255, 0, 0));
  KQHSV255ToRGB(210, 170, 30, r, g, b);
  EXPECT_EQ((TRGB{b, g, r}), RGB(10, 20, 30));
  // With no saturation the hue of 77 has no effect.
  KQHSV255ToRGB(77, 0, 90, r, g, b);
  EXPECT_EQ((TRGB{b, g, r}), RGB(90, 90, 90));
}

}  // namespace
