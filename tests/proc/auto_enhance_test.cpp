/*
 * Compares the recursive Gaussian filters with numpy and the normal density, then runs the three
 * automatic enhancement operations built in the same module on small generated bitmaps. The
 * single-line filters are checked first. The retinex plane blur is then rebuilt from single-line
 * calls, and the other plane filter is checked on a constant plane. The operations change the
 * bitmap whose address the processor was given, so results are read back from that bitmap after
 * the call. Refused parameters are judged against a second bitmap filled with the same pattern,
 * which shows that the exception left the pixels alone.
 */
#include "proc/auto_enhance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <numbers>
#include <sstream>

#include "platform/system.h"
#include "proc/luminance_adapt.h"
#include "proc/pictrel_proc.h"
#include "proc_test_support.h"
#include "support/files.h"
#include "support/vector_code.h"

using namespace proctest;

namespace {

// Tied to the literal 512 and 256 in the numpy script, to the centre 256 in Normal and to the
// impulse at got[256]; these have to change together.
constexpr int kLine = 512;

// Samples the continuous density at whole positions around 256 without rescaling the sum to 1. The
// peak is 1 / (sigma * sqrt(2 pi)), about 0.1995 for sigma 2. Even for sigma 20 the ends of the
// line lie more than 12 sigmas out, so edge handling has practically no part in the comparison.
std::vector<double> Normal(double sigma) {
  std::vector<double> v(kLine);
  for (int i = 0; i < kLine; ++i)
    v[static_cast<size_t>(i)] = std::exp(-(i - 256.0) * (i - 256.0) / (2 * sigma * sigma)) /
                                (sigma * std::sqrt(2 * std::numbers::pi));
  return v;
}

// The two recursions as written out in numpy, each printing the impulse
// response of a 512-sample line (impulse at 256) for sigma 2, 5 and 20.
constexpr const char* kRecursions = R"(
import numpy as np
def yvv(x, s):
    q = 0.98711*s - 0.9633 if s >= 2.5 else (3.97156 - 4.14554*np.sqrt(1 - 0.26891*s) if s >= 0.5 else 0.1147705)
    b0 = 1.57825 + 2.44413*q + 1.4281*q**2 + 0.422205*q**3
    b1 = (2.44413*q + 2.85619*q**2 + 1.26661*q**3)/b0
    b2 = -(1.4281*q**2 + 1.26661*q**3)/b0
    b3 = 0.422205*q**3/b0
    B = 1 - (b1 + b2 + b3)
    n = len(x); e = np.concatenate([x[::-1], x, x[::-1]]); w = np.zeros(3*n); y = np.zeros(3*n)
    for k in range(3*n):
        w[k] = B*e[k] + sum(b*w[k-j] for j, b in ((1, b1), (2, b2), (3, b3)) if k-j >= 0)
    for k in range(3*n-1, n-1, -1):
        y[k] = B*w[k] + sum(b*y[k+j] for j, b in ((1, b1), (2, b2), (3, b3)) if k+j < 3*n)
    return y[n:2*n]
def ts(x, s):
    q = 0.0561*s*s + 0.5784*s - 0.2568 if s < 3.556 else 0.9804*(s - 3.556) + 2.5091
    S = (q + 1.1668)*(q*q + 2.21566*q + 3.2037296485)
    a1 = q*(3*q*q + 6.76492*q + 5.7889617365)/S; a2 = -q*q*(3*q + 3.38246)/S; a3 = q**3/S
    B = 3.7381117538698/S
    M = np.array([[1-a2-a1*a3-a3*a3, (a1+a3)*(a2+a1*a3), a3*(a1+a2*a3)],
                  [a1+a2*a3, (1-a2)*(a2+a1*a3), -a3*(a1*a3+a3*a3+a2-1)],
                  [a1*a3+a2+a1*a1-a2*a2, a1*a2+a3*a2*a2-a1*a3*a3-a3**3-a2*a3+a3, a3*(a1+a2*a3)]])
    M /= (1+a1-a2+a3)*(1-a1-a2-a3)*(1+a2+(a1-a3)*a3)
    n = len(x); w = np.zeros(n + 3); w[:3] = x[0]/B
    for k in range(n):
        w[k+3] = x[k] + a1*w[k+2] + a2*w[k+1] + a3*w[k]
    u = x[n-1]/(1-a1-a2-a3); v = u/(1-a1-a2-a3)
    d = np.array([w[n+2]-u, w[n+1]-u, w[n]-u])
    y = np.zeros(n + 2); y[n-1:n+2] = B*B*(v + M @ d)
    for k in range(n-2, -1, -1):
        y[k] = B*B*w[k+3] + a1*y[k+1] + a2*y[k+2] + a3*y[k+3]
    return y[:n]
x = np.zeros(512); x[256] = 1
for f in (yvv, ts):
    for s in (2, 5, 20):
        print(' '.join(repr(float(v)) for v in f(x, s)))
)";

