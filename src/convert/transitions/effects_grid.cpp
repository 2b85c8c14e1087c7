// Expanding grids, random boxes and shapes, puzzle pieces, bands from the
// sides and the pacman.

#include "convert/transitions/effects_grid.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "base/numeric.h"
#include "convert/transitions/effect_frame.h"
#include "core/color_helpers.h"
#include "core/random.h"
#include "core/settings.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/input.h"
#include "platform/raster.h"
#include "platform/region.h"

namespace {

using kq_effects::Alternative;
using kq_effects::BlitWhole;
using kq_effects::TFrameSize;

// Joins many regions pairwise, like a binary counter, so that a grid of n
// pieces costs n log n rather than n squared.
class TRegionJoin {
 public:
  // Pieces are merged in groups, so Mode must give the same result however the operands are
  // grouped. RGN_OR and RGN_XOR do; RGN_DIFF would not.
  explicit TRegionJoin(int Mode) : fMode(Mode) {}
  // The number beside a region counts the pieces joined in it. The two top entries merge while
  // their counts are equal, so the counts on the stack are powers of two that shrink towards the
  // top: six pieces leave 4 and 2, the seventh adds a 1, and the eighth folds everything into one
  // entry of 8.
  void Add(TKQRegion r) {
    fStack.emplace_back(std::move(r), 1);
    while (fStack.size() >= 2 && fStack[fStack.size() - 2].second == fStack.back().second) {
      auto top = std::move(fStack.back());
      fStack.pop_back();
      fStack.back().first = TKQRegion::Combine(fStack.back().first, top.first, fMode);
      fStack.back().second += top.second;
    }
    fMade = true;
  }
  // At least one piece was added (an empty one too).
  bool Made() const { return fMade; }
  // Folds the leftovers from the smallest entry at the top down to the largest, so the big regions
  // are touched last. The stack is left as it is, and with no piece added the result is a default
  // TKQRegion.
  TKQRegion Result() const {
    TKQRegion r;
    for (auto it = fStack.rbegin(); it != fStack.rend(); ++it)
      r = it == fStack.rbegin() ? it->first : TKQRegion::Combine(it->first, r, fMode);
    return r;
  }

 private:
  int fMode;
  std::vector<std::pair<TKQRegion, int64_t>> fStack;
  bool fMade = false;
};

// The union of many moved copies of pieces, cut to the W x H frame (nothing
// beyond it is ever drawn): spans gathered per row and merged once, far
// cheaper than combining thousands of regions.
class TSpanUnion {
 public:
  // Negative sizes become 0 first; cast to size_t they would ask for a huge number of rows.
  TSpanUnion(int32_t W, int32_t H)
      : fW(std::max(W, 0)), fRows(static_cast<size_t>(std::max(H, 0))) {}
  // Every cell of a grid holds the same piece, only moved: callers build it
  // once and add it at each place.
  void Add(const TKQRegion& Piece, int64_t dx, int64_t dy) {
    fMade = true;
    const auto& spans = Piece.Spans();
    for (const TKQRegion::Band& b : Piece.Bands()) {
      const int64_t top = std::max<int64_t>(b.Top + dy, 0);
      const int64_t bottom = std::min<int64_t>(b.Bottom + dy, static_cast<int64_t>(fRows.size()));
      for (int64_t y = top; y < bottom; ++y)
        for (uint32_t k = b.First; k < b.First + b.Count; ++k) {
          const int64_t l = std::max<int64_t>(spans[k].Left + dx, 0);
          const int64_t r = std::min<int64_t>(spans[k].Right + dx, fW);
          // A span moved wholly outside the frame has l >= r after clipping and is dropped.
          if (l < r)
            fRows[static_cast<size_t>(y)].push_back(
                TKQRegion::Span{static_cast<int32_t>(l), static_cast<int32_t>(r)});
        }
    }
  }
  // At least one piece was added (an empty one too).
  bool Made() const { return fMade; }
  // Sorts each row by left edge, then merges in one pass: 0-4, 3-6 and 8-9 become 0-6 and 8-9. The
  // sort is what lets a span be compared with the last merged one alone.
  TKQRegion Result() {
    for (auto& row : fRows) {
      std::sort(row.begin(), row.end(),
                [](const TKQRegion::Span& a, const TKQRegion::Span& b) { return a.Left < b.Left; });
      size_t n = 0;
      for (const TKQRegion::Span& sp : row) {
        // Right edges are exclusive, so equality means the spans touch without a gap; they are
        // joined too, which keeps the row's spans apart from one another.
        if (n > 0 && sp.Left <= row[n - 1].Right) {
          row[n - 1].Right = std::max(row[n - 1].Right, sp.Right);
        } else {
          // Merging happens in place: n never passes the position being read, so no unread span is
          // overwritten.
          row[n++] = sp;
        }
      }
      row.resize(n);
    }
    return TKQRegion::FromRows(0, fRows);
  }

