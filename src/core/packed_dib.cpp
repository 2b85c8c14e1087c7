// Packed device-independent bitmaps: the writer, the readers with their YUV
// frame converters, the gamma correction before printing, and the copy of
// framework bitmaps.

#include "core/packed_dib.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "base/numeric.h"
#include "core/bit_helpers.h"
#include "core/bitmap.h"
#include "base/numeric.h"
#include "core/byte_order.h"
#include "core/color_helpers.h"
#include "core/dib_bitmap.h"
#include "core/resolution.h"
#include "platform/bitmap.h"

namespace {

constexpr int64_t kMaxDimension = 1000000;
constexpr int64_t kMaxPixels = int64_t(1) << 30;
// Layouts we do not decode still get a bitmap of the header's size; it must
// be plausible for the bytes that came with it.
constexpr int64_t kPlausibleFloor = int64_t(64) << 20;
constexpr int64_t kMaxExpansion = 1024;

int64_t SrcRowLen(int64_t w, int64_t bits) { return ((w * bits + 31) / 32) * 4; }

// Image row of source row i.
int32_t TargetRow(int32_t i, int32_t h, bool topDown) { return topDown ? i : h - 1 - i; }

// ------------------------------------------------------------ YUV

inline uint8_t Clamp(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The terms of YuvInt by table. Sums are shifted (v >> 8) rather than
// divided: for negative sums flooring and truncating both clamp to 0.
struct TYuvTables {
  static constexpr int kClampOffset = 320;  // sums >> 8 lie in -223 .. 482
  int32_t y[256], rv[256], gu[256], gv[256], bu[256];
  uint8_t clamp[1024];
};

const TYuvTables& YuvTables() {
  static const TYuvTables tables = [] {
    TYuvTables t{};
    for (int i = 0; i < 256; ++i) {
      t.y[i] = 298 * (i - 16) + 128;
      t.rv[i] = 409 * (i - 128);
      t.gu[i] = -100 * (i - 128);
      t.gv[i] = -208 * (i - 128);
      t.bu[i] = 516 * (i - 128);
    }
    for (int i = 0; i < 1024; ++i) t.clamp[i] = Clamp(i - TYuvTables::kClampOffset);
    return t;
  }();
  return tables;
}

inline void YuvInt(int32_t y, int32_t u, int32_t v, TRGB& px) {
  const int32_t yd = y - 16, ud = u - 128, vd = v - 128;
  const int32_t t = 298 * yd + 128;
  px.r = Clamp((t + 409 * vd) / 256);
  px.g = Clamp((t - 100 * ud - 208 * vd) / 256);
  px.b = Clamp((t + 516 * ud) / 256);
}

bool FrameTarget(TKQBitmap* b) {
  return b && b->PixelFormat() == kq24RGB && b->Width() > 0 && b->Height() > 0;
}

// Packed layouts: each row consumes (width div group) groups of `bytes`
// bytes, no padding; Emit writes the group's pixels.
template <typename Emit>
bool Packed(const uint8_t* data, int64_t size, TKQBitmap* bmp, bool topDown, int32_t group,
            int32_t bytes, Emit emit) {
  if (!data || !FrameTarget(bmp)) return false;
  const int32_t w = bmp->Width(), h = bmp->Height();
  const int64_t groups = w / group;
  if (groups * bytes * h > size) return false;
  const uint8_t* s = data;
  for (int32_t i = 0; i < h; ++i) {
    auto* row = static_cast<TRGB*>(bmp->GetScanline(TargetRow(i, h, topDown)));
    for (int64_t g = 0; g < groups; ++g, s += bytes) emit(s, row + g * group);
  }
  return true;
}

// N pixels of a planar row whose chroma samples each serve Sub pixels.
void PlanarRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, int64_t n, int32_t sub,
               TRGB* row) {
  for (int64_t x = 0; x < n; ++x) KQYUVToRGB(y[x], u[x / sub], v[x / sub], row[x]);
}

// One Y0 U Y1 V group.
inline void YUY2Pair(const uint8_t* s, TRGB* d) {
  YuvInt(s[0], s[1], s[3], d[0]);
  YuvInt(s[2], s[1], s[3], d[1]);
}

// N pixels of an NV12 row, in blue, green, red bytes: YuvInt by tables, the
// chroma terms shared by each pixel pair (video frames: hot). An odd last
// pixel takes the chroma pair after the whole pairs.
void NV12Row(const uint8_t* y, const uint8_t* uv, int32_t n, uint8_t* d) {
  const TYuvTables& tb = YuvTables();
  const uint8_t* clamp = tb.clamp + TYuvTables::kClampOffset;
  for (int32_t x = 0; x + 1 < n; x += 2, y += 2, uv += 2, d += 6) {
    const int32_t rd = tb.rv[uv[1]], gd = tb.gu[uv[0]] + tb.gv[uv[1]], bd = tb.bu[uv[0]];
    const int32_t t0 = tb.y[y[0]], t1 = tb.y[y[1]];
    d[0] = clamp[(t0 + bd) >> 8];
    d[1] = clamp[(t0 + gd) >> 8];
    d[2] = clamp[(t0 + rd) >> 8];
    d[3] = clamp[(t1 + bd) >> 8];
    d[4] = clamp[(t1 + gd) >> 8];
    d[5] = clamp[(t1 + rd) >> 8];
  }
  if (n % 2) {
    const int32_t t = tb.y[y[0]];
    d[0] = clamp[(t + tb.bu[uv[0]]) >> 8];
    d[1] = clamp[(t + tb.gu[uv[0]] + tb.gv[uv[1]]) >> 8];
    d[2] = clamp[(t + tb.rv[uv[1]]) >> 8];
  }
}

// Planar layouts: a Y plane of width x height, then two chroma planes of
// (height div sub) x (width div sub); first/second say which plane is U.
bool Planar(const uint8_t* data, int64_t size, TKQBitmap* bmp, bool topDown, int32_t sub,
            bool vFirst) {
  if (!data || !FrameTarget(bmp)) return false;
  const int32_t w = bmp->Width(), h = bmp->Height();
  const int64_t cw = w / sub, ch = h / sub;
  const int64_t ySize = static_cast<int64_t>(w) * h;
  if (ySize + 2 * cw * ch > size) return false;
  const uint8_t* p1 = data + ySize;
  const uint8_t* p2 = p1 + cw * ch;
  const uint8_t* up = vFirst ? p2 : p1;
  const uint8_t* vp = vFirst ? p1 : p2;
  for (int32_t i = 0; i < h; ++i) {
    const int64_t c = i / sub;
    if (c >= ch) break;  // no chroma row for the last rows: they keep their value
    auto* row = static_cast<TRGB*>(bmp->GetScanline(TargetRow(i, h, topDown)));
    PlanarRow(data + static_cast<int64_t>(i) * w, up + c * cw, vp + c * cw, cw * sub, sub, row);
  }
  return true;
}

bool IsYUVCode(uint32_t c) {
  switch (c) {
    case KQFourCC('I', 'Y', 'U', '1'):
    case KQFourCC('I', 'Y', 'U', '2'):
    case KQFourCC('U', 'Y', 'V', 'Y'):
    case KQFourCC('U', 'Y', 'N', 'V'):
    case KQFourCC('c', 'y', 'u', 'v'):
    case KQFourCC('Y', 'U', 'Y', '2'):
    case KQFourCC('Y', 'U', 'N', 'V'):
    case KQFourCC('Y', 'V', 'Y', 'U'):
    case KQFourCC('Y', '4', '1', 'P'):
    case KQFourCC('Y', '2', '1', '1'):
    case KQFourCC('C', 'L', 'J', 'R'):
    case KQFourCC('Y', 'V', 'U', '9'):
    case KQFourCC('Y', 'V', '1', '2'):
    case KQFourCC('I', '4', '2', '0'):
    case KQFourCC('I', 'Y', 'U', 'V'):
      return true;
    default:
      return false;
  }
}

void ConvertYUV(uint32_t c, const uint8_t* d, int64_t n, TKQBitmap* b, int32_t h) {
  const bool down = h > 0;
  switch (c) {
    case KQFourCC('I', 'Y', 'U', '1'): KQIYU1ToBitmap(d, n, b, down); break;
    case KQFourCC('I', 'Y', 'U', '2'): KQIYU2ToBitmap(d, n, b, down); break;
    case KQFourCC('U', 'Y', 'V', 'Y'):
    case KQFourCC('U', 'Y', 'N', 'V'): KQUYVYToBitmap(d, n, b, down); break;
    case KQFourCC('c', 'y', 'u', 'v'): KQUYVYToBitmap(d, n, b, h < 0); break;
    case KQFourCC('Y', 'U', 'Y', '2'):
    case KQFourCC('Y', 'U', 'N', 'V'): KQYUY2ToBitmap(d, n, b, down); break;
    case KQFourCC('Y', 'V', 'Y', 'U'): KQYVYUToBitmap(d, n, b, down); break;
    case KQFourCC('Y', '4', '1', 'P'): KQY41PToBitmap(d, n, b, h < 0); break;
    case KQFourCC('Y', '2', '1', '1'): KQY211ToBitmap(d, n, b, down); break;
    case KQFourCC('C', 'L', 'J', 'R'): KQCLJRToBitmap(d, n, b, down); break;
    case KQFourCC('Y', 'V', 'U', '9'): KQYVU9ToBitmap(d, n, b, down); break;
    case KQFourCC('Y', 'V', '1', '2'): KQYV12ToBitmap(d, n, b, down); break;
    default: KQI420ToBitmap(d, n, b, down); break;
  }
}

}  // namespace

