// Sobel edges, deinterlacing, motion blur and red-eye removal.

#include "proc/sobel_motion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "base/numeric.h"
#include "convert/geometry_rows.h"
#include "core/bitmap.h"
#include "core/bitmap_beside.h"
#include "core/color_helpers.h"
#include "core/progress.h"
#include "core/resource_limits.h"
#include "core/thread_pool.h"
#include "platform/bound_library.h"
#include "platform/system.h"
#include "proc/fourier.h"
#include "proc/sobel_motion_kernels.h"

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
  double sx = 0, sy = 0;  // the line's direction, whole numbers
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
  k.sx = sx;
  k.sy = sy;
  return k;
}

}  // namespace

// The plain builds of the weighted sums, whose AVX2 and AVX-512 builds are
// picked at run time (the library is compiled for the baseline processor).
// They stay out of line: the AVX-512 build finishes its rows with them, and
// inlined there the compiler could fuse their products and sums.
namespace kq_sobel_motion {
[[gnu::noinline]] void AddWeightedPlain(double* acc, const uint8_t* s, double w, size_t n) {
  AddWeightedBody(acc, s, w, n);
}
[[gnu::noinline]] void AddWeighted4Plain(double* acc, const uint8_t* const* s, const double* w,
                                         size_t n) {
  AddWeighted4Body(acc, s, w, n);
}
}  // namespace kq_sobel_motion

