// Drawing all objects into bitmaps: plain shapes straight onto the target,
// translucent text, blend operations, shadows and targets with alpha through
// the cache (blend checked against ImageMagick's Multiply), the supersampled
// path against the smooth canvas, and the operations that burn objects into
// images.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "core/bitmap.h"
#include "core/kq_canvas.h"
#include "core/settings.h"
#include "support/files.h"
#include "support/peers.h"
#include "support/pictures.h"
#include "support/pnm.h"
#include "vect_fixture.h"

namespace {

// The offset of 3 * x fits 24-bit bitmaps only, and x and y are not checked here. A TColor keeps
// red in its low byte while the row keeps it last, so the red of 0x0000FF is read at index 2.
const uint8_t* Px(TKQBitmap& b, int32_t x, int32_t y) {
  return static_cast<const uint8_t*>(b.Scanline(y)) + 3 * x;  // blue, green, red
}

// Alpha lies in a plane of its own with one byte per pixel, so x is not multiplied by three as it
// is in Px.
uint8_t Alpha(TKQBitmap& b, int32_t x, int32_t y) {
  return static_cast<const uint8_t*>(b.AlphaChannel()->Scanline(y))[x];
}

// Size and format are compared first, so the row loop stays inside both bitmaps. Only the three
// colour bytes per pixel count: padding at the end of a row and the alpha channel are ignored, so
// a test that cares about alpha has to check it separately.
bool SameBitmaps(TKQBitmap& a, TKQBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
    return false;
  const int32_t bytes = a.Width() * 3;
  for (int32_t y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.Scanline(y), b.Scanline(y), static_cast<size_t>(bytes)) != 0) return false;
  return true;
}

// Each test adds objects to the viewer v through Box and Text, which return handles, then has v
// draw them into a bitmap and reads single pixels back. The target starts black, so a colour drawn
// at transparency 128 shows up as about 128 in its channels without any background to subtract.
class VectComposeTest : public testing::Test {
 protected:
  void SetUp() override {
    v = OffscreenVect(200, 150, 100, 80);
    target.Allocate(120, 90, kq24RGB);
    target.Fill(0);
  }
  // A filled box in one colour (pen and brush).
  int32_t Box(TRect r, TColor c, int32_t transparency = 255) {
    // Pen and brush get the same colour, so a box has no border of another colour and a pixel at
    // its rim can be judged like one inside.
    const int32_t h = v->AddNewObject(kqkBOX, r, c, true);
    TKQVObject& o = *v->GetObj(h);
    o.PenWidth = 1;
    o.PenStyle = psSolid;
    o.BrushColor = c;
    o.BrushStyle = bsSolid;
    o.Transparency = transparency;
    return h;
  }
  int32_t Text(TRect r, const std::u16string& s, TColor c, int32_t transparency) {
    const int32_t h = v->AddNewObject(kqkTEXT, r, c, true);
    v->SetObjText(h, s);
    TKQVObject& o = *v->GetObj(h);
    TLogFontW& lf = *o.LogFont;
    // A negative lfHeight asks for the height of the characters rather than of the line cell.
    // Large bold glyphs have strokes wide enough to contain many fully covered pixels, which the
    // text tests count.
    lf.lfHeight = -48;
    lf.lfWeight = 700;
    lf.lfEscapement = 0;
    const std::u16string face = u"DejaVu Sans";
    // The copy below writes the letters of the name without a terminator, so the whole array is
    // zeroed first; otherwise the tail of a longer earlier name could remain behind the new one.
    std::fill(std::begin(lf.lfFaceName), std::end(lf.lfFaceName), u'\0');
    std::copy(face.begin(), face.end(), lf.lfFaceName);
    o.BrushStyle = bsClear;
    o.Transparency = transparency;
    v->SetObjPenColor(h, c);
    return h;
  }

  // Built anew for every test, so handles and drawing order in one test do not depend on another.
  std::unique_ptr<VectProbe> v;
  TKQBitmap target;
};

