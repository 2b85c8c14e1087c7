/*
 * Moves pixels between canvases (copying, stretching, blending, skewing), fills gradients, steps
 * along lines and draws edges and check boxes. BitBlt, StretchBlt and PatBlt end in Blit, which
 * describes each direction as an Axis, clips the destination to a region and picks the cheapest
 * loop that gives the right pixels. AlphaBlend and PlgBlt have loops of their own but share Axis
 * and SourceReader, which can hold the source apart when a canvas is copied onto itself. These
 * functions work in device coordinates, so the viewport origin is added first, and they report the
 * box they touched through Changed once the pixels are written. DrawEdge and DrawFrameControl
 * paint through the canvas instead.
 */
#include "platform/raster.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/canvas_paint.h"

using namespace platform_raster;

namespace {

using i128 = __int128;

// Callers add origins and extents in 64 bits and clamp here before narrowing to int32_t, so a
// far-off coordinate is cut at the region limit instead of wrapping round.
int64_t Clamp27(int64_t v) {
  return std::clamp<int64_t>(v, -kKQRegionLimit, kKQRegionLimit);
}

// One axis of a copy: step i of n destination pixels lies at column
// d0 + dd * i; step j of m source pixels at s0 + ds * j.
struct Axis {
  // dd and ds are 1 or -1 and n and m are counts. A width of -4 at column 10 gives d0 = 10, dd =
  // -1, n = 4, which covers columns 10, 9, 8 and 7.
  int64_t d0, dd, n;
  int64_t s0, ds, m;
  int64_t DestStep(int64_t col) const { return dd > 0 ? col - d0 : d0 - col; }
  int64_t SourcePos(int64_t j) const { return s0 + ds * j; }
  // The source steps whose pixels lie inside 0 .. size - 1.
  void SourceRange(int64_t size, int64_t& lo, int64_t& hi) const {
    // The result is half open and is empty when lo >= hi. With size 5 and m = 10, an upright s0 of
    // -2 gives steps 2 to 6 (pixels 0 to 4), and a mirrored s0 of 6 gives steps 2 to 6 as well
    // (pixels 4 down to 0).
    if (ds > 0) {
      lo = -s0;
      hi = size - s0;
    } else {
      lo = s0 - size + 1;
      hi = s0 + 1;
    }
    lo = std::max<int64_t>(lo, 0);
    hi = std::min<int64_t>(hi, m);
  }
  // Nearest sampling: the source step under the destination pixel's centre.
  int64_t Nearest(int64_t i) const { return static_cast<int64_t>((i128(2 * i + 1) * m) / (2 * n)); }
};

// Splits a signed extent into a direction and a count. n is a divisor in Nearest and AreaWeights,
// so callers must turn away a destination extent of 0 first.
Axis MakeAxis(int64_t d, int64_t w, int64_t s, int64_t sw) {
  return Axis{d, w < 0 ? -1 : 1, w < 0 ? -w : w, s, sw < 0 ? -1 : 1, sw < 0 ? -sw : sw};
}

struct Weight {
  int64_t pos;  // source column or row
  int64_t w;
};

// Area weights of destination step i: source step j covers [j n, (j + 1) n),
// destination step i covers [i m, (i + 1) m).
std::vector<Weight> AreaWeights(const Axis& a, int64_t i, int64_t lo, int64_t hi) {
  // Both axes are laid on a common scale of n * m units. Shrinking 3 source pixels to 2 gives
  // destination step 0 the units 0 to 3: pixel 0 weighs 2 and pixel 1 weighs 1. The weights add up
  // to m unless lo or hi cuts some away, and the list is empty when nothing is left.
  std::vector<Weight> out;
  const int64_t from = std::max<int64_t>(lo, static_cast<int64_t>(i128(i) * a.m / a.n));
  const int64_t to =
      std::min<int64_t>(hi, static_cast<int64_t>((i128(i + 1) * a.m + a.n - 1) / a.n));
  for (int64_t j = from; j < to; ++j) {
    const i128 l = std::max(i128(i) * a.m, i128(j) * a.n);
    const i128 r = std::min(i128(i + 1) * a.m, i128(j + 1) * a.n);
    if (r > l) out.push_back({a.SourcePos(j), static_cast<int64_t>(r - l)});
  }
  return out;
}

// Bits 16 to 23 are the operation's truth table, in which entries two apart differ only in the
// source bit. 0xCC shifted by two is 0x33, which differs from it under the mask, so the source
// matters; for 0xF0 the masked difference is 0.
bool UsesSource(uint32_t rop) {
  return (((rop >> 2) ^ rop) & 0x330000) != 0;
}
// The pattern bit is the one four entries apart: 0xF0 depends on it, 0xCC does not.
bool UsesPattern(uint32_t rop) {
  return (((rop >> 4) ^ rop) & 0x0F0000) != 0;
}

// Raw palette indexes can be copied as they are only if they mean the same colours on both sides,
// so the counts and the used entries must agree.
bool SamePalette(const Surface& a, const Surface& b) {
  return a.palCount == b.palCount &&
         std::equal(a.pal.begin(), a.pal.begin() + a.palCount, b.pal.begin());
}

// The source pixels a copy reads, held apart from the target when both are
// the same surface and the areas overlap.
struct SourceReader {
  // Borrowed: the caller's Surface has to outlive the reader.
  Surface* s = nullptr;
  bool snap = false;
  // The snapshot's top left corner and its row length, which turn surface coordinates into an
  // index into pixels.
  int64_t x0 = 0, y0 = 0, w = 0;
  std::vector<uint32_t> pixels;
  // The last row asked for: the loops read along rows, and asking the
  // target for a row costs far more than reading a pixel of it.
  int64_t rowY = INT64_MIN;
  const uint8_t* row = nullptr;
  uint32_t Get(int64_t x, int64_t y) {
    if (snap) return pixels[static_cast<size_t>((y - y0) * w + (x - x0))];
    // rowY starts at a value that no source row has, so the first read fetches its row.
    if (y != rowY) {
      row = s->Row(static_cast<int32_t>(y));
      rowY = y;
    }
    return s->Get(row, static_cast<int32_t>(x));
  }
  // Takes half-open bounds that the caller has already cut to the surface. From then on Get reads
  // the copy without a bounds check, so it may be asked only for pixels inside them.
  void Snapshot(int64_t l, int64_t t, int64_t r, int64_t b) {
    snap = true;
    x0 = l;
    y0 = t;
    w = r - l;
    pixels.resize(static_cast<size_t>(w * (b - t)));
    for (int64_t y = t; y < b; ++y) {
      const uint8_t* row = s->Row(static_cast<int32_t>(y));
      for (int64_t x = l; x < r; ++x)
        pixels[static_cast<size_t>((y - t) * w + (x - l))] = s->Get(row, static_cast<int32_t>(x));
    }
  }
};

// floor(num / den) for 0 <= num and 0 < den through den's reciprocal, set
// right where the product rounded across a whole number.
int64_t Quotient(int64_t num, int64_t den, double inv) {
  // The quotients wanted here are byte values, so the estimate in double is at most one off and a
  // single correction either way is enough.
  int64_t q = static_cast<int64_t>(static_cast<double>(num) * inv);
  if (q * den > num) --q;
  if ((q + 1) * den <= num) ++q;
  return q;
}

// The halftone copy between two distinct 24-bit surfaces, neither mirrored,
// a row at a time: each byte the rounded area-weighted mean of the source
// bytes under the pixel, as the general loop works it out, in 64-bit sums
// (the caller checks that 255 x the whole source area fits).
void HalftoneRows24(Surface& d, Surface& s, const TKQRegion& area, const Axis& ax, const Axis& ay,
                    int64_t sxLo, int64_t sxHi, int64_t syLo, int64_t syHi) {
  const TRect box = area.Box();
  // Column weights of every column of the box, one after the other.
  std::vector<size_t> first(static_cast<size_t>(box.Right - box.Left) + 1);
  std::vector<Weight> cols;
  // Entries first[c] up to first[c + 1] are the weights of box column c, and a closing entry ends
  // the last column. Positions are stored times 3 so that the pixel loop can use them as byte
  // offsets.
  for (int32_t c = box.Left; c < box.Right; ++c) {
    first[static_cast<size_t>(c - box.Left)] = cols.size();
    for (const Weight& w : AreaWeights(ax, ax.DestStep(c), sxLo, sxHi))
      cols.push_back({3 * w.pos, w.w});
  }
  first.back() = cols.size();
  int32_t rowCached = INT32_MIN;
  std::vector<Weight> rows;
  std::vector<const uint8_t*> from;
  int64_t lastTotal = 0;
  double inv = 0;
  // The totals of the columns for one source row of that weight.
  int64_t singleRowWeight = 0;
  std::vector<int64_t> colTotals;
  area.ForEachRowSpan([&](int32_t row, int32_t l, int32_t r) {
    // Weights and source row pointers are worked out once per row and reused when the region hands
    // over another span of the same row.
    if (row != rowCached) {
      rows = AreaWeights(ay, ay.DestStep(row), syLo, syHi);
      from.clear();
      for (const Weight& w : rows) from.push_back(s.Row(static_cast<int32_t>(w.pos)));
      rowCached = row;
    }
    // With no source row under it, the destination row keeps its pixels; the test on cw and ce
    // does the same for a column.
    if (rows.empty()) return;
    uint8_t* out = d.Row(row);
    for (int32_t col = l; col < r; ++col) {
      const Weight* cw = cols.data() + first[static_cast<size_t>(col - box.Left)];
      const Weight* ce = cols.data() + first[static_cast<size_t>(col - box.Left) + 1];
      if (cw == ce) continue;
      int64_t s0 = 0, s1 = 0, s2 = 0, total = 0;
      if (rows.size() == 1) {
        // One source row (no vertical squeeze): the row weight is a common
        // factor of every term, so the sums are the column sums times it,
        // and the column's total is known before the pixels.
        const uint8_t* srow = from[0];
        const int64_t rw = rows[0].w;
        // AreaWeights stores only weights above 0, so the starting value of 0 makes the first such
        // row build the totals. Later rows rebuild them only when their weight differs.
        if (rw != singleRowWeight) {
          singleRowWeight = rw;
          colTotals.assign(cols.size() ? first.size() - 1 : 0, 0);
          for (size_t c = 0; c + 1 < first.size(); ++c) {
            int64_t t = 0;
            for (size_t k = first[c]; k < first[c + 1]; ++k) t += cols[k].w * rw;
            colTotals[c] = t;
          }
        }
        for (const Weight* wx = cw; wx < ce; ++wx) {
          const uint8_t* p = srow + wx->pos;
          s0 += wx->w * p[0];
          s1 += wx->w * p[1];
          s2 += wx->w * p[2];
        }
        s0 *= rw;
        s1 *= rw;
        s2 *= rw;
        total = colTotals[static_cast<size_t>(col - box.Left)];
      } else {
        for (size_t k = 0; k < rows.size(); ++k) {
          const uint8_t* srow = from[k];
          for (const Weight* wx = cw; wx < ce; ++wx) {
            const int64_t f = wx->w * rows[k].w;
            const uint8_t* p = srow + wx->pos;
            s0 += f * p[0];
            s1 += f * p[1];
            s2 += f * p[2];
            total += f;
          }
        }
      }
      // total is above 0 here because both weight lists have entries. The starting lastTotal of 0
      // therefore forces the first reciprocal, and pixels with an equal total reuse it.
      if (total != lastTotal) {
        lastTotal = total;
        inv = 1.0 / static_cast<double>(total);
      }
      // Adding half the total rounds to nearest: bytes 10 and 13 with weight 1 each give (23 + 1)
      // / 2 = 12.
      const int64_t half = total / 2;
      uint8_t* o = out + 3 * static_cast<int64_t>(col);
      o[0] = static_cast<uint8_t>(Quotient(s0 + half, total, inv));
      o[1] = static_cast<uint8_t>(Quotient(s1 + half, total, inv));
      o[2] = static_cast<uint8_t>(Quotient(s2 + half, total, inv));
    }
  });
}

// Does the work of BitBlt, StretchBlt and PatBlt. It is false only when the operation needs a
// source and there is none; an empty or fully clipped copy counts as done. src may be null for
// operations that ignore the source, and negative extents mirror.
bool Blit(TCanvas& dest, int32_t x, int32_t y, int32_t w, int32_t h, TCanvas* src, int32_t sx,
          int32_t sy, int32_t sw, int32_t sh, uint32_t rop, int mode) {
  const bool needSrc = UsesSource(rop);
  if (needSrc && (!src || !src->Target())) return false;
  TCanvasTarget* dt = dest.Target();
  if (!dt || w == 0 || h == 0 || (needSrc && (sw == 0 || sh == 0))) return true;
  // An operation that ignores the source may come with any source size, so the destination's is
  // used to give both axes a matching count.
  if (!needSrc) {
    sw = w;
    sh = h;
  }
  const Axis ax = MakeAxis(int64_t{x} + dest.ViewportOrg().X, w,
                           int64_t{sx} + (src ? src->ViewportOrg().X : 0), sw);
  const Axis ay = MakeAxis(int64_t{y} + dest.ViewportOrg().Y, h,
                           int64_t{sy} + (src ? src->ViewportOrg().Y : 0), sh);
  // Destination pixels: the copy's rectangle within the clip.
  const int64_t dl = ax.dd > 0 ? ax.d0 : ax.d0 - ax.n + 1,
                dt0 = ay.dd > 0 ? ay.d0 : ay.d0 - ay.n + 1;
  // A mirrored axis starts at its highest pixel, so the near edge is d0 - n + 1: from column 10
  // with n = 4 the rectangle is 7 up to, but not including, 11.
  const TKQRegion area = TKQRegion::Combine(
      dest.DeviceClip(),
      CreateRectRgn(static_cast<int32_t>(Clamp27(dl)), static_cast<int32_t>(Clamp27(dt0)),
                    static_cast<int32_t>(Clamp27(dl + ax.n)),
                    static_cast<int32_t>(Clamp27(dt0 + ay.n))),
      RGN_AND);
  if (area.Empty()) return true;
  Surface d(*dt);
  // In this byte 0xCC stands for a plain source copy and 0xF0 for a plain pattern copy; the
  // shortcuts below test for those two.
  const uint32_t index = (rop >> 16) & 0xFF;
  const uint32_t mask = d.Mask();
  std::unique_ptr<Surface> sp;
  SourceReader reader;
  int64_t sxLo = 0, sxHi = 0, syLo = 0, syHi = 0;
  bool direct = false, whole = false;
  if (needSrc) {
    sp = std::make_unique<Surface>(*src->Target());
    reader.s = sp.get();
    ax.SourceRange(sp->w, sxLo, sxHi);
    ay.SourceRange(sp->h, syLo, syHi);
    if (sxLo >= sxHi || syLo >= syHi) return true;
    // direct means that raw pixel values can move across without a detour through RGB. whole goes
    // further: the 32-bit value is stored as read, without Rop3 and without the mask.
    direct = sp->fmt == d.fmt && (!d.Palettized() || SamePalette(*sp, d));
    whole = direct && index == 0xCC && d.fmt == cf32bit;
    if (src->Target() == dt) {
      // Reading the source whole first makes overlapping copies safe.
      const int64_t l = std::min(ax.SourcePos(sxLo), ax.SourcePos(sxHi - 1));
      // A mirrored axis reaches its lowest pixel at its last step, so both ends are compared; the
      // 1 makes the far edge exclusive.
      const int64_t r = std::max(ax.SourcePos(sxLo), ax.SourcePos(sxHi - 1)) + 1;
      const int64_t t = std::min(ay.SourcePos(syLo), ay.SourcePos(syHi - 1));
      const int64_t b = std::max(ay.SourcePos(syLo), ay.SourcePos(syHi - 1)) + 1;
      const TRect box = area.Box();
      // Without an overlap, the rows can be read straight from the surface and the snapshot is
      // saved.
      if (l < box.Right && r > box.Left && t < box.Bottom && b > box.Top)
        reader.Snapshot(l, t, r, b);
    }
  }
  const bool halftone = needSrc && mode == HALFTONE;
  const TRect box = area.Box();
  // A plain copy between two surfaces of one byte-aligned format, neither
  // stretched nor mirrored, moves whole runs of bytes: each pixel as the
  // loop below would write it (the 15-bit format keeps a bit of the target,
  // and one surface may overlap itself, so those take the loop).
  const int64_t bpp = d.fmt == cf8bit    ? 1
                      : d.fmt == cf16bit ? 2
                      : d.fmt == cf24bit ? 3
                      : d.fmt == cf32bit ? 4
                                         : 0;
  // A halftone copy of the same size is that copy too on 24-bit surfaces:
  // each pixel's mean is its own colour, written as its three bytes.
  const bool plain = needSrc && index == 0xCC && direct && src->Target() != dt && ax.dd == 1 &&
                     ax.ds == 1 && ay.dd == 1 && ay.ds == 1;
  // bpp is 0 for the remaining formats, which keeps them out of the byte copy. Equal counts on
  // both axes mean there is no stretching.
  if (plain && ax.n == ax.m && ay.n == ay.m && bpp > 0 && (!halftone || d.fmt == cf24bit)) {
    area.ForEachRowSpan([&](int32_t row, int32_t l, int32_t r) {
      const int64_t j = row - ay.d0;
      if (j < syLo || j >= syHi) return;
      // The span is cut to columns that have a source pixel, and the others keep theirs. With
      // ax.d0 = 10 and sxLo = 2 the first column written is 12.
      const int64_t lo = std::max<int64_t>(l, ax.d0 + sxLo);
      const int64_t hi = std::min<int64_t>(r, ax.d0 + sxHi);
      if (lo >= hi) return;
      const uint8_t* srow = sp->Row(static_cast<int32_t>(ay.s0 + j));
      // memcpy needs runs that do not overlap, which is why plain demands two different targets.
      std::memcpy(d.Row(row) + lo * bpp, srow + (ax.s0 + lo - ax.d0) * bpp,
                  static_cast<size_t>((hi - lo) * bpp));
    });
    d.Changed(box.Left, box.Top, box.Right, box.Bottom);
    return true;
  }
  // The bound is worked out in double because the integer product could itself overflow. Staying
  // below 2^62 also leaves room for the rounding half and for the products in Quotient.
  if (plain && halftone && d.fmt == cf24bit &&
      static_cast<double>(ax.m) * static_cast<double>(ay.m) * 255 < 0x1p62) {
    HalftoneRows24(d, *sp, area, ax, ay, sxLo, sxHi, syLo, syHi);
    d.Changed(box.Left, box.Top, box.Right, box.Bottom);
    return true;
  }
  BrushSource brush(d, *dest.Brush());
  const bool needPat = UsesPattern(rop);
  uint32_t solid;
  // Solid fills in the colour only for a brush of one colour; other brushes go on to the general
  // loop.
  if (index == 0xF0 && d.fmt == cf32bit && brush.Solid(solid)) {
    // A plain brush copy (backgrounds): one colour, a span at a time.
    area.ForEachRowSpan(
        [&](int32_t row, int32_t l, int32_t r) { FillSpan32(d.Row(row), l, r, solid); });
    d.Changed(box.Left, box.Top, box.Right, box.Bottom);
    return true;
  }
  // sp is null when the operation has no source, so this may be called only in the branch that
  // reads one.
  auto toDest = [&](uint32_t v) { return direct ? v : d.Native(sp->Rgb(v)); };

  // Column weights are the same for every row, so they are computed once and indexed from
  // box.Left.
  std::vector<std::vector<Weight>> colWeights;
  if (halftone) {
    colWeights.resize(static_cast<size_t>(box.Right - box.Left));
    for (int32_t c = box.Left; c < box.Right; ++c)
      colWeights[static_cast<size_t>(c - box.Left)] = AreaWeights(ax, ax.DestStep(c), sxLo, sxHi);
  }
  int32_t rowCached = INT32_MIN;
  std::vector<Weight> rowWeights;
  area.ForEachRowSpan([&](int32_t row, int32_t l, int32_t r) {
    uint8_t* drow = d.Row(row);
    const int64_t i = ay.DestStep(row);
    int64_t srcRow = 0;
    if (needSrc && !halftone) {
      // Stretching 2 source rows over 4 destination rows gives steps 0, 0, 1, 1. A row that falls
      // outside the source surface is left as it was.
      const int64_t j = ay.Nearest(i);
      if (j < syLo || j >= syHi) return;
      srcRow = ay.SourcePos(j);
    }
    if (halftone && rowCached != row) {
      rowWeights = AreaWeights(ay, i, syLo, syHi);
      rowCached = row;
    }
    for (int32_t col = l; col < r; ++col) {
      uint32_t s = 0;
      if (halftone) {
        const auto& cw = colWeights[static_cast<size_t>(col - box.Left)];
        // Skipping pixels without any source also keeps total above 0 for the divisions below.
        if (cw.empty() || rowWeights.empty()) continue;
        // 128 bits hold the product of two weights and a colour value even for huge extents. total
        // counts just the weights present, so a pixel at the source's edge is averaged over what
        // is there and does not darken.
        i128 sr = 0, sg = 0, sb = 0, total = 0;
        for (const Weight& wy : rowWeights) {
          for (const Weight& wx : cw) {
            const uint32_t c = sp->Rgb(reader.Get(wx.pos, wy.pos));
            const i128 k = i128(wx.w) * wy.w;
            sr += k * R(c);
            sg += k * G(c);
            sb += k * B(c);
            total += k;
          }
        }
        s = d.Native(MakeRgb(static_cast<uint32_t>((sr + total / 2) / total),
                             static_cast<uint32_t>((sg + total / 2) / total),
                             static_cast<uint32_t>((sb + total / 2) / total)));
      } else if (needSrc) {
        const int64_t j = ax.Nearest(ax.DestStep(col));
        if (j < sxLo || j >= sxHi) continue;
        const uint32_t raw = reader.Get(ax.SourcePos(j), srcRow);
        if (whole) {
          d.PutWhole(drow, col, raw);
          continue;
        }
        s = toDest(raw);
      }
      uint32_t p = 0;
      // Where the brush yields nothing the pattern counts as 0; the pixel is still combined and
      // written.
      if (needPat && !brush.At(col, row, p)) p = 0;
      // The old pixel has to be read before Put, since the operation may combine it with source
      // and pattern.
      const uint32_t old = d.Get(drow, col);
      d.Put(drow, col, Rop3(index, p, s, old) & mask);
    }
  });
  d.Changed(box.Left, box.Top, box.Right, box.Bottom);
  return true;
}

}  // namespace

