/*
 * Checks TCanvas by drawing on small bitmaps and reading the pixels back, either from the bitmap's
 * rows or through the canvas's own Pixels. Most expectations are exact counts that follow from the
 * box, the hatch pattern or the region, and others compare two drawings byte for byte. Pen, brush,
 * font, clip and viewport origin are state of the canvas that stays set between calls, so the
 * order of the settings within a test matters. Text is checked by bounds on where its ink falls,
 * since its exact pixels depend on the font.
 */
#include "platform/canvas.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "canvas_test_util.h"
#include "platform/raster.h"

namespace {

// Counts pixels, not bytes: a pixel that differs in one or more of its three channels counts once.
// The earlier image must hold width * height * 3 bytes without row padding, as Bytes returns it; a
// black 20 x 20 image is 1200 zeros.
int CountDiffering(TBitmap& a, const std::vector<uint8_t>& before) {
  const std::vector<uint8_t> now = Bytes(a);
  int n = 0;
  for (size_t i = 0; i < now.size(); i += 3)
    n += now[i] != before[i] || now[i + 1] != before[i + 1] || now[i + 2] != before[i + 2];
  return n;
}

struct PenCase {
  const char* name;
  TPenStyle style;
  int width;
  TPenMode mode;
};

// Each of these modes is its own inverse for a fixed pen colour. With aqua, xor inverts green and
// blue and not-xor inverts red, so a green of 10 becomes 245 under xor and 10 again the second
// time. The image is restored only if both passes touch the same pixels equally often, which is
// why the line drawings begin with MoveTo.
TEST(Canvas, NotAndXorPensDrawnTwiceLeaveTheTargetUnchanged) {
  const PenCase pens[] = {
      {"not", psSolid, 1, pmNot},       {"xor", psSolid, 1, pmXor},
      {"dashed not", psDash, 1, pmNot}, {"dotted xor", psDot, 1, pmXor},
      {"wide not", psSolid, 5, pmNot},  {"not xor", psSolid, 1, pmNotXor},
  };
  const std::vector<std::pair<const char*, std::function<void(TCanvas&)>>> drawings = {
      {"rubber line",
       [](TCanvas& c) {
         c.MoveTo(3, 4);
         c.LineTo(57, 33);
       }},
      {"steep line",
       [](TCanvas& c) {
         c.MoveTo(50, 2);
         c.LineTo(45, 38);
       }},
      {"polyline through a shared vertex",
       [](TCanvas& c) {
         // The last point repeats the first, so two segments meet at (5, 5) as well as at the
         // inner corners.
         const TPoint p[] = {{5, 5}, {40, 5}, {40, 30}, {5, 5}};
         c.Polyline(p, 4);
       }},
      {"rectangle", [](TCanvas& c) { c.Rectangle(4, 4, 30, 20); }},
      {"ellipse", [](TCanvas& c) { c.Ellipse(10, 5, 50, 35); }},
      {"polygon",
       [](TCanvas& c) {
         const TPoint p[] = {{30, 2}, {55, 35}, {2, 20}, {58, 20}, {5, 35}};
         c.Polygon(p, 5);
       }},
      {"pie", [](TCanvas& c) { c.Pie(5, 5, 45, 35, 45, 5, 5, 5); }},
      {"round rect", [](TCanvas& c) { c.RoundRect(3, 3, 40, 30, 12, 10); }},
  };
  for (const PenCase& pen : pens) {
    for (const auto& [name, draw] : drawings) {
      SCOPED_TRACE(std::string(pen.name) + " " + name);
      // No values are passed, so the target is a varied colour pattern and a pixel not restored
      // shows up in the comparison.
      auto b = MakeBitmap24(60, 40);
      const std::vector<uint8_t> before = Bytes(*b);
      TCanvas c(b.get());
      c.Pen()->Style = pen.style;
      c.Pen()->Width = pen.width;
      c.Pen()->Mode = pen.mode;
      c.Pen()->Color = clAqua;
      // Without a fill, the pen alone changes pixels.
      c.Brush()->Style = bsClear;
      draw(c);
      // Guards against a drawing that does nothing, which would pass the comparison after the
      // second pass.
      EXPECT_GT(CountDiffering(*b, before), 0);
      draw(c);
      EXPECT_EQ(Bytes(*b), before);
    }
  }
}

TEST(Canvas, LineToSetsTheLineDDAPoints) {
  auto b = MakeBitmap24(20, 10, std::vector<uint8_t>(200, 0));
  TCanvas c(b.get());
  c.Pen()->Color = clWhite;
  c.MoveTo(2, 1);
  c.LineTo(15, 7);
  // The pen moves to the end point given. LineDDA, by the Windows convention, stops before that
  // point, so the pixels run from x = 2 to x = 14.
  EXPECT_EQ(c.PenPos(), (TPoint{15, 7}));
  std::vector<TPoint> want;
  LineDDA(2, 1, 15, 7, [&](int32_t x, int32_t y) { want.push_back({x, y}); });
  std::vector<TPoint> got;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x)
      if (Grey(*b, x, y) == 255) got.push_back({x, y});
  // The scan above collects pixels row by row, so the wanted points are put in the same order: by
  // Y, then by X.
  std::sort(want.begin(), want.end(),
            [](TPoint a, TPoint b) { return a.Y != b.Y ? a.Y < b.Y : a.X < b.X; });
  EXPECT_EQ(got, want);
}

