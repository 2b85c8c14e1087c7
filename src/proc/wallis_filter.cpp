#include "proc/wallis_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/numeric.h"
#include "convert/geometry_rows.h"
#include "core/bitmap.h"
#include "core/color_models.h"
#include "core/progress.h"
#include "core/resource_limits.h"

namespace {

constexpr int32_t kPad = 15;

// A window side: Percent of the shorter padded side, at least 21, and never
// more than the padded side plus one (beyond that nothing is computed).
int32_t WindowSide(int32_t Percent, int32_t Shorter, int32_t Side) {
  const double v = std::trunc(Percent / 100.0 * Shorter);
  if (!(v > 21)) return 21;
  return static_cast<int32_t>(std::min<double>(v, Side + 1.0));
}

// The windows' half sides hx, hy for a w x h picture, and whether any
// pixel lies half a window inside the padded picture both ways.
bool Windows(int32_t w, int32_t h, int32_t WinWidth, int32_t WinHeight, int32_t& wx, int32_t& wy,
             int32_t& hx, int32_t& hy) {
  const int32_t wp = w + 2 * kPad, hp = h + 2 * kPad;
  const int32_t m = std::min(wp, hp) - 1;
  wx = WindowSide(WinWidth, m, wp);
  wy = WindowSide(WinHeight, m, hp);
  hx = (wx + 1) / 2;
  hy = (wy + 1) / 2;
  return 2 * hx <= wp - 1 && 2 * hy <= hp - 1;
}

}  // namespace

bool KQWallisFilterComputes(int32_t Width, int32_t Height, int32_t WinWidth, int32_t WinHeight) {
  if (Width <= 0 || Height <= 0) return false;
  int32_t wx, wy, hx, hy;
  return Windows(Width, Height, WinWidth, WinHeight, wx, wy, hx, hy);
}

