// TPictrelView: moving, resizing and rotating the current layer with the
// mouse (miMoveLayers, miResizeLayers, miRotateLayers), the rotation
// centre drag, their hints, undo entries and notifications, and the hover
// cursors of the layer modes.

#include <cmath>
#include <string>

#include "base/numeric.h"
#include "core/codec_limits.h"
#include "core/text_routines.h"
#include "view/pictrel_view.h"
#include "view/view_cursors.h"

namespace {

// Lets the mouse move, resize or rotate the current layer, or drag its rotation centre.
// LayerMouseDown picks one action and records it in fLayerResizing, fMovingLayer, fRotatingLayer
// or fMovingRotationCenter; LayerMouseDrag carries on the one that is set, and LayerMouseUp clears
// it and sends the closing notification. An index of -1, or kqNone for the grip, means no such
// action. Most drag steps are measured from fPredLX and fPredLY, which must hold the previous
// mouse position.
bool IsCorner(TKQGrip g) {
  return g >= kqTopLeft && g <= kqBottomLeft;
}

// An angle as the hint shows it: "." as decimal point, then the degree sign.
std::string AngleText(double a) {
  std::string s = KQFloatToStr(a);
  return s + "\xC2\xB0";
}

}  // namespace

bool TPictrelView::LayerModes() const {
  return fMouseInteract.Contains(miMoveLayers) || fMouseInteract.Contains(miResizeLayers) ||
         fMouseInteract.Contains(miRotateLayers);
}

// The rotation centre of a layer in client coordinates.
TPoint TPictrelView::LayerRotationCenter(TKQLayer* L) {
  const int32_t bw = L->Bitmap ? L->Bitmap->Width() : 0;
  const int32_t bh = L->Bitmap ? L->Bitmap->Height() : 0;
  // The centre is stored as a fraction of the bitmap size: 0.5 on a bitmap 200 wide is column 100,
  // which the layer then converts.
  return TPoint{L->ConvXBmp2Scr(TruncInt(L->RotateCenterX * bw)),
                L->ConvYBmp2Scr(TruncInt(L->RotateCenterY * bh))};
}

// Resizing is tried first, then the rotation centre, then rotation for a press outside the current
// layer's box, and last the layer under the mouse.
void TPictrelView::LayerMouseDown(int32_t X, int32_t Y) {
  fMovResRotLayerStarted = false;
  TKQGrip grip = fMouseInteract.Contains(miResizeLayers) ? FindLayerGrip(X, Y) : kqNone;
  // The rotation centre is a grip too, but not one that resizes; it is looked up again below.
  if (grip == kqRotationCenter) grip = kqNone;
  fLayerResizing = grip;
  TKQLayer* cur = CurrentLayer();
  if (fLayerResizing != kqNone && cur) {
    LayersFixRotations(-1);
    cur = CurrentLayer();
    // Copied after LayersFixRotations, so the box describes the layer as the drag begins.
    // ResizeLayerByGrip measures from this copy throughout the drag.
    fLyrResizingClientAreaBox = cur->ClientAreaBox;
    for (int i = 0; i < 4; ++i) fLyrResizingRotatedBox[i] = cur->DrawingInfo.RotatedDest[i];
    DoLayerNotify(fLayersCurrent, kqlBeginResizing);
    return;
  }
  fLayerResizing = kqNone;
  if (!fMouseInteract.Contains(miMoveLayers) && !fMouseInteract.Contains(miRotateLayers)) return;
  const bool rotate = fMouseInteract.Contains(miRotateLayers);
  if (rotate && cur && FindLayerGrip(X, Y) == kqRotationCenter) {
    fMovingRotationCenter = fLayersCurrent;
  } else if (rotate && cur && !PointInLayerBox(X, Y, fLayersCurrent)) {
    fRotatingLayer = fLayersCurrent;
    // The drag adds to this running total, not to the layer's own angle, which may be rounded to a
    // step.
    fRotatingLayerValue = cur->Rotate();
    if (fLayersRotationDelayFilterOnPreview) fStable = fStableReset;
  } else {
    fMovingLayer = FindLayerAt(X, Y, true);
    if (fMovingLayer < 0) return;
    SetLayersCurrent(fMovingLayer);
    fMovingLayer = fLayersCurrent;
    DoLayerNotify(fLayersCurrent, kqlSelected);
    DoLayerNotify(fLayersCurrent, kqlBeginMoving);
    // A locked layer can be selected, but it gets no move cursor and LayerMouseDrag leaves it in
    // place.
    if (!CurrentLayer()->Locked) SetCursorShape(kCurMoveSel, true);
  }
}

