// TPictrelView: merging layers two at a time or by list, and flattening
// the whole stack at 100 %.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "core/bitmap_beside.h"
#include "core/codec_limits.h"
#include "core/color_helpers.h"
#include "core/icc_profile.h"
#include "view/layer_merge.h"
#include "view/pictrel_view.h"

namespace {

// A navigator unlinked for the time of a merge, linked again at the end.
struct TNavigatorPause {
  TPictrelView* view;
  TPictrelView* nav;
  TKQNavigatorOptions options;
  explicit TNavigatorPause(TPictrelView* v)
      : view(v), nav(v->Navigator()), options(v->NavigatorOptions()) {
    if (nav) view->SetNavigator(nullptr);
  }
  ~TNavigatorPause() {
    if (nav) view->SetNavigator(nav, options);
  }
};

// The mask layer of Stack[Index]: the layer just above it when that one is
// a mask and Stack[Index] is not.
TKQLayer* MaskAbove(const std::vector<TKQLayer*>& Stack, int64_t Index) {
  const int64_t next = Index + 1;
  return next > 0 && next < static_cast<int64_t>(Stack.size()) &&
                 !Stack[static_cast<size_t>(Index)]->IsMask && Stack[static_cast<size_t>(next)]->IsMask
             ? Stack[static_cast<size_t>(next)]
             : nullptr;
}

}  // namespace

TKQLayer* TPictrelView::MaskLayerOf(int32_t Index) const { return MaskAbove(fLayers, Index); }

bool TPictrelView::MergeAsPainted(TKQLayer* Lower, TKQLayer* Upper, TKQLayer* Mask, bool CropFlag,
                                  TKQBitmap* Destination, bool IntoEmpty, TPoint* Origin) {
  // A rotated layer stands in as the rotated copy painting draws, unrotated
  // at the top left of its rotated box, with the layer's blending.
  std::unique_ptr<TKQLayer> standIn[2];
  TKQLayer* pair[2] = {Lower, Upper};
  for (int k = 0; k < 2; ++k) {
    TKQLayer* L = pair[k];
    if (!L || L->Rotate() == 0) continue;
    TPoint dest[4];
    std::unique_ptr<TKQBitmap> rotated = RotatedLayerCopy(L, dest);
    if (!rotated) {
      // No room for the rotated pixels: no merge rather than an unrotated
      // one. A layer without pixels covers nothing either way.
      if (L->Bitmap && !L->Bitmap->IsEmpty() && L->Width() > 0 && L->Height() > 0) return false;
      continue;
    }
    const TPoint place = LayerRotatedPlace(L);
    auto s = std::make_unique<TKQLayer>(nullptr, rotated.release(), true);
    s->PosX = place.X;
    s->PosY = place.Y;
    s->Visible = L->Visible;
    s->Transparency = L->Transparency;
    s->Opacity = L->Opacity;
    s->Operation = L->Operation;
    s->Cropped = L->Cropped;
    pair[k] = s.get();
    standIn[k] = std::move(s);
    // Painting draws a rotated layer without its mask layer.
    if (k == 1) Mask = nullptr;
  }
  if (Origin) {
    Origin->X = std::min(pair[0]->PosX, pair[1]->PosX);
    Origin->Y = std::min(pair[0]->PosY, pair[1]->PosY);
  }
  return KQMergeLayers(pair[0], pair[1], Mask, CropFlag, fBackGround, fZoomFilter, Destination,
                       IntoEmpty);
}

bool TPictrelView::LayersMergeTo(int32_t Layer1, int32_t Layer2, TKQBitmap* Destination) {
  const int32_t lo = std::min(Layer1, Layer2), hi = std::max(Layer1, Layer2);
  TKQLayer* lower = Layers(lo);
  TKQLayer* upper = Layers(hi);
  StoreCurrentBitmap();
  return MergeAsPainted(lower, upper, MaskLayerOf(hi), lo > 0, Destination, false);
}

// The merged layer takes the lower layer's place and flags; away from
// layer 0 it sits at the smaller of the two positions.
TKQLayer* TPictrelView::MergedLayer(TKQLayer* Lower, TKQLayer* Upper, TKQLayer* Mask,
                                    bool CropFlag) {
  // A bitmap with the lower layer's storage place and no pixels yet: the
  // result is painted straight into it.
  std::unique_ptr<TKQLayer> merged(NewLayerLike(nullptr));
  TKQBitmap* lb = Lower->Bitmap;
  merged->Bitmap->SetLocation(lb->EncapsulatedFromTBitmap() || lb->Location() == kqTBitmap
                                  ? kqTBitmap
                                  : lb->Location());
  // The merged layer stands in the lower layer's place, colour profile and all.
  TPoint origin{};
  if (!MergeAsPainted(Lower, Upper, Mask, CropFlag, merged->Bitmap, true, &origin) ||
      !KQCarryProfile(*merged->Bitmap, *Lower->Bitmap))
    return nullptr;
  if (CropFlag) {
    merged->PosX = origin.X;
    merged->PosY = origin.Y;
  }
  merged->Locked = Lower->Locked;
  merged->VisibleBox = Lower->VisibleBox;
  merged->Selectable = Lower->Selectable;
  return merged.release();
}

