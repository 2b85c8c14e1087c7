#pragma once

// Row tables for the geometry workers: every row of a bitmap fetched once
// through GetRow (which also serves bitmaps held in a temporary file) and
// released when the table goes. While a table lives its row addresses stay
// valid, so workers may read and write them from several threads as long
// as no thread asks the bitmap itself for rows.

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/bitmap.h"

class TKQRowTable {
 public:
  explicit TKQRowTable(TKQBitmap* Bitmap) : fBitmap(Bitmap) {
    const int32_t h = Bitmap ? Bitmap->Height() : 0;
    fRows.resize(static_cast<size_t>(h > 0 ? h : 0), nullptr);
    for (int32_t y = 0; y < h; ++y) {
      fRows[static_cast<size_t>(y)] = static_cast<uint8_t*>(Bitmap->GetRow(y));
      if (!fRows[static_cast<size_t>(y)]) fComplete = false;
    }
  }
  ~TKQRowTable() { Release(); }
  // Gives the rows back now (before the bitmap itself is freed).
  void Release() {
    for (int32_t y = 0; y < static_cast<int32_t>(fRows.size()); ++y)
      if (fRows[static_cast<size_t>(y)]) fBitmap->FreeRow(y);
    fRows.clear();
  }
  TKQRowTable(const TKQRowTable&) = delete;
  TKQRowTable& operator=(const TKQRowTable&) = delete;

  uint8_t* operator[](int32_t y) const { return fRows[static_cast<size_t>(y)]; }
  // Whether every row could be had (a file that cannot be read may fail).
  bool Complete() const { return fComplete && !fRows.empty(); }
  int32_t Count() const { return static_cast<int32_t>(fRows.size()); }

 private:
  TKQBitmap* fBitmap;
  std::vector<uint8_t*> fRows;
  bool fComplete = true;
};

// Bytes per pixel of the byte-addressed formats (0 for kq1g and kqnull).
inline int32_t KQGeomPixelBytes(TKQPixelFormat pf) {
  switch (pf) {
    case kq8p:
    case kq8g:
      return 1;
    case kq16g:
      return 2;
    case kq24RGB:
    case kqCIELab:
      return 3;
    case kq32f:
    case kqCMYK:
    case kq32RGB:
      return 4;
    case kq48RGB:
      return 6;
    default:
      return 0;
  }
}

// Copies one pixel of N bytes; a switch on the size keeps the copy a plain move.
inline void KQGeomCopyPixel(uint8_t* d, const uint8_t* s, int32_t n) {
  switch (n) {
    case 1:
      *d = *s;
      break;
    case 2:
      std::memcpy(d, s, 2);
      break;
    case 3:
      std::memcpy(d, s, 3);
      break;
    case 4:
      std::memcpy(d, s, 4);
      break;
    default:
      std::memcpy(d, s, static_cast<size_t>(n));
      break;
  }
}
