// The selection list, hit tests of objects under the mouse, and the grips
// of selected objects.

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/bitmap.h"
#include "core/geometry.h"
#include "core/hit_test.h"
#include "core/kq_canvas.h"
#include "vector/pictrel_vect.h"

namespace {

// The excluded kinds have just their two end points as grips. Angles pass this test too, but
// ObjectGripPoints returns their three points before asking.
bool HasAllGrips(TKQVObjectKind k) {
  return k != kqkLINE && k != kqkRULER && k != kqkLINELABEL;
}

// SelectInRect orders the corners of these kinds before comparing, as a line may run in any
// direction; other kinds are compared as stored.
bool IsLineLike(TKQVObjectKind k) {
  return k == kqkLINE || k == kqkRULER || k == kqkPOLYLINE || k == kqkANGLE || k == kqkLINELABEL;
}

// Left and top edges included, right and bottom excluded.
bool PointInGrip(int32_t gx, int32_t gy, int32_t px, int32_t py, int32_t s) {
  // With gx = 100 and s = 5 the hits are 95 to 104. The 64-bit sums keep a grip near the ends of
  // the integer range from overflowing.
  return px >= int64_t{gx} - s && px < int64_t{gx} + s && py >= int64_t{gy} - s &&
         py < int64_t{gy} + s;
}

// Edges are inclusive, so rectangles that only share an edge overlap, and a horizontal line of
// zero height can still be found.
bool Overlap(const TRect& a, const TRect& b) {
  return a.Left <= b.Right && b.Left <= a.Right && a.Top <= b.Bottom && b.Top <= a.Bottom;
}

std::vector<TKQPoint> KQPointsOf(const TPoint* p, int32_t n) {
  std::vector<TKQPoint> r(n);
  for (int32_t i = 0; i < n; ++i) r[i] = TKQPoint{p[i].X, p[i].Y};
  return r;
}

// x1 may exceed x2, and y1 may exceed y2, so tests that need a true left and top go through this
// first.
TRect Ordered(const TKQVObject& o) {
  return TRect{std::min(o.x1, o.x2), std::min(o.y1, o.y2), std::max(o.x1, o.x2),
               std::max(o.y1, o.y2)};
}

}  // namespace

// ---------------------------------------------------------------- selection list

TKQVObject& TPictrelVect::SelRef(int32_t& hobj) {
  // Written back through the reference, so that AppendSelection stores the real handle and not the
  // special value. The last object is the one in the highest heap slot, not the frontmost in the
  // drawing order.
  if (hobj == kKQVLast) hobj = fObjHeapCount - 1;
  return ObjRef(hobj);
}

void TPictrelVect::DoUserSelectObject(int32_t hobj) {
  if (OnUserSelectObject) OnUserSelectObject(this, hobj);
}

void TPictrelVect::DoUserDeselectObject(int32_t hobj) {
  if (OnUserDeselectObject) OnUserDeselectObject(this, hobj);
}

// An object that is not selectable is skipped silently. Duplicates are not checked here: the
// callers either test IsSelObject or clear the list first.
void TPictrelVect::AppendSelection(int32_t hobj) {
  const TKQVObject& o = SelRef(hobj);
  if (o.Style.Contains(kqvsSelectable)) fSelObj.push_back(hobj);
}

// The event fires even when AppendSelection skipped the object.
void TPictrelVect::SelectObjectAndNotify(int32_t hobj) {
  AppendSelection(hobj);
  if (OnSelectObject) OnSelectObject(this);
}

// Fires the event even if the list was already empty, and leaves the repaint to the caller.
void TPictrelVect::ClearSelection() {
  fSelObj.clear();
  fSelObj.shrink_to_fit();
  if (OnSelectObject) OnSelectObject(this);
}

void TPictrelVect::AddSelObject(int32_t hobj) {
  // A second selection of the same object causes neither an event nor a repaint.
  if (IsSelObject(hobj)) return;
  SelectObjectAndNotify(hobj);
  Update();
}

