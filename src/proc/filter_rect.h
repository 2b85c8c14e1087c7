#pragma once

// What the neighbourhood filters share: the rectangle they work on, and the
// scratch that holds its filtered rows until every source row has been read.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "convert/geometry_rows.h"

// The rectangle x1..x2 - 1, y1..y2 - 1 clipped to a Width x Height image and
// made inclusive; false when nothing of it is left.
inline bool KQClipFilterRect(int32_t Width, int32_t Height, int32_t& x1, int32_t& y1, int32_t& x2,
                             int32_t& y2) {
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, Width) - 1;
  y2 = std::min(y2, Height) - 1;
  return x1 <= x2 && y1 <= y2;
}

// The filtered pixels of an inclusive rectangle, written into the image at
// the end. Held in a bitmap of the rectangle's size, so a large one goes to
// a temporary file as the library's placement rules say. With TKQRowUse::kAll
// its rows stay put while the result lives, for any thread to fill; with
// kSweep one thread fills them going down (Done says how far it is), and a
// file-held scratch holds only the rows not yet done. Throws std::bad_alloc
// when the scratch cannot be had.
class TKQFilterResult {
 public:
  TKQFilterResult(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t BytesPerPixel,
                  TKQRowUse Use = TKQRowUse::kAll)
      : x1_(x1),
        y1_(y1),
        y2_(y2),
        bpp_(BytesPerPixel),
        rowBytes_(static_cast<size_t>(BytesPerPixel) * static_cast<size_t>(x2 - x1 + 1)),
        scratch_(Make(x2 - x1 + 1, y2 - y1 + 1, BytesPerPixel == 1 ? kq8g : kq24RGB)),
        rows_(scratch_.get(), Use) {
    if (!rows_.Complete()) throw std::bad_alloc();
  }
  size_t RowBytes() const { return rowBytes_; }
  // Row y of the image's rectangle.
  uint8_t* Row(int32_t y) { return rows_[y - y1_]; }
  // Rows up to y are final: a sweep gives them back to the scratch's store.
  void Done(int32_t y) { rows_.ReleaseBefore(y + 1 - y1_); }
  // Copies the rectangle into Rows, the image's table, top to bottom (a
  // sweep's image rows are taken back behind it).
  void WriteBack(TKQRowTable& Rows) {
    for (int32_t y = y1_; y <= y2_; ++y) {
      Rows.ReleaseBefore(y);
      std::memcpy(Rows[y] + static_cast<size_t>(bpp_) * static_cast<size_t>(x1_), Row(y),
                  rowBytes_);
      Done(y);
    }
    Rows.ReleaseBefore(y2_ + 1);
  }

 private:
  static std::unique_ptr<TKQBitmap> Make(int32_t w, int32_t h, TKQPixelFormat pf) {
    auto b = std::make_unique<TKQBitmap>();
    if (!b->Allocate(w, h, pf) || b->IsEmpty()) throw std::bad_alloc();
    return b;
  }

  int32_t x1_, y1_, y2_, bpp_;
  size_t rowBytes_;
  std::unique_ptr<TKQBitmap> scratch_;
  TKQRowTable rows_;
};
