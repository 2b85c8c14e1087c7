/*
 * Keeps a selection mask of 1 or 8 bits per pixel, changes it with shapes and whole-mask
 * operations, copies bitmaps through it and draws its outline or its outside. Beside the pixels it
 * tracks a bounding box with inclusive edges and a flag for a fully set mask, and the copying and
 * drawing code uses the box to limit its loops. AllocateBits sets the geometry and EnsureBits
 * creates the zeroed pixels on first use. Direct writes through GetBits or GetScanline bypass box
 * and flag, so SyncRect and SyncFull must follow them.
 */
#include "core/mask.h"

#include <algorithm>
#include <cstring>

#include "base/numeric.h"
#include "core/bitmap.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/region.h"

namespace {

// As the largest 32-bit integer it gives way to any real column or row in a std::min. InvertCanvas
// takes it as the sign of a box without pixels.
constexpr int32_t kNoBox = 2147483647;

// The leftmost pixel is the highest bit of a byte: x = 10 lies in byte 1 under mask 0x20.
inline bool GetBit(const uint8_t* row, int32_t x) {
  return (row[x >> 3] & (0x80 >> (x & 7))) != 0;
}
inline void PutBit(uint8_t* row, int32_t x, bool v) {
  const uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
  if (v)
    row[x >> 3] |= m;
  else
    row[x >> 3] &= static_cast<uint8_t>(~m);
}

// Bits x1..x2 of a row set or cleared, whole bytes at a time in the middle.
void FillBits(uint8_t* row, int32_t x1, int32_t x2, bool v) {
  while (x1 <= x2 && (x1 & 7) != 0) PutBit(row, x1++, v);
  while (x1 <= x2 && (x2 & 7) != 7) PutBit(row, x2--, v);
  // Both ends now lie on byte borders. For 3..20 the loops above handle 3..7 and 16..20 bit by
  // bit, and one whole byte, 8..15, is left for memset.
  if (x1 <= x2) std::memset(row + (x1 >> 3), v ? 0xFF : 0, static_cast<size_t>((x2 - x1 + 1) >> 3));
}

// Indexes [first, last) of a destination run.
struct TIndexSpan {
  int64_t first, last;
};
// The indexes i of 0..Length-1 whose destination coordinate Origin + i
// lies within [Lo - Margin, Hi + Margin): what a clip rectangle lets
// through, with Margin neighbours on each side.
TIndexSpan VisibleSpan(int32_t Lo, int32_t Hi, int32_t Origin, int32_t Length, int32_t Margin = 0) {
  // Computed in 64 bits because a zoomed image can start far outside the clip. With a clip of
  // 0..800, Origin -5000 and Length 10000 the span is 5000..5800.
  const int64_t f = std::max<int64_t>(0, int64_t{Lo} - Origin - Margin);
  const int64_t l = std::min<int64_t>(Length, int64_t{Hi} - Origin + Margin);
  // A run that misses the clip gives an empty span, not a reversed one, so last - first can serve
  // as a table size.
  return {f, std::max(f, l)};
}

}  // namespace

TKQMask::TKQMask() = default;

TKQMask::~TKQMask() {
  FreeBits();
}

// Sets the geometry and drops the old pixels; new ones come with EnsureBits. Other depths than 1
// and 8 are accepted, but the pixel methods skip them.
void TKQMask::AllocateBits(int32_t width, int32_t height, int32_t bitsperpixel) {
  fBits.clear();
  fBits.shrink_to_fit();
  fWidth = std::max(width, 0);
  fHeight = std::max(height, 0);
  fBitsperpixel = std::max(bitsperpixel, 0);
  // Rows are padded to whole 32-bit words: 33 pixels at 1 bit take 8 bytes, 10 pixels at 8 bits
  // take 12.
  fRowlen = (static_cast<int64_t>(fWidth) * fBitsperpixel + 31) / 32 * 4;
  EmptyBox();
  fFull = false;
}

void TKQMask::EnsureBits() {
  if (!fBits.empty()) return;
  // A mask without area gets no buffer even here, which is why callers test fBits again after
  // EnsureBits.
  const int64_t size = fRowlen * fHeight;
  if (size > 0) fBits.assign(static_cast<size_t>(size), 0);
}

// Rows are stored bottom-up, so the pointer leads to the last row of the mask, not to row 0.
uint8_t* TKQMask::GetBits() {
  EnsureBits();
  return fBits.empty() ? nullptr : fBits.data();
}

// Takes rows counted from the top. The pointer is void once the buffer is replaced, for example by
// Resize or AllocateBits.
uint8_t* TKQMask::GetScanline(int32_t row) {
  EnsureBits();
  if (fBits.empty() || row < 0 || row >= fHeight) return nullptr;
  return RowAt(row);
}

void TKQMask::FreeBits() {
  fBits.clear();
  fBits.shrink_to_fit();
  fWidth = fHeight = fBitsperpixel = 0;
  fRowlen = 0;
}

void TKQMask::ClampBox() {
  fX1 = std::max(fX1, 0);
  fY1 = std::max(fY1, 0);
  fX2 = std::min(fX2, fWidth - 1);
  fY2 = std::min(fY2, fHeight - 1);
}

// ---------------------------------------------------------------- pixels

void TKQMask::SetPixel(int32_t x, int32_t y, int32_t Alpha) {
  if (x < 0 || y < 0 || x >= fWidth || y >= fHeight) return;
  if (fBitsperpixel != 1 && fBitsperpixel != 8) return;
  EnsureBits();
  // Setting a pixel widens the box, but clearing one does not shrink it. The box may therefore be
  // larger than the selection until SyncRect measures it again.
  if (Alpha != 0) {
    fX1 = std::min(fX1, x);
    fY1 = std::min(fY1, y);
    fX2 = std::max(fX2, x);
    fY2 = std::max(fY2, y);
    ClampBox();
  }
  // The flag can drop here but not rise; finding out that the last gap was closed takes SyncFull.
  if (fFull) fFull = fBitsperpixel == 1 ? Alpha != 0 : Alpha == 255;
  uint8_t* row = RowAt(y);
  if (fBitsperpixel == 1)
    PutBit(row, x, Alpha != 0);
  else
    row[x] = static_cast<uint8_t>(Alpha);
}

int32_t TKQMask::GetPixel(int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= fWidth || y >= fHeight) return 0;
  EnsureBits();
  if (fBits.empty()) return 0;
  const uint8_t* row = RowAt(y);
  // Returns the bit in its place, 128 for x = 0 and 1 for x = 7, so callers must compare with 0
  // and not with 1.
  if (fBitsperpixel == 1) return row[x >> 3] & (0x80 >> (x & 7));
  if (fBitsperpixel == 8) return row[x];
  return 0;
}

bool TKQMask::IsPointInside(int32_t x, int32_t y) {
  return HasBits() && GetPixel(x, y) != 0;
}

// Returns how many pixels the clipped span covers, whatever Alpha is; FillPolygon adds these up to
// learn whether it hit the mask. At 1 bit per pixel an Alpha of 1 sets the span and other values
// clear it. The box is left to the caller.
int32_t TKQMask::FillSpan(int32_t Alpha, int32_t x1, int32_t y, int32_t x2) {
  EnsureBits();
  x1 = std::max(x1, 0);
  x2 = std::min(x2, fWidth - 1);
  if (y < 0 || y >= fHeight || fBits.empty() || x2 < x1) return 0;
  if (fBitsperpixel == 1) {
    if (fFull && Alpha != 1) fFull = false;
    FillBits(RowAt(y), x1, x2, Alpha == 1);
    return x2 - x1 + 1;
  }
  if (fBitsperpixel == 8) {
    if (fFull && Alpha != 255) fFull = false;
    std::memset(RowAt(y) + x1, Alpha & 0xFF, static_cast<size_t>(x2 - x1 + 1));
    return x2 - x1 + 1;
  }
  return 0;
}

