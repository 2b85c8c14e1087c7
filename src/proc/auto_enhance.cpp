// Automatic colour equalisation and multi-scale retinex.

#include "proc/auto_enhance.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/numeric.h"
#include "convert/resample.h"
#include "core/bitmap.h"
#include "core/bitmap_beside.h"
#include "core/color_helpers.h"
#include "core/memory_routines.h"
#include "core/progress.h"
#include "core/resource_limits.h"
#include "core/text_routines.h"
#include "platform/system.h"
#include "proc/auto_enhance_yvv.h"
#include "proc/row_loops.h"

using namespace kqrows;

namespace {

// Work of the colour equalisation in steps (their time is measured in
// bench/mid_range.cpp): a pair of small pixels compared in all three
// channels; when the result goes back to full size, a pixel's channel
// placed and a window pixel searched for it.
constexpr int64_t kStepsPerPair = 2;
constexpr int64_t kStepsPerPlacedValue = 20;
constexpr int64_t kStepsPerWindowValue = 4;

}  // namespace

int64_t KQAutoRiredAdhance1Steps(int32_t Width, int32_t Height, int32_t SubsampledSize,
                                 int32_t Neighbour) {
  if (Width < 1 || Height < 1 || SubsampledSize < 1) return 0;
  const int32_t f = std::max(Width / SubsampledSize, 1);
  const int32_t sw = std::max(Width / f, 1), sh = std::max(Height / f, 1);
  // Every small pixel meets every other once, and every full pixel
  // searches a window of 3 rows by 2 Neighbour + 1 columns per channel.
  const int64_t window = 3 * std::min<int64_t>(2 * int64_t{std::max(Neighbour, 0)} + 1, sw);
  const int64_t small = int64_t{sw} * sh;
  const int64_t pairs = KQSteps(small, small, kStepsPerPair);
  const int64_t transfer =
      KQSteps(int64_t{Width} * Height, 3, kStepsPerPlacedValue + window * kStepsPerWindowValue);
  return pairs < 0 || transfer < 0 ? -1 : pairs + transfer;
}

// ---------------------------------------------------------------- colour equalisation

void KQRequireAutoRiredAdhance1(int32_t Width, int32_t Height, int32_t SubsampledSize,
                                int32_t Slope, int32_t Neighbour) {
  if (SubsampledSize < 1 || std::abs(int64_t{Slope}) >= 90 || Width <= 0 || Height <= 0) return;
  KQRequireSteps("AutoRiredAdhance1",
                 KQAutoRiredAdhance1Steps(Width, Height, SubsampledSize, Neighbour),
                 2 * int64_t{Width} * Height);
}