// The first change of a drag saves the undo entry when asked.
void TPictrelView::LayerDragStarts(TKQUndoSource Source) {
  // Must run before the layer is changed, so that the entry holds the old state. The flag, cleared
  // by LayerMouseDown, limits it to one entry a drag.
  if (!fMovResRotLayerStarted && fLayersAutoUndo) GetProc()->SaveUndo(Source);
  fMovResRotLayerStarted = true;
}

bool TPictrelView::LayerMouseDrag(TShiftState Shift, int32_t X, int32_t Y) {
  if (fMovingLayer >= 0 && fMovingLayer < LayersCount()) {
    TKQLayer* L = fLayers[static_cast<size_t>(fMovingLayer)];
    if (L->Locked) return true;
    LayerDragStarts(kquLayer);
    AutoScrollWhileDragging();
    // Both points are converted after any scrolling, so with the same view offset. A step from
    // bitmap column 100 to 105 takes a layer from 20 to 25.
    const int32_t nx = L->PosX + XScr2Bmp(X) - XScr2Bmp(fPredLX);
    const int32_t ny = L->PosY + YScr2Bmp(Y) - YScr2Bmp(fPredLY);
    // Stays set once the layer has changed place, so a drag that ends where it began still sends
    // kqlMoved.
    fLayerMoved = fLayerMoved || nx != L->PosX || ny != L->PosY;
    L->PosX = nx;
    L->PosY = ny;
    SetInteractionHint("X=" + std::to_string(L->PosX) + " Y=" + std::to_string(L->PosY), X,
                       "X=000 Y=000", Y);
    fUpdate_MaskCache = fMovingLayer;
    Update();
    if (fLayerMoved) DoLayerNotify(fLayersCurrent, kqlMoving);
    return true;
  }
  if (fMovingRotationCenter >= 0 && fMovingRotationCenter < LayersCount()) {
    TKQLayer* L = fLayers[static_cast<size_t>(fMovingRotationCenter)];
    const int32_t bw = L->Bitmap ? L->Bitmap->Width() : 0;
    const int32_t bh = L->Bitmap ? L->Bitmap->Height() : 0;
    // Without pixels the centre has no place: nothing to move.
    if (bw <= 0 || bh <= 0) return true;
    // The fraction is not limited to 0..1, so the centre may lie outside the layer.
    L->RotateCenterX = static_cast<double>(L->ConvXScr2Bmp(X)) / bw;
    L->RotateCenterY = static_cast<double>(L->ConvYScr2Bmp(Y)) / bh;
    SetInteractionHint("X=" + std::to_string(TruncInt(L->Width() * L->RotateCenterX)) +
                           " Y=" + std::to_string(TruncInt(L->Height() * L->RotateCenterY)),
                       X, "X=000 Y=000", Y);
    fUpdate_MaskCache = fMovingRotationCenter;
    Update();
    return true;
  }
  if (fRotatingLayer >= 0 && fRotatingLayer < LayersCount()) {
    TKQLayer* L = fLayers[static_cast<size_t>(fRotatingLayer)];
    if (L->Locked) return true;
    LayerDragStarts(kquFullLayer);
    double dx = (XScr2Bmp(X) - XScr2Bmp(fPredLX)) / 4.0;
    double dy = (YScr2Bmp(Y) - YScr2Bmp(fPredLY)) / 4.0;
    const TPoint c = LayerRotationCenter(L);
    // With these signs, going clockwise round the centre lowers the angle on every side and going
    // the other way raises it. To the right of and below the centre, 40 bitmap pixels straight
    // down give -10.
    if (c.X < X) dy = -dy;
    if (c.Y > Y) dx = -dx;
    fRotatingLayerValue += dx + dy;
    // A total of 47 with a step of 15 gives 45, and -47 gives -45. The total itself stays
    // unrounded, so small moves add up until they reach the next step.
    if (Shift.Contains(ssShift) && fLayersRotateStep != 0)
      L->SetRotate(std::trunc(fRotatingLayerValue / fLayersRotateStep) * fLayersRotateStep);
    else
      L->SetRotate(fRotatingLayerValue);
    SetInteractionHint(AngleText(L->Rotate()), X, "0000\xC2\xB0", Y);
    fUpdate_MaskCache = fRotatingLayer;
    if (fLayersRotationDelayFilterOnPreview) fStable = fStableReset;
    Update();
    DoLayerNotify(fLayersCurrent, kqlRotating);
    return true;
  }
  if (fLayerResizing != kqNone) {
    TKQLayer* L = CurrentLayer();
    if (!L || L->Locked) return true;
    // Must come before LayerDragStarts, which sets the flag. The ratio is height over width: 400
    // by 200 gives 0.5.
    if (!fMovResRotLayerStarted)
      fLayersResizingAR = L->Width() > 0 ? double(L->Height()) / L->Width() : 1.0;
    LayerDragStarts(kquLayer);
    AutoScrollWhileDragging();
    ResizeLayerByGrip(X, Y, Shift.Contains(ssAlt) || fForceALTkey);
    SetInteractionHint(std::to_string(L->Width()) + " x " + std::to_string(L->Height()), X,
                       "0000 x 0000", Y);
    fUpdate_MaskCache = fLayersCurrent;
    Update();
    DoLayerNotify(fLayersCurrent, kqlResizing);
    return true;
  }
  return false;
}

