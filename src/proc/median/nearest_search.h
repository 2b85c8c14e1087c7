#pragma once

// The median filter's searches for the representative pixel (the window's
// pixel nearest the colour mean): through an index of the window's colours
// (TColourIndex), through the pixels gathered near the mean (TNearPixels
// over a TWindowBand), column by column (TColumnNearest), and colour by
// colour on pictures of few colours (TFewColours over a TFewPalette).
// Included by median_filter.cpp only.

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/numeric.h"
#include "convert/geometry_rows.h"
#include "core/bitmap.h"
#include "core/resource_limits.h"
#include "platform/system.h"
#include "proc/median/median_kernels.h"

namespace kq_median {
namespace {

// The colours of a large window for the representative's search, so that
// it costs about the window's height per pixel rather than its area: taken
// where the pixels near the mean (TNearPixels) would be gathered too
// often, or their band would not fit.
// Counts of the window's colours at four scales (single colours, then
// cells of 4, 16 and 64 levels a side) give the least L1 distance from
// the mean by a search that skips cells farther than the nearest colour
// so far, and every colour at that distance. The first pixel in the
// window's order with one of them is then found row by row, each source
// row's pixels being kept sorted by colour and column.
class TColourIndex {
 public:
  TColourIndex() : pageOf_(size_t{1} << 18, -1), c1_(size_t{1} << 18, 0), c2_(size_t{1} << 12, 0) {}
  static uint32_t Key(const uint8_t* p) {
    return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];  // red, green, blue
  }
  void Add(uint32_t k, int32_t d) {
    const uint32_t r = k >> 16, g = (k >> 8) & 255, b = k & 255;
    const uint32_t cell1 = (r >> 2) << 12 | (g >> 2) << 6 | (b >> 2);
    int32_t& page = pageOf_[cell1];
    if (page < 0) {
      if (free_.empty()) {
        page = static_cast<int32_t>(pages_.size() >> 6);
        pages_.resize(pages_.size() + 64, 0);
        listPlace_.resize(pages_.size());
      } else {
        page = free_.back();
        free_.pop_back();
      }
    }
    const size_t at = static_cast<size_t>(page) << 6 | InPage(r, g, b);
    const uint32_t was = pages_[at];
    pages_[at] += static_cast<uint32_t>(d);
    KeepList(at, k, was, pages_[at]);
    // A cell left empty gives its page back (all its counts are 0 again).
    if ((c1_[cell1] += static_cast<uint32_t>(d)) == 0) {
      free_.push_back(page);
      page = -1;
    }
    c2_[(r >> 4) << 8 | (g >> 4) << 4 | (b >> 4)] += static_cast<uint32_t>(d);
    c3_[(r >> 6) << 4 | (g >> 6) << 2 | (b >> 6)] += static_cast<uint32_t>(d);
  }
  // One pixel of colour a replaced by one of colour b: the coarser counts
  // change only where their cells differ.
  void Move(uint32_t a, uint32_t b) {
    const uint32_t ar = a >> 16, ag = (a >> 8) & 255, ab = a & 255;
    const uint32_t br = b >> 16, bg = (b >> 8) & 255, bb = b & 255;
    const uint32_t a1 = (ar >> 2) << 12 | (ag >> 2) << 6 | (ab >> 2);
    const uint32_t b1 = (br >> 2) << 12 | (bg >> 2) << 6 | (bb >> 2);
    if (a1 != b1) {
      Add(b, 1);
      Add(a, -1);
      return;
    }
    const auto page = static_cast<size_t>(pageOf_[a1]) << 6;
    const size_t atA = page | InPage(ar, ag, ab), atB = page | InPage(br, bg, bb);
    const uint32_t wasB = pages_[atB]++;
    KeepList(atB, b, wasB, wasB + 1);
    const uint32_t wasA = pages_[atA]--;
    KeepList(atA, a, wasA, wasA - 1);
  }
  // The least distance from m (red, green, blue) and the colours at it.
  int32_t Nearest(const int32_t* m, std::vector<uint32_t>& at) {
    best_ = INT32_MAX;
    at.clear();
    found_ = &at;
    listed_ = list_.size() <= kListedColours;
    if (listed_) {
      // Few colours (flat areas, stripes, drawings): each is read, cheaper
      // than descending the cells.
      for (const uint32_t k : list_) {
        const int32_t d = std::abs(static_cast<int32_t>(k >> 16) - m[0]) +
                          std::abs(static_cast<int32_t>((k >> 8) & 255) - m[1]) +
                          std::abs(static_cast<int32_t>(k & 255) - m[2]);
        if (d > best_) continue;
        if (d < best_) {
          best_ = d;
          at.clear();
        }
        at.push_back(k);
      }
      return best_;
    }
    Visit(4, 0, 0, 0, m);  // the whole cube, a cell of level 4
    return best_;
  }

 private:
  uint32_t Count(int level, uint32_t r, uint32_t g, uint32_t b) const {
    switch (level) {
      case 0: {
        const int32_t page = pageOf_[(r >> 2) << 12 | (g >> 2) << 6 | (b >> 2)];
        return page < 0 ? 0 : pages_[static_cast<size_t>(page) << 6 | InPage(r, g, b)];
      }
      case 1:
        return c1_[r << 12 | g << 6 | b];
      case 2:
        return c2_[r << 8 | g << 4 | b];
      default:
        return c3_[r << 4 | g << 2 | b];
    }
  }
  static int32_t Gap(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo - v : v > hi ? v - hi : 0;
  }
  // The 64 cells of level - 1 inside cell (r, g, b) of level, nearest
  // first, skipping those farther than the best.
  void Visit(int level, uint32_t r, uint32_t g, uint32_t b, const int32_t* m) {
    const int child = level - 1;
    const int32_t side = 1 << (2 * child);
    struct TCell {
      int32_t lb;
      uint32_t r, g, b;
    } cells[64];
    int32_t n = 0;
    const uint32_t r0 = r * 4, g0 = g * 4, b0 = b * 4;
    for (uint32_t i = 0; i < 4; ++i)
      for (uint32_t j = 0; j < 4; ++j)
        for (uint32_t k = 0; k < 4; ++k) {
          const uint32_t cr = r0 + i, cg = g0 + j, cb = b0 + k;
          if (Count(child, cr, cg, cb) == 0) continue;
          const int32_t lr = static_cast<int32_t>(cr) * side, lg = static_cast<int32_t>(cg) * side,
                        lb = static_cast<int32_t>(cb) * side;
          const int32_t d = Gap(m[0], lr, lr + side - 1) + Gap(m[1], lg, lg + side - 1) +
                            Gap(m[2], lb, lb + side - 1);
          if (d > best_) continue;
          cells[n++] = {d, cr, cg, cb};
        }
    std::sort(cells, cells + n, [](const TCell& a, const TCell& b) { return a.lb < b.lb; });
    for (int32_t i = 0; i < n; ++i) {
      const TCell& c = cells[i];
      if (c.lb > best_) break;
      if (child > 0) {
        Visit(child, c.r, c.g, c.b, m);
        continue;
      }
      // A single colour: its bound is its distance.
      if (c.lb < best_) {
        best_ = c.lb;
        found_->clear();
      }
      found_->push_back(c.r << 16 | c.g << 8 | c.b);
    }
  }