void KQApplyAutoRiredAdhance1(TKQBitmap* Bitmap, int32_t SubsampledSize, int32_t Slope, int32_t Cut,
                              int32_t Neighbour, const TKQProgressEvent& OnProgress,
                              TObject* Sender) {
  if (!Is24(Bitmap) || SubsampledSize < 1 || std::abs(int64_t{Slope}) >= 90) return;
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  if (W <= 0 || H <= 0) return;
  const double k = std::tan(Slope * std::numbers::pi / 180);
  const double limit = Cut / 100.0 * k * 255;
  int32_t f = W / SubsampledSize;
  if (f == 0) f = 1;
  // A strip lower than the factor still keeps one row.
  const int32_t sw = std::max(W / f, 1), sh = std::max(H / f, 1);
  KQRequireSteps("AutoRiredAdhance1", KQAutoRiredAdhance1Steps(W, H, SubsampledSize, Neighbour),
                 2 * int64_t{W} * H);
  TKQBitmap small;
  if (!small.Allocate(sw, sh, kq24RGB) || small.IsEmpty()) KQRaiseOutOfMemory();
  KQResampleBitmap(Bitmap, &small, rfNone, nullptr, KQNoProgressEvent());
  const size_t n = static_cast<size_t>(sw) * sh;
  std::vector<TRGB> S(n);
  for (int32_t y = 0; y < sh; ++y) {
    const auto* row = static_cast<const TRGB*>(small.GetScanline(y));
    if (!row) return;
    std::copy(row, row + sw, S.begin() + static_cast<ptrdiff_t>(y) * sw);
  }
  // 1 / distance, with the pixel itself as far away as possible.
  std::vector<float> invDist(n);
  for (int32_t dy = 0; dy < sh; ++dy)
    for (int32_t dx = 0; dx < sw; ++dx)
      invDist[static_cast<size_t>(dy) * sw + dx] =
          1.0f /
          (dx == 0 && dy == 0 ? 1000000.0f : std::sqrt(static_cast<float>(dx * dx + dy * dy)));
  // The limited difference d of two levels depends on their difference
  // alone, and its largest size over the small copy on the level and the
  // levels the channel holds: both are tables, and each pixel's sums take
  // the same terms in the same order as one pair at a time would.
  std::array<float, 511> dOf;
  for (int32_t diff = -255; diff <= 255; ++diff)
    dOf[static_cast<size_t>(diff + 255)] =
        static_cast<float>(std::clamp(diff * k, -std::abs(limit), std::abs(limit)));
  std::vector<uint8_t> planes[3];
  float maxAbsOf[3][256];
  for (int c = 0; c < 3; ++c) {
    planes[c].resize(n);
    bool present[256] = {};
    for (size_t i = 0; i < n; ++i) present[planes[c][i] = At(S[i], c)] = true;
    for (int32_t I = 0; I < 256; ++I) {
      float m = 0;
      for (int32_t v = 0; v < 256; ++v)
        if (present[v]) m = std::max(m, std::abs(dOf[static_cast<size_t>(I - v + 255)]));
      maxAbsOf[c][I] = m;
    }
  }
  std::vector<float> R(n * 3);
  float mn[3] = {100000, 100000, 100000}, mx[3] = {-100000, -100000, -100000};
  TKQProgressSteps progress(Sender, OnProgress, kqprChanges);
  for (int32_t py = 0; py < sh; ++py) {
    for (int32_t px = 0; px < sw; ++px) {
      TRGB p = S[static_cast<size_t>(py) * sw + px];
      const int32_t I[3] = {At(p, 0), At(p, 1), At(p, 2)};
      const float* d0 = dOf.data() + 255 + I[0];
      const float* d1 = dOf.data() + 255 + I[1];
      const float* d2 = dOf.data() + 255 + I[2];
      // Four running sums side by side (one a channel, and the weights):
      // each in the order of the pixels, but none waiting on another.
      float sum0 = 0, sum1 = 0, sum2 = 0, weights = 0;
      for (int32_t qy = 0; qy < sh; ++qy) {
        const float* inv = &invDist[static_cast<size_t>(std::abs(py - qy)) * sw];
        const size_t q0 = static_cast<size_t>(qy) * sw;
        const uint8_t* b0 = planes[0].data() + q0;
        const uint8_t* b1 = planes[1].data() + q0;
        const uint8_t* b2 = planes[2].data() + q0;
        for (int32_t qx = 0; qx < sw; ++qx) {
          const float w = inv[std::abs(px - qx)];
          sum0 += d0[-int32_t{b0[qx]}] * w;
          sum1 += d1[-int32_t{b1[qx]}] * w;
          sum2 += d2[-int32_t{b2[qx]}] * w;
          weights += w;
        }
      }
      const float sums[3] = {sum0, sum1, sum2};
      for (int c = 0; c < 3; ++c) {
        float total = maxAbsOf[c][I[c]] * weights;
        if (total == 0) total = 1;
        const float r = sums[c] / total;
        R[(static_cast<size_t>(py) * sw + px) * 3 + c] = r;
        mn[c] = std::min(mn[c], r);
        mx[c] = std::max(mx[c], r);
      }
    }
    progress.Report(TruncInt(static_cast<double>(py) / sh * 50));
  }
  std::vector<TRGB> E(n);
  for (int c = 0; c < 3; ++c) {
    const double s = mx[c] == mn[c] ? 255 : 255 / (static_cast<double>(mx[c]) - mn[c]);
    for (size_t i = 0; i < n; ++i)
      At(E[i], c) = static_cast<uint8_t>(KQClampByte(RoundInt((R[i * 3 + c] - mn[c]) * s)));
  }
  // Back to full size: each level between the nearest small levels of its
  // window, at their enhanced values.
  const double b = static_cast<double>(W) / sw;
  for (int32_t y = 0; y < H; ++y) {
    auto* row = static_cast<TRGB*>(Bitmap->GetScanline(y));
    if (!row) return;
    const int64_t cy = Trunc(y / b);
    const int64_t r0 = std::max<int64_t>(0, cy - 1), r1 = std::min<int64_t>(sh - 1, cy + 1);
    for (int32_t x = 0; x < W; ++x) {
      const int64_t cx = Trunc(x / b);
      const int64_t c0 = std::max<int64_t>(0, cx - Neighbour),
                    c1 = std::min<int64_t>(sw - 1, cx + Neighbour);
      for (int c = 0; c < 3; ++c) {
        const int32_t v = At(row[x], c);
        int32_t up = -1, down = -1, upDist = INT32_MAX, downDist = INT32_MAX;
        for (int64_t wy = r0; wy <= r1; ++wy)
          for (int64_t wx = c0; wx <= c1; ++wx) {
            const int32_t i = static_cast<int32_t>(wy * sw + wx);
            const int32_t sv = At(S[static_cast<size_t>(i)], c);
            if (sv >= v && sv - v < upDist) up = i, upDist = sv - v;
            if (sv <= v && v - sv < downDist) down = i, downDist = v - sv;
          }
        const int32_t u = up < 0 ? 255 : At(E[static_cast<size_t>(up)], c);
        const int32_t wv = up < 0 ? 255 : At(S[static_cast<size_t>(up)], c);
        const int32_t lo = down < 0 ? 0 : At(E[static_cast<size_t>(down)], c);
        const int32_t a = down < 0 ? 0 : At(S[static_cast<size_t>(down)], c);
        At(row[x], c) = static_cast<uint8_t>(KQClampByte(
            RoundInt(static_cast<double>((u - lo) * (v - a)) / std::max(1, wv - a) + lo)));
      }
      progress.Report(TruncInt(static_cast<double>(y) / H * 50 + 50));
    }
  }
}

// ---------------------------------------------------------------- retinex

bool KQRetinexScalesValid(int32_t ScaleCount, int32_t ScaleCurve) {
  return ScaleCount >= 1 && (ScaleCount <= 2 || (ScaleCurve >= 0 && ScaleCurve <= 2));
}

