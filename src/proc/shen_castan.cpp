// The image is embedded in a 27-pixel margin of its own periodic repetition
// so that the recursive filters and the gradient window never leave it;
// no edge is sought within 25 pixels of the embedded border.

#include "proc/shen_castan.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/bitmap_beside.h"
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

// y becomes the ISEF-smoothed x (x(r, c) gives the value at row r, column
// c): down the columns, then along the rows.
template <typename X>
void Smooth(const X& x, std::vector<float>& y, const TPlanes& p, double b) {
  const double b1 = (1 - b) / (1 + b), b2 = b * b1;
  const int64_t nr = p.nr, nc = p.nc;
  // Causal pass into y, then the anti-causal one on a rolling row, added in place.
  for (int64_t c = 0; c < nc; ++c) y[p.At(0, c)] = static_cast<float>(b1 * x(0, c));
  for (int64_t r = 1; r < nr; ++r)
    for (int64_t c = 0; c < nc; ++c)
      y[p.At(r, c)] = static_cast<float>(b1 * x(r, c) + b * y[p.At(r - 1, c)]);
  std::vector<float> next(static_cast<size_t>(nc)), cur(static_cast<size_t>(nc));
  for (int64_t c = 0; c < nc; ++c) next[c] = static_cast<float>(b2 * x(nr - 1, c));
  for (int64_t r = nr - 2; r >= 0; --r) {
    for (int64_t c = 0; c < nc; ++c) {
      cur[c] = static_cast<float>(b2 * x(r, c) + b * next[c]);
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
  // 2, 3. The periodic embedding, read through the grey levels: row r,
  // column c of it is grey level (rowAt[r], colOf[c]).
  TPlanes p{int64_t{h} + 2 * kMargin, int64_t{w} + 2 * kMargin};
  const int64_t nr = p.nr, nc = p.nc;
  std::vector<int32_t> colOf(static_cast<size_t>(nc));
  for (int64_t c = 0; c < nc; ++c) colOf[c] = static_cast<int32_t>(((c - kMargin) % w + w) % w);
  std::vector<const uint8_t*> rowAt(static_cast<size_t>(nr));
  for (int64_t r = 0; r < nr; ++r)
    rowAt[r] = &grey[static_cast<size_t>(((r - kMargin) % h + h) % h * w)];
  const auto x = [&](int64_t r, int64_t c) { return static_cast<float>(rowAt[r][colOf[c]]); };
  progress(1);

  // 4. Smoothing.
  std::vector<float> y(static_cast<size_t>(nr * nc));
  Smooth(x, y, p, Smooth_);
  progress(2);

  // 5. Sign of the band-limited Laplacian.
  std::vector<uint8_t> bli(y.size(), 0);
  for (int64_t r = kBorder; r < nr - kBorder; ++r)
    for (int64_t c = kBorder; c < nc - kBorder; ++c)
      bli[p.At(r, c)] = (y[p.At(r, c)] - x(r, c) > 0) ? 1 : 0;
  progress(3);

  // 6. Zero crossings with the adaptive gradient: window means from running
  // sums, of which only the window's rows are held (row k of the sums
  // covers the rows of y above k), made as the window moves down.
  const int64_t sw = nc + 1;
  const int64_t half = window / 2;
  const int64_t ring = half < 0 ? 1 : 2 * half + 2;
  std::vector<double> sumAll(static_cast<size_t>(ring * sw), 0.0),
      sumOne(static_cast<size_t>(ring * sw), 0.0);
  std::vector<int32_t> cntOne(static_cast<size_t>(ring * sw), 0);
  const auto slot = [&](int64_t k) { return static_cast<size_t>(k % ring * sw); };
  int64_t made = 0;  // rows 0..made of the sums are made (row 0 is zero)
  const auto makeSums = [&](int64_t upTo) {
    for (; made < upTo; ++made) {
      const int64_t r = made;  // row r of y gives row r + 1 of the sums
      double rowAll = 0, rowOne = 0;
      int32_t rowCnt = 0;
      const size_t up = slot(r), at = slot(r + 1);
      sumAll[at] = sumOne[at] = 0;
      cntOne[at] = 0;
      for (int64_t c = 0; c < nc; ++c) {
        const double v = y[p.At(r, c)];
        rowAll += v;
        if (bli[p.At(r, c)]) {
          rowOne += v;
          ++rowCnt;
        }
        const size_t i = at + static_cast<size_t>(c + 1), u = up + static_cast<size_t>(c + 1);
        sumAll[i] = sumAll[u] + rowAll;
        sumOne[i] = sumOne[u] + rowOne;
        cntOne[i] = cntOne[u] + rowCnt;
      }
    }
  };
  const auto gradientAt = [&](int64_t r, int64_t c) -> double {
    if (half < 0) return 0;
    const int64_t r0 = r - half, r1 = r + half + 1, c0 = c - half, c1 = c + half + 1;
    const size_t s0 = slot(r0), s1 = slot(r1);
    const auto box = [&](const auto& s) {
      return s[s1 + static_cast<size_t>(c1)] - s[s0 + static_cast<size_t>(c1)] -
             s[s1 + static_cast<size_t>(c0)] + s[s0 + static_cast<size_t>(c0)];
    };
    const double all = box(sumAll), one = box(sumOne);
    const int64_t n1 = box(cntOne), n0 = (r1 - r0) * (c1 - c0) - n1;
    const double zero = all - one;
    return (n0 > 0 ? zero / static_cast<double>(n0) : 0.0) -
           (n1 > 0 ? one / static_cast<double>(n1) : 0.0);
  };
  // The gradients take y's place: a row of them is written back once the
  // next row, the last to read y there, is done (the sums have read it
  // already); the rows and columns within the border hold 0.
  std::vector<float> gradRow(static_cast<size_t>(nc)), pending(static_cast<size_t>(nc));
  int64_t pendingRow = -1;
  for (int64_t r = kBorder; r < nr - kBorder; ++r) {
    if (half >= 0) makeSums(r + half + 1);
    std::fill(gradRow.begin(), gradRow.end(), 0.0f);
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
      if (edge) gradRow[c] = static_cast<float>(gradientAt(r, c));
    }
    if (pendingRow >= 0) std::copy(pending.begin(), pending.end(), &y[p.At(pendingRow, 0)]);
    std::swap(pending, gradRow);
    pendingRow = r;
  }
  if (pendingRow >= 0) std::copy(pending.begin(), pending.end(), &y[p.At(pendingRow, 0)]);
  std::vector<float>& grad = y;
  for (int64_t r = 0; r < nr; ++r)
    if (r < kBorder || r >= nr - kBorder)
      std::fill_n(&grad[p.At(r, 0)], static_cast<size_t>(nc), 0.0f);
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
  if (!KQAllocateBeside(map, *Dest, w, h, kq1g)) KQRaiseOutOfMemory();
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
  // The grey levels and their embedding's row table; the smoothing as
  // floats (the gradients later) and the sign and edge plane; the
  // smoothing's rows; the window's rows of running sums and two rows of
  // gradients; the edge map.
  const double bytes = n + nr * sizeof(void*) + nr * nc * (sizeof(float) + 1) +
                       4 * nc * sizeof(float) +
                       52 * (nc + 1) * (2 * sizeof(double) + sizeof(int32_t)) +
                       2 * nc * sizeof(float) + n / 8 + 4.0 * Height;
  return bytes < 9e18 ? static_cast<int64_t>(bytes) : -1;
}

void KQRequireShenCastan(const std::string& Operation, int32_t Width, int32_t Height) {
  if (!KQRoomFor(KQShenCastanBytes(Width, Height))) KQRefuseRoom(Operation);
}
