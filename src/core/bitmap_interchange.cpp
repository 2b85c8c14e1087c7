// TKQBitmap's copies to and from the other image holders: framework
// bitmaps, DIB-section bitmaps, packed device-independent bitmaps and caller
// memory. Files, streams and buffers go through the input/output component:
// io/bitmap_read_write.cpp.

#include <algorithm>
#include <cstring>

#include "base/numeric.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/dib_bitmap.h"
#include "core/packed_dib.h"
#include "core/settings.h"
#include "platform/bitmap.h"

namespace {

void GreyTable(TBitmap& b) {
  TRGBQuad t[256];
  for (int i = 0; i < 256; ++i)
    t[i] = TRGBQuad{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0};
  b.SetColorTable(0, 256, t);
}

}  // namespace

// ---------------------------------------------------------------- framework bitmaps

void TKQBitmap::CopyToTBitmap(TBitmap* Dest) {
  if (!Dest) return;
  const TKQPixelFormat pf = PixelFormat();
  if (pf == kqCMYK) throw EKQException("CMYK to TBitmap not supported");
  if (pf == kq48RGB) throw EKQException("RGB48 to TBitmap not supported");
  if (pf == kqCIELab) throw EKQException("CIELab to TBitmap not supported");
  Dest->SetSize(1, 1);
  const int32_t w = Width(), h = Height();
  switch (pf) {
    case kq1g: {
      Dest->SetPixelFormat(pf1bit);
      const TRGBQuad t[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
      Dest->SetColorTable(0, 2, t);
      break;
    }
    case kq8p: {
      Dest->SetPixelFormat(pf8bit);
      TRGBQuad t[256] = {};
      for (int32_t i = 0; i < std::min(PaletteLength(), 256); ++i) {
        const TRGB c = Palette(i);
        t[i] = TRGBQuad{c.b, c.g, c.r, 0};
      }
      Dest->SetColorTable(0, 256, t);
      break;
    }
    case kq8g:
    case kq16g:
    case kq32f:
      Dest->SetPixelFormat(pf8bit);
      GreyTable(*Dest);
      break;
    case kq32RGB:
      Dest->SetPixelFormat(pf32bit);
      break;
    default:
      Dest->SetPixelFormat(pf24bit);
      break;
  }
  if (IsEmpty()) return;
  Dest->SetSize(w, h);
  if (pf == kq16g || pf == kq32f) {
    for (int32_t y = 0; y < h; ++y) {
      const void* s = GetScanline(y);
      uint8_t* d = Dest->ScanLine(y);
      if (!s) continue;
      if (pf == kq16g) {
        const auto* v = static_cast<const uint16_t*>(s);
        for (int32_t x = 0; x < w; ++x) d[x] = static_cast<uint8_t>(v[x] >> 8);
      } else {
        const auto* v = static_cast<const float*>(s);
        for (int32_t x = 0; x < w; ++x) d[x] = static_cast<uint8_t>(KQClampByte(TruncInt(v[x] * 255)));
      }
    }
    return;
  }
  const int64_t n = std::min<int64_t>(RowLen(), Dest->BytesPerLine());
  for (int32_t y = 0; y < h; ++y)
    if (const void* s = GetScanline(y)) std::memcpy(Dest->ScanLine(y), s, static_cast<size_t>(n));
}

void TKQBitmap::CopyFromTBitmap(TBitmap* Source) {
  if (!Source) return;
  if (fLocation == kqTBitmap && !IsVirtual()) {
    TBitmap* src = Source;
    std::unique_ptr<TBitmap> converted;
    const TPixelFormat sf = Source->PixelFormat();
    if (sf != pf1bit && sf != pf24bit && sf != pf32bit && sf != pfDevice) {
      // The caller's bitmap stays as it is; a 24-bit copy goes in.
      converted = KQCloneTBitmap(Source);
      converted->SetPixelFormat(pf24bit);
      src = converted.get();
    }
    if (!fBitmap) {
      fBitmap = new TBitmap();
      fEncapsulatedFromTBitmap = false;
    }
    KQCopyTBitmap(src, fBitmap);
    fWidth = fBitmap->Width();
    fHeight = fBitmap->Height();
    const TPixelFormat df = fBitmap->PixelFormat();
    fPixelFormat = df == pf1bit ? kq1g : (df == pf24bit ? kq24RGB : kq32RGB);
    ComputeFormatFacts();
    RebuildScanlineTable();
    return;
  }
  const int32_t w = Source->Width(), h = Source->Height();
  const TPixelFormat sf = Source->PixelFormat();
  TRGBQuad table[256] = {};
  const int32_t tableSize = Source->GetColorTable(0, 256, table);
  auto copyRows = [&](TKQPixelFormat pf) {
    if (!Allocate(w, h, pf)) return false;
    const TKQAccessGuard wo(this, TKQDataAccess{kqdWrite});
    const int64_t n = std::min<int64_t>(RowLen(), Source->BytesPerLine());
    for (int32_t y = 0; y < h; ++y)
      if (void* d = GetScanline(y)) std::memcpy(d, Source->ScanLine(y), static_cast<size_t>(n));
    return true;
  };
  auto takePalette = [&](int32_t n) {
    fRGBPalette.assign(256, TRGB{0, 0, 0});
    for (int32_t i = 0; i < std::min(n, tableSize); ++i)
      fRGBPalette[i] = TRGB{table[i].rgbBlue, table[i].rgbGreen, table[i].rgbRed};
  };
  switch (sf) {
    case pf1bit: {
      const bool mono = tableSize < 2 || (table[0] == TRGBQuad{0, 0, 0, table[0].rgbReserved} &&
                                          table[1] == TRGBQuad{255, 255, 255, table[1].rgbReserved});
      if (mono) {
        copyRows(kq1g);
        break;
      }
      if (!Allocate(w, h, kq8p)) break;
      takePalette(2);
      const TKQAccessGuard wo(this, TKQDataAccess{kqdWrite});
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = Source->ScanLine(y);
        auto* d = static_cast<uint8_t*>(GetScanline(y));
        if (d)
          for (int32_t x = 0; x < w; ++x) d[x] = KQGetBit(s, x) ? 1 : 0;
      }
      break;
    }
    case pf4bit:
    case pf8bit:
    case pfCustom:
      if (copyRows(kq8p)) takePalette(256);
      break;
    case pf15bit:
    case pf16bit: {
      if (!Allocate(w, h, kq24RGB)) break;
      const TKQAccessGuard wo(this, TKQDataAccess{kqdWrite});
      for (int32_t y = 0; y < h; ++y) {
        const auto* s = reinterpret_cast<const uint16_t*>(Source->ScanLine(y));
        auto* d = static_cast<TRGB*>(GetScanline(y));
        if (!d) continue;
        for (int32_t x = 0; x < w; ++x) {
          const uint32_t p = s[x];
          if (sf == pf15bit)
            d[x] = TRGB{static_cast<uint8_t>((p & 31) * 8), static_cast<uint8_t>(((p >> 5) & 31) * 8),
                        static_cast<uint8_t>(((p >> 10) & 31) * 8)};
          else
            d[x] = TRGB{static_cast<uint8_t>((p & 31) * 8), static_cast<uint8_t>(((p >> 5) & 63) * 4),
                        static_cast<uint8_t>((p >> 11) * 8)};
        }
      }
      break;
    }
    case pf24bit:
      copyRows(kq24RGB);
      break;
    case pf32bit:
    case pfDevice:
      copyRows(kq32RGB);
      break;
  }
  fFull = false;
}

