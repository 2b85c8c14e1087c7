#include "proc/morphology.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "convert/geometry_rows.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/progress.h"
#include "core/settings.h"
#include "proc/filter_rect.h"

namespace {

// The rectangle's state before a pass: grey levels and pixels (three bytes
// in 24 bits, the value 0 or 255 in 1 bit), row by row.
struct TMorphBuffers {
  int32_t w = 0, h = 0, bpp = 0;
  std::vector<int32_t> grey;
  std::vector<uint8_t> pixels;
  // Per position: the column of the first extreme of its row window.
  std::vector<int32_t> rowPick;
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

void Snapshot(TMorphBuffers& b, const TKQRowTable& rows, int32_t x1, int32_t y1, bool bilevel) {
  const TKQPictrelGlobalSettings& s = GlobalSettings();
  const int32_t rc = s.RedToGrayCoef(), gc = s.GreenToGrayCoef(), bc = s.BlueToGrayCoef();
  for (int32_t y = 0; y < b.h; ++y) {
    const uint8_t* src = rows[y1 + y];
    int32_t* g = &b.grey[static_cast<size_t>(y) * b.w];
    uint8_t* p = &b.pixels[static_cast<size_t>(y) * b.w * b.bpp];
    if (bilevel) {
      for (int32_t x = 0; x < b.w; ++x) {
        const int32_t c = x1 + x;
        g[x] = p[x] = KQGetBit(src, c) ? 255 : 0;
      }
    } else {
      std::memcpy(p, src + 3 * static_cast<size_t>(x1), 3 * static_cast<size_t>(b.w));
      for (int32_t x = 0; x < b.w; ++x, p += 3) g[x] = (rc * p[2] + gc * p[1] + bc * p[0]) / 100;
    }
  }
}

// One pass: every pixel of the rectangle from the snapshot, written row by
// row. The row windows come first; then, going down, one queue per column
// keeps the candidate rows of the column window.
void RunPass(TMorphBuffers& b, bool max, int32_t r, const TKQRowTable& rows, int32_t x1, int32_t y1,
             bool bilevel, TKQProgressSteps& progress, int32_t pass) {
  const int32_t w = b.w, h = b.h;
  std::vector<int32_t> queue;
  for (int32_t y = 0; y < h; ++y) {
    const size_t o = static_cast<size_t>(y) * w;
    RowWindows(max, &b.grey[o], w, r, &b.rowPick[o], queue);
  }
  // The extreme of each row window, which the column windows compare.
  auto rowBest = [&](int32_t y, int32_t x) {
    const size_t o = static_cast<size_t>(y) * w;
    return b.grey[o + static_cast<size_t>(b.rowPick[o + x])];
  };
  // A queue holds the window's rows and, until it is popped, the row that
  // just left it.
  const int32_t cap = static_cast<int32_t>(std::min<int64_t>(2 * int64_t{r} + 2, h));
  std::vector<int32_t> ring(static_cast<size_t>(cap) * w);
  std::vector<int32_t> head(static_cast<size_t>(w), 0), tail(static_cast<size_t>(w), 0);
  const int32_t start = max ? 0 : 255;
  int32_t next = 0;
  for (int32_t y = 0; y < h; ++y) {
    const int32_t last = std::min(h - 1, y + r);
    for (; next <= last; ++next)
      for (int32_t x = 0; x < w; ++x) {
        int32_t* q = &ring[static_cast<size_t>(x) * cap];
        int32_t& t = tail[x];
        const int32_t v = rowBest(next, x);
        while (t > head[x] && Beats(max, v, rowBest(q[(t - 1) % cap], x))) --t;
        q[t % cap] = next;
        ++t;
      }
    uint8_t* dst = rows[y1 + y];
    for (int32_t x = 0; x < w; ++x) {
      const int32_t* q = &ring[static_cast<size_t>(x) * cap];
      while (q[head[x] % cap] < y - r) ++head[x];
      const int32_t py = q[head[x] % cap];
      const size_t o = static_cast<size_t>(py) * w;
      const int32_t px = b.rowPick[o + x];
      // Nothing beat the start value: the pixel keeps its own.
      if (!Beats(max, b.grey[o + px], start)) continue;
      const uint8_t* p = &b.pixels[(o + px) * b.bpp];
      const int32_t c = x1 + x;
      if (bilevel) {
        KQSetBit(dst, c, *p != 0);
      } else {
        std::memcpy(dst + 3 * static_cast<size_t>(c), p, 3);
      }
    }
    progress.Step(static_cast<double>(y) + 1 + static_cast<double>(pass) * h);
  }
}

void Morph(TKQBitmap* Bitmap, int32_t WindowSize, int32_t Op, int32_t x1, int32_t y1, int32_t x2,
           int32_t y2, const TKQProgressEvent& OnProgress, TObject* Sender, bool bilevel) {
  if (!Bitmap || WindowSize < 0 || Op < kqmoMaximum || Op > kqmoClosing) return;
  if (!KQClipFilterRect(Bitmap->Width(), Bitmap->Height(), x1, y1, x2, y2)) return;
  TKQRowTable rows(Bitmap);
  if (!rows.Complete()) return;
  TMorphBuffers b;
  b.w = x2 - x1 + 1;
  b.h = y2 - y1 + 1;
  b.bpp = bilevel ? 1 : 3;
  // Beyond the rectangle a window only repeats its edges.
  const int32_t r = std::min(WindowSize, std::max(b.w, b.h));
  const size_t n = static_cast<size_t>(b.w) * static_cast<size_t>(b.h);
  b.grey.resize(n);
  b.pixels.resize(n * static_cast<size_t>(b.bpp));
  b.rowPick.resize(n);
  const bool twoPasses = Op >= kqmoOpening;
  TKQProgressSteps progress(Sender, OnProgress, kqprEveryStep);
  progress.SetPer1(100.0 / ((y2 - y1) + 0.5) / (twoPasses ? 2 : 1));
  const bool firstMax = Op == kqmoMaximum || Op == kqmoClosing;
  for (int32_t pass = 0; pass < (twoPasses ? 2 : 1); ++pass) {
    Snapshot(b, rows, x1, y1, bilevel);
    RunPass(b, pass == 0 ? firstMax : !firstMax, r, rows, x1, y1, bilevel, progress, pass);
  }
}

}  // namespace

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
