// Sobel edges, deinterlacing, motion blur and red-eye removal.

#include "proc/sobel_motion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <vector>

#include "base/numeric.h"
#include "convert/geometry_rows.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/progress.h"
#include "core/thread_pool.h"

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

// acc[j] += w x s[j] over n bytes, also built for AVX2 and picked at run
// time (the library is compiled for the baseline processor). No fused
// multiply-add in either, so each pixel's sum is the one a plain loop makes.
void AddWeightedPlain(double* acc, const uint8_t* s, double w, size_t n) {
  for (size_t j = 0; j < n; ++j) acc[j] += s[j] * w;
}
__attribute__((target("avx2"))) void AddWeightedAvx2(double* acc, const uint8_t* s, double w,
                                                     size_t n) {
  for (size_t j = 0; j < n; ++j) acc[j] += s[j] * w;
}
// Four weights in their order over n bytes: each sum is loaded and stored
// once for the four, and grows as four single passes would grow it.
inline void AddWeighted4Body(double* acc, const uint8_t* const* s, const double* w, size_t n) {
  const uint8_t *s0 = s[0], *s1 = s[1], *s2 = s[2], *s3 = s[3];
  const double w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3];
  for (size_t j = 0; j < n; ++j) {
    double a = acc[j];
    a += s0[j] * w0;
    a += s1[j] * w1;
    a += s2[j] * w2;
    a += s3[j] * w3;
    acc[j] = a;
  }
}
void AddWeighted4Plain(double* acc, const uint8_t* const* s, const double* w, size_t n) {
  AddWeighted4Body(acc, s, w, n);
}
__attribute__((target("avx2"))) void AddWeighted4Avx2(double* acc, const uint8_t* const* s,
                                                      const double* w, size_t n) {
  AddWeighted4Body(acc, s, w, n);
}
bool HasAvx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

