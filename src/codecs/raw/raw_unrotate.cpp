// The un-rotation of sensors laid out at 45 degrees.

#include <cstdint>
#include <vector>

#include "codecs/raw/camera_raw.h"
#include "core/bitmap.h"

namespace {

// Sets an image stored at 45 degrees upright. The first row's black margins give the output size,
// source pixels move along their diagonals into a half-width grid, and that grid is spread over a
// checkerboard whose gaps are averaged from neighbours. The caller's bitmap is replaced only in
// the last step, so an early return leaves it as it was.
template <typename Sample>
struct Pixel {
  Sample c[3];
  bool Black() const { return c[0] == 0 && c[1] == 0 && c[2] == 0; }
};

template <typename Sample>
void Unrotate(TKQBitmap* Bitmap, TKQPixelFormat Format) {
  using P = Pixel<Sample>;
  if (!Bitmap || Bitmap->PixelFormat() != Format) return;
  const int64_t W = Bitmap->Width(), H = Bitmap->Height();
  if (W < 1 || H < 1) return;
  const P* first = static_cast<const P*>(Bitmap->Scanline(0));
  int64_t L = 0;
  while (L < W && first[L].Black()) ++L;
  int64_t R = 0;
  for (int64_t x = W - 1; x >= 1; --x)
    if (!first[x].Black()) {
      R = x;
      break;
    }
  const int64_t E = 2 * (W - L) - 4;
  // Not the layout this expects (a black first row, no margins): left as it is.
  if (E <= 0 || R < 1 || E > 65535 || 2 * R > 65535) return;

  std::vector<P> Q(static_cast<size_t>(E * R), P{});
  for (int64_t y = 0; y < H; ++y) {
    const P* src = static_cast<const P*>(Bitmap->Scanline(static_cast<int32_t>(y)));
    for (int64_t x = 0; x < W; ++x) {
      // row + num is 2x + 4, so both have the same parity and no two source pixels share a cell.
      // With R = 10, pixel (10, 0) gives row 5, num 19, col 9. A negative num is dropped before
      // the halving, because -1 / 2 is 0 and would land in column 0.
      const int64_t row = y + x - R + 5, num = x - y + R - 1;
      if (row < 0 || row >= E || num < 0) continue;
      const int64_t col = num / 2;
      if (col < R) Q[static_cast<size_t>(row * R + col)] = src[x];
    }
  }
  auto q = [&](int64_t k, int64_t c) -> const P& { return Q[static_cast<size_t>(k * R + c)]; };

  TKQBitmap out;
  if (!out.Allocate(static_cast<int32_t>(2 * R), static_cast<int32_t>(E), Format)) return;
  // Every pixel starts black: the first column, the last row and what the
  // interpolation leaves stay so.
  for (int64_t k = 0; k < E; ++k) {
    P* row = static_cast<P*>(out.Scanline(static_cast<int32_t>(k)));
    for (int64_t m = 0; m < 2 * R; ++m) row[m] = P{};
  }
  for (int64_t k = 1; k < E; ++k) {
    P* dst = static_cast<P*>(out.Scanline(static_cast<int32_t>(k - 1)));
    const P* previous =
        k >= 2 ? static_cast<const P*>(out.Scanline(static_cast<int32_t>(k - 2))) : nullptr;
    for (int64_t m = 1; m < 2 * R; ++m) {
      const P& S = q(k, m / 2);
      if ((k + m) % 2 == 0) {
        dst[m] = S;
      } else if (k - 1 < E - 2 && m - 1 < 2 * R - 2) {
        const P& a = q(k - 1, m / 2);
        const P& b = q(k + 1, m / 2);
        // For k = 3, m = 4 the left neighbour is q(3, 1) and the right one is S; for even k, S is
        // the left one.
        const P& h1 = k % 2 ? q(k, m / 2 - 1) : S;
        const P& h2 = k % 2 ? S : q(k, m / 2 + 1);
        for (int c = 0; c < 3; ++c)
          dst[m].c[c] = static_cast<Sample>(
              (uint32_t(a.c[c]) + uint32_t(b.c[c]) + uint32_t(h1.c[c]) + uint32_t(h2.c[c])) >> 2);
      } else if (previous) {
        // Above an edge gap k + m is even, so this repeats a copied sample.
        dst[m] = previous[m];
      }
    }
  }
  Bitmap->Assign(&out);
}

}  // namespace

void KQUnrotateRaw24(TKQBitmap* Bitmap) {
  Unrotate<uint8_t>(Bitmap, kq24RGB);
}
void KQUnrotateRaw48(TKQBitmap* Bitmap) {
  Unrotate<uint16_t>(Bitmap, kq48RGB);
}
