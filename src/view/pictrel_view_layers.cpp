// TPictrelView: the layer list - adding, inserting, removing, moving,
// clearing, choosing the current layer and finding the layer under a point.
// A mask layer always sits directly above its layer and goes wherever it goes.

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>

#include "core/color_helpers.h"
#include "core/geometry.h"
#include "core/resource_limits.h"
#include "io/pictrel_io.h"
#include "platform/bitmap.h"
#include "platform/stream.h"
#include "view/layer_merge.h"
#include "view/pictrel_view.h"
#include "platform/bound_library.h"

namespace {

// The framework bitmap a layer bitmap keeps its pixels in, or null.
TBitmap* FrameworkOf(TKQBitmap* b) {
  return b && b->Location() == kqTBitmap ? b->VclBitmap() : nullptr;
}

// Resizes to w x h keeping the pixels at the top-left; new area gets Fill
// (AlphaFill in the alpha channel). The bitmap's own resize makes it beside
// and takes it over whole (its colour profile and palette kept): no room for
// it or its channel, or a row that could not be read, keeps the layer as it
// is.
void ResizeKeeping(TKQBitmap* b, int32_t w, int32_t h, double Fill, int32_t AlphaFill) {
  if (!b || (b->Width() == w && b->Height() == h)) return;
  if (b->PixelFormat() == kqnull) {
    // A layer without pixels yet becomes one of background.
    if (b->Allocate(w, h, kq24RGB) && !b->IsEmpty()) b->Fill(Fill);
    return;
  }
  b->Resize(w, h, Fill, AlphaFill, kqhLeft, kqvTop);
}

}  // namespace

TKQLayer* TPictrelView::Layers(int32_t Index) const {
  if (Index < 0 || Index >= LayersCount()) throw std::out_of_range("List index out of bounds");
  return fLayers[static_cast<size_t>(Index)];
}

TKQLayer* TPictrelView::CurrentLayer() const {
  return fLayersCurrent >= 0 && fLayersCurrent < LayersCount()
             ? fLayers[static_cast<size_t>(fLayersCurrent)]
             : nullptr;
}

void TPictrelView::StoreCurrentBitmap() {
  if (TKQLayer* l = CurrentLayer()) l->Bitmap = fKQBitmap;
}

TKQBitmap* TPictrelView::LayerBitmap(int32_t Index) {
  return Index >= 0 && Index < LayersCount() ? fLayers[static_cast<size_t>(Index)]->Bitmap
                                             : nullptr;
}

void TPictrelView::LayerGUID(int32_t Index, uint8_t (&GUID)[16]) const {
  std::fill(std::begin(GUID), std::end(GUID), uint8_t{0});
  if (Index < 0 || Index >= LayersCount()) return;
  std::memcpy(GUID, &fLayers[static_cast<size_t>(Index)]->GUID, 16);
}

void TPictrelView::LayerSaveInfo(int32_t Index, TStream& Stream, bool SaveBitmap) {
  if (Index < 0 || Index >= LayersCount()) return;
  SyncLayers();
  fLayers[static_cast<size_t>(Index)]->SaveInfo(Stream, SaveBitmap);
}

void TPictrelView::LayerLoadInfo(int32_t Index, TStream& Stream) {
  if (Index < 0 || Index >= LayersCount()) return;
  StoreCurrentBitmap();
  fLayers[static_cast<size_t>(Index)]->LoadInfo(Stream);
}

// ---------------------------------------------------------------- the current layer

void TPictrelView::SetLayersCurrent(int32_t Value) {
  if (Value < 0 || Value >= LayersCount() || Value == fLayersCurrent) return;
  StoreCurrentBitmap();
  int32_t idx = Value;
  while (fLayersSelectConstrains && idx > 0 && !fLayers[static_cast<size_t>(idx)]->Selectable)
    --idx;
  fLayersCurrent = idx;
  fKQBitmap = fLayers[static_cast<size_t>(idx)]->Bitmap;
  fBitmap = FrameworkOf(fKQBitmap);
  CallBitmapChangeEvents();
  Update();
}

void TPictrelView::ReselectLayer(int32_t Value) {
  // The list changed under the current index: nothing may be stored into
  // whatever layer now sits there, and the same index must still re-select.
  fLayersCurrent = -1;
  SetLayersCurrent(std::clamp(Value, 0, LayersCount() - 1));
}

TKQLayer* TPictrelView::NewLayerLike(TKQBitmap* Template) {
  return new TKQLayer(this, Template, false);
}

// ---------------------------------------------------------------- adding and inserting

int32_t TPictrelView::LayersAdd() {
  StoreCurrentBitmap();
  fLayers.push_back(NewLayerLike(fKQBitmap));
  SetLayersCurrent(LayersCount() - 1);
  Clear();
  return LayersCount() - 1;
}

