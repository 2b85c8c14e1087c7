// 3 x 3 integer filters: the presets against numpy's integer correlation,
// the hand-worked edge cases, 64-bit arithmetic, progress, the filter file
// and the preset lookups through the component.

#include "proc/graph_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/streams.h"
#include "filter_peers.h"
#include "proc/pictrel_proc.h"
#include "support/library.h"

namespace {

using kqtest::TSamples;

// Fills the weights row by row, k / 3 being the row and k % 3 the column; f{} leaves missing
// weights at zero. At most nine values fit.
TGraphFilter Filter(std::initializer_list<int32_t> v, int32_t divisor) {
  TGraphFilter f{};
  int k = 0;
  for (int32_t x : v) f.Values[k / 3][k % 3] = x, ++k;
  f.Divisor = divisor;
  return f;
}

// Runs a filter over the whole picture and returns the resulting samples. One-channel input goes
// to the grey twin, which takes no progress record, so progress is ignored there.
TSamples Filtered(TSamples in, const TGraphFilter& f, TProgressRec* progress = nullptr) {
  TKQBitmap b;
  kqtest::Fill(b, in);
  if (in.c == 1)
    KQApplyGraphFilterGray8(&b, f, 0, 0, in.w, in.h);
  else
    KQApplyGraphFilter(&b, f, 0, 0, in.w, in.h, progress);
  return kqtest::Samples(b);
}

TSamples Flat(int32_t w, int32_t h, uint8_t v, int32_t c = 3) {
  return TSamples{w, h, c, std::vector<uint8_t>(static_cast<size_t>(w) * h * c, v)};
}

class GraphFilterPresets : public kqtest::StartedLibrary {};

}  // namespace

TEST_F(GraphFilterPresets, TableNamesAndCaptions) {
  const char* names[] = {"None",        "Blur",        "Edges",      "Emboss",    "High Pass 1",
                         "High Pass 2", "High Pass 3", "Low Pass 1", "Low Pass 2"};
  ASSERT_EQ(KQFilterPresetCount(), 9);
  for (int32_t i = 0; i < 9; ++i) {
    EXPECT_EQ(KQGetFilterPresetName(i), names[i]);
    EXPECT_EQ(KQFilterPresetDefaultName(i), names[i]);
  }
  // One past the last index: the default name comes back empty, whereas KQGetFilterPresetName
  // throws for -1 below.
  EXPECT_EQ(KQFilterPresetDefaultName(9), "");
  EXPECT_EQ(KQGetFilterPreset(3), Filter({-1, 0, 1, -1, 1, 1, -1, 0, 1}, 1));
  EXPECT_EQ(KQGetFilterPreset(8), Filter({1, 2, 1, 2, 4, 2, 1, 2, 1}, 16));
  EXPECT_EQ(KQGraphFilterToText(KQGetFilterPreset(1)), "1/91/91/91/91/91/91/91/91/9");
  // Weights are written as fractions over the divisor with no separator, so "0/1-1/10/1" reads
  // 0/1, -1/1, 0/1.
  EXPECT_EQ(KQGraphFilterToText(KQGetFilterPreset(4)), "0/1-1/10/1-1/15/1-1/10/1-1/10/1");
  EXPECT_THROW(KQGetFilterPresetName(-1), std::out_of_range);
}

TEST_F(GraphFilterPresets, EveryPresetEqualsNumpyOnAPlasma) {
  KQ_REQUIRE_PEERS("convert", "/usr/bin/python3");
  // Every preset in one run of the peer, the results one below the other.
  const int32_t n = KQFilterPresetCount();
  std::string program = "filters = [";
  for (int32_t i = 0; i < n; ++i) {
    const TGraphFilter f = KQGetFilterPreset(i);
    program += "([";
    for (int k = 0; k < 9; ++k) program += std::to_string(f.Values[k / 3][k % 3]) + ",";
    // The filter treats a divisor of 0 as 1 (HandWorkedCases has the identity with 0), so numpy is
    // given 1 as well.
    program += "], " + std::to_string(f.Divisor == 0 ? 1 : f.Divisor) + "),";
  }
  // The filter's rule in numpy terms: correlate does not flip the weights, 'nearest' repeats the
  // border pixels, and the absolute value is taken before the division, so a negative sum can
  // still give a bright sample. The clip to 0..255 comes last.
  program +=
      "]\n"
      "out = np.concatenate([np.stack([np.clip(np.abs(nd.correlate(img[:,:,c].astype(np.int64), "
      "np.array(w, dtype=np.int64).reshape(3,3), mode='nearest')) // d, 0, 255) "
      "for c in range(img.shape[2])], axis=2) for w, d in filters], axis=0)";
  for (int32_t channels : {3, 1}) {
    const TSamples plasma = kqtest::Plasma(97, 61, channels);
    ASSERT_FALSE(plasma.v.empty()) << "ImageMagick made no plasma";
    const TSamples all = kqtest::PythonPeer(plasma, program, n);
    // Stops here on an empty result, since the slices below would run past its end.
    ASSERT_FALSE(all.v.empty()) << "numpy/scipy did not run";
    const size_t size = plasma.v.size();
    for (int32_t i = 0; i < n; ++i) {
      // The results are stacked by height, so result i is one contiguous run: with 97 x 61 x 3 =
      // 17751 samples, preset 2 starts at 35502.
      const TSamples want{
          plasma.w, plasma.h, channels,
          std::vector<uint8_t>(all.v.begin() + size * i, all.v.begin() + size * (i + 1))};
      EXPECT_TRUE(Filtered(plasma, KQGetFilterPreset(i)) == want)
          << KQGetFilterPresetName(i) << ", " << channels;
    }
  }
}

