// Rotation workers: exact quarter turns, nearest neighbour, three shears
// with 12-bit blending, point sampling for bilevel and 8-bit images, and
// inverse mapping with bilinear or bicubic interpolation.

#include "convert/rotate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

#include "base/numeric.h"
#include "convert/geometry_rows.h"
#include "core/bitmap_beside.h"
#include "core/color_helpers.h"
#include "core/progress.h"
#include "core/thread_pool.h"

namespace {

constexpr double kDegToRad = std::numbers::pi / 180.0;

// Whole multiples of 90 degrees: the number of counter-clockwise quarter
// turns, 0..3.
bool WholeQuarterTurns(double angle, int32_t& turns) {
  if (!std::isfinite(angle) || angle != std::trunc(angle) || std::fabs(angle) > 9.0e15)
    return false;
  const auto a = static_cast<int64_t>(angle);
  if (a % 90 != 0) return false;
  int64_t q = (a / 90) % 4;
  if (q < 0) q += 4;
  turns = static_cast<int32_t>(q);
  return true;
}

// A size worked out from a rotation, or -1 when it does not fit in 32 bits.
int32_t SizeOf(double v) {
  const int64_t n = Round(v);
  return n > 0 && n <= INT32_MAX ? static_cast<int32_t>(n) : -1;
}

// Runs Work(y0, y1, first) over the rows 0 .. Rows - 1 in bands on several
// cores when the image is large; the first band reports progress.
void RunRowBands(int32_t Rows, int32_t Width,
                 const std::function<void(int32_t y0, int32_t y1, bool first)>& Work) {
  KQRunRowBands(Rows, KQThreadsForImage(Width, Rows),
                [&Work](const TKQRowBand& b) { Work(b.First, b.End, b.Index == 0); });
}

// Work over rows 0 .. Rows - 1: in bands on several cores, or in one band
// on this thread when Lent (rows lent one by one from a file serve one
// thread; the work gives each back when done).
void RunRowBandsUnlessLent(bool Lent, int32_t Rows, int32_t Width,
                           const std::function<void(int32_t y0, int32_t y1, bool first)>& Work) {
  if (Lent)
    Work(0, Rows, true);
  else
    RunRowBands(Rows, Width, Work);
}

// Target: a fresh bitmap of w x h in pf, with Source's palette for kq8p
// and Source's colour profile (every rotation's result is made here, so it
// carries the profile whether it is taken into Source or kept apart).
bool AllocateLike(TKQBitmap* Source, TKQBitmap* Target, int32_t w, int32_t h, TKQPixelFormat pf) {
  if (w <= 0 || h <= 0) return false;
  if (!Target->Allocate(w, h, pf) || Target->IsEmpty()) return false;
  if (pf == kq8p) Source->CopyPaletteTo(Target);
  return KQCarryProfile(*Target, *Source);
}

void ClearRows(const TKQRowTable& rows, int64_t bytes) {
  for (int32_t y = 0; y < rows.Count(); ++y) std::memset(rows[y], 0, static_cast<size_t>(bytes));
}

// One target row of the nearest worker: target pixel i takes source pixel
// (X[i] - a, Y[i] + b), or the background outside the source.
struct TNearestRow {
  const TKQRowTable& src;
  const int32_t* X;
  const int32_t* Y;
  int32_t W, H, nw;
  const uint8_t* bg;

