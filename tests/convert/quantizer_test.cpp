#include "convert/quantizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "convert/box_quantizer.h"
#include "convert/neural_quantizer.h"
#include "convert/peer_tools.h"
#include "convert/pixel_convert.h"
#include "core/bitmap.h"
#include "core/settings.h"

namespace {

// A kq24RGB image whose pixel i (row by row) is colours[i % size].
void Paint(TKQBitmap& b, int32_t w, int32_t h, const std::vector<TRGB>& colours) {
  ASSERT_TRUE(b.Allocate(w, h, kq24RGB));
  size_t i = 0;
  for (int32_t y = 0; y < h; ++y) {
    auto* row = static_cast<TRGB*>(b.GetScanline(y));
    for (int32_t x = 0; x < w; ++x) row[x] = colours[i++ % colours.size()];
  }
}

// n different colours (n up to 4096), spread over the cube.
std::vector<TRGB> DistinctColours(int n) {
  std::vector<TRGB> c;
  for (int i = 0; i < n; ++i)
    c.push_back(TRGB{static_cast<uint8_t>((i % 16) * 16 + 3),
                     static_cast<uint8_t>((i / 16 % 16) * 16),
                     static_cast<uint8_t>((i / 256) * 16 + 5)});
  return c;
}

TEST(Quantizer, ExactPaletteInFirstMetOrderWhenColoursFit) {
  SettingsGuard guard;
  const std::vector<TRGB> colours = DistinctColours(16);
  TKQBitmap b;
  // Every colour twice, the later ones first met on the second row.
  Paint(b, 8, 4, colours);
  std::vector<TRGB> map(20, TRGB{1, 2, 3});
  TKQQuantizer q(&b, map, 16);
  EXPECT_EQ(q.ExactCount(), 16);
  EXPECT_EQ(q.Method(), -1);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(map[i], colours[i]) << i;
    EXPECT_EQ(q.RGBIndex(colours[i]), i) << i;
  }
  EXPECT_EQ(map[16], (TRGB{1, 2, 3}));  // left as passed
  EXPECT_EQ(q.RGBIndex(TRGB{9, 9, 8}), -1);

  // One colour more than asked for: an algorithm runs instead.
  Paint(b, 17, 1, DistinctColours(17));
  TKQQuantizer q2(&b, map, 16);
  EXPECT_EQ(q2.ExactCount(), 0);
  EXPECT_EQ(q2.Method(), 1);
}

TEST(Quantizer, AlgorithmFollowsTheSettings) {
  SettingsGuard guard;
  TKQBitmap b;
  Paint(b, 40, 40, DistinctColours(300));
  struct Case {
    int32_t setting, ncol, method;
  } cases[] = {
      {-1, 127, 1}, {-1, 128, 0}, {0, 16, 0}, {1, 200, 1}, {7, 16, 0},
  };
  for (const Case& c : cases) {
    GlobalSettings().SetColorReductionAlgorithm(c.setting);
    std::vector<TRGB> map(static_cast<size_t>(c.ncol));
    TKQQuantizer q(&b, map, c.ncol);
    EXPECT_EQ(q.Method(), c.method) << c.setting << " " << c.ncol;
    // Every index answered lies in the palette.
    for (const TRGB& col : DistinctColours(300)) {
      const int32_t i = q.RGBIndex(col);
      EXPECT_GE(i, 0);
      EXPECT_LT(i, c.ncol);
    }
  }
}

