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

// A header may claim at most a million pixels a side and 2^30 pixels in all. For example, 1000000
// x 1000 passes, while 1000000 x 1100 is refused although both sides are within the limit.
constexpr int64_t kMaxDimension = 1000000;
constexpr int64_t kMaxPixels = int64_t(1) << 30;
// Layouts we do not decode still get a bitmap of the header's size; it must
// be plausible for the bytes that came with it.
constexpr int64_t kPlausibleFloor = int64_t(64) << 20;
constexpr int64_t kMaxExpansion = 1024;

// Bytes of a source row padded to a multiple of four. Five pixels of 24 bits are 120 bits, which
// round up to four 32-bit words, so 16 bytes of which 15 hold pixels.
int64_t SrcRowLen(int64_t w, int64_t bits) { return ((w * bits + 31) / 32) * 4; }

// Image row of source row i.
int32_t TargetRow(int32_t i, int32_t h, bool topDown) { return topDown ? i : h - 1 - i; }

// ------------------------------------------------------------ YUV

// The one YUV to RGB rule of every layout: BT.601 studio range (Y 16..235,
// U and V 16..240 about 128) in 16-bit fixed point, each sum rounded and
// clamped to 0..255. Y is scaled by 255/219; the chroma terms are 1.402 (red
// from V), 0.344136 and 0.714136 (green from U and V) and 1.772 (blue from
// U), each scaled by 255/224. Terms come from tables so that the frame
// converters (video: hot) pay one lookup and one add a channel.
struct TYuvTables {
  static constexpr int kShift = 16;
  // The sum's whole part plus this offset is the index into clamp, so the indices run from 43 to
  // 854 and stay inside the 1024 entries. Larger coefficients below would need this range worked
  // out again.
  static constexpr int kClampOffset = 320;  // sums >> kShift lie in -277 .. 534
  int32_t y[256], rv[256], gu[256], gv[256], bu[256];
  uint8_t clamp[1024];
};