  template <int N>
  void Bytes(uint8_t* d, int32_t a, int32_t b) const {
    for (int32_t i = 0; i < nw; ++i, d += N) {
      const int32_t sx = X[i] - a, sy = Y[i] + b;
      if (static_cast<uint32_t>(sx) >= static_cast<uint32_t>(W) ||
          static_cast<uint32_t>(sy) >= static_cast<uint32_t>(H))
        std::memcpy(d, bg, N);
      else
        std::memcpy(d, src[sy] + static_cast<int64_t>(sx) * N, N);
    }
  }
  void Bits(uint8_t* d, int32_t a, int32_t b) const {
    for (int32_t i = 0; i < nw; ++i) {
      const int32_t sx = X[i] - a, sy = Y[i] + b;
      if (static_cast<uint32_t>(sx) < static_cast<uint32_t>(W) &&
          static_cast<uint32_t>(sy) < static_cast<uint32_t>(H) && KQGetBit(src[sy], sx))
        KQSetBit(d, i, true);
    }
  }
};

// Quarter turns of N-byte pixels, target rows b0 .. b1 - 1. Blocks of
// target rows: each source row is read along while a few target rows are
// written, which keeps both sides in the cache; N fixed at compile time
// keeps each copy a move. A source lent row by row is read once for the
// whole band and given back.
template <int N>
void TransposeBlocks(TKQRowTable& src, TKQRowTable& dst, int32_t W, int32_t H, int32_t tw,
                     int32_t b0, int32_t b1, bool counterClockwise) {
  const int32_t block = src.Lent() ? b1 - b0 : 32;
  for (int32_t ty0 = b0; ty0 < b1; ty0 += block) {
    const int32_t ty1 = std::min(b1, ty0 + block);
    for (int32_t tx = 0; tx < tw; ++tx) {
      const int32_t sy = counterClockwise ? tx : H - 1 - tx;
      const uint8_t* s = src[sy];
      const int64_t dOff = static_cast<int64_t>(tx) * N;
      for (int32_t ty = ty0; ty < ty1; ++ty) {
        const int32_t sx = counterClockwise ? W - 1 - ty : ty;
        std::memcpy(dst[ty] + dOff, s + static_cast<int64_t>(sx) * N, N);
      }
      src.ReleaseRow(sy);
    }
  }
}

// Target rows a quarter turn writes in one pass over the source: all of
// them, unless the target is lent row by row from its file; then a band of
// an eighth of it (at most 16 MB), each band one more read of the source.
int32_t TurnBandRows(const TKQRowTable& dst, int64_t RowBytes, int32_t Rows) {
  if (!dst.Lent() || RowBytes <= 0) return Rows;
  const int64_t budget =
      std::max<int64_t>(RowBytes, std::min<int64_t>(RowBytes * Rows / 8, int64_t{16} << 20));
  return static_cast<int32_t>(std::clamp<int64_t>(budget / RowBytes, 1, Rows));
}

// Quarter and half turns moving n bytes per pixel (0: bits of kq1g). A
// file-held source or target is worked a row or a band at a time, never
// held whole; a row that cannot be had raises the out-of-memory exception.
void TurnInto(TKQBitmap* Source, TKQBitmap* Target, int32_t turns, int32_t n) {
  const int32_t W = Source->Width(), H = Source->Height();
  const TKQPixelFormat pf = Source->PixelFormat();
  if (W <= 0 || H <= 0) return;
  if (n != 0 && n != 1 && n != 2 && n != 3 && n != 4 && n != 6) return;
  const bool swap = turns == 1 || turns == 3;
  if (!AllocateLike(Source, Target, swap ? H : W, swap ? W : H, pf)) return;
  TKQRowTable src(Source, TKQRowUse::kSweep), dst(Target, TKQRowUse::kSweep);
  // A picture in memory gives every row up front: a row it has not is not
  // read as if it were there (a sweep's file-held rows raise as they come).
  if (!src.Complete() || !dst.Complete()) KQRaiseOutOfMemory();
  const int32_t tw = Target->Width(), th = Target->Height();
  const int64_t bitBytes = (static_cast<int64_t>(tw) + 7) / 8;
  if (!swap) {
    for (int32_t ty = 0; ty < th; ++ty) {
      const int32_t sy = turns == 2 ? H - 1 - ty : ty;
      const uint8_t* s = src[sy];
      uint8_t* d = dst[ty];
      if (n == 0) {
        std::memset(d, 0, static_cast<size_t>(bitBytes));
        for (int32_t tx = 0; tx < tw; ++tx)
          if (KQGetBit(s, turns == 2 ? W - 1 - tx : tx)) KQSetBit(d, tx, true);
      } else if (turns == 0) {
        std::memcpy(d, s, static_cast<size_t>(tw) * static_cast<size_t>(n));
      } else {
        for (int32_t tx = 0; tx < tw; ++tx)
          KQGeomCopyPixel(d + static_cast<int64_t>(tx) * n,
                          s + static_cast<int64_t>(W - 1 - tx) * n, n);
      }
      src.ReleaseRow(sy);
      dst.ReleaseRow(ty);
    }
    return;
  }
  // Target (tx, ty) is source (W - 1 - ty, tx) for a counter-clockwise
  // turn, source (ty, H - 1 - tx) for a clockwise one.
  const bool ccw = turns == 1;
  const int32_t band = TurnBandRows(dst, n == 0 ? bitBytes : int64_t{tw} * n, th);
  for (int32_t b0 = 0; b0 < th; b0 += band) {
    const int32_t b1 = std::min(th, b0 + band);
    if (n == 0) {
      for (int32_t ty = b0; ty < b1; ++ty) std::memset(dst[ty], 0, static_cast<size_t>(bitBytes));
      for (int32_t tx = 0; tx < tw; ++tx) {
        const int32_t sy = ccw ? tx : H - 1 - tx;
        const uint8_t* s = src[sy];
        for (int32_t ty = b0; ty < b1; ++ty)
          if (KQGetBit(s, ccw ? W - 1 - ty : ty)) KQSetBit(dst[ty], tx, true);
        src.ReleaseRow(sy);
      }
    } else {
      switch (n) {
        case 1:
          TransposeBlocks<1>(src, dst, W, H, tw, b0, b1, ccw);
          break;
        case 2:
          TransposeBlocks<2>(src, dst, W, H, tw, b0, b1, ccw);
          break;
        case 3:
          TransposeBlocks<3>(src, dst, W, H, tw, b0, b1, ccw);
          break;
        case 4:
          TransposeBlocks<4>(src, dst, W, H, tw, b0, b1, ccw);
          break;
        default:
          TransposeBlocks<6>(src, dst, W, H, tw, b0, b1, ccw);
          break;
      }
    }
    for (int32_t ty = b0; ty < b1; ++ty) dst.ReleaseRow(ty);
  }
}

// ---------------------------------------------------------------- three shears

// One line of a shear: Len source pixels (Stride bytes apart) written into
// DLen destination pixels from Offset on, blended with the previous written
// source pixel by G / 4096 (the background before the first), plus one
// trailing pixel of the last one with the background when G > 0. Positions
// outside the destination are dropped.
template <int N>
struct TShearLine {
  const uint8_t* bg;
  bool blend;

  static inline uint8_t Mix(int32_t G, int32_t F, uint8_t prev, uint8_t cur) {
    // Rounded 12-bit fixed point; a negative weight extrapolates, so the
    // result is kept within a byte.
    return static_cast<uint8_t>(KQClampByte((G * prev + F * cur + 2048) >> 12));
  }

