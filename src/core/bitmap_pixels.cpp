// TKQBitmap: rows, segments, palette, typed pixel accessors, filling and
// whole-image and rectangle copies.

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/numeric.h"
#include "core/bit_helpers.h"
#include "core/bitmap.h"
#include "core/bitmap_internal.h"
#include "core/cmyk_lab.h"
#include "core/color_helpers.h"
#include "core/icc_profile.h"
#include "core/resource_limits.h"
#include "platform/bitmap.h"

namespace {

bool IsWhite(TRGB c) {
  return c.r == 255 && c.g == 255 && c.b == 255;
}

}  // namespace

// ---------------------------------------------------------------- rows

namespace {

// Rows kept on loan from a file-held bitmap's store: at least this many,
// more for short rows, as far as they hold at most kLentBytes.
constexpr size_t kMinLentRows = 64;
constexpr size_t kMaxLentRows = 256;
constexpr int64_t kLentBytes = int64_t{16} << 20;

}  // namespace

void* TKQBitmap::LendRow(int32_t Row, bool Pin) {
  if (Row < 0 || Row >= fHeight || !fmemmap->IsAllocated()) return nullptr;
  // Loans are kept by their place in the store, which a change of origin
  // does not move.
  const int32_t stored = StorageRow(Row);
  const bool writable = fAccess.Contains(kqdWrite);
  // Loans the store took back itself (a copy straight from the store
  // returns them all) were written back and freed: none is ours any more.
  if (fmemmap->MappedCount() < static_cast<int32_t>(fLentRows.size())) fLentRows.clear();
  for (auto it = fLentRows.rbegin(); it != fLentRows.rend(); ++it) {
    if (it->Row != stored) continue;
    // A row lent for reading only is lent again to be written: its changes
    // must reach the store.
    if (writable && !it->Writable) {
      void* old = it->Ptr;
      fLentRows.erase(std::next(it).base());
      fmemmap->UnMap(old);
      break;
    }
    if (Pin) ++it->Pins;
    return it->Ptr;
  }
  void* p = fmemmap->Map(static_cast<int64_t>(stored) * fRowLen, fRowLen, fAccess);
  if (!p) return nullptr;
  fLentRows.push_back(TLentRow{stored, p, Pin ? 1 : 0, writable});
  const size_t keep = static_cast<size_t>(
      std::clamp<int64_t>(kLentBytes / std::max<int64_t>(fRowLen, 1), kMinLentRows, kMaxLentRows));
  // The oldest rows go back first (written back when lent for writing);
  // pinned ones stay until FreeRow, and the row just lent stays however
  // many are pinned.
  for (size_t i = 0; fLentRows.size() > keep && i + 1 < fLentRows.size();) {
    if (fLentRows[i].Pins > 0) {
      ++i;
      continue;
    }
    void* old = fLentRows[i].Ptr;
    fLentRows.erase(fLentRows.begin() + static_cast<std::ptrdiff_t>(i));
    fmemmap->UnMap(old);
  }
  return p;
}

void* TKQBitmap::GetScanline(int32_t Row) {
  if (IsVirtual()) {
    Row = StorageRow(Row);
    if (fVirtualBitmapProvider) return fVirtualBitmapProvider->GetSegment(this, Row, 0, fWidth);
    // The event fills TRGB pixels whatever the format claims: the buffer
    // holds a whole row of them.
    const size_t need = std::max<size_t>(static_cast<size_t>(std::max<int64_t>(fRowLen, 0)),
                                         static_cast<size_t>(fWidth) * 3);
    if (fVirtualBitmapRowBuffer.size() < need) fVirtualBitmapRowBuffer.assign(need, 0);
    auto* out = reinterpret_cast<TRGB*>(fVirtualBitmapRowBuffer.data());
    for (int32_t x = 0; x < fWidth; ++x) OnRenderVirtualPixel(this, x, Row, out[x]);
    return fVirtualBitmapRowBuffer.data();
  }
  switch (fLocation) {
    case kqTBitmap: {
      if (fBitmap && (fBitmap->Width() != fWidth || fBitmap->Height() != fHeight))
        UpdateFromTBitmap();
      if (Row < 0 || Row >= fHeight || fBitmapScanlines.size() != static_cast<size_t>(fHeight))
        return nullptr;
      return fBitmapScanlines[static_cast<size_t>(StorageRow(Row))];
    }
    case kqFile:
      return LendRow(Row, false);
    default: {
      if (Row < 0 || Row >= fHeight) return nullptr;
      const int32_t r = StorageRow(Row);
      if (!fFragments.empty()) {
        return static_cast<uint8_t*>(fFragments[static_cast<size_t>(r / fRowsPerFragment)]) +
               static_cast<int64_t>(r % fRowsPerFragment) * fRowLen;
      }
      if (!fMemory) return nullptr;
      return fMemory + static_cast<int64_t>(fHeight - 1 - r) * fRowLen;
    }
  }
}

void* TKQBitmap::GetRow(int32_t Row) {
  if (IsVirtual() || fLocation != kqFile) return GetScanline(Row);
  return LendRow(Row, true);
}

void TKQBitmap::FreeRow(int32_t Row) {
  if (IsVirtual() || fLocation != kqFile) return;
  if (Row < 0 || Row >= fHeight) return;
  const int32_t stored = StorageRow(Row);
  if (fmemmap->MappedCount() < static_cast<int32_t>(fLentRows.size())) fLentRows.clear();
  for (auto it = fLentRows.rbegin(); it != fLentRows.rend(); ++it) {
    if (it->Row == stored && it->Pins > 0) {
      // The last GetRow loan of a row goes back to the store at once.
      if (--it->Pins == 0) {
        void* p = it->Ptr;
        fLentRows.erase(std::next(it).base());
        fmemmap->UnMap(p);
      }
      return;
    }
  }
}