// Judges one impulse response twice: tightly against numpy, which runs the same recursion, and
// loosely against the true density, which a recursive filter only approximates. Both limits scale
// with the peak of their reference, because a wide sigma gives a low curve and a fixed limit would
// then prove little.
void ExpectNear(const std::vector<double>& got, const std::vector<double>& numpy,
                const std::string& what) {
  // Sigma is read from the last character of the label, so the label must end in the sigma. A
  // final 0 stands for 20 and another digit for itself: "retinex sigma 5" gives 5, while a sigma
  // of 10 would be taken for 20.
  const std::vector<double> normal = Normal(what.back() == '0' ? 20 : (what.back() - '0'));
  double peak = 0, worstPeer = 0, worstNormal = 0, normalPeak = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    peak = std::max(peak, std::abs(numpy[i]));
    normalPeak = std::max(normalPeak, normal[i]);
    worstPeer = std::max(worstPeer, std::abs(got[i] - numpy[i]));
    worstNormal = std::max(worstNormal, std::abs(got[i] - normal[i]));
  }
  EXPECT_LE(worstPeer, 1e-5 * peak) << what;
  EXPECT_LE(worstNormal, 0.06 * normalPeak) << what;
}

// A colourful deterministic picture.
void Pattern(TKQBitmap& b, int32_t w, int32_t h) {
  // Pixels are collected row by row, and the casts keep each channel modulo 256. At x = 10, y = 2
  // red is 370 + 22 = 392, stored as 136, green is 100 + 6 = 106 and blue is 200 - 10 + 10 = 200.
  // The exact digests further down depend on these formulas.
  std::vector<TRGB> px;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px.push_back(RGB(static_cast<uint8_t>(x * 37 + y * 11), static_cast<uint8_t>(x * x + 3 * y),
                       static_cast<uint8_t>(200 - 5 * y + x)));
  Fill24(b, w, h, px);
}

}  // namespace

TEST(RecursiveGaussians, ImpulseResponsesMatchNumpyAndTheNormalDensity) {
  KQ_REQUIRE_PEERS("/usr/bin/python3");
  kqtest::TScratchDir dir("kqgauss");
  // The length comes from strlen, so the terminating null byte stays out of the script.
  kqtest::WriteFileBytes(dir / "g.py",
                         std::vector<uint8_t>(kRecursions, kRecursions + std::strlen(kRecursions)));
  // The / binds tighter than the +, so the script's path is joined first and then appended to the
  // command.
  std::istringstream lines(kqtest::CaptureText("/usr/bin/python3 " + dir / "g.py"));
  // The order must match the script's loops, since output lines are matched to cases purely by
  // position: three lines for the first filter, then three for the second. The values lie on both
  // sides of 2.5 and 3.556, where the script's two recursions switch their formula for q.
  const double sigmas[3] = {2, 5, 20};
  for (int filter = 0; filter < 2; ++filter)
    for (double sigma : sigmas) {
      std::string line;
      // A fatal check, because every later case would also find its line missing.
      ASSERT_TRUE(std::getline(lines, line)) << "numpy did not run";
      std::istringstream values(line);
      std::vector<double> numpy{std::istream_iterator<double>(values), {}};
      // ExpectNear indexes the numpy values by the size of got, so a short line has to stop the
      // test here.
      ASSERT_EQ(numpy.size(), static_cast<size_t>(kLine));
      std::vector<double> got(kLine, 0.0);
      got[256] = 1;
      if (filter == 0) {
        // This filter works in place on floats, so the impulse is narrowed for the call and the
        // result widened again for the comparison.
        std::vector<float> f(got.begin(), got.end());
        KQRetinexBlurLine(f, sigma);
        got.assign(f.begin(), f.end());
      } else {
        // The other filter takes input and output separately; the copy keeps its input unchanged
        // while got is written.
        const std::vector<double> in = got;
        KQRecursiveGaussianLine(in, got, sigma);
      }
      ExpectNear(got, numpy,
                 std::string(filter == 0 ? "retinex" : "triggs-sdika") + " sigma " +
                     std::to_string(static_cast<int>(sigma)));
    }
}