bool TPictrelVect::IsSelObject(int32_t hobj) {
  if (hobj == kKQVLast) hobj = fObjHeapCount - 1;
  return std::find(fSelObj.begin(), fSelObj.end(), hobj) != fSelObj.end();
}

void TPictrelVect::UnSelObject(int32_t hobj) {
  if (hobj == kKQVLast) hobj = fObjHeapCount - 1;
  const auto it = std::find(fSelObj.begin(), fSelObj.end(), hobj);
  if (it == fSelObj.end()) return;
  fSelObj.erase(it);
  if (OnSelectObject) OnSelectObject(this);
}

void TPictrelVect::UnSelAllObjects() {
  ClearSelection();
  Update();
}

// Listeners hear two events, one for the emptied list and one for the finished selection, because
// SelectInRect adds objects without notifying. Only objects lying wholly between 0 and kKQVHuge on
// both axes are taken.
void TPictrelVect::SelAllObjects() {
  UnSelAllObjects();
  SelectInRect(kKQVAll, 0, 0, kKQVHuge, kKQVHuge);
  if (OnSelectObject) OnSelectObject(this);
  Update();
}

int32_t TPictrelVect::GetSelObjects(int32_t index) const {
  return index >= 0 && index < SelObjectsCount() ? fSelObj[index] : -1;
}

// An object must lie wholly inside the rectangle, edges included. A line from (50, 10) to (10, 40)
// is first ordered to 10..50 by 10..40, so it fits in 0..60 by 0..60. Objects already selected are
// not added twice.
void TPictrelVect::SelectInRect(int32_t hobj, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (hobj == kKQVAll) {
    const std::vector<int32_t> order = fObj;
    for (int32_t h : order) SelectInRect(h, x1, y1, x2, y2);
    return;
  }
  const TKQVObject& o = SelRef(hobj);
  const TRect r = IsLineLike(o.Kind) ? Ordered(o) : TRect{o.x1, o.y1, o.x2, o.y2};
  if (x1 <= r.Left && r.Right <= x2 && y1 <= r.Top && r.Bottom <= y2 && !IsSelObject(hobj))
    AppendSelection(hobj);
}

void TPictrelVect::GetSelectionBounds(TRect& Rect) {
  TKQBitmap* b = KQBitmap();
  // Starts inverted, with the image size as left and top and 0 as right and bottom, so that
  // objects within the image shrink and grow it to their bounds. In an image 640 wide, an object
  // from 100 to 200 gives 100 and 200. An empty selection leaves the rectangle inverted.
  Rect = TRect{b ? b->Width() : 0, b ? b->Height() : 0, 0, 0};
  for (int32_t h : fSelObj) {
    const TRect r = Ordered(ObjRef(h));
    Rect = TRect{std::min(Rect.Left, r.Left), std::min(Rect.Top, r.Top),
                 std::max(Rect.Right, r.Right), std::max(Rect.Bottom, r.Bottom)};
  }
}

// ---------------------------------------------------------------- hit tests

