// Area-weighted bilinear and bicubic resampling. The footprint of each
// target pixel on the source is cut into pieces by the source pixel
// boundaries; each piece takes one sample (interpolated at the piece's far
// end) and the target pixel is the area-weighted mean of its pieces.
//
// The horizontal segments and the vertical pieces are worked out once, in
// order, exactly as the walk over the image would meet them; after that each
// target row depends only on its own pieces, so rows are computed in bands
// and any band count gives the same bytes.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include "base/intrinsics.h"
#endif

#include "base/numeric.h"
#include "convert/resample.h"
#include "convert/resample_area_kernels.h"
#include "convert/resample_rows.h"
#include "core/color_helpers.h"
#include "core/thread_pool.h"
#include "platform/system.h"

using namespace kq_resample;

double KQCubicInterpolate(double p0, double p1, double p2, double p3, double max, double min,
                          double t) {
  auto w = [](double d) {
    const double a = std::abs(d);
    if (a <= 1) return a * a * a - 2 * d * d + 1;
    if (a <= 2) return -a * a * a + 5 * d * d - 8 * a + 4;
    return 0.0;
  };
  double v = p0 * w(t + 1) + p1 * w(t) + p2 * w(t - 1) + p3 * w(t - 2);
  if (v < min) v = min;
  if (v > max) v = max;
  return v;
}

void KQAlphaRowToUnit(const uint8_t* Alpha, double* Dest, int32_t Count) {
  if (!Alpha || !Dest) return;
  for (int32_t i = 0; i < Count; ++i) Dest[i] = Alpha[i] / 255.0;
}

void KQFillUnitRow(double* Dest, int32_t Count) {
  if (!Dest) return;
  for (int32_t i = 0; i < Count; ++i) Dest[i] = 1.0;
}

namespace {

constexpr double kTolerance = 0.0001;

// A piece of a row between two boundaries: source column x, its fraction u
// (or v), its length, and the target pixel it belongs to.
struct TPiece {
  int32_t source;
  int32_t target;
  double fraction;
  double length;
};

// The walk along one axis: srcN + dstN boundaries, each piece ending at the
// nearer of the next source and target boundary (a source boundary within
// the tolerance before a target one counts as reaching it).
std::vector<TPiece> Segments(int32_t srcN, int32_t dstN, double ratio) {
  std::vector<TPiece> out;
  out.reserve(size_t(srcN) + size_t(dstN));
  int64_t b = 0, target = 0;
  double t = 0, p = 0;
  for (int64_t k = 0; k < int64_t(srcN) + dstN; ++k) {
    TPiece s{};
    s.source = int32_t(std::min<int64_t>(b, srcN - 1));
    s.target = int32_t(target);
    if (double(b) + 1 + kTolerance >= t + ratio) {
      t += ratio;
      s.length = t - p;
      s.fraction = t - double(b);
      ++target;
    } else {
      ++b;
      s.length = double(b) - p;
      s.fraction = 1.0;
    }
    p += s.length;
    // Rounding may leave a last piece past the final target: it has none.
    if (s.target < dstN) out.push_back(s);
  }
  return out;
}

// The vertical walk, target row by target row: pieces[rowStart[r] ..
// rowStart[r + 1]) belong to target row r.
void VerticalPieces(int32_t srcH, int32_t dstH, double yr, std::vector<TPiece>& pieces,
                    std::vector<size_t>& rowStart) {
  int64_t y = 0;
  int32_t row = 0;
  double top = 0, pos = 0;
  rowStart.assign(size_t(dstH) + 1, 0);
  while (row < dstH) {
    TPiece s{};
    s.source = int32_t(std::min<int64_t>(y, srcH - 1));
    s.target = row;
    double boundary;
    const bool endsTarget = double(y) + 1 + kTolerance >= top + yr;
    if (endsTarget) {
      boundary = top + yr;
      s.fraction = boundary - double(y);
    } else {
      boundary = double(y) + 1;
      s.fraction = 1.0;
    }
    s.length = boundary - pos;
    pos = boundary;
    pieces.push_back(s);
    if (endsTarget) {
      top = boundary;
      rowStart[size_t(++row)] = pieces.size();
    } else {
      ++y;
    }
  }
}

// Cubic weights at distances t + 1, t, t - 1, t - 2, summed in that order
// exactly as KQCubicInterpolate does.
struct TCubicWeights {
  double w[4];
  explicit TCubicWeights(double t) {
    auto f = [](double d) {
      const double a = std::abs(d);
      if (a <= 1) return a * a * a - 2 * d * d + 1;
      if (a <= 2) return -a * a * a + 5 * d * d - 8 * a + 4;
      return 0.0;
    };
    w[0] = f(t + 1), w[1] = f(t), w[2] = f(t - 1), w[3] = f(t - 2);
  }
  double Apply(double p0, double p1, double p2, double p3, double most) const {
    double v = p0 * w[0] + p1 * w[1] + p2 * w[2] + p3 * w[3];
    if (v < 0) v = 0;
    if (v > most) v = most;
    return v;
  }
};

// The row loops (resample_area_kernels.h), also built for AVX2 and picked
// at run time, since the library is compiled for the baseline processor.
void ColumnStepPlain(const kq_area::TColumnStep& s) {
  kq_area::ColumnStepBody(s);
}
void ColumnStep(const kq_area::TColumnStep& s) {
  KQPickKernel(kqvcAVX2, kq_area::ColumnStepAvx2, ColumnStepPlain)(s);
}
template <class T>
void StoreRowPlain(T* d, const double* acc, double norm, double most, size_t n) {
  kq_area::StoreRowBody(d, acc, norm, most, n);
}
template <class T>
void StoreRow(T* d, const double* acc, double norm, double most, size_t n) {
  KQPickKernel(kqvcAVX2, kq_area::StoreRowAvx2<T>, StoreRowPlain<T>)(d, acc, norm, most, n);
}

// Per horizontal segment of non-zero length: the columns it reads and its
// weights, worked out once for all rows.
struct THSeg {
  int32_t target;
  int32_t xm1, x0, x1, x2;  // columns x - 1 .. x + 2, clamped
  double u, length;
  TCubicWeights cw;
};

// Rows of the source, from any thread when the bitmap is stable; otherwise
// (one band only) copied into a ring as they are read.
template <class T>
class TSourceRows {
 public:
  TSourceRows(const TRowAccess& access, size_t rowSamples) : access_(access), samples_(rowSamples) {
    if (!access.Stable()) {
      ring_.assign(kSlots, std::vector<T>(rowSamples));
      keys_.assign(kSlots, -1);
    }
  }
  const T* Row(int32_t y) {
    if (access_.Stable()) return reinterpret_cast<const T*>(access_.Row(y));
    const size_t slot = size_t(y) % kSlots;
    if (keys_[slot] != y) {
      const uint8_t* r = access_.Row(y);
      if (r)
        std::memcpy(ring_[slot].data(), r, samples_ * sizeof(T));
      else
        std::fill(ring_[slot].begin(), ring_[slot].end(), T(0));
      keys_[slot] = y;
    }
    return ring_[slot].data();
  }

