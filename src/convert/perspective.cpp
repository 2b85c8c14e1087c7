// Perspective drawing into a quadrilateral (the projective transform of the
// unit square), the turned card with its reflection, and polygonal copies.

#include "convert/perspective.h"

#include "base/intrinsics.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <type_traits>
#include <vector>

#include "base/numeric.h"
#include "convert/geometry_rows.h"
#include "convert/perspective_rows.h"
#include "core/geometry.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/region.h"
#include "platform/system.h"

namespace {

inline uint8_t Blend(uint8_t dst, uint8_t src, int32_t weight) {
  // dst + floor((src - dst) * weight / 256)
  const int32_t diff = (static_cast<int32_t>(src) - dst) * weight;
  return static_cast<uint8_t>(dst + (diff >= 0 ? diff / 256 : -((-diff + 255) / 256)));
}

// One row's map, column by column (perspective_rows.h); also built for AVX
// and picked at run time.
void MapRowScalar(const kq_quad::TQuadRowMap& m, const double* xs, int32_t n, int32_t* px, int32_t* py) {
  for (int32_t k = 0; k < n; ++k) kq_quad::MapColumn(m, xs[k], px[k], py[k]);
}

using TMapRow = void (*)(const kq_quad::TQuadRowMap&, const double*, int32_t, int32_t*, int32_t*);

TMapRow ChooseMapRow() {
  return KQPickKernel(kqvcAVX, kq_quad::MapRowAvx, MapRowScalar);
}

}  // namespace

