// Inserting objects by mouse: drag insertion of the rectangle kinds (a
// rubber band from the press to the pointer, a copy of the template at the
// release), polylines point by point or freehand, angles with three clicks,
// the drag-length measurement, and the rubber bands themselves.

#include <algorithm>
#include <cmath>

#include "base/numeric.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/geometry.h"
#include "core/kq_canvas.h"
#include "platform/canvas.h"
#include "vector/pictrel_vect.h"

namespace {

// The kind a drag mode inserts (miDragLen measures along a line).
TKQVObjectKind DragKind(const TKQMouseInteractVt& m) {
  // The tests run in order and the first mode present wins. Angles and polylines are absent, so
  // they give kqkNONE and InsertPress handles them by itself.
  if (m.Contains(miPutLine)) return kqkLINE;
  if (m.Contains(miPutLineLabel)) return kqkLINELABEL;
  if (m.Contains(miPutRuler)) return kqkRULER;
  if (m.Contains(miPutBox)) return kqkBOX;
  if (m.Contains(miPutEllipse)) return kqkELLIPSE;
  if (m.Contains(miPutBitmap)) return kqkBITMAP;
  if (m.Contains(miPutText)) return kqkTEXT;
  if (m.Contains(miPutMemo)) return kqkMEMO;
  if (m.Contains(miDragLen)) return kqkLINE;
  if (m.Contains(miPutExtendedObject)) return kqkEXTENDED;
  return kqkNONE;
}

// Inside out on purpose: taking the min and max with a first point at (10, 20) gives exactly 10,
// 20, 10, 20, with no special case for an empty rectangle.
constexpr TRect kGrowingRect{kKQVHuge, kKQVHuge, -kKQVHuge, -kKQVHuge};

}  // namespace

