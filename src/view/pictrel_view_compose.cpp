// TPictrelView: composing what the viewer shows - background, layers
// (positioned, resized, cut by mask layers, blended), soft crop, layer
// boxes and grips, the selection fill and the pixel grid.

#include <algorithm>
#include <cmath>
#include <memory>

#include "base/numeric.h"
#include "convert/rotate.h"
#include "core/bitmap_utils.h"
#include "core/color_helpers.h"
#include "core/geometry.h"
#include "core/mask.h"
#include "core/settings.h"
#include "view/pictrel_view.h"

namespace {

// Clamps before the cast, because converting a double outside the 32-bit range to int32_t is
// undefined; 3e9 comes back as 2147483647.
int32_t TruncI(double v) {
  return static_cast<int32_t>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}
// Under the default rounding mode, halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4. The
// mask mapping and the grid lines inherit this.
int32_t RoundI(double v) {
  return static_cast<int32_t>(std::clamp(std::nearbyint(v), -2147483648.0, 2147483647.0));
}

// Coordinates held to +-2^28, where sums and differences of a few of them
// stay inside 32 bits.
int32_t NearI(int64_t v) {
  // 2^28 is 268435456, so even seven such values add up to less than 2^31.
  constexpr int64_t kFar = int64_t{1} << 28;
  return static_cast<int32_t>(std::clamp(v, -kFar, kFar));
}

// Null also when the pixels live somewhere other than a TBitmap, so callers have to cope with
// having no framework bitmap.
TBitmap* FrameworkOf(TKQBitmap* b) {
  return b && b->Location() == kqTBitmap ? b->VclBitmap() : nullptr;
}

// A bitmap drawn with another alpha channel for one drawing: the one it had
// comes back, and the lent one is freed, however the drawing ends.
class TLentAlpha {
 public:
  // A null Alpha swaps nothing and makes the destructor do nothing, so a caller can construct this
  // unconditionally. Bitmap must outlive the object.
  TLentAlpha(TKQBitmap* Bitmap, std::unique_ptr<TKQBitmap> Alpha)
      : fBitmap(Bitmap), fLent(std::move(Alpha)) {
    if (fLent) fOwn = fBitmap->SetAlphaChannel(fLent.get());
  }
  ~TLentAlpha() {
    // The destructor body runs before the members are destroyed, so the bitmap has stopped using
    // the lent alpha by the time fLent deletes it.
    if (fLent) (void)fBitmap->SetAlphaChannel(fOwn);
  }
  // A copy would put the saved alpha back a second time.
  TLentAlpha(const TLentAlpha&) = delete;
  TLentAlpha& operator=(const TLentAlpha&) = delete;

 private:
  TKQBitmap* fBitmap;
  std::unique_ptr<TKQBitmap> fLent;
  TKQBitmap* fOwn = nullptr;
};

// Alpha feathered by Depth on a copy; null when the copy cannot be had.
std::unique_ptr<TKQBitmap> FeatheredCopy(TKQBitmap* Alpha, int32_t Depth) {
  auto copy = std::make_unique<TKQBitmap>();
  if (!copy->AssignWhole(Alpha) || copy->PixelFormat() != kq8g) return nullptr;
  TKQBitmap::FeatherAlpha(copy.get(), Depth);
  return copy;
}

}  // namespace

// Makes an 8-bit mask with the size of L's bitmap by looking up, for each of its pixels, the pixel
// of M that lies over it, then combining that with L's own alpha. The caller owns the result. Null
// means no mask could be made, and *Whole is then left as it was.
TKQBitmap* TPictrelView::BuildLayerMask(TKQLayer* L, TKQLayer* M, bool* Whole) {
  bool whole = true;
  TKQBitmap* B = L->Bitmap;
  TKQBitmap* MB = M->Bitmap;
  if (!B || !MB || MB->Width() <= 0 || MB->Height() <= 0) return nullptr;
  const int32_t bw = B->Width(), bh = B->Height();
  TKQBitmap gray;
  TKQBitmap* src = MB;
  // The conversion to gray is done on a copy, so the mask layer's own bitmap keeps its format and
  // alpha.
  if (MB->PixelFormat() != kq8g) {
    if (!gray.AssignWhole(MB)) return nullptr;
    gray.RemoveAlphaChannel();
    gray.SetPixelFormat(kq8g);
    src = &gray;
  }
  auto mask = std::make_unique<TKQBitmap>();
  if (!mask->Allocate(bw, bh, kq8g)) return nullptr;
  const int32_t mw = src->Width(), mh = src->Height();
  // e and f are layer units per pixel of the mask bitmap; sx and sy are the same for L's bitmap.
  // Both bitmaps may be shown at a size other than their own.
  const double e = static_cast<double>(M->Width()) / mw;
  const double f = static_cast<double>(M->Height()) / mh;
  const double sx = static_cast<double>(L->Width()) / bw;
  const double sy = static_cast<double>(L->Height()) / bh;
  const bool soft = fSoftCrop == kqsfAlphaBlend;
  const int32_t bgW = fLayers.empty() || !fLayers[0]->Bitmap ? 0 : fLayers[0]->Width();
  const int32_t bgH = fLayers.empty() || !fLayers[0]->Bitmap ? 0 : fLayers[0]->Height();
  // Column map, -1 outside the mask bitmap, -2 for the soft-crop value.
  std::vector<int32_t> cols(static_cast<size_t>(bw));
  for (int32_t x = 0; x < bw; ++x) {
    // From L's bitmap to layer units, over to M's origin, then into M's bitmap. With sx = 2, e =
    // 2, L at 10 and M at 30, column 20 lies at 2*20 + 10 = 50, which is 20 units into M and so
    // its column 10.
    const int32_t mx = RoundI(sx * x / e - M->PosX / e + L->PosX / e);
    const int64_t back = int64_t{RoundI(e * mx)} + L->PosX;
    // For the temporary mask PaintToEx makes for soft crop, mask and layer share one position, so
    // back is where the column falls on layer 0. Outside layer 0 it gets the soft value rather
    // than a mask pixel.
    if (soft && (back < 0 || back > bgW))
      cols[static_cast<size_t>(x)] = -2;
    else
      cols[static_cast<size_t>(x)] = mx < 0 || mx >= mw ? -1 : mx;
  }
  TKQBitmap* oldAlpha = B->AlphaChannelOpt();
  // Clamped first, since a plain cast would wrap: 300 would turn into 44 instead of 255.
  const uint8_t softValue = static_cast<uint8_t>(std::clamp(fSoftCropValue, 0, 255));
  for (int32_t y = 0; y < bh; ++y) {
    auto* d = static_cast<uint8_t*>(mask->GetScanline(y));
    if (!d) return nullptr;
    const int32_t my = RoundI(sy * y / f - M->PosY / f + L->PosY / f);
    const int64_t back = int64_t{RoundI(f * my)} + L->PosY;
    if (soft && (back < 0 || back > bgH)) {
      std::fill_n(d, bw, softValue);
      continue;
    }
    const bool rowOut = my < 0 || my >= mh;
    // The row is clamped so that only existing rows are asked for; when it really lies outside,
    // rowOut forces the values to 0 further down.
    const auto* m = static_cast<const uint8_t*>(src->GetScanline(std::clamp(my, 0, mh - 1)));
    const auto* a = oldAlpha ? static_cast<const uint8_t*>(oldAlpha->GetScanline(y)) : nullptr;
    // A row that cannot be read does not stop the build. The mask is still returned, but flagged,
    // so that PaintToEx uses it once and does not cache it.
    if ((!m && !rowOut) || (oldAlpha && !a)) whole = false;
    for (int32_t x = 0; x < bw; ++x) {
      const int32_t c = cols[static_cast<size_t>(x)];
      const uint8_t v = c == -2 ? softValue : (rowOut || c < 0 || !m ? 0 : m[c]);
      // The smaller value wins, so the mask can only take opacity away: alpha 200 under mask 120
      // gives 120, and alpha 50 stays 50.
      d[x] = a ? std::min(a[x], v) : v;
    }
  }
  if (Whole) *Whole = whole;
  return mask.release();
}