 private:
  static constexpr size_t kSlots = 4;
  const TRowAccess& access_;
  size_t samples_;
  std::vector<std::vector<T>> ring_;
  std::vector<int32_t> keys_;
};

struct TAreaJob {
  int32_t srcW, srcH, dstW, dstH;
  int32_t g;  // channels
  bool bicubic;
  double most;  // 255 or 65535
  TRowAccess* src;
  TRowAccess* dst;
  TRowAccess* alpha;  // null without an alpha channel
};

template <class T>
void AreaResample(const TAreaJob& job, TObject* Sender, const TKQProgressEvent& OnProgress) {
  const int32_t g = job.g;
  const double xr = double(job.srcW) / job.dstW, yr = double(job.srcH) / job.dstH;
  const int mode = (xr < 1 && yr < 1) ? 0 : (xr < 1 ? 1 : (yr < 1 ? 2 : 3));
  const double norm = xr * yr;

  // Horizontal segments; those of length 0 add nothing and are left out.
  std::vector<THSeg> segs;
  for (const TPiece& p : Segments(job.srcW, job.dstW, xr)) {
    if (p.length == 0) continue;
    const int32_t x = p.source, last = job.srcW - 1;
    segs.push_back(THSeg{p.target, std::max(x - 1, 0), x, std::min(x + 1, last),
                         std::min(x + 2, last), p.fraction, p.length, TCubicWeights(p.fraction)});
  }
  std::vector<TPiece> vPieces;
  std::vector<size_t> rowStart;
  VerticalPieces(job.srcH, job.dstH, yr, vPieces, rowStart);

  const size_t rowSamples = size_t(job.srcW) * size_t(g);
  const size_t segSamples = segs.size() * size_t(g);
  // One segment per target column, in order: the vertical step can run
  // over whole rows.
  bool columnar = segs.size() == size_t(job.dstW);
  for (size_t k = 0; columnar && k < segs.size(); ++k) columnar = segs[k].target == int32_t(k);
  std::vector<double> segLength(columnar ? segSamples : 0);
  for (size_t i = 0; i < segLength.size(); ++i) segLength[i] = segs[i / size_t(g)].length;
  // Reducing both ways each piece takes its source pixel as it is: the
  // segments as plain runs per target column, for a tight loop.
  std::vector<int32_t> runStart, runColumn;
  std::vector<double> runLength;
  if (mode == 3) {
    runStart.assign(size_t(job.dstW) + 1, 0);
    for (const THSeg& sg : segs) {
      ++runStart[size_t(sg.target) + 1];
      runColumn.push_back(sg.x0 * g);
      runLength.push_back(sg.length);
    }
    for (int32_t t = 0; t < job.dstW; ++t) runStart[size_t(t) + 1] += runStart[size_t(t)];
  }
  // Leading columns whose 4-byte reads of 24-bit pixels stay inside the row.
  int32_t vectorColumns = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (mode == 3 && sizeof(T) == 1 && g == 3 && KQProcessorRuns(kqvcAVX2)) {
    while (vectorColumns < job.dstW &&
           (runStart[size_t(vectorColumns) + 1] == runStart[size_t(vectorColumns)] ||
            size_t(runColumn[size_t(runStart[size_t(vectorColumns) + 1]) - 1]) + 4 <= rowSamples))
      ++vectorColumns;
  }
#endif
  const bool stable = job.src->Stable() && job.dst->Stable() && (!job.alpha || job.alpha->Stable());
  const int32_t threads = BandsFor(job.dstW, job.dstH, stable);
  // Mode 0 without alpha: each source row's horizontal interpolation at
  // every segment is shared by the pieces of neighbouring target rows.
  const bool cached = mode == 0 && !job.alpha;
  // Several bands a worker, taken by whichever worker is free, keep the
  // cores busy to the end when one of them is slowed; not with the shared
  // interpolations, which each band works out again for its first rows.
  const int32_t bands = threads > 1 && !cached ? std::min(job.dstH, threads * 4) : threads;
  std::atomic<int32_t> rowsDone{0};
  TKQProgressSteps gate(Sender, OnProgress);

  KQRunRowBands(job.dstH, bands, threads, [&](const TKQRowBand& b) {
    const int32_t r0 = b.First, r1 = b.End;
    // Progress goes out on the calling thread only.
    const bool reports = b.Worker == 0;
    TSourceRows<T> rows(*job.src, rowSamples);
    TSourceRows<uint8_t> alphaRows(job.alpha ? *job.alpha : *job.src, size_t(job.srcW));
    std::vector<double> acc(size_t(job.dstW) * size_t(g));
    std::vector<double> acc4(size_t(vectorColumns) * 4);
    constexpr size_t kSlots = 4;
    std::vector<std::vector<double>> hRows(cached ? kSlots : 0, std::vector<double>(segSamples));
    std::vector<int64_t> hKeys(kSlots, -1);
    auto horizontal = [&](int32_t y) -> const double* {
      const size_t slot = size_t(y) % kSlots;
      std::vector<double>& h = hRows[slot];
      if (hKeys[slot] != y) {
        const T* s = rows.Row(y);
        double* o = h.data();
        for (const THSeg& sg : segs) {
          for (int32_t c = 0; c < g; ++c, ++o) {
            if (job.bicubic) {
              *o = kq_area::RoundSample(sg.cw.Apply(s[sg.xm1 * g + c], s[sg.x0 * g + c],
                                                    s[sg.x1 * g + c], s[sg.x2 * g + c], job.most));
            } else {
              *o = (1 - sg.u) * s[sg.x0 * g + c] + sg.u * s[sg.x1 * g + c];
            }
          }
        }
        hKeys[slot] = y;
      }
      return h.data();
    };
    auto clampRow = [&](int64_t y) { return int32_t(std::clamp<int64_t>(y, 0, job.srcH - 1)); };

    for (int32_t tr = r0; tr < r1; ++tr) {
      std::fill(acc.begin(), acc.end(), 0.0);
      std::fill(acc4.begin(), acc4.end(), 0.0);
      for (size_t pi = rowStart[size_t(tr)]; pi < rowStart[size_t(tr) + 1]; ++pi) {
        const TPiece& vp = vPieces[pi];
        if (vp.length == 0) continue;
        const int32_t y = vp.source;
        const double v = vp.fraction, vlen = vp.length;
        const int32_t ym1 = clampRow(int64_t(y) - 1), y1 = clampRow(int64_t(y) + 1),
                      y2 = clampRow(int64_t(y) + 2);
        if (cached && columnar) {
          const TCubicWeights vw(v);
          kq_area::TColumnStep step{acc.data(),
                                    job.bicubic ? horizontal(ym1) : nullptr,
                                    horizontal(y),
                                    horizontal(y1),
                                    job.bicubic ? horizontal(y2) : nullptr,
                                    segLength.data(),
                                    vlen,
                                    v,
                                    job.most,
                                    job.bicubic ? vw.w : nullptr,
                                    segSamples};
          ColumnStep(step);
          continue;
        }
        if (cached) {
          if (job.bicubic) {
            const TCubicWeights vw(v);
            const double* hm1 = horizontal(ym1);
            const double* h0 = horizontal(y);
            const double* h1 = horizontal(y1);
            const double* h2 = horizontal(y2);
            for (size_t k = 0; k < segs.size(); ++k) {
              const double area = segs[k].length * vlen;
              double* a = acc.data() + size_t(segs[k].target) * size_t(g);
              for (int32_t c = 0; c < g; ++c) {
                const size_t i = k * size_t(g) + size_t(c);
                a[c] += vw.Apply(hm1[i], h0[i], h1[i], h2[i], job.most) * area;
              }
            }
          } else {
            const double* h0 = horizontal(y);
            const double* h1 = horizontal(y1);
            for (size_t k = 0; k < segs.size(); ++k) {
              const double area = segs[k].length * vlen;
              double* a = acc.data() + size_t(segs[k].target) * size_t(g);
              for (int32_t c = 0; c < g; ++c) {
                const size_t i = k * size_t(g) + size_t(c);
                a[c] += ((1 - v) * h0[i] + v * h1[i]) * area;
              }
            }
          }
          continue;
        }
        if (mode == 3) {
          // A column's sums stay in registers while its segments are added,
          // in the same order and the same operations as the walk below.
          const T* s0 = rows.Row(y);
          int32_t t0 = 0;
#if defined(__x86_64__) && defined(__GNUC__)
          if constexpr (sizeof(T) == 1) {
            if (vectorColumns > 0) {
              kq_area::RunStep24Avx2(acc4.data(), s0, runStart.data(), runColumn.data(),
                                     runLength.data(), vlen, vectorColumns);
              t0 = vectorColumns;
            }
          }
#endif
          for (int32_t t = t0; t < job.dstW; ++t) {
            double* a = acc.data() + size_t(t) * size_t(g);
            const size_t k0 = size_t(runStart[size_t(t)]), k1 = size_t(runStart[size_t(t) + 1]);
            if (g == 3) {
              double b = a[0], gr = a[1], r = a[2];
              for (size_t k = k0; k < k1; ++k) {
                const double area = runLength[k] * vlen;
                const T* px = s0 + runColumn[k];
                b += double(px[0]) * area;
                gr += double(px[1]) * area;
                r += double(px[2]) * area;
              }
              a[0] = b, a[1] = gr, a[2] = r;
            } else {
              double v = a[0];
              for (size_t k = k0; k < k1; ++k) v += double(s0[runColumn[k]]) * (runLength[k] * vlen);
              a[0] = v;
            }
          }
          continue;
        }
        // The other modes read the source rows directly.
        const T* s0 = rows.Row(y);
        const T* s1 = rows.Row(y1);
        const T* sm1 = rows.Row(ym1);
        const T* s2 = rows.Row(y2);
        const uint8_t *a0 = nullptr, *a1 = nullptr;
        if (job.alpha && mode == 0 && !job.bicubic) {
          a0 = alphaRows.Row(y);
          a1 = alphaRows.Row(y1);
        }
        const TCubicWeights vw(v);
        for (const THSeg& sg : segs) {
          const double area = sg.length * vlen;
          const double u = sg.u;
          double* a = acc.data() + size_t(sg.target) * size_t(g);
          for (int32_t c = 0; c < g; ++c) {
            double value;
            auto P = [&](const T* r, int32_t x) { return double(r[x * g + c]); };
            if (mode == 3) {
              value = P(s0, sg.x0);
            } else if (!job.bicubic) {
              if (mode == 1) {
                value = (1 - u) * P(s0, sg.x0) + u * P(s0, sg.x1);
              } else if (mode == 2) {
                value = (1 - v) * P(s0, sg.x0) + v * P(s1, sg.x0);
              } else {
                double p00 = P(s0, sg.x0), p10 = P(s0, sg.x1), p01 = P(s1, sg.x0),
                       p11 = P(s1, sg.x1);
                if (a0) {
                  // A more transparent neighbour lends no colour: the last
                  // neighbour more opaque than some other stands for all four.
                  const uint8_t al[4] = {a0[sg.x0], a0[sg.x1], a1[sg.x0], a1[sg.x1]};
                  const uint8_t lo = std::min({al[0], al[1], al[2], al[3]});
                  if (!(al[0] == al[1] && al[1] == al[2] && al[2] == al[3])) {
                    const double pv[4] = {p00, p10, p01, p11};
                    double chosen = p00;
                    for (int n = 0; n < 4; ++n)
                      if (al[n] > lo) chosen = pv[n];
                    p00 = p10 = p01 = p11 = chosen;
                  }
                }
                value = (1 - v) * ((1 - u) * p00 + u * p10) + v * ((1 - u) * p01 + u * p11);
              }
            } else {
              if (mode == 1) {
                value =
                    sg.cw.Apply(P(s0, sg.xm1), P(s0, sg.x0), P(s0, sg.x1), P(s0, sg.x2), job.most);
              } else {  // mode 2
                value = vw.Apply(P(sm1, sg.x0), P(s0, sg.x0), P(s1, sg.x0), P(s2, sg.x0), job.most);
              }
            }
            a[c] += value * area;
          }
        }
      }
      for (size_t t = 0; t < size_t(vectorColumns); ++t)
        for (size_t c = 0; c < 3; ++c) acc[t * 3 + c] = acc4[t * 4 + c];
      T* d = reinterpret_cast<T*>(job.dst->Row(tr));
      if (d) StoreRow(d, acc.data(), norm, job.most, acc.size());
      const int32_t done = rowsDone.fetch_add(1) + 1;
      if (reports) gate.Always(TruncInt(double(done) / job.dstH * 100));
    }
  });
}

}  // namespace

