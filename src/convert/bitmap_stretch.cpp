// TKQBitmap's scaled copy with transparency and merge with alpha, declared
// in core/bitmap.h: both resample on the way, so they live beside the
// resampler.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "base/numeric.h"
#include "convert/resample.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/render_ops.h"

// ---------------------------------------------------------------- StretchRectTo

void TKQBitmap::StretchRectTo(TKQBitmap* Dest, int32_t xDst, int32_t yDst, int32_t dxDst,
                              int32_t dyDst, int32_t xSrc, int32_t ySrc, int32_t dxSrc,
                              int32_t dySrc, TResampleFilter Filter, int32_t Transparency,
                              double Opacity) {
  // The bitmap must already hold 24-bit pixels, since rows are written as TRGB, and it can't copy
  // onto itself.
  if (!Dest || Dest == this || Dest->PixelFormat() != kq24RGB) return;
  if (dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0) return;
  const int32_t SW = Width(), SH = Height();
  if (SW <= 0 || SH <= 0) return;
  const TKQPixelFormat pf = PixelFormat();

  // A filtered size change runs in two stages: the source rectangle is resampled into a temporary
  // of exactly the target size, which is then copied by a second call to this method. That call
  // passes rfNone and equal sizes, so it skips this branch and can't recurse again.
  if (Filter != rfNone && (dxSrc != dxDst || dySrc != dyDst)) {
    auto second = std::make_unique<TKQBitmap>();
    // The direct bilevel-to-gray route serves only 1-bit sources without an alpha channel that
    // aren't being widened. Everything else is cropped into a copy first, so that the resampler
    // sees only the wanted rectangle.
    if (dxSrc < dxDst || pf != kq1g || HasAlphaChannel()) {
      TKQBitmap copy(this, xSrc, ySrc, xSrc + dxSrc - 1, ySrc + dySrc - 1);
      if (copy.IsEmpty()) return;
      if (TKQBitmap* ca = copy.AlphaChannelOpt()) ca->SetFull(AlphaChannelOpt()->Full());
      if (pf == kq1g) {
        const bool project = Filter == rfProjectBW || Filter == rfProjectWB;
        // The two projection filters keep the result at 1 bit; other filters blend neighbouring
        // dots and need the 24-bit target.
        if (!second->Allocate(dxDst, dyDst, project ? kq1g : kq24RGB)) return;
        KQResampleBilevel(&copy, second.get(), Filter);
      } else {
        if (!second->Allocate(dxDst, dyDst, kq24RGB)) return;
        KQResampleFiltered(&copy, second.get(), nullptr, nullptr, nullptr, Filter);
      }
      if (copy.HasAlphaChannel()) {
        TKQBitmap* sa = second->AlphaChannel();
        KQResampleGray8(copy.AlphaChannelOpt(), sa, Filter);
        // The Full flag has to travel with the resampled plane, because the second call ignores an
        // alpha plane that is marked Full.
        sa->SetFull(copy.AlphaChannelOpt()->Full());
      }
    } else {
      if (!second->Allocate(dxDst, dyDst, kq24RGB)) return;
      KQStretchBilevelToGray(this, xSrc, ySrc, xSrc + dxSrc - 1, ySrc + dySrc - 1, second.get());
    }
    // Transparency and Opacity are applied only in this final copy; the resampling above doesn't
    // use them, so they aren't counted twice.
    second->StretchRectTo(Dest, xDst, yDst, dxDst, dyDst, 0, 0, dxDst, dyDst, rfNone, Transparency,
                          Opacity);
    return;
  }

  const int32_t W = Dest->Width(), H = Dest->Height();
  // Source steps per target pixel in fixed point, where 16384 stands for 1.0. Stretching 100
  // pixels to 200 gives 8192. They come from the unclipped sizes, so clipping at the target's
  // edges doesn't change the scale.
  const int64_t ys = Trunc(static_cast<double>(dySrc) / dyDst * 16384);
  const int64_t xs = Trunc(static_cast<double>(dxSrc) / dxDst * 16384);
  const int32_t x1 = std::max(xDst, 0);
  // The inclusive end is summed in 64 bits because position plus width may exceed the int32_t
  // range before it is limited to the last column.
  const int32_t x2 = static_cast<int32_t>(std::min<int64_t>(int64_t{xDst} + dxDst - 1, W - 1));
  const int32_t y1 = std::max(yDst, 0);
  const int32_t y2 = static_cast<int32_t>(std::min<int64_t>(int64_t{yDst} + dyDst - 1, H - 1));
  if (x1 > x2 || y1 > y2) return;
  const bool alphaInUse = HasAlphaChannel() && !AlphaChannelOpt()->Full();
  // Lookup tables are needed for scaling, for picking single bits and for reading the alpha plane.
  // An unscaled 24-bit copy without active alpha leaves them empty and moves whole rows instead.
  const bool tables = xs != 16384 || ys != 16384 || pf == kq1g || alphaInUse;
  const int32_t n = x2 - x1 + 1;

  // The source rectangle should lie inside the source; entries that do not
  // are limited to it rather than read past the rows.
  std::vector<int32_t> xt, yt;
  if (tables) {
    xt.resize(static_cast<size_t>(n));
    yt.resize(static_cast<size_t>(y2 - y1 + 1));
    // Entries are stored from the clipped edge but measured from the unclipped xDst, so the
    // picture doesn't shift when its left part is cut off. With xDst -2, xSrc 10 and step 8192,
    // target column 0 reads 10 + (2 * 8192 >> 14) = 11.
    for (int32_t x = x1; x <= x2; ++x)
      xt[static_cast<size_t>(x - x1)] = static_cast<int32_t>(
          std::clamp<int64_t>(xSrc + ((int64_t{x - xDst} * xs) >> 14), 0, SW - 1));
    for (int32_t y = y1; y <= y2; ++y)
      yt[static_cast<size_t>(y - y1)] = static_cast<int32_t>(
          std::clamp<int64_t>(ySrc + ((int64_t{y - yDst} * ys) >> 14), 0, SH - 1));
  }
  const auto srcRow = [&](int32_t y) {
    return tables ? yt[static_cast<size_t>(y - y1)]
                  : static_cast<int32_t>(std::clamp<int64_t>(int64_t{y} - yDst + ySrc, 0, SH - 1));
  };

  try {
    TKQBitmap* da = Dest->AlphaChannel();
    // A NaN opacity counts as zero, which keeps it out of the products converted to bytes below.
    const double op = std::isnan(Opacity) ? 0 : Opacity;
    bool belowFull = false;
    if (alphaInUse) {
      TKQBitmap* sa = AlphaChannelOpt();
      // Target alpha for each source alpha, worked out once. Transparency caps the value before
      // the opacity scales it: with 128 and 0.5, alpha 200 becomes 64 and alpha 100 becomes 50.
      // The result replaces the old target alpha instead of blending with it.
      uint8_t wt[256];
      for (int a = 0; a < 256; ++a)
        wt[a] = static_cast<uint8_t>(KQClampByte(TruncInt(op * std::min(Transparency, a))));
      for (int32_t y = y1; y <= y2; ++y) {
        const auto* s = static_cast<const uint8_t*>(sa->GetScanline(srcRow(y)));
        auto* d = static_cast<uint8_t*>(da->GetScanline(y));
        if (!s || !d) continue;
        for (int32_t i = 0; i < n; ++i) {
          d[x1 + i] = wt[s[xt[static_cast<size_t>(i)]]];
          belowFull |= d[x1 + i] != 255;
        }
      }
    } else {
      const auto v = static_cast<uint8_t>(KQClampByte(TruncInt(op * Transparency)));
      for (int32_t y = y1; y <= y2; ++y)
        if (auto* d = static_cast<uint8_t*>(da->GetScanline(y)))
          std::memset(d + x1, v, static_cast<size_t>(n));
      belowFull = v != 255;
    }
    // Full is only ever lowered here, on the plane and on its owner alike, so that later readers
    // don't skip the alpha. Writing nothing but 255 leaves both flags as they were.
    if (belowFull) {
      da->SetFull(false);
      Dest->SetFull(false);
    }

    if (pf == kq1g || pf == kq24RGB) {
      // Limiting the start to the last column keeps at least one pixel available, so sp[inside -
      // 1] below is valid. With a width of 10, a start of 7 and n of 5, three pixels are copied
      // and pixel 9 fills the other two.
      const int64_t sx0 = std::clamp<int64_t>(int64_t{x1} - xDst + xSrc, 0, SW - 1);
      const int32_t inside = static_cast<int32_t>(std::min<int64_t>(n, SW - sx0));
      for (int32_t y = y1; y <= y2; ++y) {
        const auto* s = static_cast<const uint8_t*>(GetScanline(srcRow(y)));
        auto* d = static_cast<TRGB*>(Dest->GetScanline(y));
        if (!s || !d) continue;
        d += x1;
        if (pf == kq1g) {
          for (int32_t i = 0; i < n; ++i) {
            const uint8_t v = KQGetBit(s, xt[static_cast<size_t>(i)]) ? 255 : 0;
            d[i] = TRGB{v, v, v};
          }
        } else if (tables) {
          const auto* sp = reinterpret_cast<const TRGB*>(s);
          for (int32_t i = 0; i < n; ++i) d[i] = sp[xt[static_cast<size_t>(i)]];
        } else {
          const auto* sp = reinterpret_cast<const TRGB*>(s) + sx0;
          std::memcpy(d, sp, static_cast<size_t>(inside) * sizeof(TRGB));
          for (int32_t i = inside; i < n; ++i) d[i] = sp[inside - 1];
        }
      }
    }
  } catch (...) {
    // What was written stays; the copy is best effort by design.
  }
}

