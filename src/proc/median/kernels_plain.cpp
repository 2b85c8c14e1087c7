// The median filter's kernels for processors without AVX2.

#include "proc/median/median_kernels.h"

namespace kq_median {

// Over n pixels: the distance of the pixel at this window offset from each
// pixel's mean, kept with the offset's number k when strictly nearer than
// the nearest so far (so the first of equals stays, and a distance of 0,
// never beaten, ends the choice as taking it at once would). The form for
// processors without AVX2 (NearestRunAvx2 does a whole run).
void NearerPlain(const uint8_t* b, const uint8_t* g, const uint8_t* r, const int32_t* mean,
                 int32_t* bestD, int32_t* bestK, int32_t k, int32_t n) {
  const int32_t* mb = mean;
  const int32_t* mg = mean + kChunk;
  const int32_t* mr = mean + 2 * kChunk;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t d = std::abs(b[i] - mb[i]) + std::abs(g[i] - mg[i]) + std::abs(r[i] - mr[i]);
    const bool nearer = d < bestD[i];
    bestD[i] = nearer ? d : bestD[i];
    bestK[i] = nearer ? k : bestK[i];
  }
}
void LuminanceRowPlain(const uint8_t* s, uint8_t* l, int32_t n) {
  LuminanceRowBody(s, l, n);
}
void StepSumsPlain(int64_t* sums, const uint8_t* come, const uint8_t* gone, size_t n) {
  StepSumsBody(sums, come, gone, n);
}
void NeedsRowPlain(const uint8_t* s, const uint8_t* lo, const uint8_t* med, const uint8_t* hi,
                   uint8_t* need, int32_t n) {
  NeedsRowBody(s, lo, med, hi, need, n);
}
uint16_t ColumnDistancesPlain(const uint8_t* p, int32_t s, const uint8_t* m, uint16_t* d,
                              int32_t n) {
  return ColumnDistancesBody(p, s, m, d, n);
}

// Bit i of bits (n bits, in 64-bit words): whether d[i] <= r.
void NearBitsPlain(const uint16_t* d, int32_t n, uint16_t r, uint64_t* bits) {
  std::fill(bits, bits + (n + 63) / 64, uint64_t{0});
  for (int32_t i = 0; i < n; ++i) bits[i >> 6] |= uint64_t{d[i] <= r} << (i & 63);
}
// The same over the wx columns of a window at once (the first at
// p, each colStride bytes after the one before), into d (s bytes a column)
// and each column's least into least.
void WindowDistances8Plain(const uint8_t* p, size_t colStride, int32_t s, const uint8_t* m,
                           uint8_t* d, int32_t wy, int32_t wx, uint8_t* least) {
  for (int32_t k = 0; k < wx; ++k)
    least[k] = ColumnDistances8Body(p + static_cast<size_t>(k) * colStride, s, m,
                                    d + static_cast<size_t>(k) * static_cast<size_t>(s), wy);
}
// Bit i of bits (n bits, n a multiple of 32): whether d[i] <= r.
void NearBits8Plain(const uint8_t* d, int32_t n, uint8_t r, uint64_t* bits) {
  std::fill(bits, bits + (n + 63) / 64, uint64_t{0});
  for (int32_t i = 0; i < n; ++i) bits[i >> 6] |= uint64_t{d[i] <= r} << (i & 63);
}
// For a column of the window moving in: the bits of its pixels at most r
// (below 255) from m, as NearBits8 sets them, and the least distance.
uint8_t NearColumn8Plain(const uint8_t* p, int32_t s, const uint8_t* m, uint8_t r, int32_t wy,
                         uint8_t* d, uint64_t* bits) {
  const uint8_t least = ColumnDistances8Body(p, s, m, d, wy);
  if (least <= r) NearBits8Plain(d, (wy + 31) & ~31, r, bits);
  return least;
}

