/*
 * Gaussian blur of a whole bitmap or of a grey rectangle. Both entry points check format and
 * radius, build one kernel, and give KQBlurRows a callback that looks rows up in a row table,
 * which takes rows back as the sweep passes them. The byte count and the refusal built on it
 * repeat the blur's choice of kernel and band count, so a change to the banding here has to be
 * made in both places.
 */
#include "proc/blur.h"

#include <algorithm>
#include <functional>

#include "base/numeric.h"
#include "convert/geometry_rows.h"
#include "core/bitmap.h"
#include "core/progress.h"
#include "core/resource_limits.h"
#include "core/thread_pool.h"

void KQApplyBlur(TKQBitmap* Bitmap, TObject* Sender, double Radius,
                 const TKQProgressEvent& OnProgress) {
  if (!Bitmap || !(Radius > 0)) return;
  const TKQPixelFormat pf = Bitmap->PixelFormat();
  if (pf != kq8g && pf != kq24RGB) return;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  if (w <= 0 || h <= 0) return;
  TKQBlurKernel kernel;
  KQMakeBlurKernel(kernel, Radius);
  // Rows held in a file are lent as the one band sweeps down and taken back
  // behind it.
  TKQRowTable table(Bitmap, TKQRowUse::kSweep);
  const int32_t threads = Bitmap->Location() == kqFile ? 1 : KQThreadsForImage(w, h);
  TKQProgressSteps progress(Sender, OnProgress, kqprEveryStep);
  // Rows and columns count alike. For 300 x 100, row 99 reports Trunc(24.75) = 24 and column 0
  // reports 25.
  progress.SetUnits(static_cast<double>(w) + h);
  std::function<void(int32_t)> rowDone, columnDone;
  // A single band needs rowDone even without progress, because it also gives finished rows back to
  // the table.
  if (progress.Assigned() || threads == 1) {
    rowDone = [&](int32_t y) {
      table.ReleaseBefore(y + 1);
      if (progress.Assigned()) progress.Step(y);
    };
  }
  if (progress.Assigned())
    columnDone = [&](int32_t x) { progress.Step(static_cast<double>(x) + h); };
  KQBlurRows([&](int32_t y) { return table[y]; }, 0, w, h, pf == kq8g ? 1 : 3, kernel, rowDone,
             columnDone, threads);
}

int64_t KQBlurBytes(int32_t Width, int32_t Height, int32_t Channels, double Radius, bool FileHeld) {
  if (Width < 1 || Height < 1 || !(Radius > 0)) return 0;
  TKQBlurKernel kernel;
  KQMakeBlurKernel(kernel, Radius);
  const int32_t bands = FileHeld ? 1 : std::clamp(KQThreadsForImage(Width, Height), 1, Height);
  // Each band rings 2h + 1 rows of floats and keeps the 2h rows next to it.
  const int64_t ring = std::min<int64_t>(2 * kernel.h + 1, Height);
  const int64_t floats = KQImageBytes(Width, ring * bands, 32 * int64_t{Channels});
  const int64_t halos =
      bands > 1 ? KQImageBytes(Width, 2 * kernel.h * int64_t{bands}, 8 * Channels) : 0;
  // Rows y .. y + h of a file-held picture are on loan at once.
  const int64_t lent =
      FileHeld ? KQImageBytes(Width, std::min<int64_t>(kernel.h + 1, Height), 8 * Channels) : 0;
  // One negative size makes the whole sum meaningless, so it becomes the -1 that KQRequireBlur
  // turns into a size refusal.
  if (floats < 0 || halos < 0 || lent < 0) return -1;
  return floats + halos + lent;
}

void KQRequireBlur(const char* Operation, int32_t Width, int32_t Height, int32_t Channels,
                   double Radius, bool FileHeld) {
  const int64_t bytes = KQBlurBytes(Width, Height, Channels, Radius, FileHeld);
  if (bytes < 0) KQRefuseSize(Operation);
  if (!KQRoomFor(bytes)) KQRefuseRoom(Operation);
}

void KQBlurGray8(TKQBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, double Radius) {
  if (!Bitmap || Bitmap->PixelFormat() != kq8g || !(Radius > 0)) return;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  if (w <= 0 || h <= 0) return;
  // Clamping moves a rectangle lying wholly outside onto the nearest edge: columns 50..60 of a
  // picture 40 wide become column 39.
  x1 = std::clamp(x1, 0, w - 1);
  x2 = std::clamp(x2, 0, w - 1);
  y1 = std::clamp(y1, 0, h - 1);
  y2 = std::clamp(y2, 0, h - 1);
  if (x2 < x1 || y2 < y1) return;
  TKQBlurKernel kernel;
  KQMakeBlurKernel(kernel, Radius);
  TKQRowTable table(Bitmap, TKQRowUse::kSweep);
  // Rows are numbered from the rectangle's top, so KQBlurRows sees the rectangle as a complete
  // picture and its ends repeat.
  KQBlurRows([&](int32_t y) { return table[y1 + y]; }, x1, x2 - x1 + 1, y2 - y1 + 1, 1, kernel,
             [&](int32_t y) { table.ReleaseBefore(y1 + y + 1); });
}
