// Layers made from files, selections and alpha channels; pending sizes and
// rotations baked into the pixels; external bitmaps, moving the content to
// another viewer and resolution changes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "io/params.h"
#include "io/pictrel_io.h"
#include "support/peers.h"
#include "view_test_support.h"
#include "viewer_test_support.h"

namespace {

// Every pixel a colour of its own position.
void FillPattern(TKQBitmap* b, int salt = 0) {
  // The casts wrap at 256, so colours repeat on wide bitmaps: x = 86 gives 258, stored as 2. The
  // salt shifts only the first channel, which is enough to tell two patterns apart.
  for (int32_t y = 0; y < b->Height(); ++y)
    for (int32_t x = 0; x < b->Width(); ++x)
      b->SetPixelRGB24(x, y,
                       TRGB{static_cast<uint8_t>(x * 3 + salt), static_cast<uint8_t>(y * 5),
                            static_cast<uint8_t>(x ^ y)});
}

bool SameRGB(TRGB a, TRGB b) {
  return a.r == b.r && a.g == b.g && a.b == b.b;
}

// The composed view (background and layers, no gadgets).
std::vector<uint8_t> Composed(TPictrelView& v) {
  // The target has the viewer's client size, and the result holds three bytes per pixel, row by
  // row from the top. Two results can therefore be compared with == as long as the client size did
  // not change between them.
  TKQBitmap dest;
  dest.Allocate(v.GetClientWidth(), v.GetClientHeight(), kq24RGB);
  v.Update();
  v.PaintToEx(&dest, nullptr, nullptr, true, false);
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < dest.Height(); ++y)
    for (int32_t x = 0; x < dest.Width(); ++x) {
      const TRGB p = dest.GetPixelRGB24(x, y);
      out.insert(out.end(), {p.r, p.g, p.b});
    }
  return out;
}

// ---------------------------------------------------------------- from a file