// Corners run clockwise from the top left and are relative to the layer's position, which callers
// add themselves. The rotation centre is stored as a fraction of the size: 0.5 of a width of 200
// turns about x = 100.
void TPictrelView::LayerRotatedCorners(TKQLayer* L, TKQPoint (&pts)[4]) {
  const int32_t w = L->Width(), h = L->Height();
  pts[0] = {0, 0};
  pts[1] = {w, 0};
  pts[2] = {w, h};
  pts[3] = {0, h};
  KQRotatePoints(pts, 3, TruncI(w * L->RotateCenterX), TruncI(h * L->RotateCenterY), L->Rotate());
}

// Top left of the box around the rotated corners. A 100 by 50 layer at (10, 10), turned a quarter
// about its middle (50, 25), has a box starting at (25, -25), so its place is (35, -15).
TPoint TPictrelView::LayerRotatedPlace(TKQLayer* L) {
  TKQPoint pts[4];
  LayerRotatedCorners(L, pts);
  int32_t minX = pts[0].X, minY = pts[0].Y;
  for (const TKQPoint& q : pts) {
    minX = std::min(minX, q.X);
    minY = std::min(minY, q.Y);
  }
  return TPoint{NearI(int64_t{L->PosX} + minX), NearI(int64_t{L->PosY} + minY)};
}

// Makes a rotated copy of the layer at its shown size, with alpha rotated to match, and gives the
// client coordinates of its corners. L's bitmap keeps its pixels. On a null return dest has not
// been written.
std::unique_ptr<TKQBitmap> TPictrelView::RotatedLayerCopy(TKQLayer* L, TPoint (&dest)[4]) {
  TKQBitmap* B = L->Bitmap;
  const int32_t w = L->Width(), h = L->Height();
  if (!B || B->IsEmpty() || w <= 0 || h <= 0) return nullptr;
  TKQBitmap sized;
  TKQBitmap* src = B;
  // Resizing comes before rotating: a bitmap stretched unevenly after the turn would come out
  // skewed.
  if (B->Width() != w || B->Height() != h) {
    sized.Assign(B);
    sized.Resample(w, h, rfNone, false);
    // The size is checked because it is what shows here whether the resampling worked.
    if (sized.Width() != w || sized.Height() != h) return nullptr;
    src = &sized;
  }
  // Opaque where there was no alpha: the rotated corners stay transparent.
  TKQBitmap* srcAlpha = src->AlphaChannel();
  auto rotated = std::make_unique<TKQBitmap>();
  // Filtering needs both preview switches and one of the two filters named here. With the delay
  // option on, a nonzero fStable also forces the nearest-neighbour path.
  const bool filtered =
      fLayersRotationUseFilterOnPreview && fLayersRotationAntialias &&
      (fLayersRotationFilter == kqrBilinear || fLayersRotationFilter == kqrBicubic) &&
      !(fLayersRotationDelayFilterOnPreview && fStable != 0);
  // The filtered rotation takes kq24RGB only; other formats stay nearest.
  if (filtered)
    KQRotateHighQualityInto(src, rotated.get(), 0, nullptr, TKQProgressEvent{},
                            fLayersRotationFilter, L->Rotate());
  // An empty result means the filtered rotation was not tried or did not take the format; both
  // cases fall through to nearest neighbour.
  const bool useFilter = !rotated->IsEmpty();
  if (!useFilter)
    KQRotateNearestInto(src, rotated.get(), 0, nullptr, TKQProgressEvent{}, L->Rotate());
  if (rotated->IsEmpty()) return nullptr;
  auto alpha = std::make_unique<TKQBitmap>();
  // Alpha is rotated by the same method as the colours, so that edges line up and the two results
  // can match in size.
  if (srcAlpha && srcAlpha->Width() == w && srcAlpha->Height() == h) {
    if (useFilter)
      KQRotate8BitHighQualityInto(srcAlpha, alpha.get(), 0, fLayersRotationFilter, L->Rotate());
    else
      KQRotateNearestInto(srcAlpha, alpha.get(), 0, nullptr, TKQProgressEvent{}, L->Rotate());
  }
  // Attached only when it fits exactly; an alpha that was not produced is empty and fails this
  // test. SetAlphaChannel hands back the channel it replaces, which is deleted here.
  if (alpha->Width() == rotated->Width() && alpha->Height() == rotated->Height())
    delete rotated->SetAlphaChannel(alpha.release());
  TKQPoint pts[4];
  LayerRotatedCorners(L, pts);
  // Zoom is held in percent. A corner at 30 of a layer at 10, zoomed to 150, lands on 60; with an
  // offset of 5 and a view scrolled by 20 its client x is 45.
  const double zx = fZoomX / 100.0, zy = fZoomY / 100.0;
  for (int k = 0; k < 4; ++k)
    dest[k] = TPoint{NearI(int64_t{TruncI((double(pts[k].X) + L->PosX) * zx)} + fOffX - fViewX),
                     NearI(int64_t{TruncI((double(pts[k].Y) + L->PosY) * zy)} + fOffY - fViewY)};
  return rotated;
}

