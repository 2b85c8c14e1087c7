#pragma once

// Row loops of the colour and tone workers: the rectangle clipped to the
// bitmap, one call per row (or per 24-bit pixel) and the progress formula
// reported after each row.
//   kRect  Trunc((y - y1 + 1) x 100 / (last row - y1 + 0.5))
//   kDown  Trunc(y / Height x 100), y counted from 0
//   kStep  Trunc(y x (100 / Height))

#include <algorithm>
#include <cstdint>

#include "core/bitmap.h"
#include "core/defs.h"
#include "core/progress.h"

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

// Calls Fn(row, y) for each row of the span and reports progress after it.
template <class Fn>
void ForRows(TKQBitmap* b, const TSpan& s, TProgressKind kind, const TKQProgressEvent& OnProgress,
             TObject* Sender, Fn&& fn) {
  if (s.Empty()) return;
  TKQProgressSteps progress(Sender, OnProgress, kqprEveryStep);
  const double perRect = 100.0 / (s.yl - s.y1 + 0.5), perStep = 100.0 / b->Height();
  for (int32_t y = s.y1; y <= s.yl; ++y) {
    auto* row = static_cast<uint8_t*>(b->GetScanline(y));
    if (!row) return;
    fn(row, y);
    if (!progress.Assigned()) continue;
    switch (kind) {
      case kRect:
        progress.Value((y - s.y1 + 1) * perRect);
        break;
      case kDown:
        progress.Value(static_cast<double>(y) / b->Height() * 100);
        break;
      case kStep:
        progress.Value(y * perStep);
        break;
      case kNone:
        break;
    }
  }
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

// Red, green and blue through their own tables.
inline void ApplyTables24(TKQBitmap* b, const TSpan& s, const TTable& tr, const TTable& tg,
                          const TTable& tb, TProgressKind kind, const TKQProgressEvent& OnProgress,
                          TObject* Sender) {
  ForPixels24(b, s, kind, OnProgress, Sender, [&](TRGB& p) {
    p.r = tr[p.r];
    p.g = tg[p.g];
    p.b = tb[p.b];
  });
}

}  // namespace kqrows