void* TKQBitmap::VirtualSegment(int32_t Row, int32_t Col, int32_t Width) {
  if (fVirtualBitmapProvider) return fVirtualBitmapProvider->GetSegment(this, Row, Col, Width);
  if (!OnRenderVirtualPixel || Width < 0) return nullptr;
  const size_t need = static_cast<size_t>(Width) * 3;
  if (fVirtualBitmapRowBuffer.size() < need) fVirtualBitmapRowBuffer.assign(need, 0);
  auto* out = reinterpret_cast<TRGB*>(fVirtualBitmapRowBuffer.data());
  for (int32_t i = 0; i < Width; ++i) OnRenderVirtualPixel(this, Col + i, Row, out[i]);
  return fVirtualBitmapRowBuffer.data();
}

void* TKQBitmap::GetSegment(int32_t Row, int32_t Col, int32_t Width) {
  if (IsVirtual()) return VirtualSegment(Row, Col, Width);
  auto* p = static_cast<uint8_t*>(GetScanline(Row));
  if (!p) return nullptr;
  return p + static_cast<int64_t>(Col) * (fBitCount / 8);
}

// ---------------------------------------------------------------- palette

TRGB TKQBitmap::Palette(int32_t Index) const {
  if (Index < 0 || Index >= PaletteLength()) return TRGB{0, 0, 0};
  return fRGBPalette[static_cast<size_t>(Index)];
}

void TKQBitmap::SetPalette(int32_t Index, TRGB Value) {
  if (Index < 0 || Index >= PaletteLength()) return;
  fRGBPalette[static_cast<size_t>(Index)] = Value;
  if (fLocation == kqTBitmap) UpdateVclPalette();
}

void TKQBitmap::CopyPaletteTo(TKQBaseBitmap* Dest) {
  auto* d = dynamic_cast<TKQBitmap*>(Dest);
  if (!d || d == this) return;
  d->fRGBPalette.clear();
  d->fPaletteUsed = 256;
  if (!fRGBPalette.empty()) {
    d->fRGBPalette = fRGBPalette;
    d->fPaletteUsed = fPaletteUsed;
  }
  d->UpdateVclPalette();
}

TKQBitmap::TCopiedExtras TKQBitmap::CopiedExtrasOf(TKQBaseBitmap* Source) {
  TCopiedExtras e;
  if (auto* k = dynamic_cast<TKQBitmap*>(Source)) {
    if (!k->fRGBPalette.empty()) {
      e.Palette = k->fRGBPalette;
      e.PaletteUsed = k->fPaletteUsed;
    }
    if (const TKQICC* p = k->ColorProfileOpt()) {
      e.Profile = std::make_shared<TKQICC>();
      e.Profile->Assign(p);
    }
    return e;
  }
  // Another kind of bitmap is asked entry by entry; a palette has at most
  // 256 of them.
  const int32_t n = std::clamp(Source->PaletteLength(), 0, 256);
  e.Palette.resize(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) e.Palette[static_cast<size_t>(i)] = Source->Palette(i);
  if (n > 0) e.PaletteUsed = Source->PaletteUsed();
  // Paletted pictures of ours always hold 256 entries (their readers index
  // any byte); a shorter palette is filled out with black, as a new one is.
  if (Source->PixelFormat() == kq8p && n < 256) {
    e.Palette.resize(256, TRGB{0, 0, 0});
    if (n == 0) e.PaletteUsed = 256;
  }
  return e;
}

void TKQBitmap::TakePalette(std::vector<TRGB>& Palette, int32_t Used) noexcept {
  fRGBPalette.swap(Palette);
  fPaletteUsed = fRGBPalette.empty() ? 256 : Used;
}

void TKQBitmap::TakeCopiedExtras(TCopiedExtras& Extras) noexcept {
  TakePalette(Extras.Palette, Extras.PaletteUsed);
  TakeColorProfile(Extras.Profile);
}

void TKQBitmap::CopyRenderSettingsFrom(const TKQBitmap& Source) noexcept {
  fDefaultDitherMethod = Source.fDefaultDitherMethod;
  fBlackValue = Source.fBlackValue;
  fWhiteValue = Source.fWhiteValue;
  std::copy_n(Source.fChannelOffset, 4, fChannelOffset);
  fEnableChannelOffset = Source.fEnableChannelOffset;
  fContrast = Source.fContrast;
}

// ---------------------------------------------------------------- typed accessors

