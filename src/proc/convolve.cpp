#include "proc/convolve.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <vector>

#include "core/bitmap.h"
#include "core/progress.h"
#include "core/thread_pool.h"
#include "platform/bound_library.h"
#include "proc/filter_rect.h"
#include "proc/fourier.h"

namespace {

// What every band reads: the source rows and the weights, row by row.
struct TConvolveJob {
  const TKQRowTable* rows;
  int32_t width, height;
  const double* kernel;
  int32_t kx, ky;
  double factor;
  int32_t x1, x2;
};

// Halves to even: adding and taking away 2^52 + 2^51 leaves the nearest
// integer in the default rounding mode (exact for |v| < 2^51).
inline uint8_t ClampRound(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  constexpr double kMagic = 6755399441055744.0;
  return static_cast<uint8_t>((v + kMagic) - kMagic);
}

// The columns x1 - rx .. x2 + rx of a source row as doubles, the border
// pixel standing for the columns beyond the image.
void WidenRow(const uint8_t* src, int32_t from, int32_t to, int32_t maxX, double* d) {
  const int32_t in1 = std::max(from, 0), in2 = std::min(to, maxX);
  for (int32_t c = from; c < in1; ++c, d += 3) d[0] = src[0], d[1] = src[1], d[2] = src[2];
  const uint8_t* s = src + 3 * static_cast<size_t>(in1);
  const size_t n = 3 * static_cast<size_t>(in2 - in1 + 1);
  for (size_t j = 0; j < n; ++j) d[j] = s[j];
  d += n;
  const uint8_t* last = src + 3 * static_cast<size_t>(maxX);
  for (int32_t c = in2 + 1; c <= to; ++c, d += 3) d[0] = last[0], d[1] = last[1], d[2] = last[2];
}

// acc += w x s over n samples, also built for AVX2 and picked at run time,
// since the library is compiled for the baseline processor. No fused
// multiply-add in either: each product is rounded before it is added.
void AddScaledPlain(double* acc, const double* s, double w, size_t n) {
  for (size_t j = 0; j < n; ++j) acc[j] += w * s[j];
}
__attribute__((target("avx2"))) void AddScaledAvx2(double* acc, const double* s, double w,
                                                   size_t n) {
  for (size_t j = 0; j < n; ++j) acc[j] += w * s[j];
}
bool HasAvx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

// One output row. The weights go in their order, each over the whole row,
// so every pixel's sum grows in weight order and the inner loop is a plain
// multiply-add; each kernel row's source row is widened to doubles once.
void ConvolveRow(const TConvolveJob& job, int32_t y, uint8_t* out, std::vector<double>& acc,
                 std::vector<double>& line) {
  const int32_t rx = job.kx / 2, ry = job.ky / 2;
  const size_t n = acc.size();
  std::fill(acc.begin(), acc.end(), 0.0);
  double* a = acc.data();
  const auto addScaled = HasAvx2() ? AddScaledAvx2 : AddScaledPlain;
  for (int32_t row = 0; row < job.ky; ++row) {
    const double* w = job.kernel + static_cast<size_t>(row) * job.kx;
    if (std::all_of(w, w + job.kx, [](double v) { return v == 0; })) continue;
    const uint8_t* src = (*job.rows)[std::clamp(y + row - ry, 0, job.height - 1)];
    WidenRow(src, job.x1 - rx, job.x2 + rx, job.width - 1, line.data());
    for (int32_t col = 0; col < job.kx; ++col) {
      const double wk = w[col];
      if (wk == 0) continue;
      addScaled(a, line.data() + 3 * static_cast<size_t>(col), wk, n);
    }
  }
  const double f = job.factor;
  for (size_t j = 0; j < n; ++j) out[j] = ClampRound(f * a[j]);
}

// A kernel that is one column times one row: row k of the kernel is u[k]
// times v. Exact when every weight is an integer that u[r] x v[c] gives
// exactly and no sum can reach 2^52: then every partial sum is an integer
// held exactly, in whatever order it is formed, and the two passes give
// the very sums the weight-by-weight loop gives. Otherwise Bound is how far
// the two-pass sum may lie from the true weighted sum of the given kernel.
struct TSeparable {
  std::vector<double> u, v;
  bool exact = false;
  double bound = 0;
};

bool IsInteger(double v) {
  return std::nearbyint(v) == v && std::fabs(v) < 9.0e15;
}

// The error bound of a sum of n rounded products: n u / (1 - n u), u = 2^-53.
double Gamma(double n) {
  const double u = std::ldexp(1.0, -53);
  return n * u / (1 - n * u);
}

bool SplitKernel(const double* w, int32_t kx, int32_t ky, TSeparable& sep) {
  size_t at = 0;
  const size_t ksize = static_cast<size_t>(kx) * static_cast<size_t>(ky);
  for (size_t k = 1; k < ksize; ++k)
    if (std::fabs(w[k]) > std::fabs(w[at])) at = k;
  const double top = w[at];
  if (top == 0) return false;
  const size_t r0 = at / static_cast<size_t>(kx), c0 = at % static_cast<size_t>(kx);
  const double* row0 = w + r0 * static_cast<size_t>(kx);
  // Integer rows are divided by their common divisor, so that an integer
  // kernel splits into integer factors.
  double g = 1;
  if (std::all_of(row0, row0 + kx, IsInteger)) {
    auto gi = static_cast<int64_t>(std::fabs(row0[0]));
    for (int32_t c = 1; c < kx; ++c) gi = std::gcd(gi, static_cast<int64_t>(std::fabs(row0[c])));
    if (gi > 0) g = static_cast<double>(gi);
  }
  sep.v.resize(static_cast<size_t>(kx));
  sep.u.resize(static_cast<size_t>(ky));
  for (int32_t c = 0; c < kx; ++c) sep.v[static_cast<size_t>(c)] = row0[c] / g;
  for (int32_t r = 0; r < ky; ++r)
    sep.u[static_cast<size_t>(r)] = w[static_cast<size_t>(r) * kx + c0] * g / top;
  double sumU = 0, sumV = 0, sumW = 0, off = 0;
  bool exact = true;
  for (double x : sep.u) sumU += std::fabs(x), exact = exact && IsInteger(x);
  for (double x : sep.v) sumV += std::fabs(x), exact = exact && IsInteger(x);
  for (int32_t r = 0; r < ky; ++r)
    for (int32_t c = 0; c < kx; ++c) {
      const double k = w[static_cast<size_t>(r) * kx + c];
      const double d = std::fabs(k - sep.u[static_cast<size_t>(r)] * sep.v[static_cast<size_t>(c)]);
      // Not one row times one column, beyond the rounding of the weights.
      if (d > 1e-12 * std::fabs(top)) return false;
      off += d;
      sumW += std::fabs(k);
      exact = exact && d == 0 && IsInteger(k);
    }
  sep.exact = exact && sumU * sumV * 255 < std::ldexp(1.0, 52);
  // The two passes' rounding, the direct loop's rounding (the sums compared
  // with it are its own), and what the split leaves of each weight; doubled.
  sep.bound = 2 * (Gamma(kx + ky + 2.0) * sumU * sumV * 255 +
                   Gamma(static_cast<double>(ksize) + 1) * sumW * 255 + off * 255);
  return std::isfinite(sep.bound);
}

// Whether factor x sum, taken from a sum within Bound of the direct loop's,
// rounds as the direct loop's does: it must lie clear of every half.
inline bool RoundsAlike(double v, double margin) {
  if (!(v > -margin) || v >= 255 + margin) return true;  // clamped either way
  const double frac = v - std::floor(v);
  return std::fabs(frac - 0.5) > margin;
}

// One output pixel by the weight-by-weight loop (for the few pixels whose
// two-pass sum lies too near a half to round the same way).
void DirectPixel(const TConvolveJob& job, int32_t y, int32_t x, uint8_t* out) {
  const int32_t rx = job.kx / 2, ry = job.ky / 2;
  double a[3] = {0, 0, 0};
  for (int32_t row = 0; row < job.ky; ++row) {
    const uint8_t* src = (*job.rows)[std::clamp(y + row - ry, 0, job.height - 1)];
    const double* w = job.kernel + static_cast<size_t>(row) * job.kx;
    for (int32_t col = 0; col < job.kx; ++col) {
      if (w[col] == 0) continue;
      const uint8_t* p = src + 3 * static_cast<size_t>(std::clamp(x + col - rx, 0, job.width - 1));
      for (int c = 0; c < 3; ++c) a[c] += w[col] * static_cast<double>(p[c]);
    }
  }
  for (int c = 0; c < 3; ++c) out[c] = ClampRound(job.factor * a[c]);
}

// The rows first..last of the rectangle by two passes: each source row once
// along the row weights (v), then the rows along the column weights (u).
// The horizontal sums of the rows the band reads are kept for the band.
void ConvolveBandSeparable(const TConvolveJob& job, const TSeparable& sep, int32_t first,
                           int32_t last, TKQFilterResult& result,
                           const std::function<void(int32_t)>& rowDone) {
  const int32_t rx = job.kx / 2, ry = job.ky / 2;
  const size_t n = result.RowBytes();
  // A ring of the kernel's height of horizontal sums: the rows a window
  // reads are consecutive, so row r has slot r mod ky to itself.
  const auto ky = static_cast<size_t>(job.ky);
  std::vector<double> ring(ky * n);
  std::vector<int32_t> slotRow(ky, -1);
  std::vector<double> line(n + 6 * static_cast<size_t>(rx));
  const auto addScaled = HasAvx2() ? AddScaledAvx2 : AddScaledPlain;
  const auto horizontal = [&](int32_t r) -> const double* {
    const size_t slot = static_cast<size_t>(r) % ky;
    double* h = ring.data() + slot * n;
    if (slotRow[slot] == r) return h;
    slotRow[slot] = r;
    std::fill(h, h + n, 0.0);
    WidenRow((*job.rows)[r], job.x1 - rx, job.x2 + rx, job.width - 1, line.data());
    for (int32_t c = 0; c < job.kx; ++c)
      if (sep.v[static_cast<size_t>(c)] != 0)
        addScaled(h, line.data() + 3 * static_cast<size_t>(c), sep.v[static_cast<size_t>(c)], n);
    return h;
  };
  std::vector<double> acc(n);
  const double f = job.factor;
  const double margin = std::fabs(f) * sep.bound + 4 * std::ldexp(1.0, -53) * 256;
  for (int32_t y = first; y <= last; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0);
    for (int32_t r = 0; r < job.ky; ++r) {
      const double ur = sep.u[static_cast<size_t>(r)];
      if (ur == 0) continue;
      addScaled(acc.data(), horizontal(std::clamp(y + r - ry, 0, job.height - 1)), ur, n);
    }
    uint8_t* out = result.Row(y);
    for (size_t j = 0; j < n; ++j) out[j] = ClampRound(f * acc[j]);
    if (!sep.exact) {
      for (size_t j = 0; j < n; j += 3) {
        if (RoundsAlike(f * acc[j], margin) && RoundsAlike(f * acc[j + 1], margin) &&
            RoundsAlike(f * acc[j + 2], margin))
          continue;
        DirectPixel(job, y, job.x1 + static_cast<int32_t>(j / 3), out + j);
      }
    }
    if (rowDone) rowDone(y);
  }
}

