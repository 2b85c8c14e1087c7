// Point operations and histograms on the 4000 x 3000 photograph, in place.
//
//   Ours/Negative                  KQApplyNegative, general path
//   Ours/NegativeEightBytes        the same with the eight-byte path (rows of
//                                  12000 bytes qualify)
//   Ours/GammaCorrect/2.2          KQApplyGammaCorrect24 on all three channels
//   Ours/Contrast/20               KQMeanRGB and KQApplyContrast, as Contrast runs them
//   Ours/Histogram                 KQCalcHistogram of red, green, blue and grey
//   Ours/HistogramHue              the same with the hue counter
//   Ours/SwapRB                    KQCopySwapRB of every row into a row buffer
//                                  (red and blue exchanged, as PPM rows go)
//   Ours/SwapRBPortable            the same one byte at a time
//   Peer/convert/negate            ImageMagick -negate on the photograph's PPM
//   Peer/convert/gamma-2.2         ImageMagick -gamma 2.2
//   Peer/convert/io-only           ImageMagick copying the PPM: its share of I/O
// The peers are whole processes reading and writing files; compare them with
// io-only subtracted. The counter "MP/s" is per wall-clock second.

#include <benchmark/benchmark.h>

#include <vector>

#include "bench_support.h"
#include "core/color_helpers.h"
#include "proc/histogram.h"
#include "proc/point_ops.h"

namespace {

template <class Fn>
void Run(benchmark::State& state, Fn&& fn) {
  TKQBitmap* b = kqbench::Photo();
  for (auto _ : state) fn(b);
  kqbench::ReportMegapixels(state, b->Width(), b->Height());
}

void RegisterAll() {
  auto reg = [](const char* name, auto fn) {
    benchmark::RegisterBenchmark(name, [fn](benchmark::State& s) { Run(s, fn); })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  };
  reg("Ours/Negative", [](TKQBitmap* b) {
    GlobalSettings().SetMMX(false);
    KQApplyNegative(b, 0, 0, b->Width(), b->Height(), nullptr, nullptr);
  });
  reg("Ours/NegativeEightBytes", [](TKQBitmap* b) {
    GlobalSettings().SetMMX(true);
    KQApplyNegative(b, 0, 0, b->Width(), b->Height(), nullptr, nullptr);
    GlobalSettings().SetMMX(false);
  });
  reg("Ours/GammaCorrect/2.2", [](TKQBitmap* b) {
    KQApplyGammaCorrect24(b, 2.2, {kqcRed, kqcGreen, kqcBlue}, nullptr, nullptr);
  });
  reg("Ours/Contrast/20", [](TKQBitmap* b) {
    int32_t r, g, bl;
    KQMeanRGB(b, r, g, bl);
    KQApplyContrast(b, 20, r, g, bl, 0, 0, b->Width(), b->Height(), nullptr, nullptr);
  });
  reg("Ours/Histogram", [](TKQBitmap* b) {
    TKQHistogram h;
    KQCalcHistogram(b, 0, 0, b->Width(), b->Height(), nullptr,
                    {kqhcRed, kqhcGreen, kqhcBlue, kqhcGray}, h);
    benchmark::DoNotOptimize(h.data());
  });
  reg("Ours/HistogramHue", [](TKQBitmap* b) {
    TKQHistogram h;
    KQCalcHistogram(b, 0, 0, b->Width(), b->Height(), nullptr,
                    {kqhcRed, kqhcGreen, kqhcBlue, kqhcGray, kqhcHue}, h);
    benchmark::DoNotOptimize(h.data());
  });
  auto swapRows = [](TKQBitmap* b, void (*swap)(void*, const void*, int32_t)) {
    std::vector<uint8_t> out(size_t(b->Width()) * 3);
    for (int32_t y = 0; y < b->Height(); ++y) {
      swap(out.data(), b->Scanline(y), b->Width());
      benchmark::DoNotOptimize(out.data());
    }
  };
  reg("Ours/SwapRB", [swapRows](TKQBitmap* b) { swapRows(b, KQCopySwapRB); });
  reg("Ours/SwapRBPortable", [swapRows](TKQBitmap* b) { swapRows(b, KQCopySwapRBPortable); });
  const kqbench::TPeers peers;
  kqbench::RegisterPeer("Peer/convert/negate", peers.magick,
                        peers.magick + " " + peers.in + " -negate " + peers.out);
  kqbench::RegisterPeer("Peer/convert/gamma-2.2", peers.magick,
                        peers.magick + " " + peers.in + " -gamma 2.2 " + peers.out);
  kqbench::RegisterPeer("Peer/convert/io-only", peers.magick,
                        peers.magick + " " + peers.in + " " + peers.out);
}

}  // namespace

int main(int argc, char** argv) {
  return kqbench::RunBenchmarks(argc, argv, RegisterAll);
}
