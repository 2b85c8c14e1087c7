// TKQBitmap beside rendering: the display adjustments made permanent,
// whole-image scans, the pixel digest and the vision-library bridge; and the
// free routines of bitmap_utils.h. The scaled copy with transparency and the
// merge with alpha resample, so they live in convert/bitmap_stretch.cpp.

#include "core/bitmap_utils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "base/numeric.h"
#include "core/bitmap_internal.h"
#include "core/color_helpers.h"
#include "core/hash_stream.h"
#include "core/mask.h"
#include "core/packed_dib.h"
#include "core/print_log.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/raster.h"

namespace {

// Bytes the pixels of one row occupy (without the padding).
int64_t PixelBytes(TKQBitmap* b) {
  // Rounds up to whole bytes, so a partly used last byte counts: 10 pixels of 1 bit give (10 + 7)
  // / 8 = 2. The width is widened first, so the product is formed in 64 bits.
  return (int64_t{b->Width()} * b->BitCount() + 7) / 8;
}

// A memory-held bitmap, whatever the size threshold says: strips and
// temporaries that a canvas reads row by row.
std::unique_ptr<TKQBitmap> MemoryBitmap(int32_t w, int32_t h, TKQPixelFormat pf) {
  auto b = std::make_unique<TKQBitmap>();
  b->SetMinFileSize(std::numeric_limits<int64_t>::max() / 2);
  if (!b->Allocate(w, h, pf)) return nullptr;
  return b;
}

// The contrast factor in 16.16 fixed point. Positive settings grow linearly and negative ones
// follow a square root: 5 gives 1.5, stored as 98304, and -25 gives 1 - 5 / 10 = 0.5, stored as
// 32768.
int64_t Contrast16_16(int32_t contrast) {
  const double f = contrast >= 0 ? 1 + contrast / 10.0 : 1 - std::sqrt(-double(contrast)) / 10;
  return Trunc(f * 65536);
}
// The same curve as Contrast16_16 kept as a real number, for the 48-bit branch of FixContrast,
// which multiplies samples directly instead of building a table.
double ContrastReal(int32_t contrast) {
  return contrast >= 0 ? 1 + contrast / 10.0 : 1 - std::sqrt(-double(contrast)) / 10;
}

// The mask that limits the display adjustments, or nullptr when every
// pixel takes them (no mask, or an empty one).
TKQMask* ActiveAdjustmentsMask(const TKQBitmap* b) {
  TKQMask* m = b->AdjustmentsMaskOpt();
  return m && !m->IsEmpty() ? m : nullptr;
}
bool AdjustPixel(TKQMask* mask, int32_t x, int32_t y) {
  return !mask || mask->IsPointInside(x, y);
}
// Calls Fn(row, x) for every pixel the mask lets through, row by row.
template <typename TRow, typename F>
void ForAdjustedPixels(TKQBitmap* b, TKQMask* mask, F&& Fn) {
  const int32_t w = b->Width();
  for (int32_t y = 0; y < b->Height(); ++y) {
    auto* row = static_cast<TRow*>(b->GetScanline(y));
    // A row that cannot be had is skipped without telling the caller. Fn receives the start of the
    // row, not the pixel, and must step by its own pixel size.
    if (!row) continue;
    for (int32_t x = 0; x < w; ++x)
      if (AdjustPixel(mask, x, y)) Fn(row, x);
  }
}

}  // namespace

// ---------------------------------------------------------------- canvas target

bool TKQBitmapTarget::Usable() const {
  // Tested anew on each call instead of once in the constructor, so a bitmap whose format or
  // storage changes under a living target turns empty at the next question.
  return bitmap_ && bitmap_->PixelFormat() == kq24RGB && !bitmap_->IsVirtual() &&
         bitmap_->Location() != kqFile;
}
int32_t TKQBitmapTarget::TargetWidth() {
  return Usable() ? bitmap_->Width() : 0;
}
int32_t TKQBitmapTarget::TargetHeight() {
  return Usable() ? bitmap_->Height() : 0;
}
uint8_t* TKQBitmapTarget::TargetRow(int32_t y) {
  return Usable() ? static_cast<uint8_t*>(bitmap_->GetScanline(y)) : nullptr;
}

// ---------------------------------------------------------------- printing

