/*
 * These tests run the drawing and shadow operations on small computed bitmaps and compare the
 * resulting pixels, alpha bytes, undo captions and finish events with values worked out beside
 * them. Some calls go through a TPictrelProc, which adds the captions and events, and others go
 * straight to the KQApply functions to reach the bare arithmetic. Helpers build the input: a
 * patterned opaque picture for the drawing half, and a white picture with one opaque square on
 * transparency for the shadow half. Counts of touched pixels back up several loops, so that an
 * operation that did nothing cannot pass.
 */
#include "proc/drawing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/bitmap.h"
#include "filter_peers.h"
#include "platform/bitmap.h"
#include "proc/blur.h"
#include "proc/pictrel_proc.h"
#include "proc/shadows.h"
#include "proc_test_support.h"

using namespace proctest;

namespace {

bool Same(TRGB a, TRGB b) {
  return a.r == b.r && a.g == b.g && a.b == b.b;
}

// Colours vary along both axes, so a shifted, swapped or wrongly scaled pixel shows up. The casts
// wrap at 256, and a different salt changes red and blue but leaves green alone, which lets two
// patterns of one size differ.
void Pattern(TKQBitmap& b, int32_t w, int32_t h, int salt = 0) {
  std::vector<TRGB> px;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      px.push_back(RGB(static_cast<uint8_t>(x * 7 + salt), static_cast<uint8_t>(y * 11),
                       static_cast<uint8_t>((x * y + salt) & 255)));
  Fill24(b, w, h, px);
}

// The alpha channel holds one byte per pixel, so x indexes the row directly; neither coordinate is
// checked here.
uint8_t AlphaAt(TKQBitmap& b, int32_t x, int32_t y) {
  return static_cast<const uint8_t*>(b.AlphaChannel()->GetScanline(y))[x];
}

}  // namespace

TEST(DrawingTest, Merge) {
  TKQBitmap b, other, small;
  Pattern(b, 12, 9);
  const std::vector<TRGB> before = Pixels24(b);
  Pattern(small, 6, 3, 40);
  kqtest::TUndoingProc proc(b);
  // The percentage is the share of the target that stays: 100 leaves it as it was, and 0 below
  // replaces it by the other picture stretched to the target's size.
  proc->MergeKQBitmap(&small, 100);
  EXPECT_EQ(Pixels24(b), before);
  EXPECT_EQ(proc->GetUndoCaption(0), "Merge 100");
  proc->MergeKQBitmap(&small, 0);
  // Pixel (x, y) of the result is small's (x / 2, y / 3).
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 12; ++x)
      EXPECT_TRUE(Same(b.GetPixelRGB24(x, y), small.GetPixelRGB24(x / 2, y / 3))) << x << "," << y;
  // Halves round to even: 1 and 2 at 50 % give 2, 0 and 1 give 0.
  TKQBitmap one, two;
  Fill24(one, 2, 1, {RGB(1, 0, 0), RGB(3, 0, 0)});
  Fill24(two, 2, 1, {RGB(2, 1, 0), RGB(4, 0, 0)});
  // The three ties need different directions: 1.5 goes up to 2, 0.5 down to 0 and 3.5 up to 4.
  // Truncation would fail the first and last, and rounding halves up would fail the middle one.
  KQApplyMerge(&one, &two, 50, 0, 0, 2, 1, {}, nullptr);
  EXPECT_TRUE(Same(one.GetPixelRGB24(0, 0), RGB(2, 0, 0)));
  EXPECT_TRUE(Same(one.GetPixelRGB24(1, 0), RGB(4, 0, 0)));
}

