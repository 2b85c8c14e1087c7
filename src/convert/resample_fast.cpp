// The special resamplers the dispatch picks instead of the kernel
// resampler: nearest stretch, single pixel, the fixed-point linear family,
// bilevel sources and the projection filters.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/numeric.h"
#include "convert/resample.h"
#include "convert/resample_rows.h"
#include "core/color_helpers.h"
#include "core/thread_pool.h"

using namespace kq_resample;

namespace {

constexpr int32_t kFracOne = 131072;  // 17-bit fractions

// Column (or row) map by truncation, kept inside the source.
std::vector<int32_t> TruncMap(int32_t dst, int32_t src) {
  std::vector<int32_t> m(static_cast<size_t>(dst));
  const double ratio = double(src) / dst;
  for (int32_t i = 0; i < dst; ++i) m[size_t(i)] = std::clamp(TruncInt(i * ratio), 0, src - 1);
  return m;
}

}  // namespace

// ---------------------------------------------------------------- nearest

void KQStretchNearest(TKQBaseBitmap* Source, TKQBaseBitmap* Target, TObject* Sender,
                      const TKQProgressEvent& OnProgress) {
  if (!Source || !Target || Source == Target) return;
  const int32_t srcW = Source->Width(), srcH = Source->Height();
  const int32_t dstW = Target->Width(), dstH = Target->Height();
  const TKQPixelFormat pf = Source->PixelFormat();
  if (dstW <= 0 || dstH <= 0 || srcW <= 0 || srcH <= 0 || pf == kqnull) return;
  if (!EnsureFormat(Target, pf)) return;
  TKQAccessGuard readOnly(Source, TKQDataAccess{kqdRead});
  TKQAccessGuard writeOnly(Target, TKQDataAccess{kqdWrite});
  const std::vector<int32_t> cols = TruncMap(dstW, srcW), rows = TruncMap(dstH, srcH);
  const size_t px = size_t(KQPixelFormatBits[pf] / 8);
  TKQProgressSteps gate(Sender, OnProgress);
  for (int32_t y = 0; y < dstH; ++y) {
    const auto* s = static_cast<const uint8_t*>(Source->GetScanline(rows[size_t(y)]));
    auto* d = static_cast<uint8_t*>(Target->GetScanline(y));
    if (!s || !d) return;
    switch (px) {
      case 0:  // kq1g
        for (int32_t x = 0; x < dstW; ++x) KQSetBit(d, x, KQGetBit(s, cols[size_t(x)]) != 0);
        break;
      case 1:
        for (int32_t x = 0; x < dstW; ++x) d[x] = s[cols[size_t(x)]];
        break;
      case 3:
        for (int32_t x = 0; x < dstW; ++x, d += 3)
          std::memcpy(d, s + 3 * size_t(cols[size_t(x)]), 3);
        break;
      default:
        for (int32_t x = 0; x < dstW; ++x, d += px)
          std::memcpy(d, s + px * size_t(cols[size_t(x)]), px);
        break;
    }
    gate.Report(TruncInt(y * 100 / (dstH + 0.5)));
  }
  if (pf == kq8p) Source->CopyPaletteTo(Target);
}

// ---------------------------------------------------------------- single pixel

void KQResampleSinglePixel(TKQBitmap* Source, TKQBitmap* Target) {
  if (!Source || !Target || Source == Target) return;
  if (Source->Width() <= 0 || Source->Height() <= 0 || Target->Width() <= 0 ||
      Target->Height() <= 0 || Source->PixelFormat() == kqnull)
    return;
  const TKQPixelFormat pf = Source->PixelFormat();
  if (Target->PixelFormat() == pf && pf != kq1g) {
    // Same format: the pixel's own bytes, so that 16-bit, float and indexed
    // pixels keep their exact value.
    const size_t px = size_t(KQPixelFormatBits[pf] / 8);
    uint8_t value[8];
    std::memcpy(value, Source->GetScanline(0), px);
    for (int32_t y = 0; y < Target->Height(); ++y) {
      auto* d = static_cast<uint8_t*>(Target->GetScanline(y));
      if (!d) return;
      for (int32_t x = 0; x < Target->Width(); ++x, d += px) std::memcpy(d, value, px);
    }
    if (pf == kq8p) Source->CopyPaletteTo(Target);
    return;
  }
  const TRGB c = Source->Pixels(0, 0);
  Target->Fill(static_cast<double>(KQSwapRedBlue(c)));
}

