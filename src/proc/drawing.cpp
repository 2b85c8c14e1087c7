#include "proc/drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <numbers>
#include <vector>

#include "convert/resample.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/progress.h"
#include "core/resource_limits.h"

namespace {

struct TClip {
  int32_t x1, y1, x2, y2;  // x2, y2 exclusive
  bool Empty() const { return x1 >= x2 || y1 >= y2; }
};

TClip ClipTo(TKQBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  return TClip{std::max(x1, 0), std::max(y1, 0), std::min(x2, b->Width()),
               std::min(y2, b->Height())};
}

// Trunc((row - y1 + 1) x 100 / (rows - 1 + 0.5)) after each row.
class TRowProgress {
 public:
  TRowProgress(const TClip& c, const TKQProgressEvent& e, TObject* s)
      : y1_(c.y1), per_(100.0 / ((c.y2 - c.y1) - 1 + 0.5)), e_(e), s_(s) {}
  void After(int32_t y) const {
    if (e_) e_(s_, static_cast<int32_t>((y - y1_ + 1) * per_));
  }

 private:
  int32_t y1_;
  double per_;
  const TKQProgressEvent& e_;
  TObject* s_;
};

// Rows y1..y2-1 of b, each had before anything changes: a picture held in a
// file whose store cannot give one raises instead of being changed in part.
void RequireRows(TKQBitmap* b, int32_t y1, int32_t y2) {
  for (int32_t y = y1; y < y2; ++y)
    if (!b->GetScanline(y)) KQRaiseOutOfMemory();
}

// Row y of b as T, raising as RequireRows when it cannot be had after all.
template <typename T>
T* RowOf(TKQBitmap* b, int32_t y) {
  void* row = b->GetScanline(y);
  if (!row) KQRaiseOutOfMemory();
  return static_cast<T*>(row);
}

}  // namespace

void KQApplyMerge(TKQBitmap* Bitmap, TKQBitmap* DBitmap, int32_t pcf, int32_t x1, int32_t y1,
                  int32_t x2, int32_t y2, const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (!Bitmap || !DBitmap || Bitmap->PixelFormat() != kq24RGB || DBitmap->Width() < 1 ||
      DBitmap->Height() < 1)
    return;
  const TClip c = ClipTo(Bitmap, x1, y1, x2, y2);
  if (c.Empty()) return;
  // Another format is brought to 24 bits on a copy: its bytes are not pixels.
  std::unique_ptr<TKQBitmap> converted;
  TKQBitmap* other = DBitmap;
  if (DBitmap->PixelFormat() != kq24RGB) {
    // A copy or a conversion that could not be made raises: nothing merged
    // is never reported as merged.
    converted = std::make_unique<TKQBitmap>();
    converted->AssignWholeOrRaise(DBitmap);
    converted->SetPixelFormat(kq24RGB);
    if (converted->PixelFormat() != kq24RGB || converted->IsEmpty()) KQRaiseOutOfMemory();
    other = converted.get();
  }
  TKQBitmap stretched(c.x2 - c.x1, c.y2 - c.y1, kq24RGB);
  if (stretched.IsEmpty() || stretched.PixelFormat() != kq24RGB) KQRaiseOutOfMemory();
  KQStretchNearest(other, &stretched, nullptr, TKQProgressEvent());
  RequireRows(Bitmap, c.y1, c.y2);
  RequireRows(&stretched, 0, c.y2 - c.y1);
  const double own = pcf / 100.0, rest = (100 - pcf) / 100.0;
  TRowProgress progress(c, OnProgress, Sender);
  for (int32_t y = c.y1; y < c.y2; ++y) {
    auto* p = RowOf<uint8_t>(Bitmap, y) + 3 * static_cast<size_t>(c.x1);
    const auto* q = RowOf<const uint8_t>(&stretched, y - c.y1);
    for (int32_t i = 0, n = 3 * (c.x2 - c.x1); i < n; ++i) {
      const double v = std::nearbyint(p[i] * own + q[i] * rest);
      p[i] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
    }
    progress.After(y);
  }
}

