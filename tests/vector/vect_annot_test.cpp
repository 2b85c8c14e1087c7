// Annotations as vector objects: the hand-written marks of tests/data/annot
// turned into objects by the table and back, the library's own block through
// a layer, and what DrawToBitmap puts into a bitmap.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/dictionary.h"
#include "io/annotations.h"
#include "io/params.h"
#include "io/pictrel_io.h"
#include "support/files.h"
#include "vect_fixture.h"

namespace {

// Checks the conversion between annotation records and vector objects both ways, and the drawing
// of annotations into a bitmap. The first test loads the bytes from Marks() into an annotation
// list, copies that into a layer and then into a second list, and compares at both stages. The
// other tests build their input in code, with Mark() for records or AddNewObject for layer
// objects. Pixel checks start from the background White() lays down and read single values through
// Px().
std::vector<uint8_t> Marks() {
  return kqtest::ReadFileBytes(kqtest::TestDataPath("annot/marks32.bin"));
}

// Packs the four colour bytes, first byte lowest, so that one comparison covers them together. The
// last byte is widened to unsigned before the shift, because 128 << 24 no longer fits a signed
// int.
uint32_t Quad(const uint8_t (&q)[4]) {
  return q[0] | q[1] << 8 | q[2] << 16 | uint32_t{q[3]} << 24;
}

// 0xRRGGBB.
uint32_t Px(TKQBitmap& b, int32_t x, int32_t y) {
  const TRGB c = b.Pixels(x, y);
  // Red goes to the top, the reverse of TColor: pure red is 0xFF0000 here but 0x0000FF as a
  // TColor, so the two must not be compared directly.
  return uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
}

// Fills in only the type, bounds and first colour; line size, points, font and text are up to the
// caller. The caller owns the record until it is moved into an annotation's Objects().
std::unique_ptr<TKQImagingObject> Mark(uint32_t Type, TRect Bounds, uint8_t R, uint8_t G,
                                       uint8_t B) {
  auto o = std::make_unique<TKQImagingObject>();
  o->attrib.uType = Type;
  o->attrib.lrBounds = Bounds;
  // The record stores blue first, so red 255 ends up in byte 2 and Quad() reads it as 0x00FF0000.
  o->attrib.rgbColor1[0] = B;
  o->attrib.rgbColor1[1] = G;
  o->attrib.rgbColor1[2] = R;
  return o;
}

void White(TKQBitmap& b, int32_t w, int32_t h) {
  b.Allocate(w, h, kq24RGB);
  b.Fill(clWhite);
}

}  // namespace

