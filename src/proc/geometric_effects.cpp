// Geometric and lighting effects.

#include "proc/geometric_effects.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "base/geometry_types.h"
#include "base/numeric.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/geometry.h"
#include "core/progress.h"
#include "core/resource_limits.h"
#include "core/view_types.h"
#include "proc/alpha_needed.h"

namespace {

// The pixel bytes of a bitmap, top row first, without row padding.
struct TPixels {
  int32_t w = 0, h = 0, bpp = 0;
  std::vector<uint8_t> data;
  uint8_t* Row(int32_t y) { return data.data() + static_cast<size_t>(y) * w * bpp; }
  uint8_t* At(int32_t x, int32_t y) { return Row(y) + static_cast<size_t>(x) * bpp; }
};

TPixels Read(TKQBitmap* b, int32_t bpp) {
  TPixels p{b->Width(), b->Height(), bpp, {}};
  const size_t len = static_cast<size_t>(p.w) * bpp;
  p.data.resize(len * static_cast<size_t>(p.h));
  for (int32_t y = 0; y < p.h; ++y) {
    if (const void* s = b->GetRow(y)) std::memcpy(p.Row(y), s, len);
    b->FreeRow(y);
  }
  return p;
}

void Write(TKQBitmap* b, TPixels& p) {
  const size_t len = static_cast<size_t>(p.w) * p.bpp;
  for (int32_t y = 0; y < p.h; ++y) {
    if (void* d = b->GetRow(y)) std::memcpy(d, p.Row(y), len);
    b->FreeRow(y);
  }
}

bool IsRGB24(TKQBitmap* b) {
  return b && b->PixelFormat() == kq24RGB && b->Width() > 0 && b->Height() > 0;
}

}  // namespace

// ---------------------------------------------------------------- lens

void KQLensRefract(double X, double Y, double a, double b, double R, double& RX, double& RY) {
  const double m = std::min(a, b);
  double z = std::sqrt((1 - X * X / (a * a) - Y * Y / (b * b)) * m * m);
  if (R < 0) z = -z;
  const auto refract = [&](double P) {
    const double theta = std::acos(P / std::sqrt(P * P + z * z));
    const double alpha = std::numbers::pi / 2 - theta;
    const double beta = std::asin(std::sin(alpha) * 1.0 / std::fabs(R));
    return P - z * std::tan(std::numbers::pi / 2 - theta - beta);
  };
  RX = refract(X);
  RY = refract(Y);
}

void KQApplyLens(TKQBitmap* Bitmap, int32_t cx, int32_t cy, int32_t Width, int32_t Height,
                 double Refraction, TObject* Sender, const TKQProgressEvent& OnProgress) {
  if (!IsRGB24(Bitmap) || !(std::fabs(Refraction) >= 1)) return;
  const int32_t iw = Bitmap->Width(), ih = Bitmap->Height();
  const auto clampX = [&](int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, 0, iw - 1));
  };
  const auto clampY = [&](int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, 0, ih - 1));
  };
  const int32_t left = clampX(int64_t{cx} - Width / 2), top = clampY(int64_t{cy} - Height / 2);
  const int32_t right = clampX(int64_t{cx} + Width / 2), bottom = clampY(int64_t{cy} + Height / 2);
  const int32_t w = right - left, h = bottom - top;
  // A box under one pixel has no ellipse (its half-axes would be 0).
  if (w < 1 || h < 1) return;
  const double a = w / 2.0, b = h / 2.0;
  TPixels img = Read(Bitmap, 3);
  TPixels out{w, h, 3, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3)};
  TKQProgressSteps progress(Sender, OnProgress, kqprEveryStep);
  for (int32_t i = 0; i < w; ++i) {
    const double X = i - a + 0.5;
    for (int32_t j = 0; j < h; ++j) {
      const double Y = -(j - b) - 0.5;
      int32_t sx = left + i, sy = top + j;
      if (b * b - b * b * X * X / (a * a) > Y * Y) {
        double RX, RY;
        KQLensRefract(X, Y, a, b, Refraction, RX, RY);
        sx = clampX(left + Trunc(RX + a));
        sy = clampY(top + Trunc(-RY + b));
      }
      std::memcpy(out.At(i, j), img.At(sx, sy), 3);
    }
    progress.Value((double(i) - left + 1) * 100 / (h + 0.5));
  }
  for (int32_t j = 0; j < h; ++j) std::memcpy(img.At(left, top + j), out.Row(j), size_t(w) * 3);
  Write(Bitmap, img);
}