  void Run(const uint8_t* s, int64_t sStride, int32_t Len, uint8_t* d, int64_t dStride,
           int32_t DLen, int64_t Offset, int32_t G) const {
    for (int32_t j = 0; j < DLen; ++j) std::memcpy(d + j * dStride, bg, N);
    if (!blend) {
      for (int32_t j = 0; j < Len; ++j) {
        const int64_t p = Offset + j;
        if (p >= 0 && p < DLen) std::memcpy(d + p * dStride, s + j * sStride, N);
      }
      return;
    }
    const int32_t F = 4096 - G;
    const uint8_t* prev = bg;
    for (int32_t j = 0; j < Len; ++j) {
      const int64_t p = Offset + j;
      if (p < 0 || p >= DLen) continue;
      const uint8_t* cur = s + j * sStride;
      uint8_t* o = d + p * dStride;
      for (int c = 0; c < N; ++c) o[c] = Mix(G, F, prev[c], cur[c]);
      prev = cur;
    }
    const int64_t p = Offset + Len;
    if (G > 0 && p >= 0 && p < DLen) {
      uint8_t* o = d + p * dStride;
      for (int c = 0; c < N; ++c) o[c] = Mix(G, F, prev[c], bg[c]);
    }
  }
};

// Angle in thousandths of a degree (the sign kept), brought within 45
// degrees of upright by quarter turns: +1 for each counter-clockwise one,
// -1 for each clockwise one.
double ShearAngle(double Angle, int32_t& Turns) {
  double a = static_cast<double>(Trunc(Angle * 1000) % 360000) / 1000.0;
  Turns = 0;
  while (a > 45) {
    a -= 90;
    ++Turns;
  }
  while (a < -45) {
    a += 90;
    --Turns;
  }
  return a;
}

// The sizes of the three shears of a W x H picture by a (within 45
// degrees): W1 x H after the first, W1 x H2 after the second, W3 x H2 at
// the end; m and w are the second and third shears' offsets. False when a
// size does not fit.
struct TShearFrame {
  double T = 0, S = 0;
  int64_t W1 = 0, m = 0, H2 = 0, w = 0, W3 = 0;
};
bool ShearFrameOf(int32_t W, int32_t H, double a, TShearFrame& f) {
  const double t = a * kDegToRad;
  f.T = std::fabs(std::tan(t / 2));
  f.S = std::fabs(std::sin(t));
  f.W1 = Round(H * f.T + W + 1);
  f.m = Round(static_cast<double>(f.W1 - W) * f.S);
  f.H2 = Round(f.S * static_cast<double>(f.W1) + H + 1);
  f.w = Round(f.T * static_cast<double>(f.H2 - H - f.m));
  f.H2 = f.H2 - 2 * f.m;
  f.W3 = Round(f.T * static_cast<double>(f.H2) + static_cast<double>(f.W1) + 1 -
               2 * static_cast<double>(f.w));
  return f.W1 > 0 && f.H2 > 0 && f.W3 > 0 && f.W1 <= INT32_MAX && f.H2 <= INT32_MAX &&
         f.W3 <= INT32_MAX;
}

// The three-shear rotation of N-byte pixels from Source into Target, which
// may be Source itself (the last shear is then made beside it and taken
// whole, so the source is held until the result is whole). False when the angle turns nothing (Target untouched). Progress
// goes through the event, each step only when it changed (OnlyChanges) or
// every time.
template <int N>
bool ShearRotate(TKQBitmap* Source, TKQBitmap* Target, bool Antialias, const uint8_t* bg,
                 double Angle, TObject* Sender, const TKQProgressEvent& OnProgress,
                 bool OnlyChanges) {
  if (Angle == 0 || !std::isfinite(Angle) || Source->IsEmpty()) return false;
  int32_t quarterTurns = 0;
  double a = ShearAngle(Angle, quarterTurns);

  std::unique_ptr<TKQBitmap> turned;
  auto turn = [&](int32_t turns) {
    auto next = std::make_unique<TKQBitmap>();
    TurnInto(turned ? turned.get() : Source, next.get(), turns, N);
    if (next->IsEmpty()) throw EKQException(kKQOutOfMemoryText);
    turned = std::move(next);
  };
  for (int32_t i = 0; i < quarterTurns; ++i) turn(1);
  for (int32_t i = 0; i > quarterTurns; --i) turn(3);
  if (a == 0) {
    if (turned) {
      Target->TakeImage(turned.get());
    }
    return turned != nullptr;
  }
  TKQBitmap* src = turned ? turned.get() : Source;
  const int32_t W = src->Width(), H = src->Height();
  const bool positive = a * kDegToRad > 0;
  TShearFrame frame;
  if (!ShearFrameOf(W, H, a, frame)) return true;
  const double T = frame.T, S = frame.S;
  const int64_t W1 = frame.W1, m = frame.m, H2 = frame.H2, w = frame.w, W3 = frame.W3;

  const TShearLine<N> line{bg, Antialias};
  TKQProgressSteps progress(Sender, OnProgress, OnlyChanges ? kqprChanges : kqprEveryStep);
  const double p = 100.0 / static_cast<double>(H + W1 + H2);
  const int64_t stride1 = W1 * N;

  // First shear: rows shifted right, into W1 x H.
  std::vector<uint8_t> buf1(static_cast<size_t>(stride1 * H));
  {
    TKQRowTable rows(src, TKQRowUse::kSweep);
    RunRowBandsUnlessLent(rows.Lent(), H, W, [&](int32_t y0, int32_t y1, bool first) {
      for (int32_t i = y0; i < y1; ++i) {
        const double L = (positive ? i : H - i) * T;
        const int64_t n = Round(L);
        const auto G = static_cast<int32_t>(Trunc((L - static_cast<double>(n)) * 4096));
        line.Run(rows[i], N, W, buf1.data() + i * stride1, N, static_cast<int32_t>(W1), n, G);
        rows.ReleaseRow(i);
        if (first) progress.Value(i * p);
      }
    });
  }
  turned.reset();

  // Second shear: columns shifted down, into W1 x H2. Worked row by row
  // for the cache; each destination pixel is what the column walk writes,
  // and the progress steps are those of the column walk, in its order.
  std::vector<uint8_t> buf2(static_cast<size_t>(stride1 * H2));
  {
    std::vector<int64_t> off(static_cast<size_t>(W1));
    std::vector<int32_t> gw(static_cast<size_t>(W1));
    for (int64_t c = 0; c < W1; ++c) {
      const double O = static_cast<double>(positive ? W1 - c : c) * S;
      const int64_t P = Round(O);
      off[static_cast<size_t>(c)] = P - m;
      gw[static_cast<size_t>(c)] = Antialias ? static_cast<int32_t>(Round((O - P) * 4096)) : 0;
    }
    int64_t columnsReported = 0;
    RunRowBands(static_cast<int32_t>(H2), static_cast<int32_t>(W1),
                [&](int32_t y0, int32_t y1, bool first) {
                  for (int64_t r = y0; r < y1; ++r) {
                    uint8_t* d = buf2.data() + r * stride1;
                    for (int64_t c = 0; c < W1; ++c) {
                      const int64_t o = off[static_cast<size_t>(c)];
                      const int64_t j = r - o;  // source row of this pixel
                      uint8_t* out = d + c * N;
                      const uint8_t* col = buf1.data() + c * N;
                      if (!Antialias) {
                        if (j >= 0 && j < H)
                          std::memcpy(out, col + j * stride1, N);
                        else
                          std::memcpy(out, bg, N);
                        continue;
                      }
                      const int32_t G = gw[static_cast<size_t>(c)];
                      const int32_t F = 4096 - G;
                      // The previous pixel is the source pixel above, when it was written.
                      auto prevOf = [&](int64_t jj) -> const uint8_t* {
                        return jj >= 0 && jj < H && jj + o >= 0 ? col + jj * stride1 : bg;
                      };
                      if (j >= 0 && j < H) {
                        const uint8_t* cur = col + j * stride1;
                        const uint8_t* prev = prevOf(j - 1);
                        for (int k = 0; k < N; ++k)
                          out[k] = TShearLine<N>::Mix(G, F, prev[k], cur[k]);
                      } else if (j == H && G > 0) {
                        const uint8_t* prev = prevOf(H - 1);
                        for (int k = 0; k < N; ++k)
                          out[k] = TShearLine<N>::Mix(G, F, prev[k], bg[k]);
                      } else {
                        std::memcpy(out, bg, N);
                      }
                    }
                    if (!first) continue;
                    const int64_t done = (r + 1) * W1 / H2;
                    for (; columnsReported < done; ++columnsReported)
                      progress.Value(static_cast<double>(H + columnsReported) * p);
                  }
                });
  }
  buf1.clear();
  buf1.shrink_to_fit();

  // Third shear: rows shifted again, into the target at W3 x H2. Turning a
  // picture in place, the result is made beside it and taken whole, so no
  // room for it leaves the picture as it was.
  TKQBitmap beside;
  TKQBitmap* out = Target == Source ? &beside : Target;
  if (!AllocateLike(Source, out, static_cast<int32_t>(W3), static_cast<int32_t>(H2),
                    Source->PixelFormat()))
    throw EKQException(kKQOutOfMemoryText);
  {
    TKQRowTable rows(out, TKQRowUse::kSweep);
    RunRowBandsUnlessLent(
        rows.Lent(), static_cast<int32_t>(H2), static_cast<int32_t>(W3),
        [&](int32_t y0, int32_t y1, bool first) {
          for (int64_t r = y0; r < y1; ++r) {
            const double kT = static_cast<double>(positive ? r : H2 - r) * T;
            const int64_t shift = Round(kT) - w;
            const int32_t G = Antialias ? static_cast<int32_t>(Round((kT - Round(kT)) * 4096)) : 0;
            line.Run(buf2.data() + r * stride1, N, static_cast<int32_t>(W1),
                     rows[static_cast<int32_t>(r)], N, static_cast<int32_t>(W3), shift, G);
            rows.ReleaseRow(static_cast<int32_t>(r));
            if (first) progress.Value(static_cast<double>(H + W1 + r) * p);
          }
        });
  }
  if (out == &beside && !Target->TakeWhole(&beside))
    throw EKQException(kKQOutOfMemoryText);
  return true;
}

// Point sampling with truncated sines and cosines (kq1g and 8-bit).
// Bits: n == 0; bytes otherwise. Returns false when nothing was made.
bool PointSampleInto(TKQBitmap* Source, TKQBitmap* Target, double Angle, int32_t n, bool bgBit,
                     uint8_t bgByte, TKQProgressSteps* progress) {
  const int32_t W = Source->Width(), H = Source->Height();
  const double r = -Angle * kDegToRad;
  const double cs = static_cast<double>(Trunc(std::cos(r) * 10000)) / 10000.0;
  const double sn = static_cast<double>(Trunc(std::sin(r) * 10000)) / 10000.0;
  const int64_t nw = Trunc(std::fabs(W * cs) + std::fabs(H * sn));
  const int64_t nh = Trunc(std::fabs(sn * -W) + std::fabs(cs * H));
  if (nw <= 0 || nh <= 0 || nw > INT32_MAX || nh > INT32_MAX) return false;
  Target->SetLocation(kqMemory);
  if (!AllocateLike(Source, Target, static_cast<int32_t>(nw), static_cast<int32_t>(nh),
                    Source->PixelFormat()))
    return false;
  TKQRowTable src(Source), dst(Target);
  if (!src.Complete() || !dst.Complete()) return false;
  if (n == 0) ClearRows(dst, (nw + 7) / 8);
  std::vector<int32_t> dx(static_cast<size_t>(nw)), dy(static_cast<size_t>(nw));
  const double cu = static_cast<double>(nw) / 2 - 0.5, cv = static_cast<double>(nh) / 2 - 0.5;
  for (int64_t j = 0; j < nw; ++j) {
    const double u = static_cast<double>(j) - cu;
    dx[static_cast<size_t>(j)] = static_cast<int32_t>(Trunc(cs * u));
    dy[static_cast<size_t>(j)] = static_cast<int32_t>(Trunc(sn * -u));
  }
  const double hw = static_cast<double>(W) / 2 - 0.5, hh = static_cast<double>(H) / 2 - 0.5;
  for (int32_t y = 0; y < nh; ++y) {
    const double v = y - cv;
    const auto x0 = static_cast<int32_t>(Trunc(sn * v + hw));
    const auto y0 = static_cast<int32_t>(Trunc(cs * v + hh));
    uint8_t* d = dst[y];
    for (int32_t j = 0; j < nw; ++j) {
      const int32_t sx = x0 + dx[static_cast<size_t>(j)], sy = y0 + dy[static_cast<size_t>(j)];
      const bool inside = sx >= 0 && sx < W && sy >= 0 && sy < H;
      if (n == 0) {
        if (inside ? KQGetBit(src[sy], sx) != 0 : bgBit) KQSetBit(d, j, true);
      } else {
        d[j] = inside ? src[sy][sx] : bgByte;
      }
    }
    if (progress) progress->Value(static_cast<double>(y) * 100.0 / static_cast<double>(nh));
  }
  return true;
}

// Inverse-mapping rotation of 3-byte (kq24RGB, edge repeated one pixel out)
// or 1-byte pixels (background outside).
template <int N>
void InverseMapInto(TKQBitmap* Source, TKQBitmap* Target, const uint8_t* bg, TKQAntialiasMode Mode,
                    double Angle, TObject* Sender, const TKQProgressEvent& OnProgress) {
  const int32_t W = Source->Width(), H = Source->Height();
  const double t = Angle * kDegToRad;
  const double c = std::cos(t), s = std::sin(t);
  const int32_t nw = SizeOf(std::fabs(c) * (W - 1) + std::fabs(s) * (H - 1));
  const int32_t nh = SizeOf(std::fabs(s) * (W - 1) + std::fabs(c) * (H - 1));
  if (nw <= 0 || nh <= 0) return;
  const TKQPixelFormat pf = N == 3 ? kq24RGB : Source->PixelFormat();
  if (!AllocateLike(Source, Target, nw, nh, pf)) return;
  // The source is read anywhere: every row of it is held (a file-held one
  // is weighed as memory before the operation starts). Target rows are
  // written in order and, from a file, lent one at a time.
  TKQRowTable src(Source), dst(Target, TKQRowUse::kSweep);
  if (!src.Complete()) {
    // No half-made result for the caller to take in place of the image.
    dst.Release();
    Target->FreeImage(true);
    return;
  }
  const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0;
  const double tcx = (nw - 1) / 2.0, tcy = (nh - 1) / 2.0;
  const bool repeatEdge = N == 3;

  // A source pixel: the edge repeats one pixel out (kq24RGB), else background.
  auto fetch = [&](int32_t x, int32_t y) -> const uint8_t* {
    if (repeatEdge) {
      if (x < -1 || x > W || y < -1 || y > H) return bg;
      x = std::clamp(x, 0, W - 1);
      y = std::clamp(y, 0, H - 1);
    } else if (x < 0 || x >= W || y < 0 || y >= H) {
      return bg;
    }
    return src[y] + static_cast<int64_t>(x) * N;
  };

  // Per target column the two products of its offset, per row the two of
  // the row's: each source position is then two additions, the same
  // doubles as the whole expression gives.
  std::vector<double> colC(static_cast<size_t>(nw)), colS(static_cast<size_t>(nw));
  for (int32_t i = 0; i < nw; ++i) {
    const double rx = i - tcx;
    colC[static_cast<size_t>(i)] = rx * c;
    colS[static_cast<size_t>(i)] = rx * s;
  }
  // Source positions beyond this reach only the background.
  const double xEnd = W + 3.0, yEnd = H + 3.0;

  auto row = [&](int32_t y) {
    uint8_t* d = dst[y];
    const double ry = y - tcy;
    const double ys = ry * s, yc = ry * c;
    for (int32_t i = 0; i < nw; ++i) {
      const double sx = colC[static_cast<size_t>(i)] - ys + cx;
      const double sy = colS[static_cast<size_t>(i)] + yc + cy;
      uint8_t* out = d + static_cast<int64_t>(i) * N;
      if (!(sx >= -3 && sy >= -3 && sx < xEnd && sy < yEnd)) {
        std::memcpy(out, bg, N);
        continue;
      }
      // floor of a value within -3 .. W + 3, without the library call.
      int32_t x0 = static_cast<int32_t>(sx), y0i = static_cast<int32_t>(sy);
      x0 -= x0 > sx;
      y0i -= y0i > sy;
      const double fx = sx - x0, fy = sy - y0i;
      if (Mode == kqrBilinear) {
        const uint8_t *p00, *p10, *p01, *p11;
        if (x0 >= 0 && y0i >= 0 && x0 + 1 < W && y0i + 1 < H) {
          p00 = src[y0i] + static_cast<int64_t>(x0) * N;
          p10 = p00 + N;
          p01 = src[y0i + 1] + static_cast<int64_t>(x0) * N;
          p11 = p01 + N;
        } else {
          p00 = fetch(x0, y0i);
          p10 = fetch(x0 + 1, y0i);
          p01 = fetch(x0, y0i + 1);
          p11 = fetch(x0 + 1, y0i + 1);
        }
        for (int k = 0; k < N; ++k) {
          const double top = p00[k] + (p10[k] - p00[k]) * fx;
          const double bottom = p01[k] + (p11[k] - p01[k]) * fx;
          out[k] =
              static_cast<uint8_t>(KQClampByte(static_cast<int32_t>(top + (bottom - top) * fy)));
        }
      } else {
        // Cubic convolution weights, a = -1.
        auto weights = [](double f, double w[4]) {
          const double f2 = f * f, f3 = f2 * f;
          w[0] = -f * (1 - f) * (1 - f);
          w[1] = 1 - 2 * f2 + f3;
          w[2] = f + f2 - f3;
          w[3] = f2 * (f - 1);
        };
        double wx[4], wy[4];
        weights(fx, wx);
        weights(fy, wy);
        const bool interior = x0 >= 1 && y0i >= 1 && x0 + 2 < W && y0i + 2 < H;
        double acc[N] = {};
        for (int m = 0; m < 4; ++m) {
          double rowAcc[N] = {};
          for (int l = 0; l < 4; ++l) {
            const uint8_t* px = interior ? src[y0i - 1 + m] + static_cast<int64_t>(x0 - 1 + l) * N
                                         : fetch(x0 - 1 + l, y0i - 1 + m);
            for (int k = 0; k < N; ++k) rowAcc[k] += wx[l] * px[k];
          }
          for (int k = 0; k < N; ++k) acc[k] += wy[m] * rowAcc[k];
        }
        for (int k = 0; k < N; ++k)
          out[k] = static_cast<uint8_t>(KQClampByte(static_cast<int32_t>(std::nearbyint(acc[k]))));
      }
    }
  };
  // Rows near the corners are mostly background: several bands a worker
  // keep the cores busy to the end. Progress Trunc(y x 100 / newH) after
  // every row, in row order, from this thread.
  TKQProgressSteps progress(Sender, OnProgress, kqprEveryStep);
  std::function<void(int32_t)> rowDone;
  if (progress.Assigned())
    rowDone = [&](int32_t y) { progress.Value(static_cast<double>(y) * 100.0 / nh); };
  const int32_t threads = dst.Lent() ? 1 : KQThreadsForImage(nw, nh);
  KQRunRowBandsInOrder(
      nh, threads == 1 ? 1 : 4 * threads, threads,
      [&](const TKQRowBand& band, const TKQRowFinished& rowFinished) {
        for (int32_t y = band.First; y < band.End; ++y) {
          row(y);
          dst.ReleaseRow(y);
          rowFinished();
        }
      },
      rowDone);
}

}  // namespace

