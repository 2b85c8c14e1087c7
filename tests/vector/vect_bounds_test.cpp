// Objects with the sizes and coordinates a damaged or hostile file can
// hold: the KQV reader refuses what no drawing can use, and what it keeps
// draws and repaints in time (each drawing runs in a child under a 10 s
// alarm; the test build's UndefinedBehaviorSanitizer stops a child at the
// first overflow), drawing what shows of it.

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "platform/host_memory.h"
#include "platform/stream.h"
#include "support/bounded_child.h"
#include "vect_fixture.h"

namespace {

constexpr TColor kPen = 0x0000FF;    // red
constexpr TColor kBrush = 0x00FF00;  // green
constexpr TColor kAny = -1;          // the colour is not checked

int32_t Add(TPictrelVect& v, TKQVObjectKind Kind, TRect r) {
  const int32_t h = v.AddNewObject(Kind, r, kPen, true);
  TKQVObject& o = *v.GetObj(h);
  o.PenWidth = 3;
  o.PenStyle = psSolid;
  o.BrushColor = kBrush;
  o.BrushStyle = bsSolid;
  return h;
}

// The colour (0x00BBGGRR) at (x, y) of a kq24RGB bitmap.
TColor At(TKQBitmap& b, int32_t x, int32_t y) {
  const TRGB p = b.GetPixelRGB24(x, y);
  return TColor{p.b} << 16 | TColor{p.g} << 8 | p.r;
}

TEST(VectBounds, TheKQVReaderRefusesSizesNoDrawingCanUse) {
  const struct {
    const char* what;
    std::function<void(TKQVObject&)> set;
  } cases[] = {
      {"an arrow tip 8388618 pixels wide",
       [](TKQVObject& o) {
         o.EndShape = kqsOUTARROW;
         o.ShapeWidth = 8388618;
       }},
      {"an arrow tip INT_MIN pixels long",
       [](TKQVObject& o) {
         o.BeginShape = kqsINARROW;
         o.ShapeHeight = INT_MIN;
       }},
      {"letters INT_MIN pixels high",
       [](TKQVObject& o) {
         o.Kind = kqkLINELABEL;
         o.LogFont->lfHeight = INT_MIN;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TPictrelVect source(nullptr);
    const int32_t h = Add(source, kqkLINE, TRect{10, 10, 40, 40});
    source.SetObjText(h, u"label");  // gives it a font
    source.SetObjKind(h, kqkLINELABEL);
    c.set(*source.GetObj(h));
    TMemoryStream stream;
    source.SaveToStreamKQV(stream, kKQVAll);
    stream.SetPosition(0);
    TPictrelVect target(nullptr);
    Add(target, kqkBOX, TRect{1, 1, 5, 5});
    EXPECT_THROW(target.LoadFromStreamKQV(stream, false), EReadError);
    EXPECT_EQ(target.ObjectsCount(), 1);  // all or nothing
  }
  // The largest sizes that still make sense load.
  TPictrelVect source(nullptr);
  const int32_t h = Add(source, kqkLINE, TRect{INT_MIN, INT_MIN, INT_MAX, INT_MAX});
  source.GetObj(h)->ShapeWidth = 1000000;
  TMemoryStream stream;
  source.SaveToStreamKQV(stream, kKQVAll);
  stream.SetPosition(0);
  TPictrelVect target(nullptr);
  ASSERT_TRUE(target.LoadFromStreamKQV(stream, false));
  EXPECT_EQ(target.GetObj(target.GetObjFromIndex(0))->x1, INT_MIN);
}

// Every kind of object spanning the whole coordinate range, or with sizes
// far beyond the target, drawn into a 200 x 150 bitmap and repainted by a
// viewer at 1600 %: in time, and what shows of each is drawn.
TEST(VectBounds, ExtremeObjectsDrawWhatShowsInTime) {
  const TRect all{INT_MIN, INT_MIN, INT_MAX, INT_MAX};
  const struct {
    const char* what;
    std::function<void(TPictrelVect&)> add;
    int32_t x, y;  // a target pixel the object covers...
    TColor colour;  // ...and its colour there
  } cases[] = {
      {"box", [&](TPictrelVect& v) { Add(v, kqkBOX, all); }, 100, 75, kBrush},
      {"ellipse", [&](TPictrelVect& v) { Add(v, kqkELLIPSE, all); }, 100, 75, kBrush},
      {"line", [&](TPictrelVect& v) { Add(v, kqkLINE, TRect{INT_MIN, 75, INT_MAX, 75}); }, 100, 75,
       kPen},
      {"arrow tip a million pixels wide",
       // (drawing into a bitmap goes through the object's own box, a few
       // pixels either side of its line)
       [](TPictrelVect& v) {
         const int32_t h = Add(v, kqkLINE, TRect{100, 75, 100, -1000000});
         TKQVObject& o = *v.GetObj(h);
         o.BeginShape = kqsINARROW;
         o.ShapeWidth = 1000000;
         o.ShapeHeight = 1000000;
       },
       104, 50, kBrush},
      {"arc",
       [&](TPictrelVect& v) {
         const int32_t h = Add(v, kqkARC, all);
         v.GetObj(h)->a1 = 0.5;
         v.GetObj(h)->a2 = 4;
       },
       0, 0, kAny},
      {"polyline",
       [](TPictrelVect& v) {
         const int32_t h = Add(v, kqkPOLYLINE, TRect{0, 0, 10, 10});
         v.SetObjPolylinePoints(h, {{INT_MIN, 75}, {INT_MAX, 75}, {100, INT_MAX}, {100, INT_MIN}});
       },
       100, 75, kPen},
      {"text filling its box",
       [&](TPictrelVect& v) {
         const int32_t h = Add(v, kqkTEXT, all);
         v.SetObjText(h, u"Huge");
         v.GetObj(h)->LogFont->lfHeight = 0;
       },
       100, 75, kBrush},
      {"text in a font of a million pixels",
       [](TPictrelVect& v) {
         const int32_t h = Add(v, kqkTEXT, TRect{0, 0, 150, 100});
         v.SetObjText(h, u"Huge");
         v.SetObjFontHeight(h, 1000000);
       },
       0, 0, kAny},
      {"ruler", [&](TPictrelVect& v) { Add(v, kqkRULER, TRect{INT_MIN, 75, INT_MAX, 75}); }, 0, 0,
       kAny},
      {"angle",
       [](TPictrelVect& v) {
         const int32_t h = Add(v, kqkANGLE, TRect{0, 0, 10, 10});
         v.SetObjAnglePoints(h, {{INT_MIN, INT_MIN}, {100, 75}, {INT_MAX, INT_MIN}});
       },
       0, 0, kAny},
  };
  // One child draws them all (a child costs more to start than a drawing);
  // it answers the number of the first case that drew wrong.
  const int32_t count = static_cast<int32_t>(std::size(cases));
  const kqtest::TChildOutcome drawn = kqtest::RunBoundedChild([&] {
    for (int32_t i = 0; i < count; ++i) {
      const auto& c = cases[i];
      TPictrelVect layer(nullptr);
      c.add(layer);
      TKQBitmap target(200, 150, kq24RGB);
      target.Fill(0xFFFFFF);
      layer.DrawObjectsToBitmap(&target, true, false);
      if (c.colour != kAny && At(target, c.x, c.y) != c.colour) return i + 1;
    }
    return 0;
  });
  EXPECT_TRUE(drawn.Finished) << drawn.Describe();
  EXPECT_EQ(drawn.Code, 0) << (drawn.Code > 0 && drawn.Code <= count ? cases[drawn.Code - 1].what
                                                                      : "")
                           << " " << drawn.Describe();
  // All of them in a viewer's repaint, magnified.
  const kqtest::TChildOutcome o = kqtest::RunBoundedChild([&] {
    FormWithVect f;
    for (const auto& c : cases) c.add(*f.view);
    f.view->SetZoom(1600);
    f.view->Update();
    KQTestHost::ProcessPaints();
    return 0;
  });
  EXPECT_TRUE(o.Finished) << o.Describe();
  EXPECT_EQ(o.Code, 0) << o.Describe();
}

}  // namespace