std::unique_ptr<TKQBitmap> KQBitmapStripTo24(TKQBitmap* Bitmap, int32_t First, int32_t Count,
                                             int32_t Width) {
  if (!Bitmap || Count <= 0 || Width <= 0 || First < 0) return nullptr;
  // A request reaching past the right or bottom edge is shortened, not refused: First 90 and Count
  // 20 on a bitmap of 100 rows yield 10 rows. A First beyond the last row makes Count zero or
  // negative, which the second test catches.
  Width = std::min(Width, Bitmap->Width());
  Count = std::min(Count, Bitmap->Height() - First);
  if (Width <= 0 || Count <= 0) return nullptr;
  // Rows that already have the right layout are copied straight across; other formats and virtual
  // bitmaps take the longer way below.
  if (Bitmap->PixelFormat() == kq24RGB && !Bitmap->IsVirtual()) {
    auto out = MemoryBitmap(Width, Count, kq24RGB);
    if (!out) return nullptr;
    for (int32_t i = 0; i < Count; ++i) {
      const void* s = Bitmap->GetScanline(First + i);
      void* d = out->GetScanline(i);
      // A row that could not be read leaves no strip with a hole in it.
      if (!s || !d) return nullptr;
      std::memcpy(d, s, static_cast<size_t>(Width) * 3);
    }
    return out;
  }
  // The strip is cut out in the source's own format first, so the conversion handles Count rows
  // and not the whole image. The palette has to be in place before CopyAndConvertFormat, since
  // indices mean nothing without it.
  auto part = MemoryBitmap(Width, Count, Bitmap->PixelFormat());
  if (!part) return nullptr;
  Bitmap->CopyPaletteTo(part.get());
  if (!Bitmap->CopyRectTo(part.get(), 0, First, 0, 0, Width, Count)) return nullptr;
  auto out = MemoryBitmap(Width, Count, kq24RGB);
  if (!out) return nullptr;
  out->CopyAndConvertFormat(part.get());
  return out;
}

void KQGammaCorrect24(TKQBitmap* Bitmap, double Gamma) {
  // Written as a negated comparison so that a NaN gamma is turned away along with zero and
  // negative ones.
  if (!Bitmap || Bitmap->PixelFormat() != kq24RGB || !(Gamma > 0)) return;
  uint8_t table[256];
  // With Gamma 2, value 64 becomes 255 x sqrt(64 / 255) = 127.75, stored as 128, while 0 and 255
  // map to themselves.
  for (int i = 0; i < 256; ++i)
    table[i] = static_cast<uint8_t>(KQClampByte(RoundInt(std::pow(i / 255.0, 1 / Gamma) * 255)));
  // One table serves the three channels, so the bytes can be walked without regard to pixel
  // borders. The count stops at the last pixel and leaves the row padding alone.
  const int64_t n = int64_t{Bitmap->Width()} * 3;
  for (int32_t y = 0; y < Bitmap->Height(); ++y) {
    auto* p = static_cast<uint8_t*>(Bitmap->GetScanline(y));
    if (!p) continue;
    for (int64_t i = 0; i < n; ++i) p[i] = table[p[i]];
  }
}

int32_t KQPrintStripHeight(int64_t RowBytes, int32_t Rows, int64_t MinFileSize) {
  // Never returns 0, so a loop that advances by the result cannot stall.
  if (RowBytes <= 0 || Rows <= 0) return 1;
  // A quarter of MinFileSize smaller than one row divides to 0 and is lifted to 1.
  int64_t n = std::max<int64_t>(1, std::min<int64_t>(Rows, (MinFileSize / 4) / RowBytes));
  constexpr int64_t kMaxStrip = 41943040;  // 40 MiB
  // With 30000-byte rows, 5000 of them and a MinFileSize of 400000000, the quarter allows 3333
  // rows, about 100 MB, and the cap brings that down to 41943040 / 30000 = 1398. A single row
  // longer than the cap is still let through.
  if (n > 1 && RowBytes * n > kMaxStrip) n = std::max<int64_t>(1, kMaxStrip / RowBytes);
  return static_cast<int32_t>(n);
}

