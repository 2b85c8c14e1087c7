// Drawing all objects into a bitmap: plain shapes straight onto the target,
// the rest through a cache bitmap whose alpha pass gives soft shadows, blend
// operations, translucent text and per-pixel transparency over targets with
// an alpha channel; and the supersampled path, which draws each object at
// twice the size and scales it down when the smooth canvas is not in use.

#include <algorithm>
#include <memory>
#include <vector>

#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/kq_canvas.h"
#include "core/settings.h"
#include "platform/fonts.h"
#include "proc/shadows.h"
#include "vector/pictrel_vect.h"

void KQClearFaintAlpha(TKQBitmap* Bitmap) {
  if (!Bitmap || Bitmap->IsEmpty()) return;
  if (Bitmap->PixelFormat() != kq8g && Bitmap->PixelFormat() != kq8p) return;
  const int32_t w = Bitmap->Width();
  for (int32_t y = 0; y < Bitmap->Height(); ++y) {
    auto* row = static_cast<uint8_t*>(Bitmap->Scanline(y));
    for (int32_t x = 0; x < w; ++x)
      if (row[x] <= 7) row[x] = 0;
  }
}

namespace {

// The record fields an alpha pass replaces, put back when it ends.
class TAlphaColours {
 public:
  TAlphaColours(TKQVObject& o, int32_t T) : o_(o) {
    saved_[0] = o.PenColor;
    saved_[1] = o.BrushColor;
    saved_[2] = o.LabelBrushColor;
    saved_[3] = o.MemoBorderColor;
    // A palette-relative grey, so that an 8-bit grey target receives level T.
    const auto t = static_cast<TColor>(std::clamp(T, 0, 255));
    const TColor grey = t | (t << 8) | (t << 16) | 0x02000000;
    o.PenColor = o.BrushColor = o.LabelBrushColor = o.MemoBorderColor = grey;
  }
  ~TAlphaColours() {
    o_.PenColor = saved_[0];
    o_.BrushColor = saved_[1];
    o_.LabelBrushColor = saved_[2];
    o_.MemoBorderColor = saved_[3];
  }
  TAlphaColours(const TAlphaColours&) = delete;
  TAlphaColours& operator=(const TAlphaColours&) = delete;

 private:
  TKQVObject& o_;
  TColor saved_[4];
};

// Transparency replaced for a pass.
class TTransparencyScope {
 public:
  TTransparencyScope(TKQVObject& o, int32_t value) : o_(o), saved_(o.Transparency) {
    o.Transparency = value;
  }
  ~TTransparencyScope() { o_.Transparency = saved_; }
  TTransparencyScope(const TTransparencyScope&) = delete;
  TTransparencyScope& operator=(const TTransparencyScope&) = delete;

