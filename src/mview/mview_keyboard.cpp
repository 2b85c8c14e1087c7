// TPictrelMView: the keyboard (moving the current image, extending the
// multi-selection), focus and enable changes, and touch gestures (panning
// the view, zooming the cells).

#include <algorithm>
#include <cmath>

#include "base/numeric.h"
#include "core/geometry.h"
#include "mview/pictrel_mview.h"
#include "platform/gestures.h"

void TPictrelMView::KeyDown(uint16_t& Key, TShiftState Shift) {
  TKQView::KeyDown(Key, Shift);
  fUserAction = true;
  // Its destructor runs on each way out of KeyDown, so fUserAction is reset and the after-event is
  // sent even for ignored keys. Exceptions are swallowed because one leaving a destructor would
  // end the program.
  struct TAfter {
    TPictrelMView* v;
    ~TAfter() {
      v->fUserAction = false;
      try {
        v->DoAfterEvent(kqaeKeyDown);
      } catch (...) {
      }
    }
  } after{this};
  if (fPlaying || !fKeyInteract.Contains(mkiMoveSelected)) return;
  if (AnimationKeyDown(Key)) return;
  if (!DoSelectionChanging()) return;
  TKQSeek seek;
  switch (Key) {
    case VK_PRIOR:
      seek = iskPagUp;
      break;
    case VK_NEXT:
      seek = iskPagDown;
      break;
    case VK_END:
      seek = iskLast;
      break;
    case VK_HOME:
      seek = iskFirst;
      break;
    case VK_LEFT:
      seek = iskLeft;
      break;
    case VK_UP:
      seek = iskUp;
      break;
    case VK_RIGHT:
      seek = iskRight;
      break;
    case VK_DOWN:
      seek = iskDown;
      break;
    default:
      return;
  }
  // Shift or Ctrl switches both flags on just for this move and its view change; the earlier
  // values are put back afterwards.
  const bool oldMulti = fMultiSelecting, oldInclusive = fSelectInclusive;
  if (fEnableMultiSelect && (Shift.Contains(ssShift) || Shift.Contains(ssCtrl)))
    fMultiSelecting = fSelectInclusive = true;
  SelectSeek(seek);
  DoViewChange(0);
  fMultiSelecting = oldMulti;
  fSelectInclusive = oldInclusive;
  if (fEnableMultiSelect && !Shift.Contains(ssShift) && !Shift.Contains(ssCtrl) &&
      !Shift.Contains(ssAlt))
    fPriorHSIDX = fSelectedItem;
  UpdateEx(false, false);
}

void TPictrelMView::KeyUp(uint16_t& Key, TShiftState Shift) {
  TKQView::KeyUp(Key, Shift);
  fKeyUpFired = true;
  DoAfterEvent(kqaeKeyUp);
}

void TPictrelMView::CMWantSpecialKey(TMessage& Message) {
  TKQView::CMWantSpecialKey(Message);
  // The navigation keys are the viewer's, not the dialog's.
  if (Message.WParam >= 33 && Message.WParam <= 40) Message.Result = 1;
}

void TPictrelMView::WMSetFocus(TMessage& Message) {
  TKQView::WMSetFocus(Message);
  // The selection frame is thinner without the focus.
  Invalidate();
}

void TPictrelMView::WMKillFocus(TMessage& Message) {
  TKQView::WMKillFocus(Message);
  Invalidate();
}

// Compares the thumbnail's box, shifted by the view position, with the client area. SelectSeek
// takes 2 to mean that no scrolling is needed; an index without an image gives 0.
int32_t TPictrelMView::GetImageVisibility(int32_t idx) {
  const TKQImageInfo* r = Info(idx);
  if (!r) return 0;
  const int32_t x = r->X - fViewX, y = r->Y - fViewY;
  return KQRectInRect(0, 0, ClientWidth() - 1, ClientHeight() - 1, x, y, x + ThumbWidth(),
                      y + ThumbHeight());
}

