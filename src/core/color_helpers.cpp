/*
 * Rounds to 32-bit integers, copies runs of bits between unaligned positions, exchanges red and
 * blue, and finds the closest palette entry. For 24-bit rows KQCopySwapRB shares the work: a
 * vector kernel takes the pixels it can and the portable loop finishes the row. The bit copies
 * come in two forms, one building whole destination bytes under a mask, the other moving single
 * bits.
 */
#include "core/color_helpers.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include "base/intrinsics.h"
#endif

#include "base/numeric.h"
#include "core/swap_rb_kernels.h"
#include "platform/system.h"

namespace {
int32_t Narrow(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
}
}  // namespace

int32_t KQCeil(long double x) {
  const long double t = std::trunc(x);
  // The step of one is added in 64 bits, so a result just past INT32_MAX saturates in Narrow
  // instead of wrapping. -2.5 truncates to -2 and stays there; 2.5 goes on to 3.
  return Narrow(static_cast<int64_t>(Trunc(static_cast<double>(t))) + (x - t > 0 ? 1 : 0));
}

int32_t KQFloor(long double x) {
  const long double t = std::trunc(x);
  return Narrow(static_cast<int64_t>(Trunc(static_cast<double>(t))) - (x - t < 0 ? 1 : 0));
}

void KQCopyBits(uint8_t* Dest, const uint8_t* Source, int32_t DestBit, int32_t SourceBit,
                int32_t Count, int32_t SourceSize) {
  if (Count < 1 || DestBit < 0 || SourceBit < 0) return;
  const uint8_t* src = Source + SourceBit / 8;
  const int64_t avail = static_cast<int64_t>(SourceSize) - SourceBit / 8;
  const int sOff = SourceBit % 8;
  auto byteAt = [&](int64_t i) -> uint32_t { return i < avail ? src[i] : 0; };
  // The 8 bits of the run starting at run position k (k >= 0).
  auto runByte = [&](int64_t k) -> uint8_t {
    // Two neighbouring source bytes form a 16-bit window; shifting out the bit & 7 leading bits
    // leaves the wanted eight on top.
    const int64_t bit = sOff + k;
    const uint32_t w = (byteAt(bit >> 3) << 8) | byteAt((bit >> 3) + 1);
    return static_cast<uint8_t>((w << (bit & 7)) >> 8);
  };
  uint8_t* dst = Dest + DestBit / 8;
  const int dOff = DestBit % 8;
  const int64_t destBytes = (static_cast<int64_t>(dOff) + Count + 7) / 8;
  for (int64_t j = 0; j < destBytes; ++j) {
    const int64_t k = j * 8 - dOff;  // run position of this byte's top bit
    // A negative k means the run starts inside this byte, so its first bits move right to meet it.
    const uint8_t val = k >= 0 ? runByte(k) : static_cast<uint8_t>(runByte(0) >> -k);
    uint8_t mask = 0xFF;
    if (k < 0) mask &= static_cast<uint8_t>(0xFF >> -k);
    const int64_t over = k + 8 - Count;  // bits of this byte past the run
    // With DestBit 3 and Count 4, k is -3 and over is 1: 0x1F and 0xFE leave 0x1E, exactly bits 3
    // to 6.
    if (over > 0) mask &= static_cast<uint8_t>(0xFF << over);
    dst[j] = static_cast<uint8_t>((dst[j] & ~mask) | (val & mask));
  }
}

void KQCopyBitsOneByOne(uint8_t* Dest, const uint8_t* Source, int32_t DestBit, int32_t SourceBit,
                        int32_t Count) {
  // No source size is taken here, so the caller must supply every bit of the run.
  if (Count < 1 || DestBit < 0 || SourceBit < 0) return;
  for (int32_t i = 0; i < Count; ++i)
    KQSetBit(Dest, DestBit + i, KQGetBit(Source, SourceBit + i) != 0);
}

void KQCopySwapRBPortable(void* Dest, const void* Source, int32_t n) {
  auto* d = static_cast<uint8_t*>(Dest);
  const auto* s = static_cast<const uint8_t*>(Source);
  for (int32_t i = 0; i < n; ++i, d += 3, s += 3) {
    // All three bytes are read before any is written, which lets Dest be Source.
    const uint8_t b0 = s[0], b1 = s[1], b2 = s[2];
    d[0] = b2;
    d[1] = b1;
    d[2] = b0;
  }
}

void KQCopySwapRB(void* Dest, const void* Source, int32_t n) {
  if (n <= 0) return;
  auto* d = static_cast<uint8_t*>(Dest);
  const auto* s = static_cast<const uint8_t*>(Source);
  int32_t done = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  // The kernel loads 16 bytes to swap 5 pixels (15 bytes), so it needs a sixth pixel to stay
  // inside the row. It returns the pixels done: 25 of 27, for example, leaving 2 to the loop
  // below.
  if (n >= 6 && KQProcessorRuns(kqvcSSSE3)) done = kq_swap_rb::CopySwapRBSsse3(d, s, n);
#endif
  KQCopySwapRBPortable(d + 3 * int64_t(done), s + 3 * int64_t(done), n - done);
}

void KQSwapRBInPlace(void* Row, int32_t n) {
  KQCopySwapRB(Row, Row, n);
}

void KQSwapRB48InPlace(void* Row, int32_t n) {
  auto* p = static_cast<uint8_t*>(Row);
  for (int32_t i = 0; i < n; ++i, p += 6) {
    uint8_t t[2];
    // Whole 16-bit channels move, keeping their byte order; the middle one stays. Byte copies need
    // no alignment of Row.
    std::memcpy(t, p, 2);
    std::memmove(p, p + 4, 2);
    std::memcpy(p + 4, t, 2);
  }
}

void KQSwapRBPalette(TRGB* Palette, int32_t n) {
  for (int32_t i = 0; i < n; ++i) std::swap(Palette[i].r, Palette[i].b);
}

int32_t KQNearestPaletteIndex(const TRGB* Palette, int32_t n, TRGB c) {
  int32_t best = 0;
  int32_t bestDist = INT32_MAX;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t d =
        std::abs(Palette[i].r - c.r) + std::abs(Palette[i].g - c.g) + std::abs(Palette[i].b - c.b);
    // Strictly less, so the lowest index wins a tie; an empty palette yields 0.
    if (d < bestDist) {
      bestDist = d;
      best = i;
    }
  }
  return best;
}
