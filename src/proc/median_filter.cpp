#include "proc/median_filter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/numeric.h"
#include "convert/geometry_rows.h"
#include "core/bitmap.h"
#include "core/progress.h"

namespace {

inline uint8_t Luminance(const uint8_t* p) {
  return static_cast<uint8_t>((54 * p[2] + 182 * p[1] + 20 * p[0]) >> 8);
}

// KQClampByte(Trunc(v)) for any double: an infinite or undefined result of
// a degenerate factor saturates instead of overflowing the conversion.
inline uint8_t TruncByte(double v) {
  if (!(v >= 1)) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>(v);
}

// The r-th smallest luminance of the window (counting from 1), moved from
// its last value after each change of the histogram.
struct TRank {
  int32_t r = 1, level = 0, below = 0;
  void Reset() { level = below = 0; }
  void Add(uint8_t v) { below += v < level; }
  void Remove(uint8_t v) { below -= v < level; }
  void Track(const int32_t* hist) {
    while (below + hist[level] < r) below += hist[level++];
    while (below >= r) below -= hist[--level];
  }
};

struct TMedianJob {
  int32_t w, h, hx, hy, n;
  TKQMedFilType op;
  int32_t thr;
  double inv, bright, p, i;
  const TKQRowTable* src;
  const std::vector<uint8_t>* lum;
};

// The window's pixel nearest (sum of channel differences) to the mean of
// its pixels other than the centre; the first of equals, an exact match at
// once.
const uint8_t* Representative(const TMedianJob& j, int32_t x, int32_t y, const int64_t* sums) {
  const uint8_t* centre = (*j.src)[y] + 3 * static_cast<size_t>(x);
  int32_t mean[3];
  for (int c = 0; c < 3; ++c)
    mean[c] = std::clamp(static_cast<int32_t>(Trunc((sums[c] - centre[c]) * j.inv)), 0, 255);
  const uint8_t* best = nullptr;
  int32_t bestDist = 0;
  for (int32_t yy = y - j.hy; yy <= y + j.hy; ++yy) {
    const uint8_t* row = (*j.src)[yy];
    for (int32_t xx = x - j.hx; xx <= x + j.hx; ++xx) {
      if (xx == x && yy == y) continue;
      const uint8_t* p = row + 3 * static_cast<size_t>(xx);
      const int32_t d =
          std::abs(p[0] - mean[0]) + std::abs(p[1] - mean[1]) + std::abs(p[2] - mean[2]);
      if (!best || d < bestDist) {
        best = p;
        bestDist = d;
        if (d == 0) return best;
      }
    }
  }
  return best;
}

void FilterRow(const TMedianJob& j, int32_t y, TRank (&ranks)[3], uint8_t* out) {
  int32_t hist[256] = {};
  int64_t sums[3] = {0, 0, 0};
  for (TRank& k : ranks) k.Reset();
  const size_t w = static_cast<size_t>(j.w);
  auto column = [&](int32_t x, int sign) {
    for (int32_t yy = y - j.hy; yy <= y + j.hy; ++yy) {
      const uint8_t v = (*j.lum)[static_cast<size_t>(yy) * w + x];
      const uint8_t* p = (*j.src)[yy] + 3 * static_cast<size_t>(x);
      hist[v] += sign;
      for (TRank& k : ranks) sign > 0 ? k.Add(v) : k.Remove(v);
      for (int c = 0; c < 3; ++c) sums[c] += sign * p[c];
    }
  };
  for (int32_t x = 0; x <= 2 * j.hx; ++x) column(x, 1);
  for (int32_t x = j.hx; x <= j.w - j.hx - 2; ++x) {
    if (x > j.hx) {
      column(x - j.hx - 1, -1);
      column(x + j.hx, 1);
    }
    for (TRank& k : ranks) k.Track(hist);
    const uint8_t* s = (*j.src)[y] + 3 * static_cast<size_t>(x);
    uint8_t* d = out + 3 * static_cast<size_t>(x);
    const int32_t q1 = ranks[0].level, med = ranks[1].level, q3 = ranks[2].level;
    switch (j.op) {
      case mfMedianFilter: {
        const int32_t iqr = q3 - q1;
        if (j.thr != 0 && std::abs(s[1] - med) < iqr && std::abs(s[2] - med) < iqr &&
            std::abs(s[0] - med) < iqr) {
          std::memcpy(d, s, 3);
        } else {
          std::memcpy(d, Representative(j, x, y, sums), 3);
        }
        break;
      }
      case mfSharpen: {
        const uint8_t* m = Representative(j, x, y, sums);
        for (int c = 0; c < 3; ++c)
          d[c] = TruncByte((s[c] * j.p - m[c] * static_cast<double>(j.n)) * j.i + j.bright);
        break;
      }
      case mfEdgeExtract: {
        const uint8_t g = TruncByte(
            (static_cast<double>(s[1]) * j.n - static_cast<double>(med) * j.n) * j.i + j.bright);
        std::memset(d, 255 - g < j.thr ? 0 : 255, 3);
        break;
      }
    }
  }
}

}  // namespace

