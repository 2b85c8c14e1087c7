#include "proc/chroma_key.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/color_models.h"
#include "filter_peers.h"
#include "proc/pictrel_proc.h"
#include "proc_test_support.h"

using namespace proctest;

namespace {

const TRGB kGreen = RGB(0, 255, 0), kRed = RGB(255, 0, 0);

// 120 x 90 green with a red disc of radius 20 at (60, 45) and, when asked,
// a yellowish-green patch at x 5..14, y 70..79.
void GreenScreen(TKQBitmap& b, TRGB Patch = RGB(0, 255, 0)) {
  std::vector<TRGB> px;
  for (int32_t y = 0; y < 90; ++y)
    for (int32_t x = 0; x < 120; ++x) {
      const bool disc = (x - 60) * (x - 60) + (y - 45) * (y - 45) <= 400;
      const bool patch = x >= 5 && x < 15 && y >= 70 && y < 80;
      px.push_back(disc ? kRed : patch ? Patch : kGreen);
    }
  Fill24(b, 120, 90, px);
}

uint8_t AlphaAt(TKQBitmap& b, int32_t x, int32_t y) {
  return static_cast<const uint8_t*>(b.AlphaChannel()->GetScanline(y))[x];
}

bool Same(TRGB a, TRGB b) {
  return a.r == b.r && a.g == b.g && a.b == b.b;
}

int32_t Saturation(TRGB c) {
  int32_t h, s, v;
  KQRGBToHSV(c, h, s, v);
  return s;
}

}  // namespace

TEST(ChromaKeyTest, GuessesAndRemovesGreen) {
  TKQBitmap b;
  GreenScreen(b);
  auto proc = TPictrelProc::CreateFromBitmap(&b);
  int finished = 0;
  proc->OnFinishWork = [&](TObject*) { ++finished; };
  EXPECT_TRUE(Same(proc->GuessChromaKeyColor(), kGreen));
  double tol = -1;
  EXPECT_TRUE(Same(proc->GuessChromaKeyColor(tol), kGreen));
  EXPECT_EQ(tol, 0);  // the chosen window is all key
  EXPECT_EQ(finished, 0);

  proc->RemoveChromaKey(-1, -1, 0.3, 0, 0, 0, false);
  EXPECT_EQ(finished, 1);
  for (auto [x, y] : {std::pair{0, 0}, {119, 89}, {10, 45}}) {
    EXPECT_TRUE(Same(b.GetPixelRGB24(x, y), RGB(0, 0, 0)));
    EXPECT_EQ(AlphaAt(b, x, y), 0);
  }
  EXPECT_TRUE(Same(b.GetPixelRGB24(60, 45), kRed));
  EXPECT_EQ(AlphaAt(b, 60, 45), 255);
  EXPECT_EQ(AlphaAt(b, 60, 26), 255);
  EXPECT_FALSE(b.AlphaChannel()->Full());
}

TEST(ChromaKeyTest, ToleranceZeroAndDespill) {
  // Tolerance 0 takes only the exact chroma: a patch one step off stays.
  TKQBitmap b;
  GreenScreen(b, RGB(0, 250, 0));
  KQApplyRemoveChromaKey(&b, 0, 0, kGreen, 0, 0, false, {}, nullptr);
  EXPECT_EQ(AlphaAt(b, 0, 0), 0);
  EXPECT_EQ(AlphaAt(b, 8, 75), 255);
  EXPECT_EQ(AlphaAt(b, 60, 45), 255);

  // Despill: a near-green patch keeps its place but loses saturation; the
  // red disc stays red.
  const TRGB near = RGB(110, 220, 60);
  TKQBitmap d;
  GreenScreen(d, near);
  KQApplyRemoveChromaKey(&d, 0, 0, kGreen, 0.1, 1, false, {}, nullptr);
  EXPECT_EQ(AlphaAt(d, 8, 75), 255);
  EXPECT_LT(Saturation(d.GetPixelRGB24(8, 75)), Saturation(near));
  const TRGB red = d.GetPixelRGB24(60, 45);
  EXPECT_GE(red.r, 250);
  EXPECT_LE(red.g, 5);
  EXPECT_LE(red.b, 5);
  EXPECT_EQ(Saturation(red), Saturation(kRed));
}

