/*
 * Draws on small white bitmaps through TKQCanvas and then reads the pixels back to see which ones
 * changed. The fixture binds the smooth drawing path for the length of a test and checks that the
 * reference count returns to its old value. The tests outside the fixture cover the path switched
 * off and a missing canvas. Black, white and grey are the only colours used, so one byte per pixel
 * is enough to judge a result.
 */
#include "core/kq_canvas.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/settings.h"
#include "platform/bitmap.h"

namespace {

std::unique_ptr<TBitmap> White(int w, int h) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf24bit);
  b->SetSize(w, h);
  for (int y = 0; y < h; ++y) std::memset(b->ScanLine(y), 255, static_cast<size_t>(w) * 3);
  return b;
}

uint8_t Grey(TBitmap& b, int x, int y) {
  return b.ScanLine(y)[3 * x];
}

// Smallest rectangle (inclusive) around the pixels that are no longer white.
TRect Painted(TBitmap& b) {
  // Starts inside out, so that the first changed pixel sets all four sides. If nothing was
  // painted, Right stays -1, which the tests use as the sign of an untouched bitmap. Even a faint
  // smoothed edge counts as painted.
  TRect r{INT32_MAX, INT32_MAX, -1, -1};
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      if (Grey(b, x, y) != 255) {
        r.Left = std::min(r.Left, x), r.Top = std::min(r.Top, y);
        r.Right = std::max(r.Right, x), r.Bottom = std::max(r.Bottom, y);
      }
  return r;
}

// The smooth path bound for the test's length.
class KQCanvasTest : public testing::Test {
 protected:
  void SetUp() override {
    // The setting has to be on before the init call, which binds nothing while it is off.
    GlobalSettings().SetUseGDIPlus(true);
    refs_ = KQGDIPlusRefCount();
    KQGDIPlusInit();
  }
  void TearDown() override {
    KQGDIPlusFree();
    EXPECT_EQ(KQGDIPlusRefCount(), refs_);
  }
  int32_t refs_ = 0;
};

}  // namespace

TEST(KQCanvasBinding, SwitchedOffCountsButBindsNothing) {
  GlobalSettings().SetUseGDIPlus(false);
  const int32_t before = KQGDIPlusRefCount();
  KQGDIPlusInit();
  // The count rises even though nothing was bound, so each init needs its matching free whatever
  // the setting says.
  EXPECT_EQ(KQGDIPlusRefCount(), before + 1);
  EXPECT_FALSE(KQGDIPlusEnabled());
  auto b = White(10, 10);
  TCanvas c(b.get());
  TKQCanvas kc(&c, true, true);
  EXPECT_FALSE(kc.UseGDIPlus());
  EXPECT_FALSE(kc.Pen()->HasSmoothPen());
  // The plain path draws with the framework canvas: its pen follows the wrapper.
  kc.Pen()->SetColor(clBlack);
  // The framework pen has whole widths; the fraction is cut off, not rounded.
  kc.Pen()->SetWidth(3.7f);
  EXPECT_EQ(c.Pen()->Width, 3);
  kc.Pie(0.f, 0.f, 9.f, 9.f, 0.f, 90.f);  // no plain counterpart: nothing
  EXPECT_EQ(Painted(*b).Right, -1);
  KQGDIPlusFree();
  EXPECT_EQ(KQGDIPlusRefCount(), before);
  GlobalSettings().SetUseGDIPlus(true);
}

TEST(KQCanvasBinding, NoCanvasRaises) {
  try {
    TKQCanvas kc(nullptr, true, true);
    FAIL();
  } catch (const EKQException& e) {
    EXPECT_STREQ(e.what(), "Cannot create TKQCanvas. GdipCreateFromHDC failed.");
  }
}

TEST_F(KQCanvasTest, FilledRectangleCoversItsExtentWhateverTheCornerOrder) {
  for (const TRect& r : {TRect{10, 10, 20, 20}, TRect{20, 20, 10, 10}}) {
    auto b = White(30, 30);
    TCanvas c(b.get());
    TKQCanvas kc(&c, true, true);
    ASSERT_TRUE(kc.UseGDIPlus());
    kc.Brush()->SetColor(clBlack);
    kc.FillRect(r);
    // The extent is one less than the difference of the corners: 10 to 20 paints columns 10 to 18.
    // That makes 9 * 9 = 81 pixels, and counting only pure black ones below shows that the edges
    // are not blended.
    EXPECT_EQ(Painted(*b), (TRect{10, 10, 18, 18}));
    int black = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 30; ++x) black += Grey(*b, x, y) == 0;
    EXPECT_EQ(black, 81);
  }
}

