// Morphology: grey and black-and-white images against ImageMagick's
// -morphology with repeated edges, colour images against the window rule
// taken literally, rectangles, progress, and what changes nothing.

#include "proc/morphology.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "core/settings.h"
#include "filter_peers.h"
#include "proc/pictrel_proc.h"
#include "proc_test_support.h"
#include "support/library.h"

namespace {

using kqtest::TSamples;
using proctest::Bits;
using proctest::FillBits;

const char* const kMagickOps[] = {"Dilate", "Erode", "Open", "Close"};

// Grey samples as a kq24RGB bitmap of equal channels.
TSamples Rgb(const TSamples& grey) {
  TSamples s{grey.w, grey.h, 3, {}};
  for (uint8_t v : grey.v) s.v.insert(s.v.end(), {v, v, v});
  return s;
}

TSamples Morphed(const TSamples& in, int32_t r, int32_t op, int32_t x1 = 0, int32_t y1 = 0,
                 int32_t x2 = INT_MAX, int32_t y2 = INT_MAX) {
  TKQBitmap b;
  kqtest::Fill(b, in);
  KQApplyMorphFilter(&b, r, op, x1, y1, x2, y2, {}, nullptr);
  return kqtest::Samples(b);
}

// `convert -virtual-pixel edge <file> -morphology <op> Square:<r>` as grey bytes.
std::vector<uint8_t> Magick(const std::string& file, const char* op, int32_t r, int32_t w,
                            int32_t h) {
  const kqtest::TRGBImage out = kqtest::ParsePNMRGB(
      kqtest::RunCapture("convert -virtual-pixel edge " + file + " -morphology " + op +
                         " Square:" + std::to_string(r) + " -depth 8 pgm:-"));
  if (out.w != w || out.h != h || out.channels != 1) return {};
  return out.px;
}

}  // namespace

TEST(Morphology, GreyPlasmaEqualsImageMagick) {
  KQ_REQUIRE_PEERS("convert");
  const int32_t w = 53, h = 37;
  const TSamples grey = kqtest::Plasma(w, h, 1);
  ASSERT_FALSE(grey.v.empty()) << "ImageMagick made no plasma";
  kqtest::TScratchDir dir("kqmorph");
  kqtest::WritePPM(dir / "in.pgm", kqtest::TRGBImage{w, h, 1, grey.v});
  for (int32_t op = 0; op < 4; ++op)
    for (int32_t r = 1; r <= 3; ++r) {
      const std::vector<uint8_t> want = Magick(dir / "in.pgm", kMagickOps[op], r, w, h);
      ASSERT_FALSE(want.empty()) << "ImageMagick failed";
      EXPECT_TRUE(Morphed(Rgb(grey), r, op) == Rgb(TSamples{w, h, 1, want}))
          << kMagickOps[op] << " Square:" << r;
    }
}

TEST(Morphology, BlackAndWhiteEqualsImageMagick) {
  KQ_REQUIRE_PEERS("convert");
  const int32_t w = 45, h = 29;
  // Specks, lines and blocks of both colours.
  std::vector<uint8_t> bits(static_cast<size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      bits[static_cast<size_t>(y) * w + x] =
          ((x * 7 + y * 13) % 11 < 4) != (x > 20 && x < 32 && y > 8 && y < 20);
  // PBM stores black as 1.
  std::vector<uint8_t> pbm;
  const std::string head = "P4\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
  pbm.assign(head.begin(), head.end());
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x0 = 0; x0 < w; x0 += 8) {
      uint8_t byte = 0;
      for (int32_t x = x0; x < std::min(w, x0 + 8); ++x)
        if (!bits[static_cast<size_t>(y) * w + x]) byte |= static_cast<uint8_t>(0x80 >> (x - x0));
      pbm.push_back(byte);
    }
  kqtest::TScratchDir dir("kqmorph");
  kqtest::WriteFileBytes(dir / "in.pbm", pbm);
  for (int32_t op = 0; op < 4; ++op)
    for (int32_t r = 1; r <= 3; ++r) {
      const std::vector<uint8_t> want = Magick(dir / "in.pbm", kMagickOps[op], r, w, h);
      ASSERT_FALSE(want.empty()) << "ImageMagick failed";
      TKQBitmap b;
      FillBits(b, w, h, bits);
      KQApplyMorphFilter(&b, r, op, 0, 0, w, h, {}, nullptr);
      std::vector<uint8_t> wantBits;
      for (uint8_t v : want) wantBits.push_back(v >= 128);
      EXPECT_EQ(Bits(b), wantBits) << kMagickOps[op] << " Square:" << r;
    }
}