void KQDrawToQuad(TKQBitmap* Source, TKQBitmap* Dest, int32_t x0, int32_t y0, int32_t x1,
                  int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t alphaMin,
                  int32_t alphaMax, bool mergeAlpha, int32_t Transparency) {
  if (!Source || !Dest || Source == Dest || Source->IsEmpty() || Dest->IsEmpty()) return;
  if (Source->PixelFormat() != kq24RGB || Dest->PixelFormat() != kq24RGB) return;
  const int32_t minX = std::min({x0, x1, x2, x3}), maxX = std::max({x0, x1, x2, x3});
  const int32_t minY = std::min({y0, y1, y2, y3}), maxY = std::max({y0, y1, y2, y3});
  if (maxX == -1 || maxY == -1 || x0 == x1 || y0 == y2 || Transparency == 0) return;
  if (maxX < 0 || maxY < 0) return;  // wholly above or left of the destination
  if (Transparency < 0) return;      // as transparent as 0
  Transparency = std::min(Transparency, 255);

  // Corners normalised into the unit square.
  const double nx = static_cast<double>(maxX) + 1, ny = static_cast<double>(maxY) + 1;
  const double X0 = x0 / nx, X1 = x1 / nx, X2 = x2 / nx, X3 = x3 / nx;
  const double Y0 = y0 / ny, Y1 = y1 / ny, Y2 = y2 / ny, Y3 = y3 / ny;
  double a, b, c, d, e, f, g, h;
  // The branch and the degenerate cases are decided on the integer corners,
  // exactly: the normalised doubles may miss a zero by a rounding step and
  // then smear one line of the source over the box. Three corners on one
  // line leave the mapping without an inverse. 128 bits hold every product
  // of two corner differences.
  const int32_t cxs[4] = {x0, x1, x2, x3}, cys[4] = {y0, y1, y2, y3};
  auto collinear = [&](int i, int j, int k) {
    using Wide = __int128;
    const Wide ax = static_cast<Wide>(cxs[j]) - cxs[i], ay = static_cast<Wide>(cys[j]) - cys[i];
    const Wide bx = static_cast<Wide>(cxs[k]) - cxs[i], by = static_cast<Wide>(cys[k]) - cys[i];
    return ax * by - ay * bx == 0;
  };
  if (collinear(0, 1, 2) || collinear(1, 2, 3) || collinear(2, 3, 0) || collinear(3, 0, 1)) return;
  const bool affine =
      static_cast<int64_t>(x0) - x1 + x2 - x3 == 0 && static_cast<int64_t>(y0) - y1 + y2 - y3 == 0;
  const double sx = X0 - X1 + X2 - X3, sy = Y0 - Y1 + Y2 - Y3;
  if (affine) {
    a = X1 - X0;
    b = X2 - X1;
    d = Y1 - Y0;
    e = Y2 - Y1;
    g = h = 0;
  } else {
    const double dx1 = X1 - X2, dx2 = X3 - X2, dy1 = Y1 - Y2, dy2 = Y3 - Y2;
    const double den = dx1 * dy2 - dx2 * dy1;
    if (den == 0) return;
    g = (sx * dy2 - dx2 * sy) / den;
    h = (dx1 * sy - sx * dy1) / den;
    a = X1 - X0 + g * X1;
    b = X3 - X0 + h * X3;
    d = Y1 - Y0 + g * Y1;
    e = Y3 - Y0 + h * Y3;
  }
  c = X0;
  f = Y0;
  const double i1 = e - f * h, i2 = c * h - b, i3 = b * f - c * e;
  const double i4 = f * g - d, i5 = a - c * g, i6 = c * d - a * f;
  const double i7 = d * h - e * g, i8 = b * g - a * h, i9 = a * e - b * d;

  const int32_t SW = Source->Width(), SH = Source->Height();
  const int32_t DW = Dest->Width(), DH = Dest->Height();
  const int32_t cx0 = std::max(minX, 0), cx1 = std::min(maxX, DW - 1);
  const int32_t cy0 = std::max(minY, 0), cy1 = std::min(maxY, DH - 1);
  if (cx0 > cx1 || cy0 > cy1) return;

  // A source without an alpha channel is opaque: it is read as 255 rather
  // than given a channel of its own.
  if (Source->IsAlpha()) return;
  TKQBitmap* srcAlpha = Source->AlphaChannelOpt();
  const bool gradient = alphaMin >= 0 && alphaMax >= 0;
  const bool upright = y0 < y3;
  TKQBitmap* dstAlpha = mergeAlpha ? nullptr : Dest->AlphaChannel();
  if (!mergeAlpha && !dstAlpha) return;

  // The source is read anywhere and held whole; the destination's rows are
  // written in order, lent one at a time from a file.
  TKQRowTable src(Source), dst(Dest, TKQRowUse::kSweep);
  if (!src.Complete()) return;
  std::unique_ptr<TKQRowTable> srcA;
  if (srcAlpha) {
    srcA = std::make_unique<TKQRowTable>(srcAlpha);
    if (!srcA->Complete()) return;
  }
  std::unique_ptr<TKQRowTable> dstA;
  if (dstAlpha) dstA = std::make_unique<TKQRowTable>(dstAlpha, TKQRowUse::kSweep);
  // A weight beyond 0 .. 255 would overshoot the blend and wrap the byte.
  const int32_t lo = std::min({alphaMin, alphaMax, 255}),
                hi = std::min(std::max(alphaMin, alphaMax), 255);
  auto clampRange = [&](int32_t v) { return std::clamp(v, lo, hi); };

  // Per column and per source row once, the quotients every pixel took.
  const int32_t n = cx1 - cx0 + 1;
  std::vector<double> xs(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) xs[static_cast<size_t>(k)] = (cx0 + k) / nx;
  std::vector<int32_t> pxs(static_cast<size_t>(n)), pys(static_cast<size_t>(n));
  // The reflection's fade by source row: the weight of merging, or the
  // factor of the source alpha.
  std::vector<int32_t> fades;
  std::vector<double> fadeFactors;
  if (gradient) {
    if (mergeAlpha) {
      fades.resize(static_cast<size_t>(SH));
      for (int32_t py = 0; py < SH; ++py)
        fades[static_cast<size_t>(py)] = upright ? 255 - (py * 255) / SH : (py * 255) / SH;
    } else {
      fadeFactors.resize(static_cast<size_t>(SH));
      for (int32_t py = 0; py < SH; ++py) {
        const double r = static_cast<double>(py) / SH;
        fadeFactors[static_cast<size_t>(py)] = upright ? 1 - r : r;
      }
    }
  }
  // For an opaque source (alpha 255) the same by source row, once.
  std::vector<int32_t> opaqueRowValues;
  if (gradient && !srcA) {
    opaqueRowValues.resize(static_cast<size_t>(SH));
    for (int32_t py = 0; py < SH; ++py) {
      const size_t i = static_cast<size_t>(py);
      if (mergeAlpha) {
        opaqueRowValues[i] = clampRange(std::min({fades[i], 255, Transparency}));
      } else {
        const auto fa = static_cast<int32_t>(fadeFactors[i] * 255);
        opaqueRowValues[i] = std::clamp(clampRange(std::min({fa, 255, Transparency})), 0, 255);
      }
    }
  }
  const TMapRow mapRow = ChooseMapRow();
  kq_quad::TQuadRowMap m{i1, i4, i7, 0, 0, 0, SW, SH};

  // The pixel loop of one row, built for each way of writing so that no
  // pixel asks again which way it is.
  const auto drawRow = [&](auto gradientTag, auto mergeTag, auto opaqueTag, uint8_t* drow,
                           uint8_t* arow) {
    constexpr bool kGradient = decltype(gradientTag)::value;
    constexpr bool kMerge = decltype(mergeTag)::value;
    constexpr bool kOpaque = decltype(opaqueTag)::value;
    for (int32_t k = 0; k < n; ++k) {
      const int32_t px = pxs[static_cast<size_t>(k)];
      if (px < 0) continue;
      const int32_t py = pys[static_cast<size_t>(k)];
      const int32_t X = cx0 + k;
      const uint8_t* s = src[py] + static_cast<int64_t>(px) * 3;
      const int32_t sa = kOpaque ? 255 : (*srcA)[py][px];
      uint8_t* o = drow + static_cast<int64_t>(X) * 3;
      if constexpr (!kGradient) {
        if constexpr (kMerge) {
          const int32_t wgt = std::min(Transparency, sa);
          for (int c = 0; c < 3; ++c) o[c] = Blend(o[c], s[c], wgt);
        } else {
          o[0] = s[0], o[1] = s[1], o[2] = s[2];
          arow[X] = static_cast<uint8_t>(std::clamp(std::min(sa, Transparency), 0, 255));
        }
      } else if constexpr (kOpaque) {
        // The weight or alpha of an opaque source depends on its row alone.
        const int32_t v = opaqueRowValues[static_cast<size_t>(py)];
        if constexpr (kMerge) {
          for (int c = 0; c < 3; ++c) o[c] = Blend(o[c], s[c], v);
        } else {
          o[0] = s[0], o[1] = s[1], o[2] = s[2];
          arow[X] = static_cast<uint8_t>(v);
        }
      } else if constexpr (kMerge) {
        const int32_t wgt =
            clampRange(std::min({fades[static_cast<size_t>(py)], sa, Transparency}));
        for (int c = 0; c < 3; ++c) o[c] = Blend(o[c], s[c], wgt);
      } else {
        o[0] = s[0], o[1] = s[1], o[2] = s[2];
        // Within 0 .. 255: the conversion truncates as Trunc does.
        const auto fa = static_cast<int32_t>(fadeFactors[static_cast<size_t>(py)] * sa);
        arow[X] =
            static_cast<uint8_t>(std::clamp(clampRange(std::min({fa, sa, Transparency})), 0, 255));
      }
    }
  };
  using Yes = std::true_type;
  using No = std::false_type;
  const auto dispatch = [&](auto gradientTag, auto mergeTag, uint8_t* drow, uint8_t* arow) {
    if (srcA)
      drawRow(gradientTag, mergeTag, No{}, drow, arow);
    else
      drawRow(gradientTag, mergeTag, Yes{}, drow, arow);
  };

  for (int32_t Y = cy0; Y <= cy1; ++Y) {
    const double y = Y / ny;
    // Row terms once per row.
    m.rw = i8 * y + i9;
    m.ru = i2 * y + i3;
    m.rv = i5 * y + i6;
    mapRow(m, xs.data(), n, pxs.data(), pys.data());
    uint8_t* drow = dst[Y];
    uint8_t* arow = dstA ? (*dstA)[Y] : nullptr;
    if (gradient) {
      if (mergeAlpha)
        dispatch(Yes{}, Yes{}, drow, arow);
      else
        dispatch(Yes{}, No{}, drow, arow);
    } else if (mergeAlpha) {
      dispatch(No{}, Yes{}, drow, arow);
    } else {
      dispatch(No{}, No{}, drow, arow);
    }
    dst.ReleaseRow(Y);
    if (dstA) dstA->ReleaseRow(Y);
  }
  if (dstAlpha) dstAlpha->SetFull(false);
}