// ---------------------------------------------------------------- quarter turns

bool KQIsQuarterTurn(double Angle) {
  return Angle == std::trunc(Angle) && std::fmod(Angle, 90.0) == 0;
}

TKQRotateWorker KQRotateWorkerFor(TKQPixelFormat PixelFormat, TKQAntialiasMode Mode, double Angle) {
  if (Mode == kqrNone || (PixelFormat != kq24RGB && PixelFormat != kq1g))
    return TKQRotateWorker::kNearest;
  // The inverse-mapping workers are never sent a quarter turn.
  if (KQIsQuarterTurn(Angle) || Mode == kqrFast || PixelFormat == kq1g)
    return TKQRotateWorker::kFast;
  return TKQRotateWorker::kHighQuality;
}

void KQTurnQuarters(TKQBitmap* Source, TKQBitmap* Target, int32_t Turns) {
  if (!Source || !Target || Source == Target || Source->IsEmpty()) return;
  const TKQPixelFormat pf = Source->PixelFormat();
  if (pf == kqnull) return;
  TurnInto(Source, Target, ((Turns % 4) + 4) % 4, pf == kq1g ? 0 : KQGeomPixelBytes(pf));
}

namespace {

// The fixed-size forms move n bytes per pixel: a source whose pixels have
// another size would be read and written past its rows.
void TurnFixed(TKQBitmap* Source, TKQBitmap* Target, int32_t turns, int32_t n) {
  if (!Source || !Target || Source == Target || Source->IsEmpty()) return;
  if (KQGeomPixelBytes(Source->PixelFormat()) != n) return;
  TurnInto(Source, Target, turns, n);
}

}  // namespace

