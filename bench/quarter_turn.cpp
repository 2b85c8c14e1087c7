// Turning a 4000 x 3000 24-bit photograph by 90 degrees, and mirroring it,
// in place in its bitmap, against numpy copying the turned array:
//
//   Ours/quarter-turn     TKQBitmap::Rotate(90): the transposed image into new
//                         memory, which the bitmap then keeps
//   Ours/flip             TKQBitmap::Flip(fdHorizontal)
//   Peer/numpy/rot90      np.ascontiguousarray(np.rot90(a)) of a 3000 x 4000 x 3
//                         uint8 array, timed inside Python (median of five, the
//                         interpreter's start-up left out)
// The ratio ours / numpy of the quarter turn is printed at the end. Run with
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true.

#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "core/bitmap.h"

namespace {

void Ours(benchmark::State& state, bool turn) {
  TKQBitmap* src = kqbench::Photo();
  TKQBitmap b;
  b.SetLocation(kqMemory);
  b.Assign(src);
  for (auto _ : state) {
    if (turn)
      b.Rotate(90, kqrFast, clWhite);
    else
      b.Flip(fdHorizontal);
    benchmark::DoNotOptimize(b.GetScanline(0));
  }
  kqbench::ReportMegapixels(state, kqbench::kPhotoW, kqbench::kPhotoH);
}

void Numpy(benchmark::State& state) {
  const std::string script =
      "import numpy as np, time\n"
      "a = np.random.default_rng(1).integers(0, 256, (3000, 4000, 3), dtype=np.uint8)\n"
      "t = []\n"
      "for i in range(5):\n"
      "    s = time.perf_counter(); b = np.ascontiguousarray(np.rot90(a)); t.append(time.perf_counter() - s)\n"
      "    del b\n"
      "print(sorted(t)[2])\n";
  kqbench::TimeSelfTimedCommand(state, "/usr/bin/python3 -c '" + script + "' 2>/dev/null",
                                "numpy is not installed");
}

void RegisterAll() {
  benchmark::RegisterBenchmark("Ours/quarter-turn", [](benchmark::State& s) { Ours(s, true); })
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Ours/flip", [](benchmark::State& s) { Ours(s, false); })
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Peer/numpy/rot90", Numpy)
      ->UseManualTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  kqbench::CompareWith("Ours/quarter-turn", "Peer/numpy/rot90");
  return kqbench::RunBenchmarks(argc, argv, RegisterAll);
}