void TKQMask::SetRectangle(const TRect& Rect, int32_t Alpha) {
  // Rows are clipped before the loop, so a huge rectangle costs no more than the mask's own
  // height. Right and Bottom belong to the rectangle: 2..5 covers four columns.
  const int32_t top = std::max(Rect.Top, 0);
  const int32_t bottom = std::min(Rect.Bottom, fHeight - 1);
  for (int32_t row = top; row <= bottom; ++row) FillSpan(Alpha, Rect.Left, row, Rect.Right);
  if (Rect.Left < fX1) fX1 = std::max(0, Rect.Left);
  if (fX2 < Rect.Right) fX2 = std::min(fWidth - 1, Rect.Right);
  if (Rect.Top < fY1) fY1 = std::max(0, Rect.Top);
  if (fY2 < Rect.Bottom) fY2 = std::min(fHeight - 1, Rect.Bottom);
}

void TKQMask::SetRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t Alpha) {
  SetRectangle(TRect{x1, y1, x2, y2}, Alpha);
}

void TKQMask::SetEllipse(int32_t CenterX, int32_t CenterY, int32_t Width, int32_t Height,
                         int32_t Alpha) {
  // Integer halves make sizes 6 and 7 equal: both give radius 3, seven pixels from edge to edge.
  const int64_t a = Width / 2, b = Height / 2;
  const int64_t cx = CenterX, cy = CenterY;
  auto clamp32 = [](int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  };
  fX1 = std::max<int32_t>(0, clamp32(std::min<int64_t>(cx - a, fX1)));
  fX2 = std::min<int32_t>(fWidth - 1, clamp32(std::max<int64_t>(cx + a, fX2)));
  fY1 = std::max<int32_t>(0, clamp32(std::min<int64_t>(cy - b, fY1)));
  fY2 = std::min<int32_t>(fHeight - 1, clamp32(std::max<int64_t>(cy + b, fY2)));
  // Beyond 2^20 the midpoint terms would leave 64 bits; such ellipses are not drawn.
  if (a > (1 << 20) || b > (1 << 20) || a < -(1 << 20) || b < -(1 << 20)) return;
  auto spans = [&](int64_t x, int64_t y) {
    FillSpan(Alpha, clamp32(cx - x), clamp32(cy + y), clamp32(cx + x));
    // For y = 0 both calls fill the same row, which does no harm because they write the same
    // value.
    FillSpan(Alpha, clamp32(cx - x), clamp32(cy - y), clamp32(cx + x));
  };
  // One octant pair of the midpoint walk: u starts at radius p and shrinks
  // while v (radius q) grows one step a turn; the second call swaps the axes.
  auto octants = [](int64_t p, int64_t q, auto&& emit) {
    // Radii of 0 in both directions (sizes -1..1) would never step: the
    // ellipse is its centre.
    if (p == 0 && q == 0) {
      emit(0, 0);
      return;
    }
    const int64_t twoP = 2 * p * p, twoQ = 2 * q * q;
    // error holds q²u² + p²v² - p²q², the distance from the exact ellipse, kept up to date by
    // additions. uChange and vChange are what the next step of u or v adds to it.
    int64_t u = p, v = 0, uChange = q * q * (1 - 2 * p), vChange = p * p, error = 0;
    int64_t stopU = twoQ * p, stopV = 0;
    // stopU is 2q²u and stopV is 2p²v; where they cross, the curve turns from steep to flat and
    // the other call takes over. Radius 1 both ways gives three pixels in the middle row from the
    // first call and one above and below from the second.
    while (stopU >= stopV) {
      emit(u, v);
      ++v;
      stopV += twoP;
      error += vChange;
      vChange += twoP;
      // Moves u inward when that brings the point nearer to the ellipse than staying would.
      if (2 * error + uChange > 0) {
        --u;
        stopU -= twoQ;
        error += uChange;
        uChange += twoQ;
      }
    }
  };
  octants(a, b, [&](int64_t u, int64_t v) { spans(u, v); });
  octants(b, a, [&](int64_t u, int64_t v) { spans(v, u); });
}

// Each downward edge holds, at row y, the x of its exact crossing at the
// row's top, rounded to the nearest integer with ties toward its upper end:
// what stepping the edge row by row with an error term gives, computed
// directly so that rows above the mask cost nothing. Active edges are sorted
// by x on every row, so self-intersecting polygons pair their crossings
// correctly as well.
void TKQMask::FillPolygon(int32_t Alpha, const TPoint* Points, int32_t Count) {
  EnsureBits();
  if (Alpha != 0 && Points) {
    for (int32_t i = 0; i < Count; ++i) {
      fX1 = std::min(fX1, Points[i].X);
      // The right and bottom borders are exclusive: corners at X 2 and 6 fill columns 2..5, so the
      // box ends one before the largest coordinate.
      fX2 = std::max(fX2, Points[i].X - 1);
      fY1 = std::min(fY1, Points[i].Y);
      fY2 = std::max(fY2, Points[i].Y - 1);
    }
    ClampBox();
  }
  // An edge covers rows ystart up to but not including yend. A corner shared by two edges is thus
  // not counted twice on the way down.
  struct Edge {
    int32_t ystart, yend;
    int64_t x0, dx, dy;
  };
  std::vector<Edge> edges;
  int32_t ymin = INT32_MAX, ymax = INT32_MIN;
  for (int32_t i = 0; Points && i < Count; ++i) {
    // The modulo joins the last point to the first, so callers need not repeat the starting point.
    TPoint p = Points[i], q = Points[(i + 1) % Count];
    ymin = std::min(ymin, p.Y);
    ymax = std::max(ymax, p.Y);
    // A horizontal edge crosses no row and would bring a division by a dy of 0.
    if (p.Y == q.Y) continue;
    if (p.Y > q.Y) std::swap(p, q);
    edges.push_back(
        {p.Y, q.Y, p.X, static_cast<int64_t>(q.X) - p.X, static_cast<int64_t>(q.Y) - p.Y});
  }
  int64_t sum = 0;
  if (!edges.empty() && (fBitsperpixel == 1 || fBitsperpixel == 8)) {
    std::sort(edges.begin(), edges.end(),
              [](const Edge& a, const Edge& b) { return a.ystart < b.ystart; });
    // Starts at the first row inside the mask. The loop below then takes in the edges that began
    // above it and passes over those that have already ended.
    const int32_t first = std::max(ymin, 0);
    const int32_t last = std::min(ymax, fHeight - 1);
    size_t next = 0;
    std::vector<const Edge*> active;
    std::vector<int64_t> xs;
    for (int32_t row = first; row <= last; ++row) {
      active.erase(std::remove_if(active.begin(), active.end(),
                                  [row](const Edge* e) { return e->yend <= row; }),
                   active.end());
      while (next < edges.size() && edges[next].ystart <= row) {
        if (edges[next].yend > row) active.push_back(&edges[next]);
        ++next;
      }
      xs.clear();
      for (const Edge* e : active) {
        // Twice the product of two coordinate differences can exceed 64 bits, hence the 128-bit
        // arithmetic.
        const __int128 k = row - e->ystart;
        const __int128 twoKdx = 2 * k * e->dx;
        const __int128 twoDy = 2 * static_cast<__int128>(e->dy);
        __int128 m;
        // Integer division cuts toward 0, so each sign of n needs its own form of ceil. With dx 3,
        // dy 2 and k 1 the exact offset is 1.5; n is 4, and m becomes 1, the side of the upper
        // end.
        if (e->dx > 0) {  // ceil((2 k dx - dy) / 2dy)
          const __int128 n = twoKdx - e->dy;
          m = n >= 0 ? (n + twoDy - 1) / twoDy : -((-n) / twoDy);
        } else if (e->dx < 0) {  // floor((2 k dx + dy) / 2dy)
          // The mirror case: with dx -3, dy 2 and k 1 the exact offset is -1.5; n is -4, and m
          // becomes -1, again toward the upper end.
          const __int128 n = twoKdx + e->dy;
          m = n >= 0 ? n / twoDy : -((-n + twoDy - 1) / twoDy);
        } else {
          m = 0;
        }
        const __int128 x = e->x0 + m;
        xs.push_back(
            static_cast<int64_t>(std::clamp<__int128>(x, -(int64_t{1} << 40), int64_t{1} << 40)));
      }
      std::sort(xs.begin(), xs.end());
      // Sorted crossings are taken in pairs, so the polygon is filled by the even-odd rule and
      // areas it covers twice stay out.
      for (size_t i = 0; i + 1 < xs.size(); i += 2) {
        // Limited to one column beyond either side, so the casts below fit 32 bits; FillSpan does
        // the final clipping.
        const int64_t l = std::max<int64_t>(xs[i], -1);
        const int64_t r = std::min<int64_t>(xs[i + 1] - 1, fWidth);
        if (r >= l) sum += FillSpan(Alpha, static_cast<int32_t>(l), row, static_cast<int32_t>(r));
      }
    }
  }
  if (sum == 0) EmptyBox();
}