namespace {

// One pass taken word for word: visit the clamped window row by row, the
// first strictly better grey level wins, nothing better than the start
// value keeps the pixel.
TSamples LiteralPass(const TSamples& in, int32_t r, bool max) {
  TSamples out = in;
  auto grey = [&](int32_t x, int32_t y) {
    const TKQPictrelGlobalSettings& s = GlobalSettings();
    return (s.RedToGrayCoef() * in.v[(y * in.w + x) * 3 + 2] +
            s.GreenToGrayCoef() * in.v[(y * in.w + x) * 3 + 1] +
            s.BlueToGrayCoef() * in.v[(y * in.w + x) * 3]) /
           100;
  };
  for (int32_t y = 0; y < in.h; ++y)
    for (int32_t x = 0; x < in.w; ++x) {
      int32_t best = max ? 0 : 255, bx = x, by = y;
      for (int32_t dy = -r; dy <= r; ++dy)
        for (int32_t dx = -r; dx <= r; ++dx) {
          const int32_t cx = std::clamp(x + dx, 0, in.w - 1), cy = std::clamp(y + dy, 0, in.h - 1);
          const int32_t g = grey(cx, cy);
          if (max ? g > best : g < best) best = g, bx = cx, by = cy;
        }
      for (int c = 0; c < 3; ++c) out.At(x, y, c) = in.v[(by * in.w + bx) * 3 + c];
    }
  return out;
}

}  // namespace

TEST(Morphology, ColourPixelsComeFromTheirWindowFirstOfEqualGreys) {
  // Few distinct grey levels in many colours, so that ties are everywhere,
  // and dark colours whose grey level is 0 (nothing beats a maximum's start).
  TSamples in{31, 23, 3, {}};
  for (int32_t i = 0; i < in.w * in.h; ++i) {
    const int32_t k = (i * 37 + i / 7) % 9;
    const uint8_t pal[9][3] = {{0, 0, 0},       {1, 0, 3},     {0, 1, 0},
                               {200, 10, 10},   {10, 10, 200}, {90, 90, 90},
                               {255, 255, 255}, {120, 60, 30}, {30, 60, 120}};
    in.v.insert(in.v.end(), pal[k], pal[k] + 3);
  }
  // Small windows are scanned, large ones (above 16) kept in queues.
  for (int32_t r : {1, 2, 5, 16, 17, 20}) {
    const TSamples max = LiteralPass(in, r, true), min = LiteralPass(in, r, false);
    EXPECT_TRUE(Morphed(in, r, kqmoMaximum) == max) << "maximum " << r;
    EXPECT_TRUE(Morphed(in, r, kqmoMinimum) == min) << "minimum " << r;
    EXPECT_TRUE(Morphed(in, r, kqmoOpening) == LiteralPass(min, r, true)) << "opening " << r;
    EXPECT_TRUE(Morphed(in, r, kqmoClosing) == LiteralPass(max, r, false)) << "closing " << r;
  }
}

TEST(Morphology, RectangleEdgesActAsImageEdges) {
  const TSamples in = Rgb(TSamples{12, 10, 1, [] {
                                     std::vector<uint8_t> v;
                                     for (int i = 0; i < 120; ++i) v.push_back((i * 71) % 256);
                                     return v;
                                   }()});
  // Columns 3..8, rows 2..6 alone.
  TSamples part{6, 5, 3, {}};
  for (int32_t y = 2; y <= 6; ++y)
    for (int32_t x = 3; x <= 8; ++x)
      for (int c = 0; c < 3; ++c) part.v.push_back(in.v[(y * 12 + x) * 3 + c]);
  for (int32_t op = 0; op < 4; ++op) {
    const TSamples alone = Morphed(part, 2, op);
    TSamples want = in;
    for (int32_t y = 2; y <= 6; ++y)
      for (int32_t x = 3; x <= 8; ++x)
        for (int c = 0; c < 3; ++c) want.At(x, y, c) = alone.v[((y - 2) * 6 + x - 3) * 3 + c];
    EXPECT_TRUE(Morphed(in, 2, op, 3, 2, 9, 7) == want) << op;
  }
  // Through the component with a selection-free bitmap: the whole image, one undo step.
  TKQBitmap b;
  kqtest::Fill(b, in);
  kqtest::TUndoingProc proc(b);
  proc->Opening(2);
  EXPECT_TRUE(kqtest::Samples(b) == Morphed(in, 2, kqmoOpening));
  EXPECT_EQ(proc->GetUndoCaption(0), "Opening 2");
  EXPECT_EQ(proc.finished, 1);
}