TEST(ViewerLayerUtils, CreateFromFile) {
  KQ_REQUIRE_PEERS("convert");
  viewtest::TempDir dir;
  const std::string good = dir.Path() + "/good.png";
  const std::string cut = dir.Path() + "/cut.png";
  ASSERT_TRUE(kqtest::RunTool("convert -size 12x8 xc:'rgb(10,200,30)' png24:" + good));
  {
    // The same picture cut in the middle of its pixel data.
    const auto size = std::filesystem::file_size(good);
    std::filesystem::copy_file(good, cut);
    std::filesystem::resize_file(cut, size / 2);
  }
  struct Case {
    const char* name;
    std::string file;
    bool async;
    bool loads;
  };
  const Case cases[] = {
      {"missing", dir.Path() + "/none.png", false, false},
      {"truncated", cut, false, false},
      {"good", good, false, true},
      // The answer needs the pixels: an asynchronous component loads in place.
      {"good while async", good, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPictrelView v(nullptr);
    v.KQBitmap()->Allocate(20, 20, kq24RGB);
    v.LayersAdd(5, 5, kq24RGB);
    v.IO()->SetAsyncMode(c.async);
    // The result is the index of the new layer, or -1 on failure.
    const int32_t r = v.LayersCreateFromFile(c.file);
    // Loading in place must not leave the component switched to synchronous mode, whether the load
    // worked or not.
    EXPECT_EQ(v.IO()->AsyncMode(), c.async);
    if (!c.loads) {
      EXPECT_EQ(r, -1);
      // A failed load leaves no half-made layer behind: the count is still 2, and KQBitmap() still
      // points at the current layer's pixels.
      EXPECT_EQ(v.LayersCount(), 2);
      EXPECT_EQ(v.KQBitmap(), v.CurrentLayer()->Bitmap);
      continue;
    }
    ASSERT_EQ(r, 2);
    EXPECT_EQ(v.LayersCount(), 3);
    EXPECT_EQ(v.LayersCurrent(), 2);
    TKQBitmap* b = v.Layers(2)->Bitmap;
    ASSERT_EQ(b->Width(), 12);
    ASSERT_EQ(b->Height(), 8);
    // TRGB is initialised blue first, so the file's rgb(10,200,30) appears here as 30, 200, 10.
    // The last pixel of the 12 x 8 picture is read, which proves that the rows were loaded to the
    // end.
    EXPECT_TRUE(SameRGB(b->GetPixelRGB24(11, 7), TRGB{30, 200, 10}));
  }
}

TEST(ViewerLayerUtils, CreateFromClipboard) {
  TKQBitmap pic(7, 4, kq24RGB);
  FillPattern(&pic, 3);
  ASSERT_TRUE(TPictrelProc::CreateFromBitmap(&pic)->CopyToClipboard(true));
  TPictrelView v(nullptr);
  v.KQBitmap()->Allocate(20, 20, kq24RGB);
  EXPECT_EQ(v.LayersCreateFromClipboard(), 1);
  TKQBitmap* b = v.Layers(1)->Bitmap;
  ASSERT_EQ(b->Width(), 7);
  ASSERT_EQ(b->Height(), 4);
  // The far corner is compared because a wrong size or row order would show there first.
  EXPECT_TRUE(SameRGB(b->GetPixelRGB24(6, 3), pic.GetPixelRGB24(6, 3)));
  // The picture goes into a layer of its own; layer 0 keeps its 20 pixels of width.
  EXPECT_EQ(v.Layers(0)->Bitmap->Width(), 20);
}

// ---------------------------------------------------------------- from a selection

TEST(ViewerLayerUtils, CreateFromSelectionTakesThePixelsAtTheirPlace) {
  TPictrelView v(nullptr);
  v.KQBitmap()->Allocate(200, 100, kq24RGB);
  v.LayersAdd(60, 60, kq24RGB, 100, 0);
  // KQBitmap() is layer 1 by now, so the pattern and the selection below both belong to that layer
  // and not to the background.
  FillPattern(v.KQBitmap());
  v.SetSelectionBase(kqsbBitmap);
  v.Select(10, 20, 30, 45);
  ASSERT_TRUE(v.Selected());
  const int32_t sx = v.SelX1(), sy = v.SelY1();
  ASSERT_EQ(sx, 10);
  ASSERT_EQ(sy, 20);

  const int32_t idx = v.LayersCreateFromSelection();
  ASSERT_EQ(idx, 2);
  EXPECT_EQ(v.LayersCurrent(), 2);
  TKQLayer* L = v.Layers(2);
  // The new layer lies exactly over its source pixels: the source layer's position plus the corner
  // of the selection, 100 + 10 = 110 and 0 + 20 = 20.
  EXPECT_EQ(L->PosX, 110);
  EXPECT_EQ(L->PosY, 20);
  TKQBitmap* src = v.Layers(1)->Bitmap;
  // Without this check an empty bitmap would skip the loops below and pass unnoticed.
  ASSERT_GT(L->Bitmap->Width(), 0);
  for (int32_t y = 0; y < L->Bitmap->Height(); ++y)
    for (int32_t x = 0; x < L->Bitmap->Width(); ++x)
      ASSERT_TRUE(SameRGB(L->Bitmap->GetPixelRGB24(x, y), src->GetPixelRGB24(sx + x, sy + y)))
          << x << "," << y;
}

TEST(ViewerLayerUtils, CreateFromSelectionWithoutOneCopiesTheLayer) {
  TPictrelView v(nullptr);
  v.KQBitmap()->Allocate(40, 30, kq24RGB);
  v.LayersAdd(16, 12, kq24RGB, 7, 9);
  FillPattern(v.KQBitmap(), 40);
  // With nothing selected the whole current layer is taken, position included, so the copy covers
  // its source at (7, 9).
  const int32_t idx = v.LayersCreateFromSelection();
  TKQLayer* L = v.Layers(idx);
  EXPECT_EQ(L->PosX, 7);
  EXPECT_EQ(L->PosY, 9);
  ASSERT_EQ(L->Bitmap->Width(), 16);
  EXPECT_TRUE(
      SameRGB(L->Bitmap->GetPixelRGB24(15, 11), v.Layers(1)->Bitmap->GetPixelRGB24(15, 11)));
  // The copy must own separate pixels; a shared bitmap would let an edit of one layer change the
  // other.
  EXPECT_NE(L->Bitmap, v.Layers(1)->Bitmap);
}

// ---------------------------------------------------------------- alpha channels

TEST(ViewerLayerUtils, AlphaToLayerAndBack) {
  TPictrelView v(nullptr);
  v.KQBitmap()->Allocate(6, 6, kq24RGB);
  TKQBitmap* a = v.KQBitmap()->AlphaChannel();
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 6; ++x) a->SetPixelByte(x, y, static_cast<uint8_t>(x * 40 + y));
  const int32_t idx = v.LayersCreateFromAlpha();
  ASSERT_EQ(idx, 1);
  EXPECT_EQ(v.KQBitmap()->PixelFormat(), kq8g);
  // The mask became the grey pixels of the new current layer: 5 * 40 + 2 = 202. The largest value
  // written is 205, so nothing wrapped in the byte.
  EXPECT_EQ(v.KQBitmap()->GetPixelByte(5, 2), 202);

  // A smaller grey picture becomes layer 0's alpha: placed at the top-left,
  // the rest transparent.
  v.KQBitmap()->Allocate(4, 3, kq8g);
  v.KQBitmap()->Fill(90);
  // The source is the current layer, here the 4 x 3 grey one; the argument names the layer that
  // receives the mask.
  v.LayersCopyToAlpha(0);
  TKQBitmap* a0 = v.Layers(0)->Bitmap->AlphaChannelOpt();
  ASSERT_NE(a0, nullptr);
  // The mask takes the size of layer 0, not that of the grey picture, because a mask has to cover
  // every pixel of its own bitmap.
  ASSERT_EQ(a0->Width(), 6);
  EXPECT_EQ(a0->PixelFormat(), kq8g);
  // (3, 2) is the last pixel the grey picture covers; (4, 2) is just right of it and (0, 5) below
  // it, so both edges of the filled part are checked.
  EXPECT_EQ(a0->GetPixelByte(3, 2), 90);
  EXPECT_EQ(a0->GetPixelByte(4, 2), 0);
  EXPECT_EQ(a0->GetPixelByte(0, 5), 0);
}

