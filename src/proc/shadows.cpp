#include "proc/shadows.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/bitmap.h"
#include "core/blur_kernel.h"
#include "core/resource_limits.h"
#include "core/view_types.h"
#include "proc/alpha_needed.h"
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
// the blur (its pixel (0, 0) at the image's (ShapeX, ShapeY)), the alpha
// channel holds the blurred, moved one.
void Compose(TKQBitmap* b, TKQBitmap& Shape, int32_t ShapeX, int32_t ShapeY, const TArea& a,
             TRGB Color, int32_t Intensity, bool DivideBilevel) {
  const TKQPixelFormat pf = b->PixelFormat();
  if (pf != kq24RGB && pf != kq1g) return;
  const double d = 3 - 2 * std::clamp(Intensity, 0, 100) / 100.0;
  TKQBitmap* alpha = b->AlphaChannel();
  const uint8_t col[3] = {Color.b, Color.g, Color.r};
  for (int32_t y = a.y1; y <= a.y2; ++y) {
    auto* row = static_cast<uint8_t*>(b->GetScanline(y));
    auto* al = static_cast<uint8_t*>(alpha->GetScanline(y));
    const auto* sh = static_cast<const uint8_t*>(Shape.GetScanline(y - ShapeY));
    if (!row || !al || !sh) return;
    sh -= ShapeX;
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

// How far the blur of the radius reaches (0: no blur at all, as KQApplyBlur
// does nothing then). However large the radius, its kernel is cut at 100
// pixels, so a margin beyond the reach only holds zeros that stay zeros.
int32_t BlurReach(double radius) {
  if (!(radius > 0)) return 0;
  TKQBlurKernel k;
  KQMakeBlurKernel(k, radius);
  return std::max<int32_t>(k.h, 1);
}

// Steps of blurring a Width x Height plane of one byte a pixel with the
// radius: two passes, a multiply-add of floats four at a time for each pair
// of taps, and the loading and storing of each line.
int64_t BlurSteps(int64_t Width, int64_t Height, double radius) {
  const int32_t reach = BlurReach(radius);
  if (reach == 0) return 0;
  return KQSteps(Width, Height, 2 * (4 + (reach + 1) / 4));
}

// Steps (bench/mid_range.cpp measures their time) of a byte of a grown image
// made and filled, of a pixel of the drop shadow composed, and of a pixel of
// the inner shadow tinted.
constexpr int64_t kStepsPerFilledByte = 5;
constexpr int64_t kStepsPerComposed = 8;
constexpr int64_t kStepsPerTinted = 4;

// The inner shadow's plane: the alpha padded by the margin, but by no more
// than the blur reaches, plus one zero cell a side (the blur repeats a
// plane's edge cells). Cells past that are zero before the blur and after it,
// and a move brings only zeros in from them, so the result is the same.
int32_t InnerShadowPad(double radius, int32_t OffSetX, int32_t OffSetY) {
  return std::min(KQSoftShadowMargin(radius, OffSetX, OffSetY), 2 * (BlurReach(radius) + 1));
}

}  // namespace

int32_t KQSoftShadowMargin(double radius, int32_t OffSetX, int32_t OffSetY) {
  const int64_t off = std::max(std::abs(int64_t{OffSetX}), std::abs(int64_t{OffSetY}));
  const double m = static_cast<double>(off) * 2 + std::trunc(radius * 5);
  if (!(m > 1)) return 1;
  return m > 1 << 20 ? 1 << 20 : static_cast<int32_t>(m);
}

namespace {

// What a shadow needs: whether its images can be made, its steps, and the
// pixels it reads and writes.
struct TShadowWork {
  bool room = false;
  int64_t steps = -1, pixels = 0;
};

TShadowWork SoftShadowWork(TKQBitmap* Bitmap, double radius, int32_t OffSetX, int32_t OffSetY,
                           bool AdaptSize) {
  const int64_t m = AdaptSize ? KQSoftShadowMargin(radius, OffSetX, OffSetY) : 0;
  const int64_t w = int64_t{Bitmap->Width()} + m, h = int64_t{Bitmap->Height()} + m;
  // The image (grown) and its alpha channel, the alpha's copy and the part
  // blurred (the image itself, grown by the blur's reach). The grown area
  // past the reach is only filled; the blur, the move and the composition
  // work on the part the shadow can reach.
  const int64_t pad = 2 * (int64_t{BlurReach(radius)} + 1);
  const int64_t bw = std::min(w, Bitmap->Width() + pad), bh = std::min(h, Bitmap->Height() + pad);
  // Making the grown image and filling it: some steps a byte, most of them
  // the system's clearing of the new pages.
  const int64_t fill =
      m == 0 ? 0 : KQSteps(w, h, (Bitmap->BitCount() / 8 + 2) * kStepsPerFilledByte);
  const int64_t cw = std::min(w, bw + std::abs(int64_t{OffSetX}));
  const int64_t ch = std::min(h, bh + std::abs(int64_t{OffSetY}));
  const int64_t work = BlurSteps(bw, bh, radius), compose = KQSteps(cw, ch, kStepsPerComposed);
  TShadowWork r;
  r.room = KQCanMakeImage(w, h, int64_t{Bitmap->BitCount()} + 16);
  if (fill >= 0 && work >= 0 && compose >= 0) r.steps = fill + work + compose;
  r.pixels = int64_t{Bitmap->Width()} * Bitmap->Height() + w * h;
  return r;
}

TShadowWork InnerShadowWork(TKQBitmap* Bitmap, double radius, int32_t OffSetX, int32_t OffSetY) {
  const int64_t m = InnerShadowPad(radius, OffSetX, OffSetY);
  const int64_t w = int64_t{Bitmap->Width()} + m, h = int64_t{Bitmap->Height()} + m;
  const int64_t work = BlurSteps(w, h, radius), tint = KQSteps(w, h, kStepsPerTinted);
  TShadowWork r;
  r.room = KQCanMakeImage(w, h, 8);
  if (work >= 0 && tint >= 0) r.steps = work + tint;
  r.pixels = 2 * int64_t{Bitmap->Width()} * Bitmap->Height();
  return r;
}

bool Empty(TKQBitmap* Bitmap) {
  return !Bitmap || Bitmap->Width() < 1 || Bitmap->Height() < 1;
}

bool Allowed(const TShadowWork& w) {
  return w.room && KQStepsAllowed(w.steps, w.pixels);
}

void Require(const TShadowWork& w, const char* Operation) {
  if (!w.room) KQRefuseRoom(Operation);
  KQRequireSteps(Operation, w.steps, w.pixels);
}

}  // namespace

bool KQSoftShadowFits(TKQBitmap* Bitmap, double radius, int32_t OffSetX, int32_t OffSetY,
                      bool AdaptSize) {
  return !Empty(Bitmap) && Allowed(SoftShadowWork(Bitmap, radius, OffSetX, OffSetY, AdaptSize));
}

bool KQInnerShadowFits(TKQBitmap* Bitmap, double radius, int32_t OffSetX, int32_t OffSetY) {
  return !Empty(Bitmap) && Allowed(InnerShadowWork(Bitmap, radius, OffSetX, OffSetY));
}

void KQRequireSoftShadow(TKQBitmap* Bitmap, double radius, int32_t OffSetX, int32_t OffSetY,
                         bool AdaptSize) {
  if (!Empty(Bitmap))
    Require(SoftShadowWork(Bitmap, radius, OffSetX, OffSetY, AdaptSize), "AddSoftShadow");
}

void KQRequireInnerShadow(TKQBitmap* Bitmap, double radius, int32_t OffSetX, int32_t OffSetY) {
  if (!Empty(Bitmap)) Require(InnerShadowWork(Bitmap, radius, OffSetX, OffSetY), "AddInnerShadow");
}

void KQApplySoftShadow(TKQBitmap* Bitmap, int32_t OffSetX, int32_t OffSetY,
                       const TKQProgressEvent& OnProgress, TObject* Sender, TRGB Color,
                       bool AdaptSize, int32_t Intensity, double radius) {
  if (!KQSoftShadowFits(Bitmap, radius, OffSetX, OffSetY, AdaptSize)) return;
  // What was weighed and is no longer there raises, never a picture left
  // without its shadow as if it had one.
  KQWritableAlphaChannel(Bitmap)->SetFull(false);
  const int32_t w0 = Bitmap->Width(), h0 = Bitmap->Height();
  int32_t left = 0, top = 0;
  if (AdaptSize) {
    const int32_t m = KQSoftShadowMargin(radius, OffSetX, OffSetY);
    Bitmap->Resize(w0 + m, h0 + m, 0, 0, kqhCenter, kqvCenter);
    if (Bitmap->Width() != w0 + m || Bitmap->Height() != h0 + m) KQRaiseOutOfMemory();
    left = m / 2;
    top = m / 2;
  }
  TKQBitmap* alpha = Bitmap->AlphaChannel();
  alpha->SetFull(false);
  // The grown area is transparent black, and stays so wherever the blurred
  // alpha cannot reach: only the image grown by the reach (and a zero cell,
  // which the blur repeats at the part's edge) is blurred, moved and
  // composed; the blur of the whole would leave the same zeros past it.
  const int32_t reach = BlurReach(radius) + 1;
  const TArea part = Grown(Bitmap, left, top, left + w0 - 1, top + h0 - 1, reach);
  const int32_t pw = part.x2 - part.x1 + 1, ph = part.y2 - part.y1 + 1;
  const bool whole = pw == Bitmap->Width() && ph == Bitmap->Height();
  // The shape is wanted where the shadow is composed: the part, moved.
  const int64_t mx = std::clamp<int64_t>(OffSetX, -Bitmap->Width(), Bitmap->Width());
  const int64_t my = std::clamp<int64_t>(OffSetY, -Bitmap->Height(), Bitmap->Height());
  const TArea comp{
      static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(part.x1, part.x1 + mx))),
      static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(part.y1, part.y1 + my))),
      static_cast<int32_t>(
          std::min<int64_t>(Bitmap->Width() - 1, std::max<int64_t>(part.x2, part.x2 + mx))),
      static_cast<int32_t>(
          std::min<int64_t>(Bitmap->Height() - 1, std::max<int64_t>(part.y2, part.y2 + my)))};
  const int32_t cw = comp.x2 - comp.x1 + 1, ch = comp.y2 - comp.y1 + 1;
  TKQBitmap shape;
  if (whole) {
    // comp is the whole image too; a copy that could not be had whole (a
    // row of a file-held channel that could not be read) raises before the
    // channel is blurred.
    shape.AssignWholeOrRaise(alpha);
    KQApplyBlur(alpha, Sender, radius, OnProgress);
  } else {
    if (!shape.Allocate(cw, ch, kq8g) || shape.IsEmpty()) KQRaiseOutOfMemory();
    if (!alpha->CopyRectTo(&shape, comp.x1, comp.y1, 0, 0, cw, ch)) KQRaiseOutOfMemory();
    TKQBitmap blurred;
    if (!blurred.Allocate(pw, ph, kq8g) || blurred.IsEmpty()) KQRaiseOutOfMemory();
    if (!alpha->CopyRectTo(&blurred, part.x1, part.y1, 0, 0, pw, ph)) KQRaiseOutOfMemory();
    KQApplyBlur(&blurred, Sender, radius, OnProgress);
    if (!blurred.CopyRectTo(alpha, 0, 0, part.x1, part.y1, pw, ph)) KQRaiseOutOfMemory();
  }
  Shift(alpha, part, OffSetX, OffSetY);
  Compose(Bitmap, shape, comp.x1, comp.y1, comp, Color, Intensity, true);
}

