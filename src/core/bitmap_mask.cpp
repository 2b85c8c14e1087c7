// Copies between a bitmap and a TKQMask: how transparency travels between
// the codecs (which hand masks) and the bitmap's alpha channel. Kept apart
// from the rest of the bitmap so that only its callers pull in the mask.

#include <algorithm>
#include <cstring>

#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/mask.h"

void TKQBitmap::CopyFromTKQMask(TKQMask* Source) {
  if (!Source) {
    Fill(255);
    return;
  }
  const int32_t bpp = Source->BitsPerPixel();
  if (bpp != 1 && bpp != 8) return;
  if (!Allocate(Source->Width(), Source->Height(), bpp == 1 ? kq1g : kq8g)) return;
  {
    const TKQAccessGuard access(this, TKQDataAccess{kqdWrite});
    const int64_t n = std::min<int64_t>(RowLen(), Source->Rowlen());
    for (int32_t y = 0; y < Height(); ++y) {
      auto* dst = static_cast<uint8_t*>(GetScanline(y));
      const uint8_t* src = Source->GetScanline(y);
      if (dst && src) std::memcpy(dst, src, static_cast<size_t>(n));
    }
  }
  SetFull(Source->Full());
}

void TKQBitmap::CopyToTKQMask(TKQMask* Dest) {
  if (!Dest) return;
  const TKQPixelFormat pf = PixelFormat();
  if (pf != kq1g && pf != kq8g && pf != kq24RGB) return;
  const int32_t w = Width(), h = Height();
  Dest->AllocateBits(w, h, pf == kq1g ? 1 : 8);
  Dest->EnsureBits();
  const int64_t n = std::min<int64_t>(RowLen(), Dest->Rowlen());
  for (int32_t y = 0; y < h; ++y) {
    const auto* src = static_cast<const uint8_t*>(GetScanline(y));
    uint8_t* dst = Dest->GetScanline(y);
    if (!src || !dst) continue;
    if (pf == kq24RGB) {
      const auto* px = reinterpret_cast<const TRGB*>(src);
      for (int32_t x = 0; x < w; ++x)
        dst[x] = static_cast<uint8_t>(KQClampByte(KQRGBToGray(px[x])) >> 2);
    } else {
      std::memcpy(dst, src, static_cast<size_t>(n));
    }
  }
  Dest->SyncRect();
  Dest->SetFull(pf != kq24RGB && Full());
}

// The selection's bounding box becomes Dest; what lies outside the selection is
// Background when one is given, else the source's own pixels. A box that
// could not be had whole leaves Dest empty rather than half copied. No
// selection has no box: Dest keeps what it holds.
static bool CopyWithMask1Into(TKQBitmap* Src, TKQBitmap* Dest, TKQMask* SourceMask,
                              const TColor* Background) {
  if (SourceMask->IsEmpty()) return true;
  const int32_t w = SourceMask->X2() - SourceMask->X1() + 1;
  const int32_t h = SourceMask->Y2() - SourceMask->Y1() + 1;
  bool whole = Dest->Allocate(w, h, Src->PixelFormat()) && !Dest->IsEmpty();
  if (whole) {
    Src->CopyPaletteTo(Dest);
    if (Background)
      Dest->Fill(static_cast<double>(*Background));
    else
      whole = Src->CopyRectTo(Dest, SourceMask->X1(), SourceMask->Y1(), 0, 0, w, h);
  }
  whole = whole && SourceMask->CopyKQBitmap(Dest, Src, true, false, true);
  if (!whole) Dest->FreeImage(true);
  return whole;
}

bool TKQBitmap::CopyWithMask1(TKQBitmap* Dest, TKQMask* SourceMask, TColor Background) {
  return CopyWithMask1Into(this, Dest, SourceMask, &Background);
}

bool TKQBitmap::CopyWithMask1(TKQBitmap* Dest, TKQMask* SourceMask) {
  return CopyWithMask1Into(this, Dest, SourceMask, nullptr);
}

bool TKQBitmap::CopyWithMask2(TKQBitmap* Dest, TKQMask* DestMask) {
  // Nowhere to land: Dest is not touched, its alpha channel not made.
  if (DestMask->IsEmpty()) return true;
  TKQBitmap* a = AlphaChannelOpt();
  TKQBitmap* da = a ? Dest->AlphaChannel() : nullptr;
  // A channel with no room takes nothing, and then neither do the pixels.
  if (a && (!da || da->Width() != Dest->Width() || da->Height() != Dest->Height())) return false;
  bool whole = DestMask->CopyKQBitmap(Dest, this, false, true, false);
  if (a) {
    if (!DestMask->CopyKQBitmap(da, a, false, true, false)) whole = false;
    da->SetFull(false);
  }
  return whole;
}
