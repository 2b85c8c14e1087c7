// TPictrelView: the mouse tools. Press, drag and release become click zoom,
// drag scrolling, moving scroll and the selection tools, as MouseInteract
// chooses; the selection operations themselves live in pictrel_view_select.cpp.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/numeric.h"
#include "core/bitmap.h"
#include "core/geometry.h"
#include "core/mask.h"
#include "platform/input.h"
#include "view/pictrel_view.h"
#include "view/view_cursors.h"

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The click-zoom steps below 100 %.
constexpr double kZoomSteps[] = {2, 5, 10, 25, 33, 50, 75, 100};

// The selection base forced to client pixels for one handler.
class TForcedBase {
 public:
  // The base is switched for exactly the guard's lifetime, so MouseDown, MouseMove and MouseUp
  // restore it even when they leave early or an exception passes through.
  explicit TForcedBase(TPictrelView* v) : v_(v) { v_->BeginInternalSelectionBase(); }
  ~TForcedBase() { v_->EndInternalSelectionBase(); }
  // A copy would end the forced base a second time.
  TForcedBase(const TForcedBase&) = delete;
  TForcedBase& operator=(const TForcedBase&) = delete;

 private:
  // Not owned; the view must outlive the guard.
  TPictrelView* v_;
};

// A break is recognised by X alone, so Y carries no meaning in such an entry.
bool IsBreakPt(const TPoint& p) {
  return p.X == kKQPolyBreak;
}

}  // namespace

// Below 100 this returns the first step strictly above z, so 30 gives 33 and 33 gives 50. From 100
// upwards it adds a flat 100, so 250 gives 350.
double KQClickZoomIn(double z) {
  if (z >= 100) return z + 100;
  for (double s : kZoomSteps)
    if (s > z) return s;
  // Any z below 100 has already met the last step, 100; only a NaN gets this far.
  return 100;
}

// The mirror of KQClickZoomIn: 250 gives 150 and 200 gives 100. Anything between 100 and 200 drops
// to 100, and 100 itself drops to 75.
double KQClickZoomOut(double z) {
  if (z >= 200) return z - 100;
  // Walking down from the top makes the first smaller step the largest one below z.
  for (int i = static_cast<int>(std::size(kZoomSteps)) - 1; i >= 0; --i)
    if (kZoomSteps[i] < z) return kZoomSteps[i];
  // The floor: 2 stays at 2, and a smaller zoom is raised to it.
  return 2;
}

// ---------------------------------------------------------------- events with the user's base

void TPictrelView::FireSelEvent(const TNotifyEvent& Event) {
  if (!Event) return;
  // The two bases trade places while the handler runs. Swapping back, rather than restoring a
  // copy, means a value the handler leaves in fSelectionBase ends up in fSavedSelectionBase
  // instead of being lost.
  std::swap(fSelectionBase, fSavedSelectionBase);
  try {
    Event(this);
  } catch (...) {
    // The internal base must be back before the exception leaves, because the mouse handlers and
    // their guard go on relying on it.
    std::swap(fSelectionBase, fSavedSelectionBase);
    throw;
  }
  std::swap(fSelectionBase, fSavedSelectionBase);
}

// ---------------------------------------------------------------- modes

