#include "proc/shadows.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/bitmap.h"
#include "core/resource_limits.h"
#include "core/view_types.h"
#include "proc/blur.h"
#include "proc/graph_filter.h"

namespace {

struct TArea {
  int32_t x1, y1, x2, y2;  // inclusive
};

TArea Grown(TKQBitmap* b, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom, int32_t by) {
  return TArea{std::max(std::min(Left, Right) - by, 0), std::max(std::min(Top, Bottom) - by, 0),
               std::min(std::max(Left, Right) + by, b->Width() - 1),
               std::min(std::max(Top, Bottom) + by, b->Height() - 1)};
}

// The drop shadow's per-pixel rule over the area: Shape is the alpha before
// the blur, the alpha channel holds the blurred, moved one.
void Compose(TKQBitmap* b, TKQBitmap& Shape, const TArea& a, TRGB Color, int32_t Intensity,
             bool DivideBilevel) {
  const TKQPixelFormat pf = b->PixelFormat();
  if (pf != kq24RGB && pf != kq1g) return;
  const double d = 3 - 2 * std::clamp(Intensity, 0, 100) / 100.0;
  TKQBitmap* alpha = b->AlphaChannel();
  const uint8_t col[3] = {Color.b, Color.g, Color.r};
  for (int32_t y = a.y1; y <= a.y2; ++y) {
    auto* row = static_cast<uint8_t*>(b->GetScanline(y));
    auto* al = static_cast<uint8_t*>(alpha->GetScanline(y));
    const auto* sh = static_cast<const uint8_t*>(Shape.GetScanline(y));
    if (!row || !al || !sh) return;
    for (int32_t x = a.x1; x <= a.x2; ++x) {
      const int32_t s = sh[x], av = al[x];
      if (s == 0 && av > 0) {
        if (pf == kq24RGB) {
          std::memcpy(row + 3 * static_cast<size_t>(x), col, 3);
        } else {
          row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
          if (!DivideBilevel) continue;
        }
        if (d != 1) al[x] = static_cast<uint8_t>(av / d);
      } else if (s > 0 && s < 255 && pf == kq24RGB) {
        const double e = s / 255.0, f = av / 255.0;
        uint8_t* p = row + 3 * static_cast<size_t>(x);
        for (int c = 0; c < 3; ++c) {
          const double g = std::trunc(col[c] * f + (1 - f) * p[c]);
          p[c] = static_cast<uint8_t>(p[c] * e + (1 - e) * g);
        }
        al[x] = static_cast<uint8_t>(((1 - e) * f + e) * 255);
      } else {
        al[x] = static_cast<uint8_t>(s);
      }
    }
  }
}

// Moves the inclusive area of a kq8g plane by the offsets, vacated cells 0.
// A move by the plane's size or more leaves nothing, so larger offsets are
// taken as that (and cannot overflow the corner's coordinates).
void Shift(TKQBitmap* plane, const TArea& a, int32_t dx, int32_t dy) {
  if (dx == 0 && dy == 0) return;
  const int32_t w = plane->Width(), h = plane->Height();
  dx = std::clamp(dx, -w, w);
  dy = std::clamp(dy, -h, h);
  plane->MoveRegion(a.x1, a.y1, a.x2, a.y2, a.x1 + dx, a.y1 + dy, 0, true);
}

}  // namespace

int32_t KQSoftShadowMargin(double radius, int32_t OffSetX, int32_t OffSetY) {
  const int64_t off = std::max(std::llabs(int64_t{OffSetX}), std::llabs(int64_t{OffSetY}));
  const double m = static_cast<double>(off) * 2 + std::trunc(radius * 5);
  if (!(m > 1)) return 1;
  return m > 1 << 20 ? 1 << 20 : static_cast<int32_t>(m);
}

bool KQSoftShadowFits(TKQBitmap* Bitmap, double radius, int32_t OffSetX, int32_t OffSetY,
                      bool AdaptSize) {
  if (!Bitmap || Bitmap->Width() < 1 || Bitmap->Height() < 1) return false;
  const int64_t m = AdaptSize ? KQSoftShadowMargin(radius, OffSetX, OffSetY) : 0;
  const int64_t w = int64_t{Bitmap->Width()} + m, h = int64_t{Bitmap->Height()} + m;
  // The image (grown), its alpha channel and the alpha's copy.
  return KQCanMakeImage(w, h, int64_t{Bitmap->BitCount()} + 16);
}

bool KQInnerShadowFits(TKQBitmap* Bitmap, double radius, int32_t OffSetX, int32_t OffSetY) {
  if (!Bitmap || Bitmap->Width() < 1 || Bitmap->Height() < 1) return false;
  const int64_t m = KQSoftShadowMargin(radius, OffSetX, OffSetY);
  return KQCanMakeImage(int64_t{Bitmap->Width()} + m, int64_t{Bitmap->Height()} + m, 8);
}