bool KQStretchDrawDIB(TCanvas* Canvas, const uint8_t* DIB, int64_t DIBSize,
                      const TKQRectangle& Dest, const TKQRectangle& Src) {
  if (!Canvas || !DIB || DIBSize <= 0) return false;
  TKQBitmap unpacked;
  unpacked.SetMinFileSize(std::numeric_limits<int64_t>::max() / 2);
  // Unpacking doubles as the validity check: nothing has touched the canvas yet, so a rejected
  // block leaves it as it was.
  if (KQPackedDIBToBitmap(DIB, DIBSize, &unpacked) == 0 || unpacked.Width() <= 0) return false;
  std::unique_ptr<TKQBitmap> rgb =
      KQBitmapStripTo24(&unpacked, 0, unpacked.Height(), unpacked.Width());
  if (!rgb) return false;
  // The canvas src reads through target, which reads rgb. They are declared in that order so that
  // they are destroyed in the reverse one.
  TKQBitmapTarget target(rgb.get());
  TCanvas src(&target);
  // COLORONCOLOR drops or repeats samples instead of blending them. The mode belongs to the
  // caller's canvas, so the old one is put back after the copy.
  const int old = SetStretchBltMode(*Canvas, COLORONCOLOR);
  StretchBlt(*Canvas, Dest.x, Dest.y, Dest.width, Dest.height, &src, Src.x, Src.y, Src.width,
             Src.height, SRCCOPY);
  SetStretchBltMode(*Canvas, old);
  return true;
}

void KQPrintBitmapStrip(TCanvas* Canvas, int32_t x, int32_t y, int32_t n, int32_t width, int32_t s,
                        TKQBitmap* Bitmap) {
  if (!Canvas || !Bitmap) return;
  WritePrintLog("PrintPict: calling _CopyBitmaptoDIBEx");
  // The row range is given by its ends, s and s + n, not by a start and a count. The packed block
  // then holds nothing but the strip, which is why the source rectangle below starts at row 0 and
  // not at s.
  const std::vector<uint8_t> dib = _CopyBitmaptoDIBEx(Bitmap, 0, s, width, s + n, 200, 200);
  WritePrintLog("PrintPict: calling _DIBDrawTo");
  KQStretchDrawDIB(Canvas, dib.data(), static_cast<int64_t>(dib.size()),
                   TKQRectangle{x, y, width, n}, TKQRectangle{0, 0, width, n});
  WritePrintLog("PrintPict: calling GlobalFree");
}

// ---------------------------------------------------------------- screen copy

HDRAWDIB KQDrawDibOpen() {
  // No resource stands behind the token; it just has to differ from 0, which KQDrawDibClose and
  // KQDrawDibDraw take as no handle.
  return 1;
}
bool KQDrawDibClose(HDRAWDIB Handle) {
  return Handle != 0;
}

bool KQDrawDibDraw(HDRAWDIB Handle, TCanvas* DC, int32_t xDst, int32_t yDst, int32_t dxDst,
                   int32_t dyDst, TKQBitmap* Bits, int32_t xSrc, int32_t ySrc, int32_t dxSrc,
                   int32_t dySrc, uint32_t) {
  if (!Handle || !DC || !Bits) return false;
  TKQBitmapTarget target(Bits);
  // A width of 0 is how TKQBitmapTarget reports a bitmap it cannot present, so such a bitmap is
  // refused before the canvas or its stretch mode is touched.
  if (target.TargetWidth() == 0) return false;
  TCanvas src(&target);
  const int old = SetStretchBltMode(*DC, COLORONCOLOR);
  const bool ok =
      StretchBlt(*DC, xDst, yDst, dxDst, dyDst, &src, xSrc, ySrc, dxSrc, dySrc, SRCCOPY);
  // Restored whether or not the copy succeeded; ok was kept aside for that reason.
  SetStretchBltMode(*DC, old);
  return ok;
}

uint32_t KQDrawDibRealize(HDRAWDIB, TCanvas*, bool) {
  return 0;
}

// ---------------------------------------------------------------- hint boxes

namespace {

// One-pixel frame: top and left in one colour, bottom and right in another.
void Frame3D(TCanvas& c, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TColor topLeft,
             TColor bottomRight) {
  // The frame is painted with the canvas's own brush, so a copy is kept and put back at the end.
  // Both hint routines read the brush style right after this call and rely on getting their own
  // brush back.
  TBrush saved;
  saved.Assign(*c.Brush());
  c.Brush()->Style = bsSolid;
  c.Brush()->Color = topLeft;
  // x2 and y2 are the last pixels of the frame, while FillRect stops short of its right and bottom
  // edges, hence the + 1.
  c.FillRect(TRect{x1, y1, x2 + 1, y1 + 1});
  c.FillRect(TRect{x1, y1, x1 + 1, y2 + 1});
  // Painted second, so the bottom-right colour also takes the two corners the sides share, (x2,
  // y1) and (x1, y2).
  c.Brush()->Color = bottomRight;
  c.FillRect(TRect{x1, y2, x2 + 1, y2 + 1});
  c.FillRect(TRect{x2, y1, x2 + 1, y2 + 1});
  c.Brush()->Assign(saved);
}

}  // namespace