void TPictrelView::SetMouseInteract(TKQMouseInteract Value) {
  const TKQMouseInteract old = fMouseInteract;
  if (Value == old) return;
  // A polygon still being drawn is finished off before the mode changes, even if the new value
  // keeps miSelectPolygon. Its last point is dropped and the mask emptied first, so EndSelect
  // works without either.
  if (fPolySelecting && old.Contains(miSelectPolygon)) {
    AnimPolygonDelLastPoint(fHPolySel);
    fSelectionMask->Empty();
    EndSelect();
    fPolySelecting = false;
    Invalidate();
  }
  const auto isNew = [&](TKQMouseInteractItems m) { return Value.Contains(m) && !old.Contains(m); };
  // Bit i of keep says whether item i may stay; all ones lets Value through unchanged. The first
  // matching branch decides, so a newly added tool wins over those already on. For example 0xF803
  // keeps items 0, 1 and 11 to 15 and drops 2 to 10.
  uint16_t keep = 0xFFFF;
  if (isNew(miScroll))
    keep = 0xF803;
  else if (isNew(miSelect))
    keep = 0xF805;
  else if (isNew(miSelectPolygon))
    keep = 0xF808;
  else if (isNew(miSelectCircle))
    keep = 0xF811;
  else if (isNew(miSelectLasso))
    keep = 0xF881;
  else if (isNew(miSelectZoom))
    keep = 0xF821;
  else if (isNew(miZoom))
    keep = 0xF8B7;
  else if (isNew(miSelectMagicWand))
    keep = 0xF840;
  else if (Value.Contains(miRotateLayers))
    keep = 0xFD00;
  else if (Value.Contains(miResizeLayers))
    keep = 0xFB00;
  else if (Value.Contains(miMoveLayers))
    keep = 0xFF00;
  TKQMouseInteract kept;
  for (int i = 0; i < 16; ++i) {
    const auto m = static_cast<TKQMouseInteractItems>(i);
    // An item survives only if it was asked for and its bit is set; the mask never switches
    // anything on.
    if (Value.Contains(m) && ((keep >> i) & 1)) kept.Include(m);
  }
  // The filtered set is stored, so the property can read back with fewer items than were assigned.
  fMouseInteract = kept;
  if (!kept.Contains(miRotateLayers))
    LayersFixRotations(-1);
  else if (fAutoFixRotationBorders)
    LayersFixBorders(-1);
  Update();
}

// ---------------------------------------------------------------- helpers

void TPictrelView::ClampToLayerBox(int32_t& x, int32_t& y) {
  // Without a current layer the coordinates pass through unchanged.
  TKQLayer* l = CurrentLayer();
  if (!l) return;
  const TRect& b = l->ClientAreaBox;
  // The upper limit lies one past Right. The inner max keeps it from falling below Left, which
  // std::clamp does not allow: with Left 10 and Right 5 the limit becomes 10 instead of 6, and x
  // ends at 10.
  x = std::clamp(x, b.Left, std::max(b.Left, b.Right + 1));
  y = std::clamp(y, b.Top, std::max(b.Top, b.Bottom + 1));
}

// Returns 0 when a press here would grab the selection and -1 otherwise, the form fSelectMoving
// uses: any value from 0 up means a move is under way. MouseMove asks the same question to choose
// the hover cursor.
int32_t TPictrelView::SelectionMoveStartAt(int32_t x, int32_t y, TShiftState Shift) {
  if (Shift.Contains(ssShift) || fSelectionMask->IsEmpty() || fRectSelecting || fPolySelecting ||
      fCircSelecting)
    return -1;
  return IsPointInsideSelection(x, y) && fSelectionOptions.Contains(kqsoMoveable) ? 0 : -1;
}

// All the remembered mouse positions shift by the same step, so none of them lags behind the
// others after an automatic scroll.
void TPictrelView::OffsetMouseTracking(int32_t dx, int32_t dy) {
  fMMoveX -= dx;
  fPredX -= dx;
  fPredLX -= dx;
  fMMoveY -= dy;
  fPredY -= dy;
  fPredLY -= dy;
}

// Scrolls for as long as the cursor is outside the view rectangle, all within one mouse event. It
// polls the real cursor on each pass, since the coordinates of the event go stale while it loops.
bool TPictrelView::AutoScrollWhileDragging() {
  bool scrolled = false;
  fMouseMoveScrolling = true;
  try {
    // Each pass moves the view by the overshoot; it ends once the view stops.
    for (int guard = 0; guard < 100000; ++guard) {
      TPoint p{};
      if (!GetCursorPos(p)) break;
      p = ScreenToClient(p);
      int32_t dx = 0, dy = 0;
      // The overshoot is measured from the last pixel inside. With fOffX 0 and fExtX 400, a cursor
      // at 410 gives 410 - 399 = 11, and one at -5 gives -5.
      if (p.X < fOffX)
        dx = p.X - fOffX;
      else if (p.X > fOffX + fExtX - 1)
        dx = p.X - (fOffX + fExtX - 1);
      if (p.Y < fOffY)
        dy = p.Y - fOffY;
      else if (p.Y > fOffY + fExtY - 1)
        dy = p.Y - (fOffY + fExtY - 1);
      if (dx == 0 && dy == 0) break;
      const int32_t ovx = fViewX, ovy = fViewY;
      SetViewXY(fViewX + dx, fViewY + dy);
      // At the end of the scroll range the view no longer changes; without this test the loop
      // would spin until the guard count ran out.
      if (fViewX == ovx && fViewY == ovy) break;
      scrolled = true;
      // The press anchors follow the distance the view really moved, which may be less than dx. If
      // fViewX goes from 100 to 111, cx is -11 and the anchor moves left with the image under it.
      const int32_t cx = ovx - fViewX, cy = ovy - fViewY;
      fHSX1 += cx;
      fHSY1 += cy;
      fHSX0 += cx;
      fHSY0 += cy;
      OffsetMouseTracking(dx, dy);
    }
  } catch (...) {
    fMouseMoveScrolling = false;
    throw;
  }
  fMouseMoveScrolling = false;
  return scrolled;
}