TEST_F(VectComposeTest, TranslucentBoxesAreDrawnDirectlyFrontOverBack) {
  Box({10, 10, 49, 49}, 0x0000FF, 128);  // red, behind
  Box({30, 30, 69, 69}, 0xFF0000, 128);  // blue, in front
  // Both boxes are plain shapes on a target without alpha, the case that needs no cache. The three
  // pixels read below lie in the back box only, in the overlap, and in the front box only.
  v->DrawObjectsToBitmap(&target, false, true);
  EXPECT_FALSE(v->CacheMade());
  const uint8_t* back = Px(target, 20, 20);
  EXPECT_NEAR(back[2], 128, 1);
  EXPECT_EQ(back[0], 0);
  // Blue at 128 over red at 128 over black.
  const uint8_t* both = Px(target, 40, 40);
  EXPECT_NEAR(both[0], 128, 1);
  // The back box leaves red at 128, and the front one lets 127/255 of that through: 128 * 127 /
  // 255 = 63. The tolerance of 1 absorbs rounding in either step.
  EXPECT_NEAR(both[2], 128 * 127 / 255, 1);
  const uint8_t* front = Px(target, 60, 60);
  EXPECT_NEAR(front[0], 128, 1);
  EXPECT_EQ(front[2], 0);
}

TEST_F(VectComposeTest, TranslucentTextBlendsThroughTheCache) {
  // The same text opaque shows which pixels the glyphs cover fully.
  TKQBitmap opaque(120, 90, kq24RGB);
  // White text on black makes this bitmap a coverage map: 255 is fully inside a glyph, 0 is
  // outside, and anything between is a smoothed edge, which the loop below leaves unchecked.
  opaque.Fill(0);
  const int32_t h = Text({4, 4, 115, 85}, u"HI", 0xFFFFFF, 255);
  v->DrawObjectsToBitmap(&opaque, false, true);
  // The same object is drawn again with only its transparency changed, so the glyphs fall on the
  // same pixels as in the coverage map.
  v->SetObjTransparency(h, 128);
  target.Fill(0x404040);
  v->DrawObjectsToBitmap(&target, false, true);
  EXPECT_TRUE(v->CacheMade());
  int32_t full = 0;
  for (int32_t y = 0; y < 90; ++y)
    for (int32_t x = 0; x < 120; ++x) {
      const uint8_t* o = Px(opaque, x, y);
      const uint8_t* t = Px(target, x, y);
      if (o[0] == 255 && o[1] == 255 && o[2] == 255) {
        ++full;
        // White at 128 over the grey 0x40, which is 64: (255 * 128 + 64 * 127) / 255 = 159 in each
        // channel.
        for (int c = 0; c < 3; ++c)
          ASSERT_NEAR(t[c], (255 * 128 + 64 * 127) / 255, 1) << x << "," << y;
      } else if (o[0] == 0 && o[1] == 0 && o[2] == 0) {
        ASSERT_EQ(t[0], 64) << x << "," << y;  // untouched
      }
    }
  // Without this count the loop would also pass if no glyph had been drawn at all.
  EXPECT_GT(full, 100);
}

