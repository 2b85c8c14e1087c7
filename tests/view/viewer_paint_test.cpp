// Painting: the zoomed image on the window surface, the delayed zoom
// filter, layer compositing, the background chessboard and the selection
// outline with its grips.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/bitmap_utils.h"
#include "core/mask.h"
#include "io/pictrel_io.h"
#include "platform/bitmap.h"
#include "platform/host_memory.h"
#include "platform/timer.h"
#include "support/peers.h"
#include "view_test_support.h"
#include "viewer_test_support.h"

namespace {

using viewertest::FormWithViewer;
using viewertest::Offscreen;

// The source pattern: every pixel distinct enough to be recognised.
TRGB Pattern(int32_t x, int32_t y) {
  return TRGB{static_cast<uint8_t>(x * 5 + 3), static_cast<uint8_t>(y * 7 + 1),
              static_cast<uint8_t>((x * 3 + y * 11) & 0xFF)};
}

void FillPattern(TKQBitmap* b, int32_t w, int32_t h) {
  b->Allocate(w, h, kq24RGB);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b->SetPixels(x, y, Pattern(x, y));
}

// A BMP of the pattern made by ImageMagick from a plain-text PPM; empty when
// the tool is missing.
std::string MakePatternBmp(const viewtest::TempDir& dir, int32_t w, int32_t h) {
  if (!kqtest::PeersPresent({"convert"})) return {};
  const std::string ppm = dir.Path() + "/p.ppm", bmp = dir.Path() + "/p.bmp";
  {
    std::ofstream f(ppm);
    f << "P3\n" << w << " " << h << "\n255\n";
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const TRGB c = Pattern(x, y);
        f << int(c.r) << " " << int(c.g) << " " << int(c.b) << "\n";
      }
  }
  const std::string cmd = "convert " + ppm + " -type TrueColor BMP3:" + bmp + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  return bmp;
}

TRGB SurfacePixel(TWinControl* c, int32_t x, int32_t y) {
  return viewertest::SurfaceRGB(const_cast<TBitmap*>(KQTestHost::ScreenImage(c)), x, y);
}

bool Same(const TRGB& a, const TRGB& b) {
  return a.r == b.r && a.g == b.g && a.b == b.b;
}

TRGB BackPixel(TPictrelView* v, int32_t x, int32_t y) {
  return v->BackBuffer()->Pixels(x, y);
}

// ---------------------------------------------------------------- the image on the surface

TEST(ViewerPaint, BmpAtZoom300OnTheInMemoryHost) {
  viewtest::TempDir dir;
  const std::string bmp = MakePatternBmp(dir, 40, 30);
  FormWithViewer f(200, 150);
  TPictrelView* v = f.view;
  const TColor bg = 0x00336699;  // blue 0x33, green 0x66, red 0x99
  v->SetBackground(bg);
  if (!bmp.empty()) {
    ASSERT_TRUE(v->IO()->LoadFromFile(bmp, false)) << bmp;
  } else {
    FillPattern(v->KQBitmap(), 40, 30);
  }
  ASSERT_EQ(v->KQBitmap()->Width(), 40);
  v->Update();
  v->SetZoom(300);
  KQTestHost::ProcessPaints();
  ASSERT_NE(KQTestHost::ScreenImage(v), nullptr);
  const int32_t x0 = v->OffsetX(), y0 = v->OffsetY();
  EXPECT_EQ(v->ExtentX(), 120);
  EXPECT_EQ(v->ExtentY(), 90);
  int bad = 0;
  for (int32_t y = 0; y < 150; ++y)
    for (int32_t x = 0; x < 200; ++x) {
      const bool inside = x >= x0 && x < x0 + 120 && y >= y0 && y < y0 + 90;
      const TRGB want = inside ? Pattern(v->XScr2Bmp(x), v->YScr2Bmp(y)) : TRGB{0x33, 0x66, 0x99};
      if (!Same(SurfacePixel(v, x, y), want) && ++bad < 5)
        ADD_FAILURE() << "surface (" << x << ", " << y << ") inside=" << inside;
    }
  EXPECT_EQ(bad, 0);
  // The image is centred and each source pixel is a 3 x 3 block.
  EXPECT_EQ(x0, 40);
  EXPECT_EQ(y0, 30);
  EXPECT_EQ(v->XScr2Bmp(x0 + 5), 1);
}

