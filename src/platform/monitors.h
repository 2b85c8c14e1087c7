#pragma once

// The monitors of the desktop, in screen coordinates. Without a GUI
// application (or when it reports no screen) there is one monitor of
// 1920 x 1080 at the origin, so placement stays computable in tools and
// tests.

#include "platform/graphics.h"

int KQMonitorCount();
// The bounds of monitor Index; monitor 0 for an index out of range.
TRect KQMonitorRect(int Index);
// The monitor that holds Point, else the nearest one by distance to its bounds.
int KQMonitorFromPoint(const TPoint& Point);
