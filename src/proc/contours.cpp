// Contour tracing: the mask drawn on a grid Scale times finer with a margin
// of two cells, the region cells that touch the outside marked, each chain
// of them walked like the magic wand's outline, and the chain reduced back
// to whole pixels.

#include "proc/contours.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "convert/pixel_convert.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/mask.h"
#include "core/resource_limits.h"
#include "platform/memory_map.h"
#include "proc/histogram.h"
#include "proc/outline_trace.h"

namespace {

// Parts whose pixels would keep more than 2^33 visited bits (SideBits on
// each of 4 sides) are refused: a page of scattered pixels has nearly all
// of its sides clear.
constexpr int64_t kMaxRingBits = int64_t{1} << 33;
// Scales past any use are refused: a cell's place in its pixel is counted
// in 16 bits.
constexpr int64_t kMaxScale = 65535;

// Visited bits a clear side of a pixel keeps: one a cell up to scale 4;
// above it one for each of the two cells at either end, where the walk
// turns, and one for all the cells between them, which every walk crosses
// from end to end (TScaledMaskGrid).
int64_t SideBits(int64_t Scale) {
  return Scale <= 4 ? Scale : 5;
}

// Steps 5 and 6 as the walk goes: its runs of equal steps reduced to whole
// pixels as TKQChainCode::postProcess reduces the whole code, and the
// polygon's vertices handed to Vertex(TPoint) from the mask pixel of the
// start cell on. A contour's code, thousands of cells a side at high
// scales, is never held.
template <typename VertexFn>
class TReducedPolygon {
 public:
  TReducedPolygon(int64_t Scale, int32_t px, int32_t py, VertexFn& Vertex)
      : s_(Scale), x_(px), y_(py), vertex_(Vertex) {}
  // Count more steps of code c.
  void operator()(uint8_t c, int64_t Count) {
    if (n_ > 0 && c == code_) {
      n_ += Count;
      return;
    }
    Reduce(false);
    code_ = c;
    n_ = Count;
  }
  // After the last step: the last run of the code, and the vertex of the
  // last character.
  void End() {
    Reduce(true);
    n_ = 0;
    if (outN_ == 0) return;
    Vertex();
    if (outN_ >= 2) {
      x_ += (outN_ - 1) * kKQChainDX[outCode_];
      y_ += (outN_ - 1) * kKQChainDY[outCode_];
      Vertex();
    }
  }

 private:
  // A whole run of n_ equal characters: one for every s_ of them (rule 1);
  // what is left is dropped when it is s_ - 1 of them (a corner, rule 2;
  // at scale 2 a lone last character stays after a whole run), else copied.
  void Reduce(bool Last) {
    if (n_ <= 0) return;
    const int64_t whole = n_ / s_, rest = n_ % s_;
    if (whole > 0) {
      Out(whole);
      wasRun_ = true;
    }
    if (rest > 0) {
      const bool corner = s_ >= 2 && rest == s_ - 1 && (s_ > 2 || !Last || !wasRun_);
      if (!corner) Out(rest);
      wasRun_ = false;
    }
  }
  // Count characters code_ of the reduced code: a vertex where the
  // character changes.
  void Out(int64_t Count) {
    if (outN_ > 0 && code_ == outCode_) {
      outN_ += Count;
      return;
    }
    if (outN_ > 0) {
      Vertex();
      x_ += outN_ * kKQChainDX[outCode_];
      y_ += outN_ * kKQChainDY[outCode_];
    }
    outCode_ = code_;
    outN_ = Count;
  }
  void Vertex() { vertex_(TPoint{static_cast<int32_t>(x_), static_cast<int32_t>(y_)}); }

  int64_t s_, x_, y_;
  VertexFn& vertex_;
  uint8_t code_ = 0, outCode_ = 0;
  int64_t n_ = 0, outN_ = 0;
  bool wasRun_ = false;
};

// The grid KQTraceMaskContours draws (Scale x Scale cells per mask pixel
// and a margin of two cells) without its bytes, for scales whose grid
// would dwarf the picture: a cell's state follows from the mask, and only
// which outline cells the walks have visited is kept, as bits. An outline
// cell lies on a side of its pixel whose neighbour is clear (its
// neighbours inside the pixel are region cells), so only those sides get
// SideBits each: memory follows the length of the regions' borders, not
// the pixels times the scale. Above scale 4 the cells of a side between
// its two cells at either end (its middle) share one bit: none of them
// touches a cell outside that side but its neighbours along it, so a walk
// that steps onto the middle crosses it to the other end, and one that
// starts in it starts at its first cell (those before it in the search
// order lie in the same middle); a middle is visited whole or not at all.
// The walk crosses it in one go (Straight, StartStraight).
class TScaledMaskGrid {
 public:
  // FillRow(py, row) sets row[px] non-zero for each set pixel of mask row
  // py (0 <= px < mw; the row starts zeroed).
  template <typename FillRow>
  TScaledMaskGrid(int64_t mw, int64_t mh, int64_t Scale, FillRow&& Fill)
      : mw_(mw),
        mh_(mh),
        s_(Scale),
        unit_(SideBits(Scale)),
        gw_(mw * Scale + 4),
        gh_(mh * Scale + 4),
        pw_(mw + 2),
        set_(static_cast<size_t>((mw + 2) * (mh + 2)), 0),
        rowHasEdge_(static_cast<size_t>(mh), 0) {
    // The set pixels inside a frame of clear ones, so that a neighbour
    // needs no bounds check.
    for (int64_t py = 0; py < mh; ++py) {
      uint8_t* row = set_.data() + (py + 1) * pw_ + 1;
      Fill(py, row);
      for (int64_t px = 0; px < mw; ++px) row[px] = row[px] ? kSet : 0;
    }
    // Each pixel's first visited bit: the bits of its block of kBlock
    // pixels (in the framed order) start at base_, and the pixel's low
    // bits count the clear sides of the pixels before it in the block.
    const int64_t cells = (mw + 2) * (mh + 2);
    base_.resize(static_cast<size_t>(cells / kBlock + 2), 0);
    uint64_t bits = 0;
    for (int64_t q = 0; q < cells; ++q) {
      if (q % kBlock == 0) base_[static_cast<size_t>(q / kBlock)] = bits;
      const uint64_t sides = Units(q);
      set_[static_cast<size_t>(q)] |= static_cast<uint8_t>(
          (bits - base_[static_cast<size_t>(q / kBlock)]) / static_cast<uint64_t>(unit_));
      bits += sides * static_cast<uint64_t>(unit_);
      if (sides && q / pw_ >= 1 && q / pw_ <= mh) rowHasEdge_[static_cast<size_t>(q / pw_ - 1)] = 1;
    }
    base_[static_cast<size_t>(cells / kBlock + 1)] = bits;
    visited_.assign(static_cast<size_t>((bits + 63) / 64), 0);
    const auto fill = [&](std::vector<TAxis>& axis, int64_t cells, int64_t pixels) {
      axis.resize(static_cast<size_t>(cells + 2));
      for (int64_t c = -1; c <= cells; ++c) {
        int64_t p = c < 2 ? -1 : (c - 2) / Scale;
        if (p > pixels) p = pixels;
        axis[static_cast<size_t>(c + 1)] =
            TAxis{static_cast<int32_t>(p), c < 2 ? 0 : static_cast<int32_t>((c - 2) % Scale)};
      }
    };
    // Each cell column's and row's pixel and place in it, from one cell
    // outside the grid to one beyond it: a walk asks for its cells'
    // neighbours many times, and divides no more. Cells of the margin
    // belong to the frame (pixel -1 or mw). Only while the tables take no
    // more than the pixels: a few pixels at a huge scale divide instead.
    tables_ = 8 * (gw_ + gh_ + 4) <= mw * mh + (int64_t{1} << 20);
    if (tables_) {
      fill(col_, gw_, mw);
      fill(row_, gh_, mh);
    }
  }
  int64_t Width() const { return gw_; }
  int64_t Height() const { return gh_; }