uint8_t TKQBitmap::GetPixelByte(int32_t x, int32_t y) {
  return static_cast<uint8_t*>(GetScanline(y))[x];
}
void TKQBitmap::SetPixelByte(int32_t x, int32_t y, uint8_t v) {
  static_cast<uint8_t*>(GetScanline(y))[x] = v;
  if (v != 255) fFull = false;
}
uint16_t TKQBitmap::GetPixelWord(int32_t x, int32_t y) {
  uint16_t v;
  std::memcpy(&v, static_cast<uint8_t*>(GetScanline(y)) + static_cast<int64_t>(x) * 2, 2);
  return v;
}
void TKQBitmap::SetPixelWord(int32_t x, int32_t y, uint16_t v) {
  std::memcpy(static_cast<uint8_t*>(GetScanline(y)) + static_cast<int64_t>(x) * 2, &v, 2);
  if (v != 65535) fFull = false;
}
float TKQBitmap::GetPixelSingle(int32_t x, int32_t y) {
  float v;
  std::memcpy(&v, static_cast<uint8_t*>(GetScanline(y)) + static_cast<int64_t>(x) * 4, 4);
  return v;
}
void TKQBitmap::SetPixelSingle(int32_t x, int32_t y, float v) {
  std::memcpy(static_cast<uint8_t*>(GetScanline(y)) + static_cast<int64_t>(x) * 4, &v, 4);
  if (v < 1.0f) fFull = false;
}
TCMYK TKQBitmap::GetPixelCMYK(int32_t x, int32_t y) {
  TCMYK v;
  std::memcpy(&v, static_cast<uint8_t*>(GetScanline(y)) + static_cast<int64_t>(x) * 4, 4);
  return v;
}
void TKQBitmap::SetPixelCMYK(int32_t x, int32_t y, TCMYK v) {
  std::memcpy(static_cast<uint8_t*>(GetScanline(y)) + static_cast<int64_t>(x) * 4, &v, 4);
}
TKQCIELab TKQBitmap::GetPixelCIELab(int32_t x, int32_t y) {
  TKQCIELab v;
  std::memcpy(&v, static_cast<uint8_t*>(GetScanline(y)) + static_cast<int64_t>(x) * 3, 3);
  return v;
}
void TKQBitmap::SetPixelCIELab(int32_t x, int32_t y, TKQCIELab v) {
  std::memcpy(static_cast<uint8_t*>(GetScanline(y)) + static_cast<int64_t>(x) * 3, &v, 3);
}
TRGB TKQBitmap::GetPixelRGB24(int32_t x, int32_t y) {
  return *GetPixelPtrRGB24(x, y);
}
void TKQBitmap::SetPixelRGB24(int32_t x, int32_t y, TRGB v) {
  *GetPixelPtrRGB24(x, y) = v;
  if (!IsWhite(v)) fFull = false;
}
uint32_t TKQBitmap::GetPixelRGB32(int32_t x, int32_t y) {
  uint32_t v;
  std::memcpy(&v, static_cast<uint8_t*>(GetScanline(y)) + static_cast<int64_t>(x) * 4, 4);
  return v;
}
void TKQBitmap::SetPixelRGB32(int32_t x, int32_t y, uint32_t v) {
  std::memcpy(static_cast<uint8_t*>(GetScanline(y)) + static_cast<int64_t>(x) * 4, &v, 4);
  if ((v & 0xFFFFFF) != 0xFFFFFF) fFull = false;
}
TRGB48 TKQBitmap::GetPixelRGB48(int32_t x, int32_t y) {
  return *GetPixelPtrRGB48(x, y);
}
void TKQBitmap::SetPixelRGB48(int32_t x, int32_t y, TRGB48 v) {
  *GetPixelPtrRGB48(x, y) = v;
  if (v.r != 65535 || v.g != 65535 || v.b != 65535) fFull = false;
}
TRGB* TKQBitmap::GetPixelPtrRGB24(int32_t x, int32_t y) {
  return reinterpret_cast<TRGB*>(static_cast<uint8_t*>(GetScanline(y)) +
                                 static_cast<int64_t>(x) * 3);
}
TRGB48* TKQBitmap::GetPixelPtrRGB48(int32_t x, int32_t y) {
  return reinterpret_cast<TRGB48*>(static_cast<uint8_t*>(GetScanline(y)) +
                                   static_cast<int64_t>(x) * 6);
}

// ---------------------------------------------------------------- colour accessors

TRGB TKQBitmap::Pixels(int32_t x, int32_t y) {
  auto grey = [](uint8_t v) { return TRGB{v, v, v}; };
  switch (PixelFormat()) {
    case kq1g:
      return KQGetBit(static_cast<uint8_t*>(GetScanline(y)), x) ? TRGB{255, 255, 255}
                                                                : TRGB{0, 0, 0};
    case kq8p:
      return Palette(GetPixelByte(x, y));
    case kq8g:
      return grey(GetPixelByte(x, y));
    case kq16g:
      return grey(static_cast<uint8_t>(GetPixelWord(x, y) >> 8));
    case kq24RGB:
      return GetPixelRGB24(x, y);
    case kq32f:
      return grey(static_cast<uint8_t>(Trunc(GetPixelSingle(x, y) * 255.0)));
    case kqCMYK: {
      TRGB c;
      CMYKToRGB(GetPixelCMYK(x, y), c);
      return c;
    }
    case kq48RGB: {
      const TRGB48 p = GetPixelRGB48(x, y);
      return TRGB{static_cast<uint8_t>(p.b >> 8), static_cast<uint8_t>(p.g >> 8),
                  static_cast<uint8_t>(p.r >> 8)};
    }
    case kqCIELab:
      return KQCIELabToRGB(GetPixelCIELab(x, y));
    case kq32RGB: {
      const uint32_t v = GetPixelRGB32(x, y);
      return TRGB{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                  static_cast<uint8_t>(v >> 16)};
    }
    default:
      return TRGB{0, 0, 0};
  }
}

void TKQBitmap::SetPixels(int32_t x, int32_t y, TRGB Value) {
  switch (PixelFormat()) {
    case kq1g:
      KQSetBit(static_cast<uint8_t*>(GetScanline(y)), x, Value.r || Value.g || Value.b);
      break;
    case kq8g:
      SetPixelByte(x, y, static_cast<uint8_t>(KQRGBToGray(Value)));
      break;
    case kq16g:
      SetPixelWord(x, y, static_cast<uint16_t>(KQRGBToGray(Value) * 257));
      break;
    case kq24RGB:
      SetPixelRGB24(x, y, Value);
      break;
    case kq32f:
      SetPixelSingle(x, y, static_cast<float>(KQRGBToGray(Value) / 255.0));
      break;
    case kqCMYK:
      SetPixelCMYK(x, y, RGBToCMYK(Value));
      break;
    case kq48RGB:
      SetPixelRGB48(
          x, y,
          TRGB48{static_cast<uint16_t>(Value.r * 257), static_cast<uint16_t>(Value.g * 257),
                 static_cast<uint16_t>(Value.b * 257)});
      break;
    case kqCIELab:
      SetPixelCIELab(x, y, KQRGBToCIELab(Value));
      break;
    case kq32RGB:
      SetPixelRGB32(x, y, KQMakeRGBA(Value.r, Value.g, Value.b, 255));
      break;
    default:
      break;  // kq8p: no colour-to-index search is made
  }
}

// ---------------------------------------------------------------- filling

