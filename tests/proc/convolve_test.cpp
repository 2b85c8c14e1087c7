// Convolution: against scipy's correlate with repeated borders, in one band
// and in several, on a file-held bitmap, and on the sizes, factors and
// kernels that must change nothing; kernels longer than the picture.

#include "proc/convolve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <vector>

#include "filter_peers.h"
#include "proc/pictrel_proc.h"
#include "support/library.h"

namespace {

using kqtest::TSamples;

struct TKernel {
  const char* name;
  int32_t kx, ky;
  std::vector<double> w;
  double factor;
};

// Integer weights keep every sum exact, so the only rounding is the last
// one, which both sides do half to even.
std::vector<TKernel> PeerKernels() {
  std::vector<double> asym5(25), asym73(21);
  for (int k = 0; k < 25; ++k) asym5[k] = (k * 7 % 11) - 4;  // -4..6, lopsided
  for (int k = 0; k < 21; ++k) asym73[k] = k % 7 == 0 ? -3 : (k % 5) + 1;
  return {
      {"1x1", 1, 1, {1}, 1},
      {"box3", 3, 3, std::vector<double>(9, 1), 1.0 / 9},
      {"asym5x5", 5, 5, asym5, 1.0 / 16},
      {"asym7x3", 7, 3, asym73, 1.0 / 24},
  };
}

std::string PeerProgram(const TKernel& k) {
  std::ostringstream w;
  w.precision(17);
  w << "w = np.array([";
  for (double v : k.w) w << v << ",";
  w << "]).reshape(" << k.ky << "," << k.kx << ")\n";
  w << "f = " << k.factor << "\n";
  w << "out = np.stack([np.clip(np.rint(nd.correlate(img[:,:,c], w, mode='nearest') * f), 0, "
       "255) for c in range(img.shape[2])], axis=2)";
  return w.str();
}

TSamples Convolved(const TSamples& in, const TKernel& k, TKQLocation where = kqMemory) {
  TKQBitmap b;
  if (where == kqFile) b.SetMinFileSize(0);  // a small image may live in a file too
  b.SetLocation(where);
  kqtest::Fill(b, in);
  KQConvolve(&b, k.w, k.kx, k.ky, k.factor, 0, 0, b.Width(), b.Height(), {}, nullptr);
  EXPECT_EQ(b.Location(), where);
  return kqtest::Samples(b);
}

TSamples Flat(int32_t w, int32_t h, uint8_t v) {
  return TSamples{w, h, 3, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3, v)};
}

}  // namespace

TEST(Convolve, EqualsScipyCorrelateInEveryBanding) {
  KQ_REQUIRE_PEERS("convert", "/usr/bin/python3");
  const TSamples plasma = kqtest::Plasma(97, 61);
  ASSERT_FALSE(plasma.v.empty()) << "ImageMagick made no plasma";
  kqtest::TBandSettings settings;
  for (const TKernel& k : PeerKernels()) {
    SCOPED_TRACE(k.name);
    const TSamples want = kqtest::PythonPeer(plasma, PeerProgram(k));
    ASSERT_FALSE(want.v.empty()) << "numpy/scipy did not run";
    for (int32_t bands : {1, 2, 3, 4}) {
      settings.Use(bands);
      EXPECT_TRUE(Convolved(plasma, k) == want) << bands << " bands";
    }
    // A file-held bitmap is one band, whatever the settings say.
    EXPECT_TRUE(Convolved(plasma, k, kqFile) == want) << "kqFile";
  }
}

TEST(Convolve, FewerRowsThanBandsComputesEveryRowOnce) {
  kqtest::TBandSettings settings;
  const TKernel box{"box3", 3, 3, std::vector<double>(9, 1), 1.0 / 9};
  TSamples in{5, 3, 3, {}};
  for (int i = 0; i < 45; ++i) in.v.push_back(static_cast<uint8_t>(i * 37 % 256));
  settings.Use(1);
  const TSamples one = Convolved(in, box);
  settings.Use(4);
  EXPECT_TRUE(Convolved(in, box) == one);
  // Row 0, column 0 by hand: the corner pixel counts four times.
  TSamples copy = in;
  int sum = 0;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) sum += copy.At(std::max(dx, 0), std::max(dy, 0), 1);
  TSamples got = one;
  EXPECT_EQ(got.At(0, 0, 1), static_cast<uint8_t>(std::nearbyint(sum / 9.0)));
}

TEST(Convolve, ArithmeticEdges) {
  struct Case {
    const char* what;
    uint8_t in;
    std::vector<double> w;
    int32_t k;
    double factor;
    uint8_t want;
  };
  const Case cases[] = {
      {"copy", 77, {1}, 1, 1, 77},
      {"half of 5 to even", 5, {1}, 1, 0.5, 2},
      {"half of 7 to even", 7, {1}, 1, 0.5, 4},
      {"box keeps a flat image, corners too", 200, std::vector<double>(9, 1), 3, 1.0 / 9, 200},
      {"negative sum", 100, {-1}, 1, 1, 0},
      {"sum above 255", 100, {3}, 1, 1, 255},
  };
  for (const Case& c : cases) {
    TKQBitmap b;
    kqtest::Fill(b, Flat(4, 3, c.in));
    KQConvolve(&b, c.w, c.k, c.k, c.factor, 0, 0, 4, 3, {}, nullptr);
    EXPECT_TRUE(kqtest::Samples(b) == Flat(4, 3, c.want)) << c.what;
  }
}