// ---------------------------------------------------------------- wave

void KQApplyWave(TKQBitmap* Bitmap, int32_t amplitude, int32_t wavelength, TObject* Sender,
                 const TKQProgressEvent& OnProgress, bool reflective, int32_t phase) {
  if (!IsRGB24(Bitmap) || amplitude == 0 || wavelength == 0) return;
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  // Bilinear sampling needs two columns and two rows.
  if (W < 2 || H < 2) return;
  TPixels src = Read(Bitmap, 3);
  TPixels dst = src;
  const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0, hw = W / 2.0, hh = H / 2.0;
  double sx = 1, sy = 1;
  if (hw > hh) sy = hw / hh;
  if (hw < hh) sx = hh / hw;
  const double phi = phase * std::numbers::pi / 180;
  // Rows count from the bottom of the image.
  const auto at = [&](TPixels& p, int32_t x, int32_t y) { return p.At(x, H - 1 - y); };
  TKQProgressSteps progress(Sender, OnProgress, kqprEveryStep);
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      const double dx = (x - cx) * sx, dy = (y - cy) * sy;
      const double r = std::sqrt(dx * dx + dy * dy);
      const double angle = r / (2.0 * wavelength) * 2 * std::numbers::pi + phi;
      double px, py;
      if (reflective) {
        const double s = std::fabs(std::sin(angle)) * amplitude;
        px = cx + dx * s / sx;
        py = cy + dy * s / sy;
      } else {
        const double s = std::sin(angle) * amplitude;
        px = (s + dx) / sx + cx;
        py = (s + dy) / sy + cy;
      }
      const int64_t tx = Trunc(px), ty = Trunc(py);
      const auto ix = static_cast<int32_t>(std::clamp<int64_t>(tx, 0, W - 2));
      const auto iy = static_cast<int32_t>(std::clamp<int64_t>(ty, 0, H - 2));
      double fx = px - double(tx), fy = py - double(ty);
      if (fx < 0) fx += 1;
      if (fy < 0) fy += 1;
      const uint8_t *p00 = at(src, ix, iy), *p10 = at(src, ix + 1, iy);
      const uint8_t *p01 = at(src, ix, iy + 1), *p11 = at(src, ix + 1, iy + 1);
      uint8_t* d = at(dst, x, y);
      for (int c = 0; c < 3; ++c) {
        const double v =
            (1 - fy) * ((1 - fx) * p00[c] + fx * p10[c]) + fy * ((1 - fx) * p01[c] + fx * p11[c]);
        d[c] = static_cast<uint8_t>(KQClampByte(TruncInt(v)));
      }
    }
    progress.Value(double(y) * 100 / H);
  }
  Write(Bitmap, dst);
}

// ---------------------------------------------------------------- rounded corners