 private:
  int64_t fW;
  // One list per frame row, in the order of adding; spans may overlap until Result merges them.
  std::vector<std::vector<TKQRegion::Span>> fRows;
  bool fMade = false;
};

// Calls Cell(i, x) for the centres x = (2 i + 1) Step while 2 i Step < Limit.
void ForCentres(int64_t Step, int64_t Limit, const std::function<void(int64_t, int32_t)>& Cell) {
  // A step of 0 would keep 2 i Step at 0 and the loop below would never end.
  if (Step <= 0) return;
  // The test is on the cell's left edge, not its centre, so the last cell may reach past Limit and
  // the whole length is covered. Step 11 and Limit 100 give centres 11, 33, 55, 77 and 99.
  for (int64_t i = 0; 2 * i * Step < Limit; ++i) Cell(i, static_cast<int32_t>((2 * i + 1) * Step));
}

// The piece drawn in a box of side 2 R at the origin.
TKQRegion GridPiece(uint8_t Shape, int32_t R, int32_t Percent, bool PositiveHeight) {
  const TRect box{0, 0, 2 * R, 2 * R};
  if (Shape == kKQGridWord) return KQWordRegion(box, Percent, 0, 50, false, PositiveHeight);
  if (Shape == kKQGridEllipse) return CreateEllipticRgn(0, 0, 2 * R, 2 * R);
  return KQShapeRegionInRect(Shape, box);
}

// No bitmap gives seed 0, so the draws still repeat from frame to frame.
uint32_t SeedOf(TBitmap* Bitmap) {
  return Bitmap ? Bitmap->Handle() : 0;
}

// Characters of UTF-8 text.
size_t CharCount(const std::string& s) {
  return static_cast<size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
}

// A square, triangle or diamond grid of the expanding types 113, 114, 116.
void PolygonGrid(const TKQEffectArgs& a) {
  const TFrameSize s(a.Rect, a.Percent);
  if (a.Transition == kqttExpandingRectangles) {
    // Half the side of a square grows from 0 to n, half the cell, so the squares just meet at
    // Percent 100. A shorter side of 490 gives n = 50 and half = 25 at Percent 50.
    const int32_t n = s.M() / 10 + 1, half = MulDiv(n, a.Percent, 100);
    TComplexRegion boxes;
    ForCentres(n, s.W, [&](int64_t, int32_t x) {
      ForCentres(n, s.H, [&](int64_t, int32_t y) {
        boxes.AddRect(x - half, y - half, x + half, y + half);
      });
    });
    KQBlitThroughRegion(*a.Canvas, s.W, s.H, boxes.CreateRegion(), a.NewBitmap);
    return;
  }
  TSpanUnion join(s.W, s.H);
  if (a.Transition == kqttExpandingTriangles) {
    // Cells follow the proportions of the frame here, unlike the squares and diamonds, whose cells
    // come from the shorter side.
    const int32_t cw = s.W / 10 + 1, ch = s.H / 10 + 1;
    // Dividing by 50 lets the triangle reach twice the cell's half size at Percent 100. It is then
    // exactly one cell wide at its centre row, so neighbours meet there.
    const int32_t hw = MulDiv(cw, a.Percent, 50), hh = MulDiv(ch, a.Percent, 50);
    // y grows downwards, so a positive tip points down; the alternative look turns the triangle
    // over.
    const int32_t tip = Alternative() ? -hh : hh;
    const int32_t pts[6] = {-hw, -tip, 0, tip, hw, -tip};
    // KQPolygonRegion is given the number of coordinates less one: 5 for three points, 7 for the
    // four of the diamond.
    const TKQRegion piece = KQPolygonRegion(pts, 5);
    ForCentres(cw, s.W, [&](int64_t, int32_t x) {
      // The limit is raised by ch so that the last row's centre lies at or below the bottom edge.
      // A full-size triangle pointing down leaves gaps below its centre, which the next row fills;
      // for H = 490 and ch = 50 this adds a row centred at 550.
      ForCentres(ch, int64_t{s.H} + ch, [&](int64_t, int32_t y) { join.Add(piece, x, y); });
    });
  } else {
    // A diamond covers the points with |x| + |y| up to r. The corner of a cell is n + n away from
    // its centre, so r has to reach 2 n at Percent 100 to fill the cell.
    const int32_t n = s.M() / 10 + 1, r = MulDiv(n, a.Percent, 50);
    const int32_t pts[8] = {-r, 0, 0, -r, r, 0, 0, r};
    const TKQRegion piece = KQPolygonRegion(pts, 7);
    ForCentres(n, s.W, [&](int64_t, int32_t x) {
      ForCentres(n, s.H, [&](int64_t, int32_t y) { join.Add(piece, x, y); });
    });
  }
  KQBlitThroughRegion(*a.Canvas, s.W, s.H, join.Result(), a.NewBitmap);
}

void RandomBigBoxes(const TKQEffectArgs& a) {
  const TFrameSize s(a.Rect, a.Percent);
  // Half the side of a box, so a box fills its cell. A shorter side of 400 gives 21, or 11 with
  // the alternative look.
  const int32_t q = Alternative() ? (s.M() / 20) / 2 + 1 : s.M() / 20 + 1;
  TComplexRegion boxes;
  {
    TKQRandSeedScope seed(SeedOf(a.NewBitmap));
    ForCentres(q, s.W, [&](int64_t, int32_t x) {
      ForCentres(q, s.H, [&](int64_t, int32_t y) {
        // The draw is made for each cell whether its box is shown or not. Skipping one would shift
        // the sequence for all later cells and boxes would jump between frames.
        if (KQRandom(100) < a.Percent) boxes.AddRect(x - q, y - q, x + q, y + q);
      });
    });
  }
  KQBlitThroughRegion(*a.Canvas, s.W, s.H, boxes.CreateRegion(), a.NewBitmap);
}

// Small boxes fill the picture around the word up to Percent 60, then the
// word itself.
void RandomBoxesWithWord(const TKQEffectArgs& a) {
  const TFrameSize s(a.Rect, a.Percent);
  const int32_t b = Alternative() ? (s.M() / 400) / 2 + 1 : s.M() / 400 + 1;
  // Each phase runs its own chance from 0 to 100: Percent 30 gives 50, and so does Percent 80 in
  // the second phase.
  const int32_t chance =
      a.Percent <= 60 ? MulDiv(a.Percent, 100, 60) : MulDiv(a.Percent - 60, 100, 40);
  TComplexRegion boxes;
  {
    TKQRandSeedScope seed(SeedOf(a.NewBitmap));
    ForCentres(b, s.W, [&](int64_t, int32_t x) {
      ForCentres(b, s.H, [&](int64_t, int32_t y) {
        if (KQRandom(100) < chance) boxes.AddRect(x - b, y - b, x + b, y + b);
      });
    });
  }
  TKQRegion word = KQWordRegion(
      TRect{MulDiv(s.W, 5, 100), MulDiv(s.H, 5, 100), MulDiv(s.W, 95, 100), MulDiv(s.H, 95, 100)},
      a.Percent, 0, 100, true, true);
  // The boxes must be the first operand, since RGN_DIFF takes the second from the first. Above 60
  // the region lies wholly inside the word, so nothing around it is drawn in those frames.
  if (boxes.Count() > 0)
    word = TKQRegion::Combine(boxes.CreateRegion(), word, a.Percent <= 60 ? RGN_DIFF : RGN_AND);
  KQBlitThroughRegion(*a.Canvas, s.W, s.H, word, a.NewBitmap);
}

// One jigsaw piece centred on the origin: a square of side 2 Q with a knob
// (bump or hole) of 2 K on every edge; pieces of the other parity fit it.
TKQRegion PuzzlePiece(int32_t q, int32_t k, int32_t e, bool even) {
  TKQRegion r = CreateRectRgn(-q, -q, q, q);
  auto knob = [&](bool bump, int32_t l, int32_t t) {
    r = TKQRegion::Combine(r, CreateEllipticRgn(l, t, l + 2 * k, t + 2 * k),
                           bump ? RGN_OR : RGN_DIFF);
  };
  if (even) {
    knob(true, -k, -q - 2 * k + e);  // top
    knob(false, -q - e, -k);         // left
    knob(true, -k, q - e);           // bottom
    knob(false, q + e - 2 * k, -k);  // right
  } else {
    knob(false, -k, -q - e);
    knob(true, -q - 2 * k + e, -k);
    knob(false, -k, q + e - 2 * k);
    knob(true, q - e, -k);
  }
  return r;
}

// Shared by the rows of one pacman frame.
struct TPacmanFrame {
  int32_t W, RH, Phase;
  bool Reverse, Sequential, Dots;
};

// The eaten part of one row, the pacman's body without its mouth, and the
// dots still ahead of it.
TKQRegion PacmanRow(const TPacmanFrame& f, int32_t Pos, int32_t Top, bool Back) {
  // Reverse flips the direction the row would have had.
  Back = Back != f.Reverse;
  const int32_t half = f.RH / 2;
  const int32_t a = Back ? f.W - Pos : Pos;
  // The mouth opens towards the direction of travel, so m lies half a row ahead of the centre.
  const int32_t m = Back ? a - half : Pos + half;
  TKQRegion r =
      Back ? CreateRectRgn(a, Top, f.W, Top + f.RH) : CreateRectRgn(0, Top, Pos, Top + f.RH);
  r = TKQRegion::Combine(r, CreateEllipticRgn(a - half, Top, a + half, Top + f.RH + 1), RGN_OR);
  int32_t y1, y2;
  // Heights of the mouth's two ends, measured from the top of the row. For RH = 64 the phases 0 to
  // 3 give -16 to 80, 16 to 48, 30 to 34 and 16 to 48 again: open, half, nearly shut, half.
  switch (f.Phase) {
    case 1:
    case 3:
      y1 = MulDiv(f.RH, 1, 4);
      y2 = MulDiv(f.RH, 3, 4);
      break;
    case 2:  // nearly shut
      y1 = MulDiv(f.RH, 15, 32);
      y2 = MulDiv(f.RH, 17, 32);
      break;
    default:  // wide open
      y1 = -MulDiv(f.RH, 1, 4);
      y2 = f.RH + MulDiv(f.RH, 1, 4);
      break;
  }
  const TPoint mouth[3] = {{a, Top + half}, {m, Top + y1}, {m, Top + y2}};
  r = TKQRegion::Combine(r, CreatePolygonRgn(mouth, 3, WINDING), RGN_DIFF);
  // Added after the mouth is cut, because the wide-open mouth reaches above the row and would bite
  // into the finished rows.
  if (f.Sequential && Top > 0) r = TKQRegion::Combine(r, CreateRectRgn(0, 0, f.W, Top), RGN_OR);
  if (f.Dots) {
    // Dots stand at fixed places (gap / 2, then every gap), so they stay still while the body
    // moves and vanish once the mouth's edge passes them. W = 600 and RH = 120 give d = 10 and
    // dots at 30, 90, 150 and so on. A gap of 0 would never end the loop.
    const int32_t d = f.RH / 12, gap = KQMaxInt(f.W / 10, 3 * d), y = Top + half;
    // Narrow rows on narrow pictures have no room between dots: none then.
    if (gap > 0) {
      TRegionJoin dots(RGN_OR);
      for (int64_t t = gap / 2; t < f.W; t += gap)
        if (Back ? t < m : t > m) {
          const auto x = static_cast<int32_t>(t);
          dots.Add(CreateEllipticRgn(x - d, y - d, x + d, y + d));
        }
      if (dots.Made()) r = TKQRegion::Combine(r, dots.Result(), RGN_OR);
    }
  }
  return r;
}

}  // namespace