int32_t TPictrelView::LayersAdd(int32_t Width, int32_t Height, TKQPixelFormat PixelFormat,
                                int32_t PosX, int32_t PosY) {
  StoreCurrentBitmap();
  auto* bmp = new TKQBitmap();
  if (Width > 0 && Height > 0) bmp->Allocate(Width, Height, PixelFormat);
  auto* layer = new TKQLayer(this, bmp, true);
  layer->PosX = PosX;
  layer->PosY = PosY;
  fLayers.push_back(layer);
  SetLayersCurrent(LayersCount() - 1);
  return LayersCount() - 1;
}

int32_t TPictrelView::LayersAdd(const std::string& FileName, int32_t PosX, int32_t PosY) {
  TKQServiceOperation operation;
  const int32_t idx = LayersAdd();
  // A file that cannot be opened leaves the new layer as cleared, like one
  // its reader refuses.
  try {
    GetIO()->LoadFromFile(FileName, -1);
  } catch (const std::exception&) {
  }
  fLayers[static_cast<size_t>(idx)]->PosX = PosX;
  fLayers[static_cast<size_t>(idx)]->PosY = PosY;
  Update();
  return idx;
}

int32_t TPictrelView::LayersAdd(TKQBitmap* Bitmap, bool DoCopy) {
  StoreCurrentBitmap();
  TKQBitmap* bmp = Bitmap;
  if (!bmp) {
    bmp = new TKQBitmap();
  } else if (DoCopy) {
    // A copy that cannot be had whole adds no layer: an empty one would
    // stand for the picture. An empty picture copied is a copy.
    auto copy = std::make_unique<TKQBitmap>();
    copy->AssignWholeOrRaise(Bitmap);
    bmp = copy.release();
  }
  fLayers.push_back(new TKQLayer(this, bmp, true));
  SetLayersCurrent(LayersCount() - 1);
  return LayersCount() - 1;
}

void TPictrelView::LayersInsert(int32_t Position) {
  StoreCurrentBitmap();
  int32_t pos = std::clamp(Position, 0, LayersCount());
  // Never between a layer and its mask.
  if (pos < LayersCount() && pos > 0 && fLayers[static_cast<size_t>(pos)]->IsMask) --pos;
  fLayers.insert(fLayers.begin() + pos, NewLayerLike(fKQBitmap));
  ReselectLayer(pos);
}

// ---------------------------------------------------------------- removing

void TPictrelView::LayersRemove(int32_t idx) {
  const int32_t count = LayersCount();
  if (count < 2 || idx < 0 || idx >= count) return;
  // A layer takes its mask along; a mask layer goes alone.
  const bool withMask = !fLayers[static_cast<size_t>(idx)]->IsMask && idx + 1 < count &&
                        fLayers[static_cast<size_t>(idx) + 1]->IsMask;
  const int32_t removed = withMask ? 2 : 1;
  // The viewer always keeps a layer.
  if (count - removed < 1) return;
  StoreCurrentBitmap();

  const int32_t cur = fLayersCurrent;
  int32_t newCur = cur;
  if (cur >= idx && cur < idx + removed)
    newCur = std::min(idx, count - removed - 1);
  else if (cur > idx)
    newCur = cur - removed;

  for (int32_t i = idx + removed - 1; i >= idx; --i) {
    TKQLayer* l = fLayers[static_cast<size_t>(i)];
    fLayers.erase(fLayers.begin() + i);
    delete l;
  }
  // Whatever index results, the current bitmap must be taken from the list
  // again: the old one may have been freed with its layer.
  fKQBitmap = nullptr;
  fBitmap = nullptr;
  ReselectLayer(newCur);
}

void TPictrelView::DropLayersAboveBottom() {
  StoreCurrentBitmap();
  while (LayersCount() > 1) {
    TKQLayer* l = fLayers.back();
    fLayers.pop_back();
    delete l;
  }
  if (fLayersCurrent != 0) {
    fKQBitmap = nullptr;
    fBitmap = nullptr;
  }
  ReselectLayer(0);
  TKQLayer* l0 = fLayers.front();
  l0->SetDefaults();
  l0->VisibleBox = false;
  l0->Locked = true;
}

void TPictrelView::LayersClear() {
  DropLayersAboveBottom();
  Clear();
}

// ---------------------------------------------------------------- moving