 private:
  TKQVObject& o_;
  int32_t saved_;
};

struct TRegion {
  int32_t left = 0, top = 0, dx = 0, dy = 0;
};

// The drawn limits widened by the pen (and narrowed by Shrink), clipped to
// a W x H cache.
TRegion DrawnRegion(const TKQVObject& o, int32_t W, int32_t H, int32_t Shrink) {
  const int64_t pw = o.pwidth;
  int64_t l = std::clamp<int64_t>(int64_t{o.plim.Left} - pw, 0, W - 1);
  int64_t t = std::clamp<int64_t>(int64_t{o.plim.Top} - pw, 0, H - 1);
  int64_t r = std::clamp<int64_t>(int64_t{o.plim.Right} + pw, 0, W - 1);
  int64_t b = std::clamp<int64_t>(int64_t{o.plim.Bottom} + pw, 0, H - 1);
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
  l += Shrink;
  t += Shrink;
  r -= Shrink;
  b -= Shrink;
  TRegion g;
  g.left = static_cast<int32_t>(l);
  g.top = static_cast<int32_t>(t);
  g.dx = static_cast<int32_t>(std::min<int64_t>(r - l + 1, W));
  g.dy = static_cast<int32_t>(std::min<int64_t>(b - t + 1, H));
  return g;
}

// The object's soft shadow into the cache's alpha channel; the region grows
// by its margin.
void AddSoftShadow(TKQBitmap* cache, const TKQVSoftShadow& s, int32_t Scale, TRegion& g) {
  if (g.dx <= 0 || g.dy <= 0) return;
  const int32_t m = KQApplyObjectSoftShadow(
      cache, s.OffsetX * Scale, s.OffsetY * Scale, s.Radius * Scale, s.Intensity,
      KQColorToTRGB(s.ShadowColor), g.left, g.top, g.left + g.dx - 1, g.top + g.dy - 1);
  const int64_t grow = 2 * int64_t{std::max(m, 0)};
  g.dx = static_cast<int32_t>(std::min<int64_t>(g.dx + grow, cache->Width()));
  g.dy = static_cast<int32_t>(std::min<int64_t>(g.dy + grow, cache->Height()));
  g.left = std::max(g.left - std::max(m, 0), 0);
  g.top = std::max(g.top - std::max(m, 0), 0);
}

// The cache's region over the target at 1:1 with its alpha and the blend
// operation: merged into a target's own alpha channel, rendered onto a
// kq24RGB target, or through a kq24RGB copy of the target's rectangle.
// False when the region was left out or drawn in part.
bool CompositeRegion(TKQBitmap* cache, TKQBitmap* target, const TRegion& g, TKQRenderOperation op) {
  const int32_t dx = std::min(g.dx, target->Width() - g.left);
  const int32_t dy = std::min(g.dy, target->Height() - g.top);
  if (dx <= 0 || dy <= 0) return true;
  cache->AlphaChannel()->SetFull(false);
  const auto compose = [&](TKQBitmap* dst, int32_t x, int32_t y) {
    if (!dst->HasAlphaChannel())
      return cache->RenderToTKQBitmapEx(dst, x, y, dx, dy, g.left, g.top, dx, dy, true, 255,
                                        rfNone, op, 1.0);
    dst->MergeWithAlpha(cache, x, y, dx, dy, 255, rfNone, op, false, g.left, g.top, 1.0);
    return true;
  };
  if (target->PixelFormat() == kq24RGB) return compose(target, g.left, g.top);
  // Written back into the target when it goes.
  std::unique_ptr<TKQBitmap> roi = target->CreateROIBitmap(
      TRect{g.left, g.top, g.left + dx - 1, g.top + dy - 1}, kq24RGB, false);
  return roi && !roi->IsEmpty() && compose(roi.get(), 0, 0);
}

// The target's pixels under the object copied into the cache (at Scale), for
// the marker box that darkens what lies beneath it.
void CopyUnderObject(TPictrelVect& v, const TKQVObject& o, bool UseZoom, TKQBitmap* target,
                     TKQBitmap* cache, int32_t Scale) {
  int64_t l = v.ObjXBmp2Draw(o.x1, UseZoom, o.Layer, 1);
  int64_t t = v.ObjYBmp2Draw(o.y1, UseZoom, o.Layer, 1);
  int64_t r = v.ObjXBmp2Draw(o.x2 == INT32_MAX ? o.x2 : o.x2 + 1, UseZoom, o.Layer, 1);
  int64_t b = v.ObjYBmp2Draw(o.y2 == INT32_MAX ? o.y2 : o.y2 + 1, UseZoom, o.Layer, 1);
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
  l = std::max<int64_t>(l, 0);
  t = std::max<int64_t>(t, 0);
  r = std::min<int64_t>(r, target->Width());
  b = std::min<int64_t>(b, target->Height());
  if (l >= r || t >= b) return;
  const auto w = static_cast<int32_t>(r - l), h = static_cast<int32_t>(b - t);
  const auto x = static_cast<int32_t>(l), y = static_cast<int32_t>(t);
  if (target->PixelFormat() == kq24RGB) {
    target->StretchRectTo(cache, x * Scale, y * Scale, w * Scale, h * Scale, x, y, w, h, rfNone,
                          255, 1.0);
    return;
  }
  std::unique_ptr<TKQBitmap> roi =
      target->CreateROIBitmap(TRect{x, y, x + w - 1, y + h - 1}, kq24RGB, false);
  if (roi && !roi->IsEmpty())
    roi->StretchRectTo(cache, x * Scale, y * Scale, w * Scale, h * Scale, 0, 0, w, h, rfNone, 255,
                       1.0);
}

bool IsPictureObject(const TKQVObject& o) {
  return o.Kind == kqkBITMAP && o.BitmapIdx >= 0;
}

}  // namespace

