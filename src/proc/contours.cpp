// Contour tracing: the mask drawn on a grid Scale times finer with a margin
// of two cells, the region cells that touch the outside marked, each chain
// of them walked like the magic wand's outline, and the chain reduced back
// to whole pixels.

#include "proc/contours.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "convert/pixel_convert.h"
#include "core/bitmap.h"
#include "core/color_helpers.h"
#include "core/mask.h"
#include "core/resource_limits.h"
#include "proc/histogram.h"
#include "proc/outline_trace.h"

namespace {

// The trace keeps a bit per edge cell of each pixel (Scale x 4 - 4 of
// them): parts that would need more than 1 GiB are refused.
constexpr int64_t kMaxRingBits = int64_t{1} << 33;

// Steps 5 and 6 of a contour: its code reduced to whole pixels, and the
// polygon's vertices walked from the mask pixel of the start cell, into
// out (emptied first).
void ContourPolygon(std::vector<TPoint>& out, const std::vector<uint8_t>& codes, int64_t sx,
                    int64_t sy, int32_t Scale, int32_t X1, int32_t Y1) {
  TKQChainCode chain(Scale);
  for (uint8_t c : codes) chain.add(static_cast<char>('0' + c));
  const std::unique_ptr<TKQChainCode> reduced = chain.postProcess();
  out.clear();
  int32_t px = static_cast<int32_t>((sx - 2) / Scale + X1);
  int32_t py = static_cast<int32_t>((sy - 2) / Scale + Y1);
  const char* code = reduced->code();
  const int32_t n = reduced->alength();
  for (int32_t j = 0; j < n; ++j) {
    if (j == 0 || j == n - 1 || code[j] != code[j - 1]) out.push_back(TPoint{px, py});
    const int d = code[j] - '0';
    px += kKQChainDX[d];
    py += kKQChainDY[d];
  }
}

// The grid KQTraceMaskContours draws (Scale x Scale cells per mask pixel
// and a margin of two cells) without its bytes, for scales whose grid
// would dwarf the picture: a cell's state follows from the mask, and only
// which outline cells the walks have visited is kept, as bits on the ring
// of edge cells of each pixel (an outline cell lies on its pixel's edge,
// since its neighbours inside the pixel are region cells). Memory grows
// with the pixels times the scale, not its square.
class TScaledMaskGrid {
 public:
  TScaledMaskGrid(std::vector<uint8_t> Set, int64_t mw, int64_t mh, int64_t Scale)
      : mw_(mw),
        mh_(mh),
        s_(Scale),
        ring_(Scale == 1 ? 1 : 4 * Scale - 4),
        gw_(mw * Scale + 4),
        gh_(mh * Scale + 4),
        pw_(mw + 2),
        set_(static_cast<size_t>((mw + 2) * (mh + 2)), 0),
        rowHasEdge_(static_cast<size_t>(mh), 0) {
    // The set pixels inside a frame of clear ones, so that a neighbour
    // needs no bounds check.
    for (int64_t py = 0; py < mh; ++py)
      std::memcpy(set_.data() + (py + 1) * pw_ + 1, Set.data() + py * mw, static_cast<size_t>(mw));
    Set = std::vector<uint8_t>();
    visited_.assign(static_cast<size_t>((mw * mh * ring_ + 63) / 64), 0);
    const auto fill = [&](std::vector<int32_t>& pix, std::vector<int32_t>& at, int64_t cells,
                          int64_t pixels) {
      pix.resize(static_cast<size_t>(cells + 2));
      at.resize(static_cast<size_t>(cells + 2));
      for (int64_t c = -1; c <= cells; ++c) {
        int64_t p = c < 2 ? -1 : (c - 2) / Scale;
        if (p > pixels) p = pixels;
        pix[static_cast<size_t>(c + 1)] = static_cast<int32_t>(p);
        at[static_cast<size_t>(c + 1)] = c < 2 ? 0 : static_cast<int32_t>((c - 2) % Scale);
      }
    };
    // Each cell column's and row's pixel and place in it, from one cell
    // outside the grid to one beyond it: a walk asks for its cells'
    // neighbours many times, and divides no more. Cells of the margin
    // belong to the frame (pixel -1 or mw). Only while the tables take no
    // more than the pixels: a few pixels at a huge scale divide instead.
    tables_ = 8 * (gw_ + gh_ + 4) <= mw * mh + (int64_t{1} << 20);
    if (tables_) {
      fill(colPx_, colAt_, gw_, mw);
      fill(rowPx_, rowAt_, gh_, mh);
    }
    for (int64_t py = 0; py < mh; ++py)
      for (int64_t px = 0; px < mw && !rowHasEdge_[static_cast<size_t>(py)]; ++px)
        if (Set_(px, py) &&
            (!Set_(px - 1, py) || !Set_(px + 1, py) || !Set_(px, py - 1) || !Set_(px, py + 1)))
          rowHasEdge_[static_cast<size_t>(py)] = 1;
  }
  int64_t Width() const { return gw_; }
  int64_t Height() const { return gh_; }

