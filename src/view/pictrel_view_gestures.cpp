// TPictrelView: touch gestures. A gesture's begin record keeps the starting
// values; every later record recomputes the result from them.

#include <algorithm>
#include <cmath>

#include "platform/gestures.h"
#include "view/pictrel_view.h"

// Turns touch gestures into zooming, scrolling, or moving and rotating the current layer.
// WMGestureNotify tells the system which gestures the window wants; WMGesture then reads each
// record and passes it to ProcessGesture, where the OnPictrelGesture handler may claim it first. A
// begin record must come before the others of its gesture, since it stores the starting values
// they are computed from.
void TPictrelView::DoGestureEvent(const TKQGestureInfo& Info, bool& Handled) {
  KQFireGestureEvent(OnPictrelGesture, this, Info, Handled);
}

namespace {

double Clamp(double v, double lo, double hi) {
  return std::min(hi, std::max(lo, v));
}

int32_t ToInt(double v) {
  // Limits the value before the cast, because converting a double outside the int32_t range is
  // undefined.
  return static_cast<int32_t>(Clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}

}  // namespace

bool TPictrelView::ProcessGesture(const TKQGestureInfo& Info) {
  TKQViewerGestures& g = *fGestures;
  if (!g.Enabled()) return false;
  bool handled = false;
  DoGestureEvent(Info, handled);
  if (handled) return true;
  const bool begin = Info.Flags & KQ_GF_BEGIN;
  const bool inertia = Info.Flags & KQ_GF_INERTIA;
  const auto arg = static_cast<uint32_t>(Info.Arguments);
  switch (Info.ID) {
    case KQ_GID_ZOOM: {
      if (begin) {
        // The start values are kept, but the record counts as unhandled, so WMGesture still passes
        // it to the inherited handler.
        fGestureStartValue = arg;
        fGestureBaseZoom = ZoomX();
        return false;
      }
      TKQGestureZoomOptions& o = g.Zoom();
      // Without a start distance there is nothing to scale from.
      if (!o.Enabled() || (inertia && !o.Inertia) || fGestureStartValue == 0) return false;
      // With a start distance of 200, a base zoom of 50 and a distance of 400 now, z is 100. The
      // limits apply before the multiplier, so a Max of 500 with a multiplier of 2 allows 1000.
      double z = arg / fGestureStartValue * fGestureBaseZoom;
      z = Clamp(z, o.Min, o.Max) * o.Multiplier;
      if (o.SnapValues && std::fabs(z - 100) <= o.SnapDelta) z = 100;
      SetZoom(z);
      return true;
    }
    case KQ_GID_PAN: {
      TKQLayer* layer = CurrentLayer();
      if (begin) {
        fGestureStartX = Info.X;
        fGestureStartY = Info.Y;
        fGestureBaseViewX = fViewX;
        fGestureBaseViewY = fViewY;
        fGestureBasePosX = layer ? layer->PosX : 0;
        fGestureBasePosY = layer ? layer->PosY : 0;
        return false;
      }
      // Start minus current: a finger going from 300 to 200 gives 100, which raises the view
      // position but lowers a layer's.
      const double dx = static_cast<double>(fGestureStartX) - Info.X,
                   dy = static_cast<double>(fGestureStartY) - Info.Y;
      TKQGesturePanOptions& p = g.Pan();
      if (p.Enabled() && !(inertia && !p.Inertia)) {
        const TRect& b = p.BoundingBox;
        SetViewXY(ToInt(Clamp(dx + fGestureBaseViewX, b.Left, b.Right) * p.Multiplier),
                  ToInt(Clamp(dy + fGestureBaseViewY, b.Top, b.Bottom) * p.Multiplier));
        return true;
      }
      TKQGestureLayerMoveOptions& m = g.LayerMove();
      // Reached only when panning is off or refuses this inertia record. The zoom must be above
      // zero because axis divides by it.
      if (m.Enabled() && !(inertia && !m.Inertia) && layer && ZoomX() > 0 && ZoomY() > 0) {
        const TRect& b = m.BoundingBox;
        auto axis = [&](int32_t base, double d, double zoom, int32_t lo, int32_t hi) {
          // A distance of 100 at 200 % is 50 bitmap pixels, so a layer at 10 goes to -40.
          double v = base - std::trunc(d / (zoom / 100));
          v = Clamp(v, lo, hi) * m.Multiplier;
          if (m.SnapValues && std::fabs(v) <= m.SnapDelta) v = 0;
          return ToInt(v);
        };
        layer->PosX = axis(fGestureBasePosX, dx, ZoomX(), b.Left, b.Right);
        layer->PosY = axis(fGestureBasePosY, dy, ZoomY(), b.Top, b.Bottom);
        Update();
        return true;
      }
      return false;
    }
    case KQ_GID_ROTATE: {
      TKQLayer* layer = CurrentLayer();
      if (begin) {
        fGestureBaseRotate = layer ? layer->Rotate() : 0;
        return false;
      }
      TKQGestureLayerRotateOptions& o = g.LayerRotate();
      if (!o.Enabled() || (inertia && !o.Inertia) || !layer) return false;
      double deg = KQGestureAngleDegrees(Info.Arguments) + fGestureBaseRotate;
      deg = Clamp(deg, o.Min, o.Max) * o.Multiplier;
      if (o.SnapValues) deg = KQSnapGestureAngle(deg, o.SnapDelta);
      layer->SetRotate(deg);
      Update();
      return true;
    }
    default:
      return false;
  }
}

void TPictrelView::WMGestureNotify(TMessage& Message) {
  TKQView::Dispatch(Message);
  if (!fGestures->Enabled() || !KQGestureFunctionsBound()) return;
  // A window registered for touch receives raw touch messages instead of gestures.
  UnregisterTouchWindow(Handle());
  const std::vector<TKQGESTURECONFIG> list = fGestures->ConfigList();
  SetGestureConfig(Handle(), 0, static_cast<uint32_t>(list.size()), list.data(),
                   sizeof(GESTURECONFIG));
}

void TPictrelView::WMGesture(TMessage& Message) {
  Message.Result = 1;
  if (fGestures->Enabled() && KQGestureFunctionsBound()) {
    const auto handle = static_cast<HGESTUREINFO>(Message.LParam);
    TKQGestureInfo info;
    if (KQReadGestureInfo(handle, info)) {
      bool handled = false;
      try {
        handled = ProcessGesture(info);
      } catch (...) {
        CloseGestureInfoHandle(handle);
        throw;
      }
      if (handled) {
        // A handled record's handle is closed here; an unhandled one goes on with the message, so
        // it must stay open.
        CloseGestureInfoHandle(handle);
        Message.Result = 0;
        return;
      }
    }
  }
  TKQView::Dispatch(Message);
}