  // The most bytes a grid of mw x mh pixels at Scale holds: each pair of
  // neighbouring pixels, and each pixel beside the frame, gives at most one
  // clear side.
  static int64_t Bytes(int64_t mw, int64_t mh, int64_t Scale) {
    const int64_t cells = (mw + 2) * (mh + 2), sides = 2 * mw * mh + mw + mh;
    const int64_t tables = 8 * (mw * Scale + mh * Scale + 12);
    return cells + 8 * (cells / kBlock + 2) + (sides * SideBits(Scale) + 63) / 64 * 8 + mh +
           4 * mw + (tables <= mw * mh + (int64_t{1} << 20) ? tables : 0);
  }

  // A region cell with a neighbour outside the region, not yet visited. A
  // cell's neighbour lies in its own pixel unless the cell is on that side
  // of the pixel's edge.
  bool IsOutline(int64_t cx, int64_t cy) const {
    uint64_t b;
    if (!OutlineBit(cx, cy, b) || ((visited_[b >> 6] >> (b & 63)) & 1)) return false;
    // The walk visits the cell it has just found.
    lastX_ = cx, lastY_ = cy, lastBit_ = b;
    return true;
  }
  void Visit(int64_t cx, int64_t cy) {
    uint64_t b = lastBit_;
    if ((cx == lastX_ && cy == lastY_) || OutlineBit(cx, cy, b))
      visited_[b >> 6] |= uint64_t{1} << (b & 63);
  }
  // The cells of a side's middle ahead of (cx, cy), just stepped onto in
  // direction d (east, north, west, south are 0 to 3): the walk crosses
  // them all. Visiting the cell visited the middle.
  int64_t Straight(int64_t cx, int64_t cy, int d) const {
    int side, pos;
    uint64_t b;
    if (!InMiddle(cx, cy, side, pos, b)) return 0;
    const bool alongRows = side <= 1;
    if (d == (alongRows ? 0 : 3)) return (s_ - 3) - pos;
    if (d == (alongRows ? 2 : 1)) return pos - 2;
    return 0;
  }
  // From a start in a middle the walk goes on along it, east or south.
  int64_t StartStraight(int64_t cx, int64_t cy, int& d) const {
    int side, pos;
    uint64_t b;
    if (!InMiddle(cx, cy, side, pos, b)) return 0;
    d = side <= 1 ? 0 : 3;
    return (s_ - 3) - pos;
  }