// Built once on the first call and only read afterwards, so threads can share it. The converters
// fetch the reference once per frame rather than once per pixel, which keeps the initialisation
// check out of the inner loops.
const TYuvTables& YuvTables() {
  static const TYuvTables tables = [] {
    constexpr int32_t kY = 76309, kRV = 104597, kGU = 25675, kGV = 53279, kBU = 132201;
    TYuvTables t{};
    for (int i = 0; i < 256; ++i) {
      // The rounding half sits in the luma term alone, because each channel's sum holds exactly
      // one luma term. Y = 235 gives 76309 * 219 + 32768 = 16744439, which shifts down to 255; Y =
      // 16 gives 32768, which shifts down to 0.
      t.y[i] = kY * (i - 16) + (1 << (TYuvTables::kShift - 1));
      t.rv[i] = kRV * (i - 128);
      // Both green terms are stored negated, so that all three channels are formed by adding and
      // YuvPixel needs no special case for green.
      t.gu[i] = -kGU * (i - 128);
      t.gv[i] = -kGV * (i - 128);
      t.bu[i] = kBU * (i - 128);
    }
    for (int i = 0; i < 1024; ++i) {
      const int v = i - TYuvTables::kClampOffset;
      t.clamp[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    return t;
  }();
  return tables;
}

// The chroma terms one U, V pair adds to the pixels it serves.
struct TChroma {
  int32_t r, g, b;
};

inline TChroma ChromaTerms(const TYuvTables& t, uint8_t u, uint8_t v) {
  return {t.rv[v], t.gu[u] + t.gv[v], t.bu[u]};
}

// The table pointer is moved up by the offset so that negative sums index it directly; this relies
// on the right shift keeping the sign. Y 81, U 90, V 240 gives red 254, green 0, and a blue sum of
// -30785 that shifts to -1 and clamps to 0.
inline void YuvPixel(const TYuvTables& t, uint8_t y, const TChroma& c, TRGB& px) {
  const uint8_t* clamp = t.clamp + TYuvTables::kClampOffset;
  const int32_t ty = t.y[y];
  px.b = clamp[(ty + c.b) >> TYuvTables::kShift];
  px.g = clamp[(ty + c.g) >> TYuvTables::kShift];
  px.r = clamp[(ty + c.r) >> TYuvTables::kShift];
}

// Pixels with luma Y[0 .. n - 1] sharing one chroma pair.
inline void YuvRun(const TYuvTables& t, const uint8_t* y, int32_t n, uint8_t u, uint8_t v,
                   TRGB* d) {
  const TChroma c = ChromaTerms(t, u, v);
  for (int32_t k = 0; k < n; ++k) YuvPixel(t, y[k], c, d[k]);
}

// The converters fill a bitmap that the caller has already allocated and do not resize it. Their
// rows are written as TRGB, so any other pixel format has to be turned away here, before the first
// write.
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
  // The division drops an incomplete last group: a width of 7 with groups of 4 converts 4 pixels
  // and leaves the last 3 of each row untouched. The size check below counts the same whole
  // groups, so the source pointer, which runs on from row to row, stays inside the data.
  const int64_t groups = w / group;
  if (groups * bytes * h > size) return false;
  const TYuvTables& t = YuvTables();
  const uint8_t* s = data;
  for (int32_t i = 0; i < h; ++i) {
    auto* row = static_cast<TRGB*>(bmp->GetScanline(TargetRow(i, h, topDown)));
    for (int64_t g = 0; g < groups; ++g, s += bytes) emit(t, s, row + g * group);
  }
  return true;
}

// A pixel pair of a packed 4:2:2 group: luma at offsets y0 and y0 + 2, chroma at u and v.
template <int Y0, int U, int V>
void Pair422(const TYuvTables& t, const uint8_t* s, TRGB* d) {
  const TChroma c = ChromaTerms(t, s[U], s[V]);
  // The second luma is two bytes after the first in every byte order used with this template,
  // which is why one luma offset is enough.
  YuvPixel(t, s[Y0], c, d[0]);
  YuvPixel(t, s[Y0 + 2], c, d[1]);
}

// Planes of a frame whose chroma samples each serve Sub x Sub pixels: luma
// rows YStride apart; chroma rows CStride apart, holding Cw samples Step
// bytes apart (2 for interleaved U, V pairs), Ch rows of them. Pixels past
// the chroma samples take the last row's or column's.
struct TPlanes {
  const uint8_t* y;
  int64_t yStride;
  const uint8_t* u;
  const uint8_t* v;
  int64_t cStride, step, cw, ch;
  int32_t sub;
};

// Does no checking of its own: the caller must have verified the target bitmap and must supply
// planes that cover it. With sub = 2, a frame 5 rows high has 3 chroma rows, and image rows 0 to 4
// use chroma rows 0, 0, 1, 1, 2.
void PlanarFrame(const TPlanes& p, TKQBitmap* bmp, bool topDown) {
  const TYuvTables& t = YuvTables();
  const int32_t w = bmp->Width(), h = bmp->Height();
  for (int32_t i = 0; i < h; ++i) {
    auto* row = static_cast<TRGB*>(bmp->GetScanline(TargetRow(i, h, topDown)));
    const uint8_t* y = p.y + p.yStride * i;
    const int64_t c = p.cStride * std::min<int64_t>(i / p.sub, p.ch - 1);
    for (int32_t x = 0; x < w; x += p.sub) {
      const int64_t k = c + p.step * std::min<int64_t>(x / p.sub, p.cw - 1);
      // The run is cut at the right edge, so an odd width does not write past the row. With a
      // width of 5 and sub = 2 the runs are 2, 2 and 1 pixels long.
      YuvRun(t, y + x, std::min(p.sub, w - x), p.u[k], p.v[k], row + x);
    }
  }
}

// Planar layouts of packed bitmaps: a Y plane of width x height, then two
// chroma planes of cw x ch samples, each serving sub x sub pixels and
// covering the frame's odd last row and column (as video writers lay them
// out); vFirst says V comes first. The layout follows from the frame's
// size alone: a buffer larger than the frame holds the same planes at the
// same places.
bool Planar(const uint8_t* data, int64_t size, TKQBitmap* bmp, bool topDown, int32_t sub,
            bool vFirst) {
  if (!data || !FrameTarget(bmp)) return false;
  const int32_t w = bmp->Width(), h = bmp->Height();
  const int64_t ySize = static_cast<int64_t>(w) * h;
  // Chroma sizes are rounded up. A 5 x 3 frame with sub = 2 has chroma planes of 3 x 2 samples and
  // needs 15 + 2 * 6 = 27 bytes.
  const int64_t cw = (int64_t(w) + sub - 1) / sub, ch = (int64_t(h) + sub - 1) / sub;
  if (ySize + 2 * cw * ch > size) return false;
  const uint8_t* p1 = data + ySize;
  const uint8_t* p2 = p1 + cw * ch;
  PlanarFrame({data, w, vFirst ? p2 : p1, vFirst ? p1 : p2, cw, 1, cw, ch, sub}, bmp, topDown);
  return true;
}

// Must list the same codes as ConvertYUV handles. That function's default branch converts as I420,
// so a code added here without its own case there would be read as planar I420 data.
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

// h is the header's signed height. Most codes take a positive height as top-down, the reverse of
// the RGB layouts; cyuv and Y41P follow the RGB rule and are top-down only when the height is
// negative.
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
  // Other pixel formats are converted in a private copy, so the caller's bitmap keeps its format.
  // The copy is checked to be kq24RGB before the call, so the recursion goes one level deep at
  // most.
  if (pf != kq1g && pf != kq8p && pf != kq8g && pf != kq24RGB) {
    TKQBitmap copy;
    copy.SetLocation(kqMemory);
    copy.Assign(Bitmap);
    copy.SetPixelFormat(kq24RGB);
    if (copy.IsEmpty() || copy.PixelFormat() != kq24RGB) return {};
    return _CopyBitmaptoDIBEx(&copy, x1, y1, x2, y2, DpiX, DpiY);
  }
  // x2 and y2 are exclusive, and 0 stands for the bitmap's own edge. This has to be settled before
  // the limits below are applied, or a 0 would make the rectangle empty.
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
  // Four bytes per palette entry: two entries for kq1g, 256 for the 8-bit formats, none for 24
  // bits. The size adds four zero bytes behind the pixels, so a 10 x 2 rectangle of 24 bits takes
  // 40 + 0 + 2 * 32 + 4 = 108 bytes.
  const int64_t palette = pf == kq1g ? 8 : (pf == kq24RGB ? 0 : 1024);
  const int64_t size = 40 + palette + rowLen * h + 4;
  if (size > std::numeric_limits<int32_t>::max()) return {};
  std::vector<uint8_t> out;
  try {
    // The zero fill is relied on later: header fields that are not written, the fourth byte of
    // palette entries, unused palette entries, row padding and rows that cannot be read all keep
    // this value.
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
    // Entry 0 stays black and entry 1 becomes white, in keeping with the rule that a set bit is
    // white.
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
  // Rows go out bottom first, as the positive height in the header demands. The output pointer
  // advances in the loop header, so a row skipped for want of a scanline stays zero and the rows
  // after it keep their places.
  for (int32_t y = y2 - 1; y >= y1; --y, dst += rowLen) {
    const auto* src = static_cast<const uint8_t*>(Bitmap->GetScanline(y));
    if (!src) continue;
    // A 1-bit rectangle may start in the middle of a byte, so it is copied by bit position; the
    // other formats start on whole bytes.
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
  // Returns 0 when the DIB is refused or the bitmap cannot be allocated, otherwise the header's
  // bit depth. A depth does not prove that pixels were decoded: unsupported layouts, and small
  // bitmaps whose rows are missing, return it with the bitmap merely allocated.
  if (!DIB || !Bitmap || DIBSize < 40 || (Pixels && PixelsSize < 0)) return 0;
  const auto* p = static_cast<const uint8_t*>(DIB);
  const uint32_t hdr = KQGetLE32(p);
  if (hdr < 40 || hdr > DIBSize) return 0;
  const int32_t W = static_cast<int32_t>(KQGetLE32(p + 4));
  const int32_t H = static_cast<int32_t>(KQGetLE32(p + 8));
  const uint16_t B = KQGetLE16(p + 14);
  const uint32_t comp = KQGetLE32(p + 16);
  const uint32_t clrUsed = KQGetLE32(p + 32);
  // The smallest 32-bit height is refused because its negation does not fit in an int32_t, and
  // absH is formed by negating.
  if (W <= 0 || H == 0 || H == std::numeric_limits<int32_t>::min() || B == 0 || B > 32) return 0;
  const int32_t absH = H < 0 ? -H : H;
  if (W > kMaxDimension || absH > kMaxDimension || int64_t(W) * absH > kMaxPixels) return 0;
  const bool topDown = H < 0;

  // Colour table of the palette depths, checked against the block.
  int64_t colours = 0;
  if (B <= 8 && comp <= 3) {
    // A count of 0 means a full table for depths 1, 4 and 8. The count may not exceed what the
    // depth can address: at 4 bits a count of 20 is refused because only 16 indices exist.
    colours = clrUsed ? clrUsed : (B == 1 ? 2 : (B == 4 ? 16 : 256));
    if (colours > (int64_t(1) << B)) return 0;
    if (hdr + 4 * colours > DIBSize) return 0;
  }
  const int64_t srcRow = SrcRowLen(W, B);
  // Where the pixels are and how many bytes they have.
  auto pixelsAt = [&](int64_t offset, const uint8_t*& px, int64_t& avail) {
    // Separately supplied pixels take precedence, and the offset into the DIB is then ignored.
    // Callers must check px and avail afterwards, since an offset past the block yields nullptr
    // and 0.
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
  // Size of the decoded bitmap without row padding: one bit a pixel at depth 1, otherwise three
  // bytes. An undecodable 5000 x 5000 frame at 24 bits would take 75000000 bytes, above the 64 MiB
  // floor, so at least 73242 bytes must have come with it.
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
    // At this point any colour masks between header and pixels are not yet counted. The 16 and
    // 32-bit cases below therefore move the start where needed and check the row length again.
    if (B == 16 || B == 24 || B == 32) offset = hdr;
    pixelsAt(offset, px, avail);
    rowsFit = px && srcRow * absH <= avail;
  }
  // Small bitmaps pass even when their rows are missing; they are allocated and returned without
  // pixels. Only above the floor is missing data a reason to refuse.
  if (decodable && !yuv && !rowsFit && outBytes > kPlausibleFloor) return 0;

  if (!Bitmap->Allocate(W, absH, B == 1 ? kq1g : kq24RGB)) return 0;
  const int32_t h = absH;
  auto row24 = [&](int32_t i) { return static_cast<TRGB*>(Bitmap->GetScanline(TargetRow(i, h, topDown))); };

  if (yuv) {
    // Frames are converted only from separately supplied pixels. H is passed with its sign because
    // ConvertYUV derives the row order from it.
    if (Pixels) ConvertYUV(comp, static_cast<const uint8_t*>(Pixels), PixelsSize, Bitmap, H);
    return B;
  }
  if (comp > 3 || comp == 1 || comp == 2) return B;  // run-length and unknown codes

  const uint8_t* pal = p + hdr;
  auto palColour = [&](uint32_t idx) {
    // A colour table may be shorter than the depth allows, so pixel data can hold indices beyond
    // it. Those become black instead of reading past the table.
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
        // At 4 bits the high half of a byte is the left pixel: the byte 0x3A gives index 3 for the
        // even x and index 10 for the odd one.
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
        // The pixel start may have moved past the masks, so the earlier rowsFit no longer applies
        // and the rows are measured again.
        if (!px || srcRow * h > avail) break;
      } else if (!rowsFit) {
        break;
      }
      const int32_t rw = KQBitMaskWidth(rm), gw = KQBitMaskWidth(gm), bw = KQBitMaskWidth(bm);
      // The shifts assume that red lies above green and green above blue, without gaps. Widths 5,
      // 6, 5 give shifts of 8 and 3 down and 3 up, so the pixel 0xF800 has red 0xF800 >> 8 = 248.
      // A blue mask wider than 8 bits makes bs negative and is rejected below.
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
      // With a short header three 4-byte masks stand between header and pixels, hence the 12. The
      // masks are skipped, not read: the bytes are taken in the order blue, green, red, and the
      // fourth is dropped.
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

// Decodes into a temporary memory bitmap first, so all header checks stay in KQPackedDIBToBitmap.
// The depth is returned even when Dest cannot be allocated, so a nonzero result alone does not
// show that Dest was filled. Depth 1 stays 1 bit; every other depth arrives as 24 bits.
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
  // The two bitmap classes may pad their rows differently, so only the bytes both rows have are
  // copied.
  const int64_t n = std::min<int64_t>(tmp.RowLen(), Dest->RowLen());
  for (int32_t y = 0; y < tmp.Height(); ++y)
    std::memcpy(Dest->GetScanline(y), tmp.GetScanline(y), static_cast<size_t>(n));
  return b;
}

// ---------------------------------------------------------------- YUV converters

void KQYUVToRGB(int32_t Y, int32_t U, int32_t V, TRGB& Pixel) {
  // The samples index tables of 256 entries, so values outside 0..255 must be limited before the
  // lookup.
  auto sample = [](int32_t s) { return static_cast<uint8_t>(std::clamp(s, 0, 255)); };
  const TYuvTables& t = YuvTables();
  YuvPixel(t, sample(Y), ChromaTerms(t, sample(U), sample(V)), Pixel);
}

bool KQIYU1ToBitmap(const uint8_t* Data, int64_t DataSize, TKQBitmap* Bitmap, bool TopDown) {
  // U Y0 Y1 V Y2 Y3
  return Packed(Data, DataSize, Bitmap, TopDown, 4, 6,
                [](const TYuvTables& t, const uint8_t* s, TRGB* d) {
                  // The lumas are not adjacent in the group, so they are gathered into a small
                  // array that YuvRun can walk.
                  const uint8_t ys[4] = {s[1], s[2], s[4], s[5]};
                  YuvRun(t, ys, 4, s[0], s[3], d);
                });
}

bool KQIYU2ToBitmap(const uint8_t* Data, int64_t DataSize, TKQBitmap* Bitmap, bool TopDown) {
  // A group is a single pixel in the order U, Y, V, so no chroma is shared and no width leaves a
  // remainder.
  return Packed(
      Data, DataSize, Bitmap, TopDown, 1, 3,
      [](const TYuvTables& t, const uint8_t* s, TRGB* d) { YuvRun(t, s + 1, 1, s[0], s[2], d); });
}

bool KQUYVYToBitmap(const uint8_t* Data, int64_t DataSize, TKQBitmap* Bitmap, bool TopDown) {
  // Byte order U Y0 V Y1: lumas at offsets 1 and 3, U at 0, V at 2. The two functions below differ
  // from this one only in these offsets.
  return Packed(Data, DataSize, Bitmap, TopDown, 2, 4, Pair422<1, 0, 2>);
}

bool KQYUY2ToBitmap(const uint8_t* Data, int64_t DataSize, TKQBitmap* Bitmap, bool TopDown) {
  return Packed(Data, DataSize, Bitmap, TopDown, 2, 4, Pair422<0, 1, 3>);
}

bool KQYVYUToBitmap(const uint8_t* Data, int64_t DataSize, TKQBitmap* Bitmap, bool TopDown) {
  return Packed(Data, DataSize, Bitmap, TopDown, 2, 4, Pair422<0, 3, 1>);
}

bool KQY41PToBitmap(const uint8_t* Data, int64_t DataSize, TKQBitmap* Bitmap, bool TopDown) {
  // U0 Y0 V0 Y1 U4 Y2 V4 Y3 Y4 Y5 Y6 Y7
  return Packed(Data, DataSize, Bitmap, TopDown, 8, 12,
                [](const TYuvTables& t, const uint8_t* s, TRGB* d) {
                  const uint8_t ys[4] = {s[1], s[3], s[5], s[7]};
                  YuvRun(t, ys, 4, s[0], s[2], d);
                  // The right half of the group takes its chroma from bytes 4 and 6, which lie
                  // among the lumas of the left half, while its own four lumas are adjacent from
                  // byte 8 on.
                  YuvRun(t, s + 8, 4, s[4], s[6], d + 4);
                });
}

bool KQY211ToBitmap(const uint8_t* Data, int64_t DataSize, TKQBitmap* Bitmap, bool TopDown) {
  return Packed(Data, DataSize, Bitmap, TopDown, 4, 4,
                [](const TYuvTables& t, const uint8_t* s, TRGB* d) {
                  // The group holds two lumas for four pixels, so each luma serves two neighbours
                  // and all four share one chroma pair.
                  const uint8_t ys[4] = {s[0], s[0], s[2], s[2]};
                  YuvRun(t, ys, 4, s[1], s[3], d);
                });
}

bool KQCLJRToBitmap(const uint8_t* Data, int64_t DataSize, TKQBitmap* Bitmap, bool TopDown) {
  return Packed(Data, DataSize, Bitmap, TopDown, 4, 4,
                [](const TYuvTables& t, const uint8_t* s, TRGB* d) {
                  const uint32_t w = KQGetLE32(s);
                  uint8_t ys[4];
                  // The 32-bit word holds V in bits 0 to 5, U in bits 6 to 11, and four 5-bit
                  // lumas starting at bits 12, 17, 22 and 27, the leftmost pixel lowest.
                  for (int k = 0; k < 4; ++k) ys[k] = (w >> (12 + 5 * k)) & 0x1F;
                  YuvRun(t, ys, 4, (w >> 6) & 0x3F, w & 0x3F, d);
                });
}

// Each chroma sample serves 4 x 4 pixels. A 16 x 16 frame takes 256 + 2 * 16 = 288 bytes, or 9
// bits a pixel.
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
  // Both the luma rows and the interleaved chroma rows are padded to four bytes here. A 6 x 4
  // frame has luma rows of 8 bytes and two chroma rows of 8 bytes, 48 bytes in all.
  const int64_t yRow = (static_cast<int64_t>(w) + 3) / 4 * 4;
  const int64_t cw = (int64_t(w) + 1) / 2, ch = (int64_t(h) + 1) / 2;
  if (yRow * h + SrcRowLen(cw, 16) * ch > DataSize) return false;
  const uint8_t* uv = Data + yRow * h;
  PlanarFrame({Data, yRow, uv, uv + 1, SrcRowLen(cw, 16), 2, cw, ch, 2}, Bitmap, TopDown);
  return true;
}

// There is no data size to check against, so the caller must guarantee that every row, Stride
// bytes apart, is readable. Each row needs whole 4-byte groups even at an odd width: 5 pixels read
// 12 bytes.
bool KQYUY2FrameToBitmap(const uint8_t* Data, int64_t Stride, TKQBitmap* Bitmap, bool TopDown) {
  if (!Data || !FrameTarget(Bitmap)) return false;
  const TYuvTables& t = YuvTables();
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  for (int32_t i = 0; i < h; ++i) {
    auto* row = static_cast<TRGB*>(Bitmap->GetScanline(TargetRow(i, h, TopDown)));
    const uint8_t* s = Data + Stride * i;
    int32_t x = 0;
    for (; x + 1 < w; x += 2, s += 4) Pair422<0, 1, 3>(t, s, row + x);
    // The last pixel of an odd width still uses the U and V of a full group, and only its first
    // luma; writing the pair would run past the row.
    if (x < w) YuvRun(t, s, 1, s[1], s[3], row + x);
  }
  return true;
}

// Only the pointers and the target are checked. The planes must hold Height luma rows and half as
// many chroma rows, rounded up, at the given strides.
bool KQI420FrameToBitmap(const uint8_t* Y, int64_t YStride, const uint8_t* U, const uint8_t* V,
                         int64_t CStride, TKQBitmap* Bitmap, bool TopDown) {
  if (!Y || !U || !V || !FrameTarget(Bitmap)) return false;
  const int64_t cw = (int64_t(Bitmap->Width()) + 1) / 2, ch = (int64_t(Bitmap->Height()) + 1) / 2;
  PlanarFrame({Y, YStride, U, V, CStride, 1, cw, ch, 2}, Bitmap, TopDown);
  return true;
}

bool KQNV12FrameToBitmap(const uint8_t* Y, int64_t YStride, const uint8_t* UV, int64_t CStride,
                         TKQBitmap* Bitmap, bool TopDown) {
  if (!Y || !UV || !FrameTarget(Bitmap)) return false;
  const int64_t cw = (int64_t(Bitmap->Width()) + 1) / 2, ch = (int64_t(Bitmap->Height()) + 1) / 2;
  // U and V share one plane: the V pointer starts one byte later and both advance by two.
  PlanarFrame({Y, YStride, UV, UV + 1, CStride, 2, cw, ch, 2}, Bitmap, TopDown);
  return true;
}

// ---------------------------------------------------------------- gamma and framework bitmaps

void KQGammaCorrectDIB(uint8_t* DIB, int64_t DIBSize, double Gamma) {
  // Works in place and leaves the block untouched unless it is an uncompressed 24-bit DIB whose
  // rows fit within DIBSize.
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
    // All three channels go through the same table, so their byte order does not matter; a Gamma
    // above 1 brightens, for example 64 becomes 128 at Gamma 2. The loop stops at the last pixel
    // byte and leaves the row padding alone.
    for (int64_t k = 0; k < int64_t(w) * 3; ++k) r[k] = table[r[k]];
  }
}

