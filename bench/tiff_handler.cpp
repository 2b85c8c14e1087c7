// TIFF document copy, ours beside tiffcp in the same run:
//
//   Ours/CopyTIFF/lzw-10-pages   ReadFile then WriteFile of a 10-page
//                                4000 x 4000 RGB LZW TIFF (tiffcp's default
//                                strips of 8 KB), pages copied by block
//   Peer/tiffcp/lzw-10-pages     tiffcp -c lzw of the same file: its copy
//                                re-codes nothing either (same compression)
// Baseline: ours at most 1.5x the peer. The peer's time includes its process
// start (a few milliseconds).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "core/bitmap.h"
#include "io/tiff_handler.h"

namespace {

struct TFixture {
  std::string dir;
  bool ready = false;
  TFixture() {
    char tmpl[] = "/tmp/kqbenchXXXXXX";
    dir = mkdtemp(tmpl);
    TKQBitmap* photo = kqbench::NewInMemoryBitmap(4000, 4000);
    kqbench::PaintPhoto(*photo, 3.0);
    kqbench::WritePpm(dir + "/photo.ppm", *photo);
    delete photo;
    const std::string d = "cd " + dir + " && ";
    std::string pages;
    for (int i = 0; i < 10; ++i) pages += " page.tif";
    ready = std::system((d +
                         "pnmtotiff -none photo.ppm > none.tif 2>/dev/null && "
                         "tiffcp -c lzw none.tif page.tif && tiffcp" +
                         pages + " doc.tif")
                            .c_str()) == 0;
  }
  ~TFixture() { std::filesystem::remove_all(dir); }
};

TFixture& Fix() {
  static TFixture f;
  return f;
}

void Ours(benchmark::State& state) {
  if (!Fix().ready) {
    state.SkipWithError("the peers could not write the file");
    return;
  }
  for (auto _ : state) {
    TKQTIFFHandler doc;
    if (!doc.ReadFile(Fix().dir + "/doc.tif") || doc.GetPagesCount() != 10 ||
        !doc.WriteFile(Fix().dir + "/ours.tif"))
      state.SkipWithError("copy failed");
  }
}

void Peer(benchmark::State& state) {
  if (!Fix().ready) {
    state.SkipWithError("peer tool missing");
    return;
  }
  kqbench::TimeCommand(state, "tiffcp -c lzw " + Fix().dir + "/doc.tif " + Fix().dir + "/peer.tif",
                       "peer failed");
}

}  // namespace

BENCHMARK(Ours)->Name("Ours/CopyTIFF/lzw-10-pages")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Peer)->Name("Peer/tiffcp/lzw-10-pages")->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
