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
  ~TCarrier() { Release(); }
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

uint8_t GetByte(TCarrier& c) {
  uint8_t v = 0;
  for (int bit = 0; bit < 8; ++bit) {
    const uint8_t* p = c.Next();
    if (!p) break;
    v |= static_cast<uint8_t>((*p & 1) << bit);
  }
  return v;
}

}  // namespace

int32_t KQHiddenDataCapacity(int32_t Width, int32_t Height) {
  if (Width <= 0 || Height <= 0) return 0;
  const int64_t room = int64_t{Width} * Height * 3 / 8 - kKQHiddenHeaderSize;
  return static_cast<int32_t>(std::clamp<int64_t>(room, 0, INT32_MAX));
}

bool KQHiddenBlockFits(int32_t Width, int32_t Height, int32_t count) {
  if (Width <= 0 || Height <= 0 || count < -1) return false;
  const int64_t streamBytes = int64_t{Width} * Height * 3 / 8;
  const int64_t need = count == -1 ? 7 : int64_t{kKQHiddenHeaderSize} + count;
  return need <= streamBytes;
}

bool KQWriteHiddenBlock(TKQBitmap* Bitmap, const char* data, int32_t count) {
  // A block that does not fit whole is not written at all: a cut one would
  // read back as data it never held.
  if (!IsCarrier(Bitmap) || !KQHiddenBlockFits(Bitmap->Width(), Bitmap->Height(), count))
    return false;
  TCarrier c(Bitmap);
  if (count == -1) {
    for (int i = 0; i < 7; ++i) PutByte(c, 0xFF);
    return true;
  }
  for (int i = 0; i < 4; ++i) PutByte(c, 0);
  const auto u = static_cast<uint32_t>(count);
  for (int i = 0; i < 4; ++i) PutByte(c, static_cast<uint8_t>(u >> (8 * i)));
  for (int32_t i = 0; i < count; ++i) PutByte(c, data ? static_cast<uint8_t>(data[i]) : 0);
  return true;
}

int32_t KQReadHiddenBlock(TKQBitmap* Bitmap, char* data, int32_t maxlen) {
  if (!IsCarrier(Bitmap)) return 0;
  const int32_t capacity = KQHiddenDataCapacity(Bitmap->Width(), Bitmap->Height());
  if (!KQHiddenBlockFits(Bitmap->Width(), Bitmap->Height(), 0)) return 0;
  // The header may span several rows of a narrow image.
  TCarrier c(Bitmap);
  uint8_t header[kKQHiddenHeaderSize];
  for (uint8_t& b : header) b = GetByte(c);
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(header[4 + i]) << (8 * i);
  const auto count = static_cast<int32_t>(u);
  const bool valid = header[0] == 0 && header[1] == 0 && header[2] == 0 && header[3] == 0 &&
                     count >= 0 && count <= capacity;
  if (!valid) return 0;
  if (data)
    for (int32_t i = 0, n = std::min(maxlen, count); i < n; ++i)
      data[i] = static_cast<char>(GetByte(c));
  return count;
}
