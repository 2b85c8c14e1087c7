// The image is embedded in a 27-pixel margin of its own periodic repetition
// so that the recursive filters and the gradient window never leave it;
// no edge is sought within 25 pixels of the embedded border.

#include "proc/shen_castan.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/resource_limits.h"

namespace {

constexpr int32_t kMargin = 27;
constexpr int32_t kBorder = 25;
constexpr double kStep = 16.666666666666668;

struct TPlanes {
  int64_t nr = 0, nc = 0;
  size_t At(int64_t r, int64_t c) const { return static_cast<size_t>(r * nc + c); }
};

// y becomes the ISEF-smoothed x: down the columns, then along the rows.
void Smooth(const std::vector<float>& x, std::vector<float>& y, const TPlanes& p, double b) {
  const double b1 = (1 - b) / (1 + b), b2 = b * b1;
  const int64_t nr = p.nr, nc = p.nc;
  // Causal pass into y, then the anti-causal one on a rolling row, added in place.
  for (int64_t c = 0; c < nc; ++c) y[p.At(0, c)] = static_cast<float>(b1 * x[p.At(0, c)]);
  for (int64_t r = 1; r < nr; ++r)
    for (int64_t c = 0; c < nc; ++c)
      y[p.At(r, c)] = static_cast<float>(b1 * x[p.At(r, c)] + b * y[p.At(r - 1, c)]);
  std::vector<float> next(static_cast<size_t>(nc)), cur(static_cast<size_t>(nc));
  for (int64_t c = 0; c < nc; ++c) next[c] = static_cast<float>(b2 * x[p.At(nr - 1, c)]);
  for (int64_t r = nr - 2; r >= 0; --r) {
    for (int64_t c = 0; c < nc; ++c) {
      cur[c] = static_cast<float>(b2 * x[p.At(r, c)] + b * next[c]);
      y[p.At(r, c)] = static_cast<float>(double{y[p.At(r, c)]} + next[c]);
    }
    std::swap(cur, next);
  }
  std::vector<float> a(static_cast<size_t>(nc)), bb(static_cast<size_t>(nc));
  for (int64_t r = 0; r < nr; ++r) {
    float* row = &y[p.At(r, 0)];
    a[0] = static_cast<float>(b1 * row[0]);
    for (int64_t c = 1; c < nc; ++c) a[c] = static_cast<float>(b1 * row[c] + b * a[c - 1]);
    bb[nc - 1] = static_cast<float>(b2 * row[nc - 1]);
    for (int64_t c = nc - 2; c >= 0; --c) bb[c] = static_cast<float>(b2 * row[c] + b * bb[c + 1]);
    row[nc - 1] = a[nc - 1];
    for (int64_t c = 0; c < nc - 1; ++c) row[c] = static_cast<float>(double{a[c]} + bb[c + 1]);
  }
}

}  // namespace