TEST(Canvas, ShapeOutlinesAndFillsCoverTheBox) {
  auto b = MakeBitmap24(20, 20, std::vector<uint8_t>(400, 0));
  TCanvas c(b.get());
  c.Pen()->Color = clWhite;
  c.Brush()->Color = clGray;  // 128
  c.Rectangle(2, 3, 12, 9);   // 10 x 6
  int outline = 0, fill = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      outline += Grey(*b, x, y) == 255;
      fill += Grey(*b, x, y) == 128;
    }
  // Right and bottom are exclusive: the box is columns 2 to 11 and rows 3 to 8. The two sides of
  // 10 and two of 6 count each corner twice, hence 32 - 4 = 28 border pixels, and 8 x 4 = 32
  // remain inside.
  EXPECT_EQ(outline, 2 * (10 + 6) - 4);
  EXPECT_EQ(fill, 8 * 4);
  EXPECT_EQ(Grey(*b, 11, 8), 255);
  EXPECT_EQ(Grey(*b, 12, 8), 0);

  // Without a pen the fill stops one short on the right and at the bottom.
  auto n = MakeBitmap24(20, 20, std::vector<uint8_t>(400, 0));
  TCanvas nc(n.get());
  nc.Pen()->Style = psClear;
  nc.Brush()->Color = clWhite;
  nc.Rectangle(2, 3, 12, 9);
  // Columns 2 to 10 and rows 3 to 7 are filled, 9 x 5 = 45 pixels.
  EXPECT_EQ(CountDiffering(*n, std::vector<uint8_t>(1200, 0)), 9 * 5);

  // An ellipse's pen and brush together cover exactly the ellipse's pixels.
  auto e = MakeBitmap24(30, 30, std::vector<uint8_t>(900, 0));
  TCanvas ec(e.get());
  ec.Pen()->Color = clWhite;
  ec.Brush()->Color = clGray;
  ec.Pen()->Width = 3;
  ec.Ellipse(1, 2, 27, 25);
  // The pen is 3 wide, so this count would exceed the region's area if the outline spilled
  // outwards, and fall short if a gap stayed black between outline and fill.
  EXPECT_EQ(CountDiffering(*e, std::vector<uint8_t>(2700, 0)),
            CreateEllipticRgn(1, 2, 27, 25).Area());
  EXPECT_EQ(Grey(*e, 14, 13), 128);
  EXPECT_EQ(Grey(*e, 1, 13), 255);
}