TEST(Convolve, UnusableArgumentsChangeNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::vector<double> w;
    int32_t kx, ky;
    double factor;
  };
  const Case cases[] = {
      {"factor 0", std::vector<double>(9, 1), 3, 3, 0},
      {"NaN factor", std::vector<double>(9, 1), 3, 3, nan},
      {"infinite factor", std::vector<double>(9, 1), 3, 3, inf},
      {"even width", std::vector<double>(9, 1), 2, 3, 1},
      {"even height", std::vector<double>(9, 1), 3, 2, 1},
      {"zero size", std::vector<double>(9, 1), 0, 3, 1},
      {"negative size", std::vector<double>(9, 1), -3, -3, 1},
      {"fewer weights than the size", std::vector<double>(8, 1), 3, 3, 1},
      {"NaN weight", {1, 1, 1, 1, nan, 1, 1, 1, 1}, 3, 3, 1},
  };
  TSamples in{6, 5, 3, {}};
  for (int i = 0; i < 90; ++i) in.v.push_back(static_cast<uint8_t>(i * 53 % 256));
  for (const Case& c : cases) {
    TKQBitmap b;
    kqtest::Fill(b, in);
    KQConvolve(&b, c.w, c.kx, c.ky, c.factor, 0, 0, 6, 5, {}, nullptr);
    EXPECT_TRUE(kqtest::Samples(b) == in) << c.what;
  }
  TKQBitmap grey(4, 4, kq8g);
  grey.Fill(10);
  const TSamples before = kqtest::Samples(grey);
  KQConvolve(&grey, std::vector<double>{2}, 1, 1, 1, 0, 0, 4, 4, {}, nullptr);
  EXPECT_TRUE(kqtest::Samples(grey) == before) << "kq8g";
}

TEST(Convolve, RectangleReadsAroundItButWritesOnlyInside) {
  TSamples in{9, 7, 3, {}};
  for (int i = 0; i < 9 * 7 * 3; ++i) in.v.push_back(static_cast<uint8_t>(i * 29 % 256));
  const TKernel k{"asym", 3, 3, {1, 2, 0, -1, 3, 1, 0, 1, 2}, 1.0 / 9};
  const TSamples whole = Convolved(in, k);
  TKQBitmap b;
  kqtest::Fill(b, in);
  KQConvolve(&b, k.w, 3, 3, k.factor, 2, 1, 6, 5, {}, nullptr);  // columns 2..5, rows 1..4
  TSamples got = kqtest::Samples(b), want = in, full = whole;
  for (int y = 1; y <= 4; ++y)
    for (int x = 2; x <= 5; ++x)
      for (int c = 0; c < 3; ++c) want.At(x, y, c) = full.At(x, y, c);
  EXPECT_TRUE(got == want);
}

TEST(Convolve, ProgressOnlyFromASingleBand) {
  kqtest::TBandSettings settings;
  const std::vector<double> one{1};
  struct Case {
    int32_t rows, bands;
    std::vector<int32_t> want;
  };
  const Case cases[] = {
      {5, 1, {25, 50, 75, 100}},  // the first row's 0 is not sent
      {1, 1, {100}},              // a band of one row ends at 100
      {5, 4, {}},                 // several bands: nothing during the run
  };
  for (const Case& c : cases) {
    settings.Use(c.bands);
    TKQBitmap b;
    kqtest::Fill(b, Flat(3, c.rows, 9));
    std::vector<int32_t> got;
    KQConvolve(
        &b, one, 1, 1, 1, 0, 0, 3, c.rows, [&](TObject*, int32_t per) { got.push_back(per); },
        nullptr);
    EXPECT_EQ(got, c.want) << c.rows << " rows, " << c.bands << " bands";
  }
}

// Integer weights of many values (no few runs of equal weights), so the
// long kernels go neither by running sums nor split unless made so.
std::vector<double> LongWeights(size_t n, int seed) {
  std::vector<double> w(n);
  for (size_t k = 0; k < n; ++k) w[k] = static_cast<double>((k * 7919 + seed * 31) % 9) - 3;
  return w;
}