TEST(ChromaKeyTest, WhiteKeyNoiseAndFeather) {
  // A white key ignores the saturation limit; noise removal and feathering
  // only touch the alpha channel.
  std::vector<TRGB> px(40 * 30, RGB(255, 255, 255));
  for (int32_t y = 10; y < 20; ++y)
    for (int32_t x = 10; x < 30; ++x) px[static_cast<size_t>(y) * 40 + x] = RGB(20, 30, 200);
  px[static_cast<size_t>(3) * 40 + 3] = RGB(20, 30, 200);  // a speck
  TKQBitmap b;
  Fill24(b, 40, 30, px);
  KQApplyRemoveChromaKey(&b, 99, 0, RGB(255, 255, 255), 0.1, 0, true, {}, nullptr);
  EXPECT_EQ(AlphaAt(b, 0, 0), 0);
  EXPECT_EQ(AlphaAt(b, 3, 3), 0);  // cleaned away
  EXPECT_EQ(AlphaAt(b, 20, 15), 255);
  TKQBitmap f;
  Fill24(f, 40, 30, px);
  KQApplyRemoveChromaKey(&f, 0, 3, RGB(255, 255, 255), 0.1, 0, false, {}, nullptr);
  EXPECT_GT(AlphaAt(f, 10, 15), 0);
  EXPECT_LT(AlphaAt(f, 10, 15), 255);
}

// Feathering and noise removal change the alpha channel only: the
// picture's pixels, keyed black or despilled, are those the plain keying
// gives, in colour and in bits.
TEST(ChromaKeyTest, FeatheringAndNoiseRemovalPaintAsThePlainKeying) {
  const struct {
    const char* name;
    int32_t feather;
    bool noise;
  } ways[] = {{"feathered", 3, false}, {"cleaned", 0, true}, {"both", 2, true}};
  for (const auto& way : ways) {
    for (const int32_t hueReduction : {0, 1, 4}) {
      SCOPED_TRACE(std::string(way.name) + ", hue reduction " + std::to_string(hueReduction));
      TKQBitmap plain, other;
      GreenScreen(plain, RGB(110, 220, 60));
      GreenScreen(other, RGB(110, 220, 60));
      KQApplyRemoveChromaKey(&plain, 0, 0, kGreen, 0.1, hueReduction, false, {}, nullptr);
      KQApplyRemoveChromaKey(&other, 0, way.feather, kGreen, 0.1, hueReduction, way.noise, {},
                             nullptr);
      EXPECT_TRUE(Pixels24(other) == Pixels24(plain));
      EXPECT_TRUE(Same(other.GetPixelRGB24(0, 0), RGB(0, 0, 0)));
    }
    SCOPED_TRACE(std::string(way.name) + ", bilevel");
    std::vector<uint8_t> bits(20 * 10, 1);
    for (int32_t x = 0; x < 8; ++x) bits[static_cast<size_t>(4) * 20 + x] = 0;
    TKQBitmap plain, other;
    FillBits(plain, 20, 10, bits);
    FillBits(other, 20, 10, bits);
    KQApplyRemoveChromaKey(&plain, 0, 0, RGB(0, 0, 0), 0.3, 0, false, {}, nullptr);
    KQApplyRemoveChromaKey(&other, 0, way.feather, RGB(0, 0, 0), 0.3, 0, way.noise, {}, nullptr);
    EXPECT_EQ(Bits(other), Bits(plain));
  }
}

// kq1g pixels are read as colours (black and white share the neutral
// chroma) and their removed pixels become black bits.
TEST(ChromaKeyTest, Bilevel) {
  std::vector<uint8_t> bits(20 * 10, 1);
  for (int32_t x = 0; x < 8; ++x) bits[static_cast<size_t>(4) * 20 + x] = 0;
  TKQBitmap kept, removed;
  FillBits(kept, 20, 10, bits);
  FillBits(removed, 20, 10, bits);
  // Saturation 1 spares every grey pixel.
  TPictrelProc::CreateFromBitmap(&kept)->RemoveChromaKey(RGB(0, 0, 0), 0.1, 1, 0, 3, false);
  EXPECT_EQ(kept.PixelFormat(), kq1g);
  EXPECT_EQ(Bits(kept), bits);
  EXPECT_EQ(AlphaAt(kept, 15, 0), 255);
  EXPECT_EQ(AlphaAt(kept, 3, 4), 255);
  TPictrelProc::CreateFromBitmap(&removed)->RemoveChromaKey(RGB(0, 0, 0), 0.1, 0, 0, 3, false);
  EXPECT_EQ(Bits(removed), std::vector<uint8_t>(bits.size(), 0));
  EXPECT_EQ(AlphaAt(removed, 15, 0), 0);
  EXPECT_EQ(AlphaAt(removed, 3, 4), 0);
}