// ---------------------------------------------------------------- fast linear family

namespace {

// Sizes and scales of a two-pass resampling; false when nothing is left to
// do: a side is empty, or the sizes agree and the target became a copy.
bool ScaleOf(TKQBaseBitmap* Source, TKQBaseBitmap* Target, int32_t& srcW, int32_t& srcH,
             int32_t& dstW, int32_t& dstH, double& xs, double& ys) {
  srcW = Source->Width(), srcH = Source->Height();
  dstW = Target->Width(), dstH = Target->Height();
  if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) return false;
  xs = double(dstW) / srcW, ys = double(dstH) / srcH;
  if (xs == 1 && ys == 1) {
    Target->Assign(Source);
    return false;
  }
  return true;
}

// The row loops of the fast linear family, on plain pointers so that the
// compiler knows the byte stores alias nothing and makes vector code of them.
//
// c0 + floor((c1 - c0) f / 2^17): the result stays between c0 and c1.
template <class T, class Wide>
inline T Lerp(T c0, T c1, int32_t f) {
  return T(Wide(c0) + ((Wide(c1) - Wide(c0)) * Wide(f) >> 17));
}
// sum div n through its reciprocal: (sum + 0.5) / n lies at least 0.5 / n
// from any integer, far beyond the error of the product for these sums.
template <class T, class Wide>
inline T Quotient(Wide sum, double recip) {
  return T(int64_t((double(sum) + 0.5) * recip));
}
template <class T, class Wide>
void LerpRow(T* __restrict d, const T* __restrict r0, const T* __restrict r1, int32_t f, size_t n) {
  for (size_t k = 0; k < n; ++k) d[k] = Lerp<T, Wide>(r0[k], r1[k], f);
}
template <class T, class Wide>
void AddRow(Wide* __restrict sum, const T* __restrict r, size_t n) {
  for (size_t k = 0; k < n; ++k) sum[k] += r[k];
}
template <class T, class Wide>
void DivideRow(T* __restrict d, const Wide* __restrict sum, double recip, size_t n) {
  for (size_t k = 0; k < n; ++k) d[k] = Quotient<T, Wide>(sum[k], recip);
}
// One source row across: interpolated between x0[i] and the next column
// when enlarging, else the mean of columns x0[i] .. x1[i].
template <class T, class Wide, int C>
void AcrossRow(T* __restrict o, const T* __restrict row, const int32_t* __restrict x0,
               const int32_t* __restrict x1, const int32_t* __restrict frac,
               const double* __restrict recip, int32_t dstW, int32_t srcW, bool enlarge) {
  if (enlarge) {
    for (int32_t i = 0; i < dstW; ++i, o += C) {
      const int32_t a = x0[i], b = std::min(a + 1, srcW - 1), f = frac[i];
      for (int c = 0; c < C; ++c) o[c] = Lerp<T, Wide>(row[a * C + c], row[b * C + c], f);
    }
    return;
  }
  for (int32_t i = 0; i < dstW; ++i, o += C) {
    const T* p = row + size_t(x0[i]) * C;
    const T* e = row + (size_t(x1[i]) + 1) * C;
    Wide sum[C] = {};
    for (; p < e; p += C)
      for (int c = 0; c < C; ++c) sum[c] += p[c];
    for (int c = 0; c < C; ++c) o[c] = Quotient<T, Wide>(sum[c], recip[i]);
  }
}

