/*
 * Runs the Shen-Castan edge detector on drawn squares, grey waves and a large spiral, and checks
 * the kq1g result, where 0 marks an edge and 1 is white. The helpers paint a 24-bit source, Edges
 * runs the filter into a fresh bitmap and returns its bits, and EdgeCount reduces those to a
 * number for comparisons. Later tests go through the component instead, where finish
 * notifications, undo captions and progress are checked along with the pixels.
 */
#include "proc/shen_castan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/bitmap.h"
#include "filter_peers.h"
#include "proc/pictrel_proc.h"
#include "proc/sharpen.h"
#include "proc_test_support.h"

using namespace proctest;

namespace {

// A w x h picture of Background with a square of Ink from (x0, y0), side s.
void Square(TKQBitmap& b, int32_t w, int32_t h, int32_t x0, int32_t y0, int32_t s,
            TRGB Ink = RGB(0, 0, 0), TRGB Background = RGB(255, 255, 255)) {
  // Widening to size_t before the multiplication keeps large pictures from overflowing 32 bits.
  std::vector<TRGB> px(static_cast<size_t>(w) * h, Background);
  // Only the right and bottom edges are clipped, so x0 and y0 must not be negative.
  for (int32_t y = y0; y < y0 + s && y < h; ++y)
    for (int32_t x = x0; x < x0 + s && x < w; ++x) px[static_cast<size_t>(y) * w + x] = Ink;
  Fill24(b, w, h, px);
}

// Rings and waves of grey: zero crossings of every strength.
void Waves(TKQBitmap& b, int32_t w, int32_t h) {
  std::vector<TRGB> px;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // The two waves add at most 60 each, so v stays between 7.5 and 247.5 and the clamp below
      // never flattens a crest.
      const double v = 127.5 + 60 * std::sin(x * 0.37) * std::cos(y * 0.23) +
                       60 * std::sin(std::hypot(x - w / 2.0, y - h / 2.0) * 0.5);
      const auto g = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
      px.push_back(RGB(g, g, g));
    }
  Fill24(b, w, h, px);
}

std::vector<uint8_t> Edges(TKQBitmap& src, int32_t Thin = 0, bool Hysteresis = true,
                           double Smooth = 0.9, double Ratio = 0.99) {
  TKQBitmap dst;
  KQShenCastan(&src, &dst, 7, {}, nullptr, Hysteresis, Thin, Smooth, Ratio);
  // These are EXPECT checks because gtest's ASSERT macros need a function returning void.
  EXPECT_EQ(dst.PixelFormat(), kq1g);
  EXPECT_EQ(dst.Width(), src.Width());
  EXPECT_EQ(dst.Height(), src.Height());
  return Bits(dst);
}

size_t EdgeCount(const std::vector<uint8_t>& bits) {
  return static_cast<size_t>(std::count(bits.begin(), bits.end(), uint8_t{0}));
}

}  // namespace

// The square's outline on all four sides, close to its border, and the
// first column and last row white, for several sizes (the small ones wrap
// the periodic margin several times).
TEST(ShenCastanTest, OutlinesSquare) {
  struct TCase {
    int32_t w, h, x0, y0, s;
  } cases[] = {{60, 60, 20, 30, 10}, {26, 30, 8, 9, 10}, {40, 33, 5, 5, 22}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    TKQBitmap src;
    Square(src, c.w, c.h, c.x0, c.y0, c.s);
    const std::vector<uint8_t> bits = Edges(src);
    bool side[4] = {};  // left, right, top, bottom
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) {
        // A set bit is white; only edge pixels, stored as 0, go on to the distance checks.
        if (bits[static_cast<size_t>(y) * c.w + x]) continue;
        // Distance to the square's border.
        const int32_t dl = std::abs(x - c.x0), dr = std::abs(x - (c.x0 + c.s - 1));
        const int32_t dt = std::abs(y - c.y0), db = std::abs(y - (c.y0 + c.s - 1));
        // The band reaches 3 pixels past the square on both sides: with x0 = 20 and s = 10 the
        // last inked column is 29, and x may run from 17 to 32.
        const bool inX = x >= c.x0 - 3 && x <= c.x0 + c.s + 2;
        const bool inY = y >= c.y0 - 3 && y <= c.y0 + c.s + 2;
        EXPECT_TRUE((inY && std::min(dl, dr) <= 3) || (inX && std::min(dt, db) <= 3))
            << x << "," << y;
        // One edge pixel is enough to mark a side, and one near a corner can mark two.
        if (inY && dl <= 3) side[0] = true;
        if (inY && dr <= 3) side[1] = true;
        if (inX && dt <= 3) side[2] = true;
        if (inX && db <= 3) side[3] = true;
      }
    EXPECT_TRUE(side[0] && side[1] && side[2] && side[3]);
    for (int32_t y = 0; y < c.h; ++y) EXPECT_EQ(bits[static_cast<size_t>(y) * c.w], 1);
    for (int32_t x = 0; x < c.w; ++x) EXPECT_EQ(bits[static_cast<size_t>(c.h - 1) * c.w + x], 1);
  }
}