void TKQBitmap::Fill(double Value) {
  const TKQPixelFormat pf = PixelFormat();
  if (pf == kqnull || IsEmpty()) return;
  TKQAccessGuard access(this, TKQDataAccess{kqdWrite});
  const int64_t v = Trunc(Value);
  const int32_t w = fWidth, h = fHeight;
  // One row is built and copied to every row: RowLen bytes for the 1- and
  // 8-bit formats (padding too), the pixels' bytes for the others.
  std::vector<uint8_t> row(static_cast<size_t>(fRowLen), 0);
  size_t bytes = static_cast<size_t>((static_cast<int64_t>(w) * fBitCount + 7) / 8);
  auto repeat = [&](const void* px, size_t n) {
    for (int32_t x = 0; x < w; ++x) std::memcpy(row.data() + static_cast<size_t>(x) * n, px, n);
  };
  const TRGB colour = KQColorToTRGB(static_cast<TColor>(v));
  switch (pf) {
    case kq1g:
      std::fill(row.begin(), row.end(), v != 0 ? 255 : 0);
      bytes = row.size();
      fFull = v != 0;
      break;
    case kq8p:
    case kq8g:
      std::fill(row.begin(), row.end(), static_cast<uint8_t>(v));
      bytes = row.size();
      fFull = v == 255;
      break;
    case kq16g: {
      const auto word = static_cast<uint16_t>(v);
      repeat(&word, 2);
      fFull = v == 65535;
      break;
    }
    case kq24RGB:
      repeat(&colour, 3);
      fFull = IsWhite(colour);
      break;
    case kq32f: {
      const auto f = static_cast<float>(Value);
      repeat(&f, 4);
      fFull = Value == 1.0;
      break;
    }
    case kqCMYK: {
      const TCMYK c = RGBToCMYK(colour);
      repeat(&c, 4);
      fFull = IsWhite(colour);
      break;
    }
    case kq48RGB: {
      const TRGB48 c{static_cast<uint16_t>(colour.r * 257), static_cast<uint16_t>(colour.g * 257),
                     static_cast<uint16_t>(colour.b * 257)};
      repeat(&c, 6);
      fFull = IsWhite(colour);
      break;
    }
    case kqCIELab: {
      const TKQCIELab c = KQRGBToCIELab(colour);
      repeat(&c, 3);
      fFull = IsWhite(colour);
      break;
    }
    case kq32RGB: {
      const uint32_t c = KQColorToARGB(static_cast<TColor>(v));
      repeat(&c, 4);
      fFull = (c & 0xFFFFFF) == 0xFFFFFF;
      break;
    }
    default:
      return;
  }
  for (int32_t y = 0; y < h; ++y) {
    void* dst = GetScanline(y);
    if (!dst) return;
    std::memcpy(dst, row.data(), bytes);
  }
}

void TKQBitmap::FillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double Value) {
  const TKQPixelFormat pf = PixelFormat();
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, fWidth - 1);
  y2 = std::min(y2, fHeight - 1);
  if (x1 > x2 || y1 > y2 || pf == kqnull) return;
  const int64_t v = Trunc(Value);
  const TRGB colour = KQColorToTRGB(static_cast<TColor>(v));
  // The pixel written at each position, for the byte-addressed formats.
  uint8_t px[8] = {};
  size_t n = 0;
  switch (pf) {
    case kq8p:
    case kq8g:
      px[0] = static_cast<uint8_t>(v);
      n = 1;
      break;
    case kq16g: {
      const auto word = static_cast<uint16_t>(v);
      std::memcpy(px, &word, 2);
      n = 2;
      break;
    }
    case kq24RGB:
    case kq32RGB:  // the fourth byte is kept
      std::memcpy(px, &colour, 3);
      n = 3;
      break;
    case kq32f: {
      const auto f = static_cast<float>(v);
      std::memcpy(px, &f, 4);
      n = 4;
      break;
    }
    case kqCMYK: {
      const TCMYK c = RGBToCMYK(colour);
      std::memcpy(px, &c, 4);
      n = 4;
      break;
    }
    case kq48RGB: {
      const TRGB48 c{static_cast<uint16_t>(colour.r * 257), static_cast<uint16_t>(colour.g * 257),
                     static_cast<uint16_t>(colour.b * 257)};
      std::memcpy(px, &c, 6);
      n = 6;
      break;
    }
    case kqCIELab: {
      const TKQCIELab c = KQRGBToCIELab(colour);
      std::memcpy(px, &c, 3);
      n = 3;
      break;
    }
    default:
      break;
  }
  const size_t stride = static_cast<size_t>(fBitCount / 8);
  for (int32_t y = y1; y <= y2; ++y) {
    auto* row = static_cast<uint8_t*>(GetScanline(y));
    if (!row) return;
    if (pf == kq1g) {
      // The odd bits at either end, whole bytes between.
      int32_t x = x1;
      for (; x <= x2 && (x & 7) != 0; ++x) KQSetBit(row, x, v != 0);
      const int32_t whole = (x2 + 1 - x) / 8;
      if (whole > 0) {
        std::memset(row + (x >> 3), v != 0 ? 0xFF : 0, static_cast<size_t>(whole));
        x += 8 * whole;
      }
      for (; x <= x2; ++x) KQSetBit(row, x, v != 0);
    } else if (n == 1) {
      std::memset(row + x1, px[0], static_cast<size_t>(x2 - x1 + 1));
    } else if (n == stride && x2 > x1) {
      // One pixel, then copies that double the filled part.
      uint8_t* start = row + static_cast<size_t>(x1) * stride;
      const size_t total = static_cast<size_t>(x2 - x1 + 1) * stride;
      std::memcpy(start, px, n);
      for (size_t have = n; have < total;) {
        const size_t more = std::min(have, total - have);
        std::memcpy(start + have, start, more);
        have += more;
      }
    } else {
      for (int32_t x = x1; x <= x2; ++x) std::memcpy(row + static_cast<size_t>(x) * stride, px, n);
    }
  }
  if (fIsAlpha && (pf == kq8g || pf == kq8p)) SyncFull();
}