// Scrolling a zoomed view with a delayed zoom filter paints without the
// filter; one filtered repaint follows once the countdown of the outline
// timer ran out. It must not depend on a visible selection.
TEST(ViewerPaint, DelayedZoomFilterRepaintsFilteredWhenStill) {
  for (const bool visibleSelection : {true, false}) {
    SCOPED_TRACE(visibleSelection);
    FormWithViewer f(200, 150);
    TPictrelView* v = f.view;
    v->SetVisibleSelection(visibleSelection);
    FillPattern(v->KQBitmap(), 100, 80);
    v->Update();
    v->SetZoomFilter(rfTriangle);
    v->SetDelayZoomFilter(true);
    v->SetZoom(300);
    KQTestHost::ProcessPaints();
    // Scroll bars take part of the control: the client area is what is painted.
    const auto unfiltered = [&] {
      for (int32_t y = 0; y < v->ClientHeight(); y += 7)
        for (int32_t x = 0; x < v->ClientWidth(); x += 5)
          if (!Same(BackPixel(v, x, y), Pattern(v->XScr2Bmp(x), v->YScr2Bmp(y)))) return false;
      return true;
    };
    // The zoom from 100 itself paints filtered at once.
    // The scroll paints at once: that paint is the first decrement.
    v->SetViewX(30);
    EXPECT_EQ(v->StableCountdown(), 3);
    KQTestHost::ProcessPaints();
    EXPECT_TRUE(unfiltered());
    TTimer* t = v->AnimPolyTimer();
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->Enabled());
    const int32_t updates = v->UpdateCount();
    for (int tick = 0; tick < 2; ++tick) {
      t->OnTimer(t);
      KQTestHost::ProcessPaints();
      EXPECT_TRUE(unfiltered()) << tick;
    }
    EXPECT_EQ(v->UpdateCount(), updates);
    t->OnTimer(t);  // the fourth decrement
    EXPECT_EQ(v->StableCountdown(), 0);
    EXPECT_EQ(v->UpdateCount(), updates + 1);
    KQTestHost::ProcessPaints();
    EXPECT_FALSE(unfiltered());
    // Nothing left to count: the timer stops.
    t->OnTimer(t);
    t->OnTimer(t);
    if (!visibleSelection) {
      EXPECT_FALSE(t->Enabled());
    }
    // Zooming away from a zoom other than 100 starts the same countdown
    // (its immediate repaint counting as the first).
    v->SetZoom(400);
    EXPECT_EQ(v->StableCountdown(), 3);
    KQTestHost::ProcessPaints();
    EXPECT_TRUE(unfiltered());
    EXPECT_TRUE(t->Enabled());
    for (int tick = 0; tick < 3; ++tick) t->OnTimer(t);
    KQTestHost::ProcessPaints();
    EXPECT_FALSE(unfiltered());
  }
}

// ---------------------------------------------------------------- compositing

// A channel blended with weight w: D + floor((P - D) w / 256); an opaque
// layer (w 256) copies.
uint8_t Blend(uint8_t d, uint8_t p, int w) {
  return w >= 256 ? p : static_cast<uint8_t>(d + (p - d) * w / 256);
}

struct TLayerCase {
  const char* name;
  double opacity;
  int alpha;      // -1: no alpha channel
  int maskValue;  // -1: no mask layer
  int weight;     // the blend weight the layer ends up with
};

// Layer 1 (10 x 10 at (5, 5)) over layer 0; a mask layer above it is
// invisible itself and limits layer 1's alpha.
TEST(ViewerPaint, LayersCompositeToKnownValues) {
  const TRGB base{10, 20, 30}, top{210, 120, 50};
  const TLayerCase cases[] = {
      {"opaque", 1.0, -1, -1, 256},
      {"half opacity", 0.5, -1, -1, 127},
      {"half opacity over alpha 255", 0.5, 255, -1, 127},
      {"half alpha", 1.0, 128, -1, 128},
      {"mask 0 hides", 1.0, -1, 0, 0},
      {"mask 255 shows", 1.0, -1, 255, 255},
      {"mask cuts alpha", 1.0, 255, 128, 128},
      {"alpha below the mask stays", 1.0, 128, 255, 128},
  };
  for (const TLayerCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = Offscreen(20, 20, 20, 20);
    for (int32_t y = 0; y < 20; ++y)
      for (int32_t x = 0; x < 20; ++x) v->KQBitmap()->SetPixels(x, y, base);
    const int32_t i = v->LayersAdd(10, 10, kq24RGB, 5, 5);
    TKQLayer* l = v->Layers(i);
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 10; ++x) l->Bitmap->SetPixels(x, y, top);
    l->Opacity = c.opacity;
    if (c.alpha >= 0) l->Bitmap->AlphaChannel()->Fill(c.alpha);
    if (c.maskValue >= 0) {
      const int32_t m = v->LayersAdd(10, 10, kq8g, 5, 5);
      v->Layers(m)->IsMask = true;
      v->Layers(m)->Visible = false;
      v->Layers(m)->Bitmap->Fill(c.maskValue);
    }
    v->Update();
    TKQBitmap dest(20, 20, kq24RGB);
    v->PaintToEx(&dest, nullptr, nullptr, true, false);
    const TRGB in = dest.Pixels(8, 8), out = dest.Pixels(2, 2);
    EXPECT_NEAR(in.r, Blend(base.r, top.r, c.weight), 1);
    EXPECT_NEAR(in.g, Blend(base.g, top.g, c.weight), 1);
    EXPECT_NEAR(in.b, Blend(base.b, top.b, c.weight), 1);
    EXPECT_TRUE(Same(out, base));
  }
}