void KQApplyMedianFilter(TKQBitmap* Bitmap, int32_t WindowX, int32_t WindowY, int32_t Brightness,
                         int32_t Contrast, int32_t Multiplier, int32_t Threshold,
                         TKQMedFilType MedianOp, const TKQProgressEvent& OnProgress,
                         TObject* Sender) {
  if (!Bitmap || Bitmap->PixelFormat() != kq24RGB) return;
  if (MedianOp < mfMedianFilter || MedianOp > mfEdgeExtract) return;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  if (w <= 0 || h <= 0 || WindowX < 1 || WindowY < 1) return;
  // Fewer than 4 pixels leave no lower quartile to track.
  const int64_t n64 = int64_t{WindowX} * WindowY;
  if (n64 < 4) return;
  TKQRowTable src(Bitmap);
  if (!src.Complete()) return;

  TMedianJob j{};
  j.w = w;
  j.h = h;
  j.hx = WindowX / 2;
  j.hy = WindowY / 2;
  const bool computes = 2 * int64_t{j.hx} + 2 <= w && 2 * int64_t{j.hy} + 1 <= h;
  // A window that does not fit is never filled; its size needs no int32.
  j.n = computes ? static_cast<int32_t>(n64) : 4;
  j.op = MedianOp;
  j.inv = 1.0 / (j.n - 1);
  j.bright = (static_cast<double>(Brightness) - 50) * 5.1;
  j.thr = TruncInt(Threshold * 2.56);
  const int64_t quarter = j.n / 4;
  int64_t r1 = quarter, r2 = j.n / 2, r3 = 3 * quarter;
  switch (MedianOp) {
    case mfMedianFilter: {
      const double t = (static_cast<double>(Threshold) - 50) * 0.02;
      r1 = quarter - Trunc(t * static_cast<double>(quarter));
      r3 = 3 * quarter + Trunc(t * static_cast<double>(r1));
      break;
    }
    case mfSharpen: {
      const double a = 6.36 - (Multiplier * 0.04 + 1);
      j.p = (j.n - 1) * a + 1;
      j.i = 1 / (j.p - j.n);
      break;
    }
    case mfEdgeExtract:
      j.p = j.n;
      j.i = Contrast * 0.5 / (j.n - 1);
      break;
  }
  TRank ranks[3];
  ranks[0].r = static_cast<int32_t>(std::clamp<int64_t>(r1, 1, j.n));
  ranks[1].r = static_cast<int32_t>(std::clamp<int64_t>(r2, 1, j.n));
  ranks[2].r = static_cast<int32_t>(std::clamp<int64_t>(r3, 1, j.n));

  std::vector<uint8_t> lum;
  if (computes) {
    lum.resize(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        lum[static_cast<size_t>(y) * w + x] = Luminance(src[y] + 3 * static_cast<size_t>(x));
  }
  j.src = &src;
  j.lum = &lum;

  TKQBitmap result;
  result.SetLocation(kqMemory);
  if (!result.Allocate(w, h, kq24RGB) || result.IsEmpty()) throw std::bad_alloc();
  const bool white = MedianOp == mfEdgeExtract;
  const size_t rowBytes = 3 * static_cast<size_t>(w);
  TKQProgressSteps progress(Sender, OnProgress, kqprEveryStep);
  for (int32_t y = 0; y < h; ++y) {
    auto* out = static_cast<uint8_t*>(result.GetScanline(y));
    const bool border = !computes || y < j.hy || y >= h - j.hy;
    if (border) {
      if (white)
        std::memset(out, 255, rowBytes);
      else
        std::memcpy(out, src[y], rowBytes);
    } else {
      // The side columns first: hx on the left, hx + 1 on the right.
      const size_t left = 3 * static_cast<size_t>(j.hx);
      const size_t right = 3 * static_cast<size_t>(w - j.hx - 1);
      if (white) {
        std::memset(out, 255, left);
        std::memset(out + right, 255, rowBytes - right);
      } else {
        std::memcpy(out, src[y], left);
        std::memcpy(out + right, src[y] + right, rowBytes - right);
      }
      FilterRow(j, y, ranks, out);
    }
    if (border || y % 10 == 0) progress.Report(TruncInt(static_cast<double>(y) / h * 100) + 1);
  }
  Bitmap->AssignImage(&result);
}
