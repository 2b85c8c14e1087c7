#pragma once

// The viewer's cursor numbers used by its mouse tools, and the sizing
// cursor of a grip.

#include "core/view_types.h"
#include "platform/cursors.h"

constexpr TCursor kCurScroll = 1782;
constexpr TCursor kCurCross = 1785;
constexpr TCursor kCurSizeNWSE = 1786;
constexpr TCursor kCurSizeNS = 1787;
constexpr TCursor kCurSizeNESW = 1788;
constexpr TCursor kCurSizeWE = 1789;
constexpr TCursor kCurMoveSel = 1790;
constexpr TCursor kCurCrossAdd = 1791;
constexpr TCursor kCurCross2 = 1793;
constexpr TCursor kCurCross2Add = 1794;
constexpr TCursor kCurRotateBelowLeft = 1811;
constexpr TCursor kCurRotateAboveRight = 1812;
constexpr TCursor kCurRotateBelowRight = 1813;
constexpr TCursor kCurRotateAboveLeft = 1814;

// The sizing cursor of a side or corner grip; 0 for any other grip.
inline TCursor KQGripCursor(TKQGrip g) {
  switch (g) {
    case kqTopLeft:
    case kqBottomRight:
      return kCurSizeNWSE;
    case kqTopRight:
    case kqBottomLeft:
      return kCurSizeNESW;
    case kqLeftSide:
    case kqRightSide:
      return kCurSizeWE;
    case kqTopSide:
    case kqBottomSide:
      return kCurSizeNS;
    default:
      return 0;
  }
}