// An opaque layer 0 covering the client area needs no background; a
// half-transparent one is painted over it.
TEST(ViewerPaint, BackgroundOnlyBehindWhatIsNotOpaque) {
  for (const double opacity : {1.0, 0.5}) {
    SCOPED_TRACE(opacity);
    auto v = Offscreen(20, 20, 20, 20);
    int backgrounds = 0;
    v->OnDrawBackground = [&](TObject*, TCanvas*, TRect, bool& Handled) {
      ++backgrounds;
      Handled = true;
    };
    v->Layers(0)->Opacity = opacity;
    TKQBitmap dest(20, 20, kq24RGB);
    v->PaintToEx(&dest, nullptr, nullptr, true, false);
    EXPECT_EQ(backgrounds, opacity < 1 ? 1 : 0);
  }
}

TEST(ViewerPaint, LayerGripsAndRotationCentre) {
  auto v = Offscreen(100, 100, 100, 100);
  const int32_t i = v->LayersAdd(40, 20, kq24RGB, 10, 30);
  v->SetLayersCurrent(i);
  TKQBitmap dest(100, 100, kq24RGB);
  v->PaintToEx(&dest, nullptr, nullptr, true, false);
  const TRect box = v->Layers(i)->ClientAreaBox;
  EXPECT_EQ(box, (TRect{10, 30, 50, 50}));
  EXPECT_EQ(v->FindLayerGrip(10, 30), kqTopLeft);
  EXPECT_EQ(v->FindLayerGrip(52, 48), kqBottomRight);
  EXPECT_EQ(v->FindLayerGrip(30, 30), kqTopSide);
  // The rotation centre (30, 40) counts only with miRotateLayers.
  EXPECT_EQ(v->FindLayerGrip(30, 40), kqNone);
  v->SetMouseInteract(TKQMouseInteract{miRotateLayers});
  EXPECT_EQ(v->FindLayerGrip(30, 40), kqRotationCenter);
  double d = 0;
  EXPECT_EQ(v->FindLayerGripDist(49, 31, d), kqTopRight);
  EXPECT_NEAR(d, std::hypot(1.0, 1.0), 1e-9);
}

TEST(ViewerPaint, LayersBelowMinBitmapSizeAreSkipped) {
  struct {
    int32_t w, h;
    bool drawn;
  } cases[] = {{1, 1, false}, {1, 2, true}, {2, 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    auto v = Offscreen(10, 10, 10, 10);
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 10; ++x) v->KQBitmap()->SetPixels(x, y, TRGB{0, 0, 0});
    const int32_t i = v->LayersAdd(c.w, c.h, kq24RGB, 3, 3);
    v->Layers(i)->Bitmap->Fill(static_cast<double>(0xFFFFFF));
    v->Update();
    TKQBitmap dest(10, 10, kq24RGB);
    v->PaintToEx(&dest, nullptr, nullptr, true, false);
    EXPECT_EQ(Same(dest.Pixels(3, 3), TRGB{255, 255, 255}), c.drawn);
  }
}