void TPictrelView::RemoveLayerObject(TKQLayer* L) {
  const auto it = std::find(fLayers.begin(), fLayers.end(), L);
  if (it == fLayers.end()) return;
  if (L->Bitmap == fKQBitmap) {
    fKQBitmap = nullptr;
    fBitmap = nullptr;
  }
  fLayers.erase(it);
  delete L;
}

void TPictrelView::LayersMerge(int32_t Layer1, int32_t Layer2, bool RemoveUpperLayer) {
  const int32_t lo = std::min(Layer1, Layer2), hi = std::max(Layer1, Layer2);
  TKQLayer* lower = Layers(lo);
  TKQLayer* upper = Layers(hi);
  if (lo == hi) return;
  TNavigatorPause pause(this);
  StoreCurrentBitmap();
  TKQLayer* mask = MaskLayerOf(hi);
  TKQLayer* merged = MergedLayer(lower, upper, mask, lo > 0);
  if (!merged) return;
  if (RemoveUpperLayer) {
    if (mask) RemoveLayerObject(mask);
    RemoveLayerObject(upper);
  }
  fLayers[static_cast<size_t>(lo)] = merged;
  if (lower->Bitmap == fKQBitmap) fKQBitmap = nullptr, fBitmap = nullptr;
  delete lower;
  ReselectLayer(lo);
}

void TPictrelView::LayersMerge(const TKQArrayOfInteger& LayerList) {
  if (LayerList.size() == 1) return;
  std::vector<TKQLayer*> collected;
  if (LayerList.empty()) {
    for (TKQLayer* l : fLayers)
      if (!l->IsMask) collected.push_back(l);
  } else {
    for (int32_t i : LayerList)
      if (!Layers(i)->IsMask) collected.push_back(Layers(i));
  }
  const int32_t insertAt = LayerList.empty() ? 0 : LayerList.front();
  TNavigatorPause pause(this);
  StoreCurrentBitmap();
  // The merges are made one after the other on a copy of the list, and the
  // stack takes the outcome only when every one of them was had: a layer
  // that cannot be read leaves the stack as it was, not merged in part.
  std::vector<TKQLayer*> order = fLayers;
  std::vector<std::unique_ptr<TKQLayer>> made;  // merged layers, not yet in the stack
  std::vector<TKQLayer*> given;                 // layers of the stack merged away
  const auto remove = [&](TKQLayer* L) {
    const auto it = std::find(order.begin(), order.end(), L);
    if (it == order.end()) return;
    order.erase(it);
    const auto own =
        std::find_if(made.begin(), made.end(), [L](const auto& m) { return m.get() == L; });
    if (own != made.end())
      made.erase(own);
    else
      given.push_back(L);
  };
  while (collected.size() > 1) {
    TKQLayer* first = collected[0];
    TKQLayer* next = collected[1];
    const auto at = std::find(order.begin(), order.end(), next);
    TKQLayer* mask = at == order.end() ? nullptr : MaskAbove(order, at - order.begin());
    std::unique_ptr<TKQLayer> one(MergedLayer(first, next, mask, insertAt > 0));
    if (!one) return;
    TKQLayer* merged = one.get();
    made.push_back(std::move(one));
    order.insert(
        order.begin() + std::clamp<int64_t>(insertAt, 0, static_cast<int64_t>(order.size())),
        merged);
    remove(first);
    remove(next);
    if (mask) remove(mask);
    collected.erase(collected.begin());
    collected[0] = merged;
  }
  for (auto& m : made) (void)m.release();
  fLayers = std::move(order);
  fKQBitmap = nullptr;
  fBitmap = nullptr;
  for (TKQLayer* L : given) delete L;
  ReselectLayer(std::clamp(insertAt, 0, LayersCount() - 1));
}

bool TPictrelView::LayersDrawTo(TKQBitmap* Destination) {
  return DrawLayersWhole(Destination);
}