TEST_F(VectComposeTest, MultiplyMatchesImageMagickAndLeavesTheRestAlone) {
  KQ_REQUIRE_PEERS("convert");
  const kqtest::TRGBAImage picture = kqtest::MakePicture(120, 90, 0, 3);
  kqtest::ToBitmap(picture, target, false);
  const TColor colour = 0x3278C8;  // red 200, green 120, blue 50
  // Which pixels the box covers fully, from the same box drawn opaque.
  TKQBitmap cover(120, 90, kq24RGB);
  cover.Fill(0);
  // The box is first drawn with its default blend operation, so fully covered pixels in cover hold
  // exactly the box colour. The switch to kqlMul has to come after that drawing.
  const int32_t h = Box({20, 15, 79, 59}, colour);
  v->DrawObjectsToBitmap(&cover, false, true);
  v->GetObj(h)->BlendOperation = kqlMul;
  // Copied before the drawing below changes the target; pixels outside the box are compared with
  // this copy byte for byte.
  TKQBitmap before(&target);
  v->DrawObjectsToBitmap(&target, false, true);

  kqtest::TScratchDir dir("vectmul");
  // Input for ImageMagick: dst is the picture without its alpha, src is the box colour on white.
  // White is neutral for Multiply, as x * 255 / 255 = x, so the area around the box stays as it
  // was.
  kqtest::TRGBImage dst{120, 90, 3, {}}, src{120, 90, 3, {}};
  for (int32_t y = 0; y < 90; ++y)
    for (int32_t x = 0; x < 120; ++x) {
      const uint8_t* p = picture.At(x, y);
      dst.px.insert(dst.px.end(), {p[0], p[1], p[2]});
      // Red equal to 200 marks full coverage. Partly covered pixels become white in src, so the
      // peer's result is not valid for them and the comparison skips them too.
      const bool in = Px(cover, x, y)[2] == 200;
      src.px.insert(src.px.end(),
                    {uint8_t(in ? 200 : 255), uint8_t(in ? 120 : 255), uint8_t(in ? 50 : 255)});
    }
  kqtest::WritePPM(dir / "dst.ppm", dst);
  kqtest::WritePPM(dir / "src.ppm", src);
  kqtest::TRGBAImage expected;
  ASSERT_TRUE(kqtest::PeerDecode("convert " + dir / "dst.ppm" + " " + dir / "src.ppm" +
                                     " -compose Multiply -composite -depth 8 ppm:-",
                                 expected));
  int32_t covered = 0;
  for (int32_t y = 0; y < 90; ++y)
    for (int32_t x = 0; x < 120; ++x) {
      const uint8_t* c = Px(cover, x, y);
      const uint8_t* t = Px(target, x, y);
      if (c[0] == 0 && c[1] == 0 && c[2] == 0) {
        ASSERT_EQ(0, std::memcmp(t, Px(before, x, y), 3)) << x << "," << y;
        continue;
      }
      if (c[2] != 200) continue;  // a partly covered edge
      ++covered;
      const uint8_t* e = expected.At(x, y);
      // The decoded picture starts with red and the bitmap with blue, so the indexes run in
      // opposite directions. A green of 100 under the box's 120 should come out near 100 * 120 /
      // 255 = 47.
      ASSERT_NEAR(t[2], e[0], 1) << x << "," << y;
      ASSERT_NEAR(t[1], e[1], 1) << x << "," << y;
      ASSERT_NEAR(t[0], e[2], 1) << x << "," << y;
    }
  // The box spans 60 by 45 pixels, 2700 in all. Asking for more than 2000 leaves room for its
  // edges but fails if the box was hardly drawn.
  EXPECT_GT(covered, 50 * 40);
}

TEST_F(VectComposeTest, TargetAlphaReceivesTheBoxAndItsShadowOverWhatItHeld) {
  // An alpha of 100 is neither empty nor opaque, so the checks can tell covered, blended and
  // untouched pixels apart.
  target.AlphaChannel()->Fill(100);
  const int32_t h = Box({30, 20, 59, 49}, 0x0000FF);
  TKQVSoftShadow& s = *v->GetObj(h)->softShadow;
  s.Enabled = true;
  s.Radius = 3;
  // The offset moves the shadow to 36..65 across and 26..55 down. The point (63, 53) is therefore
  // outside the box but inside the moved area, close enough to its soft border that its alpha ends
  // between 100 and 255.
  s.OffsetX = 6;
  s.OffsetY = 6;
  v->DrawObjectsToBitmap(&target, false, true);
  EXPECT_EQ(Alpha(target, 45, 35), 255);
  EXPECT_EQ(Px(target, 45, 35)[2], 255);
  // Beside the box, down and right: the shadow over the old alpha.
  EXPECT_GT(Alpha(target, 63, 53), 100);
  EXPECT_LT(Alpha(target, 63, 53), 255);
  EXPECT_EQ(Alpha(target, 5, 5), 100);
  EXPECT_EQ(Alpha(target, 110, 80), 100);
}