void KQDrawTextHint(TCanvas* Canvas, int32_t& X, int32_t& Y, const std::string& Text,
                    const TFont* Font, const TBrush* Brush, std::unique_ptr<TBitmap>& Saved,
                    int32_t AreaWidth, int32_t AreaHeight, TColor TopLeftColor,
                    TColor BottomRightColor) {
  if (!Canvas) return;
  // The font has to be set before TextExtent, because the box is sized from the text as this font
  // draws it.
  if (Font) Canvas->Font()->Assign(*Font);
  if (Brush) Canvas->Brush()->Assign(*Brush);
  const TSize ext = Canvas->TextExtent(Text);
  // The 12 is made of a 6-pixel offset of the box from (X, Y) and a 3-pixel margin on either side
  // of the text. A text 40 wide gives w = 52: the box covers X + 6 to X + 51 and the text X + 9 to
  // X + 48.
  const int32_t w = ext.cx + 12, h = ext.cy + 12;
  X = std::max(X, 0);
  Y = std::max(Y, 0);
  X = std::min(X, AreaWidth - w - 1);
  Y = std::min(Y, AreaHeight - h - 1);
  // The background is taken after X and Y are final and before anything is drawn. It covers the
  // full w x h from (X, Y), including the 6-pixel offset, so a caller restores it by copying it
  // back to the X and Y returned here.
  Saved = std::make_unique<TBitmap>();
  Saved->SetPixelFormat(pf24bit);
  Saved->SetSize(w, h);
  {
    // The inner block ends this canvas as soon as the copy is done, before Saved reaches the
    // caller.
    TCanvas sc(Saved.get());
    BitBlt(sc, 0, 0, w, h, Canvas, X, Y, SRCCOPY);
  }
  Canvas->FillRect(TRect{X + 6, Y + 6, X + w, Y + h});
  Frame3D(*Canvas, X + 6, Y + 6, X + w - 1, Y + h - 1, TopLeftColor, BottomRightColor);
  // The text is written with a clear brush so that it lays no background of its own over the box.
  // Only the style is put back; the font and brush assigned above stay on the canvas.
  const TBrushStyle style = Canvas->Brush()->Style;
  Canvas->Brush()->Style = bsClear;
  Canvas->TextOut(X + 9, Y + 9, Text);
  Canvas->Brush()->Style = style;
}

void KQDrawTransparentHint(TCanvas* Canvas, int32_t& X, int32_t& Y, const std::string& Text,
                           const std::string& OtherText) {
  if (!Canvas) return;
  Canvas->Font()->Name = "Arial";
  Canvas->Font()->Size = 9;
  Canvas->Font()->Color = clBlack;
  const TSize t = Canvas->TextExtent(Text);
  // Measuring both texts keeps the width the same when a caller swaps Text and OtherText. The
  // height comes from Text alone.
  const int32_t w = std::max(t.cx, Canvas->TextExtent(OtherText).cx) + 12, h = t.cy + 12;
  X = std::max(X, 0);
  Y = std::max(Y, 0);
  // The box without the 6-pixel offset, matching the frame drawn from X + 6 to X + w - 1.
  const int32_t bw = w - 6, bh = h - 6;
  if (bw > 0 && bh > 0) {
    // Pale yellow at half strength over what is there.
    TBitmap fill;
    fill.SetPixelFormat(pf24bit);
    // A single pixel is enough, since AlphaBlend stretches it over the whole box.
    fill.SetSize(1, 1);
    uint8_t* p = fill.ScanLine(0);
    p[0] = 0x60;  // blue
    p[1] = 0xFF;
    p[2] = 0xFF;
    TCanvas fc(&fill);
    TBlendFunction bf;
    // 128 of 255 is about half: over white, the blue channel ends near (96 x 128 + 255 x 127) /
    // 255 = 175, while red and green stay at 255.
    bf.SourceConstantAlpha = 128;
    AlphaBlend(*Canvas, X + 6, Y + 6, bw, bh, &fc, 0, 0, 1, 1, bf);
  }
  Frame3D(*Canvas, X + 6, Y + 6, X + w - 1, Y + h - 1, clWhite, static_cast<TColor>(0x808080));
  const TBrushStyle style = Canvas->Brush()->Style;
  Canvas->Brush()->Style = bsClear;
  Canvas->TextOut(X + 9, Y + 9, Text);
  Canvas->Brush()->Style = style;
}

