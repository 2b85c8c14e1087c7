// Sobel edges, deinterlacing, motion blur and red-eye removal.

#include "proc/sobel_motion.h"

#include "base/intrinsics.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <vector>

#include "base/numeric.h"
#include "convert/geometry_rows.h"
#include "core/bitmap_beside.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/progress.h"
#include "core/resource_limits.h"
#include "core/thread_pool.h"
#include "platform/system.h"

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
  if (grey.PixelFormat() != kq8g || grey.Width() != w || grey.Height() != h) KQRaiseOutOfMemory();
  const std::vector<uint8_t> g = ReadPixels(&grey, static_cast<size_t>(w));
  const bool framework = Bitmap->Location() == kqTBitmap;
  // The result is made beside the picture and taken over whole: a picture
  // reallocated in place would be gone when the new one cannot be had.
  TKQBitmap out;
  if (!KQAllocateBeside(out, *Bitmap, w, h, framework ? kq24RGB : kq8g)) KQRaiseOutOfMemory();
  out.Fill(0);
  const auto at = [&](int32_t x, int32_t y) -> int32_t {
    return g[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
  };
  TKQProgressSteps progress(Sender, OnProgress, kqprEveryStep);
  for (int32_t y = 1; y < h - 1; ++y) {
    auto* d = static_cast<uint8_t*>(out.GetRow(y));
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
    out.FreeRow(y);
    progress.Value(static_cast<double>(y) / h * 100);
  }
  Bitmap->TakeImage(&out);
  // As a new image, it has no alpha channel.
  Bitmap->RemoveAlphaChannel();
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
// The plain loops are never inlined into the AVX-512 ones, whose compiler
// target could fuse their products and sums.
[[gnu::noinline]] void AddWeightedPlain(double* acc, const uint8_t* s, double w, size_t n) {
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
[[gnu::noinline]] void AddWeighted4Plain(double* acc, const uint8_t* const* s, const double* w,
                                         size_t n) {
  AddWeighted4Body(acc, s, w, n);
}
__attribute__((target("avx2"))) void AddWeighted4Avx2(double* acc, const uint8_t* const* s,
                                                      const double* w, size_t n) {
  AddWeighted4Body(acc, s, w, n);
}

// The same sums eight at a time where the processor has AVX-512; the
// columns past the last eight go through the plain loop. Each product is
// rounded before its sum, as in the plain loop: the empty asm keeps the
// compiler from fusing them (a fused multiply-add rounds once).
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) inline __m512d Product8(
    const uint8_t* s, __m512d w) {
  __m512d p = _mm512_mul_pd(_mm512_cvtepi32_pd(_mm256_cvtepu8_epi32(
                                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)))),
                            w);
  asm("" : "+v"(p));
  return p;
}
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) void AddWeightedAvx512(
    double* acc, const uint8_t* s, double w, size_t n) {
  const __m512d wv = _mm512_set1_pd(w);
  size_t j = 0;
  for (; j + 8 <= n; j += 8)
    _mm512_storeu_pd(acc + j, _mm512_add_pd(_mm512_loadu_pd(acc + j), Product8(s + j, wv)));
  AddWeightedPlain(acc + j, s + j, w, n - j);
}
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) void AddWeighted4Avx512(
    double* acc, const uint8_t* const* s, const double* w, size_t n) {
  const uint8_t *s0 = s[0], *s1 = s[1], *s2 = s[2], *s3 = s[3];
  const __m512d w0 = _mm512_set1_pd(w[0]), w1 = _mm512_set1_pd(w[1]), w2 = _mm512_set1_pd(w[2]),
                w3 = _mm512_set1_pd(w[3]);
  size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    __m512d a = _mm512_loadu_pd(acc + j);
    a = _mm512_add_pd(a, Product8(s0 + j, w0));
    a = _mm512_add_pd(a, Product8(s1 + j, w1));
    a = _mm512_add_pd(a, Product8(s2 + j, w2));
    a = _mm512_add_pd(a, Product8(s3 + j, w3));
    _mm512_storeu_pd(acc + j, a);
  }
  const uint8_t* rest[4] = {s0 + j, s1 + j, s2 + j, s3 + j};
  AddWeighted4Plain(acc + j, rest, w, n - j);
}

