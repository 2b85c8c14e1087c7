// The selection: shapes, polygon editing, the magic wand (viewer and
// routines), mask settings, moving, inverting and the alpha of the
// selected pixels; the mouse-mode trimming rules and click-zoom steps.

#include <gtest/gtest.h>

#include <vector>

#include "core/mask.h"
#include "platform/bitmap.h"
#include "platform/host_memory.h"
#include "proc/blur.h"
#include "proc/magic_wand.h"
#include "viewer_test_support.h"

namespace {

using viewertest::Offscreen;

// Makes a viewer whose image is as large as its view, fills it black and switches the selection
// base to bitmap, so the coordinates given to the selection calls in these tests are image pixels,
// not client positions.
std::unique_ptr<TPictrelView> BitmapBaseView(int32_t w = 40, int32_t h = 30) {
  auto v = Offscreen(w, h, w, h);
  v->KQBitmap()->Fill(0);
  v->SetSelectionBase(kqsbBitmap);
  return v;
}

// Counts pixels with a value other than 0, not the sum of their values, so a soft pixel of an
// 8-bit mask counts as one, just as a set pixel of a 1-bit mask does.
int32_t MaskCount(TKQMask* m) {
  int32_t n = 0;
  for (int32_t y = 0; y < m->Height(); ++y)
    for (int32_t x = 0; x < m->Width(); ++x) n += m->GetPixel(x, y) != 0;
  return n;
}

// Copies the polygon entry by entry, break markers included, so that a whole point list can be
// compared in one expectation.
std::vector<TPoint> Poly(TPictrelView* v) {
  std::vector<TPoint> r;
  for (int32_t i = 0; i < v->PolySelCount(); ++i) r.push_back(v->GetPolySelPoint(i));
  return r;
}

// ---------------------------------------------------------------- rectangles

TEST(ViewerSelection, RectangleCases) {
  // The corners passed to Select are exclusive at the right and bottom, while SelX2 and SelY2 name
  // the last selected pixel: x 5 to 15 reads back as 5 to 14. Swapped corners must give the same
  // result as ordered ones.
  struct {
    const char* name;
    int32_t x1, y1, x2, y2;
    bool selected;
    int32_t sx1, sy1, sx2, sy2;
  } cases[] = {
      {"plain", 5, 4, 15, 10, true, 5, 4, 14, 9},
      {"right to left", 15, 10, 5, 4, true, 5, 4, 14, 9},
      {"clamped", -5, -3, 100, 100, true, 0, 0, 39, 29},
      {"empty width", 5, 4, 5, 10, false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = BitmapBaseView();
    v->Select(c.x1, c.y1, c.x2, c.y2);
    ASSERT_EQ(v->Selected(), c.selected);
    if (!c.selected) {
      // A rectangle without width must leave no polygon behind either. The sx and sy fields of
      // such a case are fillers, so the checks below are skipped.
      EXPECT_EQ(v->PolySelCount(), 0);
      continue;
    }
    EXPECT_EQ(v->SelX1(), c.sx1);
    EXPECT_EQ(v->SelY1(), c.sy1);
    EXPECT_EQ(v->SelX2(), c.sx2);
    EXPECT_EQ(v->SelY2(), c.sy2);
    // Both ends are inclusive here, hence the + 1. The plain case gives (14 - 5 + 1) * (9 - 4 + 1)
    // = 60 pixels and the clamped one 40 * 30 = 1200.
    EXPECT_EQ(MaskCount(v->SelectionMask()), (c.sx2 - c.sx1 + 1) * (c.sy2 - c.sy1 + 1));
    EXPECT_TRUE(TPictrelView::KQIsRectPolygon(v->PolySelPoints(), v->PolySelCount()));
  }
}

TEST(ViewerSelection, AddMakesAFurtherPart) {
  auto v = BitmapBaseView();
  v->Select(0, 0, 5, 5);
  v->Select(10, 10, 15, 15, kqspAdd);
  // Four corners, one break marker and four more corners make 9 entries, with the marker at index
  // 4. Code that walks the points must treat that entry as a separator and not as a vertex.
  ASSERT_EQ(v->PolySelCount(), 9);
  EXPECT_EQ(v->GetPolySelPoint(4).X, kKQPolyBreak);
  // Two separate 5 x 5 squares: 25 + 25.
  EXPECT_EQ(MaskCount(v->SelectionMask()), 50);
  // Without a mode argument Select replaces what was there, so the 50 pixels give way to 2 x 2.
  v->Select(20, 20, 22, 22);  // replace
  EXPECT_EQ(MaskCount(v->SelectionMask()), 4);
}

TEST(ViewerSelection, ClientBaseConvertsThroughTheZoom) {
  // The selection base is left at its default here, in contrast to BitmapBaseView, so Select takes
  // client positions. They are produced with XBmp2Scr and YBmp2Scr so that the test need not know
  // where the viewer places the image at 200 percent. The results read back in image pixels, again
  // with the far edge exclusive: 10 becomes 9.
  auto v = Offscreen(80, 60, 40, 30);
  v->SetZoom(200);
  v->Select(v->XBmp2Scr(4), v->YBmp2Scr(2), v->XBmp2Scr(10), v->YBmp2Scr(8));
  EXPECT_EQ(v->SelX1(), 4);
  EXPECT_EQ(v->SelY1(), 2);
  EXPECT_EQ(v->SelX2(), 9);
  EXPECT_EQ(v->SelY2(), 7);
}

// ---------------------------------------------------------------- ellipses and polygons

TEST(ViewerSelection, EllipseCases) {
  auto v = BitmapBaseView();
  // A zero width is refused outright, unlike the width of 1 below, which halves to a zero axis.
  v->SelectEllipse(20, 15, 0, 10);
  EXPECT_FALSE(v->Selected());
  // Both half axes 0: three points, all at the centre (nothing left once
  // the mask is empty).
  v->SelectEllipse(20, 15, 1, 1);
  EXPECT_LE(v->PolySelCount(), 3);
  for (const TPoint& p : Poly(v.get())) EXPECT_EQ(p, (TPoint{20, 15}));
  // The last two numbers are full width and height, so the half axes are 10 and 8. Point (11, 8)
  // lies in the bounding box but outside the curve: (9/10)^2 + (7/8)^2 is about 1.58, more than 1.
  v->SelectEllipse(20, 15, 20, 16);
  EXPECT_TRUE(v->Selected());
  EXPECT_TRUE(v->IsPointInsideSelection(20, 15));
  EXPECT_FALSE(v->IsPointInsideSelection(11, 8));
  EXPECT_FALSE(TPictrelView::KQIsRectPolygon(v->PolySelPoints(), v->PolySelCount()));
}

TEST(ViewerSelection, RoundRectangle) {
  auto v = BitmapBaseView();
  v->SelectRoundRect(5, 5, 35, 25, 8, 8);
  ASSERT_TRUE(v->Selected());
  EXPECT_TRUE(v->IsPointInsideSelection(20, 15));
  EXPECT_TRUE(v->IsPointInsideSelection(20, 5));  // a straight side
  EXPECT_FALSE(v->IsPointInsideSelection(5, 5));  // a cut corner
  // A huge corner stays bounded.
  v->SelectRoundRect(0, 0, 40, 30, 1 << 20, 1 << 20);
  // The corner size asked for is 1048576, far more than the image, yet the point count may not
  // grow with it: the limit is 16384 points for each of the four corners.
  EXPECT_LE(v->PolySelCount(), 4 * 16384);
}

TEST(ViewerSelection, PolygonEditing) {
  auto v = BitmapBaseView();
  v->AddSelPoint(2, 2);
  v->DelLastSelPoint();  // a single entry stays
  EXPECT_EQ(v->PolySelCount(), 1);
  v->AddSelPoint(12, 2);
  // A marker is refused when the last entry is one already, so two points and two calls give 3
  // entries, not 4.
  v->AddSelBreak();
  v->AddSelBreak();  // one marker only
  EXPECT_EQ(v->PolySelCount(), 3);
  // This opens a second part with one point. Deleting that point must also remove the marker, or
  // the list would end in a separator with nothing after it.
  v->AddSelPoint(20, 20);
  v->DelLastSelPoint();  // the marker before it goes too
  EXPECT_EQ(Poly(v.get()), (std::vector<TPoint>{{2, 2}, {12, 2}}));
  v->AddSelPoint(12, 12);
  v->AddSelPoint(2, 12);
  // The list now holds the square (2, 2), (12, 2), (12, 12), (2, 12). The inside tests come after
  // EndSelect, which finishes the point-by-point entry.
  v->EndSelect();
  EXPECT_TRUE(v->IsPointInsideSelection(6, 6));
  EXPECT_FALSE(v->IsPointInsideSelection(15, 15));
  // An index outside the list answers (0, 0). A caller can't tell that from a real point at the
  // origin and has to check PolySelCount itself.
  EXPECT_EQ(v->GetPolySelPoint(-1), (TPoint{0, 0}));
  EXPECT_EQ(v->GetPolySelPoint(99), (TPoint{0, 0}));
  // DeSelect has to clear three things together: the selected state, the polygon and the mask. A
  // leftover in one of them would disagree with the other two.
  v->DeSelect();
  EXPECT_FALSE(v->Selected());
  EXPECT_EQ(v->PolySelCount(), 0);
  EXPECT_TRUE(v->SelectionMask()->IsEmpty());
}

// ---------------------------------------------------------------- magic wand

// A 12 x 10 image: a white 3 x 3 block at (2, 2), a white pixel at (5, 5)
// touching it only at a corner... and a separate white pixel at (9, 7).
std::unique_ptr<TPictrelView> WandView() {
  auto v = BitmapBaseView(12, 10);
  TKQBitmap* b = v->KQBitmap();
  for (int32_t y = 2; y < 5; ++y)
    for (int32_t x = 2; x < 5; ++x) b->SetPixels(x, y, TRGB{255, 255, 255});
  b->SetPixels(5, 5, TRGB{255, 255, 255});
  b->SetPixels(9, 7, TRGB{250, 250, 250});
  // With tolerance 10 the pixel of value 250 matches a start colour of 255, being 5 away, while
  // the black ground does not. The global mode below depends on this.
  v->SetMagicWandTolerance(10);
  return v;
}

TEST(ViewerSelection, MagicWandModes) {
  {
    auto v = WandView();
    v->SetMagicWandMode(kqwInclusive);
    v->SelectMagicWand(3, 3);
    // The block alone gives 3 * 3 pixels. The white pixel at (5, 5) meets it only at the corner of
    // (4, 4), and a fill does not pass through corners.
    EXPECT_EQ(MaskCount(v->SelectionMask()), 9);
    v->SelectMagicWand(9, 7, kqspAdd);
    EXPECT_EQ(MaskCount(v->SelectionMask()), 10);
    EXPECT_GT(v->PolySelCount(), 8);  // two parts with a marker between
  }
  {
    auto v = WandView();
    v->SetMagicWandMode(kqwExclusive);
    // The rectangle covers columns 0 to 1 and rows 8 to 9, which are the 4 pixels in the sum
    // below. The wand then adds its 9 to the mask but leaves the polygon alone, so in this mode
    // the polygon does not describe the whole selection.
    v->Select(0, 8, 2, 10);
    v->SelectMagicWand(3, 3, kqspAdd);
    EXPECT_EQ(MaskCount(v->SelectionMask()), 4 + 9);
    EXPECT_EQ(v->PolySelCount(), 4);  // the rectangle polygon stays
  }
  {
    auto v = WandView();
    v->SetMagicWandMode(kqwGlobal);
    v->SelectMagicWand(3, 3);
    // The global mode ignores contact: 9 pixels of the block, the one at (5, 5) and the one at (9,
    // 7) make 11. There is no outline, yet Selected is true, so an empty polygon must not be read
    // as an empty selection.
    EXPECT_EQ(MaskCount(v->SelectionMask()), 11);
    EXPECT_EQ(v->PolySelCount(), 0);
    EXPECT_TRUE(v->Selected());
  }
  {
    auto v = WandView();
    v->SelectMagicWand(-1, 3);
    EXPECT_FALSE(v->Selected());
  }
}

TEST(MagicWand, SinglePixelOutlineHasEightVertices) {
  TKQBitmap b(6, 6, kq24RGB);
  b.Fill(0);
  b.SetPixels(2, 3, TRGB{200, 200, 200});
  // Vertices lie on pixel borders, so pixel (2, 3) spans x 2 to 3 and y 3 to 4. Each of the four
  // edges gives its start and its end, which is why every corner appears twice and the list ends
  // where it began.
  const std::vector<TPoint> want{{2, 3}, {3, 3}, {3, 3}, {3, 4}, {3, 4}, {2, 4}, {2, 4}, {2, 3}};
  EXPECT_EQ(KQMagicWandPolygon(&b, 2, 3, 0, false), want);
  EXPECT_EQ(KQMagicWandPolygon(&b, 2, 3, 0, true), want);
  // A 3 x 3 ring: the outline is the square around the block.
  TKQBitmap r(7, 7, kq24RGB);
  r.Fill(0);
  for (int32_t y = 1; y < 4; ++y)
    for (int32_t x = 1; x < 4; ++x)
      if (x != 2 || y != 2) r.SetPixels(x, y, TRGB{9, 9, 9});
  // The block covers pixels 1 to 3, so its border runs from 1 to 4. Each straight side is one
  // edge, not three, and the hole at (2, 2) gets no outline of its own.
  const std::vector<TPoint> ring{{1, 1}, {4, 1}, {4, 1}, {4, 4}, {4, 4}, {1, 4}, {1, 4}, {1, 1}};
  EXPECT_EQ(KQMagicWandPolygon(&r, 1, 1, 0, false), ring);
  // Column 7 is one past the last column of a 7 pixel wide image, and a start point outside gives
  // no points at all.
  EXPECT_TRUE(KQMagicWandPolygon(&r, 7, 0, 0, false).empty());
}

TEST(MagicWand, FillAndGlobal) {
  TKQBitmap b(8, 8, kq24RGB);
  b.Fill(0);
  b.SetPixels(1, 1, TRGB{100, 100, 100});
  b.SetPixels(2, 2, TRGB{100, 100, 100});  // corner contact only
  // The counts follow from the two grey pixels. An exact fill from (1, 1) stays on that pixel, and
  // the max filter grows it by one pixel on each side to 3 x 3 = 9. The global search finds both
  // pixels, and tolerance 255 takes in the whole 8 x 8 image.
  struct {
    const char* name;
    int tolerance;
    bool maxFilter;
    bool global;
    int32_t count;
  } cases[] = {
      {"fill exact", 0, false, false, 1},   {"fill max filter", 0, true, false, 9},
      {"global exact", 0, false, true, 2},  {"fill all", 255, false, false, 64},
      {"global all", 255, false, true, 64},
  };
  // The same picture in inks is read a row at a time through the colour
  // engine and selects alike.
  TKQBitmap inks;
  inks.Assign(&b);
  inks.SetPixelFormat(kqCMYK);
  ASSERT_EQ(inks.PixelFormat(), kqCMYK);
  for (TKQBitmap* source : {&b, &inks})
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(source == &b ? "kq24RGB" : "kqCMYK");
      // A new mask is made for each case because the routines add to what a mask already holds,
      // and a shared one would mix the counts.
      TKQMask m;
      m.AllocateBits(8, 8, 8);
      if (c.global)
        KQMagicWandGlobal(source, 1, 1, 255, &m, c.tolerance);
      else
        KQMagicWandFill(source, 1, 1, 255, &m, c.tolerance, c.maxFilter);
      EXPECT_EQ(MaskCount(&m), c.count);
    }
  // Fills accumulate.
  TKQMask m;
  m.AllocateBits(8, 8, 1);
  KQMagicWandFill(&b, 1, 1, 1, &m, 0, false);
  KQMagicWandFill(&b, 2, 2, 1, &m, 0, false);
  KQMagicWandFill(&b, 20, 2, 1, &m, 0, false);  // outside: nothing
  // One pixel from each of the first two fills. The second did not clear the first, and the start
  // at column 20 neither added nor removed anything.
  EXPECT_EQ(MaskCount(&m), 2);
}

// ---------------------------------------------------------------- mask settings

TEST(ViewerSelection, MaskDepthAndIntensity) {
  auto v = BitmapBaseView();
  v->Select(2, 2, 6, 6);
  // A depth of 4 is not accepted: the mask stays at 1 bit and, since nothing changed, the
  // selection survives. The accepted change to 8 below drops the selection, so code must set the
  // depth before it selects.
  v->SetSelectionMaskDepth(4);
  EXPECT_EQ(v->SelectionMaskDepth(), 1);
  EXPECT_TRUE(v->Selected());
  v->MakeSelectionFeather(2);  // 1-bit: nothing
  EXPECT_EQ(MaskCount(v->SelectionMask()), 16);
  v->SetSelectionMaskDepth(8);
  EXPECT_FALSE(v->Selected());
  EXPECT_EQ(v->SelectionIntensity(), 255);
  EXPECT_EQ(v->SelectionMask()->BitsPerPixel(), 8);

  TKQMask* m = v->SelectionMask();
  // Selects pixels 0 to 2 of the first row at the full value 255. Two of them are then overwritten
  // so that the intensity call meets an empty, a partial and a full pixel.
  v->Select(0, 0, 3, 1);
  m->SetPixel(0, 0, 0);
  m->SetPixel(1, 0, 128);
  // The intensity replaces each value that is not 0 and does not scale it: 128 and 255 both become
  // 200, while 0 stays outside the selection.
  v->SetSelectionIntensity(200);
  EXPECT_EQ(m->GetPixel(0, 0), 0);
  EXPECT_EQ(m->GetPixel(1, 0), 200);
  EXPECT_EQ(m->GetPixel(2, 0), 200);
}

TEST(ViewerSelection, FeatherBlursAMarginOfFiveRadii) {
  auto v = BitmapBaseView(100, 100);
  v->SetSelectionMaskDepth(8);
  v->Select(40, 40, 60, 60);
  // The selection covers 40 to 59, and radius 2 gives a margin of 5 * 2 = 10, so the blur works on
  // 30 to 69. Column 39 gets a partial value, column 29 is the first one left untouched, and the
  // centre, 10 pixels from the nearest edge, stays almost full.
  v->MakeSelectionFeather(2);
  TKQMask* m = v->SelectionMask();
  // A soft edge can't be written as points, so the feathered selection lives in the mask alone.
  EXPECT_EQ(v->PolySelCount(), 0);
  EXPECT_GT(m->GetPixel(50, 50), 250);
  EXPECT_GT(m->GetPixel(39, 50), 0);
  EXPECT_LT(m->GetPixel(39, 50), 200);
  EXPECT_EQ(m->GetPixel(29, 50), 0);  // outside the blurred rectangle
  EXPECT_EQ(m->GetPixel(50, 20), 0);
}

TEST(ViewerSelection, FeatherIsTheLibraryBlurOnItsRectangle) {
  auto v = BitmapBaseView(100, 100);
  v->SetSelectionMaskDepth(8);
  v->Select(40, 40, 60, 60);
  TKQMask* m = v->SelectionMask();
  m->SetPixel(45, 50, 0);  // a hole, so the blur has something inside to do
  // The mask's pixels as a grey bitmap, blurred over the feather's rectangle.
  TKQBitmap want(100, 100, kq8g);
  for (int32_t y = 0; y < 100; ++y)
    for (int32_t x = 0; x < 100; ++x) want.SetPixelByte(x, y, static_cast<uint8_t>(m->GetPixel(x, y)));
  // The rectangle is the selection 40 to 59 widened by 10 on each side, ends included. The
  // expected picture has to be taken before MakeSelectionFeather, which changes the mask in place.
  KQBlurGray8(&want, 30, 30, 69, 69, 2);
  v->MakeSelectionFeather(2);
  for (int32_t y = 0; y < 100; ++y)
    for (int32_t x = 0; x < 100; ++x)
      ASSERT_EQ(m->GetPixel(x, y), want.GetPixelByte(x, y)) << x << "," << y;
}

TEST(ViewerSelection, AspectRatioTogglesSizeable) {
  auto v = BitmapBaseView();
  // A ratio above 0 switches kqsoSizeable on and 0 takes it away again. The polygon keeps its own
  // Sizeable flag, which has to follow the option.
  v->SetSelectionAspectRatio(1.5);
  EXPECT_TRUE(v->SelectionOptions().Contains(kqsoSizeable));
  v->SetSelectionAspectRatio(0);
  EXPECT_FALSE(v->SelectionOptions().Contains(kqsoSizeable));
  EXPECT_FALSE(v->SelectionPolygon()->Sizeable);
}

// ---------------------------------------------------------------- moving, inverting, alpha

TEST(ViewerSelection, MoveSelectionStopsOrOverhangs) {
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut);
    auto v = BitmapBaseView();
    TKQSelectionOptions o = v->SelectionOptions();
    if (cut) o.Include(kqsoCutBorders);
    v->SetSelectionOptions(o);
    v->Select(30, 10, 36, 14);  // columns 30..35
    // Moving by 7 would put columns 30 to 35 at 37 to 42 in an image that ends at 39. Without
    // kqsoCutBorders the move is shortened to 4 and all 6 columns survive. With it the full move
    // is made and columns 37 to 39 remain, 3 * 4 pixels.
    v->MoveSelection(7, 0);
    if (!cut) {
      EXPECT_EQ(v->SelX1(), 34);  // stopped at the border
      EXPECT_EQ(v->SelX2(), 39);
      EXPECT_EQ(MaskCount(v->SelectionMask()), 6 * 4);
    } else {
      EXPECT_EQ(v->SelX1(), 37);  // over the border, clamped to it
      EXPECT_EQ(v->SelX2(), 39);
      EXPECT_EQ(MaskCount(v->SelectionMask()), 3 * 4);
    }
  }
}

