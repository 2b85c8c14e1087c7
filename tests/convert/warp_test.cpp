// Perspective drawing, the turned card, warping by lines and polygon copies.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "convert/perspective.h"
#include "convert/transition_bitmaps.h"
#include "convert/warp.h"
#include "platform/bitmap.h"
#include "proc/pictrel_proc.h"

namespace {

void Pattern(TKQBitmap& b) {
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x)
      b.SetPixels(x, y,
                  TRGB{static_cast<uint8_t>(x * 13 + y), static_cast<uint8_t>(y * 7),
                       static_cast<uint8_t>(x * 3 + y * 5)});
}

bool Same(TRGB a, TRGB b) {
  return a.r == b.r && a.g == b.g && a.b == b.b;
}

}  // namespace

TEST(PerspectiveDraw, IdentityQuadCopiesPixelForPixel) {
  TKQBitmap src(23, 17, kq24RGB);
  Pattern(src);
  TKQBitmap dst(30, 20, kq24RGB);
  dst.Fill(clFuchsia);
  auto proc = TPictrelProc::CreateFromBitmap(&dst);
  proc->PerspectiveDraw(&src, 0, 0, 23, 0, 23, 17, 0, 17, -1, -1, false);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 30; ++x) {
      const TRGB want = (x < 23 && y < 17) ? src.Pixels(x, y) : TRGB{255, 0, 255};
      ASSERT_TRUE(Same(dst.Pixels(x, y), want)) << x << "," << y;
    }
  EXPECT_EQ(dst.Alpha(4, 4), 255);
  EXPECT_EQ(dst.Alpha(23, 17), 255);  // column W and row H are not drawn
}

TEST(PerspectiveDraw, QuadPartlyOutsideDrawsOnlyInsideAndLeavesTheBoxCorners) {
  TKQBitmap src(10, 10, kq24RGB);
  src.Fill(clRed);
  TKQBitmap dst(20, 20, kq24RGB);
  dst.Fill(clBlack);
  // A diamond reaching past the left and top edges.
  KQDrawToQuad(&src, &dst, 5, -8, 18, 5, 5, 18, -8, 5, -1, -1, true, 255);
  // Opaque merging weighs by 255 / 256: white over black is 254.
  EXPECT_EQ(dst.Pixels(5, 5).r, 254);  // the middle
  EXPECT_EQ(dst.Pixels(0, 0).r, 254);  // inside, by the clipped corner
  EXPECT_EQ(dst.Pixels(16, 0).r, 0);   // bounding box, outside the diamond
  EXPECT_EQ(dst.Pixels(17, 17).r, 0);
  EXPECT_EQ(dst.Pixels(19, 19).r, 0);
}

TEST(PerspectiveDraw, DegenerateCornersAndTransparencyZeroDrawNothing) {
  TKQBitmap src(8, 8, kq24RGB);
  src.Fill(clWhite);
  const int32_t quads[][8] = {
      {0, 0, 0, 0, 5, 5, 0, 5},     // x0 = x1
      {0, 0, 5, 0, 5, 0, 0, 5},     // y0 = y2
      {0, 0, 4, 4, 8, 8, 2, 2},     // all on one line
      {0, 0, 4, 4, 8, 8, 4, 4},     // all on one line, an affine mapping
      {0, 0, 6, 3, 6, 3, 0, 0},     // corners 1, 2 and 0, 3 coincide
      {0, 0, 3, 1, 12, 4, 6, 2},    // on one line, thirds and fifths
      {1, 2, 4, 9, 10, 23, 7, 16},  // on one line, sevenths
      {0, 0, 8, 0, 8, 8, 4, 0},     // corner 3 on the top edge: a triangle
  };
  for (const auto& q : quads) {
    TKQBitmap dst(12, 12, kq24RGB);
    KQDrawToQuad(&src, &dst, q[0], q[1], q[2], q[3], q[4], q[5], q[6], q[7], -1, -1, true, 255);
    for (int32_t y = 0; y < 12; ++y)
      for (int32_t x = 0; x < 12; ++x) ASSERT_EQ(dst.Pixels(x, y).r, 0);
  }
  TKQBitmap dst(12, 12, kq24RGB);
  KQDrawToQuad(&src, &dst, 0, 0, 8, 0, 8, 8, 0, 8, -1, -1, true, 0);
  EXPECT_EQ(dst.Pixels(3, 3).r, 0);
}

