// Noise: isolated pixels, the kFill filter in both polarities and in the
// chroma-key form on grey alpha, and Gaussian noise.

#include "proc/noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/random.h"
#include "filter_peers.h"
#include "proc/pictrel_proc.h"
#include "proc_test_support.h"
#include "support/library.h"

namespace {

using proctest::Bits;
using proctest::FillBits;

// '#' white (a set bit), anything else black; rows of equal length.
struct TPicture {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> bits;
};
TPicture Picture(const std::vector<std::string>& rows) {
  TPicture p{static_cast<int32_t>(rows[0].size()), static_cast<int32_t>(rows.size()), {}};
  for (const std::string& r : rows)
    for (char c : r) p.bits.push_back(c == '#');
  return p;
}
std::vector<uint8_t> Inverted(std::vector<uint8_t> bits) {
  for (uint8_t& b : bits) b ^= 1;
  return bits;
}

std::vector<uint8_t> Isolated(const TPicture& p, int32_t count, int32_t colour) {
  TKQBitmap b;
  FillBits(b, p.w, p.h, p.bits);
  KQApplyRemoveIsolatedPixels(&b, 0, 0, p.w, p.h, count, colour);
  return Bits(b);
}

std::vector<uint8_t> KFill(const TPicture& p, int32_t iterations, bool invert = false) {
  TKQBitmap b;
  FillBits(b, p.w, p.h, p.bits);
  EXPECT_TRUE(KQApplyRemoveNoise(&b, true, true, invert, 3, iterations));
  return Bits(b);
}

}  // namespace

