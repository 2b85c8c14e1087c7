// Mouse editing of objects: the three mouse handlers, grips that move and
// resize the selection, polyline points, range selection, hover cursors,
// extended objects under the pointer and the automatic object undo. The
// insertion branches of the handlers are in vect_insert.cpp.

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/numeric.h"
#include "core/color_helpers.h"
#include "core/geometry.h"
#include "platform/input.h"
#include "platform/keys.h"
#include "proc/pictrel_proc.h"
#include "vector/extended_object.h"
#include "vector/pictrel_vect.h"

namespace {

constexpr TCursor kCursorMove2 = 1786, kCursorMoveY = 1787, kCursorMove1 = 1788,
                  kCursorMoveX = 1789, kCursorMove = 1790, kCursorAddPoint = 1791,
                  kCursorRemovePoint = 1792;

bool IsLineLike(TKQVObjectKind k) {
  return k == kqkLINE || k == kqkRULER || k == kqkLINELABEL;
}

// Extended object with its instance under the pointer, exactly on it.
TKQExtendedObject* ExtendedAt(TPictrelVect& v, int32_t x, int32_t y, int32_t& hobj) {
  double d = 0;
  hobj = v.FindObjectAt(x, y, d);
  if (hobj < 0 || d != 0) {
    hobj = -1;
    return nullptr;
  }
  TKQVObject* o = v.FindObj(hobj);
  return o && o->Kind == kqkEXTENDED ? o->extendedObject : nullptr;
}

}  // namespace

void TPictrelVect::ClampToObjLayer(int32_t Layer, int32_t& x, int32_t& y) {
  const TRect r = GetViewRect(Layer);
  if (r.Right > r.Left) x = std::clamp(x, r.Left, r.Right - 1);
  if (r.Bottom > r.Top) y = std::clamp(y, r.Top, r.Bottom - 1);
}

bool TPictrelVect::ConstrainHeld(TShiftState Shift) const {
  return Shift.Contains(ssAlt) || Shift.Contains(ssCtrl) || fForceALTkey;
}

void TPictrelVect::MoveObject(int32_t hobj, int32_t dx, int32_t dy) {
  TKQVObject& o = ObjRef(hobj);
  o.x1 += dx;
  o.y1 += dy;
  o.x2 += dx;
  o.y2 += dy;
  if (o.Kind == kqkANGLE)
    for (int32_t i = 0; i < PlacedAnglePoints(o.AnglePoints); ++i) {
      o.AnglePoints[i].X += dx;
      o.AnglePoints[i].Y += dy;
    }
}

void TPictrelVect::ResizeObject(int32_t hobj, int32_t dx1, TKQVGripping Grip, bool Aspect,
                                int32_t dy2, int32_t dx2, int32_t dy1) {
  TKQVObject& o = ObjRef(hobj);
  o.x1 += dx1;
  o.y1 += dy1;
  o.x2 += dx2;
  o.y2 += dy2;
  if (!Aspect) return;
  const double lw = double(o.lx2) - o.lx1, lh = double(o.ly2) - o.ly1;
  if (Grip == kqgrUpper || Grip == kqgrBottom) {
    const double w = (double(o.y2) - o.y1) * lw;
    if (w == 0 || lh == 0) return;
    if (Grip == kqgrUpper)
      o.x1 = RoundInt(o.x2 - w / lh);
    else
      o.x2 = RoundInt(o.x1 + w / lh);
    return;
  }
  const double h = (double(o.x2) - o.x1) * lh;
  if (h == 0 || lw == 0) return;
  if (Grip == kqgrTopLeft || Grip == kqgrTopRight)
    o.y1 = RoundInt(o.y2 - h / lw);
  else
    o.y2 = RoundInt(o.y1 + h / lw);
}

// ---------------------------------------------------------------- press

