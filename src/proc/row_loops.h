#pragma once

// Row loops of the colour and tone workers: the rectangle clipped to the
// bitmap, one call per row (or per 24-bit pixel), in bands of rows on the
// thread pool where the work allows, and the progress formula reported
// after each row.
//   kRect  Trunc((y - y1 + 1) x 100 / (last row - y1 + 0.5))
//   kDown  Trunc(y / Height x 100), y counted from 0
//   kStep  Trunc(y x (100 / Height))

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/bitmap.h"
#include "core/defs.h"
#include "core/progress.h"
#include "core/thread_pool.h"

namespace kqrows {

// Channel c of a pixel in memory order: blue, green, red for kq24RGB;
// red, green, blue for kq48RGB.
inline uint8_t& At(TRGB& p, int c) { return c == 0 ? p.b : (c == 1 ? p.g : p.r); }
inline uint16_t& At(TRGB48& p, int c) { return c == 0 ? p.r : (c == 1 ? p.g : p.b); }

using TTable = uint8_t[256];

// The rectangle clipped to the bitmap, right and bottom inclusive.
struct TSpan {
  int32_t x1 = 0, y1 = 0, xl = -1, yl = -1;
  bool Empty() const { return xl < x1 || yl < y1; }
  int32_t Width() const { return xl - x1 + 1; }
};

inline TSpan Clip(TKQBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  return TSpan{std::max(x1, 0), std::max(y1, 0), std::min(x2, b->Width()) - 1,
               std::min(y2, b->Height()) - 1};
}

inline TSpan Whole(TKQBitmap* b) {
  return TSpan{0, 0, b->Width() - 1, b->Height() - 1};
}

enum TProgressKind { kRect, kDown, kStep, kNone };

// The progress of row y by the formula of kind.
inline void ReportRow(TKQProgressSteps& progress, TProgressKind kind, const TSpan& s,
                      int32_t height, int32_t y) {
  switch (kind) {
    case kRect:
      progress.Value((y - s.y1 + 1) * (100.0 / (s.yl - s.y1 + 0.5)));
      break;
    case kDown:
      progress.Value(static_cast<double>(y) / height * 100);
      break;
    case kStep:
      progress.Value(y * (100.0 / height));
      break;
    case kNone:
      break;
  }
}

// Calls Fn(row, y) for each row of the span and reports progress after it.
template <class Fn>
void ForRows(TKQBitmap* b, const TSpan& s, TProgressKind kind, const TKQProgressEvent& OnProgress,
             TObject* Sender, Fn&& fn) {
  if (s.Empty()) return;
  TKQProgressSteps progress(Sender, OnProgress, kqprEveryStep);
  for (int32_t y = s.y1; y <= s.yl; ++y) {
    auto* row = static_cast<uint8_t*>(b->GetScanline(y));
    if (!row) return;
    fn(row, y);
    if (progress.Assigned()) ReportRow(progress, kind, s, b->Height(), y);
  }
}

// ForRows for work that touches each row alone (Fn may run on several
// threads at once): a large image held in memory is cut into bands of rows
// on the thread pool (KQThreadsForImage); progress still goes out from the
// calling thread, row by row in order, with the same values.
template <class Fn>
void ForRowsInBands(TKQBitmap* b, const TSpan& s, TProgressKind kind,
                    const TKQProgressEvent& OnProgress, TObject* Sender, Fn&& fn) {
  if (s.Empty()) return;
  const int32_t count = s.yl - s.y1 + 1;
  const int32_t threads = b->Location() == kqFile ? 1 : KQThreadsForImage(s.Width(), count);
  if (threads <= 1) return ForRows(b, s, kind, OnProgress, Sender, fn);
  // Every row address first: the bands never ask the bitmap.
  std::vector<uint8_t*> rows(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    rows[static_cast<size_t>(i)] = static_cast<uint8_t*>(b->GetScanline(s.y1 + i));
    if (!rows[static_cast<size_t>(i)]) return ForRows(b, s, kind, OnProgress, Sender, fn);
  }
  TKQProgressSteps progress(Sender, OnProgress, kqprEveryStep);
  std::function<void(int32_t)> rowDone;
  if (progress.Assigned())
    rowDone = [&](int32_t i) { ReportRow(progress, kind, s, b->Height(), s.y1 + i); };
  KQRunRowBandsInOrder(
      count, threads, threads,
      [&](const TKQRowBand& band, const TKQRowFinished& rowFinished) {
        for (int32_t i = band.First; i < band.End; ++i) {
          fn(rows[static_cast<size_t>(i)], s.y1 + i);
          rowFinished();
        }
      },
      rowDone);
}

inline bool Is24(TKQBitmap* b) {
  return b && b->PixelFormat() == kq24RGB;
}

// The pixels of one 24-bit row within the span.
template <class Fn>
void ForPixels24(TKQBitmap* b, const TSpan& s, TProgressKind kind,
                 const TKQProgressEvent& OnProgress, TObject* Sender, Fn&& fn) {
  ForRows(b, s, kind, OnProgress, Sender, [&](uint8_t* row, int32_t) {
    TRGB* p = reinterpret_cast<TRGB*>(row) + s.x1;
    for (int32_t x = 0, n = s.Width(); x < n; ++x) fn(p[x]);
  });
}

// The same for work that touches each pixel alone, in bands (ForRowsInBands).
template <class Fn>
void ForPixels24InBands(TKQBitmap* b, const TSpan& s, TProgressKind kind,
                        const TKQProgressEvent& OnProgress, TObject* Sender, Fn&& fn) {
  ForRowsInBands(b, s, kind, OnProgress, Sender, [&](uint8_t* row, int32_t) {
    TRGB* p = reinterpret_cast<TRGB*>(row) + s.x1;
    for (int32_t x = 0, n = s.Width(); x < n; ++x) fn(p[x]);
  });
}

// Red, green and blue through their own tables.
inline void ApplyTables24(TKQBitmap* b, const TSpan& s, const TTable& tr, const TTable& tg,
                          const TTable& tb, TProgressKind kind, const TKQProgressEvent& OnProgress,
                          TObject* Sender) {
  ForPixels24InBands(b, s, kind, OnProgress, Sender, [&](TRGB& p) {
    p.r = tr[p.r];
    p.g = tg[p.g];
    p.b = tb[p.b];
  });
}

}  // namespace kqrows