// Returns true when an insertion mode took the press. Drag kinds only record their kind here and
// InsertRelease makes the object; angles and polylines enter the heap at the first press and later
// presses extend that same object.
bool TPictrelVect::InsertPress(TShiftState Shift, int32_t X, int32_t Y, int32_t cx, int32_t cy) {
  const TKQMouseInteractVt& m = fMouseInteractVt;
  if (const TKQVObjectKind k = DragKind(m); k != kqkNONE) {
    fInserting = k;
    return true;
  }
  if (m.Contains(miPutAngle)) {
    // The press is swallowed while a double click is under way, so it places no further point.
    if (fDoubleClicking) return true;
    const bool constrain = ConstrainHeld(Shift);
    // A new angle also starts when the one in progress is no longer in the drawing order, for
    // instance because it was removed between clicks.
    if (fInserting != kqkANGLE || !FindObj(fInsertingAngleObject)) {
      fVectorialChanged = true;
      fInserting = kqkANGLE;
      fNewObj.Kind = kqkANGLE;
      fNewObj.AnglePoints[0] = {ObjXScr2Bmp(X, fNewObj.Layer), ObjYScr2Bmp(Y, fNewObj.Layer)};
      // kKQVUnplaced marks the points still to come; the count of placed points decides what the
      // next click means.
      fNewObj.AnglePoints[1] = fNewObj.AnglePoints[2] = {kKQVUnplaced, kKQVUnplaced};
      fNewObj.x1 = kGrowingRect.Left;
      fNewObj.y1 = kGrowingRect.Top;
      fNewObj.x2 = kGrowingRect.Right;
      fNewObj.y2 = kGrowingRect.Bottom;
      fInsertingAngleObject = AddObjectCopy(fNewObj);
      UnSelAllObjects();
      Update();
      return true;
    }
    // This reference points into the heap, which moves when AddObjectCopy grows it, so all writes
    // through it come before the notifications below.
    TKQVObject& o = fObjHeap[fInsertingAngleObject];
    const int32_t placed = PlacedAnglePoints(o.AnglePoints);
    int32_t px = ObjXScr2Bmp(X, o.Layer), py = ObjYScr2Bmp(Y, o.Layer);
    if (constrain) {
      // The second click lines up with point 0, the third with point 1, where the two arms meet.
      const TPoint& a = o.AnglePoints[placed == 1 ? 0 : 1];
      KQSnapLine45(a.X, a.Y, px, py);
      // InsertHover snaps an angle's band from fHSX0 and fHSY0, so they must hold the snapped
      // point, converted back to screen coordinates, and not the raw press.
      fHSX0 = ObjXBmp2Scr(px, o.Layer);
      fHSY0 = ObjYBmp2Scr(py, o.Layer);
    }
    if (placed == 1) {
      o.AnglePoints[1] = {px, py};
    } else {
      o.AnglePoints[2] = {px, py};
      const TRect r = KQAngleBounds(o.AnglePoints);
      // The template takes the bounds too, replacing its inside-out rectangle; a later insertion
      // by a plain click reads its size from there.
      o.x1 = fNewObj.x1 = r.Left;
      o.y1 = fNewObj.y1 = r.Top;
      o.x2 = fNewObj.x2 = r.Right;
      o.y2 = fNewObj.y2 = r.Bottom;
      SelectObjectAndNotify(fInsertingAngleObject);
      DoVectorialChanged();
      DoNewObject(fInsertingAngleObject);
      fInserting = kqkNONE;
    }
    Update();
    return true;
  }
  if (m.Contains(miPutPolyLine)) {
    if (!fAllowOutOfBitmapPolylines) {
      X = cx;
      Y = cy;
    }
    if (fInserting != kqkPOLYLINE || !FindObj(fInsertingPolylineObject)) {
      fInserting = kqkPOLYLINE;
      // AddObjectCopy duplicates the points of a polyline, so leftovers in the template would turn
      // up at the start of the new one.
      ClearPolylinePoints(fNewObj);
      fNewObj.Kind = kqkPOLYLINE;
      fNewObj.x1 = kGrowingRect.Left;
      fNewObj.y1 = kGrowingRect.Top;
      fNewObj.x2 = kGrowingRect.Right;
      fNewObj.y2 = kGrowingRect.Bottom;
      fVectorialChanged = true;
      fInsertingPolylineObject = AddObjectCopy(fNewObj);
      // The copy's rectangle grows from nothing with its points.
      TKQVObject& o = fObjHeap[fInsertingPolylineObject];
      o.x1 = kGrowingRect.Left;
      o.y1 = kGrowingRect.Top;
      o.x2 = kGrowingRect.Right;
      o.y2 = kGrowingRect.Bottom;
      UnSelAllObjects();
    } else if (ConstrainHeld(Shift)) {
      // Only a continued polyline gets here, since a first point has no predecessor to line up
      // with.
      KQSnapLine45(fInsertingPolylineLastX, fInsertingPolylineLastY, X, Y);
      fHSX0 = X;
      fHSY0 = Y;
    }
    TKQVObject& o = fObjHeap[fInsertingPolylineObject];
    // The last point is kept in screen coordinates for the rubber band and the snapping, while the
    // object stores bitmap coordinates.
    fInsertingPolylineLastX = X;
    fInsertingPolylineLastY = Y;
    AddPolylinePoint(fInsertingPolylineObject, ObjXScr2Bmp(X, o.Layer), ObjYScr2Bmp(Y, o.Layer));
    // The point of the ending press has already been added, so it belongs to the finished
    // polyline.
    if (fDoubleClicking && fPolylineEndingMode == kqemDoubleClick) EndPolylineInsertion(false);
    Update();
    return true;
  }
  return false;
}

// KeepChanged is the value fVectorialChanged is left with once DoVectorialChanged has run: true
// when a mouse release ends the polyline, false when a double click does.
void TPictrelVect::EndPolylineInsertion(bool KeepChanged) {
  if (fInserting != kqkPOLYLINE) return;
  const int32_t h = fInsertingPolylineObject;
  TKQVObject* o = FindObj(h);
  if (!o) {
    fInserting = kqkNONE;
    return;
  }
  fNewObj.x1 = o->x1;
  fNewObj.y1 = o->y1;
  fNewObj.x2 = o->x2;
  fNewObj.y2 = o->y2;
  // Must come before fInserting is reset, because FinishPolyline does nothing unless a polyline is
  // still being inserted.
  FinishPolyline(h);
  fInserting = kqkNONE;
  if (KeepChanged) UnSelAllObjects();
  SelectObjectAndNotify(h);
  DoVectorialChanged();
  fVectorialChanged = KeepChanged;
  DoNewObject(h);
}