TEST(ViewerSelection, InvertSelection) {
  auto v = BitmapBaseView();
  v->Select(0, 0, 40, 30);
  v->InvertSelection();
  // The inverse of the whole image holds no pixel, and that must count as no selection, not as a
  // selected but empty mask.
  EXPECT_FALSE(v->Selected());
  v->Select(0, 0, 20, 30);
  v->InvertSelection();
  EXPECT_TRUE(v->Selected());
  EXPECT_EQ(MaskCount(v->SelectionMask()), 20 * 30);
  EXPECT_FALSE(v->IsPointInsideSelection(5, 5));
  EXPECT_TRUE(v->IsPointInsideSelection(25, 5));
}

TEST(ViewerSelection, SelectedAreaAlpha) {
  auto v = BitmapBaseView();
  // Nothing is selected yet, so the alpha goes to the whole image, shown by its first and last
  // pixel.
  v->SetSelectedAreaAlpha(0);
  TKQBitmap* a = v->KQBitmap()->AlphaChannel();
  EXPECT_EQ(a->Pixels(0, 0).r, 0);
  EXPECT_EQ(a->Pixels(39, 29).r, 0);
  // Restores full alpha so that the second call can be seen to reach the selected pixels 2 to 3
  // and to leave (5, 5) alone.
  a->Fill(255);
  v->Select(2, 2, 4, 4);
  v->SetSelectedAreaAlpha(0);
  EXPECT_EQ(a->Pixels(3, 3).r, 0);
  EXPECT_EQ(a->Pixels(5, 5).r, 255);
}

