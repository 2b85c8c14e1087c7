// Display settings of the viewer: what the setters store and refresh, the
// highlighted pixel, the wallpaper, and the visible bitmap rectangle.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/bitmap_utils.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/host_memory.h"
#include "viewer_test_support.h"

namespace {

using viewertest::Offscreen;

// Setting the rectangle picks the zoom and the view position together. A rectangle without height
// or turned over is ignored, which leaves zoom 100 and view 0, 0.
TEST(ViewerDisplay, VisibleBitmapRect) {
  struct Case {
    const char* name;
    TRect rect;
    double zoom;
    int32_t viewX, viewY;
  };
  // Square: 100 bitmap pixels across a 400 pixel client give zoom 400, and the corner 20, 10 lands
  // at view 80, 40. Narrow: the centre is 70, so 45 to 95 becomes 20 to 120 and gives the same
  // result.
  const Case cases[] = {
      {"square", {20, 10, 120, 110}, 400, 80, 40},
      // Widened about its centre to the square client: 50 wide becomes 100.
      {"narrow", {45, 10, 95, 110}, 400, 80, 40},
      {"no height", {20, 10, 120, 10}, 100, 0, 0},
      {"turned over", {20, 110, 120, 10}, 100, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = Offscreen(400, 400, 300, 300);
    v->SetVisibleBitmapRect(c.rect);
    EXPECT_EQ(v->Zoom(), c.zoom);
    EXPECT_EQ(v->ViewX(), c.viewX);
    EXPECT_EQ(v->ViewY(), c.viewY);
    // The paint lock must be balanced on every path, including the rectangles that are ignored.
    EXPECT_EQ(v->LockPaintCount(), 0);
  }
  auto v = Offscreen(400, 400, 300, 300);
  v->SetVisibleBitmapRect(TRect{20, 10, 120, 110});
  // The rectangle read back names the last visible pixel, not the one after it: 400 / 4 = 100
  // columns from 20 end at 119, where the setter was given 120.
  const TRect r = v->GetVisibleBitmapRect();
  EXPECT_EQ(r.Left, 20);
  EXPECT_EQ(r.Top, 10);
  EXPECT_EQ(r.Right, 119);
  EXPECT_EQ(r.Bottom, 109);
}

// At 200 % the image is 600 x 400 in a 400 x 300 client, so half the excess is 200 / 2 = 100
// across and 100 / 2 = 50 down.
TEST(ViewerDisplay, CenterImage) {
  auto v = Offscreen(400, 300, 300, 200);
  v->SetZoom(200);
  v->CenterImage();
  EXPECT_EQ(v->ViewX(), 100);
  EXPECT_EQ(v->ViewY(), 50);
}

// Counts the updates each setter causes. The two "same" cases pass the value a new viewer already
// has and must cause none; clearing the wallpaper updates even though it is already empty.
TEST(ViewerDisplay, SettersRefreshTheView) {
  struct Case {
    const char* name;
    std::function<void(TPictrelView&)> set;
    int updates;
  };
  const Case cases[] = {
      {"gradient end", [](TPictrelView& v) { v.SetGradientEndColor(0x00FF00); }, 1},
      {"wallpaper style", [](TPictrelView& v) { v.SetWallPaperStyle(kqwoTile); }, 1},
      {"same wallpaper style", [](TPictrelView& v) { v.SetWallPaperStyle(kqwoNormal); }, 0},
      {"soft crop", [](TPictrelView& v) { v.SetSoftCrop(kqsfGrid); }, 1},
      {"soft crop value", [](TPictrelView& v) { v.SetSoftCropValue(30); }, 1},
      {"layer boxes", [](TPictrelView& v) { v.SetLayersDrawBox(true); }, 1},
      {"same layer boxes", [](TPictrelView& v) { v.SetLayersDrawBox(false); }, 0},
      {"wallpaper", [](TPictrelView& v) { v.SetWallPaper(nullptr); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = Offscreen(50, 50, 10, 10);
    // Read after the viewer is set up, so that only the setter's own updates are counted.
    const int32_t before = v->UpdateCount();
    c.set(*v);
    EXPECT_EQ(v->UpdateCount() - before, c.updates);
  }
}

TEST(ViewerDisplay, WallPaperIsAnOwnedCopyNeverMissing) {
  auto v = Offscreen(50, 50, 10, 10);
  ASSERT_NE(v->WallPaper(), nullptr);
  EXPECT_TRUE(v->WallPaper()->Empty());
  TBitmap pic;
  pic.SetPixelFormat(pf24bit);
  pic.SetSize(4, 3);
  pic.ScanLine(2)[0] = 77;
  v->SetWallPaper(&pic);
  ASSERT_NE(v->WallPaper(), &pic);
  EXPECT_EQ(v->WallPaper()->Width(), 4);
  EXPECT_EQ(v->WallPaper()->ScanLine(2)[0], 77);
  // Changing the source afterwards shows that the viewer holds its own pixels and not a shared
  // buffer.
  pic.ScanLine(2)[0] = 1;
  EXPECT_EQ(v->WallPaper()->ScanLine(2)[0], 77);
  // Null empties the wallpaper but leaves a bitmap object in place, so callers can use WallPaper()
  // without a null check.
  v->SetWallPaper(nullptr);
  ASSERT_NE(v->WallPaper(), nullptr);
  EXPECT_TRUE(v->WallPaper()->Empty());
}

// Switching the setting on resizes the layers at once. Each side takes the larger value: 20 x 20
// and 30 x 10 both become 30 x 20.
TEST(ViewerDisplay, LayersSyncSynchronisesWhenSwitchedOn) {
  TPictrelView v(nullptr);
  v.KQBitmap()->Allocate(20, 20, kq24RGB);
  v.LayersAdd(30, 10, kq24RGB);
  v.SetLayersSync(true);
  EXPECT_TRUE(v.LayersSync());
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(v.Layers(i)->Bitmap->Width(), 30) << i;
    EXPECT_EQ(v.Layers(i)->Bitmap->Height(), 20) << i;
  }
  v.SetLayersSync(false);
  EXPECT_FALSE(v.LayersSync());
}

TEST(ViewerDisplay, BackgroundToAnyCanvas) {
  auto v = Offscreen(30, 20, 10, 10);
  v->SetBackground(0x336699);
  TKQBitmap dest(12, 8, kq24RGB);
  dest.Fill(0);
  TKQBitmapTarget target(&dest);
  TCanvas c(&target);
  v->DrawBackgroundToCanvas(&c, 12, 8);
  // The far corner of the 12 x 8 area shows that all of it was reached. A TColor keeps red in its
  // low byte, so 0x336699 reads as red 0x99, green 0x66, blue 0x33.
  const TRGB p = dest.GetPixelRGB24(11, 7);
  EXPECT_EQ(p.r, 0x99);
  EXPECT_EQ(p.g, 0x66);
  EXPECT_EQ(p.b, 0x33);
}

TEST(ViewerDisplay, HighlightedPixelRepaintsAroundOldAndNew) {
  viewertest::FormWithViewer f(200, 150);
  TPictrelView* v = f.view;
  v->KQBitmap()->Allocate(40, 30, kq24RGB);
  v->KQBitmap()->Fill(0);
  v->SetZoom(400);
  v->SetDisplayGrid(true);
  v->SetHighlightedPixelColor(0x0000FF);
  KQTestHost::ProcessPaints();
  TKQLayer* L = v->CurrentLayer();

  v->SetHighlightedPixel(TPoint{5, 5});
  KQTestHost::ProcessPaints();
  TBitmap* s = v->Surface();
  // At zoom 400 a bitmap pixel covers 4 x 4 screen pixels, so nx + 2 on row ny lies on the top
  // edge of the highlighted pixel, away from its corners.
  const int32_t nx = L->ConvXBmp2Scr(5), ny = L->ConvYBmp2Scr(5);
  // The highlight colour, not the grid's inverted lines.
  const auto isRed = [](TRGB p) { return p.r == 255 && p.g == 0 && p.b == 0; };
  EXPECT_TRUE(isRed(viewertest::SurfaceRGB(s, nx + 2, ny)));

  // The invalid region has to be examined before the next ProcessPaints, while the old box is
  // still waiting in it.
  v->SetHighlightedPixel(TPoint{20, 10});
  // The old pixel's box, 5 pixels wider on every side, waits for painting.
  const TKQRegion& inv = v->InvalidRegion();
  EXPECT_TRUE(inv.Contains(nx - 5, ny - 5));
  // Pixel 6 starts where pixel 5 ends, so + 4 is the last of the five extra pixels on the right
  // and bottom.
  EXPECT_TRUE(inv.Contains(L->ConvXBmp2Scr(6) + 4, L->ConvYBmp2Scr(6) + 4));
  KQTestHost::ProcessPaints();
  // The old place must lose its highlight in the same paint that draws the new one.
  EXPECT_FALSE(isRed(viewertest::SurfaceRGB(v->Surface(), nx + 2, ny)));
  EXPECT_TRUE(
      isRed(viewertest::SurfaceRGB(v->Surface(), L->ConvXBmp2Scr(20) + 2, L->ConvYBmp2Scr(10))));
  v->SetHighlightedPixel(TPoint{-1, -1});
  EXPECT_EQ(v->HighlightedPixel().X, -1);
}

}  // namespace