void KQProjectDraw(TKQBitmap* Source, TKQBitmap* Dest, int32_t centerDestX, int32_t centerDestY,
                   int32_t destWidth, int32_t destHeight, int32_t translateX, int32_t translateY,
                   double depth, double rotateX, double rotateY, int32_t specularAlphaMin,
                   int32_t specularAlphaMax, TKQQuadCoords& Quad, int32_t Mode, bool mergeAlpha,
                   int32_t Transparency) {
  if (Mode == 0 || Mode == 2) {
    const double cx = destWidth / 2.0, cy = destHeight / 2.0;
    const double ay = rotateY * std::numbers::pi / 180, ax = rotateX * std::numbers::pi / 180;
    const double cosY = std::cos(ay), sinY = std::sin(ay), cosX = std::cos(ax), sinX = std::sin(ax);
    const double xs[4] = {0, static_cast<double>(destWidth), static_cast<double>(destWidth), 0};
    const double ys[4] = {0, 0, static_cast<double>(destHeight), static_cast<double>(destHeight)};
    int32_t out[8];
    for (int i = 0; i < 4; ++i) {
      double x = xs[i] - cx + translateX, y = ys[i] - cy + translateY, z = 0;
      const double x1 = x * cosY + z * sinY, z1 = z * cosY - x * sinY;
      const double y2 = y * cosX - z1 * sinX, z2 = y * sinX + z1 * cosX;
      x = x1;
      y = y2;
      z = z2;
      // A corner at the eye has no projection; it is left unscaled.
      const double k = depth + z != 0 ? depth / (depth + z) : 1.0;
      // Near the eye a corner flies far out; it stays on its side.
      out[2 * i] = TruncInt(centerDestX + x * k - translateX);
      out[2 * i + 1] = TruncInt(centerDestY + y * k - translateY);
    }
    Quad = TKQQuadCoords{out[0], out[1], out[2], out[3], out[4], out[5], out[6], out[7]};
  }
  if (Mode != 1 && Mode != 2) return;
  const TKQQuadCoords& q = Quad;
  KQDrawToQuad(Source, Dest, q.x0, q.y0, q.x1, q.y1, q.x2, q.y2, q.x3, q.y3, -1, -1, mergeAlpha,
               Transparency);
  if (specularAlphaMin >= 0 && specularAlphaMax >= 0) {
    // In 64 bits: the card's corners may lie anywhere in the int32 range.
    const int64_t t = std::llabs(static_cast<int64_t>(q.y3) - q.y0);
    const int64_t v = std::llabs(static_cast<int64_t>(q.y2) - q.y1);
    auto below = [](int64_t y) {
      return static_cast<int32_t>(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX));
    };
    KQDrawToQuad(Source, Dest, q.x0, below(q.y3 + t), q.x1, below(q.y2 + v), q.x2, below(q.y1 + v),
                 q.x3, below(q.y0 + t), specularAlphaMin, specularAlphaMax, mergeAlpha,
                 Transparency);
  }
}

