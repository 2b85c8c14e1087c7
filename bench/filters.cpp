// Convolution and Gaussian blur of the 4000 x 3000 24-bit photograph:
// wall-clock time per run.
//
//   Ours/convolve/<k>x<k>/threads:<n>   KQConvolve with a k x k box (every
//                                       weight used), k = 5 and 15, in one
//                                       band and in ImageProcMaxThreads bands
//   Ours/convolve/long/<kx>x<ky>/threads:<n>  KQConvolve with a row and a column
//                                       of 20001 weights of many values, longer
//                                       than the picture: both ways should cost
//                                       alike
//   Ours/blur/r<r>/threads:<n>          KQApplyBlur, radius 2 and 10, in one band
//                                       and in ImageProcMaxThreads bands
//   Peer/vips/convolve/<k>x<k>/threads:<n>  `vips conv` with the same mask,
//                                       --vips-concurrency=n
//   Peer/convert/convolve/<k>x<k>       `convert -morphology Convolve`
//   Peer/vips/gaussblur/r<r>/threads:<n>  `vips gaussblur --vips-concurrency=n`
//   Peer/<tool>/io-only                 the tools copying the PPM unchanged:
//                                       subtract it from their times
// The peers are timed as whole processes reading and writing a PPM (tmpfs
// when available). Peers missing from the machine are skipped with a message.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "core/bitmap.h"
#include "core/settings.h"
#include "proc/blur.h"
#include "proc/convolve.h"

namespace {

using kqbench::kPhotoH;
using kqbench::kPhotoW;

const int32_t kSizes[] = {5, 15};
const double kRadii[] = {2, 10};

// A copy of the photograph to filter in place: the content does not change
// the work, and the shared photograph stays as it was.
TKQBitmap* Work() {
  static TKQBitmap* b = [] {
    TKQBitmap* w = kqbench::NewInMemoryBitmap(kPhotoW, kPhotoH);
    w->Assign(kqbench::Photo());
    return w;
  }();
  return b;
}

void OursConvolve(benchmark::State& state, int32_t k) {
  TKQPictrelGlobalSettings& s = GlobalSettings();
  const int32_t savedMost = s.ImageProcMaxThreads();
  s.SetImageProcMaxThreads(static_cast<int32_t>(state.range(0)));
  const std::vector<double> box(static_cast<size_t>(k) * k, 1.0);
  TKQBitmap* b = Work();
  for (auto _ : state) {
    KQConvolve(b, box, k, k, 1.0 / (k * k), 0, 0, kPhotoW, kPhotoH, {}, nullptr);
    benchmark::DoNotOptimize(b->GetScanline(0));
  }
  kqbench::ReportMegapixels(state, kPhotoW, kPhotoH);
  s.SetImageProcMaxThreads(savedMost);
}

void OursLongConvolve(benchmark::State& state, int32_t kx, int32_t ky) {
  TKQPictrelGlobalSettings& s = GlobalSettings();
  const int32_t savedMost = s.ImageProcMaxThreads();
  s.SetImageProcMaxThreads(static_cast<int32_t>(state.range(0)));
  std::vector<double> w(static_cast<size_t>(kx) * ky);
  double sum = 0;
  for (size_t k = 0; k < w.size(); ++k) sum += w[k] = static_cast<double>(k * 7919 % 9) - 3;
  TKQBitmap* b = Work();
  for (auto _ : state) {
    KQConvolve(b, w, kx, ky, 1 / sum, 0, 0, kPhotoW, kPhotoH, {}, nullptr);
    benchmark::DoNotOptimize(b->GetScanline(0));
  }
  kqbench::ReportMegapixels(state, kPhotoW, kPhotoH);
  s.SetImageProcMaxThreads(savedMost);
}

void OursBlur(benchmark::State& state, double r) {
  TKQPictrelGlobalSettings& s = GlobalSettings();
  const int32_t savedMost = s.ImageProcMaxThreads();
  s.SetImageProcMaxThreads(static_cast<int32_t>(state.range(0)));
  TKQBitmap* b = Work();
  for (auto _ : state) {
    KQApplyBlur(b, nullptr, r, {});
    benchmark::DoNotOptimize(b->GetScanline(0));
  }
  kqbench::ReportMegapixels(state, kPhotoW, kPhotoH);
  s.SetImageProcMaxThreads(savedMost);
}

// A vips matrix file of a k x k box: all ones, scale k x k.
std::string VipsMask(int32_t k) {
  kqbench::PeerInputPpm();  // makes the folder
  const std::string path = kqbench::PeerDir() + "/box" + std::to_string(k) + ".mat";
  if (FILE* f = std::fopen(path.c_str(), "w")) {
    std::fprintf(f, "%d %d %d 0\n", k, k, k * k);
    for (int32_t y = 0; y < k; ++y)
      for (int32_t x = 0; x < k; ++x) std::fprintf(f, x + 1 < k ? "1 " : "1\n");
    std::fclose(f);
  }
  return path;
}

std::string MagickKernel(int32_t k) {
  std::string s = "'" + std::to_string(k) + "x" + std::to_string(k) + ":";
  const std::string w = std::to_string(1.0 / (k * k));
  for (int32_t i = 0; i < k * k; ++i) s += (i ? "," : "") + w;
  return s + "'";
}

void RegisterAll() {
  const int32_t most = GlobalSettings().ImageProcMaxThreads();
  for (int32_t k : kSizes)
    benchmark::RegisterBenchmark(
        ("Ours/convolve/" + std::to_string(k) + "x" + std::to_string(k)).c_str(),
        [k](benchmark::State& s) { OursConvolve(s, k); })
        ->ArgName("threads")
        ->Arg(1)
        ->Arg(most)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  for (const auto& [kx, ky] : {std::pair{1, 20001}, std::pair{20001, 1}})
    benchmark::RegisterBenchmark(
        ("Ours/convolve/long/" + std::to_string(kx) + "x" + std::to_string(ky)).c_str(),
        [x = kx, y = ky](benchmark::State& s) { OursLongConvolve(s, x, y); })
        ->ArgName("threads")
        ->Arg(1)
        ->Arg(most)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  for (double r : kRadii)
    benchmark::RegisterBenchmark(("Ours/blur/r" + std::to_string(static_cast<int>(r))).c_str(),
                                 [r](benchmark::State& s) { OursBlur(s, r); })
        ->ArgName("threads")
        ->Arg(1)
        ->Arg(most)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);

