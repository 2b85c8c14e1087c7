// Fourier transform of a 1024 x 1024 RGB image (three planes).
//
//   Ours/FTCreateImage/1024     TPictrelProc::FTCreateImage on one thread,
//                               padding, normalising and transforming 3 planes
//   Peer/numpy/fft2x3/1024      numpy.fft.fft2 of the three planes, timed
//                               inside the script (no interpreter start-up)
//   Peer/vips/fwfft/1024        `vips fwfft` of the PPM, a whole process
// Target: ours within 3x of numpy per plane.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench_support.h"
#include "convert/pictrel_proc.h"
#include "proc/fourier.h"

namespace {

constexpr int32_t kSide = 1024;

TKQBitmap* Square() {
  static TKQBitmap* img = [] {
    TKQBitmap* b = kqbench::NewInMemoryBitmap(kSide, kSide);
    kqbench::PaintPhoto(*b, 6.0);
    return b;
  }();
  return img;
}

void OursCreateImage(benchmark::State& state) {
  auto proc = TPictrelProc::CreateFromBitmap(Square());
  for (auto _ : state) {
    std::unique_ptr<TKQFtImage> ft = proc->FTCreateImage(kqitRGB, -1, -1);
    benchmark::DoNotOptimize(ft.get());
  }
  kqbench::ReportMegapixels(state, kSide, kSide);
}

// numpy's time per call of three fft2, measured by the script itself.
void NumpyFft(benchmark::State& state) {
  const std::string cmd =
      "/usr/bin/python3 -c \"import numpy as np, time; a = np.random.rand(3, 1024, 1024); "
      "t = time.perf_counter(); [np.fft.fft2(p) for p in a]; print(time.perf_counter() - t)\"";
  kqbench::TimeSelfTimedCommand(state, cmd, "numpy not available");
}

// A folder of our own for the peer's input and output.
std::string& Scratch() {
  static std::string dir;
  return dir;
}

void RegisterAll() {
  benchmark::RegisterBenchmark("Ours/FTCreateImage/1024", OursCreateImage)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Peer/numpy/fft2x3/1024", NumpyFft)
      ->UseManualTime()
      ->Iterations(5)
      ->Unit(benchmark::kMillisecond);
  char tmpl[] = "/tmp/kqbench-fft-XXXXXX";
  if (const char* dir = mkdtemp(tmpl)) Scratch() = dir;
  const std::string in = Scratch() + "/square.ppm";
  const bool written = !Scratch().empty() && kqbench::WritePpm(in, *Square());
  const std::string vips = written ? kqbench::Which("vips") : std::string();
  kqbench::RegisterPeer("Peer/vips/fwfft/1024", vips,
                        vips + " fwfft " + in + " " + Scratch() + "/fft.v");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!Scratch().empty()) {
    std::remove((Scratch() + "/square.ppm").c_str());
    std::remove((Scratch() + "/fft.v").c_str());
    rmdir(Scratch().c_str());
  }
  return 0;
}