void TPictrelView::DrawPolySelRubberLine() {
  // A lasso has no rubber line, and without a stored point there is nothing to draw from.
  if (!fPolySelecting || fLassoSelecting || fHPolySel->Count() == 0) return;
  const TPoint& last = fHPolySel->Points.back();
  if (IsBreakPt(last)) return;
  TCanvas* c = Canvas();
  if (!c) return;
  // Polygon points are held in bitmap coordinates, those of the current layer if there is one, and
  // the canvas needs client ones.
  TKQLayer* l = CurrentLayer();
  const int32_t x = l ? l->ConvXBmp2Scr(last.X) : XBmp2Scr(last.X);
  const int32_t y = l ? l->ConvYBmp2Scr(last.Y) : YBmp2Scr(last.Y);
  // pmNot inverts what is on screen, so drawing the same line twice removes it. MouseMove relies
  // on this: it draws at the old fMMoveX and fMMoveY, updates them, then draws again.
  c->Pen()->Mode = pmNot;
  c->Pen()->Style = psSolid;
  c->Pen()->Width = 1;
  c->MoveTo(fMMoveX, fMMoveY);
  c->LineTo(x, y);
  // Later drawing with this pen would invert too if the mode were left as it is.
  c->Pen()->Mode = pmCopy;
}

// The last stored point is converted to client pixels so that the snap works in the same space as
// x and y. With no point, or with a break as the last entry, x and y stay as they are.
void TPictrelView::SnapToLastPoint(int32_t& x, int32_t& y) {
  if (fHPolySel->Count() == 0) return;
  const TPoint& last = fHPolySel->Points.back();
  if (IsBreakPt(last)) return;
  TKQLayer* l = CurrentLayer();
  const int32_t x0 = l ? l->ConvXBmp2Scr(last.X) : XBmp2Scr(last.X);
  const int32_t y0 = l ? l->ConvYBmp2Scr(last.Y) : YBmp2Scr(last.Y);
  KQSnapLine45(x0, y0, x, y);
}

// ---------------------------------------------------------------- rubber bands

void TPictrelView::DragRectSelection(int32_t x, int32_t y, TShiftState Shift) {
  // Scrolling comes first because it shifts fHSX1 and fHSY1, the corner the rectangle is built
  // from below.
  AutoScrollWhileDragging();
  int32_t ex = x, ey = y;
  // An aspect ratio of 0 means a fixed size centred on the mouse. A width of 100 at 200 % gives hw
  // 100, so the rectangle runs from x - 100 to x + 99. The clamp turns negative sizes into 0 and
  // leaves room for x + hw in 32 bits.
  if (fSelectionAspectRatio == 0) {
    const int32_t hw = std::clamp(RoundInt(fSelectionAbsWidth * fZoomX / 100.0) / 2, 0, 1 << 28);
    const int32_t hh = std::clamp(RoundInt(fSelectionAbsHeight * fZoomY / 100.0) / 2, 0, 1 << 28);
    fHSX1 = x - hw;
    fHSY1 = y - hh;
    ex = x + hw - 1;
    ey = y + hh - 1;
  }
  const bool square = Shift.Contains(ssAlt) || fForceALTkey;
  const bool keepInside = !fSelectionOptions.Contains(kqsoSizeable);
  if (Shift.Contains(ssShift) && fEnableShiftKey) {
    // Each move adds the rectangle afresh, so the one from the previous move goes first. Parts
    // that existed at the press, counted in fStartingPolyCount, are left alone.
    if (fHPolySel->Count() > fStartingPolyCount) AnimPolygonDelLastPart(fHPolySel);
    SelectRectEx(fHSX1, fHSY1, ex, ey, kqspAdd, square, keepInside);
  } else {
    SelectRectEx(fHSX1, fHSY1, ex, ey, kqspReplace, square, keepInside);
  }
  FireSelEvent(OnSelectionChanging);
}