// ---------------------------------------------------------------- DIB-section bitmaps

void TKQBitmap::CopyFromTDibBitmap(TKQDibbitmap* Source) {
  if (!Source || !Source->Bits()) return;
  const int32_t bits = Source->BitCount();
  const TKQPixelFormat pf = bits == 1 ? kq1g : (bits == 8 ? kq8g : kq24RGB);
  if (fLocation == kqTBitmap && !IsVirtual()) {
    if (!fBitmap) {
      fBitmap = new TBitmap();
      fEncapsulatedFromTBitmap = false;
    }
    fWidth = Source->Width();
    fHeight = Source->Height();
    fBitmap->SetSize(1, 1);
    fBitmap->SetPixelFormat(bits == 1 ? pf1bit : pf24bit);
    fBitmap->SetSize(fWidth, fHeight);
    fPixelFormat = bits == 1 ? kq1g : kq24RGB;
    ComputeFormatFacts();
    RebuildScanlineTable();
    if (bits == 8) {
      // A framework bitmap holds no grey form here: expand to 24 bits.
      for (int32_t y = 0; y < fHeight; ++y) {
        const auto* s = static_cast<const uint8_t*>(Source->GetScanline(y));
        auto* d = static_cast<TRGB*>(GetScanline(y));
        for (int32_t x = 0; x < fWidth; ++x) d[x] = TRGB{s[x], s[x], s[x]};
      }
      return;
    }
  } else if (!Allocate(Source->Width(), Source->Height(), pf)) {
    return;
  }
  const TKQAccessGuard wo(this, TKQDataAccess{kqdWrite});
  const int64_t n = std::min<int64_t>(RowLen(), Source->RowLen());
  for (int32_t y = 0; y < Height(); ++y)
    if (void* d = GetScanline(y)) std::memcpy(d, Source->GetScanline(y), static_cast<size_t>(n));
}