// Channels per pixel C of samples T; one member per source format. Bands of
// target rows run on the thread pool when the bitmaps' rows stay in place;
// each band passes horizontally only the source rows its target rows read,
// into a small ring, so no intermediate image of the source's height is
// made. Every value comes from integer sums and the same two lookups
// whatever the band, so any band count gives the same bytes.
template <class T, int C>
void FastLinear(TKQBaseBitmap* Source, TKQBaseBitmap* Target, TObject* Sender,
                const TKQProgressEvent& OnProgress) {
  int32_t srcW, srcH, dstW, dstH;
  double xs, ys;
  if (!ScaleOf(Source, Target, srcW, srcH, dstW, dstH, xs, ys)) return;
  // Column tables. A side whose size does not change maps each column to
  // itself: averaging a pixel with its neighbour there would only blur.
  std::vector<int32_t> x0(static_cast<size_t>(dstW)), x1(static_cast<size_t>(dstW)),
      frac(static_cast<size_t>(dstW));
  std::vector<double> xRecip(static_cast<size_t>(dstW));
  for (int32_t i = 0; i < dstW; ++i) {
    const double p = i / xs;
    x0[size_t(i)] = std::clamp(TruncInt(p), 0, srcW - 1);
    frac[size_t(i)] = TruncInt((p - TruncInt(p)) * kFracOne);
    x1[size_t(i)] = xs == 1 ? x0[size_t(i)]
                            : std::clamp(TruncInt(std::min(i + 1, dstW - 1) / xs + 1e-10),
                                         x0[size_t(i)], srcW - 1);
    xRecip[size_t(i)] = 1.0 / (x1[size_t(i)] - x0[size_t(i)] + 1);
  }
  // Source rows of each target row: y0 .. y1 averaged when reducing, or y0
  // and y1 interpolated by yFrac when enlarging.
  std::vector<int32_t> y0(static_cast<size_t>(dstH)), y1(static_cast<size_t>(dstH)),
      yFrac(static_cast<size_t>(dstH));
  int32_t slots = 1;
  for (int32_t s = 0; s < dstH; ++s) {
    int32_t& a = y0[size_t(s)];
    int32_t& b = y1[size_t(s)];
    if (ys > 1) {
      const double p = s / ys;
      a = std::clamp(TruncInt(p), 0, srcH - 1);
      yFrac[size_t(s)] = TruncInt((p - TruncInt(p)) * kFracOne);
      b = std::min(a + 1, srcH - 1);
    } else {
      a = std::clamp(TruncInt(s / ys), 0, srcH - 1);
      b = ys == 1 ? a : std::clamp(TruncInt(std::min(s + 1, dstH - 1) / ys), a, srcH - 1);
    }
    slots = std::max(slots, b - a + 1);
  }
  using Wide = std::conditional_t<sizeof(T) == 1, int32_t, int64_t>;
  const size_t stride = size_t(dstW) * C;
  slots = std::min(slots, srcH);
  TRowAccess src(Source), dst(Target);
  const int32_t bands = BandsFor(dstW, dstH, src.Stable() && dst.Stable());
  TKQProgressSteps gate(Sender, OnProgress);
  const double per = 100.0 / (dstH + 0.5);
  KQRunRowBands(dstH, bands, [&](const TKQRowBand& band) {
    std::vector<T> ring(size_t(slots) * stride);
    std::vector<int32_t> keys(size_t(slots), -1);
    std::vector<Wide> sum(ys > 1 ? 0 : stride);
    // Source row y passed across, or null when it cannot be had.
    auto across = [&](int32_t y) -> const T* {
      const size_t slot = size_t(y) % size_t(slots);
      T* h = ring.data() + slot * stride;
      if (keys[slot] == y) return h;
      const T* row = reinterpret_cast<const T*>(src.Row(y));
      if (!row) return nullptr;
      AcrossRow<T, Wide, C>(h, row, x0.data(), x1.data(), frac.data(), xRecip.data(), dstW, srcW,
                            xs > 1);
      keys[slot] = y;
      return h;
    };
    for (int32_t s = band.First; s < band.End; ++s) {
      const int32_t a = y0[size_t(s)], b = y1[size_t(s)];
      if (ys > 1) {
        const T* r0 = across(a);
        const T* r1 = r0 ? across(b) : nullptr;
        T* d = reinterpret_cast<T*>(dst.Row(s));
        if (!r1 || !d) return;
        LerpRow<T, Wide>(d, r0, r1, yFrac[size_t(s)], stride);
      } else {
        std::fill(sum.begin(), sum.end(), Wide(0));
        for (int32_t y = a; y <= b; ++y) {
          const T* r = across(y);
          if (!r) return;
          AddRow<T, Wide>(sum.data(), r, stride);
        }
        T* d = reinterpret_cast<T*>(dst.Row(s));
        if (!d) return;
        DivideRow<T, Wide>(d, sum.data(), 1.0 / (b - a + 1), stride);
      }
      if (band.Index == 0)
        gate.Always(TruncInt(double(s - band.First + 1) * bands * per));
    }
  });
}