// ---------------------------------------------------------------- large kernels

// Kernels of at least this many weights that are not one row times one
// column go through the Fourier transform, a block at a time.
constexpr int64_t kFftKernel = 625;

// The rows first..last of the rectangle through transforms of N x N blocks
// (overlap-save): each block of source pixels (the border repeated
// outward) is transformed, multiplied by the kernel's transform and turned
// back; of its N - kx + 1 by N - ky + 1 first values none has wrapped
// round. Two channels share a transform as its real and imaginary parts.
// A value that lies within the error bound of a half is computed again by
// the weight-by-weight loop, so every byte is the one that loop gives.
void ConvolveBandFft(const TConvolveJob& job, int32_t first, int32_t last, TKQFilterResult& result,
                     const std::function<void(int32_t)>& rowDone) {
  const int32_t rx = job.kx / 2, ry = job.ky / 2;
  int32_t n = 64;
  while (n < 4 * std::max(job.kx, job.ky)) n *= 2;
  const auto nn = static_cast<size_t>(n) * static_cast<size_t>(n);
  TKQFft2D fft(n, n);
  const int32_t tileW = n - job.kx + 1, tileH = n - job.ky + 1;
  // The kernel's transform: weight (r, c) at (-r mod n, -c mod n).
  std::fill(fft.Re(), fft.Re() + nn, 0.0);
  std::fill(fft.Im(), fft.Im() + nn, 0.0);
  double k1 = 0, k2 = 0;
  for (int32_t r = 0; r < job.ky; ++r)
    for (int32_t c = 0; c < job.kx; ++c) {
      const double w = job.kernel[static_cast<size_t>(r) * job.kx + c];
      k1 += std::fabs(w);
      k2 += w * w;
      fft.Re()[static_cast<size_t>((n - r) % n) * n + static_cast<size_t>((n - c) % n)] = w;
    }
  k2 = std::sqrt(k2);
  fft.Forward();
  const std::vector<double> gRe(fft.Re(), fft.Re() + nn), gIm(fft.Im(), fft.Im() + nn);
  // How far a transformed sum may lie from the true one: the transforms'
  // rounding (a generous multiple of its known growth with log n) over a
  // block of bytes, plus the weight-by-weight loop's own, in output units.
  const double u = std::ldexp(1.0, -53), logN = 2 * std::log2(static_cast<double>(n));
  const double block2 = 255.0 * n;  // the largest 2-norm of a block of bytes
  const double fftBound = 64 * u * logN * block2 * (3 * k1 + n * k2);
  const double margin =
      std::fabs(job.factor) *
          (fftBound + 2 * Gamma(static_cast<double>(job.kx) * job.ky + 1) * k1 * 255) +
      4 * u * 256;
  const double scale = 1.0 / static_cast<double>(nn);
  const int32_t cols = job.x2 - job.x1 + 1;
  // Per block: channel sums of its rows (blue, green, red interleaved).
  std::vector<double> sums(static_cast<size_t>(tileH) * static_cast<size_t>(cols) * 3);
  for (int32_t ty = first; ty <= last; ty += tileH) {
    const int32_t th = std::min(tileH, last - ty + 1);
    for (int32_t tx = job.x1; tx <= job.x2; tx += tileW) {
      const int32_t tw = std::min(tileW, job.x2 - tx + 1);
      for (int pass = 0; pass < 2; ++pass) {
        // Pass 0: blue and green; pass 1: red.
        const int chRe = pass == 0 ? 0 : 2, chIm = 1;
        for (int32_t i = 0; i < n; ++i) {
          const uint8_t* src = (*job.rows)[std::clamp(ty - ry + i, 0, job.height - 1)];
          double* re = fft.Re() + static_cast<size_t>(i) * n;
          double* im = fft.Im() + static_cast<size_t>(i) * n;
          for (int32_t j = 0; j < n; ++j) {
            const uint8_t* p =
                src + 3 * static_cast<size_t>(std::clamp(tx - rx + j, 0, job.width - 1));
            re[j] = p[chRe];
            im[j] = pass == 0 ? p[chIm] : 0.0;
          }
        }
        fft.Forward();
        for (size_t k = 0; k < nn; ++k) {
          const double a = fft.Re()[k], b = fft.Im()[k];
          fft.Re()[k] = a * gRe[k] - b * gIm[k];
          fft.Im()[k] = a * gIm[k] + b * gRe[k];
        }
        fft.Backward();
        for (int32_t a = 0; a < th; ++a)
          for (int32_t b = 0; b < tw; ++b) {
            const size_t at = static_cast<size_t>(a) * n + static_cast<size_t>(b);
            double* d = sums.data() + (static_cast<size_t>(a) * cols + (tx - job.x1 + b)) * 3;
            d[chRe] = fft.Re()[at] * scale;
            if (pass == 0) d[chIm] = fft.Im()[at] * scale;
          }
      }
    }
    for (int32_t a = 0; a < th; ++a) {
      const int32_t y = ty + a;
      uint8_t* out = result.Row(y);
      const double* d = sums.data() + static_cast<size_t>(a) * cols * 3;
      for (int32_t x = 0; x < cols; ++x) {
        const double v[3] = {job.factor * d[3 * x], job.factor * d[3 * x + 1],
                             job.factor * d[3 * x + 2]};
        if (RoundsAlike(v[0], margin) && RoundsAlike(v[1], margin) && RoundsAlike(v[2], margin)) {
          for (int c = 0; c < 3; ++c) out[3 * static_cast<size_t>(x) + c] = ClampRound(v[c]);
        } else {
          DirectPixel(job, y, job.x1 + x, out + 3 * static_cast<size_t>(x));
        }
      }
      if (rowDone) rowDone(y);
    }
  }
}