void TKQBitmap::SyncFull() {
  if (IsEmpty()) {
    fFull = false;
    return;
  }
  const size_t bytes = static_cast<size_t>((static_cast<int64_t>(fWidth) * fBitCount + 7) / 8);
  for (int32_t y = 0; y < fHeight; ++y) {
    const auto* row = static_cast<const uint8_t*>(GetScanline(y));
    if (!row || std::any_of(row, row + bytes, [](uint8_t b) { return b != 255; })) {
      fFull = false;
      return;
    }
  }
  fFull = true;
}

// ---------------------------------------------------------------- whole-image copies

bool TKQBitmap::CopyRowsFrom(TKQBaseBitmap* Source) {
  TKQAccessGuard srcAccess(Source, TKQDataAccess{kqdRead});
  TKQAccessGuard dstAccess(this, TKQDataAccess{kqdWrite});
  auto* src = dynamic_cast<TKQBitmap*>(Source);
  if (src && src->fLocation == kqFile && fLocation == kqFile && !src->IsVirtual() &&
      src->fRowLen == fRowLen && src->fOrigin == fOrigin && src->fmemmap->IsAllocated() &&
      fmemmap->IsAllocated()) {
    // A row that never reached the source's store would be copied wrong.
    if (!src->UnMapAllRows()) throw EWriteError("Stream write error");
    UnMapAllRows();
    if (src->fmemmap->CopyTo(*fmemmap, 0, fRowLen * fHeight)) return true;
  }
  const int32_t h = std::min(fHeight, Source->Height());
  const size_t n = static_cast<size_t>(std::min(fRowLen, Source->RowLen()));
  for (int32_t y = 0; y < h; ++y) {
    const void* s = Source->GetScanline(y);
    if (!s) {
      fSourceRowUnread = true;
      return false;
    }
    void* d = GetScanline(y);
    if (!d) return false;
    std::memcpy(d, s, n);
  }
  return true;
}

void TKQBitmap::Assign(TObject* Source) {
  // A framework bitmap source is taken through the bitmap interchange (not
  // built here); any other object is ignored.
  auto* src = dynamic_cast<TKQBitmap*>(Source);
  if (!src || src == this) return;
  fSourceRowUnread = false;
  // What the copy takes besides its storage is had first: no room for it
  // raises with the picture as it was, and once the storage is replaced a
  // failure only leaves the bitmap empty, never new pixels under the old
  // palette.
  TCopiedExtras extras = CopiedExtrasOf(src);
  ++fReplaceCount;
  fFullReallocate = true;
  const TPixelFormat held = KQVclFormatOf(src->PixelFormat());
  if (fLocation == kqTBitmap && held == pfCustom && !src->IsEmpty()) {
    // The framework bitmap cannot hold these rows: the copy lives in memory.
    FreeImage(true);
    fLocation = kqMemory;
  }
  if (fLocation == kqTBitmap) {
    if (src->IsEmpty()) return;
    if (!fBitmap) {
      fBitmap = new TBitmap();
      fEncapsulatedFromTBitmap = false;
    }
    fWidth = src->Width();
    fHeight = src->Height();
    fPixelFormat = src->PixelFormat();
    fBitAlignment = src->fBitAlignment;
    fOrigin = src->fOrigin;
    try {
      fBitmap->SetSize(1, 1);
      fBitmap->SetPixelFormat(held);
      fBitmap->SetSize(fWidth, fHeight);
      if (fPixelFormat == kq8g) {
        TRGBQuad t[256];
        for (int i = 0; i < 256; ++i)
          t[i] = TRGBQuad{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i),
                          0};
        fBitmap->SetColorTable(0, 256, t);
      }
      ComputeFormatFacts();
      RebuildScanlineTable();
    } catch (...) {
      FreeImage(true);
      return;
    }
  } else {
    FreeImage(true);
    fWidth = src->Width();
    fHeight = src->Height();
    fPixelFormat = src->PixelFormat();
    fBitAlignment = src->fBitAlignment;
    // The origin is taken before the rows are copied, so that both the row
    // copy and the whole-file copy keep the image upright.
    fOrigin = src->fOrigin;
    if (!AllocateStorage()) {
      fWidth = 0;
      fHeight = 0;
      return;
    }
  }
  fFull = src->fFull;
  // A row of either that could not be had (a file-held one whose store
  // failed) leaves no half copy: the bitmap ends empty, as when its storage
  // could not be had, which is what callers look for.
  const auto fail = [this] {
    FreeImage(true);
    fWidth = 0;
    fHeight = 0;
  };
  if (!CopyRowsFrom(src)) return fail();
  if (!fIsAlpha) {
    if (src->fAlphaChannel) {
      try {
        // A channel made here is made empty: the copy allocates it, and one
        // allocated and made opaque first would be written twice.
        if (!fAlphaChannel) {
          auto made = std::make_unique<TKQBitmap>();
          made->fIsAlpha = true;
          made->fLocation = fLocation == kqTBitmap ? kqMemory : fLocation;
          fAlphaChannel = made.release();
        }
        TKQBitmap* alpha = fAlphaChannel;
        alpha->Assign(src->fAlphaChannel);
        if (alpha->Width() != src->fAlphaChannel->Width() ||
            alpha->Height() != src->fAlphaChannel->Height()) {
          fSourceRowUnread = alpha->fSourceRowUnread;
          return fail();
        }
      } catch (const std::bad_alloc&) {
        return fail();
      }
    } else {
      RemoveAlphaChannel(false, clWhite);
    }
  }
  TakeCopiedExtras(extras);
  UpdateVclPalette();
  CopyRenderSettingsFrom(*src);
}

void TKQBitmap::AssignImage(TKQBaseBitmap* Source) {
  (void)CopyImageFrom(Source);
}

void TKQBitmap::AssignWholeOrRaise(TKQBitmap* Source) {
  if (AssignWhole(Source)) return;
  // A store that lost the source's bytes is no lack of room.
  if (fSourceRowUnread) throw EReadError("Stream read error");
  KQRaiseOutOfMemory();
}

