// The magic wand: a scan-line seed fill over a closeness map, the region's
// outline traced on a four-times finer grid, and the global colour match.

#include "proc/magic_wand.h"

#include <algorithm>
#include <cstdlib>

#include "convert/pixel_convert.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "proc/outline_trace.h"

namespace {

// One row of the image as TRGB: the row itself for kq24RGB, else the whole
// row through the shared row conversion (one colour-engine pass for CMYK),
// or each pixel for a virtual image, whose rows the bitmap renders itself.
class TRowReader {
 public:
  explicit TRowReader(TKQBitmap* b) : b_(b), buf_(static_cast<size_t>(b->Width())) {}
  const TRGB* Row(int32_t y) {
    if (b_->PixelFormat() == kq24RGB && !b_->IsVirtual()) {
      const auto* s = static_cast<const TRGB*>(b_->GetRow(y));
      if (s) std::copy(s, s + b_->Width(), buf_.begin());
      b_->FreeRow(y);
      if (s) return buf_.data();
    }
    if (!b_->IsVirtual() && KQReadRowRGB(b_, y, buf_.data())) return buf_.data();
    for (int32_t x = 0; x < b_->Width(); ++x) buf_[static_cast<size_t>(x)] = b_->Pixels(x, y);
    return buf_.data();
  }

 private:
  TKQBitmap* b_;
  std::vector<TRGB> buf_;
};

bool Near(const TRGB& a, const TRGB& s, int32_t t) {
  return std::abs(a.r - s.r) <= t && std::abs(a.g - s.g) <= t && std::abs(a.b - s.b) <= t;
}

bool Inside(TKQBitmap* b, int32_t x, int32_t y) {
  return b && x >= 0 && y >= 0 && x < b->Width() && y < b->Height();
}

TRGB SeedColor(TKQBitmap* b, int32_t x, int32_t y) {
  return b->Pixels(x, y);
}

// The connected region: visited flags per pixel and their bounding box.
struct TRegion {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> visited;
  int32_t x1 = 0, y1 = 0, x2 = -1, y2 = -1;
  bool At(int32_t x, int32_t y) const {
    return visited[static_cast<size_t>(int64_t{y} * w + x)] != 0;
  }
};

bool FindRegion(TKQBitmap* b, int32_t X, int32_t Y, int32_t Tolerance, TRegion& r) {
  r.w = b->Width();
  r.h = b->Height();
  const int64_t n = int64_t{r.w} * r.h;
  if (n <= 0) return false;
  // Closeness of every pixel, read row by row.
  std::vector<uint8_t> close(static_cast<size_t>(n));
  const TRGB seed = SeedColor(b, X, Y);
  TRowReader reader(b);
  for (int32_t y = 0; y < r.h; ++y) {
    const TRGB* row = reader.Row(y);
    uint8_t* c = close.data() + int64_t{y} * r.w;
    for (int32_t x = 0; x < r.w; ++x) c[x] = Near(row[x], seed, Tolerance) ? 1 : 0;
  }
  r.visited.assign(static_cast<size_t>(n), 0);
  r.x1 = r.x2 = X;
  r.y1 = r.y2 = Y;
  const auto open = [&](int32_t x, int32_t y) {
    const size_t i = static_cast<size_t>(int64_t{y} * r.w + x);
    return close[i] && !r.visited[i];
  };
  // Segments (row, first column, last column, direction): the row filled is
  // row + direction.
  struct TSeg {
    int32_t y, l, rr, dy;
  };
  std::vector<TSeg> stack;
  stack.reserve(static_cast<size_t>(2) * r.w);
  stack.push_back({Y, X, X, 1});
  stack.push_back({Y + 1, X, X, -1});
  while (!stack.empty()) {
    const TSeg s = stack.back();
    stack.pop_back();
    const int32_t y = s.y + s.dy;
    if (y < 0 || y >= r.h) continue;
    int32_t x = s.l;
    while (x <= s.rr) {
      if (!open(x, y)) {
        ++x;
        continue;
      }
      int32_t runL = x, runR = x;
      while (runL - 1 >= 0 && open(runL - 1, y)) --runL;
      while (runR + 1 < r.w && open(runR + 1, y)) ++runR;
      std::fill_n(r.visited.begin() + (int64_t{y} * r.w + runL), runR - runL + 1, uint8_t{1});
      r.x1 = std::min(r.x1, runL);
      r.x2 = std::max(r.x2, runR);
      r.y1 = std::min(r.y1, y);
      r.y2 = std::max(r.y2, y);
      stack.push_back({y, runL, runR, s.dy});
      if (runL < s.l) stack.push_back({y, runL, s.l - 1, -s.dy});
      if (runR > s.rr) stack.push_back({y, s.rr + 1, runR, -s.dy});
      x = runR + 1;
    }
  }
  return r.x2 >= r.x1;
}

}  // namespace

void KQMagicWandFill(TKQBitmap* Bitmap, int32_t X, int32_t Y, int32_t Intensity, TKQMask* Mask,
                     int32_t Tolerance, bool MaxFilter) {
  if (!Mask || !Inside(Bitmap, X, Y)) return;
  TRegion r;
  if (!FindRegion(Bitmap, X, Y, Tolerance, r)) return;
  for (int32_t y = r.y1; y <= r.y2; ++y)
    for (int32_t x = r.x1; x <= r.x2; ++x) {
      if (!r.At(x, y)) continue;
      if (!MaxFilter) {
        Mask->SetPixel(x, y, Intensity);
        continue;
      }
      for (int32_t yy = std::max(y - 1, 0); yy <= std::min(y + 1, r.h - 1); ++yy)
        for (int32_t xx = std::max(x - 1, 0); xx <= std::min(x + 1, r.w - 1); ++xx)
          Mask->SetPixel(xx, yy, Intensity);
    }
}

