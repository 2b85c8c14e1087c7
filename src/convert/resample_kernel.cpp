// The two-pass kernel resampler: contributor lists of integer weights (256 =
// 1.0), a horizontal pass giving rows of target width, then a vertical pass
// over those rows into the target. Bands of target rows run both passes on
// the thread pool when the bitmaps' rows stay in place; each target value
// depends only on its own lists, so any band count gives the same bytes.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include "base/intrinsics.h"
#endif

#include "base/numeric.h"
#include "convert/resample.h"
#include "convert/resample_kernel_loops.h"
#include "convert/resample_rows.h"
#include "core/color_helpers.h"
#include "core/thread_pool.h"
#include "platform/system.h"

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

// The row loops (resample_kernel_loops.h), also built for AVX2 and picked
// at run time, since the library is compiled for the baseline processor.
// (Not through ifunc clones: their resolvers run before the sanitizers'
// run-time is ready.)
template <class T, class A>
void AccumulatePlain(A* acc, const T* row, A w, size_t n) {
  kq_kernel_loops::AccumulateBody(acc, row, w, n);
}
template <class T, class A>
void DivideRowPlain(T* out, const A* acc, double rc, int32_t maxValue, size_t n) {
  kq_kernel_loops::DivideRowBody(out, acc, rc, maxValue, n);
}
template <class T, class A>
void DivideEachPlain(T* out, const A* acc, const double* rc, int32_t maxValue, size_t n) {
  kq_kernel_loops::DivideEachBody(out, acc, rc, maxValue, n);
}
void ShiftOutPlain(uint8_t* out, const int32_t* acc, size_t n) {
  kq_kernel_loops::ShiftOutBody(out, acc, n);
}
template <class T, class A>
void AccumulateRow(A* acc, const T* row, A w, size_t n) {
  KQPickKernel(kqvcAVX2, kq_kernel_loops::AccumulateAvx2<T, A>, AccumulatePlain<T, A>)(acc, row, w,
                                                                                       n);
}
template <class T, class A>
void DivideRow(T* out, const A* acc, double rc, int32_t maxValue, size_t n) {
  KQPickKernel(kqvcAVX2, kq_kernel_loops::DivideRowAvx2<T, A>, DivideRowPlain<T, A>)(out, acc, rc,
                                                                                     maxValue, n);
}
template <class T, class A>
void DivideEach(T* out, const A* acc, const double* rc, int32_t maxValue, size_t n) {
  KQPickKernel(kqvcAVX2, kq_kernel_loops::DivideEachAvx2<T, A>, DivideEachPlain<T, A>)(out, acc, rc,
                                                                                       maxValue, n);
}
void ShiftOut(uint8_t* out, const int32_t* acc, size_t n) {
  KQPickKernel(kqvcAVX2, kq_kernel_loops::ShiftOutAvx2, ShiftOutPlain)(out, acc, n);
}

// The horizontal lists in dense form: target column i reads the `taps`
// source columns from left[i] (all inside the row), with weights
// weight[i * taps ..] (0 where the list has no term; terms of a column met
// twice at a mirrored edge are added). Integer sums, so the result equals
// the list's.
struct TDenseTaps {
  int32_t taps = 1;
  std::vector<int32_t> left, weight;
};

TDenseTaps DenseTaps(const TContributors& c, int32_t src, int32_t dst) {
  TDenseTaps d;
  d.left.resize(size_t(dst));
  for (int32_t i = 0; i < dst; ++i) {
    const int32_t f = c.first[size_t(i)], n = c.count[size_t(i)];
    int32_t lo = c.pixel[size_t(f)], hi = lo;
    for (int32_t k = 1; k < n; ++k) {
      lo = std::min(lo, c.pixel[size_t(f + k)]);
      hi = std::max(hi, c.pixel[size_t(f + k)]);
    }
    d.left[size_t(i)] = lo;
    d.taps = std::max(d.taps, hi - lo + 1);
  }
  // Lists near the right edge start early enough that every tap read lies
  // inside the row (their extra taps weigh 0).
  for (int32_t i = 0; i < dst; ++i) d.left[size_t(i)] = std::min(d.left[size_t(i)], src - d.taps);
  d.weight.assign(size_t(dst) * size_t(d.taps), 0);
  for (int32_t i = 0; i < dst; ++i) {
    const int32_t f = c.first[size_t(i)], n = c.count[size_t(i)];
    int32_t* w = d.weight.data() + size_t(i) * size_t(d.taps);
    for (int32_t k = 0; k < n; ++k)
      w[c.pixel[size_t(f + k)] - d.left[size_t(i)]] += c.weight[size_t(f + k)];
  }
  return d;
}