double KQRetinexScale(int32_t i, int32_t ScaleCount, int32_t ScaleCurve, int32_t ScaleHigh) {
  if (ScaleCount <= 2) return i == 0 ? ScaleHigh / 2.0 : ScaleHigh;
  const double top = ScaleHigh - 2.0;
  switch (ScaleCurve) {
    case 0:
      return std::pow(10.0, i * std::log(top) / ScaleCount / std::log(10.0)) + 2;
    case 1:
      return ScaleHigh - std::pow(top, static_cast<double>(i) / ScaleCount);
    default:
      return static_cast<double>(ScaleHigh) / ScaleCount * i + 2;
  }
}

std::vector<double> KQRetinexScales(int32_t ScaleCount, int32_t ScaleCurve, int32_t ScaleHigh) {
  if (!KQRetinexScalesValid(ScaleCount, ScaleCurve)) return {};
  std::vector<double> s(static_cast<size_t>(ScaleCount));
  for (int32_t i = 0; i < ScaleCount; ++i)
    s[static_cast<size_t>(i)] = KQRetinexScale(i, ScaleCount, ScaleCurve, ScaleHigh);
  return s;
}

namespace {

// Lines blurred side by side, and the state of a pass over them: the last
// three results of every line (auto_enhance_yvv.h).
constexpr int32_t kYvVLanes = kq_yvv::kLanes;
using TYvVState = kq_yvv::TState;

struct TYvV;
// One pass of the recursion over Count values of the lanes (below).
using TYvVPass = void (*)(const TYvV& f, const float* in, float* out, ptrdiff_t step, size_t count,
                          TYvVState& s);
// The passes this processor runs: results written, or the state alone.
// Picked once for each blur or retinex, not for every few lines.
struct TYvVPasses {
  TYvVPass state, write;
  TYvVPasses();
};

struct TYvV {
  double B, b1, b2, b3;
  explicit TYvV(double sigma) {
    double q;
    if (sigma >= 2.5)
      q = 0.98711 * sigma - 0.9633;
    else if (sigma >= 0.5)
      q = 3.97156 - 4.14554 * std::sqrt(1 - 0.26891 * sigma);
    else
      q = 0.1147705;
    const double b0 = 1.57825 + 2.44413 * q + 1.4281 * q * q + 0.422205 * q * q * q;
    b1 = (2.44413 * q + 2.85619 * q * q + 1.26661 * q * q * q) / b0;
    b2 = -(1.4281 * q * q + 1.26661 * q * q * q) / b0;
    b3 = 0.422205 * q * q * q / b0;
    B = 1 - (b1 + b2 + b3);
  }
  // Scales with the same coefficients blur alike.
  bool operator==(const TYvV&) const = default;
  // One line of n values at Stride, mirrored at both ends into Work (3n).
  void Line(float* x, int32_t n, ptrdiff_t stride, std::vector<float>& work) const {
    const size_t m = static_cast<size_t>(n);
    for (size_t i = 0; i < m; ++i) {
      const float v = x[static_cast<ptrdiff_t>(i) * stride];
      work[m - 1 - i] = v;
      work[m + i] = v;
      work[3 * m - 1 - i] = v;
    }
    double w1 = 0, w2 = 0, w3 = 0;
    for (size_t k = 0; k < 3 * m; ++k) {
      const double w = B * work[k] + b1 * w1 + b2 * w2 + b3 * w3;
      work[k] = static_cast<float>(w);
      w3 = w2, w2 = w1, w1 = w;
    }
    double y1 = 0, y2 = 0, y3 = 0;
    for (size_t k = 3 * m; k-- > m;) {
      const double y = B * work[k] + b1 * y1 + b2 * y2 + b3 * y3;
      work[k] = static_cast<float>(y);
      y3 = y2, y2 = y1, y1 = y;
    }
    for (size_t i = 0; i < m; ++i) x[static_cast<ptrdiff_t>(i) * stride] = work[m + i];
  }
  // Count (at most kLanes) lines side by side, value i of line c at
  // x[i * Stride + c * LineStride]: each filtered exactly as Line filters
  // it alone. One line's recursion waits on its last value at every step;
  // lines side by side are independent chains the processor overlaps.
  // Every lane is filtered (those past Count hold zeros), so the loops
  // have a fixed width the compiler unrolls.
  static constexpr int32_t kLanes = kYvVLanes;
  void Lines(float* x, int32_t n, ptrdiff_t stride, ptrdiff_t lineStride, int32_t count,
             std::vector<float>& work, const TYvVPasses& p) const {
    const size_t m = static_cast<size_t>(n), cc = static_cast<size_t>(count);
    if (work.size() < 2 * m * kLanes) work.resize(2 * m * kLanes);
    float* const a = work.data();
    float* const b = a + m * kLanes;
    for (size_t i = 0; i < m; ++i) {
      const float* v = x + static_cast<ptrdiff_t>(i) * stride;
      float* r = a + i * kLanes;
      for (size_t c = 0; c < cc; ++c) r[c] = v[static_cast<ptrdiff_t>(c) * lineStride];
      for (size_t c = cc; c < kLanes; ++c) r[c] = 0;
    }
    Recurse(a, b, m, p);
    for (size_t i = 0; i < m; ++i) {
      float* v = x + static_cast<ptrdiff_t>(i) * stride;
      const float* r = b + i * kLanes;
      for (size_t c = 0; c < cc; ++c) v[static_cast<ptrdiff_t>(c) * lineStride] = r[c];
    }
  }
  // The lanes of M values at A (overwritten), cut into Strips pieces of
  // Width values (the last may be shorter), with B (M values) for the
  // forward values: the passes of Line, keeping for piece k the forward
  // state before its first value in States[2k] and the backward state
  // before its last value in States[2k + 1]. From them Piece gives any
  // piece's results alone.
  void States(float* a, float* b, size_t m, size_t width, size_t strips, TYvVState* states,
              const TYvVPasses& p) const;
  // The results of a piece of W values at A, to B, from its two states.
  void Piece(const float* a, float* b, size_t w, TYvVState forward, TYvVState backward,
             const TYvVPasses& p) const;

