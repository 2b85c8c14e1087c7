/*
 * Draws through TSmoothCanvas onto small black 24-bit bitmaps and checks the pixels left behind.
 * Each test chains a bitmap, a TCanvas on it and a TSmoothCanvas on that, so the drawing lands in
 * the bitmap, which Grey, Count or Bytes then read directly. The colours are white or white
 * blended with black, so the single byte Grey reads describes the whole pixel.
 */
#include "platform/canvas_smooth.h"

#include <gtest/gtest.h>

#include <vector>

#include "canvas_test_util.h"

namespace {

int Count(TBitmap& b, const std::function<bool(uint8_t)>& pred) {
  int n = 0;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) n += pred(Grey(b, x, y));
  return n;
}

TEST(SmoothCanvas, RectanglesOnPixelCornersAreExact) {
  auto b = MakeBitmap24(30, 30, std::vector<uint8_t>(900, 0));
  TCanvas c(b.get());
  TSmoothCanvas s(c);
  TSmoothBrush white;
  // The last two arguments are a width and a height: columns and rows 10 to 18 are filled, 9 x 9 =
  // 81 pixels, and 19 is the first one outside.
  s.FillRectangle(white, 10, 10, 9, 9);
  EXPECT_EQ(Count(*b, [](uint8_t v) { return v == 255; }), 81);
  EXPECT_EQ(Count(*b, [](uint8_t v) { return v != 0 && v != 255; }), 0);
  EXPECT_EQ(Grey(*b, 18, 18), 255);
  EXPECT_EQ(Grey(*b, 19, 19), 0);
}

TEST(SmoothCanvas, TransparencyBlendsAndEdgesAreSmooth) {
  auto b = MakeBitmap24(40, 40, std::vector<uint8_t>(1600, 0));
  TCanvas c(b.get());
  TSmoothCanvas s(c);
  TSmoothBrush half;
  half.Color = 0x80FFFFFF;  // white at alpha 128
  s.FillRectangle(half, 0, 0, 10, 10);
  EXPECT_EQ(Grey(*b, 5, 5), 128);
  TSmoothBrush white;
  s.FillEllipse(white, 15, 15, 20, 20);
  EXPECT_EQ(Grey(*b, 25, 25), 255);
  // 128 is left out because the half-transparent square holds 100 such pixels (white at 128/255
  // over black). What is counted is the partly covered rim of the ellipse.
  EXPECT_GT(Count(*b, [](uint8_t v) { return v != 0 && v != 255 && v != 128; }), 10);
  // Without anti-aliasing every pixel is all or nothing.
  auto a = MakeBitmap24(40, 40, std::vector<uint8_t>(1600, 0));
  TCanvas ac(a.get());
  TSmoothCanvas as(ac);
  as.Antialias = false;
  as.FillEllipse(white, 15, 15, 20, 20);
  EXPECT_EQ(Count(*a, [](uint8_t v) { return v != 0 && v != 255; }), 0);
}

TEST(SmoothCanvas, AnglesRunClockwiseOnTheScreen) {
  // A pie from 0 sweeping 90 degrees fills the lower-right quarter (y points down).
  auto b = MakeBitmap24(40, 40, std::vector<uint8_t>(1600, 0));
  TCanvas c(b.get());
  TSmoothCanvas s(c);
  s.Antialias = false;
  TSmoothBrush white;
  s.FillPie(white, 0, 0, 40, 40, 0, 90);
  EXPECT_EQ(Grey(*b, 30, 30), 255);
  EXPECT_EQ(Grey(*b, 30, 10), 0);
  EXPECT_EQ(Grey(*b, 10, 30), 0);
  // Rotating by 90 degrees turns the same pie into the lower-left quarter.
  auto r = MakeBitmap24(40, 40, std::vector<uint8_t>(1600, 0));
  TCanvas rc(r.get());
  TSmoothCanvas rs(rc);
  rs.Antialias = false;
  // The rotation acts on the shape first, although it is called second: local (10, 10) turns to
  // (-10, 10) and then moves by 20 to (10, 30), the pixel expected white below.
  rs.Translate(20, 20);
  rs.Rotate(90);
  rs.FillPie(white, -20, -20, 40, 40, 0, 90);
  EXPECT_EQ(Grey(*r, 10, 30), 255);
  EXPECT_EQ(Grey(*r, 30, 30), 0);
}

TEST(SmoothCanvas, UnknownDashStylesDrawSolidAndClipHolds) {
  auto draw = [](int dash) {
    auto b = MakeBitmap24(40, 10, std::vector<uint8_t>(400, 0));
    TCanvas c(b.get());
    TSmoothCanvas s(c);
    TSmoothPen pen;
    pen.Color = 0xFFFFFFFF;
    pen.Width = 2;
    pen.Dash = dash;
    s.DrawLine(pen, 0, 5, 40, 5);
    return Bytes(*b);
  };
  EXPECT_EQ(draw(7), draw(sdSolid));  // the user-defined style
  EXPECT_EQ(draw(8), draw(sdSolid));  // the alternate style
  EXPECT_NE(draw(sdDash), draw(sdSolid));

  auto b = MakeBitmap24(20, 20, std::vector<uint8_t>(400, 0));
  TCanvas c(b.get());
  const TKQRegion clip = CreateRectRgn(0, 0, 10, 20);
  c.SelectClipRgn(&clip);
  TSmoothCanvas s(c);
  // The fill spans all 400 pixels; the clip keeps columns 0 to 9 of 20 rows, which is 200.
  s.FillRectangle(TSmoothBrush{}, 0, 0, 20, 20);
  EXPECT_EQ(Count(*b, [](uint8_t v) { return v == 255; }), 200);
  // Far-away coordinates render nothing and cost nothing.
  s.FillRectangle(TSmoothBrush{}, 1e12, 1e12, 1e12, 1e12);
  s.DrawString("text", TFont{}, 0, 0, 100, 20, TSmoothBrush{});
}

}  // namespace