TEST_F(KQCanvasTest, RoundRectCornerArcsEndAtTheSameEdges) {
  struct Case {
    int corner, otherArcs;
  };
  // The other three arcs get an odd size: 19 and 21 stay, 20 becomes 21. With 20, the top-right
  // arc therefore starts at x 78 and ends at 78 + 21 = 99.
  for (const Case& k : {Case{19, 19}, Case{20, 21}, Case{21, 21}}) {
    const TSmoothPath p = KQRoundRectPath(0, 0, 100, 60, k.corner, k.corner);
    ASSERT_EQ(p.Commands().size(), 5u);
    EXPECT_EQ(p.Commands()[0].v[2], k.corner);  // top-left keeps the corner size
    for (int i = 1; i < 4; ++i) {
      const auto& a = p.Commands()[static_cast<size_t>(i)];
      EXPECT_EQ(a.v[2], k.otherArcs) << k.corner;
      EXPECT_EQ(a.v[3], k.otherArcs) << k.corner;
    }
    // The right arcs end at x 99 and the bottom arcs at y 59.
    EXPECT_EQ(p.Commands()[1].v[0] + p.Commands()[1].v[2], 99) << k.corner;
    EXPECT_EQ(p.Commands()[2].v[1] + p.Commands()[2].v[3], 59) << k.corner;
    // Larger than the shape, so that paint beyond column 99 or row 59 would show.
    auto b = White(110, 70);
    TCanvas c(b.get());
    TKQCanvas kc(&c, false, true);
    kc.Pen()->SetColor(clBlack);
    kc.Brush()->SetColor(clBlack);
    kc.RoundRect(0, 0, 100, 60, k.corner, k.corner);
    EXPECT_EQ(Painted(*b), (TRect{0, 0, 99, 59})) << k.corner;
  }
}

TEST_F(KQCanvasTest, EllipseBoxMakesRoomForWidePens) {
  struct Case {
    TRect in;
    float width;
    TRect out;
  };
  // A side shorter than the pen is widened to the pen's width around its middle, and the edges are
  // rewritten in place. From 10 to 11 with width 2 the middle is cut to 10, giving 9 to 11. Sides
  // that are long enough stay untouched.
  const Case table[] = {
      {{10, 10, 40, 30}, 1.f, {10, 10, 40, 30}}, {{10, 10, 10, 30}, 4.f, {8, 10, 12, 30}},
      {{10, 10, 40, 11}, 4.f, {10, 8, 40, 12}},  {{10, 10, 40, 30}, 4.f, {10, 10, 40, 30}},
      {{10, 10, 11, 30}, 2.f, {9, 10, 11, 30}},
  };
  for (const Case& k : table) {
    TRect r = k.in;
    EXPECT_TRUE(KQEllipseBoxForPen(r.Left, r.Top, r.Right, r.Bottom, k.width));
    EXPECT_EQ(r, k.out) << k.in.Left << "," << k.in.Right << " w " << k.width;
  }
  // Drawn: a 4-pixel pen around the widened box stays within columns 6..13.
  auto b = White(30, 40);
  TCanvas c(b.get());
  TKQCanvas kc(&c, true, true);
  kc.Pen()->SetColor(clBlack);
  kc.Pen()->SetWidth(4);
  // Without a fill, the columns measured below come from the outline alone.
  kc.Brush()->SetStyle(bsClear);
  kc.Ellipse(10, 10, 10, 30);
  const TRect p = Painted(*b);
  EXPECT_GE(p.Left, 6);
  EXPECT_LE(p.Right, 13);
  EXPECT_LE(p.Left, 7);
  EXPECT_GE(p.Right, 12);
}

