// TKQBitmap: the alpha channel, a kq8g bitmap of the same size owned by the
// colour bitmap (0 transparent, 255 opaque).

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/bitmap.h"
#include "core/bitmap_internal.h"
#include "core/color_helpers.h"

TKQBitmap* TKQBitmap::AlphaChannel() {
  if (fIsAlpha) return nullptr;
  if (!fAlphaChannel) fAlphaChannel = CreateAsAlphaChannel(Width(), Height(), fLocation).release();
  return fAlphaChannel;
}

TKQBitmap* TKQBitmap::SetAlphaChannel(TKQBitmap* Value) {
  TKQBitmap* previous = fAlphaChannel;
  fAlphaChannel = Value;
  if (Value) Value->fIsAlpha = true;
  return previous;
}

uint8_t TKQBitmap::Alpha(int32_t x, int32_t y) {
  if (fIsAlpha) return GetPixelByte(x, y);
  return AlphaChannel()->GetPixelByte(x, y);
}

void TKQBitmap::SetAlpha(int32_t x, int32_t y, uint8_t Value) {
  TKQBitmap* target = fIsAlpha ? this : AlphaChannel();
  target->SetPixelByte(x, y, Value);
  if (Value != 255) {
    target->fFull = false;
    fFull = false;
  }
}

void TKQBitmap::RemoveAlphaChannel(bool Merge, TColor BackgroundColor) {
  if (fIsAlpha || !fAlphaChannel) return;
  TKQBitmap* a = fAlphaChannel;
  if (Merge && PixelFormat() == kq24RGB && a->PixelFormat() == kq8g) {
    const TRGB bg = KQColorToTRGB(BackgroundColor);
    // An alpha channel of another size is merged where both exist.
    const int32_t w = std::min(fWidth, a->Width());
    const int32_t h = std::min(fHeight, a->Height());
    std::vector<uint8_t> alphaRow(static_cast<size_t>(std::max(w, 0)));
    auto blend = [](uint8_t c, uint8_t b, uint8_t al) {
      // b + floor((c - b) x a / 256), in the shifted form whose low byte is kept.
      return static_cast<uint8_t>(b + (((c - b) * (al << 10)) >> 18));
    };
    for (int32_t y = 0; y < h; ++y) {
      const auto* ar = static_cast<const uint8_t*>(a->GetScanline(y));
      if (!ar) break;
      std::memcpy(alphaRow.data(), ar, alphaRow.size());
      auto* row = static_cast<TRGB*>(GetScanline(y));
      if (!row) break;
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t al = alphaRow[static_cast<size_t>(x)];
        row[x].b = blend(row[x].b, bg.b, al);
        row[x].g = blend(row[x].g, bg.g, al);
        row[x].r = blend(row[x].r, bg.r, al);
      }
    }
  }
  fAlphaChannel = nullptr;
  delete a;
}

void TKQBitmap::FeatherAlphaEdges(int32_t iFeatherDepth) {
  if (fIsAlpha || !fAlphaChannel) return;
  FeatherAlpha(fAlphaChannel, iFeatherDepth);
}