// The plane's blur is its rows' and then its columns' blurs, to the bit,
// whatever the width (columns are filtered several at a time) and whichever
// vector code the processor runs the lines with.
TEST(RecursiveGaussians, RetinexPlaneIsRowsThenColumns) {
  // The widths give a lone column, one group of 16, and two full groups followed by a short one of
  // 5.
  for (TKQVectorCode code : {kqvcBaseline, kqvcAVX2, kqvcAVX512})
    for (int32_t w : {1, 16, 37}) {
      SCOPED_TRACE(code);
      // The limit is an object of the loop body, so it ends with each pass and the next code
      // starts from a fresh one.
      const kqtest::TVectorCodeLimit limit(code);
      const int32_t h = 23;
      std::vector<float> plane(static_cast<size_t>(w) * h);
      // Gives whole numbers from 1 to 251, which a float holds exactly. As 251 is prime, the
      // sequence repeats only after 251 samples, so neighbouring rows and columns differ and a
      // mix-up between them would show.
      for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<float>((i * 37) % 251 + 1);
      std::vector<float> want = plane;
      for (int32_t y = 0; y < h; ++y)
        KQRetinexBlurLine(std::span<float>(want).subspan(static_cast<size_t>(y) * w, w), 4.5);
      // Columns are taken from want after its rows were blurred. The order matters for an exact
      // comparison, because float rounding differs when columns go first.
      for (int32_t x = 0; x < w; ++x) {
        std::vector<float> column(static_cast<size_t>(h));
        for (int32_t y = 0; y < h; ++y) column[y] = want[static_cast<size_t>(y) * w + x];
        KQRetinexBlurLine(column, 4.5);
        for (int32_t y = 0; y < h; ++y) want[static_cast<size_t>(y) * w + x] = column[y];
      }
      KQRetinexBlur(plane, w, h, 4.5);
      EXPECT_EQ(plane, want) << w;
    }
}

// The last argument is added to the blurred value: 0.625 + 0.25 = 0.875. Checking every sample,
// borders included, shows that the filter's gain is 1 and that its start and end conditions do not
// darken or brighten the edges. The sigmas lie on both sides of 3.556, where the numpy form of
// this filter changes its formula.
TEST(RecursiveGaussians, ConstantPlaneStaysConstant) {
  for (double sigma : {1.5, 3.0, 12.0}) {
    const int32_t w = 23, h = 17;
    std::vector<float> in(static_cast<size_t>(w) * h, 0.625f), out(in.size());
    KQRecursiveGaussianPlane(in, out, w, h, sigma, 0.25);
    for (size_t i = 0; i < out.size(); ++i)
      ASSERT_NEAR(out[i], 0.875, 1e-5) << "sigma " << sigma << " at " << i;
  }
}

TEST(AutoRiredAdhance1, FlatImageBecomesBlack) {
  TKQBitmap b;
  Fill24(b, 24, 16, std::vector<TRGB>(24 * 16, RGB(120, 50, 200)));
  auto proc = TPictrelProc::CreateFromBitmap(&b);
  std::vector<int> got;
  // The handler stores into got by reference, so got has to outlive the processor's calls.
  proc->OnProgress = [&](TObject*, int per) { got.push_back(per); };
  proc->AutoRiredAdhance1(8, 45, 50, 1);
  EXPECT_EQ(Pixels24(b), std::vector<TRGB>(24 * 16, RGB(0, 0, 0)));
  // Fatal, because back() on an empty vector is undefined. The loop below allows repeated values
  // but no step backwards.
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), 100);
  for (size_t i = 1; i < got.size(); ++i) EXPECT_LE(got[i - 1], got[i]);
}

