// Mirroring and the border searches of the automatic crops.

#include "convert/flip_crop.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/numeric.h"
#include "convert/geometry_rows.h"
#include "convert/pixel_convert.h"
#include "core/bitmap_beside.h"
#include "core/bit_helpers.h"
#include "core/color_helpers.h"

namespace {

// Pixels of one row as TRGB, read as TKQBitmap::Pixels reads them: floats
// wrap where the shared row reader clamps them.
void ReadRowRGB(TKQBitmap* b, const uint8_t* row, int32_t w, TRGB* out) {
  if (b->PixelFormat() != kq32f) {
    KQRowToRGB(row, b->PixelFormat(), b->PaletteBuffer(), b->PaletteLength(), w, out);
    return;
  }
  for (int32_t x = 0; x < w; ++x) {
    float v;
    std::memcpy(&v, row + static_cast<int64_t>(x) * 4, 4);
    const auto g = static_cast<uint8_t>(Trunc(v * 255.0));
    out[x] = TRGB{g, g, g};
  }
}

// The whole image decoded into TRGB rows (the scans read most pixels
// several times).
std::vector<TRGB> DecodeRGB(TKQBitmap* b) {
  const int32_t w = b->Width(), h = b->Height();
  std::vector<TRGB> px(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int32_t y = 0; y < h; ++y) {
    const auto* row = static_cast<const uint8_t*>(b->GetScanline(y));
    if (row) ReadRowRGB(b, row, w, px.data() + static_cast<size_t>(y) * w);
  }
  return px;
}

// Mirrors the rows of Source into Target (same size and format); false for
// a format it cannot mirror. Rows are asked for as they are written and
// given back at once, so a file-held picture is never held whole; a row
// that cannot be had raises the out-of-memory exception.
bool MirrorInto(TKQBitmap* Source, TKQBitmap* Target, TFlipDir Dir) {
  const int32_t w = Source->Width(), h = Source->Height();
  const TKQPixelFormat pf = Source->PixelFormat();
  const int32_t n = KQGeomPixelBytes(pf);
  if (Dir == fdHorizontal && pf != kq1g && n == 0) return false;
  TKQRowTable src(Source, TKQRowUse::kSweep), dst(Target, TKQRowUse::kSweep);
  // A picture in memory gives every row up front: a row it has not is not
  // read as if it were there (a sweep's file-held rows raise as they come).
  if (!src.Complete() || !dst.Complete()) KQRaiseOutOfMemory();
  const auto rowLen = static_cast<size_t>(std::min(Source->RowLen(), Target->RowLen()));
  const int32_t nb = (w + 7) / 8;
  const int32_t shift = (w % 8) ? 8 - (w % 8) : 0;
  std::vector<uint8_t> tmp(pf == kq1g ? static_cast<size_t>(nb) + 1 : 0, 0);
  for (int32_t y = 0; y < h; ++y) {
    const int32_t sy = Dir == fdVertical ? h - 1 - y : y;
    const uint8_t* s = src[sy];
    uint8_t* d = dst[y];
    if (Dir == fdVertical) {
      std::memcpy(d, s, rowLen);
    } else if (pf == kq1g) {
      for (int32_t i = 0; i < nb; ++i) {
        uint8_t v = s[nb - 1 - i];
        KQReverseBits8(v);
        tmp[static_cast<size_t>(i)] = v;
      }
      if (shift == 0) {
        std::memcpy(d, tmp.data(), static_cast<size_t>(nb));
      } else {
        // The padding bits came first: shift them out toward the row's end.
        for (int32_t i = 0; i < nb; ++i)
          d[i] = static_cast<uint8_t>((tmp[static_cast<size_t>(i)] << shift) |
                                      (tmp[static_cast<size_t>(i) + 1] >> (8 - shift)));
      }
    } else {
      for (int32_t x = 0; x < w; ++x)
        KQGeomCopyPixel(d + static_cast<int64_t>(x) * n, s + static_cast<int64_t>(w - 1 - x) * n,
                        n);
    }
    src.ReleaseRow(sy);
    dst.ReleaseRow(y);
  }
  return true;
}

void FlipPixels(TKQBitmap* Bitmap, TFlipDir Dir) {
  TKQBitmap tmp;
  if (!KQAllocateBeside(tmp, *Bitmap, Bitmap->Width(), Bitmap->Height(), Bitmap->PixelFormat()))
    return;
  // A row that cannot be reached raises, and leaves the image as it was.
  if (!MirrorInto(Bitmap, &tmp, Dir)) return;
  const bool full = Bitmap->Full();
  Bitmap->CopyPaletteTo(&tmp);
  Bitmap->TakeImage(&tmp);
  Bitmap->SetFull(full);  // mirroring keeps every value
}

}  // namespace

void KQFlipBitmap(TKQBitmap* Bitmap, TFlipDir Dir) {
  if (!Bitmap || Bitmap->IsEmpty() || Bitmap->PixelFormat() == kqnull) return;
  if (Dir != fdHorizontal && Dir != fdVertical) return;
  FlipPixels(Bitmap, Dir);
  if (TKQBitmap* a = Bitmap->AlphaChannelOpt(); a && !a->IsEmpty()) FlipPixels(a, Dir);
}