void TKQMask::DrawPolygon(int32_t Alpha, const TPoint* SelPoly, int32_t SelPolyCount) {
  EnsureBits();
  int32_t start = 0;
  // The turn with i equal to SelPolyCount acts as a closing separator, and it is tested first so
  // that no point beyond the list is read. Four points, a separator and three points make two
  // fills, of 4 points from 0 and of 3 from 5.
  for (int32_t i = 0; SelPoly && i <= SelPolyCount; ++i) {
    if (i == SelPolyCount || SelPoly[i].X == kKQPolygonSeparator) {
      // Parts are filled one after the other, so a part lying inside another does not cut a hole.
      // Separators in a row give no part.
      if (i > start) FillPolygon(Alpha, SelPoly + start, i - start);
      start = i + 1;
    }
  }
  // FillSpan can take the full flag away but not set it, so the pixels are scanned once at the
  // end.
  SyncFull();
}

void TKQMask::Fill(int32_t Alpha) {
  EnsureBits();
  // Writes whole bytes, padding included. At 1 bit per pixel a byte covers eight pixels, so 255
  // sets them and 0 clears them. The box is not touched.
  if (!fBits.empty()) std::memset(fBits.data(), Alpha & 0xFF, fBits.size());
  fFull = fBitsperpixel == 8 ? Alpha == 255 : (Alpha & 255) == 255;
}

void TKQMask::Empty() {
  // A mask whose pixels were not created yet already reads as zero, so none are allocated just to
  // be cleared.
  if (!fBits.empty()) Fill(0);
  EmptyBox();
}

// Measures the box from the pixels by searching each row from both ends. It costs a pass over the
// mask, so it belongs after a batch of changes and not after single pixels.
void TKQMask::SyncRect() {
  EnsureBits();
  EmptyBox();
  if (fBits.empty() || (fBitsperpixel != 1 && fBitsperpixel != 8)) return;
  for (int32_t y = 0; y < fHeight; ++y) {
    const uint8_t* row = RowAt(y);
    int32_t first = -1, last = -1;
    if (fBitsperpixel == 8) {
      for (int32_t x = 0; x < fWidth; ++x)
        if (row[x]) {
          first = x;
          break;
        }
      if (first < 0) continue;
      // Needs no test for failure: at the latest the search stops at first, which is known to be
      // set.
      for (int32_t x = fWidth - 1; x >= first; --x)
        if (row[x]) {
          last = x;
          break;
        }
    } else {
      const int32_t bytes = (fWidth + 7) / 8;
      int32_t b = 0;
      while (b < bytes && row[b] == 0) ++b;
      if (b == bytes) continue;
      for (int32_t x = b * 8; x < fWidth; ++x)
        if (GetBit(row, x)) {
          first = x;
          break;
        }
      // The nonzero byte may hold just padding bits. With width 10 the second byte has two real
      // pixels and six that do not count.
      if (first < 0) continue;
      int32_t e = bytes - 1;
      while (e > 0 && row[e] == 0) --e;
      // Starts at the last nonzero byte but not beyond the last real column, which keeps padding
      // out of the box.
      for (int32_t x = std::min(e * 8 + 7, fWidth - 1); x >= first; --x)
        if (GetBit(row, x)) {
          last = x;
          break;
        }
    }
    fX1 = std::min(fX1, first);
    fX2 = std::max(fX2, last);
    fY1 = std::min(fY1, y);
    fY2 = std::max(fY2, y);
  }
}

void TKQMask::SyncFull() {
  EnsureBits();
  // Assumes a full mask and looks for a counterexample. A mask without a pixel buffer therefore
  // keeps the flag set.
  fFull = true;
  if (fBits.empty()) return;
  for (int32_t y = 0; y < fHeight; ++y) {
    const uint8_t* row = RowAt(y);
    if (fBitsperpixel == 1) {
      const int32_t whole = fWidth / 8;
      for (int32_t b = 0; b < whole; ++b)
        if (row[b] != 0xFF) {
          fFull = false;
          return;
        }
      // Looks at the remaining pixels one by one, since padding bits may be 0 in a full row: for
      // width 10 these are columns 8 and 9.
      for (int32_t x = whole * 8; x < fWidth; ++x)
        if (!GetBit(row, x)) {
          fFull = false;
          return;
        }
    } else if (fBitsperpixel == 8) {
      for (int32_t x = 0; x < fWidth; ++x)
        if (row[x] != 0xFF) {
          fFull = false;
          return;
        }
    }
  }
}

// ---------------------------------------------------------------- whole-mask changes