// The mode is fixed to COLORONCOLOR, so the canvas's stretch mode has no effect here. Unlike in
// StretchBlt, a negative extent does not mirror: nothing is drawn and the result is true.
bool BitBlt(TCanvas& Dest, int32_t x, int32_t y, int32_t w, int32_t h, TCanvas* Src, int32_t sx,
            int32_t sy, uint32_t Rop) {
  if (w < 0 || h < 0) return true;
  return Blit(Dest, x, y, w, h, Src, sx, sy, w, h, Rop, COLORONCOLOR);
}

// Signed extents go through as given: opposite signs on one axis mirror the picture, equal signs
// keep it upright. The averaging of HALFTONE depends on the destination canvas's mode.
bool StretchBlt(TCanvas& Dest, int32_t x, int32_t y, int32_t w, int32_t h, TCanvas* Src, int32_t sx,
                int32_t sy, int32_t sw, int32_t sh, uint32_t Rop) {
  return Blit(Dest, x, y, w, h, Src, sx, sy, sw, sh, Rop, Dest.StretchMode());
}

int SetStretchBltMode(TCanvas& Canvas, int Mode) {
  return Canvas.SetStretchMode(Mode);
}

// Operations that read a source are refused here, as Blit gets none. Negative extents are allowed:
// a width of -4 at column 10 fills columns 7 to 10.
bool PatBlt(TCanvas& Dest, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t Rop) {
  if (UsesSource(Rop)) return false;
  return Blit(Dest, x, y, w, h, nullptr, 0, 0, w, h, Rop, COLORONCOLOR);
}