void KQApplyRoundImage(TKQBitmap* Bitmap, int32_t RoundWidth, int32_t RoundHeight) {
  if (!Bitmap || Bitmap->Width() <= 0 || Bitmap->Height() <= 0) return;
  if (RoundWidth <= 0 || RoundHeight <= 0) return;
  const int64_t n64 = int64_t{RoundWidth} + RoundHeight;
  if (n64 > kKQMaxRoundSamples) return;
  const auto n = static_cast<int32_t>(n64);
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  TKQBitmap* alpha = KQWritableAlphaChannel(Bitmap);
  std::vector<TKQPoint> pts(static_cast<size_t>(n));

  // Per row, the last column cleared from the left (top corners) and the
  // first column cleared up to the right (bottom corners): the union of the
  // rectangles each sampled point clears. A point's rectangle reaches from
  // the top (or down to the bottom), so each point marks only its last (or
  // first) row and one sweep carries the marks over the rows it spans.
  std::vector<int32_t> topLast(static_cast<size_t>(H), -1), bottomFirst(static_cast<size_t>(H), W);
  KQBezierPoints({0, RoundHeight}, {0, 0}, {RoundWidth, 0}, n, pts.data(), {RoundWidth, 0});
  for (const TKQPoint& p : pts) {
    if (p.X < 0 || p.Y < 0) continue;
    const int32_t lastCol = std::min(p.X, W - 1), lastRow = std::min(p.Y, H - 1);
    topLast[size_t(lastRow)] = std::max(topLast[size_t(lastRow)], lastCol);
  }
  for (int32_t r = H - 2; r >= 0; --r)
    topLast[size_t(r)] = std::max(topLast[size_t(r)], topLast[size_t(r) + 1]);
  KQBezierPoints({W, H - RoundHeight}, {W, H}, {W - RoundWidth, H}, n, pts.data(),
                 {W - RoundWidth, H});
  for (const TKQPoint& p : pts) {
    const int32_t firstCol = std::max(std::max(p.X, 1) - 1, 0);
    const int32_t firstRow = std::max(p.Y, 1) - 1;
    if (firstCol > W - 1 || firstRow > H - 1) continue;
    bottomFirst[size_t(firstRow)] = std::min(bottomFirst[size_t(firstRow)], firstCol);
  }
  for (int32_t r = 1; r < H; ++r)
    bottomFirst[size_t(r)] = std::min(bottomFirst[size_t(r)], bottomFirst[size_t(r) - 1]);
  for (int32_t y = 0; y < H; ++y) {
    const int32_t last = topLast[size_t(y)], first = bottomFirst[size_t(y)];
    if (last < 0 && first >= W) continue;
    auto* row = static_cast<uint8_t*>(alpha->GetRow(y));
    if (row) {
      // Each span and its mirror: 0 .. last and W - 1 - last .. W - 1, then
      // first .. W - 1 and 0 .. W - 1 - first.
      if (last >= 0) {
        std::memset(row, 0, static_cast<size_t>(last) + 1);
        std::memset(row + (W - 1 - last), 0, static_cast<size_t>(last) + 1);
      }
      if (first < W) {
        std::memset(row + first, 0, static_cast<size_t>(W - first));
        std::memset(row, 0, static_cast<size_t>(W - first));
      }
    }
    alpha->FreeRow(y);
  }
  alpha->SyncFull();
}

// ---------------------------------------------------------------- radial stretch