void KQResampleBilinearBicubic(TKQBaseBitmap* Source, TKQBaseBitmap* Target, TKQBitmap* SourceAlpha,
                               TObject* Sender, const TKQProgressEvent& OnProgress,
                               int32_t Bicubic) {
  if (!Source || !Target || Source == Target) return;
  const TKQPixelFormat pf = Source->PixelFormat();
  if (pf != kq24RGB && pf != kq8g) return;
  if (Source->Width() <= 0 || Source->Height() <= 0 || Target->Width() <= 0 ||
      Target->Height() <= 0)
    return;
  if (!EnsureFormat(Target, pf)) return;
  // An alpha channel of another size than the image cannot be lined up.
  if (SourceAlpha &&
      (SourceAlpha->Width() != Source->Width() || SourceAlpha->Height() != Source->Height() ||
       SourceAlpha->PixelFormat() != kq8g || pf != kq24RGB))
    SourceAlpha = nullptr;
  TRowAccess src(Source), dst(Target);
  std::unique_ptr<TRowAccess> alpha(SourceAlpha ? new TRowAccess(SourceAlpha) : nullptr);
  TAreaJob job{Source->Width(),
               Source->Height(),
               Target->Width(),
               Target->Height(),
               pf == kq24RGB ? 3 : 1,
               Bicubic != 0,
               255.0,
               &src,
               &dst,
               alpha.get()};
  AreaResample<uint8_t>(job, Sender, OnProgress);
}

void KQResampleBilinearBicubic16(TKQBaseBitmap* Source, TKQBaseBitmap* Target, int32_t Bicubic,
                                 TObject* Sender, const TKQProgressEvent& OnProgress) {
  if (!Source || !Target || Source == Target) return;
  const TKQPixelFormat pf = Source->PixelFormat();
  if (pf != kq48RGB && pf != kq16g) return;
  if (Source->Width() <= 0 || Source->Height() <= 0 || Target->Width() <= 0 ||
      Target->Height() <= 0)
    return;
  if (!EnsureFormat(Target, pf)) return;
  TRowAccess src(Source), dst(Target);
  TAreaJob job{Source->Width(),
               Source->Height(),
               Target->Width(),
               Target->Height(),
               pf == kq48RGB ? 3 : 1,
               Bicubic != 0,
               65535.0,
               &src,
               &dst,
               nullptr};
  AreaResample<uint16_t>(job, Sender, OnProgress);
}