// ---------------------------------------------------------------- baking

TEST(ViewerLayerUtils, FixSizesResamplesToTheShownSize) {
  TPictrelView v(nullptr);
  v.KQBitmap()->Allocate(300, 300, kq24RGB);
  v.LayersAdd(100, 50, kq24RGB);
  v.LayersAdd(10, 10, kq24RGB);
  // ResizedWidth and ResizedHeight change only the shown size; the bitmap keeps its 100 x 50
  // pixels until the size is baked. Zero means that no size is pending.
  v.Layers(1)->ResizedWidth = 200;
  v.Layers(1)->ResizedHeight = 100;
  v.Layers(2)->ResizedWidth = 30;
  v.LayersFixSizes(1);
  EXPECT_EQ(v.Layers(1)->Bitmap->Width(), 200);
  EXPECT_EQ(v.Layers(1)->Bitmap->Height(), 100);
  EXPECT_EQ(v.Layers(1)->ResizedWidth, 0);
  EXPECT_EQ(v.Layers(1)->ResizedHeight, 0);
  // Another layer was not chosen; the current one stays current.
  EXPECT_EQ(v.Layers(2)->ResizedWidth, 30);
  EXPECT_EQ(v.LayersCurrent(), 2);
  // This call names no single layer and reaches layer 2, which has only a width pending: 10 pixels
  // become 30.
  v.LayersFixSizes(-1);
  EXPECT_EQ(v.Layers(2)->Bitmap->Width(), 30);
  // KQBitmap() has to match the current layer's bitmap after baking, or later drawing would go to
  // the wrong pixels.
  EXPECT_EQ(v.KQBitmap(), v.Layers(2)->Bitmap);
}