// Colouring by alpha range reads an alpha channel of another size only where
// it has pixels.
TEST(ViewerSelection, AlphaRangeColourWithASmallerAlphaChannel) {
  auto v = BitmapBaseView(300, 20);
  auto* small = new TKQBitmap(2, 2, kq8g);
  small->Fill(100);
  // SetAlphaChannel hands back the channel it replaces, and the caller has to delete that one. The
  // new channel belongs to the bitmap from here on and must not be deleted by the test.
  delete v->KQBitmap()->SetAlphaChannel(small);
  const TRGB green{0, 255, 0};
  v->SetAlphaRangePixelsColor(50, 150, green);
  const auto isGreen = [&](int32_t x, int32_t y) { return v->KQBitmap()->Pixels(x, y).g == 255; };
  EXPECT_TRUE(isGreen(0, 0));
  EXPECT_TRUE(isGreen(1, 1));
  // Row 1 exists in the 2 x 2 alpha channel but ends after column 1. Reading on along the row
  // would run past its pixels, so the remaining 298 columns must stay uncoloured.
  for (int32_t x = 2; x < 300; ++x) EXPECT_FALSE(isGreen(x, 1)) << x;
  EXPECT_FALSE(isGreen(0, 5));
}

TEST(ViewerSelection, CopySelectionOut) {
  auto v = BitmapBaseView(20, 20);
  // The white background has red 255, while the picture below has red 5 throughout and its column
  // number in blue. One channel thus tells background from image, and the other shows which column
  // a copied pixel came from.
  v->SetBackground(0xFFFFFF);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 20; ++x)
      v->KQBitmap()->SetPixels(x, y, TRGB{uint8_t(x), uint8_t(y), 5});
  v->SelectEllipse(10, 10, 10, 10);
  TKQBitmap out;
  v->CopySelectionToKQBitmap(&out, true);
  ASSERT_EQ(out.Width(), v->SelX2() - v->SelX1() + 1);
  // The copy starts at the selection's top left corner, so the ellipse's centre is shifted by
  // SelX1 and SelY1 to find it in the copy.
  const int32_t cx = 10 - v->SelX1(), cy = 10 - v->SelY1();
  EXPECT_EQ(out.Pixels(cx, cy).b, 10);
  EXPECT_EQ(out.Pixels(0, 0).r, 255);  // a corner outside the ellipse: background
  TKQBitmap alpha;
  // With false the pixels outside the ellipse are marked by alpha 0 in the copy's own alpha
  // channel, in place of being painted over with the background.
  v->CopySelectionToKQBitmap(&alpha, false);
  ASSERT_TRUE(alpha.HasAlphaChannel());
  EXPECT_EQ(alpha.AlphaChannel()->Pixels(cx, cy).r, 255);
  EXPECT_EQ(alpha.AlphaChannel()->Pixels(0, 0).r, 0);
  // A 1-bit framework bitmap stays 1-bit.
  TBitmap mono;
  mono.SetPixelFormat(pf1bit);
  mono.SetSize(4, 4);
  v->CopySelectionToBitmap(&mono);
  EXPECT_EQ(mono.PixelFormat(), pf1bit);
  EXPECT_EQ(mono.Width(), out.Width());
  TBitmap color;
  v->CopySelectionToBitmap(&color);
  EXPECT_EQ(color.PixelFormat(), pf24bit);
  EXPECT_EQ(color.Height(), out.Height());
}