bool TKQBitmap::AssignImageWhole(TKQBaseBitmap* Source) {
  return CopyImageFrom(Source);
}

void TKQBitmap::AssignImageOrRaise(TKQBaseBitmap* Source) {
  if (!CopyImageFrom(Source)) KQRaiseOutOfMemory();
}

bool TKQBitmap::AssignWhole(TKQBitmap* Source) {
  fSourceRowUnread = false;
  if (!Source) return false;
  if (Source == this) return true;
  const auto whole = [Source](TKQBitmap& b) {
    if (b.Width() != Source->Width() || b.Height() != Source->Height() ||
        b.PixelFormat() != Source->PixelFormat())
      return false;
    if (b.fIsAlpha) return true;
    TKQBitmap* a = Source->fAlphaChannel;
    return !a || (b.fAlphaChannel && b.fAlphaChannel->Width() == a->Width() &&
                  b.fAlphaChannel->Height() == a->Height());
  };
  if (fLocation == kqTBitmap && !fIsAlpha && KQVclFormatOf(Source->PixelFormat()) != pfCustom) {
    // The framework bitmap is filled straight from Source, whole or not at
    // all; only the alpha channel and the palette are made beside it first.
    std::unique_ptr<TKQBitmap> alpha;
    TCopiedExtras extras;
    try {
      if (TKQBitmap* a = Source->fAlphaChannel) {
        alpha = CreateAsAlphaChannel(a->Width(), a->Height(), kqMemory);
        alpha->Assign(a);
        if (alpha->Width() != a->Width() || alpha->Height() != a->Height()) {
          fSourceRowUnread = alpha->fSourceRowUnread;
          return false;
        }
      }
      extras = CopiedExtrasOf(Source);
    } catch (const std::bad_alloc&) {
      return false;
    } catch (const EWriteError&) {
      return false;
    }
    if (!CopyIntoFramework(Source, Source->fOrigin, extras.Palette)) return false;
    fBitAlignment = Source->fBitAlignment;
    fFull = Source->fFull;
    delete SetAlphaChannel(alpha.release());
    TakeCopiedExtras(extras);
    CopyRenderSettingsFrom(*Source);
    return true;
  }
  // Made beside the picture with this bitmap's storage rules; a row that
  // never reached the copy's store makes it not whole either.
  // No room for the copy is an answer too: nothing here has touched this
  // bitmap yet.
  const bool own = fLocation != kqTBitmap && !fEncapsulatedFromMemory && !IsVirtual();
  std::unique_ptr<TKQBitmap> fresh;
  std::unique_ptr<TKQFileBuffer> store;
  try {
    fresh = std::make_unique<TKQBitmap>();
    store = std::make_unique<TKQFileBuffer>();
    fresh->fLocation = own ? fLocation : kqMemory;
    fresh->fMinFileSize = fMinFileSize;
    fresh->fMemoryAllocator = fMemoryAllocator;
    fresh->fIsAlpha = fIsAlpha;
    fresh->Assign(Source);
    if (!whole(*fresh)) {
      fSourceRowUnread = fresh->fSourceRowUnread;
      return false;
    }
    fresh->WriteBackRows();
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const EWriteError&) {
    return false;
  }
  // Caller memory is let go by a copy as by Assign (which makes storage of
  // its own), so the copy made beside is handed over as our own storage is:
  // copied in, it would need room again after the caller's rows were let go.
  if (!own && !(fLocation == kqTBitmap && !fIsAlpha) && !(fEncapsulatedFromMemory && !IsVirtual())) {
    // Storage that is not this bitmap's own to hand over (a provider, an
    // alpha canvas): the whole copy is copied in.
    try {
      Assign(fresh.get());
    } catch (const std::bad_alloc&) {
      return false;  // raised before the picture changed
    }
    return whole(*this);
  }
  // A framework bitmap cannot hold these pixels: as Assign does, the copy
  // lives in memory, and so it is handed over like our own storage.
  // The hand-over itself cannot fail.
  fresh->SwitchTo(this, std::move(store));
  fFullReallocate = true;
  CopyRenderSettingsFrom(*Source);
  return true;
}

bool TKQBitmap::CopyIntoFramework(TKQBaseBitmap* Source, TKQBitmapOrigin Origin,
                                  const std::vector<TRGB>& Palette) {
  // The framework bitmap is made and filled beside the picture and only
  // then takes its place (its object stays: a caller, a canvas or the
  // viewer may hold it), so no room for it, or a row of Source that cannot
  // be read, leaves the picture as it was.
  const int32_t w = Source->Width(), h = Source->Height();
  const TKQPixelFormat pf = Source->PixelFormat();
  auto next = std::unique_ptr<TBitmap>();
  std::vector<uint8_t*> rows;
  try {
    next = std::make_unique<TBitmap>();
    next->SetPixelFormat(KQVclFormatOf(pf));
    next->SetSize(w, h);
    // Greys, or the palette the picture takes with the pixels.
    TRGBQuad t[256];
    int32_t n = 0;
    if (pf == kq8g) {
      for (n = 0; n < 256; ++n)
        t[n] = TRGBQuad{static_cast<uint8_t>(n), static_cast<uint8_t>(n), static_cast<uint8_t>(n),
                        0};
    } else {
      for (; n < 256 && n < static_cast<int32_t>(Palette.size()); ++n)
        t[n] = TRGBQuad{Palette[n].b, Palette[n].g, Palette[n].r, 0};
    }
    n = std::min(n, next->ColorTableSize());
    if (n > 0) next->SetColorTable(0, n, t);
    rows.resize(static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y) rows[static_cast<size_t>(y)] = next->ScanLine(y);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const EOutOfResources&) {
    return false;
  }
  // Row y of the picture is where GetScanline will look for it.
  const size_t bytes = static_cast<size_t>(
      std::min<int64_t>(next->BytesPerLine(), std::max<int64_t>(Source->RowLen(), 0)));
  {
    TKQAccessGuard srcAccess(Source, TKQDataAccess{kqdRead});
    for (int32_t y = 0; y < h; ++y) {
      const void* src = Source->GetScanline(y);
      if (!src) {
        fSourceRowUnread = true;
        return false;
      }
      std::memcpy(rows[static_cast<size_t>(Origin == kqboTOPLEFT ? h - y - 1 : y)], src, bytes);
    }
  }
  // Nothing below can fail.
  ++fReplaceCount;
  fFullReallocate = true;
  FreeKQCanvas();
  if (fBitmap) {
    fBitmap->Swap(*next);
  } else {
    fBitmap = next.release();
    fEncapsulatedFromTBitmap = false;
  }
  fWidth = w;
  fHeight = h;
  fPixelFormat = pf;
  fOrigin = Origin;
  ComputeFormatFacts();
  fBitmapScanlines.swap(rows);
  fFull = false;
  return true;
}