void TPictrelView::ResizeLayerByGrip(int32_t X, int32_t Y, bool Alt) {
  TKQLayer* L = CurrentLayer();
  if (!L || !L->Bitmap) return;
  // A resized size of zero means that the bitmap's own size applies.
  const int32_t w = L->ResizedWidth ? L->ResizedWidth : L->Bitmap->Width();
  const int32_t h = L->ResizedHeight ? L->ResizedHeight : L->Bitmap->Height();
  int32_t d = XScr2Bmp(X), e = YScr2Bmp(Y);
  const int32_t f = XScr2Bmp(fPredLX), g = YScr2Bmp(fPredLY);
  TKQGrip grip = fLayerResizing;
  const TRect box = fLyrResizingClientAreaBox;
  const double ar = fLayersResizingAR;
  bool keep = false;
  switch (fLayersResizeAspectRatio) {
    case kqarALTKey:
      keep = Alt;
      break;
    case kqarAlways:
      keep = true;
      break;
    case kqarAlwaysOnCornerGrip:
      keep = IsCorner(grip);
      break;
    default:
      keep = false;
      break;
  }
  // One mouse coordinate leads and the other is worked out from the ratio. Side grips become
  // corner grips so that both sizes are set: with a box 400 by 200 at the client origin, pulling
  // the right side to 500 at ratio 0.5 puts the bottom at 250. A zero ratio is left out because
  // the top and bottom sides divide by it.
  if (keep && ar > 0) {
    switch (grip) {
      case kqTopLeft:
      case kqBottomRight:
        e = YScr2Bmp(box.Top + TruncInt((X - box.Left) * ar));
        break;
      case kqTopRight:
        e = YScr2Bmp(box.Top + TruncInt(ar * (box.Right - X)));
        break;
      case kqBottomLeft:
        e = YScr2Bmp(box.Bottom + TruncInt(ar * (box.Left - X)));
        break;
      case kqLeftSide:
        e = YScr2Bmp(box.Bottom + TruncInt(ar * (box.Left - X)));
        grip = kqBottomLeft;
        break;
      case kqRightSide:
        e = YScr2Bmp(box.Top + TruncInt((X - box.Left) * ar));
        grip = kqBottomRight;
        break;
      case kqTopSide:
        d = XScr2Bmp(box.Left + TruncInt((Y - box.Top) / ar));
        grip = kqTopLeft;
        break;
      case kqBottomSide:
        d = XScr2Bmp(box.Left + TruncInt((Y - box.Top) / ar));
        grip = kqBottomRight;
        break;
      default:
        break;
    }
  }
  // Sizes never drop below 1; a side that would only moves its edge while
  // the new size is above 1.
  int64_t W = w, H = h;
  int32_t px = L->PosX, py = L->PosY;
  const auto setW = [&](int64_t v, int32_t newX, bool movesX) {
    W = std::max<int64_t>(v, 1);
    if (movesX && v > 1) px = newX;
  };
  const auto setH = [&](int64_t v, int32_t newY, bool movesY) {
    H = std::max<int64_t>(v, 1);
    if (movesY && v > 1) py = newY;
  };
  switch (grip) {
    case kqTopLeft:
      // The right edge stays put: position 100 and width 50 with the mouse at 120 give width 30 at
      // 120, still ending at 150.
      setW(int64_t{L->PosX} + w - d, d, true);
      setH(int64_t{L->PosY} + h - e, e, true);
      break;
    case kqTopRight:
      setW(int64_t{d} - L->PosX, 0, false);
      setH(int64_t{L->PosY} + h - e, e, true);
      break;
    case kqBottomRight:
      setW(int64_t{d} - XScr2Bmp(box.Left), 0, false);
      setH(int64_t{e} - YScr2Bmp(box.Top), 0, false);
      break;
    case kqBottomLeft:
      setW(int64_t{L->PosX} + w - d, d, true);
      setH(int64_t{e} - YScr2Bmp(box.Top), 0, false);
      break;
    case kqLeftSide:
      // Works by steps from the previous mouse position: going from 100 to 90 widens the layer by
      // 10 and moves it 10 left.
      setW(int64_t{w} + f - d, L->PosX + d - f, true);
      break;
    case kqRightSide:
      setW(int64_t{d} - XScr2Bmp(box.Left), 0, false);
      break;
    case kqTopSide:
      setH(int64_t{L->PosY} + h - e, e, true);
      break;
    case kqBottomSide:
      setH(int64_t{h} + e - g, 0, false);
      break;
    default:
      return;
  }
  // Both sizes are written even if one changed, so neither falls back to the bitmap's size
  // afterwards.
  L->ResizedWidth = static_cast<int32_t>(std::min<int64_t>(W, kKQMaxImageDimension));
  L->ResizedHeight = static_cast<int32_t>(std::min<int64_t>(H, kKQMaxImageDimension));
  L->PosX = px;
  L->PosY = py;
  // Free resizing refreshes the ratio, so pressing Alt in mid-drag keeps the shape reached by
  // then, not the one at the start.
  if (!keep && L->Width() > 0) fLayersResizingAR = double(L->Height()) / L->Width();
}