TEST(PerspectiveDraw, MergeBlendsBySourceAlpha) {
  TKQBitmap src(4, 4, kq24RGB);
  src.Fill(clWhite);
  src.AlphaChannel()->Fill(128);
  TKQBitmap dst(4, 4, kq24RGB);
  dst.Fill(clBlack);
  KQDrawToQuad(&src, &dst, 0, 0, 4, 0, 4, 4, 0, 4, -1, -1, true, 255);
  EXPECT_EQ(dst.Pixels(1, 1).r, 127);  // 0 + floor(255 * 128 / 256)
  EXPECT_FALSE(dst.HasAlphaChannel());
  // Weights out of range: a negative transparency draws nothing, an alpha
  // range above 255 blends as 255 instead of overshooting the byte.
  src.AlphaChannel()->Fill(255);
  dst.Fill(clBlack);
  KQDrawToQuad(&src, &dst, 0, 0, 4, 0, 4, 4, 0, 4, -1, -1, true, -5);
  EXPECT_EQ(dst.Pixels(1, 1).r, 0);
  KQDrawToQuad(&src, &dst, 0, 0, 4, 0, 4, 4, 0, 4, -1, -1, true, 1000);
  EXPECT_EQ(dst.Pixels(1, 1).r, 254);
  dst.Fill(clBlack);
  KQDrawToQuad(&src, &dst, 0, 0, 4, 0, 4, 4, 0, 4, 400, 400, true, 255);
  EXPECT_EQ(dst.Pixels(1, 0).r, 254);
}

TEST(PerspectiveDraw, OpaqueSourceDrawsAsWithAnOpaqueChannel) {
  // Quads with perspective, one crossing the horizon, one mirrored; odd
  // widths so that the last columns of each row take the single-column path.
  const int32_t quads[][8] = {{3, 2, 30, 6, 27, 19, 1, 15},
                              {0, 0, 36, 4, 36, 18, 0, 22},
                              {5, 1, 33, 1, 40, 20, -6, 20},
                              {30, 3, 2, 1, 6, 19, 34, 17},
                              {-9, -4, 20, 8, 44, 30, 2, 12}};
  struct Mode {
    int32_t alphaMin, alphaMax;
    bool merge;
    int32_t transparency;
  };
  const Mode modes[] = {{-1, -1, false, 255},
                        {-1, -1, true, 180},
                        {30, 220, false, 255},
                        {30, 220, true, 200},
                        {255, 255, false, 100}};
  TKQBitmap plain(19, 13, kq24RGB);
  Pattern(plain);
  for (const auto& q : quads)
    for (const Mode& m : modes) {
      SCOPED_TRACE(std::to_string(q[0]) + "," + std::to_string(q[1]) + " mode " +
                   std::to_string(m.alphaMin) + (m.merge ? " merge" : ""));
      TKQBitmap withAlpha(19, 13, kq24RGB);
      Pattern(withAlpha);
      ASSERT_NE(withAlpha.AlphaChannel(), nullptr);
      TKQBitmap a(37, 23, kq24RGB), b(37, 23, kq24RGB);
      a.Fill(clTeal);
      b.Fill(clTeal);
      KQDrawToQuad(&plain, &a, q[0], q[1], q[2], q[3], q[4], q[5], q[6], q[7], m.alphaMin,
                   m.alphaMax, m.merge, m.transparency);
      KQDrawToQuad(&withAlpha, &b, q[0], q[1], q[2], q[3], q[4], q[5], q[6], q[7], m.alphaMin,
                   m.alphaMax, m.merge, m.transparency);
      int drawn = 0;
      for (int32_t y = 0; y < 23; ++y)
        for (int32_t x = 0; x < 37; ++x) {
          ASSERT_TRUE(Same(a.Pixels(x, y), b.Pixels(x, y))) << x << "," << y;
          if (!Same(a.Pixels(x, y), TRGB{128, 128, 0})) ++drawn;
          if (!m.merge) ASSERT_EQ(a.Alpha(x, y), b.Alpha(x, y)) << x << "," << y;
        }
      EXPECT_GT(drawn, 20);
      // Drawing reads the source: it gets no alpha channel of its own.
      EXPECT_FALSE(plain.HasAlphaChannel());
    }
}