TEST(VectAnnot, MarksBecomeObjectsByTheTableAndComeBack) {
  TKQImagingAnnot annot(nullptr);
  const std::vector<uint8_t> buf = Marks();
  ASSERT_FALSE(buf.empty());
  annot.LoadFromStandardBuffer(buf.data(), static_cast<int32_t>(buf.size()));
  ASSERT_EQ(annot.ObjectsCount(), 10);
  TPictrelVect layer(nullptr);
  annot.CopyToTPictrelVect(&layer);
  // Types 2, 11 and 12 stay with the annotations and are not drawn.
  ASSERT_EQ(layer.ObjectsCount(), 7);
  // Goes from list position to handle to object, since GetObj takes a handle and not an index. The
  // reference belongs to the layer.
  const auto obj = [&](int32_t i) -> TKQVObject& {
    return *layer.GetObj(layer.GetObjFromIndex(i));
  };

  // A value of -1 in pen, brush, penWidth or transparency means the field is not checked. The two
  // style fields have no such mark; the loop decides by kind whether they count, so psSolid in the
  // memo and bitmap rows is only filler.
  struct Expect {
    TKQVObjectKind kind;
    TRect rect;
    TColor pen, brush;
    TPenStyle penStyle;
    int32_t penWidth;
    TBrushStyle brushStyle;
    int32_t transparency;
  };
  // TColor is 0xBBGGRR.
  const Expect table[] = {
      {kqkBOX, {10, 20, 110, 70}, 0x0000FF, -1, psSolid, 3, bsClear, -1},
      {kqkLINE, {5, 5, 45, 25}, 0x00FF00, -1, psSolid, 2, bsClear, 127},
      {kqkPOLYLINE, {50, 10, 90, 50}, 0xFF0000, -1, psSolid, 1, bsClear, 255},
      {kqkBOX, {0, 60, 20, 80}, -1, 0x00FFFF, psClear, -1, bsSolid, -1},
      {kqkMEMO, {120, 10, 220, 60}, 0x800000, 0xFFFFFF, psSolid, -1, bsClear, -1},
      {kqkMEMO, {120, 70, 220, 100}, 0x000000, 0x00FFFF, psSolid, -1, bsSolid, -1},
      {kqkBITMAP, {230, 10, 250, 30}, -1, -1, psSolid, -1, bsClear, -1},
  };
  for (int32_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    const Expect& e = table[i];
    TKQVObject& o = obj(i);
    EXPECT_EQ(o.Kind, e.kind);
    EXPECT_EQ((TRect{o.x1, o.y1, o.x2, o.y2}), e.rect);
    if (e.pen >= 0) EXPECT_EQ(o.PenColor, e.pen);
    if (e.brush >= 0) EXPECT_EQ(o.BrushColor, e.brush);
    if (e.kind != kqkMEMO && e.kind != kqkBITMAP) EXPECT_EQ(o.PenStyle, e.penStyle);
    if (e.penWidth >= 0) EXPECT_EQ(o.PenWidth, e.penWidth);
    if (e.kind == kqkBOX || e.kind == kqkMEMO) {
      EXPECT_EQ(o.BrushStyle, e.brushStyle);
      // A box is held to the same rule as a memo: both brush fields must carry the same style.
      EXPECT_EQ(o.MemoCharsBrushStyle, e.brushStyle);
    }
    if (e.transparency >= 0) EXPECT_EQ(o.Transparency, e.transparency);
  }
  EXPECT_EQ(obj(1).BeginShape, kqsNONE);
  EXPECT_EQ(obj(1).EndShape, kqsNONE);
  EXPECT_FALSE(obj(0).BoxHighlight);
  const int32_t poly = layer.GetObjFromIndex(2);
  ASSERT_EQ(layer.GetObjPolylinePointsCount(poly), 5);
  // Layer points are image coordinates inside the rectangle {50, 10, 90, 50}. Counted from its
  // corner, this point would read (10, 40) instead.
  EXPECT_EQ(layer.GetObjPolylinePoints(poly, 1), (TPoint{60, 50}));
  EXPECT_EQ(layer.GetObjPolylinePoints(poly, 4), (TPoint{90, 30}));
  // Texts: heights from the scale 7500 (-37 -> 4, -300 -> 40), faces, styles.
  const int32_t text = layer.GetObjFromIndex(4), note = layer.GetObjFromIndex(5);
  EXPECT_EQ(layer.GetObjFontHeight(text), 4);
  EXPECT_EQ(layer.GetObjFontHeight(note), 40);
  EXPECT_EQ(layer.GetObjFontName(text), "Arial");
  EXPECT_EQ(layer.GetObjFontName(note), "Courier New");
  EXPECT_TRUE(layer.GetObjFontStyles(text).Contains(fsBold));
  EXPECT_TRUE(layer.GetObjFontStyles(note).Contains(fsItalic));
  EXPECT_FALSE(layer.GetObjFontStyles(note).Contains(fsBold));
  EXPECT_EQ(layer.GetObjText(text), u"Hello\nw\u00F6rld");
  EXPECT_EQ(layer.GetObjText(note), u"Note");
  EXPECT_EQ(obj(4).MemoBorderStyle, psClear);
  EXPECT_EQ(obj(4).TextAlign, kqjLeft);
  EXPECT_TRUE(obj(4).FontLocked);
  ASSERT_NE(layer.GetObjBitmap(layer.GetObjFromIndex(6)), nullptr);
  // The picture keeps its own width of 2 although the object's rectangle is 20 wide, so the copy
  // must not resample it.
  EXPECT_EQ(layer.GetObjBitmap(layer.GetObjFromIndex(6))->Width(), 2);

  // And back: the same marks, with the layer's own values.
  TKQImagingAnnot back(nullptr);
  back.CopyFromTPictrelVect(&layer);
  ASSERT_EQ(back.ObjectsCount(), 7);
  // The object kind alone does not settle the type: the two boxes return as 5 and 6 and the two
  // memos as 7 and 10. Within each pair the table rows differ in brush style.
  const uint32_t types[] = {5, 3, 4, 6, 7, 10, 1};
  for (int32_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    // Pairing by index needs the seven converted marks to come first in the file, ahead of the
    // three that stay behind.
    const TKQImagingObject& a = *annot.Objects()[i];
    const TKQImagingObject& b = *back.Objects()[i];
    EXPECT_EQ(b.attrib.uType, types[i]);
    EXPECT_EQ(b.attrib.lrBounds, a.attrib.lrBounds);
    EXPECT_EQ(Quad(b.attrib.rgbColor1), Quad(a.attrib.rgbColor1));
    EXPECT_EQ(Quad(b.attrib.rgbColor2), Quad(a.attrib.rgbColor2));
    EXPECT_EQ(b.attrib.bHighlighting != 0, a.attrib.bHighlighting != 0);
    // This value and the next are compared with constants, not with the source mark, because the
    // way back writes them itself.
    EXPECT_EQ(b.attrib.bVisible, -1);
    EXPECT_EQ(b.attrib.dwReserved4, 1046591u);
    EXPECT_EQ(b.points, a.points);
    EXPECT_EQ(b.text, a.text);  // carriage returns come back
    if (types[i] <= 5) EXPECT_EQ(b.attrib.uLineSize, a.attrib.uLineSize);
  }
  // Heights need not survive the round trip: 37 / 7.5 is 4.93, cut to 4, and 4 x 7.5 gives 30, not
  // 37. The 300 below divides evenly into 40 and returns unchanged.
  EXPECT_EQ(back.Objects()[4]->attrib.lfFont.lfHeight, -30);  // -Trunc(4 x 7.5)
  EXPECT_EQ(back.Objects()[5]->attrib.lfFont.lfHeight, -300);
  EXPECT_STREQ(back.Objects()[5]->attrib.lfFont.lfFaceName, "Courier New");
  EXPECT_EQ(back.Objects()[4]->attrib.lfFont.lfWeight, 700);
  EXPECT_EQ(back.Objects()[5]->attrib.lfFont.lfItalic, 1);
  ASSERT_NE(back.Objects()[6]->image, nullptr);
  EXPECT_EQ(back.Objects()[6]->image->Pixels(0, 0), (TRGB{0, 0, 255}));
}