  // Whether (sx, sy), a start just found, is the top-left cell of a small
  // rectangle of set pixels with clear pixels all along its sides, whose
  // outline no walk has entered (at a scale of 3 or more); if so, visits
  // that outline whole and gives its size in pixels. The walk from there
  // goes round the rectangle's sides and stops: along a side the next cell
  // lies straight on, at each turn a cell of the next side comes before
  // any cell diagonally beyond the rectangle in the search order, and it
  // ends beside the start. A fine checkerboard is all such outlines.
  bool TakeLoneRectangle(int64_t sx, int64_t sy, int64_t& Across, int64_t& Down) {
    if (s_ < 3) return false;
    int64_t px, py;
    int32_t i, j;
    Locate(sx, col_, mw_, px, i);
    Locate(sy, row_, mh_, py, j);
    if (i != 0 || j != 0 || px < 0 || py < 0 || px >= mw_ || py >= mh_) return false;
    if (!Set_(px, py) || Set_(px - 1, py) || Set_(px, py - 1)) return false;
    // Its top row and left column, then every pixel inside and around it;
    // a larger region is left to the walk.
    constexpr int64_t kMost = 8;
    int64_t a = 1, b = 1;
    while (a < kMost && Set_(px + a, py) && !Set_(px + a, py - 1)) ++a;
    while (b < kMost && Set_(px, py + b) && !Set_(px - 1, py + b)) ++b;
    if (Set_(px + a, py) || Set_(px, py + b)) return false;
    for (int64_t y = py; y < py + b; ++y) {
      if (Set_(px + a, y)) return false;
      for (int64_t x = px + 1; x < px + a; ++x)
        if (!Set_(x, y) || (y == py && Set_(x, y - 1))) return false;
    }
    for (int64_t x = px; x < px + a; ++x)
      if (Set_(x, py + b)) return false;
    // The visited bits of the pixels on its border: none may be set yet (a
    // walk that reaches such an outline goes round it whole, so a start
    // not yet visited finds it untouched; checked all the same).
    const auto each = [&](auto&& f) {
      for (int64_t y = py; y < py + b; ++y)
        for (int64_t x = px; x < px + a; ++x)
          if (y == py || y == py + b - 1 || x == px || x == px + a - 1) {
            const int64_t q = (y + 1) * pw_ + (x + 1);
            const uint64_t first = base_[static_cast<size_t>(q / kBlock)] +
                                   static_cast<uint64_t>(set_[static_cast<size_t>(q)] & ~kSet) *
                                       static_cast<uint64_t>(unit_);
            if (!f(first, static_cast<int64_t>(Units(q)) * unit_)) return false;
          }
      return true;
    };
    const bool fresh = each([&](uint64_t first, int64_t n) {
      const uint64_t w = first >> 6, o = first & 63, bits = (uint64_t{1} << n) - 1;
      uint64_t seen = visited_[w] >> o;
      if (o + static_cast<uint64_t>(n) > 64) seen |= visited_[w + 1] << (64 - o);
      return (seen & bits) == 0;
    });
    if (!fresh) return false;
    each([&](uint64_t first, int64_t n) {
      const uint64_t w = first >> 6, o = first & 63, bits = (uint64_t{1} << n) - 1;
      visited_[w] |= bits << o;
      if (o + static_cast<uint64_t>(n) > 64) visited_[w + 1] |= bits >> (64 - o);
      return true;
    });
    Across = a;
    Down = b;
    return true;
  }

  // The first outline cell not yet visited from (fromX, fromY) on, rows top
  // to bottom, each from column 1; false when none is left.
  bool NextStart(int64_t fromX, int64_t fromY, int64_t& sx, int64_t& sy) {
    for (int64_t cy = std::max<int64_t>(fromY, 2); cy < 2 + mh_ * s_; ++cy) {
      const int64_t py = (cy - 2) / s_, j = (cy - 2) - py * s_;
      if (!rowHasEdge_[static_cast<size_t>(py)]) {
        cy = 2 + (py + 1) * s_ - 1;  // the pixel row's other grid rows alike
        continue;
      }
      const int64_t x0 = cy == fromY ? std::max<int64_t>(fromX, 1) : 1;
      const int64_t firstPx = std::max<int64_t>((x0 - 2) / s_, 0);
      const auto tryCell = [&](int64_t px, int64_t i) {
        const int64_t cx = 2 + px * s_ + i;
        if (cx < x0 || !IsOutline(cx, cy)) return false;
        sx = cx;
        sy = cy;
        return true;
      };
      if (j > 0 && j < s_ - 1) {
        // A grid row inside the pixels' rows holds outline cells only on
        // the left and right sides that are clear: the pixel row's list of
        // those pixels serves its scale - 2 inner grid rows.
        if (sidesRow_ != py) {
          sidesRow_ = py;
          sidePixels_.clear();
          for (int64_t px = 0; px < mw_; ++px)
            if (Set_(px, py) && (!Set_(px - 1, py) || !Set_(px + 1, py)))
              sidePixels_.push_back(static_cast<int32_t>(px));
        }
        for (auto it = std::lower_bound(sidePixels_.begin(), sidePixels_.end(), firstPx);
             it != sidePixels_.end(); ++it) {
          const int64_t px = *it;
          if (!Set_(px - 1, py) && tryCell(px, 0)) return true;
          if (!Set_(px + 1, py) && tryCell(px, s_ - 1)) return true;
        }
        // The other grid rows of the sides' middles hold the same cells,
        // visited alike, as the first one: nothing there either.
        if (s_ > 4 && j == 2) cy = 2 + py * s_ + (s_ - 3);
        continue;
      }
      for (int64_t px = firstPx; px < mw_; ++px) {
        if (!Set_(px, py)) continue;
        if ((j == 0 && !Set_(px, py - 1)) || (j == s_ - 1 && !Set_(px, py + 1))) {
          // Every cell of a clear top or bottom side is an outline cell,
          // and their bits follow each other: the first one not visited.
          const int64_t left = 2 + px * s_, i0 = std::max<int64_t>(x0 - left, 0);
          uint64_t b0;
          if (i0 >= s_ || !OutlineBit(left + i0, cy, b0)) continue;
          const uint64_t first = b0 - static_cast<uint64_t>(Slot(i0));
          int64_t k = -1;
          if (s_ <= 4) {
            k = FirstUnvisited(b0, s_ - i0);
            if (k >= 0) k += i0;
          } else {
            for (int64_t slot = Slot(i0); slot < 5 && k < 0; ++slot) {
              const uint64_t at = first + static_cast<uint64_t>(slot);
              if (!((visited_[at >> 6] >> (at & 63)) & 1))
                k = std::max(i0, slot <= 2 ? slot : s_ - 5 + slot);
            }
          }
          if (k < 0) continue;
          sx = left + k;
          sy = cy;
          lastX_ = sx, lastY_ = sy, lastBit_ = first + static_cast<uint64_t>(Slot(k));
          return true;
        }
        if (!Set_(px - 1, py) && tryCell(px, 0)) return true;
        if (!Set_(px + 1, py) && tryCell(px, s_ - 1)) return true;
      }
    }
    return false;
  }

 private:
  static constexpr uint8_t kSet = 0x80;
  // Pixels per block of bit offsets: its pixels' clear sides before the
  // last one (4 each at most) must fit the 7 low bits of a pixel's byte.
  static constexpr int64_t kBlock = 32;