TEST(ShenCastanTest, TinyImagesAndDestinationAsSource) {
  TKQBitmap tiny;
  Square(tiny, 5, 5, 1, 1, 2);
  const std::vector<uint8_t> bits = Edges(tiny);
  EXPECT_EQ(bits.size(), 25u);
  TKQBitmap same;
  Square(same, 30, 30, 10, 10, 8);
  // The expected bits must be taken first, because the in-place call replaces the picture with its
  // kq1g result.
  const std::vector<uint8_t> expected = Edges(same);
  KQShenCastan(&same, &same, 7, {}, nullptr, true, 0, 0.9, 0.99);
  ASSERT_EQ(same.PixelFormat(), kq1g);
  EXPECT_EQ(Bits(same), expected);
}

TEST(ShenCastanTest, HysteresisAndThinning) {
  TKQBitmap src;
  Waves(src, 90, 70);
  for (double ratio : {0.99, 0.5, 0.2}) {
    SCOPED_TRACE(ratio);
    const std::vector<uint8_t> with = Edges(src, 0, true, 0.9, ratio);
    // Turning hysteresis off may only lose edge pixels, never add to their number.
    EXPECT_LE(EdgeCount(Edges(src, 0, false, 0.9, ratio)), EdgeCount(with));
    // Thin 1 must match Thin 0 bit for bit, while Thin 2 is only held to no more edge pixels.
    EXPECT_EQ(Edges(src, 1, true, 0.9, ratio), with);
    EXPECT_LE(EdgeCount(Edges(src, 2, true, 0.9, ratio)), EdgeCount(with));
  }
  // The "no more than" checks would also pass on blank results; this shows that the waves do
  // produce edges.
  EXPECT_GT(EdgeCount(Edges(src)), 100u);
}

// Outside 0 < Smooth < 1 the filter would diverge: nothing happens.
TEST(ShenCastanTest, SmoothOutsideRangeDoesNothing) {
  TKQBitmap src;
  Square(src, 30, 30, 10, 10, 8);
  // NaN belongs here because it fails every ordered comparison, so a test written as "Smooth <= 0
  // or Smooth >= 1" would let it through.
  for (double smooth : {0.0, 1.0, -0.5, 1.5, std::numeric_limits<double>::quiet_NaN()}) {
    // The destination starts with a size and format that a real run would replace, so an untouched
    // one proves the early return.
    TKQBitmap dst(4, 3, kq8g);
    KQShenCastan(&src, &dst, 7, {}, nullptr, true, 0, smooth, 0.99);
    EXPECT_EQ(dst.PixelFormat(), kq8g);
    EXPECT_EQ(dst.Width(), 4);
  }
  // A kq8g source is refused as well, even with a valid Smooth.
  TKQBitmap grey(30, 30, kq8g), dst(4, 3, kq8g);
  KQShenCastan(&grey, &dst, 7, {}, nullptr, true, 0, 0.9, 0.99);
  EXPECT_EQ(dst.PixelFormat(), kq8g);
}

TEST(ShenCastanTest, ProgressSteps) {
  TKQBitmap src;
  Square(src, 20, 20, 5, 5, 8);
  std::vector<int32_t> seen;
  TKQBitmap dst;
  KQShenCastan(
      &src, &dst, 7, [&](TObject*, int32_t p) { seen.push_back(p); }, nullptr, true, 0, 0.9, 0.99);
  // Six reports, each the whole part of k x 100 / 6: the first is 16.67, cut to 16.
  EXPECT_EQ(seen, (std::vector<int32_t>{16, 33, 50, 66, 83, 100}));
}