void KQShapeGrid(TCanvas& Canvas, TBitmap* OldBitmap, TBitmap* NewBitmap, const TRect& Rect,
                 int32_t Percent, uint8_t Shape, float Factor) {
  const TFrameSize s(Rect, Percent);
  const int32_t step = s.M() / 10 + 1;
  // The radius reaches Factor x step / 2 at Percent 100, so a Factor of 2 makes the shape's box as
  // large as its cell. With step 50 and Factor 3 the radius ends at 75, enough for a circle to
  // reach the cell's corners about 71 away.
  const int32_t r = MulDiv(RoundInt(step * static_cast<double>(Factor)), Percent, 200);
  const TKQRegion piece = GridPiece(Shape, r, Percent, true);
  TSpanUnion join(s.W, s.H);
  ForCentres(step, s.W, [&](int64_t, int32_t x) {
    ForCentres(step, s.H,
               [&](int64_t, int32_t y) { join.Add(piece, int64_t{x} - r, int64_t{y} - r); });
  });
  if (!join.Made()) return;
  // For these two shapes the old picture is laid down first, so outside the region the frame shows
  // it and nothing from an earlier frame.
  if (Shape == 16 || Shape == kKQGridWord) BlitWhole(Canvas, OldBitmap, s.W, s.H);
  KQBlitThroughRegion(Canvas, s.W, s.H, join.Result(), NewBitmap);
}

