#include "proc/median_filter.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include "base/intrinsics.h"
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "base/numeric.h"
#include "convert/geometry_rows.h"
#include "core/bitmap.h"
#include "core/progress.h"
#include "core/resource_limits.h"
#include "core/thread_pool.h"
#include "platform/system.h"

#include "proc/median/median_kernels.h"

namespace kq_median {
namespace {

// KQClampByte(Trunc(v)) for any double: an infinite or undefined result of
// a degenerate factor saturates instead of overflowing the conversion.
inline uint8_t TruncByte(double v) {
  if (!(v >= 1)) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>(v);
}

// The r-th smallest luminance of the window (counting from 1), moved from
// its last value after each change of the histogram.
struct TRank {
  int32_t r = 1, level = 0, below = 0;
  void Reset() { level = below = 0; }
  void Add(uint8_t v) { below += v < level; }
  void Remove(uint8_t v) { below -= v < level; }
  void Track(const int32_t* hist) {
    while (below + hist[level] < r) below += hist[level++];
    while (below >= r) below -= hist[--level];
  }
};

// For large windows, every pixel's number (row x width + column) grouped
// by colour, in order within each colour: the i-th of the picture's colours
// (ascending) has pixels[start[i] .. start[i + 1]). Made when a band first
// needs it (the colour index's search), once for all bands.
class TColourGroups {
 public:
  TColourGroups(const TKQRowTable& src, int32_t w, int32_t h, bool wanted)
      : src_(src), w_(w), h_(h), wanted_(wanted && int64_t{w} * h < int64_t{UINT32_MAX}) {}
  // False for pictures of too many pixels for 32-bit numbers.
  bool Wanted() const { return wanted_; }
  void Make() {
    std::call_once(once_, [this] { Build(); });
  }
  std::vector<uint32_t> colours, start, pixels;

 private:
  void Build();
  const TKQRowTable& src_;
  const int32_t w_, h_;
  const bool wanted_;
  std::once_flag once_;
};

// One stable counting pass by red and green over the rows as they lie,
// then one by blue within each red-green group. Both read and write in
// order (a pass that fetched each pixel's colour by its number would miss
// the cache at every pixel of a large picture).
void TColourGroups::Build() {
  const int32_t w = w_, h = h_;
  const TKQRowTable& src = src_;
  const size_t n = static_cast<size_t>(w) * h;
  std::vector<uint32_t> group(size_t{1} << 16 | 1, 0);  // red x 256 + green, then its start
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = src[y];
    for (int32_t x = 0; x < w; ++x, s += 3) ++group[(uint32_t{s[2]} << 8 | s[1]) + 1];
    src.ReleaseRow(y);
  }
  for (size_t g = 1; g < group.size(); ++g) group[g] += group[g - 1];
  std::vector<uint32_t> byGroup(n);
  std::vector<uint8_t> blueOf(n);
  {
    std::vector<uint32_t> next(group.begin(), group.end() - 1);
    uint32_t p = 0;
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* s = src[y];
      for (int32_t x = 0; x < w; ++x, s += 3, ++p) {
        const uint32_t at = next[uint32_t{s[2]} << 8 | s[1]]++;
        byGroup[at] = p;
        blueOf[at] = s[0];
      }
      src.ReleaseRow(y);
    }
  }
  pixels.resize(n);
  for (uint32_t g = 0; g + 1 < group.size(); ++g) {
    const uint32_t b = group[g], e = group[g + 1];
    if (b == e) continue;
    uint32_t count[257] = {};
    for (uint32_t i = b; i < e; ++i) ++count[blueOf[i] + 1];
    for (int k = 1; k <= 256; ++k) count[k] += count[k - 1];
    for (int k = 0; k < 256; ++k)
      if (count[k + 1] != count[k]) {
        colours.push_back(g << 8 | static_cast<uint32_t>(k));
        start.push_back(b + count[k]);
      }
    for (uint32_t i = b; i < e; ++i) pixels[b + count[blueOf[i]]++] = byGroup[i];
  }
  start.push_back(static_cast<uint32_t>(n));
}