  // A region cell with a neighbour outside the region, not yet visited. A
  // cell's neighbour lies in its own pixel unless the cell is on that side
  // of the pixel's edge.
  bool IsOutline(int64_t cx, int64_t cy) const {
    int64_t px, py;
    int32_t i, j;
    Locate(cx, colPx_, colAt_, mw_, px, i);
    Locate(cy, rowPx_, rowAt_, mh_, py, j);
    const uint8_t* p = set_.data() + (py + 1) * pw_ + (px + 1);
    if (!*p) return false;
    const int32_t last = static_cast<int32_t>(s_) - 1;
    const bool edge = (i == 0 && !p[-1]) || (i == last && !p[1]) || (j == 0 && !p[-pw_]) ||
                      (j == last && !p[pw_]);
    if (!edge) return false;
    const uint64_t b = Bit(px, py, i, j);
    return !((visited_[b >> 6] >> (b & 63)) & 1);
  }
  void Visit(int64_t cx, int64_t cy) {
    int64_t px, py;
    int32_t i, j;
    Locate(cx, colPx_, colAt_, mw_, px, i);
    Locate(cy, rowPx_, rowAt_, mh_, py, j);
    const uint64_t b = Bit(px, py, i, j);
    visited_[b >> 6] |= uint64_t{1} << (b & 63);
  }

  // The first outline cell not yet visited from (fromX, fromY) on, rows top
  // to bottom, each from column 1; false when none is left.
  bool NextStart(int64_t fromX, int64_t fromY, int64_t& sx, int64_t& sy) const {
    for (int64_t cy = std::max<int64_t>(fromY, 2); cy < 2 + mh_ * s_; ++cy) {
      const int64_t py = (cy - 2) / s_, j = (cy - 2) - py * s_;
      if (!rowHasEdge_[static_cast<size_t>(py)]) {
        cy = 2 + (py + 1) * s_ - 1;  // the pixel row's other grid rows alike
        continue;
      }
      const int64_t x0 = cy == fromY ? std::max<int64_t>(fromX, 1) : 1;
      for (int64_t px = std::max<int64_t>((x0 - 2) / s_, 0); px < mw_; ++px) {
        if (!Set_(px, py)) continue;
        const int64_t left = 2 + px * s_;
        const auto tryCell = [&](int64_t i) {
          const int64_t cx = left + i;
          if (cx < x0 || !IsOutline(cx, cy)) return false;
          sx = cx;
          sy = cy;
          return true;
        };
        if ((j == 0 && !Set_(px, py - 1)) || (j == s_ - 1 && !Set_(px, py + 1))) {
          for (int64_t i = 0; i < s_; ++i)
            if (tryCell(i)) return true;
          continue;
        }
        if (!Set_(px - 1, py) && tryCell(0)) return true;
        if (!Set_(px + 1, py) && tryCell(s_ - 1)) return true;
      }
    }
    return false;
  }

 private:
  bool Set_(int64_t px, int64_t py) const {
    return set_[static_cast<size_t>((py + 1) * pw_ + px + 1)] != 0;
  }
  // The pixel of cell c along one axis (-1 or pixels for the margin) and
  // the cell's place in it.
  void Locate(int64_t c, const std::vector<int32_t>& pix, const std::vector<int32_t>& at,
              int64_t pixels, int64_t& p, int32_t& i) const {
    if (tables_) {
      p = pix[static_cast<size_t>(c + 1)];
      i = at[static_cast<size_t>(c + 1)];
    } else if (c < 2) {
      p = -1;
      i = 0;
    } else {
      p = std::min((c - 2) / s_, pixels);
      i = static_cast<int32_t>((c - 2) % s_);
    }
  }
  // The visited bit of the edge cell (i, j) of pixel (px, py).
  uint64_t Bit(int64_t px, int64_t py, int32_t i, int32_t j) const {
    const int32_t s = static_cast<int32_t>(s_);
    int32_t k;
    if (j == 0)
      k = i;
    else if (j == s - 1)
      k = s + i;
    else if (i == 0)
      k = 2 * s + (j - 1);
    else
      k = 2 * s + (s - 2) + (j - 1);
    return static_cast<uint64_t>((py * mw_ + px) * ring_ + k);
  }

