/*
 * Checks threshold stretching, neighbourhood equalization and power-weighted histogram contrast on
 * 24-bit images, with results worked out by hand or taken from ImageMagick. A pixel test fills a
 * bitmap, wraps it in a TPictrelProc and runs one operation. The operation works in place, so the
 * result is read from the same bitmap, even after a temporary processor is gone. The last test
 * looks at the percentages passed to OnProgress instead of at pixels.
 */
#include "proc/hist_equalize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "proc/pictrel_proc.h"
#include "proc_test_support.h"
#include "support/files.h"

using namespace proctest;

namespace {

TRGB Grey(int v) {
  return RGB(static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v));
}

// Every grey level once, 16 x 16.
void GreyRamp(TKQBitmap& b) {
  std::vector<TRGB> px;
  for (int i = 0; i < 256; ++i) px.push_back(Grey(i));
  Fill24(b, 16, 16, px);
}

}  // namespace

TEST(HistEqualize, Thresholds) {
  struct Case {
    const char* name;
    TRGB lo, hi;
    std::vector<std::pair<int, int>> maps;
  } cases[] = {
      {"full range", Grey(0), Grey(255), {{0, 0}, {100, 100}, {255, 255}}},
      {"low 50", Grey(50), Grey(255), {{0, 0}, {50, 0}, {100, 62}, {255, 255}}},
      {"high 0 is raised to 1, equal to low", Grey(1), Grey(0), {{0, 0}, {1, 1}, {200, 200}}},
      {"high 128", Grey(0), Grey(128), {{64, 128}, {128, 255}, {200, 255}}},
  };
  for (const Case& c : cases) {
    TKQBitmap b;
    GreyRamp(b);
    TPictrelProc::CreateFromBitmap(&b)->HistEqualize(c.lo, c.hi);
    // Level v lies at column v % 16, row v / 16 of the ramp. Low 50 takes 100 to (100 - 50) * 255
    // / 205 = 62, and high 128 takes 64 to 127.5, expected as 128.
    for (auto [from, to] : c.maps)
      EXPECT_EQ(b.GetPixelRGB24(from % 16, from / 16), Grey(to)) << c.name << " " << from;
  }
}

TEST(HistAutoEqualize, FlatImageStays) {
  TKQBitmap b;
  Fill24(b, 5, 4, std::vector<TRGB>(20, RGB(90, 140, 30)));
  TPictrelProc::CreateFromBitmap(&b)->HistAutoEqualize();
  EXPECT_EQ(Pixels24(b), std::vector<TRGB>(20, RGB(90, 140, 30)));
}

// Levels 0, 100, 200 span 0..85, 85..170 and 170..255. The middle pixel's
// neighbourhood mean is 100 only if it sees the left pixel's source value
// 0, not its result 33; the right one's mean 166 lies below 170.
TEST(HistAutoEqualize, NeighbourhoodsReadTheSource) {
  for (bool row : {true, false}) {
    TKQBitmap b;
    // The edge pixel counts twice in its own mean: (0 + 0 + 100) / 3 = 33. A middle pixel that
    // read this 33 would come to 111 instead of 100.
    Fill24(b, row ? 3 : 1, row ? 1 : 3, {Grey(0), Grey(100), Grey(200)});
    TPictrelProc::CreateFromBitmap(&b)->HistAutoEqualize();
    EXPECT_EQ(Pixels24(b), (std::vector<TRGB>{Grey(33), Grey(100), Grey(170)})) << row;
  }
}

TEST(Contrast2, ZeroPowerCountsEveryLevelOnce) {
  struct Case {
    const char* name;
    void (*run)(TPictrelProc&);
  } cases[] = {
      {"Contrast2 0", [](TPictrelProc& p) { p.Contrast2(0); }},
      {"AdjustLumSatHistogram 0, 0", [](TPictrelProc& p) { p.AdjustLumSatHistogram(0, 0); }},
  };
  for (const Case& c : cases) {
    TKQBitmap b;
    std::vector<TRGB> px;
    // Each grey level twice, 32 x 16: the counts do not matter.
    for (int i = 0; i < 512; ++i) px.push_back(Grey(i / 2));
    Fill24(b, 32, 16, px);
    c.run(*TPictrelProc::CreateFromBitmap(&b));
    // With equal weights level n ends at 255 * (n + 1) / 256, cut to an integer: 0 stays 0 and 255
    // stays 255. Steps of two visit each level once.
    for (int i = 0; i < 512; i += 2)
      ASSERT_EQ(b.GetPixelRGB24(i % 32, i / 32), Grey(255 * (i / 2 + 1) / 256)) << c.name << i;
  }
}

// Powers below zero leave the empty levels out instead of counting them
// infinitely: two levels of one image share the range.
TEST(Contrast2, NegativePowerIgnoresEmptyLevels) {
  TKQBitmap b;
  Fill24(b, 4, 1, {Grey(10), Grey(10), Grey(10), Grey(200)});
  // A quarter of 255 is 63.75, which is cut to 63, not rounded to 64.
  TPictrelProc::CreateFromBitmap(&b)->Contrast2(-1);
  // Counts 3 and 1 become 1/3 and 1: level 10 ends at a quarter.
  EXPECT_EQ(Pixels24(b), (std::vector<TRGB>{Grey(63), Grey(63), Grey(63), Grey(255)}));
}

TEST(Contrast2, NearImageMagickEqualize) {
  KQ_REQUIRE_PEERS("convert");
  kqtest::TScratchDir dir("kqequalize");
  TKQBitmap b, want;
  ASSERT_TRUE(
      FromMagick("-size 48x40 -seed 7 plasma:fractal -colorspace Gray +level 4%,100%", 48, 40, b));
  // The +level option lifts black to 4 percent; this makes sure no pixel of level 0 is left before
  // the two equalizations are compared.
  for (const TRGB& c : Pixels24(b)) ASSERT_GT(c.r, 0);
  WritePPM(b, dir / "g.ppm");
  ASSERT_TRUE(FromMagick(dir / "g.ppm" + " -equalize", 48, 40, want));
  TPictrelProc::CreateFromBitmap(&b)->Contrast2(1.0);
  const std::vector<TRGB> got = Pixels24(b), ref = Pixels24(want);
  int worst = 0;
  for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i].r - ref[i].r));
  EXPECT_LE(worst, 1);
}

TEST(HistEqualize, ProgressAndCaptions) {
  TKQBitmap b(3, 4, kq24RGB);
  auto proc = TPictrelProc::CreateFromBitmap(&b);
  std::vector<int> got;
  proc->OnProgress = [&](TObject*, int per) { got.push_back(per); };
  proc->Contrast2(1);
  // Four rows report y * 100 / 4, and a closing 100 follows.
  EXPECT_EQ(got, (std::vector<int>{0, 25, 50, 75, 100}));
  got.clear();
  proc->HistAutoEqualize();
  EXPECT_EQ(got, (std::vector<int>{28, 57, 85, 114, 100}));
}
