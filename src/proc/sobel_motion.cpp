// Sobel edges, deinterlacing, motion blur and red-eye removal.

#include "proc/sobel_motion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "base/numeric.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/progress.h"

namespace {

// The pixel bytes of a bitmap, top row first, without row padding.
std::vector<uint8_t> ReadPixels(TKQBitmap* b, size_t rowBytes) {
  const int32_t h = b->Height();
  std::vector<uint8_t> out(rowBytes * static_cast<size_t>(h));
  for (int32_t y = 0; y < h; ++y) {
    const auto* s = static_cast<const uint8_t*>(b->GetRow(y));
    if (s) std::memcpy(out.data() + rowBytes * static_cast<size_t>(y), s, rowBytes);
    b->FreeRow(y);
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- Sobel

void KQApplyEdgeDetectSobel(TKQBitmap* Bitmap, TObject* Sender,
                            const TKQProgressEvent& OnProgress) {
  if (!Bitmap || Bitmap->Width() <= 0 || Bitmap->Height() <= 0) return;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  TKQBitmap grey(Bitmap);
  grey.SetPixelFormat(kq8g);
  if (grey.PixelFormat() != kq8g) return;
  const std::vector<uint8_t> g = ReadPixels(&grey, static_cast<size_t>(w));
  const bool framework = Bitmap->Location() == kqTBitmap;
  if (!Bitmap->Allocate(w, h, framework ? kq24RGB : kq8g)) return;
  Bitmap->Fill(0);
  const auto at = [&](int32_t x, int32_t y) -> int32_t {
    return g[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
  };
  TKQProgressSteps progress(Sender, OnProgress, kqprEveryStep);
  for (int32_t y = 1; y < h - 1; ++y) {
    auto* d = static_cast<uint8_t*>(Bitmap->GetRow(y));
    if (d) {
      for (int32_t x = 1; x < w - 1; ++x) {
        const int32_t gx = (at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1)) -
                           (at(x - 1, y - 1) + 2 * at(x - 1, y) + at(x - 1, y + 1));
        const int32_t gy = (at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1)) -
                           (at(x - 1, y - 1) + 2 * at(x, y - 1) + at(x + 1, y - 1));
        const auto v = static_cast<uint8_t>(
            std::min(TruncInt(std::sqrt(double(gx) * gx + double(gy) * gy) / 4), 255));
        if (framework)
          d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = v;
        else
          d[x] = v;
      }
    }
    Bitmap->FreeRow(y);
    progress.Value(static_cast<double>(y) / h * 100);
  }
}

// ---------------------------------------------------------------- deinterlacing

void KQDeinterlaceDiscard(TKQBitmap* Bitmap) {
  if (!Bitmap) return;
  const size_t len = static_cast<size_t>(Bitmap->RowLen());
  for (int32_t r = Bitmap->Height() - 1; r >= 1; r -= 2) {
    const auto* s = static_cast<const uint8_t*>(Bitmap->GetRow(r));
    auto* d = static_cast<uint8_t*>(Bitmap->GetRow(r - 1));
    if (s && d) std::memmove(d, s, len);
    Bitmap->FreeRow(r - 1);
    Bitmap->FreeRow(r);
  }
}

double KQInterlaceMeasure(TKQBitmap* Bitmap) {
  if (!Bitmap || Bitmap->PixelFormat() != kq24RGB) return 0;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  if (w <= 0 || h <= 0) return 0;
  double sum = 0;
  for (int32_t r = 0; r < h - 2; r += 2) {
    const auto* a = static_cast<const TRGB*>(Bitmap->GetRow(r));
    const auto* b = static_cast<const TRGB*>(Bitmap->GetRow(r + 1));
    if (a && b)
      for (int32_t x = 0; x < w; ++x) sum += std::abs(KQRGBToGray(a[x]) - KQRGBToGray(b[x]));
    Bitmap->FreeRow(r + 1);
    Bitmap->FreeRow(r);
  }
  return sum / (static_cast<double>(w) * h);
}

// ---------------------------------------------------------------- motion blur

namespace {

struct TMotionKernel {
  std::vector<double> w, ox, oy;
};

TMotionKernel MotionKernel(int32_t radius, int32_t sigma, double angle) {
  const int32_t count = std::max(2 * radius + 1, 3);
  TMotionKernel k;
  k.w.assign(static_cast<size_t>(count), 0.0);
  const double s = sigma;
  for (int64_t h = 0; h < 3 * int64_t{count}; ++h)
    k.w[static_cast<size_t>(h / 3)] +=
        std::exp(-double(h) * double(h) / (18 * s * s)) / (std::sqrt(2 * std::numbers::pi) * s);
  double total = 0;
  for (double v : k.w) total += v;
  for (double& v : k.w) v /= total;
  const double a = angle * std::numbers::pi / 180;
  const double sy = std::nearbyint(std::sin(a) * count), sx = std::nearbyint(std::cos(a) * count);
  const double len = std::sqrt(sx * sx + sy * sy);
  for (int32_t i = 0; i < count; ++i) {
    k.ox.push_back(i * sx / len);
    k.oy.push_back(i * sy / len);
  }
  return k;
}

// Blurs a kq8g or kq24RGB bitmap in place from a copy of its pixels.
void BlurPlane(TKQBitmap* b, const TMotionKernel& k, TKQProgressSteps* progress) {
  const int32_t w = b->Width(), h = b->Height();
  const int32_t ch = b->PixelFormat() == kq24RGB ? 3 : 1;
  const size_t rowBytes = static_cast<size_t>(w) * ch;
  const std::vector<uint8_t> src = ReadPixels(b, rowBytes);
  const size_t n = k.w.size();
  std::vector<uint8_t> out(rowBytes);
  std::vector<const uint8_t*> at(n);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      double sum[3] = {0, 0, 0}, wsum = 0;
      for (size_t i = 0; i < n; ++i) {
        const auto sxp =
            static_cast<int32_t>(std::clamp<double>(std::nearbyint(x + k.ox[i]), 0, w - 1));
        const auto syp =
            static_cast<int32_t>(std::clamp<double>(std::nearbyint(y + k.oy[i]), 0, h - 1));
        const uint8_t* p =
            src.data() + rowBytes * static_cast<size_t>(syp) + static_cast<size_t>(sxp) * ch;
        for (int32_t c = 0; c < ch; ++c) sum[c] += p[c] * k.w[i];
        wsum += k.w[i];
      }
      for (int32_t c = 0; c < ch; ++c) {
        // The weights sum to one only up to rounding: without the nudge a
        // flat area of v would often come out as v - 1.
        const double v = (std::fabs(wsum) <= 0.000001 ? sum[c] : sum[c] / wsum) + 1e-7;
        out[static_cast<size_t>(x) * ch + c] = static_cast<uint8_t>(KQClampByte(TruncInt(v)));
      }
    }
    if (auto* d = static_cast<uint8_t*>(b->GetRow(y))) std::memcpy(d, out.data(), rowBytes);
    b->FreeRow(y);
    // A single row has nothing to divide by: it is all the work.
    if (progress) progress->Value(h > 1 ? static_cast<double>(y) / (h - 1) * 100 : 100);
  }
}

}  // namespace

