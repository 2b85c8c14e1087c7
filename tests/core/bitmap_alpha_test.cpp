#include <gtest/gtest.h>

#include "bitmap_test_support.h"
#include "core/bitmap.h"

namespace {

using BitmapAlpha = BitmapFixture;
using Bytes = std::vector<uint8_t>;

TEST_F(BitmapAlpha, ChannelIsCreatedOpaqueOnFirstUse) {
  for (TKQLocation where : {kqMemory, kqFile, kqTBitmap}) {
    TKQBitmap b;
    if (where == kqFile) b.SetMinFileSize(0);
    if (where == kqTBitmap) b.SetLocation(kqTBitmap);
    ASSERT_TRUE(b.Allocate(5, 4, kq24RGB));
    EXPECT_FALSE(b.HasAlphaChannel());
    EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
    EXPECT_EQ(b.Alpha(4, 3), 255) << LocationName(where);
    TKQBitmap* a = b.AlphaChannelOpt();
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->IsAlpha());
    EXPECT_TRUE(a->Full());
    EXPECT_EQ(a->PixelFormat(), kq8g);
    EXPECT_EQ(a->Width(), 5);
    EXPECT_EQ(a->Height(), 4);
    // The framework location is not used for the channel.
    EXPECT_NE(a->Location(), kqTBitmap);
    EXPECT_EQ(a->AlphaChannel(), nullptr);  // a channel has no channel of its own
    b.SetFull(true);
    b.SetAlpha(1, 1, 10);
    EXPECT_FALSE(a->Full());
    EXPECT_FALSE(b.Full());
    EXPECT_EQ(a->GetPixelByte(1, 1), 10);
    EXPECT_EQ(a->Alpha(1, 1), 10);  // a channel answers its own byte
    b.RemoveAlphaChannel();
    EXPECT_FALSE(b.HasAlphaChannel());
  }
}

TEST_F(BitmapAlpha, EveryFormatGetsAndLosesAChannelWithoutTouchingItsPixels) {
  for (int f = kq1g; f < kKQPixelFormatCount; ++f) {
    const auto pf = static_cast<TKQPixelFormat>(f);
    for (bool file : {false, true}) {
      TKQBitmap b;
      if (file) b.SetMinFileSize(0);
      ASSERT_TRUE(b.Allocate(6, 3, pf));
      PaintRows(b);
      std::vector<Bytes> before;
      for (int32_t y = 0; y < 3; ++y) before.push_back(RowBytes(b, y));
      b.SetAlpha(5, 2, 0);
      EXPECT_EQ(b.Alpha(0, 0), 255) << FormatName(pf);
      EXPECT_EQ(b.Alpha(5, 2), 0) << FormatName(pf);
      // Merging only composes kq24RGB; every other format keeps its bytes.
      b.RemoveAlphaChannel(true, clBlack);
      EXPECT_FALSE(b.HasAlphaChannel());
      if (pf == kq24RGB) {
        EXPECT_EQ(b.GetPixelRGB24(5, 2), (TRGB{0, 0, 0}));  // transparent: the background
        continue;
      }
      for (int32_t y = 0; y < 3; ++y)
        EXPECT_EQ(RowBytes(b, y), before[static_cast<size_t>(y)]) << FormatName(pf) << " row " << y;
    }
  }
}

TEST_F(BitmapAlpha, SwappingChannelsHandsBackThePreviousOne) {
  TKQBitmap b(3, 3, kq24RGB);
  b.SetAlpha(0, 0, 1);
  auto mine = TKQBitmap::CreateAsAlphaChannel(3, 3, kqMemory);
  mine->SetPixelByte(2, 2, 77);
  std::unique_ptr<TKQBitmap> old(b.SetAlphaChannel(mine.release()));
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->GetPixelByte(0, 0), 1);
  EXPECT_EQ(b.Alpha(2, 2), 77);
}

TEST_F(BitmapAlpha, RemovingWithMergeComposesOverTheBackground) {
  struct Case {
    TRGB pixel;
    uint8_t alpha;
    TColor background;
    TRGB want;
  } cases[] = {
      {{255, 255, 255}, 255, clBlack, {254, 254, 254}},  // opaque loses at most one level
      {{200, 200, 200}, 128, clBlack, {100, 100, 100}},
      {{10, 20, 30}, 0, 0x00406080, {0x40, 0x60, 0x80}},  // transparent: the background
      {{0, 0, 0}, 64, clWhite, {191, 191, 191}},          // 255 + floor(-255 x 64 / 256)
  };
  for (bool file : {false, true}) {
    if (file) UseFiles();
    for (const Case& c : cases) {
      TKQBitmap b(2, 2, kq24RGB);
      b.SetPixelRGB24(1, 1, c.pixel);
      b.SetAlpha(1, 1, c.alpha);
      b.RemoveAlphaChannel(true, c.background);
      EXPECT_FALSE(b.HasAlphaChannel());
      EXPECT_EQ(b.GetPixelRGB24(1, 1), c.want) << "file " << file << " alpha " << int(c.alpha);
    }
  }
  // Only kq24RGB is merged.
  TKQBitmap g(2, 2, kq8g);
  g.Fill(200);
  g.SetAlpha(0, 0, 0);
  g.RemoveAlphaChannel(true, clBlack);
  EXPECT_EQ(g.GetPixelByte(0, 0), 200);
}