void KQApplyFill(TKQBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                 const TKQProgressEvent& OnProgress, TObject* Sender, TRGB Color) {
  if (!Bitmap) return;
  const TClip c = ClipTo(Bitmap, x1, y1, x2, y2);
  if (c.Empty()) return;
  // The bitmap's own fill, for the other formats, stops at a row it cannot
  // have: the rows are had first whichever way the fill goes.
  RequireRows(Bitmap, c.y1, c.y2);
  const TKQPixelFormat pf = Bitmap->PixelFormat();
  if (pf != kq1g && pf != kq8g && pf != kq24RGB) {
    Bitmap->FillRect(c.x1, c.y1, c.x2 - 1, c.y2 - 1, KQSwapRedBlue(Color));
    return;
  }
  const uint8_t grey = static_cast<uint8_t>(KQRGBToGray(Color));
  TRowProgress progress(c, OnProgress, Sender);
  for (int32_t y = c.y1; y < c.y2; ++y) {
    auto* row = RowOf<uint8_t>(Bitmap, y);
    for (int32_t x = c.x1; x < c.x2; ++x) {
      if (pf == kq1g) {
        const auto bit = static_cast<uint8_t>(0x80 >> (x & 7));
        row[x >> 3] = Color.r == 0 ? row[x >> 3] & ~bit : row[x >> 3] | bit;
      } else if (pf == kq8g) {
        row[x] = grey;
      } else {
        reinterpret_cast<TRGB*>(row)[x] = Color;
      }
    }
    progress.After(y);
  }
}

void KQApplyPaintMark(TKQBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                      const TKQProgressEvent& OnProgress, TObject* Sender, TRGB Color,
                      int32_t Frequency) {
  if (!Bitmap || Bitmap->PixelFormat() != kq24RGB) return;
  const TClip c = ClipTo(Bitmap, x1, y1, x2, y2);
  if (c.Empty()) return;
  // Counters 0, 1, ..., Frequency, then 0 again.
  const auto next = [&](int32_t v) { return v >= Frequency ? 0 : v + 1; };
  // Only the rows that take marks are had: every (Frequency + 1)-th from
  // the first (each one for a Frequency of 0 or less).
  const int64_t every = Frequency > 0 ? int64_t{Frequency} + 1 : 1;
  for (int64_t y = c.y1; y < c.y2; y += every)
    RequireRows(Bitmap, static_cast<int32_t>(y), static_cast<int32_t>(y) + 1);
  TRowProgress progress(c, OnProgress, Sender);
  int32_t rowCount = 0;
  for (int32_t y = c.y1; y < c.y2; ++y, rowCount = next(rowCount)) {
    if (rowCount == 0) {
      auto* row = RowOf<TRGB>(Bitmap, y);
      int32_t colCount = 0;
      for (int32_t x = c.x1; x < c.x2; ++x, colCount = next(colCount))
        if (colCount == 0) row[x] = Color;
    }
    progress.After(y);
  }
}