void KQApplyInnerShadow(TKQBitmap* Bitmap, int32_t OffSetX, int32_t OffSetY,
                        const TKQProgressEvent& OnProgress, TObject* Sender, TRGB Color,
                        double radius) {
  if (!KQInnerShadowFits(Bitmap, radius, OffSetX, OffSetY)) return;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  const int32_t m = InnerShadowPad(radius, OffSetX, OffSetY), half = m / 2;
  // Made before the picture changes: no room raises with the picture as it was.
  TKQBitmap copy(w + m, h + m, kq8g);
  if (copy.Width() != w + m || copy.Height() != h + m) KQRaiseOutOfMemory();
  TKQBitmap* alpha = KQWritableAlphaChannel(Bitmap);
  alpha->SetFull(false);
  for (int32_t y = 0; y < h + m; ++y)
    std::memset(copy.GetScanline(y), 0, static_cast<size_t>(w + m));
  if (!alpha->CopyRectTo(&copy, 0, 0, half, half, w, h)) KQRaiseOutOfMemory();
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
  // No room for the channel, or a shape that could not be copied whole,
  // raises before the channel is blurred.
  TKQBitmap* alpha = KQWritableAlphaChannel(Bitmap);
  alpha->SetFull(false);
  TKQBitmap shape;
  shape.AssignWholeOrRaise(alpha);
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
    Compose(Bitmap, shape, 0, 0, comp, Color, Intensity, false);
  return m;
}