// The weights BlurPlane uses for a picture w pixels wide. Per used weight:
// its row offset and, when the column offset rounds the same way for every
// column, that offset; a fraction of one half rounds to the even
// neighbour, which depends on the column, so those weights take each
// column's own rounding. Weights that are 0 (the Gaussian's tail far beyond
// three sigmas underflows) add nothing and are left out. The tail beyond
// the kept weights adds less than 10^-10 of a level: a pixel's sum leaves
// it out, and adds it only when the pixel's byte could then differ, so the
// work follows how far the weights matter, not the radius.
struct TTap {
  double w, ox, oy;
  int32_t dx;
  bool perColumn;
};
struct TMotionTaps {
  std::vector<TTap> taps;
  size_t kept = 0;
  double wsum = 0, above = 0;
  bool divide = false;
  // Columns of copies of the first and last pixel each source row gets
  // before and after it, so that every kept weight with one column offset
  // reads inside its row.
  int32_t padLeft = 0, padRight = 0;
};

TMotionTaps MotionTaps(const TMotionKernel& k, int32_t w) {
  TMotionTaps m;
  for (double v : k.w) m.wsum += v;
  m.divide = !(std::fabs(m.wsum) <= 0.000001);
  for (size_t i = 0; i < k.w.size(); ++i) {
    if (k.w[i] == 0) continue;
    const double frac = k.ox[i] - std::floor(k.ox[i]);
    const bool half = std::fabs(frac - 0.5) < 1e-5;
    const double dx = std::nearbyint(k.ox[i]);
    m.taps.push_back(
        {k.w[i], k.ox[i], k.oy[i], static_cast<int32_t>(std::clamp<double>(dx, -w, w)), half});
  }
  // The taps every pixel takes: all but a tail of weights (non-negative,
  // as a Gaussian's) that together stay below 10^-10 of a level.
  m.kept = m.taps.size();
  double tail = 0;
  const bool positive =
      std::all_of(m.taps.begin(), m.taps.end(), [](const TTap& t) { return t.w > 0; });
  if (positive && m.divide && m.wsum > 0) {
    while (m.kept > 0 && (tail + m.taps[m.kept - 1].w) * 256 / m.wsum <= 1e-10)
      tail += m.taps[--m.kept].w;
  }
  // How far the whole sum may lie above the kept one: the tail's products
  // and the rounding of each addition (each adds a non-negative amount).
  m.above = 2 * (tail * 256 * (1 + 1e-9) +
                 static_cast<double>(m.taps.size() - m.kept) * std::ldexp(256.0, -52)) +
            std::ldexp(1.0, -60);
  for (size_t i = 0; i < m.kept; ++i) {
    if (m.taps[i].perColumn) continue;
    m.padLeft = std::max(m.padLeft, -m.taps[i].dx);
    m.padRight = std::max(m.padRight, m.taps[i].dx);
  }
  return m;
}