TEST(Canvas, HatchBrushesPaintOnlyTheirLines) {
  // The counts fit a pattern repeating every 8 pixels, four tiles in the fill. One line per tile
  // gives 2 x 16 = 32 pixels. The cross has two such sets sharing 4 crossings, 64 - 4 = 60. The
  // diagonals share 2 pixels per tile, (0, 0) and (4, 4), so 4 x (8 + 8 - 2) = 56.
  const struct {
    TBrushStyle style;
    int pixels;  // of a 16 x 16 fill
  } cases[] = {
      {bsSolid, 256},    {bsClear, 0},      {bsHorizontal, 32}, {bsVertical, 32},
      {bsFDiagonal, 32}, {bsBDiagonal, 32}, {bsCross, 60},      {bsDiagCross, 56},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.style);
    auto b = MakeBitmap24(16, 16, std::vector<uint8_t>(256, 0));
    TCanvas c(b.get());
    c.Brush()->Style = k.style;
    c.Brush()->Color = clWhite;
    c.FillRect(TRect{0, 0, 16, 16});
    EXPECT_EQ(CountDiffering(*b, std::vector<uint8_t>(768, 0)), k.pixels);
    // The two diagonals have equal counts, so one pixel of each settles the direction: x = y for
    // the first, x + y = 8 for the second.
    if (k.style == bsFDiagonal) {
      EXPECT_EQ(Grey(*b, 3, 3), 255);
    }
    if (k.style == bsBDiagonal) {
      EXPECT_EQ(Grey(*b, 7, 1), 255);
    }
  }
}

TEST(Canvas, UserAndAlternatePenStylesDrawSolid) {
  // The mode is taken as an int so that a value outside the enumeration can be passed in.
  auto draw = [](TPenStyle style, int mode) {
    auto b = MakeBitmap24(30, 30, std::vector<uint8_t>(900, 0));
    TCanvas c(b.get());
    c.Pen()->Style = style;
    c.Pen()->Mode = static_cast<TPenMode>(mode);
    c.Pen()->Color = clWhite;
    c.Brush()->Style = bsClear;
    c.MoveTo(1, 1);
    c.LineTo(28, 20);
    c.Rectangle(3, 3, 25, 25);
    c.Ellipse(5, 5, 20, 28);
    return Bytes(*b);
  };
  const std::vector<uint8_t> solid = draw(psSolid, pmCopy);
  EXPECT_EQ(draw(psUserStyle, pmCopy), solid);
  EXPECT_EQ(draw(psAlternate, pmCopy), solid);
  EXPECT_EQ(draw(static_cast<TPenStyle>(42), pmCopy), solid);
  // A pen mode out of range copies.
  EXPECT_EQ(draw(psSolid, 99), solid);
  // Shows that the comparison can tell a broken line from a solid one.
  EXPECT_NE(draw(psDot, pmCopy), solid);
}

TEST(Canvas, ClipRegionLimitsEveryDrawing) {
  auto b = MakeBitmap24(40, 40, std::vector<uint8_t>(1600, 0));
  TCanvas c(b.get());
  const TKQRegion clip = CreateEllipticRgn(5, 5, 35, 30);
  EXPECT_EQ(c.SelectClipRgn(&clip), COMPLEXREGION);
  EXPECT_EQ(c.ClipRect(), (TRect{5, 5, 35, 30}));
  c.Brush()->Color = clWhite;
  c.FillRect(TRect{0, 0, 40, 40});
  EXPECT_EQ(CountDiffering(*b, std::vector<uint8_t>(4800, 0)), clip.Area());
  // Pixel (0, 0) is on the bitmap but outside the clip, and reading honours the clip as drawing
  // does.
  EXPECT_EQ(c.Pixels(0, 0), CLR_INVALID);
  EXPECT_EQ(c.Pixels(20, 17), clWhite);
  c.SetPixels(0, 0, clRed);  // outside the clip: ignored
  // The clip has to go before the ignored write can be checked, since a clipped pixel reads as
  // invalid whatever it holds.
  c.SelectClipRgn(nullptr);
  EXPECT_EQ(c.Pixels(0, 0), clBlack);
  // Excluding a rectangle keeps drawing out of it.
  c.ExcludeClipRect(0, 0, 10, 40);
  c.Brush()->Color = clRed;
  c.FillRect(TRect{0, 0, 40, 1});
  EXPECT_EQ(c.Pixels(9, 0), CLR_INVALID);  // outside the clip region
  EXPECT_EQ(Grey(*b, 9, 0), 0);
  EXPECT_EQ(c.Pixels(10, 0), clRed);
  // The viewport origin moves logical coordinates.
  c.SelectClipRgn(nullptr);
  c.SetViewportOrg(10, 5);
  c.SetPixels(0, 0, clLime);
  // The origin is reset before reading because Pixels takes logical coordinates too; (0, 0) was
  // written to device pixel (10, 5).
  c.SetViewportOrg(0, 0);
  EXPECT_EQ(c.Pixels(10, 5), clLime);
}