// Negative extents are refused, so both axes run forwards and their ends need no sorting. Sampling
// is always nearest, whatever the stretch mode of the canvas.
bool AlphaBlend(TCanvas& Dest, int32_t x, int32_t y, int32_t w, int32_t h, TCanvas* Src, int32_t sx,
                int32_t sy, int32_t sw, int32_t sh, TBlendFunction Blend) {
  if (!Src || !Src->Target() || w < 0 || h < 0 || sw < 0 || sh < 0 || Blend.BlendOp != AC_SRC_OVER)
    return false;
  TCanvasTarget* dt = Dest.Target();
  if (!dt || w == 0 || h == 0 || sw == 0 || sh == 0) return true;
  const Axis ax =
      MakeAxis(int64_t{x} + Dest.ViewportOrg().X, w, int64_t{sx} + Src->ViewportOrg().X, sw);
  const Axis ay =
      MakeAxis(int64_t{y} + Dest.ViewportOrg().Y, h, int64_t{sy} + Src->ViewportOrg().Y, sh);
  const TKQRegion area = TKQRegion::Combine(
      Dest.DeviceClip(),
      CreateRectRgn(static_cast<int32_t>(Clamp27(ax.d0)), static_cast<int32_t>(Clamp27(ay.d0)),
                    static_cast<int32_t>(Clamp27(ax.d0 + ax.n)),
                    static_cast<int32_t>(Clamp27(ay.d0 + ay.n))),
      RGN_AND);
  if (area.Empty()) return true;
  Surface d(*dt);
  Surface s(*Src->Target());
  int64_t sxLo, sxHi, syLo, syHi;
  ax.SourceRange(s.w, sxLo, sxHi);
  ay.SourceRange(s.h, syLo, syHi);
  SourceReader reader;
  reader.s = &s;
  // An empty source range has no last step to take bounds from, so no snapshot is made; the loop
  // below then skips every pixel.
  if (Src->Target() == dt && sxLo < sxHi && syLo < syHi)
    reader.Snapshot(ax.SourcePos(sxLo), ay.SourcePos(syLo), ax.SourcePos(sxHi - 1) + 1,
                    ay.SourcePos(syHi - 1) + 1);
  const uint32_t a = Blend.SourceConstantAlpha;
  // The source's own alpha counts only in the 32-bit format; otherwise the constant alpha alone
  // decides, even if AC_SRC_ALPHA is set.
  const bool perPixel = (Blend.AlphaFormat & AC_SRC_ALPHA) && s.fmt == cf32bit;
  area.ForEachRowSpan([&](int32_t row, int32_t l, int32_t r) {
    const int64_t j = ay.Nearest(ay.DestStep(row));
    if (j < syLo || j >= syHi) return;
    const int64_t srow = ay.SourcePos(j);
    uint8_t* drow = d.Row(row);
    for (int32_t col = l; col < r; ++col) {
      const int64_t k = ax.Nearest(ax.DestStep(col));
      if (k < sxLo || k >= sxHi) continue;
      const uint32_t raw = reader.Get(ax.SourcePos(k), srow);
      const uint32_t sc = s.Rgb(raw), dc = d.Rgb(d.Get(drow, col));
      uint32_t ch[3];
      const uint32_t sv[3] = {R(sc), G(sc), B(sc)}, dv[3] = {R(dc), G(dc), B(dc)};
      if (perPixel) {
        // sa is the pixel's alpha scaled by the constant one. The source channels are scaled by
        // the constant only, so they must already be multiplied by their alpha. Channel 128 with
        // alpha 128 over 100, at constant 255, gives 128 + 50 = 178; min holds back channels
        // larger than their alpha would allow.
        const uint32_t sa = ((raw >> 24) * a + 127) / 255;
        for (int c = 0; c < 3; ++c)
          ch[c] = std::min(255u, (sv[c] * a + 127) / 255 + (dv[c] * (255 - sa) + 127) / 255);
      } else {
        // Channel 200 over 100 with a = 128 gives (25600 + 12700 + 127) / 255 = 150.
        for (int c = 0; c < 3; ++c) ch[c] = (sv[c] * a + dv[c] * (255 - a) + 127) / 255;
      }
      d.Put(drow, col, d.Native(MakeRgb(ch[0], ch[1], ch[2])));
    }
  });
  const TRect b = area.Box();
  d.Changed(b.Left, b.Top, b.Right, b.Bottom);
  return true;
}

