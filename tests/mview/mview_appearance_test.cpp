/*
 * Checks how a thumbnail viewer looks by driving its setters, painting it with PaintTo into a
 * 24-bit memory bitmap and probing single pixels. Where a setting leaves no direct trace in the
 * pixels, the tests look at the cached thumbnails in ImageInfo or at InvalidRegion instead. Cell
 * positions come from ImageX and ImageY less the scroll offsets, so a probe is given as an offset
 * into a cell. Colours come in two notations: TRGB lists blue, green, red, while a TColor number
 * carries red in its low byte, so TRGB{0, 0, 255} and 0x0000FF are both red. Tests that change
 * process-wide state (library start-up, annotation operations, preview makers, settings) put it
 * back at their end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include "core/color_helpers.h"
#include "core/dictionary.h"
#include "core/settings.h"
#include "io/annotations.h"
#include "io/params.h"
#include "library/library_startup.h"
#include "mview/mview_preview.h"
#include "mview/pictrel_mio.h"
#include "mview/preset_frames.h"
#include "mview_test_support.h"
#include "view/preview_viewers.h"

using mviewtest::FormWithMView;
using mviewtest::PixelRGB;
using mviewtest::Solid;

namespace {

// Reads one byte per pixel from the alpha channel's own scanline. The bitmap must have an alpha
// channel and x, y must lie inside it, as nothing is checked here.
uint8_t AlphaAt(TKQBitmap& b, int32_t x, int32_t y) {
  return static_cast<const uint8_t*>(b.AlphaChannel()->GetScanline(y))[x];
}

// The library start-up for one test.
struct Started {
  // Tying both calls to a scope means that a failed ASSERT, which returns early, still shuts the
  // library down.
  Started() { KQLibraryStartup(); }
  ~Started() { KQLibraryShutdown(); }
};

TEST(MViewPresetFrames, FourFramesFromStartUpToShutDown) {
  {
    // The inner block ends this start-up before the last check, which looks at the presets after
    // the shut-down.
    Started started;
    const std::vector<std::unique_ptr<TKQPresetImage>>& presets = KQPresetImages();
    ASSERT_EQ(presets.size(), 4u);
    // The expected openings, as left, top, right, bottom, with right and bottom exclusive.
    const TRect rects[] = {
        {18, 29, 140, 119}, {13, 1, 95, 98}, {30, 14, 147, 92}, {17, 17, 131, 131}};
    const int32_t sizes[][2] = {{162, 159}, {112, 100}, {163, 108}, {150, 150}};
    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(presets[i]->ThumbRect, rects[i]);
      EXPECT_EQ(presets[i]->FileFormat, 8);
      // Fatal, because the load below needs real data to read.
      ASSERT_GT(presets[i]->Size, 0);
      TKQBitmap frame;
      // The io object decodes into frame. It is declared after frame and so is destroyed before
      // it.
      std::unique_ptr<TPictrelIO> io = TPictrelIO::CreateFromBitmap(&frame);
      io->LoadFromBuffer(presets[i]->Data, presets[i]->Size, presets[i]->FileFormat);
      ASSERT_FALSE(io->Aborting());
      EXPECT_EQ(frame.Width(), sizes[i][0]);
      EXPECT_EQ(frame.Height(), sizes[i][1]);
      EXPECT_EQ(io->Params().Dpi(), 300);
      if (i == 2) {
        // Palette entry 0 is the transparent colour around the strip.
        ASSERT_TRUE(frame.HasAlphaChannel());
        EXPECT_EQ(AlphaAt(frame, 0, 0), 0);
        // The last pixel of the 163 x 108 picture, so the far corner is checked as well as the
        // origin.
        EXPECT_EQ(AlphaAt(frame, 162, 107), 0);
        // x = 20 lies left of the opening, which starts at 30, so this hits the frame itself,
        // which must be opaque.
        EXPECT_EQ(AlphaAt(frame, 20, 50), 255);
      }
    }
    // 131 - 17 = 114 both ways: a square opening, which the next test fills with a 114 x 114
    // picture.
    EXPECT_EQ(presets[3]->ThumbRect.Right - presets[3]->ThumbRect.Left, 114);
    EXPECT_EQ(presets[3]->ThumbRect.Bottom - presets[3]->ThumbRect.Top, 114);
  }
  // The presets go with the last shut-down. If something else in the process still holds a
  // start-up, they rightly stay, so nothing is checked then.
  if (KQLibraryStartupCount() == 0) EXPECT_TRUE(KQPresetImages().empty());
}

TEST(MViewPresetFrames, SetPresetThumbnailFrameTintsAndSizesTheCells) {
  Started started;
  FormWithMView f;
  TPictrelMView& v = *f.view;
  // The two indexes just outside 0..3. Both must leave the viewer as it was: no frame, cells 100
  // wide and the text shown.
  for (int32_t bad : {-1, 4}) {
    v.SetPresetThumbnailFrame(bad, clWhite, 0x0000FF);
    EXPECT_EQ(v.ThumbnailFrame(), nullptr) << bad;
    EXPECT_EQ(v.ThumbWidth(), 100) << bad;
    EXPECT_TRUE(v.ShowText()) << bad;
  }
  // The first colour tints the normal frame green, the second tints the selected one red. The cell
  // then takes the size of picture 3, 150 x 150, and the viewer drops its own text, filling and
  // selection border.
  v.SetPresetThumbnailFrame(3, 0x00FF00, 0x0000FF);
  ASSERT_NE(v.ThumbnailFrame(), nullptr);
  ASSERT_NE(v.ThumbnailFrameSelected(), nullptr);
  EXPECT_EQ(v.ThumbWidth(), 150);
  EXPECT_EQ(v.ThumbHeight(), 150);
  EXPECT_EQ(v.ThumbnailFrameRect(), (TRect{17, 17, 131, 131}));
  EXPECT_EQ(v.Style(), kqmsFlat);
  EXPECT_FALSE(v.ShowText());
  EXPECT_FALSE(v.FillThumbnail());
  EXPECT_EQ(v.SelectionWidth(), 0);
  // (5, 5) is white in the picture: pure red when selected, pure green otherwise.
  EXPECT_EQ(PixelRGB(*v.ThumbnailFrameSelected(), 5, 5), (TRGB{0, 0, 255}));
  EXPECT_EQ(PixelRGB(*v.ThumbnailFrame(), 5, 5), (TRGB{0, 255, 0}));
  // The opening's dark inside is darker still, and stays dark.
  const TRGB inner = PixelRGB(*v.ThumbnailFrame(), 60, 60);
  // The three channels together stay under 144, an average below 48 each.
  EXPECT_LT(inner.r + inner.g + inner.b, 3 * 0x30);

  // A painted cell: the frame, and the picture centred in the opening.
  v.SetBackground(0x00000000);
  // The picture has exactly the opening's size, so it is neither scaled nor surrounded by a gap.
  // It is blue, which neither tint is.
  v.AppendImage(Solid(114, 114, TRGB{255, 0, 0}).get());
  v.SetSelectedImageAlwaysVisible(false);
  // With a selection left, the cell would be painted with the red frame instead of the green one.
  v.DeSelect();
  TKQBitmap b(v.ClientWidth(), v.ClientHeight(), kq24RGB);
  v.PaintTo(&b);
  const int32_t cx = v.ImageX(0) - v.ViewX(), cy = v.ImageY(0) - v.ViewY();
  EXPECT_EQ(PixelRGB(b, cx + 5, cy + 5), (TRGB{0, 255, 0}));
  // The opening spans 17 up to but not including 131, so 17 and 130 are the first and last picture
  // pixels on the diagonal and 131 is already the frame.
  EXPECT_EQ(PixelRGB(b, cx + 17, cy + 17), (TRGB{255, 0, 0}));
  EXPECT_EQ(PixelRGB(b, cx + 130, cy + 130), (TRGB{255, 0, 0}));
  EXPECT_NE(PixelRGB(b, cx + 131, cy + 131), (TRGB{255, 0, 0}));
  // The same cell must change to the other frame just by being selected.
  v.SetSelectedImage(0);
  v.PaintTo(&b);
  EXPECT_EQ(PixelRGB(b, cx + 5, cy + 5), (TRGB{0, 0, 255}));
}

// The blocks share one viewer and run in order: they build on the three images appended here and
// on the settings that earlier blocks leave behind, so moving a block can break later ones.
TEST(MViewAppearance, SettingsAndTheirSideEffects) {
  FormWithMView f;
  TPictrelMView& v = *f.view;
  // Painting is what builds the cached thumbnails, so this is called for that effect and its
  // bitmap is thrown away.
  auto paintAll = [&] {
    TKQBitmap b(v.ClientWidth(), v.ClientHeight(), kq24RGB);
    v.PaintTo(&b);
  };
  f.Append(3, 300, 200);
  paintAll();
  // Fatal, since the checks that a thumbnail was dropped mean nothing if there was none.
  ASSERT_NE(v.ImageInfo(1)->cacheImage, nullptr);
  {
    SCOPED_TRACE("the same Style keeps the cached thumbnails; another drops them");
    v.SetStyle(v.Style());
    EXPECT_NE(v.ImageInfo(1)->cacheImage, nullptr);
    v.SetStyle(kqmsFlat);
    EXPECT_EQ(v.ImageInfo(1)->cacheImage, nullptr);
  }
  {
    SCOPED_TRACE("caching off turns kqtFastThumb into kqtThumb");
    v.SetStoreType(kqtFastThumb);
    v.SetEnableImageCaching(false);
    EXPECT_EQ(v.StoreType(), kqtThumb);
    // Caching goes back on because later blocks expect painting to fill cacheImage again.
    v.SetEnableImageCaching(true);
    v.SetStoreType(kqtNormal);
  }
  {
    SCOPED_TRACE("paint lock counts; only the last unlock repaints");
    // Empties the invalid region first, so that whatever is found in it later comes from the
    // unlocking.
    v.ValidateRect(v.ClientRect());
    v.LockPaint();
    v.LockPaint();
    // The unlock answers the locks still held: two locks give 1, then 0.
    EXPECT_EQ(v.UnLockPaint(), 1);
    EXPECT_TRUE(v.InvalidRegion().Empty());
    EXPECT_EQ(v.UnLockPaint(), 0);
    EXPECT_FALSE(v.InvalidRegion().Empty());
    // An unlock without a lock stays at 0. A count that went negative would swallow the next
    // LockPaint.
    EXPECT_EQ(v.UnLockPaint(), 0);
    EXPECT_EQ(v.NPUnLockPaint(), 0);
    // Updates have a lock count of their own, which also stops at 0.
    v.LockUpdate();
    EXPECT_EQ(v.LockUpdateCount(), 1);
    EXPECT_EQ(v.UnLockUpdateEx(), 0);
    EXPECT_EQ(v.UnLockUpdate(), 0);
  }
  {
    SCOPED_TRACE("EnableResamplingOnMinor is the option kqtxStretchSmallImages");
    v.SetEnableResamplingOnMinor(false);
    EXPECT_FALSE(v.ThumbnailOptionsEx().Contains(kqtxStretchSmallImages));
    v.SetEnableResamplingOnMinor(true);
    EXPECT_TRUE(v.ThumbnailOptionsEx().Contains(kqtxStretchSmallImages));
  }
  {
    SCOPED_TRACE("ReloadImage drops only a picture that can be read again");
    // The change of style above dropped the thumbnails, so they are built again before the test of
    // which ones survive.
    paintAll();
    // A file name is enough to count as readable again. The file need not exist: the picture is
    // dropped without trying it.
    v.SetImageFileName(2, "/no/such/picture.png");
    // Keeps the selection away from images 1 and 2, the ones about to be reloaded.
    v.SetSelectedImage(0);
    v.ReloadImage(1);  // no file, no identifier request
    EXPECT_NE(v.ImageInfo(1)->image, nullptr);
    EXPECT_NE(v.ImageInfo(1)->cacheImage, nullptr);
    v.ReloadImage(2);
    EXPECT_EQ(v.ImageInfo(2)->image, nullptr);
    EXPECT_EQ(v.ImageInfo(2)->cacheImage, nullptr);
    v.ReloadImage(7);  // outside: nothing
  }
  {
    SCOPED_TRACE("UpdateImage redraws only that cell");
    paintAll();
    ASSERT_NE(v.ImageInfo(1)->cacheImage, nullptr);
    // Clears what the painting and earlier calls left, so that the region afterwards shows
    // UpdateImage's work.
    v.ValidateRect(v.ClientRect());
    v.UpdateImage(1);
    EXPECT_EQ(v.ImageInfo(1)->cacheImage, nullptr);
    const int32_t x = v.ImageX(1) - v.ViewX(), y = v.ImageY(1) - v.ViewY();
    // One pixel inside the corner of cell 1 must be due for redrawing, while the same spot in cell
    // 0 must not.
    EXPECT_TRUE(v.InvalidRegion().Contains(x + 1, y + 1));
    EXPECT_FALSE(
        v.InvalidRegion().Contains(v.ImageX(0) - v.ViewX() + 1, v.ImageY(0) - v.ViewY() + 1));
    // With three images, -1 and 3 are the nearest indexes outside; both calls must simply return.
    v.UpdateImage(-1);
    v.UpdateImage(3);
  }
  {
    SCOPED_TRACE("changing ImageCacheUseDisk empties the viewer");
    // Setting the value it already has must keep the three images. The opposite value then clears
    // the list, the image store and the selection.
    v.SetImageCacheUseDisk(v.ImageCacheUseDisk());
    EXPECT_EQ(v.ImageCount(), 3);
    v.SetImageCacheUseDisk(!v.ImageCacheUseDisk());
    EXPECT_EQ(v.ImageCount(), 0);
    EXPECT_EQ(v.ImageList()->GetImageCount(), 0);
    EXPECT_EQ(v.SelectedImage(), -1);
    // The emptied viewer must still take images and build thumbnails with the changed cache
    // setting.
    f.Append(2);
    paintAll();
    EXPECT_NE(v.ImageInfo(1)->cacheImage, nullptr);
  }
  {
    SCOPED_TRACE("modern styling");
    v.SetThumbnailSize(120, 90);
    // Sizes of 0 mean that the current 120 x 90 is kept.
    v.SetModernStyling(true, 0, 0);
    EXPECT_EQ(v.GridWidth(), -1);
    EXPECT_EQ(v.ThumbWidth(), 120);
    EXPECT_EQ(v.ThumbHeight(), 90);
    EXPECT_TRUE(v.ModernStyling());
    EXPECT_EQ(v.Style(), kqmsFlat);
    EXPECT_TRUE(v.SoftShadow().Enabled);
    EXPECT_EQ(v.SelectionColor(), TColor(0xCEA27D));
    EXPECT_EQ(v.ThumbnailDisplayFilter(), rfFastLinear);
    // Sizes other than 0 are applied even when the styling is being turned off.
    v.SetModernStyling(false, 140, 110);
    EXPECT_EQ(v.ThumbWidth(), 140);
    EXPECT_EQ(v.ThumbHeight(), 110);
  }
  EXPECT_EQ(v.PictrelVersion(), "6.0.1");
}

TEST(MViewAppearance, SoftShadowGrowsTheThumbnailAndMarksTheImage) {
  FormWithMView f;
  TPictrelMView& v = *f.view;
  v.SetStyle(kqmsFlat);
  v.SetThumbnailsBackground(clWhite);
  v.SetBackground(clWhite);
  v.SoftShadow().Enabled = true;  // radius 3, offsets 3: margin 6 + 15 = 21
  v.AppendImage(Solid(200, 100, TRGB{0, 0, 255}).get());
  v.SetSelectedImageAlwaysVisible(false);
  v.DeSelect();
  TKQBitmap b(v.ClientWidth(), v.ClientHeight(), kq24RGB);
  v.PaintTo(&b);
  const TKQImageInfo& r = *v.ImageInfo(0);
  // The image is fitted into the box less the margin (79 x 79), then the
  // margin is added around it.
  ASSERT_NE(r.cacheImage, nullptr);
  EXPECT_EQ(v.CacheList()->GetImageWidth(r.cacheImage), 79 + 21);
  const int32_t dh = v.CacheList()->GetImageHeight(r.cacheImage) - 21;
  // A 200 x 100 picture fitted to a width of 79 is 39.5 high, so rounding either way is accepted.
  EXPECT_NEAR(dh, 40, 1);
  // The picture starts at 10, half the margin of 21 rounded down. With 79 columns and the extra 1,
  // the right edge is 90.
  EXPECT_EQ(r.internalrect, (TRect{10, 10, 10 + 79 + 1, 10 + dh + 1}));
  // Below and right of the picture lies the shadow, darker than the cell.
  const int32_t cx = v.ImageX(0) - v.ViewX(), cy = v.ImageY(0) - v.ViewY();
  const int32_t x = cx + r.internalrect.Left;
  // The thumbnail, dh + 21 high, is centred in a cell 100 high. For dh = 40 that leaves (100 - 61)
  // / 2 = 19 above it, and the picture itself begins 10 further down, at cy + 29.
  const int32_t y = cy + (100 - dh - 21) / 2 + r.internalrect.Top;
  EXPECT_EQ(PixelRGB(b, x + 40, y + dh / 2), (TRGB{0, 0, 255}));
  // Eight pixels above the picture the cell is still pure white: the shadow falls the other way.
  EXPECT_EQ(PixelRGB(b, x + 40, y - 8), (TRGB{255, 255, 255}));
  const TRGB shade = PixelRGB(b, x + 40, y + dh + 3);
  // Clearly below the cell's 255, so a pixel left unshaded fails.
  EXPECT_LT(shade.r, 250);
}

TEST(MViewAppearance, BackgroundStylePaintsBehindTheCells) {
  FormWithMView f(100, 60);
  TPictrelMView& v = *f.view;
  EXPECT_EQ(v.BackgroundStyle(), kqbsSolid);
  v.SetBackground(clWhite);
  // Squares of 12 pixels: column 12 starts the second square and column 24 the third, so the
  // colours alternate. (12, 12) is one square right and one down and so matches (0, 0).
  v.SetChessboardStyle(12, bsSolid);
  TKQBitmap b(v.ClientWidth(), v.ClientHeight(), kq24RGB);
  const TRGB white{255, 255, 255}, black{0, 0, 0};
  struct Case {
    TKQBackgroundStyle style;
    TRGB at0, at12, at24;  // (0, 0), (12, 0), (24, 0)
  } cases[] = {{kqbsChessboard, white, black, white}, {kqbsSolid, white, white, white}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    v.SetBackgroundStyle(c.style);
    EXPECT_EQ(v.BackgroundStyle(), c.style);
    v.PaintTo(&b);
    EXPECT_EQ(PixelRGB(b, 0, 0), c.at0);
    EXPECT_EQ(PixelRGB(b, 12, 0), c.at12);
    EXPECT_EQ(PixelRGB(b, 24, 0), c.at24);
    EXPECT_EQ(PixelRGB(b, 12, 12), c.at0);
    // Painting must leave the caller's bitmap in memory.
    EXPECT_EQ(b.Location(), kqMemory);
  }
}

// Compares channel by channel, for gradients, whose first and last rows need not hit the end
// colours exactly. The bytes are widened to int before subtracting, so a negative difference is
// handled.
bool Near(TRGB a, TRGB b, int tol = 8) {
  return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

TEST(MViewAppearance, SettersRepaintTheView) {
  FormWithMView f(100, 60);
  TPictrelMView& v = *f.view;
  // The starting values are pinned down first, so the setters that pass a plain value are known to
  // bring a real change.
  EXPECT_EQ(v.GradientEndColor(), TColor(0xFF0000));
  EXPECT_EQ(v.ThumbnailsBackgroundStyle(), kqbsSolid);
  EXPECT_EQ(v.WallPaperStyle(), kqwoNormal);
  EXPECT_TRUE(v.WallPaper()->Empty());
  EXPECT_FALSE(v.AnnotationsVisible());
  EXPECT_EQ(v.SideGap(), 0);
  // Stays empty: assigning even an empty wallpaper must ask for a repaint. The setters capture it
  // by reference, so it has to outlive them.
  TPicture picture;
  const std::pair<const char*, std::function<void()>> setters[] = {
      {"SideGap", [&] { v.SetSideGap(4); }},
      {"ThumbnailsBackgroundStyle", [&] { v.SetThumbnailsBackgroundStyle(kqbsChessboard); }},
      {"GradientEndColor", [&] { v.SetGradientEndColor(0x00FF00); }},
      {"WallPaper", [&] { v.SetWallPaper(&picture); }},
      {"WallPaperStyle", [&] { v.SetWallPaperStyle(kqwoTile); }},
      {"AnnotationsVisible", [&] { v.SetAnnotationsVisible(true); }},
  };
  for (const auto& [name, set] : setters) {
    SCOPED_TRACE(name);
    // Without this, the region left by the previous setter would let a setter that repaints
    // nothing pass.
    v.ValidateRect(v.ClientRect());
    set();
    EXPECT_FALSE(v.InvalidRegion().Empty());
  }
  EXPECT_EQ(v.SideGap(), 4);
  EXPECT_EQ(v.ThumbnailsBackgroundStyle(), kqbsChessboard);
  EXPECT_EQ(v.GradientEndColor(), TColor(0x00FF00));
  EXPECT_EQ(v.WallPaperStyle(), kqwoTile);
  EXPECT_TRUE(v.AnnotationsVisible());
}

TEST(MViewAppearance, GradientEndColorAndCellBackgroundStyle) {
  FormWithMView f(200, 150);
  TPictrelMView& v = *f.view;
  TKQBitmap b(v.ClientWidth(), v.ClientHeight(), kq24RGB);
  const TRGB white{255, 255, 255}, black{0, 0, 0}, green{0, 255, 0}, grey{128, 128, 128};
  {
    SCOPED_TRACE("behind the cells the gradient runs from Background to GradientEndColor");
    v.SetBackground(clWhite);
    v.SetBackgroundStyle(kqbsGradient);
    v.SetGradientEndColor(0x00FF00);
    v.PaintTo(&b);
    EXPECT_TRUE(Near(PixelRGB(b, 100, 0), white));
    EXPECT_TRUE(Near(PixelRGB(b, 100, b.Height() - 1), green));
    // Halfway down the colour is still a mix, which rules out a plain green fill with a white
    // first row.
    EXPECT_FALSE(Near(PixelRGB(b, 100, b.Height() / 2), green));
  }
  // One cell without a picture, so only its background shows.
  v.SetBackgroundStyle(kqbsSolid);
  // Grey is used neither by the cell's styles nor by the gradient's ends, so a grey pixel means
  // that the cell painted nothing there.
  v.SetBackground(0x808080);
  v.SetStyle(kqmsFlat);
  v.SetShowText(false);
  v.SetThumbnailOptionsEx({});
  v.SetThumbnailsBackground(clWhite);
  // Squares of 4 pixels put cx + 4 in the second, black square. The bottom probe, for a cell 100
  // high, is in row 99, the square with index 24 of the first column, which is even and therefore
  // white.
  v.SetChessboardStyle(4, bsSolid);
  v.AppendImage();
  v.SetSelectedImageAlwaysVisible(false);
  v.DeSelect();
  const int32_t cx = v.ImageX(0) - v.ViewX(), cy = v.ImageY(0) - v.ViewY();
  const int32_t W = v.ThumbWidth(), H = v.ThumbHeight();
  struct Case {
    TKQBackgroundStyle style;
    TRGB topLeft, nextSquare, bottom;  // (cx, cy), (cx + 4, cy), (cx + 2, cy + H - 1)
  } cases[] = {{kqbsSolid, white, white, white},
               {kqbsChessboard, white, black, white},
               {kqbsGradient, white, white, green}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    v.SetThumbnailsBackgroundStyle(c.style);
    v.PaintTo(&b);
    EXPECT_TRUE(Near(PixelRGB(b, cx, cy), c.topLeft));
    EXPECT_TRUE(Near(PixelRGB(b, cx + 4, cy), c.nextSquare));
    EXPECT_TRUE(Near(PixelRGB(b, cx + 2, cy + H - 1), c.bottom));
    // Outside the cell the viewer's own background stays.
    EXPECT_EQ(PixelRGB(b, cx + W + 2, cy + H / 2), grey);
  }
  {
    SCOPED_TRACE("FillThumbnail off leaves the cell unpainted");
    v.SetFillThumbnail(false);
    v.PaintTo(&b);
    // In each of the styles above this pixel was white or black, so grey shows that neither style
    // nor cell colour was drawn.
    EXPECT_EQ(PixelRGB(b, cx + 4, cy), grey);
  }
}

// In a styled cell the style stays behind the picture; the bands around it
// take the plain cell colour. Texts are backed as TextBackgroundStyle says.
TEST(MViewAppearance, StyledCellsAndTextBacking) {
  FormWithMView f(200, 150);
  TPictrelMView& v = *f.view;
  TKQBitmap b(v.ClientWidth(), v.ClientHeight(), kq24RGB);
  v.SetStyle(kqmsFlat);
  v.SetThumbnailOptionsEx({});  // a small picture keeps its size
  v.SetThumbnailsBackground(clWhite);
  v.SetGradientEndColor(0x00FF00);
  v.SetThumbnailsBackgroundStyle(kqbsGradient);
  const TRGB white{255, 255, 255}, red{0, 0, 255};  // blue, green, red
  v.AppendImage(Solid(20, 10, red).get());
  v.SetSelectedImageAlwaysVisible(false);
  v.DeSelect();
  const int32_t cx = v.ImageX(0) - v.ViewX(), cy = v.ImageY(0) - v.ViewY();
  const int32_t W = v.ThumbWidth(), H = v.ThumbHeight();
  v.PaintTo(&b);
  // The 20 x 10 picture keeps its size and sits in the middle of the cell.
  EXPECT_EQ(PixelRGB(b, cx + W / 2, cy + H / 2), red);
  // The probes lie left below, right of and under the picture. On the bottom rows a gradient
  // showing through would be green, so white proves that the bands cover it.
  for (auto [x, y] : {std::pair{cx + 2, cy + H - 1}, std::pair{cx + W - 2, cy + H / 2},
                      std::pair{cx + W / 2, cy + H - 2}})
    EXPECT_EQ(PixelRGB(b, x, y), white) << x << "," << y;

  // The text's band, below the picture: red only where the text is backed.
  auto redInBand = [&] {
    // Counts exact red in the lowest 20 rows of the cell. It reads b by reference, so each call
    // judges the latest painting. The picture is red too but lies higher up.
    int n = 0;
    for (int32_t y = cy + H - 20; y < cy + H; ++y)
      for (int32_t x = cx; x < cx + W; ++x) n += PixelRGB(b, x, y) == red;
    return n;
  };
  v.SetImageBottomText(0, "Text");
  EXPECT_EQ(v.TextBackgroundStyle(), bsClear);
  EXPECT_EQ(v.TextBackgroundColor(), clBtnFace);
  // The colour by itself must change nothing: while the style is bsClear, the text is drawn
  // without backing.
  v.SetTextBackgroundColor(0x0000FF);
  v.PaintTo(&b);
  EXPECT_EQ(redInBand(), 0);
  // The names with and without Default reach the same settings: what is set through one is read
  // through the other.
  v.SetDefaultTextBackgroundStyle(bsSolid);
  EXPECT_EQ(v.TextBackgroundStyle(), bsSolid);
  EXPECT_EQ(v.DefaultTextBackgroundColor(), TColor(0x0000FF));
  v.PaintTo(&b);
  EXPECT_GT(redInBand(), 20);
  EXPECT_EQ(v.DefaultBottomTextFont(), v.BottomTextFont());
}

// A w x h 24-bit picture, red with a blue top-left pixel.
std::unique_ptr<TPicture> MarkedPicture(int32_t w, int32_t h) {
  // A width or height of 0 skips the loops and gives a picture without pixels, which the wallpaper
  // test uses for its empty cases.
  TBitmap bmp;
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(w, h);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = bmp.ScanLine(y);
    for (int32_t x = 0; x < w; ++x) {
      const bool mark = x == 0 && y == 0;
      // Rows of a 24-bit bitmap hold blue, green, red, so the mark sets the first byte and the
      // other pixels set the third.
      row[3 * x] = mark ? 255 : 0;
      row[3 * x + 1] = 0;
      row[3 * x + 2] = mark ? 0 : 255;
    }
  }
  auto picture = std::make_unique<TPicture>();
  picture->SetBitmap(&bmp);
  return picture;
}

// The view is 100 x 60, ten times the 10 x 6 picture each way. Stretched, the blue pixel covers
// 0..9 in both directions, so (5, 5) is blue and (15, 15) red. Tiled, blue returns at multiples of
// 10 and 6, as at (80, 36), and (11, 7) is pixel (1, 1) of a tile.
TEST(MViewAppearance, WallPaperStyles) {
  FormWithMView f(100, 60);
  TPictrelMView& v = *f.view;
  v.SetBackground(clWhite);
  TKQBitmap b(v.ClientWidth(), v.ClientHeight(), kq24RGB);
  const TRGB W{255, 255, 255}, R{0, 0, 255}, B{255, 0, 0};
  struct Probe {
    int32_t x, y;  // negative: from the right or bottom edge
    TRGB c;
  };
  struct Case {
    const char* name;
    int32_t w, h;  // the picture's size
    TKQWallPaperStyle style;
    std::vector<Probe> probes;
  } cases[] = {
      {"normal: once at the origin",
       10,
       6,
       kqwoNormal,
       {{0, 0, B}, {1, 1, R}, {9, 5, R}, {10, 0, W}, {0, 6, W}, {10, 6, W}, {-1, -1, W}}},
      {"stretch: over the client rectangle",
       10,
       6,
       kqwoStretch,
       {{0, 0, B}, {5, 5, B}, {15, 15, R}, {40, 30, R}, {-1, -1, R}}},
      {"tile: rows of the picture's height",
       10,
       6,
       kqwoTile,
       {{0, 0, B}, {10, 0, B}, {0, 6, B}, {80, 36, B}, {11, 7, R}, {-1, -1, R}}},
      {"tile of a picture larger than the view", 150, 80, kqwoTile, {{0, 0, B}, {-1, -1, R}}},
      {"an empty picture draws nothing", 0, 0, kqwoTile, {{0, 0, W}, {-1, -1, W}}},
      {"a picture without height draws nothing", 10, 0, kqwoTile, {{0, 0, W}, {-1, -1, W}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    v.SetWallPaperStyle(c.style);
    // The picture is destroyed at the end of this statement, before the painting.
    v.SetWallPaper(MarkedPicture(c.w, c.h).get());
    v.PaintTo(&b);
    for (const Probe& p : c.probes) {
      // In a bitmap 100 wide, x = -1 becomes column 99, the last one.
      const int32_t x = p.x < 0 ? b.Width() + p.x : p.x, y = p.y < 0 ? b.Height() + p.y : p.y;
      EXPECT_EQ(PixelRGB(b, x, y), p.c) << x << "," << y;
    }
  }
  {
    SCOPED_TRACE("a null picture empties the wallpaper; the viewer keeps its own copy");
    auto picture = MarkedPicture(10, 6);
    v.SetWallPaperStyle(kqwoNormal);
    v.SetWallPaper(picture.get());
    picture.reset();
    v.PaintTo(&b);
    EXPECT_EQ(PixelRGB(b, 0, 0), B);
    v.SetWallPaper(nullptr);
    EXPECT_TRUE(v.WallPaper()->Empty());
    v.PaintTo(&b);
    EXPECT_EQ(PixelRGB(b, 0, 0), W);
  }
}

TEST(MViewAppearance, SideGapNarrowsThePictureBox) {
  FormWithMView f;
  TPictrelMView& v = *f.view;
  v.SetStyle(kqmsFlat);
  // The gap is taken on both sides: a cell 100 wide leaves 100 - 40 = 60 for the picture, and the
  // 2:1 picture is then 30 high.
  v.SetSideGap(20);
  v.AppendImage(Solid(200, 100, TRGB{0, 0, 255}).get());
  TKQBitmap b(v.ClientWidth(), v.ClientHeight(), kq24RGB);
  v.PaintTo(&b);
  const TKQImageInfo& r = *v.ImageInfo(0);
  ASSERT_NE(r.cacheImage, nullptr);
  EXPECT_EQ(v.CacheList()->GetImageWidth(r.cacheImage), v.ThumbWidth() - 40);
  EXPECT_NEAR(v.CacheList()->GetImageHeight(r.cacheImage), (v.ThumbWidth() - 40) / 2, 1);
}

// A stand-in for the vector unit: "drawing" an annotation paints the whole
// target green.
const TKQAnnotLayerOps kGreenAnnotOps{nullptr, nullptr, nullptr, nullptr,
                                      [](const std::function<void(TObject*)>&, TKQBitmap* Target,
                                         bool) { Target->Fill(static_cast<double>(0x00FF00)); }};
// One whose drawing fails.
const TKQAnnotLayerOps kFailingAnnotOps{
    nullptr, nullptr, nullptr, nullptr,
    [](const std::function<void(TObject*)>&, TKQBitmap*, bool) { throw EInvalidCast(); }};

TEST(MViewAppearance, AnnotationsVisibleDrawsTheImagesAnnotation) {
  // The operations are shared by the whole process, so the ones found here are put back at the end
  // for later tests.
  const TKQAnnotLayerOps* const savedOps = KQAnnotLayerOps();
  FormWithMView f;
  TPictrelMView& v = *f.view;
  v.SetStyle(kqmsFlat);
  v.SetSelectedImageAlwaysVisible(false);
  const TRGB red{0, 0, 255}, green{0, 255, 0};
  const int32_t idx = v.AppendImage(Solid(60, 60, red).get());
  v.DeSelect();
  // One reference serves all the cases, so the image must stay in the list while they run.
  TIOParamsVals& params = *v.MIO()->Params(idx);
  // The centre turns green only if all conditions meet: annotations visible, annotation data
  // present, operations installed that do not throw, and the full picture stored. Each later row
  // breaks one of them, and the picture must still be painted plainly.
  struct Case {
    const char* name;
    bool visible, annotated;
    const TKQAnnotLayerOps* ops;
    TKQStoreType store;
    TRGB centre;
  } cases[] = {
      {"shown", true, true, &kGreenAnnotOps, kqtNormal, green},
      {"hidden", false, true, &kGreenAnnotOps, kqtNormal, red},
      {"no annotation", true, false, &kGreenAnnotOps, kqtNormal, red},
      {"no vector unit", true, true, nullptr, kqtNormal, red},
      {"drawing fails", true, true, &kFailingAnnotOps, kqtNormal, red},
      {"thumbnails only", true, true, &kGreenAnnotOps, kqtThumb, red},
  };
  TKQBitmap b(v.ClientWidth(), v.ClientHeight(), kq24RGB);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KQSetAnnotLayerOps(c.ops);
    // The bytes have no meaning: the replacement operations do not read them. What counts is that
    // the data is not empty.
    params.PictrelAnnot().SetData(c.annotated ? std::vector<uint8_t>{1, 2, 3}
                                              : std::vector<uint8_t>{});
    v.SetAnnotationsVisible(c.visible);
    v.SetStoreType(c.store);
    // A thumbnail kept from the previous case would show that case's result.
    v.ClearThumbnailCaches();
    // If the image holds no picture by now, it gets one again, or the centre would have no red to
    // show.
    if (!v.ImageInfo(idx)->image) v.SetKQBitmap(idx, Solid(60, 60, red).get());
    v.PaintTo(&b);
    const int32_t x = v.ImageX(idx) - v.ViewX() + v.ThumbWidth() / 2;
    const int32_t y = v.ImageY(idx) - v.ViewY() + v.ThumbHeight() / 2;
    EXPECT_EQ(PixelRGB(b, x, y), c.centre);
  }
  {
    SCOPED_TRACE("the stored image keeps its own pixels");
    KQSetAnnotLayerOps(&kGreenAnnotOps);
    // The last case left the viewer storing thumbnails, so the full-size store is chosen again.
    v.SetStoreType(kqtNormal);
    v.SetAnnotationsVisible(true);
    params.PictrelAnnot().SetData({1, 2, 3});
    v.PaintTo(&b);
    TKQBitmap* stored = v.ImageList()->GetBitmap(v.ImageInfo(idx)->image);
    ASSERT_NE(stored, nullptr);
    // The painting above had the green operations active, so red here means that they drew on a
    // copy and not on the stored picture.
    EXPECT_EQ(PixelRGB(*stored, 30, 30), red);
    v.ImageList()->ReleaseBitmap(stored, false);
  }
  KQSetAnnotLayerOps(savedOps);
}

// The open dialog's frame viewer is made by the maker this folder installs.
TEST(MViewPreview, FrameViewerScrollsSelectsAndTakesTheSettingsBackground) {
  // Saved before the installation, which replaces this entry.
  const auto savedMaker = KQPreviewViewerMakers().MakeFrames;
  const TKQBackgroundStyle savedStyle = GlobalSettings().PreviewImageBackgroundStyle();
  KQInstallFramePreviewMaker();
  // Trying both styles makes sure that at least one differs from whatever the viewer or the
  // settings start with.
  for (TKQBackgroundStyle style : {kqbsChessboard, kqbsSolid}) {
    SCOPED_TRACE(style);
    GlobalSettings().SetPreviewImageBackgroundStyle(style);
    // The viewer takes the background style while it is being made, so the setting has to be in
    // place before this call.
    std::unique_ptr<TKQFramePreview> preview = KQPreviewViewerMakers().MakeFrames(nullptr);
    // View() is cast to the concrete viewer; the result is null if the maker built another kind,
    // and the next line stops there.
    auto* view = dynamic_cast<TPictrelMView*>(preview->View());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->MouseInteract(), (TKQMMouseInteract{mmiScroll, mmiSelect}));
    EXPECT_EQ(view->KeyInteract(), (TKQMKeyInteract{mkiMoveSelected}));
    EXPECT_EQ(view->BackgroundStyle(), style);
  }
  GlobalSettings().SetPreviewImageBackgroundStyle(savedStyle);
  KQPreviewViewerMakers().MakeFrames = savedMaker;
}

}  // namespace
