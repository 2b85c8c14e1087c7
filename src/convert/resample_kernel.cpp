// The two-pass kernel resampler: contributor lists of integer weights (256 =
// 1.0), a horizontal pass into an intermediate image of target width x
// source height, then a vertical pass into the target. Both passes run in
// bands of rows on the thread pool when the bitmaps' rows stay in place; each
// target value depends only on its own list, so any band count gives the same
// bytes.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "convert/color_helpers.h"
#include "convert/resample.h"
#include "convert/resample_rows.h"
#include "core/numeric.h"
#include "core/thread_pool.h"

using namespace kq_resample;

namespace {

// One target column's (or row's) terms, stored flat: pixel[first .. first + n).
struct TContributors {
  std::vector<int32_t> first, count, total;  // per target index
  std::vector<int32_t> pixel, weight;        // all terms
  int64_t mostAbsWeight = 0;                 // largest sum of |weight| of one list
};

// Lists for dst targets over src sources with kernel f of support s. A list
// whose weights all round to 0 (a reduction below 1/512) is renormalised:
// its real weights are scaled to 256 and shared out by largest remainder, so
// the pixel keeps the colour of its neighbourhood instead of turning black.
TContributors BuildContributors(int32_t src, int32_t dst, TKQFilterFunction f, double s) {
  TContributors c;
  const double scale =
      (src == 1 || dst == 1) ? double(dst) / src : double(dst - 1) / double(src - 1);
  const double width = scale >= 1 ? s : s / scale;
  c.first.resize(size_t(dst));
  c.count.resize(size_t(dst));
  c.total.resize(size_t(dst));
  std::vector<int32_t> pix;
  std::vector<double> real;
  for (int32_t i = 0; i < dst; ++i) {
    const double centre = i / scale;
    const int32_t left = KQFloor(centre - width), right = KQCeil(centre + width);
    const size_t start = c.pixel.size();
    int64_t sum = 0;
    pix.clear();
    real.clear();
    for (int64_t j = left; j <= right; ++j) {
      const double r = scale >= 1 ? f(centre - double(j)) * 256.0
                                  : f((centre - double(j)) * scale) * 256.0 * scale;
      int64_t p = j < 0 ? -j : (j >= src ? 2 * int64_t(src) - 1 - j : j);
      p = std::clamp<int64_t>(p, 0, src - 1);
      pix.push_back(int32_t(p));
      real.push_back(r);
      const int32_t w = RoundInt(r);
      if (w == 0) continue;
      c.pixel.push_back(int32_t(p));
      c.weight.push_back(w);
      sum += w;
    }
    if (sum <= 0) {
      c.pixel.resize(start);
      c.weight.resize(start);
      sum = 0;
      const double realSum = std::accumulate(real.begin(), real.end(), 0.0);
      if (realSum > 0) {
        std::vector<int32_t> share(real.size());
        std::vector<double> rest(real.size());
        int64_t given = 0;
        for (size_t k = 0; k < real.size(); ++k) {
          const double n = real[k] / realSum * 256.0;
          share[k] = int32_t(std::floor(n));
          rest[k] = n - share[k];
          given += share[k];
        }
        std::vector<size_t> order(real.size());
        std::iota(order.begin(), order.end(), size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return rest[a] > rest[b]; });
        for (size_t k = 0; k < order.size() && given < 256; ++k, ++given) ++share[order[k]];
        for (size_t k = 0; k < real.size(); ++k) {
          if (share[k] == 0) continue;
          c.pixel.push_back(pix[k]);
          c.weight.push_back(share[k]);
          sum += share[k];
        }
      }
      if (sum <= 0) {
        // Nothing to weigh at all: the nearest pixel stands in.
        c.pixel.resize(start);
        c.weight.resize(start);
        c.pixel.push_back(std::clamp(RoundInt(centre), 0, src - 1));
        c.weight.push_back(256);
        sum = 256;
      }
    }
    c.first[size_t(i)] = int32_t(start);
    c.count[size_t(i)] = int32_t(c.pixel.size() - start);
    c.total[size_t(i)] = int32_t(sum);
    int64_t absSum = 0;
    for (size_t k = start; k < c.pixel.size(); ++k) absSum += std::abs(c.weight[k]);
    c.mostAbsWeight = std::max(c.mostAbsWeight, absSum);
  }
  return c;
}

// sum div total, clamped to 0..maxValue, without a division per sample:
// (sum + 0.5) / total lies at least 0.5 / total away from any integer, far
// beyond the error of the product with the reciprocal.
template <class A>
inline int32_t Quotient(A sum, int32_t total, double reciprocal, int32_t maxValue) {
  if (sum <= 0) return 0;
  if (sum >= A(maxValue + 1) * total) return maxValue;
  return int32_t((double(sum) + 0.5) * reciprocal);
}

