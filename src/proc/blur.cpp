#include "proc/blur.h"

#include <algorithm>
#include <vector>

#include "base/numeric.h"
#include "convert/geometry_rows.h"
#include "core/bitmap.h"
#include "core/progress.h"
#include "core/thread_pool.h"

namespace {

// The rows of y1..y2, each shifted to column 0 of the bitmap; empty when a
// row cannot be had.
std::vector<uint8_t*> RowsOf(const TKQRowTable& table, int32_t y1, int32_t y2) {
  std::vector<uint8_t*> rows;
  rows.reserve(static_cast<size_t>(y2 - y1 + 1));
  for (int32_t y = y1; y <= y2; ++y) {
    if (!table[y]) return {};
    rows.push_back(table[y]);
  }
  return rows;
}

}  // namespace

void KQApplyBlur(TKQBitmap* Bitmap, TObject* Sender, double Radius,
                 const TKQProgressEvent& OnProgress) {
  if (!Bitmap || !(Radius > 0)) return;
  const TKQPixelFormat pf = Bitmap->PixelFormat();
  if (pf != kq8g && pf != kq24RGB) return;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  if (w <= 0 || h <= 0) return;
  TKQBlurKernel kernel;
  KQMakeBlurKernel(kernel, Radius);
  TKQRowTable table(Bitmap);
  const std::vector<uint8_t*> rows = RowsOf(table, 0, h - 1);
  if (rows.empty()) return;
  TKQProgressSteps progress(Sender, OnProgress, kqprEveryStep);
  progress.SetUnits(static_cast<double>(w) + h);
  std::function<void(int32_t)> rowDone, columnDone;
  if (progress.Assigned()) {
    rowDone = [&](int32_t y) { progress.Step(y); };
    columnDone = [&](int32_t x) { progress.Step(static_cast<double>(x) + h); };
  }
  // Rows held in a file are mapped one at a time: one band.
  const int32_t threads = Bitmap->Location() == kqFile ? 1 : KQThreadsForImage(w, h);
  KQBlurRows(rows.data(), 0, w, h, pf == kq8g ? 1 : 3, kernel, rowDone, columnDone, threads);
}

void KQBlurGray8(TKQBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, double Radius) {
  if (!Bitmap || Bitmap->PixelFormat() != kq8g || !(Radius > 0)) return;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  if (w <= 0 || h <= 0) return;
  x1 = std::clamp(x1, 0, w - 1);
  x2 = std::clamp(x2, 0, w - 1);
  y1 = std::clamp(y1, 0, h - 1);
  y2 = std::clamp(y2, 0, h - 1);
  if (x2 < x1 || y2 < y1) return;
  TKQBlurKernel kernel;
  KQMakeBlurKernel(kernel, Radius);
  TKQRowTable table(Bitmap);
  const std::vector<uint8_t*> rows = RowsOf(table, y1, y2);
  if (rows.empty()) return;
  KQBlurRows(rows.data(), x1, x2 - x1 + 1, y2 - y1 + 1, 1, kernel);
}