// The fast linear path for sources of format Pf only; the target takes Pf.
template <class T, int C>
void FastLinearOf(TKQPixelFormat Pf, TKQBaseBitmap* Source, TKQBaseBitmap* Target,
                  TObject* Sender, const TKQProgressEvent& OnProgress) {
  if (!Source || !Target || Source == Target || Source->PixelFormat() != Pf) return;
  if (!EnsureFormat(Target, Pf)) return;
  FastLinear<T, C>(Source, Target, Sender, OnProgress);
}

}  // namespace

void KQResampleFastLinear(TKQBaseBitmap* Source, TKQBaseBitmap* Target, TObject* Sender,
                          const TKQProgressEvent& OnProgress) {
  FastLinearOf<uint8_t, 3>(kq24RGB, Source, Target, Sender, OnProgress);
}

void KQResampleFastGray8(TKQBaseBitmap* Source, TKQBaseBitmap* Target, TObject* Sender,
                         const TKQProgressEvent& OnProgress) {
  FastLinearOf<uint8_t, 1>(kq8g, Source, Target, Sender, OnProgress);
}

void KQResampleFastGray16(TKQBaseBitmap* Source, TKQBaseBitmap* Target, TObject* Sender,
                          const TKQProgressEvent& OnProgress) {
  FastLinearOf<uint16_t, 1>(kq16g, Source, Target, Sender, OnProgress);
}

// ---------------------------------------------------------------- bilevel

void KQResampleFastBilevel(TKQBaseBitmap* Source, TKQBaseBitmap* Target, TObject* Sender,
                           const TKQProgressEvent& OnProgress) {
  if (!Source || !Target || Source == Target || Source->PixelFormat() != kq1g) return;
  int32_t srcW, srcH, dstW, dstH;
  double xs, ys;
  if (!ScaleOf(Source, Target, srcW, srcH, dstW, dstH, xs, ys)) return;
  if (!EnsureFormat(Target, kq24RGB)) return;
  if (xs < 1 && ys < 1) {
    KQStretchBilevelToGray(Source, 0, 0, srcW - 1, srcH - 1, Target);
    return;
  }
  std::vector<int32_t> x0(static_cast<size_t>(dstW)), frac(static_cast<size_t>(dstW));
  for (int32_t i = 0; i < dstW; ++i) {
    const double p = i / xs;
    x0[size_t(i)] = std::clamp(TruncInt(p), 0, srcW - 1);
    frac[size_t(i)] = TruncInt((p - TruncInt(p)) * kFracOne);
  }
  auto lerp = [](int32_t c0, int32_t c1, int32_t f) {
    return uint8_t(c0 + (((c1 - c0) * f) >> 17));
  };
  // One grey byte per intermediate pixel: all three channels would be equal.
  std::vector<uint8_t> work(size_t(dstW) * size_t(srcH));
  const double e = 100.0 / (srcH + dstH + 0.5);
  TKQProgressSteps gate(Sender, OnProgress);
  for (int32_t s = 0; s < srcH; ++s) {
    const auto* row = static_cast<const uint8_t*>(Source->GetScanline(s));
    if (!row) return;
    uint8_t* o = work.data() + size_t(dstW) * size_t(s);
    for (int32_t i = 0; i < dstW; ++i) {
      const int32_t a = x0[size_t(i)], b = std::min(a + 1, srcW - 1);
      o[i] = lerp(KQGetBit(row, a) ? 255 : 0, KQGetBit(row, b) ? 255 : 0, frac[size_t(i)]);
    }
    gate.Always(TruncInt(s * e));
  }
  for (int32_t s = 0; s < dstH; ++s) {
    auto* d = static_cast<uint8_t*>(Target->GetScanline(s));
    if (!d) return;
    const double p = s / ys;
    const int32_t y0 = std::clamp(TruncInt(p), 0, srcH - 1), y1 = std::min(y0 + 1, srcH - 1);
    const int32_t f = TruncInt((p - TruncInt(p)) * kFracOne);
    const uint8_t* r0 = work.data() + size_t(dstW) * size_t(y0);
    const uint8_t* r1 = work.data() + size_t(dstW) * size_t(y1);
    for (int32_t i = 0; i < dstW; ++i, d += 3) d[0] = d[1] = d[2] = lerp(r0[i], r1[i], f);
    gate.Always(TruncInt((s + srcH) * e));
  }
}

