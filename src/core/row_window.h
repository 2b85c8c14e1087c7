#pragma once

// A rectangle of another bitmap's rows seen as a bitmap of its own, so that
// an operation can read from or write into part of an image in place instead
// of through a copy. It owns nothing: the rows belong to the bitmap they were
// taken from, which must outlive the window and keep its rows in place (held
// in memory, not in a file). The window never changes size or format.

#include <cstdint>
#include <utility>
#include <vector>

#include "core/bitmap.h"
#include "core/defs.h"

class TKQRowWindow final : public TKQPalettelessBitmap {
 public:
  // Width x Height pixels of format Format: row y starts at Rows[y].
  TKQRowWindow(std::vector<uint8_t*> Rows, int32_t Width, TKQPixelFormat Format)
      : rows_(std::move(Rows)), width_(Width), format_(Format) {}

  void* GetScanline(int32_t Row) override {
    return Row >= 0 && Row < Height() ? rows_[static_cast<size_t>(Row)] : nullptr;
  }
  // Every row's address, valid for the window's life on any thread.
  const std::vector<uint8_t*>& Rows() const { return rows_; }
  int32_t BitCount() const override { return KQPixelFormatBits[format_]; }
  int32_t Height() const override { return static_cast<int32_t>(rows_.size()); }
  int32_t Width() const override { return width_; }
  void SetWidth(int32_t) override {}
  void SetHeight(int32_t) override {}
  TKQPixelFormat PixelFormat() const override { return format_; }
  int64_t RowLen() const override { return (int64_t{width_} * BitCount() + 7) / 8; }
  // Succeeds only for the window's own size and format, which it already has.
  bool Allocate(int32_t ImageWidth, int32_t ImageHeight, TKQPixelFormat ImagePixelFormat) override {
    return ImageWidth == Width() && ImageHeight == Height() && ImagePixelFormat == format_;
  }
  // A window is not resized or refilled as a whole.
  void Assign(TObject*) override {}
  void AssignImage(TKQBaseBitmap*) override {}

 private:
  std::vector<uint8_t*> rows_;
  int32_t width_;
  TKQPixelFormat format_;
};
