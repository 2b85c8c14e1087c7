#include "proc/convolve.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/bitmap.h"
#include "core/progress.h"
#include "core/thread_pool.h"
#include "proc/filter_rect.h"

namespace {

// What every band reads: the source rows, the weights and their offsets.
struct TConvolveJob {
  const TKQRowTable* rows;
  int32_t width, height;
  std::span<const double> kernel;
  std::vector<int32_t> coX, coY;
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

// One output row: the weights in their order, each over the whole row, so
// that every pixel's sum grows in weight order and the inner loop is a
// plain multiply-add over bytes. Columns whose window leaves the image take
// the border column.
void ConvolveRow(const TConvolveJob& job, int32_t y, uint8_t* out, std::vector<double>& acc) {
  const int32_t x1 = job.x1, x2 = job.x2, maxX = job.width - 1;
  const int32_t rx = *std::max_element(job.coX.begin(), job.coX.end());
  int32_t ix1 = std::max(x1, rx), ix2 = std::min(x2, maxX - rx);
  if (ix1 > ix2) ix1 = x2 + 1, ix2 = x2;  // every column is a border column
  std::fill(acc.begin(), acc.end(), 0.0);
  double* a = acc.data();
  for (size_t k = 0; k < job.coX.size(); ++k) {
    const double w = job.kernel[k];
    if (w == 0) continue;
    const uint8_t* src = (*job.rows)[std::clamp(y + job.coY[k], 0, job.height - 1)];
    const int32_t dx = job.coX[k];
    auto border = [&](int32_t from, int32_t to) {
      for (int32_t x = from; x <= to; ++x) {
        const uint8_t* s = src + 3 * static_cast<size_t>(std::clamp(x + dx, 0, maxX));
        double* d = a + 3 * static_cast<size_t>(x - x1);
        d[0] += w * s[0];
        d[1] += w * s[1];
        d[2] += w * s[2];
      }
    };
    border(x1, ix1 - 1);
    if (ix1 <= ix2) {
      const uint8_t* s = src + 3 * static_cast<size_t>(ix1 + dx);
      double* d = a + 3 * static_cast<size_t>(ix1 - x1);
      const size_t n = 3 * static_cast<size_t>(ix2 - ix1 + 1);
      for (size_t j = 0; j < n; ++j) d[j] += w * s[j];
    }
    border(ix2 + 1, x2);
  }
  const double f = job.factor;
  for (size_t j = 0; j < acc.size(); ++j) out[j] = ClampRound(f * a[j]);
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
                int32_t KernelHeight, double Factor, int32_t x1, int32_t y1, int32_t x2,
                int32_t y2, const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (!Bitmap || Bitmap->PixelFormat() != kq24RGB) return;
  if (Factor == 0 || !std::isfinite(Factor)) return;
  if (!KernelUsable(Kernel, KernelWidth, KernelHeight)) return;
  const int32_t width = Bitmap->Width(), height = Bitmap->Height();
  if (!KQClipFilterRect(width, height, x1, y1, x2, y2)) return;

  TKQRowTable rows(Bitmap);
  if (!rows.Complete()) return;
  TConvolveJob job{&rows, width, height, Kernel.first(static_cast<size_t>(KernelWidth) * KernelHeight),
                   {}, {}, Factor, x1, x2};
  job.coX.reserve(job.kernel.size());
  job.coY.reserve(job.kernel.size());
  for (int32_t dy = -(KernelHeight / 2); dy <= KernelHeight / 2; ++dy)
    for (int32_t dx = -(KernelWidth / 2); dx <= KernelWidth / 2; ++dx) {
      job.coX.push_back(dx);
      job.coY.push_back(dy);
    }

  // The filtered rectangle, written back once every band has ended.
  const int32_t rowCount = y2 - y1 + 1;
  TKQFilterResult result(x1, y1, x2, y2, 3);

  // A file-held bitmap maps its rows through one buffer: one band.
  const int32_t bands = Bitmap->Location() == kqFile ? 1 : KQThreadsForImage(width, height);
  const bool report = static_cast<bool>(OnProgress) && std::clamp(bands, 1, rowCount) == 1;
  KQRunRowBands(rowCount, bands, [&](const TKQRowBand& band) {
    std::vector<double> acc(result.RowBytes());
    // Starts as 0, so the band's first row is not reported.
    TKQProgressSteps progress(Sender, report ? OnProgress : KQNoProgressEvent(), kqprChanges, 0);
    const int32_t first = y1 + band.First, last = y1 + band.End - 1;
    for (int32_t y = first; y <= last; ++y) {
      ConvolveRow(job, y, result.Row(y), acc);
      if (!progress.Assigned()) continue;
      if (last == first)
        progress.Report(100);
      else
        progress.Value(static_cast<double>(y - first) / (last - first) * 100);
    }
  });
  result.WriteBack(rows);
}