// Clipping to UpdRect adds 1 to its right and bottom, as the update rectangle includes its last
// row and column while a clip rectangle does not.
void TPictrelView::BackgroundPass(TKQBitmap* Dest, const TRect* UpdRect) {
  TKQBitmapTarget target(Dest);
  TCanvas c(&target);
  if (UpdRect)
    c.IntersectClipRect(UpdRect->Left, UpdRect->Top, UpdRect->Right + 1, UpdRect->Bottom + 1);
  bool handled = false;
  // The handler comes first and can replace the built-in background by setting handled; otherwise
  // the standard one is painted as well, over whatever the handler drew.
  if (OnDrawBackground)
    OnDrawBackground(this, &c, TRect{0, 0, Dest->Width(), Dest->Height()}, handled);
  if (!handled)
    PaintViewBackground(ComponentState(), &c, FrameworkOf(Dest), fBackgroundStyle, fBackGround, 0,
                        0, Dest->Width(), Dest->Height(), fOffX, fOffY, fOffX + frx, fOffY + fry,
                        fChessboardSize, fChessboardBrushStyle, fGradientEndColor, fWallPaper.get(),
                        fWallPaperStyle);
}

// Draws the layers from index 0 upward, then soft crop, then boxes, grips, selection and grid. For
// each layer it lends a mask as alpha, then perhaps a feathered copy, renders, and gives them back
// in reverse order. It also records each drawn layer's DrawingInfo and ClientAreaBox, which the
// gadget and grip-finding methods read afterwards.
void TPictrelView::PaintToEx(TKQBitmap* Dest, uint8_t** Scanline, const TRect* UpdRect,
                             bool DrawBackground, bool DrawGadgets) {
  // Everything not drawn below is told, so a flattening never drops a
  // layer it left out.
  fPaintLeftOut = true;
  // Both calls come before anything is read from the layers or the render rectangle (fOffX, fOffY,
  // frx, fry).
  SyncLayers();
  RefreshGeometry();
  // 24-bit RGB is required because later steps write the rows of Dest directly as TRGB.
  if (!Dest || Dest->PixelFormat() != kq24RGB || !fKQBitmap || fKQBitmap->Width() == 0 ||
      fKQBitmap->Height() == 0)
    return;
  if (TKQBitmap* a = fKQBitmap->AlphaChannelOpt())
    if (a->Width() != fKQBitmap->Width() || a->Height() != fKQBitmap->Height()) return;
  fPaintLeftOut = false;

  bool first = true, drawnAny = false;
  const int32_t count = LayersCount();
  for (int32_t i = 0; i < count; ++i) {
    TKQLayer* L = fLayers[static_cast<size_t>(i)];
    TKQBitmap* B = L->Bitmap;
    // A bitmap is too small only when both sides are under the minimum; a long one-pixel line is
    // still drawn.
    if (!L->Visible || frx == 0 || fry == 0 || !B ||
        (B->Width() < fMinBitmapSize && B->Height() < fMinBitmapSize))
      continue;
    // An alpha channel of another size would be read past its rows; such a
    // layer is left out, as the current bitmap stops the whole paint above.
    if (const TKQBitmap* a = B->AlphaChannelOpt())
      if (a->Width() != B->Width() || a->Height() != B->Height()) {
        fPaintLeftOut = true;
        continue;
      }

    // The mask source: a following mask layer, or the soft-crop mask.
    TKQLayer* maskSrc = nullptr;
    std::unique_ptr<TKQLayer> tempMask;
    // A mask layer acts only on the layer directly before it, and only if that one is unrotated
    // and not a mask itself. Failing that, soft crop by alpha applies to any layer but the bottom
    // one.
    if (i + 1 < count && fLayers[static_cast<size_t>(i) + 1]->IsMask && !L->IsMask &&
        L->Rotate() == 0) {
      maskSrc = fLayers[static_cast<size_t>(i) + 1];
    } else if (i > 0 && fSoftCrop == kqsfAlphaBlend) {
      auto* mb = new TKQBitmap();
      mb->Allocate(B->Width(), B->Height(), kq8g);
      // All 255 leaves the layer's own alpha unchanged where it lies over layer 0; only the soft
      // value outside makes a difference. Having the layer's position and size makes the column
      // mapping one to one.
      mb->Fill(255);
      tempMask = std::make_unique<TKQLayer>(nullptr, mb, true);
      tempMask->PosX = L->PosX;
      tempMask->PosY = L->PosY;
      tempMask->ResizedWidth = L->Width();
      tempMask->ResizedHeight = L->Height();
      maskSrc = tempMask.get();
    }
    TKQBitmap* mask = nullptr;
    TKQBitmap* oldAlpha = nullptr;
    bool swapped = false, maskWhole = true;
    if (maskSrc) {
      // A cached mask skips the build, and maskWhole rightly stays true for it, since this method
      // caches only whole masks.
      mask = L->CachedLayerMask();
      // A mask cached before the layer's bitmap changed size no longer fits it.
      if (mask && (mask->Width() != B->Width() || mask->Height() != B->Height())) {
        L->FreeCachedLayerMask();
        mask = nullptr;
      }
      if (!mask) mask = BuildLayerMask(L, maskSrc, &maskWhole);
      // Without its mask, or with one missing rows, the layer is drawn
      // otherwise than it is.
      if (!mask || !maskWhole) fPaintLeftOut = true;
      if (mask) {
        // The mask already contains the layer's own alpha, so putting it in place loses no
        // transparency. The replaced channel is held in oldAlpha until the layer is done.
        oldAlpha = B->SetAlphaChannel(mask);
        swapped = true;
      }
    }

    // Drawing and event handlers may throw. Catching here lets the mask go back below and the next
    // layers be painted.
    try {
      if (first && DrawBackground) {
        const TKQBitmap* a = B->AlphaChannelOpt();
        const bool effectiveAlpha = fEnableAlphaChannel && a && !a->Full();
        // The background is skipped only when every one of these tests holds for the first drawn
        // layer. The alpha looked at is the one in place now, so a lent mask that is not full
        // brings the background back.
        const bool covers = L->PosX == 0 && L->PosY == 0 && L->Rotate() == 0 && fOffX < 1 &&
                            fOffY < 1 && frx >= B->Width() && fry >= B->Height() &&
                            !effectiveAlpha && L->Operation == kqlNormal &&
                            L->Transparency == 255 && L->Opacity >= 1;
        if (!covers) BackgroundPass(Dest, UpdRect);
      }
      // A resized value of 0 means the bitmap's own size, so it does not count as resizing.
      const bool resized = (L->ResizedWidth > 0 && L->ResizedWidth != B->Width()) ||
                           (L->ResizedHeight > 0 && L->ResizedHeight != B->Height());
      TResampleFilter filter = L->UseResampleFilter ? L->ResampleFilter : fZoomFilter;
      // At 100 percent with no resizing there is nothing to interpolate, and a positive fStable
      // drops the filter too.
      if (fStable > 0 || (!resized && fZoomX == 100.0 && fZoomY == 100.0)) filter = rfNone;
      // Layers in sync, or one single untouched layer, use the viewer's own spans; all others get
      // their place worked out one by one.
      const bool positioned = !fLayersSync && (count > 1 || resized || L->PosX != 0 ||
                                               L->PosY != 0 || L->Rotate() != 0);
      // The edges are feathered in a copy of the alpha the layer is drawn
      // with (its own or its mask's): feathered in place, they would ramp
      // further at every paint.
      std::unique_ptr<TKQBitmap> feathered;
      if (L->AlphaEdgeFeathering > 0 && B->AlphaChannelOpt()) {
        feathered = FeatheredCopy(B->AlphaChannelOpt(), L->AlphaEdgeFeathering);
        if (!feathered) fPaintLeftOut = true;  // drawn with hard edges
      }
      // Declared inside the try block, so the feathered copy is withdrawn before the mask is
      // swapped out below. In the other order the mask would be put back onto the bitmap after it
      // had been cached or deleted.
      const TLentAlpha featheredEdges(B, std::move(feathered));
      // Only the first layer lies directly on the solid background; later ones blend over what is
      // already drawn.
      const bool solid = fBackgroundStyle == kqbsSolid && first;
      uint8_t** rows = Scanline;
      // Renders src (when draw) from the source span onto the client span
      // and records both in the layer's drawing information.
      const auto drawLayer = [&](TKQBitmap* src, int32_t* xl, int32_t* yl, bool draw, int32_t x0,
                                 int32_t y0, int32_t dw, int32_t dh, int32_t sx, int32_t sy,
                                 int32_t sw, int32_t sh) {
        // With draw false the spans are still recorded, so DrawingInfo can hold zero or negative
        // lengths for a layer out of sight.
        if (draw &&
            !src->RenderToTKQBitmap(Dest, rows, xl, yl, UpdRect, x0, y0, dw, dh, sx, sy, sw, sh,
                                    fEnableAlphaChannel, solid, L->Transparency, filter, true,
                                    L->Operation, L->Opacity))
          fPaintLeftOut = true;
        TKQDrawingInfo& d = L->DrawingInfo;
        d.XDst = x0;
        d.YDst = y0;
        d.WidthDst = dw;
        d.HeightDst = dh;
        d.XSrc = sx;
        d.YSrc = sy;
        d.WidthSrc = sw;
        d.HeightSrc = sh;
      };
      if (!positioned) {
        // The viewer's own tables, when they cover the render rectangle.
        int32_t* xl =
            fTables.XScr2BmpSize() >= frx ? const_cast<int32_t*>(fTables.XScr2BmpTable()) : nullptr;
        int32_t* yl =
            fTables.YScr2BmpSize() >= fry ? const_cast<int32_t*>(fTables.YScr2BmpTable()) : nullptr;
        drawLayer(B, xl, yl, true, fOffX, fOffY, frx, fry, fo1x, fo1y, fo2x, fo2y);
        L->ClientAreaBox = TRect{fOffX, fOffY, fOffX + frx, fOffY + fry};
      } else {
        // A rotated layer is drawn from a rotated copy (nearest neighbour),
        // placed at its rotated corners; the layer's size and position are
        // changed for this drawing only.
        struct TRestore {
          TKQLayer* l = nullptr;
          int32_t rw = 0, rh = 0, px = 0, py = 0;
          ~TRestore() {
            if (!l) return;
            l->ResizedWidth = rw;
            l->ResizedHeight = rh;
            l->PosX = px;
            l->PosY = py;
          }
        } restore;
        std::unique_ptr<TKQBitmap> rotated;
        TPoint rotatedDest[4]{};
        if (L->Rotate() != 0) {
          // Called while the lent alpha is in place, so feathered edges are rotated along with the
          // picture.
          rotated = RotatedLayerCopy(L, rotatedDest);
          // A layer without area has nothing to show, so a missing copy is not counted as left
          // out.
          if (!rotated && L->Width() > 0 && L->Height() > 0) fPaintLeftOut = true;
        }
        if (rotated) {
          restore.rw = L->ResizedWidth;
          restore.rh = L->ResizedHeight;
          restore.px = L->PosX;
          restore.py = L->PosY;
          // Set last: the destructor acts only on a non-null l, and by now all four values are
          // saved.
          restore.l = L;
          // Has to be read before the assignments below, as it works from the unrotated size and
          // position.
          const TPoint place = LayerRotatedPlace(L);
          L->PosX = place.X;
          L->PosY = place.Y;
          L->ResizedWidth = rotated->Width();
          L->ResizedHeight = rotated->Height();
        }
        // If no rotated copy could be made, the bitmap is drawn unrotated instead.
        TKQBitmap* P = rotated ? rotated.get() : B;
        // Positions, sizes and client coordinates far outside any view are
        // held where their sums and differences cannot overflow; a layer
        // that far away is out of sight either way.
        const auto near = [](int64_t v) { return NearI(v); };
        const int32_t px = near(L->PosX), py = near(L->PosY);
        const int32_t w = near(L->ResizedWidth > 0 ? L->ResizedWidth : P->Width());
        const int32_t h = near(L->ResizedHeight > 0 ? L->ResizedHeight : P->Height());
        // One axis of the layer's place: the snapped screen span (its box),
        // then, for a cropped layer, the part over the background and the
        // source span that fills it.
        struct TAxis {
          int32_t box0, boxLen, d0, dLen, s0, sLen;
        };
        // Cropping is measured against layer 0, so it needs that layer's bitmap.
        const bool crop = L->Cropped && count > 0 && fLayers[0]->Bitmap;
        const auto place = [&](int32_t pos, int32_t len, int32_t srcLen, int32_t backLen,
                               auto toScr, auto toBmp) {
          const auto scr = [&](int32_t b) { return near(toScr(b)); };
          const auto snap = [&](int32_t b) {
            // Converting to screen and back can miss by a pixel, so the edge is nudged toward b.
            // If 3 goes to screen 1 and 1 comes back as 2, screen 2 is used.
            const int32_t s = scr(b), m = toBmp(s);
            return m < b ? s + 1 : (m > b ? s - 1 : s);
          };
          TAxis a{};
          a.d0 = snap(pos);
          // The length is the distance between two snapped edges, not a scaled length, so a layer
          // starting where another ends meets it without gap or overlap.
          a.dLen = snap(pos + len) - a.d0;
          a.box0 = a.d0;
          a.boxLen = a.dLen;
          a.sLen = srcLen;
          if (!crop) return a;
          // Starts before layer 0: skip the hidden part of the source. 100 source pixels shown 200
          // wide at -50 give s0 = 25 and sLen = 75, drawn from layer 0's edge.
          if (toBmp(a.d0) < 0) {
            a.s0 = near(-int64_t{TruncI(static_cast<double>(srcLen) / len * pos)});
            a.sLen = TruncI(double(a.sLen) - a.s0);
            a.d0 = scr(0);
            a.dLen = scr(pos + len) - a.d0;
          }
          // Ends past layer 0: shorten both spans. At 100 percent, 100 pixels at 250 over a
          // background 300 wide give dLen = 50 and sLen = 50. The ratio uses boxLen, since that
          // uncropped span is what the whole of srcLen fills.
          if (toBmp(a.d0 + a.dLen) > backLen && a.boxLen > 0) {
            a.dLen = scr(backLen) - a.d0;
            a.sLen = TruncI(static_cast<double>(srcLen) / a.boxLen * a.dLen);
          }
          return a;
        };
        const TAxis ax = place(
            px, w, P->Width(), crop ? fLayers[0]->Width() : 0,
            [&](int32_t b) { return XBmp2Scr(b); }, [&](int32_t s) { return XScr2Bmp(s); });
        const TAxis ay = place(
            py, h, P->Height(), crop ? fLayers[0]->Height() : 0,
            [&](int32_t b) { return YBmp2Scr(b); }, [&](int32_t s) { return YScr2Bmp(s); });
        // The box keeps the uncropped extent, so the outline and grips of a cropped layer sit on
        // its full edges.
        L->ClientAreaBox = TRect{ax.box0, ay.box0, ax.box0 + ax.boxLen, ay.box0 + ay.boxLen};
        // A layer cropped away entirely ends with a length of zero or less, such as 300 - 400 =
        // -100, and is recorded without being rendered.
        drawLayer(P, nullptr, nullptr, ax.dLen > 0 && ay.dLen > 0 && ax.sLen > 0 && ay.sLen > 0,
                  ax.d0, ay.d0, ax.dLen, ay.dLen, ax.s0, ay.s0, ax.sLen, ay.sLen);
        const TRect& b = L->ClientAreaBox;
        // Corners are stored clockwise from the top left in both cases, the order
        // CalcLayerGripCoords relies on. For a rotated layer they are the true corners, not those
        // of its enclosing box.
        if (rotated) {
          for (int k = 0; k < 4; ++k) L->DrawingInfo.RotatedDest[k] = rotatedDest[k];
        } else {
          L->DrawingInfo.RotatedDest[0] = TPoint{b.Left, b.Top};
          L->DrawingInfo.RotatedDest[1] = TPoint{b.Right, b.Top};
          L->DrawingInfo.RotatedDest[2] = TPoint{b.Right, b.Bottom};
          L->DrawingInfo.RotatedDest[3] = TPoint{b.Left, b.Bottom};
        }
      }
      // This and the two steps after it still see the bitmap with its lent alpha.
      AfterDrawLayer(i, Dest);
      if (DrawGadgets && L->DrawOuter && i == fLayersCurrent) DrawLayerOuter(Dest, i);
      if (OnDrawLayer) OnDrawLayer(this, Dest, i);
    } catch (...) {
      // A layer that cannot be drawn leaves the others (told to a
      // flattening); its mask still goes back.
      fPaintLeftOut = true;
    }
    // Reached after success and failure alike. The bitmap gets its own alpha back first; only then
    // is the mask handed to the cache or deleted.
    if (swapped) {
      (void)B->SetAlphaChannel(oldAlpha);
      // A mask missing rows is not kept: it is made again, whole when its
      // rows can be had.
      if (maskWhole)
        L->SetCachedLayerMask(mask);
      else
        delete mask;
    }
    // Set even when drawing failed, so the background is not painted over a partly drawn layer.
    first = false;
    drawnAny = true;
  }

  // Soft crop outside layer 0.
  if ((fSoftCrop == kqsfGrid || fSoftCrop == kqsfAdd) && count > 0) {
    // Layer 0's place on the client area marks the border; what lies outside it is changed
    // directly in the finished picture, so every layer is affected there.
    const TKQDrawingInfo& d = fLayers[0]->DrawingInfo;
    const int32_t right = d.XDst + d.WidthDst, bottom = d.YDst + d.HeightDst;
    const int32_t add = fSoftCropValue;
    for (int32_t y = 0; y < Dest->Height(); ++y) {
      auto* row = static_cast<TRGB*>(Dest->GetScanline(y));
      if (!row) continue;
      for (int32_t x = 0; x < Dest->Width(); ++x) {
        if (fSoftCrop == kqsfGrid) {
          const bool out = y < d.YDst || y > bottom || x < d.XDst || x > right;
          // Every second pixel turns gray in a checkerboard, leaving the picture visible between
          // them.
          if (out && ((x + y) & 1) == 0) row[x] = TRGB{128, 128, 128};
        } else {
          const bool out = y < d.YDst || y >= bottom || x < d.XDst || x >= right;
          if (out) {
            // The sum is held to a byte: 250 + 20 gives 255, and a negative value darkens, 10 - 30
            // giving 0.
            row[x].r = static_cast<uint8_t>(KQClampByte(row[x].r + add));
            row[x].g = static_cast<uint8_t>(KQClampByte(row[x].g + add));
            row[x].b = static_cast<uint8_t>(KQClampByte(row[x].b + add));
          }
        }
      }
    }
  }
  // The background is otherwise painted just ahead of the first drawn layer, so with none drawn it
  // has to be done here.
  if (!drawnAny && DrawBackground) BackgroundPass(Dest, UpdRect);

  if (DrawGadgets) {
    // Gadgets come after all layers and the soft crop, so neither can cover or tint them.
    TKQBitmapTarget target(Dest);
    TCanvas c(&target);
    for (int32_t i = 0; i < count; ++i) {
      TKQLayer* L = fLayers[static_cast<size_t>(i)];
      if (!L->VisibleBox) continue;
      if (i == fLayersCurrent) {
        if (fMouseInteract.Contains(miMoveLayers) || fMouseInteract.Contains(miResizeLayers) ||
            fMouseInteract.Contains(miRotateLayers))
          DrawLayerBox(&c, i);
        // A locked layer shows no resize grips, but its box and rotation centre can still appear.
        if (fMouseInteract.Contains(miResizeLayers) && !L->Locked) DrawLayerGrips(Dest, &c, i);
        if (fMouseInteract.Contains(miRotateLayers)) DrawLayerRotationCenter(&c, i);
      } else if (fLayersDrawBox) {
        DrawLayerBox(&c, i);
      }
    }
    PaintSelectionFill(Dest);
    PaintPixelGrid(Dest, &c);
  }
}