  // The single colours' counts, in pages of the 4 x 4 x 4 colours of a
  // cell of level 1, held while the cell has a pixel: the pages in use
  // are at most the window's pixels.
  static uint32_t InPage(uint32_t r, uint32_t g, uint32_t b) {
    return (r & 3) << 4 | (g & 3) << 2 | (b & 3);
  }
  // The colours present, while they are few enough to be read one by one:
  // a colour joins when its count leaves 0 and leaves when it returns
  // there (listPlace_, beside pages_, holds its place in list_).
  static constexpr size_t kListedColours = 48;
  void KeepList(size_t at, uint32_t k, uint32_t was, uint32_t now) {
    if (was == 0 && now != 0) {
      listPlace_[at] = static_cast<uint32_t>(list_.size());
      list_.push_back(k);
    } else if (was != 0 && now == 0) {
      const uint32_t place = listPlace_[at];
      const uint32_t last = list_.back();
      list_[place] = last;
      list_.pop_back();
      if (place < list_.size()) listPlace_[PlaceOf(last)] = place;
    }
  }
  size_t PlaceOf(uint32_t k) const {
    const uint32_t r = k >> 16, g = (k >> 8) & 255, b = k & 255;
    return static_cast<size_t>(pageOf_[(r >> 2) << 12 | (g >> 2) << 6 | (b >> 2)]) << 6 |
           InPage(r, g, b);
  }
  std::vector<uint32_t> list_, listPlace_;
  bool listed_ = false;

 public:
  // Whether the last search read the colours one by one.
  bool Listed() const { return listed_; }

 private:
  std::vector<int32_t> pageOf_;
  std::vector<uint32_t> pages_;
  std::vector<int32_t> free_;
  std::vector<uint32_t> c1_, c2_, c3_ = std::vector<uint32_t>(64, 0);
  int32_t best_ = 0;
  std::vector<uint32_t>* found_ = nullptr;
};

// The window's rows of a band held column by column: per picture column,
// the blue, green and red of the window's rows in ring slots (row yy in
// slot yy mod the window's height), each channel a run of s bytes, so that
// a window column reads as three short runs. Shared by the searches of
// large windows.
class TWindowBand {
 public:
  TWindowBand(int32_t w, int32_t hy)
      : w_(w), wy_(2 * hy + 1), s_(Stride(hy)), band_(static_cast<size_t>(w) * 3 * s_) {}
  static int32_t Stride(int32_t hy) { return (2 * hy + 1 + 31) & ~31; }
  static int64_t Bytes(int32_t w, int32_t hy) { return int64_t{w} * 3 * Stride(hy); }
  // The window's rows top .. top + wy - 1.
  void MoveRows(const TKQRowTable& src, int32_t top) {
    if (top_ >= 0 && top == top_) return;
    if (top_ >= 0 && top == top_ + 1) {
      LoadRow(src, top + wy_ - 1);
    } else {
      for (int32_t yy = top; yy < top + wy_; ++yy) LoadRow(src, yy);
    }
    top_ = top;
  }
  const uint8_t* Col(int32_t x) const { return band_.data() + static_cast<size_t>(x) * 3 * s_; }
  int32_t Top() const { return top_; }

 private:
  void LoadRow(const TKQRowTable& src, int32_t yy) {
    const uint8_t* p = src[yy];
    uint8_t* b = band_.data() + yy % wy_;
    const size_t stride = 3 * static_cast<size_t>(s_);
    for (int32_t x = 0; x < w_; ++x, p += 3, b += stride) {
      b[0] = p[0];
      b[s_] = p[1];
      b[2 * s_] = p[2];
    }
  }
  const int32_t w_, wy_, s_;
  std::vector<uint8_t> band_;
  int32_t top_ = -1;
};

// The window's pixels near a reference mean m0, for the representatives
// of neighbouring pixels: every window pixel within distance R of m0, with
// its place. For a mean m, when the least distance d among them (the
// centre left out) has d + |m - m0| <= R, every window pixel at distance
// d or less from m is among them, so the first of them in the window's
// order at distance d is the representative; otherwise they are gathered
// again around m. The pixels are kept in column order, so that moving the
// window one column drops those of the leaving column from the front and
// adds the near ones of the coming column at the back; the window's rows
// are held column by column (TWindowBand), so that a column is read as
// three short runs of bytes.
class TNearPixels {
 public:
  TNearPixels(const TWindowBand& band, int32_t w, int32_t hx, int32_t hy)
      : band_(band),
        w_(w),
        hx_(hx),
        hy_(hy),
        wy_(2 * hy + 1),
        s_(TWindowBand::Stride(hy)),
        dist_(static_cast<size_t>(2 * hx + 1) * static_cast<size_t>(s_)),
        colLeast_(static_cast<size_t>(2 * hx + 1)),
        dist8_(static_cast<size_t>(2 * hx + 1) * static_cast<size_t>(s_)),
        colLeast8_(static_cast<size_t>(2 * hx + 1)),
        rowKey_(static_cast<size_t>(s_)) {}

  // Bytes a band of this window holds besides its rows: the window's
  // distances (in words and in bytes), and room for its near pixels (13
  // bytes each) of at most twice the window and two columns.
  static int64_t BandBytes(int32_t hx, int32_t hy) {
    const int64_t wy = 2 * int64_t{hy} + 1, s = TWindowBand::Stride(hy);
    return 3 * (2 * int64_t{hx} + 1) * s + 26 * (2 * int64_t{hx} + 3) * wy + 64;
  }

  // The window's rows moved to the band's (top .. top + wy - 1).
  void MoveRows() {
    const int32_t top = band_.Top();
    if (top_ >= 0 && top == top_) return;
    valid_ = false;
    top_ = top;
    topSlot_ = top % wy_;
    for (int32_t i = 0; i < wy_; ++i)
      rowKey_[static_cast<size_t>(i)] =
          static_cast<uint32_t>((i - top % wy_ + wy_) % wy_) * static_cast<uint32_t>(w_);
  }