TEST(ViewerLayerUtils, FixBordersCropsTransparencyInPlace) {
  TPictrelView v(nullptr);
  v.KQBitmap()->Allocate(30, 30, kq24RGB);
  v.LayersAdd(10, 10, kq24RGB, 3, 4);
  TKQBitmap* a = v.KQBitmap()->AlphaChannel();
  a->Fill(0);
  // The opaque block spans x 4 to 6 and y 5 to 6, so cropping must leave 3 x 2 pixels.
  for (int32_t y = 5; y < 7; ++y)
    for (int32_t x = 4; x < 7; ++x) a->SetPixelByte(x, y, 255);
  v.LayersFixBorders(-1);
  EXPECT_EQ(v.Layers(1)->Bitmap->Width(), 3);
  EXPECT_EQ(v.Layers(1)->Bitmap->Height(), 2);
  // The position is not shifted by the cropped margin: it stays (3, 4) and does not become (7, 9).
  EXPECT_EQ(v.Layers(1)->PosX, 3);
  EXPECT_EQ(v.Layers(1)->PosY, 4);
  // Layer 0 has no alpha channel: nothing to crop.
  EXPECT_EQ(v.Layers(0)->Bitmap->Width(), 30);
  EXPECT_EQ(v.KQBitmap(), v.Layers(1)->Bitmap);
}

TEST(ViewerLayerUtils, FixRotationOfLayerZeroKeepsItsPlace) {
  TPictrelView v(nullptr);
  v.KQBitmap()->Allocate(40, 20, kq24RGB);
  FillPattern(v.KQBitmap());
  // The colour is copied before baking, because afterwards the bitmap has another size and its
  // pixels have moved.
  const TRGB corner = v.KQBitmap()->GetPixelRGB24(0, 0);
  v.Layers(0)->SetRotate(90);
  v.LayersFixRotations(0);
  TKQLayer* L = v.Layers(0);
  EXPECT_EQ(L->Rotate(), 0);
  EXPECT_EQ(L->PosX, 0);
  EXPECT_EQ(L->PosY, 0);
  ASSERT_EQ(L->Bitmap->Width(), 20);
  ASSERT_EQ(L->Bitmap->Height(), 40);
  // A quarter turn moves the old top-left corner to another corner.
  const TRGB corners[] = {L->Bitmap->GetPixelRGB24(0, 39), L->Bitmap->GetPixelRGB24(19, 0)};
  // Either corner is accepted, so the test does not depend on the direction in which a positive
  // angle turns.
  EXPECT_TRUE(SameRGB(corners[0], corner) || SameRGB(corners[1], corner));
}

TEST(ViewerLayerUtils, FixRotationOfAnUpperLayerKeepsTheView) {
  auto v = viewertest::Offscreen(120, 120, 100, 100);
  // Background, layer 0 and the patterned layer all look different, so even a shift by one pixel
  // would change the composed bytes.
  v->SetBackground(0x808080);
  v->KQBitmap()->Fill(0x204060);
  v->LayersAdd(30, 10, kq24RGB, 40, 50);
  FillPattern(v->KQBitmap(), 9);
  v->Layers(1)->SetRotate(90);
  const std::vector<uint8_t> before = Composed(*v);
  v->LayersFixRotations(-1);
  TKQLayer* L = v->Layers(1);
  EXPECT_EQ(L->Rotate(), 0);
  EXPECT_EQ(L->Bitmap->Width(), 10);
  EXPECT_EQ(L->Bitmap->Height(), 30);
  // Turned about its middle, the 30 x 10 layer at (40, 50) covers 10 x 30 pixels around (55, 55).
  // The baked bitmap therefore needs a new position, or the layer would jump on screen.
  EXPECT_NE(L->PosX, 40);
  // The comparison is exact: a quarter turn only moves pixels, so baking must not blend or round
  // any colour.
  EXPECT_EQ(Composed(*v), before);
}