void TPictrelVect::FinishPolyline(int32_t hobj) {
  if (fInserting != kqkPOLYLINE) return;
  TKQVObject* o = FindObj(hobj);
  if (!o || !o->PolyPoints) return;
  bool close = fPolylineClosingMode == kqcmAlways;
  // A single point is its own first and last point and would otherwise count as a near finish.
  if (fPolylineClosingMode == kqcmOnNearFinish && o->PolyPointsCount > 1) {
    const TPoint a = o->PolyPoints[0], b = o->PolyPoints[o->PolyPointsCount - 1];
    // The limit applies to each axis separately, in stored point units: ends at (100, 50) and
    // (103, 46) close, ends at (100, 50) and (105, 50) do not. The 64-bit differences cannot
    // overflow.
    close = std::llabs(int64_t{a.X} - b.X) <= 4 && std::llabs(int64_t{a.Y} - b.Y) <= 4;
  }
  if (close) SetObjPolylineClosed(hobj, true);
}

void TPictrelVect::InsertDrag(TShiftState Shift, int32_t X, int32_t Y, int32_t cx, int32_t cy) {
  if (fInserting == kqkPOLYLINE) {
    if (!fAllowOutOfBitmapPolylines) {
      X = cx;
      Y = cy;
    }
    // Freehand drawing: each move adds a point to the object itself, with no rubber band.
    if (TKQVObject* o = FindObj(fInsertingPolylineObject)) {
      AddPolylinePoint(fInsertingPolylineObject, ObjXScr2Bmp(X, o->Layer),
                       ObjYScr2Bmp(Y, o->Layer));
      fInsertingPolylineLastX = X;
      fInsertingPolylineLastY = Y;
      Update();
    }
    return;
  }
  if (fInserting == kqkANGLE) {
    InsertHover(Shift, X, Y, cx, cy);
    return;
  }
  fVStable = 1;
  // Start and end stay equal here, so InsertRelease sees no drag and places the object with the
  // template's width and height.
  if (!fNewObj.Style.Contains(kqvsSizeable)) {
    // The object keeps the template's size and follows the pointer.
    fHSX0 = fVMoveX = cx;
    fHSY0 = fVMoveY = cy;
    return;
  }
  const bool constrain = ConstrainHeld(Shift);
  switch (fInserting) {
    case kqkLINE:
    case kqkLINELABEL: {
      // The old band must go before its end point changes: a not-pen erases only by retracing the
      // very same line. The box and ellipse cases keep the same order.
      DrawInsertingLine(true);
      int32_t x = cx, y = cy;
      if (fMouseInteractVt.Contains(miDragLen)) {
        // A measurement follows the raw pointer X, Y instead of cx, cy.
        x = X;
        y = Y;
        fShowHint = true;
      }
      AutoScrollWhileDragging();
      if (constrain) KQSnapLine45(fHSX0, fHSY0, x, y);
      fVMoveX = x;
      fVMoveY = y;
      DrawInsertingLine(false);
      break;
    }
    case kqkRULER: {
      AutoScrollWhileDragging();
      int32_t x = cx, y = cy;
      if (constrain) KQSnapLine45(fHSX0, fHSY0, x, y);
      fVMoveX = x;
      fVMoveY = y;
      // DrawInsertingRuler has no erase mode, so a full repaint clears the previous ruler.
      Repaint();
      DrawInsertingRuler();
      break;
    }
    case kqkBOX:
    case kqkELLIPSE:
    case kqkEXTENDED: {
      const bool ellipse = fInserting == kqkELLIPSE;
      ellipse ? DrawInsertingEllipse(true) : DrawInsertingBox(true);
      AutoScrollWhileDragging();
      if (constrain) {
        const int32_t dx = cx - fHSX0, dy = cy - fHSY0;
        // The longer offset serves both axes, giving a square: dx = 30 and dy = 50 put the corner
        // 50 across and 50 down.
        const int32_t d = std::abs(dx) > std::abs(dy) ? dx : dy;
        fVMoveX = fHSX0 + d;
        fVMoveY = fHSY0 + d;
      } else {
        fVMoveX = cx;
        fVMoveY = cy;
      }
      ellipse ? DrawInsertingEllipse(false) : DrawInsertingBox(false);
      break;
    }
    case kqkBITMAP: {
      DrawInsertingBox(true);
      AutoScrollWhileDragging();
      fVMoveX = cx;
      fVMoveY = cy;
      const TKQBitmap* pic = GetBitmapByIndex(fNewObj.BitmapIdx);
      // The height follows from the dragged width. With a 200 x 100 picture, a start at (10, 20)
      // and cx = 110, fVMoveY becomes 0.5 * 100 + 20 = 70. Without a usable picture the plain cy
      // set above stays.
      if ((Shift.Contains(ssAlt) || fForceALTkey || fNewObj.AspectRatio) && pic && pic->Width() > 0)
        fVMoveY = TruncInt(double(pic->Height()) / pic->Width() * (double(cx) - fHSX0) + fHSY0);
      DrawInsertingBox(false);
      break;
    }
    default:  // text and memo
      DrawInsertingBox(true);
      AutoScrollWhileDragging();
      fVMoveX = cx;
      fVMoveY = cy;
      DrawInsertingBox(false);
      break;
  }
}