  // The colour (blue, green, red) of the representative of the window
  // centred on column x whose mean is m (blue, green, red); null when the
  // window holds no pixel besides the centre. later holds the means of
  // the next pixels along the row (from this one's, channels stride
  // apart), count of them with this one.
  const uint8_t* Nearest(int32_t x, const int32_t* m, const int32_t* later = nullptr,
                         int32_t stride = 0, int32_t count = 0) {
    if (valid_ && x != x_) {
      if (x > x_ && x - x_ <= kFollow) {
        while (x_ < x) Step();
      } else {
        valid_ = false;
      }
    }
    const uint32_t centre = static_cast<uint32_t>(hy_) * static_cast<uint32_t>(w_) +
                            static_cast<uint32_t>(x);
    const uint8_t mb[3] = {static_cast<uint8_t>(m[0]), static_cast<uint8_t>(m[1]),
                           static_cast<uint8_t>(m[2])};
    // Gathered around m itself, the pixels always answer; gathered around
    // the means ahead, they answer where they show that they hold every
    // pixel as near as their least, else they are gathered around m.
    bool sure = false, aheadTried = false;
    for (;;) {
      if (!valid_) {
        int32_t ahead[3];
        const int32_t reach = aheadTried ? 0 : Ahead(m, later, stride, count, ahead);
        aheadTried = true;
        sure = reach == 0;
        Gather(x, sure ? m : ahead, reach);
      }
      while (head_ < n_ && col_[head_] < x - hx_) ++head_;
      const int32_t drift =
          std::abs(m[0] - m0_[0]) + std::abs(m[1] - m0_[1]) + std::abs(m[2] - m0_[2]);
      const auto n = static_cast<int32_t>(n_ - head_);
      searched_ += n;
      // Gathered within bytes' reach, the distances go in bytes: twice the
      // pixels a vector. Where only the centre lies at their least, or
      // none lies within 254, they are taken again in words.
      if (r_ < 255) {
        uint8_t* d8 = reinterpret_cast<uint8_t*>(d_.data());
        const uint8_t l = entryDistances8_(planes_.data() + head_, cap_, mb, d8, n);
        if (l > r_ - drift && !sure) {
          valid_ = false;  // the least but the centre's is no nearer
          continue;
        }
        if (l < 255) {
          const uint32_t first = firstAt8_(d8, key_.data() + head_, centre, l, n);
          if (first != UINT32_MAX) return ColourOf(first);
        }
      }
      const uint16_t d = entryDistances_(planes_.data() + head_, cap_, key_.data() + head_,
                                         centre, mb, d_.data(), n);
      if (d == UINT16_MAX && sure) return nullptr;
      // Just gathered around m, the pixels always answer.
      if (d <= r_ - drift || sure) {
        return ColourOf(firstAt_(d_.data(), key_.data() + head_, d, n));
      }
      valid_ = false;
    }
  }
  int64_t Gathers() const { return gathers_; }
  // The near pixels searched for representatives so far.
  int64_t Searched() const { return searched_; }
  // The near pixels gathered and added so far.
  int64_t Appended() const { return appended_; }

 private:
  // Columns are followed this far; beyond, gathering again is cheaper.
  static constexpr int32_t kFollow = 32;
  // A gathering looks this many pixels ahead along the row, to the means
  // within this distance of the first.
  static constexpr int32_t kAhead = 32, kAheadDrift = 3;

  // Along a gradient the means drift one way, and pixels gathered around
  // the first mean serve only while the means move away from it: gathered
  // around the middle of the means ahead, with a margin of at least the
  // distance from that middle to either end, they serve while the means
  // cross it, about twice as far for the same margin. That distance; 0
  // where no later mean is known or differs.
  int32_t Ahead(const int32_t* m, const int32_t* later, int32_t stride, int32_t count,
                int32_t* ahead) const {
    const int32_t last = std::min(count - 1, kAhead);
    int32_t far = 0;
    for (int32_t j = 1; j <= last; ++j) {
      const int32_t d = std::abs(later[j] - m[0]) + std::abs(later[stride + j] - m[1]) +
                        std::abs(later[2 * stride + j] - m[2]);
      if (d > kAheadDrift) break;
      far = j;
    }
    if (far == 0) return 0;
    int32_t toM = 0, toFar = 0;
    for (int c = 0; c < 3; ++c) {
      const int32_t f = later[c * stride + far];
      ahead[c] = (m[c] + f) / 2;
      toM += std::abs(m[c] - ahead[c]);
      toFar += std::abs(f - ahead[c]);
    }
    return toM == 0 ? 0 : std::max(toM, toFar);
  }

  const uint8_t* Col(int32_t x) const { return rows_ + static_cast<size_t>(x) * 3 * s_; }

  // The colour of the window pixel of key k, read from the window's
  // columns, which are at hand.
  const uint8_t* ColourOf(uint32_t k) {
    const auto row = static_cast<int32_t>(k / static_cast<uint32_t>(w_));
    const uint8_t* col = Col(static_cast<int32_t>(k % static_cast<uint32_t>(w_)));
    const int32_t slot = topSlot_ + row < wy_ ? topSlot_ + row : topSlot_ + row - wy_;
    colour_[0] = col[slot];
    colour_[1] = col[s_ + slot];
    colour_[2] = col[2 * s_ + slot];
    return colour_;
  }

  // The pixels of column c (in ring slots) marked in nearWords_, added at
  // the back.
  void Append(const uint8_t* col, int32_t c) {
    while (head_ < n_ && col_[head_] < x_ - hx_) ++head_;
    if (n_ + static_cast<size_t>(wy_) > cap_) {
      // The pixels dropped at the front make room, in place; the room
      // doubles when less than half of it would be free, so that a window
      // of thousands of near pixels is not moved at every column.
      const size_t live = n_ - head_;
      const size_t need = live + static_cast<size_t>(wy_);
      if (2 * need > cap_) {
        const size_t cap = 2 * need;
        std::vector<uint8_t> planes(3 * (cap + 16));
        for (size_t c = 0; c < 3; ++c)
          std::memcpy(planes.data() + c * cap, planes_.data() + c * cap_ + head_, live);
        planes_.swap(planes);
        cap_ = cap;
      } else {
        for (size_t c = 0; c < 3; ++c)
          std::memmove(planes_.data() + c * cap_, planes_.data() + c * cap_ + head_, live);
      }
      if (live > 0) {
        std::memmove(key_.data(), key_.data() + head_, live * sizeof(uint32_t));
        std::memmove(col_.data(), col_.data() + head_, live * sizeof(int32_t));
      }
      key_.resize(cap_ + 32);
      col_.resize(cap_ + 8);
      d_.resize(cap_ + 16);
      n_ = live;
      head_ = 0;
    }
    const size_t before = n_;
    n_ = appendNear_(col, static_cast<size_t>(s_), nearWords_.data(), nearWords_.size(),
                     rowKey_.data(), c, planes_.data(), cap_, key_.data(), col_.data(), n_);
    appended_ += static_cast<int64_t>(n_ - before);
  }