 private:
  // The passes of Line over the lanes of M values at A (kept), with B
  // (M values) for the line's forward values. Line's mirrored copies are
  // never made: the forward pass reads the line backwards and then
  // forwards, and then backwards again for the right copy, whose values
  // it writes over the line's (read just before); the backward pass reads
  // them on from there and then the line's forward values, which it turns
  // into the results. Every value is the one Line makes, in its order.
  void Recurse(float* a, float* b, size_t m, const TYvVPasses& p) const;
};

// One pass of the recursion over Count values of the lanes, the first at
// In and each Step floats on; with Write, value i's result to
// Out[i * Step]. Its state (the last three results of every lane) comes
// in and goes back in S. The same sums are built for AVX2 and AVX-512
// (auto_enhance_yvv.h) and picked at run time (the library is compiled for
// the baseline processor): each product is rounded before it is added, in
// the same order, so every result is the baseline's to the bit.
template <bool Write>
[[gnu::noinline]] void YvVPassPlain(const TYvV& f, const float* in, float* out, ptrdiff_t step,
                                    size_t count, TYvVState& s) {
  constexpr size_t L = TYvV::kLanes;
  double w1[L], w2[L], w3[L];
  for (size_t c = 0; c < L; ++c) w1[c] = s.w[0][c], w2[c] = s.w[1][c], w3[c] = s.w[2][c];
  const double B = f.B, b1 = f.b1, b2 = f.b2, b3 = f.b3;
  for (size_t k = 0; k < count; ++k, in += step) {
    for (size_t c = 0; c < L; ++c) {
      const double v = B * in[c] + b1 * w1[c] + b2 * w2[c] + b3 * w3[c];
      if constexpr (Write) out[c] = static_cast<float>(v);
      w3[c] = w2[c], w2[c] = w1[c], w1[c] = v;
    }
    if constexpr (Write) out += step;
  }
  for (size_t c = 0; c < L; ++c) s.w[0][c] = w1[c], s.w[1][c] = w2[c], s.w[2][c] = w3[c];
}

template <bool Write>
void YvVPassAvx2(const TYvV& f, const float* in, float* out, ptrdiff_t step, size_t count,
                 TYvVState& s) {
  kq_yvv::PassAvx2<Write>({f.B, f.b1, f.b2, f.b3}, in, out, step, count, s);
}

template <bool Write>
void YvVPassAvx512(const TYvV& f, const float* in, float* out, ptrdiff_t step, size_t count,
                   TYvVState& s) {
  kq_yvv::PassAvx512<Write>({f.B, f.b1, f.b2, f.b3}, in, out, step, count, s);
}

TYvVPasses::TYvVPasses()
    : state(KQPickKernel<TYvVPass>(kqvcAVX512, YvVPassAvx512<false>, kqvcAVX2, YvVPassAvx2<false>,
                                   YvVPassPlain<false>)),
      write(KQPickKernel<TYvVPass>(kqvcAVX512, YvVPassAvx512<true>, kqvcAVX2, YvVPassAvx2<true>,
                                   YvVPassPlain<true>)) {}

void TYvV::Recurse(float* a, float* b, size_t m, const TYvVPasses& p) const {
  constexpr ptrdiff_t L = kLanes;
  float* const aLast = a + (m - 1) * L;
  float* const bLast = b + (m - 1) * L;
  TYvVState forward{}, backward{};
  p.state(*this, aLast, aLast, -L, m, forward);
  p.write(*this, a, b, L, m, forward);
  p.write(*this, aLast, aLast, -L, m, forward);
  p.state(*this, a, a, L, m, backward);
  p.write(*this, bLast, bLast, -L, m, backward);
}

void TYvV::States(float* a, float* b, size_t m, size_t width, size_t strips, TYvVState* states,
                  const TYvVPasses& p) const {
  constexpr ptrdiff_t L = kLanes;
  float* const aLast = a + (m - 1) * L;
  TYvVState forward{}, backward{};
  p.state(*this, aLast, aLast, -L, m, forward);
  for (size_t k = 0; k < strips; ++k) {
    const size_t x0 = k * width, w = std::min(width, m - x0);
    states[2 * k] = forward;
    // The backward pass never reads the first piece's forward values.
    (k == 0 ? p.state : p.write)(*this, a + x0 * L, b + x0 * L, L, w, forward);
  }
  p.write(*this, aLast, aLast, -L, m, forward);
  p.state(*this, a, a, L, m, backward);
  for (size_t k = strips; k-- > 0;) {
    const size_t x0 = k * width, w = std::min(width, m - x0);
    states[2 * k + 1] = backward;
    float* const last = b + (x0 + w - 1) * L;
    if (k > 0) p.state(*this, last, last, -L, w, backward);
  }
}

void TYvV::Piece(const float* a, float* b, size_t w, TYvVState forward, TYvVState backward,
                 const TYvVPasses& p) const {
  constexpr ptrdiff_t L = kLanes;
  float* const bLast = b + (w - 1) * L;
  p.write(*this, a, b, L, w, forward);
  p.write(*this, bLast, bLast, -L, w, backward);
}

// Work of finding one scale's filter (a power and the coefficients, twice:
// once to count the blurs, once to run them).
constexpr int64_t kStepsPerScale = 128;
// Work of one value of a plane blurred for a scale: the recursive passes
// over rows and columns and the logarithm of the difference.
constexpr int64_t kStepsPerBlurredValue = 36;
// Work of each pixel once, and of each of its planes: read, the colour
// restored, the statistics and the result written.
constexpr int64_t kStepsPerPixel = 100;
constexpr int64_t kStepsPerPixelPlane = 70;

float SafeLn(float x) {
  return x > 0 ? std::log(x)
               : static_cast<float>(std::log(std::numeric_limits<double>::denorm_min()));
}

// The retinex blurs each plane in strips of columns, each strip all the
// way down, so that no whole plane of blurred values is held: the rows'
// recursions are run once over whole rows keeping their states at each
// strip's ends, and each strip's part of the rows is blurred again from
// them. A strip is about this many columns (a multiple of the lanes).
constexpr int32_t kStripColumns = 256;

struct TRetinexStrips {
  int32_t width = 1, count = 1;
  size_t bands = 1;
  // The states kept for a plane: two per strip, band of rows and blur.
  size_t StatesPerPlane(int64_t blurs) const {
    return static_cast<size_t>(blurs) * bands * 2 * static_cast<size_t>(count);
  }
};

// The strips of a Width x Height plane with Blurs blurs: the states kept
// for a plane are held to about a byte a pixel (wider strips for many
// blurs).
TRetinexStrips RetinexStrips(int32_t Width, int32_t Height, int64_t Blurs) {
  TRetinexStrips s;
  s.bands = (static_cast<size_t>(Height) + TYvV::kLanes - 1) / TYvV::kLanes;
  const int64_t perStrip =
      std::max<int64_t>(1, Blurs) * static_cast<int64_t>(s.bands) * 2 * int64_t{sizeof(TYvVState)};
  const int64_t most = std::max<int64_t>(1, int64_t{Width} * Height / perStrip);
  int64_t count = std::min<int64_t>((Width + kStripColumns - 1) / kStripColumns, most);
  count = std::max<int64_t>(count, 1);
  int64_t width = (Width + count - 1) / count;
  width = std::min<int64_t>((width + TYvV::kLanes - 1) / TYvV::kLanes * TYvV::kLanes, Width);
  s.width = static_cast<int32_t>(width);
  s.count = static_cast<int32_t>((Width + width - 1) / width);
  return s;
}

// Bytes the retinex holds beside the picture at its most: the levels of
// the plane blurred (the luma), the results of one plane (two for colour),
// the kept states (of two planes for colour), a strip's blurred values,
// the lanes, and the result made beside the picture; for colour, by then
// the first plane's results are let go for its levels and the third's.
int64_t RetinexBytes(int32_t W, int32_t H, bool Luminance, int64_t Blurs) {
  const TRetinexStrips s = RetinexStrips(W, H, Blurs);
  const int64_t n = int64_t{W} * H, strip = int64_t{s.width} * H;
  const int64_t states = KQSteps(static_cast<int64_t>(s.StatesPerPlane(Blurs)),
                                 Luminance ? 1 : 2, int64_t{sizeof(TYvVState)});
  const int64_t lanes = KQSteps(2 * int64_t{std::max(W, H)}, TYvV::kLanes, int64_t{sizeof(float)});
  const int64_t f = KQSteps(n + strip, int64_t{sizeof(float)});
  // The result's rows, each padded to at most a multiple of 8 bytes.
  const int64_t result = KQSteps(3 * int64_t{W} + 8, H);
  if (states < 0 || lanes < 0 || f < 0 || result < 0) return -1;
  return f + states + lanes + result + (Luminance ? n : 3 * n);
}

}  // namespace