void KQRandomShapes(TCanvas& Canvas, TBitmap* OldBitmap, TBitmap* NewBitmap, const TRect& Rect,
                    int32_t Percent, uint8_t Shape, int32_t Divisor, float Factor) {
  const TFrameSize s(Rect, Percent);
  if (Divisor <= 0) return;
  // The shapes have their full size from the start; Percent decides how many appear. A shorter
  // side of 480 with Divisor 12 and Factor 0.2 gives r = 41 and step 8: shapes 82 wide on centres
  // 16 apart, which overlap heavily.
  const int32_t r = s.M() / Divisor + 1;
  // Small pictures give a step of 0, which would never leave the grid.
  const int32_t step = std::max(TruncInt(r * static_cast<double>(Factor)), 1);
  const TKQRegion piece = GridPiece(Shape, r, Percent, false);
  TSpanUnion join(s.W, s.H);
  {
    TKQRandSeedScope seed(SeedOf(NewBitmap));
    ForCentres(step, s.W, [&](int64_t, int32_t x) {
      ForCentres(step, s.H, [&](int64_t, int32_t y) {
        if (KQRandom(100) < Percent) join.Add(piece, int64_t{x} - r, int64_t{y} - r);
      });
    });
  }
  // With no cell drawn yet the canvas is left untouched, old picture included.
  if (!join.Made()) return;
  if (Shape == kKQGridWord && CharCount(GlobalSettings().WordTransitionParams().Word) > 1)
    BlitWhole(Canvas, OldBitmap, s.W, s.H);
  KQBlitThroughRegion(Canvas, s.W, s.H, join.Result(), NewBitmap);
}