TEST(Morphology, WhatChangesNothingAndHugeWindows) {
  const TSamples in = Rgb(kqtest::TSamples{
      9, 7, 1,
      std::vector<uint8_t>{10, 200, 30, 40, 50, 60, 70,  80, 90,  1,  2,   3, 4,   5, 6,  7,
                           8,  9,   11, 22, 33, 44, 55,  66, 77,  88, 99,  5, 250, 5, 5,  5,
                           5,  5,   5,  5,  9,  8,  7,   6,  5,   4,  3,   2, 1,   0, 0,  0,
                           0,  0,   0,  0,  0,  0,  100, 0,  100, 0,  100, 0, 100, 0, 100}});
  for (int32_t op = 0; op < 4; ++op) EXPECT_TRUE(Morphed(in, 0, op) == in) << "radius 0, " << op;
  for (int32_t op : {-1, 4, 99}) EXPECT_TRUE(Morphed(in, 2, op) == in) << "code " << op;
  EXPECT_TRUE(Morphed(in, -3, kqmoMaximum) == in);
  EXPECT_TRUE(Morphed(in, 1, kqmoMaximum, 5, 5, 5, 9) == in) << "empty rectangle";
  // A window beyond the rectangle: the same pixels as one spanning it, at once.
  for (int32_t op = 0; op < 4; ++op)
    for (int32_t r : {100, 1000000, INT_MAX})
      EXPECT_TRUE(Morphed(in, r, op) == Morphed(in, 9, op)) << op << ", " << r;
  // Other formats are left alone.
  TKQBitmap g(6, 4, kq8g);
  g.Fill(77);
  g.SetPixelByte(2, 2, 200);
  KQApplyMorphFilter(&g, 1, kqmoMaximum, 0, 0, 6, 4, {}, nullptr);
  EXPECT_EQ(g.GetPixelByte(1, 1), 77);
}

TEST(Morphology, SinglePixelGrowsAndVanishesAndProgress) {
  std::vector<uint8_t> bits(7 * 6, 0);
  bits[2 * 7 + 3] = 1;
  TKQBitmap b;
  FillBits(b, 7, 6, bits);
  std::vector<int32_t> got;
  const TKQProgressEvent record = [&](TObject*, int32_t per) { got.push_back(per); };
  KQApplyMorphFilter(&b, 1, kqmoMaximum, 0, 0, 7, 6, record, nullptr);
  std::vector<uint8_t> square(7 * 6, 0);
  for (int32_t y = 1; y <= 3; ++y)
    for (int32_t x = 2; x <= 4; ++x) square[y * 7 + x] = 1;
  EXPECT_EQ(Bits(b), square);
  // per1 = 100 / 5.5, after every row.
  EXPECT_EQ(got, (std::vector<int32_t>{18, 36, 54, 72, 90, 109}));
  FillBits(b, 7, 6, bits);
  got.clear();
  KQApplyMorphFilter(&b, 1, kqmoMinimum, 0, 0, 7, 6, {}, nullptr);
  EXPECT_EQ(Bits(b), std::vector<uint8_t>(7 * 6, 0));
  // Two passes: per1 halved, the second pass counting on from the first.
  FillBits(b, 7, 6, bits);
  KQApplyMorphFilter(&b, 1, kqmoClosing, 0, 0, 7, 6, record, nullptr);
  EXPECT_EQ(got, (std::vector<int32_t>{9, 18, 27, 36, 45, 54, 63, 72, 81, 90, 100, 109}));
}