void KQMagicWandGlobal(TKQBitmap* Bitmap, int32_t X, int32_t Y, int32_t Intensity, TKQMask* Mask,
                       int32_t Tolerance) {
  // A seed outside the image has no colour to match: reading it would go
  // past the rows.
  if (!Mask || !Inside(Bitmap, X, Y)) return;
  const TRGB seed = SeedColor(Bitmap, X, Y);
  TRowReader reader(Bitmap);
  for (int32_t y = 0; y < Bitmap->Height(); ++y) {
    const TRGB* row = reader.Row(y);
    for (int32_t x = 0; x < Bitmap->Width(); ++x)
      if (Near(row[x], seed, Tolerance)) Mask->SetPixel(x, y, Intensity);
  }
}

std::vector<TPoint> KQMagicWandPolygon(TKQBitmap* Bitmap, int32_t X, int32_t Y, int32_t Tolerance,
                                       bool MaxFilter) {
  std::vector<TPoint> out;
  if (!Inside(Bitmap, X, Y)) return out;
  TRegion r;
  if (!FindRegion(Bitmap, X, Y, Tolerance, r)) return out;
  const int32_t bw = r.x2 - r.x1 + 1, bh = r.y2 - r.y1 + 1;
  const int64_t gw = int64_t{bw} * 4 + 4, gh = int64_t{bh} * 4 + 4;
  // The grid is sixteen bytes per pixel of the box: refuse what cannot be held.
  if (gw * gh > (int64_t{1} << 31)) return out;

  // Region map inside the box, dilated when asked (never beyond the box).
  std::vector<uint8_t> map(static_cast<size_t>(int64_t{bw} * bh), 0);
  for (int32_t y = 0; y < bh; ++y)
    for (int32_t x = 0; x < bw; ++x) {
      if (!r.At(x + r.x1, y + r.y1)) continue;
      if (!MaxFilter) {
        map[static_cast<size_t>(int64_t{y} * bw + x)] = 1;
        continue;
      }
      for (int32_t yy = std::max(y - 1, 0); yy <= std::min(y + 1, bh - 1); ++yy)
        for (int32_t xx = std::max(x - 1, 0); xx <= std::min(x + 1, bw - 1); ++xx)
          map[static_cast<size_t>(int64_t{yy} * bw + xx)] = 1;
    }

  std::vector<uint8_t> g(static_cast<size_t>(gw * gh), 0);
  const auto G = [&](int64_t x, int64_t y) -> uint8_t& {
    return g[static_cast<size_t>(y * gw + x)];
  };
  for (int32_t y = 0; y < bh; ++y) {
    for (int32_t x = 0; x < bw; ++x) {
      if (!map[static_cast<size_t>(int64_t{y} * bw + x)]) continue;
      for (int64_t yy = int64_t{y} * 4 + 2; yy <= int64_t{y} * 4 + 5; ++yy)
        std::fill_n(&G(int64_t{x} * 4 + 2, yy), 4, uint8_t{1});
    }
  }
  // Outline cells: the empty cell at each end of every run, along rows and
  // columns (never diagonally).
  for (int64_t y = 0; y < gh; ++y) {
    for (int64_t x = 1; x < gw; ++x)
      if (G(x, y) == 1 && G(x - 1, y) != 1) G(x - 1, y) = 3;
    for (int64_t x = gw - 2; x >= 0; --x)
      if (G(x, y) == 1 && G(x + 1, y) != 1) G(x + 1, y) = 3;
  }
  for (int64_t x = 0; x < gw; ++x) {
    for (int64_t y = 1; y < gh; ++y)
      if (G(x, y) == 1 && G(x, y - 1) != 1) G(x, y - 1) = 3;
    for (int64_t y = gh - 2; y >= 0; --y)
      if (G(x, y) == 1 && G(x, y + 1) != 1) G(x, y + 1) = 3;
  }
  // Start: the outline cell nearest the outline's top-left corner.
  int64_t minX = gw, minY = gh;
  for (int64_t y = 0; y < gh; ++y)
    for (int64_t x = 1; x < gw; ++x)
      if (G(x, y) == 3) {
        minX = std::min(minX, x);
        minY = std::min(minY, y);
      }
  if (minX == gw) return out;
  int64_t sx = -1, sy = -1, best = INT64_MAX;
  for (int64_t y = 0; y < gh; ++y)
    for (int64_t x = 1; x < gw; ++x)
      if (G(x, y) == 3) {
        const int64_t d = (x - minX) * (x - minX) + (y - minY) * (y - minY);
        if (d < best) {
          best = d;
          sx = x;
          sy = y;
        }
      }
  G(sx, sy) = 2;

  const std::vector<uint8_t> codes = KQWalkOutline(g.data(), gw, gh, sx, sy, 3, 2);

  // Vertices where the direction changes, then back to image coordinates.
  const auto emit = [&](int64_t gx, int64_t gy) {
    out.push_back(TPoint{static_cast<int32_t>((gx + int64_t{4} * r.x1 - 1) / 4),
                         static_cast<int32_t>((gy + int64_t{4} * r.y1 - 1) / 4)});
  };
  int64_t px = sx, py = sy;
  emit(px, py);
  int prev = codes.empty() ? -1 : codes.front();
  for (uint8_t c : codes) {
    if (c != prev) emit(px, py);
    px += kKQChainDX[c];
    py += kKQChainDY[c];
    prev = c;
  }
  return out;
}
