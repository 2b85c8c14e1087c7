// Crops, automatic crops, canvas size, tiles and rotate-and-crop through
// the processing component.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "convert/flip_crop.h"
#include "core/mask.h"
#include "fake_proc_view.h"
#include "proc/pictrel_proc.h"

namespace {

// Pixel (x, y) holds (x, y, 7): easy to tell where it came from.
void Coordinates(TKQBitmap& b) {
  // TRGB lists blue, green, red, so x ends up in red and y in green. Both are cut to a byte, so
  // positions stay distinct up to 256 pixels a side.
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x)
      b.SetPixels(x, y, TRGB{7, static_cast<uint8_t>(y), static_cast<uint8_t>(x)});
}

// Pairs a component with a count of its finished jobs. The component works on the caller's bitmap,
// which must therefore outlive it, and the handler captures this, so a Proc must stay where it was
// built.
struct Proc {
  explicit Proc(TKQBitmap& b) : proc(TPictrelProc::CreateFromBitmap(&b)) {
    proc->SetAutoUndo(true);
    proc->SetUndoLimit(10);
    proc->OnFinishWork = [this](TObject*) { ++finished; };
  }
  std::unique_ptr<TPictrelProc> proc;
  int finished = 0;
};

}  // namespace

// ---------------------------------------------------------------- crop

TEST(Crop, RectanglesAndWhatTheyKeep) {
  struct Case {
    int32_t x1, y1, x2, y2;
    int32_t w, h;  // size after the crop
    int undo;      // undo entries saved
    TRGB topLeft;  // pixel (0, 0) after the crop
  };
  const TRGB bg{0, 255, 255};  // clYellow as TRGB (blue, green, red)
  // Both corners belong to the rectangle: from -2 to 3 is 3 + 2 + 1 = 6 columns, and from -1 to 3
  // is 5 rows.
  const Case cases[] = {
      {0, 0, 9, 9, 10, 10, 0, TRGB{7, 0, 0}},  // the whole image: nothing
      {5, 5, 4, 9, 10, 10, 0, TRGB{7, 0, 0}},  // inverted: nothing
      {2, 3, 5, 4, 4, 2, 1, TRGB{7, 3, 2}},    // inside
      {-2, -1, 3, 3, 6, 5, 1, bg},             // reaching out: background
      {8, 8, 12, 11, 5, 4, 1, TRGB{7, 8, 8}},  // past the far corner
  };
  for (const Case& c : cases) {
    TKQBitmap b(10, 10, kq24RGB);
    Coordinates(b);
    Proc p(b);
    p.proc->SetBackground(clYellow);
    p.proc->Crop(TRect{c.x1, c.y1, c.x2, c.y2});
    EXPECT_EQ(b.Width(), c.w) << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2;
    EXPECT_EQ(b.Height(), c.h);
    EXPECT_EQ(p.proc->UndoCount(), c.undo);
    // A crop that changes nothing neither saves an undo entry nor reports finished work, so one
    // expected number serves both checks.
    EXPECT_EQ(p.finished, c.undo);
    const TRGB t = b.Pixels(0, 0);
    EXPECT_EQ(t.r, c.topLeft.r);
    EXPECT_EQ(t.g, c.topLeft.g);
    EXPECT_EQ(t.b, c.topLeft.b);
  }
}

TEST(Crop, OutsideTheImageIsBackgroundInEveryCorner) {
  TKQBitmap b(4, 4, kq24RGB);
  b.Fill(0x102030);
  Proc p(b);
  p.proc->SetBackground(clRed);
  // The frame grows by three pixels on every side, so the old picture sits at 3 to 6 on both axes.
  p.proc->Crop(-3, -3, 6, 6);
  ASSERT_EQ(b.Width(), 10);
  // Besides the corners, (2, 5) and (7, 4) lie directly beside the kept picture and catch an
  // offset that is wrong by one.
  for (auto [x, y] : {std::pair{0, 0}, {9, 0}, {0, 9}, {9, 9}, {2, 5}, {7, 4}}) {
    const TRGB q = b.Pixels(x, y);
    EXPECT_EQ(q.r, 255) << x << "," << y;
    EXPECT_EQ(q.g, 0);
    EXPECT_EQ(q.b, 0);
  }
  EXPECT_EQ(b.Pixels(3, 3).r, 0x30);
  EXPECT_EQ(b.Pixels(6, 6).r, 0x30);
}

