#include "proc/sharpen.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/bitmap.h"
#include "core/progress.h"
#include "core/resource_limits.h"
#include "proc/blur.h"
#include "proc/filter_rect.h"
#include "proc/shen_castan.h"

namespace {

uint8_t ClampTrunc(double v) {
  if (!(v > 0)) return 0;
  return v >= 255 ? 255 : static_cast<uint8_t>(v);
}

// A window never reaches beyond the image; a negative one holds no pixel
// besides the centre, like a window of 0.
int32_t WindowHalf(int32_t Neighbourhood, int32_t Width, int32_t Height) {
  return std::clamp(Neighbourhood / 2, 0, std::max(Width, Height));
}

// The sharpening of the clipped rectangle x1..x2, y1..y2 (inclusive) with
// the factor FactorAt(x, y) (the intensity / 10) of each pixel; AfterRow(y)
// runs after each row.
template <class FactorFn, class RowFn>
void SharpenRect(TKQBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                 int32_t Neighbourhood, FactorFn&& FactorAt, RowFn&& AfterRow) {
  const int32_t width = Bitmap->Width(), height = Bitmap->Height();
  // A file-held picture lends the window's rows as it slides down.
  TKQRowTable rows(Bitmap, TKQRowUse::kSweep);
  const int32_t h = WindowHalf(Neighbourhood, width, height);
  TKQFilterResult result(x1, y1, x2, y2, 3, TKQRowUse::kSweep);
  // Per column and channel: the sum over the window's rows (slid down one
  // row at a time), and running sums across columns of it and of row y.
  const size_t n = 3 * static_cast<size_t>(width);
  std::vector<int64_t> colSum(n, 0), windowPrefix(n + 3, 0), rowPrefix(n + 3, 0);
  auto addRow = [&](int32_t r, int64_t sign) {
    const uint8_t* p = rows[r];
    for (size_t j = 0; j < n; ++j) colSum[j] += sign * p[j];
  };
  int32_t top = std::max(0, y1 - h), bottom = std::min(height - 1, y1 + h);
  for (int32_t r = top; r <= bottom; ++r) addRow(r, 1);
  for (int32_t y = y1; y <= y2; ++y) {
    const int32_t newTop = std::max(0, y - h), newBottom = std::min(height - 1, y + h);
    for (; top < newTop; ++top) addRow(top, -1);
    rows.ReleaseBefore(std::min(top, y));
    for (; bottom < newBottom;) addRow(++bottom, 1);
    const uint8_t* src = rows[y];
    for (size_t j = 0; j < n; ++j) {
      windowPrefix[j + 3] = windowPrefix[j] + colSum[j];
      rowPrefix[j + 3] = rowPrefix[j] + src[j];
    }
    const int64_t windowRows = bottom - top + 1;
    uint8_t* out = result.Row(y);
    for (int32_t x = x1; x <= x2; ++x) {
      const int32_t left = std::max(0, x - h), right = std::min(width - 1, x + h);
      const int64_t divisor = (int64_t{right} - left) * (windowRows - 1);
      const double factor = FactorAt(x, y);
      for (int c = 0; c < 3; ++c) {
        const size_t at = 3 * static_cast<size_t>(x) + c;
        const size_t l = 3 * static_cast<size_t>(left) + c,
                     r = 3 * static_cast<size_t>(right) + c + 3;
        int64_t mean = 0;
        if (divisor != 0) {
          const int64_t window = windowPrefix[r] - windowPrefix[l];
          const int64_t ownRow = rowPrefix[r] - rowPrefix[l];
          mean = (window - ownRow - colSum[at] + src[at]) / divisor;
        }
        const double v = src[at];
        *out++ = ClampTrunc((v - static_cast<double>(mean)) * factor + v);
      }
    }
    result.Done(y);
    AfterRow(y);
  }
  result.WriteBack(rows);
}

}  // namespace

void KQRequireSharpen(const char* Operation, int32_t Width, int32_t Height, int32_t PictureWidth,
                      int32_t PictureHeight, int32_t Neighbourhood, bool FileHeld) {
  if (Width < 1 || Height < 1 || PictureWidth < 1 || PictureHeight < 1) return;
  const int64_t copy = KQImageBytes(Width, Height, 24);
  // Three running sums of 64 bits a channel across the picture's width.
  const int64_t sums = KQImageBytes(PictureWidth, 3, 3 * 64);
  const int64_t window = std::min<int64_t>(
      2 * int64_t{WindowHalf(Neighbourhood, PictureWidth, PictureHeight)} + 1, PictureHeight);
  const int64_t lent = FileHeld ? KQImageBytes(PictureWidth, window, 24) : 0;
  if (copy < 0 || sums < 0 || lent < 0) KQRefuseSize(Operation);
  if (!KQRoomFor(copy + sums + lent)) KQRefuseRoom(Operation);
}