void KQRectanglesFromSide(TCanvas& Canvas, TBitmap* NewBitmap, const TRect& Rect, int32_t Percent,
                          bool Horizontal, bool FromFarSide, TKQEffectState& State) {
  const TFrameSize s(Rect, Percent);
  // 100 / 12 is 8 and 100 / 6 is 16, so the last band is full at Percent 96 in both looks and
  // stays so to the end.
  const int32_t count = Alternative() ? 6 : 12, share = 100 / count;
  const int32_t length = Horizontal ? s.W : s.H;
  // The extra 1 makes up for the division's remainder, so the bands reach the far edge; the last
  // may stick out of the frame.
  const int32_t thick = (Horizontal ? s.H : s.W) / count + 1;
  // The order is kept in State for the whole run. Drawing it anew in a later frame would make
  // filled bands jump.
  if (!State.EffectStatePrepared) {
    KQRandomizeOrder(State.Order, count - 1);
    State.EffectStatePrepared = true;
  }
  TComplexRegion bands;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t b = KQRandomOrderItem(State.Order, i);
    // Bands fill in turn, one per share. With twelve bands Percent 20 leaves the first two full,
    // the third at 4/8 of the length and the others empty.
    const int32_t l = (i + 1) * share < Percent ? length
                      : i * share < Percent     ? MulDiv(length, Percent - i * share, share)
                                                : 0;
    if (l <= 0 || b < 0) continue;
    const int32_t near = b * thick, far = (b + 1) * thick;
    if (Horizontal) {
      if (FromFarSide)
        bands.AddRect(s.W - l, near, s.W, far);
      else
        bands.AddRect(0, near, l, far);
    } else {
      if (FromFarSide)
        bands.AddRect(near, s.H - l, far, s.H);
      else
        bands.AddRect(near, 0, far, l);
    }
  }
  KQBlitThroughRegion(Canvas, s.W, s.H, bands.CreateRegion(), NewBitmap);
}