// ---------------------------------------------------------------- writer

std::vector<uint8_t> _CopyBitmaptoDIBEx(TKQBitmap* Bitmap, int32_t x1, int32_t y1, int32_t x2,
                                        int32_t y2, int32_t DpiX, int32_t DpiY) {
  if (!Bitmap || Bitmap->IsEmpty()) return {};
  const TKQPixelFormat pf = Bitmap->PixelFormat();
  if (pf != kq1g && pf != kq8p && pf != kq8g && pf != kq24RGB) {
    TKQBitmap copy;
    copy.SetLocation(kqMemory);
    copy.Assign(Bitmap);
    copy.SetPixelFormat(kq24RGB);
    if (copy.IsEmpty() || copy.PixelFormat() != kq24RGB) return {};
    return _CopyBitmaptoDIBEx(&copy, x1, y1, x2, y2, DpiX, DpiY);
  }
  if (x2 == 0) x2 = Bitmap->Width();
  if (y2 == 0) y2 = Bitmap->Height();
  // Rectangles reaching outside the bitmap would read outside its rows.
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, Bitmap->Width());
  y2 = std::min(y2, Bitmap->Height());
  const int64_t w = int64_t(x2) - x1, h = int64_t(y2) - y1;
  if (w <= 0 || h <= 0) return {};
  const int32_t bits = KQPixelFormatBits[pf];
  const int64_t rowLen = SrcRowLen(w, bits);
  const int64_t palette = pf == kq1g ? 8 : (pf == kq24RGB ? 0 : 1024);
  const int64_t size = 40 + palette + rowLen * h + 4;
  if (size > std::numeric_limits<int32_t>::max()) return {};
  std::vector<uint8_t> out;
  try {
    out.assign(static_cast<size_t>(size), 0);
  } catch (const std::bad_alloc&) {
    return {};
  }
  uint8_t* p = out.data();
  KQPutLE32(p, 40);
  KQPutLE32(p + 4, static_cast<uint32_t>(w));
  KQPutLE32(p + 8, static_cast<uint32_t>(h));
  KQPutLE16(p + 12, 1);
  KQPutLE16(p + 14, static_cast<uint16_t>(bits));
  KQPutLE32(p + 24, static_cast<uint32_t>(KQDpiToPixelsPerMetre(DpiX, kqrrTruncate)));
  KQPutLE32(p + 28, static_cast<uint32_t>(KQDpiToPixelsPerMetre(DpiY, kqrrTruncate)));
  uint8_t* pal = p + 40;
  if (pf == kq1g) {
    std::memset(pal + 4, 255, 4);
  } else if (pf == kq8p) {
    const int32_t n = std::min(Bitmap->PaletteLength(), 256);
    for (int32_t i = 0; i < n; ++i) {
      const TRGB c = Bitmap->Palette(i);
      pal[4 * i] = c.b;
      pal[4 * i + 1] = c.g;
      pal[4 * i + 2] = c.r;
    }
  } else if (pf == kq8g) {
    for (int32_t i = 0; i < 256; ++i) pal[4 * i] = pal[4 * i + 1] = pal[4 * i + 2] = static_cast<uint8_t>(i);
  }
  uint8_t* dst = pal + palette;
  for (int32_t y = y2 - 1; y >= y1; --y, dst += rowLen) {
    const auto* src = static_cast<const uint8_t*>(Bitmap->GetScanline(y));
    if (!src) continue;
    if (pf == kq1g)
      KQCopyBits(dst, src, 0, x1, static_cast<int32_t>(w), static_cast<int32_t>(Bitmap->RowLen()));
    else
      std::memcpy(dst, src + static_cast<int64_t>(x1) * (bits / 8),
                  static_cast<size_t>(w * (bits / 8)));
  }
  return out;
}