void KQStretchBilevelToGray(TKQBaseBitmap* Source, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                            TKQBaseBitmap* Target) {
  if (!Source || !Target || Source == Target || Source->PixelFormat() != kq1g) return;
  const int32_t srcW = Source->Width(), srcH = Source->Height();
  const int32_t dstW = Target->Width(), dstH = Target->Height();
  if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) return;
  KQOrderRect(x1, y1, x2, y2);
  if (!EnsureFormat(Target, kq24RGB)) return;
  const double sx = (double(x2) - x1 + 1) / dstW, sy = (double(y2) - y1 + 1) / dstH;
  const int64_t isy = Trunc(sy);
  // Column boxes, read at x1 plus the offset; the result is kept inside the
  // source whatever rectangle was asked for.
  std::vector<int32_t> c0(static_cast<size_t>(dstW)), c1(static_cast<size_t>(dstW));
  for (int32_t j = 0; j < dstW; ++j) {
    const int32_t a = std::clamp(TruncInt(j * sx - sx / 2), 0, srcW - 1);
    const int32_t b = std::clamp(TruncInt(sx / 2 + j * sx), 0, srcW - 1);
    c0[size_t(j)] = std::clamp(x1 + a, 0, srcW - 1);
    c1[size_t(j)] = std::clamp(x1 + b, c0[size_t(j)], srcW - 1);
  }
  std::vector<int32_t> count(static_cast<size_t>(dstW));
  for (int32_t q = 0; q < dstH; ++q) {
    const int32_t a = std::clamp(TruncInt(q * sy - sy / 2), 0, srcH - 1);
    const int32_t b = std::clamp(TruncInt(double(isy) / 2 + q * sy), 0, srcH - 1);
    const int32_t r0 = std::clamp(y1 + a, 0, srcH - 1), r1 = std::clamp(y1 + b, r0, srcH - 1);
    std::fill(count.begin(), count.end(), 0);
    for (int32_t r = r0; r <= r1; ++r) {
      const auto* row = static_cast<const uint8_t*>(Source->GetScanline(r));
      if (!row) return;
      for (int32_t j = 0; j < dstW; ++j)
        for (int32_t x = c0[size_t(j)]; x <= c1[size_t(j)]; ++x)
          if (KQGetBit(row, x)) ++count[size_t(j)];
    }
    auto* d = static_cast<uint8_t*>(Target->GetScanline(q));
    if (!d) return;
    const int64_t rowsIn = r1 - r0 + 1;
    for (int32_t j = 0; j < dstW; ++j, d += 3) {
      const int64_t area = rowsIn * (c1[size_t(j)] - c0[size_t(j)] + 1);
      d[0] = d[1] = d[2] = uint8_t(255 * int64_t(count[size_t(j)]) / area);
    }
  }
}