// Draws the source block into a parallelogram given by three corners: Points[0] is the block's
// origin, Points[1] the end of its width and Points[2] the end of its height. Each destination
// pixel is traced back to one source pixel, so no pixel inside is missed, however the shape is
// skewed.
bool PlgBlt(TCanvas& Dest, const TPoint* Points, TCanvas* Src, int32_t sx, int32_t sy, int32_t sw,
            int32_t sh) {
  if (!Points || !Src || !Src->Target()) return false;
  TCanvasTarget* dt = Dest.Target();
  if (!dt || sw == 0 || sh == 0) return true;
  const TPoint org = Dest.ViewportOrg();
  const int64_t px = int64_t{Points[0].X} + org.X, py = int64_t{Points[0].Y} + org.Y;
  const int64_t ax = int64_t{Points[1].X} - Points[0].X, ay = int64_t{Points[1].Y} - Points[0].Y;
  const int64_t bx = int64_t{Points[2].X} - Points[0].X, by = int64_t{Points[2].Y} - Points[0].Y;
  // The relative place (u, v) of a pixel centre c solves c - p = u a + v b;
  // with doubled centres both are nu / den and nv / den. A zero determinant
  // means collinear corners: no area to draw into.
  i128 det = i128(ax) * by - i128(ay) * bx;
  if (det == 0) return true;
  // Multiplying by the determinant's sign keeps den positive, so one pair of range tests serves
  // both orientations of the corners.
  const int64_t sgn = det < 0 ? -1 : 1;
  const i128 den = 2 * det * sgn;
  // The fourth corner is p + a + b. The box around all four is just the area to search; the loop
  // decides which pixels lie inside the shape.
  const int64_t xs[4] = {px, px + ax, px + bx, px + ax + bx};
  const int64_t ys[4] = {py, py + ay, py + by, py + ay + by};
  const TKQRegion area = TKQRegion::Combine(
      Dest.DeviceClip(),
      CreateRectRgn(static_cast<int32_t>(Clamp27(*std::min_element(xs, xs + 4))),
                    static_cast<int32_t>(Clamp27(*std::min_element(ys, ys + 4))),
                    static_cast<int32_t>(Clamp27(*std::max_element(xs, xs + 4))),
                    static_cast<int32_t>(Clamp27(*std::max_element(ys, ys + 4)))),
      RGN_AND);
  if (area.Empty()) return true;
  Surface d(*dt);
  Surface s(*Src->Target());
  // The source block as two axes of steps 0 .. m - 1.
  const Axis ax2 = MakeAxis(0, 1, int64_t{sx} + Src->ViewportOrg().X, sw);
  // Only the source half of these axes is used, so the destination half is a dummy of one step.
  const Axis ay2 = MakeAxis(0, 1, int64_t{sy} + Src->ViewportOrg().Y, sh);
  int64_t sxLo, sxHi, syLo, syHi;
  ax2.SourceRange(s.w, sxLo, sxHi);
  ay2.SourceRange(s.h, syLo, syHi);
  if (sxLo >= sxHi || syLo >= syHi) return true;
  SourceReader reader;
  reader.s = &s;
  if (Src->Target() == dt) {
    const int64_t l = std::min(ax2.SourcePos(sxLo), ax2.SourcePos(sxHi - 1));
    const int64_t r = std::max(ax2.SourcePos(sxLo), ax2.SourcePos(sxHi - 1)) + 1;
    const int64_t t = std::min(ay2.SourcePos(syLo), ay2.SourcePos(syHi - 1));
    const int64_t b = std::max(ay2.SourcePos(syLo), ay2.SourcePos(syHi - 1)) + 1;
    reader.Snapshot(l, t, r, b);
  }
  const bool direct = s.fmt == d.fmt && (!d.Palettized() || SamePalette(s, d));
  const bool whole = direct && d.fmt == cf32bit;
  area.ForEachRowSpan([&](int32_t row, int32_t l, int32_t r) {
    uint8_t* drow = d.Row(row);
    // With p = (0, 0), a = (4, 0) and b = (0, 2), den is 16. Pixel (1, 0) has cx = 3 and cy = 1,
    // so nu = 6 and nv = 4; a source 8 wide is then read at step 6 * 8 / 16 = 3.
    const i128 cy = 2 * (int64_t{row} - py) + 1;
    i128 cx = 2 * (int64_t{l} - px) + 1;
    // Along a row both numerators change by a constant per pixel.
    i128 nu = (cx * by - cy * bx) * sgn, nv = (cy * ax - cx * ay) * sgn;
    // cx grows by 2 for each pixel, hence the factor 2 in both increments.
    const i128 du = 2 * i128(by) * sgn, dv = -2 * i128(ay) * sgn;
    for (int32_t col = l; col < r; ++col, nu += du, nv += dv) {
      // The range is half open, which keeps j below ax2.m and k below ay2.m. The increments stand
      // in the loop header so that a skipped pixel still advances them.
      if (nu < 0 || nu >= den || nv < 0 || nv >= den) continue;
      const auto j = static_cast<int64_t>(nu * ax2.m / den);
      const auto k = static_cast<int64_t>(nv * ay2.m / den);
      if (j < sxLo || j >= sxHi || k < syLo || k >= syHi) continue;
      const uint32_t raw = reader.Get(ax2.SourcePos(j), ay2.SourcePos(k));
      if (whole) {
        d.PutWhole(drow, col, raw);
      } else {
        d.Put(drow, col, (direct ? raw : d.Native(s.Rgb(raw))) & d.Mask());
      }
    }
  });
  const TRect b = area.Box();
  d.Changed(b.Left, b.Top, b.Right, b.Bottom);
  return true;
}