double TPictrelVect::ObjectDistance(TKQVObject& Obj, int32_t bx, int32_t by) {
  // Distances are in bitmap pixels, and 0 is a direct hit. With a clear brush and the option off,
  // a box, ellipse or closed polyline is measured by its outline and not by its inside.
  const bool filled = Obj.BrushStyle != bsClear || fObjBoxInnerSelectable;
  const int32_t pen = Obj.PenWidth;
  switch (Obj.Kind) {
    case kqkLINE:
    case kqkLINELABEL: {
      double d = KQPointSegmentDistance(bx, by, Obj.x1, Obj.y1, Obj.x2, Obj.y2);
      // Half the pen width is taken off, in whole pixels: a pen of 5 removes 2, so a point 3.0
      // away from the centre line counts as 1.0. The floor of 0 keeps points on the stroke from
      // going negative.
      if (pen > 1) d = std::max(d - pen / 2, 0.0);
      if (Obj.Kind == kqkLINELABEL) {
        // The label can be hit as well as the line, so the nearer of the two counts.
        const TRect& l = Obj.DrawnLabelBox;
        d = std::min(d, KQDistanceToRect(bx, by, l.Left, l.Top, l.Right, l.Bottom, true, 1));
      }
      return d;
    }
    case kqkBOX:
      return KQDistanceToRect(bx, by, Obj.x1, Obj.y1, Obj.x2, Obj.y2, filled, pen);
    case kqkELLIPSE:
      return KQDistanceToEllipse(bx, by, Obj.x1, Obj.y1, Obj.x2, Obj.y2, filled, pen);
    case kqkARC:
      // An arc is measured as its whole ellipse and never as filled, whatever the brush.
      return KQDistanceToEllipse(bx, by, Obj.x1, Obj.y1, Obj.x2, Obj.y2, false, pen);
    case kqkBITMAP: {
      const double d = KQDistanceToRect(bx, by, Obj.x1, Obj.y1, Obj.x2, Obj.y2, true, pen);
      TKQBitmap* pic = GetBitmapByIndex(Obj.BitmapIdx);
      if (d != 0 || !fObjBitmapHandleTransparencyOnSel || !pic || !pic->HasAlphaChannel() ||
          pic->Width() <= 0 || pic->Height() <= 0)
        return d;
      // The picture's pixel under the point decides.
      const auto cell = [](int32_t v, int32_t a, int32_t b, int32_t n) {
        // One picture pixel covers step object units. A picture 50 wide placed from 100 to 200 has
        // a step of 2, so v = 150 gives column 25, and v = 200 gives 50, clamped to 49. A flipped
        // object has a negative step and still maps correctly; a zero span gives cell 0.
        const double step = (static_cast<double>(b) - a) / n;
        const double c = step != 0 ? std::nearbyint((v - static_cast<double>(a)) / step) : 0;
        return static_cast<int32_t>(std::clamp(std::isfinite(c) ? c : 0.0, 0.0, n - 1.0));
      };
      const int32_t col = cell(bx, Obj.x1, Obj.x2, pic->Width());
      const int32_t row = cell(by, Obj.y1, Obj.y2, pic->Height());
      const auto* a = static_cast<const uint8_t*>(pic->AlphaChannel()->GetScanline(row));
      // Only alpha 0 lets the point through. The result is a large distance rather than a refusal,
      // so a nearer object behind wins, while the picture can still be chosen if nothing is nearer
      // and the distance limit allows it.
      return a[col] == 0 ? 1000 : 0;
    }
    case kqkTEXT:
    case kqkMEMO:
    case kqkEXTENDED:
      return KQDistanceToRect(bx, by, Obj.x1, Obj.y1, Obj.x2, Obj.y2, true, pen);
    case kqkRULER:
      return KQPointSegmentDistance(bx, by, Obj.x1, Obj.y1, Obj.x2, Obj.y2);
    case kqkPOLYLINE: {
      if (!Obj.PolyPoints || Obj.PolyPointsCount <= 0) return kKQFarAway;
      const std::vector<TKQPoint> pts = KQPointsOf(Obj.PolyPoints, Obj.PolyPointsCount);
      double fx = 1, fy = 1;
      GetPolylineScale(Obj, fx, fy);
      // The inside test comes first, because the distance to the outline would be above 0 for a
      // point well within a filled polygon.
      if (Obj.PolyClosed && filled &&
          KQPointInScaledPolygon(bx, by, pts.data(), fx, fy, Obj.x1, Obj.y1, Obj.PolyBaseX1,
                                 Obj.PolyBaseY1, Obj.PolyPointsCount))
        return 0;
      return KQPointPolylineDistance(bx, by, pts.data(), Obj.PolyPointsCount, Obj.PolyBaseX1,
                                     Obj.PolyBaseY1, Obj.x1, Obj.y1, fx, fy, pen, Obj.PolyClosed);
    }
    case kqkANGLE: {
      // Only points already placed count. They are stored in bitmap coordinates, hence the base of
      // 0 and the scale of 1.
      const int32_t n = PlacedAnglePoints(Obj.AnglePoints);
      if (n <= 0) return kKQFarAway;
      const std::vector<TKQPoint> pts = KQPointsOf(Obj.AnglePoints, n);
      return KQPointPolylineDistance(bx, by, pts.data(), n, 0, 0, 0, 0, 1, 1, 1, false);
    }
    default:
      return -1;
  }
}