// ---------------------------------------------------------------- vision library

namespace {
struct TSightraFormat {
  TKQPixelFormat Format;
  uint32_t DataType;
  int32_t Channels;
};
// Both directions of the mapping; the reverse takes the first row that
// matches, so each type and channel count's own format comes first.
constexpr TSightraFormat kSightraFormats[] = {
    {kq1g, kSightraTypeBit, 1},    {kq8g, kSightraType8, 1},   {kq24RGB, kSightraType8, 3},
    {kq32RGB, kSightraType8, 4},   {kq16g, kSightraType16, 1}, {kq48RGB, kSightraType16, 3},
    {kq32f, kSightraTypeFloat, 1}, {kq8p, kSightraType8, 1},   {kqCIELab, kSightraType8, 3},
    {kqCMYK, kSightraType8, 4},
};
}  // namespace

void KQPixelFormatToSightra(TKQPixelFormat Format, uint32_t& DataType, int32_t& Channels) {
  // Zero channels is the sign for a format without a counterpart; GetSightraImage tests the count,
  // not the data type.
  DataType = kSightraType8, Channels = 0;
  for (const TSightraFormat& f : kSightraFormats)
    if (f.Format == Format) {
      DataType = f.DataType, Channels = f.Channels;
      return;
    }
}

// The way back is not exact: kq8p returns as kq8g, kqCIELab as kq24RGB and kqCMYK as kq32RGB,
// because the earlier rows carry the same type and channel count.
TKQPixelFormat KQSightraToPixelFormat(uint32_t DataType, int32_t Channels) {
  for (const TSightraFormat& f : kSightraFormats)
    if (f.DataType == DataType && f.Channels == Channels) return f.Format;
  return kqnull;
}

std::unique_ptr<TKQSightraImage> TKQBitmap::GetSightraImage() {
  TKQSightraBase* root = SightraGetLibrary();
  if (!root || IsEmpty()) return nullptr;
  // Changes this bitmap itself, not a copy. Left as kq8p, it would go out as one 8-bit channel and
  // its palette indices would pass for grey levels.
  if (PixelFormat() == kq8p) SetPixelFormat(kq24RGB);
  uint32_t type;
  int32_t channels;
  KQPixelFormatToSightra(PixelFormat(), type, channels);
  if (channels == 0) return nullptr;
  // Also a lasting change to this bitmap. It must come before row 0 is fetched, since the origin
  // decides which row that is.
  SetOrigin(kqboTOPLEFT);
  // The library walks the rows by their distance from row 0: they must be
  // one block, top-down.
  auto* row0 = static_cast<uint8_t*>(GetScanline(0));
  // Comparing the address of the last row shows whether the block runs top-down without gaps: with
  // 100 rows of 300 bytes, row 99 must lie 29700 bytes after row 0.
  if (!row0 || fLocation != kqMemory ||
      static_cast<uint8_t*>(GetScanline(Height() - 1)) != row0 + RowLen() * (Height() - 1))
    return nullptr;
  TKQSightraImage* image = nullptr;
  if (root->CreateImage(Width(), Height(), type, channels, RowLen(), row0, &image) != 0 || !image) {
    delete image;
    throw EKQException("Vision library error");
  }
  return std::unique_ptr<TKQSightraImage>(image);
}

void TKQBitmap::AssignSightraImage(TKQSightraImage* Source) {
  if (!Source) return;
  FreeImage(false);
  const TKQPixelFormat pf = KQSightraToPixelFormat(Source->DataType(), Source->Channels());
  fFull = false;
  // Set before Allocate, so that the row length is worked out with the 32-bit padding.
  SetBitAlignment(32);
  if (pf != kqnull && Allocate(Source->Width(), Source->Height(), pf)) {
    TKQAccessGuard access(this, TKQDataAccess{kqdWrite});
    // The two sides may pad their rows differently, so the shorter length is copied: rows of 30
    // bytes there and 32 here move 30. A negative length counts as 0.
    const int64_t n = std::min(std::max<int64_t>(Source->RowLength(), 0), RowLen());
    for (int32_t i = 0; i < Height(); ++i) {
      const uint8_t* s = Source->Row(i);
      void* d = GetScanline(i);
      if (s && d) std::memcpy(d, s, static_cast<size_t>(n));
    }
  }
  // An alpha channel is filled through this same method by the call below; it carries no alpha of
  // its own, so it stops here.
  if (fIsAlpha) return;
  if (TKQSightraImage* a = Source->AlphaImage(); a && a != Source) {
    if (TKQBitmap* ac = AlphaChannel()) ac->AssignSightraImage(a);
  } else {
    RemoveAlphaChannel(false, clWhite);
  }
}