TEST(Quantizer, RefusesCountsItCannotHold) {
  SettingsGuard guard;
  TKQBitmap b;
  Paint(b, 30, 30, DistinctColours(300));
  std::vector<TRGB> map(1024);
  EXPECT_THROW(TKQQuantizer(&b, map, 0), EKQException);
  EXPECT_THROW(TKQQuantizer(&b, map, -5), EKQException);
  EXPECT_THROW(TKQQuantizer(&b, std::span<TRGB>(map.data(), 8), 9), EKQException);
  EXPECT_THROW(TKQQuantizer(nullptr, map, 4), EKQException);
  GlobalSettings().SetColorReductionAlgorithm(1);
  EXPECT_THROW(TKQQuantizer(&b, map, 257), EKQException);
  EXPECT_NO_THROW(TKQQuantizer(&b, map, 256));
  // The grey ramp would divide by the count.
  TKQBitmap grey(4, 4, kq8g);
  EXPECT_THROW(TKQQuantizer(&grey, map, 0), EKQException);
  try {
    TKQQuantizer(&b, map, 0);
  } catch (const EKQException& e) {
    EXPECT_STREQ(e.what(), "Invalid number of colors");
  }
}

TEST(Quantizer, GreyAndPalettedSources) {
  TKQBitmap grey(4, 4, kq8g);
  std::vector<TRGB> map(4);
  TKQQuantizer q(&grey, map, 4);
  EXPECT_TRUE(q.GrayScale());
  EXPECT_EQ(map[0], (TRGB{0, 0, 0}));
  EXPECT_EQ(map[1], (TRGB{64, 64, 64}));
  EXPECT_EQ(map[2], (TRGB{128, 128, 128}));
  EXPECT_EQ(map[3], (TRGB{192, 192, 192}));
  EXPECT_EQ(q.RGBIndex(TRGB{200, 200, 200}), 3);

  TKQBitmap pal(3, 3, kq8p);
  for (int i = 0; i < 256; ++i)
    pal.SetPalette(i, TRGB{static_cast<uint8_t>(i), static_cast<uint8_t>(i / 2), 7});
  std::vector<TRGB> pmap(5);
  TKQQuantizer pq(&pal, pmap, 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(pmap[i], pal.Palette(i));
  EXPECT_EQ(pq.RGBIndex(pal.Palette(3)), 3);
  EXPECT_EQ(pq.RGBIndex(TRGB{1, 200, 1}), 256);  // not in the palette

  // A grey palette that is no ramp: indexes still come from the palette.
  TKQBitmap inv(2, 1, kq8p);
  inv.SetPalette(0, TRGB{255, 255, 255});
  inv.SetPalette(1, TRGB{0, 0, 0});
  std::vector<TRGB> imap(2);
  TKQQuantizer iq(&inv, imap, 2);
  EXPECT_EQ(imap[0], (TRGB{255, 255, 255}));
  EXPECT_EQ(iq.RGBIndex(TRGB{255, 255, 255}), 0);
  EXPECT_EQ(iq.RGBIndex(TRGB{0, 0, 0}), 1);
}

TEST(Quantizer, BoxesOfPlainImages) {
  SettingsGuard guard;
  GlobalSettings().SetColorReductionAlgorithm(1);
  // White and one other colour only would be exact; three colours in two
  // boxes force the algorithm, and white's box never reaches 255.
  TKQBitmap b;
  Paint(b, 30, 30,
        {TRGB{255, 255, 255}, TRGB{255, 255, 255}, TRGB{250, 250, 250}, TRGB{0, 0, 255}});
  std::vector<TRGB> map(2, TRGB{1, 1, 1});
  TKQQuantizer q(&b, map, 2);
  ASSERT_EQ(q.Method(), 1);
  EXPECT_EQ(map[q.RGBIndex(TRGB{255, 255, 255})], (TRGB{248, 248, 248}));
  EXPECT_EQ(map[q.RGBIndex(TRGB{0, 0, 255})], (TRGB{0, 0, 248}));

  // One colour, many boxes asked: variance 0 stops at one box.
  TKQBitmap one;
  Paint(one, 10, 10, {TRGB{10, 200, 30}});
  TKQBoxQuantizer box(&one, 64, map.data());
  EXPECT_EQ(box.BoxCount(), 1);
  EXPECT_EQ(box.Lookup(TRGB{10, 200, 30}), 0);
  EXPECT_EQ(box.Lookup(TRGB{255, 0, 0}), 0);
}

TEST(Quantizer, NeuralSampling) {
  EXPECT_EQ(TKQNeuralQuantizer::SampleFactor(1000000, 100), 1);
  EXPECT_EQ(TKQNeuralQuantizer::SampleFactor(1000000, 0), 30);
  EXPECT_EQ(TKQNeuralQuantizer::SampleFactor(1000000, -1), 30);  // 89.7 clamped
  EXPECT_EQ(TKQNeuralQuantizer::SampleFactor(1999, -1), 1);
  EXPECT_EQ(TKQNeuralQuantizer::SampleFactor(150000, -1), 15);  // 13 x 148000 / 148000 + 2
  EXPECT_EQ(TKQNeuralQuantizer::SampleFactor(100, 50), 15);
  // Qualities outside 0..100 stay within the sampling range.
  EXPECT_EQ(TKQNeuralQuantizer::SampleFactor(100, 150), 1);
  EXPECT_EQ(TKQNeuralQuantizer::SampleFactor(100, -40), 30);

  // A tiny image and a network larger than its colours.
  TKQBitmap b;
  Paint(b, 3, 2, DistinctColours(6));
  std::vector<TRGB> map(300);
  TKQNeuralQuantizer n(&b, 300, -1, map.data());
  for (const TRGB& c : DistinctColours(6)) {
    const int32_t i = n.Search(c);
    EXPECT_GE(i, 0);
    EXPECT_LT(i, 300);
  }
}

// A photograph (ImageMagick's built-in rose, enlarged so that it holds
// about 51,000 colours) reduced to 256 colours with the automatic choice,
// which is the neural network.
TEST(Quantizer, PhotographKeepsItsColours) {
  KQ_REQUIRE_PEERS("convert");
  const std::vector<uint8_t> rgb = RunCapture("convert rose: -resize 400% -depth 8 rgb:-");
  const int32_t w = 280, h = 184;
  ASSERT_EQ(rgb.size(), static_cast<size_t>(w) * h * 3);
  TKQBitmap b(w, h, kq24RGB);
  for (int32_t y = 0; y < h; ++y) {
    auto* row = static_cast<TRGB*>(b.GetScanline(y));
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      row[x] = TRGB{p[2], p[1], p[0]};
    }
  }
  TKQBitmap original(&b);
  SettingsGuard guard;
  for (int32_t algorithm : {-1, 1}) {
    GlobalSettings().SetColorReductionAlgorithm(algorithm);
    TKQBitmap work(&original);
    std::vector<TRGB> pal(256);
    ASSERT_TRUE(KQReduceColors(&work, 256, pal, nullptr));
    double err = 0;
    std::set<uint32_t> used;
    for (int32_t y = 0; y < h; ++y) {
      const auto* a = static_cast<const TRGB*>(original.GetScanline(y));
      const auto* r = static_cast<const TRGB*>(work.GetScanline(y));
      for (int32_t x = 0; x < w; ++x) {
        const double dr = a[x].r - r[x].r, dg = a[x].g - r[x].g, db = a[x].b - r[x].b;
        err += std::sqrt(dr * dr + dg * dg + db * db);
        used.insert(r[x].r << 16 | r[x].g << 8 | r[x].b);
      }
    }
    err /= static_cast<double>(w) * h;
    RecordProperty(algorithm == -1 ? "neural_mean_error" : "box_mean_error", std::to_string(err));
    std::printf("mean RGB distance after 256 colours (algorithm %d): %.3f, %zu colours\n",
                algorithm, err, used.size());
    EXPECT_LE(used.size(), 256u);
    // Measured: neural network 6.20, boxes 8.94 (mean Euclidean RGB distance).
    EXPECT_LT(err, algorithm == -1 ? 6.8 : 9.8);
  }
}

}  // namespace
