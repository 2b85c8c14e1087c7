// Rank filters of the 4000 x 3000 24-bit photograph: wall-clock time per run.
//
//   Ours/median/5x5/threads:<n> KQApplyMedianFilter, 5 x 5, noise removal
//                               with Threshold 50 (outliers only take the
//                               representative), in n bands (ImageProcMaxThreads)
//   Ours/maximum/r5             KQApplyMorphFilter, maximum, radius 5 (11 x 11)
//   Peer/vips/rank/5x5/threads:<n>  `vips rank 5 5 12`: the plain median,
//                               --vips-concurrency=n
//   Peer/convert/median/5x5     `convert -statistic Median 5x5`
//   Peer/vips/morph/r5          `vips morph` dilate with an 11 x 11 mask
//   Peer/convert/dilate/r5      `convert -morphology Dilate Square:5`
//   Peer/<tool>/io-only         the tools copying the PPM unchanged:
//                               subtract it from their times
// Targets: the median at least as fast as vips' rank on the same number of
// threads, the maximum within 1.5x of vips' morph. The peers are timed as
// whole processes reading and writing a PPM (tmpfs when available), with
// --vips-concurrency=1 unless named. Peers missing from the machine are
// skipped with a message.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench_support.h"
#include "core/bitmap.h"
#include "core/settings.h"
#include "proc/median_filter.h"
#include "proc/morphology.h"

namespace {

using kqbench::kPhotoH;
using kqbench::kPhotoW;

// A fresh copy of the photograph per run: both filters change what the next
// run would see, and the median's work depends on the picture.
TKQBitmap* Work() {
  static TKQBitmap* b = kqbench::NewInMemoryBitmap(kPhotoW, kPhotoH);
  return b;
}

void OursMedian(benchmark::State& state, int32_t threads) {
  TKQBitmap* b = Work();
  const int32_t kept = GlobalSettings().ImageProcMaxThreads();
  GlobalSettings().SetImageProcMaxThreads(threads);
  for (auto _ : state) {
    state.PauseTiming();
    b->Assign(kqbench::Photo());
    state.ResumeTiming();
    KQApplyMedianFilter(b, 5, 5, 50, 50, 50, 50, mfMedianFilter, {}, nullptr);
    benchmark::DoNotOptimize(b->GetScanline(0));
  }
  GlobalSettings().SetImageProcMaxThreads(kept);
  kqbench::ReportMegapixels(state, kPhotoW, kPhotoH);
}

void OursMaximum(benchmark::State& state) {
  TKQBitmap* b = Work();
  for (auto _ : state) {
    state.PauseTiming();
    b->Assign(kqbench::Photo());
    state.ResumeTiming();
    KQApplyMorphFilter(b, 5, kqmoMaximum, 0, 0, kPhotoW, kPhotoH, {}, nullptr);
    benchmark::DoNotOptimize(b->GetScanline(0));
  }
  kqbench::ReportMegapixels(state, kPhotoW, kPhotoH);
}

// A vips morphology mask of 11 x 11 set pixels.
std::string VipsMorphMask() {
  kqbench::PeerInputPpm();  // makes the folder
  const std::string path = kqbench::PeerDir() + "/square11.mat";
  if (FILE* f = std::fopen(path.c_str(), "w")) {
    std::fprintf(f, "11 11\n");
    for (int32_t y = 0; y < 11; ++y)
      for (int32_t x = 0; x < 11; ++x) std::fprintf(f, x + 1 < 11 ? "255 " : "255\n");
    std::fclose(f);
  }
  return path;
}

void RegisterAll() {
  const kqbench::TPeers peers;
  for (int32_t threads : {1, 4}) {
    const std::string n = std::to_string(threads);
    benchmark::RegisterBenchmark(("Ours/median/5x5/threads:" + n).c_str(),
                                 [threads](benchmark::State& s) { OursMedian(s, threads); })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    kqbench::RegisterPeer("Peer/vips/rank/5x5/threads:" + n, peers.vips,
                          peers.vips + " rank " + peers.in + " " + peers.out +
                              " 5 5 12 --vips-concurrency=" + n);
    kqbench::CompareWith("Ours/median/5x5/threads:" + n, "Peer/vips/rank/5x5/threads:" + n);
  }
  benchmark::RegisterBenchmark("Ours/maximum/r5", OursMaximum)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);

  kqbench::RegisterPeer("Peer/convert/median/5x5", peers.magick,
                        peers.magick + " " + peers.in + " -statistic Median 5x5 " + peers.out);
  kqbench::RegisterPeer("Peer/vips/morph/r5", peers.vips,
                        peers.vips + " morph " + peers.in + " " + peers.out + " " +
                            VipsMorphMask() + " dilate --vips-concurrency=1");
  kqbench::RegisterPeer(
      "Peer/convert/dilate/r5", peers.magick,
      peers.magick + " " + peers.in + " -morphology Dilate Square:5 " + peers.out);
  peers.RegisterIoOnly();
}

}  // namespace

int main(int argc, char** argv) {
  return kqbench::RunBenchmarks(argc, argv, RegisterAll);
}
