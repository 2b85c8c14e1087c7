#include "core/dib_bitmap.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "core/bit_helpers.h"
#include "core/memory_routines.h"
#include "core/settings.h"
#include "platform/bitmap.h"

// ---------------------------------------------------------------- TKQDibbitmap

TKQDibbitmap::TKQDibbitmap() {
  TBitmapInfoHeader& h = fBitmapInfoHeader1.Header;
  h.biSize = 40;
  h.biPlanes = 1;
  h.biCompression = 0;
  fBitmapInfoHeader1.Colors[0] = TRGBQuad{0, 0, 0, 0};
  fBitmapInfoHeader1.Colors[1] = TRGBQuad{255, 255, 255, 0};
}

TKQDibbitmap::~TKQDibbitmap() { FreeBits(); }

void* TKQDibbitmap::GetScanline(int32_t Row) {
  if (!fBits || Row < 0 || static_cast<uint32_t>(Row) >= fHeight) return nullptr;
  return fBits + static_cast<int64_t>(fHeight - 1 - static_cast<uint32_t>(Row)) * fRowLen;
}

void TKQDibbitmap::SetWidth(int32_t) { throw EKQException("Cannot resize TKQDibBitmap"); }
void TKQDibbitmap::SetHeight(int32_t) { throw EKQException("Cannot resize TKQDibBitmap"); }

TKQPixelFormat TKQDibbitmap::PixelFormat() const {
  if (fBitCount == 1) return kq1g;
  if (fBitCount == 24) return kq24RGB;
  return kqnull;
}

bool TKQDibbitmap::Allocate(int32_t ImageWidth, int32_t ImageHeight,
                            TKQPixelFormat ImagePixelFormat) {
  if (ImageWidth < 0 || ImageHeight < 0) return false;
  if (ImagePixelFormat == kq1g)
    return AllocateBits(static_cast<uint32_t>(ImageWidth), static_cast<uint32_t>(ImageHeight), 1);
  if (ImagePixelFormat == kq24RGB)
    return AllocateBits(static_cast<uint32_t>(ImageWidth), static_cast<uint32_t>(ImageHeight), 24);
  return false;
}