// ---------------------------------------------------------------- projection

namespace {

// Light/dark test of one source pixel of each projection source.
template <bool Bits>
void Project(TKQBaseBitmap* Source, TKQBaseBitmap* Target, bool WhiteOnBlack, TObject* Sender,
             const TKQProgressEvent& OnProgress) {
  const int32_t srcW = Source->Width(), srcH = Source->Height();
  const int32_t dstW = Target->Width(), dstH = Target->Height();
  if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) return;
  if (!EnsureFormat(Target, kq1g)) return;
  TKQAccessGuard readOnly(Source, TKQDataAccess{kqdRead});
  TKQAccessGuard writeOnly(Target, TKQDataAccess{kqdWrite});
  const double xr = double(srcW) / dstW, yr = double(srcH) / dstH;
  std::vector<int32_t> col(static_cast<size_t>(dstW));
  for (int32_t x = 0; x < dstW; ++x) col[size_t(x)] = std::clamp(TruncInt(x * xr), 0, srcW - 1);
  // Decisive: light for white on black, dark for black on white.
  auto decisive = [&](const uint8_t* row, int32_t x) -> bool {
    if constexpr (Bits) {
      return (KQGetBit(row, x) != 0) == WhiteOnBlack;
    } else {
      const uint8_t* p = row + 3 * size_t(x);
      return WhiteOnBlack ? (p[0] > 128 && p[1] > 128 && p[2] > 128)
                          : (p[0] < 128 && p[1] < 128 && p[2] < 128);
    }
  };
  std::vector<uint8_t> hit(static_cast<size_t>(dstW));
  const int64_t rowBytes = (int64_t(dstW) + 7) / 8;
  TKQProgressSteps gate(Sender, OnProgress);
  for (int32_t y = 0; y < dstH; ++y) {
    const int32_t r0 = y == 0 ? 0 : std::clamp(TruncInt((y - 1) * yr), 0, srcH - 1);
    const int32_t r1 = y == 0 ? 0 : std::clamp(TruncInt(y * yr), r0, srcH - 1);
    std::fill(hit.begin(), hit.end(), 0);
    for (int32_t r = r0; r <= r1; ++r) {
      const auto* row = static_cast<const uint8_t*>(Source->GetScanline(r));
      if (!row) return;
      for (int32_t x = 0; x < dstW; ++x) {
        if (hit[size_t(x)]) continue;
        const int32_t a = x == 0 ? 0 : col[size_t(x - 1)], b = col[size_t(x)];
        for (int32_t c = a; c <= b; ++c) {
          if (decisive(row, c)) {
            hit[size_t(x)] = 1;
            break;
          }
        }
      }
    }
    auto* d = static_cast<uint8_t*>(Target->GetScanline(y));
    if (!d) return;
    std::memset(d, WhiteOnBlack ? 0 : 255, size_t(rowBytes));
    for (int32_t x = 0; x < dstW; ++x)
      if (hit[size_t(x)]) KQSetBit(d, x, WhiteOnBlack);
    gate.Always(TruncInt(y * 100 / (dstH + 0.5)));
  }
}

}  // namespace

void KQResampleProject(TKQBaseBitmap* Source, TKQBaseBitmap* Target, bool WhiteOnBlack,
                       TObject* Sender, const TKQProgressEvent& OnProgress) {
  if (!Source || !Target || Source == Target || Source->PixelFormat() != kq24RGB) return;
  Project<false>(Source, Target, WhiteOnBlack, Sender, OnProgress);
}

void KQResampleProjectBilevel(TKQBaseBitmap* Source, TKQBaseBitmap* Target, bool WhiteOnBlack,
                              TObject* Sender, const TKQProgressEvent& OnProgress) {
  if (!Source || !Target || Source == Target || Source->PixelFormat() != kq1g) return;
  Project<true>(Source, Target, WhiteOnBlack, Sender, OnProgress);
}