void KQApplyWallisFilter(TKQBitmap* Bitmap, int32_t WinWidth, int32_t WinHeight, int32_t Mean,
                         int32_t StDev, int32_t InGain, int32_t Edge, int32_t Limit,
                         bool Thresholding, const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (!Bitmap || Bitmap->PixelFormat() != kq24RGB) return;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  if (w <= 0 || h <= 0) return;
  // Each pass goes down the picture once: a file-held picture (and the
  // file-held result) lends the rows a pass is on.
  TKQRowTable src(Bitmap, TKQRowUse::kSweep);

  const int32_t wp = w + 2 * kPad, hp = h + 2 * kPad;
  int32_t wx, wy, hx, hy;
  const bool computes = Windows(w, h, WinWidth, WinHeight, wx, wy, hx, hy);
  const double n = static_cast<double>(wx) * wy;
  const double md = Mean / 100.0, dd = StDev * 3.0 / 100, a = InGain, b = Edge / 100.0;
  const double lim = Limit * 6.0 / 100, ad = a * dd, bm = b * md;

  // The result starts as the copy (or white) that every pixel the windows
  // never reach keeps.
  TKQBitmap result;
  result.SetLocation(kqFile);
  if (!result.Allocate(w, h, kq24RGB) || result.IsEmpty()) throw std::bad_alloc();
  TKQRowTable out(&result, TKQRowUse::kSweep);
  const size_t rowBytes = 3 * static_cast<size_t>(w);
  for (int32_t y = 0; y < h; ++y) {
    src.ReleaseBefore(y);
    out.ReleaseBefore(y);
    if (Thresholding)
      std::memset(out[y], 255, rowBytes);
    else
      std::memcpy(out[y], src[y], rowBytes);
  }

  TKQProgressSteps progress(Sender, OnProgress, kqprEveryStep);
  if (!computes) {
    for (int32_t y = 0; y < hp; ++y)
      progress.Report(TruncInt(static_cast<double>(y) / hp * 100) + 1);
    src.Release();
    out.Release();
    Bitmap->AssignImageOrRaise(&result);
    return;
  }

  // Lightness of every image pixel; padded positions read their edge pixel.
  std::vector<double> light(static_cast<size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y) {
    src.ReleaseBefore(y);
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* p = src[y] + 3 * static_cast<size_t>(x);
      double hh, ss;
      KQRGBToHSL(TRGB{p[0], p[1], p[2]}, hh, ss, light[static_cast<size_t>(y) * w + x]);
    }
  }
  auto imageX = [&](int32_t x) { return std::clamp(x - kPad, 0, w - 1); };
  auto imageY = [&](int32_t y) { return std::clamp(y - kPad, 0, h - 1); };
  auto lightAt = [&](int32_t x, int32_t y) {
    return light[static_cast<size_t>(imageY(y)) * w + imageX(x)];
  };

  // Running sums of L and L^2 per padded column over the window's rows.
  std::vector<long double> colSum(static_cast<size_t>(wp - 1), 0), colSq(colSum.size(), 0);
  for (int32_t x = 0; x < wp - 1; ++x)
    for (int32_t y = 0; y < wy; ++y) {
      const long double l = lightAt(x, y);
      colSum[x] += l;
      colSq[x] += l * l;
    }

  for (int32_t y = 0; y < hp; ++y) {
    progress.Report(TruncInt(static_cast<double>(y) / hp * 100) + 1);
    if (y - hy < 0 || y + hy > hp - 1) continue;
    src.ReleaseBefore(imageY(y));
    out.ReleaseBefore(imageY(y));
    uint8_t* dst = out[imageY(y)];
    const uint8_t* srow = src[imageY(y)];
    auto copy = [&](int32_t x) {
      const size_t o = 3 * static_cast<size_t>(imageX(x));
      if (Thresholding)
        std::memset(dst + o, 255, 3);
      else
        std::memcpy(dst + o, srow + o, 3);
    };
    for (int32_t x = 0; x < hx; ++x) copy(x);
    long double sum = 0, sumsq = 0;
    for (int32_t x = 0; x < wx; ++x) {
      sum += colSum[x];
      sumsq += colSq[x];
    }
    for (int32_t x = hx; x <= wp - 1 - hx; ++x) {
      const double mean = static_cast<double>(sum / n);
      double sd = std::sqrt(static_cast<double>(sumsq / n) - mean * mean + 1.0);
      if (sd > lim) sd = lim;
      const double gain = ad / (a * sd + dd + 0.00001);
      const double offset = (1 - b) * mean + bm;
      const size_t o = 3 * static_cast<size_t>(imageX(x));
      const uint8_t* p = srow + o;
      double hue, sat, l;
      KQRGBToHSL(TRGB{p[0], p[1], p[2]}, hue, sat, l);
      double nl = (l - mean) * gain + offset;
      nl = nl > 1 ? 1 : (nl > 0 ? nl : 0);  // an undefined value goes to 0
      if (Thresholding) {
        std::memset(dst + o, nl > 0.5 ? 255 : 0, 3);
      } else {
        const TRGB c = KQHSLToRGB(hue, sat, nl);
        dst[o] = c.b;
        dst[o + 1] = c.g;
        dst[o + 2] = c.r;
      }
      if (x < wp - 1 - hx) {
        sum += colSum[x - hx + wx] - colSum[x - hx];
        sumsq += colSq[x - hx + wx] - colSq[x - hx];
      }
    }
    for (int32_t x = wp - hx; x < wp; ++x) copy(x);
    for (int32_t x = 0; x < wp - 1; ++x) {
      const long double l0 = lightAt(x, y - hy), l1 = lightAt(x, y - hy + wy);
      colSum[x] += l1 - l0;
      colSq[x] += l1 * l1 - l0 * l0;
    }
  }
  src.Release();
  out.Release();
  Bitmap->AssignImageOrRaise(&result);
}

void KQRequireWallisFilter(int32_t Width, int32_t Height) {
  if (Width < 1 || Height < 1) return;
  // The result, every pixel's lightness, and two sums a padded column.
  const int64_t result = KQImageBytes(Width, Height, 24);
  const int64_t light = KQSteps(int64_t{Width} * Height, sizeof(double));
  const int64_t sums = KQSteps(int64_t{Width} + 2 * kPad, 2 * sizeof(long double));
  if (result < 0 || light < 0 || !KQRoomFor(result + light + sums)) KQRefuseRoom("WallisFilter");
}
