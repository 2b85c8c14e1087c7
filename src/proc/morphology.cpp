#include "proc/morphology.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "convert/geometry_rows.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/progress.h"
#include "core/resource_limits.h"
#include "core/settings.h"
#include "proc/filter_rect.h"

namespace {

// The rectangle's state before a pass, row by row as the pass needs it:
// grey levels, pixels (three bytes in 24 bits, the value 0 or 255 in 1
// bit), the column of each position's row-window extreme and that extreme.
// Rows live in slots (row mod slots), only those a window still reads (and,
// for large windows, the row that just left: its queues may still name it).
struct TMorphRows {
  int32_t w = 0, bpp = 0, slots = 0;
  std::vector<int32_t> grey, pick, best;
  std::vector<uint8_t> pixels;
  size_t At(int32_t y) const { return static_cast<size_t>(y % slots) * static_cast<size_t>(w); }
};

inline bool Beats(bool max, int32_t a, int32_t b) {
  return max ? a > b : a < b;
}

// For every i of 0..n - 1 the index of the first extreme of v over
// [i - r, i + r] within 0..n - 1: a monotonic queue keeps the candidates,
// and an equal later value never displaces an earlier one, so ties go to
// the first position.
void RowWindows(bool max, const int32_t* v, int32_t n, int32_t r, int32_t* pick,
                std::vector<int32_t>& queue) {
  queue.resize(static_cast<size_t>(n));
  int32_t* q = queue.data();
  int32_t head = 0, tail = 0, next = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t last = std::min(n - 1, i + r);
    for (; next <= last; ++next) {
      while (tail > head && Beats(max, v[next], v[q[tail - 1]])) --tail;
      q[tail++] = next;
    }
    while (q[head] < i - r) ++head;
    pick[i] = q[head];
  }
}

// Up to this radius windows are scanned directly, in loops the compiler
// turns into vector code; beyond it the queues keep the work per pixel
// constant.
constexpr int32_t kScanRadius = 16;

// RowWindows by scanning: the same picks.
template <bool Max>
void ScanRow(const int32_t* v, int32_t n, int32_t r, int32_t* pick, int32_t* best) {
  const int32_t lo = std::min(r, n), hi = std::max(lo, n - r);
  for (int32_t x = 0; x < n; ++x) {
    if (x == lo) x = hi;  // the inner columns come below
    if (x >= n) break;
    int32_t c = std::max(0, x - r), bv = v[c];
    pick[x] = c;
    for (const int32_t e = std::min(n - 1, x + r); ++c <= e;)
      if (Max ? v[c] > bv : v[c] < bv) bv = v[c], pick[x] = c;
  }
  for (int32_t x = lo; x < hi; ++x) best[x] = v[x - r], pick[x] = x - r;
  for (int32_t d = 1 - r; d <= r; ++d)
    for (int32_t x = lo; x < hi; ++x) {
      const int32_t vv = v[x + d];
      const bool beats = Max ? vv > best[x] : vv < best[x];
      best[x] = beats ? vv : best[x];
      pick[x] = beats ? x + d : pick[x];
    }
}

// For each column the first row of lo..hi whose row extreme beats the
// earlier ones, and that extreme.
template <bool Max>
void ScanColumns(const TMorphRows& b, int32_t lo, int32_t hi, int32_t* best, int32_t* row) {
  const int32_t w = b.w;
  const int32_t* first = &b.best[b.At(lo)];
  for (int32_t x = 0; x < w; ++x) best[x] = first[x], row[x] = lo;
  for (int32_t y = lo + 1; y <= hi; ++y) {
    const int32_t* v = &b.best[b.At(y)];
    for (int32_t x = 0; x < w; ++x) {
      const bool beats = Max ? v[x] > best[x] : v[x] < best[x];
      best[x] = beats ? v[x] : best[x];
      row[x] = beats ? y : row[x];
    }
  }
}

// Takes row y of the rectangle, as it is before the pass, into its slot
// with its row windows.
template <bool Max>
void LoadRow(TMorphRows& b, int32_t y, const uint8_t* src, int32_t x1, int32_t r, bool bilevel,
             std::vector<int32_t>& scratch) {
  const int32_t w = b.w;
  const size_t o = b.At(y);
  int32_t* g = &b.grey[o];
  uint8_t* p = &b.pixels[o * static_cast<size_t>(b.bpp)];
  if (bilevel) {
    for (int32_t x = 0; x < w; ++x) g[x] = p[x] = KQGetBit(src, x1 + x) ? 255 : 0;
  } else {
    const TKQPictrelGlobalSettings& s = GlobalSettings();
    const int32_t rc = s.RedToGrayCoef(), gc = s.GreenToGrayCoef(), bc = s.BlueToGrayCoef();
    std::memcpy(p, src + 3 * static_cast<size_t>(x1), 3 * static_cast<size_t>(w));
    for (int32_t x = 0; x < w; ++x, p += 3) g[x] = (rc * p[2] + gc * p[1] + bc * p[0]) / 100;
  }
  int32_t* pick = &b.pick[o];
  if (r <= kScanRadius)
    ScanRow<Max>(g, w, r, pick, scratch.data());
  else
    RowWindows(Max, g, w, r, pick, scratch);
  int32_t* best = &b.best[o];
  for (int32_t x = 0; x < w; ++x) best[x] = g[pick[x]];
}