// ---------------------------------------------------------------- readers

uint16_t KQPackedDIBToBitmap(const void* DIB, int64_t DIBSize, TKQBitmap* Bitmap,
                             const void* Pixels, int64_t PixelsSize) {
  if (!DIB || !Bitmap || DIBSize < 40 || (Pixels && PixelsSize < 0)) return 0;
  const auto* p = static_cast<const uint8_t*>(DIB);
  const uint32_t hdr = KQGetLE32(p);
  if (hdr < 40 || hdr > DIBSize) return 0;
  const int32_t W = static_cast<int32_t>(KQGetLE32(p + 4));
  const int32_t H = static_cast<int32_t>(KQGetLE32(p + 8));
  const uint16_t B = KQGetLE16(p + 14);
  const uint32_t comp = KQGetLE32(p + 16);
  const uint32_t clrUsed = KQGetLE32(p + 32);
  if (W <= 0 || H == 0 || H == std::numeric_limits<int32_t>::min() || B == 0 || B > 32) return 0;
  const int32_t absH = H < 0 ? -H : H;
  if (W > kMaxDimension || absH > kMaxDimension || int64_t(W) * absH > kMaxPixels) return 0;
  const bool topDown = H < 0;

  // Colour table of the palette depths, checked against the block.
  int64_t colours = 0;
  if (B <= 8 && comp <= 3) {
    colours = clrUsed ? clrUsed : (B == 1 ? 2 : (B == 4 ? 16 : 256));
    if (colours > (int64_t(1) << B)) return 0;
    if (hdr + 4 * colours > DIBSize) return 0;
  }
  const int64_t srcRow = SrcRowLen(W, B);
  // Where the pixels are and how many bytes they have.
  auto pixelsAt = [&](int64_t offset, const uint8_t*& px, int64_t& avail) {
    if (Pixels) {
      px = static_cast<const uint8_t*>(Pixels);
      avail = PixelsSize;
    } else if (offset <= DIBSize) {
      px = p + offset;
      avail = DIBSize - offset;
    } else {
      px = nullptr;
      avail = 0;
    }
  };

  const bool yuv = IsYUVCode(comp);
  const bool decodable = (comp <= 3 && (B == 1 || B == 4 || B == 8 || B == 16 || B == 24 || B == 32)) || yuv;
  const int64_t outBytes = int64_t(W) * absH * (B == 1 ? 1 : 3) / (B == 1 ? 8 : 1);
  const int64_t came = DIBSize + (Pixels ? PixelsSize : 0);
  // YUV frames are converted only from the pixel data at hand, so a big
  // frame with little data is refused like an undecodable layout.
  if ((!decodable || yuv) && outBytes > kPlausibleFloor && outBytes / kMaxExpansion > came)
    return 0;

  // The rows must lie in the data before anything is allocated for them.
  const uint8_t* px = nullptr;
  int64_t avail = 0;
  bool rowsFit = false;
  if (comp <= 3 && comp != 1 && comp != 2) {
    int64_t offset = hdr + 4 * colours;
    if (B == 16 || B == 24 || B == 32) offset = hdr;
    pixelsAt(offset, px, avail);
    rowsFit = px && srcRow * absH <= avail;
  }
  if (decodable && !yuv && !rowsFit && outBytes > kPlausibleFloor) return 0;

  if (!Bitmap->Allocate(W, absH, B == 1 ? kq1g : kq24RGB)) return 0;
  const int32_t h = absH;
  auto row24 = [&](int32_t i) { return static_cast<TRGB*>(Bitmap->GetScanline(TargetRow(i, h, topDown))); };

  if (yuv) {
    if (Pixels) ConvertYUV(comp, static_cast<const uint8_t*>(Pixels), PixelsSize, Bitmap, H);
    return B;
  }
  if (comp > 3 || comp == 1 || comp == 2) return B;  // run-length and unknown codes

  const uint8_t* pal = p + hdr;
  auto palColour = [&](uint32_t idx) {
    if (idx >= colours) return TRGB{0, 0, 0};
    return TRGB{pal[4 * idx], pal[4 * idx + 1], pal[4 * idx + 2]};
  };
  switch (B) {
    case 1: {
      if (!rowsFit) break;
      const int64_t n = std::min<int64_t>(srcRow, Bitmap->RowLen());
      // A white first colour means set bits are black: invert, so that a set
      // bit is white as everywhere else in the library.
      const bool invert = pal[2] == 255;
      for (int32_t i = 0; i < h; ++i) {
        auto* d = static_cast<uint8_t*>(Bitmap->GetScanline(TargetRow(i, h, topDown)));
        std::memcpy(d, px + i * srcRow, static_cast<size_t>(n));
        if (invert)
          for (int64_t k = 0; k < n; ++k) d[k] = static_cast<uint8_t>(~d[k]);
      }
      break;
    }
    case 4:
    case 8: {
      if (!rowsFit) break;
      for (int32_t i = 0; i < h; ++i) {
        const uint8_t* s = px + i * srcRow;
        TRGB* d = row24(i);
        for (int32_t x = 0; x < W; ++x)
          d[x] = palColour(B == 8 ? s[x] : ((x & 1) ? (s[x >> 1] & 0x0F) : (s[x >> 1] >> 4)));
      }
      break;
    }
    case 16: {
      if (comp != 0 && comp != 3) break;
      uint32_t rm = 0x7C00, gm = 0x03E0, bm = 0x001F;
      if (comp == 3) {
        // Masks follow a 40-byte header; longer headers carry them inside.
        if (hdr >= 52) {
          rm = KQGetLE32(p + 40), gm = KQGetLE32(p + 44), bm = KQGetLE32(p + 48);
          pixelsAt(hdr, px, avail);
        } else {
          pixelsAt(hdr, px, avail);
          if (!px || avail < 12) break;
          rm = KQGetLE32(px), gm = KQGetLE32(px + 4), bm = KQGetLE32(px + 8);
          px += 12;
          avail -= 12;
        }
        if (!px || srcRow * h > avail) break;
      } else if (!rowsFit) {
        break;
      }
      const int32_t rw = KQBitMaskWidth(rm), gw = KQBitMaskWidth(gm), bw = KQBitMaskWidth(bm);
      const int32_t rs = rw + gw + bw - 8, gs = gw + bw - 8, bs = 8 - bw;
      if (rs < 0 || rs > 31 || gs < 0 || gs > 31 || bs < 0 || bs > 31) break;  // masks we cannot shift
      for (int32_t i = 0; i < h; ++i) {
        const uint8_t* s = px + i * srcRow;
        TRGB* d = row24(i);
        for (int32_t x = 0; x < W; ++x) {
          const uint32_t v = KQGetLE16(s + 2 * x);
          d[x].r = static_cast<uint8_t>((v & rm) >> rs);
          d[x].g = static_cast<uint8_t>((v & gm) >> gs);
          d[x].b = static_cast<uint8_t>(((v & 0xFF) & bm) << bs);
        }
      }
      break;
    }
    case 24: {
      if (comp != 0 || !rowsFit) break;
      for (int32_t i = 0; i < h; ++i)
        std::memcpy(row24(i), px + i * srcRow, static_cast<size_t>(W) * 3);
      break;
    }
    case 32: {
      if (comp != 0 && comp != 3) break;
      if (comp == 3 && !Pixels && hdr < 52) pixelsAt(int64_t(hdr) + 12, px, avail);
      if (!px || srcRow * h > avail) break;
      for (int32_t i = 0; i < h; ++i) {
        const uint8_t* s = px + i * srcRow;
        TRGB* d = row24(i);
        for (int32_t x = 0; x < W; ++x) d[x] = TRGB{s[4 * x], s[4 * x + 1], s[4 * x + 2]};
      }
      break;
    }
    default:
      break;
  }
  return B;
}