  // The first of the Count bits from b that is not set, counted from b;
  // -1 when all are.
  int64_t FirstUnvisited(uint64_t b, int64_t Count) const {
    for (int64_t k = 0; k < Count;) {
      const uint64_t at = b + static_cast<uint64_t>(k);
      const int64_t avail = std::min<int64_t>(64 - static_cast<int64_t>(at & 63), Count - k);
      uint64_t free = ~visited_[at >> 6] >> (at & 63);
      if (avail < 64) free &= (uint64_t{1} << avail) - 1;
      if (free) return k + std::countr_zero(free);
      k += avail;
    }
    return -1;
  }
  bool Set_(int64_t px, int64_t py) const {
    return (set_[static_cast<size_t>((py + 1) * pw_ + px + 1)] & kSet) != 0;
  }
  // The clear sides of the set pixel q (top, bottom, left, right as bits 0
  // to 3); at scale 1 a pixel is one cell, whatever sides are clear.
  uint64_t Units(int64_t q) const {
    const uint8_t* p = set_.data() + q;
    if (!(*p & kSet)) return 0;
    const uint64_t n = static_cast<uint64_t>(!(p[-pw_] & kSet)) + !(p[pw_] & kSet) +
                       !(p[-1] & kSet) + !(p[1] & kSet);
    return s_ == 1 ? (n ? 1 : 0) : n;
  }
  // A side's bit of the cell at Pos along it: one a cell up to scale 4,
  // above it the two cells at either end their own and the middle one.
  int64_t Slot(int64_t Pos) const {
    if (s_ <= 4 || Pos <= 1) return Pos;
    return Pos >= s_ - 2 ? Pos - (s_ - 5) : 2;
  }
  // The side (top, bottom, left, right: 0 to 3) of its pixel that cell
  // (cx, cy) lies on, its place along it and its visited bit; false unless
  // the cell is a region cell on a clear side of its pixel. A corner cell
  // on two clear sides belongs to the first of them; at scale 1 a pixel is
  // one cell.
  bool SideOf(int64_t cx, int64_t cy, int& side, int& pos, uint64_t& b) const {
    int64_t px, py;
    int32_t i, j;
    Locate(cx, col_, mw_, px, i);
    Locate(cy, row_, mh_, py, j);
    const int64_t q = (py + 1) * pw_ + (px + 1);
    const uint8_t* p = set_.data() + q;
    if (!(*p & kSet)) return false;
    const int32_t last = static_cast<int32_t>(s_) - 1;
    if (i != 0 && i != last && j != 0 && j != last) return false;
    const unsigned sides = (p[-pw_] & kSet ? 0u : 1u) | (p[pw_] & kSet ? 0u : 2u) |
                           (p[-1] & kSet ? 0u : 4u) | (p[1] & kSet ? 0u : 8u);
    if (j == 0 && (sides & 1)) {
      side = 0, pos = i;
    } else if (j == last && (sides & 2)) {
      side = 1, pos = i;
    } else if (i == 0 && (sides & 4)) {
      side = 2, pos = j;
    } else if (i == last && (sides & 8)) {
      side = 3, pos = j;
    } else {
      return false;
    }
    if (s_ == 1) side = 0, pos = 0;
    // The pixel's clear sides before this one.
    const int before = std::popcount(sides & ((1u << side) - 1));
    b = base_[static_cast<size_t>(q / kBlock)] +
        static_cast<uint64_t>((*p & ~kSet) + before) * static_cast<uint64_t>(unit_) +
        static_cast<uint64_t>(Slot(pos));
    return true;
  }
  bool OutlineBit(int64_t cx, int64_t cy, uint64_t& b) const {
    int side, pos;
    return SideOf(cx, cy, side, pos, b);
  }
  // Whether cell (cx, cy) lies in the middle of a clear side.
  bool InMiddle(int64_t cx, int64_t cy, int& side, int& pos, uint64_t& b) const {
    return s_ > 4 && SideOf(cx, cy, side, pos, b) && pos >= 2 && pos <= s_ - 3;
  }
  // A cell column's or row's pixel (-1 or pixels for the margin) and the
  // cell's place in it.
  struct TAxis {
    int32_t pixel, at;
  };
  void Locate(int64_t c, const std::vector<TAxis>& axis, int64_t pixels, int64_t& p,
              int32_t& i) const {
    if (tables_) {
      const TAxis& a = axis[static_cast<size_t>(c + 1)];
      p = a.pixel;
      i = a.at;
    } else if (c < 2) {
      p = -1;
      i = 0;
    } else {
      p = std::min((c - 2) / s_, pixels);
      i = static_cast<int32_t>((c - 2) % s_);
    }
  }

  int64_t mw_, mh_, s_, unit_, gw_, gh_, pw_;
  // (mw + 2) x (mh + 2): the pixels inside a clear frame, kSet for a set
  // pixel, and in the low bits the clear sides before it in its block.
  std::vector<uint8_t> set_;
  std::vector<uint64_t> base_;
  bool tables_ = false;
  std::vector<TAxis> col_, row_;
  std::vector<uint64_t> visited_;
  std::vector<uint8_t> rowHasEdge_;
  // The last outline cell found and its visited bit.
  mutable int64_t lastX_ = -1, lastY_ = -1;
  mutable uint64_t lastBit_ = 0;
  // The set pixels of pixel row sidesRow_ with a clear left or right side.
  int64_t sidesRow_ = -1;
  std::vector<int32_t> sidePixels_;
};

}  // namespace

bool KQCanTraceMaskContours(int64_t Width, int64_t Height, int32_t Scale) {
  if (Scale < 1 || Scale > kMaxScale || Width < 1 || Height < 1) return false;
  // A set pixel alone keeps visited bits on each of its four sides.
  const int64_t ring = 4 * SideBits(Scale);
  return Width <= kMaxRingBits / ring / Height;
}

int64_t KQTraceMaskBytes(int64_t Width, int64_t Height, int32_t Scale) {
  if (!KQCanTraceMaskContours(Width, Height, Scale)) return -1;
  return TScaledMaskGrid::Bytes(Width, Height, Scale);
}

void KQRequireTraceMaskContours(const std::string& Operation, int64_t Width, int64_t Height,
                                int32_t Scale, int64_t ExtraBytes) {
  const int64_t grid = KQTraceMaskBytes(Width, Height, Scale);
  if (grid < 0 || ExtraBytes < 0) KQRefuseSize(Operation);
  // The grid is held in memory whole.
  KQRequireMemory(Operation, grid + ExtraBytes);
}