void TKQBitmap::FeatherAlpha(TKQBitmap* a, int32_t iFeatherDepth) {
  if (!a || a->PixelFormat() != kq8g || a->IsEmpty()) return;
  const int32_t w = a->Width(), h = a->Height();
  // One accumulator per column, had before the rows ramp: no room for it
  // leaves the channel as it was, not ramped along its rows only.
  std::vector<int32_t> acc(iFeatherDepth > 0 ? static_cast<size_t>(w) : 0, 0);

  if (iFeatherDepth > 0) {
    // A depth above 256 would give a step of 0 and wipe the channel; the
    // smallest step still ramps.
    const int32_t step = std::max(1, 256 / iFeatherDepth);
    auto ramp = [step](int32_t& acc, uint8_t& px) {
      if (acc < px) {
        acc = std::min(acc + step, 255);
        px = static_cast<uint8_t>(acc);
      } else {
        acc = px;
      }
    };
    for (int32_t y = 0; y < h; ++y) {
      auto* row = static_cast<uint8_t*>(a->GetScanline(y));
      if (!row) return;
      int32_t acc = 0;
      for (int32_t x = 0; x < w; ++x) ramp(acc, row[x]);
      acc = 0;
      for (int32_t x = w - 1; x >= 0; --x) ramp(acc, row[x]);
    }
    // Columns run with one accumulator each, so the rows are still visited
    // one at a time (a file-held channel maps a single row).
    for (int32_t y = 0; y < h; ++y) {
      auto* row = static_cast<uint8_t*>(a->GetScanline(y));
      if (!row) return;
      for (int32_t x = 0; x < w; ++x) ramp(acc[static_cast<size_t>(x)], row[x]);
    }
    std::fill(acc.begin(), acc.end(), 0);
    for (int32_t y = h - 1; y >= 0; --y) {
      auto* row = static_cast<uint8_t*>(a->GetScanline(y));
      if (!row) return;
      for (int32_t x = 0; x < w; ++x) ramp(acc[static_cast<size_t>(x)], row[x]);
    }
  }

  // Smoothing in place: left and upper neighbours are already smoothed; the
  // row above the first and below the last is the row itself.
  for (int32_t y = 0; y < h; ++y) {
    auto* cur = static_cast<uint8_t*>(a->GetRow(y));
    if (!cur) return;
    auto* above = y > 0 ? static_cast<uint8_t*>(a->GetRow(y - 1)) : cur;
    auto* below = y < h - 1 ? static_cast<uint8_t*>(a->GetRow(y + 1)) : cur;
    if (above && below) {
      for (int32_t x = 0; x < w; ++x) {
        if (cur[x] == 0) continue;
        const int32_t left = x > 0 ? cur[x - 1] : 0;
        const int32_t right = x < w - 1 ? cur[x + 1] : 0;
        cur[x] = static_cast<uint8_t>((left + right + above[x] + below[x]) >> 2);
      }
    }
    if (y < h - 1) a->FreeRow(y + 1);
    if (y > 0) a->FreeRow(y - 1);
    a->FreeRow(y);
    if (!above || !below) return;
  }
  a->fFull = false;
}

void TKQBitmap::MergeAlphaRectTo(TKQBitmap* Dest, int32_t SrcX, int32_t SrcY, int32_t DstX,
                                 int32_t DstY, int32_t RectWidth, int32_t RectHeight) {
  if (!Dest) return;
  TKQBitmap* s = fIsAlpha ? this : AlphaChannel();
  TKQBitmap* d = Dest->fIsAlpha ? Dest : Dest->AlphaChannel();
  if (!s || !d || s == d || s->PixelFormat() != kq8g || d->PixelFormat() != kq8g) return;
  const int64_t sw = s->Width(), sh = s->Height(), dw = d->Width(), dh = d->Height();
  TKQClippedCopy c;
  if (!KQClipCopyRect(sw, sh, dw, dh, SrcX, SrcY, DstX, DstY, RectWidth, RectHeight, c)) return;
  const int64_t sx = c.sx, sy = c.sy, dx = c.dx, dy = c.dy, w = c.w, h = c.h;
  std::vector<uint8_t> buf(static_cast<size_t>(w));
  for (int64_t i = 0; i < h; ++i) {
    const auto* sr = static_cast<const uint8_t*>(s->GetScanline(static_cast<int32_t>(sy + i)));
    if (!sr) return;
    std::memcpy(buf.data(), sr + sx, buf.size());
    auto* dr = static_cast<uint8_t*>(d->GetScanline(static_cast<int32_t>(dy + i)));
    if (!dr) return;
    for (int64_t j = 0; j < w; ++j) dr[dx + j] = std::max(dr[dx + j], buf[static_cast<size_t>(j)]);
  }
}