// Another format is taken as 24 bits on a copy; the caller's stays as it was.
TEST(DrawingTest, MergeOtherFormatAndFrameworkBitmap) {
  TKQBitmap b, grey(4, 2, kq8g);
  Pattern(b, 4, 2);
  for (int32_t y = 0; y < 2; ++y) std::fill_n(static_cast<uint8_t*>(grey.GetScanline(y)), 4, 77);
  TPictrelProc::CreateFromBitmap(&b)->MergeKQBitmap(&grey, 0);
  for (const TRGB& c : Pixels24(b)) EXPECT_TRUE(Same(c, RGB(77, 77, 77)));
  EXPECT_EQ(grey.PixelFormat(), kq8g);
  EXPECT_EQ(grey.Width(), 4);

  TBitmap framework;
  framework.SetPixelFormat(pf24bit);
  framework.SetSize(2, 2);
  TKQBitmap target;
  Pattern(target, 4, 4);
  auto proc = TPictrelProc::CreateFromBitmap(&target);
  int finished = 0;
  proc->OnFinishWork = [&](TObject*) { ++finished; };
  proc->Merge(&framework, 0);
  EXPECT_EQ(finished, 1);
  // The target is 4 x 4, so the source had to be stretched, yet the caller's bitmap keeps its own
  // width.
  EXPECT_EQ(framework.Width(), 2);
}

// On one bit per pixel, cyan (red 0) gives 0 and the nearly black (1, 0, 0) gives 1, so brightness
// does not decide the bit. Each bitmap starts with the opposite bit, so a fill that did nothing
// fails.
TEST(DrawingTest, Fill) {
  struct TCase {
    TRGB color;
    uint8_t bit;
  } cases[] = {{RGB(0, 255, 255), 0}, {RGB(1, 0, 0), 1}};
  for (const TCase& c : cases) {
    TKQBitmap bw;
    FillBits(bw, 13, 3, std::vector<uint8_t>(39, c.bit ? 0 : 1));
    kqtest::TUndoingProc proc(bw);
    proc->Fill(c.color);
    EXPECT_EQ(Bits(bw), std::vector<uint8_t>(39, c.bit));
  }
  TKQBitmap rgb;
  Pattern(rgb, 5, 4);
  kqtest::TUndoingProc proc(rgb);
  proc->Fill(static_cast<TColor>(0x302010));  // red 0x10, green 0x20, blue 0x30
  EXPECT_EQ(proc->GetUndoCaption(0), "Fill (16, 32, 48)");
  for (const TRGB& c : Pixels24(rgb)) EXPECT_TRUE(Same(c, RGB(16, 32, 48)));
  TKQBitmap grey(3, 2, kq8g);
  std::vector<int32_t> seen;
  KQApplyFill(
      &grey, 0, 0, 3, 2, [&](TObject*, int32_t p) { seen.push_back(p); }, nullptr,
      RGB(100, 100, 100));
  EXPECT_EQ(static_cast<uint8_t*>(grey.GetScanline(1))[2], 100);
  EXPECT_EQ(seen, (std::vector<int32_t>{66, 133}));
}

TEST(DrawingTest, PaintMark) {
  for (int32_t freq : {0, 1, 2, -3}) {
    SCOPED_TRACE(freq);
    TKQBitmap b;
    Fill24(b, 7, 5, std::vector<TRGB>(35, RGB(0, 0, 0)));
    KQApplyPaintMark(&b, 1, 1, 7, 5, {}, nullptr, RGB(255, 0, 0), freq);
    // A negative frequency counts as 0, which marks every pixel. The grid starts at the
    // rectangle's corner, not at the picture's: frequency 2 has period 3, so from (1, 1) it marks
    // columns 1 and 4 on rows 1 and 4.
    const int32_t period = std::max(freq, 0) + 1;
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 7; ++x) {
        const bool marked = x >= 1 && y >= 1 && (x - 1) % period == 0 && (y - 1) % period == 0;
        EXPECT_EQ(b.GetPixelRGB24(x, y).r, marked ? 255 : 0) << x << "," << y;
      }
  }
  TKQBitmap b;
  Pattern(b, 4, 4);
  kqtest::TUndoingProc proc(b);
  proc->PaintMark(3, RGB(1, 2, 3));
  EXPECT_EQ(proc->GetUndoCaption(0), "PaintMark 3, (1, 2, 3)");
}

