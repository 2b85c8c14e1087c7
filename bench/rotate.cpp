// Rotating a 4000 x 3000 24-bit photograph by 30 degrees: wall-clock time
// per run.
//
//   Ours/<quality>                 TKQBitmap::Rotate in memory with kqrNone
//                                  (nearest), kqrFast (three shears),
//                                  kqrBilinear and kqrBicubic (inverse mapping)
//   Ours/quarter-turn              a 90-degree turn, the exact transposition
//   Peer/vips/<interpolator>       `vips rotate` with nearest, bilinear and
//                                  bicubic interpolation
//   Peer/convert/rotate            ImageMagick's `convert -rotate` (shears)
//   Peer/<tool>/io-only            the same tools copying the PPM unchanged
// Peers run as whole processes reading and writing a PPM (tmpfs when
// available); tools missing from the machine are skipped with a message.

#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "core/bitmap.h"

namespace {

using kqbench::kPhotoH;
using kqbench::kPhotoW;

constexpr double kAngle = 30;

void Ours(benchmark::State& state, TKQAntialiasMode mode, double angle) {
  TKQBitmap* src = kqbench::Photo();
  for (auto _ : state) {
    state.PauseTiming();
    TKQBitmap b;
    b.SetLocation(kqMemory);
    b.Assign(src);
    state.ResumeTiming();
    b.Rotate(angle, mode, clWhite);
    benchmark::DoNotOptimize(b.GetScanline(0));
  }
  kqbench::ReportMegapixels(state, kPhotoW, kPhotoH);
}

void RegisterAll() {
  const struct {
    const char* name;
    TKQAntialiasMode mode;
  } qualities[] = {
      {"nearest", kqrNone}, {"fast", kqrFast}, {"bilinear", kqrBilinear}, {"bicubic", kqrBicubic}};
  for (const auto& q : qualities)
    benchmark::RegisterBenchmark((std::string("Ours/") + q.name).c_str(),
                                 [m = q.mode](benchmark::State& s) { Ours(s, m, kAngle); })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Ours/quarter-turn",
                               [](benchmark::State& s) { Ours(s, kqrFast, 90); })
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);

  const kqbench::TPeers peers;
  for (const char* interp : {"nearest", "bilinear", "bicubic"})
    kqbench::RegisterPeer(
        std::string("Peer/vips/") + interp, peers.vips,
        peers.vips + " rotate " + peers.in + " " + peers.out + " 30 --interpolate " + interp);
  for (const char* interp : {"nearest", "bilinear", "bicubic"})
    kqbench::CompareWith(std::string("Ours/") + interp, std::string("Peer/vips/") + interp);
  // ImageMagick turns clockwise: -30 is our 30.
  kqbench::RegisterPeer(
      "Peer/convert/rotate", peers.magick,
      peers.magick + " " + peers.in + " -background white -rotate -30 " + peers.out);
  peers.RegisterIoOnly();
}

}  // namespace

int main(int argc, char** argv) {
  return kqbench::RunBenchmarks(argc, argv, RegisterAll);
}