uint16_t KQPackedDIBToDibbitmap(const void* DIB, int64_t DIBSize, TKQDibbitmap* Dest,
                                const void* Pixels, int64_t PixelsSize) {
  if (!Dest) return 0;
  TKQBitmap tmp;
  tmp.SetLocation(kqMemory);
  const uint16_t b = KQPackedDIBToBitmap(DIB, DIBSize, &tmp, Pixels, PixelsSize);
  if (b == 0 || tmp.IsEmpty()) return b;
  if (!Dest->AllocateBits(static_cast<uint32_t>(tmp.Width()), static_cast<uint32_t>(tmp.Height()),
                          b == 1 ? 1 : 24))
    return b;
  const int64_t n = std::min<int64_t>(tmp.RowLen(), Dest->RowLen());
  for (int32_t y = 0; y < tmp.Height(); ++y)
    std::memcpy(Dest->GetScanline(y), tmp.GetScanline(y), static_cast<size_t>(n));
  return b;
}

// ---------------------------------------------------------------- YUV converters

void KQYUVToRGB(int32_t Y, int32_t U, int32_t V, TRGB& Pixel) {
  const double yd = 1.164 * (Y - 16), ud = U - 128, vd = V - 128;
  Pixel.b = Clamp(RoundInt(yd + 2.018 * ud));
  Pixel.g = Clamp(RoundInt(yd - 0.813 * vd - 0.391 * ud));
  Pixel.r = Clamp(RoundInt(yd + 1.596 * vd));
}