void TPictrelView::DragEllipseSelection(int32_t x, int32_t y, TShiftState Shift) {
  AutoScrollWhileDragging();
  if (!fKQBitmap) return;
  int32_t ex = x, ey = y;
  if (fSelectionAspectRatio == 0) {
    const int32_t hw = std::clamp(RoundInt(fSelectionAbsWidth * fZoomX / 100.0) / 2, 0, 1 << 28);
    const int32_t hh = std::clamp(RoundInt(fSelectionAbsHeight * fZoomY / 100.0) / 2, 0, 1 << 28);
    // In the fixed-size case the centre follows the mouse and hw and hh serve as the radii.
    fHSX1 = x;
    fHSY1 = y;
    ex = x + hw;
    ey = y + hh;
  }
  if (Shift.Contains(ssShift) && fEnableShiftKey) {
    if (fHPolySel->Count() > fStartingPolyCount) AnimPolygonDelLastPart(fHPolySel);
    // The break keeps the new ellipse from being joined to the shape before it.
    AnimPolygonAddBreak(fHPolySel);
  } else {
    AnimPolygonClear(fHPolySel);
  }
  // The press point is the centre, not a corner, so the distance to the mouse is the radius.
  const int32_t ddx = std::abs(fHSX1 - ex), ddy = std::abs(fHSY1 - ey);
  int32_t rx = ddx, ry = ddy;
  if ((Shift.Contains(ssAlt) || fForceALTkey) && fSelectionAspectRatio == -1.0) {
    rx = ry = std::max(ddx, ddy);
  } else if (fSelectionAspectRatio > 0) {
    // The larger distance sets the horizontal radius and the ratio derives the vertical one:
    // distances 40 and 60 with ratio 0.5 give 60 and 30.
    rx = std::max(ddx, ddy);
    ry = RoundInt(rx * fSelectionAspectRatio);
  }
  // Radii go from client to bitmap pixels; 100 at 200 % becomes 50.
  const int32_t e = TruncInt(rx * 100.0 / fZoomX), f = TruncInt(ry * 100.0 / fZoomY);
  const int32_t cx = SelConvX(fHSX1), cy = SelConvY(fHSY1);
  const int32_t W = fKQBitmap->Width(), H = fKQBitmap->Height();
  // At least 50 points; bounded by the image so a wild radius cannot exhaust memory.
  const int32_t n = std::clamp(TruncInt(std::min(e, f) * kTwoPi), 50, std::max(50, 8 * (W + H)));
  for (int32_t i = 0; i < n; ++i) {
    // The angle stops one step short of the full circle, so the first point is not stored twice.
    const double t = kTwoPi / n * i;
    // Points beyond the image are pulled onto its edge, which flattens an ellipse that sticks out.
    AnimPolygonAppend(fHPolySel, std::clamp(RoundInt(std::cos(t) * e + cx), 0, W),
                      std::clamp(RoundInt(std::sin(t) * f + cy), 0, H));
  }
  PaintAnimPolygons(this, true);
  FireSelEvent(OnSelectionChanging);
}

// ---------------------------------------------------------------- press

