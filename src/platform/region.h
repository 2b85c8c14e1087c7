#pragma once

// Regions: sets of whole pixels kept as horizontal bands of spans, the value
// type behind clip regions and the transition effects' shapes.
//
// Conventions, exact and used by every builder:
// - Pixel (x, y) is the unit square [x, x + 1) x [y, y + 1); its centre is
//   (x + 0.5, y + 0.5). A rectangle (Left, Top, Right, Bottom) holds the
//   pixels Left..Right - 1 and Top..Bottom - 1; its corners may come in any
//   order.
// - Curved and polygon builders take a pixel when its centre lies inside the
//   shape. A centre exactly on a polygon edge counts as inside for left and
//   top edges and outside for right and bottom ones, so that polygons sharing
//   an edge never share a pixel; on an ellipse it counts as inside.
// - Coordinates are clamped to +-2^27. Curved and polygon builders rasterise
//   only the rows -2^18 .. 2^18 - 1, which bounds their memory.

#include <cstdint>
#include <functional>
#include <vector>

#include "base/export.h"
#include "platform/graphics.h"

// CombineRgn modes.
constexpr int RGN_AND = 1;
constexpr int RGN_OR = 2;
constexpr int RGN_XOR = 3;
constexpr int RGN_DIFF = 4;
constexpr int RGN_COPY = 5;

// Region complexity answers.
constexpr int RGN_ERROR = 0;
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;

// Polygon fill modes.
constexpr int ALTERNATE = 1;
constexpr int WINDING = 2;

constexpr int32_t kKQRegionLimit = 1 << 27;
constexpr int32_t kKQRegionRowLimit = 1 << 18;

class KQ_API TKQRegion {
 public:
  // One run of pixels Left..Right - 1 of a band.
  struct Span {
    int32_t Left, Right;
    bool operator==(const Span&) const = default;
  };
  // Rows Top..Bottom - 1 that share the same spans.
  struct Band {
    int32_t Top, Bottom;
    uint32_t First, Count;  // into the span list
  };

  TKQRegion() = default;  // empty

  bool Empty() const { return bands_.empty(); }
  // NULLREGION, SIMPLEREGION (one rectangle) or COMPLEXREGION.
  int Complexity() const;
  // Smallest rectangle around every pixel; (0, 0, 0, 0) when empty.
  TRect Box() const;
  bool Contains(int32_t x, int32_t y) const;
  // Whether any pixel of the rectangle is in the region.
  bool IntersectsRect(const TRect& r) const;
  // Number of pixels.
  int64_t Area() const;
  // False (and no change) when a coordinate would leave +-2^27.
  bool Offset(int32_t dx, int32_t dy);

  const std::vector<Band>& Bands() const { return bands_; }
  const std::vector<Span>& Spans() const { return spans_; }
  // Calls f(y, left, right) for every row y and span left..right - 1, top to bottom.
  void ForEachRowSpan(const std::function<void(int32_t y, int32_t left, int32_t right)>& f) const;

  bool operator==(const TKQRegion& o) const;

  // Builds a region from the spans of consecutive rows: rows[i] lists sorted,
  // disjoint spans of row top + i.
  static TKQRegion FromRows(int32_t top, const std::vector<std::vector<Span>>& rows);
  // Rows top..bottom - 1 that all hold the same sorted, disjoint spans.
  static TKQRegion FromBand(int32_t top, int32_t bottom, const std::vector<Span>& spans);
  static TKQRegion Combine(const TKQRegion& a, const TKQRegion& b, int mode);

 private:
  std::vector<Band> bands_;
  std::vector<Span> spans_;
  void AddBand(int32_t top, int32_t bottom, const Span* s, size_t n);
};

KQ_API TKQRegion CreateRectRgn(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom);
KQ_API TKQRegion CreateRectRgnIndirect(const TRect& r);
// The ellipse inscribed in the box.
KQ_API TKQRegion CreateEllipticRgn(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom);
// A rectangle whose corners are quarters of a Width x Height ellipse (each
// limited to the box's own size).
KQ_API TKQRegion CreateRoundRectRgn(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom,
                             int32_t Width, int32_t Height);
// A closed polygon; fill mode ALTERNATE (even-odd) or WINDING (non-zero).
// Fewer than 3 points, or another mode, give an empty region.
KQ_API TKQRegion CreatePolygonRgn(const TPoint* Points, int32_t Count, int FillMode);
// Several closed polygons of Counts[i] points each, filled together.
KQ_API TKQRegion CreatePolyPolygonRgn(const TPoint* Points, const int32_t* Counts, int32_t Polygons,
                               int FillMode);
// The union of a list of rectangles (inverted and empty ones add nothing).
KQ_API TKQRegion CreateRectListRgn(const TRect* Rects, int32_t Count);

// Dest := A op B; answers the complexity of the result, RGN_ERROR for an unknown mode
// (Dest unchanged). RGN_COPY copies A.
KQ_API int CombineRgn(TKQRegion& Dest, const TKQRegion& A, const TKQRegion& B, int Mode);
KQ_API int OffsetRgn(TKQRegion& Rgn, int32_t dx, int32_t dy);
KQ_API bool PtInRegion(const TKQRegion& Rgn, int32_t x, int32_t y);
KQ_API bool RectInRegion(const TKQRegion& Rgn, const TRect& r);
// The box into r; answers the complexity.
KQ_API int GetRgnBox(const TKQRegion& Rgn, TRect& r);
KQ_API bool EqualRgn(const TKQRegion& a, const TKQRegion& b);