// acc += row x w over n samples: the inner loop of the vertical pass, also
// built for AVX2 and picked at run time, since the library is compiled for
// the baseline processor. (Not through ifunc clones: their resolvers run
// before the sanitizers' run-time is ready.)
template <class T, class A>
void AccumulatePlain(A* acc, const T* row, A w, size_t n) {
  for (size_t x = 0; x < n; ++x) acc[x] += A(row[x]) * w;
}
template <class T, class A>
__attribute__((target("avx2"))) void AccumulateAvx2(A* acc, const T* row, A w, size_t n) {
  for (size_t x = 0; x < n; ++x) acc[x] += A(row[x]) * w;
}
void ShiftOutPlain(uint8_t* out, const int32_t* acc, size_t n) {
  for (size_t x = 0; x < n; ++x) out[x] = uint8_t(std::clamp(acc[x] >> 8, 0, 255));
}
__attribute__((target("avx2"))) void ShiftOutAvx2(uint8_t* out, const int32_t* acc, size_t n) {
  for (size_t x = 0; x < n; ++x) out[x] = uint8_t(std::clamp(acc[x] >> 8, 0, 255));
}
bool HasAvx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
template <class T, class A>
void AccumulateRow(A* acc, const T* row, A w, size_t n) {
  if (HasAvx2())
    AccumulateAvx2(acc, row, w, n);
  else
    AccumulatePlain(acc, row, w, n);
}
void ShiftOut(uint8_t* out, const int32_t* acc, size_t n) {
  if (HasAvx2())
    ShiftOutAvx2(out, acc, n);
  else
    ShiftOutPlain(out, acc, n);
}

enum class TSourceKind { Samples, Bits };
enum class TTargetKind { Samples, GreyTo24 };

struct TJob {
  int32_t srcW, srcH, dstW, dstH;
  int32_t channels;  // of the samples: 3 or 1
  TSourceKind sourceKind;
  TTargetKind targetKind;
  TRowAccess* src;
  TRowAccess* dst;
  TObject* sender;
  const TKQProgressEvent* progress;
};

template <class T, class A>
void Run(const TJob& job, const TContributors& hc, const TContributors& vc) {
  const int32_t C = job.channels;
  const int32_t maxValue = sizeof(T) == 1 ? 255 : 65535;
  const size_t interStride = size_t(job.dstW) * size_t(C);
  std::vector<T> inter(interStride * size_t(job.srcH));
  std::vector<double> hRecip(size_t(job.dstW)), vRecip(size_t(job.dstH));
  for (int32_t i = 0; i < job.dstW; ++i) hRecip[size_t(i)] = 1.0 / hc.total[size_t(i)];
  for (int32_t i = 0; i < job.dstH; ++i) vRecip[size_t(i)] = 1.0 / vc.total[size_t(i)];
  const double per1 = 100.0 / (job.srcH + job.dstH + 0.5);
  TProgressGate gate(job.sender, *job.progress);

  // Horizontal pass, bands of source rows; band 0 reports.
  const int32_t hBands = BandsFor(job.srcW, job.srcH, job.src->Stable());
  KQRunBands(hBands, [&](int32_t band) {
    int32_t y0, y1;
    BandRows(job.srcH, hBands, band, y0, y1);
    std::vector<uint8_t> bits;
    if (job.sourceKind == TSourceKind::Bits) bits.resize(size_t(job.srcW));
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* raw = job.src->Row(y);
      const T* s;
      if (job.sourceKind == TSourceKind::Bits) {
        for (int32_t x = 0; x < job.srcW; ++x) bits[size_t(x)] = KQGetBit(raw, x) ? 255 : 0;
        s = reinterpret_cast<const T*>(bits.data());
      } else {
        s = reinterpret_cast<const T*>(raw);
      }
      T* o = inter.data() + interStride * size_t(y);
      for (int32_t i = 0; i < job.dstW; ++i) {
        const int32_t* px = hc.pixel.data() + hc.first[size_t(i)];
        const int32_t* wt = hc.weight.data() + hc.first[size_t(i)];
        const int32_t n = hc.count[size_t(i)];
        const int32_t total = hc.total[size_t(i)];
        const double rc = hRecip[size_t(i)];
        if (C == 3) {
          A b = 0, g = 0, r = 0;
          for (int32_t k = 0; k < n; ++k) {
            const T* p = s + 3 * size_t(px[k]);
            const A w = wt[k];
            b += p[0] * w;
            g += p[1] * w;
            r += p[2] * w;
          }
          o[0] = T(Quotient(b, total, rc, maxValue));
          o[1] = T(Quotient(g, total, rc, maxValue));
          o[2] = T(Quotient(r, total, rc, maxValue));
          o += 3;
        } else {
          A v = 0;
          for (int32_t k = 0; k < n; ++k) v += s[px[k]] * A(wt[k]);
          *o++ = T(Quotient(v, total, rc, maxValue));
        }
      }
      if (band == 0) gate.Report(TruncInt((double(y - y0) * hBands + 1) * per1));
    }
  });

  // Vertical pass, bands of target rows: each row is a weighted sum of whole
  // intermediate rows, which the compiler turns into vector code.
  const int32_t vBands = BandsFor(job.dstW, job.dstH, job.dst->Stable());
  KQRunBands(vBands, [&](int32_t band) {
    int32_t y0, y1;
    BandRows(job.dstH, vBands, band, y0, y1);
    std::vector<A> acc(interStride);
    for (int32_t i = y0; i < y1; ++i) {
      std::fill(acc.begin(), acc.end(), A(0));
      const int32_t first = vc.first[size_t(i)], n = vc.count[size_t(i)];
      for (int32_t k = 0; k < n; ++k) {
        const T* row = inter.data() + interStride * size_t(vc.pixel[size_t(first + k)]);
        AccumulateRow<T, A>(acc.data(), row, A(vc.weight[size_t(first + k)]), interStride);
      }
      const int32_t total = vc.total[size_t(i)];
      const double rc = vRecip[size_t(i)];
      uint8_t* d = job.dst->Row(i);
      if (!d) continue;
      if (job.targetKind == TTargetKind::GreyTo24) {
        for (size_t x = 0; x < interStride; ++x, d += 3)
          d[0] = d[1] = d[2] = uint8_t(Quotient(acc[x], total, rc, maxValue));
      } else {
        T* o = reinterpret_cast<T*>(d);
        bool written = false;
        if constexpr (sizeof(T) == 1 && sizeof(A) == 4) {
          if (total == 256) {
            // The common case: a shift of a positive sum is its quotient.
            ShiftOut(reinterpret_cast<uint8_t*>(o), acc.data(), interStride);
            written = true;
          }
        }
        if (!written)
          for (size_t x = 0; x < interStride; ++x) o[x] = T(Quotient(acc[x], total, rc, maxValue));
      }
      if (band == 0) gate.Report(TruncInt((job.srcH + double(i - y0) * vBands + 1) * per1));
    }
  });
}

}  // namespace