void TPictrelView::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TKQView::MouseDown(Button, Shift, X, Y);
  try {
    if (CanFocus() && !Focused()) SetFocus();
  } catch (...) {
    // A control that cannot take the focus still gets the press.
  }
  fSaveZoomFilter = fZoomFilter;
  // A right press during a left drag must not overwrite the anchors that the drag is measured
  // from.
  if (Button == mbRight && Shift.Contains(ssLeft)) return;
  fLayerMoved = false;
  // Blocks only the start of a new shape; moving or resizing the existing selection still works.
  const bool blocked = fSelectionOptions.Contains(kqsoDisableNewSelection) && fSel;
  if (Button != mbLeft && !fMouseInteract.Contains(miZoom) &&
      !(Button == mbRight && fSelectionOptions.Contains(kqsoRightButtonSelectLayers)))
    return;
  if (!fMouseInteract.Contains(miScroll) && fDelayZoomFilter) fZoomFilter = rfNone;
  TForcedBase base(this);

  fHSX0 = std::clamp(X, fOffX, fOffX + fExtX);
  fHSY0 = std::clamp(Y, fOffY, fOffY + fExtY);
  int32_t x = X, y = Y;
  ClampToLayerBox(x, y);
  // The raw position is kept for scrolling and for telling a click from a drag, whereas the
  // clamped x and y below anchor the selection shapes.
  fMouseDownX = fPredLX = X;
  fMouseDownY = fPredLY = Y;
  fPredX = fHSX1 = fMMoveX = x;
  fPredY = fHSY1 = fMMoveY = y;
  // Drag scrolling is computed from this view origin each time, so truncation does not add up from
  // move to move.
  fHSVX1 = fViewX;
  fHSVY1 = fViewY;
  fStartingPolyCount = fHPolySel->Count();

  if (Button == mbLeft) {
    const bool alt = Shift.Contains(ssAlt) || fForceALTkey;
    const bool shiftAdds = Shift.Contains(ssShift) && fEnableShiftKey;
    if (fMouseInteract.Contains(miSelectPolygon) || fMouseInteract.Contains(miSelectLasso)) {
      FireSelEvent(OnBeforeSelectionChange);
      fSelectMoving = SelectionMoveStartAt(x, y, Shift);
      if (fSelectMoving < 0 && !blocked) {
        if (alt) SnapToLastPoint(x, y);
        // Only the first point decides what happens to the earlier selection; later presses just
        // extend the polygon.
        if (!fPolySelecting) {
          if (shiftAdds)
            AddSelBreak();
          else if (!fSelectionOptions.Contains(kqsoDisableOneClickDeselect))
            DeSelect();
        }
        AppendSelPoint(x, y);
        fPolySelecting = true;
        // fPolySelecting is set for both tools, and this flag tells them apart: a lasso ends at
        // the release, a polygon stays open over several clicks.
        fLassoSelecting = fMouseInteract.Contains(miSelectLasso);
        FireSelEvent(OnSelectionChanging);
        // The second press of a double click closes the polygon; the point
        // it just added repeats the first click's and goes again.
        if (Shift.Contains(ssDouble) && !fLassoSelecting)
          FinishPolySelect(Shift.Contains(ssShift), true);
      }
    } else if (fMouseInteract.Contains(miSelect)) {
      FireSelEvent(OnBeforeSelectionChange);
      // Shift turns the grips off, so an added rectangle can start on top of one. A grip otherwise
      // takes precedence over a move.
      fRectResizing = Shift.Contains(ssShift) ? kqNone : GetGripAt(X, Y);
      if (fRectResizing == kqNone) fSelectMoving = SelectionMoveStartAt(X, Y, Shift);
      if (fRectResizing == kqNone && fSelectMoving < 0 && !blocked) {
        fRectSelecting = true;
        if (fSelectionAspectRatio == 0) DragRectSelection(x, y, Shift);
        FireSelEvent(OnSelectionChanging);
      } else if (fRectResizing != kqNone) {
        // The box as it was before the resize begins.
        flx1 = fHPolySel->X1;
        fly1 = fHPolySel->Y1;
        flx2 = fHPolySel->X2;
        fly2 = fHPolySel->Y2;
      }
    } else if (fMouseInteract.Contains(miSelectZoom)) {
      fRectSelecting = true;
      FireSelEvent(OnSelectionChanging);
      // The zoom rectangle is temporary. The selection is saved before any drag can replace it,
      // and MouseUp brings it back after zooming.
      SaveSelection();
    } else if (fMouseInteract.Contains(miSelectCircle)) {
      FireSelEvent(OnBeforeSelectionChange);
      fSelectMoving = SelectionMoveStartAt(x, y, Shift);
      if (fSelectMoving < 0 && !blocked) {
        fCircSelecting = true;
        ShowSelection(false);
        if (fSelectionAspectRatio == 0) DragEllipseSelection(x, y, Shift);
        FireSelEvent(OnSelectionChanging);
      }
    } else if (fMouseInteract.Contains(miSelectMagicWand)) {
      FireSelEvent(OnBeforeSelectionChange);
      // The press only settles whether this is a move; the wand itself runs in MouseUp.
      fSelectMoving = SelectionMoveStartAt(x, y, Shift);
    }
    if (fMouseInteract.Contains(miScroll) && CanScroll()) SetCursorShape(kCurScroll, false);
  }
  if (LayerModes() && (Button == mbLeft || (Button == mbRight && fSelectionOptions.Contains(
                                                                     kqsoRightButtonSelectLayers))))
    LayerMouseDown(X, Y);
}