namespace {

// The second half of the blur, once every row of Plane is blurred along.
// Columns are filtered a few side by side: each row of them is one cache
// line, where a column read alone down the plane misses on every value.
void BlurColumns(const TYvV& f, float* Plane, int32_t Width, int32_t Height,
                 std::vector<float>& Lanes, const TYvVPasses& p) {
  for (int32_t x0 = 0; x0 < Width; x0 += TYvV::kLanes)
    f.Lines(Plane + x0, Height, Width, 1, std::min(TYvV::kLanes, Width - x0), Lanes, p);
}

}  // namespace

void KQRetinexBlur(std::span<float> Plane, int32_t Width, int32_t Height, double Sigma) {
  if (Width <= 0 || Height <= 0 || Plane.size() < static_cast<size_t>(Width) * Height) return;
  const TYvV f(Sigma);
  const TYvVPasses p;
  std::vector<float> lanes;
  for (int32_t y0 = 0; y0 < Height; y0 += TYvV::kLanes)
    f.Lines(Plane.data() + static_cast<ptrdiff_t>(y0) * Width, Width, 1, Width,
            std::min(TYvV::kLanes, Height - y0), lanes, p);
  BlurColumns(f, Plane.data(), Width, Height, lanes, p);
}

void KQRetinexBlurLine(std::span<float> Line, double Sigma) {
  if (Line.empty()) return;
  std::vector<float> work(3 * Line.size());
  TYvV(Sigma).Line(Line.data(), static_cast<int32_t>(Line.size()), 1, work);
}