namespace {

// What separation holds beside its trace: the thresholded row of a picture
// Width wide (and its colours).
int64_t SeparationRowBytes(int64_t Width) {
  return 4 * (Width + 2);
}

// The box index's cells at its finest level are 1 << kBoxCellShift pixels
// a side: a page of tiny objects has few boxes to a cell.
constexpr int32_t kBoxCellShift = 4;

// The box index's empty cells for a working mask of w x h (every level).
int64_t BoxIndexCellBytes(int64_t w, int64_t h) {
  int64_t cells = 0;
  for (int32_t side = kBoxCellShift;; ++side) {
    cells += ((w >> side) + 1) * ((h >> side) + 1);
    if ((w >> side) == 0 && (h >> side) == 0) break;
  }
  return cells * static_cast<int64_t>(sizeof(std::vector<uint32_t>));
}

// Held beside the trace from the start: the row, and the box index's cells
// once the first box comes.
int64_t SeparationHeldBytes(int64_t Width, int64_t Height) {
  return SeparationRowBytes(Width) + BoxIndexCellBytes(Width + 2, Height + 2);
}

}  // namespace

void KQRequireSeparateObjects(int64_t Width, int64_t Height, int32_t Quality) {
  if (Quality < 1 || Width < 1 || Height < 1) return;
  KQRequireTraceMaskContours("SeparateObjects", Width + 2, Height + 2, Quality,
                             SeparationHeldBytes(Width, Height));
}

TKQChainCode::TKQChainCode(int32_t aSCALE) : fScale(aSCALE), fCode(512, 0) {}

void TKQChainCode::add(char c) {
  if (fALength >= length() - 1) fCode.resize(fCode.size() * 2, 0);
  fCode[static_cast<size_t>(fALength)] = c;
  ++fALength;
  fCode[static_cast<size_t>(fALength)] = 0;
}

std::unique_ptr<TKQChainCode> TKQChainCode::postProcess() const {
  auto out = std::make_unique<TKQChainCode>(fScale);
  const int32_t s = fScale, n = fALength;
  const char* c = fCode.data();
  const auto allEqual = [&](int32_t from, int32_t count) {
    for (int32_t k = 1; k < count; ++k)
      if (c[from + k] != c[from]) return false;
    return true;
  };
  bool lastWasRun = false;
  int32_t p = 0;
  while (p < n) {
    const int32_t left = n - p;
    if (s >= 1 && left >= s && allEqual(p, s)) {
      out->add(c[p]);
      p += s;
      lastWasRun = true;
      continue;
    }
    bool corner = false;
    if (s >= 2 && left >= s - 1) {
      // A lone last character at scale 2 stays only after a whole run.
      corner = (left >= s || s > 2) ? allEqual(p, s - 1) : !lastWasRun;
    }
    if (corner) {
      p += s - 1;
      lastWasRun = false;
      continue;
    }
    out->add(c[p]);
    ++p;
    lastWasRun = false;
  }
  return out;
}

namespace {

// Every contour of an mw x mh mask whose rows FillRow gives (as the grid
// takes them), in row order of its start cell: Each.Begin(), then
// Each.Vertex(p) for its polygon's vertices, then Each.End(); the mask's
// pixel (0, 0) is (X1, Y1). Every trace passes here: a grid past the limits
// or the memory (with ExtraBytes its caller holds) is refused for
// Operation before it is made.
template <typename FillRow, typename Polygons>
void TraceRows(const std::string& Operation, int64_t ExtraBytes, int64_t mw, int64_t mh,
               int32_t Scale, int32_t X1, int32_t Y1, FillRow&& Fill, Polygons& Each) {
  KQRequireTraceMaskContours(Operation, mw, mh, Scale, ExtraBytes);
  // 1. The set pixels; 2..6. one contour per start cell, in row order.
  TScaledMaskGrid g(mw, mh, Scale, Fill);
  const auto vertex = [&](TPoint p) { Each.Vertex(p); };
  int64_t fromX = 1, fromY = 0, sx = 0, sy = 0;
  // The cells before a start in its row held no outline cell left to
  // visit, and visiting makes none: the next search goes on after it.
  while (g.NextStart(fromX, fromY, sx, sy)) {
    int64_t across = 0, down = 0;
    const bool lone = g.TakeLoneRectangle(sx, sy, across, down);
    if (!lone) g.Visit(sx, sy);
    Each.Begin();
    TReducedPolygon polygon(Scale, static_cast<int32_t>((sx - 2) / Scale + X1),
                            static_cast<int32_t>((sy - 2) / Scale + Y1), vertex);
    if (lone) {
      // East, south, west and north along its sides, the last step
      // closing the outline.
      polygon(0, across * Scale - 1);
      polygon(6, down * Scale - 1);
      polygon(4, across * Scale - 1);
      polygon(2, down * Scale - 1);
    } else {
      KQWalkOutlineSteps(g, sx, sy, polygon);
    }
    polygon.End();
    Each.End();
    fromX = sx + 1;
    fromY = sy;
  }
}

// The same for the part X1..X2, Y1..Y2 of Mask (those outside the mask
// are not set); nothing for no mask, an empty part or a Scale below 1.
template <typename Polygons>
void TraceEachContour(TKQMask* Mask, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t Scale,
                      const std::string& Operation, Polygons& Each) {
  const int64_t mw = int64_t{X2} - X1 + 1, mh = int64_t{Y2} - Y1 + 1;
  if (!Mask || mw < 1 || mh < 1 || Scale < 1) return;
  const int32_t bpp = Mask->BitsPerPixel();
  TraceRows(
      Operation, 0, mw, mh, Scale, X1, Y1,
      [&](int64_t py, uint8_t* set) {
        const int64_t y = py + Y1;
        if (y < 0 || y >= Mask->Height()) return;
        const uint8_t* row = Mask->GetScanline(static_cast<int32_t>(y));
        if (!row) return;
        for (int32_t x = std::max(X1, 0); x <= X2 && x < Mask->Width(); ++x) {
          bool on;
          if (bpp == 1)
            on = (row[x >> 3] & (0x80 >> (x & 7))) != 0;
          else if (bpp == 8)
            on = row[x] != 0;
          else
            on = Mask->GetPixel(x, static_cast<int32_t>(y)) != 0;
          set[int64_t{x} - X1] = on;
        }
      },
      Each);
}

}  // namespace