// A selection copied from a picture held in a temporary file that lost its
// bytes gives an empty bitmap, as a copy that cannot be had does, whatever
// the destination held, never a box of background answered as the copy.
TEST(ViewerSelection, CopyOutOfRowsThatCannotBeReadIsEmpty) {
  for (const bool fill : {true, false}) {
    SCOPED_TRACE(fill ? "over the background" : "with the mask as alpha");
    auto v = BitmapBaseView(20, 20);
    v->SelectEllipse(10, 10, 6, 6);
    TKQBitmap* img = v->KQBitmap();
    // Lowers the size limit to 0 so that even a 20 x 20 image may go to a file; the assertion
    // after the move confirms that it did.
    img->SetMinFileSize(0);
    img->SetLocation(kqFile);
    ASSERT_EQ(img->Location(), kqFile);
    // The mapped views are released before the file is cut to no bytes. The image still has its
    // size, but its rows can no longer be mapped.
    ASSERT_TRUE(img->FileStore().UnMapAll());
    ASSERT_TRUE(img->FileStore().ReAllocateFile(0));
    // The destination starts with pixels of its own, so being empty afterwards is the work of the
    // failed copy and not its starting state.
    TKQBitmap out(3, 3, kq24RGB);
    v->CopySelectionToKQBitmap(&out, fill);
    EXPECT_TRUE(out.IsEmpty());
  }
}