// ---------------------------------------------------------------- gadgets

void TPictrelView::SetLayersBoxStyle(TPenStyle PenStyle, TPenMode PenMode, int32_t PenWidth,
                                     TColor PenColor) {
  fLayerBoxPen.Style = PenStyle;
  fLayerBoxPen.Mode = PenMode;
  fLayerBoxPen.Width = PenWidth;
  fLayerBoxPen.Color = PenColor;
}

void TPictrelView::SetLayersGripStyle(TColor GripColor1, TColor GripColor2,
                                      TBrushStyle GripBrushStyle, int32_t GripSize,
                                      TKQGripShape Shape) {
  // Color1 is used for the outline and Color2 for the fill. The size counts from the grip's centre
  // outward, so 5 gives a box 10 wide.
  fLyrGripColor1 = GripColor1;
  fLyrGripColor2 = GripColor2;
  fLyrGripBrushStyle = GripBrushStyle;
  fLyrGripSize = GripSize;
  fLyrGripShape = Shape;
}

void TPictrelView::DrawLayerBox(TCanvas* c, int32_t idx) {
  TKQLayer* L = fLayers[static_cast<size_t>(idx)];
  // A handler replaces the built-in box altogether.
  if (OnDrawLayerBox) {
    OnDrawLayerBox(this, fTBitmap.get(), idx);
    return;
  }
  c->Pen()->Assign(fLayerBoxPen);
  // A clear brush leaves the layer visible inside its outline.
  c->Brush()->Style = bsClear;
  if (L->Rotate() != 0)
    c->Polygon(L->DrawingInfo.RotatedDest, 4);
  else
    c->Rectangle(L->ClientAreaBox);
}