bool TKQBitmap::CopyImageFrom(TKQBaseBitmap* Source) {
  if (!Source || Source == this) return false;
  if (Source->Width() == 0 || Source->Height() == 0 || Source->RowLen() == 0 ||
      Source->BitCount() == 0)
    return false;
  // The palette and the colour profile the copy takes are made first: once
  // the pixels are replaced nothing may fail, or the picture would hold the
  // new pixels with the old palette and profile.
  TCopiedExtras extras = CopiedExtrasOf(Source);
  ++fReplaceCount;
  fFullReallocate = true;
  // A framework bitmap cannot hold every format: those pixels live in
  // memory instead.
  const bool toMemory = fLocation == kqTBitmap && KQVclFormatOf(Source->PixelFormat()) == pfCustom;
  if (fLocation == kqTBitmap && !toMemory) {
    if (!CopyIntoFramework(Source, fOrigin, extras.Palette)) return false;
  } else {
    // The copy is made in fresh storage while the picture waits aside, and
    // only a whole copy replaces it: no room for it, or a row the source
    // (held in a file) cannot give, leaves the picture as it was. The alpha
    // channel object, the pixel event and the provider stay throughout:
    // pixels are copied, not the bitmap's settings.
    TKQBitmap* alpha = fAlphaChannel;
    fAlphaChannel = nullptr;
    const TKQLocation location = fLocation;
    const TKQBitmapOrigin origin = fOrigin;
    std::unique_ptr<TKQBitmap> kept;
    std::unique_ptr<TKQFileBuffer> storeForKept;
    try {
      kept = std::make_unique<TKQBitmap>();
      storeForKept = std::make_unique<TKQFileBuffer>();
      SwitchTo(kept.get());
    } catch (...) {
      fAlphaChannel = alpha;
      throw;
    }
    fLocation = toMemory ? kqMemory : location;
    fOrigin = origin;
    // The hand-over moves the pixel event and the provider with the storage.
    const auto takeVirtual = [](TKQBitmap& From, TKQBitmap& To) {
      To.OnRenderVirtualPixel = std::move(From.OnRenderVirtualPixel);
      From.OnRenderVirtualPixel = nullptr;
      To.fVirtualBitmapProvider = std::move(From.fVirtualBitmapProvider);
    };
    takeVirtual(*kept, *this);
    const auto putBack = [&] {
      takeVirtual(*this, *kept);
      kept->SwitchTo(this, std::move(storeForKept));
      fAlphaChannel = alpha;
    };
    bool copied = false;
    try {
      fWidth = Source->Width();
      fHeight = Source->Height();
      fPixelFormat = Source->PixelFormat();
      copied = AllocateStorage() && CopyRowsFrom(Source);
    } catch (...) {
      putBack();
      throw;
    }
    if (!copied) {
      putBack();
      return false;
    }
    fAlphaChannel = alpha;
    fFull = false;
    // The picture keeps its own profile object; the result's profile goes
    // into it below.
    fColorProfile.swap(kept->fColorProfile);
  }
  // A framework bitmap already holds the palette in its colour table.
  TakeCopiedExtras(extras);
  return true;
}

void TKQBitmap::TakeImage(TKQBitmap* Source) {
  if (!Source || Source == this) return;
  if (Source->IsEmpty()) return;
  // CopyPaletteTo for a source that is discarded: the palette is moved, so
  // that nothing allocates once the pixels are handed over, and the picture
  // never holds the new pixels without their palette.
  // The colour profile is moved the same way.
  const auto takePalette = [this, Source] {
    TakePalette(Source->fRGBPalette, Source->fPaletteUsed);
    TakeColorProfile(Source->fColorProfile);
  };
  // Where AssignImage would allocate: the size rule between memory and file,
  // with this bitmap's alignment and row order.
  const int64_t size = Source->fRowLen * Source->fHeight;
  const bool movable =
      fLocation != kqTBitmap && !IsVirtual() && !Source->IsVirtual() &&
      Source->fLocation == kqMemory && Source->fRealMemory && !Source->fEncapsulatedFromMemory &&
      Source->fFragments.empty() && Source->fOrigin == fOrigin &&
      Source->fRowLen == KQRowLength(Source->fWidth, Source->fBitCount, fBitAlignment);
  // A file-held source that the size rule would put in a file again is
  // handed over with its store: a copy would write the whole picture to
  // disk a second time, and hold both files at once.
  const bool storeMovable =
      fLocation != kqTBitmap && !IsVirtual() && !fEncapsulatedFromMemory &&
      !Source->IsVirtual() && Source->fLocation == kqFile && Source->fmemmap->IsAllocated() &&
      Source->fmemmap->Size() >= size && Source->fOrigin == fOrigin &&
      Source->fRowLen == KQRowLength(Source->fWidth, Source->fBitCount, fBitAlignment) &&
      size > MinFileSize();
  if (storeMovable) {
    // Rows that never reached the store would be handed over wrong.
    if (!Source->UnMapAllRows() || Source->fmemmap->WriteFailed())
      throw EWriteError("Stream write error");
    ++fReplaceCount;
    fFullReallocate = true;
    FreeImage(false);
    fLocation = kqFile;
    fWidth = Source->fWidth;
    fHeight = Source->fHeight;
    fPixelFormat = Source->fPixelFormat;
    ComputeFormatFacts();
    std::swap(fmemmap, Source->fmemmap);
    fFull = false;
    takePalette();
    Source->FreeImage(true);
    return;
  }
  if (!movable || size > MinFileSize()) {
    // A block the size rule sends to a file that cannot be had (the room
    // went meanwhile) is taken as it is: the pixels are never lost.
    if (CopyImageFrom(Source)) {
      Source->FreeImage(true);
      return;
    }
    if (!movable) {
      // The picture is as it was, and so is the source: the result cannot
      // be had.
      throw std::bad_alloc();
    }
  }
  ++fReplaceCount;
  fFullReallocate = true;
  FreeImage(false);
  fLocation = kqMemory;
  fWidth = Source->fWidth;
  fHeight = Source->fHeight;
  fPixelFormat = Source->fPixelFormat;
  ComputeFormatFacts();
  fMemory = Source->fMemory;
  fRealMemory = Source->fRealMemory;
  fRealAllocator = Source->fRealAllocator;
  Source->fMemory = nullptr;
  Source->fRealMemory = nullptr;
  fFull = false;
  takePalette();
  Source->FreeImage(true);
}

