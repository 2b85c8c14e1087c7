#include "convert/bilevel.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "convert/peer_tools.h"
#include "convert/proc_startup.h"
#include "core/bitmap.h"
#include "platform/bitmap.h"

namespace {

bool White(TKQBitmap& b, int32_t x, int32_t y) {
  return (static_cast<const uint8_t*>(b.GetScanline(y))[x >> 3] & (0x80 >> (x & 7))) != 0;
}

void FillGrey(TKQBitmap& b, int32_t w, int32_t h, uint8_t v) {
  b.Allocate(w, h, kq24RGB);
  for (int32_t y = 0; y < h; ++y) {
    auto* row = static_cast<TRGB*>(b.GetScanline(y));
    for (int32_t x = 0; x < w; ++x) row[x] = TRGB{v, v, v};
  }
}

// A P4 (raw) or P1 (plain) bitmap as kq1g; PBM's 1 is black, ours white.
bool ReadPBM(const std::vector<uint8_t>& f, TKQBitmap& out) {
  size_t pos = 0;
  auto token = [&]() {
    std::string t;
    while (pos < f.size()) {
      if (f[pos] == '#') {
        while (pos < f.size() && f[pos] != '\n') ++pos;
      } else if (std::isspace(f[pos])) {
        if (!t.empty()) break;
        ++pos;
      } else {
        t += static_cast<char>(f[pos++]);
      }
    }
    return t;
  };
  const std::string magic = token();
  const int w = std::stoi(token()), h = std::stoi(token());
  if ((magic != "P4" && magic != "P1") || w <= 0 || h <= 0) return false;
  if (!out.Allocate(w, h, kq1g)) return false;
  if (magic == "P4") ++pos;  // the single blank after the height
  const size_t rowBytes = (static_cast<size_t>(w) + 7) / 8;
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(out.GetScanline(y));
    for (int x = 0; x < w; ++x) {
      bool black;
      if (magic == "P4") {
        const size_t at = pos + static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x) / 8;
        if (at >= f.size()) return false;
        black = f[at] & (0x80 >> (x & 7));
      } else {
        while (pos < f.size() && f[pos] != '0' && f[pos] != '1') ++pos;
        if (pos >= f.size()) return false;
        black = f[pos++] == '1';
      }
      if (!black) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
  }
  return true;
}

TEST(Bilevel, ExpansionTable) {
  KQProcInitialize();
  const uint8_t* t = KQBitExpandTable();
  for (int b : {0x00, 0xFF, 0x80, 0x01, 0xA5}) {
    for (int k = 0; k < 8; ++k) {
      const uint8_t want = (b & (0x80 >> k)) ? 255 : 0;
      for (int c = 0; c < 3; ++c) EXPECT_EQ(t[b * 24 + k * 3 + c], want) << b << " " << k;
    }
  }
  KQProcFinalize();
  // A partial last byte writes only its pixels.
  const uint8_t bits[2] = {0xFF, 0xA0};
  std::vector<uint8_t> out(12 * 3 + 3, 0x11);
  KQExpandBitsToRGB(bits, out.data(), 11);
  for (int x = 0; x < 11; ++x) EXPECT_EQ(out[x * 3], (x < 8 || x == 8 || x == 10) ? 255 : 0) << x;
  EXPECT_EQ(out[11 * 3], 0x11);
}

// Bit rows of widths 1..17 (every remainder of 8, and rows of two and three
// bytes) expand to what ImageMagick makes of the same PBM files.
TEST(Bilevel, ExpansionMatchesImageMagickOnPBM) {
  KQ_REQUIRE_PEERS("convert", "pbmnoise");
  char dir[] = "/tmp/kqpbm-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  for (int w = 1; w <= 17; ++w) {
    for (const char* form : {"", "-plain "}) {
      const std::string file =
          std::string(dir) + "/n" + std::to_string(w) + (*form ? "p" : "") + ".pbm";
      const std::string make = "pbmnoise -randomseed=" + std::to_string(w) + " " + form +
                               std::to_string(w) + " 5 > " + file;
      ASSERT_EQ(std::system(make.c_str()), 0) << make;
      const std::vector<uint8_t> pbm = RunCapture("cat " + file);
      TKQBitmap bits;
      ASSERT_TRUE(ReadPBM(pbm, bits)) << file;
      TKQBitmap rgb;
      ASSERT_TRUE(KQConvertBilevelTo24(&bits, &rgb, nullptr));
      ASSERT_EQ(rgb.PixelFormat(), kq24RGB);
      const std::vector<uint8_t> ref = RunCapture("convert " + file + " -depth 8 rgb:-");
      ASSERT_EQ(ref.size(), static_cast<size_t>(w) * 5 * 3) << file;
      for (int y = 0; y < 5; ++y) {
        const auto* row = static_cast<const TRGB*>(rgb.GetScanline(y));
        for (int x = 0; x < w; ++x) {
          const uint8_t* p = &ref[(static_cast<size_t>(y) * w + x) * 3];
          EXPECT_EQ(row[x], (TRGB{p[2], p[1], p[0]})) << file << " " << x << "," << y;
        }
      }
      std::remove(file.c_str());
    }
  }
  rmdir(dir);
}

