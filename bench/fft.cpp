// Fourier transform of a 1024 x 1024 RGB image (three planes).
//
//   Ours/FTCreateImage/1024     TPictrelProc::FTCreateImage, padding,
//                               normalising and transforming 3 planes
//   Peer/scipy/fft2x3/1024      scipy.fft.fft2 of the three planes in float32,
//                               timed inside the script on its second call (no
//                               interpreter start-up, warm like ours)
//   Peer/vips/fwfft/1024        `vips fwfft` of the PPM, a whole process
//   Ours/FTCreateImage/2048-grey  one grey plane of 2048 x 2048
//   Peer/scipy/fft2/2048        scipy.fft.fft2 of one such plane in float32,
//                               timed inside the script
// The peers run on as many workers as our transform takes threads.
// Target: ours at or ahead of scipy's one plane of 2048.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench_support.h"
#include "core/thread_pool.h"
#include "proc/fourier.h"
#include "proc/pictrel_proc.h"

namespace {

constexpr int32_t kSide = 1024;

constexpr int32_t kLargeSide = 2048;

TKQBitmap* Square(int32_t side = kSide) {
  static TKQBitmap* img = [] {
    TKQBitmap* b = kqbench::NewInMemoryBitmap(kSide, kSide);
    kqbench::PaintPhoto(*b, 6.0);
    return b;
  }();
  static TKQBitmap* large = nullptr;
  if (side == kSide) return img;
  if (!large) {
    large = kqbench::NewInMemoryBitmap(kLargeSide, kLargeSide);
    kqbench::PaintPhoto(*large, 6.0);
  }
  return large;
}

void OursCreateImage(benchmark::State& state, int32_t side, TKQFtImageType type) {
  auto proc = TPictrelProc::CreateFromBitmap(Square(side));
  for (auto _ : state) {
    std::unique_ptr<TKQFtImage> ft = proc->FTCreateImage(type, -1, -1);
    benchmark::DoNotOptimize(ft.get());
  }
  kqbench::ReportMegapixels(state, side, side);
}

// scipy's time per call, measured by the script itself on a warm call (its
// first call sets up and faults in what ours has warm too), on our threads.
void ScipyFft(benchmark::State& state, int32_t side, int planes) {
  const int32_t threads = KQThreadsForImage(side, side);
  const std::string cmd =
      "/usr/bin/python3 -c \"import numpy as np, scipy.fft as f, time; a = np.random.rand(" +
      std::to_string(planes) + ", " + std::to_string(side) + ", " + std::to_string(side) +
      ").astype(np.float32); w = " + std::to_string(threads) +
      "; [f.fft2(p, workers=w) for p in a]; t = time.perf_counter(); "
      "[f.fft2(p, workers=w) for p in a]; print(time.perf_counter() - t)\"";
  kqbench::TimeSelfTimedCommand(state, cmd, "scipy not available");
}

void RegisterAll() {
  benchmark::RegisterBenchmark("Ours/FTCreateImage/1024", [](benchmark::State& s) {
    OursCreateImage(s, kSide, kqitRGB);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Ours/FTCreateImage/2048-grey", [](benchmark::State& s) {
    OursCreateImage(s, kLargeSide, kqitGrayscale);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Peer/scipy/fft2/2048",
                               [](benchmark::State& s) { ScipyFft(s, kLargeSide, 1); })
      ->UseManualTime()
      ->Iterations(5)
      ->Unit(benchmark::kMillisecond);
  kqbench::CompareWith("Ours/FTCreateImage/2048-grey", "Peer/scipy/fft2/2048");
  kqbench::CompareWith("Ours/FTCreateImage/1024", "Peer/scipy/fft2x3/1024");
  benchmark::RegisterBenchmark("Peer/scipy/fft2x3/1024",
                               [](benchmark::State& s) { ScipyFft(s, kSide, 3); })
      ->UseManualTime()
      ->Iterations(5)
      ->Unit(benchmark::kMillisecond);
  const std::string in = kqbench::PeerDir() + "/square.ppm";
  const bool written = !kqbench::PeerDir().empty() && kqbench::WritePpm(in, *Square());
  const std::string vips = written ? kqbench::Which("vips") : std::string();
  kqbench::RegisterCommand("Peer/vips/fwfft/1024", vips,
                           vips + " fwfft " + in + " " + kqbench::PeerDir() + "/fft.v");
}

}  // namespace

int main(int argc, char** argv) {
  return kqbench::RunBenchmarks(argc, argv, RegisterAll);
}