void TKQMask::Resize(int32_t NewWidth, int32_t NewHeight) {
  NewWidth = std::max(NewWidth, 0);
  NewHeight = std::max(NewHeight, 0);
  // A mask without pixels holds nothing: its box is empty (a box clipped
  // to a zero size would name column or row -1).
  if (NewWidth == 0 || NewHeight == 0) {
    fBits.clear();
    fBits.shrink_to_fit();
    fRowlen = (static_cast<int64_t>(NewWidth) * fBitsperpixel + 31) / 32 * 4;
    fWidth = NewWidth;
    fHeight = NewHeight;
    EmptyBox();
    return;
  }
  const int64_t newRowlen = (static_cast<int64_t>(NewWidth) * fBitsperpixel + 31) / 32 * 4;
  if (!fBits.empty()) {
    std::vector<uint8_t> nb(static_cast<size_t>(newRowlen * NewHeight), 0);
    // Pixels keep their distance from the top left corner. In bottom-up storage row y sits at
    // height - 1 - y, so a new height moves the rows and they have to be copied one at a time.
    const int32_t rows = std::min(fHeight, NewHeight);
    const int64_t bytes = std::min(fRowlen, newRowlen);
    for (int32_t y = 0; y < rows; ++y)
      std::memcpy(nb.data() + static_cast<int64_t>(NewHeight - 1 - y) * newRowlen, RowAt(y),
                  static_cast<size_t>(bytes));
    fBits.swap(nb);
  }
  fRowlen = newRowlen;
  fWidth = NewWidth;
  fHeight = NewHeight;
  // All four edges are limited, so a box lying wholly in the removed part shrinks to the last
  // column or row: 60..80 in a mask cut to width 50 becomes 49..49.
  if (!IsEmpty()) {
    fX1 = std::min(fX1, NewWidth - 1);
    fX2 = std::min(fX2, NewWidth - 1);
    fY1 = std::min(fY1, NewHeight - 1);
    fY2 = std::min(fY2, NewHeight - 1);
  }
}

std::unique_ptr<TKQMask> TKQMask::CreateResampledMask(int32_t NewWidth, int32_t NewHeight) {
  EnsureBits();
  auto m = std::make_unique<TKQMask>();
  m->AllocateBits(NewWidth, NewHeight, fBitsperpixel);
  m->fFull = fFull;
  if (fWidth <= 0 || fHeight <= 0 || m->fWidth <= 0 || m->fHeight <= 0) return m;
  const double xr = static_cast<double>(fWidth) / m->fWidth;
  const double yr = static_cast<double>(fHeight) / m->fHeight;
  m->EnsureBits();
  std::vector<int32_t> cols(static_cast<size_t>(m->fWidth));
  // Takes the nearest source column by cutting off the fraction: from 4 to 8 columns the table is
  // 0, 0, 1, 1, 2, 2, 3, 3. The limit guards the last entry against rounding in the product.
  for (int32_t j = 0; j < m->fWidth; ++j) cols[j] = std::min(TruncInt(j * xr), fWidth - 1);
  for (int32_t r = 0; r < m->fHeight; ++r) {
    const uint8_t* src = RowAt(std::min(TruncInt(r * yr), fHeight - 1));
    uint8_t* dst = m->RowAt(r);
    if (fBitsperpixel == 1) {
      for (int32_t j = 0; j < m->fWidth; ++j) PutBit(dst, j, GetBit(src, cols[j]));
    } else if (fBitsperpixel == 8) {
      for (int32_t j = 0; j < m->fWidth; ++j) dst[j] = src[cols[j]];
    }
  }
  if (!IsEmpty())
    m->SetBox(TruncInt(fX1 / xr), TruncInt(fY1 / yr), TruncInt(fX2 / xr), TruncInt(fY2 / yr));
  return m;
}

void TKQMask::Assign(const TKQMask* Source) {
  if (!Source || Source == this) return;
  AllocateBits(Source->fWidth, Source->fHeight, Source->fBitsperpixel);
  // Pixels that the source has not created yet are not created here either. Box and flag must
  // follow AllocateBits, which resets both.
  if (!Source->fBits.empty()) fBits = Source->fBits;
  fX1 = Source->fX1, fY1 = Source->fY1, fX2 = Source->fX2, fY2 = Source->fY2;
  fFull = Source->fFull;
}

void TKQMask::TranslateBitmap(int32_t& ox, int32_t& oy, bool CutSel) {
  EnsureBits();
  // Pixels may have been written without a box, so one look at them precedes the decision that
  // there is nothing to move.
  if (IsEmpty()) SyncRect();
  if (IsEmpty() || fBits.empty()) return;
  // ox and oy are also results. In a mask 100 wide with a box of 10..30, an ox of -20 with CutSel
  // trims the box to 20..30, which lands at 0..10; without CutSel ox becomes -10 and the whole box
  // lands at 0..20.
  if (CutSel) {
    if (ox + fX1 < 0) fX1 = -ox;
    if (oy + fY1 < 0) fY1 = -oy;
    if (ox + fX2 >= fWidth) fX2 = fWidth - 1 - ox;
    if (oy + fY2 >= fHeight) fY2 = fHeight - 1 - oy;
  } else {
    if (ox + fX1 < 0) ox = -fX1;
    if (ox + fX2 >= fWidth) ox = fWidth - 1 - fX2;
    if (oy + fY1 < 0) oy = -fY1;
    if (oy + fY2 >= fHeight) oy = fHeight - 1 - fY2;
  }
  if (ox == 0 && oy == 0) return;
  // Cutting removed the whole selection, so the mask is cleared and not shifted.
  if (fX2 < fX1 || fY2 < fY1) {
    Empty();
    return;
  }
  // The box's pixels survive, moved; everything else goes.
  const int32_t x1 = std::max(fX1, 0), x2 = std::min(fX2, fWidth - 1);
  const int32_t y1 = std::max(fY1, 0), y2 = std::min(fY2, fHeight - 1);
  // Old and new place may overlap, so the pixels are read from a copy.
  const std::vector<uint8_t> old = fBits;
  std::fill(fBits.begin(), fBits.end(), 0);
  for (int32_t y = y1; y <= y2; ++y) {
    const int32_t ny = y + oy;
    if (ny < 0 || ny >= fHeight) continue;
    // RowAt leads into fBits, so the bottom-up row address is worked out by hand for the copy.
    const uint8_t* src = old.data() + static_cast<int64_t>(fHeight - 1 - y) * fRowlen;
    uint8_t* dst = RowAt(ny);
    for (int32_t x = x1; x <= x2; ++x) {
      const int32_t nx = x + ox;
      if (nx < 0 || nx >= fWidth) continue;
      if (fBitsperpixel == 1)
        PutBit(dst, nx, GetBit(src, x));
      else if (fBitsperpixel == 8)
        dst[nx] = src[x];
    }
  }
  fX1 = std::clamp(fX1 + ox, 0, std::max(fWidth - 1, 0));
  fX2 = std::clamp(fX2 + ox, 0, std::max(fWidth - 1, 0));
  fY1 = std::clamp(fY1 + oy, 0, std::max(fHeight - 1, 0));
  fY2 = std::clamp(fY2 + oy, 0, std::max(fHeight - 1, 0));
}

// Swaps selected and unselected. Partial values are not mirrored: at 8 bits a 128 becomes 0, and
// just pixels that were 0 receive MaxVal. The box is rebuilt in the same pass.
void TKQMask::Negative(int32_t MaxVal) {
  if (IsEmpty()) return;
  EnsureBits();
  fFull = false;
  EmptyBox();
  if (fBits.empty()) return;
  for (int32_t y = 0; y < fHeight; ++y) {
    uint8_t* row = RowAt(y);
    for (int32_t x = 0; x < fWidth; ++x) {
      bool wasSet;
      if (fBitsperpixel == 1) {
        wasSet = GetBit(row, x);
        PutBit(row, x, !wasSet && MaxVal != 0);
      } else if (fBitsperpixel == 8) {
        wasSet = row[x] != 0;
        row[x] = wasSet ? 0 : static_cast<uint8_t>(MaxVal);
      } else {
        return;
      }
      if (!wasSet && MaxVal != 0) {
        fX1 = std::min(fX1, x);
        fX2 = std::max(fX2, x);
        fY1 = std::min(fY1, y);
        fY2 = std::max(fY2, y);
      }
    }
  }
}

