#pragma once

// Row tables over a bitmap's rows, fetched through GetRow (which also
// serves bitmaps held in a temporary file) and released when the table goes.
//
// TKQRowUse::kAll: every row is fetched at once and its address stays valid
// while the table lives, so workers may read and write rows from several
// threads as long as no thread asks the bitmap itself for rows.
//
// TKQRowUse::kSweep: for one thread moving down the picture. A bitmap in
// memory is the same as kAll (its rows cost nothing to hold). A file-held
// one lends each row when it is first asked for and takes back the rows
// above ReleaseBefore(y), so that what is held in memory is the band the
// worker is on, not a copy of the picture. A row that cannot be had then
// raises the one out-of-memory exception: a sweep never ends early quietly.
// A walk in another order (upwards, from both ends, a band read again) gives
// rows back one by one with ReleaseRow; a row given back is lent again when
// asked for.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

#include "core/bitmap.h"
#include "core/resource_limits.h"

enum class TKQRowUse { kAll, kSweep };

class TKQRowTable {
 public:
  explicit TKQRowTable(TKQBitmap* Bitmap, TKQRowUse Use = TKQRowUse::kAll) : fBitmap(Bitmap) {
    const int32_t h = Bitmap ? Bitmap->Height() : 0;
    fRows.resize(static_cast<size_t>(h > 0 ? h : 0), nullptr);
    if (h > 0 && Use == TKQRowUse::kSweep && Bitmap->Location() == kqFile && !Bitmap->IsVirtual()) {
      fLent = true;
      return;
    }
    for (int32_t y = 0; y < h; ++y) {
      fRows[static_cast<size_t>(y)] = static_cast<uint8_t*>(Bitmap->GetRow(y));
      if (!fRows[static_cast<size_t>(y)]) fComplete = false;
    }
    fLow = 0;
    fHigh = h - 1;
  }
  ~TKQRowTable() {
    try {
      Release();
    } catch (...) {
      // A row whose write back failed: the store remembers it, and the
      // processing's end (WriteBackRows) raises it.
    }
  }
  // Gives the rows back now (before the bitmap itself is freed).
  void Release() {
    ReleaseRange(fLow, fHigh + 1);
    fRows.clear();
  }
  TKQRowTable(const TKQRowTable&) = delete;
  TKQRowTable& operator=(const TKQRowTable&) = delete;

  uint8_t* operator[](int32_t y) const {
    uint8_t* p = fRows[static_cast<size_t>(y)];
    return p || !fLent ? p : Lend(y);
  }
  // A sweep is done with the rows above y: a file-held bitmap takes them
  // back (written to its store). Nothing for a table of every row.
  void ReleaseBefore(int32_t y) {
    if (!fLent || y <= fLow) return;
    ReleaseRange(fLow, std::min(y, fHigh + 1));
    fLow = y;
  }
  // A sweep is done with row y for now (a table of every row keeps it);
  // from const holders too, as rows are lent to them.
  void ReleaseRow(int32_t y) const {
    if (!fLent || y < 0 || y >= static_cast<int32_t>(fRows.size())) return;
    ReleaseRange(y, y + 1);
  }
  // Whether rows are lent one by one (a file-held bitmap's sweep): one
  // thread only, and the rows it holds are what it asked for and kept.
  bool Lent() const { return fLent; }
  // Whether every row could be had (a file that cannot be read may fail); a
  // sweep over a file-held bitmap finds out row by row.
  bool Complete() const { return fComplete && !fRows.empty(); }
  int32_t Count() const { return static_cast<int32_t>(fRows.size()); }

 private:
  uint8_t* Lend(int32_t y) const {
    auto* p = static_cast<uint8_t*>(fBitmap->GetRow(y));
    if (!p) KQRaiseOutOfMemory();
    fRows[static_cast<size_t>(y)] = p;
    fLow = std::min(fLow, y);
    fHigh = std::max(fHigh, y);
    return p;
  }
  // Every row of the range goes back even when one's write back fails; the
  // first failure is raised when all are back.
  void ReleaseRange(int32_t From, int32_t To) const {
    std::exception_ptr failure;
    for (int32_t y = std::max(From, 0); y < To && y < static_cast<int32_t>(fRows.size()); ++y) {
      uint8_t*& p = fRows[static_cast<size_t>(y)];
      if (!p) continue;
      p = nullptr;
      try {
        fBitmap->FreeRow(y);
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    if (failure) std::rethrow_exception(failure);
  }

  TKQBitmap* fBitmap;
  // Lent rows of a sweep are filled in as they are asked for, from const
  // accessors too (a sweep has one thread).
  mutable std::vector<uint8_t*> fRows;
  // The rows that may be held lie in fLow..fHigh.
  mutable int32_t fLow = INT32_MAX, fHigh = -1;
  bool fLent = false;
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