// A subsample equal to the width of 24 and one far above it must give the same bytes, so larger
// values act as if cut to the picture's size.
TEST(AutoRiredAdhance1, SubsampleAboveTheWidthRunsAtFullSize) {
  TKQBitmap a, b;
  Pattern(a, 24, 16);
  Pattern(b, 24, 16);
  TPictrelProc::CreateFromBitmap(&a)->AutoRiredAdhance1(24, 30, 60, 2);
  TPictrelProc::CreateFromBitmap(&b)->AutoRiredAdhance1(1000, 30, 60, 2);
  EXPECT_EQ(Pixels24(a), Pixels24(b));
}

// Zero and negative subsamples are refused, and so are slopes of 90 degrees either way. INT32_MIN
// is listed because its absolute value does not fit in 32 bits, so a range check built on abs
// alone could not be relied on.
TEST(AutoRiredAdhance1, OutOfRangeParametersAreRefused) {
  struct Case {
    int32_t sub, slope;
  } cases[] = {{0, 45}, {-3, 45}, {8, 90}, {8, -90}, {8, INT32_MIN}};
  for (const Case& c : cases) {
    TKQBitmap b, want;
    Pattern(b, 12, 9);
    Pattern(want, 12, 9);
    EXPECT_THROW(TPictrelProc::CreateFromBitmap(&b)->AutoRiredAdhance1(c.sub, c.slope, 50, 1),
                 EKQException)
        << c.sub << " " << c.slope;
    EXPECT_EQ(Pixels24(b), Pixels24(want)) << c.sub << " " << c.slope;
  }
}

// The arguments are count, curve and upper limit. One scale is half the limit and two are half and
// whole, where the curve is ignored, even an unknown 7. From three scales on the curve decides: 2
// climbs evenly from 2 by 240 / 3 = 80, 0 gives 238^(i/3) + 2, so 3 first and about 40.4 last, and
// 1 gives 240 - 238^(i/3), about 233.8 in the middle.
TEST(AutoRiredAdhance2, Scales) {
  EXPECT_EQ(KQRetinexScales(1, 0, 240), (std::vector<double>{120}));
  EXPECT_EQ(KQRetinexScales(2, 7, 240), (std::vector<double>{120, 240}));
  EXPECT_EQ(KQRetinexScales(3, 2, 240), (std::vector<double>{2, 82, 162}));
  const std::vector<double> curve0 = KQRetinexScales(3, 0, 240);
  ASSERT_EQ(curve0.size(), 3u);
  EXPECT_DOUBLE_EQ(curve0[0], 3);
  EXPECT_NEAR(curve0[2], std::pow(238.0, 2.0 / 3) + 2, 1e-9);
  const std::vector<double> curve1 = KQRetinexScales(3, 1, 240);
  ASSERT_EQ(curve1.size(), 3u);
  EXPECT_NEAR(curve1[1], 240 - std::pow(238.0, 1.0 / 3), 1e-9);
  // No scales: nothing to blur with.
  EXPECT_TRUE(KQRetinexScales(0, 0, 240).empty());
  EXPECT_TRUE(KQRetinexScales(3, 3, 240).empty());
  EXPECT_TRUE(KQRetinexScales(4, -1, 240).empty());
}

TEST(AutoRiredAdhance2, RunsAndRefuses) {
  // With the luminance alone a grey image stays grey.
  TKQBitmap grey;
  std::vector<TRGB> px;
  for (int i = 0; i < 20 * 14; ++i) {
    // 7 shares no factor with 256 and there are 280 pixels, so all 256 grey levels occur.
    const auto v = static_cast<uint8_t>((i * 7) % 256);
    px.push_back(RGB(v, v, v));
  }
  Fill24(grey, 20, 14, px);
  auto proc = TPictrelProc::CreateFromBitmap(&grey);
  std::vector<int> got;
  proc->OnProgress = [&](TObject*, int per) { got.push_back(per); };
  proc->AutoRiredAdhance2(3, 2, 1.5, 30, true);
  // The whole sequence is fixed, including the 100 reported twice, so adding, merging or
  // reordering stages means updating this list.
  EXPECT_EQ(got, (std::vector<int>{0, 10, 20, 36, 53, 80, 90, 100, 100}));
  bool changed = false;
  for (size_t i = 0; i < px.size(); ++i) {
    // Turns the running index back into column and row: i = 47 is column 7 of row 2.
    const TRGB c = grey.GetPixelRGB24(static_cast<int32_t>(i % 20), static_cast<int32_t>(i / 20));
    EXPECT_TRUE(std::abs(c.r - c.g) <= 1 && std::abs(c.g - c.b) <= 1) << i;
    changed |= c != px[i];
  }
  // Without this, an operation that did nothing would pass the grey check above.
  EXPECT_TRUE(changed);

  // The first two pairs have no scales to work with and the third an unknown curve. The curve is
  // tried with three scales because one or two would ignore it.
  for (auto [count, curve] : {std::pair{0, 0}, std::pair{-2, 1}, std::pair{3, 9}}) {
    TKQBitmap b, want;
    Pattern(b, 10, 8);
    Pattern(want, 10, 8);
    EXPECT_THROW(TPictrelProc::CreateFromBitmap(&b)->AutoRiredAdhance2(count, curve, 2, 20, false),
                 EKQException)
        << count << " " << curve;
    EXPECT_EQ(Pixels24(b), Pixels24(want)) << count << " " << curve;
  }
}