void TPictrelMView::SelectSeek(TKQSeek pos) {
  const int32_t count = ImageCount();
  if (count == 0) return;
  fHoverCheckLastIdx = -1;
  const int32_t c = CalcGridWidth();
  const int32_t pitch = ThumbHeight() + fVertBorder;
  // Whole rows that fit, used as the page step. A client height of 500, border 10 and thumbnail
  // height 110 give 490 / 120 = 4 rows, so with 5 columns a page is 20 images.
  const int32_t rows = pitch > 0 ? (ClientHeight() - fVertBorder) / pitch : 0;
  if (IsRightToLeftGrid()) {
    // In a right-to-left grid the next image lies to the left, so the two arrows trade places. Up,
    // Down and the page keys need no change.
    if (pos == iskLeft)
      pos = iskRight;
    else if (pos == iskRight)
      pos = iskLeft;
  }
  enum { kNone, kTopLeft, kBottomRight, kTop, kBottom } rule = kNone;
  const int32_t s = fSelectedItem;
  switch (pos) {
    case iskLeft:
    case iskPrior:
      if (s >= 0) SetSelectedImage(s - 1);
      rule = kTopLeft;
      break;
    case iskRight:
    case iskNext:
      SetSelectedImage(s + 1);
      rule = kBottomRight;
      break;
    case iskUp:
      if (s >= 0) {
        if (fCurrentGridWidth == 0)
          SetSelectedImage(s - 1);
        else if (s - c >= 0)
          SetSelectedImage(s - c);
      }
      rule = kTop;
      break;
    case iskDown:
      if (fCurrentGridWidth == 0)
        SetSelectedImage(s + 1);
      else if (s + c < count)
        SetSelectedImage(s + c);
      rule = kBottom;
      break;
    case iskFirst:
      SetSelectedImage(0);
      if (GetImageVisibility(0) != 2) SetViewXY(0, 0);
      break;
    case iskLast:
      SetSelectedImage(count - 1);
      rule = kBottom;
      break;
    case iskPagDown:
      // The page step is cut to the last image, and Page Up likewise to the first, so a short last
      // page still moves the selection.
      SetSelectedImage(std::min(s + c * rows, count - 1));
      rule = kBottom;
      break;
    case iskPagUp:
      if (s >= 0) SetSelectedImage(std::max(s - c * rows, 0));
      rule = kTop;
      break;
  }
  // The selection is read again, since it may not have moved as asked. The view scrolls only if
  // that image is not wholly visible.
  const TKQImageInfo* r = Info(fSelectedItem);
  if (rule == kNone || !r || GetImageVisibility(fSelectedItem) == 2) return;
  const int32_t X = r->X, Y = r->Y, W = ThumbWidth(), H = ThumbHeight();
  switch (rule) {
    case kTopLeft:
      SetViewXY(X - fHorizBorder, Y - fVertBorder);
      break;
    case kBottomRight:
      // Puts the image at the bottom right with its border showing. With X 600, W 100, border 10
      // and a client width of 400, the view starts at 310 and ends just past 709.
      SetViewXY(X + W + fHorizBorder - ClientWidth(), Y + H + fVertBorder - ClientHeight());
      break;
    case kTop:
      SetViewY(Y - fVertBorder);
      // Vertical moves change the horizontal position only if the image is still not wholly
      // visible after the vertical scroll.
      if (GetImageVisibility(fSelectedItem) != 2) SetViewX(X - fHorizBorder);
      break;
    case kBottom:
      SetViewY(Y + H + fVertBorder - ClientHeight());
      if (GetImageVisibility(fSelectedItem) != 2) SetViewX(X + W + fHorizBorder - ClientWidth());
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- gestures

double TPictrelMView::SnapZoom(double Value) {
  const TKQGestureZoomOptions& z = fGestures->Zoom();
  // With SnapDelta 5, a zoom of 97 becomes 100 and 94 stays 94, which makes the natural size easy
  // to hit with two fingers.
  return z.SnapValues && std::fabs(Value - 100) <= z.SnapDelta ? 100 : Value;
}

void TPictrelMView::DoPictrelGesture(const TKQGestureInfo& Info, bool& Handled) {
  KQFireGestureEvent(OnPictrelGesture, this, Info, Handled);
}

void TPictrelMView::GestureNotify(TMessage& Message) {
  TKQView::Dispatch(Message);
  if (!fGestures->Enabled() || !KQGestureFunctionsBound()) return;
  // Windows sends a window registered for touch raw touch messages in place of gestures, so the
  // registration is removed before gestures are configured.
  UnregisterTouchWindow(Handle());
  std::vector<GESTURECONFIG> list;
  const TKQGesturePanOptions& pan = fGestures->Pan();
  if (pan.Enabled()) {
    uint32_t want = GC_PAN | GC_PAN_WITH_INERTIA;
    if (pan.PanWithSingleFingerVertically) want |= GC_PAN_WITH_SINGLE_FINGER_VERTICALLY;
    if (pan.PanWithSingleFingerHorizontally) want |= GC_PAN_WITH_SINGLE_FINGER_HORIZONTALLY;
    list.push_back({GID_PAN, want, GC_PAN_WITH_GUTTER});
  }
  if (fGestures->Zoom().Enabled()) list.push_back({GID_ZOOM, GC_ZOOM, 0});
  SetGestureConfig(Handle(), 0, static_cast<uint32_t>(list.size()), list.data(),
                   sizeof(GESTURECONFIG));
}

namespace {
// A bound that survives an inverted range (the upper bound wins).
double Bounded(double v, double lo, double hi) {
  return std::min(hi, std::max(lo, v));
}
}  // namespace

void TPictrelMView::ProcessGesture(TMessage& Message) {
  // A result of 1 means not handled: the message then goes on to the base class with its gesture
  // handle still open. A result of 0 means it was used here, and the handle must be closed here.
  Message.Result = 1;
  const auto handle = static_cast<HGESTUREINFO>(Message.LParam);
  TKQGestureInfo g;
  if (fGestures->Enabled() && KQGestureFunctionsBound() && KQReadGestureInfo(handle, g)) {
    bool handled = false;
    DoPictrelGesture(g, handled);
    const bool begin = g.Flags & GF_BEGIN, inertia = g.Flags & GF_INERTIA;
    const auto arg = static_cast<uint32_t>(g.Arguments);
    if (handled) {
      Message.Result = 0;
    } else if (g.ID == GID_ZOOM) {
      const TKQGestureZoomOptions& z = fGestures->Zoom();
      if (begin) {
        fGestureStartValue = arg;
        fGestureBaseZoom = fZoom;
      } else if (z.Enabled() && (!inertia || z.Inertia) && fGestureStartValue > 0) {
        // Without a start distance there is nothing to scale from.
        const double v = Bounded(arg / fGestureStartValue * fGestureBaseZoom, z.Min, z.Max);
        SetZoom(SnapZoom(v * z.Multiplier));
        Message.Result = 0;
      }
    } else if (g.ID == GID_PAN) {
      const TKQGesturePanOptions& p = fGestures->Pan();
      if (begin) {
        fGestureStartX = g.X;
        fGestureStartY = g.Y;
        fGestureBaseViewX = fViewX;
        fGestureBaseViewY = fViewY;
      } else if (p.Enabled() && (!inertia || p.Inertia)) {
        const TRect& b = p.BoundingBox;
        // Always measured from the start of the gesture, so rounding does not add up. Started at x
        // 300 with the view at 100, a finger now at 250 gives 150: the content follows the finger.
        // Doubles keep the sum from overflowing.
        const double x = static_cast<double>(fGestureStartX) + fGestureBaseViewX - g.X;
        const double y = static_cast<double>(fGestureStartY) + fGestureBaseViewY - g.Y;
        SetViewX(TruncInt(Bounded(x, b.Left, b.Right) * p.Multiplier));
        SetViewY(TruncInt(Bounded(y, b.Top, b.Bottom) * p.Multiplier));
        Message.Result = 0;
      }
    }
    if (Message.Result == 0) CloseGestureInfoHandle(handle);
  }
  if (Message.Result == 1) TKQView::Dispatch(Message);
}
