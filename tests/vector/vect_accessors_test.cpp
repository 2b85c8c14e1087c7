// Per-object properties and extended objects.

#include <cmath>

#include "core/streams.h"
#include "io/pictrel_io.h"
#include "platform/clipboard.h"
#include "support/files.h"
#include "vect_fixture.h"
#include "vector/extended_object.h"

namespace {

// Passing kKQVTemplate as the handle writes to the template record, which must leave UpdateCount
// alone, while the same setter on a real object must raise it by exactly one. Two repaints for one
// change fail here just as none would.
TEST(VectAccessors, TemplateSettersDoNotRepaintObjectSettersDo) {
  auto v = OffscreenVect();
  const int32_t h = v->AddNewObject(true);
  struct Case {
    const char* name;
    std::function<void(int32_t)> set;
  };
  const Case cases[] = {
      {"pen colour", [&](int32_t o) { v->SetObjPenColor(o, 0xFF); }},
      {"brush style", [&](int32_t o) { v->SetObjBrushStyle(o, bsSolid); }},
      {"transparency", [&](int32_t o) { v->SetObjTransparency(o, 100); }},
      {"text", [&](int32_t o) { v->SetObjText(o, u"t"); }},
      {"font name", [&](int32_t o) { v->SetObjFontName(o, "DejaVu Sans"); }},
      {"rectangle",
       [&](int32_t o) {
         v->SetObjRect(o, TRect{1, 2, 3, 4});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t before = v->UpdateCount();
    c.set(kKQVTemplate);
    EXPECT_EQ(v->UpdateCount(), before);
    // The font setter is ignored on an object without a font, so the object first becomes kqkTEXT,
    // a kind that brings one. The count is read again afterwards so that a repaint from the kind
    // change is not charged to the setter.
    if (std::string(c.name) == "font name") v->SetObjKind(h, kqkTEXT);
    before = v->UpdateCount();
    c.set(h);
    EXPECT_EQ(v->UpdateCount(), before + 1);
  }
}

TEST(VectAccessors, TextLosesCarriageReturns) {
  auto v = OffscreenVect();
  const int32_t h = v->AddNewObject(kqkTEXT, TRect{0, 0, 10, 10}, 0, true);
  // Both carriage returns go, the one in the CR LF pair and the lone one at the end; the line feed
  // stays as the only line break.
  v->SetObjText(h, u"a\r\nb\r");
  EXPECT_EQ(v->GetObjText(h), u"a\nb");
}

TEST(VectAccessors, FontNameAndStyles) {
  auto v = OffscreenVect();
  const int32_t h = v->AddNewObject(kqkTEXT, TRect{0, 0, 10, 10}, 0, true);
  const std::string forty(40, 'n');
  // A LOGFONT face name holds 32 characters with its terminator, so 40 characters are cut to 31
  // rather than rejected.
  v->SetObjFontName(h, forty);
  EXPECT_EQ(v->GetObjFontName(h), forty.substr(0, 31));
  v->SetObjFontStyles(h, TFontStyles{fsBold, fsItalic});
  EXPECT_EQ(v->GetObj(h)->LogFont->lfWeight, 700);
  EXPECT_EQ(v->GetObjFontStyles(h), (TFontStyles{fsBold, fsItalic}));
  // The setter replaces the whole set instead of adding to it: bold and italic disappear and the
  // weight drops from 700 back to 400.
  v->SetObjFontStyles(h, TFontStyles{fsUnderline});
  EXPECT_EQ(v->GetObj(h)->LogFont->lfWeight, 400);
  EXPECT_EQ(v->GetObjFontStyles(h), (TFontStyles{fsUnderline}));
  v->SetObjFontHeight(h, -22);
  EXPECT_EQ(v->GetObjFontHeight(h), -22);

  // An object without a font reads empty and ignores the setters.
  const int32_t box = v->AddNewObject(kqkBOX, TRect{0, 0, 10, 10}, 0, true);
  EXPECT_EQ(v->GetObjFontName(box), "");
  EXPECT_TRUE(v->GetObjFontStyles(box).Empty());
  v->SetObjFontHeight(box, 12);
  EXPECT_EQ(v->GetObjFontHeight(box), 0);
}

TEST(VectAccessors, SetObjFontTakesTheColour) {
  auto v = OffscreenVect();
  const int32_t h = v->AddNewObject(kqkBOX, TRect{0, 0, 10, 10}, 0, true);
  TFont f;
  f.Name = "DejaVu Serif";
  f.Color = 0x00AA00;
  f.Style = TFontStyles{fsStrikeOut};
  // A box starts without a font, yet SetObjFont gives it one, unlike the single-attribute setters.
  // A LOGFONT has no colour field, so the font's colour ends up in the object's pen colour.
  v->SetObjFont(h, f);
  EXPECT_EQ(v->GetObjFontName(h), "DejaVu Serif");
  EXPECT_EQ(v->GetObjPenColor(h), 0x00AA00);
  EXPECT_EQ(v->GetObjFontStyles(h), (TFontStyles{fsStrikeOut}));
}

TEST(VectAccessors, PolylinePointsFollowTheRectangle) {
  auto v = OffscreenVect();
  const int32_t h = v->AddNewObject(kqkPOLYLINE, TRect{0, 0, 0, 0}, 0, true);
  v->SetObjPolylinePoints(h, {{10, 10}, {10, 10}, {20, 15}, {30, 40}});
  EXPECT_EQ(v->GetObjPolylinePointsCount(h), 3);  // the repeat is skipped
  EXPECT_EQ(v->GetObjRect(h), (TRect{10, 10, 30, 40}));
  // The box grows from 20 x 30 to 40 x 60 with its corner fixed at (10, 10), so offsets from that
  // corner double: (20, 15) becomes (10 + 10 * 2, 10 + 5 * 2) = (30, 20). An index outside 0 to 2
  // reads as (-1, -1).
  v->SetObjRect(h, TRect{10, 10, 50, 70});
  EXPECT_EQ(v->GetObjPolylinePoints(h, 0), (TPoint{10, 10}));
  EXPECT_EQ(v->GetObjPolylinePoints(h, 1), (TPoint{30, 20}));
  EXPECT_EQ(v->GetObjPolylinePoints(h, 2), (TPoint{50, 70}));
  EXPECT_EQ(v->GetObjPolylinePoints(h, 3), (TPoint{-1, -1}));
  EXPECT_EQ(v->GetObjPolylinePoints(h, -1), (TPoint{-1, -1}));
}

TEST(VectAccessors, BitmapRectangleKeepsTheAspect) {
  auto v = OffscreenVect();
  const int32_t h = v->AddNewObject(kqkBITMAP, TRect{0, 0, 1, 1}, 0, true);
  auto p = SolidPicture(100, 50, 0);
  v->SetObjBitmap(h, p.get());
  // With the last argument true, the 100 x 50 picture is scaled by 2 to fill the width, giving 200
  // x 100. The spare 100 rows are split evenly, hence Top is 50. With false the rectangle is taken
  // as given.
  v->SetObjRect(h, TRect{0, 0, 200, 200}, true);
  const TRect r = v->GetObjRect(h);
  EXPECT_EQ(r.Left, 0);
  EXPECT_EQ(r.Right, 200);
  EXPECT_EQ(r.Bottom - r.Top, 100);
  EXPECT_EQ(r.Top, 50);
  v->SetObjRect(h, TRect{0, 0, 200, 200}, false);
  EXPECT_EQ(v->GetObjRect(h), (TRect{0, 0, 200, 200}));
}

TEST(VectAccessors, PictureFromFileAndStream) {
  auto v = OffscreenVect();
  const int32_t h = v->AddNewObject(kqkBITMAP, TRect{0, 0, 9, 9}, 0, true);
  auto p = SolidPicture(7, 3, 0);
  v->SetObjBitmap(h, p.get());
  // A failed load must leave the earlier picture in place, which its width of 7 shows.
  EXPECT_FALSE(v->SetObjBitmapFromFile(h, "/nonexistent/picture.bmp"));
  ASSERT_NE(v->GetObjBitmap(h), nullptr);
  EXPECT_EQ(v->GetObjBitmap(h)->Width(), 7);

  // A BMP written by the library, read back.
  kqtest::TScratchDir dir;
  const std::string file = dir / "pic.bmp";
  {
    // The locals are destroyed in reverse order, so io goes before the wrapper it points to, and
    // the wrapper before the bitmap.
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(5, 4);
    TKQBitmap wrap;
    wrap.EncapsulateTBitmap(&b, false);
    TPictrelIO io(nullptr);
    io.SetAttachedKQBitmap(&wrap);
    io.SaveToFile(file, -1);
    ASSERT_FALSE(io.Aborting());
  }
  EXPECT_TRUE(v->SetObjBitmapFromFile(h, file));
  EXPECT_EQ(v->GetObjBitmap(h)->Width(), 5);

  TMemoryStream junk;
  junk.Write("not a picture", 13);
  junk.SetPosition(0);
  for (int32_t format : {0, -1}) {
    // A failed read may leave the position anywhere, so each format starts again from the first
    // byte.
    junk.SetPosition(0);
    EXPECT_FALSE(v->SetObjBitmapFromStream(h, junk, format));
    EXPECT_EQ(v->GetObjBitmap(h)->Width(), 5);
  }
  TKQWideFileStream good(file, fmOpenRead);
  EXPECT_TRUE(v->SetObjBitmapFromStream(h, good, 0));
}

TEST(VectAccessors, TextKindsGetTheTemplateFont) {
  auto v = OffscreenVect();
  const int32_t h = v->AddNewObject(true);
  EXPECT_EQ(v->GetObj(h)->LogFont, nullptr);
  for (TKQVObjectKind k : {kqkRULER, kqkTEXT}) {
    v->SetObjKind(h, k);
    EXPECT_EQ(v->GetObjFontName(h), "Arial");
  }
  EXPECT_EQ(v->GetObjText(h), u"");
}

TEST(VectAccessors, AutoSizedTextFitsItsText) {
  auto v = OffscreenVect();
  const int32_t h = v->AddNewObject(kqkTEXT, TRect{10, 20, 11, 21}, 0, true);
  v->SetObjFontHeight(h, -16);
  v->GetObj(h)->TextAutoSize = true;
  v->SetObjText(h, u"ab");
  const TRect shortText = v->GetObjRect(h);
  v->SetObjText(h, u"abababab");
  const TRect longText = v->GetObjRect(h);
  EXPECT_EQ(longText.Left, 10);
  EXPECT_EQ(longText.Top, 20);
  EXPECT_GT(shortText.Right, 10);
  // Eight characters against two should be about four times as wide; asking for more than three
  // leaves room for padding and rounding. Both texts are one line, so the bottoms agree.
  EXPECT_GT(longText.Right - 10, 3 * (shortText.Right - 10));
  EXPECT_EQ(longText.Bottom, shortText.Bottom);
  EXPECT_GE(longText.Bottom - 20, 16);
  // Curved text keeps its box.
  v->GetObj(h)->CurvedPos = new TDPoint[1]{};
  v->GetObj(h)->CurvedLen = 1;
  v->SetObjText(h, u"a");
  EXPECT_EQ(v->GetObjRect(h), longText);
}

// ---------------------------------------------------------------- extended objects

class CountingObject : public TKQExtendedObject {
 public:
  int initialized = 0;
  void Initialize() override { ++initialized; }
};
// Left unregistered on purpose, to show that a registered base class does not lend its name to a
// subclass.
class DerivedObject : public CountingObject {};

// The class list is global and outlives a test, so it is emptied on both sides and each test
// starts with "Counting" as its one entry.
class VectExtended : public ::testing::Test {
 protected:
  void SetUp() override {
    KQFreeExtendedObjectClasses();
    KQRegisterExtendedObjectClass<CountingObject>("Counting");
  }
  void TearDown() override { KQFreeExtendedObjectClasses(); }
};

TEST_F(VectExtended, StartUpRegisteredTheClipboardFormat) {
  EXPECT_NE(KQVectClipboardFormat(), 0u);
  // Registering a name twice yields the same id, so equality ties the format to this name.
  EXPECT_EQ(RegisterClipboardFormat("PICTREL VECT"), KQVectClipboardFormat());
}

TEST_F(VectExtended, LookupIsExactAndCaseSensitive) {
  // The caller owns the instance the factory returns.
  std::unique_ptr<TKQExtendedObject> o(KQCreateExtendedObject("Counting"));
  ASSERT_NE(o, nullptr);
  EXPECT_NE(dynamic_cast<CountingObject*>(o.get()), nullptr);
  EXPECT_EQ(KQCreateExtendedObject("counting"), nullptr);
  EXPECT_EQ(KQExtendedObjectClassName(o.get()), "Counting");
  DerivedObject d;
  EXPECT_EQ(KQExtendedObjectClassName(&d), "");
  TKQExtendedObject base;
  EXPECT_EQ(KQExtendedObjectClassName(&base), "");
}

TEST_F(VectExtended, CloneKeepsTheParentNotTheHandle) {
  auto v = OffscreenVect();
  TKQExtendedObject base;
  base.SetParent(v.get());
  base.Instance(5);
  std::unique_ptr<TKQExtendedObject> c(base.Clone());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Parent(), v.get());
  // The source was bound to handle 5, but the copy starts at -1, tied to no object until it is
  // given one.
  EXPECT_EQ(c->HOBJ(), -1);
  CountingObject counting;
  std::unique_ptr<TKQExtendedObject> cc(counting.Clone());
  ASSERT_NE(dynamic_cast<CountingObject*>(cc.get()), nullptr);
  // The source was never initialized, so the 1 comes from Initialize running on the clone and is
  // not a copied count.
  EXPECT_EQ(static_cast<CountingObject*>(cc.get())->initialized, 1);
}

TEST_F(VectExtended, InstancesFindTheirRecordAfterTheHeapGrew) {
  auto v = OffscreenVect();
  v->SetExtendedObjectToPut("Counting");
  ASSERT_NE(v->Template().extendedObject, nullptr);
  EXPECT_EQ(v->Template().extendedObject->Object(), &v->Template());
  v->SetObjKind(kKQVTemplate, kqkEXTENDED);
  const int32_t first = v->AddNewObject(false);
  v->SetObjPenColor(first, 0xABCDEF);
  // Enough additions to make the record storage grow and possibly move. An instance must therefore
  // find its record through its handle; a pointer kept from creation could dangle. The distinct
  // pen colour confirms that the right record is reached.
  for (int i = 0; i < 600; ++i) v->AddNewObject(false);
  TKQExtendedObject* e = v->GetObj(first)->extendedObject;
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->HOBJ(), first);
  EXPECT_EQ(e->Object(), v->GetObj(first));
  EXPECT_EQ(e->Object()->PenColor, 0xABCDEF);
  // Unknown names leave the template without an instance.
  v->SetExtendedObjectToPut("Unknown");
  EXPECT_EQ(v->Template().extendedObject, nullptr);
}

}  // namespace
