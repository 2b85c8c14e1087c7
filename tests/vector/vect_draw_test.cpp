// Drawing single objects in bitmap coordinates without anti-aliasing, where
// every pixel is known: arrows, the marker box, picture borders, line
// labels, polylines, angles, rulers, texts and curved texts.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/bitmap.h"
#include "core/geometry.h"
#include "core/kq_canvas.h"
#include "core/settings.h"
#include "core/text_routines.h"
#include "platform/canvas.h"
#include "support/files.h"
#include "support/peers.h"
#include "vect_fixture.h"
#include "vector/text_format.h"

namespace {

// Reads one pixel as 0xRRGGBB from a bitmap of three bytes per pixel stored blue, green, red.
// Object colours are given the other way round, as 0x00BBGGRR, so a brush of 0x0000FF reads back
// here as 0xFF0000. Neither x nor y is checked, so callers must stay inside the bitmap.
uint32_t Px(TKQBitmap& b, int32_t x, int32_t y) {
  const auto* p = static_cast<const uint8_t*>(b.Scanline(y)) + 3 * x;
  return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

// The box of the pixels that differ from Background (inclusive); Left > Right when none.
TRect InkBox(TKQBitmap& b, uint32_t Background, const TRect& Within) {
  // The box starts inverted so that the first differing pixel sets all four sides. When nothing
  // differs, Left keeps INT32_MAX, which the tests compare against to prove that an area is empty.
  TRect r{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  // Within is cut to the bitmap first, so a caller may pass an area that reaches past its edges.
  for (int32_t y = std::max(Within.Top, 0); y <= std::min(Within.Bottom, b.Height() - 1); ++y)
    for (int32_t x = std::max(Within.Left, 0); x <= std::min(Within.Right, b.Width() - 1); ++x)
      if (Px(b, x, y) != Background) KQRectAddPoint(r, x, y);
  return r;
}

// InkBox takes inclusive corners, hence the minus one on both sides.
TRect All(TKQBitmap& b) {
  return TRect{0, 0, b.Width() - 1, b.Height() - 1};
}

class VectDrawTest : public testing::Test {
 protected:
  void SetUp() override {
    // The test bitmap is separate from the viewer's own image and larger, so a drawing is not cut
    // at the image's edge. Without anti-aliasing each pixel has a predictable colour, and on the
    // black fill any non-zero pixel counts as ink.
    v = OffscreenVect(200, 150, 100, 80);
    v->SetObjAntialias(false);
    target.Allocate(320, 160, kq24RGB);
    target.Fill(0);
  }
  // Adds an object with a known pen and brush, so a test sets just the properties it is about. The
  // one-pixel pen and the red fill differ from the default white pen, which lets a pixel tell
  // outline from body.
  int32_t Add(TKQVObjectKind kind, TRect r, TColor pen = clWhite) {
    const int32_t h = v->AddNewObject(kind, r, pen, true);
    TKQVObject& o = *v->GetObj(h);
    o.PenWidth = 1;
    o.PenStyle = psSolid;
    o.BrushColor = 0x0000FF;  // red
    o.BrushStyle = bsSolid;
    return h;
  }
  TKQVObject& Obj(int32_t h) { return *v->GetObj(h); }
  // Draws on the test bitmap unless another one is given. The -1 stands where a layer number goes
  // and lets the objects of these tests through; a call with layer 3 further down is refused. The
  // result is false when the object was skipped.
  bool Draw(int32_t h, TKQBitmap* b = nullptr, int32_t scale = 1, bool useZoom = false) {
    return v->DrawObject(v->GetObj(h), h, b ? b : &target, false, useZoom, scale, false, -1, true,
                         false);
  }
  void SetText(int32_t h, const std::u16string& s, int32_t height, const char16_t* face) {
    v->SetObjText(h, s);
    TLogFontW& lf = *Obj(h).LogFont;
    lf.lfHeight = height;
    lf.lfEscapement = 0;
    // The whole name is zeroed before the copy because copy_n writes no terminator and a shorter
    // name would otherwise keep the tail of the previous one. The face must therefore be shorter
    // than the array.
    std::fill(std::begin(lf.lfFaceName), std::end(lf.lfFaceName), u'\0');
    std::copy_n(face, std::char_traits<char16_t>::length(face), lf.lfFaceName);
  }
  // The framework font a record's LOGFONT gives at a height.
  static void SetFontOf(TFont& f, const TKQVObject& o, int32_t height) {
    // Works on a copy, so measuring at another height leaves the object's own font record as it
    // was.
    TLogFontW lf = *o.LogFont;
    lf.lfHeight = height;
    KQLogFontWToFont(lf, f);
  }

  std::unique_ptr<VectProbe> v;
  TKQBitmap target;
};

// ------------------------------------------------------------ arrows

TEST_F(VectDrawTest, ArrowTipSitsOnTheEndPointInBothDirections) {
  struct Case {
    int32_t x1, x2;
    int32_t insideX, outsideX;  // a column inside the triangle's body, one beyond it
  } cases[] = {{10, 110, 25, 5}, {110, 10, 95, 115}};
  // The line is drawn once from left to right and once from right to left, with the arrow at its
  // begin point. In column 25 the tip at 10 is 15 pixels away, and so it is for column 95 and the
  // tip at 110.
  for (const Case& c : cases) {
    target.Fill(0);
    const int32_t h = Add(kqkLINE, {c.x1, 60, c.x2, 60});
    Obj(h).BeginShape = kqsOUTARROW;
    Obj(h).ShapeWidth = 10;
    Obj(h).ShapeHeight = 20;
    ASSERT_TRUE(Draw(h));
    // Triangle (x1 +- 20, 55..65) to the tip (x1, 60): 15 px from the tip it is 3.75 px high.
    EXPECT_EQ(Px(target, c.insideX, 62), 0xFF0000u) << c.x1;
    // Row 66 is 6 pixels off the axis, more than the 5 that half of ShapeWidth allows even at the
    // triangle's base.
    EXPECT_EQ(Px(target, c.insideX, 66), 0u) << c.x1;
    EXPECT_EQ(Px(target, c.outsideX, 60), 0u) << c.x1;
    // The limits must come out ordered whichever way the line runs: columns 10 to 110, and 5 rows
    // either side of row 60.
    EXPECT_EQ(Obj(h).plim, (TRect{10, 55, 110, 65})) << c.x1;
  }
}

// A line without length has no direction to turn the arrow by, so a fixed one has to be used. The
// expected box is ShapeWidth 10 centred on column 50 and ShapeHeight 20 reaching up from row 50,
// the same for an outward arrow at the end and an inward one at the beginning.
TEST_F(VectDrawTest, ArrowOnAZeroLengthLinePointsUp) {
  const int32_t h = Add(kqkLINE, {50, 50, 50, 50});
  Obj(h).EndShape = kqsOUTARROW;
  Obj(h).ShapeWidth = 10;
  Obj(h).ShapeHeight = 20;
  ASSERT_TRUE(Draw(h));
  EXPECT_EQ(Obj(h).plim, (TRect{45, 30, 55, 50}));
  const int32_t in = Add(kqkLINE, {50, 50, 50, 50});
  Obj(in).BeginShape = kqsINARROW;
  Obj(in).ShapeWidth = 10;
  Obj(in).ShapeHeight = 20;
  ASSERT_TRUE(Draw(in));
  EXPECT_EQ(Obj(in).plim, (TRect{45, 30, 55, 50}));
}

// ------------------------------------------------------------ marker box

TEST_F(VectDrawTest, HighlightAndsTheColourAndLeavesPenWidthOne) {
  target.Fill(0xC0C0C0);  // grey, as 0x00BBGGRR
  const int32_t h = Add(kqkBOX, {10, 10, 19, 14});
  Obj(h).BoxHighlight = true;
  Obj(h).PenWidth = 5;
  Obj(h).BrushColor = 0x000FFF;  // red 0xFF, green 0x0F, blue 0
  ASSERT_TRUE(Draw(h));
  // The width of 5 set above is overwritten in the object itself, not merely ignored while
  // drawing.
  EXPECT_EQ(Obj(h).PenWidth, 1);
  // Per channel, 0xC0 and 0xFF give 0xC0 for red, 0xC0 and 0x0F give 0 for green, and blue is
  // masked out, which leaves 0xC00000.
  EXPECT_EQ(Px(target, 10, 10), 0xC00000u);
  EXPECT_EQ(Px(target, 19, 14), 0xC00000u);
  // Both corners of the box belong to it, (10, 10) and (19, 14), so the first untouched pixels are
  // the ones directly beside them.
  EXPECT_EQ(Px(target, 20, 14), 0xC0C0C0u);
  EXPECT_EQ(Px(target, 19, 15), 0xC0C0C0u);
  EXPECT_EQ(Px(target, 9, 10), 0xC0C0C0u);
}

// On a grey bitmap the colour is written, not combined: 200 and 0x99 joined by AND would give
// 0x88, but 0x99 is expected. It is the low byte, the red of 0x336699 read as 0x00BBGGRR.
TEST_F(VectDrawTest, HighlightOnGreyTargetsWritesTheRedComponent) {
  TKQBitmap grey(30, 20, kq8g);
  grey.Fill(200);
  KQHighlightBox(&grey, -5, 3, 4, 100, 0x336699, false);  // clipped to the bitmap
  // Cut to the 30 x 20 bitmap, the box covers columns 0 to 4 and rows 3 to 19. The checks take two
  // opposite corners and then the pixels just above and just right of it.
  EXPECT_EQ(static_cast<uint8_t*>(grey.Scanline(3))[0], 0x99);
  EXPECT_EQ(static_cast<uint8_t*>(grey.Scanline(19))[4], 0x99);
  EXPECT_EQ(static_cast<uint8_t*>(grey.Scanline(2))[0], 200);
  EXPECT_EQ(static_cast<uint8_t*>(grey.Scanline(3))[5], 200);
}

// ------------------------------------------------------------ pictures

TEST_F(VectDrawTest, PictureBorderRingsAreOpaqueAndAPictureObjectWithoutPictureDrawsNothing) {
  // Alpha starts at 0, so a value of 255 afterwards can only have been written by the drawing.
  target.AlphaChannel()->Fill(0);
  const int32_t h = Add(kqkBITMAP, {10, 10, 29, 29}, 0x00FF00);
  v->SetObjBitmap(h, SolidPicture(4, 4, 0x0000FF).get());
  Obj(h).BitmapBorder = true;
  Obj(h).PenWidth = 2;
  ASSERT_TRUE(Draw(h));
  TKQBitmap& a = *target.AlphaChannel();
  auto alpha = [&](int32_t x, int32_t y) { return static_cast<uint8_t*>(a.Scanline(y))[x]; };
  // With a pen width of 2 the rings lie in columns and rows 10, 11, 28 and 29, inside the object's
  // rectangle. The points cover both rings and all four sides.
  for (TPoint p :
       {TPoint{10, 10}, TPoint{11, 20}, TPoint{29, 29}, TPoint{28, 15}, TPoint{20, 11}}) {
    EXPECT_EQ(Px(target, p.X, p.Y), 0x00FF00u) << p.X << "," << p.Y;
    EXPECT_EQ(alpha(p.X, p.Y), 255) << p.X << "," << p.Y;
  }
  EXPECT_EQ(Px(target, 12, 12), 0xFF0000u);  // the picture fills what the rings leave
  EXPECT_EQ(Px(target, 9, 10), 0u);
  EXPECT_EQ(Px(target, 30, 29), 0u);

  target.Fill(0);
  target.AlphaChannel()->Fill(0);
  const int32_t none = Add(kqkBITMAP, {10, 10, 29, 29}, 0x00FF00);
  // Index -1 leaves the object without a picture. Drawing still reports success, but even the
  // requested border must not appear.
  v->SetObjBitmapIndex(none, -1);
  Obj(none).BitmapBorder = true;
  ASSERT_TRUE(Draw(none));
  EXPECT_EQ(InkBox(target, 0, All(target)).Left, INT32_MAX);
}

// ------------------------------------------------------------ line labels

TEST_F(VectDrawTest, LineLabelBoxSitsOutsideTheBeginPointInBitmapCoordinates) {
  // The line runs right and down from (40, 50), so outside its beginning means above and to the
  // left of that point.
  const int32_t h = Add(kqkLINELABEL, {40, 50, 80, 70});
  SetText(h, u"Lbl", -14, u"DejaVu Sans");
  Obj(h).LabelPosition = kqlBegin;
  Obj(h).LabelBorder = kqlRectangle;
  // Drawn through the viewer so the box goes back through its coordinate mapping.
  ASSERT_TRUE(Draw(h, v->KQBitmap(), 1, true));
  TKQEmptyCanvas measure;
  SetFontOf(*measure.Font(), Obj(h), -14);
  const TSize e = measure.TextExtent("Lbl");
  // Guards the comparison below: an empty measurement would reduce the expected box to a single
  // point.
  ASSERT_GT(e.cx, 0);
  // The box has its lower right corner on the begin point and is exactly as large as the measured
  // text, without padding.
  EXPECT_EQ(Obj(h).DrawnLabelBox, (TRect{40 - e.cx, 50 - e.cy, 40, 50}));
}

// ------------------------------------------------------------ polylines

TEST_F(VectDrawTest, PolylineOnAOnePointBaseDrawsNothingButGrowsLimits) {
  const int32_t h = Add(kqkPOLYLINE, {20, 30, 60, 70});
  v->AddPolylinePoint(h, 5, 5);
  TKQVObject& o = Obj(h);
  // The base is the rectangle the stored points refer to. Collapsed to the point (5, 5), it has no
  // width or height to divide by when the points are mapped to the 40 x 40 rectangle.
  o.PolyBaseX1 = o.PolyBaseX2 = 5;
  o.PolyBaseY1 = o.PolyBaseY2 = 5;
  o.x1 = 20;
  o.y1 = 30;
  o.x2 = 60;
  o.y2 = 70;
  ASSERT_TRUE(Draw(h));
  EXPECT_EQ(InkBox(target, 0, All(target)).Left, INT32_MAX);
  // The limits still take in the object's rectangle although no point was drawn.
  EXPECT_EQ(o.plim, (TRect{20, 30, 60, 70}));
  EXPECT_EQ(o.DrawnPointsCount, 0);
}

TEST_F(VectDrawTest, PolylinePointsAreMappedToTheRectangleAndStoredUnscaled) {
  const int32_t h = Add(kqkPOLYLINE, {0, 0, 10, 10});
  v->SetObjPolylinePoints(h, {{0, 0}, {10, 0}, {10, 10}});
  TKQVObject& o = Obj(h);
  o.PolyBaseX1 = 0;
  o.PolyBaseY1 = 0;
  o.PolyBaseX2 = 10;
  o.PolyBaseY2 = 10;
  // The rectangle is set directly and after the points, so that it differs from the base and a
  // real mapping is needed.
  o.x1 = 20;
  o.y1 = 30;
  o.x2 = 40;
  o.y2 = 35;  // x doubled, y halved
  // Drawing at scale 2 separates drawn from stored coordinates. Point (10, 0) maps to x = 20 + 10
  // * 20 / 10 = 40 and y = 30; a scaled result would be stored as (80, 60).
  ASSERT_TRUE(Draw(h, nullptr, 2));
  ASSERT_EQ(o.DrawnPointsCount, 3);
  EXPECT_EQ(o.DrawnPoints[1], (TPoint{40, 30}));
  EXPECT_EQ(o.DrawnPoints[2], (TPoint{40, 35}));
  // The point buffer may be larger than the count, so just a lower bound is checked.
  EXPECT_GE(o.DrawnPointsAllocated, 3);
}

// ------------------------------------------------------------ visibility and events

TEST_F(VectDrawTest, HiddenObjectsAndOtherLayersAreNotDrawnAndSkippedObjectsDoNotCount) {
  const int32_t h = Add(kqkBOX, {10, 10, 20, 20});
  int before = 0;
  // The handler claims the drawing by setting handled. It counts its calls, which shows whether an
  // object was skipped before or after the event.
  v->OnBeforeDrawObject = [&](TObject*, int32_t hobj, TKQBitmap*, TKQCanvas*, const TRect& r, bool,
                              bool& handled) {
    ++before;
    EXPECT_EQ(hobj, h);
    EXPECT_EQ(r, (TRect{10, 10, 20, 20}));
    handled = true;
  };
  // Without kqvsVisible the object is refused before the event fires.
  Obj(h).Style = TKQVStyle{kqvsSelectable};
  EXPECT_FALSE(Draw(h));
  EXPECT_EQ(before, 0);
  Obj(h).Style = TKQVStyle{kqvsVisible};
  // Visible again, but asked for with layer 3, the object is refused. That this call does not
  // reach the handler either shows later, when the counter stands at 1 after the next draw.
  EXPECT_FALSE(v->DrawObject(&Obj(h), h, &target, false, false, 1, false, 3, true, false));
  const int32_t drawn = v->ObjDrawed();
  EXPECT_TRUE(Draw(h));
  EXPECT_EQ(before, 1);
  // An object drawn by the handler returns true, yet it neither raises the drawn count nor leaves
  // a pixel of its own.
  EXPECT_EQ(v->ObjDrawed(), drawn);
  EXPECT_EQ(InkBox(target, 0, All(target)).Left, INT32_MAX);
  v->OnBeforeDrawObject = nullptr;
  EXPECT_TRUE(Draw(h));
  EXPECT_EQ(v->ObjDrawed(), drawn + 1);
  // The viewer-wide switch overrides the object's own visible style.
  v->SetAllObjectsHidden(true);
  EXPECT_FALSE(Draw(h));
}

// ------------------------------------------------------------ angles

TEST_F(VectDrawTest, AngleWithTwoPointsDrawsTwoSegmentsOnly) {
  const int32_t h = Add(kqkANGLE, {0, 0, 1, 1}, 0xFFFFFF);
  // With the third point unplaced just the side from P0 to P1 can be drawn. An arc, a label or a
  // second side would put ink outside row 80.
  v->SetObjAnglePoints(h, {{20, 80}, {100, 80}, {kKQVUnplaced, 0}});
  ASSERT_TRUE(Draw(h));
  // Two points enclose no angle, so the value is exactly 0 rather than something computed from the
  // placeholder.
  EXPECT_EQ(v->GetAngleValue(h), 0.0);
  // One row, 80 pixels from P0 towards P1 (the smooth path may start half a pixel on).
  const TRect ink = InkBox(target, 0, All(target));
  EXPECT_EQ(ink.Top, 80);
  EXPECT_EQ(ink.Bottom, 80);
  EXPECT_EQ(ink.Right - ink.Left, 79);
  EXPECT_NEAR(ink.Left, 20, 1);
}

TEST_F(VectDrawTest, SmallAngleModeLabelsTheReflexAngleAndTurnsTheArc) {
  // P0 right of the vertex, P2 below it: 270 degrees one way round, 90 the other.
  const std::vector<TPoint> pts{{200, 80}, {120, 80}, {120, 160}};
  // Clears the bitmap and adds a fresh angle each time, so the two modes can be compared without
  // ink left over from the first.
  auto draw = [&](bool small, TRect& lim) {
    target.Fill(0);
    v->SetObjAngleShowSmall(small);
    const int32_t h = Add(kqkANGLE, {0, 0, 1, 1}, 0xFFFFFF);
    v->SetObjAnglePoints(h, pts);
    EXPECT_TRUE(Draw(h));
    lim = Obj(h).plim;
    return v->GetAngleValue(h);
  };
  TRect lim;
  const double deg = draw(false, lim);
  ASSERT_NEAR(deg, 270.0, 1e-9);
  // Arc radius 20 round (120, 80): the 270-degree arc reaches left of the
  // vertex, the 90-degree one (from P2 round to P0) stays right of it.
  const TRect left{90, 50, 117, 110};
  // The area ends at column 117, three pixels short of the vertex, so the two sides, which run
  // right and down from (120, 80), cannot be mistaken for the arc.
  EXPECT_NE(InkBox(target, 0, left).Left, INT32_MAX);
  // Writes the expected label with plain canvas calls at the vertex, in the font size the angle is
  // expected to use, and measures it in the same window as the drawing. The window starts one
  // pixel right of and below the vertex, which keeps the sides in row 80 and column 120 out of it.
  auto label = [&](const char* text) {
    TKQBitmap ref(320, 160, kq24RGB);
    ref.Fill(0);
    TCanvas fc(ref.VclBitmap());
    fc.Font()->Name = "Arial";
    fc.Font()->Size = std::max(3, std::abs(v->Template().LogFont->lfHeight));
    fc.Font()->Color = 0xFFFFFF;
    fc.Brush()->Style = bsClear;
    fc.TextOut(120, 80, text);
    return InkBox(ref, 0, TRect{121, 81, 200, 110});
  };
  // The labels differ in width; the arc shares their rows.
  auto span = [](const TRect& r) { return std::pair{r.Left, r.Right}; };
  EXPECT_EQ(span(InkBox(target, 0, TRect{121, 81, 200, 110})), span(label("270.00\u00B0")));
  draw(true, lim);
  // In small mode the arc moves to the quarter between the sides, and the label becomes 360 - 270
  // = 90 degrees.
  EXPECT_EQ(InkBox(target, 0, left).Left, INT32_MAX);
  EXPECT_EQ(span(InkBox(target, 0, TRect{121, 81, 200, 110})), span(label("90.00\u00B0")));
}

TEST_F(VectDrawTest, AnglePointsMustBeThree) {
  const int32_t h = Add(kqkANGLE, {0, 0, 1, 1});
  // A rejected call must leave the earlier points in place, so one is remembered for comparison.
  const TPoint before = Obj(h).AnglePoints[0];
  ExpectKQError([&] { v->SetObjAnglePoints(h, {{1, 2}, {3, 4}}); }, "Invalid Points array size");
  EXPECT_EQ(Obj(h).AnglePoints[0], before);
  v->SetObjAnglePoints(h, {{10, 10}, {30, 20}, {50, 60}});
  // The rectangle is symmetric about the vertex (30, 20). The third point lies 20 across and 40
  // down from it, giving columns 10 to 50 and rows -20 to 60, although no point is above row 10.
  EXPECT_EQ(v->GetObjRect(h), (TRect{10, -20, 50, 60}));
}

// ------------------------------------------------------------ rulers

class VectRulerTest : public VectDrawTest {
 protected:
  void SetUp() override {
    VectDrawTest::SetUp();
    // Fixing the resolution at 96 pixels per inch makes the tick positions computable: a
    // millimetre is 96 / 25.4 = 3.78 pixels.
    v->SetDPIX(96);
    v->SetDPIY(96);
  }
  int32_t Ruler(TRect r, TKQVRulerType type, TKQUnits unit, int32_t lfHeight = -12) {
    const int32_t h = Add(kqkRULER, r, 0xFFFFFF);
    Obj(h).RulerType = type;
    Obj(h).RulerUnit = unit;
    Obj(h).LogFont->lfHeight = lfHeight;
    return h;
  }
  // The length of the tick drawn across a horizontal ruler at y0 in column x
  // (twice the half length: the line's own row stands for the tick's last pixel).
  int32_t Tick(int32_t x, int32_t y0) {
    // Counts the unbroken run of ink above and below the line, without the line's row. A number
    // above the tick is not counted as long as a black pixel separates them.
    int32_t up = 0, down = 0;
    while (y0 - up - 1 >= 0 && Px(target, x, y0 - up - 1) != 0) ++up;
    while (y0 + down + 1 < target.Height() && Px(target, x, y0 + down + 1) != 0) ++down;
    // The line's row is added only where something sticks out, so a column without a tick gives 0
    // instead of 1.
    return up + down + (up + down > 0 ? 1 : 0);
  }
};

TEST_F(VectRulerTest, CentimetreTicksEveryMillimetreAndNumbersAboveInBothDirections) {
  for (bool leftToRight : {true, false}) {
    target.Fill(0);
    const int32_t h = leftToRight ? Ruler({10, 100, 290, 100}, kqrtRULER, kquCENTIMETERS)
                                  : Ruler({290, 100, 10, 100}, kqrtRULER, kquCENTIMETERS);
    ASSERT_TRUE(Draw(h));
    const double mm = 96 / 25.4;  // 3.78 pixels
    // Column of the i-th millimetre tick. The offset is cut, not rounded, and counted from the
    // ruler's first point: for i = 10 it is 37, so column 47 going right and 253 going left.
    auto col = [&](int32_t i) {
      const auto off = static_cast<int32_t>(std::trunc(i * mm));
      return leftToRight ? 10 + off : 290 - off;
    };
    // Three lengths are told apart: 12 for a millimetre, 16 for every fifth and 24 for a whole
    // centimetre.
    EXPECT_EQ(Tick(col(1), 100), 12) << leftToRight;
    EXPECT_EQ(Tick(col(5), 100), 16) << leftToRight;
    EXPECT_EQ(Tick(col(10), 100), 24) << leftToRight;
    EXPECT_EQ(Tick(col(20), 100), 24) << leftToRight;
    // The second tick is 7 pixels from the start and the third 11, so two pixels past the second
    // is a gap.
    EXPECT_EQ(Tick(col(2) + (leftToRight ? 2 : -2), 100), 0) << leftToRight;
    // The number 1 stands above the line over the first centimetre tick.
    const TRect above = InkBox(target, 0, TRect{col(10) - 12, 0, col(10) + 12, 100 - 13});
    EXPECT_LE(above.Left, col(10) + 2) << leftToRight;
    EXPECT_GE(above.Right, col(10) - 2) << leftToRight;
    EXPECT_LT(above.Bottom, 100 - 12) << leftToRight;
    // Nothing is written below the line.
    EXPECT_EQ(InkBox(target, 0, TRect{0, 100 + 13, 319, 159}).Left, INT32_MAX) << leftToRight;
  }
}

TEST_F(VectRulerTest, DenseGraduationsStepUpByDecades) {
  // A nanometre ruler over 280 pixels would hold ten million ticks a pixel.
  const int32_t h = Ruler({10, 100, 290, 100}, kqrtRULER, kquNANOMETERS);
  ASSERT_TRUE(Draw(h));
  // Coarser steps must still start at the ruler's beginning, where a full-length tick stands.
  EXPECT_EQ(Tick(10, 100), 24);
  // A ruler far longer than the target visits only what can show.
  const int32_t far = Ruler({-2000000000, 50, 2000000000, 50}, kqrtRULER, kquPIXELS);
  ASSERT_TRUE(Draw(far));
  // This ruler is 4,000,000,000 pixels long, more than a signed 32-bit integer holds, so a tick in
  // its visible part also shows that the length did not overflow.
  EXPECT_GT(Tick(150, 50), 0);
}

TEST_F(VectRulerTest, QuoteFontFallsBackFrom8To2) {
  std::string shown;
  // The handler receives the length in the ruler's unit, 200 pixels being about 5.29 cm, and may
  // replace the text. What it leaves in text is what the ruler shows.
  v->OnPresentMeasure = [&](TObject*, std::string& text, double value, TKQVValType type) {
    EXPECT_EQ(type, kqvtLENGTH);
    EXPECT_NEAR(value, 200 * 2.54 / 96, 1e-9);
    text = "XYZ";
    shown = text;
  };
  struct Case {
    int32_t length;
    int32_t lfHeight;
    int32_t expectSize;  // 0: the largest of 7..2 that fits
  } cases[] = {{200, -5, 8}, {200, -20, 20}};
  // A font height of -5 is expected to give size 8, while -20 is used as size 20.
  for (const Case& c : cases) {
    const int32_t h =
        Ruler({10, 60, 10 + c.length, 60}, kqrtQUOTEBEGIN, kquCENTIMETERS, c.lfHeight);
    ASSERT_TRUE(Draw(h));
    EXPECT_EQ(shown, "XYZ");
    TKQEmptyCanvas m;
    m.Font()->Name = "Arial";
    m.Font()->Size = c.expectSize;
    // The quote is drawn with a leading blank, which has to be part of the measured text.
    const TSize e = m.TextExtent(" XYZ");
    // The quote's far corner is its text extent from (X1, Y1); plim reaches 15 beyond it.
    // (Trunc of the far corner may land a pixel short.)
    EXPECT_NEAR(Obj(h).plim.Bottom, 60 + e.cy + 15, 1) << c.lfHeight;
  }
  // Too long for any size: 2.
  v->OnPresentMeasure = [](TObject*, std::string& text, double, TKQVValType) {
    text = std::string(200, 'W');
  };
  // 200 wide letters do not fit into 50 pixels at any size, so the search has to stop at 2 and
  // draw the text anyway.
  const int32_t h = Ruler({10, 60, 60, 60}, kqrtQUOTEBEGIN, kquCENTIMETERS, -5);
  ASSERT_TRUE(Draw(h));
  TKQEmptyCanvas m;
  m.Font()->Name = "Arial";
  m.Font()->Size = 2;
  EXPECT_NEAR(Obj(h).plim.Bottom, 60 + m.TextExtent(" " + std::string(200, 'W')).cy + 15, 1);
}

TEST_F(VectRulerTest, RightToLeftQuoteReadsLeftToRight) {
  v->OnPresentMeasure = [](TObject*, std::string& text, double, TKQVValType) { text = "Wide"; };
  // The first point is on the right, so text following the line's direction would stand on its
  // head.
  const int32_t h = Ruler({300, 60, 20, 60}, kqrtQUOTEBEGIN, kquPIXELS, -20);
  ASSERT_TRUE(Draw(h));
  // Anchored at (X2, Y2) and running right, below the line (the end ticks reach row 69).
  EXPECT_EQ(Obj(h).plim.Left, 20 - 15);
  const TRect ink = InkBox(target, 0, TRect{0, 70, 319, 159});
  EXPECT_GT(ink.Left, 20);
  EXPECT_LT(ink.Left, 45);
  // The setting belongs to the viewer, so the same ruler changes when it is drawn again. The text
  // now follows the line from (300, 60) to the left.
  v->SetObjRulerQuoteHorizon(false);
  target.Fill(0);
  ASSERT_TRUE(Draw(h));
  // Upside down from (X1, Y1): the text lies above the line, left of X1.
  EXPECT_EQ(InkBox(target, 0, TRect{0, 70, 319, 159}).Left, INT32_MAX);
  // Ending at row 50 keeps the line and its end ticks out of the measurement.
  const TRect up = InkBox(target, 0, TRect{0, 0, 319, 50});
  EXPECT_LE(up.Right, 300);
  EXPECT_GT(up.Left, 200);
}

// ------------------------------------------------------------ texts

TEST_F(VectDrawTest, TextWithoutHeightFillsItsBoxAtEveryZoom) {
  // A font height of 0 means the box decides: its 20 rows times the zoom give the height.
  // Repeating it at scale 2 shows that the box is enlarged before the height is taken from it.
  for (int32_t scale : {1, 2}) {
    target.Fill(0);
    const int32_t h = Add(kqkTEXT, {5, 5, 150, 25}, 0xFFFFFF);
    SetText(h, u"Hxg", 0, u"DejaVu Sans");
    // Without frame and fill the text is the only ink.
    Obj(h).PenStyle = psClear;
    Obj(h).BrushStyle = bsClear;
    Obj(h).TextAlign = kqjLeft;
    ASSERT_TRUE(Draw(h, nullptr, scale));
    TKQBitmap ref(320, 160, kq24RGB);
    ref.Fill(0);
    {
      TCanvas fc(ref.VclBitmap());
      SetFontOf(*fc.Font(), Obj(h), 20 * scale);
      fc.Font()->Color = 0xFFFFFF;
      fc.Brush()->Style = bsClear;
      const TRect box{5 * scale, 5 * scale, 150 * scale, 25 * scale};
      const int32_t cy = fc.TextHeight("Hxg");
      // The reference centres the text vertically in the box, as the object does, and starts it at
      // the left edge.
      fc.TextRect(box, box.Left, box.Top + (20 * scale - cy) / 2, "Hxg");
    }
    EXPECT_EQ(InkBox(target, 0, All(target)), InkBox(ref, 0, All(ref))) << scale;
  }
}

// ImageMagick writes the same text with the same face at the same baseline.
TEST_F(VectDrawTest, TextInkMatchesImageMagick) {
  constexpr const char* kFace = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  KQ_REQUIRE_PEERS("convert", kFace);
  const int32_t h = Add(kqkTEXT, {20, 20, 300, 70}, 0xFFFFFF);
  SetText(h, u"Ink Hgjy 42", -24, u"DejaVu Sans");
  Obj(h).PenStyle = psClear;
  Obj(h).BrushStyle = bsClear;
  Obj(h).TextAlign = kqjLeft;
  ASSERT_TRUE(Draw(h));
  // The cell is centred in the 50-pixel box; the baseline lies an ascent below its top.
  TCanvas m;
  SetFontOf(*m.Font(), Obj(h), -24);
  TTextMetric tm;
  ASSERT_TRUE(m.GetTextMetrics(tm));
  // ImageMagick places text by its baseline, the object by its cell, so the baseline has to be
  // worked out from the box before the tool is called.
  const int32_t baseline = 20 + (50 - m.TextHeight("Ink Hgjy 42")) / 2 + tm.tmAscent;
  kqtest::TScratchDir dir("kqtext");
  const std::string out = dir / "im.pgm";
  ASSERT_TRUE(kqtest::RunTool("convert -size 320x160 xc:black -fill white -font " +
                              std::string(kFace) + " -pointsize 24 -annotate +20+" +
                              std::to_string(baseline) + " 'Ink Hgjy 42' -depth 8 " + out));
  const std::vector<uint8_t> pgm = kqtest::ReadFileBytes(out);
  ASSERT_GT(pgm.size(), 320u * 160u);
  // The header of a PGM file varies in length, so the pixels are taken as the last 320 * 160
  // bytes.
  const uint8_t* px = pgm.data() + pgm.size() - 320 * 160;
  // The box of the pixels brighter than a quarter in 320 x 160 grey values.
  auto inkOf = [](auto grey) {
    TRect r{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int32_t y = 0; y < 160; ++y)
      for (int32_t x = 0; x < 320; ++x)
        if (grey(x, y) > 64) KQRectAddPoint(r, x, y);
    return r;
  };
  const TRect theirs = inkOf([&](int32_t x, int32_t y) { return px[y * 320 + x]; });
  // Text is white on black, so the green channel alone serves as the grey value.
  const TRect ours = inkOf([&](int32_t x, int32_t y) { return (Px(target, x, y) >> 8) & 0xFF; });
  ASSERT_LE(theirs.Left, theirs.Right);
  // Two rasterizers differ slightly at glyph edges, hence the threshold in inkOf and the tolerance
  // of 2 pixels.
  EXPECT_NEAR(ours.Left, theirs.Left, 2);
  EXPECT_NEAR(ours.Top, theirs.Top, 2);
  EXPECT_NEAR(ours.Right, theirs.Right, 2);
  EXPECT_NEAR(ours.Bottom, theirs.Bottom, 2);
}

TEST_F(VectDrawTest, AutoSizedTextTurnedAQuarterSwapsItsExtents) {
  const int32_t h = Add(kqkTEXT, {20, 20, 21, 21}, 0xFFFFFF);
  SetText(h, u"Wide text", -16, u"DejaVu Sans");
  // Escapement counts tenths of a degree, so 900 is a quarter turn. It must follow SetText, which
  // resets it to 0.
  Obj(h).LogFont->lfEscapement = 900;
  Obj(h).TextAutoSize = true;
  Obj(h).PenStyle = psClear;
  Obj(h).BrushColor = 0x00FF00;
  ASSERT_TRUE(Draw(h));
  TKQEmptyCanvas m;
  SetFontOf(*m.Font(), Obj(h), -16);
  const TSize e = m.TextExtent("Wide text");
  // The text has to be clearly wider than high, otherwise extents that were not swapped could pass
  // as well.
  ASSERT_GT(e.cx, 2 * e.cy);
  // The filled background shows the size the object gave itself; the rectangle it was added with
  // is far too small for the text.
  const TRect fill = InkBox(target, 0, All(target));
  EXPECT_NEAR(fill.Right - fill.Left + 1, e.cy, 1);
  EXPECT_NEAR(fill.Bottom - fill.Top + 1, e.cx, 1);
}

TEST_F(VectDrawTest, LeftAlignedTextStartsInsideAVisiblePen) {
  // Returns the first ink column from searchFrom on. Rows 30 to 70 and the limit at column 200
  // leave out the top, bottom and right parts of the frame.
  auto inkLeft = [&](TPenStyle style, int32_t searchFrom) {
    target.Fill(0);
    const int32_t h = Add(kqkTEXT, {40, 20, 300, 80}, 0xFFFFFF);
    SetText(h, u"III", -30, u"DejaVu Sans");
    Obj(h).PenStyle = style;
    Obj(h).PenWidth = 9;
    Obj(h).BrushStyle = bsClear;
    Obj(h).TextAlign = kqjLeft;
    EXPECT_TRUE(Draw(h));
    return InkBox(target, 0, TRect{searchFrom, 30, 200, 70}).Left;
  };
  const int32_t clear = inkLeft(psClear, 0);
  const int32_t pen = inkLeft(psSolid, 40 + 9);  // past the 9-pixel frame
  EXPECT_EQ(pen - clear, 10);                    // Round((9 + 1) x 1)
}

TEST_F(VectDrawTest, CurvedTextPlacesACharacterEveryStep) {
  const int32_t h = Add(kqkTEXT, {20, 20, 120, 80}, 0xFFFFFF);
  SetText(h, u"||||||||||", -14, u"DejaVu Sans");
  // This curve is a straight line across the middle of the box, row 50. Ten characters over 100
  // pixels give a step of 10.
  v->SetObjTextCurveShape(h, kqcHorizontal, 0, true);
  Obj(h).CurvedCharRot = 0;
  ASSERT_TRUE(Draw(h));
  // Bars centred at x = 20, 30, ..., 110 on the middle line.
  int32_t found = 0;
  for (int32_t k = 0; k < 10; ++k) {
    // Each window is 7 columns wide, less than the step, so a bar cannot be counted for its
    // neighbour.
    const TRect ink = InkBox(target, 0, TRect{20 + 10 * k - 3, 30, 20 + 10 * k + 3, 70});
    if (ink.Left <= ink.Right && std::abs((ink.Left + ink.Right) / 2 - (20 + 10 * k)) <= 1) ++found;
  }
  EXPECT_EQ(found, 10);
  // Measured, the box covers every glyph round its place.
  int32_t l, t, r, b;
  v->CalcObjectBox(Obj(h), h, l, t, r, b);
  // The first bar is centred on the left edge and therefore sticks out of the rectangle, while the
  // last one, at 110, stays within the right edge.
  EXPECT_LT(l, 20);
  EXPECT_EQ(r, 120);
}

TEST_F(VectDrawTest, MemoFormattedStringHoldsTheVisibleLines) {
  const int32_t h = Add(kqkMEMO, {0, 0, 200, 40}, 0x000000);
  SetText(h, u"one\ntwo\nthree", -16, u"DejaVu Sans Mono");
  Obj(h).MemoFixedHeight = 0;
  // Three lines do not fit into 40 rows. The result holds the two that do, each ended by a line
  // feed, and the stored text stays complete.
  const std::u16string s = v->GetMemoFormattedString(h);
  EXPECT_EQ(s, u"one\ntwo\n");
  EXPECT_EQ(v->GetObjText(h), u"one\ntwo\nthree");
}

// ------------------------------------------------------------ text curves

TEST_F(VectDrawTest, CurveShapes) {
  const int32_t h = Add(kqkTEXT, {0, 0, 100, 100});
  // Curve points are fractions of the object's box, with y growing downwards, so (0.5, 1) is the
  // middle of the bottom edge.
  auto at = [&](int32_t k) { return Obj(h).CurvedPos[k]; };
  v->SetObjTextCurveShape(h, kqcEllipse, 0, false);
  // One point per degree with both ends included makes 361. The curve starts at the bottom and,
  // with the last argument false, passes the right edge at 90.
  ASSERT_EQ(Obj(h).CurvedLen, 361);
  EXPECT_NEAR(at(0).X, 0.5, 1e-9);
  EXPECT_NEAR(at(0).Y, 1.0, 1e-9);
  EXPECT_NEAR(at(90).X, 1.0, 1e-6);
  EXPECT_NEAR(at(90).Y, 0.5, 1e-6);
  v->SetObjTextCurveShape(h, kqcEllipse, 0, true);
  ASSERT_EQ(Obj(h).CurvedLen, 361);
  EXPECT_NEAR(at(90).X, 0.0, 1e-6);  // the other way round
  // A half arc has 181 points and runs from the left over the top to the right.
  v->SetObjTextCurveShape(h, kqcArc, 180, true);
  ASSERT_EQ(Obj(h).CurvedLen, 181);
  EXPECT_NEAR(at(0).X, 0.0, 1e-6);
  EXPECT_NEAR(at(0).Y, 0.5, 1e-6);
  EXPECT_NEAR(at(90).X, 0.5, 1e-6);
  EXPECT_NEAR(at(90).Y, 0.0, 1e-6);
  EXPECT_NEAR(at(180).X, 1.0, 1e-6);
  v->SetObjTextCurveShape(h, kqcHorizontal, 0, true);
  ASSERT_EQ(Obj(h).CurvedLen, 2);
  EXPECT_EQ(at(0).X, 0.0);
  EXPECT_EQ(at(1).X, 1.0);
  EXPECT_EQ(at(1).Y, 0.5);
  // Removing the curve must reset both the length and the pointer, so that neither is used without
  // the other.
  v->SetObjTextCurveShape(h, kqcNone, 0, true);
  EXPECT_EQ(Obj(h).CurvedLen, 0);
  EXPECT_EQ(Obj(h).CurvedPos, nullptr);
  // Adds a single point to the curve, which is empty at this moment, hence a length of 1.
  v->SetObjTextCurve(h, 0.25, 0.75);
  ASSERT_EQ(Obj(h).CurvedLen, 1);
  EXPECT_EQ(at(0).Y, 0.75);
}

TEST_F(VectDrawTest, CurveFromAFlatPolylineMapsTheFlatAxisToTheMiddle) {
  const int32_t line = Add(kqkPOLYLINE, {0, 0, 10, 10});
  v->SetObjPolylinePoints(line, {{10, 40}, {20, 40}, {30, 40}});
  TKQVObject& p = Obj(line);
  p.PolyBaseX1 = 10;
  p.PolyBaseX2 = 30;
  // The base has a width of 20 but no height. X of the middle point becomes (20 - 10) / 20 = 0.5,
  // while y cannot be divided and is set to the middle.
  p.PolyBaseY1 = p.PolyBaseY2 = 40;
  const int32_t h = Add(kqkTEXT, {0, 0, 100, 100});
  v->SetObjTextCurveFromPolyline(h, line);
  ASSERT_EQ(Obj(h).CurvedLen, 3);
  EXPECT_EQ(Obj(h).CurvedPos[1].X, 0.5);
  EXPECT_EQ(Obj(h).CurvedPos[2].X, 1.0);
  EXPECT_EQ(Obj(h).CurvedPos[2].Y, 0.5);
}

TEST_F(VectDrawTest, NonFiniteGeometryDrawsNothing) {
  const int32_t arc = Add(kqkARC, {10, 10, 50, 50});
  // An angle that is not a number must not reach the drawing code as a coordinate; the call still
  // reports success.
  Obj(arc).a1 = std::nan("");
  Obj(arc).BrushStyle = bsClear;
  ASSERT_TRUE(Draw(arc));
  const int32_t text = Add(kqkTEXT, {10, 10, 50, 50});
  SetText(text, u"ab", -12, u"DejaVu Sans");
  v->SetObjTextCurve(text, 0, 0);
  // The curve now has one finite and one infinite point, so positions between them cannot be
  // computed.
  v->SetObjTextCurve(text, std::numeric_limits<double>::infinity(), 0);
  ASSERT_TRUE(Draw(text));
  EXPECT_EQ(InkBox(target, 0, All(target)).Left, INT32_MAX);
  // A pen width from a file is capped.
  const int32_t wide = Add(kqkLINE, {0, 80, 300, 80});
  Obj(wide).PenWidth = INT32_MAX;
  ASSERT_TRUE(Draw(wide));
  // The cap applies to the width used for drawing, pwidth.
  EXPECT_EQ(Obj(wide).pwidth, 4096);
}

}  // namespace