// Covers every second pixel outside the layer's box with gray. It runs straight after that layer
// is drawn, so layers above it still paint over the pattern.
void TPictrelView::DrawLayerOuter(TKQBitmap* Dest, int32_t idx) {
  const TRect b = fLayers[static_cast<size_t>(idx)]->ClientAreaBox;
  for (int32_t y = 0; y < Dest->Height(); ++y) {
    auto* row = static_cast<TRGB*>(Dest->GetScanline(y));
    if (!row) continue;
    for (int32_t x = 0; x < Dest->Width(); ++x) {
      const bool out = x < b.Left || x > b.Right || y < b.Top || y > b.Bottom;
      if (out && ((x + y) & 1) == 0) row[x] = TRGB{97, 97, 97};
    }
  }
}

// Grips 0 to 3 are the corners clockwise from the top left, 4 to 7 the middles of the left, right,
// top and bottom edges, and 8 the rotation centre. Positions come from the last drawing, so they
// are current only after the layer has been painted.
void TPictrelView::CalcLayerGripCoords(int32_t idx, TRect (&grips)[9]) {
  TKQLayer* L = fLayers[static_cast<size_t>(idx)];
  TPoint p[9];
  if (L->Rotate() == 0) {
    const TRect& b = L->ClientAreaBox;
    const int32_t mx = (b.Left + b.Right) / 2, my = (b.Top + b.Bottom) / 2;
    p[0] = {b.Left, b.Top};
    p[1] = {b.Right, b.Top};
    p[2] = {b.Right, b.Bottom};
    p[3] = {b.Left, b.Bottom};
    p[4] = {b.Left, my};
    p[5] = {b.Right, my};
    p[6] = {mx, b.Top};
    p[7] = {mx, b.Bottom};
  } else {
    // The edge middles are averaged from the rotated corners, so the grips stay on the slanted
    // edges.
    const TPoint* r = L->DrawingInfo.RotatedDest;
    for (int k = 0; k < 4; ++k) p[k] = r[k];
    p[4] = {(r[0].X + r[3].X) / 2, (r[0].Y + r[3].Y) / 2};
    p[5] = {(r[1].X + r[2].X) / 2, (r[1].Y + r[2].Y) / 2};
    p[6] = {(r[0].X + r[1].X) / 2, (r[0].Y + r[1].Y) / 2};
    p[7] = {(r[2].X + r[3].X) / 2, (r[2].Y + r[3].Y) / 2};
  }
  const int32_t bw = L->Bitmap ? L->Bitmap->Width() : 0, bh = L->Bitmap ? L->Bitmap->Height() : 0;
  // The centre is converted from bitmap pixels: a fraction of 0.5 on a bitmap 200 wide asks for
  // the screen place of column 100.
  p[8] = {L->ConvXBmp2Scr(RoundI(bw * L->RotateCenterX)),
          L->ConvYBmp2Scr(RoundI(bh * L->RotateCenterY))};
  const int32_t s = fLyrGripSize;
  for (int k = 0; k < 9; ++k) grips[k] = TRect{p[k].X - s, p[k].Y - s, p[k].X + s, p[k].Y + s};
}

