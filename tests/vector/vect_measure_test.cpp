// Measurement in units, selection area and centroid, the measure hint and
// the vector mouse modes.

#include <cmath>
#include <cstring>
#include <limits>

#include "core/mask.h"
#include "core/settings.h"
#include "vect_fixture.h"

namespace {

// The coefficient is the size of one pixel in the current unit: 1 for pixels, and 25.4 / 300,
// about 0.085, for millimetres at 300 dpi. Setting the unit also changes the ruler unit of the
// template, and so of what is made from it.
TEST(VectMeasure, CoefficientsFollowUnitResolutionAndScale) {
  auto v = OffscreenVect();
  EXPECT_EQ(v->MeasureCoefX(), 1.0);
  v->SetDPIX(300);
  v->SetDPIY(300);
  v->SetMUnit(kquMILLIMETERS);
  EXPECT_NEAR(v->MeasureCoefX(), 25.4 / 300, 1e-12);
  EXPECT_EQ(v->Template().RulerUnit, kquMILLIMETERS);
  v->SetDPIX(0);  // ignored by the viewer
  EXPECT_NEAR(v->MeasureCoefX(), 25.4 / 300, 1e-12);

  v->SetDPIX(254);
  v->SetDPIY(254);
  v->SetMUnit(kquCENTIMETERS);
  // The length is given in the current unit, here centimetres. At 254 dpi 100 pixels are 1 cm, so
  // making them 50 needs a scale factor of 50, and the coefficient becomes 0.5.
  v->SetScaleFromPixels(100, 50);
  EXPECT_NEAR(v->ScaleFactor(), 50, 1e-9);
  EXPECT_NEAR(100 * v->MeasureCoefX(), 50, 1e-9);
}

TEST(VectMeasure, ScaleFromPixelsIgnoresUnusableInput) {
  auto v = OffscreenVect();
  v->SetScaleFactor(3);
  // Zero and negative pixel counts and lengths that are not finite must leave the factor of 3 as
  // it is. In pixels the coefficient equals the scale factor, so it stays at 3 too.
  for (auto [px, mm] : {std::pair{0, 5.0}, std::pair{-4, 5.0},
                        std::pair{10, std::numeric_limits<double>::quiet_NaN()},
                        std::pair{10, std::numeric_limits<double>::infinity()}}) {
    SCOPED_TRACE(px);
    v->SetScaleFromPixels(px, mm);
    EXPECT_EQ(v->ScaleFactor(), 3);
    EXPECT_EQ(v->MeasureCoefX(), 3);
  }
}

TEST(VectMeasure, SelectionLength) {
  auto v = OffscreenVect();
  v->SetPolygon({{0, 0}, {3, 0}, {3, 4}});
  // The sides are 3 and 4, and the closing one back to the start is 5.
  EXPECT_DOUBLE_EQ(v->GetSelectionLen(), 12);  // closed when finished
  // While drawing, the open polygon plus the segment to the pointer.
  v->SetPolySelecting(true);
  // The pointer is given in screen coordinates, so the bitmap point (3, 10) is converted first. It
  // lies 6 below the last vertex; the closing side of 5 is left out while drawing.
  v->SetMouseAt(v->XBmp2Scr(3), v->YBmp2Scr(10));
  EXPECT_DOUBLE_EQ(v->GetSelectionLen(), 3 + 4 + 6);
  // Without tracking, the segment to the pointer drops out and the two drawn sides, 3 + 4, remain.
  v->SetMeasureTrack(false);
  EXPECT_DOUBLE_EQ(v->GetSelectionLen(), 7);
  // Two polygons separated by a break, each closed.
  v->SetPolySelecting(false);
  // The break is a marker and not a vertex, so no distance to or from it is counted. The second
  // part has two points and counts there and back, 2 + 2.
  v->SetPolygon({{0, 0}, {3, 0}, {3, 4}, {kKQPolyBreak, kKQPolyBreak}, {10, 10}, {12, 10}});
  EXPECT_DOUBLE_EQ(v->GetSelectionLen(), 12 + 4);
  // The selection length sets the scale.
  v->SetPolygon({{0, 0}, {10, 0}});
  v->SetMUnit(kquMILLIMETERS);
  // The 5 is the length of the 10-pixel line taken once, not of its closed path of 20 pixels, so
  // one pixel becomes 0.5 mm.
  v->SetScaleFromSelectionLen(5);
  EXPECT_NEAR(20 * v->MeasureCoefX(), 5 * 2, 1e-9);  // 20 pixels there and back
}

TEST(VectMeasure, SelectionAreaAndCentroid) {
  auto v = OffscreenVect();
  v->SetPolygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  EXPECT_DOUBLE_EQ(v->GetSelectionArea(), 100);
  EXPECT_EQ(v->GetSelectionCentroid(), (TPoint{5, 5}));
  // The second part runs round the same square in the opposite direction. Areas carry a sign, so
  // 100 and -100 cancel.
  v->SetPolygon({{0, 0},
                 {10, 0},
                 {10, 10},
                 {0, 10},
                 {kKQPolyBreak, kKQPolyBreak},
                 {0, 10},
                 {10, 10},
                 {10, 0},
                 {0, 0}});
  EXPECT_DOUBLE_EQ(v->GetSelectionArea(), 0);

  // The polygon is cleared so that area and centroid come from the mask.
  v->SetPolygon({});
  TKQMask* m = v->SelectionMask();
  m->AllocateBits(100, 80, 1);
  for (int y = 20; y < 25; ++y)
    for (int x = 30; x < 35; ++x) m->SetPixel(x, y, 1);
  v->SetDPIX(254);
  v->SetDPIY(254);
  v->SetMUnit(kquMILLIMETERS);
  // 25 pixels are set, each 0.1 mm wide and high at 254 dpi, which makes 25 * 0.01 = 0.25.
  EXPECT_NEAR(v->GetSelectionArea(), 0.25, 1e-12);
  // The columns 30 to 34 average 32 and the rows 20 to 24 average 22; the result is one more on
  // both axes. The single pixel (4, 7) below shows the same step, to (5, 8).
  EXPECT_EQ(v->GetSelectionCentroid(), (TPoint{33, 23}));
  EXPECT_EQ(v->MUnit(), kquMILLIMETERS);

  m->AllocateBits(100, 80, 1);
  m->SetPixel(4, 7, 1);
  EXPECT_EQ(v->GetSelectionCentroid(), (TPoint{5, 8}));
  // A mask with 8 bits per pixel is not measured: area and centroid are 0 although a pixel is set.
  m->AllocateBits(100, 80, 8);
  m->SetPixel(4, 7, 255);
  EXPECT_EQ(v->GetSelectionArea(), 0);
  EXPECT_EQ(v->GetSelectionCentroid(), (TPoint{0, 0}));
}

TEST(VectMouseModes, AtMostOneModeInTheFixedOrder) {
  struct Case {
    TKQMouseInteractVt from, to, expect;
  };
  // miUnStampMode is independent and may stand beside any mode. Of the others one remains: a newly
  // requested mode beats one already active, so miPutLine gives way to miPutMemo, and among
  // several new ones a fixed order decides, as with miPutLine over miPutBox.
  const Case cases[] = {
      {{}, {miPutBox, miPutLine}, {miPutLine}},
      {{miPutLine}, {miPutLine}, {miPutLine}},
      {{}, {miObjectSelect, miUnStampMode}, {miObjectSelect, miUnStampMode}},
      {{miPutLine}, {miPutLine, miPutMemo}, {miPutMemo}},
      {{}, {miPutExtendedObject, miEditPolyline}, {miPutExtendedObject}},
      {{miPutLine, miUnStampMode}, {miUnStampMode}, {miUnStampMode}},
      {{miPutBox}, {}, {}},
  };
  for (const Case& c : cases) {
    auto v = OffscreenVect();
    v->SetMouseInteractVt(c.from);
    v->SetMouseInteractVt(c.to);
    EXPECT_EQ(v->MouseInteractVt(), c.expect);
  }
}

TEST(VectMouseModes, ViewerAndVectorModesExcludeEachOther) {
  auto v = OffscreenVect();
  v->SetMouseInteract(TKQMouseInteract{miZoom});
  // Selecting objects clears the viewer's zoom mode, although miUnStampMode is set as well.
  v->SetMouseInteractVt(TKQMouseInteractVt{miObjectSelect, miUnStampMode});
  EXPECT_TRUE(v->MouseInteract().Empty());
  v->SetMouseInteract(TKQMouseInteract{miSelect});
  v->SetMouseInteractVt(TKQMouseInteractVt{miArea});
  EXPECT_EQ(v->MouseInteract(), (TKQMouseInteract{miSelect}));  // measuring keeps the selection
  // miArea is already active, so the new miLineLen wins. It then remains when the viewer starts
  // zooming, whereas miPutBox below is dropped by scrolling and only miUnStampMode is left.
  v->SetMouseInteractVt(TKQMouseInteractVt{miArea, miLineLen, miUnStampMode});
  v->SetMouseInteract(TKQMouseInteract{miZoom});
  EXPECT_EQ(v->MouseInteractVt(), (TKQMouseInteractVt{miLineLen, miUnStampMode}));
  v->SetMouseInteractVt(TKQMouseInteractVt{miPutBox, miUnStampMode});
  v->SetMouseInteract(TKQMouseInteract{miScroll});
  EXPECT_EQ(v->MouseInteractVt(), (TKQMouseInteractVt{miUnStampMode}));
}

TEST(VectMeasureHint, ShowsValuesAndKeepsTheLastForZero) {
  FormWithVect f;
  VectProbe& v = *f.view;
  std::vector<std::pair<double, TKQVValType>> seen;
  // The handler gets the value and its type and may replace the text, which is what the hint then
  // shows. Setting the mode calls it once, without any mouse movement.
  v.OnPresentMeasure = [&](TObject*, std::string& Text, double Value, TKQVValType t) {
    seen.emplace_back(Value, t);
    Text = "rewritten";
  };
  v.SetPolygon({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  v.SetMouseInteractVt(TKQMouseInteractVt{miArea});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (std::pair{100.0, kqvtAREA}));
  EXPECT_EQ(v.LastHintText(), "rewritten");
  v.SetPolygon({});
  v.RefreshMeasureHint(kKQVUnplaced, kKQVUnplaced);
  EXPECT_EQ(seen.back().first, 100.0);  // 0 shows the previous value

  // Without a handler the default text appears: two decimals, a space and the name of the unit.
  v.OnPresentMeasure = nullptr;
  v.SetPolygon({{0, 0}, {3, 0}, {3, 4}});
  v.SetMouseInteractVt(TKQMouseInteractVt{miLineLen});
  EXPECT_EQ(v.LastHintText(), "12.00 " + GlobalSettings().MeasureUnits[kquPIXELS]);
}

TEST(VectMeasureHint, ZeroDragMeasuresTheDiagonalOfOnePixel) {
  FormWithVect f;
  VectProbe& v = *f.view;
  v.SetMouseInteractVt(TKQMouseInteractVt{miDragLen});
  double got = -1;
  v.OnMeasureHint = [&](TObject*, std::string&, double Value) { got = Value; };
  v.SetPressAt(50, 40);
  v.ShowMeasureHint(50, 40);
  EXPECT_EQ(got, -1);  // off until a drag turns it on
  v.SetHintOn(true);
  v.ShowMeasureHint(50, 40);
  // Both end pixels count, so a drag that ends where it began spans 1 by 1 pixel and measures the
  // square root of 2.
  EXPECT_DOUBLE_EQ(got, std::sqrt(2.0));
  v.SetZoom(200);
  v.RefreshMeasureHint(53, 40);
  // At 200 percent a screen pixel is half a bitmap pixel: (3 + 1) / 2 = 2 across and (0 + 1) / 2 =
  // 0.5 down. The added pixel is therefore one of the screen.
  EXPECT_DOUBLE_EQ(got, std::sqrt(2.0 * 2.0 + 0.5 * 0.5));
  v.HideMeasureHint();
}

TEST(VectMeasureHint, HidingRestoresTheCoveredPixels) {
  FormWithVect f;
  VectProbe& v = *f.view;
  TBitmap* s = v.Surface();
  ASSERT_NE(s, nullptr);
  // Copies the rows one by one, 4 bytes per pixel, so that two states of the surface can be
  // compared as a whole.
  const auto snapshot = [&] {
    std::vector<uint8_t> bytes;
    for (int32_t y = 0; y < s->Height(); ++y) {
      const uint8_t* row = s->ScanLine(y);
      bytes.insert(bytes.end(), row, row + 4 * s->Width());
    }
    return bytes;
  };
  const std::vector<uint8_t> before = snapshot();
  v.SetPolygon({{0, 0}, {3, 0}, {3, 4}});
  v.SetMouseInteractVt(TKQMouseInteractVt{miLineLen});
  EXPECT_TRUE(v.MeasureHintShown());
  EXPECT_NE(snapshot(), before);
  // Leaving the measuring mode hides the hint. Every byte has to match the state from before it
  // was shown, so the pixels under it must have been kept.
  v.SetMouseInteractVt(TKQMouseInteractVt{});
  EXPECT_FALSE(v.MeasureHintShown());
  EXPECT_EQ(snapshot(), before);
}

TEST(VectMeasureHint, FrameUsesTheBorderColours) {
  FormWithVect f;
  VectProbe& v = *f.view;
  TBitmap* s = v.Surface();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(v.MeasureHintBorder1(), TColor{0xFFFFFF});
  EXPECT_EQ(v.MeasureHintBorder2(), TColor{0x808080});
  v.SetMeasureHintBorder1(0x303030);
  v.SetMeasureHintBorder2(0x505050);
  // Looks for a pixel whose three colour bytes are equal to grey, so the order of the channels
  // does not matter.
  const auto has = [&](uint8_t grey) {
    for (int32_t y = 0; y < s->Height(); ++y) {
      const uint8_t* row = s->ScanLine(y);
      for (int32_t x = 0; x < s->Width(); ++x)
        if (row[4 * x] == grey && row[4 * x + 1] == grey && row[4 * x + 2] == grey) return true;
    }
    return false;
  };
  // Both greys must be absent before the hint appears, or finding them afterwards would prove
  // nothing.
  ASSERT_FALSE(has(0x30));
  ASSERT_FALSE(has(0x50));
  v.SetPolygon({{0, 0}, {3, 0}, {3, 4}});
  v.SetMouseInteractVt(TKQMouseInteractVt{miLineLen});
  ASSERT_TRUE(v.MeasureHintShown());
  EXPECT_TRUE(has(0x30));
  EXPECT_TRUE(has(0x50));
}

}  // namespace