// Blurs a kq8g or kq24RGB bitmap in place from a copy of its pixels (each
// row padded with copies of its end pixels), in bands of rows, each row in
// runs of columns that stay in the cache. Each weight goes over a whole run
// at once, in weight order, so every pixel's sums grow in the order a
// pixel-by-pixel loop would add them.
void BlurPlane(TKQBitmap* b, const TMotionKernel& k, TKQProgressSteps* progress) {
  const int32_t w = b->Width(), h = b->Height();
  const int32_t ch = b->PixelFormat() == kq24RGB ? 3 : 1;
  const TMotionTaps m = MotionTaps(k, w);
  const std::vector<TTap>& taps = m.taps;
  const size_t kept = m.kept;
  const double wsum = m.wsum, above = m.above;
  const bool divide = m.divide;
  const size_t rowBytes = static_cast<size_t>(w) * ch;
  const size_t stride = static_cast<size_t>(int64_t{w} + m.padLeft + m.padRight) * ch;
  const size_t lead = static_cast<size_t>(m.padLeft) * ch;
  std::vector<uint8_t> src(stride * static_cast<size_t>(h));
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* d = src.data() + stride * static_cast<size_t>(y);
    const auto* s = static_cast<const uint8_t*>(b->GetRow(y));
    // A row missing from the copy would blur as black.
    if (!s) KQRaiseOutOfMemory();
    std::memcpy(d + lead, s, rowBytes);
    for (int32_t x = 0; x < m.padLeft; ++x) std::memcpy(d + static_cast<size_t>(x) * ch, s, ch);
    for (int32_t x = 0; x < m.padRight; ++x)
      std::memcpy(d + lead + rowBytes + static_cast<size_t>(x) * ch, s + rowBytes - ch, ch);
    b->FreeRow(y);
  }
  const auto byteOf = [&](double sum) {
    // The weights sum to one only up to rounding: without the nudge a
    // flat area of v would often come out as v - 1.
    const double v = (divide ? sum / wsum : sum) + 1e-7;
    // Inside the byte range the conversion truncates as TruncInt does,
    // without its library call.
    if (v >= 0 && v < 256) return static_cast<uint8_t>(static_cast<int32_t>(v));
    return static_cast<uint8_t>(KQClampByte(TruncInt(v)));
  };

  // Written from the copy: a file-held picture lends the block of rows
  // being written, one band on this thread.
  TKQRowTable rows(b, TKQRowUse::kSweep);
  if (!rows.Complete()) KQRaiseOutOfMemory();
  const int32_t threads = b->Location() == kqFile ? 1 : KQThreadsForImage(w, h);
  const auto addWeighted = KQProcessorRuns(kqvcAVX512) ? AddWeightedAvx512
                           : KQProcessorRuns(kqvcAVX2) ? AddWeightedAvx2
                                                       : AddWeightedPlain;
  const auto addWeighted4 = KQProcessorRuns(kqvcAVX512) ? AddWeighted4Avx512
                            : KQProcessorRuns(kqvcAVX2) ? AddWeighted4Avx2
                                                        : AddWeighted4Plain;
  std::function<void(int32_t)> rowDone;
  const bool reports = progress && progress->Assigned();
  if (reports || threads == 1)
    rowDone = [&](int32_t y) {
      rows.ReleaseBefore(y + 1);
      // A single row has nothing to divide by: it is all the work.
      if (reports) progress->Value(h > 1 ? static_cast<double>(y) / (h - 1) * 100 : 100);
    };
  // Column 0 of the source row of tap t for output row y.
  const auto SourceRow = [&](const TTap& t, int32_t y) {
    const auto sy = static_cast<int32_t>(std::clamp<double>(std::nearbyint(y + t.oy), 0, h - 1));
    return src.data() + stride * static_cast<size_t>(sy) + lead;
  };
  // The sample of tap t for column x of row y.
  const auto sample = [&](const TTap& t, int32_t y, int32_t x) {
    const int32_t sx =
        t.perColumn ? static_cast<int32_t>(std::clamp<double>(std::nearbyint(x + t.ox), 0, w - 1))
                    : std::clamp(x + t.dx, 0, w - 1);
    return SourceRow(t, y) + static_cast<size_t>(sx) * ch;
  };
  constexpr int32_t kRun = 256, kBlockRows = 32;
  // The sums of every band, had before any band writes: a band that could
  // not get them once others had written would leave the picture part done.
  std::vector<std::vector<double>> sums(static_cast<size_t>(std::clamp(threads, 1, h)));
  for (std::vector<double>& v : sums) v.resize(static_cast<size_t>(kRun) * ch);
  KQRunRowBandsInOrder(
      h, threads, threads,
      [&](const TKQRowBand& band, const TKQRowFinished& rowFinished) {
        double* acc = sums[static_cast<size_t>(band.Index)].data();
        // One weight over the columns x0 .. x1 - 1 of row y:
        // acc[(x - x0) x ch + c] for column x, channel c.
        const auto addTap = [&](const TTap& t, int32_t y, int32_t x0, int32_t x1) {
          const uint8_t* s = SourceRow(t, y);
          if (!t.perColumn) {
            addWeighted(acc, s + static_cast<ptrdiff_t>(x0 + t.dx) * ch, t.w,
                        static_cast<size_t>(x1 - x0) * ch);
            return;
          }
          for (int32_t x = x0; x < x1; ++x) {
            const auto sx =
                static_cast<int32_t>(std::clamp<double>(std::nearbyint(x + t.ox), 0, w - 1));
            for (int32_t c = 0; c < ch; ++c)
              acc[static_cast<size_t>(x - x0) * ch + c] +=
                  s[static_cast<size_t>(sx) * ch + c] * t.w;
          }
        };
        // A block of rows goes run by run: the source rows a run reads for
        // one row are nearly all read again for the next, while still in
        // the cache.
        for (int32_t yb = band.First; yb < band.End; yb += kBlockRows) {
          const int32_t ye = std::min(band.End, yb + kBlockRows);
          for (int32_t x0 = 0; x0 < w; x0 += kRun)
            for (int32_t y = yb; y < ye; ++y) {
              const int32_t x1 = std::min(w, x0 + kRun);
              std::fill(acc, acc + static_cast<size_t>(kRun) * ch, 0.0);
              size_t ti = 0;
              while (ti < kept) {
                // Four weights read in one pass; every column still takes
                // the weights in their order.
                if (ti + 4 <= kept && !taps[ti].perColumn && !taps[ti + 1].perColumn &&
                    !taps[ti + 2].perColumn && !taps[ti + 3].perColumn) {
                  const uint8_t* from[4];
                  double wt[4];
                  for (int q = 0; q < 4; ++q) {
                    const TTap& t = taps[ti + static_cast<size_t>(q)];
                    from[q] = SourceRow(t, y) + static_cast<ptrdiff_t>(x0 + t.dx) * ch;
                    wt[q] = t.w;
                  }
                  addWeighted4(acc, from, wt, static_cast<size_t>(x1 - x0) * ch);
                  ti += 4;
                  continue;
                }
                addTap(taps[ti], y, x0, x1);
                ++ti;
              }
              uint8_t* out = rows[y];
              for (int32_t x = x0; x < x1; ++x) {
                for (int32_t c = 0; c < ch; ++c) {
                  double& a = acc[static_cast<size_t>(x - x0) * ch + c];
                  uint8_t v = byteOf(a);
                  if (kept < taps.size() && byteOf(a + above) != v) {
                    // The tail could change this byte: it is added as the
                    // plain loop adds it.
                    for (size_t tj = kept; tj < taps.size(); ++tj)
                      a += sample(taps[tj], y, x)[c] * taps[tj].w;
                    v = byteOf(a);
                  }
                  out[static_cast<size_t>(x) * ch + c] = v;
                }
              }
            }
          for (int32_t y = yb; y < ye; ++y) rowFinished();
        }
      },
      rowDone);
}

}  // namespace

