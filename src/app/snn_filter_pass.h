#pragma once

// The filter's window pass over one output row, written once on the
// compiler's vector extension and built for each width the processor may
// offer: 4 lanes in snn_filter.cpp (baseline), 8 in snn_filter_avx2.cpp and
// 16 in snn_filter_avx512.cpp (each compiled with its set's flags). The
// helpers are kept in an anonymous namespace and always inlined, so that no
// out-of-line copy compiled for a wider set stands in for the baseline one
// at link time.

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#define KQ_SNN_X86 1
#endif

namespace kq_snn {

// One channel value of a padded plane row, widened once when the row is
// loaded so that the pair loop works on 32-bit lanes only.
using Sample = int32_t;

// Where the window of one output row reads: the padded planes of the source
// rows around it.
struct RowPass {
  const Sample* const* rows;  // first plane of row clamp(y + i - R), i = 0 .. 2R
  size_t plane;               // from one plane to the next
  int32_t R, W;
  double invN;
  uint8_t* out;
  int32_t* box;  // scratch: 3 x (W + 2R) column sums, then 3 x W window sums
};

namespace {

// Vectors of 32-bit lanes (the compiler's vector extension): the window pass
// is written once and built for each width the processor may offer.
// Their helpers are always inlined into a function built for the width, so
// the calling convention of vectors never matters.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef int32_t Lanes4 __attribute__((vector_size(16)));
typedef int32_t Lanes8 __attribute__((vector_size(32)));
typedef int32_t Lanes16 __attribute__((vector_size(64)));

#define KQ_SNN_INLINE inline __attribute__((always_inline))

template <class Vec>
KQ_SNN_INLINE Vec Load(const Sample* p) {
  if constexpr (sizeof(Vec) == 64) {
    // Under AVX-512's flags a 64-byte copy into a vector goes through the
    // stack; a load of the unaligned type is one instruction.
    typedef Vec Unaligned __attribute__((aligned(alignof(Sample)), may_alias));
    return *reinterpret_cast<const Unaligned*>(p);
  } else {
    Vec v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
  }
}

// Planes of a padded source row, each `plane` samples long: blue, green and
// red for the sums, and three packed two-word planes for the distance.
enum : int32_t {
  kB,
  kG,
  kR,
  kRB,  // red | blue << 16
  kRR,  // 128 red | -128 red << 16
  kG2,  // 2 green
  kPlanes
};

// The squared red-mean distance S of candidate (r, g, b) from the centre.
template <class Vec>
KQ_SNN_INLINE Vec Distance(const Vec& mr, const Vec& mg, const Vec& mb, const Vec& r, const Vec& g,
                           const Vec& b) {
  const Vec rm = (mr + r) >> 1;
  const Vec dr = mr - r, dg = mg - g, db = mb - b;
  return (((512 + rm) * dr * dr) >> 8) + 4 * dg * dg + (((767 - rm) * db * db) >> 8);
}

// What the packed distance needs of the centre: red | blue << 16,
// 128 red | (65408 - 128 red) << 16 and 2 green.
template <class Vec>
struct Centre {
  Vec rb, rr, g2;
};

template <class Vec>
KQ_SNN_INLINE Centre<Vec> PackCentre(const Vec& r, const Vec& g, const Vec& b) {
  // One pixel at a time takes the plain formula.
  if constexpr (sizeof(Vec) == sizeof(int32_t)) {
    return Centre<Vec>{};
  } else {
    typedef uint32_t Unsigned __attribute__((vector_size(sizeof(Vec))));
    const Unsigned r128 = Unsigned(r) << 7;
    return Centre<Vec>{r | (b << 16), Vec(r128 | ((65408 - r128) << 16)), g + g};
  }
}

#if KQ_SNN_X86
// Word products the vector extension cannot spell in one operation:
//   Madd:  per 32-bit lane, low word x low word + high word x high word (signed)
//   MulHi: per word, the high word of the unsigned product
#if defined(__clang__)
// clang checks an asm operand's width against the target of the template
// itself, not of the wide pass it is inlined into, and refuses the wide
// registers; spelled in 32-bit lanes, its optimiser finds the instructions.
template <class Vec>
KQ_SNN_INLINE Vec Madd(const Vec& a, const Vec& b) {
  typedef uint32_t Unsigned __attribute__((vector_size(sizeof(Vec))));
  // Sign-extended words; the products and their sum wrap as the instruction's.
  const Unsigned loA = Unsigned(Vec(Unsigned(a) << 16) >> 16), hiA = Unsigned(a >> 16);
  const Unsigned loB = Unsigned(Vec(Unsigned(b) << 16) >> 16), hiB = Unsigned(b >> 16);
  return Vec(loA * loB + hiA * hiB);
}
template <class Vec>
KQ_SNN_INLINE Vec MulHi(const Vec& a, const Vec& b) {
  typedef uint32_t Unsigned __attribute__((vector_size(sizeof(Vec))));
  const Unsigned ua = Unsigned(a), ub = Unsigned(b);
  const Unsigned lo = ((ua & 0xFFFF) * (ub & 0xFFFF)) >> 16;
  const Unsigned hi = ((ua >> 16) * (ub >> 16)) >> 16;
  return Vec(lo | (hi << 16));
}
#else
// As single instructions: the calling pass is built for the width the
// processor offers, and these follow the operand width only.
#define KQ_SNN_WORD_OP(Name, op)                            \
  template <class Vec>                                      \
  KQ_SNN_INLINE Vec Name(const Vec& a, const Vec& b) {      \
    Vec r;                                                  \
    if constexpr (sizeof(Vec) == 64) {                      \
      asm("v" op " %2, %1, %0" : "=v"(r) : "v"(a), "v"(b)); \
    } else if constexpr (sizeof(Vec) == 32) {               \
      asm("v" op " %2, %1, %0" : "=x"(r) : "x"(a), "x"(b)); \
    } else {                                                \
      r = a;                                                \
      asm(op " %1, %0" : "+x"(r) : "x"(b));                 \
    }                                                       \
    return r;                                               \
  }
KQ_SNN_WORD_OP(Madd, "pmaddwd")
KQ_SNN_WORD_OP(MulHi, "pmulhuw")
#undef KQ_SNN_WORD_OP
#endif

// The same S from 16-bit words, split so that no product leaves its word:
//   ((512 + rm) dr^2) >> 8 = 2 dr^2 + (rm dr^2 >> 8)
//   ((767 - rm) db^2) >> 8 = 2 db^2 + ((255 - rm) db^2 >> 8)
// dr^2 and db^2 fit an unsigned word, and (256 w) x^2 >> 16 is the high word
// of one product. The words (256 rm, 256 (255 - rm)) are the high bytes of
// the sum of the centre's (128 r, 65408 - 128 r) and the candidate's
// (128 r, -128 r): 128 s and 128 (511 - s) for the two reds' sum s.
template <class Vec>
KQ_SNN_INLINE Vec PackedDistance(const Centre<Vec>& m, const Vec& rb, const Vec& rr,
                                 const Vec& g2) {
  // Unsigned words: their sums and products wrap, as the instructions do.
  typedef uint16_t Words __attribute__((vector_size(sizeof(Vec))));
  const Vec d = Vec(Words(m.rb) - Words(rb));
  const Vec w = Vec(Words(m.rr) + Words(rr)) & int32_t(0xFF00FF00u);
  const Vec f = MulHi(w, Vec(Words(d) * Words(d)));
  const Vec g = Vec(Words(m.g2) - Words(g2));
  typedef uint32_t Unsigned __attribute__((vector_size(sizeof(Vec))));
  const Vec high = Vec(Unsigned(f) >> 16), low = f & 0xFFFF;
  return Madd(d, d) * 2 + Madd(g, g) + low + high;
}
#endif

// S of the candidate at a (planes `plane` apart) from the centre: from the
// packed planes when there are some, else from the channels.
template <class Vec, bool Packed>
KQ_SNN_INLINE Vec CandidateDistance(const Centre<Vec>& m, const Vec& mr, const Vec& mg,
                                    const Vec& mb, const Sample* a, size_t plane, const Vec& r,
                                    const Vec& g, const Vec& b) {
  constexpr size_t bytes = sizeof(Vec);
#if KQ_SNN_X86
  if constexpr (Packed && bytes > sizeof(int32_t)) {
    const Vec rb = Load<Vec>(a + kRB * plane), rr = Load<Vec>(a + kRR * plane),
              g2 = Load<Vec>(a + kG2 * plane);
    return PackedDistance(m, rb, rr, g2);
  }
#endif
  (void)m, (void)a, (void)plane;
  return Distance(mr, mg, mb, r, g, b);
}

// The sums of K x lanes neighbouring output pixels from padded column col
// on, over the whole window. The pixels' centre values and sums stay in
// registers for the whole pass; each mirrored pair of offsets is visited
// once and counted as the double visit would count it: a strictly nearer
// candidate twice, a tie once each. Comparing the squared distances S in
// integers decides exactly as comparing their single-precision roots
// (distinct integers up to 650,000 have distinct roots).
//   sum += (a nearer ? a : b) + (b nearer ? b : a)
//
// Wide windows (Packed) take the distance from the packed planes and gather
// only the winners' signed differences, the window's plain sum being added
// at the end (WindowBoxes):
//   diff += (a nearer ? a - b : 0) + (b nearer ? b - a : 0)
// Small windows cost more in preparing planes and sums than they save.
template <class Vec, int K, bool Packed>
KQ_SNN_INLINE void WindowSums(const RowPass& p, int32_t col, int32_t* sums) {
  constexpr int32_t L = sizeof(Vec) / sizeof(int32_t);
  const size_t g = p.plane, r = 2 * p.plane;
  const int32_t R = p.R;
  Vec mB[K], mG[K], mR[K], sB[K], sG[K], sR[K];
  Centre<Vec> m[K];
  // Red and blue differences of the packed path as words, emptied into the
  // sums before a word could overflow.
  [[maybe_unused]] Vec wRB[K] = {};
  [[maybe_unused]] int32_t wordPairs = 0;
  [[maybe_unused]] const auto FlushWords = [&] {
    for (int k = 0; k < K; ++k) {
      sR[k] += (wRB[k] << 16) >> 16;
      sB[k] += wRB[k] >> 16;
      wRB[k] = Vec{};
    }
  };
  const Sample* c = p.rows[R] + col;
  for (int k = 0; k < K; ++k) {
    mB[k] = Load<Vec>(c + k * L);
    mG[k] = Load<Vec>(c + g + k * L);
    mR[k] = Load<Vec>(c + r + k * L);
    if constexpr (Packed) {
      m[k] = PackCentre(mR[k], mG[k], mB[k]);
      sB[k] = sG[k] = sR[k] = Vec{};
    } else {
      // The centre compares with itself and counts once.
      sB[k] = mB[k], sG[k] = mG[k], sR[k] = mR[k];
    }
  }
  // Half the window: dy > 0 with every dx, and dy = 0 with dx > 0; the other
  // half are the mirrors.
  for (int32_t dy = 0; dy <= R; ++dy) {
    const Sample* rowA = p.rows[R + dy] + col;
    const Sample* rowB = p.rows[R - dy] + col;
    for (int32_t dx = dy == 0 ? 1 : -R; dx <= R; ++dx) {
      const Sample* a = rowA + dx;
      const Sample* b = rowB - dx;
#if KQ_SNN_X86
      if constexpr (Packed && sizeof(Vec) > sizeof(int32_t)) {
        // The winners' differences come from the packed planes too: red and
        // blue as the two words of (red | blue << 16), green as 2 green.
        typedef uint16_t Words __attribute__((vector_size(sizeof(Vec))));
        for (int k = 0; k < K; ++k) {
          const Sample* ak = a + k * L;
          const Sample* bk = b + k * L;
          const Vec rbA = Load<Vec>(ak + kRB * p.plane), rrA = Load<Vec>(ak + kRR * p.plane),
                    g2A = Load<Vec>(ak + kG2 * p.plane);
          const Vec rbB = Load<Vec>(bk + kRB * p.plane), rrB = Load<Vec>(bk + kRR * p.plane),
                    g2B = Load<Vec>(bk + kG2 * p.plane);
          const Vec sa = PackedDistance(m[k], rbA, rrA, g2A);
          const Vec sb = PackedDistance(m[k], rbB, rrB, g2B);
          const auto aWins = sa < sb, bWins = sb < sa;
          const Vec dRB = Vec(Words(rbA) - Words(rbB)), dG2 = g2A - g2B;
          const Vec upRB = Vec(Words(wRB[k]) + Words(dRB)),
                    downRB = Vec(Words(wRB[k]) - Words(dRB));
          wRB[k] = aWins ? upRB : wRB[k];
          wRB[k] = bWins ? downRB : wRB[k];
          sG[k] = aWins ? sG[k] + dG2 : sG[k];
          sG[k] = bWins ? sG[k] - dG2 : sG[k];
        }
        // A word holds the sum of 128 differences of at most 255 either way.
        if (++wordPairs == 128) {
          FlushWords();
          wordPairs = 0;
        }
        continue;
      }
#endif
      for (int k = 0; k < K; ++k) {
        const Vec ab = Load<Vec>(a + k * L), ag = Load<Vec>(a + g + k * L),
                  ar = Load<Vec>(a + r + k * L);
        const Vec bb = Load<Vec>(b + k * L), bg = Load<Vec>(b + g + k * L),
                  br = Load<Vec>(b + r + k * L);
        const Vec sa = CandidateDistance<Vec, Packed>(m[k], mR[k], mG[k], mB[k], a + k * L, p.plane,
                                                      ar, ag, ab);
        const Vec sb = CandidateDistance<Vec, Packed>(m[k], mR[k], mG[k], mB[k], b + k * L, p.plane,
                                                      br, bg, bb);
        const auto aWins = sa < sb, bWins = sb < sa;
        if constexpr (Packed) {
          const Vec dR = ar - br, dG = ag - bg, dB = ab - bb;
          sR[k] = aWins ? sR[k] + dR : sR[k];
          sG[k] = aWins ? sG[k] + dG : sG[k];
          sB[k] = aWins ? sB[k] + dB : sB[k];
          sR[k] = bWins ? sR[k] - dR : sR[k];
          sG[k] = bWins ? sG[k] - dG : sG[k];
          sB[k] = bWins ? sB[k] - dB : sB[k];
        } else {
          sR[k] += aWins ? ar : br;
          sR[k] += bWins ? br : ar;
          sG[k] += aWins ? ag : bg;
          sG[k] += bWins ? bg : ag;
          sB[k] += aWins ? ab : bb;
          sB[k] += bWins ? bb : ab;
        }
      }
    }
  }
#if KQ_SNN_X86
  if constexpr (Packed && sizeof(Vec) > sizeof(int32_t)) {
    FlushWords();
    // Green was summed doubled (an even sum halves exactly).
    for (int k = 0; k < K; ++k) sG[k] >>= 1;
  }
#endif
  for (int k = 0; k < K; ++k) {
    __builtin_memcpy(sums + k * L, &sB[k], sizeof(Vec));
    __builtin_memcpy(sums + K * L + k * L, &sG[k], sizeof(Vec));
    __builtin_memcpy(sums + 2 * K * L + k * L, &sR[k], sizeof(Vec));
  }
}

// n output pixels from the winners' differences (blue, green, red runs of
// `run` each) and the window sums (runs of `boxRun`). The sums are whole
// numbers below 2^31 and the added half keeps the product clear of the next
// integer, so truncation is integer division.
template <bool Packed>
KQ_SNN_INLINE void StorePixels(const int32_t* sums, int32_t run, const int32_t* box, int32_t boxRun,
                               int32_t n, double invN, uint8_t* o) {
  for (int32_t i = 0; i < n; ++i, o += 3) {
    for (int c = 0; c < 3; ++c) {
      const int32_t sum = sums[c * run + i] + (Packed ? box[c * boxRun + i] : 0);
      o[c] = static_cast<uint8_t>(static_cast<int32_t>((sum + 0.5) * invN));
    }
  }
}

// The plain sums of every window of the row: column sums over the window's
// rows, then a running sum across. Every pair's two members together are
// their two positions of the window, so the filtered sum is this plus the
// signed differences of the winners:
//   (a nearer ? a : b) + (b nearer ? b : a) = a + b + (a - b, b - a or 0)
KQ_SNN_INLINE void WindowBoxes(const RowPass& p) {
  const int32_t R = p.R, W = p.W, padded = W + 2 * R, side = 2 * R + 1;
  int32_t* cols = p.box;
  int32_t* boxes = p.box + 3 * size_t(padded);
  for (int c = 0; c < 3; ++c) {
    int32_t* col = cols + c * size_t(padded);
    const Sample* first = p.rows[0] + c * p.plane;
    for (int32_t u = 0; u < padded; ++u) col[u] = first[u];
    for (int32_t i = 1; i < side; ++i) {
      const Sample* row = p.rows[i] + c * p.plane;
      for (int32_t u = 0; u < padded; ++u) col[u] += row[u];
    }
    // Column after column rather than a running sum: no chain from one
    // pixel to the next, so the adds go in vectors.
    int32_t* box = boxes + c * size_t(W);
    for (int32_t x = 0; x < W; ++x) box[x] = col[x];
    for (int32_t t = 1; t < side; ++t)
      for (int32_t x = 0; x < W; ++x) box[x] += col[x + t];
  }
}

// One output row in blocks of K vectors; the last block is moved back to
// end at the row's end (its pixels are simply worked out twice), and rows
// narrower than a block go pixel by pixel.
template <class Vec, int K, bool Packed>
KQ_SNN_INLINE void RowPassBody(const RowPass& p) {
  constexpr int32_t block = K * int32_t(sizeof(Vec) / sizeof(int32_t));
  int32_t sums[3 * block];
  const int32_t* box = p.box + 3 * (size_t(p.W) + 2 * size_t(p.R));
  if constexpr (Packed) WindowBoxes(p);
  if (p.W < block) {
    for (int32_t x = 0; x < p.W; ++x) {
      WindowSums<int32_t, 1, Packed>(p, p.R + x, sums);
      StorePixels<Packed>(sums, 1, box + x, p.W, 1, p.invN, p.out + 3 * size_t(x));
    }
    return;
  }
  for (int32_t x0 = 0;; x0 += block) {
    if (x0 + block > p.W) x0 = p.W - block;
    WindowSums<Vec, K, Packed>(p, p.R + x0, sums);
    StorePixels<Packed>(sums, block, box + x0, p.W, block, p.invN, p.out + 3 * size_t(x0));
    if (x0 + block >= p.W) break;
  }
}

}  // namespace

#if KQ_SNN_X86
template <bool Packed>
void RowPassAvx2(const RowPass& p);
template <bool Packed>
void RowPassAvx512(const RowPass& p);
#endif
}  // namespace kq_snn