// Takes the two rectangle modes and nothing else. All vertex indexes are checked before the first
// pixel is drawn, so a bad one leaves the canvas untouched.
bool GradientFill(TCanvas& Dest, const TTriVertex* Vertices, uint32_t VertexCount,
                  const TGradientRect* Rects, uint32_t RectCount, uint32_t Mode) {
  if (!Vertices || !Rects || (Mode != GRADIENT_FILL_RECT_H && Mode != GRADIENT_FILL_RECT_V))
    return false;
  for (uint32_t k = 0; k < RectCount; ++k)
    if (Rects[k].UpperLeft >= VertexCount || Rects[k].LowerRight >= VertexCount) return false;
  TCanvasTarget* t = Dest.Target();
  if (!t) return true;
  Surface d(*t);
  const TKQRegion clip = Dest.DeviceClip();
  const TPoint org = Dest.ViewportOrg();
  for (uint32_t k = 0; k < RectCount; ++k) {
    // Copies, because the two may be swapped below. The swap orders the gradient's axis only, so
    // the edges are still taken with min and max.
    TTriVertex a = Vertices[Rects[k].UpperLeft], b = Vertices[Rects[k].LowerRight];
    const bool horizontal = Mode == GRADIENT_FILL_RECT_H;
    // The first colour belongs to the vertex nearer the start of the gradient's axis.
    if ((horizontal ? a.x > b.x : a.y > b.y)) std::swap(a, b);
    const int64_t l = Clamp27(int64_t{std::min(a.x, b.x)} + org.X);
    const int64_t r = Clamp27(int64_t{std::max(a.x, b.x)} + org.X);
    const int64_t tp = Clamp27(int64_t{std::min(a.y, b.y)} + org.Y);
    const int64_t bt = Clamp27(int64_t{std::max(a.y, b.y)} + org.Y);
    const TKQRegion area =
        TKQRegion::Combine(clip,
                           CreateRectRgn(static_cast<int32_t>(l), static_cast<int32_t>(tp),
                                         static_cast<int32_t>(r), static_cast<int32_t>(bt)),
                           RGN_AND);
    // Length and start come from the whole rectangle, not from its clipped part, so clipping does
    // not shift the colours.
    const int64_t n = horizontal ? r - l : bt - tp;
    const int64_t start = horizontal ? l : tp;
    // Channels have 16 bits and the shift keeps the upper 8. From 0 to 0xFF00 over 4 pixels this
    // gives 0, 63, 127 and 191; the second colour itself would fall on the pixel just past the
    // end.
    auto channel = [n](int64_t c1, int64_t c2, int64_t pos) {
      return static_cast<uint32_t>((c1 + (c2 - c1) * pos / n) >> 8);
    };
    area.ForEachRowSpan([&](int32_t row, int32_t cl, int32_t cr) {
      uint8_t* drow = d.Row(row);
      for (int32_t col = cl; col < cr; ++col) {
        const int64_t pos = (horizontal ? col : row) - start;
        d.Put(drow, col,
              d.Native(MakeRgb(channel(a.Red, b.Red, pos), channel(a.Green, b.Green, pos),
                               channel(a.Blue, b.Blue, pos))));
      }
    });
    const TRect bx = area.Box();
    d.Changed(bx.Left, bx.Top, bx.Right, bx.Bottom);
  }
  return true;
}

