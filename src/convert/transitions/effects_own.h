#pragma once

// The effects the transition engine draws itself (types 1..30, 186..189,
// 215..222, 237..240) and its pan-and-zoom camera move (250), with the
// routine that turns a named camera path into its two rectangles.

#include <array>
#include <cstdint>

#include "base/export.h"
#include "platform/graphics.h"

class TKQTransitionEffects;

// Composes the frame of the engine's step into its current view.
KQ_API void KQEngineOwnEffect(TKQTransitionEffects& Engine);
// The pan-and-zoom frame: a source rectangle of FullImage moving from
// StartRect to EndRect, scaled to the frame. Without FullImage nothing is drawn.
KQ_API void KQPanZoomEffect(TKQTransitionEffects& Engine);

enum TKQPanZoomType : int {
  kqpzPanTopLeftToBottomRight,
  kqpzPanTopRightToBottomLeft,
  kqpzPanBottomLeftToTopRight,
  kqpzPanBottomRightToTopLeft,
  kqpzPanTopLeftToCenter,
  kqpzPanTopRightToCenter,
  kqpzPanBottomLeftToCenter,
  kqpzPanBottomRightToCenter,
  kqpzPanCenterToTopLeft,
  kqpzPanCenterToTopRight,
  kqpzPanCenterToBottomLeft,
  kqpzPanCenterToBottomRight,
  kqpzPanLeftToRightOrTopToBottom,
  kqpzPanLeftToCenterOrTopToCenter,
  kqpzPanRightToCenterOrBottomToCenter,
  kqpzPanRightToLeftOrBottomToTop,
  kqpzPanCenterToLeftToOrCenterToTop,
  kqpzPanCenterToRightOrCenterToBottom,
  kqpzZoomInToTopLeft,
  kqpzZoomInToTopRight,
  kqpzZoomInToCenter,
  kqpzZoomInToBottomLeft,
  kqpzZoomInToBottomRight,
  kqpzZoomOutFromTopLeft,
  kqpzZoomOutFromTopRight,
  kqpzZoomOutFromCenter,
  kqpzZoomOutFromBottomLeft,
  kqpzZoomOutFromBottomRight,
  kqpzFullZoomInToTopLeft,
  kqpzFullZoomInToTop,
  kqpzFullZoomInToTopRight,
  kqpzFullZoomInToLeft,
  kqpzFullZoomInToCenter,
  kqpzFullZoomInToRight,
  kqpzFullZoomInToBottomLeft,
  kqpzFullZoomInToBottom,
  kqpzFullZoomInToBottomRight,
  kqpzFullZoomOutFromTopLeft,
  kqpzFullZoomOutFromTop,
  kqpzFullZoomOutFromTopRight,
  kqpzFullZoomOutFromLeft,
  kqpzFullZoomOutFromCenter,
  kqpzFullZoomOutFromRight,
  kqpzFullZoomOutFromBottomLeft,
  kqpzFullZoomOutFromBottom,
  kqpzFullZoomOutFromBottomRight,
};
constexpr int kKQPanZoomTypeCount = 46;
extern KQ_API const std::array<const char*, kKQPanZoomTypeCount> KQPanZoomNames;

// The start and end source rectangles (image coordinates) of a camera
// path over an ImageWidth x ImageHeight image seen in a ViewWidth x
// ViewHeight frame; Zoom in percent (below 2 counts as 20). Both are empty
// for images of 6 pixels or less on a side, an empty view or an unknown path.
KQ_API void KQCalcPanZoomRects(int32_t ViewWidth, int32_t ViewHeight, int32_t ImageWidth,
                        int32_t ImageHeight, TKQPanZoomType Path, int32_t Zoom, TRect& StartRect,
                        TRect& EndRect);