void TPictrelView::LayersMove(int32_t CurIndex, int32_t NewIndex) {
  const int32_t count = LayersCount();
  if (CurIndex < 0 || CurIndex >= count) return;
  switch (NewIndex) {
    case -9:
      NewIndex = 0;
      break;
    case -8:
      NewIndex = CurIndex - 1;
      break;
    case -7:
      NewIndex = CurIndex + 1;
      break;
    case -6:
      NewIndex = count - 1;
      break;
    default:
      break;
  }
  if (NewIndex < 0 || NewIndex >= count || NewIndex == CurIndex) return;
  StoreCurrentBitmap();
  TKQLayer* current = CurrentLayer();
  TKQLayer* layer = fLayers[static_cast<size_t>(CurIndex)];
  TKQLayer* mask =
      !layer->IsMask && CurIndex + 1 < count && fLayers[static_cast<size_t>(CurIndex) + 1]->IsMask
          ? fLayers[static_cast<size_t>(CurIndex) + 1]
          : nullptr;
  // Moving up one passes the layer's own mask.
  if (mask && NewIndex == CurIndex + 1) ++NewIndex;
  if (NewIndex >= count) return;
  fLayers.erase(fLayers.begin() + CurIndex);
  fLayers.insert(fLayers.begin() + NewIndex, layer);
  if (mask) {
    fLayers.erase(std::find(fLayers.begin(), fLayers.end(), mask));
    const auto at = std::find(fLayers.begin(), fLayers.end(), layer) + 1;
    fLayers.insert(at, mask);
  }
  const auto it = std::find(fLayers.begin(), fLayers.end(), current);
  ReselectLayer(it == fLayers.end() ? 0 : static_cast<int32_t>(it - fLayers.begin()));
}

// ---------------------------------------------------------------- finding

bool TPictrelView::PointInLayerBox(int32_t x, int32_t y, int32_t idx) {
  if (idx < 0 || idx >= LayersCount()) return false;
  TKQLayer* l = fLayers[static_cast<size_t>(idx)];
  if (!l->Selectable) return false;
  if (l->Rotate() != 0.0) {
    TKQPoint pts[4];
    for (int i = 0; i < 4; ++i)
      pts[i] = TKQPoint{l->DrawingInfo.RotatedDest[i].X, l->DrawingInfo.RotatedDest[i].Y};
    return KQPointInPolygon(x, y, pts, 3);
  }
  return KQPointInTRect(x, y, l->ClientAreaBox);
}

int32_t TPictrelView::FindLayerAt(int32_t x, int32_t y, bool SelectablesOnly) {
  for (int32_t i = LayersCount() - 1; i >= 0; --i) {
    TKQLayer* l = fLayers[static_cast<size_t>(i)];
    if (!l->Visible || !KQPointInTRect(x, y, l->ClientAreaBox)) continue;
    if (SelectablesOnly && fLayersSelectConstrains && !l->Selectable) continue;
    TKQBitmap* b = l->Bitmap;
    if (!b || !b->HasAlphaChannel() || fSelectionOptions.Contains(kqsoSelectTranspLayers)) return i;
    if (b->Width() <= 0 || b->Height() <= 0) continue;
    const int32_t bx = std::clamp(l->ConvXScr2Bmp(x), 0, b->Width() - 1);
    const int32_t by = std::clamp(l->ConvYScr2Bmp(y), 0, b->Height() - 1);
    if (b->Alpha(bx, by) != 0) return i;
  }
  return -1;
}

// ---------------------------------------------------------------- synchronisation

void TPictrelView::SyncLayers() {
  if (fBitmap && fKQBitmap && fKQBitmap->Location() == kqTBitmap) fKQBitmap->UpdateFromTBitmap();
  StoreCurrentBitmap();
  if (fLayers.empty()) return;
  TKQBitmap* b0 = fLayers.front()->Bitmap;
  fMaxLayerWidth = b0 ? b0->Width() : 0;
  fMaxLayerHeight = b0 ? b0->Height() : 0;
  if (!fLayersSync || LayersCount() < 2) return;
  for (TKQLayer* l : fLayers) {
    if (!l->Bitmap) continue;
    fMaxLayerWidth = std::max(fMaxLayerWidth, l->Bitmap->Width());
    fMaxLayerHeight = std::max(fMaxLayerHeight, l->Bitmap->Height());
  }
  const double bg = static_cast<double>(ColorToRGB(fBackGround));
  for (TKQLayer* l : fLayers) {
    TKQBitmap* b = l->Bitmap;
    if (!b || (b->Width() == fMaxLayerWidth && b->Height() == fMaxLayerHeight)) continue;
    // New area: background colour, transparent.
    b->AlphaChannel();
    ResizeKeeping(b, fMaxLayerWidth, fMaxLayerHeight, bg, 0);
  }
  // Resizing may have replaced the framework bitmap the current one keeps.
  fBitmap = FrameworkOf(fKQBitmap);
}