TEST(ViewerServices, AssignAndAssignSelTo) {
  auto src = BitmapBaseView(20, 10);
  src->KQBitmap()->SetPixels(3, 4, TRGB{1, 2, 3});
  const int32_t l = src->LayersAdd(5, 5, kq24RGB, 2, 2);
  src->Layers(l)->Opacity = 0.25;
  auto dst = Offscreen(30, 30, 7, 7);
  dst->Assign(src.get());
  ASSERT_EQ(dst->LayersCount(), 2);
  EXPECT_EQ(dst->Layers(0)->Bitmap->Width(), 20);
  // 0.25 has an exact binary form, so comparing the doubles for equality is sound here.
  EXPECT_EQ(dst->Layers(1)->Opacity, 0.25);
  EXPECT_EQ(dst->Layers(0)->Bitmap->Pixels(3, 4).r, 3);
  EXPECT_EQ(dst->LayersCurrent(), src->LayersCurrent());

  TKQBitmap k(4, 3, kq24RGB);
  dst->Assign(&k);
  EXPECT_EQ(dst->KQBitmap()->Width(), 4);
  dst->Assign(nullptr);  // clears, keeps the size
  EXPECT_EQ(dst->KQBitmap()->Width(), 4);

  // Goes back to the 20 x 10 base layer, where the marked pixel is, since the selection and its
  // copy are meant to come from that layer and not from the 5 x 5 one.
  src->SetLayersCurrent(0);
  src->Select(2, 2, 6, 5);
  auto sel = Offscreen(30, 30, 7, 7);
  src->AssignSelTo(sel.get());
  EXPECT_EQ(sel->KQBitmap()->Width(), 4);
  EXPECT_EQ(sel->KQBitmap()->Height(), 3);
  // The selection covers columns 2 to 5 and rows 2 to 4, hence 4 x 3. The marked pixel (3, 4)
  // lands at (3 - 2, 4 - 2) = (1, 2).
  EXPECT_EQ(sel->KQBitmap()->Pixels(1, 2).r, 3);
}