// One pass over the rectangle, row by row: each output row is written once
// the rows its windows read are taken, so a pass reads only the state
// before it. The column windows over the row extremes are scanned or, for
// large windows, kept in one queue of candidate rows per column.
// The room of a pass, had whole before the first pass writes a row: the
// second pass of an opening or a closing reuses it, so running out of
// memory never leaves the picture with one pass done.
struct TMorphWork {
  TMorphWork(int32_t w, int32_t h, int32_t r, bool bilevel) : scan(r <= kScanRadius) {
    b.w = w;
    b.bpp = bilevel ? 1 : 3;
    b.slots = static_cast<int32_t>(std::min<int64_t>(2 * int64_t{r} + (scan ? 1 : 2), h));
    const size_t n = static_cast<size_t>(b.slots) * static_cast<size_t>(w);
    b.grey.resize(n);
    b.pick.resize(n);
    b.best.resize(n);
    b.pixels.resize(n * static_cast<size_t>(b.bpp));
    scratch.resize(static_cast<size_t>(w));
    best.resize(static_cast<size_t>(w));
    pickedRow.resize(static_cast<size_t>(w));
    // A queue holds the window's rows and, until it is popped, the row that
    // just left it.
    cap = scan ? 0 : static_cast<int32_t>(std::min<int64_t>(2 * int64_t{r} + 2, h));
    ring.resize(static_cast<size_t>(cap) * w);
    head.resize(scan ? 0 : static_cast<size_t>(w));
    tail.resize(head.size());
  }
  const bool scan;
  int32_t cap = 0;
  TMorphRows b;
  std::vector<int32_t> scratch, best, pickedRow, ring, head, tail;
};

template <bool Max>
void RunPass(TMorphWork& work, int32_t w, int32_t h, int32_t r, TKQRowTable& rows, int32_t x1,
             int32_t y1, bool bilevel, TKQProgressSteps& progress, int32_t pass) {
  const bool scan = work.scan;
  TMorphRows& b = work.b;
  std::vector<int32_t>&scratch = work.scratch, &best = work.best, &pickedRow = work.pickedRow,
  &ring = work.ring, &head = work.head, &tail = work.tail;
  const int32_t cap = work.cap;
  std::fill(head.begin(), head.end(), 0);
  std::fill(tail.begin(), tail.end(), 0);
  auto valueAt = [&](int32_t y, int32_t x) { return b.best[b.At(y) + static_cast<size_t>(x)]; };
  const int32_t start = Max ? 0 : 255;
  int32_t next = 0;
  for (int32_t y = 0; y < h; ++y) {
    const int32_t last = std::min(h - 1, y + r);
    for (; next <= last; ++next) {
      LoadRow<Max>(b, next, rows[y1 + next], x1, r, bilevel, scratch);
      if (scan) continue;
      for (int32_t x = 0; x < w; ++x) {
        int32_t* q = &ring[static_cast<size_t>(x) * cap];
        int32_t& t = tail[x];
        const int32_t v = valueAt(next, x);
        while (t > head[x] && Beats(Max, v, valueAt(q[(t - 1) % cap], x))) --t;
        q[t % cap] = next;
        ++t;
      }
    }
    if (scan) {
      ScanColumns<Max>(b, std::max(0, y - r), last, best.data(), pickedRow.data());
    } else {
      for (int32_t x = 0; x < w; ++x) {
        const int32_t* q = &ring[static_cast<size_t>(x) * cap];
        while (q[head[x] % cap] < y - r) ++head[x];
        pickedRow[x] = q[head[x] % cap];
        best[x] = valueAt(pickedRow[x], x);
      }
    }
    uint8_t* dst = rows[y1 + y];
    for (int32_t x = 0; x < w; ++x) {
      // Nothing beat the start value: the pixel keeps its own.
      if (!Beats(Max, best[x], start)) continue;
      const size_t o = b.At(pickedRow[x]);
      const uint8_t* p = &b.pixels[(o + static_cast<size_t>(b.pick[o + x])) * b.bpp];
      const int32_t c = x1 + x;
      if (bilevel)
        KQSetBit(dst, c, *p != 0);
      else
        std::memcpy(dst + 3 * static_cast<size_t>(c), p, 3);
    }
    // Rows up to y are final for this pass; those below are lent until
    // they are written.
    rows.ReleaseBefore(y1 + y + 1);
    progress.Step(static_cast<double>(y) + 1 + static_cast<double>(pass) * h);
  }
}