bool TPictrelView::DrawLayersWhole(TKQBitmap* Destination) {
  if (!Destination) return false;
  SyncLayers();
  TKQLayer* l0 = fLayers.front();
  int64_t right = 0, bottom = 0, ax = 0, ay = 0;
  for (int32_t i = 0; i < LayersCount(); ++i) {
    TKQLayer* l = fLayers[static_cast<size_t>(i)];
    if (i > 0 && l->Cropped) continue;
    right = std::max<int64_t>(right, int64_t{l->PosX} + l->Width());
    bottom = std::max<int64_t>(bottom, int64_t{l->PosY} + l->Height());
    ax = std::max<int64_t>(ax, -int64_t{l->PosX});
    ay = std::max<int64_t>(ay, -int64_t{l->PosY});
  }
  const int64_t W = right + ax, H = bottom + ay;
  if (!KQValidDimensions(W, H)) return false;
  const double bg = static_cast<double>(ColorToRGB(fBackGround));
  // The flattened picture is painted beside Destination and takes its place
  // only when every layer was painted whole: a row that could not be read,
  // no room, or a layer that raised leaves Destination as it was, never
  // flattened as if the layer were clear there.
  TKQBitmap made;
  made.SetLocation(Destination->Location() == kqFile ? kqFile : kqMemory);
  if (Destination->PixelFormat() == kq24RGB && !Destination->IsEmpty()) {
    // Destination as it is, grown by the bitmap's own resize; its colour
    // profile stays.
    if (!made.AssignWhole(Destination)) return false;
    if (made.Width() != W || made.Height() != H) {
      made.Resize(static_cast<int32_t>(W), static_cast<int32_t>(H), bg, 255, kqhLeft, kqvTop);
      if (made.Width() != W || made.Height() != H) return false;
    }
  } else {
    // Another format: a 24-bit canvas of background (the alpha channel kept
    // as far as it reaches).
    if (!made.Allocate(static_cast<int32_t>(W), static_cast<int32_t>(H), kq24RGB) || made.IsEmpty())
      return false;
    made.Fill(bg);
    if (TKQBitmap* a = Destination->AlphaChannelOpt(); a && !a->IsEmpty()) {
      TKQBitmap* na = made.AlphaChannel();
      if (!na || na->Width() != made.Width() || na->Height() != made.Height()) return false;
      na->Fill(255);
      if (!a->CopyRectTo(na, 0, 0, 0, 0, std::min(a->Width(), na->Width()),
                         std::min(a->Height(), na->Height())))
        return false;
      na->SetFull(false);
    }
    // A profile of RGB pixels still describes them as 24 bits.
    const TKQPixelFormat pf = Destination->PixelFormat();
    if ((pf == kq8p || pf == kq32RGB || pf == kq48RGB) && !KQCarryProfile(made, *Destination))
      return false;
  }
  // The view as it would be at 100 %, scrolled to the origin, with the
  // image area where layer 0 lands in the flattened picture; put back
  // however the painting ends.
  const double zx = fZoomX, zy = fZoomY;
  const int32_t vx = fViewX, vy = fViewY, offX = fOffX, offY = fOffY, extX = fExtX, extY = fExtY;
  const int32_t zw = fZZWW, zh = fZZHH;
  const auto restore = [&] {
    fZoomX = zx;
    fZoomY = zy;
    fViewX = vx;
    fViewY = vy;
    fOffX = offX;
    fOffY = offY;
    fExtX = extX;
    fExtY = extY;
    fZZWW = zw;
    fZZHH = zh;
    fZoomD100X = fZoomX / 100;
    fZoomD100Y = fZoomY / 100;
    f100DZoomX = 100 / fZoomX;
    f100DZoomY = 100 / fZoomY;
    UpdateNoPaint();
    CalcRenderRectangles();
    BuildCoordinateTables();
  };
  fZoomX = fZoomY = 100;
  fZoomD100X = fZoomD100Y = f100DZoomX = f100DZoomY = 1;
  fViewX = fViewY = 0;
  fOffX = static_cast<int32_t>(ax);
  fOffY = static_cast<int32_t>(ay);
  fExtX = fZZWW = l0->Bitmap ? l0->Bitmap->Width() : 0;
  fExtY = fZZHH = l0->Bitmap ? l0->Bitmap->Height() : 0;
  bool whole = false;
  try {
    PaintToEx(&made, nullptr, nullptr, false, false);
    whole = !fPaintLeftOut;
  } catch (const std::bad_alloc&) {
    // No room while painting: nothing is flattened.
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return whole && Destination->TakeWhole(&made);
}

void TPictrelView::LayersMergeAll() {
  if (!fKQBitmap) return;
  // Empty: the flattening makes its canvas of background once, at the
  // flattened size.
  TKQBitmap flat;
  flat.SetLocation(kqMemory);
  // The layers are given up only for a whole flattened picture, which is
  // then handed over (its memory moved, not copied where it can be).
  if (!DrawLayersWhole(&flat)) return;
  // The flattened picture stands in the bottom layer's place, colour profile
  // and all. It is taken before any layer is given up: a take that fails
  // (no room in a framework-held picture) leaves every layer as it was.
  StoreCurrentBitmap();
  TKQBitmap* b0 = fLayers.front()->Bitmap;
  if (!b0) return;
  if (!KQCarryProfile(flat, *b0)) return;
  if (!b0->TakeWhole(&flat)) return;
  // Then the other layers go; the fill of LayersClear would wipe the
  // flattened picture.
  DropLayersAboveBottom();
  Update();
}
