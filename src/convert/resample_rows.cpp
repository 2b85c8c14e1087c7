/*
 * Finds out whether a bitmap's rows can be reached by stored address, limits the bands of a pass
 * accordingly, and brings bitmaps into a needed pixel format. TRowAccess settles the question
 * once, in its constructor; where it stays unstable, each Row call goes through GetScanline, and
 * BandsFor allows a single band.
 */
#include "convert/resample_rows.h"

#include "base/numeric.h"
#include "convert/pixel_convert.h"
#include "core/cmyk_lab.h"
#include "core/color_helpers.h"
#include "core/row_window.h"
#include "core/thread_pool.h"

namespace kq_resample {

TRowAccess::TRowAccess(TKQBaseBitmap* b) : bmp_(b) {
  if (auto* w = dynamic_cast<TKQRowWindow*>(b)) {
    rows_ = w->Rows();
    stable_ = true;
    return;
  }
  auto* kb = dynamic_cast<TKQBitmap*>(b);
  if (!kb || kb->IsVirtual() || kb->Location() == kqFile || kb->Height() <= 0) return;
  rows_.resize(static_cast<size_t>(kb->Height()));
  for (int32_t y = 0; y < kb->Height(); ++y) {
    rows_[static_cast<size_t>(y)] = static_cast<uint8_t*>(kb->GetScanline(y));
    // One missing row drops the whole table, so Row never hands out a stored null.
    if (!rows_[static_cast<size_t>(y)]) {
      rows_.clear();
      return;
    }
  }
  stable_ = true;
}

int32_t BandsFor(int32_t width, int32_t height, bool stable) {
  if (!stable) return 1;
  const int32_t n = KQThreadsForImage(width, height);
  // The inner max keeps the upper bound at 1 for a height of 0, as std::clamp needs bounds in
  // order.
  return std::clamp(n, 1, std::max(1, height));
}

std::unique_ptr<TKQBitmap> CopyAs24(TKQBaseBitmap* src) {
  const int32_t w = src->Width(), h = src->Height();
  if (w <= 0 || h <= 0 || src->PixelFormat() == kqnull) return nullptr;
  auto out = std::make_unique<TKQBitmap>();
  if (!out->Allocate(w, h, kq24RGB)) return nullptr;
  const TKQPixelFormat pf = src->PixelFormat();
  for (int32_t y = 0; y < h; ++y) {
    const void* s = src->GetScanline(y);
    auto* d = static_cast<TRGB*>(out->GetScanline(y));
    if (!s || !d) return nullptr;
    KQRowToRGB(s, pf, src->PaletteBuffer(), src->PaletteLength(), w, d);
  }
  return out;
}

bool EnsureFormat(TKQBaseBitmap* b, TKQPixelFormat pf) {
  if (b->PixelFormat() == pf) return true;
  return b->Allocate(b->Width(), b->Height(), pf);
}

}  // namespace kq_resample