void KQQuarterTurnCW24(TKQBitmap* Source, TKQBitmap* Target) {
  TurnFixed(Source, Target, 3, 3);
}
void KQQuarterTurnCW8(TKQBitmap* Source, TKQBitmap* Target) {
  TurnFixed(Source, Target, 3, 1);
}
void KQQuarterTurnCCW24(TKQBitmap* Source, TKQBitmap* Target) {
  TurnFixed(Source, Target, 1, 3);
}
void KQQuarterTurnCCW8(TKQBitmap* Source, TKQBitmap* Target) {
  TurnFixed(Source, Target, 1, 1);
}

// ---------------------------------------------------------------- nearest neighbour

void KQRotateNearestInto(TKQBitmap* Source, TKQBitmap* Target, TColor Background, TObject* Sender,
                         const TKQProgressEvent& OnProgress, double Angle) {
  if (!Source || !Target || Source == Target || Source->IsEmpty() || !std::isfinite(Angle)) return;
  const TKQPixelFormat pf = Source->PixelFormat();
  if (pf == kqnull) return;
  int32_t turns = 0;
  if (WholeQuarterTurns(Angle, turns)) {
    if (turns == 0)
      Target->Assign(Source);
    else
      KQTurnQuarters(Source, Target, turns);
    return;
  }
  const int32_t W = Source->Width(), H = Source->Height();
  const double t = Angle * kDegToRad;
  const double c = std::cos(t), s = std::sin(t);
  const int32_t nw = SizeOf(std::fabs(c) * W + std::fabs(s) * H);
  const int32_t nh = SizeOf(std::fabs(s) * W + std::fabs(c) * H);
  if (!AllocateLike(Source, Target, nw, nh, pf)) return;
  const int32_t n = KQGeomPixelBytes(pf);
  // The background as Fill writes it, taken from one filled pixel; the rows
  // then write it where no source pixel lands (kq1g stays 0).
  uint8_t bg[8] = {};
  if (n > 0) {
    TKQBitmap one;
    one.SetLocation(kqMemory);
    if (one.Allocate(1, 1, pf) && !one.IsEmpty()) {
      one.Fill(static_cast<double>(Background));
      std::memcpy(bg, one.GetScanline(0), static_cast<size_t>(n));
    }
  }

  const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0;
  const double tcx = (nw - 1) / 2.0, tcy = (nh - 1) / 2.0;
  // Per column the rotated offsets, per row two terms: two additions a pixel.
  std::vector<int32_t> X(static_cast<size_t>(nw)), Y(static_cast<size_t>(nw));
  for (int32_t i = 0; i < nw; ++i) {
    X[static_cast<size_t>(i)] = RoundInt((i - tcx) * c + cx);
    Y[static_cast<size_t>(i)] = RoundInt((i - tcx) * s + cy);
  }
  // Every source row is held (read anywhere; weighed before the operation
  // starts when the source is file-held); target rows are lent in order.
  TKQRowTable src(Source), dst(Target, TKQRowUse::kSweep);
  if (!src.Complete()) {
    // No half-made result for the caller to take in place of the image.
    dst.Release();
    Target->FreeImage(true);
    return;
  }
  const int64_t bitBytes = (static_cast<int64_t>(nw) + 7) / 8;
  const TNearestRow row{src, X.data(), Y.data(), W, H, nw, bg};
  auto rows = [&](int32_t y0, int32_t y1, bool first) {
    TKQProgressSteps progress(Sender, first ? OnProgress : KQNoProgressEvent());
    for (int32_t y = y0; y < y1; ++y) {
      const int32_t a = RoundInt((y - tcy) * s), b = RoundInt((y - tcy) * c);
      switch (n) {
        case 0:
          std::memset(dst[y], 0, static_cast<size_t>(bitBytes));
          row.Bits(dst[y], a, b);
          break;
        case 1:
          row.Bytes<1>(dst[y], a, b);
          break;
        case 2:
          row.Bytes<2>(dst[y], a, b);
          break;
        case 3:
          row.Bytes<3>(dst[y], a, b);
          break;
        case 4:
          row.Bytes<4>(dst[y], a, b);
          break;
        case 6:
          row.Bytes<6>(dst[y], a, b);
          break;
        default:
          break;
      }
      dst.ReleaseRow(y);
      if (first) progress.Value(static_cast<double>(y - y0) * 100.0 / (y1 - y0));
    }
  };
  RunRowBandsUnlessLent(dst.Lent(), nh, nw, rows);
}

