#include "core/blur_kernel.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "base/numeric.h"
#include "core/blur_kernel_taps.h"
#include "core/thread_pool.h"
#include "platform/system.h"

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

// The sums are held in floats: every weight, every product with a byte (or
// a sum of two bytes) and every partial sum is an integer below 2^24, which
// a float holds exactly, so the result is that of 32-bit integers; floats
// just go through the vector units faster. The kernel is symmetric, so the
// two taps at +i and -i share one multiplication.
struct TBlurScratch {
  std::vector<float> padded;
  std::vector<float> acc;
};

// The tap loops, also built for AVX2 and picked at run time, since the
// library is compiled for the baseline processor.
void CentrePlain(float* acc, const float* s, float w, size_t n) {
  kq_blur::CentreBody(acc, s, w, n);
}
void PairPlain(float* acc, const float* a, const float* b, float w, size_t n) {
  kq_blur::PairBody(acc, a, b, w, n);
}

// acc[j] = 32768 + sum of w[i] x Src(i)[j] over the taps, Src(i) the line
// for offset i.
template <typename SrcFn>
void SumTaps(const TKQBlurKernel& k, size_t bytes, float* acc, SrcFn&& src) {
  const auto centre = KQPickKernel(kqvcAVX2, kq_blur::CentreAvx2, CentrePlain);
  const auto pair = KQPickKernel(kqvcAVX2, kq_blur::PairAvx2, PairPlain);
  const float w0 = static_cast<float>(k.Weight(0));
  centre(acc, src(0), w0, bytes);
  for (int32_t i = 1; i <= k.h; ++i) {
    const float wi = static_cast<float>(k.Weight(i));
    if (wi == 0) continue;
    pair(acc, src(-i), src(i), wi, bytes);
  }
}

inline void StoreBytes(const float* acc, uint8_t* out, size_t bytes) {
  for (size_t j = 0; j < bytes; ++j)
    out[j] = static_cast<uint8_t>(static_cast<uint32_t>(acc[j]) >> 16);
}

// Blurs a line of n pixels of c bytes into acc (not yet shifted).
void BlurLineInto(const TKQBlurKernel& k, const uint8_t* src, int32_t n, int32_t c,
                  TBlurScratch& s) {
  const auto cc = static_cast<size_t>(c);
  const size_t bytes = static_cast<size_t>(n) * cc, pad = static_cast<size_t>(k.h) * cc;
  s.padded.resize(bytes + 2 * pad);
  s.acc.resize(bytes);
  float* p = s.padded.data();
  for (size_t j = 0; j < pad; ++j) p[j] = src[j % cc];
  for (size_t j = 0; j < bytes; ++j) p[pad + j] = src[j];
  for (size_t j = 0; j < pad; ++j) p[pad + bytes + j] = src[bytes - cc + j % cc];
  const float* centre = p + pad;
  SumTaps(k, bytes, s.acc.data(),
          [&](int32_t i) { return centre + static_cast<std::ptrdiff_t>(i) * c; });
}

void BlurLine(const TKQBlurKernel& k, const uint8_t* src, uint8_t* dst, int32_t n, int32_t c,
              TBlurScratch& s) {
  if (n <= 0) return;
  BlurLineInto(k, src, n, c, s);
  StoreBytes(s.acc.data(), dst, s.acc.size());
}

// A kernel whose taps fit the float sums: weights that are not negative and
// whose total stays near 65536 (KQMakeBlurKernel's always do).
TKQBlurKernel Checked(const TKQBlurKernel& k) {
  TKQBlurKernel c = k;
  c.h = static_cast<int8_t>(std::clamp<int32_t>(k.h, 1, 100));
  int64_t total = 0;
  for (int32_t i = -c.h; i <= c.h; ++i) total += c.Weight(i);
  bool symmetric = true;
  for (int32_t i = 1; i <= c.h; ++i) symmetric = symmetric && c.Weight(i) == c.Weight(-i);
  bool positive = true;
  for (int32_t i = -c.h; i <= c.h; ++i) positive = positive && c.Weight(i) >= 0;
  if (!symmetric || !positive || total > 65536 + 101) KQMakeBlurKernel(c, 0);
  return c;
}

}  // namespace

void KQBlurLine8(const TKQBlurKernel& Kernel, const uint8_t* Source, uint8_t* Dest,
                 int32_t Length) {
  TBlurScratch s;
  BlurLine(Checked(Kernel), Source, Dest, Length, 1, s);
}

void KQBlurLine24(const TKQBlurKernel& Kernel, const uint8_t* Source, uint8_t* Dest,
                  int32_t Length) {
  TBlurScratch s;
  BlurLine(Checked(Kernel), Source, Dest, Length, 3, s);
}