  int64_t mw_, mh_, s_, ring_, gw_, gh_, pw_;
  std::vector<uint8_t> set_;  // (mw + 2) x (mh + 2), the pixels inside a clear frame
  bool tables_ = false;
  std::vector<int32_t> colPx_, colAt_, rowPx_, rowAt_;
  std::vector<uint64_t> visited_;
  std::vector<uint8_t> rowHasEdge_;
};

}  // namespace

bool KQCanTraceMaskContours(int64_t Width, int64_t Height, int32_t Scale) {
  if (Scale < 1 || Width < 1 || Height < 1) return false;
  const int64_t ring = Scale == 1 ? 1 : 4 * int64_t{Scale} - 4;
  return Width <= kMaxRingBits / ring / Height;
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

// Every contour of the part in row order of its start cell, handed to
// Each as its polygon; false when the part cannot be traced.
template <typename F>
bool TraceEachContour(TKQMask* Mask, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t Scale,
                      F&& Each) {
  const int64_t mw = int64_t{X2} - X1 + 1, mh = int64_t{Y2} - Y1 + 1;
  if (!Mask || mw < 1 || mh < 1 || !KQCanTraceMaskContours(mw, mh, Scale)) return false;
  // 1. The set pixels of the part (those outside the mask are not set).
  std::vector<uint8_t> set(static_cast<size_t>(mw * mh), 0);
  const int32_t bpp = Mask->BitsPerPixel();
  for (int32_t y = std::max(Y1, 0); y <= Y2 && y < Mask->Height(); ++y) {
    const uint8_t* row = Mask->GetScanline(y);
    if (!row) continue;
    for (int32_t x = std::max(X1, 0); x <= X2 && x < Mask->Width(); ++x) {
      bool on;
      if (bpp == 1)
        on = (row[x >> 3] & (0x80 >> (x & 7))) != 0;
      else if (bpp == 8)
        on = row[x] != 0;
      else
        on = Mask->GetPixel(x, y) != 0;
      set[static_cast<size_t>((int64_t{y} - Y1) * mw + (int64_t{x} - X1))] = on;
    }
  }
  // 2..6. One contour per start cell, in row order.
  TScaledMaskGrid g(std::move(set), mw, mh, Scale);
  std::vector<TPoint> polygon;
  int64_t fromX = 1, fromY = 0, sx = 0, sy = 0;
  // The cells before a start in its row held no outline cell left to
  // visit, and visiting makes none: the next search goes on after it.
  while (g.NextStart(fromX, fromY, sx, sy)) {
    g.Visit(sx, sy);
    ContourPolygon(polygon, KQWalkOutlineOf(g, sx, sy), sx, sy, Scale, X1, Y1);
    Each(polygon);
    fromX = sx + 1;
    fromY = sy;
  }
  return true;
}

}  // namespace