void KQRotateNearest(TKQBitmap* Bitmap, TColor Background, TObject* Sender,
                     const TKQProgressEvent& OnProgress, double Angle) {
  if (!Bitmap || Bitmap->IsEmpty() || !std::isfinite(Angle)) return;
  TKQBitmap tmp;
  KQRotateNearestInto(Bitmap, &tmp, Background, Sender, OnProgress, Angle);
  if (tmp.IsEmpty()) return;
  Bitmap->TakeImage(&tmp);
}

// ---------------------------------------------------------------- three shears

int64_t KQShearRotateBytes(int32_t Width, int32_t Height, int32_t PixelBytes, double Angle) {
  if (Width <= 0 || Height <= 0 || PixelBytes <= 0 || Angle == 0 || !std::isfinite(Angle)) return 0;
  int32_t turns = 0;
  const double a = ShearAngle(Angle, turns);
  if (a == 0) return 0;
  if (turns % 2 != 0) std::swap(Width, Height);
  TShearFrame f;
  if (!ShearFrameOf(Width, Height, a, f)) return 0;
  const int64_t stride = KQSteps(f.W1, PixelBytes);
  const int64_t first = KQSteps(stride, Height), second = KQSteps(stride, f.H2);
  // A turn by quarters first makes a turned copy, held beside the first
  // shear's buffer until that is filled.
  const int64_t turned = turns != 0 ? KQSteps(KQSteps(Width, Height), PixelBytes) : 0;
  if (first < 0 || second < 0 || turned < 0) return -1;
  const int64_t later = std::max(second, turned);
  if (first > INT64_MAX - later) return -1;
  return first + later;
}