TEST(Bilevel, ExpansionRefusesOtherFormatsAndKeepsInPlaceBits) {
  TKQBitmap g(3, 3, kq8g);
  TKQBitmap d;
  EXPECT_FALSE(KQConvertBilevelTo24(&g, &d, nullptr));
  EXPECT_TRUE(d.IsEmpty());

  TKQBitmap b(10, 2, kq1g);
  static_cast<uint8_t*>(b.GetScanline(1))[1] = 0x40;  // pixel (9, 1)
  ASSERT_TRUE(KQConvertBilevelTo24(&b, &b, nullptr));
  EXPECT_EQ(b.PixelFormat(), kq24RGB);
  EXPECT_EQ(b.GetPixelRGB24(9, 1), (TRGB{255, 255, 255}));
  EXPECT_EQ(b.GetPixelRGB24(8, 1), (TRGB{0, 0, 0}));

  TBitmap src;
  src.SetPixelFormat(pf1bit);
  src.SetSize(9, 2);
  src.ScanLine(0)[1] = 0x80;  // pixel (8, 0)
  TBitmap dst;
  ASSERT_TRUE(KQTBitmapBilevelTo24(&src, &dst, nullptr));
  EXPECT_EQ(dst.PixelFormat(), pf24bit);
  EXPECT_EQ(dst.Width(), 9);
  EXPECT_EQ(dst.ScanLine(0)[8 * 3], 255);
  EXPECT_EQ(dst.ScanLine(0)[7 * 3], 0);
  ASSERT_TRUE(KQTBitmapBilevelTo24(&src, &src, nullptr));
  EXPECT_EQ(src.ScanLine(0)[8 * 3 + 2], 255);
}

TEST(Bilevel, OrderedDither) {
  TKQBitmap white;
  FillGrey(white, 16, 16, 255);
  ASSERT_TRUE(KQConvertToBWOrdered(&white, nullptr));
  ASSERT_EQ(white.PixelFormat(), kq1g);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_TRUE(White(white, x, y)) << x << "," << y;

  // Grey 128: level 32, so the 32 matrix entries below it are white.
  TKQBitmap mid;
  FillGrey(mid, 8, 8, 128);
  ASSERT_TRUE(KQConvertToBWOrdered(&mid, nullptr));
  int count = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(White(mid, x, y), KQOrderedDitherMatrix[x][y] < 32) << x << "," << y;
      count += White(mid, x, y);
    }
  EXPECT_EQ(count, 32);

  TKQBitmap grey(4, 4, kq8g);
  EXPECT_FALSE(KQConvertToBWOrdered(&grey, nullptr));
  EXPECT_EQ(grey.PixelFormat(), kq8g);
}

