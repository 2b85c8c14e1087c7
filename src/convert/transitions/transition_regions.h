#pragma once

// The building blocks that the transition effects share: a rectangle
// collector, the rule that scales the frame by a percentage, block copies
// through a region, stretched and blended copies, and the region builders
// for bars, shreds, specks, pies, words, polygons and the seventeen shapes.
//
// Coordinates are frame pixels, x to the right and y downwards; rectangles
// exclude their right and bottom edges. A region with no pixel stands for
// "no region": copying through it draws nothing. Several builders read the
// settings' TransitionsDrawAlternative (coarser or thicker pieces) and draw
// from the process-wide generator (core/random.h).

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/export.h"
#include "platform/graphics.h"
#include "platform/object.h"
#include "platform/region.h"

class TBitmap;
class TCanvas;

// Collects rectangles and turns them into one region at once: far cheaper
// than combining thousands of small regions one by one.
class KQ_API TComplexRegion : public TObject {
 public:
  TComplexRegion() { Clear(); }

  void Clear();
  // Stored as given (an inverted or empty rectangle too; it adds no pixel).
  // The store grows 500 rectangles at a time.
  void AddRect(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom);
  // The union of every rectangle; empty when none was added.
  TKQRegion CreateRegion() const;

  int32_t Count() const { return static_cast<int32_t>(fRects.size()); }
  int32_t Capacity() const { return fCapacity; }
  // Smallest Left and Top, largest Right and Bottom seen; (2147483647,
  // 2147483647, -2147483647, -2147483647) while empty.
  TRect Bounds() const { return fBounds; }
  const std::vector<TRect>& Rects() const { return fRects; }

 private:
  std::vector<TRect> fRects;
  int32_t fCapacity = 0;
  TRect fBounds{};
};

// W and H of Rect and the size scaled by Percent: the longer side sets the
// scale, the other follows the aspect ratio (MulDiv rounding). An empty
// rectangle scales to 0 x 0.
KQ_API void KQCalcTransitionSize(const TRect& Rect, int32_t Percent, int32_t& W, int32_t& H, int32_t& SW,
                          int32_t& SH);

// Copies W x H pixels of Bitmap from (0, 0) to (0, 0) of Canvas through
// Region, then removes the canvas's clip region. An empty region draws
// nothing; failures inside are swallowed.
KQ_API void KQBlitThroughRegion(TCanvas& Canvas, int32_t W, int32_t H, const TKQRegion& Region,
                         TBitmap* Bitmap);
// Blends a solid rectangle of Color (system colours resolved) onto Canvas
// with constant alpha 0..255.
KQ_API void KQAlphaFillRect(TCanvas& Canvas, const TRect& Rect, TColor Color, int32_t Alpha);
// HALFTONE stretch of SrcRect (cut to the bitmap) onto DestRect; MirrorH
// mirrors it left to right, MirrorV top to bottom, still covering exactly
// DestRect.
KQ_API void KQStretchToRect(TCanvas& Canvas, TRect DestRect, TBitmap* Bitmap, TRect SrcRect, bool MirrorH,
                     bool MirrorV);

// Rotates points 0..High about (CX, CY) by Angle radians, clockwise on the
// screen for a positive angle; coordinates rounded halves to even.
KQ_API void KQRotateRegionPoints(TPoint* Points, int32_t High, int32_t CX, int32_t CY, double Angle);
// A winding polygon of the (High + 1) div 2 points of a flat x, y list.
KQ_API TKQRegion KQPolygonRegion(const int32_t* Coords, int32_t High);

// Alternating bars growing in two phases; extents run 0 .. 2 W (2 H).
// Modes: 1 from the right (bottom), 2 from the left (top), 3 alternating,
// 4 left then right, 5 right then left; others add nothing in phase one.
KQ_API TKQRegion KQBarsRegion(int32_t HExtent, int32_t VExtent, int32_t W, int32_t H, int32_t HMode,
                       int32_t VMode);