bool KQIYU1ToBitmap(const uint8_t* Data, int64_t DataSize, TKQBitmap* Bitmap, bool TopDown) {
  return Packed(Data, DataSize, Bitmap, TopDown, 4, 6, [](const uint8_t* s, TRGB* d) {
    KQYUVToRGB(s[1], s[0], s[3], d[0]);
    KQYUVToRGB(s[2], s[0], s[3], d[1]);
    KQYUVToRGB(s[4], s[0], s[3], d[2]);
    KQYUVToRGB(s[5], s[0], s[3], d[3]);
  });
}

bool KQIYU2ToBitmap(const uint8_t* Data, int64_t DataSize, TKQBitmap* Bitmap, bool TopDown) {
  return Packed(Data, DataSize, Bitmap, TopDown, 1, 3,
                [](const uint8_t* s, TRGB* d) { KQYUVToRGB(s[1], s[0], s[2], d[0]); });
}

bool KQUYVYToBitmap(const uint8_t* Data, int64_t DataSize, TKQBitmap* Bitmap, bool TopDown) {
  return Packed(Data, DataSize, Bitmap, TopDown, 2, 4, [](const uint8_t* s, TRGB* d) {
    KQYUVToRGB(s[1], s[0], s[2], d[0]);
    KQYUVToRGB(s[3], s[0], s[2], d[1]);
  });
}