int64_t KQMotionBlurBytes(int32_t Width, int32_t Height, TKQPixelFormat PixelFormat, int32_t radius,
                          int32_t sigma, double angle) {
  if (sigma < 1 || !std::isfinite(angle) || radius > 32767 || Width < 1 || Height < 1) return 0;
  if (PixelFormat != kq8g && PixelFormat != kq24RGB) return 0;
  const TMotionTaps m = MotionTaps(MotionKernel(radius, sigma, angle), Width);
  // The padded copy of the picture (its alpha channel's comes after it).
  return KQSteps(int64_t{Width} + m.padLeft + m.padRight, Height, PixelFormat == kq24RGB ? 3 : 1);
}

int64_t KQMotionBlurSteps(int32_t Width, int32_t Height, TKQPixelFormat PixelFormat, bool Alpha,
                          int32_t radius, int32_t sigma, double angle) {
  if (sigma < 1 || !std::isfinite(angle) || radius > 32767 || Width < 1 || Height < 1) return 0;
  if (PixelFormat != kq8g && PixelFormat != kq24RGB) return 0;
  // Every pixel of every plane takes each kept weight (the taps BlurPlane
  // uses); the copy in and the write out are a step more. A tap is a
  // multiply-add over a run of the row in vector lanes: measured, four taps
  // of a pixel take about a nanosecond, the step the budget counts.
  const TMotionTaps m = MotionTaps(MotionKernel(radius, sigma, angle), Width);
  const int64_t planes = (PixelFormat == kq24RGB ? 3 : 1) + (Alpha ? 1 : 0);
  const int64_t perPixel = (static_cast<int64_t>(m.kept) + 3) / 4 + 1;
  return KQSteps(perPixel, KQSteps(Width, Height), planes);
}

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