TEST(Bilevel, GlobalThresholds) {
  // Grey 127 and 128 side by side at threshold 128.
  TKQBitmap b(2, 1, kq24RGB);
  b.SetPixelRGB24(0, 0, TRGB{127, 127, 127});
  b.SetPixelRGB24(1, 0, TRGB{128, 128, 128});
  std::vector<int> reports;
  TProgressRec progress;
  progress.fOnProgress = [&](TObject*, int per) { reports.push_back(per); };
  ASSERT_TRUE(KQConvertToBWThreshold(&b, 128, &progress));
  EXPECT_FALSE(White(b, 0, 0));
  EXPECT_TRUE(White(b, 1, 0));
  EXPECT_EQ(reports, std::vector<int>{66});  // 100 / 1.5, after the only row

  // One grey level: no entropy split exists, everything turns white.
  TKQBitmap flat;
  FillGrey(flat, 5, 5, 90);
  ASSERT_TRUE(KQConvertToBWThreshold(&flat, -2, nullptr));
  for (int x = 0; x < 5; ++x) EXPECT_TRUE(White(flat, x, 2));

  // Two populations of two levels each: the entropy threshold separates
  // them. (Two single levels score exactly 0 and so find no threshold.)
  TKQBitmap two(10, 1, kq24RGB);
  for (int x = 0; x < 10; ++x) {
    const uint8_t v = static_cast<uint8_t>((x < 5 ? 40 : 200) + (x % 2) * 10);
    two.SetPixelRGB24(x, 0, TRGB{v, v, v});
  }
  ASSERT_TRUE(KQConvertToBWThreshold(&two, -2, nullptr));
  for (int x = 0; x < 10; ++x) EXPECT_EQ(White(two, x, 0), x >= 5) << x;

  // -1: the grey of the mean colour (here (40 + 200) / 2 = 120).
  TKQBitmap mean(3, 1, kq24RGB);
  mean.SetPixelRGB24(0, 0, TRGB{40, 40, 40});
  mean.SetPixelRGB24(1, 0, TRGB{200, 200, 200});
  mean.SetPixelRGB24(2, 0, TRGB{120, 120, 120});
  ASSERT_TRUE(KQConvertToBWThreshold(&mean, -1, nullptr));
  EXPECT_FALSE(White(mean, 0, 0));
  EXPECT_TRUE(White(mean, 1, 0));
  EXPECT_TRUE(White(mean, 2, 0));

  // A 48-bit source is judged by the high bytes of its channels.
  TKQBitmap deep(2, 1, kq48RGB);
  deep.SetPixelRGB48(0, 0, TRGB48{0x7FFF, 0x7FFF, 0x7FFF});
  deep.SetPixelRGB48(1, 0, TRGB48{0x8000, 0x8000, 0x8000});
  TKQBitmap out(2, 1, kq1g);
  ASSERT_TRUE(KQThresholdToBilevel(&deep, &out, 128, nullptr));
  EXPECT_FALSE(White(out, 0, 0));
  EXPECT_TRUE(White(out, 1, 0));
  // A destination that is not a kq1g of the same size is refused.
  TKQBitmap wrong(3, 1, kq1g);
  EXPECT_FALSE(KQThresholdToBilevel(&deep, &wrong, 128, nullptr));
}

TEST(Bilevel, GreyHistogramByFormat) {
  std::array<int64_t, 256> h{};
  TKQBitmap bits(10, 2, kq1g);
  static_cast<uint8_t*>(bits.GetScanline(0))[0] = 0xE0;  // three white pixels
  KQGrayHistogram(&bits, h);
  EXPECT_EQ(h[255], 3);
  EXPECT_EQ(h[0], 17);
  TKQBitmap words(1, 1, kq16g);
  words.SetPixelWord(0, 0, 0x1234);
  KQGrayHistogram(&words, h);
  EXPECT_EQ(h[0x12], 1);
  TKQBitmap red(1, 1, kq24RGB);
  red.SetPixelRGB24(0, 0, TRGB{0, 0, 255});
  KQGrayHistogram(&red, h);
  EXPECT_EQ(h[53], 1);
}

TEST(Bilevel, FloydSteinbergKeepsTheMeanLevel) {
  TKQBitmap mid;
  FillGrey(mid, 32, 32, 128);
  std::vector<int> reports;
  TProgressRec progress;
  progress.fOnProgress = [&](TObject*, int per) { reports.push_back(per); };
  ASSERT_TRUE(KQApplyBWFloydSteinberg(&mid, &progress));
  ASSERT_EQ(mid.PixelFormat(), kq1g);
  int white = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) white += White(mid, x, y);
  EXPECT_NEAR(white, 512, 8);
  ASSERT_EQ(reports.size(), 32u);
  EXPECT_EQ(reports.front(), 0);
  EXPECT_EQ(reports.back(), 96);  // 31 x 100 / 32

  // The first pixel: 100 -> black, error 100 carried right: (1,0) = 143.75 -> white.
  TKQBitmap two;
  FillGrey(two, 2, 1, 100);
  ASSERT_TRUE(KQApplyBWFloydSteinberg(&two, nullptr));
  EXPECT_FALSE(White(two, 0, 0));
  EXPECT_TRUE(White(two, 1, 0));
}