// The two halves differ by one step of red, 250 against 249, so the tolerance alone decides
// whether the brush crosses column 10.
TEST(DrawingTest, PenMarker) {
  // Half the picture is background; tolerance 0 paints only exact pixels.
  std::vector<TRGB> px;
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 20; ++x) px.push_back(x < 10 ? RGB(250, 250, 250) : RGB(249, 250, 250));
  TKQBitmap b;
  Fill24(b, 20, 20, px);
  auto proc = TPictrelProc::CreateFromBitmap(&b);
  int finished = 0;
  proc->OnFinishWork = [&](TObject*) { ++finished; };
  proc->PaintPenMarker(10, 10, 8, static_cast<TColor>(0x0000FF), static_cast<TColor>(0xFAFAFA), 0);
  int32_t painted = 0;
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 20; ++x) {
      const TRGB c = b.GetPixelRGB24(x, y);
      if (!Same(c, RGB(255, 0, 0))) continue;
      ++painted;
      EXPECT_LT(x, 10);
      // The size 8 is a diameter. The bound 20 lies between 4 squared (16) and 5 squared (25),
      // leaving room for rounding at the rim.
      EXPECT_LE((x - 10) * (x - 10) + (y - 10) * (y - 10), 20);  // radius 4, rounded
    }
  EXPECT_GT(painted, 10);
  // Unlike the merge above, a pen stroke raises no finish event.
  EXPECT_EQ(finished, 0);
  // A point outside does nothing; tolerance 1 reaches the other half.
  const std::vector<TRGB> before = Pixels24(b);
  // Column 20 is the first one past the right edge, and the generous tolerance of 9 rules out a
  // colour mismatch as the reason nothing is painted.
  proc->PaintPenMarker(20, 3, 8, static_cast<TColor>(0x0000FF), static_cast<TColor>(0xFAFAFA), 9);
  EXPECT_EQ(Pixels24(b), before);
  proc->PaintPenMarker(10, 10, 8, static_cast<TColor>(0x0000FF), static_cast<TColor>(0xFAFAFA), 1);
  EXPECT_TRUE(Same(b.GetPixelRGB24(12, 10), RGB(255, 0, 0)));
}

// ---------------------------------------------------------------- shadows

namespace {

// A w x h kq24RGB picture, white, with an opaque square (alpha 255) of side
// s at (x0, y0) on transparency.
void Shape(TKQBitmap& b, int32_t w, int32_t h, int32_t x0, int32_t y0, int32_t s) {
  Fill24(b, w, h, std::vector<TRGB>(static_cast<size_t>(w) * h, RGB(255, 255, 255)));
  TKQBitmap* a = b.AlphaChannel();
  for (int32_t y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(a->GetScanline(y));
    for (int32_t x = 0; x < w; ++x)
      row[x] = (x >= x0 && x < x0 + s && y >= y0 && y < y0 + s) ? 255 : 0;
  }
  // The rows above were written through raw pointers, so the flag that marks the alpha as wholly
  // opaque is cleared by hand.
  a->SetFull(false);
}

}  // namespace

TEST(ShadowsTest, SoftShadow) {
  TKQBitmap b;
  Shape(b, 100, 100, 30, 30, 40);
  kqtest::TUndoingProc proc(b);
  proc->AddSoftShadow(3, 5, 5, true, static_cast<TColor>(0), 100);
  EXPECT_EQ(b.Width(), 125);
  EXPECT_EQ(b.Height(), 125);
  EXPECT_EQ(proc->GetUndoCaption(0), "AddSoftShadow");
  EXPECT_EQ(proc.finished, 1);

  // An opaque picture has no drop shadow.
  TKQBitmap opaque;
  Pattern(opaque, 30, 20);
  KQApplySoftShadow(&opaque, 4, 4, {}, nullptr, RGB(0, 0, 0), false, 100, 2);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 30; ++x) ASSERT_EQ(AlphaAt(opaque, x, y), 255);

  // Intensity 100 keeps the blurred, moved alpha; 0 divides it by 3.
  TKQBitmap full, third, blurred;
  Shape(full, 60, 60, 20, 20, 15);
  Shape(third, 60, 60, 20, 20, 15);
  Shape(blurred, 60, 60, 20, 20, 15);
  KQApplySoftShadow(&full, 6, 6, {}, nullptr, RGB(10, 20, 30), false, 100, 2);
  KQApplySoftShadow(&third, 6, 6, {}, nullptr, RGB(10, 20, 30), false, 0, 2);
  TKQBitmap* a = blurred.AlphaChannel();
  // The expected shadow is rebuilt from its parts: the shape's own alpha, blurred by 2 and then
  // moved by (6, 6), the same radius and offset as the calls above.
  KQApplyBlur(a, nullptr, 2, {});
  a->MoveRegion(0, 0, 59, 59, 6, 6, 0, true);
  int32_t shadowPixels = 0;
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < 60; ++x) {
      const bool inside = x >= 20 && x < 35 && y >= 20 && y < 35;
      const uint8_t v = static_cast<const uint8_t*>(a->GetScanline(y))[x];
      if (inside) {
        // The shape covers its own shadow, so its pixels stay opaque whatever the intensity.
        EXPECT_EQ(AlphaAt(full, x, y), 255);
        continue;
      }
      EXPECT_EQ(AlphaAt(full, x, y), v);
      // The quotient is truncated, not rounded: 200 becomes 66.
      EXPECT_EQ(AlphaAt(third, x, y), static_cast<uint8_t>(v / 3.0));
      if (v > 0) {
        ++shadowPixels;
        EXPECT_TRUE(Same(full.GetPixelRGB24(x, y), RGB(10, 20, 30)));
      }
    }
  // The moved 15 x 15 square overlaps the shape in 9 x 9 pixels, leaving 225 - 81 = 144 outside,
  // so passing 200 also takes the blurred rim.
  EXPECT_GT(shadowPixels, 200);
}