TEST(GraphFilter, HandWorkedCases) {
  TSamples step{6, 4, 3, {}}, line{7, 5, 3, {}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)
      for (int c = 0; c < 3; ++c) step.v.push_back(x < 3 ? 0 : 255);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x)
      for (int c = 0; c < 3; ++c) line.v.push_back(x == 3 ? 255 : 0);
  const TGraphFilter edges = Filter({1, 1, 1, 1, -8, 1, 1, 1, 1}, 1);
  const TGraphFilter blur = Filter({1, 1, 1, 1, 1, 1, 1, 1, 1}, 9);

  EXPECT_TRUE(Filtered(Flat(5, 4, 77), edges) == Flat(5, 4, 0)) << "Edges on one colour";
  // At column 2 three neighbours are 255, a sum of 765 clipped to 255. At column 3 the sum is 5 x
  // 255 - 8 x 255 = -765, whose absolute value gives 255 too. Columns 0 and 5 see a single colour
  // and give 0.
  TSamples edged = Filtered(step, edges);
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(edged.At(2, y, 0), 255) << "dark side";
    EXPECT_EQ(edged.At(3, y, 1), 255) << "bright side";
    EXPECT_EQ(edged.At(0, y, 2), 0);
    EXPECT_EQ(edged.At(5, y, 2), 0);
  }
  // Columns 2 to 4 have the white line inside their 3 x 3 window: 3 x 255 / 9 = 85.
  TSamples blurred = Filtered(line, blur);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x)
      EXPECT_EQ(blurred.At(x, y, 0), x >= 2 && x <= 4 ? 85 : 0) << x << "," << y;
  // 9 x 255 / 10 = 229.5, truncated to 229.
  EXPECT_TRUE(Filtered(Flat(4, 4, 255), Filter({1, 1, 1, 1, 1, 1, 1, 1, 1}, 10)) == Flat(4, 4, 229))
      << "Low Pass 1 on white";
  // The identity with divisor 0, and a negative divisor, which always gives 0.
  TSamples any{5, 3, 3, {}};
  for (int i = 0; i < 45; ++i) any.v.push_back(static_cast<uint8_t>(i * 41 % 256));
  EXPECT_TRUE(Filtered(any, Filter({0, 0, 0, 0, 1, 0, 0, 0, 0}, 0)) == any) << "None";
  EXPECT_TRUE(Filtered(any, Filter({0, 0, 0, 0, 1, 0, 0, 0, 0}, -1)) == Flat(5, 3, 0));
  // Products beyond 32 bits: a centre of 2^30 over a divisor of 2^30 is
  // still the identity, and the grey twin agrees.
  const TGraphFilter big = Filter({0, 0, 0, 0, 1 << 30, 0, 0, 0, 0}, 1 << 30);
  EXPECT_TRUE(Filtered(any, big) == any);
  TSamples grey{15, 3, 1, any.v};
  EXPECT_TRUE(Filtered(grey, big) == grey);
  // Sums beyond 32 bits: nine products of INT32_MAX x 255, divided back.
  const int32_t m = INT32_MAX;
  // The quotient is 9 x 255 = 2295, clipped to 255.
  EXPECT_TRUE(Filtered(Flat(3, 3, 255), Filter({m, m, m, m, m, m, m, m, m}, m)) == Flat(3, 3, 255));
  // A wrong format is left alone.
  TKQBitmap g(3, 3, kq8g);
  g.Fill(40);
  // Called directly, because Filtered would send a one-channel picture to the grey twin.
  KQApplyGraphFilter(&g, edges, 0, 0, 3, 3, nullptr);
  EXPECT_EQ(kqtest::Samples(g).v, std::vector<uint8_t>(9, 40));
}