void KQApplyRadialStretch(TKQBitmap* Bitmap, TObject* Sender, const TKQProgressEvent& OnProgress,
                          double ARed, double BRed, double CRed, double DRed, double AGreen,
                          double BGreen, double CGreen, double DGreen, double ABlue, double BBlue,
                          double CBlue, double DBlue) {
  if (!IsRGB24(Bitmap)) return;
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  const int32_t cx = W / 2, cy = H / 2;
  const double norm = std::min(W, H) / 2.0;
  TPixels src = Read(Bitmap, 3);
  TPixels dst{W, H, 3, std::vector<uint8_t>(src.data.size())};
  TKQBitmap* alpha = Bitmap->AlphaChannelOpt();
  TPixels srcA, dstA;
  if (alpha) {
    srcA = Read(alpha, 1);
    dstA = TPixels{W, H, 1, std::vector<uint8_t>(srcA.data.size())};
  }
  // Blue, green, red: the order of the bytes.
  const double k[3][4] = {
      {ABlue, BBlue, CBlue, DBlue}, {AGreen, BGreen, CGreen, DGreen}, {ARed, BRed, CRed, DRed}};
  TKQProgressSteps progress(Sender, OnProgress);
  for (int32_t c = 0; c < 3; ++c) {
    for (int32_t y = 0; y < H; ++y) {
      for (int32_t x = 0; x < W; ++x) {
        const double dx = x - cx, dy = y - cy;
        const double r = std::sqrt(dx * dx + dy * dy) / norm;
        const double s = ((k[c][0] * r + k[c][1]) * r + k[c][2]) * r + k[c][3];
        const int64_t sx = Round(cx + dx * s), sy = Round(cy + dy * s);
        const bool inside = sx >= 0 && sy >= 0 && sx < W && sy < H;
        dst.At(x, y)[c] = inside ? src.At(int32_t(sx), int32_t(sy))[c] : 0;
        if (c == 0 && alpha) *dstA.At(x, y) = inside ? *srcA.At(int32_t(sx), int32_t(sy)) : 0;
      }
      progress.Value((double(y) / H / 3 + c / 3.0) * 100);
    }
  }
  Write(Bitmap, dst);
  if (alpha) {
    Write(alpha, dstA);
    alpha->SyncFull();
  }
}

// ---------------------------------------------------------------- reflection

void KQApplyReflection(TKQBitmap* Bitmap, int32_t minAlpha, int32_t maxAlpha, TObject* Sender,
                       const TKQProgressEvent& OnProgress, int32_t percentage) {
  if (!IsRGB24(Bitmap)) return;
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  if (W < 1 || H < 1) return;
  if (H > INT32_MAX / 2) KQRefuseSize("Reflection");
  // The alpha channel is made before the picture grows, and Resize either
  // takes both at their new height or neither: a failure leaves the picture
  // as it was, never at double height with a blank half.
  // An empty channel is stood in for, and put back on failure.
  // The rows' room comes before the picture grows, too.
  const size_t len = static_cast<size_t>(W) * 3;
  std::vector<uint8_t> row(len), arow(static_cast<size_t>(W));
  TKQProgressSteps progress(Sender, OnProgress);
  const bool madeAlpha = !Bitmap->HasAlphaChannel() || Bitmap->AlphaChannelOpt()->IsEmpty();
  std::unique_ptr<TKQBitmap> replaced;
  if (madeAlpha) {
    std::unique_ptr<TKQBitmap> made = TKQBitmap::CreateAsAlphaChannel(W, H, Bitmap->Location());
    if (made->Width() != W || made->Height() != H) KQRaiseOutOfMemory();
    replaced.reset(Bitmap->SetAlphaChannel(made.release()));
  }
  Bitmap->Resize(W, 2 * H, 0, 255, kqhLeft, kqvTop);
  TKQBitmap* alpha = Bitmap->AlphaChannelOpt();
  if (Bitmap->Height() != 2 * H || alpha->Height() != 2 * H) {
    if (madeAlpha) delete Bitmap->SetAlphaChannel(replaced.release());
    KQRaiseOutOfMemory();
  }
  const double fade = (100.0 - percentage) / 100;
  for (int32_t r = 0; r < H; ++r) {
    const int32_t m = 2 * H - 1 - r;
    if (const void* s = Bitmap->GetRow(r)) std::memcpy(row.data(), s, len);
    Bitmap->FreeRow(r);
    if (void* d = Bitmap->GetRow(m)) std::memcpy(d, row.data(), len);
    Bitmap->FreeRow(m);
    if (const void* s = alpha->GetRow(r)) std::memcpy(arow.data(), s, arow.size());
    alpha->FreeRow(r);
    for (uint8_t& a : arow) {
      const int32_t faded = TruncInt((double(r) / H - fade) * a);
      a = static_cast<uint8_t>(
          KQClampByte(std::max(minAlpha, std::min(maxAlpha, std::min<int32_t>(a, faded)))));
    }
    if (void* d = alpha->GetRow(m)) std::memcpy(d, arow.data(), arow.size());
    alpha->FreeRow(m);
    progress.Value(double(r) / H * 100);
  }
  alpha->SetFull(false);
}