void KQProjectDrawSized(TKQBitmap* Source, TKQBitmap* Dest, int32_t centerDestX,
                        int32_t centerDestY, int32_t destWidth, int32_t destHeight,
                        int32_t translateX, int32_t translateY, double depth, double rotateX,
                        double rotateY, int32_t specularAlphaMin, int32_t specularAlphaMax,
                        TKQQuadCoords& Quad, int32_t Mode, bool mergeAlpha, int32_t Transparency) {
  if (!Source || Source->IsEmpty()) return;
  int32_t w = destWidth, h = destHeight;
  KQFitSize(Source->Width(), Source->Height(), destWidth, destHeight, w, h);
  KQProjectDraw(Source, Dest, centerDestX, centerDestY, w, h, translateX, translateY, depth,
                rotateX, rotateY, specularAlphaMin, specularAlphaMax, Quad, Mode, mergeAlpha,
                Transparency);
}

// ---------------------------------------------------------------- polygon copies

namespace {

struct TPolyBox {
  int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
  // Whether the box holds a point and, placed with its corner at (Left, Top),
  // still ends within the int32 range (and so do the moved points).
  bool Fits(int32_t Left, int32_t Top) const {
    if (minX > maxX || minY > maxY) return false;
    const int64_t w = static_cast<int64_t>(maxX) - minX, h = static_cast<int64_t>(maxY) - minY;
    return w <= INT32_MAX && h <= INT32_MAX && Left + w <= INT32_MAX && Top + h <= INT32_MAX;
  }
};

TPolyBox BoxOf(const TPoint* Points, int32_t Count) {
  TPolyBox b;
  for (int32_t i = 0; i < Count; ++i) {
    if (Points[i].X == kKQPolygonSeparator) continue;
    b.minX = std::min(b.minX, Points[i].X);
    b.minY = std::min(b.minY, Points[i].Y);
    b.maxX = std::max(b.maxX, Points[i].X);
    b.maxY = std::max(b.maxY, Points[i].Y);
  }
  return b;
}

// Calls Each(first, count) for every polygon between separators.
template <typename F>
void ForEachPolygon(const std::vector<TPoint>& pts, F&& Each) {
  size_t start = 0;
  for (size_t i = 0; i <= pts.size(); ++i) {
    if (i == pts.size() || pts[i].X == kKQPolygonSeparator) {
      if (i - start >= 3) Each(pts.data() + start, static_cast<int32_t>(i - start));
      start = i + 1;
    }
  }
}

}  // namespace