namespace {
// The grips' outline and fill: a plain one-pixel pen and the chosen brush.
void UseGripStyle(TCanvas* c, TColor PenColor, TBrushStyle BrushStyle, TColor BrushColor) {
  // Everything is set anew because DrawLayerBox has just used the same canvas with its own pen and
  // a clear brush.
  c->Pen()->Color = PenColor;
  c->Pen()->Style = psSolid;
  c->Pen()->Width = 1;
  c->Pen()->Mode = pmCopy;
  c->Brush()->Style = BrushStyle;
  c->Brush()->Color = BrushColor;
}
}  // namespace

void TPictrelView::DrawLayerGrips(TKQBitmap* Dest, TCanvas* c, int32_t idx) {
  TRect g[9];
  CalcLayerGripCoords(idx, g);
  if (OnDrawLayerGrip) {
    // A handler receives all nine grips, including the rotation centre, and nothing standard is
    // drawn here.
    for (int k = 0; k < 9; ++k) OnDrawLayerGrip(this, Dest, idx, k, g[k]);
    return;
  }
  UseGripStyle(c, fLyrGripColor1, fLyrGripBrushStyle, fLyrGripColor2);
  // Stops before grip 8, which DrawLayerRotationCenter draws when rotating is enabled.
  for (int k = 0; k < 8; ++k) {
    if (fLyrGripShape == kqgsBox)
      c->Rectangle(g[k]);
    else
      c->Ellipse(g[k]);
  }
}