bool KQYUY2ToBitmap(const uint8_t* Data, int64_t DataSize, TKQBitmap* Bitmap, bool TopDown) {
  return Packed(Data, DataSize, Bitmap, TopDown, 2, 4, YUY2Pair);
}

bool KQYVYUToBitmap(const uint8_t* Data, int64_t DataSize, TKQBitmap* Bitmap, bool TopDown) {
  return Packed(Data, DataSize, Bitmap, TopDown, 2, 4, [](const uint8_t* s, TRGB* d) {
    KQYUVToRGB(s[0], s[3], s[1], d[0]);
    KQYUVToRGB(s[2], s[3], s[1], d[1]);
  });
}

bool KQY41PToBitmap(const uint8_t* Data, int64_t DataSize, TKQBitmap* Bitmap, bool TopDown) {
  // U0 Y0 V0 Y1 U4 Y2 V4 Y3 Y4 Y5 Y6 Y7
  return Packed(Data, DataSize, Bitmap, TopDown, 8, 12, [](const uint8_t* s, TRGB* d) {
    const uint8_t ys[8] = {s[1], s[3], s[5], s[7], s[8], s[9], s[10], s[11]};
    for (int k = 0; k < 8; ++k)
      KQYUVToRGB(ys[k], k < 4 ? s[0] : s[4], k < 4 ? s[2] : s[6], d[k]);
  });
}