// Kernels longer than the picture read its edge rows and columns repeated
// outward, as scipy's correlate in mode "nearest" does: the same bytes as
// that peer, whichever way the kernel goes and in one band or several.
TEST(Convolve, KernelsLongerThanThePictureEqualScipy) {
  KQ_REQUIRE_PEERS("convert", "/usr/bin/python3");
  const TSamples plasma = kqtest::Plasma(7, 5);
  ASSERT_FALSE(plasma.v.empty()) << "ImageMagick made no plasma";
  std::vector<double> u = LongWeights(31, 1), v = LongWeights(41, 2), outer;
  for (double a : u)
    for (double b : v) outer.push_back(a * b);
  const std::vector<TKernel> kernels = {
      {"a column of 41", 1, 41, LongWeights(41, 3), 1.0 / 20},
      {"a row of 41", 41, 1, LongWeights(41, 4), 1.0 / 20},
      {"a row of 13, twice the width less one", 13, 1, LongWeights(13, 5), 1.0 / 8},
      {"41 x 31", 41, 31, LongWeights(41 * 31, 6), 1.0 / 400},
      {"41 x 31, one column times one row", 41, 31, outer, 1.0 / 900},
  };
  kqtest::TBandSettings settings;
  for (const TKernel& k : kernels) {
    SCOPED_TRACE(k.name);
    const TSamples want = kqtest::PythonPeer(plasma, PeerProgram(k));
    ASSERT_FALSE(want.v.empty()) << "numpy/scipy did not run";
    for (int32_t bands : {1, 4}) {
      settings.Use(bands);
      EXPECT_TRUE(Convolved(plasma, k) == want) << bands << " bands";
    }
  }
}

class ConvolveComponent : public kqtest::StartedLibrary {};

// A kernel of 100001 weights on a picture of 300 rows (or columns) costs
// what one of 599 costs: it runs, either way round, where its weights one
// by one would be past the step budget. The peer sums the weights that
// read each source row of each output row, the edges repeated, as a
// matrix of rows by rows (scipy's correlate would take the long way).
TEST_F(ConvolveComponent, KernelFarLongerThanThePictureRunsEitherWay) {
  KQ_REQUIRE_PEERS("convert", "/usr/bin/python3");
  struct Case {
    const char* name;
    int32_t kx, ky, w, h;
  } cases[] = {
      {"a column on 300 rows", 1, 100001, 400, 300},
      {"a row on 300 columns", 100001, 1, 300, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TSamples plasma = kqtest::Plasma(c.w, c.h);
    ASSERT_FALSE(plasma.v.empty()) << "ImageMagick made no plasma";
    const std::vector<double> w = LongWeights(100001, 7);
    double sum = 0;
    for (double x : w) sum += x;
    const double factor = 1 / sum;
    std::ostringstream program;
    program.precision(17);
    program << "w = np.array([";
    for (double x : w) program << x << ",";
    program << "])\n"
            << "img = img if " << (c.ky > 1 ? "True" : "False") << " else img.transpose(1, 0, 2)\n"
            << "n = img.shape[0]; r = len(w) // 2; c = np.concatenate([[0], np.cumsum(w)])\n"
            << "M = np.zeros((n, n))\n"
            << "for y in range(n):\n"
            << "    M[y, 0] += c[min(max(r - y + 1, 0), len(w))]\n"
            << "    M[y, n - 1] += c[len(w)] - c[min(max(n - 1 - y + r, 0), len(w))]\n"
            << "    for s in range(1, n - 1):\n"
            << "        k = s - y + r\n"
            << "        if 0 <= k < len(w): M[y, s] += w[k]\n"
            << "out = np.clip(np.rint(np.tensordot(M, img, axes=1) * " << factor
            << "), 0, 255)\n"
            << "out = out if " << (c.ky > 1 ? "True" : "False") << " else out.transpose(1, 0, 2)\n";
    const TSamples want = kqtest::PythonPeer(plasma, program.str());
    ASSERT_FALSE(want.v.empty()) << "numpy did not run";
    TKQBitmap b;
    kqtest::Fill(b, plasma);
    kqtest::TUndoingProc proc(b);
    EXPECT_NO_THROW(KQRequireConvolve(c.w, c.h, w, c.kx, c.ky, factor));
    EXPECT_NO_THROW(proc->Convolve(w, c.kx, c.ky, factor));
    EXPECT_EQ(proc->UndoCount(), 1);
    EXPECT_EQ(proc.finished, 1);
    EXPECT_TRUE(kqtest::Samples(b) == want);
  }
}

// A factor of 0 is refused before the undo entry; a usable one is one undo
// step.
TEST_F(ConvolveComponent, UndoStepOnlyForWorkItCanDo) {
  TKQBitmap b;
  kqtest::Fill(b, Flat(4, 3, 5));
  kqtest::TUndoingProc proc(b);
  EXPECT_THROW(proc->Convolve(std::vector<double>{1}, 1, 1, 0), EKQException);
  EXPECT_EQ(proc->UndoCount(), 0);
  EXPECT_EQ(proc.finished, 0);
  EXPECT_TRUE(kqtest::Samples(b) == Flat(4, 3, 5));
  proc->Convolve(std::vector<double>{1}, 1, 1, 0.5);
  EXPECT_EQ(proc->UndoCount(), 1);
  EXPECT_EQ(proc->GetUndoCaption(0), "Convolve");
  EXPECT_EQ(proc.finished, 1);
  EXPECT_TRUE(kqtest::Samples(b) == Flat(4, 3, 2));
  proc->Undo();
  EXPECT_TRUE(kqtest::Samples(b) == Flat(4, 3, 5));
}