namespace {

// The weights BlurPlane uses for a picture w pixels wide. Per used weight:
// its row and column offsets, rounded, and whether they round the same way
// for every pixel; a fraction of one half rounds to the even neighbour,
// which depends on the column (or row), so those weights take each pixel's
// own rounding. Weights that are 0 (the Gaussian's tail far beyond three
// sigmas underflows) add nothing and are left out. The tail beyond the kept
// weights adds less than 10^-10 of a level: a pixel's sum by weights leaves
// it out, and adds it only when the pixel's byte could then differ, so that
// work follows how far the weights matter, not the radius.
struct TTap {
  double w, ox, oy;
  int32_t dx;      // within -w .. w, which reads what the offset reads
  int64_t cx, cy;  // the rounded offsets themselves
  bool perColumn, perRow;
};
struct TMotionTaps {
  std::vector<TTap> taps;
  size_t kept = 0;
  size_t count = 0;  // weights, 0 ones too
  double wsum = 0, above = 0;
  bool divide = false;
  // Columns of copies of the first and last pixel each source row gets
  // before and after it, so that every kept weight with one column offset
  // reads inside its row.
  int32_t padLeft = 0, padRight = 0;
};

// Whether v + a whole number rounds the same way whatever the whole number
// (below 2^31): v lies clear of a half.
bool ClearOfHalf(double v) {
  return std::fabs(v - std::floor(v) - 0.5) >= 1e-5;
}

TMotionTaps MotionTaps(const TMotionKernel& k, int32_t w) {
  TMotionTaps m;
  m.count = k.w.size();
  for (double v : k.w) m.wsum += v;
  m.divide = !(std::fabs(m.wsum) <= 0.000001);
  for (size_t i = 0; i < k.w.size(); ++i) {
    if (k.w[i] == 0) continue;
    const double dx = std::nearbyint(k.ox[i]), dy = std::nearbyint(k.oy[i]);
    m.taps.push_back({k.w[i], k.ox[i], k.oy[i], static_cast<int32_t>(std::clamp<double>(dx, -w, w)),
                      static_cast<int64_t>(dx), static_cast<int64_t>(dy), !ClearOfHalf(k.ox[i]),
                      !ClearOfHalf(k.oy[i])});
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

// A copy of a plane's pixels, each row padded with PadLeft and PadRight
// copies of its end pixels, which the blur reads while it writes the plane.
struct TMotionSource {
  int32_t w = 0, h = 0, ch = 1;
  size_t stride = 0, lead = 0;
  // Every byte is written by the copy: not cleared first.
  std::unique_ptr<uint8_t[]> px;

  TMotionSource(TKQBitmap* b, int32_t PadLeft, int32_t PadRight)
      : w(b->Width()), h(b->Height()), ch(b->PixelFormat() == kq24RGB ? 3 : 1) {
    const size_t rowBytes = static_cast<size_t>(w) * ch;
    stride = static_cast<size_t>(int64_t{w} + PadLeft + PadRight) * ch;
    lead = static_cast<size_t>(PadLeft) * ch;
    px = std::make_unique_for_overwrite<uint8_t[]>(stride * static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* d = px.get() + stride * static_cast<size_t>(y);
      const auto* s = static_cast<const uint8_t*>(b->GetRow(y));
      // A row missing from the copy would blur as black.
      if (!s) KQRaiseOutOfMemory();
      std::memcpy(d + lead, s, rowBytes);
      for (int32_t x = 0; x < PadLeft; ++x) std::memcpy(d + static_cast<size_t>(x) * ch, s, ch);
      for (int32_t x = 0; x < PadRight; ++x)
        std::memcpy(d + lead + rowBytes + static_cast<size_t>(x) * ch, s + rowBytes - ch, ch);
      b->FreeRow(y);
    }
  }
  // Column 0 of row y.
  const uint8_t* Row(int32_t y) const { return px.get() + stride * static_cast<size_t>(y) + lead; }
  // Column 0 of the source row of tap t for output row y.
  const uint8_t* SourceRow(const TTap& t, int32_t y) const {
    return Row(static_cast<int32_t>(std::clamp<double>(std::nearbyint(y + t.oy), 0, h - 1)));
  }
  // The sample of tap t for column x of row y, as the point-by-point sum
  // reads it.
  const uint8_t* Sample(const TTap& t, int32_t y, int32_t x) const {
    const int32_t sx =
        t.perColumn ? static_cast<int32_t>(std::clamp<double>(std::nearbyint(x + t.ox), 0, w - 1))
                    : std::clamp(x + t.dx, 0, w - 1);
    return SourceRow(t, y) + static_cast<size_t>(sx) * ch;
  }
};

// The byte of a pixel whose weighted sum is sum.
inline uint8_t MotionByte(const TMotionTaps& m, double sum) {
  // The weights sum to one only up to rounding: without the nudge a
  // flat area of v would often come out as v - 1.
  const double v = (m.divide ? sum / m.wsum : sum) + 1e-7;
  // Inside the byte range the conversion truncates as TruncInt does,
  // without its library call.
  if (v >= 0 && v < 256) return static_cast<uint8_t>(static_cast<int32_t>(v));
  return static_cast<uint8_t>(KQClampByte(TruncInt(v)));
}

// The point-by-point sum of channel c of pixel (x, y): every weight in
// order, each product rounded before it is added.
double SumByPoints(const TMotionTaps& m, const TMotionSource& src, int32_t y, int32_t x,
                   int32_t c) {
  double a = 0;
  for (const TTap& t : m.taps) a += src.Sample(t, y, x)[c] * t.w;
  return a;
}

// ---- by weights

// Blurs a kq8g or kq24RGB bitmap in place from a copy of its pixels (each
// row padded with copies of its end pixels), in bands of rows, each row in
// runs of columns that stay in the cache. Each weight goes over a whole run
// at once, in weight order, so every pixel's sums grow in the order a
// pixel-by-pixel loop would add them.
void BlurPlaneByWeights(TKQBitmap* b, const TMotionTaps& m, TKQProgressSteps* progress) {
  const int32_t w = b->Width(), h = b->Height();
  const int32_t ch = b->PixelFormat() == kq24RGB ? 3 : 1;
  const std::vector<TTap>& taps = m.taps;
  const size_t kept = m.kept;
  const double above = m.above;
  const TMotionSource src(b, m.padLeft, m.padRight);
  const auto byteOf = [&](double sum) { return MotionByte(m, sum); };

  // Written from the copy: a file-held picture lends the block of rows
  // being written, one band on this thread.
  TKQRowTable rows(b, TKQRowUse::kSweep);
  if (!rows.Complete()) KQRaiseOutOfMemory();
  const int32_t threads = b->Location() == kqFile ? 1 : KQThreadsForImage(w, h);
  using namespace kq_sobel_motion;
  const auto addWeighted =
      KQPickKernel(kqvcAVX512, AddWeightedAvx512, kqvcAVX2, AddWeightedAvx2, AddWeightedPlain);
  const auto addWeighted4 =
      KQPickKernel(kqvcAVX512, AddWeighted4Avx512, kqvcAVX2, AddWeighted4Avx2, AddWeighted4Plain);
  std::function<void(int32_t)> rowDone;
  const bool reports = progress && progress->Assigned();
  if (reports || threads == 1)
    rowDone = [&](int32_t y) {
      rows.ReleaseBefore(y + 1);
      // A single row has nothing to divide by: it is all the work.
      if (reports) progress->Value(h > 1 ? static_cast<double>(y) / (h - 1) * 100 : 100);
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
          const uint8_t* s = src.SourceRow(t, y);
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
                    from[q] = src.SourceRow(t, y) + static_cast<ptrdiff_t>(x0 + t.dx) * ch;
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
                      a += src.Sample(taps[tj], y, x)[c] * taps[tj].w;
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

// ---- by transforms

// The line's weights, whatever their number, through transforms of blocks
// of the pixel lattice taken along the line: the lattice is cut by a basis
// v (along the line, a short whole vector near its direction) and w
// (across it, det(v, w) = 1), so that every pixel is m v + n w for one
// whole (m, n) and each weight, at a whole offset, adds the pixel m_t, n_t
// steps away in both. The weights then lie in a box of few lattice rows
// (n) however long the line: a block of Rows x Cols points (n x m, powers
// of two) yields Rows - nExt + 1 by Cols - mExt + 1 sums, and its cost per
// pixel follows the log of its size, not the weights' number. A line along
// a row, a column or a diagonal is one lattice row.
//
// A transformed sum lies within a known bound of the true one; the
// point-by-point sum lies within its own bound of it. A pixel whose byte
// is the same at both ends of the two bounds has the point-by-point
// sum's byte (the byte grows with the sum); others are summed point by
// point. Weights whose offset rounds with the pixel (a fraction of one
// half) are added pixel by pixel.
struct TLineBasis {
  int64_t vx = 1, vy = 0, wx = 0, wy = 1;
  int64_t M(int64_t x, int64_t y) const { return x * wy - y * wx; }
  int64_t N(int64_t x, int64_t y) const { return vx * y - vy * x; }
};

// The basis along (vx, vy) (without a common divisor), with the shortest w.
TLineBasis BasisAlong(int64_t vx, int64_t vy) {
  // s |vx| + t |vy| = 1 by Euclid's algorithm.
  int64_t a = std::llabs(vx), b = std::llabs(vy), s0 = 1, s1 = 0, t0 = 0, t1 = 1;
  while (b != 0) {
    const int64_t q = a / b;
    std::tie(a, b) = std::pair{b, a - q * b};
    std::tie(s0, s1) = std::pair{s1, s0 - q * s1};
    std::tie(t0, t1) = std::pair{t1, t0 - q * t1};
  }
  TLineBasis r;
  r.vx = vx;
  r.vy = vy;
  r.wy = vx < 0 ? -s0 : s0;
  r.wx = vy < 0 ? t0 : -t0;
  const double vv = static_cast<double>(vx * vx + vy * vy);
  const auto k =
      static_cast<int64_t>(std::nearbyint(static_cast<double>(r.wx * vx + r.wy * vy) / vv));
  r.wx -= k * vx;
  r.wy -= k * vy;
  return r;
}

// Short whole vectors near the direction (sx, sy): its continued
// fraction's convergents, the last being the direction itself.
std::vector<std::pair<int64_t, int64_t>> LineDirections(double sx, double sy) {
  std::vector<std::pair<int64_t, int64_t>> out;
  const auto ax = static_cast<int64_t>(std::fabs(sx)), ay = static_cast<int64_t>(std::fabs(sy));
  if (ax == 0 && ay == 0) return out;
  const int64_t gx = sx < 0 ? -1 : 1, gy = sy < 0 ? -1 : 1;
  const bool steep = ay > ax;
  int64_t num = steep ? ax : ay, den = steep ? ay : ax;
  int64_t h2 = 0, h1 = 1, k2 = 1, k1 = 0;
  while (den != 0) {
    const int64_t q = num / den;
    const int64_t h = q * h1 + h2, k = q * k1 + k2;
    h2 = h1, h1 = h, k2 = k1, k1 = k;
    std::tie(num, den) = std::pair{den, num - q * den};
    if (k > 0) out.emplace_back(steep ? gx * h : gx * k, steep ? gy * k : gy * h);
  }
  return out;
}

// The range of m over the picture's pixels whose n lies within n0 .. n1
// (a little wide); false when there are none.
bool LatticeRowRange(const TLineBasis& b, int32_t W, int32_t H, int64_t n0, int64_t n1, int64_t& lo,
                     int64_t& hi) {
  const double cx[4] = {0, W - 1.0, W - 1.0, 0}, cy[4] = {0, 0, H - 1.0, H - 1.0};
  double mLo = HUGE_VAL, mHi = -HUGE_VAL;
  const auto take = [&](double x, double y) {
    const double m = x * static_cast<double>(b.wy) - y * static_cast<double>(b.wx);
    mLo = std::min(mLo, m), mHi = std::max(mHi, m);
  };
  const auto nOf = [&](double x, double y) {
    return static_cast<double>(b.vx) * y - static_cast<double>(b.vy) * x;
  };
  const double l0 = static_cast<double>(n0), l1 = static_cast<double>(n1);
  for (int i = 0; i < 4; ++i) {
    const double na = nOf(cx[i], cy[i]);
    if (na >= l0 - 0.5 && na <= l1 + 0.5) take(cx[i], cy[i]);
    const int j = (i + 1) % 4;
    const double nb = nOf(cx[j], cy[j]);
    for (const double level : {l0, l1})
      if ((level - na) * (level - nb) < 0) {
        const double t = (level - na) / (nb - na);
        take(cx[i] + t * (cx[j] - cx[i]), cy[i] + t * (cy[j] - cy[i]));
      }
  }
  if (mLo > mHi) return false;
  lo = static_cast<int64_t>(std::floor(mLo)) - 1;
  hi = static_cast<int64_t>(std::ceil(mHi)) + 1;
  return true;
}

// What a point of a block costs, in steps of the budget (nanoseconds):
// per log2 of the block's points, a transform each way shared by two
// planes (less than half as much along one lattice row), and for reading,
// multiplying and writing it (more where the block's rows cross the
// picture's rows); and what each block costs besides. Measured on blocks
// of 2^12 to 2^20 points.
constexpr double kFftLevelCost = 1.2, kFftRowLevelCost = 0.45, kFftPointCost = 10,
                 kFftRowPointCost = 6.5, kFftBlockCost = 1000;
// The largest block, and the most rows of blocks a plan may take.
constexpr int64_t kMostFftPoints = int64_t{1} << 20, kMostBlockRows = int64_t{1} << 15;
// The widest block: the FFT library's transform of a row wider than this allocates as it runs,
// and ends the process where that allocation fails.
constexpr int64_t kMostFftCols = int64_t{1} << 18;

struct TMotionFft {
  TLineBasis basis;
  int64_t mMin = 0, nMin = 0;
  int32_t mExt = 0, nExt = 0;
  int32_t cols = 0, rows = 0;   // 0: no plan
  int64_t nLo = 0, nHi = 0;     // the picture's n
  double cost = 0;              // steps per pixel of a plane
  std::vector<size_t> special;  // the taps added pixel by pixel
};

int64_t Pow2AtLeast(int64_t v) {
  int64_t n = 1;
  while (n < v) n *= 2;
  return n;
}

// The blocks of Rows x Cols points a plan takes over a W x H picture (-1
// when they would be too many rows of blocks).
double CountBlocks(const TMotionFft& p, int32_t W, int32_t H, int64_t cols, int64_t rows) {
  const int64_t tileW = cols - p.mExt + 1, tileH = rows - p.nExt + 1;
  if ((p.nHi - p.nLo) / tileH + 1 > kMostBlockRows) return -1;
  double blocks = 0;
  for (int64_t n0 = p.nLo; n0 <= p.nHi; n0 += tileH) {
    int64_t lo = 0, hi = 0;
    if (LatticeRowRange(p.basis, W, H, n0, n0 + tileH - 1, lo, hi))
      blocks += static_cast<double>((hi - lo) / tileW + 1);
  }
  return blocks;
}

// The cheapest plan by transforms for a W x H picture, or none (cols 0).
TMotionFft PlanMotionFft(const TMotionKernel& k, const TMotionTaps& m, int32_t W, int32_t H) {
  TMotionFft best;
  std::vector<size_t> special;
  // Only the kept taps are transformed: the tail, which makes the line
  // two or three times longer at a middle spread, is within the margin.
  const std::span<const TTap> kept(m.taps.data(), m.kept);
  for (size_t i = 0; i < kept.size(); ++i)
    if (kept[i].perColumn || kept[i].perRow) special.push_back(i);
  const double pixels = static_cast<double>(W) * H;
  for (const auto& [vx, vy] : LineDirections(k.sx, k.sy)) {
    TMotionFft p;
    p.basis = BasisAlong(vx, vy);
    int64_t mMin = INT64_MAX, mMax = INT64_MIN, nMin = INT64_MAX, nMax = INT64_MIN;
    for (const TTap& t : kept) {
      if (t.perColumn || t.perRow) continue;
      const int64_t tm = p.basis.M(t.cx, t.cy), tn = p.basis.N(t.cx, t.cy);
      mMin = std::min(mMin, tm), mMax = std::max(mMax, tm);
      nMin = std::min(nMin, tn), nMax = std::max(nMax, tn);
    }
    if (mMin > mMax) continue;
    if (mMax - mMin >= kMostFftCols || nMax - nMin >= kMostFftPoints) continue;
    p.mMin = mMin, p.nMin = nMin;
    p.mExt = static_cast<int32_t>(mMax - mMin + 1);
    p.nExt = static_cast<int32_t>(nMax - nMin + 1);
    const int64_t corners[4][2] = {{0, 0}, {W - 1, 0}, {W - 1, H - 1}, {0, H - 1}};
    p.nLo = INT64_MAX, p.nHi = INT64_MIN;
    for (const auto& c : corners) {
      p.nLo = std::min(p.nLo, p.basis.N(c[0], c[1]));
      p.nHi = std::max(p.nHi, p.basis.N(c[0], c[1]));
    }
    const int64_t cols0 = Pow2AtLeast(p.mExt), rows0 = Pow2AtLeast(p.nExt);
    for (int64_t cols = cols0;
         cols <= cols0 * 16 && cols <= kMostFftCols && cols * rows0 <= kMostFftPoints; cols *= 2)
      for (int64_t rows = rows0; rows <= rows0 * 16 && cols * rows <= kMostFftPoints; rows *= 2) {
        const double points = static_cast<double>(cols * rows);
        const double perBlock =
            points * (rows == 1 ? kFftRowLevelCost * std::log2(points) + kFftRowPointCost
                                : kFftLevelCost * std::log2(points) + kFftPointCost) +
            kFftBlockCost;
        // Each block yields at most its tile's pixels: a plan that costs
        // more even so is not counted.
        const double fewest = pixels / (static_cast<double>(cols - p.mExt + 1) *
                                        static_cast<double>(rows - p.nExt + 1));
        if (best.cols != 0 && fewest * perBlock / pixels >= best.cost) continue;
        const double blocks = CountBlocks(p, W, H, cols, rows);
        if (blocks < 0) continue;
        const double cost = blocks * perBlock / pixels + static_cast<double>(special.size());
        if (best.cols == 0 || cost < best.cost) {
          p.cols = static_cast<int32_t>(cols);
          p.rows = static_cast<int32_t>(rows);
          p.cost = cost;
          best = p;
        }
      }
  }
  best.special = std::move(special);
  return best;
}

// The steps per pixel of a plane by weights: four taps a step.
double StepsByWeights(const TMotionTaps& m) {
  return static_cast<double>((m.kept + 3) / 4 + 1);
}

// The way a W x H picture is blurred: by transforms when they are there
// and take less time (plan.cols > 0), else by weights. Where the processor
// has AVX-512 the taps go eight in a vector, a step in half the time.
TMotionFft ChooseMotionWay(const TMotionKernel& k, const TMotionTaps& m, int32_t W, int32_t H) {
  const double byWeights = StepsByWeights(m) * (KQProcessorRuns(kqvcAVX512) ? 0.5 : 1);
  // Below a few dozen taps the sums by weights are the cheaper anyway.
  if (byWeights < 12 || !KQFftwDoubleLibrary().Present()) return {};
  TMotionFft p = PlanMotionFft(k, m, W, H);
  if (p.cols == 0 || p.cost >= byWeights) return {};
  return p;
}

// Narrows lo .. hi to the whole a for which 0 <= s + a d <= last.
void StepsInside(int64_t s, int64_t d, int64_t last, int64_t& lo, int64_t& hi) {
  const auto floorDiv = [](int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
  };
  const auto ceilDiv = [&](int64_t a, int64_t b) { return -floorDiv(-a, b); };
  if (d == 0) {
    if (s < 0 || s > last) hi = lo - 1;
    return;
  }
  if (d > 0) {
    lo = std::max(lo, ceilDiv(-s, d));
    hi = std::min(hi, floorDiv(last - s, d));
  } else {
    lo = std::max(lo, ceilDiv(last - s, d));
    hi = std::min(hi, floorDiv(-s, d));
  }
}

// The blur of a plane by transforms of blocks, written into the plane once
// every block is done.
void BlurPlaneFft(TKQBitmap* b, const TMotionTaps& m, const TMotionFft& p,
                  TKQProgressSteps* progress) {
  const int32_t w = b->Width(), h = b->Height();
  const TMotionSource src(b, 0, 0);
  const int32_t ch = src.ch;
  const int32_t cols = p.cols, rows = p.rows;
  const size_t nn = static_cast<size_t>(cols) * static_cast<size_t>(rows);
  const int32_t tileW = cols - p.mExt + 1, tileH = rows - p.nExt + 1;
  const TLineBasis& B = p.basis;

  // The weights' transform: weight (m, n) at (-(n - nMin) mod rows,
  // -(m - mMin) mod cols), so that the product's transform back gives at
  // (a, b) the sum for the block's point (a, b) reading (a + m - mMin,
  // b + n - nMin). Weights on one point add up.
  std::vector<double> gRe, gIm;
  double k1 = 0, k2 = 0;
  {
    TKQFft2D g(rows, cols);
    if (!g.Valid()) throw std::bad_alloc();
    std::fill(g.Re(), g.Re() + nn, 0.0);
    std::fill(g.Im(), g.Im() + nn, 0.0);
    for (size_t ti = 0; ti < m.kept; ++ti) {
      const TTap& t = m.taps[ti];
      if (t.perColumn || t.perRow) continue;
      const auto j = static_cast<size_t>(B.M(t.cx, t.cy) - p.mMin);
      const auto i = static_cast<size_t>(B.N(t.cx, t.cy) - p.nMin);
      const size_t r = (static_cast<size_t>(rows) - i) % static_cast<size_t>(rows);
      const size_t c = (static_cast<size_t>(cols) - j) % static_cast<size_t>(cols);
      g.Re()[r * static_cast<size_t>(cols) + c] += t.w;
    }
    for (size_t q = 0; q < nn; ++q) k1 += std::fabs(g.Re()[q]), k2 += g.Re()[q] * g.Re()[q];
    k2 = std::sqrt(k2);
    g.Forward();
    gRe.assign(g.Re(), g.Re() + nn);
    gIm.assign(g.Im(), g.Im() + nn);
  }
  // How far a transformed sum may lie from the true one: per transform a
  // relative error of 8 u per level of log2 of its points in the 2-norm,
  // taken four times over; the data's 2-norm is at most 255 sqrt(2 x
  // points) (two planes in one transform). Its error reaches a sum through
  // the weights' 2-norm, the transform back's through their 1-norm. The
  // point-by-point sum's own rounding, the weights added on one point and
  // those added pixel by pixel count besides, and the tail left out (it
  // only adds, but one bound both ways keeps the test a single one).
  const double u = std::ldexp(1.0, -53), levels = std::max(1.0, std::log2(static_cast<double>(nn)));
  const double data2 = 255 * std::sqrt(2.0 * static_cast<double>(nn));
  const auto gamma = [&](double n) { return n * u / (1 - n * u); };
  const double margin = 32 * u * levels * data2 * (k1 + 2 * k2) + 4 * u * data2 * k2 +
                        2 * gamma(static_cast<double>(m.count) + 2) * 255 * m.wsum * 1.01 +
                        16 * u * 256 + m.above;

  // How far s x inverse + 1e-7 may lie from the point-by-point value
  // sum / wsum + 1e-7: the sums' bound, and the roundings of both.
  const double inverse = m.divide ? 1 / m.wsum : 1;
  const double tolerance = margin * inverse * (1 + 1e-6) + 16 * u * 256;

  // The rows of blocks: the first n of each and the m range they cover.
  struct TBlockRow {
    int64_t n0, mLo, mHi;
  };
  std::vector<TBlockRow> blockRows;
  for (int64_t n0 = p.nLo; n0 <= p.nHi; n0 += tileH) {
    int64_t lo = 0, hi = 0;
    if (LatticeRowRange(B, w, h, n0, n0 + tileH - 1, lo, hi)) blockRows.push_back({n0, lo, hi});
  }
  // The sums go straight into a picture in memory (the copy holds what
  // they read); a file-held one lends its rows a block at a time, so they
  // gather in memory first and are written once all are done.
  const bool held = b->Location() == kqFile;
  std::vector<uint8_t> result(held ? static_cast<size_t>(w) * static_cast<size_t>(h) * ch : 0);
  TKQRowTable rowsOut(held ? nullptr : b, TKQRowUse::kAll);
  if (!held && !rowsOut.Complete()) KQRaiseOutOfMemory();
  const auto target = [&](int32_t y) {
    return held ? result.data() + static_cast<size_t>(y) * w * ch : rowsOut[y];
  };
  const int32_t threads = std::clamp(b->Location() == kqFile ? 1 : KQThreadsForImage(w, h), 1,
                                     static_cast<int32_t>(std::max<size_t>(blockRows.size(), 1)));
  const bool reports = progress && progress->Assigned();
  const double scale = 1.0 / static_cast<double>(nn);
  const auto count = static_cast<int32_t>(blockRows.size());
  // Made before any band runs: a band that could not get its planes once
  // others had run would leave the work half done.
  std::vector<std::unique_ptr<TKQFft2D>> planes;
  for (int32_t t = 0; t < threads; ++t) {
    planes.push_back(std::make_unique<TKQFft2D>(rows, cols, true));
    if (!planes.back()->Valid()) throw std::bad_alloc();
  }
  KQRunRowBandsInOrder(
      count, threads, threads,
      [&](const TKQRowBand& band, const TKQRowFinished& rowFinished) {
        TKQFft2D& fft = *planes[static_cast<size_t>(band.Index)];
        // One or two channels (c1 < 0: one) of the block whose sums start
        // at (m0, n0), as the real and imaginary parts of a transform (one
        // channel alone: imaginary parts 0, when im is given).
        struct TUnit {
          int64_t m0, n0;
          int32_t c0, c1;
        };
        // Points of a block row inside the picture are read by a pointer
        // that steps along v; the others at their nearest pixel inside it.
        const auto gather = [&](const TUnit& q, double* re, double* im) {
          const int64_t m = q.m0 + p.mMin;
          const ptrdiff_t step = static_cast<ptrdiff_t>(B.vy) * static_cast<ptrdiff_t>(src.stride) +
                                 static_cast<ptrdiff_t>(B.vx) * ch;
          const bool two = q.c1 >= 0;
          const ptrdiff_t other = two ? q.c1 - q.c0 : 0;
          for (int32_t i = 0; i < rows; ++i) {
            const int64_t n = q.n0 + p.nMin + i;
            int64_t x = m * B.vx + n * B.wx, y = m * B.vy + n * B.wy;
            double* d = re + static_cast<size_t>(i) * cols;
            double* e = two ? im + static_cast<size_t>(i) * cols : nullptr;
            const int64_t x1 = x + (cols - 1) * B.vx, y1 = y + (cols - 1) * B.vy;
            if (std::min(x, x1) >= 0 && std::max(x, x1) < w && std::min(y, y1) >= 0 &&
                std::max(y, y1) < h) {
              const uint8_t* s = src.Row(static_cast<int32_t>(y)) + x * ch + q.c0;
              if (two)
                for (int32_t j = 0; j < cols; ++j, s += step) d[j] = s[0], e[j] = s[other];
              else
                for (int32_t j = 0; j < cols; ++j, s += step) d[j] = *s;
              continue;
            }
            for (int32_t j = 0; j < cols; ++j, x += B.vx, y += B.vy) {
              const int64_t cx = std::clamp<int64_t>(x, 0, w - 1);
              const int64_t cy = std::clamp<int64_t>(y, 0, h - 1);
              const uint8_t* s = src.Row(static_cast<int32_t>(cy)) + cx * ch + q.c0;
              d[j] = s[0];
              if (two) e[j] = s[other];
            }
          }
          if (!two && im) std::fill(im, im + nn, 0.0);
        };
        // The byte of channel c of pixel (px, py) from its transformed sum.
        const auto decide = [&](double sum, int32_t px, int32_t py, int32_t c) {
          double s = sum * scale;
          for (const size_t ti : p.special) {
            const TTap& t = m.taps[ti];
            s += src.Sample(t, py, px)[c] * t.w;
          }
          // Most sums lie clear of a level by far more than the bounds: a
          // product by the weights' reciprocal tells.
          const double f = s * inverse + 1e-7;
          const auto level = static_cast<int32_t>(f);
          if (f > tolerance && f < 256 - tolerance && f - level > tolerance &&
              f - level < 1 - tolerance)
            return static_cast<uint8_t>(level);
          const uint8_t byte = MotionByte(m, s - margin);
          if (MotionByte(m, s + margin) == byte) return byte;
          return MotionByte(m, SumByPoints(m, src, py, px, c));
        };
        const auto scatter = [&](const TUnit& q, const double* re, const double* im) {
          for (int32_t bi = 0; bi < tileH; ++bi) {
            const int64_t n = q.n0 + bi;
            const int64_t x0 = q.m0 * B.vx + n * B.wx, y0 = q.m0 * B.vy + n * B.wy;
            // The sums of this block row whose pixels lie in the picture.
            int64_t aLo = 0, aHi = tileW - 1;
            StepsInside(x0, B.vx, w - 1, aLo, aHi);
            StepsInside(y0, B.vy, h - 1, aLo, aHi);
            const double* u = re + static_cast<size_t>(bi) * cols;
            const double* v = q.c1 >= 0 ? im + static_cast<size_t>(bi) * cols : nullptr;
            for (int64_t a = aLo; a <= aHi; ++a) {
              const auto px = static_cast<int32_t>(x0 + a * B.vx);
              const auto py = static_cast<int32_t>(y0 + a * B.vy);
              uint8_t* out = target(py) + static_cast<size_t>(px) * ch;
              out[q.c0] = decide(u[a], px, py, q.c0);
              if (q.c1 >= 0) out[q.c1] = decide(v[a], px, py, q.c1);
            }
          }
        };
        std::vector<TUnit> units;
        for (int32_t r = band.First; r < band.End; ++r) {
          const TBlockRow& row = blockRows[static_cast<size_t>(r)];
          // Two channels of a block a transform, as its real and imaginary
          // parts: the first two of each block together, and the third of
          // two blocks (or a plane of one channel) one after the other.
          units.clear();
          std::vector<TUnit> single;
          for (int64_t m0 = row.mLo; m0 <= row.mHi; m0 += tileW) {
            if (ch == 3) units.push_back({m0, row.n0, 0, 1});
            single.push_back({m0, row.n0, ch - 1, -1});
          }
          for (size_t k = 0; k < single.size(); k += 2) {
            units.push_back(single[k]);
            if (k + 1 < single.size()) units.push_back(single[k + 1]);
          }
          for (size_t k = 0; k < units.size(); ++k) {
            const TUnit& q = units[k];
            // A unit of one channel shares its transform with the next.
            const bool pair = q.c1 < 0 && k + 1 < units.size() && units[k + 1].c1 < 0;
            if (pair) {
              gather(q, fft.Re(), nullptr);
              gather(units[k + 1], fft.Im(), nullptr);
            } else {
              gather(q, fft.Re(), fft.Im());
            }
            fft.Forward();
            double* re = fft.OutRe();
            double* im = fft.OutIm();
            for (size_t j = 0; j < nn; ++j) {
              const double a = re[j], bb = im[j];
              re[j] = a * gRe[j] - bb * gIm[j];
              im[j] = a * gIm[j] + bb * gRe[j];
            }
            fft.Backward();
            scatter(q, fft.Re(), fft.Im());
            if (pair) scatter(units[++k], fft.Im(), nullptr);
          }
          rowFinished();
        }
      },
      [&](int32_t r) {
        if (reports) progress->Value(count > 1 ? static_cast<double>(r + 1) / count * 100 : 100);
      });
  if (reports && count == 0) progress->Value(100);

  if (!held) return;
  TKQRowTable out(b, TKQRowUse::kSweep);
  if (!out.Complete()) KQRaiseOutOfMemory();
  const size_t rowBytes = static_cast<size_t>(w) * ch;
  for (int32_t y = 0; y < h; ++y) {
    std::memcpy(out[y], result.data() + rowBytes * static_cast<size_t>(y), rowBytes);
    out.ReleaseBefore(y + 1);
  }
}

void BlurPlane(TKQBitmap* b, const TMotionKernel& k, TKQMotionWay way, TKQProgressSteps* progress) {
  const TMotionTaps m = MotionTaps(k, b->Width());
  TMotionFft p;
  if (way == TKQMotionWay::kCheaper)
    p = ChooseMotionWay(k, m, b->Width(), b->Height());
  else if (way == TKQMotionWay::kByTransforms && KQFftwDoubleLibrary().Present())
    p = PlanMotionFft(k, m, b->Width(), b->Height());
  if (p.cols > 0)
    BlurPlaneFft(b, m, p, progress);
  else
    BlurPlaneByWeights(b, m, progress);
}

}  // namespace

int64_t KQMotionBlurBytes(int32_t Width, int32_t Height, TKQPixelFormat PixelFormat, int32_t radius,
                          int32_t sigma, double angle) {
  if (sigma < 1 || !std::isfinite(angle) || radius > 32767 || Width < 1 || Height < 1) return 0;
  if (PixelFormat != kq8g && PixelFormat != kq24RGB) return 0;
  const int64_t ch = PixelFormat == kq24RGB ? 3 : 1;
  const TMotionKernel k = MotionKernel(radius, sigma, angle);
  const TMotionTaps m = MotionTaps(k, Width);
  const TMotionFft p = ChooseMotionWay(k, m, Width, Height);
  // By weights: the padded copy of the picture (its alpha channel's comes
  // after it).
  if (p.cols == 0) return KQSteps(int64_t{Width} + m.padLeft + m.padRight, Height, ch);
  // By transforms: the copy, the result (of a file-held picture), the
  // weights' transform (two planes of doubles, and a block while it is
  // made) and each band's block (six planes: in, out and the interleaved
  // points the transform runs on).
  const int64_t picture = KQSteps(Width, Height, ch);
  const int64_t block = KQSteps(int64_t{p.cols} * p.rows, 48, KQThreadsForImage(Width, Height) + 1);
  if (picture < 0 || block < 0) return -1;
  return KQSteps(picture, 2) < 0 ? -1 : 2 * picture + block;
}

int64_t KQMotionBlurSteps(int32_t Width, int32_t Height, TKQPixelFormat PixelFormat, bool Alpha,
                          int32_t radius, int32_t sigma, double angle) {
  if (sigma < 1 || !std::isfinite(angle) || radius > 32767 || Width < 1 || Height < 1) return 0;
  if (PixelFormat != kq8g && PixelFormat != kq24RGB) return 0;
  // Every pixel of every plane takes each kept weight (a tap is a
  // multiply-add over a run of the row in vector lanes: measured, four taps
  // of a pixel take about a nanosecond, the step the budget counts), or,
  // through transforms, what its share of the blocks costs; the copy in and
  // the write out are a step more.
  const TMotionKernel k = MotionKernel(radius, sigma, angle);
  const TMotionTaps m = MotionTaps(k, Width);
  const TMotionFft p = ChooseMotionWay(k, m, Width, Height);
  const int64_t planes = (PixelFormat == kq24RGB ? 3 : 1) + (Alpha ? 1 : 0);
  const double perPixel = (p.cols > 0 ? std::ceil(p.cost) : StepsByWeights(m)) + 1;
  return KQSteps(static_cast<int64_t>(perPixel), KQSteps(Width, Height), planes);
}

void KQApplyMotionBlur(TKQBitmap* Bitmap, int32_t radius, int32_t sigma, TObject* Sender,
                       const TKQProgressEvent& OnProgress, double angle) {
  KQApplyMotionBlur(Bitmap, radius, sigma, Sender, OnProgress, angle, TKQMotionWay::kCheaper);
}

void KQApplyMotionBlur(TKQBitmap* Bitmap, int32_t radius, int32_t sigma, TObject* Sender,
                       const TKQProgressEvent& OnProgress, double angle, TKQMotionWay Way) {
  if (!Bitmap || sigma < 1 || !std::isfinite(angle) || radius > 32767) return;
  if (Bitmap->PixelFormat() != kq8g && Bitmap->PixelFormat() != kq24RGB) return;
  if (Bitmap->Width() <= 0 || Bitmap->Height() <= 0) return;
  const TMotionKernel k = MotionKernel(radius, sigma, angle);
  TKQProgressSteps progress(Sender, OnProgress, kqprEveryStep);
  BlurPlane(Bitmap, k, Way, &progress);
  if (TKQBitmap* alpha = Bitmap->AlphaChannelOpt()) BlurPlane(alpha, k, Way, nullptr);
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