TEST(Canvas, WidePensAreThick) {
  auto b = MakeBitmap24(40, 20, std::vector<uint8_t>(800, 0));
  TCanvas c(b.get());
  c.Pen()->Color = clWhite;
  c.Pen()->Width = 5;
  c.MoveTo(5, 10);
  c.LineTo(30, 10);
  // A width of 5 is centred on the line: two rows either side of y = 10.
  for (int y = 8; y <= 12; ++y) EXPECT_EQ(Grey(*b, 15, y), 255) << y;
  EXPECT_EQ(Grey(*b, 15, 6), 0);
  EXPECT_EQ(Grey(*b, 15, 14), 0);
}

TEST(Canvas, BadInputDoesNoHarm) {
  auto b = MakeBitmap24(10, 10, std::vector<uint8_t>(100, 0));
  TCanvas c(b.get());
  c.Pen()->Color = clWhite;
  // A line to the far end of the coordinate space draws only what is visible.
  c.MoveTo(0, 0);
  // The slope is one half, so the visible start of the line passes through (2, 1).
  c.LineTo(2000000000, 1000000000);
  EXPECT_EQ(Grey(*b, 2, 1), 255);
  c.Pen()->Width = 7;
  // From the previous end, x changes by -4000000000, more than a 32-bit int can hold. The
  // ellipse's width and height overflow one in the same way. These calls and the null and empty
  // shapes after them only have to return.
  c.LineTo(-2000000000, 2000000000);
  c.Ellipse(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
  c.Polygon(nullptr, 5);
  c.Polyline(nullptr, 5);
  c.Arc(0, 0, 0, 0, 1, 1, 2, 2);
  EXPECT_EQ(c.Pixels(-1, 0), CLR_INVALID);
  EXPECT_EQ(c.Pixels(10, 0), CLR_INVALID);
  // A canvas without a target draws nothing and reads invalid.
  TCanvas none;
  none.Rectangle(0, 0, 5, 5);
  none.TextOut(0, 0, "x");
  EXPECT_EQ(none.Pixels(0, 0), CLR_INVALID);
  EXPECT_TRUE(none.DeviceClip().Empty());
  // An empty bitmap is a target of no pixels.
  TBitmap empty;
  TCanvas ec(&empty);
  ec.FillRect(TRect{0, 0, 5, 5});
  EXPECT_EQ(ec.ClipRect(), (TRect{0, 0, 0, 0}));
}

TEST(Canvas, PaletteTargetsDrawIndices) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf8bit);
  std::vector<TRGBQuad> ramp(256);
  // Entry i is grey i, so the index read from a row equals the grey level that was asked for.
  for (int i = 0; i < 256; ++i) ramp[i] = TRGBQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
  b->SetColorTable(0, 256, ramp.data());
  b->SetSize(8, 2);
  TCanvas c(b.get());
  c.Brush()->Color = static_cast<TColor>(0x030303);
  c.FillRect(TRect{0, 0, 8, 2});
  EXPECT_EQ(b->ScanLine(0)[4], 3);
  c.Pen()->Mode = pmNot;
  c.MoveTo(0, 0);
  c.LineTo(8, 0);
  // 255 - 3 = 252. The line covers row 0 only, so row 1 keeps its 3.
  EXPECT_EQ(b->ScanLine(0)[4], 252);  // the index inverted, as the system does
  EXPECT_EQ(b->ScanLine(1)[4], 3);
  // Palette-relative colours (high byte 2) take the nearest entry too.
  c.Pen()->Mode = pmCopy;
  c.Brush()->Color = static_cast<TColor>(0x02050505);
  c.FillRect(TRect{0, 1, 8, 2});
  EXPECT_EQ(b->ScanLine(1)[4], 5);
  c.Pen()->Color = static_cast<TColor>(0x02FEFEFE);
  c.MoveTo(0, 0);
  c.LineTo(8, 0);
  EXPECT_EQ(b->ScanLine(0)[4], 254);
}

