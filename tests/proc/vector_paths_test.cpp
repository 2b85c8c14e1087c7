// Routines built for several instruction sets give the same bytes whichever
// the processor runs: each operation on a picture with noise, edges and
// flat parts, once with every vector routine the processor has and once
// held to the baseline code (the code a processor without them runs).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "platform/system.h"
#include "proc/median_filter.h"
#include "proc/pictrel_proc.h"
#include "support/pictures.h"
#include "support/vector_code.h"

namespace {

// A photograph's gradients, a bright disc and a dark block under noise,
// with widths that leave every tail of a vector of 8, 16 or 32 lanes.
void VectorPage(TKQBitmap& b, int32_t w, int32_t h) {
  ASSERT_TRUE(b.Allocate(w, h, kq24RGB));
  uint32_t state = 77;
  auto noise = [&] {
    state = state * 1103515245u + 12345u;
    return static_cast<int32_t>((state >> 16) % 25) - 12;
  };
  for (int32_t y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(b.GetScanline(y));
    for (int32_t x = 0; x < w; ++x) {
      int32_t v[3] = {128 + static_cast<int32_t>(60 * std::sin(x * 0.2 + y * 0.1)),
                      60 + 120 * y / h, 40 + 150 * x / w};
      const int32_t dx = x - 3 * w / 5, dy = y - 2 * h / 5;
      if (dx * dx + dy * dy < w * w / 25) v[0] = 40, v[1] = 200, v[2] = 230;
      if (x > w / 5 && x < w / 3 && y > h / 2) v[0] /= 3, v[1] /= 3, v[2] /= 3;
      for (int k = 0; k < 3; ++k) row[3 * x + k] = static_cast<uint8_t>(std::clamp(v[k] + noise(), 0, 255));
    }
  }
}

struct TVectorCase {
  std::string name;
  std::function<void(TPictrelProc&)> op;
  int32_t w = 157, h = 93;
};

std::vector<uint8_t> RunVectorCase(const TVectorCase& c, TKQVectorCode Highest, int32_t& w, int32_t& h) {
  const kqtest::TVectorCodeLimit limit(Highest);
  TKQBitmap b;
  VectorPage(b, c.w, c.h);
  TPictrelProc proc(nullptr);
  proc.SetAttachedKQBitmap(&b);
  proc.SetAutoUndo(false);
  c.op(proc);
  proc.SetAttachedKQBitmap(nullptr);
  w = b.Width();
  h = b.Height();
  return kqtest::StoredBytes(b);
}

TEST(VectorCode, BaselineGivesTheSameBytes) {
  std::vector<TVectorCase> cases = {
      {"median 5 x 5", [](TPictrelProc& p) { p.MedianFilter(5, 5, 50, 50, 50, 50, mfMedianFilter); }},
      {"median 9 x 41, tall",
       [](TPictrelProc& p) { p.MedianFilter(9, 41, 50, 50, 50, 50, mfMedianFilter); }},
      {"median 101 x 101",
       [](TPictrelProc& p) { p.MedianFilter(101, 101, 50, 50, 50, 50, mfMedianFilter); }, 231, 143},
      {"median 101 x 101, sharpen",
       [](TPictrelProc& p) { p.MedianFilter(101, 101, 50, 50, 50, 50, mfSharpen); }, 231, 143},
      {"median 61 x 27, edges",
       [](TPictrelProc& p) { p.MedianFilter(61, 27, 60, 120, 50, 40, mfEdgeExtract); }, 151, 77},
      {"motion blur", [](TPictrelProc& p) { p.MotionBlur(30, 40, 10); }},
      {"motion blur, wide", [](TPictrelProc& p) { p.MotionBlur(0, 300, 100); }, 613, 41},
      {"convolution 5 x 5",
       [](TPictrelProc& p) {
         const double k[25] = {1, 2, 3, 2, 1, 0, 4, 1, 4, 0, 2, 1, 9, 1, 2, 0, 4, 1, 4, 0, 1, 2, 3, 2, 5};
         p.Convolve(k, 5, 5, 1);
       }},
      {"convolution 1 x 31",
       [](TPictrelProc& p) {
         std::vector<double> k(31, 1.0);
         k[15] = 3;
         p.Convolve(k, 1, 31, 1);
       }},
      {"retinex", [](TPictrelProc& p) { p.AutoRiredAdhance2(3, 2, 2.0, 240, false); }},
      {"retinex, luminance", [](TPictrelProc& p) { p.AutoRiredAdhance2(3, 0, 1.5, 240, true); }},
      {"blur 0.7", [](TPictrelProc& p) { p.Blur(0.7); }},
      {"blur 6.5", [](TPictrelProc& p) { p.Blur(6.5); }},
      {"perspective",
       [](TPictrelProc& p) {
         TKQBitmap stamp;
         VectorPage(stamp, 45, 33);
         p.PerspectiveDraw(&stamp, 2, 3, 120, 10, 140, 88, 1, 70, 255, 255, false);
       }},
  };
  for (int f = rfNone; f <= rfWICFant; ++f) {
    const auto filter = static_cast<TResampleFilter>(f);
    cases.push_back({"resampling down, filter " + std::to_string(f),
                     [filter](TPictrelProc& p) { p.Resample(61, 37, filter, false); }});
    cases.push_back({"resampling up, filter " + std::to_string(f),
                     [filter](TPictrelProc& p) { p.Resample(311, 203, filter, false); }});
  }
  for (const TVectorCase& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    const std::vector<uint8_t> vector = RunVectorCase(c, kqvcAVX512, w1, h1);
    const std::vector<uint8_t> baseline = RunVectorCase(c, kqvcBaseline, w2, h2);
    EXPECT_EQ(w1, w2);
    EXPECT_EQ(h1, h2);
    EXPECT_TRUE(vector == baseline);
  }
}

// The red and blue swap of a row, every length up to past two vectors.
TEST(VectorCode, SwapOfRedAndBlueIsTheSameHeldToTheBaseline) {
  std::vector<uint8_t> source(3 * 70);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 37 + 5);
  for (int32_t n = 0; n <= 70; ++n) {
    std::vector<uint8_t> a(source.size(), 0), b(source.size(), 0);
    KQCopySwapRB(a.data(), source.data(), n);
    {
      const kqtest::TVectorCodeLimit limit(kqvcBaseline);
      KQCopySwapRB(b.data(), source.data(), n);
    }
    EXPECT_TRUE(a == b) << n;
  }
}