void KQRotateFast(TKQBitmap* Bitmap, bool Antialias, TObject* Sender,
                  const TKQProgressEvent& OnProgress, TRGB Background, double Angle) {
  if (!Bitmap || Bitmap->IsEmpty() || Angle == 0 || !std::isfinite(Angle)) return;
  const TKQPixelFormat pf = Bitmap->PixelFormat();
  // Only kq24RGB and kq1g have a worker here; any other format is left as
  // it is rather than read as bits.
  if (pf != kq24RGB && pf != kq1g) return;
  if (pf == kq1g) {
    TProgressRec rec;
    rec.fOnProgress = OnProgress;
    rec.Sender = Sender;
    KQRotateBilevel(Bitmap, Background.r != 0 && Background.g != 0 && Background.b != 0, rec,
                    Angle);
    return;
  }
  const uint8_t bg[3] = {Background.b, Background.g, Background.r};
  ShearRotate<3>(Bitmap, Bitmap, Antialias, bg, Angle, Sender, OnProgress, true);
}

void KQRotate8BitAntialias(TKQBitmap* Bitmap, bool Antialias, uint8_t Background, TObject* Sender,
                           const TKQProgressEvent& OnProgress, double Angle) {
  if (!Bitmap || Bitmap->IsEmpty()) return;
  const TKQPixelFormat pf = Bitmap->PixelFormat();
  if (pf != kq8g && pf != kq8p) return;
  ShearRotate<1>(Bitmap, Bitmap, Antialias, &Background, Angle, Sender, OnProgress, false);
}

// ---------------------------------------------------------------- point sampling

void KQRotateBilevel(TKQBitmap* Bitmap, bool WhiteBackground, TProgressRec& Progress,
                     double Angle) {
  if (!Bitmap || Bitmap->IsEmpty() || Bitmap->PixelFormat() != kq1g || !std::isfinite(Angle))
    return;
  TKQBitmap tmp;
  int32_t turns = 0;
  if (WholeQuarterTurns(Angle, turns)) {
    if (turns == 0) return;
    KQTurnQuarters(Bitmap, &tmp, turns);
  } else {
    TKQProgressSteps progress(Progress.Sender, Progress.fOnProgress);
    if (!PointSampleInto(Bitmap, &tmp, Angle, 0, WhiteBackground, 0, &progress)) return;
  }
  if (tmp.IsEmpty()) return;
  Bitmap->TakeImage(&tmp);
}

void KQRotate8BitFast(TKQBitmap* Bitmap, uint8_t Background, double Angle) {
  if (!Bitmap || Bitmap->IsEmpty() || !std::isfinite(Angle)) return;
  const TKQPixelFormat pf = Bitmap->PixelFormat();
  if (pf != kq8g && pf != kq8p) return;
  TKQBitmap tmp;
  int32_t turns = 0;
  if (WholeQuarterTurns(Angle, turns)) {
    if (turns == 0) return;
    KQTurnQuarters(Bitmap, &tmp, turns);
  } else if (!PointSampleInto(Bitmap, &tmp, Angle, 1, false, Background, nullptr)) {
    return;
  }
  if (tmp.IsEmpty()) return;
  Bitmap->TakeImage(&tmp);
}

// ---------------------------------------------------------------- inverse mapping

void KQRotateHighQualityInto(TKQBitmap* Source, TKQBitmap* Target, TColor Background,
                             TObject* Sender, const TKQProgressEvent& OnProgress,
                             TKQAntialiasMode Mode, double Angle) {
  if (!Source || !Target || Source == Target || Source->IsEmpty() || !std::isfinite(Angle)) return;
  if (Source->PixelFormat() != kq24RGB || (Mode != kqrBilinear && Mode != kqrBicubic)) return;
  const TRGB c = KQColorToTRGB(Background);
  const uint8_t bg[3] = {c.b, c.g, c.r};
  InverseMapInto<3>(Source, Target, bg, Mode, Angle, Sender, OnProgress);
}