  // Every window pixel of the window centred on x within R of m.
  // (reach: the least margin, for means ahead.)
  void Gather(int32_t x, const int32_t* m, int32_t reach) {
    ++gathers_;
    n_ = head_ = 0;
    for (int c = 0; c < 3; ++c) m0_[c] = m[c];
    x_ = x;
    const int32_t wx = 2 * hx_ + 1;
    SetM0Bytes();
    const int32_t slot = (top_ + hy_) % wy_;
    // In bytes first: the distances up to 254 are exact.
    uint8_t least8 = 255;
    windowDistances8_(Col(x - hx_), 3 * static_cast<size_t>(s_), s_, m0Bytes_, dist8_.data(),
                      wy_, wx, colLeast8_.data());
    for (int32_t k = 0; k < wx; ++k) {
      const uint8_t* d = dist8_.data() + static_cast<size_t>(k) * s_;
      const uint8_t l = colLeast8_[static_cast<size_t>(k)];
      // The centre is no candidate: its column is read again only when the
      // centre alone may hold the least.
      if (k != hx_ || d[slot] != l) {
        least8 = std::min(least8, l);
        continue;
      }
      if (l >= least8) continue;
      for (int32_t i = 0; i < wy_; ++i)
        if (i != slot) least8 = std::min(least8, d[i]);
    }
    const int32_t margin = std::max(slack_, reach);
    if (least8 + margin < 255) {
      r_ = least8 + margin;
      // The columns that hold a near pixel, listed without a branch on
      // each: which of them do follows no pattern on noisy content.
      int32_t near = 0;
      for (int32_t k = 0; k < wx; ++k) {
        nearColumns_[static_cast<size_t>(near)] = k;
        near += colLeast8_[static_cast<size_t>(k)] <= r_;
      }
      for (int32_t i = 0; i < near; ++i) {
        const int32_t k = nearColumns_[static_cast<size_t>(i)];
        nearBits8_(dist8_.data() + static_cast<size_t>(k) * s_, (wy_ + 31) & ~31,
                   static_cast<uint8_t>(r_), nearWords_.data());
        Append(Col(x - hx_ + k), x - hx_ + k);
      }
      Adapt();
      return;
    }
    uint16_t least = UINT16_MAX;
    for (int32_t k = 0; k < wx; ++k) {
      uint16_t* d = dist_.data() + static_cast<size_t>(k) * s_;
      const uint16_t l = distances_(Col(x - hx_ + k), s_, m0Bytes_, d, wy_);
      colLeast_[static_cast<size_t>(k)] = l;
      if (k != hx_) {
        least = std::min(least, l);
        continue;
      }
      for (int32_t i = 0; i < wy_; ++i)
        if (i != slot) least = std::min(least, d[i]);
    }
    r_ = std::min<int32_t>(765, least + margin);
    for (int32_t k = 0; k < wx; ++k) {
      if (colLeast_[static_cast<size_t>(k)] > r_) continue;
      nearBits_(dist_.data() + static_cast<size_t>(k) * s_, wy_, static_cast<uint16_t>(r_),
                nearWords_.data());
      Append(Col(x - hx_ + k), x - hx_ + k);
    }
    Adapt();
  }

  void Adapt() {
    // Gatherings of many pixels are slow to search, and those of so few
    // that the mean soon leaves them are made too often: the margin
    // follows.
    if (n_ > 64)
      slack_ = std::max(1, slack_ / 2);
    else if (n_ < 8 && slack_ < 256)
      slack_ = 2 * slack_ + 1;
    valid_ = true;
  }

  // The window one column right: the near pixels of the coming column join
  // at the back (those of the leaving one are dropped from the front when
  // asked).
  void Step() {
    const int32_t c = x_ + 1 + hx_;
    const uint8_t* col = Col(c);
    ++x_;
    if (r_ < 255) {
      const auto r = static_cast<uint8_t>(r_);
      if (nearColumn8_(col, s_, m0Bytes_, r, wy_, dist8_.data(), nearWords_.data()) <= r)
        Append(col, c);
      return;
    }
    if (distances_(col, s_, m0Bytes_, dist_.data(), wy_) > r_) return;
    nearBits_(dist_.data(), wy_, static_cast<uint16_t>(r_), nearWords_.data());
    Append(col, c);
  }

  const TWindowBand& band_;
  const uint8_t* const rows_ = band_.Col(0);
  const int32_t w_, hx_, hy_, wy_, s_;  // s_: the bytes of a channel of a column
  int32_t top_ = -1, topSlot_ = 0;  // the window's top row, and its ring slot
  bool valid_ = false;
  int32_t x_ = 0;  // the centre column the pixels are for
  int32_t m0_[3] = {0, 0, 0};
  uint8_t m0Bytes_[3] = {0, 0, 0};
  void SetM0Bytes() {
    for (int c = 0; c < 3; ++c) m0Bytes_[c] = static_cast<uint8_t>(m0_[c]);
  }
  decltype(&ColumnDistancesPlain) distances_ =
      KQPickKernel(kqvcAVX2, ColumnDistancesAvx2, ColumnDistancesPlain);
  decltype(&NearBitsPlain) nearBits_ = KQPickKernel(kqvcAVX2, NearBitsAvx2, NearBitsPlain);
  decltype(&WindowDistances8Plain) windowDistances8_ =
      KQPickKernel(kqvcAVX2, WindowDistances8Avx2, WindowDistances8Plain);
  decltype(&NearBits8Plain) nearBits8_ = KQPickKernel(kqvcAVX2, NearBits8Avx2, NearBits8Plain);
  decltype(&NearColumn8Plain) nearColumn8_ =
      KQPickKernel(kqvcAVX2, NearColumn8Avx2, NearColumn8Plain);
  decltype(&EntryDistancesPlain) entryDistances_ =
      KQPickKernel(kqvcAVX2, EntryDistancesAvx2, EntryDistancesPlain);
  decltype(&FirstAtPlain) firstAt_ = KQPickKernel(kqvcAVX2, FirstAtAvx2, FirstAtPlain);
  decltype(&EntryDistances8Plain) entryDistances8_ =
      KQPickKernel(kqvcAVX2, EntryDistances8Avx2, EntryDistances8Plain);
  decltype(&FirstAt8Plain) firstAt8_ = KQPickKernel(kqvcAVX2, FirstAt8Avx2, FirstAt8Plain);
  decltype(&AppendNearPlain) appendNear_ = KQPickKernel(kqvcAVX2, AppendNearAvx2, AppendNearPlain);
  // Per window row of a column, whether its pixel is near: 64 rows a word.
  std::vector<uint64_t> nearWords_ = std::vector<uint64_t>((static_cast<size_t>(wy_) + 63) / 64);
  int32_t r_ = 0, slack_ = 16;
  std::vector<uint16_t> dist_, colLeast_;  // per window column: distances, and their least
  std::vector<uint8_t> dist8_, colLeast8_;  // the same in bytes
  std::vector<int32_t> nearColumns_ = std::vector<int32_t>(static_cast<size_t>(2 * hx_ + 1));
  // Per ring slot: its row from the window's top x the picture's width.
  std::vector<uint32_t> rowKey_;
  // The near pixels head_ .. n_ - 1, in column order: blue, green and red
  // (three planes of cap_ + 16 bytes), place (row from the window's top x
  // width + column) and column; and their distances from the mean asked.
  // The 16 more than cap_ let the vector forms read whole runs of 16.
  size_t cap_ = 0;
  std::vector<uint8_t> planes_ = std::vector<uint8_t>(48);
  std::vector<uint32_t> key_ = std::vector<uint32_t>(32);
  std::vector<int32_t> col_;
  std::vector<uint16_t> d_ = std::vector<uint16_t>(16);
  size_t head_ = 0, n_ = 0;
  int64_t gathers_ = 0, searched_ = 0, appended_ = 0;
  uint8_t colour_[3] = {0, 0, 0};
};

// The representatives of a large window from each window column's nearest
// pixel. A column's key is its least distance from a mean and the first
// row (from the window's top) at that distance; the representative is the
// least key over the window's columns, the first column on ties: the first
// pixel in the window's order at the least distance. Keys are made for one
// row of the picture and kept along it with the mean they were made for:
// as the mean moves by a drift, a column's least distance moves by at most
// as much, so a column whose key less its drift lies beyond the best bound
// holds no candidate and is not read again. A read also keeps, per
// channel, the least distance of the column's pixels above the mean in it
// and of those below: as the mean moves up in a channel, the pixels not
// above come farther (they lay at the key or farther), so a column whose
// nearest pixels lie behind the mean's move is known to stay far however
// many moves it sees, where on a ramp under fine noise every move would
// read it again. The columns that may hold a candidate are read each
// lowering the bound for those after it. Where the mean comes back to a
// value it had lately (it swings with the columns of a regular pattern), the
// keys made for it are taken again from a store of the last few means'
// keys. A pixel then costs a pass over
// the window's column keys and a read of the columns its mean's move
// reaches: at most the window, whatever the picture holds. The window's
// rows are held column by column (blue, green and red runs of a column,
// rows in ring slots), so that a column reads as three short runs of bytes.
class TColumnNearest {
 public:
  TColumnNearest(const TWindowBand& band, int32_t w, int32_t hx, int32_t hy)
      : band_(band),
        w_(w),
        hx_(hx),
        hy_(hy),
        wx_(2 * hx + 1),
        wy_(2 * hy + 1),
        s_(TWindowBand::Stride(hy)),
        // Past the window's rows, distances no pixel has.
        dist_(static_cast<size_t>(s_) + 16, UINT16_MAX),
        // The vector forms read 16 entries past the window's columns.
        least_(static_cast<size_t>(w) + 16),
        side_(6 * (static_cast<size_t>(w) + 16)),
        first_(static_cast<size_t>(w) + 16),
        mb_(static_cast<size_t>(w) + 16),
        mg_(static_cast<size_t>(w) + 16),
        mr_(static_cast<size_t>(w) + 16),
        pb_(static_cast<size_t>(w) + 16),
        pg_(static_cast<size_t>(w) + 16),
        pr_(static_cast<size_t>(w) + 16),
        drift_(static_cast<size_t>(wx_) + 16),
        floor_(static_cast<size_t>(wx_) + 16),
        flag_(static_cast<size_t>(wx_) + 32),
        // (read 16 entries past the last place's columns too)
        storeLeast_(kStored * static_cast<size_t>(w) + 16),
        storeFirst_(kStored * static_cast<size_t>(w) + 16),
        storeStamp_(kStored * static_cast<size_t>(w) + 16, 0) {
    std::fill(std::begin(storeMean_), std::end(storeMean_), UINT32_MAX);
  }