// A column's key in bytes: the least distance from m of its wy pixels
// (blue, green and red in three runs s bytes apart, s a multiple of 32,
// rows in ring slots) and the first row at it counted from the slot top;
// d (s bytes) takes the distances; and sides, per channel (blue, green,
// red), the least distance of the pixels above m in that channel and of
// those below (at most these: 255 where none is, and they may be lower).
// False when the least is 255 or more (bytes saturate there): the caller
// reads the column in words instead.
bool ColumnKey8Plain(const uint8_t* p, int32_t s, const uint8_t* m, int32_t wy, int32_t top,
                     uint8_t* d, uint16_t* least, uint32_t* row, uint8_t* sides) {
  const uint8_t l = ColumnDistances8Body(p, s, m, d, wy);
  if (l == 255) return false;
  *least = l;
  std::fill(sides, sides + 6, uint8_t{255});
  for (int32_t i = 0; i < wy; ++i)
    for (int c = 0; c < 3; ++c) {
      const uint8_t x = p[static_cast<size_t>(c) * static_cast<size_t>(s) + static_cast<size_t>(i)];
      if (x != m[c]) sides[2 * c + (x < m[c])] = std::min(sides[2 * c + (x < m[c])], d[i]);
    }
  for (int32_t k = 0; k < wy; ++k) {
    const int32_t i = top + k < wy ? top + k : top + k - wy;
    if (d[i] == l) {
      *row = static_cast<uint32_t>(k);
      return true;
    }
  }
  return false;  // not reached
}
uint16_t EntryDistancesPlain(const uint8_t* e, size_t s, const uint32_t* key, uint32_t centre,
                             const uint8_t* m, uint16_t* d, int32_t n) {
  return EntryDistancesBody(e, s, key, centre, m, d, n);
}
// The same in bytes, for near pixels within 254 of the mean: their
// distances (255 for 255 or more) into d, the entries from n to the next
// multiple of 32 at 255, and the least, the centre's entry not left out
// (FirstAt8 leaves it out).
uint8_t EntryDistances8Plain(const uint8_t* e, size_t s, const uint8_t* m, uint8_t* d, int32_t n) {
  uint8_t least = 255;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t v = AbsDiff(e[i], m[0]) + AbsDiff(e[s + i], m[1]) + AbsDiff(e[2 * s + i], m[2]);
    d[i] = static_cast<uint8_t>(std::min(v, 255));
    least = std::min(least, d[i]);
  }
  for (int32_t i = n; i < ((n + 31) & ~31); ++i) d[i] = 255;
  return least;
}
// The least key of the n entries whose byte distance is want (below 255),
// the centre's entry (key centre) left out; UINT32_MAX when none is.
uint32_t FirstAt8Plain(const uint8_t* d, const uint32_t* key, uint32_t centre, uint8_t want,
                       int32_t n) {
  uint32_t first = UINT32_MAX;
  for (int32_t i = 0; i < n; ++i)
    if (d[i] == want && key[i] != centre) first = std::min(first, key[i]);
  return first;
}
// The least key of the n entries at distance least.
uint32_t FirstAtPlain(const uint16_t* d, const uint32_t* key, uint16_t least, int32_t n) {
  uint32_t first = UINT32_MAX;
  for (int32_t i = 0; i < n; ++i) first = std::min(first, d[i] == least ? key[i] : UINT32_MAX);
  return first;
}

// The near pixels of a column (blue, green and red in three runs s bytes
// apart, in ring slots) whose bits are set (nWords words, none past the
// column's slots) added to the near pixels' planes (cap bytes apart), keys
// (the slot's rowKey + c) and columns, from entry n on; the entries after.
size_t AppendNearPlain(const uint8_t* col, size_t s, const uint64_t* words, size_t nWords,
                       const uint32_t* rowKey, int32_t c, uint8_t* planes, size_t cap,
                       uint32_t* key, int32_t* cols, size_t n) {
  for (size_t w = 0; w < nWords; ++w)
    for (uint64_t word = words[w]; word != 0; word &= word - 1) {
      const auto i = static_cast<size_t>(w * 64) + __builtin_ctzll(word);
      planes[n] = col[i];
      planes[cap + n] = col[s + i];
      planes[2 * cap + n] = col[2 * s + i];
      key[n] = rowKey[i] + static_cast<uint32_t>(c);
      cols[n] = c;
      ++n;
    }
  return n;
}