void KQRequireAutoRiredAdhance2(int32_t W, int32_t H, int32_t ScaleCount, int32_t ScaleCurve,
                                bool Luminance, int32_t ScaleHigh) {
  if (!KQRetinexScalesValid(ScaleCount, ScaleCurve) || W <= 0 || H <= 0) return;
  const size_t n = static_cast<size_t>(W) * H;
  const int planes = Luminance ? 1 : 3;
  // Scales whose filters are the same (those below half a pixel, or a
  // curve that stays flat) give the same blur: each run of them is blurred
  // once and weighed by its length. Working out each scale's filter may
  // not make the operation endless, nor may blurring each run of every
  // plane, nor may the planes exceed what the library can hold.
  const auto filterOf = [&](int32_t s) {
    return TYvV(KQRetinexScale(s, ScaleCount, ScaleCurve, ScaleHigh));
  };
  const int64_t pixels = 2 * int64_t(n);
  int64_t steps = KQSteps(ScaleCount, kStepsPerScale);
  int64_t blurs = 1;
  if (steps >= 0 && steps <= KQStepBudget(pixels)) {
    TYvV last = filterOf(0);
    for (int32_t s = 1; s < ScaleCount; ++s) {
      const TYvV f = filterOf(s);
      if (!(f == last)) ++blurs;
      last = f;
    }
    const int64_t work =
        KQSteps(blurs, int64_t(n) + W + H, int64_t{planes} * kStepsPerBlurredValue);
    const int64_t once = KQSteps(int64_t(n), kStepsPerPixel + planes * kStepsPerPixelPlane);
    steps = work < 0 || once < 0 ? -1 : steps + work + once;
  }
  KQRequireSteps("AutoRiredAdhance2", steps, pixels);
  if (!KQRoomFor(RetinexBytes(W, H, Luminance, blurs))) KQRefuseRoom("AutoRiredAdhance2");
}

