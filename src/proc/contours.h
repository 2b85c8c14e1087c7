#pragma once

// Contours of a mask as polygons, through Freeman chain codes traced on a
// grid Scale times finer than the mask, and the bounding rectangles of the
// separate objects of an image found that way.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/defs.h"
#include "platform/graphics.h"

class TKQBitmap;
class TKQMask;

// A growable zero-terminated string of chain characters "0".."7" and the
// grid scale it was traced at.
class TKQChainCode : public TObject {
 public:
  explicit TKQChainCode(int32_t aSCALE);

  int32_t SCALE() const { return fScale; }
  // The characters, followed by a zero byte.
  const char* code() const { return fCode.data(); }
  int32_t alength() const { return fALength; }
  // Capacity in bytes: 512 at creation, doubling when full.
  int32_t length() const { return static_cast<int32_t>(fCode.size()); }

  void add(char c);
  // The code reduced to steps of whole pixels: runs of SCALE equal
  // characters give one, SCALE - 1 equal characters (the corner steps of the
  // scaled outline) are dropped, anything else is copied.
  std::unique_ptr<TKQChainCode> postProcess() const;

 private:
  int32_t fScale;
  int32_t fALength = 0;
  std::vector<char> fCode;
};

// Separates polygons in a contour list.
inline constexpr TPoint kKQContourSeparator{2147483647, 2147483647};

// Whether a part of Width x Height mask pixels can be traced at Scale: a
// Scale of at most 65535, and at most 2^33 visited bits if every side of
// every pixel were on the border of a region (a side keeps a bit a cell up
// to scale 4, 5 bits above it).
bool KQCanTraceMaskContours(int64_t Width, int64_t Height, int32_t Scale);
// The most bytes the trace of such a part holds at once (its polygons
// aside); -1 when it cannot be traced.
int64_t KQTraceMaskBytes(int64_t Width, int64_t Height, int32_t Scale);
// The refusals of tracing such a part for Operation, before its grid is
// made, with ExtraBytes its caller holds in memory beside it:
// KQRefuseSize past KQCanTraceMaskContours, KQRefuseRoom unless the grid
// and ExtraBytes fit in memory (KQRequireMemory). Every trace weighs
// itself this way.
void KQRequireTraceMaskContours(const std::string& Operation, int64_t Width, int64_t Height,
                                int32_t Scale, int64_t ExtraBytes = 0);
// The refusals of KQSeparateObjects on a Width x Height picture at Quality
// (nothing for a Quality below 1 or an empty picture): its trace of the
// picture in a frame with its thresholded row and the empty cells of its
// index of boxes. KQSeparateObjects weighs
// itself; a caller asks first to refuse before anything else happens.
void KQRequireSeparateObjects(int64_t Width, int64_t Height, int32_t Quality);

// Every connected region of set pixels of Mask within X1..X2, Y1..Y2
// (inclusive; 1-bit masks by bit, 8-bit by non-zero byte), holes included,
// as polygons in mask coordinates: a separator before each polygon and one
// at the end. Only the final separator for no mask, an empty part or a
// Scale below 1. A part whose grid is past the limits or the memory is
// refused for Operation (KQRequireTraceMaskContours) before anything is
// traced.
std::vector<TPoint> KQTraceMaskContours(TKQMask* Mask, int32_t X1, int32_t Y1, int32_t X2,
                                        int32_t Y2, int32_t Scale,
                                        const std::string& Operation = "TraceMaskContours");

// The bounding rectangles (left, top, right, bottom, inclusive) of the
// separate objects of Bitmap, in the order of their contours. Without
// UseRange the objects are the pixels darker than the image's mean grey
// (kq24RGB), the clear bits (kq1g) or the pixels of grey below 200 (other
// formats); with UseRange (kq24RGB) the pixels outside the background
// range. MergeCommonAreas merges overlapping boxes too, not only nested
// ones. Empty for a Quality below 1. Exceptions: EKQException
// ("SeparateObjects refused: its sizes are past the library's limits") for
// an image too large to trace at Quality (KQCanTraceMaskContours), the
// memory refusal for one whose trace does not fit in memory
// (KQRequireSeparateObjects) or whose list of boxes outgrows it (weighed
// each time the list grows, before it does), std::bad_alloc.
std::vector<TRect> KQSeparateObjects(TKQBitmap* Bitmap, bool MergeCommonAreas, int32_t Quality,
                                     TRGB BackgroundColorBegin, TRGB BackgroundColorEnd,
                                     bool UseRange);