int32_t TPictrelVect::LayerAt(int32_t x, int32_t y) {
  // A negative result, from a point over no layer, becomes layer 0, so callers can use the index
  // directly.
  return std::max(FindLayerAt(x, y, false), 0);
}

// Returns the handle of the nearest visible object, or -3 when none qualifies; callers test for a
// negative value. The mouse position is converted once, through the layer under it, and objects
// outside the visible area are skipped before the costlier distance test.
int32_t TPictrelVect::HitTestObjects(int32_t x, int32_t y, bool SelectableOnly, double& Distance) {
  const int32_t layer = LayerAt(x, y);
  const int32_t bx = ObjXScr2Bmp(x, layer), by = ObjYScr2Bmp(y, layer);
  TRect visible;
  if (fObjAnchorToLayers) {
    const TRect v = GetViewRect(layer);
    visible = TRect{ObjXScr2Bmp(v.Left, layer), ObjYScr2Bmp(v.Top, layer),
                    ObjXScr2Bmp(v.Right, layer), ObjYScr2Bmp(v.Bottom, layer)};
  } else {
    const auto scale = [](double v, double f) {
      // A double beyond the 32-bit range cannot be converted to an integer with a defined result,
      // so it is clamped before the cast.
      return static_cast<int32_t>(std::clamp(std::trunc(v * f), -2147483648.0, 2147483647.0));
    };
    visible = TRect{scale(fViewX, f100DZoomX), scale(fViewY, f100DZoomY),
                    scale(static_cast<double>(fViewX) + fExtX, f100DZoomX),
                    scale(static_cast<double>(fViewY) + fExtY, f100DZoomY)};
    // A right edge of 0 would exclude nearly every object, so it is taken as no limit.
    if (visible.Right == 0) visible.Right = 2147483647;
    if (visible.Bottom == 0) visible.Bottom = 2147483647;
  }
  Distance = 2147483647.0;
  int32_t result = -3;
  for (auto it = fObj.rbegin(); it != fObj.rend(); ++it) {
    TKQVObject& o = ObjRef(*it);
    if (fObjAnchorToLayers && o.Layer != layer) continue;
    if (!o.Style.Contains(kqvsVisible)) continue;
    if (SelectableOnly && !o.Style.Contains(kqvsSelectable)) continue;
    if (!Overlap(Ordered(o), visible)) continue;
    const double d = ObjectDistance(o, bx, by);
    // The comparison is strict and the walk goes from front to back, so of two overlapping objects
    // both at distance 0 the front one is kept.
    if (d < Distance) {
      Distance = d;
      result = *it;
    }
  }
  // The limit is in screen pixels and f100DZoomX turns it into bitmap pixels: a limit of 5 with a
  // factor of 0.5 allows 2.5. A limit of -1 or less switches the check off.
  if (fMaxSelectionDistance > -1 && Distance > fMaxSelectionDistance * f100DZoomX) result = -3;
  return result;
}