TEST(VectAnnot, TargetsAreVectorLayers) {
  TKQImagingAnnot annot(nullptr);
  annot.Objects().push_back(Mark(kqoiHollowRect, {1, 1, 9, 9}, 255, 0, 0));
  TKQBitmap notALayer;
  EXPECT_THROW(annot.CopyToTPictrelVect(&notALayer), EInvalidCast);
  // Null fails here because this object was built without a component to ask for a layer. The same
  // argument works further down, where the parameters belong to one.
  EXPECT_THROW(annot.CopyToTPictrelVect(nullptr), EInvalidCast);
  TKQPictrelAnnot own(nullptr);
  EXPECT_THROW(own.CopyFromTPictrelVect(&notALayer), EInvalidCast);

  // No target: the vector layer attached to the parameters' component.
  TPictrelVect layer(nullptr);
  TPictrelIO io(nullptr);
  io.SetAttachedPictrel(&layer);
  io.Params().ImagingAnnot().Assign(&annot);
  io.Params().ImagingAnnot().CopyToTPictrelVect(nullptr);
  EXPECT_EQ(layer.ObjectsCount(), 1);
  io.Params().PictrelAnnot().CopyFromTPictrelVect(nullptr);
  EXPECT_FALSE(io.Params().PictrelAnnot().IsEmpty());
  io.SetAttachedPictrel(nullptr);
}

TEST(VectAnnot, OwnBlockCarriesTheLayersObjects) {
  TPictrelVect source(nullptr);
  source.AddNewObject(kqkBOX, TRect{2, 2, 20, 10}, clRed, true);
  source.AddNewObject(kqkLINE, TRect{0, 0, 30, 30}, clBlue, true);
  TKQPictrelAnnot own(nullptr);
  own.CopyFromTPictrelVect(&source);
  ASSERT_GT(own.Data().size(), 4u);
  // The size check above must come first, since begin() + 3 is only valid when the block has that
  // many bytes.
  EXPECT_EQ(std::string(own.Data().begin(), own.Data().begin() + 3), "KQV");

  // Appended to what the layer has.
  TPictrelVect target(nullptr);
  target.AddNewObject(kqkELLIPSE, TRect{0, 0, 5, 5}, clGreen, true);
  own.CopyToTPictrelVect(&target);
  // The ellipse stays at index 0 and the copied box and line follow in source order, 1 + 2 = 3.
  ASSERT_EQ(target.ObjectsCount(), 3);
  EXPECT_EQ(target.GetObjKind(target.GetObjFromIndex(1)), kqkBOX);
  EXPECT_EQ(target.GetObjRect(target.GetObjFromIndex(1)), (TRect{2, 2, 20, 10}));

  // A damaged block adds nothing and raises nothing.
  TKQPictrelAnnot cut(nullptr);
  cut.SetData(std::vector<uint8_t>(own.Data().begin(), own.Data().begin() + own.Data().size() / 2));
  cut.CopyToTPictrelVect(&target);
  // Still three: an object read before the damage was found must not stay behind.
  EXPECT_EQ(target.ObjectsCount(), 3);
  TKQBitmap b;
  White(b, 8, 8);
  cut.DrawToBitmap(&b, false);
  // The source's blue line from (0, 0) to (30, 30) would cross (4, 4), so white here shows that
  // nothing was drawn.
  EXPECT_EQ(Px(b, 4, 4), 0xFFFFFFu);

  // Drawn: the red box's outline.
  TKQBitmap drawn;
  White(drawn, 40, 40);
  own.DrawToBitmap(&drawn, false);
  EXPECT_EQ(Px(drawn, 10, 2), 0xFF0000u);
  EXPECT_EQ(Px(drawn, 35, 5), 0xFFFFFFu);
}