// ---------------------------------------------------------------- adjustments made permanent

void TKQBitmap::SetOrigin(TKQBitmapOrigin Value) {
  if (Value == fOrigin) return;
  // Reversing the rows under the old origin and then reading them under the
  // new one leaves every row index on the same pixels. The alpha channel is
  // a bitmap of its own with its own origin, so it is left alone.
  const int64_t len = fRowLen;
  // Virtual bitmaps and those of a single row have nothing swapped; for them only the origin
  // changes.
  if (!IsVirtual() && fHeight > 1 && len > 0) {
    TKQAccessGuard access(this, TKQDataAccess{kqdRead, kqdWrite});
    std::vector<uint8_t> tmp(static_cast<size_t>(len));
    // The indices meet in the middle: with 5 rows, 0 swaps with 4 and 1 with 3, and row 2 stays.
    // Whole rows are moved, padding included.
    for (int32_t top = 0, bottom = fHeight - 1; top < bottom; ++top, --bottom) {
      auto* a = static_cast<uint8_t*>(GetRow(top));
      auto* b = static_cast<uint8_t*>(GetRow(bottom));
      if (a && b) {
        std::memcpy(tmp.data(), a, static_cast<size_t>(len));
        std::memcpy(a, b, static_cast<size_t>(len));
        std::memcpy(b, tmp.data(), static_cast<size_t>(len));
      }
      FreeRow(bottom);
      FreeRow(top);
    }
  }
  // Assigned only after the swap, because GetRow must still address the rows under the old origin.
  // The canvas is adjusted last, when the new origin is in force.
  fOrigin = Value;
  AdjustCanvasOrientation();
}

void TKQBitmap::AutoCalcBWValues() {
  TKQMask* const mask = ActiveAdjustmentsMask(this);
  const TKQPixelFormat pf = PixelFormat();
  double lo, hi;
  switch (pf) {
    case kq8g:
    case kq24RGB:
      // The range starts inside out, so the first sample visited replaces both ends.
      lo = 255, hi = -255;
      break;
    case kq16g:
      lo = 65535, hi = -65535;
      break;
    case kq32f:
      lo = 100000000, hi = -100000000;
      break;
    default:
      // Other formats keep the black and white values they had.
      return;
  }
  ForAdjustedPixels<const void>(this, mask, [&](const void* row, int32_t x) {
    if (pf == kq8g) {
      const double v = static_cast<const uint8_t*>(row)[x];
      lo = std::min(lo, v), hi = std::max(hi, v);
    } else if (pf == kq24RGB) {
      const uint8_t* p = static_cast<const uint8_t*>(row) + int64_t{x} * 3;
      // The three channels share one range, so the stretch that follows applies the same curve to
      // each of them.
      for (int c = 0; c < 3; ++c) lo = std::min<double>(lo, p[c]), hi = std::max<double>(hi, p[c]);
    } else if (pf == kq16g) {
      const double v = static_cast<const uint16_t*>(row)[x];
      lo = std::min(lo, v), hi = std::max(hi, v);
    } else {
      const double v = static_cast<const float*>(row)[x];
      // Leaves just this call of the lambda: a NaN sample takes no part and the scan goes on with
      // the next pixel.
      if (std::isnan(v)) return;
      lo = std::min(lo, v), hi = std::max(hi, v);
    }
  });
  fBlackValue = lo;
  fWhiteValue = hi;
}