// The retinex's bytes on a 37 x 23 pattern (columns in three groups of the
// blur's lanes, the last one short), as this implementation gives them:
// the order in which it reads rows and channels may change, its result
// may not. Scales of one run blurred once (four scales of the same sigma;
// a scale alone then two alike) and the luminance kind included. A wider
// pattern is blurred in strips of columns, each strip's rows taken up
// where the whole rows' recursions stood at its ends.
TEST(AutoRiredAdhance2, BytesStayAsTheyAre) {
  struct Case {
    const char* name;
    // The fields hold high before variance, whereas the call below takes variance before high.
    // With limit 0 and curve 2 the step is 0, so all four scales are 2. With limit 2 and curve 1
    // the scales are 2 - 0^(i/3), that is 1, 2, 2.
    int32_t count, curve, high;
    double variance;
    bool luminance;
    uint64_t digest;
    int32_t w = 37, h = 23;
  } cases[] = {
      {"three scales", 3, 2, 240, 2.0, false, 17609591443496782460ull},
      {"three scales, luminance", 3, 0, 240, 1.5, true, 12799067490009013902ull},
      {"four scales of one sigma", 4, 2, 0, 2.0, false, 2104706439753990778ull},
      {"one scale, then two alike", 3, 1, 2, 1.2, false, 3780697421426957086ull},
      {"two scales, luminance", 2, 0, 30, 3.0, true, 7505224668937125175ull},
      {"three scales, in strips", 3, 2, 240, 2.0, false, 6786583497653478582ull, 533, 31},
      {"three scales, luminance, in strips", 3, 0, 240, 1.5, true, 7693254173060700031ull, 533,
       31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TKQBitmap b;
    Pattern(b, c.w, c.h);
    TPictrelProc::CreateFromBitmap(&b)->AutoRiredAdhance2(c.count, c.curve, c.variance, c.high,
                                                          c.luminance);
    // FNV-1a of the bytes.
    uint64_t digest = 14695981039346656037ull;
    // The multiplication is meant to wrap modulo 2^64, which unsigned arithmetic guarantees.
    for (uint8_t v : PictureBytes(b)) digest = (digest ^ v) * 1099511628211ull;
    EXPECT_EQ(digest, c.digest);
  }
}

TEST(AutoRiredAdhance3, BlackSizesAndGamma) {
  TKQBitmap black;
  Fill24(black, 6, 5, std::vector<TRGB>(30, RGB(0, 0, 0)));
  TPictrelProc::CreateFromBitmap(&black)->AutoRiredAdhance3(2.2, 100);
  EXPECT_EQ(Pixels24(black), std::vector<TRGB>(30, RGB(0, 0, 0)));

  // The smallest picture: only its size and format are checked, not the resulting colour.
  TKQBitmap one;
  Fill24(one, 1, 1, {RGB(100, 150, 200)});
  TPictrelProc::CreateFromBitmap(&one)->AutoRiredAdhance3(2.2, 100);
  EXPECT_EQ(one.Width(), 1);
  EXPECT_EQ(one.Height(), 1);
  EXPECT_EQ(one.PixelFormat(), kq24RGB);

  // Saturation 0 leaves greys.
  TKQBitmap b;
  Pattern(b, 12, 10);
  TPictrelProc::CreateFromBitmap(&b)->AutoRiredAdhance3(1.8, 0);
  for (const TRGB& c : Pixels24(b)) EXPECT_TRUE(c.r == c.g && c.g == c.b);

  for (double gamma : {0.0, -1.0, std::nan("")}) {
    TKQBitmap p, want;
    Pattern(p, 12, 10);
    Pattern(want, 12, 10);
    // One that is not a number is refused; the others leave the picture.
    if (std::isnan(gamma))
      EXPECT_THROW(TPictrelProc::CreateFromBitmap(&p)->AutoRiredAdhance3(gamma, 100), EKQException);
    else
      TPictrelProc::CreateFromBitmap(&p)->AutoRiredAdhance3(gamma, 100);
    EXPECT_EQ(Pixels24(p), Pixels24(want)) << gamma;
  }
}

// Rebuilds the full list of reports: ten stages over the 12 rows of the enlarged picture, one last
// pass over 12 rows, then 100, which makes 133 values. A stage rises from 0 to 8 above its base,
// for example 0.09 * 5 / 11 * 100 = 4.09, so 4, at row 5. The next base is 8 higher, so a stage's
// first report repeats the last one before it.
TEST(AutoRiredAdhance3, ProgressStages) {
  TKQBitmap b;
  Pattern(b, 5, 4);  // 13 x 12 with the margin
  auto proc = TPictrelProc::CreateFromBitmap(&b);
  std::vector<int> got;
  proc->OnProgress = [&](TObject*, int per) { got.push_back(per); };
  proc->AutoRiredAdhance3(2.2, 100);
  std::vector<int> want;
  for (int stage = 0; stage < 10; ++stage)
    for (int y = 0; y < 12; ++y)
      // The share is the double 0.09, the arithmetic extended: 8 at the end.
      want.push_back(stage * 8 +
                     static_cast<int>(std::trunc(static_cast<long double>(0.09) * y / 11 * 100)));
  // The last pass divides by the 12 rows rather than by 11, so it ends at 80 + 8.25 truncated,
  // which is 88, before the jump to 100.
  for (int y = 0; y < 12; ++y) want.push_back(80 + static_cast<int>(y / 12.0 * 0.09 * 100));
  want.push_back(100);
  EXPECT_EQ(got, want);
  // Row 11 closes the first stage. The literal pins the truncation to 8 independently of the
  // formula that filled want, which would yield 9 if computed in plain double.
  EXPECT_EQ(got[11], 8);
}

// The retinex makes its result beside the picture and takes it whole; the
// picture's colour profile stays with it, in memory and held in a file,
// for the colour and the luminance forms.
TEST(RetinexResult, KeepsThePicturesColourProfile) {
  for (const bool inFile : {false, true})
    for (const bool luminance : {false, true}) {
      SCOPED_TRACE(std::string(inFile ? "file-held" : "in memory") +
                   (luminance ? ", luminance" : ", colour"));
      TKQBitmap b;
      // Set before Allocate, so that the limit already applies when the pixel storage is made.
      if (inFile) b.SetMinFileSize(0);
      ASSERT_TRUE(b.Allocate(37, 23, kq24RGB));
      for (int32_t y = 0; y < b.Height(); ++y) {
        // Filled through each row's own pointer and only for three bytes a pixel, so nothing is
        // assumed about the distance between rows.
        auto* row = static_cast<uint8_t*>(b.GetScanline(y));
        for (int32_t i = 0; i < 3 * b.Width(); ++i) row[i] = static_cast<uint8_t>(i * 7 + y * 13);
      }
      b.ColorProfile()->Assign_AdobeRGB1998();
      // Kept as a separate vector, so the comparison at the end is with the profile as it stood
      // before the picture's contents were replaced.
      const std::vector<uint8_t> profile = b.ColorProfileOpt()->Raw();
      ASSERT_FALSE(profile.empty());
      TPictrelProc p(nullptr);
      p.SetAttachedKQBitmap(&b);
      p.AutoRiredAdhance2(3, 2, 2.0, 240, luminance);
      p.SetAttachedKQBitmap(nullptr);
      // Fatal, because a lost profile would be a null pointer that the next line dereferences.
      ASSERT_NE(b.ColorProfileOpt(), nullptr);
      EXPECT_EQ(b.ColorProfileOpt()->Raw(), profile);
    }
}