TEST(ProjectDraw, UnturnedCardCornersWhateverTheDepth) {
  TKQBitmap src(10, 10, kq24RGB);
  TKQBitmap dst(10, 10, kq24RGB);
  for (double depth : {1.0, 50.0, 1000.0}) {
    TKQQuadCoords q{};
    KQProjectDraw(&src, &dst, 100, 60, 41, 30, 7, -3, depth, 0, 0, -1, -1, q, 0, true, 255);
    EXPECT_EQ(q, (TKQQuadCoords{79, 45, 120, 45, 120, 75, 79, 75})) << depth;
  }
}

TEST(ProjectDraw, ReflectionOnlyWhenAsked) {
  for (int32_t specular : {-1, 0}) {
    TKQBitmap src(10, 10, kq24RGB);
    src.Fill(clWhite);
    TKQBitmap dst(40, 60, kq24RGB);
    dst.Fill(clBlack);
    auto proc = TPictrelProc::CreateFromBitmap(&dst);
    const TKQQuadCoords q =
        proc->ProjectDraw(&src, 20, 15, 20, 20, 500.0, 0, 0, 0.0, 0.0, specular, 255, true);
    EXPECT_EQ(q.y0, 5);
    EXPECT_EQ(q.y3, 25);
    EXPECT_EQ(dst.Pixels(20, 15).r, 254);  // the card
    // Just below the card the reflection is near full strength.
    const int32_t below = dst.Pixels(20, 27).r;
    if (specular < 0)
      EXPECT_EQ(below, 0);
    else
      EXPECT_GT(below, 200);
  }
}

TEST(WarpByLines, IdenticalLinesGiveFramesEqualToTheSource) {
  TKQBitmap src(31, 19, kq24RGB);
  Pattern(src);
  const std::vector<TKQWarpLine> lines = {{2, 3, 20, 5}, {10, 15, 12, 2}, {25, 1, 25, 18}};
  std::vector<std::unique_ptr<TKQBitmap>> frames;
  KQWarpByLines(&src, lines, lines, frames, 4, 3);
  ASSERT_EQ(frames.size(), 3u);
  for (const auto& f : frames) {
    ASSERT_EQ(f->Width(), 31);
    for (int32_t y = 0; y < 19; ++y)
      for (int32_t x = 0; x < 31; ++x) ASSERT_TRUE(Same(f->Pixels(x, y), src.Pixels(x, y)));
  }
  frames.clear();
  KQWarpByLines(&src, lines, lines, frames, 1, 3);
  EXPECT_TRUE(frames.empty());
}