// A chain as long as a 2000 x 2000 spiral is tracked without deep recursion.
TEST(ShenCastanTest, LongSpiral) {
  const int32_t n = 2000;
  TKQBitmap src(n, n, kq24RGB);
  for (int32_t y = 0; y < n; ++y) {
    auto* row = static_cast<TRGB*>(src.GetScanline(y));
    std::fill_n(row, n, RGB(255, 255, 255));
  }
  const auto dot = [&](int32_t x, int32_t y) {
    static_cast<TRGB*>(src.GetScanline(y))[x] = RGB(0, 0, 0);
  };
  // A square spiral of 2-pixel lines, 6 pixels apart.
  int32_t l = 10, t = 10, r = n - 11, b = n - 11;
  // Both extents shrink by 12 a turn from 1979, which gives 164 turns before the next would be too
  // small.
  while (r - l > 12 && b - t > 12) {
    for (int32_t x = l; x <= r; ++x) dot(x, t), dot(x, t + 1);
    for (int32_t y = t; y <= b; ++y) dot(r, y), dot(r - 1, y);
    for (int32_t x = r; x >= l; --x) dot(x, b), dot(x, b - 1);
    t += 6;
    for (int32_t y = b; y >= t; --y) dot(l, y), dot(l + 1, y);
    l += 6;
    r -= 6;
    b -= 6;
  }
  const std::vector<uint8_t> bits = Edges(src);
  // The strokes add up to roughly 656,000 pixels in length, so the bound of 600,000 fails if
  // tracking stops early.
  EXPECT_GT(EdgeCount(bits), static_cast<size_t>(n) * 300);
}

TEST(ShenCastanTest, AutoSharp) {
  TKQBitmap src;
  Waves(src, 40, 30);
  TKQBitmap copy;
  copy.Assign(&src);
  // An amount of 0 must leave each pixel as it was; the copy keeps src available for the
  // comparison.
  KQApplyAutoSharp(&copy, 0, nullptr, {}, 0.99);
  EXPECT_EQ(Pixels24(copy), Pixels24(src));

  // Near the square's border the contrast grows: the light pixel next to it
  // gets lighter, the dark one inside darker; far away nothing changes.
  TKQBitmap sq;
  // Mid greys leave room both ways; with black on white, the values could not move any further
  // apart.
  Square(sq, 40, 40, 15, 15, 10, RGB(80, 80, 80), RGB(160, 160, 160));
  kqtest::TUndoingProc proc(sq);
  std::vector<int32_t> seen;
  proc->OnProgress = [&](TObject*, int32_t p) { seen.push_back(p); };
  proc->AutoSharp(40, 0.99);
  EXPECT_EQ(proc.finished, 1);
  EXPECT_EQ(proc->GetUndoCaption(0), "AutoSharp 40, 0.99");
  // The square starts at column 15, so column 14 is the last light pixel and column 15 the first
  // dark one; row 20 lies well away from the corners.
  EXPECT_GT(sq.GetPixelRGB24(14, 20).g, 160);
  EXPECT_LT(sq.GetPixelRGB24(15, 20).g, 80);
  EXPECT_EQ(sq.GetPixelRGB24(2, 2).g, 160);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), 0);
  // The last entry but one is 97, so exactly one more report follows it.
  EXPECT_EQ(seen[seen.size() - 2], 97);
}

TEST(ShenCastanTest, ComponentEdgeDetect) {
  TKQBitmap b;
  Square(b, 30, 30, 10, 10, 8);
  kqtest::TUndoingProc proc(b);
  // The values come in another order than in the KQShenCastan calls: 0.99 before 0.9, and the flag
  // last. Swapped doubles would still compile.
  proc->EdgeDetect_ShenCastan(0.99, 0.9, 7, 0, true);
  EXPECT_EQ(b.PixelFormat(), kq1g);
  EXPECT_EQ(proc.finished, 1);
  EXPECT_EQ(proc->GetUndoCaption(0), "EdgeDetect");
  TKQBitmap grey(10, 10, kq8g);
  kqtest::TUndoingProc refused(grey);
  // With automatic conversion off the kq8g picture is refused, which must leave no finish
  // notification and no undo entry.
  refused->SetAutoConvertFormat(false);
  refused->EdgeDetect_ShenCastan(0.99, 0.9, 7, 0, true);
  EXPECT_EQ(grey.PixelFormat(), kq8g);
  EXPECT_EQ(refused.finished, 0);
  EXPECT_EQ(refused->UndoCount(), 0);
}