bool KQY211ToBitmap(const uint8_t* Data, int64_t DataSize, TKQBitmap* Bitmap, bool TopDown) {
  return Packed(Data, DataSize, Bitmap, TopDown, 4, 4, [](const uint8_t* s, TRGB* d) {
    KQYUVToRGB(s[0], s[1], s[3], d[0]);
    d[1] = d[0];
    KQYUVToRGB(s[2], s[1], s[3], d[2]);
    d[3] = d[2];
  });
}

bool KQCLJRToBitmap(const uint8_t* Data, int64_t DataSize, TKQBitmap* Bitmap, bool TopDown) {
  return Packed(Data, DataSize, Bitmap, TopDown, 4, 4, [](const uint8_t* s, TRGB* d) {
    const uint32_t w = KQGetLE32(s);
    const int32_t v = w & 0x3F, u = (w >> 6) & 0x3F;
    for (int k = 0; k < 4; ++k) KQYUVToRGB((w >> (12 + 5 * k)) & 0x1F, u, v, d[k]);
  });
}

bool KQYVU9ToBitmap(const uint8_t* Data, int64_t DataSize, TKQBitmap* Bitmap, bool TopDown) {
  return Planar(Data, DataSize, Bitmap, TopDown, 4, true);
}
bool KQYV12ToBitmap(const uint8_t* Data, int64_t DataSize, TKQBitmap* Bitmap, bool TopDown) {
  return Planar(Data, DataSize, Bitmap, TopDown, 2, true);
}
bool KQI420ToBitmap(const uint8_t* Data, int64_t DataSize, TKQBitmap* Bitmap, bool TopDown) {
  return Planar(Data, DataSize, Bitmap, TopDown, 2, false);
}

bool KQNV12ToBitmap(const uint8_t* Data, int64_t DataSize, TKQBitmap* Bitmap, bool TopDown) {
  if (!Data || !FrameTarget(Bitmap)) return false;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  const int64_t yRow = (static_cast<int64_t>(w) + 3) / 4 * 4;
  const int64_t cRow = ((w / 2) * 16 + 31) / 32 * 4;
  const int64_t ch = h / 2;
  if (yRow * h + cRow * ch > DataSize) return false;
  const uint8_t* cp = Data + yRow * h;
  for (int32_t i = 0; i < h; ++i) {
    const int64_t c = i / 2;
    if (c >= ch) break;
    auto* row = static_cast<TRGB*>(Bitmap->GetScanline(TargetRow(i, h, TopDown)));
    NV12Row(Data + yRow * i, cp + cRow * c, w / 2 * 2, reinterpret_cast<uint8_t*>(row));
  }
  return true;
}