TEST(ProjectDraw, ExtremeCornersStayWithinIntegers) {
  TKQBitmap src(6, 6, kq24RGB);
  src.Fill(clWhite);
  TKQBitmap dst(20, 20, kq24RGB);
  dst.Fill(clBlack);
  // A card seen almost edge-on from its own plane: the near corners project
  // far beyond any Integer and keep their side (saturate, not wrap).
  TKQQuadCoords q{};
  KQProjectDraw(&src, &dst, 10, 10, 40, 30, 0, 0, 20 + 1e-9, 0, 90, -1, -1, q, 0, true, 255);
  EXPECT_EQ(q.y1, INT32_MIN);
  EXPECT_EQ(q.y2, INT32_MAX);
  // A given quadrilateral at the ends of the range, reflection included.
  const TKQQuadCoords quads[] = {
      {0, INT32_MIN, 10, INT32_MIN, 10, INT32_MAX, 0, INT32_MAX},
      {INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
  };
  for (TKQQuadCoords given : quads) {
    KQProjectDraw(&src, &dst, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 255, given, 1, true, 255);
    EXPECT_EQ(dst.Width(), 20);
  }
}

TEST(WarpByLines, ExtremeAndZeroLengthLinesStayDefined) {
  TKQBitmap src(9, 7, kq24RGB);
  Pattern(src);
  struct Case {
    std::vector<TKQWarpLine> from, to;
    bool identity;  // no usable pair: every frame is the source
  };
  const Case cases[] = {
      {{{INT32_MIN, 0, INT32_MAX, 0}}, {{INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX}}, false},
      {{{3, 3, 3, 3}}, {{5, 1, 5, 1}}, true},
      {{{1, 1, 6, 1}}, {{4, 4, 4, 4}}, false},  // the lines shrink to a point at the end
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<TKQBitmap>> frames;
    KQWarpByLines(&src, c.from, c.to, frames, 3, 1);
    ASSERT_EQ(frames.size(), 2u);
    for (const auto& f : frames) {
      ASSERT_EQ(f->Width(), 9);
      if (!c.identity) continue;
      for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 9; ++x) ASSERT_TRUE(Same(f->Pixels(x, y), src.Pixels(x, y)));
    }
  }
}

TEST(WarpByLines, OneMovedLineShiftsTheImage) {
  TKQBitmap src(20, 20, kq24RGB);
  Pattern(src);
  // One vertical line moved 4 pixels right: halfway, everything moves 2.
  const std::vector<TKQWarpLine> from = {{5, 0, 5, 19}}, to = {{9, 0, 9, 19}};
  std::vector<std::unique_ptr<TKQBitmap>> frames;
  KQWarpByLines(&src, from, to, frames, 2, 1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(Same(frames[0]->Pixels(10, 7), src.Pixels(8, 7)));
  EXPECT_TRUE(Same(frames[0]->Pixels(0, 7), src.Pixels(0, 7)));  // clamped at the edge
}

TEST(PolygonCopy, OnlyTheTriangleIsCopied) {
  TBitmap src, dst;
  src.SetPixelFormat(pf24bit);
  src.SetSize(20, 20);
  dst.SetPixelFormat(pf24bit);
  dst.SetSize(10, 10);
  TKQBitmap view;
  view.EncapsulateTBitmap(&src, false);
  view.Fill(clRed);
  TKQBitmap dview;
  dview.EncapsulateTBitmap(&dst, false);
  dview.Fill(clBlack);
  const TPoint tri[] = {{2, 2}, {14, 2}, {2, 14}};
  KQCopyFromPolygon(&src, tri, 3, TRect{1, 1, 0, 0}, &dst);
  // The destination grew to hold the box (1 .. 13).
  EXPECT_EQ(dst.Width(), 13);
  EXPECT_EQ(dst.Height(), 13);
  TKQBitmap after;
  after.EncapsulateTBitmap(&dst, false);
  EXPECT_EQ(after.Pixels(2, 2).r, 255);
  EXPECT_EQ(after.Pixels(8, 8).r, 0);  // beyond the hypotenuse
  EXPECT_EQ(after.Pixels(0, 0).r, 0);
}

TEST(TransitionBitmap, PicturesAreCentredOnTheBackgroundAtOneSize) {
  auto solid = [](int32_t w, int32_t h, TPixelFormat pf) {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(pf);
    b->SetSize(w, h);
    for (int32_t y = 0; y < h; ++y)  // red in 24 bits, white in 1 bit
      std::memset(b->ScanLine(y), pf == pf1bit ? 0xFF : 0x00,
                  static_cast<size_t>(b->BytesPerLine()));
    if (pf == pf24bit)
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) b->ScanLine(y)[3 * x + 2] = 255;
    return b;
  };
  auto px = [](TBitmap& b, int32_t x, int32_t y) {
    const uint8_t* p = b.ScanLine(y) + 3 * x;
    return TRGB{p[0], p[1], p[2]};
  };
  auto small = solid(10, 6, pf24bit);
  KQPrepareTransitionBitmap(small.get(), 20, 20, rfNone, clBlue, false);
  ASSERT_EQ(small->Width(), 20);
  ASSERT_EQ(small->PixelFormat(), pf24bit);
  EXPECT_TRUE(Same(px(*small, 5, 7), TRGB{0, 0, 255}));  // the picture
  EXPECT_TRUE(Same(px(*small, 14, 12), TRGB{0, 0, 255}));
  EXPECT_TRUE(Same(px(*small, 4, 7), TRGB{255, 0, 0}));  // background
  EXPECT_TRUE(Same(px(*small, 5, 13), TRGB{255, 0, 0}));

  auto grown = solid(10, 6, pf24bit);
  KQPrepareTransitionBitmap(grown.get(), 20, 20, rfBilinear, clBlue, true);
  // Twice the size, 20 x 12, on rows 4 .. 15.
  EXPECT_TRUE(Same(px(*grown, 0, 2), TRGB{255, 0, 0}));
  EXPECT_TRUE(Same(px(*grown, 0, 10), TRGB{0, 0, 255}));

  auto bilevel = solid(40, 40, pf1bit);
  KQPrepareTransitionBitmap(bilevel.get(), 20, 10, rfNone, clBlack, false);
  ASSERT_EQ(bilevel->PixelFormat(), pf24bit);
  EXPECT_TRUE(Same(px(*bilevel, 10, 5), TRGB{255, 255, 255}));
  EXPECT_TRUE(Same(px(*bilevel, 2, 5), TRGB{0, 0, 0}));
}

