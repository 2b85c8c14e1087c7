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
#include "proc/median/nearest_search.h"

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
  // The picture's colours when it holds only a few, else null.
  const TFewPalette* few;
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
    if (indexed_ && j.op != mfEdgeExtract && j.few && TFewColours::Fits(j.w, j.hy) &&
        TFewColours::Bytes(j.w, j.hy, j.few->Size()) <= NearBandBytes())
      few_ = std::make_unique<TFewColours>(*j.few, j.w, j.hx, j.hy);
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
  // later: the pixels of the chunk from x on, whose means follow mean's.
  const uint8_t* NearestLarge(int32_t x, int32_t y, const int32_t* mean, int32_t later);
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
  // On pictures of a few colours, each colour's first pixel in the
  // window, before the searches above.
  std::unique_ptr<TFewColours> few_;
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
const uint8_t* TMedianRows::NearestLarge(int32_t x, int32_t y, const int32_t* mean,
                                         int32_t later) {
  if (few_) {
    const int32_t m[3] = {mean[0], mean[kChunk], mean[2 * kChunk]};
    if (const uint8_t* colour = few_->Nearest(x, m)) return colour;
  }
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
    if (const uint8_t* colour = near_->Nearest(x, m, mean, kChunk, later)) return colour;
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
  const auto distances = KQPickKernel(kqvcAVX2, ColumnDistancesAvx2, ColumnDistancesPlain);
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
  const auto step = KQPickKernel(kqvcAVX2, StepColumnsAvx2, StepColumnsPlain);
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
    (KQPickKernel(kqvcAVX2, NeedsRowAvx2, NeedsRowPlain))((*j_.src)[y] + 3 * i, lo_.data() + i,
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
    (KQPickKernel(kqvcAVX2, StepSumsAvx2, StepSumsPlain))(colSums_.data(), come, gone, bytes);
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
      if (need_[static_cast<size_t>(x)]) emit(x, NearestLarge(x, y, means_ + (x - x0), x1 - x));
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
  if (few_) few_->MoveRows(*j_.src, y - j_.hy);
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
        (KQPickKernel(kqvcAVX2, LuminanceRowAvx2, LuminanceRowPlain))(s, l, w);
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
  // A picture of a few colours, whatever its content ties, lets large
  // windows search per colour.
  TFewPalette palette;
  j.few = nullptr;
  if (computes && int64_t{2 * j.hx + 1} * (2 * j.hy + 1) >= kIndexedWindow &&
      MedianOp != mfEdgeExtract && palette.Build(src, w, h))
    j.few = &palette;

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
                        // the few colours' search, where the picture has them
                        (large ? std::min(double(TFewColours::Bytes(Width, hy, TFewPalette::kMost)),
                                          double(NearBandBytes()))
                               : 0) +
                        (indexed ? index : large ? double(NearBandBytes()) : 0);
    bytes += band * KQThreadsForImage(Width, Height);
  }
  if (!KQRoomFor(bytes < 9e18 ? static_cast<int64_t>(bytes) : -1)) KQRefuseRoom("MedianFilter");
}

int64_t KQSetMedianBandBytes(int64_t Bytes) {
  return gNearBandBytes.exchange(Bytes, std::memory_order_relaxed);
}
