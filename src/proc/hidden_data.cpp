// Data hidden in the lowest bits of the colour bytes.

#include "proc/hidden_data.h"

#include <algorithm>
#include <cstring>

#include "core/bitmap.h"

namespace {

// Walks the colour bytes of the rows in order, one row mapped at a time.
class TCarrier {
 public:
  explicit TCarrier(TKQBitmap* b) : b_(b), rowBytes_(int64_t{b->Width()} * 3) {}
  ~TCarrier() {
    try {
      Release();
    } catch (const EStreamError&) {
      // A failed write back: the store remembers it and the operation's
      // end raises it.
    }
  }
  TCarrier(const TCarrier&) = delete;
  TCarrier& operator=(const TCarrier&) = delete;

  // The next colour byte; nullptr past the last row.
  uint8_t* Next() {
    while (!row_ || pos_ >= rowBytes_) {
      Release();
      if (y_ + 1 >= b_->Height()) return nullptr;
      ++y_;
      row_ = static_cast<uint8_t*>(b_->GetRow(y_));
      pos_ = 0;
      if (!row_) return nullptr;
    }
    return row_ + pos_++;
  }

 private:
  void Release() {
    if (row_) b_->FreeRow(y_);
    row_ = nullptr;
  }
  TKQBitmap* b_;
  int64_t rowBytes_;
  int32_t y_ = -1;
  int64_t pos_ = 0;
  uint8_t* row_ = nullptr;
};

bool IsCarrier(TKQBitmap* b) {
  return b && b->PixelFormat() == kq24RGB && b->Width() > 0 && b->Height() > 0;
}

void PutByte(TCarrier& c, uint8_t v) {
  for (int bit = 0; bit < 8; ++bit) {
    uint8_t* p = c.Next();
    if (!p) return;
    const bool one = (v >> bit) & 1;
    if (one && !(*p & 1)) ++*p;
    if (!one && (*p & 1)) *p = *p == 255 ? 254 : static_cast<uint8_t>(*p + 1);
  }
}

}  // namespace

int32_t KQHiddenDataCapacity(int32_t Width, int32_t Height) {
  if (Width <= 0 || Height <= 0) return 0;
  const int64_t room = int64_t{Width} * Height * 3 / 8 - kKQHiddenHeaderSize;
  return static_cast<int32_t>(std::clamp<int64_t>(room, 0, INT32_MAX));
}

bool KQWriteHiddenBlock(TKQBitmap* Bitmap, const char* data, int32_t count) {
  if (!IsCarrier(Bitmap)) return false;
  // Writing stops silently where the image ends.
  TCarrier c(Bitmap);
  if (count == -1) {
    for (int i = 0; i < 7; ++i) PutByte(c, 0xFF);
    return true;
  }
  for (int i = 0; i < 4; ++i) PutByte(c, 0);
  const auto u = static_cast<uint32_t>(count);
  for (int i = 0; i < 4; ++i) PutByte(c, static_cast<uint8_t>(u >> (8 * i)));
  const int64_t room = int64_t{Bitmap->Width()} * Bitmap->Height() * 3 / 8 - kKQHiddenHeaderSize;
  const int64_t n = std::min<int64_t>(count, room);
  for (int64_t i = 0; i < n; ++i) PutByte(c, data ? static_cast<uint8_t>(data[i]) : 0);
  return true;
}

int32_t KQReadHiddenBlock(TKQBitmap* Bitmap, char* data, int32_t maxlen) {
  if (!IsCarrier(Bitmap)) return 0;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  // The header as read so far: bytes not read yet count as 0.
  uint8_t header[kKQHiddenHeaderSize] = {};
  auto count = [&] {
    uint32_t u = 0;
    for (int k = 0; k < 4; ++k) u |= static_cast<uint32_t>(header[4 + k]) << (8 * k);
    return int64_t{static_cast<int32_t>(u)};
  };
  auto valid = [&] {
    return header[0] == 0 && header[1] == 0 && header[2] == 0 && header[3] == 0 &&
           count() < int64_t{w} * h * 3;
  };
  int64_t index = 0;  // stream bytes completed
  // Data bytes are taken while data has room, the block goes on and the
  // header is valid; the same test ends the row loop after each row, so a
  // count query (maxlen 0) reads the first row only.
  auto goesOn = [&] { return maxlen > 0 && index < count() + kKQHiddenHeaderSize && valid(); };
  uint8_t value = 0;
  int bit = 0;
  bool stop = false;
  for (int32_t y = 0; y < h && !stop; ++y) {
    const auto* row = static_cast<const uint8_t*>(Bitmap->GetRow(y));
    if (!row) break;
    for (int64_t i = 0; i < int64_t{w} * 3; ++i) {
      value |= static_cast<uint8_t>((row[i] & 1) << bit);
      if (++bit < 8) continue;
      if (index < kKQHiddenHeaderSize) {
        header[index] = value;
      } else if (goesOn()) {
        if (data) data[index - kKQHiddenHeaderSize] = static_cast<char>(value);
        --maxlen;
      } else {
        stop = true;
        break;
      }
      ++index;
      value = 0;
      bit = 0;
    }
    Bitmap->FreeRow(y);
    if (!goesOn()) break;
  }
  return valid() ? static_cast<int32_t>(count()) : 0;
}