// Leaving layer rotation by mouse bakes pending rotations into the pixels;
// entering it crops transparent borders unless AutoFixRotationBorders is off.
TEST(ViewerLayerUtils, MouseModeFixesRotationsOrBorders) {
  struct Case {
    TKQMouseInteract mode;
    bool autoFixBorders;
    bool rotationBaked, bordersCropped;
  } cases[] = {
      {TKQMouseInteract{miRotateLayers}, true, false, true},
      {TKQMouseInteract{miRotateLayers}, false, false, false},
      {TKQMouseInteract{miMoveLayers}, true, true, false},
      {TKQMouseInteract{miSelect}, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.autoFixBorders << " " << c.rotationBaked);
    TPictrelView v(nullptr);
    v.KQBitmap()->Allocate(60, 60, kq24RGB);
    // Layer 1: transparent but for a 3 x 2 block; layer 2: turned.
    v.LayersAdd(10, 10, kq24RGB, 3, 4);
    TKQBitmap* a = v.KQBitmap()->AlphaChannel();
    a->Fill(0);
    for (int32_t y = 5; y < 7; ++y)
      for (int32_t x = 4; x < 7; ++x) a->SetPixelByte(x, y, 255);
    v.LayersAdd(20, 10, kq24RGB, 30, 30);
    v.Layers(2)->SetRotate(90);
    // The flag has to be set before the mode, because SetMouseInteract does the baking or cropping
    // at once. It governs only the cropping: the last case bakes the rotation although the flag is
    // off.
    v.SetAutoFixRotationBorders(c.autoFixBorders);
    v.SetMouseInteract(c.mode);
    // The viewer was not put into rotate mode before, so setting any mode without miRotateLayers
    // is enough to bake the angle.
    EXPECT_EQ(v.Layers(2)->Rotate() == 0, c.rotationBaked);
    EXPECT_EQ(v.Layers(1)->Bitmap->Width() == 3, c.bordersCropped);
  }
}

// ---------------------------------------------------------------- bitmaps and content

TEST(ViewerLayerUtils, ExternalBitmapStaysTheCallers) {
  // The bitmap is declared outside the inner block so that it outlives the viewer, which borrows
  // it without owning it.
  TKQBitmap external(9, 7, kq24RGB);
  FillPattern(&external);
  std::vector<bool> heard;
  {
    TPictrelView v(nullptr);
    v.RegisterBitmapChangeEvent([&](TObject*, bool d) { heard.push_back(d); });
    v.SetExternalBitmap(&external);
    EXPECT_EQ(v.KQBitmap(), &external);
    EXPECT_FALSE(v.CurrentLayer()->FreeBitmapOnDestroy);
    // Null gives the layer an empty bitmap of its own again, and with it the duty to free that
    // bitmap.
    v.SetExternalBitmap(nullptr);
    EXPECT_NE(v.KQBitmap(), &external);
    EXPECT_TRUE(v.CurrentLayer()->FreeBitmapOnDestroy);
    EXPECT_EQ(v.KQBitmap()->Width(), 0);
    EXPECT_EQ(heard, (std::vector<bool>{false, false}));
    // Shown again when the viewer goes: it must not be freed with it.
    v.SetExternalBitmap(&external);
  }
  EXPECT_EQ(external.Width(), 9);
  // The pattern at (8, 6) is 8 * 3 = 24, 6 * 5 = 30 and 8 xor 6 = 14. Reading it after the viewer
  // is gone shows that the pixels survived.
  EXPECT_TRUE(SameRGB(external.GetPixelRGB24(8, 6), TRGB{24, 30, 14}));
}

