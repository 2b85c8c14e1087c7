#pragma once

// Outline straightening of traced polygons (the recogniser behind
// TPictrelVect::RemovePolygonJaggedEdges), exposed for tests.

#include <vector>

#include "platform/graphics.h"

// The vertices, in 1/32 pixel, of straight segments replacing the
// staircase of a closed outline whose consecutive points differ along one
// axis (longer or diagonal steps are split into unit steps first). Each
// segment passes within half a pixel of the midpoints of the unit edges it
// replaces. Empty when the outline has fewer than 2 points or would need
// more vertices than it has points.
std::vector<TPoint> KQStraightenOutline(const std::vector<TPoint>& Points);
