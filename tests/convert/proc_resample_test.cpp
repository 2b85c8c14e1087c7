// The processing component's resampling: in place with undo, or into
// another bitmap, with the requested size worked out first.

#include <gtest/gtest.h>

#include <memory>

#include "core/bitmap.h"
#include "proc/pictrel_proc.h"

namespace {

// Blue tells the column and green the row, so a result pixel shows which source pixel it came
// from. The casts wrap at 256: column 29 gives 1450, stored as 170.
void Stripes(TKQBitmap& b) {
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x)
      b.SetPixelRGB24(x, y, TRGB{static_cast<uint8_t>(x * 50), static_cast<uint8_t>(y * 60), 7});
}

TEST(ProcResample, SizesAsked) {
  // Sizes are asked of a 100 x 50 source. A side of -1 follows the proportions (40 wide gives 40 *
  // 50 / 100 = 20 high) and 0 keeps the source's side. With aspect set, the smaller scale wins:
  // 40/100 against 40/50 turns a 40 x 40 box into 40 x 20.
  struct Case {
    const char* name;
    int32_t w, h;
    bool aspect;
    int32_t outW, outH;
  };
  const Case cases[] = {
      {"both given", 40, 30, false, 40, 30},       {"height follows", 40, -1, false, 40, 20},
      {"width follows", -1, 10, false, 20, 10},    {"zero keeps the side", 0, 10, false, 100, 10},
      {"fitted into a box", 40, 40, true, 40, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TKQBitmap src(100, 50, kq24RGB);
    Stripes(src);
    auto proc = TPictrelProc::CreateFromBitmap(&src);
    TKQBitmap out;
    proc->ResampleTo(&out, c.w, c.h, rfTriangle, c.aspect);
    EXPECT_EQ(out.Width(), c.outW);
    EXPECT_EQ(out.Height(), c.outH);
    EXPECT_EQ(out.PixelFormat(), kq24RGB);
    // The working bitmap is left as it was.
    EXPECT_EQ(src.Width(), 100);
  }
}

TEST(ProcResample, NearestDoublesEachPixel) {
  TKQBitmap src(3, 2, kq24RGB);
  Stripes(src);
  auto proc = TPictrelProc::CreateFromBitmap(&src);
  proc->Resample(6, 4, rfNone, false);
  ASSERT_EQ(src.Width(), 6);
  ASSERT_EQ(src.Height(), 4);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      const TRGB p = src.GetPixelRGB24(x, y);
      // Integer division maps columns 0 to 5 onto source columns 0, 0, 1, 1, 2, 2, so blue runs 0,
      // 0, 50, 50, 100, 100 with nothing blended.
      EXPECT_EQ(p.b, (x / 2) * 50) << x << "," << y;
      EXPECT_EQ(p.g, (y / 2) * 60) << x << "," << y;
    }
}

TEST(ProcResample, InPlaceIsOneUndoStepAndFinishesTwice) {
  TKQBitmap src(30, 20, kq24RGB);
  Stripes(src);
  auto proc = TPictrelProc::CreateFromBitmap(&src);
  proc->SetAutoUndo(true);
  proc->SetUndoLimit(5);
  int finished = 0;
  proc->OnFinishWork = [&](TObject*) { ++finished; };
  // The size it has already: nothing at all.
  proc->Resample(30, 20, rfTriangle, false);
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(proc->UndoCount(), 0);

  // The height is worked out as 20 * 15 / 30 = 10, yet the undo caption keeps the -1 as it was
  // passed.
  proc->Resample(15, -1, rfTriangle, false);
  EXPECT_EQ(src.Width(), 15);
  EXPECT_EQ(src.Height(), 10);
  // One call sends the finish notification twice but saves a single undo entry; code counting
  // notifications must not take them for steps.
  EXPECT_EQ(finished, 2);
  ASSERT_EQ(proc->UndoCount(), 1);
  EXPECT_EQ(proc->GetUndoCaption(0), "Resample 15, -1");
  proc->Undo();
  EXPECT_EQ(src.Width(), 30);
  EXPECT_EQ(src.GetPixelRGB24(29, 19).b, static_cast<uint8_t>(29 * 50));
}

// An empty source gives no result, no error and no finish notification, and a null target is
// accepted as well.
TEST(ProcResample, EmptyOrMissingBitmapsDoNothing) {
  TKQBitmap empty;
  auto proc = TPictrelProc::CreateFromBitmap(&empty);
  int finished = 0;
  proc->OnFinishWork = [&](TObject*) { ++finished; };
  proc->Resample(10, 10, rfTriangle, false);
  TKQBitmap out;
  proc->ResampleTo(&out, 10, 10, rfTriangle, false);
  proc->ResampleTo(nullptr, 10, 10, rfTriangle, false);
  EXPECT_EQ(empty.Width(), 0);
  EXPECT_EQ(out.Width(), 0);
  EXPECT_EQ(finished, 0);
}

}  // namespace
