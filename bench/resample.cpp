// Resampling a 4000 x 3000 24-bit photograph to 1000 x 750 (reduce) and to
// 8000 x 6000 (enlarge 2x): wall-clock time per run.
//
//   Ours/<filter>/<op>/threads:<n>   our bilinear, bicubic and Lanczos3 paths,
//                                    in memory; n = 1, and the library's
//                                    default of ImageProcMaxThreads bands
//   Peer/<tool>/<filter>/<op>        the same work by `vips resize` and by
//                                    ImageMagick's `convert -filter ... -resize`,
//                                    timed as whole processes: they read a PPM
//                                    file and write one (tmpfs when available)
//   Peer/<tool>/io-only              the same tools copying the PPM unchanged:
//                                    what of their time is reading and writing
// Peers missing from the machine are skipped with a message.

#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "convert/resample.h"
#include "core/bitmap.h"
#include "core/settings.h"

namespace {

using kqbench::kPhotoH;
using kqbench::kPhotoW;

struct Op {
  const char* name;
  int32_t w, h;
  const char* vipsScale;
};
const Op kOps[] = {{"reduce", 1000, 750, "0.25"}, {"enlarge2x", 8000, 6000, "2"}};

struct Filter {
  const char* name;
  TResampleFilter ours;
  const char* vips;
  const char* magick;
};
const Filter kFilters[] = {
    {"bilinear", rfBilinear, "linear", "Triangle"},
    {"bicubic", rfBicubic, "cubic", "Catrom"},
    {"lanczos3", rfLanczos3, "lanczos3", "Lanczos"},
};

void Ours(benchmark::State& state, const Filter& f, const Op& op) {
  TKQBitmap* src = kqbench::Photo();
  TKQPictrelGlobalSettings& s = GlobalSettings();
  const int32_t savedMost = s.ImageProcMaxThreads(), savedCores = s.DefaultCoresCount();
  const auto threads = static_cast<int32_t>(state.range(0));
  if (threads == 1) s.SetImageProcMaxThreads(1);
  TKQBitmap dst(op.w, op.h, kq24RGB);
  // Untimed first run: the target's first touch of fresh pages is not
  // the resampler's work.
  KQResampleBitmap(src, &dst, f.ours, nullptr, {});
  for (auto _ : state) {
    KQResampleBitmap(src, &dst, f.ours, nullptr, {});
    benchmark::DoNotOptimize(dst.GetScanline(0));
  }
  kqbench::ReportMegapixels(state, kPhotoW, kPhotoH);
  s.SetImageProcMaxThreads(savedMost);
  s.SetDefaultCoresCount(savedCores);
}

void RegisterAll() {
  for (const Filter& f : kFilters)
    for (const Op& op : kOps)
      benchmark::RegisterBenchmark((std::string("Ours/") + f.name + "/" + op.name).c_str(),
                                   [&f, &op](benchmark::State& s) { Ours(s, f, op); })
          ->ArgName("threads")
          ->Arg(1)
          ->Arg(GlobalSettings().ImageProcMaxThreads())
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);

  const kqbench::TPeers peers;
  for (const Filter& f : kFilters)
    for (const Op& op : kOps) {
      const std::string name = std::string(f.name) + "/" + op.name;
      kqbench::RegisterPeer("Peer/vips/" + name, peers.vips,
                            peers.vips + " resize " + peers.in + " " + peers.out + " " +
                                op.vipsScale + " --kernel " + f.vips);
      kqbench::RegisterPeer("Peer/convert/" + name, peers.magick,
                            peers.magick + " " + peers.in + " -filter " + f.magick + " -resize " +
                                std::to_string(op.w) + "x" + std::to_string(op.h) + "! " +
                                peers.out);
    }
  peers.RegisterIoOnly();
}

}  // namespace

int main(int argc, char** argv) {
  return kqbench::RunBenchmarks(argc, argv, RegisterAll);
}