void TKQMask::Intersect(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  EnsureBits();
  if (!fBits.empty() && !IsEmpty()) {
    // Pixels outside the box are already clear, so the loop stays within it. The limits x1..x2 and
    // y1..y2 are inclusive.
    for (int32_t y = std::max(fY1, 0); y <= std::min(fY2, fHeight - 1); ++y) {
      uint8_t* row = RowAt(y);
      for (int32_t x = std::max(fX1, 0); x <= std::min(fX2, fWidth - 1); ++x) {
        if (x >= x1 && x <= x2 && y >= y1 && y <= y2) continue;
        if (fBitsperpixel == 1)
          PutBit(row, x, false);
        else if (fBitsperpixel == 8)
          row[x] = 0;
      }
    }
  }
  SyncRect();
  SyncFull();
}

void TKQMask::CombineWithAlpha(TKQBitmap* SourceAlpha, int32_t ox, int32_t oy,
                               bool SynchronizeBoundingRect) {
  EnsureBits();
  if (!SourceAlpha || (SourceAlpha->PixelFormat() != kq8g && SourceAlpha->PixelFormat() != kq8p))
    return;
  if (!fBits.empty()) {
    // Alpha column i falls on mask column ox + i. With ox -5, an alpha 20 wide and a mask 10 wide,
    // i runs from 5 to 14 and covers columns 0..9. Mask pixels the alpha does not reach keep their
    // value.
    const int32_t i1 = std::max(0, -ox), i2 = std::min(SourceAlpha->Width(), fWidth - ox);
    const int32_t j1 = std::max(0, -oy), j2 = std::min(SourceAlpha->Height(), fHeight - oy);
    for (int32_t j = j1; j < j2; ++j) {
      const auto* a = static_cast<const uint8_t*>(SourceAlpha->GetScanline(j));
      if (!a) continue;
      uint8_t* row = RowAt(oy + j);
      for (int32_t i = i1; i < i2; ++i) {
        const int32_t x = ox + i;
        if (fBitsperpixel == 1) {
          // Alpha can take selection away but not add to it. A 1-bit mask loses a pixel just where
          // alpha is 0; an 8-bit mask keeps the smaller of the two values.
          if (a[i] == 0) PutBit(row, x, false);
        } else if (fBitsperpixel == 8) {
          row[x] = std::min(row[x], a[i]);
        }
      }
    }
  }
  if (SynchronizeBoundingRect) SyncRect();
  SyncFull();
}

// ---------------------------------------------------------------- copies through the mask

void TKQMask::CopyBitmap(TBitmap* Dest, TBitmap* Source, bool dstonlymask, bool srconlymask) {
  if (!Dest || !Source || IsEmpty()) return;
  if (fX2 < fX1 && fY2 < fY1) return;
  EnsureBits();
  if (fBits.empty()) return;
  const TPixelFormat df = Dest->PixelFormat(), sf = Source->PixelFormat();
  const bool rgb = df == pf24bit && sf == pf24bit, bw = df == pf1bit && sf == pf1bit;
  if (!rgb && !bw) return;
  // With srconlymask the source holds just the box's contents, so its column 0 stands for fX1:
  // with a box starting at 100, mask column 105 reads source column 5. dstonlymask does the same
  // for the destination.
  const int32_t sdx = srconlymask ? fX1 : 0, sdy = srconlymask ? fY1 : 0;
  const int32_t ddx = dstonlymask ? fX1 : 0, ddy = dstonlymask ? fY1 : 0;
  for (int32_t y = std::max(fY1, 0); y <= std::min(fY2, fHeight - 1); ++y) {
    const int32_t sy = y - sdy, dy = y - ddy;
    if (sy < 0 || sy >= Source->Height() || dy < 0 || dy >= Dest->Height()) continue;
    const uint8_t* m = RowAt(y);
    const uint8_t* s = Source->ScanLine(sy);
    uint8_t* d = Dest->ScanLine(dy);
    for (int32_t x = std::max(fX1, 0); x <= std::min(fX2, fWidth - 1); ++x) {
      const int32_t sx = x - sdx, dx = x - ddx;
      if (sx < 0 || sx >= Source->Width() || dx < 0 || dx >= Dest->Width()) continue;
      if (fBitsperpixel == 1) {
        if (!GetBit(m, x)) continue;
        if (rgb)
          std::memcpy(d + 3 * dx, s + 3 * sx, 3);
        else
          PutBit(d, dx, GetBit(s, sx));
      } else if (fBitsperpixel == 8) {
        const int32_t a = m[x];
        if (rgb) {
          for (int c = 0; c < 3; ++c) {
            uint8_t& dv = d[3 * dx + c];
            // Moves the old value toward the source by a 256ths: from 100 to 200 with a = 128
            // gives 150.
            dv = static_cast<uint8_t>(dv + ((s[3 * sx + c] - dv) * a >> 8));
          }
        } else if (a != 0) {
          PutBit(d, dx, GetBit(s, sx));
        }
      }
    }
  }
}

// Works out the last mask column and row to copy; false means there is nothing to do, which the
// callers report as success.
bool TKQMask::CopyExtent(TKQBitmap* Dest, TKQBitmap* Source, bool srconlymask, int32_t& x2,
                         int32_t& y2) {
  if (!Dest || !Source) return false;
  EnsureBits();
  if (fBits.empty() || IsEmpty()) return false;
  x2 = fX2, y2 = fY2;
  if (srconlymask) {
    // A source holding just the box may be smaller than the box. With a box of 100..199, a source
    // 50 wide and a wider destination, x2 becomes 149.
    x2 = fX1 + std::min({fX2 - fX1, Source->Width() - 1, Dest->Width() - 1});
    y2 = fY1 + std::min({fY2 - fY1, Source->Height() - 1, Dest->Height() - 1});
  }
  return !(x2 < fX1 && y2 < fY1);
}

namespace {

// D + floor((S - D) x m / 256) for each channel of a pixel, in the channel's
// own type: bytes, signed bytes (a and b of CIELab), words or floats.
void BlendPixel(TKQPixelFormat pf, int32_t bytes, uint8_t* d, const uint8_t* s, int32_t m) {
  // The shift floors negative differences too.
  const auto mix = [m](int32_t dv, int32_t sv) { return dv + (((sv - dv) * m) >> 8); };
  switch (pf) {
    case kq16g:
    case kq48RGB: {
      const int32_t n = pf == kq16g ? 1 : 3;
      for (int32_t c = 0; c < n; ++c) {
        uint16_t dv, sv;
        // memcpy reads the 16-bit values without asking for an aligned address.
        std::memcpy(&dv, d + 2 * c, 2);
        std::memcpy(&sv, s + 2 * c, 2);
        const auto v = static_cast<uint16_t>(mix(dv, sv));
        std::memcpy(d + 2 * c, &v, 2);
      }
      break;
    }
    case kq32f: {
      float dv, sv;
      std::memcpy(&dv, d, 4);
      std::memcpy(&sv, s, 4);
      const float v = dv + (sv - dv) * static_cast<float>(m) / 256.0f;
      std::memcpy(d, &v, 4);
      break;
    }
    case kqCIELab:
      // The first channel is unsigned, the other two are signed. Halfway between -1 and 1 they
      // give 0; read as plain bytes, 255 and 1 would give 128, which means -128.
      d[0] = static_cast<uint8_t>(mix(d[0], s[0]));
      for (int32_t c = 1; c < 3; ++c)
        d[c] = static_cast<uint8_t>(
            static_cast<int8_t>(mix(static_cast<int8_t>(d[c]), static_cast<int8_t>(s[c]))));
      break;
    default:  // kq8p, kq8g, kq24RGB, kqCMYK, kq32RGB: bytes
      for (int32_t c = 0; c < bytes; ++c) d[c] = static_cast<uint8_t>(mix(d[c], s[c]));
      break;
  }
}

}  // namespace