// Over the n window columns of a pixel (arrays from the window's first
// column, readable 16 entries past n; skip: the centre's): each column's
// drift, the distance between the mean its key was made for (mb, mg, mr)
// and the mean asked (b, g, r); a floor under the column's least distance
// from the mean asked; and a bound on the least distance of the window's
// pixels but the centre: over the columns but the centre's, the least of
// the distance of a pixel of the column (pb, pg, pr: its key's pixel when
// last read) from the mean asked, and of key + drift. The floor is key -
// drift, raised by the column's sides (side: per channel, its pixels'
// least distances from the key's mean above it in that channel and below,
// stride entries apart): where a channel moved up by t, the pixels not
// above come t farther in it (they lay at the key or farther) and those
// above at most t nearer, while the other channels' moves bring any pixel
// at most their drift nearer; down, the same with below.
int32_t DriftsPlain(const int16_t* least, const int16_t* side, size_t stride, const uint8_t* mb,
                    const uint8_t* mg, const uint8_t* mr, const uint8_t* pb, const uint8_t* pg,
                    const uint8_t* pr, int32_t b, int32_t g, int32_t r, int32_t skip,
                    int16_t* drift, int16_t* floor, int32_t n) {
  int32_t bound = INT16_MAX;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t moved[3] = {b - mb[i], g - mg[i], r - mr[i]};
    const int32_t d = std::abs(moved[0]) + std::abs(moved[1]) + std::abs(moved[2]);
    const int32_t e = std::abs(pb[i] - b) + std::abs(pg[i] - g) + std::abs(pr[i] - r);
    drift[i] = static_cast<int16_t>(d);
    int32_t f = least[i] - d;
    for (size_t c = 0; c < 3; ++c) {
      if (moved[c] == 0) continue;
      const int32_t t = std::abs(moved[c]);
      const int16_t toward = side[(2 * c + (moved[c] < 0)) * stride + static_cast<size_t>(i)];
      f = std::max(f, std::min(least[i] + t, toward - t) - (d - t));
    }
    floor[i] = static_cast<int16_t>(f);
    if (i != skip) bound = std::min({bound, least[i] + d, e});
  }
  return bound;
}
// Per column: 1 where its key was made for another mean and its column may
// hold a pixel within bound (its floor <= bound); flag is writable 32
// entries past n.
void StalePlain(const int16_t* floor, const int16_t* drift, int32_t bound, uint8_t* flag,
                int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    flag[i] = static_cast<uint8_t>((drift[i] != 0) & (floor[i] <= bound));
}
// The least key (least distance x 2^21 + first row) over the columns whose
// key was made for the mean asked (drift 0) but the centre's, and the first
// column at it (-1 when none is).
int32_t LeastKeyPlain(const int16_t* least, const uint32_t* first, const int16_t* drift,
                      int32_t skip, int32_t n, int32_t rowBits, uint32_t* key) {
  (void)rowBits;
  uint32_t best = UINT32_MAX;
  int32_t at = -1;
  for (int32_t i = 0; i < n; ++i) {
    if (drift[i] != 0 || i == skip) continue;
    const uint32_t k = static_cast<uint32_t>(least[i]) << 21 | first[i];
    if (k < best) best = k, at = i;
  }
  *key = best;
  return at;
}

// The first i of from .. to - 1 with d[i] equal to v, else -1 (d readable
// 16 entries past to).
int32_t FirstEqualPlain(const uint16_t* d, int32_t from, int32_t to, uint16_t v) {
  for (int32_t i = from; i < to; ++i)
    if (d[i] == v) return i;
  return -1;
}
void TakeKeysPlain(const uint32_t* stamp, uint32_t tag, const int16_t* fromLeast,
                   const uint32_t* fromFirst, int16_t* least, int16_t* side, size_t stride,
                   uint32_t* first, uint8_t* mb, uint8_t* mg, uint8_t* mr, uint8_t b, uint8_t g,
                   uint8_t r, int32_t n) {
  TakeKeysBody(stamp, tag, fromLeast, fromFirst, least, side, stride, first, mb, mg, mr, b, g, r,
               n);
}
void StepColumnsPlain(uint16_t* hist, uint16_t* coarse, const uint8_t* gone, const uint8_t* come,
                      size_t n) {
  StepColumnsBody(hist, coarse, gone, come, n);
}

void FewRunPlain(const int32_t* first, uint32_t* from, uint32_t* to, int32_t c0, int32_t c1,
                 size_t kp, int32_t top, uint32_t w) {
  FewRunBody(first, from, to, c0, c1, kp, top, w);
}
uint32_t FewBestPlain(const uint32_t* a, const uint32_t* b, const int32_t* colours, size_t kp,
                      const int32_t* m, int32_t* d) {
  return FewBestBody(a, b, colours, kp, m, d);
}
}  // namespace kq_median