// ---------------------------------------------------------------- move

void TPictrelView::MouseMove(TShiftState Shift, int X, int Y) {
  TKQView::MouseMove(Shift, X, Y);
  TForcedBase base(this);
  int32_t x = X, y = Y;
  ClampToLayerBox(x, y);
  TKQLayer* l = CurrentLayer();
  const bool alt = Shift.Contains(ssAlt) || fForceALTkey;

  if (MouseCapture()) {
    if (fMouseInteract.Contains(miScroll)) {
      SetViewXY(fHSVX1 - TruncInt((X - fMouseDownX) * fMouseScrollRate),
                fHSVY1 - TruncInt((Y - fMouseDownY) * fMouseScrollRate));
    } else if (fRectResizing != kqNone) {
      AutoScrollWhileDragging();
      const bool keep = alt || fSelectionAspectRatio > 0;
      // The returned grip is the one held for the next move.
      fRectResizing = ResizeSelectionByGrip(fRectResizing, x, y, keep);
      FireSelEvent(OnSelectionChanging);
    } else if (fSelectMoving >= 0) {
      // This has to run before the deltas, because it shifts fPredX and fPredY, which they are
      // measured from.
      if (fSelectionOptions.Contains(kqsoCanScroll)) AutoScrollWhileDragging();
      // Both positions are converted before subtracting. At 300 % with the view at 0, client
      // pixels 5 and 6 fall on bitmap pixels 1 and 2, a step of 1, while converting the
      // single-pixel difference would lose it.
      const int32_t dx =
          (l ? l->ConvXScr2Bmp(x) : XScr2Bmp(x)) - (l ? l->ConvXScr2Bmp(fPredX) : XScr2Bmp(fPredX));
      const int32_t dy =
          (l ? l->ConvYScr2Bmp(y) : YScr2Bmp(y)) - (l ? l->ConvYScr2Bmp(fPredY) : YScr2Bmp(fPredY));
      fSelectMoving =
          MoveSelectionBy(fSelectMoving, dx, dy, fSelectionOptions.Contains(kqsoCutBorders));
      FireSelEvent(OnSelectionChanging);
    } else if (fRectSelecting) {
      DragRectSelection(x, y, Shift);
    } else if (fPolySelecting) {
      AutoScrollWhileDragging();
      // The repaint wipes the previous rubber line, so the draw that follows does not cancel
      // against it.
      if (HandleAllocated()) Repaint();
      DrawPolySelRubberLine();
      AnimPolygonAppend(fHPolySel, SelConvX(x), SelConvY(y));
      PaintAnimPolygons(this, true);
      FireSelEvent(OnSelectionChanging);
    } else if (fCircSelecting) {
      DragEllipseSelection(x, y, Shift);
    } else {
      LayerMouseDrag(Shift, X, Y);
    }
  } else if (!fPolySelecting || fLassoSelecting) {
    if (fMouseInteract.Contains(miSelect) || fMouseInteract.Contains(miSelectPolygon) ||
        fMouseInteract.Contains(miSelectCircle) || fMouseInteract.Contains(miSelectMagicWand) ||
        fMouseInteract.Contains(miSelectLasso)) {
      // The same Shift rule as in MouseDown, so the cursor shows what a press would do.
      const TKQGrip g = Shift.Contains(ssShift) ? kqNone : GetGripAt(X, Y);
      DoMouseInResizingGrip(g);
      if (g == kqNone) {
        if (SelectionMoveStartAt(X, Y, Shift) < 0) {
          if (Shift.Contains(ssShift) && fEnableShiftKey) {
            // Only these two cross cursors have a variant for adding; any other shape stays.
            if (fCursor == kCurCross) SetCursorShape(kCurCrossAdd, false);
            if (fCursor == kCurCross2) SetCursorShape(kCurCross2Add, false);
          } else {
            RestoreCursor();
          }
        } else {
          SetCursorShape(kCurMoveSel, false);
        }
      } else if (const TCursor c = KQGripCursor(g)) {
        SetCursorShape(c, false);
      }
    } else if (LayerModes()) {
      LayerHoverCursor(X, Y);
    }
  } else {
    // A polygon in progress: the rubber line follows the mouse.
    DrawPolySelRubberLine();
    if (alt) SnapToLastPoint(x, y);
    fMMoveX = x;
    fMMoveY = y;
    DrawPolySelRubberLine();
    FireSelEvent(OnSelectionChanging);
  }

  // Runs only when the raw position has changed and no button is held, so a repeated event at the
  // same spot starts no scroll.
  if (fMouseInteract.Contains(miMovingScroll) && (X != fPredLX || Y != fPredLY) &&
      !Shift.Contains(ssLeft) && !Shift.Contains(ssRight) && !Shift.Contains(ssMiddle)) {
    const int32_t cw = GetClientWidth(), ch = GetClientHeight();
    if (cw > 0 && ch > 0) {
      int32_t mx = 0, my = 0;
      GetMaxViewXY(mx, my);
      const int32_t cx = std::clamp(X, 0, cw - 1), cy = std::clamp(Y, 0, ch - 1);
      // The mouse position is mapped onto the scroll range with a small overshoot. With a width of
      // 1000 and a maximum of 2000, X 500 gives 1008, X 0 gives -42 and X 999 gives 2055, so
      // either end is reached shortly before the edge.
      SetViewXYSmooth(TruncInt((double(cx) / cw - 0.02) * 1.05 * mx),
                      TruncInt((double(cy) / ch - 0.02) * 1.05 * my));
    }
  }
  if (fSelectionMask->GetPixel(SelConvX(x), SelConvY(y)) != 0) DoMouseInSel();
  // Updated last, since the branches above still needed the previous positions.
  fMMoveX = fPredX = x;
  fMMoveY = fPredY = y;
  fPredLX = X;
  fPredLY = Y;
}