// Previews the next segment between clicks and stores no point in the object. An angle is redrawn
// whole; otherwise a line runs from the last polyline point to the pointer.
void TPictrelVect::InsertHover(TShiftState Shift, int32_t X, int32_t Y, int32_t cx, int32_t cy) {
  const bool constrain = ConstrainHeld(Shift);
  if (fInserting == kqkANGLE) {
    AutoScrollWhileDragging();
    int32_t x = cx, y = cy;
    if (constrain) KQSnapLine45(fHSX0, fHSY0, x, y);
    fVMoveX = x;
    fVMoveY = y;
    Repaint();
    DrawInsertingAngle();
    return;
  }
  DrawInsertingLine(true);
  AutoScrollWhileDragging();
  int32_t x = cx, y = cy;
  if (constrain) KQSnapLine45(fInsertingPolylineLastX, fInsertingPolylineLastY, x, y);
  // The band's start moves only after the erase above, which still needs the old start.
  fHSX0 = fInsertingPolylineLastX;
  fHSY0 = fInsertingPolylineLastY;
  fVMoveX = x;
  fVMoveY = y;
  DrawInsertingLine(false);
}

void TPictrelVect::InsertRelease(int32_t X, int32_t Y) {
  if (fInserting == kqkPOLYLINE) {
    // In the other ending modes a release leaves the polyline open for more points.
    if (fPolylineEndingMode == kqemMouseUp) EndPolylineInsertion(true);
    return;
  }
  TKQVObject& t = fNewObj;
  const int32_t l = t.Layer;
  // A real drag defines the rectangle; a plain click reuses the size left in the template.
  if (fHSX0 != fVMoveX || fHSY0 != fVMoveY) {
    t.x1 = ObjXScr2Bmp(fHSX0, l);
    t.y1 = ObjYScr2Bmp(fHSY0, l);
    t.x2 = ObjXScr2Bmp(fVMoveX, l);
    t.y2 = ObjYScr2Bmp(fVMoveY, l);
  } else {
    // For a template 100 x 40 and a centred click at (200, 100), the result is 150, 80 to 250,
    // 120. The sums are done in 64 bits and then clamped, so a position near the integer limits
    // saturates instead of wrapping.
    const int64_t w = int64_t{t.x2} - t.x1, h = int64_t{t.y2} - t.y1;
    int64_t x1 = ObjXScr2Bmp(fVMoveX, l), y1 = ObjYScr2Bmp(fVMoveY, l);
    if (fCenterNewObjects) {
      x1 -= w / 2;
      y1 -= h / 2;
    }
    const auto sat = [](int64_t v) {
      return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    };
    t.x1 = sat(x1);
    t.y1 = sat(y1);
    t.x2 = sat(x1 + w);
    t.y2 = sat(y1 + h);
  }
  // A measurement ends here: the template's rectangle has been updated, but no object is added.
  if (fMouseInteractVt.Contains(miDragLen)) {
    HideMeasureHint();
    fShowHint = false;
    if (OnDragLenEnd) OnDragLenEnd(this, fLastHintValue);
    return;
  }
  // Set before the copy, because AddObjectCopy decides by kind which parts, such as text, font or
  // picture, it duplicates.
  t.Kind = fInserting;
  DoBeforeVectorialChange();
  const int32_t h = AddObjectCopy(t);
  UnSelAllObjects();
  DoNewObject(h);
  SelectObjectAndNotify(h);
  fVectorialChanged = true;
  if (fObjEditOnNewText && (t.Kind == kqkTEXT || t.Kind == kqkMEMO)) {
    fTextEditing = h;
    StartTextEdit();
  } else {
    DoVectorialChanged();
  }
}