TEST(RemoveIsolatedPixels, CountsTheNoiseInEachNeighbourhood) {
  const TPicture p = Picture({
      "#......",
      "...##..",
      ".......",
      "....##.",
      "#...##.",
  });
  struct TCase {
    int32_t count;
    std::vector<std::string> want;
  };
  const TCase cases[] = {
      {1, {".......", "...##..", ".......", "....##.", "....##."}},
      {2, {".......", ".......", ".......", "....##.", "....##."}},
      {9, {".......", ".......", ".......", ".......", "......."}},
      {0, {"#......", "...##..", ".......", "....##.", "#...##."}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Isolated(p, c.count, 1), Picture(c.want).bits) << c.count;
  // Black noise on white is the same with the colours swapped.
  const TPicture neg{p.w, p.h, Inverted(p.bits)};
  EXPECT_EQ(Isolated(neg, 2, 0), Inverted(Picture(cases[1].want).bits));
  // Through the component: one undo step, nothing at all for a count of 0.
  TKQBitmap b;
  FillBits(b, p.w, p.h, p.bits);
  kqtest::TUndoingProc proc(b);
  proc->RemoveIsolatedPixels(1, 0);
  EXPECT_EQ(proc->UndoCount(), 0);
  EXPECT_EQ(proc.finished, 0);
  proc->RemoveIsolatedPixels(1, 1);
  EXPECT_EQ(Bits(b), Picture(cases[0].want).bits);
  EXPECT_EQ(proc->GetUndoCaption(0), "RemoveIsolatedPixels 1, 1");
  EXPECT_EQ(proc.finished, 1);
}

TEST(RemoveNoise, BlackPassThenWhitePass) {
  // A white speck in the black half, a black one in the white half; the
  // outermost rows and columns hold white too, which must stay.
  const TPicture p = Picture({
      "########...####",
      "........#######",
      "...#....#######",
      "........#######",
      "........####.##",
      "........#######",
      "........#######",
      "#..............",
  });
  std::vector<uint8_t> oneWant = p.bits, twoWant = p.bits;
  oneWant[2 * 15 + 3] = twoWant[2 * 15 + 3] = 0;
  twoWant[4 * 15 + 12] = 1;
  EXPECT_EQ(KFill(p, 1), oneWant) << "one pass: white specks only";
  EXPECT_EQ(KFill(p, 2), twoWant);
  EXPECT_EQ(KFill(p, 50), twoWant) << "passes end when nothing changes";
  // Inverting swaps the roles and comes back in the first polarity.
  const TPicture neg{p.w, p.h, Inverted(p.bits)};
  EXPECT_EQ(KFill(neg, 1, true), Inverted(oneWant));
  // Without inverting, one pass removes the white speck (the former black
  // one) and keeps the black speck.
  std::vector<uint8_t> negWant = Inverted(p.bits);
  negWant[4 * 15 + 12] = 0;
  EXPECT_EQ(KFill(neg, 1), negWant);
}

TEST(RemoveNoise, InversionIsSymmetricAndEdgesStay) {
  TPicture p{40, 30, {}};
  for (int32_t i = 0; i < p.w * p.h; ++i)
    p.bits.push_back(((i * 7919) % 97 < 9) != ((i % p.w) > 22));
  for (int32_t it : {1, 2, 7}) {
    const std::vector<uint8_t> direct = KFill(p, it, true);
    const TPicture neg{p.w, p.h, Inverted(p.bits)};
    EXPECT_EQ(direct, Inverted(KFill(neg, it))) << it;
    for (int32_t y = 0; y < p.h; ++y)
      for (int32_t x = 0; x < p.w; ++x)
        if (x == 0 || y == 0 || x == p.w - 1 || y == p.h - 1) {
          ASSERT_EQ(direct[y * p.w + x], p.bits[y * p.w + x]) << x << "," << y;
        }
  }
  // The component: nothing for 0 passes, one undo step otherwise.
  TKQBitmap b;
  FillBits(b, p.w, p.h, p.bits);
  kqtest::TUndoingProc proc(b);
  proc->RemoveNoise(0, false);
  EXPECT_EQ(proc.finished, 0);
  proc->RemoveNoise(2, false);
  EXPECT_EQ(Bits(b), KFill(p, 2));
  EXPECT_EQ(proc->GetUndoCaption(0), "RemoveNoise");
  EXPECT_EQ(proc.finished, 1);
}

TEST(RemoveNoise, ChromaKeyAlphaWithLargeWindows) {
  // Alpha of a keyed picture: a transparent block in an opaque field, specks
  // of up to 4 x 4 pixels of each in the other, bytes either side of 128.
  const int32_t w = 40, h = 32;
  TKQBitmap a(w, h, kq8g);
  a.Fill(200);
  auto rect = [&](int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint8_t v) {
    for (int32_t y = y1; y <= y2; ++y)
      for (int32_t x = x1; x <= x2; ++x) a.SetPixelByte(x, y, v);
  };
  rect(20, 8, 35, 27, 100);  // the keyed block
  rect(4, 4, 4, 4, 0);       // specks in the opaque field
  rect(8, 12, 9, 13, 128);
  rect(4, 20, 7, 23, 10);
  rect(26, 14, 26, 14, 129);  // specks in the block
  rect(29, 20, 31, 22, 255);
  ASSERT_TRUE(KQApplyRemoveNoise(&a, false, false, false, 6, 6));
  for (int32_t y = 1; y < h - 1; ++y)
    for (int32_t x = 1; x < w - 1; ++x) {
      const bool block = x >= 20 && x <= 35 && y >= 8 && y <= 27;
      ASSERT_EQ(a.GetPixelByte(x, y), block ? 0 : 255) << x << "," << y;
    }
  EXPECT_EQ(a.GetPixelByte(0, 0), 200) << "the outermost rows keep their bytes";
  // Window sizes without tables, and other formats, are refused untouched.
  TKQBitmap g(8, 8, kq8g);
  g.Fill(200);
  g.SetPixelByte(4, 4, 0);
  for (int32_t k : {-1, 0, 2, 7, 1000}) {
    EXPECT_FALSE(KQApplyRemoveNoise(&g, false, false, false, k, 6)) << k;
    EXPECT_EQ(g.GetPixelByte(4, 4), 0);
  }
  TKQBitmap rgb(8, 8, kq24RGB);
  EXPECT_FALSE(KQApplyRemoveNoise(&rgb, true, true, false, 3, 1));
  TKQBitmap tiny(2, 9, kq8g);
  EXPECT_TRUE(KQApplyRemoveNoise(&tiny, true, true, false, 3, 1));
}

TEST(RandomNoise, FlatValuesAndDistribution) {
  TKQRandSeedScope seed(12345);
  struct TCase {
    double mean;
    uint8_t byte;
  };
  for (const TCase c : {TCase{0.3, 76}, {0.5, 128}, {0.7, 178}, {2.0, 255}, {-1.0, 0}}) {
    TKQBitmap g(7, 5, kq8g), rgb(7, 5, kq24RGB);
    KQApplyRandom(&g, 0, 0, c.mean, 0, 7, 5, {}, nullptr);
    KQApplyRandom(&rgb, 0, 0, c.mean, 0, 7, 5, {}, nullptr);
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 7; ++x) {
        ASSERT_EQ(g.GetPixelByte(x, y), c.byte) << c.mean;
        const TRGB p = rgb.GetPixelRGB24(x, y);
        ASSERT_TRUE(p.r == c.byte && p.g == c.byte && p.b == c.byte) << c.mean;
      }
  }
  // Black and white: set only above 0.5.
  for (auto [mean, bit] : {std::pair{0.5, 0}, {0.51, 1}}) {
    TKQBitmap b;
    FillBits(b, 9, 3, std::vector<uint8_t>(27, 1 - bit));
    KQApplyRandom(&b, 0, 0, mean, 0, 9, 3, {}, nullptr);
    EXPECT_EQ(Bits(b), std::vector<uint8_t>(27, static_cast<uint8_t>(bit))) << mean;
  }
  // A rectangle is all that changes.
  TKQBitmap r(6, 6, kq8g);
  r.Fill(9);
  KQApplyRandom(&r, 2, 1, 1.0, 0, 4, 3, {}, nullptr);
  EXPECT_EQ(r.GetPixelByte(2, 1), 255);
  EXPECT_EQ(r.GetPixelByte(4, 1), 9);
  EXPECT_EQ(r.GetPixelByte(3, 3), 9);
  // Mean 0.5 and deviation 0.1 of full scale over a million bytes.
  TKQBitmap big(1000, 1000, kq8g);
  KQApplyRandom(&big, 0, 0, 0.5, 0.1, 1000, 1000, {}, nullptr);
  double sum = 0, sq = 0;
  for (int32_t y = 0; y < 1000; ++y) {
    const auto* row = static_cast<const uint8_t*>(big.GetScanline(y));
    for (int32_t x = 0; x < 1000; ++x) sum += row[x], sq += double(row[x]) * row[x];
  }
  const double mean = sum / 1e6, dev = std::sqrt(sq / 1e6 - mean * mean);
  EXPECT_NEAR(mean, 127.5, 0.5);
  EXPECT_NEAR(dev, 25.5, 0.5);
  // The same seed gives the same values.
  std::vector<double> first, second;
  KQSetRandSeed(77);
  for (int i = 0; i < 5; ++i) first.push_back(KQGaussRandom(1, 0));
  KQSetRandSeed(77);
  for (int i = 0; i < 5; ++i) second.push_back(KQGaussRandom(1, 0));
  EXPECT_EQ(first, second);
}

TEST(RandomNoise, ThroughTheComponent) {
  TKQBitmap b(4, 4, kq8g);
  kqtest::TUndoingProc proc(b);
  proc->Random(0.5, 0.1);
  EXPECT_EQ(proc->GetUndoCaption(0), "Random 0.50, 0.10");
  EXPECT_EQ(proc.finished, 1);
}
