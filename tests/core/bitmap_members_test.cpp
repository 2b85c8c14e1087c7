// The bitmap's anti-aliased canvas, kept until the storage changes, and the
// masked copies of the selection's box out of the bitmap and back into it.

#include <gtest/gtest.h>

#include "core/bitmap.h"
#include "core/kq_canvas.h"
#include "core/mask.h"
#include "platform/canvas.h"

namespace {

TEST(BitmapMembers, KQCanvasIsKeptUntilTheStorageChanges) {
  TKQBitmap b(12, 8, kq24RGB);
  b.Fill(0xFFFFFF);
  TKQCanvas* c = b.KQCanvas();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(b.KQCanvas(), c);
  EXPECT_EQ(c->GDICanvas(), b.Canvas());
  int destroyed = 0;
  c->OnDestroy = [&](TObject*) { ++destroyed; };
  c->Brush()->SetColor(clBlack);
  c->Pen()->SetColor(clBlack);
  c->FillRect(TRect{2, 2, 6, 6});
  EXPECT_EQ(b.Pixels(3, 3), (TRGB{0, 0, 0}));
  EXPECT_EQ(b.Pixels(9, 3), (TRGB{255, 255, 255}));
  EXPECT_EQ(destroyed, 0);
  b.Allocate(20, 8, kq24RGB);  // new storage: the canvas goes with the old
  EXPECT_EQ(destroyed, 1);
  TKQCanvas* again = b.KQCanvas();
  again->Brush()->SetColor(clBlack);
  again->FillRect(TRect{15, 0, 19, 7});
  EXPECT_EQ(b.Pixels(17, 4), (TRGB{0, 0, 0}));
}

// A 6 x 4 picture whose pixels all differ, and a mask over columns 1..3 of
// rows 1..2 with (2, 1) left out.
struct Fixture {
  TKQBitmap picture{6, 4, kq24RGB};
  TKQMask mask;
  Fixture() {
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 6; ++x)
        picture.SetPixels(x, y, TRGB{uint8_t(10 * x), uint8_t(40 * y), 7});
    mask.AllocateBits(6, 4, 1);
    mask.SetRectangle(1, 1, 3, 2, 1);
    mask.SetPixel(2, 1, 0);
  }
};

TEST(BitmapMembers, CopyWithMaskOutOfTheBitmapAndBack) {
  Fixture f;
  const TRGB green{0, 255, 0};
  struct Case {
    bool background;
    TRGB outside;  // what the box holds at (2, 1), which is not selected
  } cases[] = {{true, green}, {false, TRGB{20, 40, 7}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.background);
    TKQBitmap box;
    if (c.background)
      (void)f.picture.CopyWithMask1(&box, &f.mask, static_cast<TColor>(0x00FF00));
    else
      (void)f.picture.CopyWithMask1(&box, &f.mask);
    ASSERT_EQ(box.Width(), 3);
    ASSERT_EQ(box.Height(), 2);
    EXPECT_EQ(box.Pixels(0, 0), f.picture.Pixels(1, 1));
    EXPECT_EQ(box.Pixels(2, 1), f.picture.Pixels(3, 2));
    EXPECT_EQ(box.Pixels(1, 0), c.outside);
  }

  // Back: the box lands at its place where the mask is set, its alpha too.
  TKQBitmap box(3, 2, kq24RGB);
  box.Fill(0x0000FF);
  box.AlphaChannel()->Fill(9);
  TKQBitmap target{6, 4, kq24RGB};
  target.Fill(0);
  (void)box.CopyWithMask2(&target, &f.mask);
  EXPECT_EQ(target.Pixels(1, 1), (TRGB{0, 0, 255}));
  EXPECT_EQ(target.Pixels(2, 1), (TRGB{0, 0, 0}));
  EXPECT_EQ(target.Pixels(0, 0), (TRGB{0, 0, 0}));
  ASSERT_TRUE(target.HasAlphaChannel());
  EXPECT_EQ(target.Alpha(3, 2), 9);
  EXPECT_FALSE(target.AlphaChannel()->Full());
}

}  // namespace
