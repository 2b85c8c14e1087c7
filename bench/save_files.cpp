// Saving a 4000 x 3000 photograph to a file through the input/output
// component, beside the peer that writes the same format as a whole process
// (reading the photograph's PPM, writing to a file in the same folder):
//
//   Ours/SavePPM         SaveToFile .ppm           Peer/pamtopnm/PPM   pamtopnm
//   Ours/SaveTIFF        .tif, uncompressed        Peer/pnmtotiff/TIFF pnmtotiff (no compression)
//   Ours/SavePNG         .png, zlib level 6,       Peer/pnmtopng/PNG   pnmtopng (its defaults)
//                        every filter
//   Ours/SaveJPEG        .jpg, quality 75, 2 x 2   Peer/cjpeg/JPEG     cjpeg (its defaults)
//                        chroma, no optimisation
// Ours includes the whole save: the temporary file beside the target, the
// flush to the disk and the rename. Files go to /dev/shm when it exists.
// Run with --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true:
// the ratios of the medians (ours / peer) are printed at the end.

#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "io/pictrel_io.h"
#include "library/library_startup.h"

namespace {

TPictrelIO& Io() {
  static TPictrelIO* io = [] {
    auto* p = new TPictrelIO(nullptr);
    p->KQBitmap()->Assign(kqbench::Photo());
    TIOParamsVals& params = p->Params();
    params.SetTIFF_Compression(ioTIFF_UNCOMPRESSED);
    params.SetPNG_Compression(6);
    params.SetPNG_Filter(ioPNG_FILTER_ALL);
    params.SetJPEG_Quality(75);
    params.SetJPEG_CromaSubsampling(ioJPEG_HIGH);
    params.SetJPEG_OptimalHuffman(false);
    return p;
  }();
  return *io;
}

void Ours(benchmark::State& state, const std::string& ext) {
  const std::string name = kqbench::PeerDir() + "/ours." + ext;
  if (kqbench::PeerInputPpm().empty()) return state.SkipWithError("no scratch folder");
  TPictrelIO& io = Io();
  for (auto _ : state) {
    io.SaveToFile(name, -1);
    if (io.Aborting()) return state.SkipWithError("save failed");
  }
  std::remove(name.c_str());
}

void RegisterAll() {
  const struct {
    const char* ext;
    const char* ours;
  } formats[] = {{"ppm", "Ours/SavePPM"}, {"tif", "Ours/SaveTIFF"}, {"png", "Ours/SavePNG"},
                 {"jpg", "Ours/SaveJPEG"}};
  for (const auto& f : formats)
    benchmark::RegisterBenchmark(f.ours, [ext = std::string(f.ext)](benchmark::State& s) {
      Ours(s, ext);
    })->UseRealTime()->Unit(benchmark::kMillisecond);
  const std::string in = kqbench::PeerInputPpm(), out = kqbench::PeerOutputPpm();
  const struct {
    const char* name;
    const char* tool;
    std::string args;
  } peers[] = {
      {"Peer/pamtopnm/PPM", "pamtopnm", in},
      {"Peer/pnmtotiff/TIFF", "pnmtotiff", "-none " + in},
      {"Peer/pnmtopng/PNG", "pnmtopng", "-compression 6 " + in},
      {"Peer/cjpeg/JPEG", "cjpeg", "-quality 75 -sample 2x2 " + in},
  };
  for (const auto& p : peers) {
    const std::string tool = kqbench::Which(p.tool);
    kqbench::RegisterPeer(p.name, tool, tool + " " + p.args + " > " + out);
  }
}

}  // namespace

int main(int argc, char** argv) {
  KQLibraryStartup();
  kqbench::CompareWith("Ours/SavePPM", "Peer/pamtopnm/PPM");
  kqbench::CompareWith("Ours/SaveTIFF", "Peer/pnmtotiff/TIFF");
  kqbench::CompareWith("Ours/SavePNG", "Peer/pnmtopng/PNG");
  kqbench::CompareWith("Ours/SaveJPEG", "Peer/cjpeg/JPEG");
  return kqbench::RunBenchmarks(argc, argv, RegisterAll);
}