TEST(PolygonCopy, PointsAtTheEndsOfTheRangeCopyNothing) {
  TBitmap src, dst;
  src.SetPixelFormat(pf24bit);
  src.SetSize(8, 8);
  dst.SetPixelFormat(pf24bit);
  dst.SetSize(8, 8);
  const TPoint wide[] = {{INT32_MIN, 0}, {INT32_MAX, 0}, {0, 5}};
  const TPoint tall[] = {{0, INT32_MIN}, {3, 0}, {0, INT32_MAX}};
  for (const TPoint* pts : {wide, tall}) {
    KQCopyFromPolygon(&src, pts, 3, TRect{0, 0, 0, 0}, &dst);
    KQCopyFromPolygon(&src, pts, 3, TRect{INT32_MAX, INT32_MAX, 0, 0}, &dst);
    KQCopyToPolygon(&src, pts, 3, TPoint{INT32_MAX, INT32_MIN}, &dst);
    EXPECT_EQ(dst.Width(), 8);
    EXPECT_EQ(dst.Height(), 8);
  }
}

TEST(PolygonCopy, IntoPolygonsSeparatedByTheMarker) {
  TBitmap src, dst;
  src.SetPixelFormat(pf24bit);
  src.SetSize(30, 30);
  dst.SetPixelFormat(pf24bit);
  dst.SetSize(12, 12);
  {
    TKQBitmap s;
    s.EncapsulateTBitmap(&src, false);
    s.Fill(clLime);
    TKQBitmap d;
    d.EncapsulateTBitmap(&dst, false);
    d.Fill(clBlack);
  }
  // Two squares; the copy of the source box lands on the box (2, 2)-(18, 18).
  const TPoint pts[] = {{2, 2},   {6, 2},   {6, 6},   {2, 6},  {kKQPolygonSeparator, 0},
                        {12, 12}, {18, 12}, {18, 18}, {12, 18}};
  KQCopyToPolygon(&src, pts, 9, TPoint{0, 0}, &dst);
  EXPECT_EQ(dst.Width(), 18);  // grown to the polygons' extent
  EXPECT_EQ(dst.Height(), 18);
  TKQBitmap after;
  after.EncapsulateTBitmap(&dst, false);
  EXPECT_EQ(after.Pixels(3, 3).g, 255);
  EXPECT_EQ(after.Pixels(14, 14).g, 255);
  EXPECT_EQ(after.Pixels(8, 8).g, 0);  // between the squares
  EXPECT_EQ(after.Pixels(1, 1).g, 0);
}