void KQRotateHighQuality(TKQBitmap* Bitmap, TColor Background, TKQAntialiasMode Mode,
                         TObject* Sender, const TKQProgressEvent& OnProgress, double Angle) {
  if (!Bitmap || Bitmap->IsEmpty()) return;
  TKQBitmap tmp;
  KQRotateHighQualityInto(Bitmap, &tmp, Background, Sender, OnProgress, Mode, Angle);
  if (tmp.IsEmpty()) return;
  Bitmap->TakeImage(&tmp);
}

void KQRotate8BitHighQualityInto(TKQBitmap* Source, TKQBitmap* Target, uint8_t Background,
                                 TKQAntialiasMode Mode, double Angle) {
  if (!Source || !Target || Source == Target || Source->IsEmpty() || !std::isfinite(Angle)) return;
  const TKQPixelFormat pf = Source->PixelFormat();
  if ((pf != kq8g && pf != kq8p) || (Mode != kqrBilinear && Mode != kqrBicubic)) return;
  InverseMapInto<1>(Source, Target, &Background, Mode, Angle, nullptr, TKQProgressEvent{});
}

void KQRotate8BitHighQuality(TKQBitmap* Bitmap, uint8_t Background, TKQAntialiasMode Mode,
                             double Angle) {
  if (!Bitmap || Bitmap->IsEmpty()) return;
  TKQBitmap tmp;
  KQRotate8BitHighQualityInto(Bitmap, &tmp, Background, Mode, Angle);
  if (tmp.IsEmpty()) return;
  Bitmap->TakeImage(&tmp);
}

// ---------------------------------------------------------------- beside the picture

bool KQRotationTurnsNothing(TKQPixelFormat PixelFormat, TKQAntialiasMode Mode, double Angle) {
  if (!std::isfinite(Angle) || Angle == 0) return true;
  // A whole turn leaves the picture as it is in every worker, and so does
  // an angle the three shears read as a whole turn (thousandths of a degree).
  int32_t turns = 0, shearTurns = 0;
  if (WholeQuarterTurns(Angle, turns) && turns == 0) return true;
  return KQRotateWorkerFor(PixelFormat, Mode, Angle) == TKQRotateWorker::kFast &&
         PixelFormat == kq24RGB && ShearAngle(Angle, shearTurns) == 0 && shearTurns == 0;
}

bool KQRotateInto(TKQBitmap* Source, TKQBitmap* Target, double Angle, TKQAntialiasMode Mode,
                  TColor Background, TObject* Sender, const TKQProgressEvent& OnProgress) {
  if (!Source || !Target || Source == Target || Source->IsEmpty()) return false;
  const TKQPixelFormat pf = Source->PixelFormat();
  if (KQRotationTurnsNothing(pf, Mode, Angle)) return false;
  const TKQRotateWorker worker = KQRotateWorkerFor(pf, Mode, Angle);
  int32_t turns = 0;
  Target->FreeImage(true);
  // The channel is turned as the picture's own turn turns it: as bytes.
  TKQBitmap* a = Source->AlphaChannelOpt();
  if (a && a->IsEmpty()) a = nullptr;
  TKQBitmap alphaBytes;
  if (a && a->PixelFormat() != kq8g) {
    if (!alphaBytes.AssignWhole(a)) KQRaiseOutOfMemory();
    alphaBytes.SetPixelFormat(kq8g);
    if (alphaBytes.PixelFormat() != kq8g) KQRaiseOutOfMemory();
    a = &alphaBytes;
  }
  auto turnedAlpha = std::make_unique<TKQBitmap>();
  TKQBitmap* ta = a ? turnedAlpha.get() : nullptr;
  if (worker == TKQRotateWorker::kNearest) {
    KQRotateNearestInto(Source, Target, Background, Sender, OnProgress, Angle);
    if (ta) KQRotateNearestInto(a, ta, 0, nullptr, TKQProgressEvent{}, Angle);
  } else if (worker == TKQRotateWorker::kFast && pf == kq24RGB) {
    const TRGB c = KQColorToTRGB(Background);
    const uint8_t bg[3] = {c.b, c.g, c.r};
    ShearRotate<3>(Source, Target, true, bg, Angle, Sender, OnProgress, true);
    const uint8_t zero = 0;
    if (ta) ShearRotate<1>(a, ta, true, &zero, Angle, Sender, OnProgress, false);
  } else if (worker == TKQRotateWorker::kFast) {
    // kq1g: point sampling, white corners when the background is; the
    // channel by the 8-bit point sampling.
    const TRGB c = KQColorToTRGB(Background);
    const auto sample = [&](TKQBitmap* From, TKQBitmap* Into, int32_t n, bool bit, bool report) {
      if (WholeQuarterTurns(Angle, turns)) {
        KQTurnQuarters(From, Into, turns);
        return;
      }
      std::unique_ptr<TKQProgressSteps> progress;
      if (report) progress = std::make_unique<TKQProgressSteps>(Sender, OnProgress);
      if (!PointSampleInto(From, Into, Angle, n, bit, 0, progress.get())) Into->FreeImage(true);
    };
    sample(Source, Target, 0, c.r != 0 && c.g != 0 && c.b != 0, true);
    if (ta) sample(a, ta, 1, false, false);
  } else {
    KQRotateHighQualityInto(Source, Target, Background, Sender, OnProgress, Mode, Angle);
    if (ta) KQRotate8BitHighQualityInto(a, ta, 0, Mode, Angle);
  }
  if (Target->IsEmpty() || (ta && ta->IsEmpty())) {
    Target->FreeImage(true);
    KQRaiseOutOfMemory();
  }
  if (ta) {
    // The channel is the picture's size even if its worker sized it otherwise.
    if (ta->Width() != Target->Width() || ta->Height() != Target->Height()) {
      ta->SetWidth(Target->Width());
      ta->SetHeight(Target->Height());
    }
    ta->SetFull(false);
    delete Target->SetAlphaChannel(turnedAlpha.release());
  }
  return true;
}