  // Bytes of this window for a picture w wide besides its rows: each
  // column's key and store, and the window's scratch.
  static int64_t BandBytes(int32_t w, int32_t hx, int32_t hy) {
    const int64_t s = TWindowBand::Stride(hy);
    return int64_t{w} * (24 + 10 * int64_t{kStored}) + 5 * (2 * int64_t{hx} + 1) + 4 * s + 512;
  }

  // The window's rows moved to the band's; the keys start again.
  void MoveRows() {
    top_ = band_.Top();
    topSlot_ = top_ % wy_;
    keyHi_ = -1;
    std::fill(std::begin(storeMean_), std::end(storeMean_), UINT32_MAX);
    lastMean_ = UINT32_MAX;
    exactFrom_ = INT32_MAX;
  }

  // The colour (blue, green, red) of the representative of the window
  // centred on column x whose mean is m (blue, green, red); columns are
  // asked from left to right along a row.
  // Kept out of line: the near pixels' search, which serves most pages, stays
  // as lean as it was.
  [[gnu::noinline]] const uint8_t* Nearest(int32_t x, const int32_t* m) {
    ++queries_;
    const int32_t lo = x - hx_, hi = x + hx_;
    const uint32_t mk = static_cast<uint32_t>(m[0]) | static_cast<uint32_t>(m[1]) << 8 |
                        static_cast<uint32_t>(m[2]) << 16;
    const bool same = mk == lastMean_;
    if (!same) Recall(mk, lo, m);
    // Columns not read yet for this row are read for this mean.
    for (int32_t c = std::max(keyHi_ + 1, lo); c <= hi; ++c) Read(c, m);
    // The column joining the window a few pixels on is fetched now: its
    // bytes were last written when the band moved down, and a large
    // picture's band has long left the cache since.
    if (hi + kFetchAhead < w_ && hi > keyHi_) {
      const uint8_t* ahead = Col(hi + kFetchAhead);
      for (size_t k = 0; k < 3 * static_cast<size_t>(s_); k += 64)
        _mm_prefetch(reinterpret_cast<const char*>(ahead + k), _MM_HINT_T0);
    }
    keyHi_ = std::max(keyHi_, hi);
    const auto at = static_cast<size_t>(lo);
    if (same && lo >= exactFrom_) {
      // The mean has not moved, and every column's key is made for it.
      std::fill(drift_.begin(), drift_.begin() + wx_, int16_t{0});
    } else {
      // Each column's nearest pixel is at most its drift farther than its
      // key.
      int32_t bound = drifts_(least_.data() + at, side_.data() + at, SideStride(),
                              mb_.data() + at, mg_.data() + at, mr_.data() + at, pb_.data() + at,
                              pg_.data() + at, pr_.data() + at, m[0], m[1], m[2], hx_,
                              drift_.data(), floor_.data(), wx_);
      // A column whose key was made for another mean, and which may hold
      // a pixel within the bound, is read for this one, the bound
      // following each column read but the centre's.
      stale_(floor_.data(), drift_.data(), bound, flag_.data(), wx_);
      ForFlagged([&](int32_t i) {
        const auto u = static_cast<size_t>(i);
        if (floor_[u] > bound) return;
        Read(lo + i, m);
        drift_[u] = 0;
        if (i != hx_) bound = std::min<int32_t>(bound, least_[static_cast<size_t>(lo + i)]);
      });
      // The columns from the first past those left with another mean's
      // keys.
      int32_t i = wx_ - 1;
      while (i >= 0 && drift_[static_cast<size_t>(i)] == 0) --i;
      exactFrom_ = lo + i + 1;
    }
    // The least distance over the columns but the centre's, then the first
    // row of those at it, then the first column.
    uint32_t best = UINT32_MAX;
    int32_t bestCol = lo + leastKey_(least_.data() + at, first_.data() + at, drift_.data(), hx_,
                                     wx_, rowBits_, &best);
    // The centre's column, without the centre, where it may hold a pixel
    // at that distance.
    const auto cx = static_cast<size_t>(x);
    if (drift_[static_cast<size_t>(hx_)] == 0 &&
        static_cast<uint32_t>(least_[cx]) <= (best >> kRowBits)) {
      uint32_t key = static_cast<uint32_t>(least_[cx]) << kRowBits | first_[cx];
      if (first_[cx] == static_cast<uint32_t>(hy_)) key = WithoutCentre(x, m);
      // Left of the columns at the same key: first on ties.
      if (key < best || (key == best && x < bestCol)) best = key, bestCol = x;
    }
    const int32_t slot = SlotOf(best & ((1u << kRowBits) - 1));
    const uint8_t* col = Col(bestCol);
    colour_[0] = col[slot];
    colour_[1] = col[s_ + slot];
    colour_[2] = col[2 * s_ + slot];
    return colour_;
  }