void TKQBitmap::StretchValues() {
  TKQMask* const mask = ActiveAdjustmentsMask(this);
  const double dv = fWhiteValue - fBlackValue;
  // Equal values give no range to stretch and would divide by zero. This is also the state the
  // method leaves behind, so a second call changes nothing.
  if (dv == 0) return;
  const TKQPixelFormat pf = PixelFormat();
  const int32_t bl = TruncInt(fBlackValue), wh = TruncInt(fWhiteValue);
  if (pf == kq8g || pf == kq24RGB || pf == kq16g || pf == kq32f) {
    uint8_t table[256];
    // With black 50 and white 200, value 125 becomes 75 / 150 x 255 = 127.5, cut to 127; values up
    // to 50 give 0 and those from 200 give 255.
    for (int v = 0; v < 256; ++v)
      table[v] =
          static_cast<uint8_t>(KQClampByte(TruncInt((KQClampInt(v, bl, wh) - bl) / dv * 255)));
    ForAdjustedPixels<void>(this, mask, [&](void* row, int32_t x) {
      if (pf == kq8g) {
        auto* p = static_cast<uint8_t*>(row) + x;
        *p = table[*p];
      } else if (pf == kq24RGB) {
        uint8_t* p = static_cast<uint8_t*>(row) + int64_t{x} * 3;
        p[0] = table[p[0]], p[1] = table[p[1]], p[2] = table[p[2]];
      } else if (pf == kq16g) {
        auto* p = static_cast<uint16_t*>(row) + x;
        *p = KQClampWord(TruncInt((KQClampInt(*p, bl, wh) - bl) / dv * 65535));
      } else {
        auto* p = static_cast<float*>(row) + x;
        // Float samples end in 0..1. std::clamp needs its lower bound first, so the two values are
        // sorted; with black above white the division by a negative dv then inverts the picture.
        const double v = std::clamp<double>(*p, std::min(fBlackValue, fWhiteValue),
                                            std::max(fBlackValue, fWhiteValue));
        *p = static_cast<float>((v - fBlackValue) / dv);
      }
    });
  }
  fBlackValue = 0;
  fWhiteValue = 0;
}

void TKQBitmap::FixContrast() {
  TKQMask* const mask = ActiveAdjustmentsMask(this);
  const TKQPixelFormat pf = PixelFormat();
  if (pf == kq24RGB || pf == kq32RGB) {
    // Contrast turns around the middle value 128: at setting 5, 200 becomes 72 x 1.5 + 128 = 236.
    // 228 would reach 278, is held at 256 so that it fits the narrowing to 32 bits, and ends as
    // 255.
    const int64_t c = Contrast16_16(fContrast);
    uint8_t table[256];
    for (int v = 0; v < 256; ++v)
      table[v] = static_cast<uint8_t>(KQClampByte(
          static_cast<int32_t>(std::clamp<int64_t>((c * (v - 128)) / 65536 + 128, -1, 256))));
    // The step covers the fourth byte of kq32RGB pixels, but the table is not applied to it.
    const int32_t bpp = pf == kq24RGB ? 3 : 4;
    ForAdjustedPixels<uint8_t>(this, mask, [&](uint8_t* row, int32_t x) {
      uint8_t* p = row + int64_t{x} * bpp;
      p[0] = table[p[0]], p[1] = table[p[1]], p[2] = table[p[2]];
    });
  } else if (pf == kq48RGB) {
    // The same turn around the middle, here 32768, worked out per sample. The limits -1 and 65536
    // keep the value within 32 bits and leave the last step to KQClampWord.
    const double f = ContrastReal(fContrast);
    ForAdjustedPixels<uint16_t>(this, mask, [&](uint16_t* row, int32_t x) {
      uint16_t* p = row + int64_t{x} * 3;
      for (int ch = 0; ch < 3; ++ch)
        p[ch] = KQClampWord(static_cast<int32_t>(
            std::clamp<int64_t>(Trunc(f * (p[ch] - 32768) + 32768), -1, 65536)));
    });
  }
  // The setting now lives in the pixels; left standing, another call would apply it a second time.
  fContrast = 0;
}

