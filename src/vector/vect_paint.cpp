// The vector layer in the viewer's painting: objects over the composed back
// buffer (or after each layer when anchored to layers), grips and polyline
// points, the fast drawing mode while the left button drags, the objects'
// paint lock, the visibility query, the object events and the removal of
// layers with their objects.

#include <algorithm>

#include "core/bitmap.h"
#include "core/bitmap_utils.h"
#include "core/drawing_routines.h"
#include "core/geometry.h"
#include "platform/canvas.h"
#include "platform/timer.h"
#include "vector/pictrel_vect.h"
#include "view/layers.h"

void TPictrelVect::Paint() {
  if (!fMouseStableTimer->Enabled() && !(fFastDrawing && fObjEnableFastDrawing) &&
      KQLeftButtonDown()) {
    fFastDrawing = true;
    fMouseStableTimer->SetEnabled(true);
  }
  TPictrelView::Paint();
  // What the measure hint covered was painted over.
  if (fHintSaveBitmap) fHintSaveBitmap->SetWidth(1);
  if (fStable2 == 0) ShowMeasureHint(fMovX, fMovY);
}

void TPictrelVect::PaintToEx(TKQBitmap* Dest, uint8_t** Scanline, const TRect* UpdRect,
                             bool DrawBackground, bool DrawGadgets) {
  // Anchored objects are counted while the layers are drawn, so the count
  // starts before the composition.
  fObjDrawed = 0;
  TPictrelView::PaintToEx(Dest, Scanline, UpdRect, DrawBackground, DrawGadgets);
  if (fObjLockPaint == 0 && (DrawBackground || DrawGadgets || !fObj.empty()))
    DrawObjectsOnBackBuffer(Dest);
  // The layers' places on screen are known now: the editor follows them.
  if (IsEditMode() && Dest == BackBuffer()) PositionTextEdit();
}

void TPictrelVect::DrawObjectsOnBackBuffer(TKQBitmap* Bitmap) {
  if (!Bitmap || Bitmap->IsEmpty()) return;
  if (!fObjAnchorToLayers) {
    if (Bitmap->HasAlphaChannel()) {
      // The screen has no alpha: the objects go onto the pixels alone.
      TKQBitmap wrap;
      wrap.EncapsulateTBitmap(Bitmap->VclBitmap(), false);
      DrawObjects(false, &wrap, fObjAntialias, kKQVAll, -1, false);
    } else {
      DrawObjects(false, Bitmap, fObjAntialias, kKQVAll, -1, false);
    }
  }
  TKQBitmapTarget target(Bitmap);
  TCanvas canvas(&target);
  DrawSelectionGrips(&canvas);
  if (fMouseInteractVt.Contains(miEditPolyline)) DrawPolylinePoints(&canvas);
}

void TPictrelVect::AfterDrawLayer(int32_t LayerIndex, TKQBitmap* Dest) {
  if (fObjAnchorToLayers && fObjLockPaint == 0)
    DrawObjects(false, Dest, fObjAntialias, kKQVAll, LayerIndex, false);
}

void TPictrelVect::DrawPolylinePoints(TCanvas* Canvas) {
  const TKQVObject* o = SingleSelectedPolyline();
  if (!Canvas || !o || !o->DrawnPoints) return;
  Canvas->Brush()->Color = 0x0000FF;  // red
  Canvas->Brush()->Style = bsSolid;
  Canvas->Pen()->Color = clBlack;
  Canvas->Pen()->Style = psSolid;
  Canvas->Pen()->Mode = pmCopy;
  Canvas->Pen()->Width = 1;
  const int32_t n = std::min(o->DrawnPointsCount, o->PolyPointsCount);
  for (int32_t i = 0; i < n; ++i) {
    const TPoint p = o->DrawnPoints[i];
    Canvas->Ellipse(p.X - 3, p.Y - 3, p.X + 3, p.Y + 3);
  }
}

bool TPictrelVect::ObjIsVisible(int32_t hobj) {
  TKQVObject& o = ObjRef(hobj);
  if (fAllObjectsHidden) return false;
  const int32_t l = o.Layer;
  const int32_t sx1 = ObjXBmp2Draw(o.x1, true, l, 1), sy1 = ObjYBmp2Draw(o.y1, true, l, 1);
  int32_t sx2 = ObjXBmp2Draw(o.x2, true, l, 1), sy2 = ObjYBmp2Draw(o.y2, true, l, 1);
  const int32_t ex = ObjXBmp2Draw(o.x2 == INT32_MAX ? o.x2 : o.x2 + 1, true, l, 1);
  const int32_t ey = ObjYBmp2Draw(o.y2 == INT32_MAX ? o.y2 : o.y2 + 1, true, l, 1);
  if (o.BoxHighlight) o.PenWidth = 1;
  GetZoomedPenWidth(o, fZoomD100X, fZoomD100Y, sx2, sy2, ex, ey);
  if (!o.Style.Contains(kqvsVisible)) return false;
  const TRect v = GetViewRect(l);
  return KQRectsIntersect(sx1, sy1, sx2, sy2, v.Left, v.Top, v.Right, v.Bottom);
}

void TPictrelVect::LayersRemove(int32_t idx) {
  const int32_t before = LayersCount();
  TPictrelView::LayersRemove(idx);
  // A layer takes its mask layer along, and the viewer may refuse: only
  // what it actually removed takes objects with it.
  const int32_t removed = before - LayersCount();
  if (removed > 0) {
    for (int32_t i = ObjectsCount() - 1; i >= 0; --i) {
      const int32_t h = fObj[static_cast<size_t>(i)];
      const int32_t l = fObjHeap[h].Layer;
      if (l >= idx && l < idx + removed) RemoveObject(h);
    }
    for (int32_t h : fObj)
      if (fObjHeap[h].Layer >= idx + removed) fObjHeap[h].Layer -= removed;
  }
  Update();
}

void TPictrelVect::WMSize(TMessage& Message) {
  TPictrelView::WMSize(Message);
  CancelInteracts();
  Update();
}

void TPictrelVect::WMKillFocus(TMessage& Message) {
  TPictrelView::WMKillFocus(Message);
  Invalidate();
}

// ---------------------------------------------------------------- notifications

void TPictrelVect::DoObjectMoveResize(int32_t hobj, TKQVGripping Grip, int32_t& OffsetX,
                                      int32_t& OffsetY) {
  if (OnObjectMoveResize)
    OnObjectMoveResize(this, hobj, static_cast<int32_t>(Grip), OffsetX, OffsetY);
}

void TPictrelVect::DoObjectClick(int32_t hobj) {
  if (OnObjectClick) OnObjectClick(this, hobj);
}

void TPictrelVect::DoObjectDblClick(int32_t hobj) {
  if (OnObjectDblClick) OnObjectDblClick(this, hobj);
}

void TPictrelVect::DoObjectOver(int32_t hobj) {
  if (OnObjectOver) OnObjectOver(this, hobj);
}
