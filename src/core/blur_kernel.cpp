#include "core/blur_kernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/numeric.h"

void KQMakeBlurKernel(TKQBlurKernel& Kernel, double Radius) {
  Kernel = TKQBlurKernel{};
  if (!(Radius > 0)) {
    Kernel.f[100] = 1;
    Kernel.w[100] = 65536;
    return;
  }
  double s = 0;
  for (int32_t i = -100; i <= 100; ++i) {
    const double t = i / Radius;
    Kernel.f[i + 100] = std::exp(-t * t / 2);
    s += Kernel.f[i + 100];
  }
  for (int32_t i = 0; i < 201; ++i)
    Kernel.w[i] = static_cast<int32_t>(Round(Kernel.f[i] * 65536 / s));
  int32_t h = 100;
  while (h > 1 && Kernel.Weight(h) == 0 && Kernel.Weight(-h) == 0) --h;
  Kernel.h = static_cast<int8_t>(h);
}

namespace {

// Scratch of one blur: the padded line and the accumulators.
struct TBlurScratch {
  std::vector<uint8_t> padded;
  std::vector<uint32_t> acc;
};

// Out[j] for the n x C bytes of a line whose h end pixels are repeated on
// both sides in Padded. The sums run over the taps in the outer loop, so
// the inner loop is a plain multiply-add over bytes.
void BlurPadded(const TKQBlurKernel& k, const uint8_t* padded, uint8_t* out, size_t bytes,
                int32_t c, uint32_t* acc) {
  std::fill(acc, acc + bytes, 0x8000u);
  for (int32_t i = -k.h; i <= k.h; ++i) {
    const auto wi = static_cast<uint32_t>(k.Weight(i));
    if (wi == 0) continue;
    const uint8_t* s = padded + static_cast<size_t>(i + k.h) * static_cast<size_t>(c);
    for (size_t j = 0; j < bytes; ++j) acc[j] += wi * s[j];
  }
  for (size_t j = 0; j < bytes; ++j) out[j] = static_cast<uint8_t>(acc[j] >> 16);
}

void BlurLine(const TKQBlurKernel& k, const uint8_t* src, uint8_t* dst, int32_t n, int32_t c,
              TBlurScratch& s) {
  if (n <= 0) return;
  const auto cc = static_cast<size_t>(c);
  const size_t bytes = static_cast<size_t>(n) * cc, pad = static_cast<size_t>(k.h) * cc;
  s.padded.resize(bytes + 2 * pad);
  s.acc.resize(bytes);
  uint8_t* p = s.padded.data();
  for (size_t j = 0; j < pad; ++j) p[j] = src[j % cc];
  std::memcpy(p + pad, src, bytes);
  for (size_t j = 0; j < pad; ++j) p[pad + bytes + j] = src[bytes - cc + j % cc];
  BlurPadded(k, p, dst, bytes, c, s.acc.data());
}

}  // namespace

void KQBlurLine8(const TKQBlurKernel& Kernel, const uint8_t* Source, uint8_t* Dest,
                 int32_t Length) {
  TBlurScratch s;
  BlurLine(Kernel, Source, Dest, Length, 1, s);
}

void KQBlurLine24(const TKQBlurKernel& Kernel, const uint8_t* Source, uint8_t* Dest,
                  int32_t Length) {
  TBlurScratch s;
  BlurLine(Kernel, Source, Dest, Length, 3, s);
}

void KQBlurRows(uint8_t* const* Rows, int32_t Left, int32_t Width, int32_t Height,
                int32_t Channels, const TKQBlurKernel& Kernel,
                const std::function<void(int32_t)>& RowDone,
                const std::function<void(int32_t)>& ColumnDone) {
  if (Width <= 0 || Height <= 0 || (Channels != 1 && Channels != 3)) return;
  const int32_t h = std::clamp<int32_t>(Kernel.h, 1, 100);
  const size_t bytes = static_cast<size_t>(Width) * static_cast<size_t>(Channels);
  const size_t offset = static_cast<size_t>(Left) * static_cast<size_t>(Channels);
  // Row-blurred rows y - h .. y + h, each at index row mod ringRows: the
  // image rows above y are already final and the source of the rows below
  // is still unread.
  const int32_t ringRows = std::min(2 * h + 1, Height);
  std::vector<uint8_t> ring(bytes * static_cast<size_t>(ringRows));
  auto ringRow = [&](int32_t r) { return ring.data() + bytes * static_cast<size_t>(r % ringRows); };
  TBlurScratch s;
  std::vector<uint32_t> acc(bytes);
  int32_t blurred = 0;  // rows whose row pass is done
  for (int32_t y = 0; y < Height; ++y) {
    const int32_t need = std::min(y + h, Height - 1);
    for (; blurred <= need; ++blurred) {
      BlurLine(Kernel, Rows[blurred] + offset, ringRow(blurred), Width, Channels, s);
      if (RowDone) RowDone(blurred);
    }
    std::fill(acc.begin(), acc.end(), 0x8000u);
    for (int32_t i = -h; i <= h; ++i) {
      const auto wi = static_cast<uint32_t>(Kernel.Weight(i));
      if (wi == 0) continue;
      const uint8_t* src = ringRow(std::clamp(y + i, 0, Height - 1));
      for (size_t j = 0; j < bytes; ++j) acc[j] += wi * src[j];
    }
    uint8_t* out = Rows[y] + offset;
    for (size_t j = 0; j < bytes; ++j) out[j] = static_cast<uint8_t>(acc[j] >> 16);
  }
  if (ColumnDone)
    for (int32_t x = 0; x < Width; ++x) ColumnDone(x);
}
