// Fourier transform of a 1024 x 1024 RGB image (three planes).
//
//   Ours/FTCreateImage/1024     TPictrelProc::FTCreateImage on one thread,
//                               padding, normalising and transforming 3 planes
//   Peer/numpy/fft2x3/1024      numpy.fft.fft2 of the three planes, timed
//                               inside the script on its second call (no
//                               interpreter start-up, warm like ours)
//   Peer/vips/fwfft/1024        `vips fwfft` of the PPM, a whole process
//   Ours/FTCreateImage/2048-grey  one grey plane of 2048 x 2048
//   Peer/numpy/fft2/2048        numpy.fft.fft2 of one such plane (one thread,
//                               complex128), timed inside the script
// Target: ours within 1.5x of numpy's one plane of 2048.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench_support.h"
#include "convert/pictrel_proc.h"
#include "proc/fourier.h"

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

// numpy's time per call of three fft2, measured by the script itself on a
// warm call (its first call sets up and faults in what ours has warm too).
void NumpyFft(benchmark::State& state) {
  const std::string cmd =
      "/usr/bin/python3 -c \"import numpy as np, time; a = np.random.rand(3, 1024, 1024); "
      "[np.fft.fft2(p) for p in a]; t = time.perf_counter(); [np.fft.fft2(p) for p in a]; "
      "print(time.perf_counter() - t)\"";
  kqbench::TimeSelfTimedCommand(state, cmd, "numpy not available");
}

void NumpyFftLarge(benchmark::State& state) {
  const std::string cmd =
      "/usr/bin/python3 -c \"import numpy as np, time; a = np.random.rand(2048, 2048); "
      "np.fft.fft2(a); t = time.perf_counter(); np.fft.fft2(a); print(time.perf_counter() - t)\"";
  kqbench::TimeSelfTimedCommand(state, cmd, "numpy not available");
}

void RegisterAll() {
  benchmark::RegisterBenchmark("Ours/FTCreateImage/1024",
                               [](benchmark::State& s) { OursCreateImage(s, kSide, kqitRGB); })
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(
      "Ours/FTCreateImage/2048-grey",
      [](benchmark::State& s) { OursCreateImage(s, kLargeSide, kqitGrayscale); })
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Peer/numpy/fft2/2048", NumpyFftLarge)
      ->UseManualTime()
      ->Iterations(5)
      ->Unit(benchmark::kMillisecond);
  kqbench::CompareWith("Ours/FTCreateImage/2048-grey", "Peer/numpy/fft2/2048");
  kqbench::CompareWith("Ours/FTCreateImage/1024", "Peer/numpy/fft2x3/1024");
  benchmark::RegisterBenchmark("Peer/numpy/fft2x3/1024", NumpyFft)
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