TEST(Crop, AlphaFollowsAndCaptionNamesTheRectangle) {
  TKQBitmap b(8, 8, kq24RGB);
  TKQBitmap* a = b.AlphaChannel();
  // Alpha is x * 10 + y, so its digits tell the origin. After the crop, (0, 0) was (2, 1) and
  // reads 21, and (2, 5) was (4, 6) and reads 46.
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) a->SetPixelByte(x, y, static_cast<uint8_t>(x * 10 + y));
  Proc p(b);
  p.proc->Crop(2, 1, 4, 6);
  EXPECT_EQ(p.proc->GetUndoCaption(0), "Crop 2, 1, 4, 6");
  ASSERT_EQ(b.AlphaChannel()->Width(), 3);
  ASSERT_EQ(b.AlphaChannel()->Height(), 6);
  EXPECT_EQ(b.Alpha(0, 0), 21);
  EXPECT_EQ(b.Alpha(2, 5), 46);
  // Undo must bring back the alpha channel at its old size along with the colours.
  p.proc->Undo();
  EXPECT_EQ(b.Width(), 8);
  EXPECT_EQ(b.Alpha(7, 7), 77);
}

// ---------------------------------------------------------------- automatic crops

TEST(AutoCrop, FindsTheContentBox) {
  TKQBitmap b(12, 9, kq24RGB);
  b.Fill(clWhite);
  b.SetPixels(3, 2, TRGB{0, 0, 0});
  b.SetPixels(9, 5, TRGB{254, 255, 255});  // off by one in one channel
  b.SetPixels(5, 6, TRGB{10, 10, 10});
  Proc p(b);
  // The last argument is false, so the box is only reported; the next call still finds the whole
  // picture.
  const TRect strict = p.proc->AutoCrop(0, clWhite, false);
  EXPECT_EQ(strict.Left, 3);
  EXPECT_EQ(strict.Top, 2);
  EXPECT_EQ(strict.Right, 9);
  EXPECT_EQ(strict.Bottom, 6);
  // A tolerance of 1 takes the 254 pixel at (9, 5) for background. The right edge falls back from
  // 9 to 5, leaving columns 3 to 5 and rows 2 to 6, which is 3 x 5.
  const TRect loose = p.proc->AutoCrop(1, TRGB{255, 255, 255}, true);
  EXPECT_EQ(loose.Right, 5);
  EXPECT_EQ(b.Width(), 3);
  EXPECT_EQ(b.Height(), 5);
  EXPECT_EQ(b.Pixels(0, 0).r, 0);
}

TEST(AutoCrop, AllBackgroundKeepsTheFirstColumn) {
  TKQBitmap b(6, 4, kq24RGB);
  b.Fill(clBlack);
  Proc p(b);
  // With no content to bound it, the box is column 0 over the full height, so the crop still
  // leaves a usable 1 x 4 bitmap.
  const TRect r = p.proc->AutoCrop(0, clBlack, true);
  EXPECT_EQ(r.Left, 0);
  EXPECT_EQ(r.Top, 0);
  EXPECT_EQ(r.Right, 0);
  EXPECT_EQ(r.Bottom, 3);
  EXPECT_EQ(b.Width(), 1);
  EXPECT_EQ(b.Height(), 4);
}

TEST(AutoCrop, ReadsEveryPixelFormatAsColour) {
  TKQBitmap b(9, 9, kq1g);
  // In a kq1g bitmap the value 1 is white, so the single black pixel is the only content and the
  // crop ends at 1 x 1.
  b.Fill(1);
  b.SetPixels(4, 3, TRGB{0, 0, 0});
  Proc p(b);
  const TRect r = p.proc->AutoCrop(0, clWhite, true);
  EXPECT_EQ(r.Left, 4);
  EXPECT_EQ(r.Top, 3);
  EXPECT_EQ(b.Width(), 1);
  EXPECT_EQ(b.Height(), 1);
}

TEST(AutoCrop2, CutsColumnsFarFromTheMean) {
  // Black side columns 0, 1, 18, 19 around an even grey: column sums 0 and
  // 3200 against a mean of 2560, so with rate 2 (limit 1280) only the grey
  // columns are near; every row is alike and near.
  TKQBitmap b(20, 16, kq24RGB);
  b.Fill(0xC8C8C8);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x : {0, 1, 18, 19}) b.SetPixels(x, y, TRGB{0, 0, 0});
  Proc p(b);
  // Rate 0 does nothing, so the next call starts from the untouched picture.
  p.proc->AutoCrop2(0, true);
  EXPECT_EQ(b.Width(), 20);
  EXPECT_EQ(p.proc->UndoCount(), 0);
  // Grey columns differ from the mean by 3200 - 2560 = 640, within the limit of 1280; black ones
  // differ by 2560 and are cut.
  const TRect r = p.proc->AutoCrop2(2, true);
  EXPECT_EQ(r.Left, 2);
  EXPECT_EQ(r.Right, 17);
  EXPECT_EQ(r.Top, 0);
  EXPECT_EQ(r.Bottom, 15);
  EXPECT_EQ(b.Width(), 16);
  EXPECT_EQ(b.Pixels(0, 0).r, 0xC8);
}