void KQResampleKernel(TKQBaseBitmap* Source, TKQBaseBitmap* Target, TResampleFilter Filter,
                      TObject* Sender, const TKQProgressEvent& OnProgress) {
  if (!Source || !Target || Source == Target) return;
  if (Filter < rfTriangle || Filter > rfLinear) return;
  const int32_t srcW = Source->Width(), srcH = Source->Height();
  const int32_t dstW = Target->Width(), dstH = Target->Height();
  if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) return;

  TJob job{srcW,    srcH,    dstW,   dstH,       3, TSourceKind::Samples, TTargetKind::Samples,
           nullptr, nullptr, Sender, &OnProgress};
  bool wide = false;
  switch (Source->PixelFormat()) {
    case kq24RGB:
      if (!EnsureFormat(Target, kq24RGB)) return;
      break;
    case kq8g:
      if (!EnsureFormat(Target, kq8g)) return;
      job.channels = 1;
      break;
    case kq16g:
      if (!EnsureFormat(Target, kq16g)) return;
      job.channels = 1;
      wide = true;
      break;
    case kq1g:
      if (!EnsureFormat(Target, kq24RGB)) return;
      job.channels = 1;
      job.sourceKind = TSourceKind::Bits;
      job.targetKind = TTargetKind::GreyTo24;
      break;
    default:
      return;
  }
  const TKQResampleKernel& k = KQResampleKernels[Filter];
  const TContributors hc = BuildContributors(srcW, dstW, k.Filter, k.Support);
  const TContributors vc = BuildContributors(srcH, dstH, k.Filter, k.Support);
  TRowAccess src(Source), dst(Target);
  job.src = &src;
  job.dst = &dst;
  // 32-bit sums while they cannot overflow, 64-bit beyond.
  const int64_t most = std::max(hc.mostAbsWeight, vc.mostAbsWeight) * (wide ? 65535 : 255);
  const bool small = most < int64_t{1} << 31;
  if (wide) {
    if (small)
      Run<uint16_t, int32_t>(job, hc, vc);
    else
      Run<uint16_t, int64_t>(job, hc, vc);
  } else {
    if (small)
      Run<uint8_t, int32_t>(job, hc, vc);
    else
      Run<uint8_t, int64_t>(job, hc, vc);
  }
}