TEST_F(BitmapAlpha, FeatheringRampsAndSmoothsByHand) {
  struct Case {
    const char* what;
    int32_t w, h, depth;
    Bytes in;
    Bytes out;
  } cases[] = {
      // Smoothing only: (left + right + above + below) shr 2, border rows
      // being their own neighbours, left and upper neighbours already smoothed.
      {"smooth row", 3, 1, 0, {255, 255, 255}, {191, 239, 187}},
      {"smooth square", 2, 2, 0, {255, 255, 255, 255}, {191, 175, 175, 151}},
      {"transparent stays", 2, 1, 0, {0, 255}, {0, 127}},
      // Depth 2 (step 128): 128, 255, 255, 128 along the row, the single-row
      // columns cap every pixel at 128, then smoothing.
      {"ramp", 4, 1, 2, {255, 255, 255, 255}, {96, 120, 126, 95}},
  };
  for (bool file : {false, true}) {
    if (file) UseFiles();
    for (const Case& c : cases) {
      TKQBitmap b(c.w, c.h, kq24RGB);
      TKQBitmap* a = b.AlphaChannel();
      ASSERT_EQ(a->Location(), file ? kqFile : kqMemory);
      for (int32_t y = 0; y < c.h; ++y)
        for (int32_t x = 0; x < c.w; ++x)
          a->SetPixelByte(x, y, c.in[static_cast<size_t>(y * c.w + x)]);
      b.FeatherAlphaEdges(c.depth);
      Bytes got;
      for (int32_t y = 0; y < c.h; ++y)
        for (int32_t x = 0; x < c.w; ++x) got.push_back(b.Alpha(x, y));
      EXPECT_EQ(got, c.out) << c.what << (file ? " (file)" : "");
      // Each row read is on loan once, however often it was asked for.
      EXPECT_EQ(a->FileStore().MappedCount(), file ? c.h : 0);
    }
  }
}

TEST_F(BitmapAlpha, FeatheringAnOpaqueSquareRampsFromEveryBorder) {
  // The border counts as transparent: after the ramps every row reads 64,
  // 128, 192, 255, ..., 192, 128, 64 capped by its own distance from the top
  // and bottom; then the in-place smoothing. Worked out independently.
  const uint8_t want[10][10] = {
      {48, 76, 83, 84, 85, 85, 85, 85, 85, 53},
      {60, 98, 125, 132, 134, 134, 134, 134, 102, 54},
      {63, 120, 157, 184, 191, 193, 193, 161, 113, 57},
      {63, 125, 182, 219, 230, 233, 218, 174, 119, 60},
      {63, 127, 189, 229, 242, 246, 227, 180, 122, 61},
      {63, 127, 190, 232, 246, 250, 231, 182, 124, 62},
      {63, 127, 191, 217, 227, 231, 211, 178, 123, 62},
      {63, 127, 159, 174, 180, 182, 178, 153, 117, 60},
      {63, 95, 111, 119, 122, 124, 123, 117, 90, 53},
      {47, 67, 76, 80, 82, 83, 83, 82, 75, 48},
  };
  for (bool file : {false, true}) {
    if (file) UseFiles();
    TKQBitmap b(10, 10, kq24RGB);
    b.AlphaChannel();
    b.FeatherAlphaEdges(4);
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 10; ++x)
        EXPECT_EQ(b.Alpha(x, y), want[y][x]) << x << "," << y << (file ? " (file)" : "");
    EXPECT_FALSE(b.AlphaChannelOpt()->Full());
  }
  TKQBitmap none(3, 3, kq24RGB);
  none.FeatherAlphaEdges(4);  // no channel: nothing is created
  EXPECT_FALSE(none.HasAlphaChannel());
}

TEST_F(BitmapAlpha, FeatheringDeeperThanTheRampStillKeepsTheMiddle) {
  // Depths above 256 ramp by one level per pixel rather than wiping the channel.
  TKQBitmap b(520, 520, kq8g);
  b.AlphaChannel();
  b.FeatherAlphaEdges(1000);
  EXPECT_GE(b.Alpha(260, 260), 250);
  EXPECT_LT(b.Alpha(1, 260), 5);
}

TEST_F(BitmapAlpha, MergeKeepsTheLargerByteInTheClippedRectangle) {
  TKQBitmap s(4, 4, kq24RGB), d(4, 4, kq24RGB);
  s.AlphaChannel()->Fill(100);
  d.AlphaChannel()->Fill(50);
  d.SetAlpha(3, 3, 200);
  s.MergeAlphaRectTo(&d, 0, 0, 2, 2, 4, 4);  // clipped to 2 x 2 at (2, 2)
  EXPECT_EQ(d.Alpha(1, 1), 50);
  EXPECT_EQ(d.Alpha(2, 2), 100);
  EXPECT_EQ(d.Alpha(3, 3), 200);
}

}  // namespace