TEST(GraphFilter, ProgressRunsPastHundredOnShortRectangles) {
  struct Case {
    int32_t rows;
    std::vector<int32_t> want;
  };
  // One report per row in equal steps: three rows give 40, 80, 120 and a single row gives 200, so
  // a progress handler must not rely on 100 as the upper limit.
  const Case cases[] = {{1, {200}}, {3, {40, 80, 120}}};
  for (const Case& c : cases) {
    std::vector<int32_t> got;
    TProgressRec rec;
    rec.fOnProgress = [&](TObject*, int32_t per) { got.push_back(per); };
    Filtered(Flat(2, c.rows, 9), Filter({0, 0, 0, 0, 1, 0, 0, 0, 0}, 1), &rec);
    EXPECT_EQ(got, c.want) << c.rows << " rows";
  }
}

TEST(GraphFilterFile, RoundTripAndWhatLeavesTheRecordAlone) {
  kqtest::TScratchDir dir("kqgraphfilter");
  const TGraphFilter saved = Filter({-7, 0, 123456, INT32_MIN, 5, -1, 2, INT32_MAX, 9}, -3);
  KQSaveGraphFilter(dir / "f.flt", saved);
  const std::vector<uint8_t> bytes = kqtest::ReadFileBytes(dir / "f.flt");
  // Three header bytes, nine weights and the divisor at four bytes apiece: 3 + 36 + 4 = 43.
  ASSERT_EQ(bytes.size(), 43u);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], 3);
  EXPECT_EQ(bytes[2], 3);
  EXPECT_EQ(bytes[3], 0xF9);  // -7, little-endian
  // The high byte of the divisor, -3 = 0xFFFFFFFD, stored in bytes 39 to 42.
  EXPECT_EQ(bytes[42], 0xFF);
  TGraphFilter loaded{};
  KQLoadGraphFilter(dir / "f.flt", loaded);
  EXPECT_EQ(loaded, saved);

  const TGraphFilter before = Filter({1, 2, 3, 4, 5, 6, 7, 8, 9}, 10);
  std::vector<std::vector<uint8_t>> refused;
  std::vector<uint8_t> other = bytes;
  other[0] = 2;  // header 2, 3, 3
  refused.push_back(other);
  // Cuts the file at lengths 0 to 42, so even a single missing byte must be refused.
  for (size_t n = 0; n < 43; ++n) refused.emplace_back(bytes.begin(), bytes.begin() + n);
  for (const std::vector<uint8_t>& r : refused) {
    kqtest::WriteFileBytes(dir / "r.flt", r);
    // A fresh copy per file: loading must replace the whole record or leave it, and a half-filled
    // one would differ from before.
    TGraphFilter f = before;
    KQLoadGraphFilter(dir / "r.flt", f);
    EXPECT_EQ(f, before) << r.size() << " bytes, first " << (r.empty() ? -1 : r[0]);
  }
  TGraphFilter f = before;
  EXPECT_THROW(KQLoadGraphFilter(dir / "missing.flt", f), EFOpenError);
  EXPECT_THROW(KQSaveGraphFilter(dir / "no/such/folder.flt", f), EFCreateError);
  EXPECT_EQ(f, before);
}

TEST_F(GraphFilterPresets, ComponentAppliesByIndexAndRefusesOthersBeforeAnything) {
  TKQBitmap b;
  kqtest::Fill(b, Flat(4, 3, 255));
  kqtest::TUndoingProc proc(b);
  for (int32_t bad : {9, -1}) {
    // Caught by hand rather than with EXPECT_THROW so that the message, with the index in it, can
    // be compared.
    try {
      proc->ApplyFilterPreset(bad);
      ADD_FAILURE() << "no error for " << bad;
    } catch (const std::out_of_range& e) {
      EXPECT_EQ(std::string(e.what()), "List index out of bounds (" + std::to_string(bad) + ")");
    }
  }
  // The index is checked before an undo step is recorded, so refused calls leave no history.
  EXPECT_EQ(proc->UndoCount(), 0);
  proc->ApplyFilterPreset(7);  // Low Pass 1
  EXPECT_EQ(proc->UndoCount(), 1);
  EXPECT_EQ(proc->GetUndoCaption(0), "ApplyFilter");
  EXPECT_TRUE(kqtest::Samples(b) == Flat(4, 3, 229));
}