TEST(Canvas, ArcsFollowCounterClockwiseAngles) {
  // From the right (3 o'clock) counter-clockwise to the top (12 o'clock): the
  // upper-right quarter only.
  auto b = MakeBitmap24(40, 40, std::vector<uint8_t>(1600, 0));
  TCanvas c(b.get());
  c.Pen()->Color = clWhite;
  // The last four arguments are two points that give the directions from the centre (20, 20):
  // start at (40, 20), end at (20, 0). A quarter circle of radius 20 is about 31 pixels long,
  // hence the lower bound of 20.
  c.Arc(0, 0, 40, 40, 40, 20, 20, 0);
  int upperRight = 0, elsewhere = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x)
      if (Grey(*b, x, y) == 255) (x >= 20 && y < 20 ? upperRight : elsewhere)++;
  EXPECT_GT(upperRight, 20);
  EXPECT_EQ(elsewhere, 0);
}

TEST(Canvas, TextIsMeasuredAndDrawnInItsCell) {
  auto b = MakeBitmap24(200, 60, std::vector<uint8_t>(12000, 255));
  TCanvas c(b.get());
  c.Font()->Name = "Arial";
  c.Font()->Size = 12;
  c.Font()->Color = clBlack;
  c.Brush()->Style = bsClear;
  const TSize one = c.TextExtent("Hello");
  const TSize two = c.TextExtent("Hello Hello");
  ASSERT_GT(one.cx, 0);
  EXPECT_GT(one.cy, 12);
  EXPECT_GT(two.cx, one.cx);
  EXPECT_EQ(two.cy, one.cy);
  EXPECT_EQ(c.TextExtent("").cx, 0);
  c.Font()->Size = 24;
  EXPECT_GT(c.TextHeight("Hello"), one.cy);
  // The size returns to 12 because the extent in one, used for the bounds below, was measured at
  // 12.
  c.Font()->Size = 12;

  c.TextOut(10, 20, "Hello");
  // The given point is the top left of the text cell, and drawing moves the pen right by the
  // measured width.
  EXPECT_EQ(c.PenPos(), (TPoint{10 + one.cx, 20}));
  int inside = 0, outside = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 200; ++x) {
      if (Grey(*b, x, y) == 255) continue;
      (x >= 10 && x < 10 + one.cx + 1 && y >= 20 && y < 20 + one.cy ? inside : outside)++;
    }
  EXPECT_GT(inside, 20);
  EXPECT_EQ(outside, 0);

  // Clipped text stays inside its rectangle; an opaque one fills the rectangle.
  auto t = MakeBitmap24(100, 40, std::vector<uint8_t>(4000, 255));
  TCanvas tc(t.get());
  tc.Brush()->Color = clSilver;
  // The text is wider than the 20 pixels allowed, so columns from 20 on stay white only through
  // clipping, while the corner (19, 39) is silver through the opaque fill.
  tc.TextRect(TRect{0, 0, 20, 40}, 5, 5, "Wide text here", ETO_CLIPPED | ETO_OPAQUE);
  EXPECT_EQ(tc.Pixels(19, 39), clSilver);
  for (int y = 0; y < 40; ++y)
    for (int x = 20; x < 100; ++x) ASSERT_EQ(Grey(*t, x, y), 255) << x << "," << y;
}