void TKQBitmap::FixChannelOffset() {
  TKQMask* const mask = ActiveAdjustmentsMask(this);
  const TKQPixelFormat pf = PixelFormat();
  // Held in 64 bits so that adding a sample to an extreme offset cannot overflow before the clamp.
  const int64_t o[3] = {fChannelOffset[0], fChannelOffset[1], fChannelOffset[2]};  // r, g, b
  if (pf == kq24RGB || pf == kq32RGB) {
    const int32_t bpp = pf == kq24RGB ? 3 : 4;
    ForAdjustedPixels<uint8_t>(this, mask, [&](uint8_t* row, int32_t x) {
      uint8_t* p = row + int64_t{x} * bpp;  // blue, green, red
      // The offsets are ordered red first and the bytes blue first, so the indices run in opposite
      // directions. An offset of 20 takes 250 to 255, not round to 14.
      p[2] = static_cast<uint8_t>(std::clamp<int64_t>(p[2] + o[0], 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp<int64_t>(p[1] + o[1], 0, 255));
      p[0] = static_cast<uint8_t>(std::clamp<int64_t>(p[0] + o[2], 0, 255));
    });
  } else if (pf == kq48RGB) {
    ForAdjustedPixels<TRGB48>(this, mask, [&](TRGB48* row, int32_t x) {
      TRGB48& p = row[x];
      p.r = static_cast<uint16_t>(std::clamp<int64_t>(p.r + o[0], 0, 65535));
      p.g = static_cast<uint16_t>(std::clamp<int64_t>(p.g + o[1], 0, 65535));
      p.b = static_cast<uint16_t>(std::clamp<int64_t>(p.b + o[2], 0, 65535));
    });
  }
  for (int32_t& v : fChannelOffset) v = 0;
}

// ---------------------------------------------------------------- scans

bool TKQBitmap::IsAllBlack() {
  // Padding is left out, as its bytes say nothing about the picture. The test is on stored bytes,
  // not colours: palette entries are not looked up, and the fourth byte of a 32-bit pixel counts
  // too.
  const int64_t n = PixelBytes(this);
  for (int32_t y = 0; y < Height(); ++y) {
    const auto* p = static_cast<const uint8_t*>(GetScanline(y));
    if (!p) continue;
    for (int64_t i = 0; i < n; ++i)
      if (p[i] != 0) return false;
  }
  return true;
}

bool TKQBitmap::IsGrayScale() {
  const TKQPixelFormat pf = PixelFormat();
  const int32_t w = Width();
  if (pf == kq8p) {
    // Judged by the palette alone, without reading pixels: one coloured entry makes the answer
    // false even if no pixel uses it.
    const TRGB* pal = PaletteBuffer();
    for (int32_t i = 0; i < PaletteLength(); ++i)
      if (pal[i].r != pal[i].g || pal[i].g != pal[i].b) return false;
    return true;
  }
  if (pf != kq24RGB && pf != kq32RGB && pf != kq48RGB) return true;
  for (int32_t y = 0; y < Height(); ++y) {
    const void* row = GetScanline(y);
    if (!row) continue;
    for (int32_t x = 0; x < w; ++x) {
      if (pf == kq48RGB) {
        const TRGB48& p = static_cast<const TRGB48*>(row)[x];
        if (p.r != p.g || p.g != p.b) return false;
      } else {
        const uint8_t* p = static_cast<const uint8_t*>(row) + int64_t{x} * (pf == kq24RGB ? 3 : 4);
        if (p[0] != p[1] || p[1] != p[2]) return false;
      }
    }
  }
  return true;
}

void TKQBitmap::SynchronizeRGBA(bool RGBAtoAlpha) {
  // An alpha channel in its own right has no second one to exchange with, and only kq32RGB has the
  // fourth byte that is copied here.
  if (PixelFormat() != kq32RGB || fIsAlpha) return;
  TKQBitmap* a = AlphaChannel();
  if (!a) return;
  const int32_t w = Width();
  for (int32_t y = 0; y < Height(); ++y) {
    auto* p = static_cast<uint8_t*>(GetRow(y));
    auto* q = static_cast<uint8_t*>(a->GetRow(y));
    if (p && q) {
      for (int32_t x = 0; x < w; ++x) {
        if (RGBAtoAlpha)
          q[x] = p[int64_t{x} * 4 + 3];
        else
          p[int64_t{x} * 4 + 3] = q[x];
      }
    }
    // Both rows are released in each round, including one where a row could not be had and nothing
    // was copied.
    a->FreeRow(y);
    FreeRow(y);
  }
  // Only this direction writes to the alpha channel; the other one changes the fourth bytes of
  // this bitmap and leaves the channel as it was.
  if (RGBAtoAlpha) a->SyncFull();
}

std::string TKQBitmap::GetHash(uint32_t Algorithm) {
  TKQHashStream hs(Algorithm);
  // The full row length goes into the digest, so the padding bytes and the bit alignment affect
  // the result.
  const int64_t n = RowLen();
  // Rows are fed from the last index to the first. The order is part of the digest: turning the
  // loop round would give other values for the same pictures.
  for (int32_t y = Height() - 1; y >= 0; --y) {
    const void* p = GetRow(y);
    if (p && n > 0) hs.Write(p, n);
    FreeRow(y);
  }
  // Equal indices under different palettes are different pictures, so the palette follows the
  // pixels, three bytes per entry.
  if (PixelFormat() == kq8p && PaletteLength() > 0)
    hs.Write(PaletteBuffer(), int64_t{PaletteLength()} * 3);
  return hs.GetHash();
}