void KQApplySharpen(TKQBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                    int32_t Intensity, int32_t Neighbourhood, const TKQProgressEvent& OnProgress,
                    TObject* Sender) {
  if (!Bitmap || Bitmap->PixelFormat() != kq24RGB ||
      !KQClipFilterRect(Bitmap->Width(), Bitmap->Height(), x1, y1, x2, y2))
    return;
  TKQProgressSteps progress(Sender, OnProgress, kqprEveryStep);
  progress.SetPer1(100.0 / ((y2 - y1) + 0.5));
  const double factor = Intensity / 10.0;
  SharpenRect(
      Bitmap, x1, y1, x2, y2, Neighbourhood, [&](int32_t, int32_t) { return factor; },
      [&](int32_t y) { progress.Step(y - y1 + 1); });
}

void KQApplyAutoSharp(TKQBitmap* Bitmap, int32_t Intensity, TObject* Sender,
                      const TKQProgressEvent& OnProgress, double rate) {
  if (!Bitmap || Bitmap->PixelFormat() != kq24RGB) return;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  if (w < 1 || h < 1) return;
  // Blurred edge map: 0 on edges, 255 far from them.
  TKQBitmap edges;
  edges.SetLocation(kqMemory);
  // The map was weighed before the operation began: one that cannot be
  // made now is a failure, not a picture left as if sharpened.
  KQShenCastan(Bitmap, &edges, 7, TKQProgressEvent(), nullptr, true, 0, 0.9, rate);
  if (edges.PixelFormat() != kq1g || edges.Width() != w || edges.Height() != h)
    KQRaiseOutOfMemory();
  edges.SetPixelFormat(kq8g);
  if (edges.PixelFormat() != kq8g) KQRaiseOutOfMemory();
  KQApplyBlur(&edges, nullptr, 4, TKQProgressEvent());
  TKQRowTable near(&edges);
  if (!near.Complete()) KQRaiseOutOfMemory();
  SharpenRect(
      Bitmap, 0, 0, w - 1, h - 1, 4,
      [&](int32_t x, int32_t y) {
        return std::nearbyint((255 - near[y][x]) / 255.0 * Intensity) / 10.0;
      },
      [&](int32_t y) {
        if (OnProgress) OnProgress(Sender, static_cast<int32_t>(static_cast<double>(y) / h * 100));
      });
}

void KQApplyUnsharpMask(TKQBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                        double Radius, double Amount, double Threshold,
                        const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (!Bitmap || Bitmap->PixelFormat() != kq24RGB ||
      !KQClipFilterRect(Bitmap->Width(), Bitmap->Height(), x1, y1, x2, y2))
    return;
  TKQBitmap blurred;
  blurred.SetLocation(kqMemory);
  // The copy was weighed before the operation began: memory gone meanwhile
  // is a failure, not a picture left as if sharpened.
  blurred.AssignImageOrRaise(Bitmap);
  KQApplyBlur(&blurred, Sender, Radius, OnProgress);
  // Rows are worked in order: a file-held picture or copy lends a row at a time.
  TKQRowTable rows(Bitmap, TKQRowUse::kSweep), soft(&blurred, TKQRowUse::kSweep);
  const double limit = Threshold * 255;
  for (int32_t y = y1; y <= y2; ++y) {
    uint8_t* p = rows[y] + 3 * static_cast<size_t>(x1);
    const uint8_t* b = soft[y] + 3 * static_cast<size_t>(x1);
    for (size_t j = 0; j < 3 * static_cast<size_t>(x2 - x1 + 1); ++j) {
      const int32_t d = p[j] - b[j];
      if (!(std::abs(2.0 * d) >= limit)) continue;
      const double v = d * Amount + p[j];
      if (std::isnan(v)) continue;
      p[j] = v >= 255 ? 255 : v > 0 ? static_cast<uint8_t>(std::nearbyint(v)) : 0;
    }
    rows.ReleaseRow(y);
    soft.ReleaseRow(y);
  }
}