void TPictrelVect::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TPictrelView::MouseDown(Button, Shift, X, Y);
  fDoubleClicking = Shift.Contains(ssDouble);
  fMouseDownLayer = LayerAt(X, Y);
  int32_t cx = X, cy = Y;
  ClampToObjLayer(fMouseDownLayer, cx, cy);
  fSavedUndo = false;
  if (Button != mbLeft || GetIsEmpty()) return;
  if (fTextEditing >= 0) {
    EndTextEdit();
    fTextEditing = -1;
    Update();
  }
  fCurPolylineIntraGrip = -1;
  if (fInserting == kqkNONE) {
    fVectorialChanged = false;
    DoAutoUndo();
  }
  int32_t x = X, y = Y;
  const TKQMouseInteractVt m = fMouseInteractVt;
  if (InsertPress(Shift, X, Y, cx, cy)) {
    if (fInserting == kqkPOLYLINE && !fAllowOutOfBitmapPolylines) {
      x = cx;
      y = cy;
    }
  } else if (m.Contains(miEditPolyline)) {
    if (!fAllowOutOfBitmapPolylines) {
      x = cx;
      y = cy;
    }
    fCurPolylineGrip = PolylinePointAt(x, y);
    fCurPolylineIntraGrip = fCurPolylineGrip == -1 ? PolylineSegmentAt(x, y) : -1;
  } else if (m.Contains(miObjectSelect)) {
    if (fDoubleClicking) {
      double d = 0;
      const int32_t h = HitTestObjects(X, Y, true, d);
      if (h >= 0) {
        DoObjectDblClick(h);
        const TKQVObject& o = fObjHeap[h];
        if ((o.Kind == kqkTEXT || o.Kind == kqkMEMO) && d == 0) {
          const std::vector<int32_t> others = fSelObj;
          for (int32_t s : others)
            if (s != h) DoUserDeselectObject(s);
          const bool was = IsSelObject(h);
          UnSelAllObjects();
          SelectObjectAndNotify(h);
          if (!was) DoUserSelectObject(h);
          fTextEditing = h;
          StartTextEdit();
          Update();
        }
      }
    } else {
      fSelectOnMouseDown_WasSelected = false;
      GripAtPoint(X, Y, fGripping);
      if ((fGripping == kqgrNone || (fGripping == kqgrTranslation && !fUseCentralGrip)) &&
          fSelectOnMouseDown) {
        SelectAtPoint(Shift, X, Y, true);
        GripAtPoint(X, Y, fGripping);
      }
      if (fGripping != kqgrNone)
        for (int32_t h : fSelObj) {
          TKQVObject& o = fObjHeap[h];
          o.lx1 = o.x1;
          o.ly1 = o.y1;
          o.lx2 = o.x2;
          o.ly2 = o.y2;
        }
    }
    int32_t h = -1;
    if (TKQExtendedObject* e = ExtendedAt(*this, X, Y, h)) e->MouseDown(Button, Shift, X, Y);
  }
  fVMoveX = x;
  fVMoveY = y;
  flx = fly = 0;
}

// ---------------------------------------------------------------- moves

void TPictrelVect::MouseMove(TShiftState Shift, int X, int Y) {
  if (fDoubleClicking) {
    // The move that follows a double click.
    fDoubleClicking = false;
    return;
  }
  HideMeasureHint();
  TPictrelView::MouseMove(Shift, X, Y);
  if (X == fHSX0 && Y == fHSY0) return;
  fMovX = X;
  fMovY = Y;
  int32_t x = X, y = Y;
  ClampToObjLayer(fMouseDownLayer, x, y);
  if (MouseCapture()) {
    if (fInserting != kqkNONE)
      InsertDrag(Shift, X, Y, x, y);
    else if (fGripping != kqgrNone)
      DragGrips(Shift, x, y);
    else if (fMouseInteractVt.Contains(miEditPolyline))
      DragPolylinePoint(x, y);
    else if (fMouseInteractVt.Contains(miObjectSelect) && fEnableRangeObjectsSelection)
      RangeSelect(Shift, x, y);
  } else {
    if (fInserting == kqkPOLYLINE || fInserting == kqkANGLE) {
      InsertHover(Shift, X, Y, x, y);
    } else if (OnObjectOver) {
      double d = 0;
      const int32_t h = HitTestObjects(x, y, false, d);
      if (h >= 0) DoObjectOver(h);
    }
    HoverCursor(x, y, Shift);
  }
  HideMeasureHint();
  ShowMeasureHint(fMovX, fMovY);
  if (fInserting != kqkNONE) return;
  ExtendedHover(Shift, x, y);
}

void TPictrelVect::HoverCursor(int32_t X, int32_t Y, TShiftState Shift) {
  if (fInserting != kqkNONE) return;
  if (fMouseInteractVt.Contains(miEditPolyline)) {
    if (PolylinePointAt(X, Y) >= 0)
      SetCursorShape(Shift.Contains(ssCtrl) ? kCursorRemovePoint : kCursorMove, false);
    else if (PolylineSegmentAt(X, Y) >= 0)
      SetCursorShape(kCursorAddPoint, false);
    else
      RestoreCursor();
  } else if (fMouseInteractVt.Contains(miObjectSelect)) {
    TKQVGripping g = kqgrNone;
    GripAtPoint(X, Y, g);
    switch (g) {
      case kqgrNone:
        RestoreCursor();
        break;
      case kqgrTopLeft:
      case kqgrBottomRight:
        SetCursorShape(kCursorMove2, false);
        break;
      case kqgrTranslation:
        SetCursorShape(kCursorMove, false);
        break;
      case kqgrLeft:
      case kqgrRight:
        SetCursorShape(kCursorMoveX, false);
        break;
      case kqgrUpper:
      case kqgrBottom:
        SetCursorShape(kCursorMoveY, false);
        break;
      default:
        SetCursorShape(kCursorMove1, false);
        break;
    }
  }
}