bool KQColorsNear(int32_t Tolerance, TRGB A, TRGB B) {
  return std::abs(A.r - B.r) <= Tolerance && std::abs(A.g - B.g) <= Tolerance &&
         std::abs(A.b - B.b) <= Tolerance;
}

TRect KQAutoCropRect(TKQBitmap* Bitmap, int32_t Tolerance, TRGB Background) {
  if (!Bitmap || Bitmap->IsEmpty()) return TRect{0, 0, 0, -1};
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  const std::vector<TRGB> px = DecodeRGB(Bitmap);
  auto content = [&](int32_t x, int32_t y) {
    return !KQColorsNear(Tolerance, Background, px[static_cast<size_t>(y) * W + x]);
  };
  // First content column of a row, or -1.
  auto firstIn = [&](int32_t y) {
    for (int32_t x = 0; x < W; ++x)
      if (content(x, y)) return x;
    return -1;
  };
  int32_t x1 = 0, y1 = 0;
  for (int32_t y = 0; y < H; ++y) {
    const int32_t f = firstIn(y);
    if (f >= 0) {
      y1 = y;
      x1 = f;
      break;
    }
  }
  for (int32_t y = y1; y < H; ++y) {
    const int32_t f = firstIn(y);
    if (f >= 0 && f < x1) x1 = f;
  }
  int32_t x2 = x1;
  for (int32_t y = y1; y < H; ++y)
    for (int32_t x = W - 1; x > x2; --x)
      if (content(x, y)) {
        x2 = x;
        break;
      }
  int32_t y2 = H - 1;
  for (int32_t y = H - 1; y >= 0; --y)
    if (firstIn(y) >= 0) {
      y2 = y;
      break;
    }
  return TRect{x1, y1, x2, y2};
}

bool KQAutoCrop2Rect(TKQBitmap* Bitmap, TRect& Rect, double BorderRate) {
  if (!Bitmap || Bitmap->IsEmpty() || !(BorderRate > 0)) return false;
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  std::vector<double> rowSum(static_cast<size_t>(H), 0), colSum(static_cast<size_t>(W), 0);
  std::vector<TRGB> row(static_cast<size_t>(W));
  for (int32_t y = 0; y < H; ++y) {
    const auto* r = static_cast<const uint8_t*>(Bitmap->GetScanline(y));
    if (!r) return false;
    ReadRowRGB(Bitmap, r, W, row.data());
    for (int32_t x = 0; x < W; ++x) {
      const TRGB c = row[static_cast<size_t>(x)];
      const int32_t g = (c.r + c.g + c.b) / 3;
      rowSum[static_cast<size_t>(y)] += g;
      colSum[static_cast<size_t>(x)] += g;
    }
  }
  double meanRow = 0, meanCol = 0;
  for (double v : rowSum) meanRow += v;
  for (double v : colSum) meanCol += v;
  meanRow /= H;
  meanCol /= W;
  auto nearCol = [&](int32_t x) {
    return std::fabs(colSum[static_cast<size_t>(x)] - meanCol) < meanCol / BorderRate;
  };
  auto nearRow = [&](int32_t y) {
    return std::fabs(rowSum[static_cast<size_t>(y)] - meanRow) < meanRow / BorderRate;
  };
  int32_t left = W - 1, right = 0, top = H - 1, bottom = 0;
  for (int32_t x = 0; x <= W - 2; ++x)
    if (nearCol(x) && nearCol(x + 1)) {
      left = x;
      break;
    }
  for (int32_t x = W - 1; x >= 1; --x)
    if (nearCol(x) && nearCol(x - 1)) {
      right = x;
      break;
    }
  for (int32_t y = 0; y <= H - 2; ++y)
    if (nearRow(y) && nearRow(y + 1)) {
      top = y;
      break;
    }
  for (int32_t y = H - 1; y >= 1; --y)
    if (nearRow(y) && nearRow(y - 1)) {
      bottom = y;
      break;
    }
  Rect = TRect{left, top, right, bottom};
  return true;
}

void KQTransparentBorderRect(TKQBitmap* Bitmap, TRect& Rect) {
  Rect = TRect{0, 0, -1, -1};
  if (!Bitmap || Bitmap->IsEmpty()) return;
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  Rect = TRect{0, 0, W - 1, H - 1};
  TKQBitmap* a = Bitmap->AlphaChannelOpt();
  if (!a || a->IsEmpty() || a->Width() != W || a->Height() != H) return;
  // Per row and per column: is any alpha above 0.
  std::vector<uint8_t> rowAny(static_cast<size_t>(H), 0), colAny(static_cast<size_t>(W), 0);
  for (int32_t y = 0; y < H; ++y) {
    const auto* r = static_cast<const uint8_t*>(a->GetScanline(y));
    if (!r) return;
    for (int32_t x = 0; x < W; ++x)
      if (r[x]) {
        rowAny[static_cast<size_t>(y)] = 1;
        colAny[static_cast<size_t>(x)] = 1;
      }
  }
  int32_t left = 0, right = W - 1, top = 0, bottom = H - 1;
  while (left < W && !colAny[static_cast<size_t>(left)]) ++left;
  while (right >= 0 && !colAny[static_cast<size_t>(right)]) --right;
  while (top < H && !rowAny[static_cast<size_t>(top)]) ++top;
  while (bottom >= 0 && !rowAny[static_cast<size_t>(bottom)]) --bottom;
  Rect = TRect{left, top, right, bottom};
}