TEST(Bilevel, LocalThreshold) {
  // A bright square on a dark ground, with a faint gradient.
  const int w = 40, h = 30;
  TKQBitmap src(w, h, kq24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t v =
          static_cast<uint8_t>((x >= 10 && x < 20 && y >= 8 && y < 18) ? 180 : 60 + x);
      src.SetPixelRGB24(x, y, TRGB{v, v, v});
    }
  // Window 15 covers rows y - 6 .. y + 7 and columns x - 6 .. x + 7.
  for (TKQThreshMode mode : {kqtMean, kqtMedian, kqtMeanMinMax}) {
    TKQBitmap dst;
    ASSERT_TRUE(KQApplyBWLocalThreshold(&src, &dst, 15, nullptr, 0, mode)) << mode;
    ASSERT_EQ(dst.PixelFormat(), kq1g);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Reference: the window's values, straight from the definition.
        std::vector<int> win;
        for (int j = y - 6; j <= y + 7; ++j)
          for (int i = x - 6; i <= x + 7; ++i)
            if (i >= 0 && i < w && j >= 0 && j < h) win.push_back(src.GetPixelRGB24(i, j).r);
        std::sort(win.begin(), win.end());
        long sum = 0;
        for (int v : win) sum += v;
        const int t = mode == kqtMean     ? static_cast<int>(sum / static_cast<long>(win.size()))
                      : mode == kqtMedian ? win[win.size() / 2]
                                          : (win.front() + win.back()) >> 1;
        EXPECT_EQ(White(dst, x, y), src.GetPixelRGB24(x, y).r >= t) << mode << " " << x << "," << y;
      }
  }
  // Offset lowers the threshold; Source may be Dest.
  TKQBitmap same(&src);
  ASSERT_TRUE(KQApplyBWLocalThreshold(&same, &same, 4, nullptr, 255, kqtMean));
  EXPECT_EQ(same.PixelFormat(), kq1g);
  EXPECT_TRUE(White(same, 0, 0));
  // A window far larger than the image is the whole image.
  TKQBitmap big;
  ASSERT_TRUE(KQApplyBWLocalThreshold(&src, &big, 1 << 30, nullptr, 0, kqtMedian));

  // Below 2 the window is empty: refused, nothing changed.
  for (int win : {1, 0, -3}) {
    TKQBitmap dst(2, 2, kq8g);
    EXPECT_FALSE(KQApplyBWLocalThreshold(&src, &dst, win, nullptr, 0, kqtMean)) << win;
    EXPECT_EQ(dst.PixelFormat(), kq8g);
  }
}

TEST(Bilevel, TwoColourImages) {
  // White met first: bits come back inverted so that 0 is the darker colour.
  TKQBitmap b(10, 2, kq24RGB);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 10; ++x)
      b.SetPixelRGB24(x, y, (x + y) % 3 ? TRGB{0, 0, 0} : TRGB{255, 255, 255});
  TKQTwoColours two = KQTwoColours(&b);
  ASSERT_EQ(two.Count, 2);
  ASSERT_TRUE(two.Bits);
  EXPECT_TRUE(two.BlackAndWhite());
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 10; ++x)
      EXPECT_EQ(White(*two.Bits, x, y), (x + y) % 3 == 0) << x << "," << y;
  // Padding bits of the inverted rows stay clear.
  EXPECT_EQ(static_cast<const uint8_t*>(two.Bits->GetScanline(0))[1] & 0x3F, 0);

  TKQBitmap three(3, 1, kq24RGB);
  three.SetPixelRGB24(1, 0, TRGB{1, 0, 0});
  three.SetPixelRGB24(2, 0, TRGB{0, 0, 1});
  two = KQTwoColours(&three);
  EXPECT_EQ(two.Count, 0);
  EXPECT_FALSE(two.Bits);
}

// One colour is kept as itself in both entries; its bits are the nearer of
// black and white, and pure black or white is plain black and white.
TEST(Bilevel, OneColourImages) {
  struct TCase {
    TRGB colour;
    TRGB c1, c2;
    bool white;
  };
  const TCase cases[] = {
      {TRGB{0, 255, 255}, TRGB{0, 255, 255}, TRGB{0, 255, 255}, true},  // yellow (b, g, r)
      {TRGB{0, 0, 128}, TRGB{0, 0, 128}, TRGB{0, 0, 128}, false},       // dark red
      {TRGB{0, 0, 0}, TRGB{0, 0, 0}, TRGB{255, 255, 255}, false},
      {TRGB{255, 255, 255}, TRGB{0, 0, 0}, TRGB{255, 255, 255}, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.colour.r) + "," + std::to_string(c.colour.g) + "," +
                 std::to_string(c.colour.b));
    TKQBitmap b(11, 2, kq24RGB);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 11; ++x) b.SetPixelRGB24(x, y, c.colour);
    const TKQTwoColours two = KQTwoColours(&b);
    ASSERT_EQ(two.Count, 1);
    ASSERT_TRUE(two.Bits);
    EXPECT_EQ(two.Color1, c.c1);
    EXPECT_EQ(two.Color2, c.c2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 11; ++x) EXPECT_EQ(White(*two.Bits, x, y), c.white);
    EXPECT_EQ(static_cast<const uint8_t*>(two.Bits->GetScanline(0))[1] & 0x1F, 0);
  }
  TKQBitmap grey;
  FillGrey(grey, 3, 3, 7);
  EXPECT_EQ(KQTwoColours(&grey).Count, 1);
}

}  // namespace