void TPictrelView::DrawLayerRotationCenter(TCanvas* c, int32_t idx) {
  TRect g[9];
  CalcLayerGripCoords(idx, g);
  UseGripStyle(c, fLyrGripColor1, fLyrGripBrushStyle, fLyrGripColor2);
  c->Ellipse(g[8]);
}

// Returns grip k as the value k + 1. The first hit wins, so on a small layer with overlapping
// grips a corner is preferred to an edge middle.
TKQGrip TPictrelView::FindLayerGrip(int32_t x, int32_t y) {
  // A current layer is needed before fLayersCurrent may be used as an index.
  if (!CurrentLayer()) return kqNone;
  TRect g[9];
  CalcLayerGripCoords(fLayersCurrent, g);
  for (int k = 0; k < 9; ++k) {
    // The rotation centre can be hit only while rotating is enabled; being last, it can simply end
    // the loop.
    if (k == 8 && !fMouseInteract.Contains(miRotateLayers)) break;
    if (x >= g[k].Left && x <= g[k].Right && y >= g[k].Top && y <= g[k].Bottom)
      return static_cast<TKQGrip>(k + 1);
  }
  return kqNone;
}

// Finds the grip whose centre is nearest, however far away, and leaves the limit to the caller. A
// point 3 across and 4 down from a centre is at distance 5. Without a current layer, Distance
// stays at its large starting value.
TKQGrip TPictrelView::FindLayerGripDist(int32_t x, int32_t y, double& Distance) {
  Distance = 10000000.0;
  if (!CurrentLayer()) return kqNone;
  TRect g[9];
  CalcLayerGripCoords(fLayersCurrent, g);
  TKQGrip best = kqNone;
  for (int k = 0; k < 9; ++k) {
    const double cx = (g[k].Left + g[k].Right) / 2.0, cy = (g[k].Top + g[k].Bottom) / 2.0;
    const double d = std::hypot(x - cx, y - cy);
    // Strictly less, so of two equally near grips the lower index is kept.
    if (d < Distance) {
      Distance = d;
      best = static_cast<TKQGrip>(k + 1);
    }
  }
  return best;
}