void TPictrelVect::SelectAtPoint(TShiftState Shift, int32_t x, int32_t y, bool OnPress) {
  double distance = 0;
  const int32_t hobj = HitTestObjects(x, y, true, distance);
  const bool shift = Shift.Contains(ssShift);
  const auto deselectAllBut = [&](int32_t keep) {
    // A copy is walked because the handler called for each object may change the selection. These
    // events go out before the list is cleared, so a handler still sees the old selection.
    const std::vector<int32_t> selected = fSelObj;
    for (int32_t h : selected)
      if (h != keep) DoUserDeselectObject(h);
  };
  if (hobj < 0) {
    // A click on empty space clears the selection; with Shift held it is kept.
    if (!shift) {
      deselectAllBut(-1);
      UnSelAllObjects();
    }
    return;
  }
  const bool wasSelected = IsSelObject(hobj);
  // Without this early way out, pressing on one of several selected objects would deselect the
  // others before they could be dragged together.
  fSelectOnMouseDown_WasSelected = wasSelected && fSelectOnMouseDown && OnPress;
  if (fSelectOnMouseDown_WasSelected) return;  // the release decides
  if (TCanvas* c = Canvas()) DrawSelectionGrips(c);
  if (wasSelected) {
    if (shift) {
      DoUserDeselectObject(hobj);
      UnSelObject(hobj);
    } else {
      // A plain click on one of several selected objects keeps it alone. The others get the user's
      // deselect event, and this one gets no select event as it was selected already.
      deselectAllBut(hobj);
      UnSelAllObjects();
      SelectObjectAndNotify(hobj);
    }
  } else {
    if (!shift) {
      deselectAllBut(-1);
      UnSelAllObjects();
    }
    SelectObjectAndNotify(hobj);
    DoUserSelectObject(hobj);
  }
  if (TCanvas* c = Canvas()) DrawSelectionGrips(c);
}

// ---------------------------------------------------------------- grips

