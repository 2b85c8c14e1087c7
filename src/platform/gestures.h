#pragma once

// Touch gestures as the system's gesture messages. A host hands the touch
// points of a window to KQTouchInput (the Qt host from QTouchEvent, tests
// through KQTestHost::Touch); one translator per window turns them into
// gesture records and delivers them as messages:
//  - WM_GESTURENOTIFY once when a touch sequence begins, so that the window
//    can say which gestures it wants (SetGestureConfig);
//  - WM_GESTURE with lParam a gesture-information handle, read with
//    GetGestureInfo while the message is delivered and released by
//    CloseGestureInfoHandle (the delivery releases what the window left).
// Two touch points give zoom (finger distance), pan (centroid), rotate (the
// turn since the start, encoded as radians = arg / 65535 x 4 pi - 2 pi), a
// two-finger tap, and press-and-tap (a second finger tapped while the first
// stays). One point pans when the window's configuration asks for
// single-finger panning. Each gesture begins with a record flagged
// GF_BEGIN and ends with one flagged GF_END. A pan still moving when the
// fingers leave (faster than 0.3 pixels per millisecond over its last
// move, measured on the tick count, and not resting for 100 ms) glides on
// when the window asked for GC_PAN_WITH_INERTIA: from the event loop, every
// 16 ms, a pan record flagged GF_INERTIA moves the location on at the
// speed, which falls by a tenth each step; the first carries the speed in
// pixels per second in the high half of its argument (x low, y high 16
// bits); below 0.05 pixels per millisecond the pan ends with a record
// flagged GF_INERTIA | GF_END. A new touch on the window ends its glide so.
// A window with a configuration gets only the gestures it wants.
// User-interface thread only.

#include <cstdint>
#include <vector>

#include "base/export.h"
#include "platform/messages.h"

class TWinControl;

constexpr uint32_t WM_GESTURE = 0x0119;
constexpr uint32_t WM_GESTURENOTIFY = 0x011A;

constexpr uint32_t GF_BEGIN = 1, GF_INERTIA = 2, GF_END = 4;
constexpr uint32_t GID_BEGIN = 1, GID_END = 2, GID_ZOOM = 3, GID_PAN = 4, GID_ROTATE = 5,
                   GID_TWOFINGERTAP = 6, GID_PRESSANDTAP = 7;
// Wanted-flags of the configuration entries.
constexpr uint32_t GC_ALLGESTURES = 1, GC_ZOOM = 1, GC_ROTATE = 1, GC_TWOFINGERTAP = 1,
                   GC_PRESSANDTAP = 1, GC_PAN = 1, GC_PAN_WITH_SINGLE_FINGER_VERTICALLY = 2,
                   GC_PAN_WITH_SINGLE_FINGER_HORIZONTALLY = 4, GC_PAN_WITH_GUTTER = 8,
                   GC_PAN_WITH_INERTIA = 0x10;

using HGESTUREINFO = intptr_t;

struct KQ_API GESTUREINFO {
  uint32_t cbSize = sizeof(GESTUREINFO);
  uint32_t dwFlags = 0;
  uint32_t dwID = 0;
  HWND hwndTarget = 0;
  int16_t x = 0, y = 0;  // client coordinates of the target
  uint32_t dwInstanceID = 0;
  uint32_t dwSequenceID = 0;
  uint64_t ullArguments = 0;
  uint32_t cbExtraArgs = 0;
};

struct KQ_API GESTURECONFIG {
  uint32_t dwID, dwWant, dwBlock;
};

// Copies the record of a handle delivered with WM_GESTURE; false for a
// handle that is not (or no longer) open or a record with a wrong size.
KQ_API bool GetGestureInfo(HGESTUREINFO Handle, GESTUREINFO& Info);
KQ_API bool CloseGestureInfoHandle(HGESTUREINFO Handle);
// The gestures Wnd wants from now on (Size: bytes of one entry, 12).
KQ_API bool SetGestureConfig(HWND Wnd, uint32_t Reserved, uint32_t Count, const GESTURECONFIG* Configs,
                      uint32_t Size);
// Raw touch messages are never sent here, so there is nothing to stop.
KQ_API bool UnregisterTouchWindow(HWND Wnd);

// The rotate argument of an angle in radians, and back.
KQ_API uint64_t KQGestureRotateArgument(double Radians);
KQ_API double KQGestureRotateAngle(uint64_t Arguments);

// One touch point in the target's client coordinates.
struct KQ_API TKQTouchPoint {
  int32_t Id = 0;
  double X = 0, Y = 0;
  bool operator==(const TKQTouchPoint&) const = default;
};
// The points touching Target now (empty: every finger left). Answers
// whether a gesture message went to the window.
KQ_API bool KQTouchInput(TWinControl* Target, const std::vector<TKQTouchPoint>& Points);

// A touch-pad gesture as the system reports it (the Qt host from Qt's native
// gestures, tests directly). Begin and End bracket a sequence (a report
// without Begin begins one). Zoom: Value is the growth of the scale since
// the last report (0.1: ten per cent larger); it becomes zoom records whose
// finger distance starts at 1000. Pan: (DX, DY) is the fingers' travel since
// the last report; it becomes pan records whose location starts at (X, Y)
// and follows that travel. (X, Y): the pointer in the target's client
// coordinates. The sequence begins with WM_GESTURENOTIFY, as a touch does.
// Answers whether a gesture message went to the window.
enum TKQTouchpadGesture : int { kqtgBegin, kqtgZoom, kqtgPan, kqtgEnd };
KQ_API bool KQTouchpadGestureInput(TWinControl* Target, TKQTouchpadGesture Kind, double X, double Y,
                            double Value, double DX = 0, double DY = 0);

// Whether a pan of Target glides on (tests wait for its end).
KQ_API bool KQGestureGliding(TWinControl* Target);

// Whether the gesture functions are bound (the library start-up binds them).
KQ_API bool KQGestureFunctionsBound();
KQ_API void KQSetGestureFunctionsBound(bool Value);