void TPictrelVect::ExtendedHover(TShiftState Shift, int32_t X, int32_t Y) {
  int32_t h = -1;
  TKQExtendedObject* e = ExtendedAt(*this, X, Y, h);
  if (fMouseOver >= 0 && fMouseOver != h)
    if (TKQVObject* o = FindObj(fMouseOver); o && o->Kind == kqkEXTENDED && o->extendedObject)
      o->extendedObject->MouseLeave();
  if (e && h != fMouseOver) e->MouseEnter();
  fMouseOver = h;
  if (e) e->MouseMove(Shift, X, Y);
}

void TPictrelVect::DragGrips(TShiftState Shift, int32_t X, int32_t Y) {
  DoBeforeVectorialChange();
  fVStable = 1;
  AutoScrollWhileDragging();
  if (ConstrainHeld(Shift) && !fSelObj.empty()) {
    TKQVObject& o = fObjHeap[fSelObj.front()];
    if (IsLineLike(o.Kind) && (fGripping == kqgrTopLeft || fGripping == kqgrBottomRight)) {
      // The pointer is snapped in bitmap coordinates around the fixed end,
      // then followed like any other.
      const bool first = fGripping == kqgrTopLeft;
      const int32_t fx = first ? o.x2 : o.x1, fy = first ? o.y2 : o.y1;
      int32_t bx = ObjXScr2Bmp(X, o.Layer), by = ObjYScr2Bmp(Y, o.Layer);
      KQSnapLine45(fx, fy, bx, by);
      X = ObjXBmp2Scr(bx, o.Layer);
      Y = ObjYBmp2Scr(by, o.Layer);
    }
  }
  const int32_t tx = TruncInt((double(X) - fHSX0) * f100DZoomX);
  const int32_t ty = TruncInt((double(Y) - fHSY0) * f100DZoomY);
  const int32_t dx = tx - flx, dy = ty - fly;
  flx = tx;
  fly = ty;
  TRect bounds{};
  GetSelectionBounds(bounds);
  const int32_t W = KQBitmap() ? KQBitmap()->Width() : 0, H = KQBitmap() ? KQBitmap()->Height() : 0;
  const std::vector<int32_t> sel = fSelObj;
  for (int32_t h : sel) {
    TKQVObject* po = FindObj(h);
    if (!po) continue;
    const bool aspect = Shift.Contains(ssAlt) || fForceALTkey || po->AspectRatio;
    int32_t ox = dx, oy = dy;
    DoObjectMoveResize(h, fGripping, ox, oy);
    TKQVObject& o = *FindObj(h);
    if (o.Style.Contains(kqvsSizeable)) {
      switch (fGripping) {
        case kqgrTopLeft:
          ResizeObject(h, ox, fGripping, aspect, 0, 0, oy);
          break;
        case kqgrBottomRight:
          ResizeObject(h, 0, fGripping, aspect, oy, ox, 0);
          break;
        case kqgrTopRight:
          ResizeObject(h, 0, fGripping, aspect, 0, ox, oy);
          break;
        case kqgrBottomLeft:
          ResizeObject(h, ox, fGripping, aspect, oy, 0, 0);
          break;
        case kqgrLeft:
          ResizeObject(h, ox, fGripping, aspect, 0, 0, 0);
          break;
        case kqgrRight:
          ResizeObject(h, 0, fGripping, aspect, 0, ox, 0);
          break;
        case kqgrUpper:
          ResizeObject(h, 0, fGripping, aspect, 0, 0, oy);
          break;
        case kqgrBottom:
          ResizeObject(h, 0, fGripping, aspect, oy, 0, 0);
          break;
        case kqgrAngle0:
        case kqgrAngle1:
        case kqgrAngle2: {
          TPoint& p = o.AnglePoints[fGripping - kqgrAngle0];
          p.X += ox;
          p.Y += oy;
          break;
        }
        default:
          break;
      }
    }
    if (o.Style.Contains(kqvsMoveable) && fGripping == kqgrTranslation) {
      const int64_t l = int64_t{bounds.Left} + ox, t = int64_t{bounds.Top} + oy;
      const int64_t r = int64_t{bounds.Right} + ox, b = int64_t{bounds.Bottom} + oy;
      const bool inside = l >= 0 && t >= 0 && l < W && t < H && r < W && b < H;
      if (inside || fAllowOutOfBitmapMoving) MoveObject(h, ox, oy);
    }
  }
  Update();
}