void Morph(TKQBitmap* Bitmap, int32_t WindowSize, int32_t Op, int32_t x1, int32_t y1, int32_t x2,
           int32_t y2, const TKQProgressEvent& OnProgress, TObject* Sender, bool bilevel) {
  if (!Bitmap || WindowSize < 0 || Op < kqmoMaximum || Op > kqmoClosing) return;
  if (!KQClipFilterRect(Bitmap->Width(), Bitmap->Height(), x1, y1, x2, y2)) return;
  // A file-held picture lends the rows each pass is on.
  TKQRowTable rows(Bitmap, TKQRowUse::kSweep);
  const int32_t w = x2 - x1 + 1, h = y2 - y1 + 1;
  // Beyond the rectangle a window only repeats its edges.
  const int32_t r = std::min(WindowSize, std::max(w, h));
  const bool twoPasses = Op >= kqmoOpening;
  TKQProgressSteps progress(Sender, OnProgress, kqprEveryStep);
  progress.SetPer1(100.0 / ((y2 - y1) + 0.5) / (twoPasses ? 2 : 1));
  const bool firstMax = Op == kqmoMaximum || Op == kqmoClosing;
  TMorphWork work(w, h, r, bilevel);
  for (int32_t pass = 0; pass < (twoPasses ? 2 : 1); ++pass) {
    if ((pass == 0) == firstMax)
      RunPass<true>(work, w, h, r, rows, x1, y1, bilevel, progress, pass);
    else
      RunPass<false>(work, w, h, r, rows, x1, y1, bilevel, progress, pass);
  }
}

// The bytes one pass holds: its slots of rows and, for large windows, a
// queue of rows per column.
int64_t PassBytes(int32_t w, int32_t h, int32_t WindowSize, bool bilevel) {
  const int64_t r = std::min<int64_t>(WindowSize, std::max(w, h));
  const bool scan = r <= kScanRadius;
  const int64_t slots = std::min<int64_t>(2 * r + (scan ? 1 : 2), h);
  const int64_t cap = scan ? 0 : std::min<int64_t>(2 * r + 2, h);
  const int64_t perSlot = int64_t{w} * (3 * int64_t{sizeof(int32_t)} + (bilevel ? 1 : 3));
  return slots * perSlot + cap * w * int64_t{sizeof(int32_t)} +
         int64_t{w} * 5 * int64_t{sizeof(int32_t)};
}

}  // namespace

void KQRequireMorphFilter(const char* Operation, int32_t Width, int32_t Height, int32_t WindowSize,
                          bool Bilevel, bool FileHeld) {
  if (Width < 1 || Height < 1 || WindowSize < 0) return;
  // A file-held picture lends the rows from the one being written to the
  // window's lowest.
  const int64_t r = std::min<int64_t>(WindowSize, std::max(Width, Height));
  const int64_t lent =
      FileHeld ? KQImageBytes(Width, std::min<int64_t>(r + 1, Height), Bilevel ? 1 : 24) : 0;
  if (lent < 0) KQRefuseSize(Operation);
  if (!KQRoomFor(PassBytes(Width, Height, WindowSize, Bilevel) + lent)) KQRefuseRoom(Operation);
}

void KQMorphFilter24(TKQBitmap* Bitmap, int32_t WindowSize, int32_t Op, int32_t x1, int32_t y1,
                     int32_t x2, int32_t y2, const TKQProgressEvent& OnProgress, TObject* Sender) {
  if (Bitmap && Bitmap->PixelFormat() == kq24RGB)
    Morph(Bitmap, WindowSize, Op, x1, y1, x2, y2, OnProgress, Sender, false);
}

void KQMorphFilterBilevel(TKQBitmap* Bitmap, int32_t WindowSize, int32_t Op, int32_t x1, int32_t y1,
                          int32_t x2, int32_t y2, const TKQProgressEvent& OnProgress,
                          TObject* Sender) {
  if (Bitmap && Bitmap->PixelFormat() == kq1g)
    Morph(Bitmap, WindowSize, Op, x1, y1, x2, y2, OnProgress, Sender, true);
}

void KQApplyMorphFilter(TKQBitmap* Bitmap, int32_t WindowSize, int32_t Op, int32_t x1, int32_t y1,
                        int32_t x2, int32_t y2, const TKQProgressEvent& OnProgress,
                        TObject* Sender) {
  if (!Bitmap) return;
  if (Bitmap->PixelFormat() == kq1g)
    KQMorphFilterBilevel(Bitmap, WindowSize, Op, x1, y1, x2, y2, OnProgress, Sender);
  else if (Bitmap->PixelFormat() == kq24RGB)
    KQMorphFilter24(Bitmap, WindowSize, Op, x1, y1, x2, y2, OnProgress, Sender);
}