bool TKQMask::CopyKQBitmap(TKQBitmap* Dest, TKQBitmap* Source, bool dstonlymask, bool srconlymask,
                           bool UseAlphaChannel) {
  int32_t x2 = 0, y2 = 0;
  if (!CopyExtent(Dest, Source, srconlymask, x2, y2)) return true;
  // Turns false when a row could not be fetched, while the remaining rows are still copied. The
  // caller learns that the result is incomplete.
  bool whole = true;
  const TKQPixelFormat pf = Dest->PixelFormat();
  if (pf == Source->PixelFormat() && pf != kqnull) {
    // Comes out as 0 for a 1-bit format, so kq1g pixels take the bit-wise branches below.
    const int32_t bytes = Dest->BitCount() / 8;
    const int32_t sdx = srconlymask ? fX1 : 0, sdy = srconlymask ? fY1 : 0;
    const int32_t ddx = dstonlymask ? fX1 : 0, ddy = dstonlymask ? fY1 : 0;
    for (int32_t y = std::max(fY1, 0); y <= std::min(y2, fHeight - 1); ++y) {
      const int32_t sy = y - sdy, dy = y - ddy;
      if (sy < 0 || sy >= Source->Height() || dy < 0 || dy >= Dest->Height()) continue;
      const uint8_t* m = RowAt(y);
      const auto* s = static_cast<const uint8_t*>(Source->GetScanline(sy));
      auto* d = static_cast<uint8_t*>(Dest->GetScanline(dy));
      if (!s || !d) {
        whole = false;
        continue;
      }
      for (int32_t x = std::max(fX1, 0); x <= std::min(x2, fWidth - 1); ++x) {
        const int32_t sx = x - sdx, dx = x - ddx;
        if (sx < 0 || sx >= Source->Width() || dx < 0 || dx >= Dest->Width()) continue;
        if (fBitsperpixel == 1) {
          if (!GetBit(m, x)) continue;
          if (pf == kq1g)
            PutBit(d, dx, GetBit(s, sx));
          else
            std::memcpy(d + static_cast<int64_t>(dx) * bytes, s + static_cast<int64_t>(sx) * bytes,
                        static_cast<size_t>(bytes));
        } else if (fBitsperpixel == 8) {
          const int32_t a = m[x];
          if (pf == kq1g) {
            if (a != 0) PutBit(d, dx, GetBit(s, sx));
          } else if (a == 255) {
            // A fully selected pixel takes the result as it is.
            std::memcpy(d + static_cast<int64_t>(dx) * bytes, s + static_cast<int64_t>(sx) * bytes,
                        static_cast<size_t>(bytes));
          } else if (a != 0) {
            BlendPixel(pf, bytes, d + static_cast<int64_t>(dx) * bytes,
                       s + static_cast<int64_t>(sx) * bytes, a);
          }
        }
      }
    }
  } else {
    // Bytes of one format are not pixels of the other: nothing was copied.
    whole = false;
  }
  // Runs after the colours and also when the formats differ, because the alpha channels are
  // handled separately from the pixel format.
  if (UseAlphaChannel && (Dest->HasAlphaChannel() || Source->HasAlphaChannel()) &&
      !CopyKQBitmapAlpha(Dest, Source, dstonlymask, srconlymask))
    whole = false;
  return whole;
}

bool TKQMask::CopyKQBitmapAlpha(TKQBitmap* Dest, TKQBitmap* Source, bool dstonlymask,
                                bool srconlymask) {
  int32_t x2 = 0, y2 = 0;
  if (!CopyExtent(Dest, Source, srconlymask, x2, y2)) return true;
  TKQBitmap* sa = Source->AlphaChannelOpt();
  TKQBitmap* da = Dest->AlphaChannel();
  if (!da) return false;
  bool whole = true;
  const int32_t sdx = srconlymask ? fX1 : 0, sdy = srconlymask ? fY1 : 0;
  const int32_t ddx = dstonlymask ? fX1 : 0, ddy = dstonlymask ? fY1 : 0;
  for (int32_t y = std::max(fY1, 0); y <= std::min(y2, fHeight - 1); ++y) {
    const int32_t sy = y - sdy, dy = y - ddy;
    if (sy < 0 || sy >= Source->Height() || dy < 0 || dy >= da->Height()) continue;
    // Rows and columns that a smaller source alpha does not have leave the destination alpha as it
    // is.
    if (sa && sy >= sa->Height()) continue;
    const uint8_t* m = RowAt(y);
    const auto* s = sa ? static_cast<const uint8_t*>(sa->GetScanline(sy)) : nullptr;
    auto* d = static_cast<uint8_t*>(da->GetScanline(dy));
    if (!d || (sa && !s)) {
      whole = false;
      continue;
    }
    for (int32_t x = std::max(fX1, 0); x <= std::min(x2, fWidth - 1); ++x) {
      const int32_t sx = x - sdx, dx = x - ddx;
      if (sx < 0 || sx >= Source->Width() || dx < 0 || dx >= da->Width()) continue;
      if (sa && sx >= sa->Width()) continue;
      // A source without an alpha channel counts as opaque.
      const uint8_t av = s ? s[sx] : 255;
      if (fBitsperpixel == 1) {
        // Unselected pixels inside the box get alpha 0, unlike the colour copy, which leaves them
        // alone. The destination alpha thus takes the shape of the mask; at 8 bits the smaller of
        // mask and source alpha counts.
        d[dx] = GetBit(m, x) ? av : 0;
      } else if (fBitsperpixel == 8) {
        d[dx] = m[x] != 0 ? std::min(av, m[x]) : 0;
      }
    }
  }
  // Zeros may have been written, so the channel can no longer pass as full.
  da->SetFull(false);
  return whole;
}

// ---------------------------------------------------------------- drawing