void KQApplySoftShadow(TKQBitmap* Bitmap, int32_t OffSetX, int32_t OffSetY,
                       const TKQProgressEvent& OnProgress, TObject* Sender, TRGB Color,
                       bool AdaptSize, int32_t Intensity, double radius) {
  if (!KQSoftShadowFits(Bitmap, radius, OffSetX, OffSetY, AdaptSize)) return;
  Bitmap->AlphaChannel()->SetFull(false);
  if (AdaptSize) {
    const int32_t m = KQSoftShadowMargin(radius, OffSetX, OffSetY);
    Bitmap->Resize(Bitmap->Width() + m, Bitmap->Height() + m, 0, 0, kqhCenter, kqvCenter);
  }
  TKQBitmap* alpha = Bitmap->AlphaChannel();
  alpha->SetFull(false);
  TKQBitmap shape;
  shape.Assign(alpha);
  KQApplyBlur(alpha, Sender, radius, OnProgress);
  const TArea whole{0, 0, Bitmap->Width() - 1, Bitmap->Height() - 1};
  Shift(alpha, whole, OffSetX, OffSetY);
  Compose(Bitmap, shape, whole, Color, Intensity, true);
}

void KQApplyInnerShadow(TKQBitmap* Bitmap, int32_t OffSetX, int32_t OffSetY,
                        const TKQProgressEvent& OnProgress, TObject* Sender, TRGB Color,
                        double radius) {
  if (!KQInnerShadowFits(Bitmap, radius, OffSetX, OffSetY)) return;
  TKQBitmap* alpha = Bitmap->AlphaChannel();
  alpha->SetFull(false);
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  const int32_t m = KQSoftShadowMargin(radius, OffSetX, OffSetY), half = m / 2;
  TKQBitmap copy(w + m, h + m, kq8g);
  for (int32_t y = 0; y < h + m; ++y)
    std::memset(copy.GetScanline(y), 0, static_cast<size_t>(w + m));
  alpha->CopyRectTo(&copy, 0, 0, half, half, w, h);
  KQApplyBlur(&copy, Sender, radius, OnProgress);
  Shift(&copy, TArea{0, 0, w + m - 1, h + m - 1}, OffSetX, OffSetY);
  if (Bitmap->PixelFormat() != kq24RGB) return;
  const int32_t col[3] = {Color.b, Color.g, Color.r};
  for (int32_t y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(Bitmap->GetScanline(y));
    const auto* t = static_cast<const uint8_t*>(copy.GetScanline(y + half)) + half;
    if (!row) return;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t weight = (255 - t[x]) * 1024;
      for (int c = 0; c < 3; ++c) {
        uint8_t& v = row[3 * static_cast<size_t>(x) + c];
        // An arithmetic shift rounds down, negative products included.
        v = static_cast<uint8_t>(v + ((static_cast<int64_t>(col[c] - v) * weight) >> 18));
      }
    }
  }
}

int32_t KQApplyObjectSoftShadow(TKQBitmap* Bitmap, int32_t OffSetX, int32_t OffSetY, double Radius,
                                int32_t Intensity, TRGB Color, int32_t Left, int32_t Top,
                                int32_t Right, int32_t Bottom) {
  const int32_t m = KQSoftShadowMargin(Radius == 0 ? 2 : Radius, OffSetX, OffSetY);
  if (!Bitmap || Bitmap->Width() < 1 || Bitmap->Height() < 1) return m;
  TKQBitmap* alpha = Bitmap->AlphaChannel();
  alpha->SetFull(false);
  TKQBitmap shape;
  shape.Assign(alpha);
  const TArea blur = Grown(Bitmap, Left, Top, Right, Bottom, m / 2);
  if (blur.x1 <= blur.x2 && blur.y1 <= blur.y2) {
    if (Radius != 0) {
      KQBlurGray8(alpha, blur.x1, blur.y1, blur.x2, blur.y2, Radius);
    } else {
      const TGraphFilter box{{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 9};
      const TGraphFilter f = KQFilterPresetCount() > 1 ? KQGetFilterPreset(1) : box;
      KQApplyGraphFilterGray8(alpha, f, blur.x1, blur.y1, blur.x2 + 1, blur.y2 + 1);
    }
    Shift(alpha, blur, OffSetX, OffSetY);
  }
  const TArea comp = Grown(Bitmap, Left, Top, Right, Bottom, m);
  if (comp.x1 <= comp.x2 && comp.y1 <= comp.y2)
    Compose(Bitmap, shape, comp, Color, Intensity, false);
  return m;
}