bool KernelUsable(std::span<const double> kernel, int32_t kx, int32_t ky) {
  if (kx < 1 || ky < 1 || kx % 2 == 0 || ky % 2 == 0) return false;
  const int64_t ksize = int64_t{kx} * ky;
  if (static_cast<int64_t>(kernel.size()) < ksize) return false;
  return std::all_of(kernel.begin(), kernel.begin() + ksize,
                     [](double w) { return std::isfinite(w); });
}

}  // namespace

void KQConvolve(TKQBitmap* Bitmap, std::span<const double> Kernel, int32_t KernelWidth,
                int32_t KernelHeight, double Factor, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (!Bitmap || Bitmap->PixelFormat() != kq24RGB) return;
  if (Factor == 0 || !std::isfinite(Factor)) return;
  if (!KernelUsable(Kernel, KernelWidth, KernelHeight)) return;
  const int32_t width = Bitmap->Width(), height = Bitmap->Height();
  if (!KQClipFilterRect(width, height, x1, y1, x2, y2)) return;

  TKQRowTable rows(Bitmap);
  if (!rows.Complete()) return;
  TConvolveJob job{&rows, width, height, Kernel.data(), KernelWidth, KernelHeight, Factor, x1, x2};

  // The filtered rectangle, written back once every band has ended.
  const int32_t rowCount = y2 - y1 + 1;
  TKQFilterResult result(x1, y1, x2, y2, 3);

  // A bitmap held in a file is filtered in one band.
  const int32_t bands = Bitmap->Location() == kqFile ? 1 : KQThreadsForImage(width, height);
  const bool report = static_cast<bool>(OnProgress) && std::clamp(bands, 1, rowCount) == 1;
  // A kernel of one row times one column goes in two passes: its cost per
  // pixel grows with its width plus its height, not their product.
  TSeparable sep;
  const bool split = KernelWidth > 1 && KernelHeight > 1 &&
                     SplitKernel(Kernel.data(), KernelWidth, KernelHeight, sep);
  // Other large kernels go through the Fourier transform when its library
  // is there; without it they take the weight-by-weight loop.
  const bool transform = !split && int64_t{KernelWidth} * KernelHeight >= kFftKernel &&
                         KQFftwLibrary().Available() && KQFftwDoubleLibrary().Available();
  KQRunRowBands(rowCount, bands, [&](const TKQRowBand& band) {
    // Starts as 0, so the band's first row is not reported.
    TKQProgressSteps progress(Sender, report ? OnProgress : KQNoProgressEvent(), kqprChanges, 0);
    const int32_t first = y1 + band.First, last = y1 + band.End - 1;
    const auto rowDone = [&](int32_t y) {
      if (!progress.Assigned()) return;
      if (last == first)
        progress.Report(100);
      else
        progress.Value(static_cast<double>(y - first) / (last - first) * 100);
    };
    if (split) {
      ConvolveBandSeparable(job, sep, first, last, result, rowDone);
      return;
    }
    if (transform) {
      ConvolveBandFft(job, first, last, result, rowDone);
      return;
    }
    std::vector<double> acc(result.RowBytes());
    std::vector<double> line(result.RowBytes() + 6 * static_cast<size_t>(KernelWidth / 2));
    for (int32_t y = first; y <= last; ++y) {
      ConvolveRow(job, y, result.Row(y), acc, line);
      rowDone(y);
    }
  });
  result.WriteBack(rows);
}