// ---------------------------------------------------------------- MergeWithAlpha

void TKQBitmap::MergeWithAlpha(TKQBitmap* Bitmap, int32_t DstX, int32_t DstY, int32_t DstWidth,
                               int32_t DstHeight, int32_t Transparency,
                               TResampleFilter ResampleFilter, TKQRenderOperation Operation,
                               bool Resample, int32_t SrcX, int32_t SrcY, double Opacity) {
  if (!Bitmap || Bitmap == this || PixelFormat() != kq24RGB || fIsAlpha) return;
  TKQBitmap* dAlpha = AlphaChannel();
  if (!dAlpha) return;
  // A size of -1 stands for the source's own width or height.
  if (DstWidth == -1) DstWidth = Bitmap->Width();
  if (DstHeight == -1) DstHeight = Bitmap->Height();

  std::unique_ptr<TKQBitmap> resampled;
  TKQBitmap* src = Bitmap;
  // Without Resample, a differing size doesn't scale anything; it only limits how much of the
  // source is merged.
  if (Resample && (DstWidth != Bitmap->Width() || DstHeight != Bitmap->Height())) {
    if (DstWidth <= 0 || DstHeight <= 0) return;
    resampled = std::make_unique<TKQBitmap>();
    if (!resampled->Allocate(DstWidth, DstHeight, Bitmap->PixelFormat())) return;
    KQResampleBitmap(Bitmap, resampled.get(), ResampleFilter, nullptr, nullptr);
    src = resampled.get();
  }
  const TKQPixelFormat spf = src->PixelFormat();
  if (spf != kq24RGB && spf != kq32RGB) return;
  // Alpha comes from a separate plane for 24-bit sources and from the fourth byte of each pixel
  // for 32-bit ones.
  TKQBitmap* sAlpha = spf == kq24RGB ? src->AlphaChannel() : nullptr;
  if (spf == kq24RGB && !sAlpha) return;

  // The parts cut off at the left and top, and the end positions, must be taken before DstX and
  // DstY are raised to zero, or the original offset would be lost.
  const int64_t a = DstX < 0 ? -int64_t{DstX} : 0;
  const int64_t b = DstY < 0 ? -int64_t{DstY} : 0;
  const int64_t xe0 = std::min<int64_t>(Width(), int64_t{DstX} + DstWidth);
  const int64_t ye0 = std::min<int64_t>(Height(), int64_t{DstY} + DstHeight);
  DstX = std::max(DstX, 0);
  DstY = std::max(DstY, 0);
  // Source pixels outside the source are not read: the span stops where the
  // source ends.
  const int64_t sx0 = int64_t{SrcX} + a, sy0 = int64_t{SrcY} + b;
  // The span is narrowed from both sides by the source's extent. With DstX -5, SrcX 0 and a source
  // 20 wide, sx0 is 5 and columns 0 to 14 are merged. A negative sx0 of -3 moves the start three
  // columns right instead.
  int64_t xs = DstX, xe = xe0, ys = DstY, ye = ye0;
  xs = std::max<int64_t>(xs, DstX - sx0);
  ys = std::max<int64_t>(ys, DstY - sy0);
  xe = std::min<int64_t>(xe, DstX + (src->Width() - sx0));
  ye = std::min<int64_t>(ye, DstY + (src->Height() - sy0));
  if (xs >= xe || ys >= ye) return;

  const double op = std::isnan(Opacity) ? 0 : Opacity;
  bool belowFull = false;
  for (int64_t y = ys; y < ye; ++y) {
    const auto sy = static_cast<int32_t>(sy0 + (y - DstY));
    const auto* srow = static_cast<const uint8_t*>(src->GetRow(sy));
    const auto* sarow = sAlpha ? static_cast<const uint8_t*>(sAlpha->GetRow(sy))
                               : static_cast<const uint8_t*>(nullptr);
    auto* drow = static_cast<TRGB*>(GetRow(static_cast<int32_t>(y)));
    auto* darow = static_cast<uint8_t*>(dAlpha->GetRow(static_cast<int32_t>(y)));
    if (srow && drow && darow && (sarow || !sAlpha)) {
      for (int64_t x = xs; x < xe; ++x) {
        const int64_t sx = sx0 + (x - DstX);
        TRGB s;
        int32_t sa;
        if (spf == kq24RGB) {
          s = reinterpret_cast<const TRGB*>(srow)[sx];
          sa = sarow[sx];
        } else {
          const uint8_t* p = srow + sx * 4;
          s = TRGB{p[0], p[1], p[2]};
          sa = p[3];
        }
        TRGB& d = drow[x];
        // The operation works on a copy of the target pixel, because the blend below still needs
        // the untouched colour in d.
        TRGB r = d;
        KQApplyRenderOperation(s, r, Operation, static_cast<int32_t>(y));
        const int32_t da = darow[x];
        // h is the source's weight, l the share of the old pixel still showing through, and m the
        // combined alpha. Dividing by m keeps colours from darkening over a translucent target.
        // With opacity 1, source alpha 128 under Transparency 255 and target alpha 255, h is
        // 0.502, l 0.498 and m 1, so r 200 over d 100 gives 150. Over target alpha 0, the colour
        // is simply r and the alpha 128.
        const double h = op * std::min(sa, Transparency) / 255.0;
        const double l = (1 - h) * da / 255.0;
        const double m = h + l;
        // Two fully transparent pixels give m = 0, which can't be divided by; the operation's
        // colour is stored with alpha 0.
        if (m != 0) {
          d.r = static_cast<uint8_t>(KQClampByte(RoundInt((h * r.r + l * d.r) / m)));
          d.g = static_cast<uint8_t>(KQClampByte(RoundInt((h * r.g + l * d.g) / m)));
          d.b = static_cast<uint8_t>(KQClampByte(RoundInt((h * r.b + l * d.b) / m)));
        } else {
          d = r;
        }
        darow[x] = static_cast<uint8_t>(KQClampByte(RoundInt(m * 255)));
        belowFull |= darow[x] != 255;
      }
    }
    // Rows are handed back on each pass, including passes where a missing row made the loop skip
    // the pixels.
    if (sAlpha) sAlpha->FreeRow(sy);
    src->FreeRow(sy);
    FreeRow(static_cast<int32_t>(y));
    dAlpha->FreeRow(static_cast<int32_t>(y));
  }
  if (belowFull) {
    dAlpha->SetFull(false);
    fFull = false;
  }
}