TEST(ViewerLayerUtils, MoveContentKeepsLayersOrderAndCurrent) {
  // Declared before both viewers, so it is destroyed after them and the handlers that append to it
  // never outlive it.
  std::vector<std::string> order;
  TPictrelView src(nullptr), dest(nullptr);
  src.KQBitmap()->Allocate(30, 20, kq24RGB);
  src.CurrentLayer()->Name = "a";
  src.LayersAdd(5, 5, kq24RGB);
  src.CurrentLayer()->Name = "b";
  src.LayersAdd(6, 6, kq24RGB);
  src.CurrentLayer()->Name = "c";
  // The middle layer is made current because index 1 is neither the first nor the last, so a reset
  // to either end would be noticed.
  src.SetLayersCurrent(1);
  src.IO()->Params().SetFileName("moved.png");
  // The destination gets a layer of its own, which must be replaced: it ends with 3 layers, not
  // with its own plus the moved ones.
  dest.LayersAdd(3, 3, kq24RGB);

  src.RegisterBitmapChangeEvent([&](TObject*, bool d) {
    if (!d) order.push_back("source");
  });
  dest.RegisterBitmapChangeEvent([&](TObject*, bool d) {
    if (!d) order.push_back("destination");
  });
  // Moving a viewer's content to itself must do nothing and notify nobody.
  src.MoveContentTo(&src);
  EXPECT_TRUE(order.empty());
  src.MoveContentTo(&dest);

  // The destination is notified before the source.
  EXPECT_EQ(order, (std::vector<std::string>{"destination", "source"}));
  ASSERT_EQ(dest.LayersCount(), 3);
  EXPECT_EQ(dest.Layers(0)->Name, "a");
  EXPECT_EQ(dest.Layers(1)->Name, "b");
  EXPECT_EQ(dest.Layers(2)->Name, "c");
  EXPECT_EQ(dest.LayersCurrent(), 1);
  EXPECT_EQ(dest.KQBitmap(), dest.Layers(1)->Bitmap);
  // A moved layer must name its new viewer as owner, since the old one no longer holds it.
  EXPECT_EQ(dest.Layers(2)->Owner(), &dest);
  EXPECT_EQ(dest.IO()->Params().FileName(), "moved.png");
  // The source is never left without a layer: it gets one empty, locked layer without a visible
  // box, and KQBitmap() points to that layer's bitmap.
  ASSERT_EQ(src.LayersCount(), 1);
  EXPECT_EQ(src.LayersCurrent(), 0);
  EXPECT_TRUE(src.IsEmpty());
  EXPECT_TRUE(src.CurrentLayer()->Locked);
  EXPECT_FALSE(src.CurrentLayer()->VisibleBox);
  EXPECT_EQ(src.KQBitmap(), src.CurrentLayer()->Bitmap);
}

TEST(ViewerLayerUtils, MoveContentToOwnNavigatorKeepsTheContent) {
  TPictrelView src(nullptr), nav(nullptr);
  src.KQBitmap()->Allocate(30, 20, kq24RGB);
  FillPattern(src.KQBitmap());
  src.SetNavigator(&nav, {});
  src.MoveContentTo(&nav);
  ASSERT_EQ(nav.KQBitmap()->Width(), 30);
  // The last pixel of the pattern is 29 * 3 = 87, 19 * 5 = 95 and 29 xor 19 = 14, so the navigator
  // really holds the source's pixels.
  EXPECT_TRUE(SameRGB(nav.KQBitmap()->GetPixelRGB24(29, 19), TRGB{87, 95, 14}));
  // The link is dropped by the move, so the former navigator keeps the content as an ordinary
  // viewer.
  EXPECT_EQ(src.Navigator(), nullptr);
}

TEST(ViewerLayerUtils, ChangeResolution) {
  struct Case {
    const char* name;
    int32_t dpiX, dpiY, newDpi;
    int32_t w, h, outDpiX, outDpiY;
  };
  // One factor serves both axes, which keeps the shape of the dots. In the second case it is 150 /
  // 600 = 1/4: 300 x 200 becomes 75 x 50, and 300 x 600 dpi becomes 75 x 150.
  const Case cases[] = {
      {"square", 300, 300, 150, 150, 100, 150, 150},
      {"taller dots", 300, 600, 150, 75, 50, 75, 150},
      {"zero does nothing", 300, 300, 0, 300, 200, 300, 300},
      {"negative does nothing", 300, 300, -72, 300, 200, 300, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPictrelView v(nullptr);
    v.KQBitmap()->Allocate(300, 200, kq24RGB);
    v.SetDPI(c.dpiX, c.dpiY);
    int finished = 0;
    v.SetOnFinishWork([&](TObject*) { ++finished; });
    v.ChangeResolution(c.newDpi, rfTriangle);
    EXPECT_EQ(v.KQBitmap()->Width(), c.w);
    EXPECT_EQ(v.KQBitmap()->Height(), c.h);
    EXPECT_EQ(v.DpiX(), c.outDpiX);
    EXPECT_EQ(v.DpiY(), c.outDpiY);
    // Only a positive resolution starts any work, so the finish event must stay silent for 0 and
    // -72. How often it fires otherwise is left open.
    EXPECT_EQ(finished > 0, c.newDpi > 0);
  }
}

}  // namespace