// Horizontal pass of one source row s into acc (width x channels sums).
// Taps is the list length when known at compile time (the loop then
// unrolls), else 0.
template <class T, class A, int C, int Taps>
void HorizontalSumsOf(const T* s, const TDenseTaps& d, int32_t width, A* acc) {
  const int32_t taps = Taps > 0 ? Taps : d.taps;
  for (int32_t i = 0; i < width; ++i) {
    const T* p = s + size_t(C) * size_t(d.left[size_t(i)]);
    const int32_t* w = d.weight.data() + size_t(i) * size_t(taps);
    if constexpr (C == 3) {
      A b = 0, g = 0, r = 0;
      for (int32_t k = 0; k < taps; ++k, p += 3) {
        const A wk = w[k];
        b += A(p[0]) * wk;
        g += A(p[1]) * wk;
        r += A(p[2]) * wk;
      }
      acc[0] = b, acc[1] = g, acc[2] = r;
      acc += 3;
    } else {
      A v = 0;
      for (int32_t k = 0; k < taps; ++k) v += A(p[k]) * A(w[k]);
      *acc++ = v;
    }
  }
}
template <class T, class A, int C>
void HorizontalSums(const T* s, const TDenseTaps& d, int32_t width, A* acc) {
  switch (d.taps) {
    case 2:
      return HorizontalSumsOf<T, A, C, 2>(s, d, width, acc);
    case 3:
      return HorizontalSumsOf<T, A, C, 3>(s, d, width, acc);
    case 4:
      return HorizontalSumsOf<T, A, C, 4>(s, d, width, acc);
    case 5:
      return HorizontalSumsOf<T, A, C, 5>(s, d, width, acc);
    case 6:
      return HorizontalSumsOf<T, A, C, 6>(s, d, width, acc);
    case 7:
      return HorizontalSumsOf<T, A, C, 7>(s, d, width, acc);
    case 8:
      return HorizontalSumsOf<T, A, C, 8>(s, d, width, acc);
    default:
      return HorizontalSumsOf<T, A, C, 0>(s, d, width, acc);
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The dense taps packed for the AVX2 horizontal pass; chunks 0 where it
// cannot run or a weight does not fit in 16 bits.
kq_kernel_loops::TPackedTaps PackTaps(const TDenseTaps& d, const TContributors& c, int32_t dst) {
  kq_kernel_loops::TPackedTaps p;
  if (!KQProcessorRuns(kqvcAVX2)) return p;
  p.recip.assign((size_t(dst) + 7) / 8 * 8, 1.0);
  for (int32_t i = 0; i < dst; ++i) p.recip[size_t(i)] = 1.0 / c.total[size_t(i)];
  p.left.assign(p.recip.size(), 0);
  std::copy(d.left.begin(), d.left.end(), p.left.begin());
  for (const int32_t w : d.weight)
    if (w < -32768 || w > 32767) return p;
  p.chunks = (d.taps + 15) / 16;
  const size_t per = size_t(p.chunks) * 16;
  // Whole groups of eight columns; the ones past the row weigh nothing.
  p.weight.assign((size_t(dst) + 7) / 8 * 8 * per, 0);
  for (int32_t i = 0; i < dst; ++i)
    for (int32_t k = 0; k < d.taps; ++k)
      p.weight[size_t(i) * per + size_t(k)] = int16_t(d.weight[size_t(i) * size_t(d.taps) + size_t(k)]);
  return p;
}
#endif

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

// Both passes in one walk over bands of target rows: each band filters the
// source rows its rows need horizontally into a small ring (rows at a band's
// edge are filtered by both bands, with the same result), then sums them
// vertically. No intermediate image of the whole size is built, and each
// band only touches memory of its own.
template <class T, class A>
void Run(const TJob& job, const TContributors& hc, const TContributors& vc) {
  const int32_t C = job.channels;
  const int32_t maxValue = sizeof(T) == 1 ? 255 : 65535;
  const size_t interStride = size_t(job.dstW) * size_t(C);
  const TDenseTaps taps = DenseTaps(hc, job.srcW, job.dstW);
#if defined(__x86_64__) && defined(__GNUC__)
  kq_kernel_loops::TPackedTaps packed;
  if constexpr (sizeof(T) == 1 && sizeof(A) == 4) packed = PackTaps(taps, hc, job.dstW);
#endif
  std::vector<double> hRecip(interStride), vRecip(size_t(job.dstH));
  for (size_t x = 0; x < interStride; ++x) hRecip[x] = 1.0 / hc.total[x / size_t(C)];
  for (int32_t i = 0; i < job.dstH; ++i) vRecip[size_t(i)] = 1.0 / vc.total[size_t(i)];
  // Ring slots: the most source rows one target row spans, so that sliding
  // windows find their rows again (any size would give the same bytes).
  int32_t slots = 1;
  for (int32_t i = 0; i < job.dstH; ++i) {
    const int32_t f = vc.first[size_t(i)], n = vc.count[size_t(i)];
    const auto [lo, hi] = std::minmax_element(vc.pixel.begin() + f, vc.pixel.begin() + f + n);
    slots = std::max(slots, *hi - *lo + 1);
  }
  slots = std::min(slots, job.srcH);
  const double per = 100.0 / (job.dstH + 0.5);
  TKQProgressSteps gate(job.sender, *job.progress);

  // The vertical pass in pairs of 16-bit products when every weight fits.
  bool verticalMadd = false;
#if defined(__x86_64__) && defined(__GNUC__)
  if constexpr (sizeof(T) == 1 && sizeof(A) == 4) {
    verticalMadd = KQProcessorRuns(kqvcAVX2);
    for (const int32_t w : vc.weight) verticalMadd = verticalMadd && w >= -32768 && w <= 32767;
  }
#endif
  const int32_t bands = BandsFor(job.dstW, job.dstH, job.src->Stable() && job.dst->Stable());
  KQRunRowBands(job.dstH, bands, [&](const TKQRowBand& b) {
    const int32_t y0 = b.First, y1 = b.End, band = b.Index;
    std::vector<T> ring(size_t(slots) * interStride);
    std::vector<int32_t> keys(size_t(slots), -1);
    std::vector<A> acc(interStride), sums(interStride);
    std::vector<const uint8_t*> listRows;
    std::vector<T> out(job.targetKind == TTargetKind::GreyTo24 ? interStride : 0);
    std::vector<uint8_t> bits(job.sourceKind == TSourceKind::Bits ? size_t(job.srcW) : 0);
#if defined(__x86_64__) && defined(__GNUC__)
    std::vector<int16_t> planes(packed.chunks > 0 ? size_t(C) * (size_t(job.srcW) + 16) : 0);
#endif
    auto filtered = [&](int32_t y) -> const T* {
      const size_t slot = size_t(y) % size_t(slots);
      T* row = ring.data() + slot * interStride;
      if (keys[slot] == y) return row;
      const uint8_t* raw = job.src->Row(y);
      const T* s;
      if (job.sourceKind == TSourceKind::Bits) {
        for (int32_t x = 0; x < job.srcW; ++x) bits[size_t(x)] = KQGetBit(raw, x) ? 255 : 0;
        s = reinterpret_cast<const T*>(bits.data());
      } else {
        s = reinterpret_cast<const T*>(raw);
      }
#if defined(__x86_64__) && defined(__GNUC__)
      if constexpr (sizeof(T) == 1 && sizeof(A) == 4) {
        if (packed.chunks > 0) {
          kq_kernel_loops::HorizontalMaddAvx2(reinterpret_cast<const uint8_t*>(s), C, packed,
                                              job.dstW, job.srcW, planes.data(),
                                              reinterpret_cast<uint8_t*>(row));
          keys[slot] = y;
          return row;
        }
      }
#endif
      if (C == 3)
        HorizontalSums<T, A, 3>(s, taps, job.dstW, sums.data());
      else
        HorizontalSums<T, A, 1>(s, taps, job.dstW, sums.data());
      DivideEach<T, A>(row, sums.data(), hRecip.data(), maxValue, interStride);
      keys[slot] = y;
      return row;
    };
    for (int32_t i = y0; i < y1; ++i) {
      const int32_t first = vc.first[size_t(i)], n = vc.count[size_t(i)];
      bool summed = false;
#if defined(__x86_64__) && defined(__GNUC__)
      if constexpr (sizeof(T) == 1 && sizeof(A) == 4) {
        if (verticalMadd && n <= kq_kernel_loops::kMaddRows) {
          // The ring holds every row one list spans, so all stay in place
          // while they are summed.
          listRows.resize(size_t(n));
          for (int32_t k = 0; k < n; ++k)
            listRows[size_t(k)] = reinterpret_cast<const uint8_t*>(filtered(vc.pixel[size_t(first + k)]));
          kq_kernel_loops::VerticalMaddAvx2(listRows.data(), vc.weight.data() + first, n,
                                            interStride, reinterpret_cast<int32_t*>(acc.data()));
          summed = true;
        }
      }
#endif
      if (!summed) {
        std::fill(acc.begin(), acc.end(), A(0));
        // Each row is used as soon as it is found, so a list longer than the
        // ring costs time, never correctness.
        for (int32_t k = 0; k < n; ++k)
          AccumulateRow<T, A>(acc.data(), filtered(vc.pixel[size_t(first + k)]),
                              A(vc.weight[size_t(first + k)]), interStride);
      }
      const double rc = vRecip[size_t(i)];
      uint8_t* d = job.dst->Row(i);
      if (!d) continue;
      if (job.targetKind == TTargetKind::GreyTo24) {
        DivideRow<T, A>(out.data(), acc.data(), rc, maxValue, interStride);
        for (size_t x = 0; x < interStride; ++x, d += 3) d[0] = d[1] = d[2] = uint8_t(out[x]);
      } else {
        T* o = reinterpret_cast<T*>(d);
        bool written = false;
        if constexpr (sizeof(T) == 1 && sizeof(A) == 4) {
          if (vc.total[size_t(i)] == 256) {
            // The common case: a shift of a positive sum is its quotient.
            ShiftOut(reinterpret_cast<uint8_t*>(o), acc.data(), interStride);
            written = true;
          }
        }
        if (!written) DivideRow<T, A>(o, acc.data(), rc, maxValue, interStride);
      }
      if (band == 0) gate.Report(TruncInt((double(i - y0) * bands + 1) * per));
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