// ---------------------------------------------------------------- bump mapping

void KQApplyBumpMapping(TKQBitmap* Bitmap, int32_t LightX, int32_t LightY, int32_t LampX,
                        int32_t LampY, int32_t pcf, TRGB Color, int32_t x1, int32_t y1, int32_t x2,
                        int32_t y2, TObject* Sender, const TKQProgressEvent& OnProgress) {
  if (!IsRGB24(Bitmap) || LampX == 0 || LampY == 0) return;
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  const int32_t lastCol = std::min(x2, W) - 1, lastRow = std::min(y2, H) - 1;
  if (lastCol < x1 || lastRow < y1) return;

  std::vector<uint8_t> table(256 * 256);
  const auto entry = [&](int32_t i, int32_t j) -> uint8_t& { return table[size_t(i) * 256 + j]; };
  for (int32_t i = 0; i < 256; ++i)
    for (int32_t j = 0; j < 256; ++j) {
      const double di = (i - 128) / 128.0, dj = (j - 128) / 128.0;
      entry(i, j) = static_cast<uint8_t>(
          TruncInt(std::max(0.0, 1 - std::sqrt(di * di + dj * dj)) * 256) & 0xFF);
    }
  entry(128, 128) = static_cast<uint8_t>((entry(129, 129) + entry(127, 127)) >> 1);

  // Grey levels of the rectangle; 0 elsewhere.
  std::vector<uint8_t> height(static_cast<size_t>(W) * H, 0);
  const auto hm = [&](int32_t x, int32_t y) -> uint8_t& { return height[size_t(y) * W + x]; };
  for (int32_t y = y1; y <= lastRow; ++y) {
    if (const auto* s = static_cast<const TRGB*>(Bitmap->GetRow(y)))
      for (int32_t x = x1; x <= lastCol; ++x) hm(x, y) = static_cast<uint8_t>(KQRGBToGray(s[x]));
    Bitmap->FreeRow(y);
  }

  const double keep = pcf / 100.0, light = (100 - pcf) / 100.0;
  const double cr = Color.r / 255.0, cg = Color.g / 255.0, cb = Color.b / 255.0;
  TKQProgressSteps progress(Sender, OnProgress, kqprEveryStep);
  for (int32_t y = y1; y <= lastRow; ++y) {
    auto* row = static_cast<TRGB*>(Bitmap->GetRow(y));
    if (row) {
      for (int32_t x = x1; x <= lastCol; ++x) {
        const int64_t nx = int64_t{hm(std::min(x + 1, lastCol), y)} - hm(std::max(x - 1, x1), y);
        // The row above the rectangle holds no grey levels: the first row is its own neighbour.
        const int64_t ny = int64_t{hm(x, std::min(y + 1, lastRow))} - hm(x, std::max(y - 1, y1));
        const int64_t lx = Trunc((double(x) - LightX) / LampX * 128);
        const int64_t ly = Trunc((double(y) - LightY) / LampY * 128);
        const auto i = static_cast<int32_t>(std::clamp<int64_t>(nx - lx + 128, 0, 255));
        const auto j = static_cast<int32_t>(std::clamp<int64_t>(ny - ly + 128, 0, 255));
        const double t = entry(i, j) * light;
        TRGB& p = row[x];
        p.r = static_cast<uint8_t>(KQClampByte(RoundInt(p.r * keep + t * cr)));
        p.g = static_cast<uint8_t>(KQClampByte(RoundInt(p.g * keep + t * cg)));
        p.b = static_cast<uint8_t>(KQClampByte(RoundInt(p.b * keep + t * cb)));
      }
    }
    Bitmap->FreeRow(y);
    progress.Value((double(y) - y1 + 1) * 100 / (double(lastRow) - y1 + 0.5));
  }
}