TEST_F(KQCanvasTest, ClearedPenStaysInvisibleUntilItsColourIsSet) {
  auto b = White(20, 20);
  TCanvas c(b.get());
  TKQCanvas kc(&c, false, true);
  kc.Pen()->SetColor(clBlack);
  kc.Pen()->SetStyle(psClear);
  kc.DrawLine(0, 5, 19, 5);
  EXPECT_EQ(Painted(*b).Right, -1);
  kc.Pen()->SetStyle(psSolid);
  kc.DrawLine(0, 5, 19, 5);
  EXPECT_EQ(Painted(*b).Right, -1);
  // The colour is the same as before, so the setter must act even when the value does not change;
  // that is what brings the pen back after psClear.
  kc.Pen()->SetColor(clBlack);
  kc.DrawLine(0, 5, 19, 5);
  const TRect line = Painted(*b);  // one whole row of pixels
  EXPECT_EQ(line.Top, 5);
  EXPECT_EQ(line.Bottom, 5);
  EXPECT_LE(line.Left, 1);
  EXPECT_GE(line.Right, 18);
}

TEST_F(KQCanvasTest, LineToMovesThePenPosition) {
  auto b = White(20, 20);
  TCanvas c(b.get());
  TKQCanvas kc(&c, false, true);
  kc.Pen()->SetColor(clBlack);
  kc.MoveTo(2, 3);
  kc.LineTo(12, 3);
  EXPECT_EQ(kc.PenPos(), (TPoint{12, 3}));
  kc.LineTo(12, 9);
  // Black only if the second line started where the first one ended, at (12, 3).
  EXPECT_EQ(Grey(*b, 12, 6), 0);
  EXPECT_EQ(Grey(*b, 7, 3), 0);
}

TEST_F(KQCanvasTest, TransparencyBlendsAndTranslateMovesOnce) {
  auto b = White(20, 20);
  TCanvas c(b.get());
  TKQCanvas kc(&c, false, true);
  kc.Brush()->SetColor(clBlack);
  kc.Brush()->SetTransparency(128);
  kc.Translate(5, 3);
  kc.FillRect(TRect{0, 0, 4, 4});
  EXPECT_EQ(Painted(*b), (TRect{5, 3, 7, 5}));
  // 128 of 255 parts black over white leaves 255 - 128 = 127. The rectangle sits at (5, 3) and not
  // at (10, 6), so the shift was applied a single time.
  EXPECT_NEAR(Grey(*b, 6, 4), 127, 1);
  // The framework canvas moved with it.
  EXPECT_EQ(c.ViewportOrg(), (TPoint{5, 3}));
  kc.ResetTransform();
  kc.Brush()->SetTransparency(255);
  kc.FillRect(TRect{0, 0, 2, 2});
  EXPECT_EQ(Grey(*b, 0, 0), 0);
}

TEST_F(KQCanvasTest, HatchBrushPaintsLinesOverItsBackground) {
  auto b = White(16, 16);
  TCanvas c(b.get());
  TKQCanvas kc(&c, false, true);
  kc.Brush()->SetStyle(bsHorizontal);
  kc.Brush()->SetColor(clBlack);
  kc.Brush()->SetBackColor(clWhite);
  kc.Brush()->SetBackTransparency(255);
  EXPECT_EQ(kc.Brush()->SmoothBrush().Hatch, 0);
  // A fill ends one pixel early, so 17 is needed to cover all 16 columns and rows.
  kc.FillRect(TRect{0, 0, 17, 17});
  int black = 0, white = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) (Grey(*b, x, y) < 128 ? black : white)++;
  EXPECT_GT(black, 0);
  EXPECT_GT(white, black);
}

TEST_F(KQCanvasTest, DestroyFiresOnDestroyAndEmptyCanvasMeasures) {
  auto b = White(4, 4);
  TCanvas c(b.get());
  TObject* sender = nullptr;
  {
    auto kc = std::make_unique<TKQCanvas>(&c, true, true);
    TKQCanvas* raw = kc.get();
    kc->OnDestroy = [&](TObject* s) { sender = s; };
    kc.reset();
    // The canvas is gone by now; its old address is only compared, never followed.
    EXPECT_EQ(sender, raw);
  }
  TKQEmptyCanvas e;
  EXPECT_TRUE(e.UseGDIPlus());
  EXPECT_EQ(e.SmoothingMode(), kqsmAntialias);
  e.FillRect(TRect{0, 0, 10, 10});  // nothing to draw on, nothing breaks
}