struct TMedianJob {
  int32_t w, h, hx, hy, n;
  TKQMedFilType op;
  int32_t thr;
  double inv, bright, p, i;
  int32_t ranks[3];
  const TKQRowTable* src;
  const std::vector<uint8_t>* lum;
  TColourGroups* groups;
};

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
  // window holds no pixel besides the centre.
  const uint8_t* Nearest(int32_t x, const int32_t* m) {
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
    for (int attempt = 0;; ++attempt) {
      if (!valid_) Gather(x, m);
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
        if (l > r_ - drift && attempt == 0) {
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
      if (d == UINT16_MAX && attempt > 0) return nullptr;
      // Just gathered around m, the pixels always answer.
      if (d <= r_ - drift || attempt > 0) {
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
  void Gather(int32_t x, const int32_t* m) {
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
    if (least8 + slack_ < 255) {
      r_ = least8 + slack_;
      for (int32_t k = 0; k < wx; ++k) {
        if (colLeast8_[static_cast<size_t>(k)] > r_) continue;  // nothing near in this column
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
    r_ = std::min<int32_t>(765, least + slack_);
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
      KQProcessorRuns(kqvcAVX2) ? ColumnDistancesAvx2 : ColumnDistancesPlain;
  decltype(&NearBitsPlain) nearBits_ = KQProcessorRuns(kqvcAVX2) ? NearBitsAvx2 : NearBitsPlain;
  decltype(&WindowDistances8Plain) windowDistances8_ =
      KQProcessorRuns(kqvcAVX2) ? WindowDistances8Avx2 : WindowDistances8Plain;
  decltype(&NearBits8Plain) nearBits8_ = KQProcessorRuns(kqvcAVX2) ? NearBits8Avx2 : NearBits8Plain;
  decltype(&NearColumn8Plain) nearColumn8_ =
      KQProcessorRuns(kqvcAVX2) ? NearColumn8Avx2 : NearColumn8Plain;
  decltype(&EntryDistancesPlain) entryDistances_ =
      KQProcessorRuns(kqvcAVX2) ? EntryDistancesAvx2 : EntryDistancesPlain;
  decltype(&FirstAtPlain) firstAt_ = KQProcessorRuns(kqvcAVX2) ? FirstAtAvx2 : FirstAtPlain;
  decltype(&EntryDistances8Plain) entryDistances8_ =
      KQProcessorRuns(kqvcAVX2) ? EntryDistances8Avx2 : EntryDistances8Plain;
  decltype(&FirstAt8Plain) firstAt8_ = KQProcessorRuns(kqvcAVX2) ? FirstAt8Avx2 : FirstAt8Plain;
  decltype(&AppendNearPlain) appendNear_ =
      KQProcessorRuns(kqvcAVX2) ? AppendNearAvx2 : AppendNearPlain;
  // Per window row of a column, whether its pixel is near: 64 rows a word.
  std::vector<uint64_t> nearWords_ = std::vector<uint64_t>((static_cast<size_t>(wy_) + 63) / 64);
  int32_t r_ = 0, slack_ = 16;
  std::vector<uint16_t> dist_, colLeast_;  // per window column: distances, and their least
  std::vector<uint8_t> dist8_, colLeast8_;  // the same in bytes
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
      KQProcessorRuns(kqvcAVX2) ? ColumnDistancesAvx2 : ColumnDistancesPlain;
  decltype(&FirstEqualPlain) firstAt_ =
      KQProcessorRuns(kqvcAVX2) ? FirstEqualAvx2 : FirstEqualPlain;
  decltype(&ColumnKey8Plain) key8_ = KQProcessorRuns(kqvcAVX512) ? ColumnKey8Avx512
                                     : KQProcessorRuns(kqvcAVX2) ? ColumnKey8Avx2
                                                                 : ColumnKey8Plain;
  std::vector<uint8_t> dist8_ = std::vector<uint8_t>(static_cast<size_t>(s_) + 32);
  decltype(&DriftsPlain) drifts_ = KQProcessorRuns(kqvcAVX2) ? DriftsAvx2 : DriftsPlain;
  decltype(&StalePlain) stale_ = KQProcessorRuns(kqvcAVX2) ? StaleAvx2 : StalePlain;
  decltype(&LeastKeyPlain) leastKey_ = KQProcessorRuns(kqvcAVX2) ? LeastKeyAvx2 : LeastKeyPlain;
  decltype(&TakeKeysPlain) takeKeys_ = KQProcessorRuns(kqvcAVX2) ? TakeKeysAvx2 : TakeKeysPlain;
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

// A representative through the colour index costs about as much as a
// gathering of the near pixels over this many window columns.
constexpr int64_t kIndexColumns = 96;
// ... and when the window holds few colours (read one by one), this many.
constexpr int64_t kListedIndexColumns = 16;
// A near pixel searched, and one gathered or added, cost about as much as
// this many window pixels read by a gathering.
constexpr int64_t kSearchCost = 2, kAppendCost = 4;

// Windows of at least this many pixels search their representatives
// through TNearPixels and TColumnNearest, or TColourIndex; smaller ones
// read the window, which is then faster.
constexpr int64_t kIndexedWindow = 2500;
// The most a band's columns of the window's rows may take with the near
// pixels, and with the columns' keys (each band on the thread pool has its
// own): 32 MB unless a test lowered it.
std::atomic<int64_t> gNearBandBytes{int64_t{32} << 20};
int64_t NearBandBytes() {
  return gNearBandBytes.load(std::memory_order_relaxed);
}
// Whether a band's TColumnNearest for this window fits it (and its rows
// fit a key).
bool ColumnsFit(int32_t w, int32_t hx, int32_t hy) {
  return 2 * int64_t{hy} + 1 < (int64_t{1} << 21) &&
         TWindowBand::Bytes(w, hy) + TColumnNearest::BandBytes(w, hx, hy) <= NearBandBytes();
}
// A representative from TColumnNearest costs its columns read and about
// this many more for its passes over the window's keys.
constexpr int64_t kColumnPasses = 2;

// Windows of at least this many rows keep a histogram of each column's
// luminances from row to row, so that moving the window costs the levels,
// not the window's height.
constexpr int32_t kColumnHistogramRows = 16;
// Their 528 bytes a column are kept for rows up to this wide (66 MB).
constexpr int32_t kColumnHistogramWidth = 1 << 17;

// The work of one band: its scratch and the rows it filters.
class TMedianRows {
 public:
  explicit TMedianRows(const TMedianJob& j)
      : j_(j),
        wy_(2 * j.hy + 1),
        colSums_(3 * static_cast<size_t>(j.w)),
        planes_(3 * static_cast<size_t>(wy_) * static_cast<size_t>(j.w)),
        planeRow_(static_cast<size_t>(wy_), -1),
        med_(static_cast<size_t>(j.w)),
        need_(static_cast<size_t>(j.w)),
        indexed_(int64_t{2 * j.hx + 1} * wy_ >= kIndexedWindow),
        sorted_(indexed_ ? static_cast<size_t>(wy_) : 0),
        sortedRow_(indexed_ ? static_cast<size_t>(wy_) : 0, -1),
        columnHistograms_(wy_ >= kColumnHistogramRows && wy_ <= UINT16_MAX &&
                          j.w <= kColumnHistogramWidth) {
    const bool near = indexed_ && j.op != mfEdgeExtract &&
                      TWindowBand::Bytes(j.w, j.hy) + TNearPixels::BandBytes(j.hx, j.hy) <=
                          NearBandBytes();
    const bool columns = indexed_ && j.op != mfEdgeExtract && ColumnsFit(j.w, j.hx, j.hy);
    if (near || columns) band_ = std::make_unique<TWindowBand>(j.w, j.hy);
    if (near) near_ = std::make_unique<TNearPixels>(*band_, j.w, j.hx, j.hy);
    if (columns) columns_ = std::make_unique<TColumnNearest>(*band_, j.w, j.hx, j.hy);
  }

  void FilterRow(int32_t y, uint8_t* out);

 private:
  // Blue, green and red of source row yy, one plane each, kept in a ring of
  // the window's rows.
  const uint8_t* Plane(int32_t yy, int c) {
    const auto slot = static_cast<size_t>(yy % wy_);
    const size_t w = static_cast<size_t>(j_.w);
    uint8_t* p = planes_.data() + slot * 3 * w;
    if (planeRow_[slot] != yy) {
      const uint8_t* s = (*j_.src)[yy];
      for (size_t x = 0; x < w; ++x) {
        p[x] = s[3 * x];
        p[w + x] = s[3 * x + 1];
        p[2 * w + x] = s[3 * x + 2];
      }
      planeRow_[slot] = yy;
    }
    return p + static_cast<size_t>(c) * w;
  }
  void Sweep(int32_t y);
  void SweepByColumns(int32_t y);
  // The median of the pixel at x, and whether it needs its window's
  // representative (sharpening always; the median filter where a channel
  // lies outside the quartiles' spread around the median).
  void Keep(int32_t x, const uint8_t* SrcRow, int32_t Q1, int32_t Med, int32_t Q3);
  void MoveColumnHistograms(int32_t y);
  void MoveColumnSums(int32_t y);
  void Representatives(int32_t y, int32_t x0, int32_t x1, uint8_t* out);
  const uint8_t* NearestOne(int32_t x, int32_t y, const int32_t* mean) const;
  // The indexed search of large windows.
  const uint8_t* NearestIndexed(int32_t x, int32_t y, const int32_t* mean);
  const uint8_t* FirstOf(int32_t x, int32_t y, const int32_t* mean);
  // The first of the window's pixels at most least from the mean, in the
  // first rows of the window (null when none is there).
  const uint8_t* FirstNear(int32_t x, int32_t y, const int32_t* mean, int32_t least,
                           int32_t rows = INT32_MAX);
  const uint8_t* NearestLarge(int32_t x, int32_t y, const int32_t* mean);
  void IndexColumn(int32_t y, int32_t col, int32_t sign);
  void IndexWindow(int32_t y, int32_t x, int32_t sign);
  void IndexMoveTo(int32_t y, int32_t x);
  void IndexClear(int32_t y);
  const std::vector<uint64_t>& SortedRow(int32_t yy);
  const uint32_t* KeyColumn(int32_t col) const {
    return keyCols_.data() + static_cast<size_t>(col) * static_cast<size_t>(wy_);
  }
  void KeyRows(int32_t y);

  const TMedianJob& j_;
  const int32_t wy_;
  std::vector<int64_t> colSums_;  // per byte of the row: its window column's sum
  std::vector<uint8_t> planes_;
  std::vector<int32_t> planeRow_;
  // Per pixel of the row: the median, and whether the representative is needed.
  std::vector<uint8_t> med_;
  std::vector<uint8_t> need_;
  int32_t means_[3 * kChunk];
  int32_t bestD_[kChunk], bestK_[kChunk];
  std::vector<const uint8_t*> runRows_;  // per window row: its three planes
  const bool indexed_;
  std::unique_ptr<TColourIndex> index_;
  // The pixels near the mean, followed along the row while they seldom
  // need gathering again (else the row goes on with the index).
  std::unique_ptr<TWindowBand> band_;  // the window's rows by column, for the two below
  std::unique_ptr<TNearPixels> near_;
  // The nearest pixels of the window's columns, whose cost has a bound
  // whatever the picture holds: where the near pixels cost more (null
  // where their rows would not fit: the index instead).
  std::unique_ptr<TColumnNearest> columns_;
  int64_t rowColumnQueries_ = 0, rowColumnReads_ = 0;
  // The look for a pixel of the mean's colour: pixels still to pass it by,
  // and how many it passes after its last miss.
  int32_t probeWait_ = 0, probeMisses_ = 0;
  int64_t rowGathers_ = 0, rowSearched_ = 0, rowAppended_ = 0, rowQueries_ = 0;
  int64_t rowIndexQueries_ = 0, rowListedQueries_ = 0, indexColumns_ = kIndexColumns;
  int32_t indexX_ = -1;  // the window's centre column the index holds, -1: none
  std::vector<std::vector<uint64_t>> sorted_;  // per ring slot: (colour, column) of a row
  std::vector<int32_t> sortedRow_;
  // The window's rows' colours (as the index's keys) column by column, in
  // ring slots, so that the index moves by reading two short runs.
  std::vector<uint32_t> keyCols_;
  std::vector<int32_t> keyRow_;
  int32_t keyY_ = -1;
  std::vector<uint32_t> nearest_;
  std::vector<uint16_t> rowDist_;
  // The place in the picture's colours of a few colours (colour + 1, 0: none).
  std::vector<uint32_t> placeKey_ = std::vector<uint32_t>(4096, 0);
  std::vector<uint32_t> placeOf_ = std::vector<uint32_t>(4096, 0);
  // Per remembered colour: where its last search began in the pixel list
  // and the target it began with (targets only grow along a band).
  std::vector<uint32_t> placeFrom_ = std::vector<uint32_t>(4096, 0);
  std::vector<uint64_t> placeTarget_ = std::vector<uint64_t>(4096, 0);
  // Per column: the luminance histogram of the window's rows as running
  // counts (TTallRow), 256 levels and 16 coarse bins, for row histRow_
  // (-1: none yet).
  const bool columnHistograms_;
  std::vector<uint16_t> colHist_, colCoarse_;
  std::vector<uint8_t> lo_, hi_;  // per pixel of the row: the lower and upper quartile
  int32_t histRow_ = -1;
  int32_t colSumsRow_ = -1;  // the row colSums_ holds, -1: none yet
};

// The window's mean colour without its centre (each channel sum x inv,
// truncated, limited to 0..255). The sum without the centre lies within
// 0..255 x (N - 1), so the product converts toward zero without saturating.
inline void MeanOf(const TMedianJob& j, const int64_t* sums, const uint8_t* centre, int32_t* mean,
                   int32_t stride) {
  for (int c = 0; c < 3; ++c)
    mean[c * stride] =
        std::min(static_cast<int32_t>(static_cast<double>(sums[c] - centre[c]) * j.inv), 255);
}

// The representative of one pixel, the window read in order: for the few
// pixels of a run that need one.
const uint8_t* TMedianRows::NearestOne(int32_t x, int32_t y, const int32_t* mean) const {
  const uint8_t* best = nullptr;
  int32_t bestDist = 0;
  for (int32_t yy = y - j_.hy; yy <= y + j_.hy; ++yy) {
    const uint8_t* row = (*j_.src)[yy];
    for (int32_t xx = x - j_.hx; xx <= x + j_.hx; ++xx) {
      if (xx == x && yy == y) continue;
      const uint8_t* p = row + 3 * static_cast<size_t>(xx);
      const int32_t d = std::abs(p[0] - mean[0]) + std::abs(p[1] - mean[kChunk]) +
                        std::abs(p[2] - mean[2 * kChunk]);
      if (!best || d < bestDist) {
        best = p;
        bestDist = d;
        if (d == 0) return best;
      }
    }
  }
  return best;
}

// The first k of i .. n - 1 at which the columns a and b differ, else n:
// four rows a step.
int32_t FirstUnequal(const uint32_t* a, const uint32_t* b, int32_t i, int32_t n) {
  for (; i + 4 <= n; i += 4) {
    const __m128i e = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
    const int same = _mm_movemask_ps(_mm_castsi128_ps(e));
    if (same != 0xF) return i + __builtin_ctz(~same & 0xF);
  }
  for (; i < n; ++i)
    if (a[i] != b[i]) return i;
  return n;
}

// The end of the run from i - 1 down which a and b keep the pair they hold
// there.
int32_t PairRunEnd(const uint32_t* a, const uint32_t* b, int32_t i, int32_t n) {
  const uint32_t va = a[i - 1], vb = b[i - 1];
  const __m128i ka = _mm_set1_epi32(static_cast<int32_t>(va));
  const __m128i kb = _mm_set1_epi32(static_cast<int32_t>(vb));
  for (; i + 4 <= n; i += 4) {
    const __m128i e = _mm_and_si128(
        _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)), ka),
        _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)), kb));
    const int same = _mm_movemask_ps(_mm_castsi128_ps(e));
    if (same != 0xF) return i + __builtin_ctz(~same & 0xF);
  }
  for (; i < n; ++i)
    if (a[i] != va || b[i] != vb) return i;
  return n;
}

void TMedianRows::IndexColumn(int32_t y, int32_t col, int32_t sign) {
  (void)y;
  // Runs of one colour down the column count at once.
  const uint32_t* k = KeyColumn(col);
  uint32_t run = 0;
  int32_t count = 0;
  for (int32_t i = 0; i < wy_; ++i) {
    if (count > 0 && k[i] == run) {
      ++count;
      continue;
    }
    if (count > 0) index_->Add(run, sign * count);
    run = k[i];
    count = 1;
  }
  if (count > 0) index_->Add(run, sign * count);
}

// The key columns brought to the window's rows about y.
void TMedianRows::KeyRows(int32_t y) {
  if (y == keyY_) return;
  keyY_ = y;
  if (keyCols_.empty()) {
    keyCols_.resize(static_cast<size_t>(j_.w) * static_cast<size_t>(wy_));
    keyRow_.assign(static_cast<size_t>(wy_), -1);
  }
  for (int32_t yy = y - j_.hy; yy <= y + j_.hy; ++yy) {
    const auto slot = static_cast<size_t>(yy % wy_);
    if (keyRow_[slot] == yy) continue;
    const uint8_t* p = (*j_.src)[yy];
    uint32_t* k = keyCols_.data() + slot;
    for (int32_t x = 0; x < j_.w; ++x, p += 3, k += wy_) *k = TColourIndex::Key(p);
    keyRow_[slot] = yy;
  }
}

void TMedianRows::IndexWindow(int32_t y, int32_t x, int32_t sign) {
  for (int32_t col = x - j_.hx; col <= x + j_.hx; ++col) IndexColumn(y, col, sign);
}

// The index moved along the row to the window of x: column by column when
// that is shorter than building it again.
void TMedianRows::IndexMoveTo(int32_t y, int32_t x) {
  if (!index_) index_ = std::make_unique<TColourIndex>();
  KeyRows(y);
  if (indexX_ >= 0 && x - indexX_ <= 2 * j_.hx + 1) {
    // A pixel leaving and one coming of the same colour leave it as it is;
    // rows in a run with the same pair (stripes, flat areas, blocks) move
    // together, so that such content costs its runs, not its rows. The
    // pairs' runs change nothing but how often the index is written.
    // Runs' changes are summed per colour first: blocks alternating
    // between a few colours change the index by a colour or two a column.
    TColourIndex& index = *index_;
    constexpr int kHeld = 8;
    uint32_t heldColour[kHeld];
    int32_t heldCount[kHeld];
    int held = 0;
    const auto apply = [&] {
      for (int i = 0; i < held; ++i)
        if (heldCount[i] > 0) index.Add(heldColour[i], heldCount[i]);
      for (int i = 0; i < held; ++i)
        if (heldCount[i] < 0) index.Add(heldColour[i], heldCount[i]);
      held = 0;
    };
    const auto hold = [&](uint32_t k, int32_t d) {
      for (int i = 0; i < held; ++i)
        if (heldColour[i] == k) {
          heldCount[i] += d;
          return;
        }
      if (held == kHeld) apply();
      heldColour[held] = k;
      heldCount[held++] = d;
    };
    const auto flush = [&](uint32_t a, uint32_t b, int32_t count) {
      if (count == 1) {
        index.Move(a, b);
      } else if (count > 1) {
        hold(b, count);
        hold(a, -count);
      }
    };
    const int32_t wy = wy_;
    for (int32_t c = indexX_ + 1; c <= x; ++c) {
      const uint32_t* gone = KeyColumn(c - j_.hx - 1);
      const uint32_t* come = KeyColumn(c + j_.hx);
      for (int32_t i = 0; (i = FirstUnequal(gone, come, i, wy)) < wy;) {
        const int32_t end = PairRunEnd(gone, come, i + 1, wy);
        flush(gone[i], come[i], end - i);
        i = end;
      }
    }
    apply();
  } else {
    if (indexX_ >= 0) IndexWindow(y, indexX_, -1);
    IndexWindow(y, x, 1);
  }
  indexX_ = x;
}

void TMedianRows::IndexClear(int32_t y) {
  if (indexX_ >= 0) IndexWindow(y, indexX_, -1);
  indexX_ = -1;
}

// Source row yy's pixels as colour x 2^32 + column, sorted.
const std::vector<uint64_t>& TMedianRows::SortedRow(int32_t yy) {
  const auto slot = static_cast<size_t>(yy % wy_);
  std::vector<uint64_t>& v = sorted_[slot];
  if (sortedRow_[slot] != yy) {
    const uint8_t* s = (*j_.src)[yy];
    v.resize(static_cast<size_t>(j_.w));
    for (int32_t x = 0; x < j_.w; ++x)
      v[static_cast<size_t>(x)] = uint64_t{TColourIndex::Key(s + 3 * static_cast<size_t>(x))}
                                      << 32 |
                                  static_cast<uint32_t>(x);
    std::sort(v.begin(), v.end());
    sortedRow_[slot] = yy;
  }
  return v;
}

// The representative of pixel x of a large window through the colour
// index: the least distance from the mean and its colours (the centre left
// out), then the first of them in the window's order.
const uint8_t* TMedianRows::NearestIndexed(int32_t x, int32_t y, const int32_t* mean) {
  IndexMoveTo(y, x);
  const uint32_t centre = TColourIndex::Key((*j_.src)[y] + 3 * static_cast<size_t>(x));
  index_->Add(centre, -1);
  const int32_t m[3] = {mean[2 * kChunk], mean[kChunk], mean[0]};
  index_->Nearest(m, nearest_);
  ++rowIndexQueries_;
  rowListedQueries_ += index_->Listed();
  index_->Add(centre, 1);
  return FirstOf(x, y, mean);
}

// The look for a pixel of the mean's colour reads this many of the
// window's rows, and after misses passes at most this many pixels by.
constexpr int32_t kProbeRows = 2, kProbeSpacing = 63;

// The representative of pixel x of a large window: from the pixels near
// the mean, else from the index. A gathering reads the window, and each
// search reads the near pixels, where the index moves by its columns: the
// row goes on with the index once the near pixels' work (gatherings,
// pixels searched and added) passes what the index would have cost for
// the pixels served, as the last row that used the index found it (cheap
// where the window holds few colours: flat areas, drawings, stripes).
const uint8_t* TMedianRows::NearestLarge(int32_t x, int32_t y, const int32_t* mean) {
  // A window pixel of the mean's very colour is nearest, and the first of
  // them in order is the representative: on flat or finely noisy content
  // one is mostly in the window's first rows. Where none is, the looks are
  // spaced out more and more, and come closer again as they find one.
  if (probeWait_ > 0) {
    --probeWait_;
  } else if (const uint8_t* same = FirstNear(x, y, mean, 0, kProbeRows)) {
    probeMisses_ /= 2;
    probeWait_ = probeMisses_;
    return same;
  } else {
    probeMisses_ = std::min(2 * probeMisses_ + 1, kProbeSpacing);
    probeWait_ = probeMisses_;
  }
  if (near_ && (near_->Gathers() - rowGathers_ - 8) * (2 * j_.hx + 1) +
                       (kSearchCost * (near_->Searched() - rowSearched_) +
                        kAppendCost * (near_->Appended() - rowAppended_)) /
                           (2 * j_.hy + 1) <=
                   rowQueries_ * indexColumns_) {
    ++rowQueries_;
    const int32_t m[3] = {mean[0], mean[kChunk], mean[2 * kChunk]};
    if (const uint8_t* colour = near_->Nearest(x, m)) return colour;
  }
  if (columns_) {
    const int32_t m[3] = {mean[0], mean[kChunk], mean[2 * kChunk]};
    return columns_->Nearest(x, m);
  }
  return NearestIndexed(x, y, mean);
}

// Up to this many colours at the least distance are looked for colour by
// colour; more are found by reading the window's rows in order.
constexpr size_t kTiedColours = 2;

// The first pixel of the window of x, in its order and other than the
// centre, at most least from the mean: each row's distances in one pass
// over its colour planes, until a row holds one. Its cost is bounded by the
// window, however many colours tie.
const uint8_t* TMedianRows::FirstNear(int32_t x, int32_t y, const int32_t* mean, int32_t least,
                                      int32_t rows) {
  const int32_t wx = 2 * j_.hx + 1;
  const uint8_t m[3] = {static_cast<uint8_t>(mean[0]), static_cast<uint8_t>(mean[kChunk]),
                        static_cast<uint8_t>(mean[2 * kChunk])};
  const auto distances = KQProcessorRuns(kqvcAVX2) ? ColumnDistancesAvx2 : ColumnDistancesPlain;
  if (rowDist_.size() < static_cast<size_t>(wx)) rowDist_.resize(static_cast<size_t>(wx));
  const int32_t last = y - j_.hy + std::min(rows, wy_) - 1;
  for (int32_t yy = y - j_.hy; yy <= last; ++yy) {
    const uint8_t* blue = Plane(yy, 0) + (x - j_.hx);
    if (distances(blue, j_.w, m, rowDist_.data(), wx) > least) continue;
    for (int32_t i = 0; i < wx; ++i) {
      if (rowDist_[static_cast<size_t>(i)] > least || (yy == y && i == j_.hx)) continue;
      return (*j_.src)[yy] + 3 * static_cast<size_t>(x - j_.hx + i);
    }
  }
  return nullptr;  // none in the rows read (with every row read, not reached)
}

// The first of the sorted pixel numbers [b, e) not below target, searched
// from b in growing steps: the targets of one colour's search lie close
// together, and a search over the whole list would read far places.
const uint32_t* GallopTo(const uint32_t* b, const uint32_t* e, uint64_t target) {
  size_t step = 1;
  const uint32_t* lo = b;
  while (lo < e && *lo < target) {
    b = lo + 1;
    if (static_cast<size_t>(e - lo) <= step) {
      lo = e;
      break;
    }
    lo += step;
    step *= 2;
  }
  // Every number before b is below target; lo is e or not below it.
  return std::lower_bound(b, lo, target, [](uint32_t p, uint64_t t) { return p < t; });
}

// The first pixel of the window of x, in its order and other than the
// centre, whose colour is one of nearest_ (all at the least distance from
// the mean).
const uint8_t* TMedianRows::FirstOf(int32_t x, int32_t y, const int32_t* mean) {
  if (nearest_.size() > kTiedColours) {
    const uint32_t c = nearest_.front();
    const int32_t least = std::abs(static_cast<int32_t>(c & 255) - mean[0]) +
                          std::abs(static_cast<int32_t>((c >> 8) & 255) - mean[kChunk]) +
                          std::abs(static_cast<int32_t>(c >> 16) - mean[2 * kChunk]);
    return FirstNear(x, y, mean, least);
  }
  if (j_.groups->Wanted()) {
    j_.groups->Make();
    // The first pixel of the window in its order is the least pixel number:
    // each colour's pixels are searched from the window's first row, jumping
    // over those left or right of it.
    const uint64_t w = static_cast<uint64_t>(j_.w);
    const uint64_t left = static_cast<uint64_t>(x - j_.hx),
                   right = static_cast<uint64_t>(x + j_.hx);
    const uint64_t last = static_cast<uint64_t>(y + j_.hy);
    const uint64_t self = static_cast<uint64_t>(y) * w + static_cast<uint64_t>(x);
    uint64_t best = UINT64_MAX;
    const uint32_t* pixels = j_.groups->pixels.data();
    const std::vector<uint32_t>& colours = j_.groups->colours;
    const uint32_t* start = j_.groups->start.data();
    for (uint32_t c : nearest_) {
      // Neighbouring pixels mostly want the same colours: their places in
      // the list are remembered.
      const size_t m = (c * 2654435761u) >> 20;
      if (placeKey_[m] != c + 1) {
        placeKey_[m] = c + 1;
        placeOf_[m] = static_cast<uint32_t>(std::lower_bound(colours.begin(), colours.end(), c) -
                                            colours.begin());
        placeFrom_[m] = start[placeOf_[m]];
        placeTarget_[m] = 0;
      }
      const size_t i = placeOf_[m];
      const uint32_t* e = pixels + start[i + 1];
      uint64_t target = static_cast<uint64_t>(y - j_.hy) * w + left;
      // Every pixel before the last search's beginning was below its
      // target, so a later target starts there, not from the colour's
      // first pixel (a colour of millions of pixels would be searched
      // from afar at every pixel).
      const uint32_t* b =
          pixels + (target >= placeTarget_[m] ? placeFrom_[m] : start[i]);
      b = GallopTo(b, e, target);
      placeFrom_[m] = static_cast<uint32_t>(b - pixels);
      placeTarget_[m] = target;
      while (target < best) {
        b = GallopTo(b, e, target);
        if (b == e || *b >= best) break;
        const uint64_t p = *b, yy = p / w, xx = p % w;
        if (yy > last) break;
        if (xx < left) {
          target = yy * w + left;
        } else if (xx > right) {
          target = (yy + 1) * w + left;
        } else if (p == self) {
          target = p + 1;
        } else {
          best = p;
          break;
        }
      }
    }
    return (*j_.src)[static_cast<int32_t>(best / w)] + 3 * static_cast<size_t>(best % w);
  }
  for (int32_t yy = y - j_.hy; yy <= y + j_.hy; ++yy) {
    const std::vector<uint64_t>& row = SortedRow(yy);
    int32_t first = INT32_MAX;
    for (uint32_t c : nearest_) {
      auto it = std::lower_bound(row.begin(), row.end(),
                                 uint64_t{c} << 32 | static_cast<uint32_t>(x - j_.hx));
      for (; it != row.end() && (*it >> 32) == c; ++it) {
        const auto xx = static_cast<int32_t>(*it & 0xFFFFFFFFu);
        if (xx > x + j_.hx) break;
        if (yy == y && xx == x) continue;
        first = std::min(first, xx);
        break;
      }
    }
    if (first != INT32_MAX) return (*j_.src)[yy] + 3 * static_cast<size_t>(first);
  }
  return nullptr;  // not reached: the window holds other pixels
}

// The histogram pass along row y: the median of every computed pixel and
// whether it needs the representative; the window sums go to the means of
// the pixels that do, chunk by chunk in Representatives.
void TMedianRows::Sweep(int32_t y) {
  const size_t w = static_cast<size_t>(j_.w);
  // Sharpening, and the median filter with Threshold 0, take every pixel's
  // representative and never read the ranks.
  const int32_t tracked = j_.op == mfSharpen || (j_.op == mfMedianFilter && j_.thr == 0) ? 0 : 3;
  int32_t hist[256] = {};
  TRank ranks[3];
  for (int k = 0; k < 3; ++k) ranks[k].r = j_.ranks[k];
  auto column = [&](int32_t x, int sign) {
    for (int32_t yy = y - j_.hy; yy <= y + j_.hy; ++yy) {
      const uint8_t v = (*j_.lum)[static_cast<size_t>(yy) * w + static_cast<size_t>(x)];
      hist[v] += sign;
      for (int32_t k = 0; k < tracked; ++k) sign > 0 ? ranks[k].Add(v) : ranks[k].Remove(v);
    }
  };
  if (tracked == 0) {
    std::fill(need_.begin(), need_.end(), 1);
    return;
  }
  if (columnHistograms_) {
    SweepByColumns(y);
    return;
  }
  for (int32_t x = 0; x <= 2 * j_.hx; ++x) column(x, 1);
  const uint8_t* srcRow = (*j_.src)[y];
  for (int32_t x = j_.hx; x <= j_.w - j_.hx - 2; ++x) {
    if (x > j_.hx) {
      column(x - j_.hx - 1, -1);
      column(x + j_.hx, 1);
    }
    for (TRank& k : ranks) k.Track(hist);
    const int32_t q1 = ranks[0].level, med = ranks[1].level, q3 = ranks[2].level;
    Keep(x, srcRow, q1, med, q3);
  }
}

void TMedianRows::Keep(int32_t x, const uint8_t* SrcRow, int32_t Q1, int32_t Med, int32_t Q3) {
  med_[static_cast<size_t>(x)] = static_cast<uint8_t>(Med);
  bool need = j_.op == mfSharpen;
  if (j_.op == mfMedianFilter) {
    const uint8_t* s = SrcRow + 3 * static_cast<size_t>(x);
    const int32_t iqr = Q3 - Q1;
    need = !((std::abs(s[1] - Med) < iqr) & (std::abs(s[2] - Med) < iqr) &
             (std::abs(s[0] - Med) < iqr));
  }
  need_[static_cast<size_t>(x)] = need;
}

// The column histograms moved to the window of row y: by one row when they
// hold the row above, else built again.
void TMedianRows::MoveColumnHistograms(int32_t y) {
  const size_t w = static_cast<size_t>(j_.w);
  const uint8_t* lum = j_.lum->data();
  if (colHist_.empty()) {
    colHist_.resize(w * 256);
    colCoarse_.resize(w * 16);
  }
  const auto step = KQProcessorRuns(kqvcAVX2) ? StepColumnsAvx2 : StepColumnsPlain;
  if (histRow_ >= 0 && y == histRow_ + 1) {
    step(colHist_.data(), colCoarse_.data(), lum + static_cast<size_t>(y - j_.hy - 1) * w,
         lum + static_cast<size_t>(y + j_.hy) * w, w);
  } else {
    std::fill(colHist_.begin(), colHist_.end(), uint16_t{0});
    std::fill(colCoarse_.begin(), colCoarse_.end(), uint16_t{0});
    for (int32_t yy = y - j_.hy; yy <= y + j_.hy; ++yy)
      step(colHist_.data(), colCoarse_.data(), nullptr, lum + static_cast<size_t>(yy) * w, w);
  }
  histRow_ = y;
}

// Sweep for tall windows: the ranks from the columns' histograms, then
// which pixels need the representative.
void TMedianRows::SweepByColumns(int32_t y) {
  MoveColumnHistograms(y);
  const int32_t first = j_.hx, end = j_.w - j_.hx - 1;  // computed pixels first .. end - 1
  if (lo_.empty()) {
    lo_.resize(static_cast<size_t>(j_.w));
    hi_.resize(static_cast<size_t>(j_.w));
  }
  TTallRow t{colHist_.data(), colCoarse_.data(), j_.hx, first, end, j_.ranks, {}};
  t.levels[0] = lo_.data();
  t.levels[1] = med_.data();
  t.levels[2] = hi_.data();
  // The counts hold the window's pixels, which outnumber N where a side is
  // even.
  if (int64_t{2 * j_.hx + 1} * wy_ > UINT16_MAX)
    TallRanksPlain<uint32_t>(t);
  else if (KQProcessorRuns(kqvcAVX2))
    TallRanksAvx2(t);
  else
    TallRanksPlain<uint16_t>(t);
  // Edge extraction reads only the median.
  if (j_.op == mfMedianFilter) {
    const auto i = static_cast<size_t>(first);
    (KQProcessorRuns(kqvcAVX2) ? NeedsRowAvx2 : NeedsRowPlain)((*j_.src)[y] + 3 * i, lo_.data() + i,
                                                               med_.data() + i, hi_.data() + i,
                                                               need_.data() + i, end - first);
  }
}

// The window's column sums of each byte of row y: by one row when they hold
// the row above, else summed again.
void TMedianRows::MoveColumnSums(int32_t y) {
  const size_t bytes = colSums_.size();
  if (colSumsRow_ >= 0 && y == colSumsRow_ + 1) {
    const uint8_t* gone = (*j_.src)[y - j_.hy - 1];
    const uint8_t* come = (*j_.src)[y + j_.hy];
    (KQProcessorRuns(kqvcAVX2) ? StepSumsAvx2 : StepSumsPlain)(colSums_.data(), come, gone, bytes);
  } else {
    std::fill(colSums_.begin(), colSums_.end(), int64_t{0});
    for (int32_t yy = y - j_.hy; yy <= y + j_.hy; ++yy) {
      const uint8_t* s = (*j_.src)[yy];
      for (size_t i = 0; i < bytes; ++i) colSums_[i] += s[i];
    }
  }
  colSumsRow_ = y;
}

// The representatives of the pixels x0 .. x1 - 1 that need one, written
// to out by the operation.
void TMedianRows::Representatives(int32_t y, int32_t x0, int32_t x1, uint8_t* out) {
  const uint8_t* srcRow = (*j_.src)[y];
  int32_t needed = 0;
  for (int32_t x = x0; x < x1; ++x) needed += need_[static_cast<size_t>(x)];
  if (needed == 0) return;
  // The window sums of x0 from the column sums, then moved along.
  int64_t sums[3] = {0, 0, 0};
  for (int32_t xx = x0 - j_.hx; xx <= x0 + j_.hx; ++xx)
    for (int c = 0; c < 3; ++c) sums[c] += colSums_[3 * static_cast<size_t>(xx) + c];
  const int32_t n = x1 - x0;
  for (int32_t x = x0; x < x1; ++x) {
    if (x > x0)
      for (int c = 0; c < 3; ++c)
        sums[c] += colSums_[3 * static_cast<size_t>(x + j_.hx) + c] -
                   colSums_[3 * static_cast<size_t>(x - j_.hx - 1) + c];
    MeanOf(j_, sums, srcRow + 3 * static_cast<size_t>(x), means_ + (x - x0), kChunk);
  }
  auto emit = [&](int32_t x, const uint8_t* m) {
    const uint8_t* s = srcRow + 3 * static_cast<size_t>(x);
    uint8_t* d = out + 3 * static_cast<size_t>(x);
    if (j_.op == mfMedianFilter) {
      std::memcpy(d, m, 3);
    } else {
      for (int c = 0; c < 3; ++c)
        d[c] = TruncByte((s[c] * j_.p - m[c] * static_cast<double>(j_.n)) * j_.i + j_.bright);
    }
  };
  if (indexed_) {
    for (int32_t x = x0; x < x1; ++x)
      if (need_[static_cast<size_t>(x)]) emit(x, NearestLarge(x, y, means_ + (x - x0)));
    return;
  }
  // A search over every pixel of the run costs about a tenth of one pixel's
  // own search: below that many, only the pixels that need one search.
  if (needed * 10 < n) {
    for (int32_t x = x0; x < x1; ++x)
      if (need_[static_cast<size_t>(x)]) emit(x, NearestOne(x, y, means_ + (x - x0)));
    return;
  }
  const int32_t wx = 2 * j_.hx + 1;
  if (KQProcessorRuns(kqvcAVX2) && n >= 16) {
    if (runRows_.size() < 3 * static_cast<size_t>(wy_))
      runRows_.resize(3 * static_cast<size_t>(wy_));
    for (int32_t r = 0; r < wy_; ++r)
      for (int c = 0; c < 3; ++c)
        runRows_[3 * static_cast<size_t>(r) + c] = Plane(y - j_.hy + r, c) + (x0 - j_.hx);
    uint8_t m[3 * kChunk];
    for (int c = 0; c < 3; ++c)
      for (int32_t i = 0; i < n; ++i)
        m[c * kChunk + i] = static_cast<uint8_t>(means_[c * kChunk + i]);
    NearestRunAvx2(runRows_.data(), wy_, wx, j_.hy, j_.hx, m, bestK_, n);
  } else {
    std::fill(bestD_, bestD_ + n, INT32_MAX);
    std::fill(bestK_, bestK_ + n, 0);
    int32_t k = 0;
    for (int32_t r = 0; r < wy_; ++r) {
      const int32_t yy = y - j_.hy + r;
      const uint8_t* b = Plane(yy, 0);
      const uint8_t* g = Plane(yy, 1);
      const uint8_t* red = Plane(yy, 2);
      for (int32_t dx = -j_.hx; dx <= j_.hx; ++dx, ++k) {
        if (r == j_.hy && dx == 0) continue;
        NearerPlain(b + x0 + dx, g + x0 + dx, red + x0 + dx, means_, bestD_, bestK_, k, n);
      }
    }
  }
  for (int32_t x = x0; x < x1; ++x) {
    if (!need_[static_cast<size_t>(x)]) continue;
    const int32_t best = bestK_[x - x0];
    const int32_t yy = y - j_.hy + best / wx, xx = x - j_.hx + best % wx;
    emit(x, (*j_.src)[yy] + 3 * static_cast<size_t>(xx));
  }
}

void TMedianRows::FilterRow(int32_t y, uint8_t* out) {
  Sweep(y);
  const int32_t first = j_.hx, end = j_.w - j_.hx - 1;  // computed pixels first .. end - 1
  const uint8_t* srcRow = (*j_.src)[y];
  if (j_.op == mfEdgeExtract) {
    for (int32_t x = first; x < end; ++x) {
      const uint8_t* s = srcRow + 3 * static_cast<size_t>(x);
      const double med = med_[static_cast<size_t>(x)];
      const uint8_t g =
          TruncByte((static_cast<double>(s[1]) * j_.n - med * j_.n) * j_.i + j_.bright);
      std::memset(out + 3 * static_cast<size_t>(x), 255 - g < j_.thr ? 0 : 255, 3);
    }
    return;
  }
  // The row as it is, then the representatives over the pixels that take one.
  std::memcpy(out + 3 * static_cast<size_t>(first), srcRow + 3 * static_cast<size_t>(first),
              3 * static_cast<size_t>(end - first));
  MoveColumnSums(y);
  if (band_) band_->MoveRows(*j_.src, y - j_.hy);
  if (columns_) columns_->MoveRows();
  if (near_) {
    near_->MoveRows();
    rowGathers_ = near_->Gathers();
    rowSearched_ = near_->Searched();
    rowAppended_ = near_->Appended();
    // The other search's cost as the last row that used it found it: rows
    // like their neighbours.
    if (columns_) {
      const int64_t queries = columns_->Queries() - rowColumnQueries_;
      if (queries > 0)
        indexColumns_ = std::max<int64_t>(
            1, (columns_->Reads() - rowColumnReads_) / queries + kColumnPasses);
      rowColumnQueries_ = columns_->Queries();
      rowColumnReads_ = columns_->Reads();
    } else if (rowIndexQueries_ > 0) {
      indexColumns_ =
          2 * rowListedQueries_ > rowIndexQueries_ ? kListedIndexColumns : kIndexColumns;
    }
    rowIndexQueries_ = rowListedQueries_ = 0;
    rowQueries_ = 0;
  }
  for (int32_t x0 = first; x0 < end; x0 += kChunk)
    Representatives(y, x0, std::min(end, x0 + kChunk), out);
  if (indexed_) IndexClear(y);
}

}  // namespace
}  // namespace kq_median

