#pragma once

// Plane geometry of the viewers and the vector layer (hit tests, angles,
// polygons, Bezier curves, distances to outlines), fitting an image into a
// box, the viewer's zoom steps and EXIF orientation. Screen coordinates: x to
// the right, y downwards. Integer results truncate toward zero unless a
// routine says it rounds (to nearest, ties to even).

#include <cstdint>

#include "base/export.h"
#include "core/defs.h"
#include "platform/graphics.h"

class TKQBitmap;

// Distance returned when there is nothing to measure.
constexpr double kKQNoDistance = 2147483647.0;

// ---------------------------------------------------------------- rectangles and points
// Borders count as inside.
KQ_API bool KQPointInRect(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
KQ_API bool KQPointInTRect(int32_t x, int32_t y, const TRect& r);
KQ_API bool KQPointInUnorderedRect(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// The box spanned by (ax1, ay1)-(ax2, ay2) in any order overlaps x1..x2, y1..y2.
KQ_API bool KQRectsIntersect(int32_t ax1, int32_t ay1, int32_t ax2, int32_t ay2, int32_t x1, int32_t y1,
                      int32_t x2, int32_t y2);
// 2: b lies wholly inside x1..x2, y1..y2; 1: partly; 0: neither.
KQ_API int32_t KQRectInRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t bx1, int32_t by1,
                     int32_t bx2, int32_t by2);
KQ_API void KQRectAddPoint(TRect& r, int32_t x, int32_t y);
KQ_API void KQSetRectCoords(int32_t left, int32_t top, int32_t right, int32_t bottom, TRect& r);

// ---------------------------------------------------------------- angles (radians unless stated)
// arccos through ArcTan2, in 0..pi; arguments beyond -1..1 count as -1 or 1.
KQ_API double KQArcCos(double c);
// Angle between the vectors P1 - P0 and P2 - P1; 0 for a zero vector.
KQ_API double KQAngleBetween(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Direction of P1 to P2, counter-clockwise as seen on the screen, in 0..2 pi.
KQ_API double KQLineAngle(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Angle at P1 (law of cosines), 2 pi minus it when KQCCW is -1.
KQ_API double KQVertexAngle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Orientation of three points: 1, -1, or 0 (P2 on the segment P0-P1).
KQ_API int32_t KQCCW(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Degrees into 0 <= r < 360 for deg >= 0, -360 <= r < 0 for deg < 0.
KQ_API double KQNormalizeAngle(double deg);

// ---------------------------------------------------------------- polygons, curves, distances
// Points 0..last turned about (cx, cy) by deg degrees counter-clockwise on the screen.
KQ_API void KQRotatePoints(TKQPoint* pts, int32_t last, int32_t cx, int32_t cy, double deg);
// Even-odd test against the closed polygon of points 0..last: a point on a
// left or top edge is inside, on a right or bottom edge outside.
KQ_API bool KQPointInPolygon(int32_t x, int32_t y, const TKQPoint* pts, int32_t last);
// The same with every point mapped to (ox + (pt.x - px) sx, oy + (pt.y - py) sy).
KQ_API bool KQPointInScaledPolygon(int32_t x, int32_t y, const TKQPoint* pts, double sx, double sy,
                            double ox, double oy, int32_t px, int32_t py, int32_t count);
// n points of the cubic Bezier curve P0, P1, P2, P3 at t = 1/n .. 1, rounded.
KQ_API void KQBezierPoints(TKQPoint P0, TKQPoint P1, TKQPoint P2, int32_t n, TKQPoint* out, TKQPoint P3);
// Distance to a rectangle outline drawn with a pen penWidth wide (0 inside
// when filled); kKQNoDistance when the pen has no width at all.
KQ_API double KQDistanceToRect(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                        bool filled, int32_t penWidth);
// The same for the ellipse inscribed in the box.
KQ_API double KQDistanceToEllipse(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                           bool filled, int32_t penWidth);
// Moves (x, y) so that the line from (x0, y0) is horizontal, vertical or diagonal.
KQ_API void KQSnapLine45(int32_t x0, int32_t y0, int32_t& x, int32_t& y);

// ---------------------------------------------------------------- fitting into a box
// Scales w x h by min(maxW / w, maxH / h) (also above 1); each side at least 1.
KQ_API void KQFitSize(int32_t w, int32_t h, int32_t maxW, int32_t maxH, int32_t& outW, int32_t& outH);
// Thumbnail sizes: up to percent % of the scaled image may fall outside the box.
KQ_API void KQFitSizeClipped(int32_t w, int32_t h, int32_t boxW, int32_t boxH, int32_t& visibleW,
                      int32_t& visibleH, int32_t percent, int32_t& scaledW, int32_t& scaledH);
KQ_API void KQFitImageRect(int32_t w, int32_t h, int32_t boxW, int32_t boxH, int32_t boxLeft,
                    int32_t boxTop, bool enlargeSmaller, bool shrinkLarger, bool centreH,
                    bool centreV, int32_t percent, bool fill, TRect& dest);
KQ_API void KQFitImageRectInRect(int32_t w, int32_t h, const TRect& box, bool enlargeSmaller,
                          bool shrinkLarger, bool centreH, bool centreV, int32_t percent, bool fill,
                          TRect& dest);
// Width and height of KQFitImageRect with percent 0, shrinking allowed, no centring.
KQ_API void KQFitImageSize(int32_t w, int32_t h, int32_t boxW, int32_t boxH, bool enlargeSmaller,
                    bool fill, int32_t& outW, int32_t& outH);
// A crop rectangle of aspect ratioW : ratioH from area; with keepInside it
// stays within the image, else it encloses the area. A ratio of 0 gives the
// area clipped to the image.
KQ_API void KQAspectCropRect(const TRect& area, int32_t imageW, int32_t imageH, double ratioW,
                      double ratioH, bool keepInside, TRect& dest);

// ---------------------------------------------------------------- other
// The viewer's next zoom percentage; snap (a fit-to-window zoom) is not jumped over.
KQ_API double KQNextZoom(bool zoomIn, double current, double snap);
// Applies EXIF orientation 2..8 to the bitmap and its alpha channel, so that
// the stored image shows upright (5 transposes, 7 transverses); other values
// do nothing.
KQ_API void KQApplyOrientation(TKQBitmap* bitmap, int32_t orientation);
