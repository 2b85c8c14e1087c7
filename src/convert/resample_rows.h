#pragma once

// Shared pieces of the resamplers: how rows of a bitmap are reached from
// several threads, band limits, progress reporting and conversion of rows to
// 24 bits. Not part of the public interface.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/bitmap.h"
#include "core/defs.h"
#include "core/progress.h"

namespace kq_resample {

// The rows of a bitmap. Memory and framework bitmaps and row windows keep
// their rows in place, so their addresses are taken once, on the calling
// thread, and bands may then read or write them from any thread. A bitmap held in a file (or a
// virtual one) maps a row at a time: only one thread may walk it.
class TRowAccess {
 public:
  explicit TRowAccess(TKQBaseBitmap* b);
  uint8_t* Row(int32_t y) const {
    return stable_ ? rows_[static_cast<size_t>(y)] : static_cast<uint8_t*>(bmp_->GetScanline(y));
  }
  bool Stable() const { return stable_; }

 private:
  TKQBaseBitmap* bmp_;
  bool stable_ = false;
  std::vector<uint8_t*> rows_;
};

// Bands for a pass over Rows rows: n from KQThreadsForImage(width, height)
// when every bitmap involved is stable, else 1.
int32_t BandsFor(int32_t width, int32_t height, bool stable);

// A kq24RGB copy of a bitmap of another format (the source's own placement
// rules decide memory or file); null when it cannot be made.
std::unique_ptr<TKQBitmap> CopyAs24(TKQBaseBitmap* src);

// Gives a bitmap the format `pf` at its size when it has another one.
bool EnsureFormat(TKQBaseBitmap* b, TKQPixelFormat pf);

}  // namespace kq_resample