void KQCopyTBitmap(TBitmap* Source, TBitmap* Dest) {
  if (!Source || !Dest || Source == Dest) return;
  if (Source->Width() == 0 || Source->Height() == 0) {
    // An empty source leaves Dest as a single pixel in the source's format, not as an empty
    // bitmap.
    Dest->SetSize(1, 1);
    Dest->SetPixelFormat(Source->PixelFormat());
    return;
  }
  if (Dest->Width() != Source->Width() || Dest->Height() != Source->Height() ||
      Dest->PixelFormat() != Source->PixelFormat()) {
    // Dest is shrunk to one pixel before the format changes, so the change has next to nothing to
    // work on; the full size is set only once the format is right.
    Dest->SetSize(1, 1);
    Dest->SetPixelFormat(Source->PixelFormat());
    Dest->SetSize(Source->Width(), Source->Height());
  }
  const int64_t n = std::min(Source->BytesPerLine(), Dest->BytesPerLine());
  for (int32_t y = 0; y < Source->Height(); ++y)
    std::memcpy(Dest->ScanLine(y), Source->ScanLine(y), static_cast<size_t>(n));
}

// The caller owns the result. For a null Source the copy returns at once, so the result is a newly
// made TBitmap and not nullptr.
std::unique_ptr<TBitmap> KQCloneTBitmap(TBitmap* Source) {
  auto b = std::make_unique<TBitmap>();
  KQCopyTBitmap(Source, b.get());
  return b;
}