void KQApplyAutoRiredAdhance2(TKQBitmap* Bitmap, int32_t ScaleCount, int32_t ScaleCurve,
                              bool Luminance, int32_t ScaleHigh, float Variance,
                              const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (!Is24(Bitmap) || !KQRetinexScalesValid(ScaleCount, ScaleCurve)) return;
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  if (W <= 0 || H <= 0) return;
  KQRequireAutoRiredAdhance2(W, H, ScaleCount, ScaleCurve, Luminance, ScaleHigh);
  const size_t n = static_cast<size_t>(W) * H;
  const int planes = Luminance ? 1 : 3;
  TKQProgressSteps progress(Sender, OnProgress, kqprEveryStep);
  progress.Report(0);
  // The runs of scales blurred alike, each adding a ScaleCount-th of the
  // difference per scale.
  struct TRun {
    TYvV f;
    int32_t first, end;
    float share;
  };
  std::vector<TRun> runs;
  for (int32_t s = 0; s < ScaleCount;) {
    const TYvV f(KQRetinexScale(s, ScaleCount, ScaleCurve, ScaleHigh));
    int32_t e = s + 1;
    while (e < ScaleCount && TYvV(KQRetinexScale(e, ScaleCount, ScaleCurve, ScaleHigh)) == f) ++e;
    runs.push_back({f, s, e, static_cast<float>(e - s) / static_cast<float>(ScaleCount)});
    s = e;
  }
  const TYvVPasses passes;
  constexpr int32_t kBand = TYvV::kLanes;
  constexpr size_t L = TYvV::kLanes;
  const TRetinexStrips strips = RetinexStrips(W, H, static_cast<int64_t>(runs.size()));
  const size_t bands = strips.bands, stripCount = static_cast<size_t>(strips.count);
  const size_t perPlane = strips.StatesPerPlane(static_cast<int64_t>(runs.size()));
  const size_t sw = static_cast<size_t>(strips.width);
  // Where the states of blur r, band b and strip k are kept.
  const auto stateAt = [&](std::vector<TYvVState>& st, size_t r, size_t b, size_t k) {
    return &st[((r * bands + b) * stripCount + k) * 2];
  };
  // The planes are mapped blocks: fresh pages, zero and huge where the
  // system has them, rather than vectors each filled and faulted in 4 KiB
  // at a time (on a virtual machine about as long as the blurs). The
  // results of the first plane are kept; the second's are made for the
  // statistics and made again once the first's are levels, so that the
  // third's take their place. The levels blurred (the luma, or the plane's
  // own) are read once a plane, every row in turn: a file-held picture
  // maps each row once a pass, not once a strip.
  TKQMemBlock levelBlock, firstBlock, otherBlock;
  if (!levelBlock.Allocate(int64_t(n)) ||
      !firstBlock.Allocate(int64_t(n) * int64_t{sizeof(float)}) ||
      (!Luminance && !otherBlock.Allocate(int64_t(n) * int64_t{sizeof(float)})))
    KQRaiseOutOfMemory();
  const uint8_t* plane = levelBlock.Data();
  float* const first = reinterpret_cast<float*>(firstBlock.Data());
  float* const other = reinterpret_cast<float*>(otherBlock.Data());
  std::vector<TYvVState> states(perPlane), secondStates(Luminance ? 0 : perPlane);
  std::vector<float> blurred(sw * H);
  std::vector<float> lanes(2 * L * static_cast<size_t>(std::max(W, H)));
  // Every row of the picture in turn; nothing is written to it before the
  // result is whole, so a row that cannot be read changes nothing.
  const auto forRows = [&](auto&& fn) {
    for (int32_t y = 0; y < H; ++y) {
      const auto* row = static_cast<const TRGB*>(Bitmap->GetScanline(y));
      if (!row) KQRaiseOutOfMemory();
      fn(row, static_cast<size_t>(y) * W, y);
    }
  };
  uint8_t TRGB::*const channels[3] = {&TRGB::b, &TRGB::g, &TRGB::r};
  // Plane c's levels less one into To.
  const auto readLevels = [&](int c, uint8_t* to) {
    forRows([&](const TRGB* row, size_t i0, int32_t) {
      for (int32_t x = 0; x < W; ++x) to[i0 + x] = row[x].*channels[c];
    });
  };
  if (Luminance)
    forRows([&](const TRGB* row, size_t i0, int32_t) {
      for (int32_t x = 0; x < W; ++x) {
        int32_t Y, cb, cr;
        KQRGBToYCbCr(Y, cb, cr, row[x]);
        levelBlock.Data()[i0 + x] = static_cast<uint8_t>(Y);
      }
    });
  else
    readLevels(0, levelBlock.Data());
  progress.Report(10);
  // The input levels are whole numbers from 1 to 256: their logarithms
  // are a table (the same values SafeLn gives each time).
  float lnIn[257];
  for (int v = 0; v <= 256; ++v) lnIn[v] = SafeLn(static_cast<float>(v));
  // The rows of Plane blurred along for every run over whole rows, each
  // band of rows side by side, keeping the states at the strips' ends.
  const auto rowStates = [&](std::vector<TYvVState>& st) {
    float* const a = lanes.data();
    float* const b = a + static_cast<size_t>(W) * L;
    for (size_t bd = 0; bd < bands; ++bd) {
      const int32_t y0 = static_cast<int32_t>(bd) * kBand, rows = std::min(kBand, H - y0);
      const uint8_t* lv = &plane[static_cast<size_t>(y0) * W];
      for (size_t r = 0; r < runs.size(); ++r) {
        for (size_t i = 0; i < static_cast<size_t>(W); ++i) {
          float* v = a + i * L;
          for (size_t k = 0; k < static_cast<size_t>(rows); ++k)
            v[k] = static_cast<float>(lv[k * W + i] + 1);
          for (size_t k = static_cast<size_t>(rows); k < L; ++k) v[k] = 0;
        }
        runs[r].f.States(a, b, static_cast<size_t>(W), sw, stripCount, stateAt(st, r, bd, 0),
                         passes);
      }
    }
  };
  // Columns X0 .. X0 + w - 1 of Plane's sums over its scales, added to
  // Out (row stride W), from its states. With Report, each scale's
  // progress (of plane c) as its run begins. The sums of each value are
  // made in the order of the scales, whatever the strip.
  const auto stripSumsOf = [&](int c, std::vector<TYvVState>& st, size_t k, float* out,
                               bool report) {
    const size_t x0 = k * sw, w = std::min(sw, static_cast<size_t>(W) - x0);
    const size_t stride = static_cast<size_t>(W);
    const uint8_t* const lv = plane + x0;
    float* const sums = out + x0;
    for (size_t r = 0; r < runs.size(); ++r) {
      const TRun& run = runs[r];
      float* const a = lanes.data();
      float* const b = a + w * L;
      if (report)
        for (int32_t j = run.first; j < run.end; ++j)
          progress.Report(TruncInt((static_cast<double>(c) * ScaleCount + j) /
                                   (static_cast<double>(planes) * ScaleCount) * 50 + 20));
      for (size_t bd = 0; bd < bands; ++bd) {
        const size_t y0 = bd * kBand, rows = std::min<size_t>(kBand, H - y0);
        for (size_t i = 0; i < w; ++i) {
          float* v = a + i * L;
          for (size_t q = 0; q < rows; ++q) v[q] = static_cast<float>(lv[(y0 + q) * stride + i] + 1);
          for (size_t q = rows; q < L; ++q) v[q] = 0;
        }
        const TYvVState* s = stateAt(st, r, bd, k);
        run.f.Piece(a, b, w, s[0], s[1], passes);
        for (size_t q = 0; q < rows; ++q) {
          float* o = &blurred[(y0 + q) * w];
          for (size_t i = 0; i < w; ++i) o[i] = b[i * L + q];
        }
      }
      BlurColumns(run.f, blurred.data(), static_cast<int32_t>(w), H, lanes, passes);
      const float share = run.share;
      for (size_t y = 0; y < static_cast<size_t>(H); ++y) {
        const uint8_t* l = &lv[y * stride];
        const float* v = &blurred[y * w];
        float* o = sums + y * stride;
        for (size_t x = 0; x < w; ++x) o[x] += share * (lnIn[l[x] + 1] - SafeLn(v[x]));
      }
    }
  };
  // Colour restoration. The levels and their sums are whole numbers (1 to
  // 256, 3 to 768): their logarithms are tables of the values the
  // logarithm gives each time.
  float lnIn128[257], lnSum[769];
  for (int v = 0; v <= 256; ++v) lnIn128[v] = std::log(128 * static_cast<float>(v));
  for (int v = 0; v <= 768; ++v) lnSum[v] = std::log(static_cast<float>(v));
  // Plane c's results (its levels in Plane), whole, in Out (zero): its
  // sums restored.
  const auto planeOf = [&](int c, std::vector<TYvVState>& st, float* out) {
    rowStates(st);
    for (size_t k = 0; k < stripCount; ++k) stripSumsOf(c, st, k, out, k == 0);
    if (Luminance) {
      for (size_t i = 0; i < n; ++i) {
        const int in = plane[i] + 1;
        out[i] *= lnIn128[in] - lnIn[in];
      }
      return;
    }
    forRows([&](const TRGB* row, size_t i0, int32_t) {
      float* o = &out[i0];
      for (int32_t x = 0; x < W; ++x) {
        const int in[3] = {row[x].b + 1, row[x].g + 1, row[x].r + 1};
        o[x] *= lnIn128[in[c]] - lnSum[in[0] + in[1] + in[2]];
      }
    });
  };
  // The statistics over the planes' results in plane order, each plane's
  // in pixel order.
  double sum = 0, sum2 = 0;
  const auto addStatistics = [&](const float* out) {
    for (size_t i = 0; i < n; ++i) {
      const float v = out[i];
      sum += v;
      sum2 += static_cast<double>(v) * v;
    }
  };
  planeOf(0, states, first);
  addStatistics(first);
  if (!Luminance) {
    readLevels(1, levelBlock.Data());
    planeOf(1, secondStates, other);
    addStatistics(other);
    std::fill(other, other + n, 0.0f);
    readLevels(2, levelBlock.Data());
    planeOf(2, states, other);
    addStatistics(other);
  }
  progress.Report(80);
  const double count = static_cast<double>(n) * planes;
  const double mean = sum / count, sd = std::sqrt(std::max(0.0, sum2 / count - mean * mean));
  const double lo = mean - Variance * sd;
  double range = (mean + Variance * sd) - lo;
  if (range == 0) range = 1;
  progress.Report(90);
  auto level = [&](float v) { return KQClampByte(TruncInt((v - lo) * 255 / range)); };
  // Colour: the first and third planes' results become their levels (a
  // byte each, in place of four), and the second's are made again whole
  // in the third's place, from its states and its levels read again.
  TKQMemBlock blueBlock, redBlock;
  if (!Luminance) {
    uint8_t* const blue = levelBlock.Data();
    for (size_t i = 0; i < n; ++i) blue[i] = static_cast<uint8_t>(level(first[i]));
    blueBlock.Swap(levelBlock);
    TKQMemBlock().Swap(firstBlock);
    if (!redBlock.Allocate(int64_t(n)) || !levelBlock.Allocate(int64_t(n))) KQRaiseOutOfMemory();
    uint8_t* const red = redBlock.Data();
    for (size_t i = 0; i < n; ++i) red[i] = static_cast<uint8_t>(level(other[i]));
    std::fill(other, other + n, 0.0f);
    plane = levelBlock.Data();
    readLevels(1, levelBlock.Data());
    for (size_t k = 0; k < stripCount; ++k) stripSumsOf(1, secondStates, k, other, false);
  }
  // The result is made beside the picture, laid out as its rows, and takes
  // its place whole: a failure on the way (no room, a row of either that
  // cannot be had, a store that cannot be written) leaves the picture as
  // it was.
  TKQBitmap made;
  if (!KQAllocateBeside(made, *Bitmap, W, H, kq24RGB)) KQRaiseOutOfMemory();
  forRows([&](const TRGB* row, size_t i0, int32_t y) {
    auto* out = static_cast<TRGB*>(made.GetScanline(y));
    if (!out) KQRaiseOutOfMemory();
    if (Luminance) {
      for (int32_t x = 0; x < W; ++x) {
        int32_t Y, cb, cr;
        KQRGBToYCbCr(Y, cb, cr, row[x]);
        KQYCbCrToRGB(out[x], level(first[i0 + x]), cb, cr);
      }
      return;
    }
    const uint8_t* const blue = blueBlock.Data() + i0;
    const uint8_t* const red = redBlock.Data() + i0;
    const float* const green = other + i0;
    for (int32_t x = 0; x < W; ++x) {
      const TRGB& p = row[x];
      const int in[3] = {p.b + 1, p.g + 1, p.r + 1};
      const float v = green[x] * (lnIn128[in[1]] - lnSum[in[0] + in[1] + in[2]]);
      out[x] = TRGB{blue[x], static_cast<uint8_t>(level(v)), red[x]};
    }
  });
  try {
    Bitmap->TakeImage(&made);
  } catch (const std::bad_alloc&) {
    KQRaiseOutOfMemory();
  }
  progress.Report(100);
}
