#pragma once

// What the median filter's strategies and their kernels share: the row
// helpers and the kernels built once for the baseline processor
// (kernels_plain.cpp) and once for AVX2 (kernels_avx2.cpp, compiled with
// that set's flags; the column key for AVX-512 too, in kernels_avx512.cpp). The loop bodies both builds inline are kept in an
// anonymous namespace, so that no out-of-line copy compiled for AVX2 can
// stand in for the baseline one at link time.

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "base/intrinsics.h"

namespace kq_median {
namespace {

// The standard library's min, max and fill would be instantiated once for
// the whole program; an AVX2 build of them could then be the one kept.
template <typename T>
inline T Min(T a, T b) {
  return b < a ? b : a;
}
template <typename T>
inline T Max(T a, T b) {
  return a < b ? b : a;
}
template <typename T, typename V>
inline void Fill(T* from, T* to, V value) {
  for (; from != to; ++from) *from = static_cast<T>(value);
}

inline uint8_t Luminance(const uint8_t* p) {
  return static_cast<uint8_t>((54 * p[2] + 182 * p[1] + 20 * p[0]) >> 8);
}
}  // namespace

// The loop bodies below built for the baseline processor and for AVX2 are
// always inlined, so that the AVX2 copy is compiled for AVX2 rather than
// calling the baseline code.

// Representatives are searched for a run of pixels at once, window offset
// by window offset, so the work runs through the vector units.
constexpr int32_t kChunk = 256;
namespace {

// Luminances of a row of n pixels.
[[gnu::always_inline]] inline void LuminanceRowBody(const uint8_t* s, uint8_t* l, int32_t n) {
  for (int32_t x = 0; x < n; ++x) l[x] = Luminance(s + 3 * static_cast<size_t>(x));
}

// The window's column sums of n bytes moved down one row: come enters,
// gone leaves.
[[gnu::always_inline]] inline void StepSumsBody(int64_t* sums, const uint8_t* come,
                                                const uint8_t* gone, size_t n) {
  for (size_t i = 0; i < n; ++i) sums[i] += int64_t{come[i]} - int64_t{gone[i]};
}

// For n pixels of a row (s their bytes) with their quartiles and median:
// whether each needs the representative, a channel lying at least the
// quartiles' spread from the median.
[[gnu::always_inline]] inline void NeedsRowBody(const uint8_t* s, const uint8_t* lo,
                                                const uint8_t* med, const uint8_t* hi,
                                                uint8_t* need, int32_t n) {
  for (int32_t x = 0; x < n; ++x) {
    const int32_t m = med[x], iqr = hi[x] - lo[x];
    const uint8_t* p = s + 3 * static_cast<size_t>(x);
    need[x] =
        !((std::abs(p[0] - m) < iqr) & (std::abs(p[1] - m) < iqr) & (std::abs(p[2] - m) < iqr));
  }
}

inline uint8_t AbsDiff(uint8_t a, uint8_t b) {
  return static_cast<uint8_t>(Max(a, b) - Min(a, b));
}
// The distances of n pixels (blue, green and red in three runs s bytes
// apart) from m, and the least of them.
[[gnu::always_inline]] inline uint16_t ColumnDistancesBody(const uint8_t* p, int32_t s,
                                                           const uint8_t* m, uint16_t* d,
                                                           int32_t n) {
  const uint8_t* g = p + s;
  const uint8_t* r = p + 2 * s;
  const uint8_t mb = m[0], mg = m[1], mr = m[2];
  uint16_t least = UINT16_MAX;
  for (int32_t i = 0; i < n; ++i) {
    const auto v = static_cast<uint16_t>(AbsDiff(p[i], mb) + AbsDiff(g[i], mg) + AbsDiff(r[i], mr));
    d[i] = v;
    least = Min(least, v);
  }
  return least;
}
inline __m128i Load16(const uint8_t* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// Distances of up to 254 from the reference mean, as most gatherings
// want, in bytes: 32 pixels a vector instead of 16. The column of wy
// pixels (blue, green and red in three runs s bytes apart, s a multiple of
// 32): each pixel's distance from m, 255 for 255 or more, into d, whose
// slots from wy to the next multiple of 32 take 255; and the least.
[[gnu::always_inline]] inline uint8_t ColumnDistances8Body(const uint8_t* p, int32_t s,
                                                           const uint8_t* m, uint8_t* d,
                                                           int32_t wy) {
  const uint8_t* g = p + s;
  const uint8_t* r = p + 2 * s;
  const uint8_t mb = m[0], mg = m[1], mr = m[2];
  uint8_t least = 255;
  for (int32_t i = 0; i < wy; ++i) {
    const int32_t v = AbsDiff(p[i], mb) + AbsDiff(g[i], mg) + AbsDiff(r[i], mr);
    d[i] = static_cast<uint8_t>(Min(v, 255));
    least = Min(least, d[i]);
  }
  for (int32_t i = wy; i < ((wy + 31) & ~31); ++i) d[i] = 255;
  return least;
}

// The distances of n entries (blue, green and red in three runs s bytes
// apart) from m, the centre's entry (key centre) taken as the farthest,
// and the least.
[[gnu::always_inline]] inline uint16_t EntryDistancesBody(const uint8_t* e, size_t s,
                                                          const uint32_t* key, uint32_t centre,
                                                          const uint8_t* m, uint16_t* d,
                                                          int32_t n) {
  const uint8_t mb = m[0], mg = m[1], mr = m[2];
  uint16_t least = UINT16_MAX;
  for (int32_t i = 0; i < n; ++i) {
    const auto v = static_cast<uint16_t>(AbsDiff(e[i], mb) + AbsDiff(e[s + i], mg) +
                                         AbsDiff(e[2 * s + i], mr));
    d[i] = key[i] == centre ? uint16_t{UINT16_MAX} : v;
    least = Min(least, d[i]);
  }
  return least;
}
}  // namespace
// For each byte of bits: the places of its set bits, packed to the front.
struct TPackedPlaces {
  uint64_t of[256];
  constexpr TPackedPlaces() : of() {
    for (int m = 0; m < 256; ++m) {
      uint64_t v = 0;
      int k = 0;
      for (int b = 0; b < 8; ++b)
        if (m >> b & 1) v |= static_cast<uint64_t>(b) << (8 * k++);
      of[m] = v;
    }
  }
};
constexpr TPackedPlaces kPackedPlaces;
namespace {

// The keys of n columns (least distance, first row) that a store holds
// for the mean asked (stamp equal to tag) taken as theirs, made for that
// mean (b, g, r); of their sides only that none lies nearer than the key
// is known (side: six, stride entries apart).
[[gnu::always_inline]] inline void TakeKeysBody(const uint32_t* stamp, uint32_t tag,
                                                const int16_t* fromLeast, const uint32_t* fromFirst,
                                                int16_t* least, int16_t* side, size_t stride,
                                                uint32_t* first, uint8_t* mb, uint8_t* mg,
                                                uint8_t* mr, uint8_t b, uint8_t g, uint8_t r,
                                                int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const bool held = stamp[i] == tag;
    least[i] = held ? fromLeast[i] : least[i];
    for (size_t k = 0; k < 6; ++k) {
      int16_t& way = side[k * stride + static_cast<size_t>(i)];
      way = held ? fromLeast[i] : way;
    }
    first[i] = held ? fromFirst[i] : first[i];
    mb[i] = held ? b : mb[i];
    mg[i] = held ? g : mg[i];
    mr[i] = held ? r : mr[i];
  }
}
}  // namespace

namespace {
// The few colours' search (TFewColours), a colour per lane. A run of
// columns c0 .. c1 - 1, kp colours a column (first: each colour's first
// row, INT32_MAX for none): each key (row from top x w + column, all ones
// for none), the least from the run's start to each column into from, and
// from each column to the run's end into to.
[[gnu::always_inline]] inline void FewRunBody(const int32_t* first, uint32_t* from, uint32_t* to,
                                              int32_t c0, int32_t c1, size_t kp, int32_t top,
                                              uint32_t w) {
  for (int32_t c = c0; c < c1; ++c) {
    const size_t at = static_cast<size_t>(c - c0) * kp;
    const int32_t* f = first + at;
    uint32_t* fr = from + at;
    uint32_t* t = to + at;
    const uint32_t* before = c == c0 ? t : fr - kp;  // the run's first column stands alone
    const auto col = static_cast<uint32_t>(c);
    for (size_t k = 0; k < kp; ++k) {
      const uint32_t key = f[k] == INT32_MAX
                               ? UINT32_MAX
                               : static_cast<uint32_t>(f[k] - top) * w + col;
      t[k] = key;
      fr[k] = Min(before[k], key);
    }
  }
  for (int32_t c = c1 - 2; c >= c0; --c) {
    uint32_t* t = to + static_cast<size_t>(c - c0) * kp;
    for (size_t k = 0; k < kp; ++k) t[k] = Min(t[k], t[k + kp]);
  }
}
// Over kp colours (blue, green and red in three runs of kp) whose first
// pixels' keys in a window are the lesser of a and b: the least key among
// those at the least distance from m, all ones when no colour is there;
// the distance into d.
[[gnu::always_inline]] inline uint32_t FewBestBody(const uint32_t* a, const uint32_t* b,
                                                   const int32_t* colours, size_t kp,
                                                   const int32_t* m, int32_t* d) {
  int32_t least = INT32_MAX;
  for (size_t k = 0; k < kp; ++k) {
    const int32_t v = std::abs(colours[k] - m[0]) + std::abs(colours[kp + k] - m[1]) +
                      std::abs(colours[2 * kp + k] - m[2]);
    const uint32_t key = Min(a[k], b[k]);
    d[k] = key == UINT32_MAX ? INT32_MAX : v;
    least = Min(least, d[k]);
  }
  uint32_t first = UINT32_MAX;
  for (size_t k = 0; k < kp; ++k) first = Min(first, d[k] == least ? Min(a[k], b[k]) : UINT32_MAX);
  return first;
}
}  // namespace

// Tall windows' ranks along a row, from each column's histogram of the
// window's rows held as running counts: per level v, the column's pixels
// from the first level of v's segment of 16 up to v; per coarse bin b, its
// pixels below level 16 x (b + 1). Sums of running counts are the running
// counts of the sum, so the window's are kept the same way at both scales:
// the 16 coarse counts move with every step, the 256 levels are held in 16
// segments of 16 that are brought to the window's column only when a rank
// falls in them. A rank seldom leaves its segment from one pixel to the
// next, so a step moves the coarse counts and a segment or two instead of
// 256 levels, and a rank's place is the number of running counts below it.
struct TTallRow {
  const uint16_t* colHist;    // per column: 256 levels' running counts
  const uint16_t* colCoarse;  // per column: 16 bins' running counts
  int32_t hx;
  int32_t x0, x1;        // the window's centre from x0 to x1 - 1
  const int32_t* ranks;  // three, each within 1 .. the window's pixels
  uint8_t* levels[3];    // per centre column x: the level of each rank
};
namespace {

// The segment s of the window's running counts brought from the window of
// column at to that of column x: step by step while that reads fewer
// columns than summing the window's columns again.
template <typename T>
[[gnu::always_inline]] inline void BringSegment(const TTallRow& t, T* f, int32_t s, int32_t& at,
                                                int32_t x) {
  const uint16_t* seg = t.colHist + 16 * s;
  if (at != INT32_MIN && 2 * int64_t{x - at} < 2 * int64_t{t.hx} + 1) {
    for (int32_t xx = at + 1; xx <= x; ++xx) {
      const uint16_t* add = seg + static_cast<size_t>(xx + t.hx) * 256;
      const uint16_t* sub = seg + static_cast<size_t>(xx - t.hx - 1) * 256;
      for (int k = 0; k < 16; ++k) f[k] = static_cast<T>(f[k] + add[k] - sub[k]);
    }
  } else {
    Fill(f, f + 16, T{0});
    for (int32_t c = x - t.hx; c <= x + t.hx; ++c) {
      const uint16_t* add = seg + static_cast<size_t>(c) * 256;
      for (int k = 0; k < 16; ++k) f[k] = static_cast<T>(f[k] + add[k]);
    }
  }
  at = x;
}

// T holds the window's counts: 16 bits while the window has at most 65535
// pixels, else 32.
template <typename T>
void TallRanksPlain(const TTallRow& t) {
  T coarse[16] = {}, fine[256] = {};
  int32_t fineAt[16];
  Fill(fineAt, fineAt + 16, INT32_MIN);
  for (int32_t c = t.x0 - t.hx; c <= t.x0 + t.hx; ++c)
    for (int k = 0; k < 16; ++k)
      coarse[k] = static_cast<T>(coarse[k] + t.colCoarse[static_cast<size_t>(c) * 16 + k]);
  for (int32_t x = t.x0; x < t.x1; ++x) {
    if (x > t.x0) {
      const uint16_t* add = t.colCoarse + static_cast<size_t>(x + t.hx) * 16;
      const uint16_t* sub = t.colCoarse + static_cast<size_t>(x - t.hx - 1) * 16;
      for (int k = 0; k < 16; ++k) coarse[k] = static_cast<T>(coarse[k] + add[k] - sub[k]);
    }
    for (int i = 0; i < 3; ++i) {
      const int64_t r = t.ranks[i];
      int32_t s = 0;
      for (int k = 0; k < 16; ++k) s += coarse[k] < r;
      const int64_t below = s > 0 ? coarse[s - 1] : 0;
      T* f = fine + 16 * s;
      BringSegment(t, f, s, fineAt[s], x);
      int32_t v = 0;
      for (int k = 0; k < 16; ++k) v += below + f[k] < r;
      t.levels[i][x] = static_cast<uint8_t>(16 * s + v);
    }
  }
}
}  // namespace

// Lane k of row v: whether k >= v. A pixel of level v adds row v & 15 to
// the running counts of its segment, and row v >> 4 to the coarse ones.
struct TFromLevel {
  uint16_t lanes[16][16];
  constexpr TFromLevel() : lanes() {
    for (int v = 0; v < 16; ++v)
      for (int k = 0; k < 16; ++k) lanes[v][k] = k >= v;
  }
};
constexpr TFromLevel kFromLevel;
namespace {

// The columns' running counts (256 levels and 16 bins a column, n columns)
// moved down one row: the pixels of gone leave (none when null), those of
// come enter.
[[gnu::always_inline]] inline void StepColumnsBody(uint16_t* hist, uint16_t* coarse,
                                                   const uint8_t* gone, const uint8_t* come,
                                                   size_t n) {
  auto count = [](uint16_t* to, uint32_t v, int32_t sign) {
    const uint16_t* from = kFromLevel.lanes[v];
    for (int k = 0; k < 16; ++k) to[k] = static_cast<uint16_t>(to[k] + sign * from[k]);
  };
  // Each column's counts are half a kilobyte apart, and on busy content
  // the segments a row touches follow no stride the processor would guess:
  // those of the columns a little ahead are fetched now.
  constexpr size_t kAhead = 16;
  for (size_t x = 0; x < n; ++x) {
    uint16_t* h = hist + x * 256;
    uint16_t* c = coarse + x * 16;
    if (x + kAhead < n) {
      uint16_t* ahead = hist + (x + kAhead) * 256;
      __builtin_prefetch(ahead + (come[x + kAhead] & 0xF0), 1);
      if (gone) __builtin_prefetch(ahead + (gone[x + kAhead] & 0xF0), 1);
    }
    if (gone) {
      count(h + (gone[x] & 0xF0), gone[x] & 15u, -1);
      count(c, gone[x] >> 4, -1);
    }
    count(h + (come[x] & 0xF0), come[x] & 15u, 1);
    count(c, come[x] >> 4, 1);
  }
}
}  // namespace
// The window's segments of running counts, each with the column it was
// brought to.
struct TSegments16 {
  __m256i fine[16];
  int32_t at[16];
};

// The kernels for processors without AVX2.
void NearerPlain(const uint8_t* b, const uint8_t* g, const uint8_t* r, const int32_t* mean,
                 int32_t* bestD, int32_t* bestK, int32_t k, int32_t n);
void LuminanceRowPlain(const uint8_t* s, uint8_t* l, int32_t n);
void StepSumsPlain(int64_t* sums, const uint8_t* come, const uint8_t* gone, size_t n);
void NeedsRowPlain(const uint8_t* s, const uint8_t* lo, const uint8_t* med, const uint8_t* hi,
                   uint8_t* need, int32_t n);
uint16_t ColumnDistancesPlain(const uint8_t* p, int32_t s, const uint8_t* m, uint16_t* d,
                              int32_t n);
void NearBitsPlain(const uint16_t* d, int32_t n, uint16_t r, uint64_t* bits);
void WindowDistances8Plain(const uint8_t* p, size_t colStride, int32_t s, const uint8_t* m,
                           uint8_t* d, int32_t wy, int32_t wx, uint8_t* least);
void NearBits8Plain(const uint8_t* d, int32_t n, uint8_t r, uint64_t* bits);
uint8_t NearColumn8Plain(const uint8_t* p, int32_t s, const uint8_t* m, uint8_t r, int32_t wy,
                         uint8_t* d, uint64_t* bits);
bool ColumnKey8Plain(const uint8_t* p, int32_t s, const uint8_t* m, int32_t wy, int32_t top,
                     uint8_t* d, uint16_t* least, uint32_t* row, uint8_t* sides);
uint16_t EntryDistancesPlain(const uint8_t* e, size_t s, const uint32_t* key, uint32_t centre,
                             const uint8_t* m, uint16_t* d, int32_t n);
uint8_t EntryDistances8Plain(const uint8_t* e, size_t s, const uint8_t* m, uint8_t* d, int32_t n);
uint32_t FirstAt8Plain(const uint8_t* d, const uint32_t* key, uint32_t centre, uint8_t want,
                       int32_t n);
uint32_t FirstAtPlain(const uint16_t* d, const uint32_t* key, uint16_t least, int32_t n);
size_t AppendNearPlain(const uint8_t* col, size_t s, const uint64_t* words, size_t nWords,
                       const uint32_t* rowKey, int32_t c, uint8_t* planes, size_t cap,
                       uint32_t* key, int32_t* cols, size_t n);
int32_t DriftsPlain(const int16_t* least, const int16_t* side, size_t stride, const uint8_t* mb,
                    const uint8_t* mg, const uint8_t* mr, const uint8_t* pb, const uint8_t* pg,
                    const uint8_t* pr, int32_t b, int32_t g, int32_t r, int32_t skip,
                    int16_t* drift, int16_t* floor, int32_t n);
void StalePlain(const int16_t* floor, const int16_t* drift, int32_t bound, uint8_t* flag,
                int32_t n);
int32_t LeastKeyPlain(const int16_t* least, const uint32_t* first, const int16_t* drift,
                      int32_t skip, int32_t n, int32_t rowBits, uint32_t* key);
int32_t FirstEqualPlain(const uint16_t* d, int32_t from, int32_t to, uint16_t v);
void TakeKeysPlain(const uint32_t* stamp, uint32_t tag, const int16_t* fromLeast,
                   const uint32_t* fromFirst, int16_t* least, int16_t* side, size_t stride,
                   uint32_t* first, uint8_t* mb, uint8_t* mg, uint8_t* mr, uint8_t b, uint8_t g,
                   uint8_t r, int32_t n);
void StepColumnsPlain(uint16_t* hist, uint16_t* coarse, const uint8_t* gone, const uint8_t* come,
                      size_t n);
void FewRunPlain(const int32_t* first, uint32_t* from, uint32_t* to, int32_t c0, int32_t c1,
                 size_t kp, int32_t top, uint32_t w);
uint32_t FewBestPlain(const uint32_t* a, const uint32_t* b, const int32_t* colours, size_t kp,
                      const int32_t* m, int32_t* d);

// The same kernels for AVX2 (and the column key for AVX-512, in
// kernels_avx512.cpp), chosen at run time through KQPickKernel.
void LuminanceRowAvx2(const uint8_t* s, uint8_t* l, int32_t n);
void StepSumsAvx2(int64_t* sums, const uint8_t* come, const uint8_t* gone, size_t n);
void NeedsRowAvx2(const uint8_t* s, const uint8_t* lo, const uint8_t* med, const uint8_t* hi,
                  uint8_t* need, int32_t n);
uint16_t ColumnDistancesAvx2(const uint8_t* p, int32_t s, const uint8_t* m, uint16_t* d, int32_t n);
void NearestRunAvx2(const uint8_t* const* rows, int32_t wy, int32_t wx, int32_t hy, int32_t hx,
                    const uint8_t* m, int32_t* bestK, int32_t n);
void NearBitsAvx2(const uint16_t* d, int32_t n, uint16_t r, uint64_t* bits);
void WindowDistances8Avx2(const uint8_t* p, size_t colStride, int32_t s, const uint8_t* m,
                          uint8_t* d, int32_t wy, int32_t wx, uint8_t* least);
void NearBits8Avx2(const uint8_t* d, int32_t n, uint8_t r, uint64_t* bits);
uint8_t NearColumn8Avx2(const uint8_t* p, int32_t s, const uint8_t* m, uint8_t r, int32_t wy,
                        uint8_t* d, uint64_t* bits);
bool ColumnKey8Avx2(const uint8_t* p, int32_t s, const uint8_t* m, int32_t wy, int32_t top,
                    uint8_t* d, uint16_t* least, uint32_t* row, uint8_t* sides);
bool ColumnKey8Avx512(const uint8_t* p, int32_t s, const uint8_t* m, int32_t wy, int32_t top,
                      uint8_t* d, uint16_t* least, uint32_t* row, uint8_t* sides);
uint16_t EntryDistancesAvx2(const uint8_t* e, size_t s, const uint32_t* key, uint32_t centre,
                            const uint8_t* m, uint16_t* d, int32_t n);
uint8_t EntryDistances8Avx2(const uint8_t* e, size_t s, const uint8_t* m, uint8_t* d, int32_t n);
uint32_t FirstAt8Avx2(const uint8_t* d, const uint32_t* key, uint32_t centre, uint8_t want,
                      int32_t n);
uint32_t FirstAtAvx2(const uint16_t* d, const uint32_t* key, uint16_t least, int32_t n);
size_t AppendNearAvx2(const uint8_t* col, size_t s, const uint64_t* words, size_t nWords,
                      const uint32_t* rowKey, int32_t c, uint8_t* planes, size_t cap, uint32_t* key,
                      int32_t* cols, size_t n);
int32_t DriftsAvx2(const int16_t* least, const int16_t* side, size_t stride, const uint8_t* mb,
                   const uint8_t* mg, const uint8_t* mr, const uint8_t* pb, const uint8_t* pg,
                   const uint8_t* pr, int32_t b, int32_t g, int32_t r, int32_t skip, int16_t* drift,
                   int16_t* floor, int32_t n);
void StaleAvx2(const int16_t* floor, const int16_t* drift, int32_t bound, uint8_t* flag, int32_t n);
int32_t LeastKeyAvx2(const int16_t* least, const uint32_t* first, const int16_t* drift,
                     int32_t skip, int32_t n, int32_t rowBits, uint32_t* key);
int32_t FirstEqualAvx2(const uint16_t* d, int32_t from, int32_t to, uint16_t v);
void TakeKeysAvx2(const uint32_t* stamp, uint32_t tag, const int16_t* fromLeast,
                  const uint32_t* fromFirst, int16_t* least, int16_t* side, size_t stride,
                  uint32_t* first, uint8_t* mb, uint8_t* mg, uint8_t* mr, uint8_t b, uint8_t g,
                  uint8_t r, int32_t n);
void StepColumnsAvx2(uint16_t* hist, uint16_t* coarse, const uint8_t* gone, const uint8_t* come,
                     size_t n);
void FewRunAvx2(const int32_t* first, uint32_t* from, uint32_t* to, int32_t c0, int32_t c1,
                size_t kp, int32_t top, uint32_t w);
uint32_t FewBestAvx2(const uint32_t* a, const uint32_t* b, const int32_t* colours, size_t kp,
                     const int32_t* m, int32_t* d);
void TallRanksAvx2(const TTallRow& t);

}  // namespace kq_median