// ---------------------------------------------------------------- selection fill and grid

void TPictrelView::PaintSelectionFill(TKQBitmap* Dest) {
  if (!fVisibleSelection || !fSel || !fHPolySel->Enabled || !fSelectionMask) return;
  TKQLayer* L = CurrentLayer();
  if (!L) return;
  // Using the spans the layer was last drawn with keeps the selection aligned with its pixels.
  const TKQDrawingInfo& d = L->DrawingInfo;
  if (fSelectionOptions.Contains(kqsoFilled)) {
    TKQBitmapTarget target(Dest);
    TCanvas c(&target);
    fSelectionMask->InvertCanvas(&c, d.XDst, d.YDst, d.WidthDst, d.HeightDst, d.XSrc, d.YSrc,
                                 d.WidthSrc, d.HeightSrc);
  }
  if (fSelectionOptions.Contains(kqsoMarkOuter)) {
    // Marking the outside needs a framework bitmap, so it is skipped when Dest has none.
    if (TBitmap* fb = FrameworkOf(Dest))
      fSelectionMask->DrawOuter(fb, d.XDst, d.YDst, d.WidthDst, d.HeightDst, d.XSrc, d.YSrc,
                                d.WidthSrc, d.HeightSrc, fMarkOuterAlpha, fMarkOuterColor);
  }
}

// Draws lines at the borders of the layer's source pixels, and on top of them the highlighted
// pixel.
void TPictrelView::PaintPixelGrid(TKQBitmap* Dest, TCanvas* c) {
  if (!fDisplayGrid || LayersCount() == 0) return;
  // -1 stands for the current layer; an index past the end falls back to the last one.
  const int32_t li =
      fDisplayGridLyr == -1 ? fLayersCurrent : std::min(fDisplayGridLyr, LayersCount() - 1);
  if (li < 0) return;
  TKQLayer* L = fLayers[static_cast<size_t>(li)];
  const double minZoom = GlobalSettings().MinZoomDisplayGrid();
  // Reaching the minimum zoom on one axis is enough.
  if (!L->Visible || !(fZoomX >= minZoom || fZoomY >= minZoom) ||
      !(fMaxLayerWidth > 1 || fMaxLayerHeight > 1))
    return;
  if (TPen* gp = GlobalSettings().GridPen()) c->Pen()->Assign(*gp);
  const TKQDrawingInfo& d = L->DrawingInfo;
  // Guards the division, as a layer out of sight may have recorded no source width. The loop
  // includes WidthSrc itself to draw the closing line.
  if (d.WidthSrc > 0)
    for (int32_t i = 0; i <= d.WidthSrc; ++i) {
      // Each line is worked out from i, so rounding does not build up. Four source pixels over 10
      // screen pixels from 0 give lines at 0, 2, 5, 8 and 10.
      const int32_t x = RoundI(static_cast<double>(i) * d.WidthDst / d.WidthSrc + d.XDst);
      c->MoveTo(x, d.YDst);
      c->LineTo(x, d.YDst + d.HeightDst);
    }
  if (d.HeightSrc > 0)
    for (int32_t i = 0; i <= d.HeightSrc; ++i) {
      const int32_t y = RoundI(static_cast<double>(i) * d.HeightDst / d.HeightSrc + d.YDst);
      c->MoveTo(d.XDst, y);
      c->LineTo(d.XDst + d.WidthDst, y);
    }
  // A negative coordinate means no pixel is highlighted.
  if (fHighlightedPixel.X >= 0 && fHighlightedPixel.Y >= 0) {
    c->Pen()->Color = fHighlightedPixelColor;
    c->Pen()->Width = 2;
    c->Pen()->Mode = pmCopy;
    c->Pen()->Style = psSolid;
    c->Brush()->Style = bsClear;
    // The frame runs from the pixel's own corner to that of its diagonal neighbour, so it grows
    // with the zoom.
    c->RoundRect(L->ConvXBmp2Scr(fHighlightedPixel.X), L->ConvYBmp2Scr(fHighlightedPixel.Y),
                 L->ConvXBmp2Scr(fHighlightedPixel.X + 1), L->ConvYBmp2Scr(fHighlightedPixel.Y + 1),
                 5, 5);
  }
  (void)Dest;
}