int32_t TPictrelVect::ObjectGripPoints(TKQVObject& o, TPoint* p, TPoint& Centre) {
  // Returns how many points were written: 3 for an angle, 2 for line kinds, 8 otherwise, or -1
  // when the object is out of view and Centre is not set. The caller must give p room for 8.
  const int32_t l = o.Layer;
  int32_t x1 = ObjXBmp2Scr(o.x1, l), y1 = ObjYBmp2Scr(o.y1, l);
  int32_t x2 = ObjXBmp2Scr(o.x2, l), y2 = ObjYBmp2Scr(o.y2, l);
  if (o.Kind == kqkBITMAP) {
    // The far corner on the zoomed pixel's far edge.
    if (fZoomX != 100) x2 = ObjXBmp2Scr(o.x2 + 1, l) - 1;
    // At 200 percent and no offset, row 63 covers screen rows 126 and 127: the start of row 64 is
    // 128, less one gives 127.
    if (fZoomY != 100) y2 = ObjYBmp2Scr(o.y2 + 1, l) - 1;
  }
  const TRect ordered{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
  if (!Overlap(ordered, GetViewRect(l))) return -1;
  // The corners are inclusive, so the width is the difference plus one: 10 to 19 gives 10 + 10 / 2
  // = 15.
  Centre = TPoint{ordered.Left + (ordered.Right - ordered.Left + 1) / 2,
                  ordered.Top + (ordered.Bottom - ordered.Top + 1) / 2};
  if (o.Kind == kqkANGLE) {
    for (int k = 0; k < 3; ++k)
      p[k] = TPoint{ObjXBmp2Scr(o.AnglePoints[k].X, l), ObjYBmp2Scr(o.AnglePoints[k].Y, l)};
    return 3;
  }
  p[0] = TPoint{x1, y1};
  p[1] = TPoint{x2, y2};
  if (!HasAllGrips(o.Kind)) return 2;
  const int32_t mx = static_cast<int32_t>((int64_t{x1} + x2) / 2);
  const int32_t my = static_cast<int32_t>((int64_t{y1} + y2) / 2);
  // The order from here on must match kSides in GripAtPoint, which names p[2] to p[7] by position.
  p[2] = TPoint{x2, y1};
  p[3] = TPoint{x1, y2};
  p[4] = TPoint{x1, my};
  p[5] = TPoint{x2, my};
  p[6] = TPoint{mx, y1};
  p[7] = TPoint{mx, y2};
  return 8;
}

void TPictrelVect::SetObjGripImage(const TPicture* Value) {
  fObjGripImage.Assign(Value);
  // The size is the reach of a grip from its centre, so a 24 by 16 image gives 12. An empty
  // picture leaves the previous size in force.
  if (!fObjGripImage.Empty())
    fObjGripSize = std::max(fObjGripImage.Width(), fObjGripImage.Height()) / 2;
}

// Mind the argument order: y comes before x. Kind 1 is the central grip, drawn as a diamond, and
// it ignores the chosen grip shape.
void TPictrelVect::DrawGrip(TCanvas* Canvas, TKQCanvas* KQCanvas, int32_t Kind, int32_t y,
                            int32_t x) {
  if (TBitmap* g = fObjGripImage.Graphic(); g && !fObjGripImage.Empty()) {
    // Refreshed on each drawing because GripAtPoint uses this size for its hit area, which must
    // match the image on screen.
    fObjGripSize = std::max(g->Width(), g->Height()) / 2;
    Canvas->Draw(x - g->Width() / 2, y - g->Height() / 2, g);
    return;
  }
  TKQCanvas& c = *KQCanvas;
  const int32_t s = fObjGripSize;
  c.Pen()->SetWidth(static_cast<float>(Kind == 1 ? 1 : fObjGripPen.Width));
  c.Pen()->SetColor(fObjGripPen.Color);
  c.Pen()->SetStyle(fObjGripPen.Style);
  c.Pen()->SetMode(fObjGripPen.Mode);
  c.Pen()->SetTransparency(180);
  c.Brush()->SetColor(fObjGripBrush.Color);
  c.Brush()->SetStyle(fObjGripBrush.Style);
  c.Brush()->SetTransparency(180);
  if (Kind == 1) {
    const TPoint d[4] = {{x, y - s}, {x + s, y}, {x, y + s}, {x - s, y}};
    c.Polygon(d, 4);
  } else if (fObjGripShape == kqgsBox) {
    c.Rectangle(x - s, y - s, x + s, y + s);
  } else {
    c.Ellipse(x - s, y - s, x + s, y + s);
  }
}

void TPictrelVect::DrawObjectGrips(TCanvas* Canvas, int32_t hobj) {
  TKQVObject& o = ObjRef(hobj);
  if (o.Style.Contains(kqvsHideGrips)) return;
  TPoint p[8], centre;
  const int32_t n = ObjectGripPoints(o, p, centre);
  if (n < 0) return;
  TKQCanvas kq(Canvas, true, true);
  // An object that is not selectable shows no corner or side grips, but can still show the central
  // one.
  if (o.Style.Contains(kqvsSelectable))
    for (int32_t k = 0; k < n; ++k) DrawGrip(Canvas, &kq, 0, p[k].Y, p[k].X);
  if (fUseCentralGrip) DrawGrip(Canvas, &kq, 1, centre.Y, centre.X);
}

void TPictrelVect::DrawSelectionGrips(TCanvas* Canvas) {
  if (!Canvas) return;
  const std::vector<int32_t> selected = fSelObj;
  for (int32_t h : selected) DrawObjectGrips(Canvas, h);
}

// Returns a position in the selection list, not a handle, or -4 when no grip is hit. Objects are
// tried in selection order and the first with a permitted grip wins.
int32_t TPictrelVect::GripAtPoint(int32_t x, int32_t y, TKQVGripping& Grip) {
  Grip = kqgrNone;
  const int32_t layer = LayerAt(x, y);
  const int32_t s = fObjGripSize;
  for (int32_t idx = 0; idx < SelObjectsCount(); ++idx) {
    TKQVObject& o = ObjRef(fSelObj[idx]);
    if (fObjAnchorToLayers && o.Layer != layer) continue;
    TPoint p[8], centre;
    const int32_t n = ObjectGripPoints(o, p, centre);
    if (n < 0) continue;
    TKQVGripping g = kqgrNone;
    if (o.Kind == kqkANGLE) {
      for (int32_t k = 0; k < n && g == kqgrNone; ++k)
        if (PointInGrip(p[k].X, p[k].Y, x, y, s)) g = static_cast<TKQVGripping>(kqgrAngle0 + k);
      if (g == kqgrNone) g = kqgrTranslation;
    } else {
      if (PointInGrip(p[0].X, p[0].Y, x, y, s)) {
        g = kqgrTopLeft;
      } else if (PointInGrip(p[1].X, p[1].Y, x, y, s)) {
        g = kqgrBottomRight;
      } else if (!fUseCentralGrip) {
        // Without a central grip the object's body serves for moving, as long as the mouse is
        // within fMaxMovingDistance in bitmap pixels.
        const double d = ObjectDistance(o, ObjXScr2Bmp(x, o.Layer), ObjYScr2Bmp(y, o.Layer));
        if (d < fMaxMovingDistance) g = kqgrTranslation;
      } else if (PointInGrip(centre.X, centre.Y, x, y, s)) {
        g = kqgrTranslation;
      }
      static constexpr TKQVGripping kSides[6] = {kqgrTopRight, kqgrBottomLeft, kqgrLeft,
                                                 kqgrRight,    kqgrUpper,      kqgrBottom};
      // Runs after the test for moving and overrides it, since side grips lie on the object's edge
      // and would otherwise move it instead of sizing it. Kinds with two grips skip the loop.
      for (int32_t k = 2; k < n; ++k)
        if (PointInGrip(p[k].X, p[k].Y, x, y, s)) g = kSides[k - 2];
      if (o.Kind == kqkLINELABEL) {
        const TRect& l = o.DrawnLabelBox;
        const int32_t lx1 = ObjXBmp2Scr(l.Left, o.Layer), ly1 = ObjYBmp2Scr(l.Top, o.Layer);
        const int32_t lx2 = ObjXBmp2Scr(l.Right, o.Layer), ly2 = ObjYBmp2Scr(l.Bottom, o.Layer);
        // The label counts as the grip of the line's second point, so grabbing it anywhere drags
        // that end.
        if (KQDistanceToRect(x, y, lx1, ly1, lx2, ly2, true, 1) == 0) g = kqgrBottomRight;
      }
    }
    // The order matters: a grip on an object that cannot be sized turns into a move, and the next
    // line then drops the move if that is not permitted either. The search goes on with the next
    // selected object.
    if (g != kqgrNone && !o.Style.Contains(kqvsSizeable)) g = kqgrTranslation;
    if (g == kqgrTranslation && !o.Style.Contains(kqvsMoveable)) g = kqgrNone;
    if (g != kqgrNone) {
      Grip = g;
      return idx;
    }
  }
  return -4;
}

// Editing of points needs exactly one selected object, and it must have been drawn, since the
// tests below work on its drawn screen points.
const TKQVObject* TPictrelVect::SingleSelectedPolyline() {
  if (SelObjectsCount() != 1) return nullptr;
  const TKQVObject& o = ObjRef(fSelObj[0]);
  return o.Kind == kqkPOLYLINE && o.DrawnPoints ? &o : nullptr;
}

int32_t TPictrelVect::PolylinePointAt(int32_t x, int32_t y) {
  const TKQVObject* p = SingleSelectedPolyline();
  if (!p) return -1;
  const TKQVObject& o = *p;
  for (int32_t i = 0; i < o.DrawnPointsCount; ++i)
    if (std::abs(int64_t{o.DrawnPoints[i].X} - x) <= 3 &&
        std::abs(int64_t{o.DrawnPoints[i].Y} - y) <= 3)
      return i;
  return -1;
}

// A segment is named by the index of its first point. A closed polyline with 4 points has segments
// 0 to 2 plus the closing one, 3, from the last point back to the first.
int32_t TPictrelVect::PolylineSegmentAt(int32_t x, int32_t y) {
  const TKQVObject* o = SingleSelectedPolyline();
  if (!o) return -1;
  const TPoint* d = o->DrawnPoints;
  const int32_t n = o->DrawnPointsCount;
  for (int32_t i = 0; i + 1 < n; ++i)
    if (KQPointSegmentDistance(x, y, d[i].X, d[i].Y, d[i + 1].X, d[i + 1].Y) < 1.5) return i;
  if (o->PolyClosed && n > 1 &&
      KQPointSegmentDistance(x, y, d[n - 1].X, d[n - 1].Y, d[0].X, d[0].Y) < 1.5)
    return n - 1;
  return -1;
}