void KQCopyFromPolygon(TBitmap* Source, const TPoint* Points, int32_t Count, const TRect& DestRect,
                       TBitmap* Dest) {
  if (!Source || !Dest || !Points || Count < 3) return;
  const TPolyBox b = BoxOf(Points, Count);
  if (!b.Fits(DestRect.Left, DestRect.Top)) return;
  const TRect dr{DestRect.Left, DestRect.Top, DestRect.Left + (b.maxX - b.minX),
                 DestRect.Top + (b.maxY - b.minY)};
  if (dr.Right >= Dest->Width()) Dest->SetWidth(dr.Right);
  if (dr.Bottom >= Dest->Height()) Dest->SetHeight(dr.Bottom);
  std::vector<TPoint> pts(Points, Points + Count);
  const int64_t mx = static_cast<int64_t>(DestRect.Left) - b.minX;
  const int64_t my = static_cast<int64_t>(DestRect.Top) - b.minY;
  for (TPoint& p : pts)
    if (p.X != kKQPolygonSeparator) {
      p.X = static_cast<int32_t>(p.X + mx);
      p.Y = static_cast<int32_t>(p.Y + my);
    }
  TCanvas src(Source), dst(Dest);
  ForEachPolygon(pts, [&](const TPoint* p, int32_t n) {
    const TKQRegion rgn = CreatePolygonRgn(p, n, ALTERNATE);
    dst.SelectClipRgn(&rgn);
    dst.CopyRect(dr, src, TRect{b.minX, b.minY, b.maxX, b.maxY});
    dst.SelectClipRgn(nullptr);
  });
}

void KQCopyToPolygon(TBitmap* Source, const TPoint* Points, int32_t Count,
                     const TPoint& SourceOrigin, TBitmap* Dest) {
  if (!Source || !Dest || !Points || Count < 3) return;
  const TPolyBox b = BoxOf(Points, Count);
  if (!b.Fits(SourceOrigin.X, SourceOrigin.Y)) return;
  if (Dest->Width() < b.maxX) Dest->SetWidth(b.maxX);
  if (Dest->Height() < b.maxY) Dest->SetHeight(b.maxY);
  const std::vector<TPoint> pts(Points, Points + Count);
  const TRect sr{SourceOrigin.X, SourceOrigin.Y, SourceOrigin.X + (b.maxX - b.minX),
                 SourceOrigin.Y + (b.maxY - b.minY)};
  TCanvas src(Source), dst(Dest);
  ForEachPolygon(pts, [&](const TPoint* p, int32_t n) {
    const TKQRegion rgn = CreatePolygonRgn(p, n, ALTERNATE);
    dst.SelectClipRgn(&rgn);
    dst.CopyRect(TRect{b.minX, b.minY, b.maxX, b.maxY}, src, sr);
    dst.SelectClipRgn(nullptr);
  });
}