// Calls Proc for each point from the first one up to, but not including, the last, so a line of no
// length gives no calls. From (0, 0) to (4, 2) the points are (0, 0), (1, 1), (2, 1) and (3, 2).
void LineDDA(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const TLineDDAProc& Proc) {
  if (!Proc) return;
  const int64_t ax = Clamp27(x1), ay = Clamp27(y1), bx = Clamp27(x2), by = Clamp27(y2);
  const int64_t dx = bx - ax, dy = by - ay;
  const int64_t adx = std::abs(dx), ady = std::abs(dy);
  const int64_t n = std::max(adx, ady);
  const int64_t sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
  const bool xMajor = adx >= ady;
  const int64_t minor = xMajor ? ady : adx;
  for (int64_t i = 0; i < n; ++i) {
    // Rounds i * minor / n to the nearest whole step, halves upwards, in integers. n is above 0
    // whenever the loop runs.
    const int64_t m = (2 * i * minor + n) / (2 * n);
    if (xMajor) {
      Proc(static_cast<int32_t>(ax + sx * i), static_cast<int32_t>(ay + sy * m));
    } else {
      Proc(static_cast<int32_t>(ax + sx * m), static_cast<int32_t>(ay + sy * i));
    }
  }
}

// Draws up to two borders, each one pixel wide, the outer before the inner, and shrinks a sorted
// copy of the rectangle as it goes. The caller's r changes only with BF_ADJUST. An empty rectangle
// gives false.
bool DrawEdge(TCanvas& Canvas, TRect& r, uint32_t Edge, uint32_t Flags) {
  TRect rc = r;
  if (rc.Left > rc.Right) std::swap(rc.Left, rc.Right);
  if (rc.Top > rc.Bottom) std::swap(rc.Top, rc.Bottom);
  if (rc.Left == rc.Right || rc.Top == rc.Bottom) return false;
  struct Border {
    // System colour indexes: tl for the top and left sides, br for the bottom and right.
    int tl, br;
  };
  std::vector<Border> borders;
  const bool mono = Flags & BF_MONO, flat = Flags & BF_FLAT;
  const uint32_t outer = Edge & (BDR_RAISEDOUTER | BDR_SUNKENOUTER);
  const uint32_t inner = Edge & (BDR_RAISEDINNER | BDR_SUNKENINNER);
  if (outer) {
    if (mono) {
      borders.push_back({COLOR_WINDOWFRAME, COLOR_WINDOWFRAME});
    } else if (flat) {
      borders.push_back({COLOR_BTNSHADOW, COLOR_BTNSHADOW});
    } else if (outer & BDR_RAISEDOUTER) {
      borders.push_back({COLOR_3DLIGHT, COLOR_3DDKSHADOW});
    } else {
      borders.push_back({COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT});
    }
  }
  if (inner) {
    if (mono) {
      borders.push_back({COLOR_WINDOW, COLOR_WINDOW});
    } else if (flat) {
      borders.push_back({COLOR_BTNFACE, COLOR_BTNFACE});
    } else if (inner & BDR_RAISEDINNER) {
      borders.push_back({COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW});
    } else {
      borders.push_back({COLOR_3DDKSHADOW, COLOR_3DLIGHT});
    }
  }
  TBrush brush;
  auto fill = [&](int32_t l, int32_t t, int32_t rr, int32_t b, int colour) {
    if (l >= rr || t >= b) return;
    brush.Color = static_cast<TColor>(GetSysColor(colour));
    Canvas.FillRgn(CreateRectRgn(l, t, rr, b), brush);
  };
  for (const Border& bd : borders) {
    if (rc.Left >= rc.Right || rc.Top >= rc.Bottom) break;
    // The order settles the corners: bottom and right are painted last, so the top right and
    // bottom left pixels take the br colour when all sides are drawn.
    if (Flags & BF_TOP) fill(rc.Left, rc.Top, rc.Right, rc.Top + 1, bd.tl);
    if (Flags & BF_LEFT) fill(rc.Left, rc.Top, rc.Left + 1, rc.Bottom, bd.tl);
    if (Flags & BF_BOTTOM) fill(rc.Left, rc.Bottom - 1, rc.Right, rc.Bottom, bd.br);
    if (Flags & BF_RIGHT) fill(rc.Right - 1, rc.Top, rc.Right, rc.Bottom, bd.br);
    // Only sides that were asked for move inwards, so on an open side the inner border still
    // reaches the outer edge.
    if (Flags & BF_LEFT) ++rc.Left;
    if (Flags & BF_TOP) ++rc.Top;
    if (Flags & BF_RIGHT) --rc.Right;
    if (Flags & BF_BOTTOM) --rc.Bottom;
  }
  if (Flags & BF_MIDDLE)
    fill(rc.Left, rc.Top, rc.Right, rc.Bottom, mono ? COLOR_WINDOW : COLOR_BTNFACE);
  if (Flags & BF_ADJUST) r = rc;
  return true;
}