bool KQYUY2FrameToBitmap(const uint8_t* Data, int64_t Stride, TKQBitmap* Bitmap, bool TopDown) {
  if (!Data || !FrameTarget(Bitmap)) return false;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  for (int32_t i = 0; i < h; ++i) {
    auto* row = static_cast<TRGB*>(Bitmap->GetScanline(TargetRow(i, h, TopDown)));
    const uint8_t* s = Data + Stride * i;
    int32_t x = 0;
    for (; x + 1 < w; x += 2, s += 4) YUY2Pair(s, row + x);
    if (x < w) YuvInt(s[0], s[1], s[3], row[x]);
  }
  return true;
}

bool KQI420FrameToBitmap(const uint8_t* Y, int64_t YStride, const uint8_t* U, const uint8_t* V,
                         int64_t CStride, TKQBitmap* Bitmap, bool TopDown) {
  if (!Y || !U || !V || !FrameTarget(Bitmap)) return false;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  for (int32_t i = 0; i < h; ++i) {
    auto* row = static_cast<TRGB*>(Bitmap->GetScanline(TargetRow(i, h, TopDown)));
    const int64_t c = CStride * (i / 2);
    PlanarRow(Y + YStride * i, U + c, V + c, w, 2, row);
  }
  return true;
}

bool KQNV12FrameToBitmap(const uint8_t* Y, int64_t YStride, const uint8_t* UV, int64_t CStride,
                         TKQBitmap* Bitmap, bool TopDown) {
  if (!Y || !UV || !FrameTarget(Bitmap)) return false;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  for (int32_t i = 0; i < h; ++i) {
    auto* row = static_cast<uint8_t*>(Bitmap->GetScanline(TargetRow(i, h, TopDown)));
    NV12Row(Y + YStride * i, UV + CStride * (i / 2), w, row);
  }
  return true;
}

// ---------------------------------------------------------------- gamma and framework bitmaps

void KQGammaCorrectDIB(uint8_t* DIB, int64_t DIBSize, double Gamma) {
  if (!DIB || DIBSize < 40 || Gamma <= 0) return;
  const uint32_t hdr = KQGetLE32(DIB);
  const int32_t w = static_cast<int32_t>(KQGetLE32(DIB + 4));
  const int32_t h = static_cast<int32_t>(KQGetLE32(DIB + 8));
  if (KQGetLE16(DIB + 14) != 24 || KQGetLE32(DIB + 16) != 0 || hdr < 40 || w <= 0 || h == 0 ||
      h == std::numeric_limits<int32_t>::min())
    return;
  const int64_t absH = h < 0 ? -int64_t(h) : h;
  const int64_t rowLen = SrcRowLen(w, 24);
  if (hdr + rowLen * absH > DIBSize) return;
  uint8_t table[256];
  for (int i = 0; i < 256; ++i)
    table[i] = static_cast<uint8_t>(KQClampByte(RoundInt(255 * std::pow(i / 255.0, 1 / Gamma))));
  for (int64_t y = 0; y < absH; ++y) {
    uint8_t* r = DIB + hdr + y * rowLen;
    for (int64_t k = 0; k < int64_t(w) * 3; ++k) r[k] = table[r[k]];
  }
}

void KQCopyTBitmap(TBitmap* Source, TBitmap* Dest) {
  if (!Source || !Dest || Source == Dest) return;
  if (Source->Width() == 0 || Source->Height() == 0) {
    Dest->SetSize(1, 1);
    Dest->SetPixelFormat(Source->PixelFormat());
    return;
  }
  if (Dest->Width() != Source->Width() || Dest->Height() != Source->Height() ||
      Dest->PixelFormat() != Source->PixelFormat()) {
    Dest->SetSize(1, 1);
    Dest->SetPixelFormat(Source->PixelFormat());
    Dest->SetSize(Source->Width(), Source->Height());
  }
  const int64_t n = std::min(Source->BytesPerLine(), Dest->BytesPerLine());
  for (int32_t y = 0; y < Source->Height(); ++y)
    std::memcpy(Dest->ScanLine(y), Source->ScanLine(y), static_cast<size_t>(n));
}

std::unique_ptr<TBitmap> KQCloneTBitmap(TBitmap* Source) {
  auto b = std::make_unique<TBitmap>();
  KQCopyTBitmap(Source, b.get());
  return b;
}