TEST(ViewerSelection, SelectColors) {
  auto v = BitmapBaseView(10, 10);
  v->KQBitmap()->SetPixels(1, 1, TRGB{10, 20, 30});
  v->KQBitmap()->SetPixels(2, 1, TRGB{12, 22, 32});
  v->SelectColors(TRGB{10, 20, 30});
  EXPECT_EQ(MaskCount(v->SelectionMask()), 1);
  // The range includes both of its end colours, so the pixels equal to the lower and the upper
  // bound are both taken.
  v->SelectColors(TRGB{10, 20, 30}, TRGB{12, 22, 32});
  EXPECT_EQ(MaskCount(v->SelectionMask()), 2);
  v->SelectColors(0);  // by index on kq24RGB: nothing
  EXPECT_EQ(MaskCount(v->SelectionMask()), 2);
}

// Every selection call on an empty image and with wild coordinates: no
// crash, no runaway allocation, nothing selected outside the image.
TEST(ViewerSelection, WildInputIsHarmless) {
  for (const int32_t size : {0, 5}) {
    SCOPED_TRACE(size);
    auto v = Offscreen(20, 20, size, size);
    v->SetSelectionBase(kqsbBitmap);
    // The value fits in 32 bits, but a width such as big - (-big) = 4000000000 does not, so the
    // calls below would overflow if they subtracted or added coordinates as 32-bit numbers.
    const int32_t big = 2000000000;
    v->Select(-big, -big, big, big);
    v->SelectEllipse(big, -big, big, big);
    v->SelectEllipse(0, 0, big, big, kqspAdd);
    v->SelectRoundRect(-big, -big, big, big, big, big);
    v->SelectRoundRect(big, big, -big, -big, big, big);
    v->SelectEllipse(2, 2, 4, 4);
    v->MoveSelection(big, big);
    v->MoveSelection(-big, -big);
    v->SetSelectionAspectRatio(3.5);
    v->Select(-big, big, big, -big);
    v->SetSelectionAspectRatio(-1);
    v->SelectMagicWand(big, big);
    v->AddSelPoint(big, -big);
    v->MoveSelection(big, -big);
    v->SetSelectionMaskDepth(8);
    v->Select(0, 0, 3, 3);
    v->MakeSelectionFeather(1e300);
    v->SetSelectionIntensity(1000);
    v->InvertSelection();
    TKQBitmap out;
    v->CopySelectionToKQBitmap(&out, true);
    // A bound and not an exact size, because the copy may be empty: for size 0 it has to be, and
    // for size 5 it may not exceed the image.
    EXPECT_LE(out.Width(), size);
    EXPECT_LE(v->SelX2(), std::max(size - 1, 0));
    v->DeSelect();
    EXPECT_FALSE(v->Selected());
  }
}