TEST_F(VectComposeTest, TranslucentPictureKeepsItsTransparencyThroughTheCache) {
  target.AlphaChannel()->Fill(255);  // the alpha channel sends it through the cache
  const int32_t h = v->AddNewObject(kqkBITMAP, {10, 10, 29, 29}, clBlack, true);
  v->SetObjBitmap(h, SolidPicture(4, 4, 0xFFFFFF).get());
  v->GetObj(h)->Transparency = 128;
  v->DrawObjectsToBitmap(&target, false, true);
  EXPECT_TRUE(v->CacheMade());
  // White at 128 over black gives 128. The alpha below stays 255, because something translucent
  // over an opaque pixel leaves it opaque.
  EXPECT_NEAR(Px(target, 20, 20)[1], 128, 2);
  EXPECT_EQ(Alpha(target, 20, 20), 255);
  EXPECT_EQ(Px(target, 40, 40)[1], 0);
}

TEST(VectCompose, FaintAlphaIsCleared) {
  TKQBitmap a(9, 2, kq8g);
  // The values sit on both sides of the limit: 7 is cleared, 8 is kept. With nine pixels a row
  // does not end on a multiple of four or eight, and the second row shows that the clearing goes
  // past the first.
  const uint8_t values[9] = {0, 1, 6, 7, 8, 9, 128, 254, 255};
  for (int32_t y = 0; y < 2; ++y)
    std::copy(std::begin(values), std::end(values), static_cast<uint8_t*>(a.Scanline(y)));
  KQClearFaintAlpha(&a);
  const uint8_t expected[9] = {0, 0, 0, 0, 8, 9, 128, 254, 255};
  for (int32_t y = 0; y < 2; ++y) EXPECT_EQ(0, std::memcmp(a.Scanline(y), expected, 9)) << y;
}

// ------------------------------------------------------------ supersampled path

TEST_F(VectComposeTest, SupersampledShapesStayCloseToTheSmoothCanvas) {
  const int32_t e = v->AddNewObject(kqkELLIPSE, {12, 10, 70, 52}, 0x20A0F0, true);
  TKQVObject& eo = *v->GetObj(e);
  eo.BrushColor = 0x20A0F0;
  eo.BrushStyle = bsSolid;
  eo.PenWidth = 2;
  const int32_t l = v->AddNewObject(kqkLINE, {5, 80, 110, 20}, 0xFFFFFF, true);
  v->GetObj(l)->PenWidth = 3;

  TKQBitmap smooth(120, 90, kq24RGB);
  smooth.Fill(0);
  v->DrawObjectsToBitmap(&smooth, false, true);  // the smooth canvas, per object

  // This setting is global to the process, so it is put back right after the drawing and before
  // any check that could end the test early and leave it off for later tests.
  GlobalSettings().SetUseGDIPlus(false);
  v->SetObjGraphicRender(true);
  v->DrawObjectsToBitmap(&target, true, true);
  GlobalSettings().SetUseGDIPlus(true);
  ASSERT_TRUE(KQGDIPlusEnabled());

  // Interiors agree; edges may move by up to two pixels (the plain canvas
  // puts its pens inside the shape's box and rounds line ends, the smooth
  // one centres pens on the outline and cuts ends flat), so a pixel that
  // differs more has an edge of the smooth drawing near it.
  // The ink of both drawings differs by less than 5 %.
  int64_t inkS = 0, inkT = 0;
  int32_t edges = 0;
  for (int32_t y = 0; y < 90; ++y)
    for (int32_t x = 0; x < 120; ++x) {
      int d = 0;
      for (int c = 0; c < 3; ++c) {
        // The worst of the three channels decides whether a pixel differs, so a shift in one
        // colour cannot be averaged away by the others.
        d = std::max(d, std::abs(int(Px(target, x, y)[c]) - int(Px(smooth, x, y)[c])));
        inkS += Px(smooth, x, y)[c];
        inkT += Px(target, x, y)[c];
      }
      if (d <= 2) continue;
      bool edge = false;
      // The window of 5 by 5 pixels is clamped to the bitmap of 120 by 90. One pixel in it that
      // differs from the centre in the smooth drawing is enough to count as an edge.
      for (int32_t yy = std::max(y - 2, 0); yy <= std::min(y + 2, 89); ++yy)
        for (int32_t xx = std::max(x - 2, 0); xx <= std::min(x + 2, 119); ++xx)
          edge |= std::memcmp(Px(smooth, xx, yy), Px(smooth, x, y), 3) != 0;
      ASSERT_TRUE(edge) << x << "," << y << " differs by " << d;
      ++edges;
    }
  // Both backgrounds are black, so the sum of all channel values measures how much was painted.
  // This catches a shape that is thinner or fatter throughout, which the edge rule alone would let
  // pass.
  EXPECT_LT(std::abs(double(inkT - inkS)) / double(inkS), 0.05);
  EXPECT_GT(edges, 0);  // the two paths are not the same drawing
  // The point is near the middle of the ellipse and away from the line, so it compares pure brush
  // colour.
  EXPECT_NEAR(Px(target, 40, 30)[2], Px(smooth, 40, 30)[2], 2);
}

