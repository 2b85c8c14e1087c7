#pragma once

// Touch-gesture options of a viewer and the gesture records it applies.
//
// A gesture record carries the gesture id (1 begin, 2 end, 3 zoom, 4 pan,
// 5 rotate, 6 two-finger tap, 7 press-and-tap), flags (1 begin, 2 inertia,
// 4 end), the touch position and one 64-bit argument: the finger distance
// for zoom, the encoded angle for rotate (radians = arg / 65535 x 4 pi - 2 pi),
// the inertia vector (high 32 bits) for pan.

#include <cstdint>
#include <functional>
#include <vector>

#include "base/export.h"
#include "core/defs.h"
#include "platform/graphics.h"
#include "platform/object.h"

struct KQ_API TSmallPoint {
  int16_t x = 0, y = 0;
};

struct KQ_API TKQGestureInfo {
  uint32_t Flags = 0;
  uint32_t ID = 0;
  int16_t X = 0, Y = 0;
  uint64_t Arguments = 0;
};

constexpr uint32_t KQ_GF_BEGIN = 1, KQ_GF_INERTIA = 2, KQ_GF_END = 4;
constexpr uint32_t KQ_GID_BEGIN = 1, KQ_GID_END = 2, KQ_GID_ZOOM = 3, KQ_GID_PAN = 4,
                   KQ_GID_ROTATE = 5, KQ_GID_TWOFINGERTAP = 6, KQ_GID_PRESSANDTAP = 7;

struct KQ_API TKQGestureFlags {
  bool Begin = false, Inertia = false, End = false;
};
enum TKQGestureID : int {
  kqgiBegin, kqgiEnd, kqgiZoom, kqgiPan, kqgiRotate, kqgiTwoFingerTap, kqgiPressAndTap
};

// A viewer's OnPictrelGesture: the record decoded; Handled stops the
// viewer's own handling.
using TKQPictrelGestureEvent = std::function<void(
    TObject* Sender, TKQGestureFlags Flags, TKQGestureID ID, TSmallPoint Location, int32_t Value,
    int32_t InertiaX, int32_t InertiaY, int32_t PressAndTapDistance, bool& Handled)>;
// The record of a gesture message's handle (GetGestureInfo); False when the
// handle is not readable.
KQ_API bool KQReadGestureInfo(intptr_t Handle, TKQGestureInfo& Info);
// Calls Event (when assigned) with Info decoded: the flags, the id less one,
// the location, the argument's low 32 bits as the value, its high 32 bits as
// the press-and-tap distance and their two halves as the inertia vector.
KQ_API void KQFireGestureEvent(const TKQPictrelGestureEvent& Event, TObject* Sender,
                        const TKQGestureInfo& Info, bool& Handled);

class KQ_API TKQGestureOptions {
 public:
  virtual ~TKQGestureOptions() = default;
  bool Enabled() const { return fEnabled; }
  // Switching a gesture on switches off the gestures it excludes.
  void SetEnabled(bool Value);

  std::vector<TKQGestureOptions*> Disables;
  bool Inertia = false;
  double Multiplier = 1.0;
  bool SnapValues = false;
  double SnapDelta = 0.0;

 private:
  bool fEnabled = false;
};

constexpr TRect KQ_GESTURE_UNBOUNDED{-2147483647 - 1, -2147483647 - 1, 2147483647, 2147483647};

class KQ_API TKQGesturePanOptions : public TKQGestureOptions {
 public:
  TRect BoundingBox = KQ_GESTURE_UNBOUNDED;
  bool PanWithSingleFingerVertically = true;
  bool PanWithSingleFingerHorizontally = true;
};

class KQ_API TKQGestureZoomOptions : public TKQGestureOptions {
 public:
  double Max = 8000.0, Min = 1.0;
};

class KQ_API TKQGestureLayerMoveOptions : public TKQGestureOptions {
 public:
  TRect BoundingBox = KQ_GESTURE_UNBOUNDED;
};

class KQ_API TKQGestureLayerRotateOptions : public TKQGestureOptions {
 public:
  double Max = 1.7e308, Min = -1.7e308;
};

class KQ_API TKQViewerGestures {
 public:
  TKQViewerGestures();
  TKQViewerGestures(const TKQViewerGestures&) = delete;
  TKQViewerGestures& operator=(const TKQViewerGestures&) = delete;

  TKQGesturePanOptions& Pan() { return fPan; }
  TKQGestureZoomOptions& Zoom() { return fZoom; }
  TKQGestureLayerRotateOptions& LayerRotate() { return fLayerRotate; }
  TKQGestureLayerMoveOptions& LayerMove() { return fLayerMove; }
  bool Enabled() const;
  // The gestures to ask the system for, as (id, wanted, blocked) entries.
  std::vector<TKQGESTURECONFIG> ConfigList() const;

 private:
  TKQGesturePanOptions fPan;
  TKQGestureZoomOptions fZoom;
  TKQGestureLayerRotateOptions fLayerRotate;
  TKQGestureLayerMoveOptions fLayerMove;
};

// The rotate argument as degrees.
KQ_API double KQGestureAngleDegrees(uint64_t Arguments);
// Snaps x to the nearest multiple of 45 degrees within Delta (whole turns dropped).
KQ_API double KQSnapGestureAngle(double x, double Delta);