std::vector<TPoint> KQTraceMaskContours(TKQMask* Mask, int32_t X1, int32_t Y1, int32_t X2,
                                        int32_t Y2, int32_t Scale, const std::string& Operation) {
  struct {
    std::vector<TPoint> out;
    void Begin() { out.push_back(kKQContourSeparator); }
    void Vertex(TPoint p) { out.push_back(p); }
    void End() {}
  } list;
  TraceEachContour(Mask, X1, Y1, X2, Y2, Scale, Operation, list);
  list.out.push_back(kKQContourSeparator);
  return std::move(list.out);
}

namespace {

bool Overlap(const TRect& a, const TRect& b) {
  return a.Left <= b.Right && b.Left <= a.Right && a.Top <= b.Bottom && b.Top <= a.Bottom;
}

// Inner lies wholly inside Outer (borders included).
bool Inside(const TRect& Inner, const TRect& Outer) {
  return Inner.Left >= Outer.Left && Inner.Right <= Outer.Right && Inner.Top >= Outer.Top &&
         Inner.Bottom <= Outer.Bottom;
}

void Unite(TRect& a, const TRect& b) {
  a.Left = std::min(a.Left, b.Left);
  a.Top = std::min(a.Top, b.Top);
  a.Right = std::max(a.Right, b.Right);
  a.Bottom = std::max(a.Bottom, b.Bottom);
}

// Storage for the list of boxes: from 2 MiB on straight from the system in
// huge pages, so that a page of millions of tiny objects does not pay a
// page fault for every 4 KiB its list grows by.
template <typename T>
struct TMappedAllocator {
  using value_type = T;
  static constexpr size_t kMapped = size_t{2} << 20;
  TMappedAllocator() = default;
  template <typename U>
  TMappedAllocator(const TMappedAllocator<U>&) {}  // NOLINT: as std::allocator
  T* allocate(size_t n) {
    if (n * sizeof(T) < kMapped) return std::allocator<T>().allocate(n);
    if (void* p = KQMapMemory(n * sizeof(T))) return static_cast<T*>(p);
    throw std::bad_alloc();
  }
  void deallocate(T* p, size_t n) {
    if (n * sizeof(T) < kMapped)
      std::allocator<T>().deallocate(p, n);
    else
      KQUnmapMemory(p, n * sizeof(T));
  }
  friend bool operator==(const TMappedAllocator&, const TMappedAllocator&) { return true; }
};
using TBoxVector = std::vector<TRect, TMappedAllocator<TRect>>;

// The listed boxes by place, so that finding the boxes that meet one costs
// about the boxes near it, not the whole list: each box is filed at the
// level whose cells (16 pixels a side, doubling per level) it spans at most
// two of each way, in the cells it touches there. Boxes only grow, and so
// their level only rises: a grown box is filed again in the cells it did
// not touch before, and its entries at lower levels are passed over. Per
// box it keeps a byte and its cells' entries, so that a page of millions of
// small outlines keeps its list within the picture's own size.
class TBoxIndex {
 public:
  TBoxIndex(const TBoxVector& boxes, int32_t w, int32_t h) : boxes_(boxes) {
    for (int32_t side = kBoxCellShift;; ++side) {
      TLevel l;
      l.shift = side;
      l.cols = (w >> side) + 1;
      l.rows = (h >> side) + 1;
      l.cells.resize(static_cast<size_t>(l.cols) * static_cast<size_t>(l.rows));
      levels_.push_back(std::move(l));
      if ((w >> side) == 0 && (h >> side) == 0) break;
    }
  }

  // Files box i as it now is; Was is the box as it was last filed (none for
  // a new box), whose cells at the same level hold it already.
  void File(size_t i, const TRect* Was) {
    if (levelOf_.size() <= i) levelOf_.resize(i + 1, 0);
    const TRect& b = boxes_[i];
    int32_t lv = 0;
    while (lv + 1 < static_cast<int32_t>(levels_.size()) &&
           (Cell(b.Right, lv) - Cell(b.Left, lv) > 1 || Cell(b.Bottom, lv) - Cell(b.Top, lv) > 1))
      ++lv;
    const TRect was = Was && levelOf_[i] == lv ? CellRange(*Was, lv) : TRect{1, 1, 0, 0};
    levelOf_[i] = static_cast<uint8_t>(lv);
    const TRect now = CellRange(b, lv);
    TLevel& l = levels_[static_cast<size_t>(lv)];
    for (int32_t cy = now.Top; cy <= now.Bottom; ++cy)
      for (int32_t cx = now.Left; cx <= now.Right; ++cx)
        if (!(cx >= was.Left && cx <= was.Right && cy >= was.Top && cy <= was.Bottom)) {
          l.cells[static_cast<size_t>(cy) * l.cols + static_cast<size_t>(cx)].push_back(
              static_cast<uint32_t>(i));
          ++entries_;
        }
  }

  // Calls f(i) for every filed box that may meet Area (it touches a cell
  // Area touches), skipping the cells that lie wholly inside Skip; a box
  // may come more than once.
  template <typename F>
  void Near(const TRect& Area, const TRect& Skip, F&& f) const {
    for (size_t lv = 0; lv < levels_.size(); ++lv) {
      const TLevel& l = levels_[lv];
      const TRect r = CellRange(Area, static_cast<int32_t>(lv));
      // The cells lying wholly inside Skip: columns inLo .. inHi of the
      // rows that lie inside it.
      const int32_t side = 1 << l.shift;
      const int32_t inLo = (Skip.Left + side - 1) >> l.shift,
                    inHi = ((Skip.Right + 1) >> l.shift) - 1;
      for (int32_t cy = r.Top; cy <= r.Bottom; ++cy) {
        const int32_t top = cy << l.shift;
        const bool rowInside = top >= Skip.Top && top + side - 1 <= Skip.Bottom;
        for (int32_t cx = r.Left; cx <= r.Right; ++cx) {
          if (rowInside && cx >= inLo && cx <= inHi) {
            cx = inHi;
            continue;
          }
          for (uint32_t i : l.cells[static_cast<size_t>(cy) * l.cols + static_cast<size_t>(cx)])
            if (levelOf_[i] == lv) f(static_cast<size_t>(i));
        }
      }
    }
  }