void KQPacman(TCanvas& Canvas, TBitmap* OldBitmap, TBitmap* NewBitmap, const TRect& Rect,
              int32_t Percent, int32_t Rows, bool Simultaneous, bool Reverse,
              TKQEffectState& State) {
  const TFrameSize s(Rect, Percent);
  if (Rows <= 0) return;
  const uint32_t now = GetTickCount();
  if (!State.EffectStatePrepared) {
    State.PacmanLastChange = now;
    State.PacmanPhase = 0;
    // The unsigned difference stays right when the tick count wraps. The phase moves by one step
    // per call at most, however long the last frame took.
    State.EffectStatePrepared = true;
  } else if (now - State.PacmanLastChange > 100) {
    State.PacmanPhase = (State.PacmanPhase + 1) % 4;
    State.PacmanLastChange = now;
  }
  const TPacmanFrame f{s.W,     s.H / Rows + 1, State.PacmanPhase,
                       Reverse, !Simultaneous,  !Alternative()};
  const int32_t share = 100 / Rows;
  TKQRegion r;
  if (Simultaneous) {
    TRegionJoin join(RGN_OR);
    for (int32_t i = 0; i < Rows; ++i)
      join.Add(PacmanRow(f, MulDiv(s.W, Percent, 100), i * f.RH, i % 2 == 1));
    r = join.Result();
  } else {
    // Picks the row being eaten and turns the rest of Percent into its progress. Three rows have a
    // share of 33, so Percent 50 is row 1 at 17/33 of the width; the last row keeps any remainder.
    int32_t i = 0;
    while (i < Rows - 1 && Percent >= (i + 1) * share) ++i;
    r = PacmanRow(f, MulDiv(s.W, Percent - i * share, share), i * f.RH, i % 2 == 1);
  }
  // The mouth and the space between the dots show the old picture, so it is redrawn under the
  // region in each frame.
  BlitWhole(Canvas, OldBitmap, s.W, s.H);
  KQBlitThroughRegion(Canvas, s.W, s.H, r, NewBitmap);
}

void KQExpandingGridEffect(const TKQEffectArgs& a) {
  const bool alt = Alternative();
  TCanvas& c = *a.Canvas;
  auto grid = [&](uint8_t shape, float factor) {
    KQShapeGrid(c, a.OldBitmap, a.NewBitmap, a.Rect, a.Percent, shape, factor);
  };
  switch (a.Transition) {
    case kqttExpandingRectangles:
    case kqttExpandingTriangles:
    case kqttExpandingDiamonds:
      PolygonGrid(a);
      break;
    case kqttExpandingCircles:
      grid(kKQGridEllipse, 3);
      break;
    case kqttExpandingHearts:
      grid(alt ? 16 : 15, 3);
      break;
    case kqttExpandingStar5:
      grid(0, 4);
      break;
    case kqttExpandingStar6:
      grid(1, 4);
      break;
    case kqttExpandingExplosions:
      grid(alt ? 9 : 8, 4);
      break;
    case kqttExpandingLightningBolts:
      grid(alt ? 7 : 6, 6);
      break;
    case kqttExpandingWord:
      grid(kKQGridWord, alt ? 12 : 6);
      break;
    default:
      break;
  }
}