// Draws check boxes only and returns false for other controls, so the caller can tell that nothing
// was painted.
bool DrawFrameControl(TCanvas& Canvas, const TRect& r, uint32_t Type, uint32_t State) {
  if (Type != DFC_BUTTON || (State & 0xFF) != DFCS_BUTTONCHECK) return false;
  TRect box = r;
  // BF_ADJUST leaves in box what lies inside both borders: a 13 by 13 rectangle becomes 9 by 9. A
  // tiny one may have no inside left, hence the test before the fill.
  if (!DrawEdge(Canvas, box, EDGE_SUNKEN, BF_RECT | BF_ADJUST)) return false;
  TBrush brush;
  brush.Color =
      static_cast<TColor>(GetSysColor(State & DFCS_INACTIVE ? COLOR_BTNFACE : COLOR_WINDOW));
  if (box.Left < box.Right && box.Top < box.Bottom)
    Canvas.FillRgn(CreateRectRgn(box.Left, box.Top, box.Right, box.Bottom), brush);
  if (State & DFCS_CHECKED) {
    // Down from the left, then up to the right.
    TPen saved;
    // The tick is drawn with the canvas's own pen, so its settings are kept here and put back
    // afterwards.
    saved.Assign(*Canvas.Pen());
    Canvas.Pen()->Color = static_cast<TColor>(
        GetSysColor(State & DFCS_INACTIVE ? COLOR_BTNSHADOW : COLOR_WINDOWTEXT));
    Canvas.Pen()->Style = psSolid;
    Canvas.Pen()->Width = 1;
    Canvas.Pen()->Mode = pmCopy;
    // Three strokes, each a pixel lower, make the tick three pixels thick. Its offsets are fixed,
    // so it does not grow with the box.
    for (int32_t d = 0; d < 3; ++d) {
      Canvas.MoveTo(box.Left + 1, box.Top + 3 + d);
      Canvas.LineTo(box.Left + 3, box.Top + 5 + d);
      Canvas.LineTo(box.Left + 8, box.Top + d);
    }
    Canvas.Pen()->Assign(saved);
  }
  return true;
}