TEST(ViewerPaint, SoftCropOutsideLayerZero) {
  struct {
    TKQSoftCropMode mode;
    TRGB at00, at10, inside;
  } cases[] = {
      {kqsfGrid, {128, 128, 128}, {0, 0, 0}, {0, 0, 0}},
      {kqsfAdd, {60, 60, 60}, {60, 60, 60}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto v = Offscreen(20, 20, 10, 10);
    v->SetBackground(0);
    v->KQBitmap()->Fill(0);
    v->SetSoftCrop(c.mode);
    v->SetSoftCropValue(60);
    v->Update();
    TKQBitmap dest(20, 20, kq24RGB);
    v->PaintToEx(&dest, nullptr, nullptr, true, false);
    ASSERT_EQ(v->OffsetX(), 5);
    EXPECT_TRUE(Same(dest.Pixels(0, 0), c.at00));
    EXPECT_TRUE(Same(dest.Pixels(1, 0), c.at10));
    EXPECT_TRUE(Same(dest.Pixels(7, 7), c.inside));
  }
}

// ---------------------------------------------------------------- background and outline

TEST(ViewerPaint, ChessboardSquaresAlternate) {
  TKQBitmap back(40, 40, kq24RGB);
  TBitmap* fb = back.VclBitmap();
  ASSERT_NE(fb, nullptr);
  TKQBitmapTarget target(&back);
  TCanvas canvas(&target);
  const TColor color = 0x00102030;  // r 0x30, g 0x20, b 0x10
  TPictrelView::PaintViewBackground(TComponentState{}, &canvas, fb, kqbsChessboard, color, 0, 0, 40,
                                    40, 0, 0, 0, 0, 16, bsSolid, 0, nullptr, kqwoNormal);
  const TRGB first{0x10, 0x20, 0x30}, second{0xEF, 0xDF, 0xCF};
  EXPECT_TRUE(Same(back.Pixels(15, 0), first));
  EXPECT_TRUE(Same(back.Pixels(16, 0), second));
  EXPECT_TRUE(Same(back.Pixels(0, 16), second));
  EXPECT_TRUE(Same(back.Pixels(16, 16), first));
  EXPECT_TRUE(Same(back.Pixels(39, 39), first));
  EXPECT_TRUE(Same(back.Pixels(39, 20), second));

  // An area reaching far past the bitmap, through the direct path and the
  // canvas path: squares still count from the area's corner (10^9 rows
  // above, a multiple of 16), and only what shows is painted.
  const int32_t far = 1000000000;
  for (const TBrushStyle style : {bsSolid, bsClear}) {
    SCOPED_TRACE(style);
    TKQBitmap big(40, 40, kq24RGB);
    TKQBitmapTarget t(&big);
    TCanvas c(&t);
    // bsClear keeps the framework bitmap out: the canvas path with its own order.
    TPictrelView::PaintViewBackground(
        TComponentState{}, &c, style == bsSolid ? big.VclBitmap() : nullptr, kqbsChessboard, color,
        0, -far, 40, 2 * far, 0, 0, 0, 0, 16, bsSolid, 0, nullptr, kqwoNormal);
    const bool direct = style == bsSolid;
    EXPECT_TRUE(Same(big.Pixels(0, 0), direct ? first : second));
    EXPECT_TRUE(Same(big.Pixels(16, 0), direct ? second : first));
    EXPECT_TRUE(Same(big.Pixels(0, 16), direct ? second : first));
    // The direct path's bottom row is written last by the area's last row
    // (band 124999999), the canvas path's by its own band.
    EXPECT_TRUE(Same(big.Pixels(39, 39), second));
    EXPECT_TRUE(Same(big.Pixels(39, 38), direct ? first : second));
  }
}

// The dashed outline of a rectangle: 4 pixels of the first colour, 4 of the
// second, continuing from side to side, starting at the polygon's phase.
TEST(ViewerPaint, RectangleOutlineWalksFourAndFourDashes) {
  FormWithViewer f(100, 100);
  TPictrelView* v = f.view;
  v->KQBitmap()->Allocate(100, 100, kq24RGB);
  v->KQBitmap()->Fill(static_cast<double>(0x808080));
  v->Update();
  v->SetSelColor1(0x0000FF);                                                // red
  v->SetSelColor2(0x00FF00);                                                // green
  v->SetSelectionOptions(TKQSelectionOptions{kqsoAnimated, kqsoMoveable});  // no grips
  v->SetSelectionBase(kqsbBitmap);
  v->Select(10, 10, 30, 20);
  // Keep the polygon's own outline: the mask outline is drawn instead only
  // while the mask holds the selection.
  v->SelectionMask()->Empty();
  v->SelectionPolygon()->Phase = 0;
  KQTestHost::ProcessPaints();
  v->PaintAnimPolygons(v, true);
  TBitmap* s = v->Surface();
  const auto at = [&](int32_t x, int32_t y) { return viewertest::SurfaceRGB(s, x, y); };
  const TRGB red{0, 0, 255}, green{0, 255, 0};
  // Top side from (10, 10): pixels 10..13 red, 14..17 green, 18..21 red.
  // (10, 10) itself is walked again last, by the left side.
  for (int32_t x = 11; x < 29; ++x) {
    const bool first = ((x - 10) % 8) < 4;
    EXPECT_TRUE(Same(at(x, 10), first ? red : green)) << x;
  }
  // The right side continues the count: the top walked 19 pixels (10..28).
  const int32_t n0 = 19;
  for (int32_t y = 10; y < 19; ++y) {
    const bool first = ((n0 + y - 10) % 8) < 4;
    EXPECT_TRUE(Same(at(29, y), first ? red : green)) << y;
  }
}

TEST(ViewerPaint, EightGripsOnlyWhenSizeable) {
  for (const bool sizeable : {true, false}) {
    SCOPED_TRACE(sizeable);
    FormWithViewer f(100, 100);
    TPictrelView* v = f.view;
    v->KQBitmap()->Allocate(100, 100, kq24RGB);
    v->KQBitmap()->Fill(static_cast<double>(0x808080));
    v->Update();
    TKQSelectionOptions o{kqsoMoveable};
    if (sizeable) o.Include(kqsoSizeable);
    v->SetSelectionOptions(o);
    v->SetSelectionGripStyle(0x0000FF, 0x0000FF, bsSolid, 3, true, kqgsBox);
    v->SetSelectionBase(kqsbBitmap);
    v->Select(20, 20, 61, 61);
    KQTestHost::ProcessPaints();
    v->PaintAnimPolygons(v, true);
    TBitmap* s = v->Surface();
    const auto red = [&](int32_t x, int32_t y) {
      return viewertest::SurfaceRGB(s, x, y) == TRGB{0, 0, 255};
    };
    // Corners, side middles: grips; the middle of the selection: none.
    const int32_t pts[8][2] = {{20, 20}, {61, 20}, {61, 61}, {20, 61},
                               {40, 20}, {20, 40}, {61, 40}, {40, 61}};
    int found = 0;
    for (const auto& p : pts) found += red(p[0] + 1, p[1] + 1) ? 1 : 0;
    EXPECT_EQ(found, sizeable ? 8 : 0);
    EXPECT_FALSE(red(40, 40));
    const TKQGrip grips[8] = {kqTopLeft, kqTopRight, kqBottomRight, kqBottomLeft,
                              kqTopSide, kqLeftSide, kqRightSide,   kqBottomSide};
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(v->GetGripAt(pts[i][0], pts[i][1]), sizeable ? grips[i] : kqNone) << i;
    EXPECT_EQ(v->GetGripAt(40, 40), kqNone);
  }
}

// ---------------------------------------------------------------- hostile geometry

// Layers hanging over every edge, at zooms below and above 100, odd sizes,
// masks and soft crop: every pixel written stays inside the back buffer.
TEST(ViewerPaint, LayersOverTheEdgesAtAnyZoomStayInside) {
  const double zooms[] = {7, 33, 100, 250, 1000};
  const TKQSoftCropMode crops[] = {kqsfNone, kqsfAlphaBlend, kqsfGrid, kqsfAdd};
  const TKQBackgroundStyle styles[] = {kqbsSolid,      kqbsChessboard, kqbsPhotoLike,
                                       kqbsSoftShadow, kqbsCropShadow, kqbsCropped};
  int32_t k = 0;
  for (const double z : zooms)
    for (const TKQSoftCropMode crop : crops) {
      SCOPED_TRACE(testing::Message() << "zoom " << z << " crop " << crop);
      auto v = Offscreen(37, 23, 13, 11);
      v->SetBackgroundStyle(styles[k++ % 6]);
      v->SetSoftCrop(crop);
      const int32_t a = v->LayersAdd(9, 7, kq24RGB, -5, -3);
      v->Layers(a)->Cropped = true;
      v->Layers(a)->Bitmap->AlphaChannel()->Fill(100);
      const int32_t m = v->LayersAdd(5, 3, kq8g, 10, 9);
      v->Layers(m)->IsMask = true;
      const int32_t b = v->LayersAdd(3, 17, kq24RGB, 11, -40);
      v->Layers(b)->ResizedWidth = 31;
      v->Layers(b)->ResizedHeight = 2;
      v->Layers(b)->SetRotate(33);
      v->Layers(a)->SetRotate(-120);
      v->LayersAdd(1, 2, kq24RGB, -1, 12);
      // Positions at the ends of the integer range.
      const int32_t far = v->LayersAdd(6, 5, kq24RGB, 2147483000, -2147483000);
      const int32_t fm = v->LayersAdd(6, 5, kq8g, -2147483000, 2147483000);
      v->Layers(fm)->IsMask = true;
      v->Layers(far)->Cropped = true;
      v->Layers(far)->SetRotate(200);
      v->SetZoom(z);
      v->SetViewXY(1000000, 1000000);
      TKQBitmap dest(37, 23, kq24RGB);
      v->PaintToEx(&dest, nullptr, nullptr, true, true);
      const TRect upd{3, 4, 9, 10};
      v->PaintToEx(&dest, nullptr, &upd, true, true);
    }
}

// A layer whose bitmap grew after its mask was cached, and a layer whose
// alpha channel has another size than its pixels, are never read past
// their rows.
TEST(ViewerPaint, StaleLayerMaskAndForeignAlphaAreNotReadPastTheirRows) {
  auto v = Offscreen(40, 40, 40, 40);
  const int32_t i = v->LayersAdd(4, 4, kq24RGB, 2, 2);
  const int32_t m = v->LayersAdd(4, 4, kq8g, 2, 2);
  v->Layers(m)->IsMask = true;
  v->Layers(m)->Bitmap->Fill(255);
  v->Update();
  TKQBitmap dest(40, 40, kq24RGB);
  v->PaintToEx(&dest, nullptr, nullptr, true, false);
  ASSERT_NE(v->Layers(i)->CachedLayerMask(), nullptr);
  // No Update between: the cached 4 x 4 mask no longer fits.
  v->Layers(i)->Bitmap->Allocate(30, 30, kq24RGB);
  v->Layers(i)->Bitmap->Fill(static_cast<double>(0xFFFFFF));
  v->PaintToEx(&dest, nullptr, nullptr, true, false);
  // The mask layer still covers 4 x 4 pixels from (2, 2): a new mask is cut from it.
  EXPECT_TRUE(Same(dest.Pixels(3, 3), TRGB{255, 255, 255}));
  EXPECT_FALSE(Same(dest.Pixels(20, 20), TRGB{255, 255, 255}));
  EXPECT_EQ(v->Layers(i)->CachedLayerMask()->Width(), 30);

  // A 2 x 2 alpha channel on a 30 x 30 layer.
  const int32_t j = v->LayersAdd(30, 30, kq24RGB, 5, 5);
  auto* small = new TKQBitmap(2, 2, kq8g);
  small->Fill(128);
  delete v->Layers(j)->Bitmap->SetAlphaChannel(small);
  v->SetLayersCurrent(0);
  v->Update();
  v->PaintToEx(&dest, nullptr, nullptr, true, false);
  // Left out, as a current bitmap with such an alpha stops the whole paint.
  EXPECT_EQ(v->Layers(j)->DrawingInfo.WidthDst, 0);
}

// Feathering softens the edges a layer is drawn with, not the layer: its
// alpha channel and its cached mask stay as they were, so painting again
// gives the same picture, and feathering still shows against a layer
// drawn without it.
TEST(ViewerPaint, FeatheredLayerPaintsTheSameEveryTime) {
  const auto bytes = [](TKQBitmap& b) {
    std::vector<uint8_t> v;
    for (int32_t y = 0; y < b.Height(); ++y) {
      const auto* row = static_cast<const uint8_t*>(b.GetScanline(y));
      v.insert(v.end(), row, row + 3 * static_cast<size_t>(b.Width()));
    }
    return v;
  };
  for (const bool masked : {false, true}) {
    SCOPED_TRACE(masked ? "with a mask layer" : "alpha channel");
    std::vector<uint8_t> plain;
    for (const int32_t depth : {0, 2}) {
      auto v = Offscreen(30, 30, 30, 30);
      v->KQBitmap()->Fill(0);
      const int32_t i = v->LayersAdd(16, 16, kq24RGB, 7, 7);
      TKQLayer* l = v->Layers(i);
      l->Bitmap->Fill(static_cast<double>(0xFFFFFF));
      // The layer's border grows a ramp, which feathering it again would
      // lower further.
      TKQBitmap* a = l->Bitmap->AlphaChannel();
      a->Fill(255);
      if (masked) {
        const int32_t m = v->LayersAdd(16, 16, kq8g, 7, 7);
        v->Layers(m)->IsMask = true;
        v->Layers(m)->Visible = false;
        v->Layers(m)->Bitmap->Fill(255);
      }
      l->AlphaEdgeFeathering = depth;
      v->Update();
      const std::vector<uint8_t> alpha = bytes(*a);
      TKQBitmap first(30, 30, kq24RGB), second(30, 30, kq24RGB);
      v->PaintToEx(&first, nullptr, nullptr, true, false);
      EXPECT_TRUE(bytes(*a) == alpha) << "depth " << depth;
      v->PaintToEx(&second, nullptr, nullptr, true, false);
      EXPECT_TRUE(bytes(first) == bytes(second)) << "depth " << depth;
      if (depth == 0)
        plain = bytes(first);
      else
        EXPECT_FALSE(bytes(first) == plain);
    }
  }
}

// A handler that throws in the middle of a zoom leaves painting unlocked.
TEST(ViewerPaint, ThrowingViewHandlerLeavesPaintUnlocked) {
  auto v = Offscreen(40, 40, 100, 100);
  bool fire = true;
  v->OnViewChanging = [&](TObject*, int32_t, double) {
    if (fire) throw std::runtime_error("handler");
  };
  EXPECT_THROW(v->ZoomAt(10, 10, 300, false), std::runtime_error);
  EXPECT_EQ(v->LockPaintCount(), 0);
  v->OnViewChanging = nullptr;
  v->OnViewChange = [&](TObject*, int32_t) { throw std::runtime_error("handler"); };
  EXPECT_THROW(v->SetZoom(200), std::runtime_error);
  EXPECT_EQ(v->LockPaintCount(), 0);
  EXPECT_THROW(v->ZoomAt(5, 5, 400, true), std::runtime_error);
  EXPECT_EQ(v->LockPaintCount(), 0);
}

// Sides that leave the view still count their dashes, so the pattern comes
// back in step; points millions of pixels away cost no more than near ones.
TEST(ViewerPaint, OutlineLeavingTheViewKeepsItsDashCount) {
  FormWithViewer f(100, 100);
  TPictrelView* v = f.view;
  v->KQBitmap()->Allocate(100, 100, kq24RGB);
  v->KQBitmap()->Fill(static_cast<double>(0x808080));
  v->Update();
  TKQAnimPoly* ap = v->AnimPolygonNew(0x0000FF, 0x00FF00, false, false);
  // Not a rectangle: five points, the right part far outside the 100 x 100 view.
  for (const TPoint& p :
       {TPoint{10, 10}, TPoint{300, 10}, TPoint{300, 20}, TPoint{10, 20}, TPoint{10, 15}})
    v->AnimPolygonAddPt(ap, p.X, p.Y);
  KQTestHost::ProcessPaints();
  v->PaintAnimPolygons(v, true);
  TBitmap* s = v->Surface();
  const auto at = [&](int32_t x, int32_t y) { return viewertest::SurfaceRGB(s, x, y); };
  const TRGB red{0, 0, 255}, green{0, 255, 0};
  // The top side is pixels 0..289, the right side 290..299; the bottom side
  // runs back from x = 300, so x is its pixel 300 + (300 - x).
  for (int32_t x = 11; x < 100; ++x) {
    EXPECT_TRUE(Same(at(x, 10), (x - 10) % 8 < 4 ? red : green)) << "top " << x;
    EXPECT_TRUE(Same(at(x, 20), (600 - x) % 8 < 4 ? red : green)) << "bottom " << x;
  }

  const int32_t far = 2000000000;
  TKQAnimPoly* wild = v->AnimPolygonNew(0x0000FF, 0x00FF00, true, true);
  for (const TPoint& p :
       {TPoint{-far, -far}, TPoint{far, 50}, TPoint{50, far}, TPoint{-far, 50}, TPoint{far, far}})
    v->AnimPolygonAddPt(wild, p.X, p.Y);
  wild->ShowCenter = true;
  v->PaintAnimPolygons(v, true);
  v->AnimPolygonDel(wild);
}

// The grid inside a sizeable rectangle: cells split the box by truncation;
// more cells than pixels give a line on every pixel, without one call per cell.
TEST(ViewerPaint, SelectionGridLines) {
  struct {
    int32_t cells;
    std::set<int32_t> rows;  // grid rows inside the outline at column 40
  } cases[] = {{3, {33, 47}}, {2000000000, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cells);
    FormWithViewer f(100, 100);
    TPictrelView* v = f.view;
    v->KQBitmap()->Allocate(100, 100, kq24RGB);
    v->KQBitmap()->Fill(0);
    v->Update();
    v->SetSelectionBase(kqsbBitmap);
    v->SetSelectionGripStyle(0x0000FF, 0x0000FF, bsSolid, 1, false, kqgsBox);
    v->Select(20, 20, 61, 61);
    v->SetSelectionGridSize(c.cells);
    KQTestHost::ProcessPaints();
    v->PaintAnimPolygons(v, true);
    TBitmap* s = v->Surface();
    // Rows 20 and 60 carry the mask's outline.
    for (int32_t y = 21; y < 60; ++y) {
      const uint8_t* p = s->ScanLine(y) + 4 * 40;
      const bool grey = p[0] == 0xA0 && p[1] == 0xA0 && p[2] == 0xA0;
      const bool want = c.rows.empty() || c.rows.count(y) > 0;
      EXPECT_EQ(grey, want) << y;
    }
  }
}

// A rotated layer is drawn turned about its centre, its box is the polygon
// of its rotated corners, and the grips sit on those corners.
TEST(ViewerPaint, RotatedLayerIsDrawnTurned) {
  auto v = Offscreen(40, 40, 40, 40);
  v->KQBitmap()->Fill(0);
  const int32_t i = v->LayersAdd(20, 10, kq24RGB, 10, 10);
  TKQLayer* l = v->Layers(i);
  const TRGB blue{255, 0, 0}, green{0, 255, 0};
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 20; ++x) l->Bitmap->SetPixels(x, y, x == 0 ? green : blue);
  l->SetRotate(90);  // counter-clockwise about (10, 5)
  v->SetLayersCurrent(i);
  v->Update();
  TKQBitmap dest(40, 40, kq24RGB);
  v->PaintToEx(&dest, nullptr, nullptr, true, false);
  // The 10 x 20 turned copy covers columns 15..24, rows 5..24; the left
  // column of the layer became its bottom row.
  // The turned copy carries an alpha channel: 255 blends to within one step.
  const auto near = [](const TRGB& a, const TRGB& b) {
    return std::abs(a.r - b.r) <= 1 && std::abs(a.g - b.g) <= 1 && std::abs(a.b - b.b) <= 1;
  };
  EXPECT_TRUE(near(dest.Pixels(20, 24), green));
  EXPECT_TRUE(near(dest.Pixels(20, 5), blue));
  EXPECT_TRUE(near(dest.Pixels(15, 15), blue));
  EXPECT_TRUE(Same(dest.Pixels(12, 15), TRGB{0, 0, 0}));
  EXPECT_TRUE(Same(dest.Pixels(20, 27), TRGB{0, 0, 0}));
  // Corners are truncated after turning: cos 90 degrees is not exactly 0.
  const TPoint want[4] = {{15, 25}, {16, 5}, {25, 5}, {24, 25}};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(l->DrawingInfo.RotatedDest[k], want[k]) << k;
  EXPECT_EQ(v->FindLayerGrip(15, 25), kqTopLeft);
  // Size and position are the layer's own again after the drawing.
  EXPECT_EQ(l->PosX, 10);
  EXPECT_EQ(l->PosY, 10);
  EXPECT_EQ(l->Width(), 20);
}