void KQShenCastan(TKQBitmap* Source, TKQBitmap* Dest, int32_t WindowSize,
                  const TKQProgressEvent& OnProgress, TObject* Sender, bool DoHysteresis,
                  int32_t ThinFactor, double Smooth_, double Ratio) {
  if (!Source || !Dest || Source->PixelFormat() != kq24RGB) return;
  // Outside 0 < b < 1 the recursive filter diverges.
  if (!(Smooth_ > 0 && Smooth_ < 1)) return;
  const int32_t w = Source->Width(), h = Source->Height();
  if (w < 1 || h < 1) return;
  const auto progress = [&](int step) {
    if (OnProgress) OnProgress(Sender, static_cast<int32_t>(step * kStep));
  };
  const int32_t window = std::min(WindowSize, 50);

  // 1. Grey levels.
  std::vector<uint8_t> grey(static_cast<size_t>(int64_t{w} * h));
  for (int32_t y = 0; y < h; ++y) {
    const auto* row = static_cast<const TRGB*>(Source->GetScanline(y));
    if (!row) return;
    for (int32_t x = 0; x < w; ++x)
      grey[static_cast<size_t>(int64_t{y} * w + x)] = KQRGBToGray(row[x]);
  }
  // 2, 3. The periodic embedding as floats.
  TPlanes p{int64_t{h} + 2 * kMargin, int64_t{w} + 2 * kMargin};
  const int64_t nr = p.nr, nc = p.nc;
  std::vector<float> x(static_cast<size_t>(nr * nc));
  std::vector<int32_t> colOf(static_cast<size_t>(nc));
  for (int64_t c = 0; c < nc; ++c) colOf[c] = static_cast<int32_t>(((c - kMargin) % w + w) % w);
  for (int64_t r = 0; r < nr; ++r) {
    const uint8_t* g = &grey[static_cast<size_t>(((r - kMargin) % h + h) % h * w)];
    for (int64_t c = 0; c < nc; ++c) x[p.At(r, c)] = g[colOf[c]];
  }
  progress(1);

  // 4. Smoothing.
  std::vector<float> y(x.size());
  Smooth(x, y, p, Smooth_);
  progress(2);

  // 5. Sign of the band-limited Laplacian.
  std::vector<uint8_t> bli(x.size(), 0);
  for (int64_t r = kBorder; r < nr - kBorder; ++r)
    for (int64_t c = kBorder; c < nc - kBorder; ++c)
      bli[p.At(r, c)] = (y[p.At(r, c)] - x[p.At(r, c)] > 0) ? 1 : 0;
  progress(3);

  // 6. Zero crossings with the adaptive gradient: window means from running sums.
  const int64_t sw = nc + 1;
  std::vector<double> sumAll(static_cast<size_t>((nr + 1) * sw), 0.0),
      sumOne(static_cast<size_t>((nr + 1) * sw), 0.0);
  std::vector<int32_t> cntOne(static_cast<size_t>((nr + 1) * sw), 0);
  for (int64_t r = 0; r < nr; ++r) {
    double rowAll = 0, rowOne = 0;
    int32_t rowCnt = 0;
    for (int64_t c = 0; c < nc; ++c) {
      const double v = y[p.At(r, c)];
      rowAll += v;
      if (bli[p.At(r, c)]) {
        rowOne += v;
        ++rowCnt;
      }
      const size_t i = static_cast<size_t>((r + 1) * sw + c + 1), up = i - static_cast<size_t>(sw);
      sumAll[i] = sumAll[up] + rowAll;
      sumOne[i] = sumOne[up] + rowOne;
      cntOne[i] = cntOne[up] + rowCnt;
    }
  }
  const int64_t half = window / 2;
  const auto gradientAt = [&](int64_t r, int64_t c) -> double {
    if (half < 0) return 0;
    const int64_t r0 = r - half, r1 = r + half + 1, c0 = c - half, c1 = c + half + 1;
    const auto box = [&](const auto& s) {
      return s[static_cast<size_t>(r1 * sw + c1)] - s[static_cast<size_t>(r0 * sw + c1)] -
             s[static_cast<size_t>(r1 * sw + c0)] + s[static_cast<size_t>(r0 * sw + c0)];
    };
    const double all = box(sumAll), one = box(sumOne);
    const int64_t n1 = box(cntOne), n0 = (r1 - r0) * (c1 - c0) - n1;
    const double zero = all - one;
    return (n0 > 0 ? zero / static_cast<double>(n0) : 0.0) -
           (n1 > 0 ? one / static_cast<double>(n1) : 0.0);
  };
  std::vector<float>& grad = x;
  std::fill(grad.begin(), grad.end(), 0.0f);
  for (int64_t r = kBorder; r < nr - kBorder; ++r)
    for (int64_t c = kBorder; c < nc - kBorder; ++c) {
      if (!bli[p.At(r, c)]) continue;
      const double dy = double{y[p.At(r + 1, c)]} - y[p.At(r - 1, c)];
      const double dx = double{y[p.At(r, c + 1)]} - y[p.At(r, c - 1)];
      bool edge;
      if (bli[p.At(r + 1, c)] == 0)
        edge = dy > 0;
      else if (bli[p.At(r, c + 1)] == 0)
        edge = dx > 0;
      else if (bli[p.At(r - 1, c)] == 0)
        edge = dy < 0;
      else if (bli[p.At(r, c - 1)] == 0)
        edge = dx < 0;
      else
        edge = false;
      if (edge) grad[p.At(r, c)] = static_cast<float>(gradientAt(r, c));
    }
  progress(4);

  // 7. Thresholds from the histogram of the gradients inside the border.
  double vmin = std::fabs(grad[p.At(20, 20)]), vmax = vmin;
  for (int64_t r = kBorder; r < nr - kBorder; ++r)
    for (int64_t c = kBorder; c < nc - kBorder; ++c) {
      const double v = grad[p.At(r, c)];
      vmin = std::min(vmin, v);
      vmax = std::max(vmax, v);
    }
  const double scale = 256.0 / (vmax - vmin + 1);
  int64_t hist[256] = {};
  for (int64_t r = kBorder; r < nr - kBorder; ++r)
    for (int64_t c = kBorder; c < nc - kBorder; ++c) {
      const int64_t bin = static_cast<int64_t>((grad[p.At(r, c)] - vmin) * scale);
      ++hist[std::clamp<int64_t>(bin, 0, 255)];
    }
  const double wanted = std::trunc(static_cast<double>(nr) * Ratio * static_cast<double>(nc));
  int k = 255;
  int64_t count = hist[255];
  while (!(static_cast<double>(count) >= wanted)) {
    if (--k < 0) break;
    count += hist[k];
  }
  const double high = k / scale + vmin;
  const double low = DoHysteresis ? high / 2 : high;

  // 8. Tracking: a trace stops at its first neighbour that takes the mark,
  // so each one is a single chain, walked without recursion.
  static constexpr int kDR[8] = {0, 0, 1, 1, 1, -1, -1, -1};
  static constexpr int kDC[8] = {1, -1, 1, 0, -1, -1, 0, 1};
  std::vector<uint8_t>& edge = bli;
  std::fill(edge.begin(), edge.end(), 0);
  const auto takes = [&](int64_t r, int64_t c) {
    return r >= 0 && c >= 0 && r < nr && c < nc && edge[p.At(r, c)] == 0 &&
           grad[p.At(r, c)] != 0.0f;
  };
  for (int64_t r0 = kBorder; r0 < nr - kBorder; ++r0)
    for (int64_t c0 = kBorder; c0 < nc - kBorder; ++c0) {
      if (!(grad[p.At(r0, c0)] > high) || !takes(r0, c0)) continue;
      int64_t r = r0, c = c0;
      for (int64_t depth = 0;; ++depth) {
        edge[p.At(r, c)] = grad[p.At(r, c)] > low ? 1 : 255;
        int d = 0;
        while (d < 8 && !takes(r + kDR[d], c + kDC[d])) ++d;
        if (d == 8) break;
        if (depth > 0 && ThinFactor > 0 && depth % ThinFactor != 0) edge[p.At(r, c)] = 255;
        r += kDR[d];
        c += kDC[d];
      }
    }
  progress(5);
  progress(6);

  // 9, 10. Edges (marked 1) black; the first column and the last row white.
  // The map is made beside Dest and taken over whole: Dest, the source
  // itself for the component, keeps its picture when the map cannot be had.
  TKQBitmap map;
  map.SetLocation(Dest->Location() == kqFile ? kqFile : kqMemory);
  map.SetOrigin(Dest->Origin());
  map.SetBitAlignment(Dest->BitAlignment());
  if (!map.Allocate(w, h, kq1g) || map.IsEmpty()) KQRaiseOutOfMemory();
  for (int32_t row = 0; row < h; ++row) {
    auto* out = static_cast<uint8_t*>(map.GetScanline(row));
    if (!out) KQRaiseOutOfMemory();
    std::fill_n(out, map.RowLen(), uint8_t{0xFF});
    if (row == h - 1) break;
    const uint8_t* e = &edge[p.At(row + kMargin, kMargin)];
    for (int32_t j = 1; j < w; ++j)
      if (e[j] == 1) out[j >> 3] &= static_cast<uint8_t>(~(0x80 >> (j & 7)));
  }
  Dest->TakeImage(&map);
  // As a new image, it has no alpha channel.
  Dest->RemoveAlphaChannel();
}

int64_t KQShenCastanBytes(int32_t Width, int32_t Height) {
  if (Width < 1 || Height < 1) return 0;
  const double n = double(Width) * Height, nr = double(Height) + 2 * kMargin,
               nc = double(Width) + 2 * kMargin;
  // The grey levels; the embedding and its smoothing as floats, the sign and
  // edge plane, the smoothing's rows; the running sums of the gradient
  // window; the edge map.
  const double bytes = n + nr * nc * (2 * sizeof(float) + 1) + 4 * nc * sizeof(float) +
                       (nr + 1) * (nc + 1) * (2 * sizeof(double) + sizeof(int32_t)) + n / 8 +
                       4.0 * Height;
  return bytes < 9e18 ? static_cast<int64_t>(bytes) : -1;
}

void KQRequireShenCastan(const std::string& Operation, int32_t Width, int32_t Height) {
  if (!KQRoomFor(KQShenCastanBytes(Width, Height))) KQRefuseRoom(Operation);
}