// ---------------------------------------------------------------- rubber bands

TCanvas* TPictrelVect::RubberBandCanvas(bool Erase) {
  // Null tells the caller to draw nothing, either for want of a canvas or because the erase was
  // already done by repainting.
  TCanvas* c = Canvas();
  if (!c) return nullptr;
  // A not-pen erases by drawing the same shape again; other pens repaint
  // what the band covers.
  if (Erase && fInsertingPen.Mode != pmNot) {
    // The drag may run up or left, hence min and max: a band from (50, 30) to (10, 10) repaints 9,
    // 9, 52, 32.
    TRect r{std::min(fHSX0, fVMoveX) - 1, std::min(fHSY0, fVMoveY) - 1,
            std::max(fHSX0, fVMoveX) + 2, std::max(fHSY0, fVMoveY) + 2};
    PaintRect(r);
    return nullptr;
  }
  c->Pen()->Assign(fInsertingPen);
  return c;
}

void TPictrelVect::DrawInsertingLine(bool Erase) {
  TCanvas* c = RubberBandCanvas(Erase);
  if (!c) return;
  c->MoveTo(fHSX0, fHSY0);
  c->LineTo(fVMoveX, fVMoveY);
}

void TPictrelVect::DrawInsertingBox(bool Erase) {
  TCanvas* c = RubberBandCanvas(Erase);
  if (!c) return;
  c->MoveTo(fHSX0, fHSY0);
  c->LineTo(fVMoveX, fHSY0);
  c->LineTo(fVMoveX, fVMoveY);
  c->LineTo(fHSX0, fVMoveY);
  c->LineTo(fHSX0, fHSY0);
}

void TPictrelVect::DrawInsertingEllipse(bool Erase) {
  TCanvas* c = RubberBandCanvas(Erase);
  if (!c) return;
  // A clear brush keeps the picture inside the ellipse visible.
  c->Brush()->Style = bsClear;
  int32_t x1 = fHSX0, y1 = fHSY0, x2 = fVMoveX, y2 = fVMoveY;
  KQOrderRect(x1, y1, x2, y2);
  c->Ellipse(x1, y1, x2 + 1, y2 + 1);
}

void TPictrelVect::DrawInsertingRuler() {
  TCanvas* c = Canvas();
  if (!c) return;
  TKQCanvas kc(c, true, true, nullptr);
  const TKQVObject& t = fNewObj;
  double cx = 1, cy = 1;
  MeasureCoefOf(t.RulerUnit, cx, cy);
  // Screen distances are scaled to bitmap pixels, then to the ruler's unit, per axis. With both
  // zoom factors 0.5 and both coefficients 1, an offset of 300 by 400 gives 150 and 200, so a
  // length of 250.
  const double bx = (double(fVMoveX) - fHSX0) * f100DZoomX,
               by = (double(fVMoveY) - fHSY0) * f100DZoomY;
  const double len = std::hypot(std::fabs(bx) * cx, std::fabs(by) * cy);
  TRect lim = kKQVEmptyLimits;
  DrawRuler(kc, fHSX0, len, fHSY0, fVMoveX, fVMoveY, t.RulerUnit, t.PenColor, t.PenWidth,
            t.RulerType, f100DZoomX, f100DZoomY, lim, t.LogFont);
}

void TPictrelVect::DrawInsertingAngle() {
  TCanvas* c = Canvas();
  TKQVObject* o = FindObj(fInsertingAngleObject);
  if (!c || !o) return;
  // Works on a copy, so the pointer position can stand in for the next unplaced point without
  // being stored in the object.
  TPoint p[3] = {o->AnglePoints[0], o->AnglePoints[1], o->AnglePoints[2]};
  const int32_t placed = PlacedAnglePoints(p);
  if (placed < 3) p[placed] = {ObjXScr2Bmp(fVMoveX, o->Layer), ObjYScr2Bmp(fVMoveY, o->Layer)};
  TKQCanvas kc(c, true, true, nullptr);
  TRect lim = kKQVEmptyLimits;
  DrawAngle(kc, p, o->PenColor, o->PenWidth, lim, true, 1, f100DZoomX, f100DZoomY, o->LogFont,
            o->Layer);
}