TEST(VectAnnot, DrawToBitmapDrawsOutlinesHighlightsAndTexts) {
  TKQImagingAnnot annot(nullptr);
  auto rect = Mark(kqoiHollowRect, {10, 20, 110, 70}, 255, 0, 0);
  rect->attrib.uLineSize = 3;
  annot.Objects().push_back(std::move(rect));
  TKQBitmap b;
  White(b, 130, 90);
  annot.DrawToBitmap(&b, false);
  // A 3-pixel red outline at the bounds, white inside and outside.
  int32_t redRows = 0;
  // Column 60 from y 15 to 44 meets the top edge at 20 but not the bottom one at 70, so the count
  // is the line's thickness.
  for (int32_t y = 15; y < 45; ++y) redRows += Px(b, 60, y) == 0xFF0000u;
  EXPECT_EQ(redRows, 3);
  int32_t redColumns = 0;
  for (int32_t x = 5; x < 40; ++x) redColumns += Px(b, x, 45) == 0xFF0000u;
  EXPECT_EQ(redColumns, 3);
  EXPECT_EQ(Px(b, 60, 45), 0xFFFFFFu);
  EXPECT_EQ(Px(b, 60, 10), 0xFFFFFFu);
  // The outline may sit a pixel higher or lower: rows 19 to 21 pass, and so do 21 to 23.
  for (int32_t y = 15; y < 45; ++y)
    if (Px(b, 60, y) == 0xFF0000u) {
      EXPECT_GE(y, 19);
      EXPECT_LE(y, 23);
    }

  // A highlighted green line: half blended with the white under it.
  TKQImagingAnnot line(nullptr);
  auto l = Mark(kqoiLine, {0, 20, 100, 20}, 0, 255, 0);
  l->attrib.uLineSize = 5;
  l->attrib.bHighlighting = 1;
  // Points count from the mark's corner (0, 20), so y 0 is image row 20, where the pixel is read.
  l->points = {{0, 0}, {100, 0}};
  line.Objects().push_back(std::move(l));
  TKQBitmap h;
  White(h, 110, 40);
  line.DrawToBitmap(&h, false);
  const TRGB mid = h.Pixels(50, 20);
  // Green is 255 in both line and background, so blending leaves it exact. Red and blue mix 0 with
  // 255 to about 128, and the tolerance takes up rounding.
  EXPECT_EQ(mid.g, 255);
  EXPECT_NEAR(mid.r, 128, 3);
  EXPECT_NEAR(mid.b, 128, 3);
  EXPECT_EQ(Px(h, 50, 5), 0xFFFFFFu);

  // A typed text: black ink, all of it inside the memo's box.
  TKQImagingAnnot text(nullptr);
  auto t = Mark(kqoiTypedText, {20, 10, 120, 50}, 0, 0, 0);
  t->attrib.lfFont.lfHeight = -150;  // 20 pixels
  std::strcpy(t->attrib.lfFont.lfFaceName, "DejaVu Sans");
  t->text = "Hello\r\nyou";
  text.Objects().push_back(std::move(t));
  TKQBitmap tb;
  White(tb, 160, 80);
  text.DrawToBitmap(&tb, true);
  int32_t inside = 0, outside = 0;
  for (int32_t y = 0; y < tb.Height(); ++y)
    for (int32_t x = 0; x < tb.Width(); ++x) {
      if (Px(tb, x, y) == 0xFFFFFFu) continue;
      (x >= 20 && x <= 120 && y >= 10 && y <= 50 ? inside : outside) += 1;
    }
  // A floor and not an exact count, as the number of inked pixels depends on the font and its
  // smoothing.
  EXPECT_GT(inside, 40);
  EXPECT_EQ(outside, 0);
}