  // The representatives asked, and the columns read, so far.
  int64_t Queries() const { return queries_; }
  int64_t Reads() const { return reads_; }

 private:
  static constexpr size_t kStored = 8;
  static constexpr int32_t kFetchAhead = 8;
  // A key is its least distance x 2^kRowBits + its first row.
  static constexpr int kRowBits = 21;
  // The store's place for the mean mk (the least lately used one when it
  // has none), whose keys of the window from column lo are taken.
  void Recall(uint32_t mk, int32_t lo, const int32_t* m) {
    lastMean_ = mk;
    size_t k = 0;
    while (k < kStored && storeMean_[k] != mk) ++k;
    if (k == kStored) {
      k = 0;
      for (size_t i = 1; i < kStored; ++i)
        if (storeUsed_[i] < storeUsed_[k]) k = i;
      if (tags_ == UINT32_MAX) {
        // Tags used up (pictures of billions of pixels): every stamp anew.
        std::fill(storeStamp_.begin(), storeStamp_.end(), 0u);
        std::fill(std::begin(storeMean_), std::end(storeMean_), UINT32_MAX);
        tags_ = 0;
      }
      storeMean_[k] = mk;
      storeTag_[k] = ++tags_;
      storeUsed_[k] = ++uses_;
      stored_ = k;
      return;  // no keys made for it yet
    }
    storeUsed_[k] = ++uses_;
    stored_ = k;
    const size_t at = k * static_cast<size_t>(w_) + static_cast<size_t>(lo);
    const auto c = static_cast<size_t>(lo);
    // Columns past the row's keys have nothing to take.
    const int32_t n = std::min(wx_, keyHi_ + 1 - lo);
    if (n > 0)
      takeKeys_(storeStamp_.data() + at, storeTag_[k], storeLeast_.data() + at,
                storeFirst_.data() + at, least_.data() + c, side_.data() + c, SideStride(),
                first_.data() + c, mb_.data() + c, mg_.data() + c, mr_.data() + c,
                static_cast<uint8_t>(m[0]),
                static_cast<uint8_t>(m[1]), static_cast<uint8_t>(m[2]), n);
  }
  // f(i) for each window column i whose flag is set, left to right.
  template <typename F>
  void ForFlagged(F f) {
    for (int32_t i0 = 0; i0 < wx_; i0 += 8) {
      uint64_t word;
      std::memcpy(&word, flag_.data() + i0, 8);
      if (wx_ - i0 < 8) word &= (uint64_t{1} << (8 * (wx_ - i0))) - 1;
      for (; word != 0; word &= word - 1) f(i0 + __builtin_ctzll(word) / 8);
    }
  }
  const uint8_t* Col(int32_t x) const { return rows_ + static_cast<size_t>(x) * 3 * s_; }
  // The distances of column c's pixels from the mean m, in ring slots, and
  // the least.
  uint16_t Distances(int32_t c, const int32_t* m) {
    const uint8_t mb[3] = {static_cast<uint8_t>(m[0]), static_cast<uint8_t>(m[1]),
                           static_cast<uint8_t>(m[2])};
    return distances_(Col(c), s_, mb, dist_.data(), wy_);
  }
  // The first row from the window's top whose distance is least.
  uint32_t FirstRow(uint16_t least) {
    const int32_t t = topSlot_;
    // From the top's slot to the last, then from the first slot.
    const int32_t i = firstAt_(dist_.data(), t, wy_, least);
    if (i >= 0) return static_cast<uint32_t>(i - t);
    return static_cast<uint32_t>(firstAt_(dist_.data(), 0, t, least) + wy_ - t);
  }
  void Read(int32_t c, const int32_t* m) {
    ++reads_;
    const uint8_t mb[3] = {static_cast<uint8_t>(m[0]), static_cast<uint8_t>(m[1]),
                           static_cast<uint8_t>(m[2])};
    uint16_t least = 0;
    uint32_t first = 0;
    uint8_t sides[6];
    const auto i = static_cast<size_t>(c);
    if (key8_(Col(c), s_, mb, wy_, topSlot_, dist8_.data(), &least, &first, sides)) {
      for (size_t k = 0; k < 6; ++k) side_[k * SideStride() + i] = sides[k];
    } else {
      least = Distances(c, m);
      first = FirstRow(least);
      // In words, only that no side lies nearer than the key.
      for (size_t k = 0; k < 6; ++k) side_[k * SideStride() + i] = static_cast<int16_t>(least);
    }
    const int32_t slot = SlotOf(first);
    const uint8_t* col = Col(c);
    SetKey(c, m, least, first, col[slot], col[s_ + slot], col[2 * s_ + slot]);
  }
  size_t SideStride() const { return static_cast<size_t>(w_) + 16; }
  // Column c's key for the mean m: its least distance, the first row at
  // it and that pixel's colour.
  void SetKey(int32_t c, const int32_t* m, uint16_t least, uint32_t first, uint8_t b, uint8_t g,
              uint8_t r) {
    const auto i = static_cast<size_t>(c);
    least_[i] = static_cast<int16_t>(least);
    first_[i] = first;
    mb_[i] = static_cast<uint8_t>(m[0]);
    mg_[i] = static_cast<uint8_t>(m[1]);
    mr_[i] = static_cast<uint8_t>(m[2]);
    pb_[i] = b;
    pg_[i] = g;
    pr_[i] = r;
    const size_t at = stored_ * static_cast<size_t>(w_) + i;
    storeLeast_[at] = least_[i];
    storeFirst_[at] = first_[i];
    storeStamp_[at] = storeTag_[stored_];
  }
  // The key of the centre's column without the centre (whose key it was).
  uint32_t WithoutCentre(int32_t c, const int32_t* m) {
    Distances(c, m);
    dist_[static_cast<size_t>(SlotOf(static_cast<uint32_t>(hy_)))] = UINT16_MAX;
    uint16_t least = UINT16_MAX;
    for (int32_t i = 0; i < wy_; ++i) least = std::min(least, dist_[static_cast<size_t>(i)]);
    if (least == UINT16_MAX) return UINT32_MAX;  // a column of the centre alone
    return static_cast<uint32_t>(least) << kRowBits | FirstRow(least);
  }