// ---------------------------------------------------------------- mouse modes and click zoom

TEST(ViewerMouseModes, TrimmingRules) {
  using M = TKQMouseInteract;
  struct {
    const char* name;
    M from, set, want;
  } cases[] = {
      {"zoom and scroll", M{}, M{miZoom, miScroll}, M{miZoom, miScroll}},
      {"select added", M{miZoom, miScroll}, M{miZoom, miScroll, miSelect}, M{miZoom, miSelect}},
      {"select with moving scroll", M{miZoom, miMovingScroll}, M{miZoom, miMovingScroll, miSelect},
       M{miZoom, miMovingScroll, miSelect}},
      {"polygon drops zoom", M{miZoom}, M{miZoom, miSelectPolygon}, M{miSelectPolygon}},
      {"layer modes", M{}, M{miMoveLayers, miResizeLayers, miRotateLayers},
       M{miMoveLayers, miRotateLayers}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = BitmapBaseView();
    // The first call puts the viewer in its earlier modes, and the second makes the change under
    // test. Where modes conflict, selecting drops miScroll but not miMovingScroll, polygon
    // selection drops miZoom, and rotating layers drops resizing.
    v->SetMouseInteract(c.from);
    v->SetMouseInteract(c.set);
    EXPECT_TRUE(v->MouseInteract() == c.want);
  }
}

TEST(ViewerMouseModes, ClickZoomSteps) {
  // Above 100 a step is 100 percent points, so 250 goes in to 350 and out to 150, but 150 goes out
  // to 100 and not to 50. Below 100 the steps shown are 100 over a whole number: 40 goes in to 50,
  // and 50 goes out to 33, cut to a whole number. Zooming out from 2 stays at 2.
  const double in[][2] = {{100, 200}, {40, 50}, {1, 2}, {75, 100}, {250, 350}};
  for (const auto& c : in) EXPECT_EQ(KQClickZoomIn(c[0]), c[1]) << c[0];
  const double out[][2] = {{150, 100}, {250, 150}, {2, 2}, {200, 100}, {50, 33}};
  for (const auto& c : out) EXPECT_EQ(KQClickZoomOut(c[0]), c[1]) << c[0];
}

// Selections touching the image's edges, shown at zooms below and above 100
// with every overlay on, on odd and one-pixel images.
TEST(ViewerSelection, OverlaysAtTheEdgesOfTinyAndZoomedImages) {
  const struct { int32_t w, h; } sizes[] = {{1, 1}, {7, 3}, {101, 67}};
  for (const auto& sz : sizes)
    for (const double zoom : {13.0, 100.0, 700.0}) {
      SCOPED_TRACE(testing::Message() << sz.w << "x" << sz.h << " zoom " << zoom);
      viewertest::FormWithViewer f(90, 70);
      TPictrelView* v = f.view;
      v->KQBitmap()->Allocate(sz.w, sz.h, kq24RGB);
      v->KQBitmap()->Fill(static_cast<double>(0x405060));
      v->Update();
      v->SetZoom(zoom);
      // Asks for a position far beyond the image at each zoom, so that the view is pushed towards
      // the bottom right edge.
      v->SetViewXY(1 << 30, 1 << 30);
      v->SetSelectionBase(kqsbBitmap);
      v->SetSelectionOptions(TKQSelectionOptions{kqsoAnimated, kqsoSizeable, kqsoFilled,
                                                 kqsoMarkOuter, kqsoShowCenter});
      v->SetSelectionMarkOuterStyle(128, 0xFF);
      v->SetSelectionGridSize(4);
      v->SetDisplayGrid(true);
      v->Select(-5, -5, sz.w + 5, sz.h + 5);
      // Paints are processed after each change so that the overlays are drawn for that very state.
      // The drawn pixels are not compared; the test is that drawing completes.
      KQTestHost::ProcessPaints();
      v->PaintAnimPolygons(v, true);
      // The centre is the last pixel of the image, so most of this ellipse hangs over the right
      // and bottom edges.
      v->SelectEllipse(sz.w - 1, sz.h - 1, 9, 9, kqspAdd);
      KQTestHost::ProcessPaints();
      v->SetMagicWandMode(kqwExclusive);
      v->SelectMagicWand(sz.w - 1, 0);
      KQTestHost::ProcessPaints();
      v->PaintAnimPolygons(v, true);
      // The depth comes first because changing it drops the selection, and feathering does nothing
      // on a 1-bit mask.
      v->SetSelectionMaskDepth(8);
      v->SelectRoundRect(0, 0, sz.w, sz.h, 3, 3);
      v->MakeSelectionFeather(3);
      KQTestHost::ProcessPaints();
      // Moves by a whole image width to the left and a whole height down, the distance at which
      // the selection would leave the image entirely.
      v->MoveSelection(-sz.w, sz.h);
      KQTestHost::ProcessPaints();
      EXPECT_LE(v->SelX2(), sz.w - 1);
    }
}

}  // namespace