// Blurs a kq8g or kq24RGB bitmap in place from a copy of its pixels, in
// bands of rows, each row in runs of columns that stay in the cache. Each
// weight goes over a whole run at once, in weight order, so every pixel's
// sums grow in the order a pixel-by-pixel loop would add them. Weights that
// are 0 (the Gaussian's tail far beyond three sigmas underflows) add
// nothing and are skipped. The tail beyond them adds less than 10^-10 of a
// level: a pixel's sum leaves it out, and adds it only when the pixel's
// byte could then differ, so the work follows how far the weights matter,
// not the radius.
void BlurPlane(TKQBitmap* b, const TMotionKernel& k, TKQProgressSteps* progress) {
  const int32_t w = b->Width(), h = b->Height();
  const int32_t ch = b->PixelFormat() == kq24RGB ? 3 : 1;
  const size_t rowBytes = static_cast<size_t>(w) * ch;
  const std::vector<uint8_t> src = ReadPixels(b, rowBytes);
  double wsum = 0;
  for (double v : k.w) wsum += v;
  const bool divide = !(std::fabs(wsum) <= 0.000001);

  // Per used weight: its row offset and, when the column offset rounds the
  // same way for every column, that offset; a fraction of one half rounds
  // to the even neighbour, which depends on the column, so those weights
  // take each column's own rounding.
  struct TTap {
    double w, ox, oy;
    int32_t dx;
    bool perColumn;
  };
  std::vector<TTap> taps;
  for (size_t i = 0; i < k.w.size(); ++i) {
    if (k.w[i] == 0) continue;
    const double frac = k.ox[i] - std::floor(k.ox[i]);
    const bool half = std::fabs(frac - 0.5) < 1e-5;
    const double dx = std::nearbyint(k.ox[i]);
    taps.push_back(
        {k.w[i], k.ox[i], k.oy[i], static_cast<int32_t>(std::clamp<double>(dx, -w, w)), half});
  }
  // The taps every pixel takes: all but a tail of weights (non-negative,
  // as a Gaussian's) that together stay below 10^-10 of a level.
  size_t kept = taps.size();
  double tail = 0;
  const bool positive =
      std::all_of(taps.begin(), taps.end(), [](const TTap& t) { return t.w > 0; });
  if (positive && divide && wsum > 0) {
    while (kept > 0 && (tail + taps[kept - 1].w) * 256 / wsum <= 1e-10) tail += taps[--kept].w;
  }
  // How far the whole sum may lie above the kept one: the tail's products
  // and the rounding of each addition (each adds a non-negative amount).
  const double above = 2 * (tail * 256 * (1 + 1e-9) +
                            static_cast<double>(taps.size() - kept) * std::ldexp(256.0, -52)) +
                       std::ldexp(1.0, -60);
  const auto byteOf = [&](double sum) {
    // The weights sum to one only up to rounding: without the nudge a
    // flat area of v would often come out as v - 1.
    const double v = (divide ? sum / wsum : sum) + 1e-7;
    return static_cast<uint8_t>(KQClampByte(TruncInt(v)));
  };

  TKQRowTable rows(b);
  if (!rows.Complete()) return;
  const int32_t threads = b->Location() == kqFile ? 1 : KQThreadsForImage(w, h);
  const auto addWeighted = HasAvx2() ? AddWeightedAvx2 : AddWeightedPlain;
  std::function<void(int32_t)> rowDone;
  if (progress && progress->Assigned())
    // A single row has nothing to divide by: it is all the work.
    rowDone = [&](int32_t y) {
      progress->Value(h > 1 ? static_cast<double>(y) / (h - 1) * 100 : 100);
    };
  // The sample of tap t for column x of row y.
  const auto sample = [&](const TTap& t, int32_t y, int32_t x) {
    const auto sy = static_cast<int32_t>(std::clamp<double>(std::nearbyint(y + t.oy), 0, h - 1));
    const int32_t sx =
        t.perColumn ? static_cast<int32_t>(std::clamp<double>(std::nearbyint(x + t.ox), 0, w - 1))
                    : std::clamp(x + t.dx, 0, w - 1);
    return src.data() + rowBytes * static_cast<size_t>(sy) + static_cast<size_t>(sx) * ch;
  };
  // The source row of tap t for output row y.
  const auto SourceRow = [&](const TTap& t, int32_t y) {
    const auto sy = static_cast<int32_t>(std::clamp<double>(std::nearbyint(y + t.oy), 0, h - 1));
    return src.data() + rowBytes * static_cast<size_t>(sy);
  };
  const auto addWeighted4 = HasAvx2() ? AddWeighted4Avx2 : AddWeighted4Plain;
  constexpr int32_t kRun = 256;
  KQRunRowBandsInOrder(
      h, threads, threads,
      [&](const TKQRowBand& band, const TKQRowFinished& rowFinished) {
        std::vector<double> accBuf(static_cast<size_t>(kRun) * ch);
        for (int32_t y = band.First; y < band.End; ++y) {
          uint8_t* out = rows[y];
          for (int32_t x0 = 0; x0 < w; x0 += kRun) {
            const int32_t x1 = std::min(w, x0 + kRun);
            // acc[(x - x0) x ch + c]: column x, channel c.
            double* acc = accBuf.data();
            std::fill(accBuf.begin(), accBuf.end(), 0.0);
            // One weight over the columns from .. to - 1 of the run.
            const auto addTap = [&](const TTap& t, int32_t from, int32_t to) {
              if (from >= to) return;
              const uint8_t* s = SourceRow(t, y);
              if (t.perColumn) {
                for (int32_t x = from; x < to; ++x) {
                  const auto sx =
                      static_cast<int32_t>(std::clamp<double>(std::nearbyint(x + t.ox), 0, w - 1));
                  for (int32_t c = 0; c < ch; ++c)
                    acc[static_cast<size_t>(x - x0) * ch + c] +=
                        s[static_cast<size_t>(sx) * ch + c] * t.w;
                }
                return;
              }
              // Columns whose sample lies inside the row read it in one run; the
              // others read the end pixel they clamp to.
              const int32_t inFirst = std::clamp(-t.dx, from, to),
                            inEnd = std::clamp(w - t.dx, from, to);
              for (int32_t x = from; x < inFirst; ++x)
                for (int32_t c = 0; c < ch; ++c)
                  acc[static_cast<size_t>(x - x0) * ch + c] += s[c] * t.w;
              if (inEnd > inFirst)
                addWeighted(acc + static_cast<size_t>(inFirst - x0) * ch,
                            s + static_cast<size_t>(inFirst + t.dx) * ch, t.w,
                            static_cast<size_t>(inEnd - inFirst) * ch);
              const uint8_t* last = s + static_cast<size_t>(w - 1) * ch;
              for (int32_t x = std::max(inEnd, inFirst); x < to; ++x)
                for (int32_t c = 0; c < ch; ++c)
                  acc[static_cast<size_t>(x - x0) * ch + c] += last[c] * t.w;
            };
            size_t ti = 0;
            while (ti < kept) {
              // Four weights whose samples lie inside the row for the same
              // columns go together there; every column still takes the
              // weights in their order.
              if (ti + 4 <= kept && !taps[ti].perColumn && !taps[ti + 1].perColumn &&
                  !taps[ti + 2].perColumn && !taps[ti + 3].perColumn) {
                int32_t lo = x0, hi = x1;
                const uint8_t* from[4];
                double wt[4];
                for (int k = 0; k < 4; ++k) {
                  const TTap& t = taps[ti + static_cast<size_t>(k)];
                  lo = std::max(lo, -t.dx);
                  hi = std::min(hi, w - t.dx);
                  wt[k] = t.w;
                }
                if (hi - lo >= 16) {
                  for (int k = 0; k < 4; ++k) addTap(taps[ti + static_cast<size_t>(k)], x0, lo);
                  for (int k = 0; k < 4; ++k) addTap(taps[ti + static_cast<size_t>(k)], hi, x1);
                  for (int k = 0; k < 4; ++k) {
                    const TTap& t = taps[ti + static_cast<size_t>(k)];
                    from[k] = SourceRow(t, y) + static_cast<size_t>(lo + t.dx) * ch;
                  }
                  addWeighted4(acc + static_cast<size_t>(lo - x0) * ch, from, wt,
                               static_cast<size_t>(hi - lo) * ch);
                  ti += 4;
                  continue;
                }
              }
              addTap(taps[ti], x0, x1);
              ++ti;
            }
            for (int32_t x = x0; x < x1; ++x) {
              for (int32_t c = 0; c < ch; ++c) {
                double& a = acc[static_cast<size_t>(x - x0) * ch + c];
                uint8_t v = byteOf(a);
                if (kept < taps.size() && byteOf(a + above) != v) {
                  // The tail could change this byte: it is added as the
                  // plain loop adds it.
                  for (size_t ti = kept; ti < taps.size(); ++ti)
                    a += sample(taps[ti], y, x)[c] * taps[ti].w;
                  v = byteOf(a);
                }
                out[static_cast<size_t>(x) * ch + c] = v;
              }
            }
          }
          rowFinished();
        }
      },
      rowDone);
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