  const TWindowBand& band_;
  const uint8_t* const rows_ = band_.Col(0);
  const int32_t w_, hx_, hy_, wx_, wy_, s_;  // s_: the bytes of a channel of a column
  // The bits of a row from the window's top.
  const int32_t rowBits_ = 32 - __builtin_clz(static_cast<uint32_t>(std::max(wy_ - 1, 1)));
  int32_t top_ = -1, topSlot_ = 0;  // the window's top row, and its ring slot
  // The ring slot of a row counted from the window's top (a division per
  // column read would be a good part of the read).
  int32_t SlotOf(uint32_t row) const {
    const int32_t slot = topSlot_ + static_cast<int32_t>(row);
    return slot < wy_ ? slot : slot - wy_;
  }
  std::vector<uint16_t> dist_;
  // Per column: its key (least distance and first row at it) and the mean
  // it was made for (blue, green, red), for the columns up to keyHi_ of
  // this row.
  std::vector<int16_t> least_;
  // Per column: its sides for its key's mean (ColumnKey8Plain: per channel
  // above and below; w + 16 entries a side), or less.
  std::vector<int16_t> side_;
  std::vector<uint32_t> first_;
  std::vector<uint8_t> mb_, mg_, mr_;
  // Per column: the colour of its key's pixel when it was last read (a
  // pixel of the column, whose distance from any mean bounds the column's
  // least).
  std::vector<uint8_t> pb_, pg_, pr_;
  int32_t keyHi_ = -1;
  // The columns from exactFrom_ to keyHi_ hold keys made for lastMean_.
  int32_t exactFrom_ = INT32_MAX;
  // Per window column: its drift, its floor, and a flag.
  std::vector<int16_t> drift_, floor_;
  std::vector<uint8_t> flag_;
  decltype(&ColumnDistancesPlain) distances_ =
      KQPickKernel(kqvcAVX2, ColumnDistancesAvx2, ColumnDistancesPlain);
  decltype(&FirstEqualPlain) firstAt_ = KQPickKernel(kqvcAVX2, FirstEqualAvx2, FirstEqualPlain);
  decltype(&ColumnKey8Plain) key8_ =
      KQPickKernel(kqvcAVX512, ColumnKey8Avx512, kqvcAVX2, ColumnKey8Avx2, ColumnKey8Plain);
  std::vector<uint8_t> dist8_ = std::vector<uint8_t>(static_cast<size_t>(s_) + 32);
  decltype(&DriftsPlain) drifts_ = KQPickKernel(kqvcAVX2, DriftsAvx2, DriftsPlain);
  decltype(&StalePlain) stale_ = KQPickKernel(kqvcAVX2, StaleAvx2, StalePlain);
  decltype(&LeastKeyPlain) leastKey_ = KQPickKernel(kqvcAVX2, LeastKeyAvx2, LeastKeyPlain);
  decltype(&TakeKeysPlain) takeKeys_ = KQPickKernel(kqvcAVX2, TakeKeysAvx2, TakeKeysPlain);
  // The store of the keys made for the last few means of this row: per
  // place, its mean, its tag (the stamp of the keys made for it), and
  // when it was last used; per place and column, a key and its stamp.
  uint32_t storeMean_[kStored], storeTag_[kStored] = {};
  uint64_t storeUsed_[kStored] = {};
  std::vector<int16_t> storeLeast_;
  std::vector<uint32_t> storeFirst_, storeStamp_;
  size_t stored_ = 0;
  uint32_t tags_ = 0, lastMean_ = UINT32_MAX;
  uint64_t uses_ = 0;
  int64_t queries_ = 0, reads_ = 0;
  uint8_t colour_[3] = {0, 0, 0};
};


// The colours of a picture that holds only a few (every pixel one of at
// most kMost), each with a small number: made once for the picture, read
// by every band.
class TFewPalette {
 public:
  static constexpr int32_t kMost = 64;
  // Every pixel's colour numbered, rows read in order (a file-held
  // picture's are given back at once); false, and no colours, as soon as
  // the picture shows more than kMost.
  bool Build(const TKQRowTable& src, int32_t w, int32_t h) {
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* s = src[y];
      uint32_t last = UINT32_MAX;
      bool fits = true;
      for (int32_t x = 0; x < w && fits; ++x, s += 3) {
        const uint32_t k = Key(s);
        if (k == last) continue;  // runs of a colour look it up once
        last = k;
        const uint32_t i = Slot(k);
        if (slot_[i] != 0) continue;
        fits = size_ < kMost;
        if (fits) Add(i, k);
      }
      src.ReleaseRow(y);
      if (!fits) {
        size_ = 0;
        return false;
      }
    }
    return size_ > 0;
  }
  int32_t Size() const { return size_; }
  // The number of the colour at p (blue, green, red), one of the picture's.
  uint8_t NumberOf(const uint8_t* p) const { return number_[Slot(Key(p))]; }
  // Colour i's blue, green and red.
  const uint8_t* Colour(int32_t i) const { return colours_[i]; }

 private:
  static uint32_t Key(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
  }
  // The slot of colour k: its own, or the free one it would take.
  uint32_t Slot(uint32_t k) const {
    uint32_t i = (k * 2654435761u) >> 23;
    while (slot_[i] != 0 && slot_[i] != k + 1) i = (i + 1) & 511;
    return i;
  }
  void Add(uint32_t i, uint32_t k) {
    slot_[i] = k + 1;
    number_[i] = static_cast<uint8_t>(size_);
    colours_[size_][0] = static_cast<uint8_t>(k);
    colours_[size_][1] = static_cast<uint8_t>(k >> 8);
    colours_[size_][2] = static_cast<uint8_t>(k >> 16);
    ++size_;
  }
  uint32_t slot_[512] = {};  // colour + 1 (0: free), 8 slots a colour at most
  uint8_t number_[512] = {};
  uint8_t colours_[kMost][3] = {};
  int32_t size_ = 0;
};

// The representatives of a large window on a picture of few colours, where
// thousands of the window's pixels tie at the least distance: per colour,
// only its first pixel in the window's order counts. Per picture column,
// the first row of each colour in the window's rows is kept as the window
// moves down (the leaving row's colour is looked for again down that
// column only). Along a row, each colour's first pixel over a window's
// columns is the least of their keys (row from the window's top x width +
// column), read from runs of columns a window wide: the least from each
// column to its run's end and from its run's start to it, so that a
// window, which spans the end of one run and the start of the next, takes
// two of them per colour. A pixel then costs a few steps per colour and
// no branch on the content, however many of its pixels tie.
class TFewColours {
 public:
  TFewColours(const TFewPalette& palette, int32_t w, int32_t hx, int32_t hy)
      : palette_(palette),
        k_(palette.Size()),
        kp_(Padded(palette.Size())),
        w_(w),
        hx_(hx),
        hy_(hy),
        wx_(2 * hx + 1),
        wy_(2 * hy + 1),
        ids_(static_cast<size_t>(w) * static_cast<size_t>(wy_)),
        first_(static_cast<size_t>(w) * kp_, kNone),
        fromStart_(static_cast<size_t>(w) * kp_),
        toEnd_(static_cast<size_t>(w) * kp_),
        runDone_((static_cast<size_t>(w) + static_cast<size_t>(wx_) - 1) / static_cast<size_t>(wx_)) {
    for (int32_t k = 0; k < k_; ++k)
      for (size_t c = 0; c < 3; ++c)
        colour_[c * kp_ + static_cast<size_t>(k)] = palette.Colour(k)[c];
  }