void TPictrelView::LayerMouseUp(int32_t X, int32_t Y) {
  // Compares only press and release, so a drag that returns to its starting point counts as a
  // click.
  const bool moved = X != fMouseDownX || Y != fMouseDownY;
  if (fMovingLayer >= 0) {
    fMovingLayer = -1;
    RestoreCursor();
    if (fLayerMoved) DoLayerNotify(fLayersCurrent, kqlMoved);
    fLayerMoved = false;
    Invalidate();
  }
  if (fRotatingLayer >= 0) {
    fRotatingLayer = -1;
    if (moved) DoLayerNotify(fLayersCurrent, kqlRotated);
    Invalidate();
  } else {
    fMovingRotationCenter = -1;
  }
  // In rotate mode a press outside the current layer's box starts a rotation, so a click is what
  // selects another layer there.
  if (fMouseInteract.Contains(miRotateLayers) && !moved) {
    const int32_t idx = FindLayerAt(X, Y, true);
    if (idx >= 0) {
      SetLayersCurrent(idx);
      DoLayerNotify(fLayersCurrent, kqlSelected);
    }
  }
  // Read before the reset, so a kqlResized handler already finds no resize under way.
  const bool wasResizing = fLayerResizing != kqNone;
  fLayerResizing = kqNone;
  if (wasResizing && moved) DoLayerNotify(fLayersCurrent, kqlResized);
  Update();
}

void TPictrelView::LayerHoverCursor(int32_t X, int32_t Y) {
  TKQLayer* cur = CurrentLayer();
  if (fMouseInteract.Contains(miRotateLayers)) {
    if (!cur || PointInLayerBox(X, Y, fLayersCurrent)) {
      RestoreCursor();
      return;
    }
    const TPoint c = LayerRotationCenter(cur);
    // Level with the centre or straight above or below it no quadrant applies, and the cursor
    // stays as it is.
    if (X == c.X || Y == c.Y) return;
    if (X < c.X)
      SetCursorShape(Y < c.Y ? kCurRotateAboveLeft : kCurRotateBelowLeft, false);
    else
      SetCursorShape(Y < c.Y ? kCurRotateAboveRight : kCurRotateBelowRight, false);
    return;
  }
  TKQGrip g = kqNone;
  // A locked layer offers no grips, so g stays kqNone for it.
  if (fMouseInteract.Contains(miResizeLayers) && cur && !cur->Locked) g = FindLayerGrip(X, Y);
  if (const TCursor c = KQGripCursor(g)) {
    SetCursorShape(c, false);
    return;
  }
  const int32_t idx = FindLayerAt(X, Y, true);
  if (idx >= 0 && !fLayers[static_cast<size_t>(idx)]->Locked &&
      fMouseInteract.Contains(miMoveLayers))
    SetCursorShape(kCurMoveSel, false);
  else
    RestoreCursor();
}