void KQPaintPenMarker(TKQBitmap* Bitmap, int32_t x, int32_t y, int32_t Width, TRGB Color,
                      TRGB Background, int32_t Tolerance) {
  if (!Bitmap || Bitmap->PixelFormat() != kq24RGB) return;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  if (x < 0 || y < 0 || x >= w || y >= h) return;
  TKQBitmap* alpha = Bitmap->HasAlphaChannel() ? Bitmap->AlphaChannel() : nullptr;
  // Circles wider than the image's diagonal lie wholly outside it, and their
  // points clamp onto its border, which every such circle covers: radii
  // beyond the first of them paint nothing new.
  const int64_t beyond = static_cast<int64_t>(std::ceil(std::hypot(double(w), double(h)))) + 2;
  const int32_t rMax = static_cast<int32_t>(std::min<int64_t>(Width / 2, beyond));
  // The dab reaches rows y - rMax..y + rMax (clamped into the image).
  const auto top = static_cast<int32_t>(std::max<int64_t>(int64_t{y} - rMax, 0));
  const auto bottom = static_cast<int32_t>(std::min<int64_t>(int64_t{y} + rMax + 1, h));
  RequireRows(Bitmap, top, bottom);
  if (alpha) RequireRows(alpha, top, bottom);
  const auto paint = [&](int32_t px, int32_t py) {
    TRGB& p = RowOf<TRGB>(Bitmap, py)[px];
    const int32_t diff = std::max(
        {std::abs(p.r - Background.r), std::abs(p.g - Background.g), std::abs(p.b - Background.b)});
    if (diff > Tolerance) return;
    p = Color;
    if (alpha) RowOf<uint8_t>(alpha, py)[px] = 255;
  };
  paint(x, y);
  const double twoPi = 2 * std::numbers::pi;
  // Painting depends only on a pixel's value before the dab, and painting
  // it again changes nothing: the dab is the set of pixels its points
  // reach. Within a quarter of a circle both coordinates of the points move
  // one way, by less than a pixel from one point to the next, so a run of
  // points that starts and ends in one column (or row) covers that column
  // between its ends and nothing else. Each quarter is cut in halves until
  // its pieces are such runs; long runs (the border that points far outside
  // clamp onto) are gathered and painted once.
  struct TRun {
    int32_t line, from, to;
    bool operator<(const TRun& o) const { return line != o.line ? line < o.line : from < o.from; }
  };
  std::vector<TRun> columnRuns, rowRuns;
  constexpr int32_t kShortRun = 32;
  const auto paintColumn = [&](int32_t col, int32_t a, int32_t b) {
    for (int32_t py = a; py <= b; ++py) paint(col, py);
  };
  const auto paintRow = [&](int32_t row, int32_t a, int32_t b) {
    for (int32_t px = a; px <= b; ++px) paint(px, row);
  };
  struct TPt {
    int32_t x, y;
  };
  for (int32_t r = 1; r <= rMax; ++r) {
    const int32_t n = 2 * static_cast<int32_t>(std::nearbyint(twoPi * r));
    const auto point = [&](int32_t k) {
      const double a = k * twoPi / n;
      return TPt{
          static_cast<int32_t>(std::clamp<double>(std::nearbyint(r * std::cos(a) + x), 0, w - 1)),
          static_cast<int32_t>(std::clamp<double>(std::nearbyint(r * std::sin(a) + y), 0, h - 1))};
    };
    const auto walk = [&](auto& self, int32_t s, TPt ps, int32_t e, TPt pe) -> void {
      if (ps.x == pe.x || ps.y == pe.y) {
        const bool column = ps.x == pe.x;
        const int32_t line = column ? ps.x : ps.y;
        const int32_t a = column ? std::min(ps.y, pe.y) : std::min(ps.x, pe.x);
        const int32_t b = column ? std::max(ps.y, pe.y) : std::max(ps.x, pe.x);
        if (b - a < kShortRun) {
          column ? paintColumn(line, a, b) : paintRow(line, a, b);
          return;
        }
        // Gathered only to paint each pixel once: a run that finds no room
        // is painted now, which gives the same dab.
        try {
          (column ? columnRuns : rowRuns).push_back({line, a, b});
        } catch (const std::bad_alloc&) {
          column ? paintColumn(line, a, b) : paintRow(line, a, b);
        }
        return;
      }
      if (e - s <= 1) {
        paint(ps.x, ps.y);
        paint(pe.x, pe.y);
        return;
      }
      const int32_t m = s + (e - s) / 2;
      const TPt pm = point(m);
      self(self, s, ps, m, pm);
      self(self, m, pm, e, pe);
    };
    for (int32_t q = 0; q < 4; ++q) {
      // The points k of the quarter: q n <= 4 k < (q + 1) n.
      const auto s = static_cast<int32_t>((int64_t{q} * n + 3) / 4);
      const auto e = static_cast<int32_t>((int64_t{q + 1} * n + 3) / 4) - 1;
      if (s <= e) walk(walk, s, point(s), e, point(e));
    }
  }
  for (auto* runs : {&columnRuns, &rowRuns}) {
    std::sort(runs->begin(), runs->end());
    const bool column = runs == &columnRuns;
    for (size_t i = 0; i < runs->size();) {
      TRun u = (*runs)[i++];
      while (i < runs->size() && (*runs)[i].line == u.line && (*runs)[i].from <= u.to + 1)
        u.to = std::max(u.to, (*runs)[i++].to);
      column ? paintColumn(u.line, u.from, u.to) : paintRow(u.line, u.from, u.to);
    }
  }
}