// Pictures smaller than 9 pixels have sample windows under 2 pixels: no key.
TEST(ChromaKeyTest, TinyPicturesGiveNoKey) {
  for (auto [w, h] : {std::pair{8, 30}, {30, 5}, {1, 1}}) {
    TKQBitmap b;
    Fill24(b, w, h, std::vector<TRGB>(static_cast<size_t>(w) * h, kGreen));
    TRGB key{0, 0, 0};
    double tol = 210;
    KQChromaKeyStats(&b, key, true, tol);
    EXPECT_TRUE(Same(key, RGB(0, 0, 0)));
    EXPECT_EQ(tol, 210);
  }
  // The tolerance of a grey picture read as colours.
  TKQBitmap grey(20, 20, kq8g);
  for (int32_t y = 0; y < 20; ++y)
    std::fill_n(static_cast<uint8_t*>(grey.GetScanline(y)), 20, uint8_t{128});
  EXPECT_NEAR(KQChromaKeyTolerance(&grey, nullptr, 0, 0, 20, 20, kGreen),
              3 * KQChromaDistance(RGB(128, 128, 128), kGreen), 1e-12);
}

TEST(ChromaKeyTest, TransparentColors) {
  std::vector<TRGB> px(6 * 4, RGB(10, 20, 30));
  px[1] = px[7] = RGB(255, 255, 255);
  px[8] = RGB(254, 255, 255);
  TKQBitmap b;
  Fill24(b, 6, 4, px);
  kqtest::TUndoingProc proc(b);
  proc->SetTransparentColors(RGB(255, 255, 255), RGB(255, 255, 255), 0);
  EXPECT_EQ(proc->GetUndoCaption(0), "SetTransparentColors");
  for (int32_t i = 0; i < 24; ++i)
    EXPECT_EQ(AlphaAt(b, i % 6, i / 6), (i == 1 || i == 7) ? 0 : 255) << i;

  // kq1g: MinColor's red picks white (above 0) or black (0) pixels.
  std::vector<uint8_t> bits = {1, 0, 1, 0, 0, 1};
  for (uint8_t red : {uint8_t{1}, uint8_t{0}}) {
    TKQBitmap bw;
    FillBits(bw, 6, 1, bits);
    std::vector<int32_t> seen;
    KQApplySetTransparentColors(
        &bw, 0, 0, 6, 1, RGB(red, 0, 0), RGB(0, 0, 0), 0x120,
        [&](TObject*, int32_t p) { seen.push_back(p); }, nullptr);
    for (int32_t x = 0; x < 6; ++x)
      EXPECT_EQ(AlphaAt(bw, x, 0), (bits[x] == (red ? 1 : 0)) ? 0x20 : 255);
    EXPECT_EQ(seen, std::vector<int32_t>{200});
  }
}

// ImageMagick's green screen: an antialiased red disc on pure green.
TEST(ChromaKeyTest, MagickGreenScreen) {
  KQ_REQUIRE_PEERS("convert");
  TKQBitmap b;
  ASSERT_TRUE(
      FromMagick("-size 120x90 xc:'rgb(0,255,0)' -fill 'rgb(255,0,0)' "
                 "-draw 'circle 60,45 60,65'",
                 120, 90, b));
  auto proc = TPictrelProc::CreateFromBitmap(&b);
  double tol = -1;
  EXPECT_TRUE(Same(proc->GuessChromaKeyColor(tol), kGreen));
  proc->RemoveChromaKey(-1, -1, 0.3, 0, 0, 0, false);
  int32_t clear = 0;
  for (int32_t y = 0; y < 90; ++y)
    for (int32_t x = 0; x < 120; ++x) {
      const int32_t d2 = (x - 60) * (x - 60) + (y - 45) * (y - 45);
      if (d2 <= 18 * 18) EXPECT_EQ(AlphaAt(b, x, y), 255) << x << "," << y;
      if (d2 >= 22 * 22) EXPECT_EQ(AlphaAt(b, x, y), 0) << x << "," << y;
      clear += AlphaAt(b, x, y) == 0;
    }
  EXPECT_GT(clear, 120 * 90 - 1400);
}
