#include "proc/convolve.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/bitmap.h"
#include "core/progress.h"
#include "core/thread_pool.h"
#include "proc/filter_rect.h"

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
  KQRunRowBands(rowCount, bands, [&](const TKQRowBand& band) {
    std::vector<double> acc(result.RowBytes());
    std::vector<double> line(result.RowBytes() + 6 * static_cast<size_t>(KernelWidth / 2));
    // Starts as 0, so the band's first row is not reported.
    TKQProgressSteps progress(Sender, report ? OnProgress : KQNoProgressEvent(), kqprChanges, 0);
    const int32_t first = y1 + band.First, last = y1 + band.End - 1;
    for (int32_t y = first; y <= last; ++y) {
      ConvolveRow(job, y, result.Row(y), acc, line);
      if (!progress.Assigned()) continue;
      if (last == first)
        progress.Report(100);
      else
        progress.Value(static_cast<double>(y - first) / (last - first) * 100);
    }
  });
  result.WriteBack(rows);
}