void TKQBitmap::MergeFromTDibBitmap(TKQDibbitmap* Source, int32_t x, int32_t y) {
  if (!Source || !Source->Bits()) return;
  const int32_t bits = Source->BitCount();
  if ((bits == 1 && PixelFormat() != kq1g) || (bits == 24 && PixelFormat() != kq24RGB) ||
      (bits != 1 && bits != 24))
    return;
  // Clipped on the left and top as well: negative places would write before the rows.
  const int32_t sx = std::max(0, -x), sy = std::max(0, -y);
  const int32_t w = std::min(Source->Width(), Width() - x) - sx;
  const int32_t h = std::min(Source->Height(), Height() - y) - sy;
  if (w <= 0 || h <= 0) return;
  for (int32_t i = 0; i < h; ++i) {
    const auto* s = static_cast<const uint8_t*>(Source->GetScanline(sy + i));
    auto* d = static_cast<uint8_t*>(GetScanline(y + sy + i));
    if (!d) continue;
    if (bits == 1)
      KQCopyBits(d, s, x + sx, sx, w, static_cast<int32_t>(Source->RowLen()));
    else
      std::memcpy(d + 3 * static_cast<int64_t>(x + sx), s + 3 * static_cast<int64_t>(sx),
                  static_cast<size_t>(w) * 3);
  }
}

void TKQBitmap::CopyToTDibBitmap(TKQDibbitmap* Dest, int32_t source_x, int32_t source_y,
                                 int32_t sourceWidth, int32_t sourceHeight) {
  if (!Dest || !Dest->Bits() || source_x < 0 || source_y < 0) return;
  const int32_t bits = Dest->BitCount();
  if ((bits == 1 && PixelFormat() != kq1g) || (bits == 24 && PixelFormat() != kq24RGB) ||
      (bits != 1 && bits != 24))
    return;
  const int32_t w = std::min({Dest->Width(), sourceWidth, Width() - source_x});
  const int32_t h = std::min({Dest->Height(), sourceHeight, Height() - source_y});
  for (int32_t i = 0; i < h; ++i) {
    const auto* s = static_cast<const uint8_t*>(GetScanline(source_y + i));
    auto* d = static_cast<uint8_t*>(Dest->GetScanline(i));
    if (!s || w <= 0) continue;
    if (bits == 1)
      KQCopyBits(d, s, 0, source_x, w, static_cast<int32_t>(RowLen()));
    else
      std::memcpy(d, s + 3 * static_cast<int64_t>(source_x), static_cast<size_t>(w) * 3);
  }
}

// ---------------------------------------------------------------- packed DIBs

void TKQBitmap::CopyFromDIB(const void* DIB, int64_t DIBSize) {
  KQPackedDIBToBitmap(DIB, DIBSize, this);
}

void TKQBitmap::CopyFromDIB(const void* BitmapInfo, int64_t InfoSize, const void* Pixels,
                            int64_t PixelsSize) {
  KQPackedDIBToBitmap(BitmapInfo, InfoSize, this, Pixels, PixelsSize);
}

std::vector<uint8_t> TKQBitmap::CreateDIB() { return CreateDIB(0, 0, Width(), Height()); }

std::vector<uint8_t> TKQBitmap::CreateDIB(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  return _CopyBitmaptoDIBEx(this, x1, y1, x2, y2, GlobalSettings().DefaultDPIX(),
                            GlobalSettings().DefaultDPIY());
}

// ---------------------------------------------------------------- memory

void TKQBitmap::CopyFromMemory(const void* SrcBuffer, int32_t SrcWidth, int32_t SrcHeight,
                               TKQPixelFormat SrcPixelFormat, TKQBitmapOrigin SrcOrigin,
                               int32_t SrcRowLen) {
  if (!SrcBuffer || SrcWidth <= 0 || SrcHeight <= 0 || SrcRowLen <= 0) return;
  if (!Allocate(SrcWidth, SrcHeight, SrcPixelFormat)) return;
  const TKQAccessGuard wo(this, TKQDataAccess{kqdWrite});
  const auto* base = static_cast<const uint8_t*>(SrcBuffer);
  const int64_t n = std::min<int64_t>(SrcRowLen, RowLen());
  for (int32_t y = 0; y < SrcHeight; ++y) {
    const int64_t stored = SrcOrigin == kqboBOTTOMLEFT ? SrcHeight - 1 - y : y;
    if (void* d = GetScanline(y)) std::memcpy(d, base + stored * SrcRowLen, static_cast<size_t>(n));
  }
  fFull = false;
}