  // Whether a window's keys fit 32 bits for a picture w wide.
  static bool Fits(int32_t w, int32_t hy) {
    return (2 * int64_t{hy} + 1) * int64_t{w} < int64_t{UINT32_MAX};
  }
  // Bytes of this window for a picture w wide of the given colours.
  static int64_t Bytes(int32_t w, int32_t hy, int32_t colours) {
    return int64_t{w} * (2 * int64_t{hy} + 1) + int64_t{w} * Padded(colours) * 12 + 1024;
  }

  // The window's rows top .. top + wy - 1.
  [[gnu::noinline]] void MoveRows(const TKQRowTable& src, int32_t top) {
    if (top == top_) return;
    std::fill(runDone_.begin(), runDone_.end(), uint8_t{0});
    if (top_ >= 0 && top == top_ + 1) {
      // The leaving row's slot takes the coming row.
      const int32_t slot = top_ % wy_, come = top + wy_ - 1;
      top_ = top;
      const uint8_t* p = src[come];
      uint32_t last = UINT32_MAX;
      uint8_t id = 0;
      for (int32_t c = 0; c < w_; ++c, p += 3) {
        const uint32_t key = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
        if (key != last) id = palette_.NumberOf(p), last = key;
        uint8_t* col = ids_.data() + static_cast<size_t>(c) * static_cast<size_t>(wy_);
        int32_t* f = first_.data() + static_cast<size_t>(c) * kp_;
        const uint8_t out = col[slot];
        col[slot] = id;
        // The leaving row was its colour's first in the column.
        f[out] = FirstRow(col, out);
        if (f[id] == kNone) f[id] = come;
      }
      return;
    }
    top_ = top;
    std::fill(first_.begin(), first_.end(), kNone);
    // Bottom row first, so that each colour keeps its highest row.
    for (int32_t yy = top + wy_ - 1; yy >= top; --yy) {
      const uint8_t* p = src[yy];
      const auto slot = static_cast<size_t>(yy % wy_);
      for (int32_t c = 0; c < w_; ++c, p += 3) {
        const uint8_t id = palette_.NumberOf(p);
        ids_[static_cast<size_t>(c) * static_cast<size_t>(wy_) + slot] = id;
        first_[static_cast<size_t>(c) * kp_ + id] = yy;
      }
    }
  }

  // The colour (blue, green, red) of the representative of the window
  // centred on column x whose mean is m (blue, green, red); null where the
  // centre itself is the first pixel of the winning colour (the other
  // searches then answer). Kept out of line, as TColumnNearest's is.
  [[gnu::noinline]] const uint8_t* Nearest(int32_t x, const int32_t* m) {
    const int32_t lo = x - hx_, hi = x + hx_;
    Run(lo / wx_);
    Run(hi / wx_);
    const uint32_t* a = toEnd_.data() + static_cast<size_t>(lo) * kp_;
    const uint32_t* b = fromStart_.data() + static_cast<size_t>(hi) * kp_;
    const uint32_t key = best_(a, b, colour_.data(), kp_, m, d_);
    // The first at the least distance is the centre: the next one is not
    // kept here.
    if (key == UINT32_MAX ||
        key == static_cast<uint32_t>(hy_) * static_cast<uint32_t>(w_) + static_cast<uint32_t>(x))
      return nullptr;
    // The winner's colour is that of its pixel.
    const uint32_t row = key / static_cast<uint32_t>(w_), col = key % static_cast<uint32_t>(w_);
    const int32_t slot = (top_ + static_cast<int32_t>(row)) % wy_;
    return palette_.Colour(ids_[static_cast<size_t>(col) * static_cast<size_t>(wy_) +
                                static_cast<size_t>(slot)]);
  }

 private:
  static constexpr int32_t kNone = INT32_MAX;
  static size_t Padded(int32_t colours) { return (static_cast<size_t>(colours) + 7) & ~size_t{7}; }
  // The first row of the window holding colour id in a column (its ring
  // slots), kNone when none does.
  int32_t FirstRow(const uint8_t* col, uint8_t id) const {
    const int32_t t = top_ % wy_;
    if (const void* at = std::memchr(col + t, id, static_cast<size_t>(wy_ - t)))
      return top_ + static_cast<int32_t>(static_cast<const uint8_t*>(at) - (col + t));
    if (const void* at = std::memchr(col, id, static_cast<size_t>(t)))
      return top_ + wy_ - t + static_cast<int32_t>(static_cast<const uint8_t*>(at) - col);
    return kNone;
  }
  // Run r of the row's columns (r x wx .. r x wx + wx - 1): per column and
  // colour, the least key from the run's start to it and from it to the
  // run's end.
  void Run(int32_t r) {
    if (runDone_[static_cast<size_t>(r)]) return;
    runDone_[static_cast<size_t>(r)] = 1;
    const int32_t c0 = r * wx_, c1 = std::min(w_, c0 + wx_);
    const size_t at = static_cast<size_t>(c0) * kp_;
    run_(first_.data() + at, fromStart_.data() + at, toEnd_.data() + at, c0, c1, kp_, top_,
         static_cast<uint32_t>(w_));
  }

  const TFewPalette& palette_;
  const int32_t k_;
  const size_t kp_;  // the colours rounded up to a multiple of 8
  const int32_t w_, hx_, hy_, wx_, wy_;
  int32_t top_ = -1;
  // Per picture column: the colour numbers of the window's rows in ring
  // slots (row yy in slot yy mod the window's height), and each colour's
  // first row (kNone: none).
  std::vector<uint8_t> ids_;
  std::vector<int32_t> first_;
  // Per column and colour: the least key from its run's start, and to its
  // run's end; per run, whether they are made for this row.
  std::vector<uint32_t> fromStart_, toEnd_;
  std::vector<uint8_t> runDone_;
  // Blue, green and red of each colour, kp_ entries each.
  std::vector<int32_t> colour_ = std::vector<int32_t>(3 * kp_, 0);
  int32_t d_[TFewPalette::kMost];
  decltype(&FewRunPlain) run_ = KQPickKernel(kqvcAVX2, FewRunAvx2, FewRunPlain);
  decltype(&FewBestPlain) best_ = KQPickKernel(kqvcAVX2, FewBestAvx2, FewBestPlain);
};

}  // namespace
}  // namespace kq_median