std::vector<TPoint> KQTraceMaskContours(TKQMask* Mask, int32_t X1, int32_t Y1, int32_t X2,
                                        int32_t Y2, int32_t Scale) {
  std::vector<TPoint> out;
  TraceEachContour(Mask, X1, Y1, X2, Y2, Scale, [&](const std::vector<TPoint>& polygon) {
    out.push_back(kKQContourSeparator);
    out.insert(out.end(), polygon.begin(), polygon.end());
  });
  out.push_back(kKQContourSeparator);
  return out;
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

// The listed boxes by place, so that finding the boxes that meet one costs
// about the boxes near it, not the whole list: each box is filed at the
// level whose cells (32 pixels a side, doubling per level) it spans at most
// two of each way, in the cells it touches there. Boxes only grow; a grown
// box is filed again and its old entries, no longer matching its level or
// cells, are passed over.
class TBoxIndex {
 public:
  TBoxIndex(const std::vector<TRect>& boxes, int32_t w, int32_t h) : boxes_(boxes) {
    for (int32_t side = kFirstShift;; ++side) {
      TLevel l;
      l.shift = side;
      l.cols = (w >> side) + 1;
      l.rows = (h >> side) + 1;
      l.cells.resize(static_cast<size_t>(l.cols) * static_cast<size_t>(l.rows));
      levels_.push_back(std::move(l));
      if ((w >> side) == 0 && (h >> side) == 0) break;
    }
  }

  // Files box i as it now is (its previous filing, if any, was smaller).
  void File(size_t i) {
    if (levelOf_.size() <= i) levelOf_.resize(i + 1, -1);
    const TRect& b = boxes_[i];
    int32_t lv = 0;
    while (lv + 1 < static_cast<int32_t>(levels_.size()) &&
           (Cell(b.Right, lv) - Cell(b.Left, lv) > 1 || Cell(b.Bottom, lv) - Cell(b.Top, lv) > 1))
      ++lv;
    const int32_t old = levelOf_[i];
    const TRect was = old == lv ? filed_[i] : TRect{1, 1, 0, 0};
    levelOf_[i] = lv;
    if (filed_.size() <= i) filed_.resize(i + 1);
    filed_[i] = CellRange(b, lv);
    const TRect& now = filed_[i];
    TLevel& l = levels_[static_cast<size_t>(lv)];
    for (int32_t cy = now.Top; cy <= now.Bottom; ++cy)
      for (int32_t cx = now.Left; cx <= now.Right; ++cx)
        if (!(cx >= was.Left && cx <= was.Right && cy >= was.Top && cy <= was.Bottom))
          l.cells[static_cast<size_t>(cy) * l.cols + static_cast<size_t>(cx)].push_back(
              static_cast<uint32_t>(i));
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
          for (uint32_t i : l.cells[static_cast<size_t>(cy) * l.cols + static_cast<size_t>(cx)]) {
            if (levelOf_[i] != static_cast<int32_t>(lv)) continue;
            const TRect& f2 = filed_[i];
            if (cx < f2.Left || cx > f2.Right || cy < f2.Top || cy > f2.Bottom) continue;
            f(static_cast<size_t>(i));
          }
        }
      }
    }
  }

 private:
  static constexpr int32_t kFirstShift = 5;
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
  const std::vector<TRect>& boxes_;
  std::vector<TLevel> levels_;
  std::vector<int32_t> levelOf_;
  std::vector<TRect> filed_;
};

// Steps 4 and 5 over the boxes of the contours, in their order. A new box
// joins the first listed box that matches it (overlaps it, or, without
// MergeCommonAreas, lies inside it); then each listed box in order takes in
// every later box that overlaps it as it grows (or that lies inside it),
// those leaving the list. Taking in boxes until none overlaps gives the
// same box in any order, so the later boxes can be found by place.
std::vector<TRect> ConsolidateBoxes(const std::vector<TRect>& found, bool MergeCommonAreas,
                                    int32_t w, int32_t h) {
  std::vector<TRect> boxes;
  boxes.reserve(found.size());
  TBoxIndex index(boxes, w, h);
  const TRect none{1, 1, 0, 0};
  for (const TRect& box : found) {
    size_t first = SIZE_MAX;
    index.Near(box, none, [&](size_t i) {
      if (i < first && (MergeCommonAreas ? Overlap(boxes[i], box) : Inside(boxes[i], box)))
        first = i;
    });
    if (first != SIZE_MAX) {
      Unite(boxes[first], box);
      index.File(first);
    } else {
      boxes.push_back(box);
      index.File(boxes.size() - 1);
    }
  }
  std::vector<uint8_t> gone(boxes.size(), 0);
  if (!MergeCommonAreas) {
    // Taking in a box that lies inside changes nothing: a box leaves when an
    // earlier one holds it (the earliest such box stays itself).
    for (size_t j = 0; j < boxes.size(); ++j) {
      const TRect corner{boxes[j].Left, boxes[j].Top, boxes[j].Left, boxes[j].Top};
      index.Near(corner, none, [&](size_t i) {
        if (i < j && Inside(boxes[j], boxes[i])) gone[j] = 1;
      });
    }
  } else {
    std::vector<size_t> taken;
    for (size_t a = 0; a < boxes.size(); ++a) {
      if (gone[a]) continue;
      TRect skip = none;  // the part searched already: every box meeting it is taken in
      for (;;) {
        taken.clear();
        index.Near(boxes[a], skip, [&](size_t i) {
          if (i > a && !gone[i] && Overlap(boxes[a], boxes[i])) {
            gone[i] = 1;
            taken.push_back(i);
          }
        });
        if (taken.empty()) break;
        skip = boxes[a];
        for (size_t i : taken) Unite(boxes[a], boxes[i]);
      }
    }
  }
  std::vector<TRect> kept;
  for (size_t i = 0; i < boxes.size(); ++i)
    if (!gone[i]) kept.push_back(boxes[i]);
  return kept;
}