// A turned layer is previewed nearest-neighbour unless the preview filter
// applies: asked for, antialiased with an interpolating filter, and not held
// back by the delay while the view is settling.
TEST(ViewerPaint, RotatedLayerPreviewFilter) {
  struct Case {
    bool useFilter, antialias;
    TKQAntialiasMode filter;
    bool delay, settling;
    bool blended;
  } cases[] = {
      {false, true, kqrBilinear, false, false, false},
      {true, false, kqrBilinear, false, false, false},
      {true, true, kqrFast, false, false, false},
      {true, true, kqrBilinear, false, false, true},
      {true, true, kqrBicubic, false, false, true},
      {true, true, kqrBilinear, true, false, true},
      {true, true, kqrBilinear, true, true, false},
      {true, true, kqrBilinear, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.useFilter << c.antialias << int(c.filter) << c.delay << c.settling);
    auto v = Offscreen(60, 60, 30, 30);
    v->KQBitmap()->Fill(0);
    const int32_t i = v->LayersAdd(16, 16, kq24RGB, 7, 7);
    TKQLayer* l = v->Layers(i);
    const TRGB red{0, 0, 255}, blue{255, 0, 0};
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 16; ++x) l->Bitmap->SetPixels(x, y, (x + y) % 2 ? red : blue);
    l->SetRotate(30);
    v->SetLayersRotationUseFilterOnPreview(c.useFilter);
    v->SetLayersRotationAntialias(c.antialias);
    v->SetLayersRotationFilter(c.filter);
    v->SetLayersRotationDelayFilterOnPreview(c.delay);
    if (c.settling) {
      // Zooming away from a zoom other than 100 with a delayed zoom filter
      // starts the stability countdown.
      v->SetZoomFilter(rfTriangle);
      v->SetDelayZoomFilter(true);
      v->SetZoom(200);
      v->SetZoom(150);
      ASSERT_GT(v->StableCountdown(), 0);
    }
    v->Update();
    TKQBitmap dest(60, 60, kq24RGB);
    v->PaintToEx(&dest, nullptr, nullptr, true, false);
    // Interpolation mixes the two colours of the checkerboard.
    bool mixed = false;
    for (int32_t y = 0; y < 60 && !mixed; ++y)
      for (int32_t x = 0; x < 60 && !mixed; ++x) {
        const TRGB p = dest.Pixels(x, y);
        mixed = p.r > 60 && p.r < 195 && p.b > 60 && p.b < 195;
      }
    EXPECT_EQ(mixed, c.blended);
  }
}

}  // namespace