bool TPictrelVect::EnsureCache(int32_t Width, int32_t Height, TKQLocation Location) {
  // The cache is kept while the size stays; drawing may move its pixels
  // into a framework bitmap, which is where the supersampled path wants them.
  if (fCacheBitmap && fCacheBitmap->Width() == Width && fCacheBitmap->Height() == Height)
    return true;
  fCacheBitmap = std::make_unique<TKQBitmap>();
  fCacheBitmap->SetLocation(Location);
  if (fCacheBitmap->Allocate(Width, Height, kq24RGB)) return true;
  fCacheBitmap.reset();
  return false;
}

void TPictrelVect::SetObjGraphicRender(bool v) {
  fObjGraphicRender = v;
  Update();
}

void TPictrelVect::DrawObjects(bool NoZoom, TKQBitmap* Bitmap, bool Antialias, int32_t hobj,
                               int32_t Layer, bool UseROI) {
  if (fAllObjectsHidden || !Bitmap || Bitmap->IsEmpty()) return;
  std::vector<int32_t> handles;
  if (hobj == kKQVAll) {
    handles = fObj;
  } else if (hobj != kKQVNone) {
    GetObj(hobj);  // raises for a bad handle
    handles.push_back(hobj == kKQVLast ? fObjHeapCount - 1 : hobj);
  }
  if (handles.empty()) return;
  // Text is refused before the first object, so that a refused layer is
  // left as it was rather than half drawn.
  if (!KQTextAvailable()) {
    for (int32_t h : handles) {
      const TKQVObject* o = FindObj(h);
      if (!o || !o->Style.Contains(kqvsVisible) || !DrawsLetters(*o)) continue;
      if (fObjAnchorToLayers && Layer != -1 && Layer != o->Layer) continue;
      KQRaiseNoText();
    }
  }
  const bool zoom = !NoZoom;
  const int32_t W = Bitmap->Width(), H = Bitmap->Height();

  // Supersampled path: the graphics library is not drawing the objects.
  if (fObjGraphicRender && !KQGDIPlusEnabled()) {
    const int32_t S = Antialias ? 2 : 1;
    const int64_t cw = int64_t{W} * S, ch = int64_t{H} * S;
    const bool ready = cw <= INT32_MAX && ch <= INT32_MAX &&
                       EnsureCache(static_cast<int32_t>(cw), static_cast<int32_t>(ch), kqTBitmap);
    if (ready) {
      TKQBitmap* cache = fCacheBitmap.get();
      for (int32_t h : handles) {
        TKQVObject* o = FindObj(h);
        if (!o) continue;
        if (Antialias) cache->Fill(static_cast<double>(ColorToRGB(o->PenColor) & 0xFFFFFF));
        if (o->BoxHighlight) CopyUnderObject(*this, *o, zoom, Bitmap, cache, S);
        TKQBitmap* alpha = cache->AlphaChannel();
        alpha->Fill(0);
        if (!DrawObject(o, h, cache, zoom, zoom, S, false, Layer, false, UseROI)) continue;
        // Each object counts once, whatever passes it takes.
        const int32_t drawn = fObjDrawed;
        if (!IsPictureObject(*o)) {
          const int32_t T = o->Transparency;
          TAlphaColours grey(*o, T);
          TTransparencyScope opaque(*o, 255);
          DrawObject(o, h, cache->AlphaChannel(), zoom, zoom, S, true, Layer, true, UseROI);
        }
        fObjDrawed = drawn;
        TRegion g = DrawnRegion(*o, cache->Width(), cache->Height(), S > 1 ? 2 : 0);
        if (o->softShadow && o->softShadow->Enabled) AddSoftShadow(cache, *o->softShadow, S, g);
        if (g.dx <= 0 || g.dy <= 0) continue;
        cache->AlphaChannel()->SetFull(false);
        if (S == 1) {
          if (!CompositeRegion(cache, Bitmap, g, o->BlendOperation)) fObjDrawLeftOut = true;
          continue;
        }
        // Whole target pixels: a region starting between two would shift the
        // object by half a pixel.
        const int32_t tx = g.left / S, ty = g.top / S;
        const int32_t tdx = std::min((g.left + g.dx + S - 1) / S - tx, W - tx);
        const int32_t tdy = std::min((g.top + g.dy + S - 1) / S - ty, H - ty);
        g.left = tx * S;
        g.top = ty * S;
        if (tdx <= 0 || tdy <= 0) continue;
        const TResampleFilter f = GlobalSettings().DefaultResampleFilter();
        const auto render = [&](TKQBitmap* dst, int32_t x, int32_t y) {
          if (!cache->RenderToTKQBitmapEx(dst, x, y, tdx, tdy, g.left, g.top, tdx * S, tdy * S,
                                          true, 255, f, o->BlendOperation, 1.0))
            fObjDrawLeftOut = true;
        };
        if (Bitmap->PixelFormat() == kq24RGB) {
          render(Bitmap, tx, ty);
        } else {
          std::unique_ptr<TKQBitmap> roi =
              Bitmap->CreateROIBitmap(TRect{tx, ty, tx + tdx - 1, ty + tdy - 1}, kq24RGB, false);
          if (roi && !roi->IsEmpty())
            render(roi.get(), 0, 0);
          else
            fObjDrawLeftOut = true;
        }
      }
      return;
    }
  }

  // Per-object path.
  for (int32_t h : handles) {
    TKQVObject* o = FindObj(h);
    if (!o) continue;
    const bool shadow = o->softShadow && o->softShadow->Enabled;
    const bool plain = !shadow && !o->BoxHighlight && o->BlendOperation == kqlNormal &&
                       !Bitmap->HasAlphaChannel() &&
                       (o->Transparency >= 255 || (o->Kind != kqkTEXT && o->Kind != kqkMEMO));
    if (plain || (fFastDrawing && fObjEnableFastDrawing)) {
      DrawObject(o, h, Bitmap, zoom, zoom, 1, false, Layer, true, UseROI);
      continue;
    }
    if (!EnsureCache(W, H, kqMemory)) {
      // No room for the cache: this object and those after it are left out.
      fObjDrawLeftOut = true;
      return;
    }
    TKQBitmap* cache = fCacheBitmap.get();
    cache->Fill(0);
    if (o->BoxHighlight) CopyUnderObject(*this, *o, zoom, Bitmap, cache, 1);
    const int32_t T = o->Transparency;
    bool ok = false;
    {
      TTransparencyScope opaque(*o, 255);
      ok = DrawObject(o, h, cache, zoom, zoom, 1, false, Layer, false, UseROI);
      if (ok) {
        const int32_t drawn = fObjDrawed;
        TKQBitmap* alpha = cache->AlphaChannel();
        alpha->Fill(0);
        if (!IsPictureObject(*o)) {
          TAlphaColours grey(*o, T);
          DrawObject(o, h, alpha, zoom, zoom, 1, true, Layer, true, UseROI);
          KQClearFaintAlpha(cache->AlphaChannel());
        } else {
          // The picture's own alpha, with the object's transparency, goes
          // into the cache's alpha channel.
          TTransparencyScope own(*o, T);
          DrawObject(o, h, cache, zoom, zoom, 1, false, Layer, false, UseROI);
        }
        fObjDrawed = drawn;
      }
    }
    if (!ok) continue;
    TRegion g = DrawnRegion(*o, W, H, 0);
    if (shadow) AddSoftShadow(cache, *o->softShadow, 1, g);
    if (!CompositeRegion(cache, Bitmap, g, o->BlendOperation)) fObjDrawLeftOut = true;
  }
}