void TKQMask::InvertCanvas(TCanvas* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                           int32_t xMask, int32_t yMask, int32_t dxMask, int32_t dyMask) {
  if (!Dest || fX1 == kNoBox || fY1 == kNoBox || fBitsperpixel != 1) return;
  EnsureBits();
  if (fBits.empty() || dxDst < 1 || dyDst < 1 || dxMask < 1 || dyMask < 1) return;
  // Only what the canvas shows is scanned: at high zoom the destination
  // rectangle is far larger than the canvas.
  const TIndexSpan cs = VisibleSpan(Dest->ClipRect().Left, Dest->ClipRect().Right, xDst, dxDst);
  const TIndexSpan rs = VisibleSpan(Dest->ClipRect().Top, Dest->ClipRect().Bottom, yDst, dyDst);
  if (cs.first >= cs.last || rs.first >= rs.last) return;
  // Stretched as the device stretches colour on colour: each destination
  // pixel takes the mask pixel under its centre.
  std::vector<int32_t> cols(static_cast<size_t>(cs.last - cs.first));
  // Doubling keeps the half pixel of the centre in integers. Two mask columns on four destination
  // columns give 0, 0, 1, 1.
  for (int64_t c = cs.first; c < cs.last; ++c)
    cols[static_cast<size_t>(c - cs.first)] =
        static_cast<int32_t>(xMask + (2 * c + 1) * dxMask / (2 * static_cast<int64_t>(dxDst)));
  std::vector<std::vector<TKQRegion::Span>> rows(static_cast<size_t>(rs.last - rs.first));
  for (int64_t r = rs.first; r < rs.last; ++r) {
    const int64_t my = yMask + (2 * r + 1) * dyMask / (2 * static_cast<int64_t>(dyDst));
    if (my < fY1 || my > fY2 || my >= fHeight) continue;
    const uint8_t* row = RowAt(static_cast<int32_t>(my));
    auto& spans = rows[static_cast<size_t>(r - rs.first)];
    for (int64_t c = cs.first; c < cs.last; ++c) {
      const int32_t mx = cols[static_cast<size_t>(c - cs.first)];
      if (mx < fX1 || mx > fX2 || mx >= fWidth || !GetBit(row, mx)) continue;
      const auto x = static_cast<int32_t>(xDst + c);
      // Neighbouring pixels join into one span, which keeps the region small for large areas.
      if (!spans.empty() && spans.back().Right == x)
        ++spans.back().Right;
      else
        spans.push_back({x, x + 1});
    }
  }
  Dest->InvertRgn(TKQRegion::FromRows(static_cast<int32_t>(yDst + rs.first), rows));
}

bool TKQMask::BuildDisplayMap(TDisplayMap& m, int32_t dxDst, int32_t dyDst, int32_t xMask,
                              int32_t yMask, int32_t dxMask, int32_t dyMask,
                              const TRect& Window) const {
  if (dxDst < 1 || dyDst < 1 || dxMask < 1 || dyMask < 1 || fBits.empty()) return false;
  // The scale is kept in 1/16384 units. 100 mask columns on 400 destination columns give 4096, and
  // column 10 then reads (4096 * 10) >> 14 = 2. The minimum of 1 matters because the drawing
  // methods divide by it.
  m.xs = std::max<int64_t>(Trunc(static_cast<double>(dxMask) / dxDst * 16384), 1);
  m.ys = std::max<int64_t>(Trunc(static_cast<double>(dyMask) / dyDst * 16384), 1);
  // The box is turned into destination rows and columns, so table entries outside it stay at -1.
  const int64_t r1 = std::max<int64_t>(Trunc(static_cast<double>(fY1 - yMask) * dyDst / dyMask), 0);
  const int64_t r2 = std::min<int64_t>(
      Trunc(static_cast<double>(dyDst) / dyMask * (static_cast<int64_t>(fY2) - yMask + 1)),
      dyDst - 1);
  const int64_t c1 = std::max<int64_t>(Trunc(static_cast<double>(fX1 - xMask) * dxDst / dxMask), 0);
  const int64_t c2 = std::min<int64_t>(
      Trunc(static_cast<double>(dxDst) / dxMask * (static_cast<int64_t>(fX2) - xMask + 1)),
      dxDst - 1);
  // Only the window's columns and rows are kept: the tables grow with what
  // is drawn, not with the zoomed image.
  m.c0 = std::clamp<int64_t>(Window.Left, 0, dxDst);
  m.r0 = std::clamp<int64_t>(Window.Top, 0, dyDst);
  const int64_t cEnd = std::clamp<int64_t>(Window.Right, m.c0, dxDst);
  const int64_t rEnd = std::clamp<int64_t>(Window.Bottom, m.r0, dyDst);
  m.col.assign(static_cast<size_t>(cEnd - m.c0), -1);
  m.row.assign(static_cast<size_t>(rEnd - m.r0), -1);
  for (int64_t c = std::max(c1, m.c0); c <= std::min(c2, cEnd - 1); ++c) {
    const int64_t mx = xMask + ((m.xs * c) >> 14);
    if (mx >= 0 && mx < fWidth) m.col[static_cast<size_t>(c - m.c0)] = static_cast<int32_t>(mx);
  }
  for (int64_t r = std::max(r1, m.r0); r <= std::min(r2, rEnd - 1); ++r) {
    // A row past the end is pulled back to the last mask row, while a column past the end keeps
    // its -1.
    const int64_t my = std::min<int64_t>(yMask + ((m.ys * r) >> 14), fHeight - 1);
    if (my >= 0) m.row[static_cast<size_t>(r - m.r0)] = static_cast<int32_t>(my);
  }
  return true;
}

// c and r count from the destination's corner, not from the window's. Positions outside the window
// or without a mask pixel read as 0, so callers need no range test.
int32_t TKQMask::MapValue(const TDisplayMap& m, int64_t c, int64_t r) {
  c -= m.c0;
  r -= m.r0;
  if (c < 0 || r < 0 || c >= static_cast<int64_t>(m.col.size()) ||
      r >= static_cast<int64_t>(m.row.size()))
    return 0;
  const int32_t mx = m.col[static_cast<size_t>(c)], my = m.row[static_cast<size_t>(r)];
  if (mx < 0 || my < 0) return 0;
  const uint8_t* row = RowAt(my);
  if (fBitsperpixel == 1) return GetBit(row, mx) ? 1 : 0;
  if (fBitsperpixel == 8) return row[mx];
  return 0;
}

