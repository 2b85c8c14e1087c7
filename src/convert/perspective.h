#pragma once

// Drawing one image onto a non-rectangular area of another: a quadrilateral
// with a perspective mapping, a card turned in space with an optional
// fading reflection, and polygonal copies between framework bitmaps.

#include <cstdint>

#include "core/bitmap.h"
#include "core/defs.h"
#include "core/mask.h"  // kKQPolygonSeparator ends one polygon and starts the next
#include "platform/graphics.h"

class TBitmap;

// Draws Source (kq24RGB) into the quadrilateral whose corners the source's
// top-left, top-right, bottom-right and bottom-left corners go to, nearest
// neighbour, visiting only the quadrilateral's bounding box within Dest
// (kq24RGB). With alphaMin and alphaMax both >= 0 the source fades along its
// vertical axis within that alpha range. With mergeAlpha the source is
// blended by its alpha (and Transparency); otherwise it is copied and Dest's
// alpha channel takes the alpha. Degenerate corners draw nothing. Source
// gains an alpha channel when it has none.
void KQDrawToQuad(TKQBitmap* Source, TKQBitmap* Dest, int32_t x0, int32_t y0, int32_t x1,
                  int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t alphaMin,
                  int32_t alphaMax, bool mergeAlpha, int32_t Transparency);

// A destWidth x destHeight card centred on (centerDestX, centerDestY),
// moved by (translateX, translateY), turned by rotateY about the vertical
// and rotateX about the horizontal axis (degrees) and seen from depth.
// Mode 0 computes Quad, 1 draws Source onto the given Quad, 2 both. With
// both specular bounds >= 0 an upside-down fading reflection is drawn below.
void KQProjectDraw(TKQBitmap* Source, TKQBitmap* Dest, int32_t centerDestX, int32_t centerDestY,
                   int32_t destWidth, int32_t destHeight, int32_t translateX, int32_t translateY,
                   double depth, double rotateX, double rotateY, int32_t specularAlphaMin,
                   int32_t specularAlphaMax, TKQQuadCoords& Quad, int32_t Mode, bool mergeAlpha,
                   int32_t Transparency);
// The same with the card's size fitted to Source's aspect within destWidth x destHeight.
void KQProjectDrawSized(TKQBitmap* Source, TKQBitmap* Dest, int32_t centerDestX,
                        int32_t centerDestY, int32_t destWidth, int32_t destHeight,
                        int32_t translateX, int32_t translateY, double depth, double rotateX,
                        double rotateY, int32_t specularAlphaMin, int32_t specularAlphaMax,
                        TKQQuadCoords& Quad, int32_t Mode, bool mergeAlpha, int32_t Transparency);

// Copies what the polygons enclose (alternate fill) from Source to Dest:
// their bounding box goes to DestRect's top-left corner, Dest growing to
// hold it. Fewer than 3 points copy nothing.
void KQCopyFromPolygon(TBitmap* Source, const TPoint* Points, int32_t Count, const TRect& DestRect,
                       TBitmap* Dest);
// The reverse: Source from SourceOrigin goes into the polygons of Dest
// (unmoved), Dest growing to the polygons' extent.
void KQCopyToPolygon(TBitmap* Source, const TPoint* Points, int32_t Count,
                     const TPoint& SourceOrigin, TBitmap* Dest);