using namespace kq_median;

void KQApplyMedianFilter(TKQBitmap* Bitmap, int32_t WindowX, int32_t WindowY, int32_t Brightness,
                         int32_t Contrast, int32_t Multiplier, int32_t Threshold,
                         TKQMedFilType MedianOp, const TKQProgressEvent& OnProgress,
                         TObject* Sender) {
  if (!Bitmap || Bitmap->PixelFormat() != kq24RGB) return;
  if (MedianOp < mfMedianFilter || MedianOp > mfEdgeExtract) return;
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  if (w <= 0 || h <= 0 || WindowX < 1 || WindowY < 1) return;
  // Fewer than 4 pixels leave no lower quartile to track.
  const int64_t n64 = int64_t{WindowX} * WindowY;
  if (n64 < 4) return;
  // A file-held picture lends the rows the work is on, not the picture.
  TKQRowTable src(Bitmap, TKQRowUse::kSweep);

  TMedianJob j{};
  j.w = w;
  j.h = h;
  j.hx = WindowX / 2;
  j.hy = WindowY / 2;
  const bool computes = KQMedianWindowFits(w, h, WindowX, WindowY);
  // A window that does not fit is never filled; its size needs no int32.
  j.n = computes ? static_cast<int32_t>(n64) : 4;
  j.op = MedianOp;
  j.inv = 1.0 / (j.n - 1);
  j.bright = (static_cast<double>(Brightness) - 50) * 5.1;
  j.thr = TruncInt(Threshold * 2.56);
  const int64_t quarter = j.n / 4;
  int64_t r1 = quarter, r2 = j.n / 2, r3 = 3 * quarter;
  switch (MedianOp) {
    case mfMedianFilter: {
      const double t = (static_cast<double>(Threshold) - 50) * 0.02;
      r1 = quarter - Trunc(t * static_cast<double>(quarter));
      r3 = 3 * quarter + Trunc(t * static_cast<double>(r1));
      break;
    }
    case mfSharpen: {
      const double a = 6.36 - (Multiplier * 0.04 + 1);
      j.p = (j.n - 1) * a + 1;
      j.i = 1 / (j.p - j.n);
      break;
    }
    case mfEdgeExtract:
      j.p = j.n;
      j.i = Contrast * 0.5 / (j.n - 1);
      break;
  }
  j.ranks[0] = static_cast<int32_t>(std::clamp<int64_t>(r1, 1, j.n));
  j.ranks[1] = static_cast<int32_t>(std::clamp<int64_t>(r2, 1, j.n));
  j.ranks[2] = static_cast<int32_t>(std::clamp<int64_t>(r3, 1, j.n));

  TKQBitmap result;
  result.SetLocation(kqMemory);
  if (!result.Allocate(w, h, kq24RGB) || result.IsEmpty()) throw std::bad_alloc();
  // The result may go to a file too when memory is short: rows lent in order.
  TKQRowTable dst(&result, TKQRowUse::kSweep);
  // A bitmap held in a file is filtered in one band.
  const int32_t threads =
      Bitmap->Location() == kqFile || dst.Lent() ? 1 : KQThreadsForImage(w, h);
  std::vector<uint8_t> lum;
  if (computes) {
    lum.resize(static_cast<size_t>(w) * h);
    KQRunRowBands(h, threads, [&](const TKQRowBand& band) {
      for (int32_t y = band.First; y < band.End; ++y) {
        const uint8_t* s = src[y];
        uint8_t* l = lum.data() + static_cast<size_t>(y) * w;
        (KQProcessorRuns(kqvcAVX2) ? LuminanceRowAvx2 : LuminanceRowPlain)(s, l, w);
        src.ReleaseRow(y);
      }
    });
  }
  j.src = &src;
  j.lum = &lum;
  // Large windows searching the colour index find their representative's
  // place through every pixel grouped by colour.
  // (only where the window's columns' rows would not fit)
  TColourGroups groups(src, w, h,
                       computes && int64_t{2 * j.hx + 1} * (2 * j.hy + 1) >= kIndexedWindow &&
                           MedianOp != mfEdgeExtract && !ColumnsFit(w, j.hx, j.hy));
  j.groups = &groups;
  // Made now from a file, in one pass down the rows, rather than while the
  // window holds its rows.
  if (src.Lent() && groups.Wanted()) groups.Make();

  const bool white = MedianOp == mfEdgeExtract;
  const size_t rowBytes = 3 * static_cast<size_t>(w);
  TKQProgressSteps progress(Sender, OnProgress, kqprEveryStep);
  std::function<void(int32_t)> rowDone;
  if (progress.Assigned()) {
    rowDone = [&](int32_t y) {
      const bool border = !computes || y < j.hy || y >= h - j.hy;
      if (border || y % 10 == 0) progress.Report(TruncInt(static_cast<double>(y) / h * 100) + 1);
    };
  }
  // Every row builds its window afresh, so short bands cost nothing extra
  // and several a worker keep every core busy to the end.
  const int32_t bands = threads == 1 ? 1 : threads * 4;
  KQRunRowBandsInOrder(
      h, bands, threads,
      [&](const TKQRowBand& band, const TKQRowFinished& rowFinished) {
        std::unique_ptr<TMedianRows> rows;
        for (int32_t y = band.First; y < band.End; ++y) {
          uint8_t* out = dst[y];
          const bool border = !computes || y < j.hy || y >= h - j.hy;
          if (border) {
            if (white)
              std::memset(out, 255, rowBytes);
            else
              std::memcpy(out, src[y], rowBytes);
          } else {
            // The side columns first: hx on the left, hx + 1 on the right.
            const size_t left = 3 * static_cast<size_t>(j.hx);
            const size_t right = 3 * static_cast<size_t>(w - j.hx - 1);
            if (white) {
              std::memset(out, 255, left);
              std::memset(out + right, 255, rowBytes - right);
            } else {
              std::memcpy(out, src[y], left);
              std::memcpy(out + right, src[y] + right, rowBytes - right);
            }
            if (!rows) rows = std::make_unique<TMedianRows>(j);
            rows->FilterRow(y, out);
          }
          // Rows above the next window are given back (a file-held picture).
          src.ReleaseBefore(y - j.hy);
          dst.ReleaseRow(y);
          rowFinished();
        }
      },
      rowDone);
  src.Release();
  dst.Release();
  Bitmap->AssignImageOrRaise(&result);
}