// ------------------------------------------------------------ burning into images

TEST_F(VectComposeTest, EmptyTargetsTakeTheExtentsPlusOne) {
  TKQBitmap none;
  none.FreeImage(true);
  ASSERT_EQ(none.Width(), 0);
  v->DrawObjectsToBitmap(&none, false, true);
  EXPECT_EQ(none.Width(), 1);  // no objects: extents 0
  EXPECT_EQ(none.Height(), 1);
  TKQBitmap empty;
  empty.FreeImage(true);
  Box({10, 10, 39, 19}, 0x0000FF);
  // The corners are given right to left: x runs from 50 to 20 and is stored as 20 to 50. The
  // largest x2 is then 50 and the largest y2 is 60, which gives extents of 51 and 61 and a bitmap
  // of 52 by 62.
  Box({50, 5, 20, 60}, 0x00FF00);  // stored in order
  EXPECT_EQ(v->ObjectsExtents(), (TRect{0, 0, 51, 61}));
  v->DrawObjectsToBitmap(&empty, false, true);
  EXPECT_EQ(empty.Width(), 52);
  EXPECT_EQ(empty.Height(), 62);
  EXPECT_EQ(Px(empty, 30, 40)[1], 255);

  // Objects far away do not make an image of any size.
  TKQBitmap huge;
  huge.FreeImage(true);
  // At three bytes per pixel a single row of this width would already need about 6,000,000,000
  // bytes, more than a 32-bit count holds. The target has to stay empty instead.
  Box({10, 10, 2000000000, 2000000000}, 0xFF0000);
  v->DrawObjectsToBitmap(&huge, false, true);
  EXPECT_TRUE(huge.IsEmpty());
}

TEST_F(VectComposeTest, CopyToBackBurnsWhatDrawToBitmapDrawsAndKeepsTheObjects) {
  v->SetObjAnchorToLayers(false);
  v->KQBitmap()->Fill(0x808080);
  Box({10, 10, 39, 29}, 0x0000FF, 128);
  Text({20, 30, 95, 75}, u"Ab", 0xFFFF00, 200);
  // The copy has to be taken before CopyObjectsToBack changes the viewer's own bitmap, so that
  // both drawings start from the same grey.
  TKQBitmap copy(v->KQBitmap());
  v->DrawObjectsToBitmap(&copy, true, true);
  v->CopyObjectsToBack(true, true);
  EXPECT_EQ(v->ObjectsCount(), 2);
  EXPECT_TRUE(SameBitmaps(copy, *v->KQBitmap()));
  // Guards against two equal bitmaps in which nothing was drawn. Red at 128 over grey 128 gives
  // (255 * 128 + 128 * 127) / 255 = 191.
  EXPECT_NE(Px(copy, 20, 20)[2], 0x80);
}