TEST(CropTransparentBorder, CutsTransparentSidesWithoutUndo) {
  TKQBitmap plain(6, 6, kq24RGB);
  Proc p0(plain);
  p0.proc->CropTransparentBorder();
  EXPECT_EQ(plain.Width(), 6);
  EXPECT_EQ(p0.finished, 0);

  TKQBitmap clear(6, 6, kq24RGB);
  // A fully transparent picture has no visible box to cut to, so it keeps its size.
  clear.AlphaChannel()->Fill(0);
  Proc p1(clear);
  p1.proc->CropTransparentBorder();
  EXPECT_EQ(clear.Width(), 6);

  TKQBitmap b(10, 8, kq24RGB);
  Coordinates(b);
  TKQBitmap* a = b.AlphaChannel();
  a->Fill(0);
  // Alpha 9 is enough to count as visible: the box runs from (3, 2) to (6, 5), which gives 4 x 4.
  a->SetPixelByte(3, 2, 9);
  a->SetPixelByte(6, 5, 255);
  Proc p(b);
  p.proc->CropTransparentBorder();
  EXPECT_EQ(b.Width(), 4);
  EXPECT_EQ(b.Height(), 4);
  EXPECT_EQ(b.Pixels(0, 0).r, 3);
  EXPECT_EQ(b.Alpha(0, 0), 9);
  EXPECT_EQ(p.proc->UndoCount(), 0);
  // No undo entry was saved, yet the caller's automatic undo setting is still on afterwards.
  EXPECT_TRUE(p.proc->AutoUndo());
}

TEST(CropSel, CutsToTheSelectionOrMakesTheRestTransparent) {
  for (bool transparencyOnly : {false, true}) {
    FakeProcView* view = new FakeProcView();
    TPictrelProc proc(nullptr);
    proc.SetAttachedPictrel(view);
    TKQBitmap* b = view->GetKQBitmap();  // 8 x 6
    Coordinates(*b);
    view->Mask().SetRectangle(2, 1, 4, 3, 1);
    // Filling the mask does not set this flag in the fake view, so the test sets both.
    view->selected = true;
    proc.CropSel(transparencyOnly);
    // In this mode the size stays and the selection is written to alpha, 0 outside and 255 inside.
    // The real crop keeps the 3 x 3 box and adds no alpha channel.
    if (transparencyOnly) {
      EXPECT_EQ(b->Width(), 8);
      EXPECT_EQ(b->Alpha(0, 0), 0);
      EXPECT_EQ(b->Alpha(3, 2), 255);
    } else {
      EXPECT_EQ(b->Width(), 3);
      EXPECT_EQ(b->Height(), 3);
      EXPECT_EQ(b->Pixels(0, 0).r, 2);
      EXPECT_EQ(b->Pixels(0, 0).g, 1);
      EXPECT_FALSE(b->HasAlphaChannel());
    }
    // The component outlives the view here, so it lets go of the view before the delete.
    proc.SetAttachedPictrel(nullptr);
    delete view;
  }
}

// ---------------------------------------------------------------- canvas size and tiles

TEST(ImageResize, PlaceholderBecomesBackground) {
  TKQBitmap b(1, 1, kq24RGB);
  // A 1 x 1 picture counts as a placeholder: its colour does not survive, and the checked points,
  // (0, 0) among them, show the background.
  b.SetPixels(0, 0, TRGB{1, 2, 3});
  Proc p(b);
  p.proc->SetBackground(clBlue);
  p.proc->ImageResize(100, 100);
  ASSERT_EQ(b.Width(), 100);
  ASSERT_EQ(b.Height(), 100);
  for (auto [x, y] : {std::pair{0, 0}, {99, 99}, {50, 3}}) {
    EXPECT_EQ(b.Pixels(x, y).b, 255);
    EXPECT_EQ(b.Pixels(x, y).r, 0);
  }
}

