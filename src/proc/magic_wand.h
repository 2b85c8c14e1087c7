#pragma once

// The magic wand: the pixels whose colour lies within a tolerance of one
// seed pixel's colour (each of blue, green and red differing by at most the
// tolerance). The connected region is reached from the seed by horizontal
// and vertical steps. Any pixel format is accepted; pixels compare as TRGB.

#include <cstdint>
#include <vector>

#include "platform/graphics.h"

class TKQBitmap;
class TKQMask;

// The outline of the connected region around (X, Y) as a closed polygon on
// pixel edges (a pixel's right and bottom sides at column + 1 and row + 1),
// clockwise on the screen, starting near the region's top-left corner.
// Holes are not traced. With MaxFilter the region is first dilated by one
// pixel inside its own bounding box, closing gaps and holes. Empty for a
// seed outside the image, or when the working grid would be unreasonably
// large.
std::vector<TPoint> KQMagicWandPolygon(TKQBitmap* Bitmap, int32_t X, int32_t Y, int32_t Tolerance,
                                       bool MaxFilter);
// Sets the mask pixels of the connected region to Intensity (MaxFilter: the
// 3 x 3 block around each one, clipped to the image); other pixels stay as
// they are. The mask must have the image's size. A seed outside does nothing.
void KQMagicWandFill(TKQBitmap* Bitmap, int32_t X, int32_t Y, int32_t Intensity, TKQMask* Mask,
                     int32_t Tolerance, bool MaxFilter);
// Sets every mask pixel whose image pixel is close to the seed's colour,
// connected or not. A seed outside the image does nothing.
void KQMagicWandGlobal(TKQBitmap* Bitmap, int32_t X, int32_t Y, int32_t Intensity, TKQMask* Mask,
                       int32_t Tolerance);