TEST(ShadowsTest, InnerShadow) {
  TKQBitmap b;
  Shape(b, 40, 40, 5, 5, 30);
  const std::vector<TRGB> before = Pixels24(b);
  kqtest::TUndoingProc proc(b);
  proc->AddInnerShadow(2, 3, 3, static_cast<TColor>(0));
  EXPECT_EQ(proc->GetUndoCaption(0), "AddInnerShadow");
  // An inner shadow darkens colours only: alpha stays 255 inside the shape and 0 outside.
  EXPECT_EQ(AlphaAt(b, 20, 20), 255);
  EXPECT_EQ(AlphaAt(b, 0, 0), 0);
  // Darker near the top-left edge of the shape (the copy moved down-right),
  // unchanged deep inside.
  EXPECT_LT(b.GetPixelRGB24(6, 20).r, 200);
  EXPECT_TRUE(Same(b.GetPixelRGB24(25, 25), RGB(255, 255, 255)));

  // kq1g: only the alpha's Full flag changes.
  std::vector<uint8_t> bits(16 * 8, 1);
  bits[5] = 0;
  TKQBitmap bw;
  FillBits(bw, 16, 8, bits);
  TPictrelProc::CreateFromBitmap(&bw)->AddInnerShadow(2, 3, 3, static_cast<TColor>(0));
  EXPECT_EQ(Bits(bw), bits);
  EXPECT_FALSE(bw.AlphaChannel()->Full());
  EXPECT_EQ(AlphaAt(bw, 7, 7), 255);
}

TEST(ShadowsTest, ObjectShadow) {
  EXPECT_EQ(KQSoftShadowMargin(2, 3, -4), 18);
  TKQBitmap b;
  Shape(b, 80, 80, 30, 30, 10);
  // A second shape far away must stay as it is.
  TKQBitmap* a = b.AlphaChannel();
  // This strip in column 75 lies beyond the reach of the first shape's shadow, which ends at 57.
  for (int32_t y = 70; y < 78; ++y) static_cast<uint8_t*>(a->GetScanline(y))[75] = 255;
  TKQBitmap before;
  before.Assign(&b);
  EXPECT_EQ(KQApplyObjectSoftShadow(&b, 3, -4, 0, 100, RGB(0, 0, 0), 30, 30, 39, 39), 18);
  int32_t changed = 0;
  for (int32_t y = 0; y < 80; ++y)
    for (int32_t x = 0; x < 80; ++x) {
      const bool differs = !Same(b.GetPixelRGB24(x, y), before.GetPixelRGB24(x, y)) ||
                           AlphaAt(b, x, y) != AlphaAt(before, x, y);
      if (!differs) continue;
      ++changed;
      // The margin of 18 extends the object's rectangle 30..39 on each side: 30 - 18 = 12 and 39 +
      // 18 = 57.
      EXPECT_TRUE(x >= 12 && x <= 57 && y >= 12 && y <= 57) << x << "," << y;
    }
  EXPECT_GT(changed, 20);
}
