/*
 * Turns raw touch-gesture records into typed events, and a viewer's gesture options into the list
 * requested from the system. The options also exclude one another: pan and layer move switch each
 * other off. Rotate arguments become degrees, which can then be snapped.
 */
#include "view/gestures.h"

#include <cmath>

#include "core/geometry.h"

bool KQReadGestureInfo(intptr_t Handle, TKQGestureInfo& Info) {
  GESTUREINFO g;
  if (!GetGestureInfo(Handle, g)) return false;
  Info.Flags = g.dwFlags;
  Info.ID = g.dwID;
  Info.X = g.x;
  Info.Y = g.y;
  Info.Arguments = g.ullArguments;
  return true;
}

void KQFireGestureEvent(const TKQPictrelGestureEvent& Event, TObject* Sender,
                        const TKQGestureInfo& Info, bool& Handled) {
  if (!Event) return;
  TKQGestureFlags f;
  f.Begin = Info.Flags & KQ_GF_BEGIN;
  f.Inertia = Info.Flags & KQ_GF_INERTIA;
  f.End = Info.Flags & KQ_GF_END;
  const auto lo = static_cast<uint32_t>(Info.Arguments);
  const auto hi = static_cast<uint32_t>(Info.Arguments >> 32);
  // The halves are cast to int16_t to keep their sign: 0xFFFE becomes -2.
  Event(Sender, f, static_cast<TKQGestureID>(Info.ID - 1), TSmallPoint{Info.X, Info.Y},
        static_cast<int32_t>(lo), static_cast<int16_t>(hi & 0xFFFF), static_cast<int16_t>(hi >> 16),
        static_cast<int32_t>(hi), Handled);
}

// Writes fEnabled of the others directly, so no chain of calls starts between gestures that list
// each other. Switching off does not bring the others back.
void TKQGestureOptions::SetEnabled(bool Value) {
  fEnabled = Value;
  if (Value)
    for (TKQGestureOptions* o : Disables) o->fEnabled = false;
}

TKQViewerGestures::TKQViewerGestures() {
  fPan.Inertia = true;
  fPan.Disables = {&fLayerMove};
  fZoom.Inertia = true;
  fZoom.SnapValues = true;
  fZoom.SnapDelta = 5.0;
  fLayerRotate.SnapValues = true;
  fLayerRotate.SnapDelta = 5.0;
  fLayerMove.SnapValues = true;
  fLayerMove.SnapDelta = 5.0;
  fLayerMove.Disables = {&fPan};
}

bool TKQViewerGestures::Enabled() const {
  return fPan.Enabled() || fZoom.Enabled() || fLayerRotate.Enabled() || fLayerMove.Enabled();
}

std::vector<TKQGESTURECONFIG> TKQViewerGestures::ConfigList() const {
  std::vector<TKQGESTURECONFIG> list;
  // Panning and layer moving share one system gesture; the single-finger choices come from the pan
  // options for both.
  if (fPan.Enabled() || fLayerMove.Enabled()) {
    uint32_t want = 0x11;
    if (fPan.PanWithSingleFingerVertically) want |= 0x2;
    if (fPan.PanWithSingleFingerHorizontally) want |= 0x4;
    list.push_back({KQ_GID_PAN, want, 0x8});
  }
  if (fZoom.Enabled()) list.push_back({KQ_GID_ZOOM, 1, 0});
  if (fLayerRotate.Enabled()) list.push_back({KQ_GID_ROTATE, 1, 0});
  return list;
}

// Uses the low 32 bits: 0 gives about -360 degrees and 65535 about 360.
double KQGestureAngleDegrees(uint64_t Arguments) {
  const double rad =
      static_cast<uint32_t>(Arguments) / 65535.0 * 4.0 * 3.14159265 - 6.2831853;
  return rad * 180.0 / M_PI;
}

double KQSnapGestureAngle(double x, double Delta) {
  for (int i = 0; i <= 8; ++i) {
    const double r = KQNormalizeAngle(x);
    // The sign of x picks the side, so negative angles are compared with -45, -90 and so on.
    const double target = x >= 0 ? i * 45.0 : -i * 45.0;
    if (std::fabs(target - r) <= Delta) x = target;
  }
  return x;
}