// A kernel is picked from the builds given, highest first, as the limit set
// before the pick allows: held to the baseline (a processor without the
// vector sets) the last one, the baseline build, is the one taken.
TEST(VectorCode, PickKernelTakesTheFirstBuildThatRuns) {
  const auto pick = [] { return KQPickKernel(kqvcAVX512, 512, kqvcAVX2, 2, kqvcSSSE3, 1, 0); };
  for (TKQVectorCode c : {kqvcBaseline, kqvcSSSE3, kqvcAVX, kqvcAVX2, kqvcAVX512}) {
    SCOPED_TRACE(static_cast<int>(c));
    const kqtest::TVectorCodeLimit limit(c);
    const int want = KQProcessorRuns(kqvcAVX512) ? 512
                     : KQProcessorRuns(kqvcAVX2) ? 2
                     : KQProcessorRuns(kqvcSSSE3) ? 1
                                                  : 0;
    EXPECT_EQ(pick(), want);
    if (c == kqvcBaseline) EXPECT_EQ(pick(), 0);
  }
}

// The limit is a ceiling: the baseline always runs, nothing runs above it.
TEST(VectorCode, LimitIsACeiling) {
  EXPECT_TRUE(KQProcessorRuns(kqvcBaseline));
  {
    const kqtest::TVectorCodeLimit limit(kqvcBaseline);
    for (TKQVectorCode c : {kqvcSSSE3, kqvcAVX, kqvcAVX2, kqvcAVX512}) EXPECT_FALSE(KQProcessorRuns(c));
    EXPECT_TRUE(KQProcessorRuns(kqvcBaseline));
  }
  EXPECT_FALSE(KQProcessorRuns(static_cast<TKQVectorCode>(9)));
}

}  // namespace