TEST(Canvas, GlyphBlackBoxIsTheInkOfOneCharacter) {
  // Measuring needs no target bitmap. The box is that of the ink: the bar's is narrower than its
  // advance width, and a space has none.
  TCanvas c;
  c.Font()->Name = "DejaVu Sans";
  c.Font()->SetHeight(-40);
  const TSize bar = c.GlyphBlackBox(u'|'), wide = c.GlyphBlackBox(u'W');
  EXPECT_GT(bar.cy, 30);
  EXPECT_LT(bar.cx, c.TextWidth("|"));
  EXPECT_GT(wide.cx, 3 * bar.cx);
  EXPECT_EQ(c.GlyphBlackBox(u' '), (TSize{0, 0}));
}

TEST(Canvas, TextTurnsCounterClockwiseWithOrientation) {
  auto b = MakeBitmap24(100, 200, std::vector<uint8_t>(20000, 255));
  TCanvas c(b.get());
  c.Font()->Name = "DejaVu Sans";
  c.Font()->Size = 12;
  c.Font()->Color = clBlack;
  // Orientation is in tenths of a degree, so 900 is a quarter turn. The extent is still measured
  // along the text: cx becomes the height on the bitmap and cy the width, with a pixel or two of
  // slack in the bounds.
  c.Font()->Orientation = 900;
  c.Brush()->Style = bsClear;
  const TSize ext = c.TextExtent("Rotated");
  c.TextOut(40, 150, "Rotated");
  // The line runs upwards from (40, 150); the cell's height lies to the right.
  int inside = 0, outside = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 100; ++x) {
      if (Grey(*b, x, y) == 255) continue;
      (x >= 39 && x <= 41 + ext.cy && y >= 148 - ext.cx && y <= 151 ? inside : outside)++;
    }
  EXPECT_GT(inside, 20);
  EXPECT_EQ(outside, 0);
}

TEST(Canvas, FontHeightAndSizeConvert) {
  // The numbers fit size = -height * 72 / 96, rounded: 11 gives 8.25 and so 8, 16 gives 12, and a
  // positive height of 20 gives -15.
  TFont f;
  f.SetHeight(-11);
  EXPECT_EQ(f.Size, 8);
  EXPECT_EQ(f.Height(), -11);
  f.SetHeight(-16);
  EXPECT_EQ(f.Size, 12);
  f.SetHeight(20);
  EXPECT_EQ(f.Size, -15);
}

TEST(Canvas, DrawAndStretchDrawUseTheCopyMode) {
  auto src = MakeBitmap24(2, 2, {10, 20, 30, 40});
  auto dst = MakeBitmap24(6, 6, std::vector<uint8_t>(36, 0));
  TCanvas c(dst.get());
  c.Draw(1, 1, src.get());
  EXPECT_EQ(Grey(*dst, 2, 2), 40);
  c.StretchDraw(TRect{0, 0, 4, 4}, src.get());
  EXPECT_EQ(Grey(*dst, 3, 3), 40);
  // Each source pixel becomes a 2 x 2 block, so (1, 0) is still the first pixel's 10, with no
  // blending towards 20.
  EXPECT_EQ(Grey(*dst, 1, 0), 10);
  c.SetCopyMode(DSTINVERT);
  c.Draw(4, 4, src.get());
  // Inverting the target ignores the source. Pixel (5, 5) lies outside both earlier drawings, so
  // it is still 0 and turns to 255.
  EXPECT_EQ(Grey(*dst, 5, 5), 255);
}

}  // namespace