namespace {

// The rows First .. End - 1 of a blur: Halo holds the row-blurred bytes of
// the rows just above (max(First - h, 0) .. First - 1) and just below
// (End .. min(End + h, Height) - 1) the band, which other bands may be
// writing; the band's own rows are row-blurred from the image as the ring
// reaches them, before they are written.
// The working rows of one band, all had before any band writes: a band that
// could not get them once others had written would leave the picture part
// blurred.
struct TBandScratch {
  std::vector<float> ring, acc;
  TBlurScratch s;
  TBandScratch(const TKQBlurKernel& k, int32_t Width, int32_t Height, int32_t Channels) {
    const size_t bytes = static_cast<size_t>(Width) * static_cast<size_t>(Channels);
    ring.resize(bytes * static_cast<size_t>(std::min(2 * k.h + 1, Height)));
    acc.resize(bytes);
    // What BlurLineInto asks of it for a row of the image.
    s.padded.resize(bytes + 2 * static_cast<size_t>(k.h) * static_cast<size_t>(Channels));
    s.acc.resize(bytes);
  }
};

void BlurBand(const std::function<uint8_t*(int32_t)>& Row, size_t offset, int32_t Width,
              int32_t Height, int32_t Channels, const TKQBlurKernel& k, int32_t First, int32_t End,
              const uint8_t* Halo, TBandScratch& Scratch, const std::function<void()>& RowFinished) {
  const int32_t h = k.h;
  const size_t bytes = static_cast<size_t>(Width) * static_cast<size_t>(Channels);
  // Row-blurred rows y - h .. y + h, each at index row mod ringRows: the
  // image rows above y are already final and the source of the rows below
  // is still unread.
  const int32_t ringRows = std::min(2 * h + 1, Height);
  std::vector<float>& ring = Scratch.ring;
  auto ringRow = [&](int32_t r) { return ring.data() + bytes * static_cast<size_t>(r % ringRows); };
  auto fromBytes = [&](int32_t r, const uint8_t* b) {
    float* d = ringRow(r);
    for (size_t j = 0; j < bytes; ++j) d[j] = b[j];
  };
  const int32_t above = std::max(First - h, 0);
  for (int32_t r = above; r < First; ++r) fromBytes(r, Halo + bytes * static_cast<size_t>(r - above));
  TBlurScratch& s = Scratch.s;
  std::vector<float>& acc = Scratch.acc;
  int32_t blurred = First;  // rows whose row pass is in the ring
  for (int32_t y = First; y < End; ++y) {
    const int32_t need = std::min(y + h, Height - 1);
    for (; blurred <= need; ++blurred) {
      if (blurred >= End) {
        fromBytes(blurred, Halo + bytes * static_cast<size_t>(First - above + blurred - End));
        continue;
      }
      BlurLineInto(k, Row(blurred) + offset, Width, Channels, s);
      // Kept as the bytes the row pass gives, in floats.
      float* r = ringRow(blurred);
      for (size_t j = 0; j < bytes; ++j)
        r[j] = static_cast<float>(static_cast<uint32_t>(s.acc[j]) >> 16);
    }
    SumTaps(k, bytes, acc.data(),
            [&](int32_t i) -> const float* { return ringRow(std::clamp(y + i, 0, Height - 1)); });
    StoreBytes(acc.data(), Row(y) + offset, bytes);
    if (RowFinished) RowFinished();
  }
}

}  // namespace

void KQBlurRows(const std::function<uint8_t*(int32_t)>& Row, int32_t Left, int32_t Width,
                int32_t Height, int32_t Channels, const TKQBlurKernel& Kernel,
                const std::function<void(int32_t)>& RowDone,
                const std::function<void(int32_t)>& ColumnDone, int32_t Threads) {
  if (Width <= 0 || Height <= 0 || (Channels != 1 && Channels != 3)) return;
  const TKQBlurKernel k = Checked(Kernel);
  const int32_t h = k.h;
  const size_t bytes = static_cast<size_t>(Width) * static_cast<size_t>(Channels);
  const size_t offset = static_cast<size_t>(Left) * static_cast<size_t>(Channels);
  const int32_t bands = std::clamp(Threads, 1, Height);
  // The rows next to each band, row-blurred before any band writes: once the
  // bands run, a band's neighbours may already hold blurred pixels there.
  std::vector<std::vector<uint8_t>> halos(static_cast<size_t>(bands));
  if (bands > 1) {
    KQRunRowBands(Height, bands, [&](const TKQRowBand& band) {
      std::vector<uint8_t>& halo = halos[static_cast<size_t>(band.Index)];
      const int32_t above = std::max(band.First - h, 0), below = std::min(band.End + h, Height);
      halo.resize(bytes * static_cast<size_t>(band.First - above + below - band.End));
      TBlurScratch s;
      uint8_t* out = halo.data();
      auto rowPass = [&](int32_t r) {
        BlurLineInto(k, Row(r) + offset, Width, Channels, s);
        StoreBytes(s.acc.data(), out, bytes);
        out += bytes;
      };
      for (int32_t r = above; r < band.First; ++r) rowPass(r);
      for (int32_t r = band.End; r < below; ++r) rowPass(r);
    });
  }
  std::vector<TBandScratch> scratch;
  scratch.reserve(static_cast<size_t>(bands));
  for (int32_t i = 0; i < bands; ++i) scratch.emplace_back(k, Width, Height, Channels);
  KQRunRowBandsInOrder(
      Height, bands, bands,
      [&](const TKQRowBand& band, const TKQRowFinished& rowFinished) {
        BlurBand(Row, offset, Width, Height, Channels, k, band.First, band.End,
                 halos[static_cast<size_t>(band.Index)].data(),
                 scratch[static_cast<size_t>(band.Index)], rowFinished);
      },
      RowDone);
  if (ColumnDone)
    for (int32_t x = 0; x < Width; ++x) ColumnDone(x);
}