void KQApplyMotionBlur(TKQBitmap* Bitmap, int32_t radius, int32_t sigma, TObject* Sender,
                       const TKQProgressEvent& OnProgress, double angle) {
  if (!Bitmap || sigma < 1 || !std::isfinite(angle) || radius > 32767) return;
  if (Bitmap->PixelFormat() != kq8g && Bitmap->PixelFormat() != kq24RGB) return;
  if (Bitmap->Width() <= 0 || Bitmap->Height() <= 0) return;
  const TMotionKernel k = MotionKernel(radius, sigma, angle);
  TKQProgressSteps progress(Sender, OnProgress, kqprEveryStep);
  BlurPlane(Bitmap, k, &progress);
  if (TKQBitmap* alpha = Bitmap->AlphaChannelOpt()) BlurPlane(alpha, k, nullptr);
}

// ---------------------------------------------------------------- red eyes

void KQApplyRemoveRedEyes(TKQBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                          const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (!Bitmap || Bitmap->PixelFormat() != kq24RGB) return;
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, Bitmap->Width());
  y2 = std::min(y2, Bitmap->Height());
  TKQProgressSteps progress(Sender, OnProgress, kqprEveryStep);
  progress.SetPer1(100.0 / ((y2 - y1) + 0.5));
  for (int32_t y = y1; y < y2; ++y) {
    if (auto* row = static_cast<TRGB*>(Bitmap->GetRow(y))) {
      for (int32_t x = x1; x < x2; ++x) {
        TRGB& p = row[x];
        const double s = std::max(p.g + p.b, 1);
        const double q = p.g > 1 ? double(p.b) / p.g : double(p.b);
        const double f = std::clamp(std::sqrt(q), 0.5, 1.5);
        const double redness = p.r / s * f;
        if (redness <= 0.7) continue;
        double m = std::max(1.775 - (redness * 0.75 + 0.25), 0.0);
        m *= m;
        p.r = static_cast<uint8_t>(KQClampByte(RoundInt(p.r * m)));
        p.b = static_cast<uint8_t>(KQClampByte(RoundInt(p.b * (1 - (1 - m) / 2))));
        p.g = static_cast<uint8_t>(KQClampByte(RoundInt(p.g * (1 - (1 - m) / 4))));
      }
    }
    Bitmap->FreeRow(y);
    progress.Step(y - y1 + 1);
  }
}