  const kqbench::TPeers peers;
  for (int32_t k : kSizes) {
    const std::string size = std::to_string(k) + "x" + std::to_string(k);
    const std::string mask = VipsMask(k);
    for (int32_t n : {1, most})
      kqbench::RegisterPeer("Peer/vips/convolve/" + size + "/threads:" + std::to_string(n),
                            peers.vips,
                            peers.vips + " conv " + peers.in + " " + peers.out + " " + mask +
                                " --vips-concurrency=" + std::to_string(n));
    kqbench::RegisterPeer("Peer/convert/convolve/" + size, peers.magick,
                          peers.magick + " " + peers.in + " -morphology Convolve " +
                              MagickKernel(k) + " " + peers.out);
  }
  for (double r : kRadii)
    for (int32_t n : {1, most}) {
      const std::string radius = "r" + std::to_string(static_cast<int>(r));
      const std::string threads = "/threads:" + std::to_string(n);
      kqbench::RegisterPeer("Peer/vips/gaussblur/" + radius + threads, peers.vips,
                            peers.vips + " gaussblur " + peers.in + " " + peers.out + " " +
                                std::to_string(r) + " --vips-concurrency=" + std::to_string(n));
      kqbench::CompareWith("Ours/blur/" + radius + threads,
                           "Peer/vips/gaussblur/" + radius + threads);
    }
  for (int32_t k : kSizes)
    for (int32_t n : {1, most}) {
      const std::string name = "convolve/" + std::to_string(k) + "x" + std::to_string(k);
      const std::string threads = "/threads:" + std::to_string(n);
      kqbench::CompareWith("Ours/" + name + threads, "Peer/vips/" + name + threads);
    }
  peers.RegisterIoOnly();
}

}  // namespace

int main(int argc, char** argv) {
  return kqbench::RunBenchmarks(argc, argv, RegisterAll);
}