  // Bytes the index holds beside the boxes, about (its empty cells as
  // BoxIndexCellBytes).
  int64_t Bytes() const {
    int64_t cells = 0;
    for (const TLevel& l : levels_) cells += static_cast<int64_t>(l.cells.size());
    // An entry is 4 bytes in a list that may have room for as many again.
    return cells * static_cast<int64_t>(sizeof(std::vector<uint32_t>)) +
           static_cast<int64_t>(levelOf_.capacity()) + 8 * entries_;
  }

 private:
  struct TLevel {
    int32_t shift = 0, cols = 0, rows = 0;
    std::vector<std::vector<uint32_t>> cells;
  };
  int32_t Cell(int32_t v, int32_t lv) const { return v >> levels_[static_cast<size_t>(lv)].shift; }
  TRect CellRange(const TRect& b, int32_t lv) const {
    const TLevel& l = levels_[static_cast<size_t>(lv)];
    return TRect{std::clamp(b.Left >> l.shift, 0, l.cols - 1),
                 std::clamp(b.Top >> l.shift, 0, l.rows - 1),
                 std::clamp(b.Right >> l.shift, 0, l.cols - 1),
                 std::clamp(b.Bottom >> l.shift, 0, l.rows - 1)};
  }
  const TBoxVector& boxes_;
  std::vector<TLevel> levels_;
  std::vector<uint8_t> levelOf_;
  int64_t entries_ = 0;  // entries in the cells
};

// Steps 4 and 5 over the boxes of the contours, in their order, as they are
// traced. A new box joins the first listed box that matches it (overlaps
// it, or, without MergeCommonAreas, lies inside it); then each listed box
// in order takes in every later box that overlaps it as it grows (or that
// lies inside it), those leaving the list. Taking in boxes until none
// overlaps gives the same box in any order, so the later boxes can be
// found by place. Before the list or its index grows, the memory they will
// take is weighed with what the caller holds: a page of more outlines than
// the process can list is refused for Operation instead of running out of
// memory (nothing has changed by then).
class TBoxList {
 public:
  TBoxList(bool MergeCommonAreas, int32_t w, int32_t h, std::string Operation, int64_t HeldBytes)
      : merge_(MergeCommonAreas),
        index_(boxes_, w, h),
        operation_(std::move(Operation)),
        held_(HeldBytes) {}

  void Add(const TRect& box) {
    size_t first = SIZE_MAX;
    index_.Near(box, kNone, [&](size_t i) {
      if (i < first && (merge_ ? Overlap(boxes_[i], box) : Inside(boxes_[i], box))) first = i;
    });
    if (first != SIZE_MAX) {
      const TRect was = boxes_[first];
      Unite(boxes_[first], box);
      index_.File(first, &was);
      return;
    }
    if (boxes_.size() == boxes_.capacity()) {
      // The list doubles, and the index takes about as much again.
      const int64_t more = 2 * static_cast<int64_t>(std::max<size_t>(boxes_.size(), 64));
      KQRequireMemory(operation_, held_ + index_.Bytes() +
                                      more * static_cast<int64_t>(sizeof(TRect) + 1 + 2 * 4));
      boxes_.reserve(static_cast<size_t>(more));
    }
    boxes_.push_back(box);
    index_.File(boxes_.size() - 1, nullptr);
  }

  // Step 5; the boxes left that Keep(box) takes, in their order.
  template <typename KeepFn>
  std::vector<TRect> Consolidate(KeepFn&& Keep) && {
    std::vector<uint8_t> gone(boxes_.size(), 0);
    if (!merge_) {
      // Taking in a box that lies inside changes nothing: a box leaves when an
      // earlier one holds it (the earliest such box stays itself).
      for (size_t j = 0; j < boxes_.size(); ++j) {
        const TRect corner{boxes_[j].Left, boxes_[j].Top, boxes_[j].Left, boxes_[j].Top};
        index_.Near(corner, kNone, [&](size_t i) {
          if (i < j && Inside(boxes_[j], boxes_[i])) gone[j] = 1;
        });
      }
    } else {
      std::vector<size_t> taken;
      for (size_t a = 0; a < boxes_.size(); ++a) {
        if (gone[a]) continue;
        TRect skip = kNone;  // the part searched already: every box meeting it is taken in
        for (;;) {
          taken.clear();
          index_.Near(boxes_[a], skip, [&](size_t i) {
            if (i > a && !gone[i] && Overlap(boxes_[a], boxes_[i])) {
              gone[i] = 1;
              taken.push_back(i);
            }
          });
          if (taken.empty()) break;
          skip = boxes_[a];
          // Box a is not filed again: only later boxes look for earlier ones.
          for (size_t i : taken) Unite(boxes_[a], boxes_[i]);
        }
      }
    }
    // Only the boxes kept are copied out: a page of tiny objects keeps few.
    size_t kept = 0;
    for (size_t i = 0; i < boxes_.size(); ++i)
      if (!gone[i] && Keep(boxes_[i])) boxes_[kept++] = boxes_[i];
    // The copy stands beside the list and its index until they go: a page
    // whose boxes are mostly kept needs about twice the list at this point.
    KQRequireMemory(operation_,
                    held_ + index_.Bytes() +
                        static_cast<int64_t>(boxes_.capacity() + kept) *
                            static_cast<int64_t>(sizeof(TRect)) +
                        static_cast<int64_t>(gone.size()));
    return std::vector<TRect>(boxes_.begin(), boxes_.begin() + static_cast<ptrdiff_t>(kept));
  }