// Dark-on-light threshold: set (background) where the grey level reaches Limit.
void ThresholdRows(TKQBitmap* b, TKQMask& m, bool MergeRange, TRGB lo, TRGB hi) {
  const int32_t w = b->Width(), h = b->Height();
  const TKQPixelFormat pf = b->PixelFormat();
  int32_t limit = 200;
  if (pf == kq24RGB && !MergeRange) {
    int32_t r = 0, g = 0, bl = 0;
    KQMeanRGB(b, r, g, bl);
    limit = KQRGBToGray(
        TRGB{static_cast<uint8_t>(bl), static_cast<uint8_t>(g), static_cast<uint8_t>(r)});
  }
  std::vector<TRGB> rgb(static_cast<size_t>(std::max(w, 0)));
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* dst = m.GetScanline(y + 1) + 1;
    if (pf == kq1g) {
      const auto* row = static_cast<const uint8_t*>(b->GetScanline(y));
      for (int32_t x = 0; x < w; ++x) dst[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    } else if (pf == kq24RGB) {
      const auto* row = static_cast<const TRGB*>(b->GetScanline(y));
      for (int32_t x = 0; x < w; ++x) {
        const TRGB& p = row[x];
        if (MergeRange)
          dst[x] = (p.r >= lo.r && p.r <= hi.r && p.g >= lo.g && p.g <= hi.g && p.b >= lo.b &&
                    p.b <= hi.b)
                       ? 0
                       : 255;
        else
          dst[x] = KQRGBToGray(p) >= limit ? 255 : 0;
      }
    } else if (!b->IsVirtual() && KQReadRowRGB(b, y, rgb.data())) {
      // A row at a time: CMYK goes through the colour engine once a row.
      for (int32_t x = 0; x < w; ++x) dst[x] = KQRGBToGray(rgb[size_t(x)]) >= limit ? 255 : 0;
    } else {
      for (int32_t x = 0; x < w; ++x) dst[x] = KQRGBToGray(b->Pixels(x, y)) >= limit ? 255 : 0;
    }
  }
}

}  // namespace

std::vector<TRect> KQSeparateObjects(TKQBitmap* Bitmap, bool MergeCommonAreas, int32_t Quality,
                                     TRGB BackgroundColorBegin, TRGB BackgroundColorEnd,
                                     bool UseRange) {
  std::vector<TRect> boxes;
  if (!Bitmap || Quality < 1 || Bitmap->Width() < 1 || Bitmap->Height() < 1) return boxes;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();

  // 1. The working mask: the image inside a one-pixel set frame.
  TKQMask mask;
  mask.AllocateBits(w + 2, h + 2, 8);
  std::memset(mask.GetBits(), 255, static_cast<size_t>(mask.Rowlen() * mask.Height()));
  ThresholdRows(Bitmap, mask, UseRange && Bitmap->PixelFormat() == kq24RGB, BackgroundColorBegin,
                BackgroundColorEnd);

  // 2..3. Traced and boxed.
  // The tracing grid's size, not the memory, is past its limit.
  if (!KQCanTraceMaskContours(int64_t{w} + 2, int64_t{h} + 2, Quality))
    KQRefuseSize("SeparateObjects");
  // Each contour's box as it is traced: the page's polygons together would
  // take far more than the picture.
  const TRect frame{0, 0, w + 1, h + 1};
  std::vector<TRect> found;
  TraceEachContour(&mask, 0, 0, w + 1, h + 1, Quality, [&](const std::vector<TPoint>& polygon) {
    if (polygon.size() <= 3) return;
    TRect box{polygon[0].X, polygon[0].Y, polygon[0].X, polygon[0].Y};
    for (const TPoint& p : polygon) Unite(box, TRect{p.X, p.Y, p.X, p.Y});
    if (!(box == frame)) found.push_back(box);
  });
  // 4..5. Added and consolidated.
  boxes = ConsolidateBoxes(found, MergeCommonAreas, w + 2, h + 2);
  // 6. Too thin to be an object; back from the frame's coordinates.
  std::erase_if(boxes,
                [](const TRect& r) { return r.Left >= r.Right - 1 || r.Top >= r.Bottom - 1; });
  for (TRect& r : boxes) {
    r.Right -= 2;
    r.Bottom -= 2;
  }
  return boxes;
}
