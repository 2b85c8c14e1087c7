/*
 * Paints a thumbnail viewer into an off-screen bitmap and checks the resulting pixels, cached
 * thumbnails and retained full pictures. A test sets options and appends images first, then calls
 * Paint, because thumbnails are cached, distant pictures released and unreadable images dropped
 * during that call. The checks afterwards read either the returned buffer or the viewer's
 * per-image record, where the full picture and the cached thumbnail are separate pointers. Pixel
 * positions assume 100-pixel cells starting at (4, 4) and repeating every 104 pixels.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/color_helpers.h"
#include "mview_test_support.h"
#include "support/files.h"

using mviewtest::FormWithMView;
using mviewtest::PixelRGB;
using mviewtest::Solid;

namespace {

// TColor keeps red in its lowest byte and TRGB lists blue first, so 0x406080 and {0x40, 0x60,
// 0x80} are the same colour: blue 0x40, green 0x60, red 0x80.
constexpr TColor kCell = 0x00406080;  // ThumbnailsBackground of the tests
const TRGB kCellRGB{0x40, 0x60, 0x80};

// A viewer of flat cells (no 3-D frame) and a back buffer of its client size.
struct Painted {
  explicit Painted(int32_t w = 330, int32_t h = 230) : f(w, h) {
    f.view->SetStyle(kqmsFlat);
    f.view->SetGridWidth(-1);
    f.view->SetThumbnailsBackground(kCell);
  }
  // Returns the member buffer itself, so a second call overwrites the pixels seen through an
  // earlier reference. Finish checking one paint before starting the next.
  TKQBitmap& Paint() {
    buffer.Allocate(f.view->ClientWidth(), f.view->ClientHeight(), kq24RGB);
    f.view->PaintTo(&buffer);
    return buffer;
  }
  FormWithMView f;
  TKQBitmap buffer;
};

TEST(MViewPainting, PicturesInTheirCells) {
  {
    SCOPED_TRACE("a small image is centred at its own size");
    Painted p;
    p.f.view->SetThumbnailOptionsEx({});
    // The temporary bitmap is destroyed at the end of this statement, so the later paint depends
    // on the viewer having its own pixels.
    p.f.view->AppendImage(Solid(20, 10, TRGB{0, 0, 255}).get());
    p.f.view->SetSelectedImageAlwaysVisible(false);
    p.f.view->DeSelect();
    TKQBitmap& b = p.Paint();
    const int32_t cx = 4, cy = 4;  // the first cell
    // Centring 20 x 10 in 100 x 100 leaves margins of 40 and 45, so the picture covers columns 40
    // to 59 and rows 45 to 54. The next two checks step one pixel outside it.
    EXPECT_EQ(PixelRGB(b, cx + 40, cy + 45), (TRGB{0, 0, 255}));
    EXPECT_EQ(PixelRGB(b, cx + 59, cy + 54), (TRGB{0, 0, 255}));
    EXPECT_EQ(PixelRGB(b, cx + 39, cy + 45), kCellRGB);
    EXPECT_EQ(PixelRGB(b, cx + 40, cy + 55), kCellRGB);
    EXPECT_EQ(PixelRGB(b, 1, 1), (TRGB{0xF0, 0xF0, 0xF0}));  // the view's background
  }
  {
    SCOPED_TRACE("clipping 100 fills the box and crops both sides equally");
    Painted p;
    p.f.view->SetThumbnailClipping(100);
    auto wide = Solid(200, 100, TRGB{0, 255, 0});
    // Recolours columns 0 to 49 and 150 to 199, leaving green exactly the 100 middle columns that
    // an equal crop of 50 per side keeps. An off-centre crop would let blue or red into the cell.
    for (int32_t y = 0; y < 100; ++y) {
      auto* row = static_cast<uint8_t*>(wide->GetScanline(y));
      for (int32_t x = 0; x < 50; ++x) row[3 * x] = 255, row[3 * x + 1] = 0;         // blue
      for (int32_t x = 150; x < 200; ++x) row[3 * x + 2] = 255, row[3 * x + 1] = 0;  // red
    }
    p.f.view->AppendImage(wide.get());
    p.f.view->DeSelect();
    TKQBitmap& b = p.Paint();
    EXPECT_EQ(PixelRGB(b, 4 + 2, 4 + 50), (TRGB{0, 255, 0}));
    EXPECT_EQ(PixelRGB(b, 4 + 97, 4 + 50), (TRGB{0, 255, 0}));
    EXPECT_EQ(PixelRGB(b, 4 + 50, 4 + 0), (TRGB{0, 255, 0}));
    EXPECT_EQ(PixelRGB(b, 4 + 50, 4 + 99), (TRGB{0, 255, 0}));
  }
  {
    SCOPED_TRACE("a reduced 1-bit image becomes kq24RGB; one not reduced keeps its format");
    Painted p;
    p.f.view->SetThumbnailOptionsEx({});
    // Only the 300-pixel image exceeds the 100-pixel cell and has to be reduced; the 40-pixel one
    // fits as it is.
    TKQBitmap big(300, 300, kq1g), small(40, 40, kq1g);
    big.Fill(1);
    small.Fill(1);
    p.f.view->AppendImage(&big);
    p.f.view->AppendImage(&small);
    p.Paint();
    TKQImageInfo* r0 = p.f.view->ImageInfo(0);
    TKQImageInfo* r1 = p.f.view->ImageInfo(1);
    ASSERT_TRUE(r0->cacheImage && r1->cacheImage);
    EXPECT_EQ(p.f.view->CacheList()->GetImageBitCount(r0->cacheImage), 24);
    EXPECT_EQ(p.f.view->CacheList()->GetImageBitCount(r1->cacheImage), 1);
    EXPECT_EQ(p.f.view->ImageOriginalWidth(0), 300);
  }
  {
    SCOPED_TRACE("the kqmsACD frame is sunken: $808080 left and top, $FFFFFF right and bottom");
    Painted p;
    p.f.view->SetStyle(kqmsACD);
    p.f.view->SetThumbnailOptionsEx({});
    p.f.view->AppendImage(Solid(40, 40, TRGB{0, 0, 0}).get());
    p.f.view->DeSelect();
    TKQBitmap& b = p.Paint();
    // A 40 x 40 picture starts 30 pixels into the cell and ends at offset 69. The frame lies on
    // its outermost pixels, and sampling 10 pixels along a side avoids the corners, where the two
    // colours meet.
    const int32_t x = 4 + 30, y = 4 + 30;
    EXPECT_EQ(PixelRGB(b, x, y + 10), (TRGB{0x80, 0x80, 0x80}));
    EXPECT_EQ(PixelRGB(b, x + 10, y), (TRGB{0x80, 0x80, 0x80}));
    EXPECT_EQ(PixelRGB(b, x + 39, y + 10), (TRGB{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(PixelRGB(b, x + 10, y + 39), (TRGB{0xFF, 0xFF, 0xFF}));
  }
}

TEST(MViewPainting, SelectionFrameAndDisabledColours) {
  Painted p;
  p.f.view->SetThumbnailOptionsEx({});
  p.f.view->AppendImage(Solid(20, 20, TRGB{}).get());
  p.f.view->AppendImage(Solid(20, 20, TRGB{}).get());
  p.f.view->SetSelectedImage(1);
  p.f.view->SetSelectionColor(0x000000FF);  // red
  TKQBitmap& b = p.Paint();
  // The frame is drawn just outside the cell: columns cx - 1 and cx + 100 are red, while cx - 2 is
  // already view background.
  const int32_t cx = 4 + 104, cy = 4;  // image 1, not focused: width 1
  EXPECT_EQ(PixelRGB(b, cx - 1, cy + 50), (TRGB{0, 0, 255}));
  EXPECT_EQ(PixelRGB(b, cx + 100, cy + 50), (TRGB{0, 0, 255}));
  EXPECT_EQ(PixelRGB(b, cx - 2, cy + 50), (TRGB{0xF0, 0xF0, 0xF0}));
  EXPECT_EQ(PixelRGB(b, 4 - 1, cy + 50), (TRGB{0xF0, 0xF0, 0xF0}));  // image 0 unselected
  p.f.view->SetEnabled(false);
  TKQBitmap& d = p.Paint();
  const TRGB light = KQColorToTRGB(cl3DLight), shadow = KQColorToTRGB(clBtnShadow);
  EXPECT_EQ(PixelRGB(d, cx + 2, cy + 2), light);
  EXPECT_EQ(PixelRGB(d, cx - 1, cy + 50), shadow);
}

TEST(MViewPainting, TheSecondPaintComesFromTheCache) {
  // Ten columns need 4 + 10 * 104 = 1044 pixels, so the view is large enough for one paint to
  // reach all 100 images.
  Painted p(1100, 1100);
  p.f.view->LockPaint();
  for (int i = 0; i < 100; ++i)
    p.f.view->AppendImage(Solid(300, 200, TRGB{uint8_t(i), 0, 0}).get());
  p.f.view->UnLockPaint();
  p.f.view->SetViewXY(0, 0);
  p.Paint();
  std::vector<TKQVirtualImageHandle> cached;
  for (int i = 0; i < 100; ++i) {
    ASSERT_NE(p.f.view->ImageInfo(i)->cacheImage, nullptr) << i;
    cached.push_back(p.f.view->ImageInfo(i)->cacheImage);
  }
  p.Paint();
  // A rebuilt thumbnail would show up as a different handle, and one added beside the old one as a
  // count above 100.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(p.f.view->ImageInfo(i)->cacheImage, cached[size_t(i)]);
  EXPECT_EQ(p.f.view->CacheList()->GetImageCount(), 100);
}

// Painting leaves the thumbnail and drops the full bitmap, yet the original width must still be
// reported as 300, not as the reduced width.
TEST(MViewPainting, FastThumbKeepsOnlyTheCachedThumbnail) {
  Painted p;
  p.f.view->SetStoreType(kqtFastThumb);
  p.f.view->AppendImage(Solid(300, 200, TRGB{1, 2, 3}).get());
  p.Paint();
  EXPECT_EQ(p.f.view->ImageInfo(0)->image, nullptr);
  EXPECT_NE(p.f.view->ImageInfo(0)->cacheImage, nullptr);
  EXPECT_EQ(p.f.view->ImageOriginalWidth(0), 300);  // from the cache now
}

// One row is visible; images far beyond it give their full pictures back
// when they can be read again, and keep them when not.
TEST(MViewPainting, FarImagesAreReleasedOnlyWhenReloadable) {
  // With a height of 110, the second row starts at 4 + 104 = 108 and shows two pixels, so it
  // counts as visible.
  Painted p(330, 110);
  p.f.view->SetScrollBars(ssNone);
  p.f.view->SetGridWidth(3);
  p.f.view->LockPaint();
  for (int i = 0; i < 60; ++i) {
    p.f.view->AppendImage(Solid(30, 30, TRGB{}).get());
    // The name alone makes an even image reloadable. The file need not exist, since the picture is
    // already in memory.
    if (i % 2 == 0) p.f.view->SetImageFileName(i, "/no/such/file" + std::to_string(i) + ".png");
  }
  p.f.view->UnLockPaint();
  p.f.view->SetViewXY(0, 0);
  p.f.view->DeSelect();
  p.Paint();  // rows 0 and 1 show (0..5); kept within 15 of them
  // The last visible image is 5, so 5 + 15 = 20 is the last one kept for its nearness. These three
  // have file names, so only distance protects them; 22 is the first reloadable image past the
  // limit.
  for (int i : {2, 10, 20}) EXPECT_NE(p.f.view->ImageInfo(i)->image, nullptr) << i;
  EXPECT_EQ(p.f.view->ImageInfo(22)->image, nullptr);  // has a file: released
  EXPECT_NE(p.f.view->ImageInfo(23)->image, nullptr);  // no source: kept
}

// The current image keeps its full picture far from the view: the viewer
// may have handed it out.
TEST(MViewPainting, TheCurrentImageIsNeverReleased) {
  Painted p(330, 110);
  p.f.view->SetScrollBars(ssNone);
  p.f.view->SetGridWidth(3);
  p.f.view->LockPaint();
  for (int i = 0; i < 40; ++i) {
    p.f.view->AppendImage(Solid(30, 30, TRGB{9, 9, 9}).get());
    p.f.view->SetImageFileName(i, "/no/such/file" + std::to_string(i) + ".png");
  }
  p.f.view->UnLockPaint();
  ASSERT_EQ(p.f.view->SelectedImage(), 39);
  // This pointer belongs to the viewer, so releasing the picture during the paint would leave the
  // caller with a dangling one.
  TKQBitmap* out = p.f.view->GetKQBitmap();
  ASSERT_NE(out, nullptr);
  p.f.view->SetViewXY(0, 0);
  p.Paint();
  EXPECT_NE(p.f.view->ImageInfo(39)->image, nullptr);
  // Image 38 is just as reloadable and about as far away, which shows that being current is what
  // saved 39.
  EXPECT_EQ(p.f.view->ImageInfo(38)->image, nullptr);
  EXPECT_EQ(PixelRGB(*p.f.view->GetKQBitmap(), 1, 1), (TRGB{9, 9, 9}));
}

TEST(MViewPainting, SynchronousLoadsCorruptedImagesAndAllDisplayed) {
  kqtest::TScratchDir dir("kq_mview_paint");
  const std::string junk = dir.Path("junk.png");
  std::ofstream(junk) << "garbage";
  Painted p;
  // Without pool threads the files are read within Paint, so the results can be checked as soon as
  // it returns.
  p.f.view->SetThreadPoolSize(0);
  int all = 0, progress = 0;
  p.f.view->OnAllDisplayed = [&](TObject*) { ++all; };
  p.f.view->OnDrawProgress = [&](TObject*, int32_t, int32_t) { ++progress; };
  p.Paint();  // empty: neither event
  EXPECT_EQ(all, 0);
  EXPECT_EQ(progress, 0);
  p.f.view->AppendImage();
  p.f.view->AppendImage();
  p.f.view->SetImageFileName(0, junk);
  p.f.view->SetImageFileName(1, junk);
  p.f.view->SetRemoveCorrupted(true);
  // This readable image starts at index 2 and is the one left after the two junk entries are
  // removed.
  p.f.view->AppendImage(Solid(10, 10, TRGB{}).get());
  p.Paint();
  EXPECT_EQ(p.f.view->ImageCount(), 1);  // both unreadable images went while painting
  EXPECT_EQ(p.f.view->JobsWaiting(), 0);
  EXPECT_EQ(all, 1);
  p.Paint();
  EXPECT_EQ(all, 1);  // once per completion
  // The handlers capture counters declared after p, which are destroyed before it. Clearing them
  // keeps the viewer's teardown from calling into dead variables.
  p.f.view->OnAllDisplayed = nullptr;
  p.f.view->OnDrawProgress = nullptr;
}

}  // namespace