TEST_F(VectComposeTest, AnchoredObjectsGoIntoTheirOwnLayers) {
  v->KQBitmap()->Fill(0);
  const int32_t l1 = v->LayersAdd(60, 40, kq24RGB, 0, 0);
  v->Layers(l1)->Bitmap->Fill(0);
  const int32_t a = Box({5, 5, 14, 14}, 0x0000FF);
  // Both boxes use the same rectangle on purpose. If they went into one layer, the second would
  // cover the first, and the checks for a zero in the other colour would fail.
  const int32_t b = Box({5, 5, 14, 14}, 0x00FF00);
  v->GetObj(a)->Layer = 0;
  v->GetObj(b)->Layer = l1;
  v->CopyObjectsToBack(false, true);
  EXPECT_EQ(Px(*v->Layers(0)->Bitmap, 10, 10)[2], 255);
  EXPECT_EQ(Px(*v->Layers(0)->Bitmap, 10, 10)[1], 0);
  EXPECT_EQ(Px(*v->Layers(l1)->Bitmap, 10, 10)[1], 255);
  EXPECT_EQ(Px(*v->Layers(l1)->Bitmap, 10, 10)[2], 0);
}

TEST_F(VectComposeTest, HiddenObjectsLeaveTargetsAsTheyWere) {
  Box({10, 10, 39, 29}, 0x0000FF);
  Text({20, 30, 95, 75}, u"Ab", 0xFFFF00, 100);
  v->SetAllObjectsHidden(true);
  TKQBitmap withAlpha(&target);
  // A second target with alpha is used because alpha and translucent text take the cache path,
  // which must not write anything either when every object is hidden.
  withAlpha.AlphaChannel()->Fill(30);
  TKQBitmap before(&target);
  v->DrawObjectsToBitmap(&target, true, true);
  v->DrawObjectsToBitmap(&withAlpha, false, true);
  EXPECT_TRUE(SameBitmaps(before, target));
  EXPECT_TRUE(SameBitmaps(before, withAlpha));
  EXPECT_EQ(Alpha(withAlpha, 15, 15), 30);
}

// ------------------------------------------------------------ drawing order