bool KQMedianWindowFits(int32_t Width, int32_t Height, int32_t WindowX, int32_t WindowY) {
  return 2 * int64_t{WindowX / 2} + 2 <= Width && 2 * int64_t{WindowY / 2} + 1 <= Height;
}

void KQRequireMedianFilter(int32_t Width, int32_t Height, int32_t WindowX, int32_t WindowY,
                           TKQMedFilType MedianOp) {
  if (Width < 1 || Height < 1 || WindowX < 1 || WindowY < 1) return;
  const double n = double(Width) * Height;
  const int32_t hx = WindowX / 2, hy = WindowY / 2;
  double bytes = 3 * n + 4.0 * Height;  // the result
  if (KQMedianWindowFits(Width, Height, WindowX, WindowY)) {
    const double wy = 2.0 * hy + 1;
    const bool large = (2.0 * hx + 1) * wy >= kIndexedWindow && MedianOp != mfEdgeExtract;
    const bool indexed = large && !ColumnsFit(Width, hx, hy);
    // The luminances; with the colour index, the pixels grouped by colour
    // with their sort and colour lists; per band at work: the window's rows
    // as planes (and a pointer to each plane's row), with the index sorted
    // and as colour keys by column, the columns' histograms, sums, ranks and
    // flags, the near pixels, and the window's columns' nearest pixels or
    // the colour index.
    bytes += n;
    // Grouping by colour holds each pixel's number twice and its blue once.
    if (indexed) bytes += 9 * n + 16 * std::min(n, double(1 << 24));
    // The colour index: its tables of cells, and a page of 64 counts for
    // each cell the window's colours take, its room doubling as it grows.
    const double index =
        indexed ? 2.2e6 + 512.0 * std::min((2.0 * hx + 1) * wy + 1, double(1 << 18)) : 0;
    const double band = Width * (wy * (3 + (indexed ? 8 + 4 : 0)) + 2 * (256 + 16) + 42) + 24 * wy +
                        (large ? double(NearBandBytes()) : 0) +
                        (indexed ? index : large ? double(NearBandBytes()) : 0);
    bytes += band * KQThreadsForImage(Width, Height);
  }
  if (!KQRoomFor(bytes < 9e18 ? static_cast<int64_t>(bytes) : -1)) KQRefuseRoom("MedianFilter");
}

int64_t KQSetMedianBandBytes(int64_t Bytes) {
  return gNearBandBytes.exchange(Bytes, std::memory_order_relaxed);
}