 private:
  static constexpr TRect kNone{1, 1, 0, 0};
  const bool merge_;
  TBoxVector boxes_;
  TBoxIndex index_;
  const std::string operation_;
  const int64_t held_;
};

// Step 1 a row at a time: Row(y, dst) sets dst[x] non-zero where image
// pixel (x, y) is set. Dark-on-light: set (background) where the grey
// level reaches the limit.
class TThreshold {
 public:
  TThreshold(TKQBitmap* b, bool MergeRange, TRGB lo, TRGB hi)
      : b_(b), pf_(b->PixelFormat()), range_(MergeRange), lo_(lo), hi_(hi) {
    if (pf_ == kq24RGB && !MergeRange) {
      int32_t r = 0, g = 0, bl = 0;
      KQMeanRGB(b, r, g, bl);
      limit_ = KQRGBToGray(
          TRGB{static_cast<uint8_t>(bl), static_cast<uint8_t>(g), static_cast<uint8_t>(r)});
    }
    rgb_.resize(static_cast<size_t>(std::max(b->Width(), 0)));
  }
  void Row(int32_t y, uint8_t* dst) {
    const int32_t w = b_->Width();
    if (pf_ == kq1g) {
      const auto* row = static_cast<const uint8_t*>(b_->GetScanline(y));
      for (int32_t x = 0; x < w; ++x) dst[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 1 : 0;
    } else if (pf_ == kq24RGB) {
      const auto* row = static_cast<const TRGB*>(b_->GetScanline(y));
      for (int32_t x = 0; x < w; ++x) {
        const TRGB& p = row[x];
        if (range_)
          dst[x] = (p.r >= lo_.r && p.r <= hi_.r && p.g >= lo_.g && p.g <= hi_.g &&
                    p.b >= lo_.b && p.b <= hi_.b)
                       ? 0
                       : 1;
        else
          dst[x] = KQRGBToGray(p) >= limit_ ? 1 : 0;
      }
    } else if (!b_->IsVirtual() && KQReadRowRGB(b_, y, rgb_.data())) {
      // A row at a time: CMYK goes through the colour engine once a row.
      for (int32_t x = 0; x < w; ++x) dst[x] = KQRGBToGray(rgb_[size_t(x)]) >= limit_ ? 1 : 0;
    } else {
      for (int32_t x = 0; x < w; ++x) dst[x] = KQRGBToGray(b_->Pixels(x, y)) >= limit_ ? 1 : 0;
    }
  }

 private:
  TKQBitmap* b_;
  TKQPixelFormat pf_;
  bool range_;
  TRGB lo_, hi_;
  int32_t limit_ = 200;
  std::vector<TRGB> rgb_;
};

}  // namespace

std::vector<TRect> KQSeparateObjects(TKQBitmap* Bitmap, bool MergeCommonAreas, int32_t Quality,
                                     TRGB BackgroundColorBegin, TRGB BackgroundColorEnd,
                                     bool UseRange) {
  std::vector<TRect> boxes;
  if (!Bitmap || Quality < 1 || Bitmap->Width() < 1 || Bitmap->Height() < 1) return boxes;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();

  // 1..3. The working mask (the image inside a one-pixel set frame) goes
  // straight into the tracer, a row at a time, and each polygon of more
  // than 3 vertices gives its box as it is traced: the page's polygons
  // together would take far more than the picture. The threshold (its
  // mean read over the picture) is made once the trace has been weighed.
  std::optional<TThreshold> threshold;
  const int64_t rowBytes = SeparationRowBytes(w);
  const int64_t held = KQTraceMaskBytes(int64_t{w} + 2, int64_t{h} + 2, Quality) + rowBytes;
  // Made once the trace has been weighed, as the threshold.
  std::optional<TBoxList> list;
  struct {
    TRect frame;
    std::optional<TBoxList>& list;
    std::function<void()> make;
    TRect box{};
    size_t vertices = 0;
    void Begin() { vertices = 0; }
    void Vertex(TPoint p) {
      if (vertices++ == 0)
        box = TRect{p.X, p.Y, p.X, p.Y};
      else
        Unite(box, TRect{p.X, p.Y, p.X, p.Y});
    }
    void End() {
      if (vertices <= 3) return;
      // Reduced at a coarse quality, an outline's steps can walk past the
      // working mask's edge: its box ends there, so that every box lies
      // inside the picture.
      box = TRect{std::clamp(box.Left, frame.Left, frame.Right),
                  std::clamp(box.Top, frame.Top, frame.Bottom),
                  std::clamp(box.Right, frame.Left, frame.Right),
                  std::clamp(box.Bottom, frame.Top, frame.Bottom)};
      if (box == frame) return;
      if (!list) make();
      list->Add(box);
    }
  } polygons{TRect{0, 0, w + 1, h + 1}, list, [&] {
               list.emplace(MergeCommonAreas, w + 2, h + 2, "SeparateObjects", held);
             }};
  TraceRows(
      "SeparateObjects", SeparationHeldBytes(w, h), int64_t{w} + 2, int64_t{h} + 2, Quality, 0, 0,
      [&](int64_t py, uint8_t* set) {
        if (py == 0 || py == int64_t{h} + 1) {
          std::memset(set, 1, static_cast<size_t>(w) + 2);
          return;
        }
        set[0] = set[int64_t{w} + 1] = 1;
        if (!threshold)
          threshold.emplace(Bitmap, UseRange && Bitmap->PixelFormat() == kq24RGB,
                            BackgroundColorBegin, BackgroundColorEnd);
        threshold->Row(static_cast<int32_t>(py - 1), set + 1);
      },
      polygons);
  // 5. Consolidated (4. each box was added as its contour was traced).
  // 6. Boxes too thin to be an object left out; back from the frame's
  // coordinates.
  if (list)
    boxes = std::move(*list).Consolidate(
        [](const TRect& r) { return r.Left < r.Right - 1 && r.Top < r.Bottom - 1; });
  for (TRect& r : boxes) {
    r.Right -= 2;
    r.Bottom -= 2;
  }
  return boxes;
}