void TKQMask::DrawOutline(TCanvas* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                          int32_t xMask, int32_t yMask, int32_t dxMask, int32_t dyMask,
                          int32_t AniCounter, TColor Color1, TColor Color2, TRect* actualRect) {
  if (!Dest || dxDst < 1 || dyDst < 1 || IsEmpty()) return;
  EnsureBits();
  const TColor col1 = ColorToRGB(Color1), col2 = ColorToRGB(Color2);
  // Plotting outside what the canvas shows is invisible: only that part is
  // scanned, and the display copy covers it and its neighbours.
  const TRect clip = Dest->ClipRect();
  const TIndexSpan vc = VisibleSpan(clip.Left, clip.Right, xDst, dxDst);
  const TIndexSpan vr = VisibleSpan(clip.Top, clip.Bottom, yDst, dyDst);
  // One extra pixel per side gives the neighbour test its values at the edge of the clip. Without
  // it the selection would seem to end there and a line would follow the canvas edge.
  const TIndexSpan mc = VisibleSpan(clip.Left, clip.Right, xDst, dxDst, 1);
  const TIndexSpan mr = VisibleSpan(clip.Top, clip.Bottom, yDst, dyDst, 1);
  TDisplayMap map;
  if (!BuildDisplayMap(map, dxDst, dyDst, xMask, yMask, dxMask, dyMask,
                       TRect{static_cast<int32_t>(mc.first), static_cast<int32_t>(mr.first),
                             static_cast<int32_t>(mc.last), static_cast<int32_t>(mr.last)}))
    return;
  // Reverses the fixed-point scale to find where the box lies in the destination. The upper limits
  // get one extra because the division cuts off the fraction.
  const int64_t r1 = std::max<int64_t>((static_cast<int64_t>(fY1 - yMask) * 16384) / map.ys, 0);
  const int64_t r2 =
      std::min<int64_t>((static_cast<int64_t>(fY2 - yMask + 1) * 16384) / map.ys + 1, dyDst - 1);
  const int64_t c1 = std::max<int64_t>((static_cast<int64_t>(fX1 - xMask) * 16384) / map.xs, 0);
  const int64_t c2 =
      std::min<int64_t>((static_cast<int64_t>(fX2 - xMask + 1) * 16384) / map.xs + 1, dxDst - 1);
  // Filled in before the clip limits the loops, so it describes the whole outline and not just the
  // visible part.
  if (actualRect)
    *actualRect = TRect{static_cast<int32_t>(xDst + c1 + 1), static_cast<int32_t>(yDst + r1 + 1),
                        static_cast<int32_t>(xDst + c2 - 1), static_cast<int32_t>(yDst + r2 - 1)};
  Dest->Pen()->Style = psSolid;
  Dest->Pen()->Mode = pmCopy;
  // Whether the copy holds a set value, for the visible part and its
  // neighbours, read once: every position is looked at by nine others.
  const int64_t fw = mc.last - mc.first, fh = mr.last - mr.first;
  std::vector<uint8_t> set(static_cast<size_t>(fw * fh));
  for (int64_t r = mr.first; r < mr.last; ++r)
    for (int64_t c = mc.first; c < mc.last; ++c)
      set[static_cast<size_t>((r - mr.first) * fw + (c - mc.first))] = MapValue(map, c, r) != 0;
  auto isSet = [&](int64_t c, int64_t r) {
    if (c < mc.first || c >= mc.last || r < mr.first || r >= mr.last) return false;
    return set[static_cast<size_t>((r - mr.first) * fw + (c - mc.first))] != 0;
  };
  const int64_t rs = std::max(r1, vr.first), re = std::min(r2, vr.last - 1);
  const int64_t cs = std::max(c1, vc.first), ce = std::min(c2, vc.last - 1);
  for (int64_t r = rs; r <= re; ++r) {
    for (int64_t c = cs; c <= ce; ++c) {
      if (!isSet(c, r)) continue;
      const auto X = static_cast<int32_t>(xDst + c), Y = static_cast<int32_t>(yDst + r);
      bool plot;
      // On the destination's own border a line is drawn just where the selection really ends. If
      // it runs on beyond the shown part of the mask, the border stays open.
      if (c == 0) {
        plot = xMask <= fX1;
      } else if (c == c2) {
        plot = xMask + ((c * map.xs) >> 14) >= fX2 || dxMask == fWidth;
      } else if (r == 0) {
        plot = yMask <= fY1;
      } else if (r == r2) {
        plot = yMask + ((r * map.ys) >> 14) >= fY2 || dyMask == fHeight;
      } else {
        // Inside, a set pixel belongs to the outline if one of the pixels around it, diagonals
        // included, is clear.
        plot = false;
        const int64_t rlo = std::max<int64_t>(r - 1, 0), rhi = std::min<int64_t>(r + 1, dyDst - 1);
        for (int64_t rr = rlo; rr <= rhi && !plot; ++rr)
          for (int64_t cc = c - 1; cc <= c + 1 && !plot; ++cc) plot = !isSet(cc, rr);
      }
      if (plot) {
        // Dashes repeat every 8 pixels along the diagonal, 4 in each colour, and a rising
        // AniCounter makes them travel. X 10 and Y 3 with counter 0 give phase 5 and col1. The
        // unsigned cast keeps the phase in 0..7 for negative sums.
        const uint32_t phase = static_cast<uint32_t>(int64_t{X} + Y + AniCounter) & 7;
        Dest->SetPixels(X, Y, phase < 4 ? col2 : col1);
      }
    }
  }
}

void TKQMask::DrawOuter(TBitmap* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                        int32_t xMask, int32_t yMask, int32_t dxMask, int32_t dyMask,
                        int32_t AlphaBlend, TColor Color) {
  if (!Dest || dxDst < 1 || dyDst < 1 || IsEmpty()) return;
  EnsureBits();
  if (Dest->PixelFormat() != pf24bit) return;
  // A destination starting left of or above the bitmap drops the mask part
  // that would land there.
  const auto clipStart = [](int32_t& dst, int32_t& dDst, int32_t& mask, int32_t& dMask) {
    if (dst >= 0) return;
    const int64_t k = -static_cast<int64_t>(dst);
    // Moves the mask start in proportion to what is cut off: with dst -20, dDst 100 and dMask 50,
    // 10 mask pixels go, leaving 80 destination and 40 mask pixels.
    const int64_t m = Round(static_cast<double>(k) * dMask / dDst);
    dst = 0;
    dDst = static_cast<int32_t>(dDst - k);
    mask = static_cast<int32_t>(mask + m);
    dMask = static_cast<int32_t>(dMask - m);
  };
  clipStart(yDst, dyDst, yMask, dyMask);
  clipStart(xDst, dxDst, xMask, dxMask);
  // Tested again because the cut may have used up the whole destination or mask part.
  if (dxDst < 1 || dyDst < 1 || dxMask < 1 || dyMask < 1) return;
  const int32_t bw = Dest->Width(), bh = Dest->Height();
  // The display copy covers only the part that lands on the bitmap.
  TDisplayMap map;
  if (!BuildDisplayMap(map, dxDst, dyDst, xMask, yMask, dxMask, dyMask,
                       TRect{0, 0, static_cast<int32_t>(std::clamp<int64_t>(int64_t{bw} - xDst, 0, dxDst)),
                             static_cast<int32_t>(std::clamp<int64_t>(int64_t{bh} - yDst, 0, dyDst))}))
    return;
  // These limits come from the whole mask and not from its box, since the area to tint is what
  // lies outside the selection.
  const int64_t r1 = std::max<int64_t>((-static_cast<int64_t>(yMask) * 16384) / map.ys, 0);
  const int64_t r2 = std::min<int64_t>(
      {(static_cast<int64_t>(fHeight - yMask) * 16384) / map.ys + 1, dyDst - 1, bh - 1});
  const int64_t c1 = std::max<int64_t>((-static_cast<int64_t>(xMask) * 16384) / map.xs, 0);
  const int64_t c2 = std::min<int64_t>(
      {(static_cast<int64_t>(fWidth - xMask) * 16384) / map.xs + 1, dxDst - 1, bw - 1});
  const TRGB tint{static_cast<uint8_t>(ColorToRGB(Color) >> 16),
                  static_cast<uint8_t>(ColorToRGB(Color) >> 8),
                  static_cast<uint8_t>(ColorToRGB(Color))};
  const double a = AlphaBlend / 255.0;
  for (int64_t r = r1; r <= r2 && yDst + r < bh; ++r) {
    uint8_t* row = Dest->ScanLine(static_cast<int32_t>(yDst + r));
    for (int64_t c = c1; c <= c2 && xDst + c < bw; ++c) {
      // Partly selected pixels count as selected and are not tinted.
      if (MapValue(map, c, r) != 0) continue;
      uint8_t* p = row + 3 * (xDst + c);
      // -1 asks for a pattern instead of a blend: positions where row and column are both even or
      // both odd turn grey, like the dark squares of a chessboard, and the others stay.
      if (AlphaBlend == -1) {
        if (((r ^ c) & 1) == 0) p[0] = p[1] = p[2] = 97;
      } else {
        // With AlphaBlend 0 the old value stays, with 255 the tint replaces it; the clamp catches
        // values outside that range.
        auto mix = [a](uint8_t t, uint8_t v) {
          return static_cast<uint8_t>(std::clamp<int64_t>(Trunc(a * t + (1 - a) * v), 0, 255));
        };
        p[0] = mix(tint.b, p[0]);
        p[1] = mix(tint.g, p[1]);
        p[2] = mix(tint.r, p[2]);
      }
    }
  }
}