// ---------------------------------------------------------------- release

void TPictrelView::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TKQView::MouseUp(Button, Shift, X, Y);
  fHintText.clear();
  int32_t x = X, y = Y;
  ClampToLayerBox(x, y);
  TForcedBase base(this);
  const bool shiftAdds = Shift.Contains(ssShift) && fEnableShiftKey;
  // A single pixel of difference already counts as a drag.
  const bool moved = X != fMouseDownX || Y != fMouseDownY;
  const bool dragged = fRectResizing != kqNone || fSelectMoving >= 0;
  const bool oneClickDeselect = !fSelectionOptions.Contains(kqsoDisableOneClickDeselect);
  const bool blocked = fSelectionOptions.Contains(kqsoDisableNewSelection) && fSel;
  bool changed = false;

  // Turns the dragged shape into the selection. Without Shift the old mask is emptied first, so
  // the shape replaces it. It reads the drag flags, so callers must reset those afterwards; a
  // plain move of the selection passes through untouched.
  const auto finishShape = [&] {
    if ((fRectSelecting || fRectResizing != kqNone || fCircSelecting || fLassoSelecting) &&
        !shiftAdds)
      fSelectionMask->Empty();
    if (fRectSelecting || fRectResizing != kqNone || fCircSelecting || fLassoSelecting) EndSelect();
  };

  // Zoom needs a release at the press anchor; after a drag the release falls through to the other
  // tools.
  if (fMouseInteract.Contains(miZoom) && X == fHSX1 && Y == fHSY1 && !IsEmpty()) {
    double z = fZoomX;
    bool act = false;
    if (Button == mbLeft) {
      if (fMouseInteract.Contains(miScroll)) RestoreCursor();
      z = KQClickZoomIn(fZoomX);
      DoZoomIn(z);
      act = true;
    } else if (Button == mbRight) {
      z = KQClickZoomOut(fZoomX);
      DoZoomOut(z);
      act = true;
    }
    // Nothing to do if both axes already have this zoom, as when zooming out at 2 %.
    if (act && (z != fZoomX || z != fZoomY)) ZoomAt(X, Y, z, false);
    fPolySelecting = false;
  } else if (Button == mbLeft && fMouseInteract.Contains(miScroll) && CanScroll()) {
    SetViewXY(fHSVX1 - TruncInt((X - fMouseDownX) * fMouseScrollRate),
              fHSVY1 - TruncInt((Y - fMouseDownY) * fMouseScrollRate));
    RestoreCursor();
  } else if (Button == mbLeft && fMouseInteract.Contains(miSelectZoom)) {
    // The zoom needs the dragged rectangle, so it comes before the saved selection is restored.
    ZoomToSelection(fZoomSelectionAspectRatio, true);
    fRectSelecting = false;
    RestoreSelection(true, TKQRSOptions{kqrsMoveToAdapt});
  } else if (Button == mbLeft && fMouseInteract.Contains(miSelect)) {
    // A fixed-size rectangle is placed by the press itself, as the ellipse is.
    if (moved || dragged || (fRectSelecting && fSelectionAspectRatio == 0)) {
      finishShape();
      fRectSelecting = false;
      fRectResizing = kqNone;
      fUpdateReason = kqurSelectionChanged;
      Update();
      changed = true;
    } else if (fSel && oneClickDeselect) {
      DeSelect();
      changed = true;
    }
  } else if (Button == mbLeft && fMouseInteract.Contains(miSelectCircle)) {
    if (moved || dragged || fSelectionAspectRatio == 0) {
      finishShape();
      fCircSelecting = false;
      fUpdateReason = kqurSelectionChanged;
      Update();
      changed = true;
    } else if (oneClickDeselect) {
      DeSelect();
    }
  } else if (Button == mbLeft && !fMouseInteract.Contains(miSelectLasso) &&
             (fMouseInteract.Contains(miSelectPolygon) ||
              fMouseInteract.Contains(miSelectMagicWand))) {
    if (fMouseInteract.Contains(miSelectPolygon)) {
      // A click that merely adds a point is not yet a change; closing the polygon is handled
      // further down.
      if (fSelectMoving >= 0) changed = true;
    } else if (fSelectMoving >= 0) {
      changed = true;
    } else if (!blocked) {
      SetCursorShape(crHourGlass, false);
      SelectMagicWand(X, Y, shiftAdds ? kqspAdd : kqspReplace);
      RestoreCursor();
      changed = true;
    }
    fUpdateReason = kqurSelectionChanged;
    Update();
  } else if (Button == mbLeft && fMouseInteract.Contains(miSelectLasso)) {
    if (moved || dragged) {
      if (fLassoSelecting) {
        if (!shiftAdds) fSelectionMask->Empty();
        EndSelect();
      }
      // Clearing both flags also keeps the polygon closing below from acting on a finished lasso.
      fLassoSelecting = fPolySelecting = false;
      changed = true;
      Update();
    } else if (oneClickDeselect) {
      DeSelect();
    }
  }

  if (Button == mbLeft) {
    if (fRectMoving) {
      fSelectionMask->Empty();
      EndSelect();
      fRectMoving = false;
    }
    // Every drag state ends with the left button except fPolySelecting, because an open polygon
    // has to survive the release.
    fSelectMoving = -1;
    fRectSelecting = false;
    fRectResizing = kqNone;
    fCircSelecting = false;
    fLassoSelecting = false;
    // Fired after the reset, so a handler finds no drag in progress.
    if (changed) FireSelEvent(OnSelectionChange);
    if (LayerModes()) LayerMouseUp(X, Y);
  }

  if (fPolySelecting && !fLassoSelecting) {
    bool close =
        Button == mbRight && fSelectionOptions.Contains(kqsoRightButtonTerminatePolySelect);
    if (!close && Button == mbLeft && fSelectionOptions.Contains(kqsoAutoTerminatePolySelect) &&
        fHPolySel->Count() > 1) {
      // Closeness is measured in bitmap pixels: with a first point at (10, 10), a release at (12,
      // 8) closes the polygon and one at (13, 10) does not.
      const TPoint& p0 = fHPolySel->Points[0];
      close = std::abs(SelConvX(x) - p0.X) < 3 && std::abs(SelConvY(y) - p0.Y) < 3;
    }
    if (close) FinishPolySelect(Shift.Contains(ssShift), false);
  }
  fZoomFilter = fSaveZoomFilter;
}

void TPictrelView::DblClick() {
  // A polygon in progress is closed by the press that follows (ssDouble).
  TKQView::DblClick();
}