bool TKQBitmap::TakeWhole(TKQBitmap* Made) {
  if (!Made || Made == this || Made->IsEmpty()) return false;
  // The channel is held apart: the hand-over frees what it leaves in Made.
  TKQBitmap* alpha = Made->SetAlphaChannel(nullptr);
  try {
    TakeImage(Made);
  } catch (const std::bad_alloc&) {
    delete Made->SetAlphaChannel(alpha);
    return false;
  } catch (const EWriteError&) {
    // A file-held Made whose rows never all reached its store: its pixels
    // cannot be had either, and this picture was not touched.
    delete Made->SetAlphaChannel(alpha);
    return false;
  } catch (...) {
    delete Made->SetAlphaChannel(alpha);
    throw;
  }
  delete SetAlphaChannel(alpha);
  return true;
}

// ---------------------------------------------------------------- rectangle copy

bool TKQBitmap::CopyRectTo(TKQBitmap* Dest, int32_t SrcX, int32_t SrcY, int32_t DstX, int32_t DstY,
                           int32_t RectWidth, int32_t RectHeight) {
  if (!Dest) return true;
  const TKQPixelFormat spf = PixelFormat(), dpf = Dest->PixelFormat();
  enum { kEvent, kBits, kBitsTo24, kBytes } rule;
  if (OnRenderVirtualPixel && dpf == kq24RGB)
    rule = kEvent;
  else if (spf == kq1g && dpf == kq1g)
    rule = kBits;
  else if (spf == kq1g && dpf == kq24RGB)
    rule = kBitsTo24;
  else if (spf == dpf && spf != kqnull)
    rule = kBytes;
  else
    return false;  // formats it does not copy between: nothing was copied

  const int64_t sw = Width(), sh = Height(), dw = Dest->Width(), dh = Dest->Height();
  TKQClippedCopy c;
  if (!KQClipCopyRect(sw, sh, dw, dh, SrcX, SrcY, DstX, DstY, RectWidth, RectHeight, c))
    return true;
  const int64_t sx = c.sx, sy = c.sy, dx = c.dx, dy = c.dy, w = c.w, h = c.h;

  // Each source row goes through a buffer: the source and the destination
  // may be the same bitmap, or file rows that one mapping replaces.
  const int64_t bpp = fBitCount / 8;
  std::vector<uint8_t> buf(
      static_cast<size_t>(rule == kBytes ? w * bpp : std::max<int64_t>(fRowLen, 0)));
  // Overlapping copies inside one bitmap run away from the destination.
  const bool upward = Dest == this && dy > sy;
  for (int64_t k = 0; k < h; ++k) {
    const int64_t i = upward ? h - 1 - k : k;
    const auto srow = static_cast<int32_t>(sy + i), drow = static_cast<int32_t>(dy + i);
    if (rule == kEvent) {
      auto* d = static_cast<TRGB*>(
          Dest->GetSegment(drow, static_cast<int32_t>(dx), static_cast<int32_t>(w)));
      if (!d) return false;
      for (int64_t j = 0; j < w; ++j)
        OnRenderVirtualPixel(this, static_cast<int32_t>(sx + j), srow, d[j]);
      continue;
    }
    const void* s = rule == kBytes
                        ? GetSegment(srow, static_cast<int32_t>(sx), static_cast<int32_t>(w))
                        : GetScanline(srow);
    if (!s) return false;
    std::memcpy(buf.data(), s, buf.size());
    if (rule == kBytes) {
      void* d = Dest->GetSegment(drow, static_cast<int32_t>(dx), static_cast<int32_t>(w));
      if (!d) return false;
      std::memcpy(d, buf.data(), buf.size());
    } else if (rule == kBits) {
      auto* d = static_cast<uint8_t*>(Dest->GetScanline(drow));
      if (!d) return false;
      KQCopyBits(d, buf.data(), static_cast<int32_t>(dx), static_cast<int32_t>(sx),
                 static_cast<int32_t>(w), static_cast<int32_t>(buf.size()));
    } else {
      auto* d = static_cast<TRGB*>(
          Dest->GetSegment(drow, static_cast<int32_t>(dx), static_cast<int32_t>(w)));
      if (!d) return false;
      for (int64_t j = 0; j < w; ++j)
        d[j] = KQGetBit(buf.data(), static_cast<int32_t>(sx + j)) ? TRGB{255, 255, 255}
                                                                  : TRGB{0, 0, 0};
    }
  }
  return true;
}