TEST(ImageResize, AlignmentsAndNewAlpha) {
  TKQBitmap b(10, 10, kq24RGB);
  Coordinates(b);
  Proc p(b);
  p.proc->SetBackground(clWhite);
  // Right alignment puts 10 new columns on the left, and centring splits the 2 new rows, so old
  // (0, 0) moves to (10, 1). The last argument is the alpha of the added area; old pixels get 255.
  p.proc->ImageResize(20, 12, kqhRight, kqvCenter, 0);
  EXPECT_EQ(p.proc->GetUndoCaption(0), "ImageResize 20, 12");
  EXPECT_EQ(b.Pixels(10, 1).r, 0);  // old (0, 0)
  EXPECT_EQ(b.Pixels(19, 10).g, 9);
  EXPECT_EQ(b.Pixels(0, 0).g, 255);
  EXPECT_EQ(b.Alpha(0, 0), 0);
  EXPECT_EQ(b.Alpha(12, 5), 255);
  // Columns 14 to 19 remain, which were 4 to 9 in the first picture, hence red 4 at the left edge.
  p.proc->ImageResize(6, 12, kqhRight, kqvTop, 255);
  EXPECT_EQ(b.Pixels(0, 1).r, 4);  // the right six columns stay
  // A width of 0 is refused and the picture stays as it was.
  p.proc->ImageResize(0, 5);
  EXPECT_EQ(b.Width(), 6);
}

TEST(MakeTile, RepeatsPixelsAndAlpha) {
  TKQBitmap one(3, 2, kq24RGB);
  Coordinates(one);
  Proc p1(one);
  // One tile is the picture as it is: no work, no undo entry.
  p1.proc->MakeTile(1, 1);
  EXPECT_EQ(one.Width(), 3);
  EXPECT_EQ(p1.proc->UndoCount(), 0);
  EXPECT_EQ(p1.finished, 0);

  TKQBitmap b(3, 2, kq24RGB);
  Coordinates(b);
  // Setting one alpha value leaves the other pixels at 255, so the mark must reappear once in each
  // tile.
  b.SetAlpha(1, 1, 77);
  Proc p(b);
  p.proc->MakeTile(2, 3);
  ASSERT_EQ(b.Width(), 6);
  ASSERT_EQ(b.Height(), 6);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      EXPECT_EQ(b.Pixels(x, y).r, x % 3);
      EXPECT_EQ(b.Pixels(x, y).g, y % 2);
      EXPECT_EQ(b.Alpha(x, y), (x % 3 == 1 && y % 2 == 1) ? 77 : 255);
    }
}

TEST(RotateAndCrop, QuarterTurnCutsToTheTurnedFrame) {
  TKQBitmap b(100, 50, kq24RGB);
  Proc p(b);
  p.proc->RotateAndCrop(90, kqrFast);
  // Trunc(c cos 90 + g sin 90) = g near 100 and c near 50: first pair (49, 99).
  EXPECT_EQ(b.Width(), 49);
  EXPECT_EQ(b.Height(), 99);
  // One call leaves three entries, newest at index 0: its own caption first, then one for each of
  // the two steps it runs.
  ASSERT_EQ(p.proc->UndoCount(), 3);
  EXPECT_EQ(p.proc->GetUndoCaption(2), "RotateAndCrop");
  EXPECT_EQ(p.proc->GetUndoCaption(1), "Rotate 90.00");
  EXPECT_EQ(p.proc->GetUndoCaption(0), "ImageResize 49, 99");
}

TEST(RotateAndCrop, TinyAnglesCutToTheNearlyUnturnedFrame) {
  // The sine is so small that the band of heights worth trying reaches far
  // beyond 32 bits; it is still searched within the diagonal.
  for (double angle : {1e-9, -1e-9}) {
    TKQBitmap b(100, 50, kq24RGB);
    Proc p(b);
    // Both signs are tried because the sine changes sign with the angle. The result is one pixel
    // short of the full 100 x 50 on each side, as in the quarter turn.
    p.proc->RotateAndCrop(angle, kqrFast);
    EXPECT_EQ(b.Width(), 99) << angle;
    EXPECT_EQ(b.Height(), 49) << angle;
  }
}

TEST(FlipProc, CaptionsAndPixels) {
  TKQBitmap b(5, 3, kq24RGB);
  Coordinates(b);
  Proc p(b);
  p.proc->Flip(fdHorizontal);
  // Column 4 of 5 has moved to the left edge; the vertical flip then brings row 2 of 3 to the top.
  EXPECT_EQ(b.Pixels(0, 0).r, 4);
  p.proc->Flip(fdVertical);
  EXPECT_EQ(b.Pixels(0, 0).g, 2);
  EXPECT_EQ(p.proc->GetUndoCaption(0), "Flip V");
  EXPECT_EQ(p.proc->GetUndoCaption(1), "Flip H");
}