// Thin strips of random length around the extent.
KQ_API TKQRegion KQShredRegion(int32_t HExtent, int32_t VExtent, int32_t W, int32_t H, int32_t HMode,
                        int32_t VMode);
// A solid front with random specks ahead of it.
KQ_API TKQRegion KQSpeckleRegion(int32_t HExtent, int32_t VExtent, int32_t W, int32_t H, int32_t HMode,
                          int32_t VMode);
// A fan from (CX, CY) through Count points (at least 1) at StartAngle + i
// (EndAngle - StartAngle) / Count, mirrored through the centre unless Forward.
KQ_API TKQRegion KQPieRegion(int32_t CX, int32_t CY, int32_t Radius, double StartAngle, double EndAngle,
                      int32_t Count, bool Forward);

// A random order of the indices 0..MaxIndex (at most 29) for the effects
// that reveal pieces one by one. Each engine keeps its own table.
using TKQRandomOrder = std::array<int32_t, 30>;
// Seeds the generator from the clock and fills entries 0..MaxIndex with a
// permutation of them. EKQException "Too large for random array" above 29.
KQ_API void KQRandomizeOrder(TKQRandomOrder& Order, int32_t MaxIndex);
// The entry at Index; -1 outside the table.
KQ_API int32_t KQRandomOrderItem(const TKQRandomOrder& Order, int32_t Index);

// The pixels of a 24-bit bitmap that differ from KeyColor, scaled onto
// DestW x DestH at (X, Y). Empty for an empty bitmap or one of another format.
KQ_API TKQRegion KQRegionFromBitmap(TBitmap* Bitmap, int32_t X, int32_t Y, int32_t DestW, int32_t DestH,
                             TColor KeyColor);
// Text drawn at (0, 0) on a bitmap of its extent filled with BackColor.
// Height is the cell height with PositiveHeight, else the character height;
// Angle in degrees. Empty without a user-interface application (no fonts).
KQ_API std::unique_ptr<TBitmap> KQTextBitmap(const std::string& Text, int32_t Height,
                                      const std::string& FontName, TColor FontColor,
                                      TFontStyles Style, TColor BackColor, int32_t Angle,
                                      bool AntiAlias, bool PositiveHeight);
// The part of the word that the word effects show at Percent: the whole word
// when WholeWord or when it is one character (a word in double quotes
// counts as one, without its quotes); else the first character up to
// StartPercent, the one at Trunc((Percent - StartPercent) / (EndPercent -
// StartPercent) x length) before EndPercent, the last from there on.
// Characters are Unicode characters of the UTF-8 text.
KQ_API std::string KQWordRegionText(const std::string& Word, int32_t Percent, int32_t StartPercent,
                             int32_t EndPercent, bool WholeWord);
// The word of the settings' WordTransitionParams (an empty word becomes "A",
// an empty font "Arial", a quality below 10 becomes 200, stored back) as the
// region of its black pixels, fitted and centred in Rect.
KQ_API TKQRegion KQWordRegion(const TRect& Rect, int32_t Percent, int32_t StartPercent, int32_t EndPercent,
                       bool WholeWord, bool PositiveHeight);

// Shape regions by index (taken modulo 128): 0 five-pointed star, 1
// six-pointed star, 2-5 arrows, 6-7 lightning bolts, 8-9 explosions, 10
// cross, 11-14 feathered arrows, 15 heart, 16 two hearts; empty for others.
KQ_API TKQRegion KQShapeRegion(int32_t Shape, int32_t Left, int32_t Top, int32_t Width, int32_t Height);
KQ_API TKQRegion KQShapeRegionInRect(int32_t Shape, const TRect& Rect);
// The point at Angle degrees (0 straight up, clockwise) on a circle.
KQ_API void KQCirclePoint(TPoint Center, uint16_t Radius, TPoint& Point, double Angle);