TEST_F(VectComposeTest, ReorderingTable) {
  // Orders list handles from back to front. A ref of -1 moves all the way, -2 moves one step, and
  // a handle puts hobj directly in front of or behind that object. For example, front with hobj 0
  // and ref -2 turns 0, 1, 2 into 1, 0, 2.
  struct Case {
    bool front;
    int32_t hobj, ref;
    std::vector<int32_t> order;
  } cases[] = {
      {false, 2, -2, {0, 2, 1}},
      {true, 0, -2, {1, 0, 2}},
      {true, 0, -1, {1, 2, 0}},
      {false, 2, -1, {2, 0, 1}},
      {false, 0, -2, {0, 1, 2}},  // already at the back
      {true, 2, -2, {0, 1, 2}},   // already in front
      {true, 0, 1, {1, 0, 2}},
      {false, 2, 0, {2, 0, 1}},
      // Handles and references outside the drawing order change nothing.
      {true, 7, -1, {0, 1, 2}},
      {false, 0, 7, {0, 1, 2}},
      {true, 1, 1, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    // The cases name handles 0 to 2, so they rely on numbering starting again at 0 once all
    // objects are removed.
    v->RemoveAllObjects();
    for (int i = 0; i < 3; ++i) Box({i, i, i + 5, i + 5}, 0xFF);
    if (c.front)
      v->SetObjFrontOf(c.hobj, c.ref);
    else
      v->SetObjBackTo(c.hobj, c.ref);
    std::vector<int32_t> order;
    for (int32_t i = 0; i < v->ObjectsCount(); ++i) order.push_back(v->GetObjFromIndex(i));
    EXPECT_EQ(order, c.order) << (c.front ? "front " : "back ") << c.hobj << " " << c.ref;
  }
}

TEST_F(VectComposeTest, RemovedObjectsStayRemovedAndSelectedMoveTogether) {
  for (int i = 0; i < 4; ++i) Box({i, i, i + 5, i + 5}, 0xFF);
  // Removal leaves a gap: handles 2 and 3 keep their numbers, and 1 has no index any more. The two
  // moves that follow name it as object and as reference, and must not bring it back.
  v->RemoveObject(1);
  v->SetObjFrontOf(1, -1);
  v->SetObjBackTo(0, 1);
  EXPECT_EQ(v->ObjectsCount(), 3);
  EXPECT_EQ(v->GetIndexFromObj(1), -1);
  v->AddSelObject(0);
  v->AddSelObject(2);
  // The handle -9 stands for the selection. Objects 0 and 2 go to the front together and keep
  // their order, so 0, 2, 3 becomes 3, 0, 2.
  v->SetObjFrontOf(-9, -1);
  EXPECT_EQ(v->GetObjFromIndex(0), 3);
  EXPECT_EQ(v->GetObjFromIndex(1), 0);
  EXPECT_EQ(v->GetObjFromIndex(2), 2);
  EXPECT_EQ(v->GetObjFromIndex(3), -1);
  EXPECT_EQ(v->GetObjFromIndex(-1), -1);
}

TEST_F(VectComposeTest, LookupsFindTheFrontmost) {
  for (int i = 0; i < 3; ++i) Box({i, i, i + 5, i + 5}, 0xFF);
  for (int32_t h : {0, 2}) {
    TKQVObject& o = *v->GetObj(h);
    // The object owns its name as an array, so the old one is released before the pointer is
    // replaced.
    delete[] o.Name;
    o.Name = KQVStrNewA("twin");
  }
  v->GetObj(1)->ID = 42;
  v->GetObj(2)->ID = 42;
  EXPECT_EQ(v->GetObjFromName("twin"), 2);
  EXPECT_EQ(v->GetObjFromID(42), 2);
  // The order becomes 2, 0, 1. Of the two twins 0 is now in front, and of the two objects with ID
  // 42 it is 1, so the lookups follow drawing order and not handle numbers.
  v->SetObjBackTo(2, -1);
  EXPECT_EQ(v->GetObjFromName("twin"), 0);
  EXPECT_EQ(v->GetObjFromID(42), 1);
  EXPECT_EQ(v->GetObjFromName("none"), -1);
  EXPECT_EQ(v->GetObjFromID(7), -1);
}

// ------------------------------------------------------------ layers going away

TEST_F(VectComposeTest, RemovingLayersTakesTheirObjectsAndLowersTheRest) {
  // Layers above a removed one move down, and the objects' Layer values follow. Removing 1 leaves
  // objects from layers 0, 2 and 3, which become 0, 1 and 2; if mask layer 2 goes too, only those
  // from 0 and 3 are left, as 0 and 1.
  struct Case {
    int32_t remove;
    bool maskAt2;
    std::vector<int32_t> keptLayers;  // layers of the objects left, in drawing order
  } cases[] = {
      {1, false, {0, 1, 2}},     // objects on layers 0..3; 1 goes
      {1, true, {0, 1}},         // 1 takes its mask layer 2 along
      {2, true, {0, 1, 2}},      // a mask layer goes alone
      {9, false, {0, 1, 2, 3}},  // refused: nothing goes
  };
  for (const Case& c : cases) {
    // Each case gets its own viewer, since removing layers changes the numbering for whatever
    // comes after.
    auto w = OffscreenVect(200, 150, 100, 80);
    for (int i = 1; i < 4; ++i) w->LayersAdd(40, 30, kq24RGB, 0, 0);
    if (c.maskAt2) w->Layers(2)->IsMask = true;
    for (int l = 0; l < 4; ++l) {
      const int32_t h = w->AddNewObject(kqkBOX, {l, l, l + 5, l + 5}, 0xFF, true);
      w->GetObj(h)->Layer = l;
    }
    w->LayersRemove(c.remove);
    std::vector<int32_t> layers;
    for (int32_t i = 0; i < w->ObjectsCount(); ++i)
      layers.push_back(w->GetObj(w->GetObjFromIndex(i))->Layer);
    EXPECT_EQ(layers, c.keptLayers) << c.remove << " " << c.maskAt2;
  }
  // The viewer keeps its last layer, and its objects.
  auto one = OffscreenVect();
  one->AddNewObject(kqkBOX, {1, 1, 5, 5}, 0xFF, true);
  // Layer 0 is the only one here, so the removal is refused and the object on it survives.
  one->LayersRemove(0);
  EXPECT_EQ(one->ObjectsCount(), 1);
}

}  // namespace