void KQRandomShapesEffect(const TKQEffectArgs& a) {
  const bool alt = Alternative();
  auto shapes = [&](uint8_t shape, int32_t divisor, float factor) {
    KQRandomShapes(*a.Canvas, a.OldBitmap, a.NewBitmap, a.Rect, a.Percent, shape, divisor, factor);
  };
  switch (a.Transition) {
    case kqttRandomBigBoxes:
      RandomBigBoxes(a);
      break;
    case kqttRandomBoxesWithWord:
      RandomBoxesWithWord(a);
      break;
    case kqttRandomHearts:
      shapes(alt ? 16 : 15, 12, 0.2f);
      break;
    case kqttRandomStar5s:
      shapes(0, 14, 0.4f);
      break;
    case kqttRandomStar6s:
      shapes(1, 14, 0.4f);
      break;
    case kqttRandomExplosions:
      // Alternates from one percent to the next; the alternative look is not read.
      shapes(a.Percent % 2 == 0 ? 8 : 9, 18, 0.5f);
      break;
    case kqttRandomWord:
      shapes(kKQGridWord, 14, alt ? 0.2f : 0.4f);
      break;
    default:
      break;
  }
}

void KQPuzzlePiecesEffect(const TKQEffectArgs& a) {
  const TFrameSize s(a.Rect, a.Percent);
  const int32_t q = Alternative() ? (s.M() / 8) / 2 + 1 : s.M() / 8 + 1;
  // The knob's radius is a third of the half side and its overlap a fifth of that: a shorter side
  // of 400 gives q = 51, k = 17 and e = 3.
  const int32_t k = q / 3, e = k / 5;
  const TKQRegion pieces[2] = {PuzzlePiece(q, k, e, true), PuzzlePiece(q, k, e, false)};
  // Neighbouring pieces fit without overlapping, so XOR gives the same as a union here.
  TRegionJoin join(RGN_XOR);
  {
    TKQRandSeedScope seed(SeedOf(a.NewBitmap));
    // Centres start 2 K to the left and above, so the first knobs show.
    for (int64_t i = 0; - 2 * k + 2 * i * q < s.W; ++i)
      for (int64_t j = 0; - 2 * k + 2 * j * q < s.H; ++j)
        if (KQRandom(100) < a.Percent) {
          // A copy, since Offset moves the region in place. Neighbours differ in the parity of i +
          // j, which sets bumps against holes.
          TKQRegion piece = pieces[(i + j) % 2];
          if (piece.Offset(static_cast<int32_t>(-2 * k + (2 * i + 1) * q),
                           static_cast<int32_t>(-2 * k + (2 * j + 1) * q)))
            join.Add(std::move(piece));
        }
  }
  KQBlitThroughRegion(*a.Canvas, s.W, s.H, join.Result(), a.NewBitmap);
}

void KQRectanglesFromSideEffect(const TKQEffectArgs& a) {
  const bool horizontal =
      a.Transition == kqttRectanglesFromTheLeft || a.Transition == kqttRectanglesFromTheRight;
  const bool far =
      a.Transition == kqttRectanglesFromTheRight || a.Transition == kqttRectanglesFromTheBottom;
  KQRectanglesFromSide(*a.Canvas, a.NewBitmap, a.Rect, a.Percent, horizontal, far, *a.State);
}

void KQPacmanEffect(const TKQEffectArgs& a) {
  struct TRowsMode {
    int32_t Rows;
    bool Simultaneous, Reverse;
  };
  // One row from the left is the default for the types not listed below.
  TRowsMode m{1, false, false};
  switch (a.Transition) {
    case kqttPacmanFromRight:
      m = {1, false, true};
      break;
    case kqttPacman3Row:
      m = {3, false, false};
      break;
    case kqttPacman4Row:
      m = {4, false, false};
      break;
    case kqttPacman2SimRow:
      m = {2, true, false};
      break;
    case kqttPacman4SimRow:
      m = {4, true, false};
      break;
    case kqttPacman6SimRow:
      m = {6, true, false};
      break;
    default:
      break;
  }
  KQPacman(*a.Canvas, a.OldBitmap, a.NewBitmap, a.Rect, a.Percent, m.Rows, m.Simultaneous,
           m.Reverse, *a.State);
}