bool TKQDibbitmap::AllocateBits(uint32_t BmpWidth, uint32_t BmpHeight, uint32_t BmpBitCount) {
  if (BmpWidth == 0 || BmpHeight == 0) return false;
  FreeBits();
  if ((BmpBitCount != 1 && BmpBitCount != 8 && BmpBitCount != 24) ||
      BmpWidth > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ||
      BmpHeight > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
    return false;
  const int64_t rowLen =
      KQRowLength(static_cast<int32_t>(BmpWidth), static_cast<int32_t>(BmpBitCount), 32);
  if (rowLen <= 0 || rowLen > std::numeric_limits<int32_t>::max()) return false;
  const int64_t size = rowLen * BmpHeight;
  if (size > std::numeric_limits<uint32_t>::max()) return false;  // biSizeImage is 32-bit
  try {
    fStore.assign(static_cast<size_t>(size), 0);
  } catch (const std::bad_alloc&) {
    fStore.clear();
    return false;
  }
  fWidth = BmpWidth;
  fHeight = BmpHeight;
  fBitCount = BmpBitCount;
  fRowLen = static_cast<uint32_t>(rowLen);
  fBits = fStore.data();
  TBitmapInfoHeader& h = fBitmapInfoHeader1.Header;
  h.biBitCount = static_cast<uint16_t>(BmpBitCount);
  h.biWidth = static_cast<int32_t>(BmpWidth);
  h.biHeight = static_cast<int32_t>(BmpHeight);
  h.biSizeImage = static_cast<uint32_t>(size);
  return true;
}

void TKQDibbitmap::FreeBits() {
  std::vector<uint8_t>().swap(fStore);
  fBits = nullptr;
  fWidth = fHeight = fBitCount = fRowLen = 0;
}

void TKQDibbitmap::Assign(TObject* Source) {
  auto* src = dynamic_cast<TKQDibbitmap*>(Source);
  if (!src || src == this) return;
  if (!src->fBits) {
    FreeBits();
    return;
  }
  if (AllocateBits(src->fWidth, src->fHeight, src->fBitCount))
    std::memcpy(fBits, src->fBits, static_cast<size_t>(fRowLen) * fHeight);
}

void TKQDibbitmap::CopyToTBitmap(TBitmap* Dest) {
  if (!Dest) return;
  Dest->SetSize(1, 1);
  Dest->SetPixelFormat(fBitCount == 1 ? pf1bit : pf24bit);
  Dest->SetSize(static_cast<int32_t>(fWidth), static_cast<int32_t>(fHeight));
  if (!fBits) return;
  const int64_t n = std::min<int64_t>(fRowLen, Dest->BytesPerLine());
  for (int32_t y = 0; y < Height(); ++y)
    std::memcpy(Dest->ScanLine(y), GetScanline(y), static_cast<size_t>(n));
}

TCanvasFormat TKQDibbitmap::TDibTarget::TargetFormat() {
  if (owner_.fBitCount == 1) return cf1bit;
  if (owner_.fBitCount == 8) return cf8bit;
  return cf24bit;
}

int32_t TKQDibbitmap::TDibTarget::TargetPalette(uint32_t* Colors) {
  if (owner_.fBitCount == 1) {
    Colors[0] = 0x000000;
    Colors[1] = 0xFFFFFF;
    return 2;
  }
  if (owner_.fBitCount == 8) {
    for (uint32_t i = 0; i < 256; ++i) Colors[i] = i | (i << 8) | (i << 16);
    return 256;
  }
  return 0;
}

// ---------------------------------------------------------------- TKQWorkBitmap

TKQWorkBitmap::TKQWorkBitmap(int32_t BmpWidth, int32_t BmpHeight, int32_t BmpBitCount) {
  if (BmpWidth > 0 && BmpHeight > 0) AllocateBits(BmpWidth, BmpHeight, BmpBitCount);
}

TKQWorkBitmap::~TKQWorkBitmap() { FreeBits(); }

void* TKQWorkBitmap::AllocateBlock(int64_t Size) { return KQAllocMem(Size); }

void* TKQWorkBitmap::AllocateFragment(int64_t Size) { return KQAllocMem(Size); }

void TKQWorkBitmap::AllocateBits(int32_t BmpWidth, int32_t BmpHeight, int32_t BmpBitCount) {
  if (BmpWidth == fWidth && BmpHeight == fHeight && BmpBitCount == fBitCount) return;
  FreeBits();
  if (BmpWidth < 0 || BmpHeight < 0 || BmpBitCount <= 0)
    throw EKQException("Invalid bitmap size");
  const int64_t rowLen = KQRowLength(BmpWidth, BmpBitCount, 32);
  if (rowLen < 0 || rowLen > std::numeric_limits<int32_t>::max())
    throw EKQException("Invalid bitmap size");
  fWidth = BmpWidth;
  fHeight = BmpHeight;
  fBitCount = BmpBitCount;
  fRowLen = static_cast<int32_t>(rowLen);
  const int64_t size = rowLen * BmpHeight;
  if (size == 0) return;
  fBits = static_cast<uint8_t*>(AllocateBlock(size));
  if (fBits) return;
  if (GlobalSettings().AutoFragmentBitmap()) {
    constexpr int64_t kMinFragment = 10485760;
    for (int32_t n = 4; n < BmpHeight * 2 && n > 0; n *= 2) {
      const int32_t rows = static_cast<int32_t>((static_cast<int64_t>(BmpHeight) + n - 1) / n);
      const int64_t fragSize = rowLen * rows;
      if (n > 4 && fragSize < kMinFragment) break;
      const int32_t count = (BmpHeight + rows - 1) / rows;
      std::vector<uint8_t*> frags;
      bool ok = true;
      for (int32_t i = 0; i < count && ok; ++i) {
        auto* f = static_cast<uint8_t*>(AllocateFragment(fragSize));
        if (!f) ok = false;
        else {
          std::memset(f, 0, static_cast<size_t>(fragSize));
          frags.push_back(f);
        }
      }
      if (ok) {
        fFragments = std::move(frags);
        fRowsPerFragment = rows;
        return;
      }
      for (uint8_t* f : frags) {
        void* p = f;
        KQFreeMem(p);
      }
      if (n >= BmpHeight) break;
    }
  }
  fWidth = fHeight = fBitCount = fRowLen = 0;
  throw std::bad_alloc();
}

void TKQWorkBitmap::FreeBits() {
  if (fBits) {
    void* p = fBits;
    KQFreeMem(p);
    fBits = nullptr;
  }
  for (uint8_t* f : fFragments) {
    void* p = f;
    KQFreeMem(p);
  }
  fFragments.clear();
  fRowsPerFragment = 0;
  fWidth = fHeight = fBitCount = fRowLen = 0;
}

uint8_t* TKQWorkBitmap::Row(int32_t row) const {
  if (!fFragments.empty())
    return fFragments[static_cast<size_t>(row / fRowsPerFragment)] +
           static_cast<int64_t>(row % fRowsPerFragment) * fRowLen;
  return fBits + static_cast<int64_t>(fRowLen) * (fHeight - 1 - row);
}

void TKQWorkBitmap::SetBit(int32_t row, int32_t col, int32_t value) {
  uint8_t* r = Row(row);
  const uint8_t m = static_cast<uint8_t>(0x80 >> (col & 7));
  if (value)
    r[col >> 3] |= m;
  else
    r[col >> 3] &= static_cast<uint8_t>(~m);
}