void TPictrelVect::DragPolylinePoint(int32_t X, int32_t Y) {
  AutoScrollWhileDragging();
  if (fCurPolylineGrip < 0 || fSelObj.empty()) return;
  TKQVObject& o = fObjHeap[fSelObj.front()];
  if (o.Kind != kqkPOLYLINE || fCurPolylineGrip >= o.PolyPointsCount) return;
  const int32_t tx = TruncInt((double(X) - fHSX0) * f100DZoomX);
  const int32_t ty = TruncInt((double(Y) - fHSY0) * f100DZoomY);
  // Stored points are in the polyline's own base: the offset is divided by
  // its scale, so the point follows the pointer on a stretched polyline.
  double sx = 1, sy = 1;
  GetPolylineScale(o, sx, sy);
  if (sx == 0) sx = 1;
  if (sy == 0) sy = 1;
  TPoint& p = o.PolyPoints[fCurPolylineGrip];
  p.X += RoundInt(tx / sx) - RoundInt(flx / sx);
  p.Y += RoundInt(ty / sy) - RoundInt(fly / sy);
  flx = tx;
  fly = ty;
  DoBeforeVectorialChange();
  fVStable = 1;
  FitPolylineRects(o);
  Update();
}

void TPictrelVect::RangeSelect(TShiftState Shift, int32_t X, int32_t Y) {
  DrawInsertingBox(true);
  AutoScrollWhileDragging();
  fVMoveX = X;
  fVMoveY = Y;
  if (!Shift.Contains(ssShift)) ClearSelection();
  const int32_t l = fMouseDownLayer;
  int32_t x1 = ObjXScr2Bmp(fHSX0, l), y1 = ObjYScr2Bmp(fHSY0, l);
  int32_t x2 = ObjXScr2Bmp(X, l), y2 = ObjYScr2Bmp(Y, l);
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  SelectInRect(kKQVAll, x1, y1, x2, y2);
  if (OnSelectObject) OnSelectObject(this);
  Update();
  DrawInsertingBox(false);
}

// ---------------------------------------------------------------- release

void TPictrelVect::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TPictrelView::MouseUp(Button, Shift, X, Y);
  fDoubleClicking = Shift.Contains(ssDouble);
  const bool same = X == fHSX0 && Y == fHSY0;
  const TKQMouseInteractVt m = fMouseInteractVt;
  bool main = Button == mbLeft &&
              !(fInserting == kqkPOLYLINE && fPolylineEndingMode != kqemMouseUp) &&
              fInserting != kqkANGLE;
  if (main && m.Contains(miUnStampMode) && same)
    main = m.Contains(miObjectSelect) || m.Contains(miLineLen) || m.Contains(miArea);
  if (main && fTextEditing < 0) {
    if (fInserting != kqkNONE) {
      InsertRelease(X, Y);
    } else if ((fGripping != kqgrNone && fGripping != kqgrTranslation) ||
               (fGripping == kqgrTranslation && !same) ||
               (!m.Contains(miObjectSelect) && !m.Contains(miEditPolyline)) || fHSX0 != fVMoveX ||
               fHSY0 != fVMoveY) {
      if (fGripping != kqgrNone)
        for (int32_t h : fSelObj) {
          TKQVObject& o = fObjHeap[h];
          if (IsLineLike(o.Kind) || o.Kind == kqkPOLYLINE) continue;
          KQOrderRect(o.x1, o.y1, o.x2, o.y2);
        }
      // A click on a polyline's point or segment changes it below, not here.
      if (!(same && m.Contains(miEditPolyline))) DoVectorialChanged();
    } else if (!(fSelectOnMouseDown && !fSelectOnMouseDown_WasSelected)) {
      SelectAtPoint(Shift, X, Y, false);
    }
    ReleaseOnPolyline(Shift, X, Y);
    Update();
    fInserting = kqkNONE;
    fGripping = kqgrNone;
    if (fVStable > 0) {
      fVStable = 0;
      Invalidate();
    }
    if (m.Contains(miObjectSelect)) {
      double d = 0;
      const int32_t h = FindObjectAt(X, Y, d);
      if (h >= 0) DoObjectClick(h);
    }
  }
  fCurPolylineGrip = -1;
  fCurPolylineIntraGrip = -1;
  DropUnusedUndo();
  int32_t h = -1;
  if (TKQExtendedObject* e = ExtendedAt(*this, X, Y, h)) e->MouseUp(Button, Shift, X, Y);
  ShowMeasureHint(X, Y);
}

