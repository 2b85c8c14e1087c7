// Loading a 4000 x 3000 photograph from a file through the input/output
// component into a bitmap that is new each time (Cold: its pixels are memory
// never written before) and into one that already holds an image of that
// size (Warm: the decoder writes over pages that are there):
//
//   Cold/<format>, Warm/<format>    JPEG (quality 90), TIFF (uncompressed),
//                                   PPM, BMP; files on /dev/shm when it exists
// The first write to fresh memory costs the page faults; the ratio cold /
// warm is printed at the end for each format. Run with
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench_support.h"
#include "io/pictrel_io.h"
#include "library/library_startup.h"

namespace {

const char* const kFormats[] = {"jpg", "tif", "ppm", "bmp"};

// The photograph saved once in each format.
const std::string& File(const std::string& ext) {
  static std::map<std::string, std::string> files = [] {
    std::map<std::string, std::string> m;
    if (kqbench::PeerInputPpm().empty()) return m;
    TPictrelIO io(nullptr);
    io.KQBitmap()->Assign(kqbench::Photo());
    io.Params().SetJPEG_Quality(90);
    io.Params().SetTIFF_Compression(ioTIFF_UNCOMPRESSED);
    for (const char* e : kFormats) {
      const std::string name = kqbench::PeerDir() + "/photo." + e;
      io.SaveToFile(name, -1);
      if (!io.Aborting()) m[e] = name;
    }
    return m;
  }();
  static const std::string none;
  const auto it = files.find(ext);
  return it == files.end() ? none : it->second;
}

void Load(benchmark::State& state, const std::string& ext, bool cold) {
  const std::string& name = File(ext);
  if (name.empty()) return state.SkipWithError("no file to load");
  auto io = std::make_unique<TPictrelIO>(nullptr);
  if (!io->LoadFromFile(name, -1)) return state.SkipWithError("load failed");
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      io = std::make_unique<TPictrelIO>(nullptr);
      state.ResumeTiming();
    }
    if (!io->LoadFromFile(name, -1)) return state.SkipWithError("load failed");
  }
  kqbench::ReportMegapixels(state, kqbench::kPhotoW, kqbench::kPhotoH);
}

void RegisterAll() {
  for (const char* ext : kFormats)
    for (const bool cold : {true, false})
      benchmark::RegisterBenchmark((std::string(cold ? "Cold/" : "Warm/") + ext).c_str(),
                                   [ext = std::string(ext), cold](benchmark::State& s) {
                                     Load(s, ext, cold);
                                   })
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  KQLibraryStartup();
  for (const char* ext : kFormats)
    kqbench::CompareWith(std::string("Cold/") + ext, std::string("Warm/") + ext);
  return kqbench::RunBenchmarks(argc, argv, RegisterAll);
}