void TPictrelVect::ReleaseOnPolyline(TShiftState Shift, int32_t X, int32_t Y) {
  if (SelObjectsCount() != 1) return;
  TKQVObject& o = fObjHeap[fSelObj.front()];
  if (o.Kind != kqkPOLYLINE || !o.PolyPoints) return;
  if (fCurPolylineGrip >= 0 && Shift.Contains(ssCtrl)) {
    if (o.PolyPointsCount > 2 && fCurPolylineGrip < o.PolyPointsCount) {
      DoBeforeVectorialChange();
      std::copy(o.PolyPoints + fCurPolylineGrip + 1, o.PolyPoints + o.PolyPointsCount,
                o.PolyPoints + fCurPolylineGrip);
      --o.PolyPointsCount;
      FitPolylineRects(o);
      DoVectorialChanged();
    }
  } else if (fCurPolylineIntraGrip >= 0 && fCurPolylineIntraGrip < o.PolyPointsCount) {
    double sx = 1, sy = 1;
    GetPolylineScale(o, sx, sy);
    if (sx == 0) sx = 1;
    if (sy == 0) sy = 1;
    const double bx = ObjXScr2Bmp(X, o.Layer), by = ObjYScr2Bmp(Y, o.Layer);
    const TPoint p{RoundInt((bx + o.PolyBaseX1 * sx - o.x1) / sx),
                   RoundInt((by + o.PolyBaseY1 * sy - o.y1) / sy)};
    DoBeforeVectorialChange();
    auto* grown = new TPoint[static_cast<size_t>(o.PolyPointsCount) + 1];
    const int32_t at = fCurPolylineIntraGrip + 1;
    std::copy_n(o.PolyPoints, at, grown);
    grown[at] = p;
    std::copy(o.PolyPoints + at, o.PolyPoints + o.PolyPointsCount, grown + at + 1);
    delete[] o.PolyPoints;
    o.PolyPoints = grown;
    ++o.PolyPointsCount;
    o.PolyPointsAllocated = o.PolyPointsCount;
    fCurPolylineIntraGrip = -1;
    FitPolylineRects(o);
    DoVectorialChanged();
  }
}

void TPictrelVect::DropUnusedUndo() {
  if (fVectorialChanged || !fObjAutoUndo || !fSavedUndo) return;
  fSavedUndo = false;
  if (fObjUndoMode == kqumSeparated) {
    ObjClearUndo();
    return;
  }
  TPictrelProc* p = Proc();
  const int32_t n = p->UndoCount();
  for (int32_t i = 0; i < n; ++i)
    if (p->UndoPeekAt(n - 1 - i) == kquObject) {
      p->ClearUndoAt(i);
      return;
    }
}

// ---------------------------------------------------------------- keys

void TPictrelVect::KeyDown(uint16_t& Key, TShiftState Shift) {
  if (Key == VK_ESCAPE) {
    if (fInserting == kqkPOLYLINE && fPolylineEndingMode != kqemManual) {
      EndPolylineInsertion(false);
      Update();
    } else {
      EndTextEdit();
      fTextEditing = -1;
    }
  } else if (Key == VK_F2 && !fSelObj.empty()) {
    const int32_t h = fSelObj.front();
    const TKQVObject& o = fObjHeap[h];
    if (o.Kind == kqkTEXT || o.Kind == kqkMEMO) {
      fTextEditing = h;
      StartTextEdit();
      Update();
    }
  }
  TPictrelView::KeyDown(Key, Shift);
}

void TPictrelVect::WMKeyDown(TMessage& Message) {
  TPictrelView::WMKeyDown(Message);
  if (SelObjectsCount() != 1) return;
  const TKQVObject& o = fObjHeap[fSelObj.front()];
  if (o.Kind != kqkEXTENDED || !o.extendedObject) return;
  TShiftState s;
  if (GetKeyState(VK_SHIFT) < 0) s.Include(ssShift);
  if (GetKeyState(VK_CONTROL) < 0) s.Include(ssCtrl);
  if (static_cast<uint32_t>(Message.LParam) & (1u << 29)) s.Include(ssAlt);
  o.extendedObject->KeyDown(static_cast<uint16_t>(Message.WParam), s);
}

void TPictrelVect::OffsetMouseTracking(int32_t dx, int32_t dy) {
  TPictrelView::OffsetMouseTracking(dx, dy);
  fVMoveX -= dx;
  fVMoveY -= dy;
}
