// TIFF decode, ours beside tifftopnm in the same run (each peer run is one
// process reading the same file, its PNM to /dev/null):
//
//   Ours/DecodeTIFF/none, Peer/tifftopnm/none        4000 x 3000 RGB, one strip per 8 KB
//   Ours/DecodeTIFF/deflate, Peer/tifftopnm/deflate  the same, Deflate
//   Ours/DecodeTIFF/lzw-pred, Peer/tifftopnm/lzw-pred  the same, LZW with predictor
//   Ours/DecodeTIFF/g4, Peer/tifftopnm/g4            10000 x 14000 bilevel page, Group 4
// Baselines: none and deflate at most 1.0x the peer, lzw-pred and g4 at most
// 1.25x. The peers' times include their process start (a few milliseconds).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_support.h"
#include "codecs/tiff/ccitt.h"
#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiff_lzw.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "core/settings.h"
#include "core/streams.h"
#include "io/params.h"

namespace {

struct TFixture {
  std::string dir;
  bool ready = false;
  TFixture() {
    KQCCITTInitialize();
    GlobalSettings().SetDefTIFF_LZWDECOMPFUNC(KQTIFFLZWDecompress);
    char tmpl[] = "/tmp/kqbenchXXXXXX";
    dir = mkdtemp(tmpl);
    TKQBitmap photo(kqbench::kPhotoW, kqbench::kPhotoH, kq24RGB);
    kqbench::PaintPhoto(photo, 3.0);
    kqbench::WritePpm(dir + "/photo.ppm", photo);
    WritePage();
    const std::string d = "cd " + dir + " && ";
    ready = std::system((d + "pnmtotiff -none photo.ppm > none.tif 2>/dev/null && "
                             "tiffcp -c zip none.tif deflate.tif && "
                             "tiffcp -c lzw:2 none.tif lzw-pred.tif && "
                             "pnmtotiff -g4 page.pbm > g4.tif 2>/dev/null")
                            .c_str()) == 0;
  }
  ~TFixture() { std::filesystem::remove_all(dir); }
  // A page of text-like marks: short black runs on white, line after line.
  void WritePage() const {
    const int w = 10000, h = 14000, rowBytes = (w + 7) / 8;
    FILE* f = std::fopen((dir + "/page.pbm").c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "P4\n%d %d\n", w, h);
    std::string row(rowBytes, '\0');
    uint32_t seed = 1;
    for (int y = 0; y < h; ++y) {
      std::fill(row.begin(), row.end(), '\0');
      if ((y / 40) % 2 == 0 && y % 40 < 28)
        for (int x = 400; x < w - 400; x += 7 + int((seed = seed * 1664525u + 1013904223u) >> 29))
          if ((seed >> 20) & 1) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
      std::fwrite(row.data(), 1, row.size(), f);
    }
    std::fclose(f);
  }
};

TFixture& Fix() {
  static TFixture f;
  return f;
}

void Ours(benchmark::State& state, const char* name) {
  if (!Fix().ready) {
    state.SkipWithError("the peers could not write the files");
    return;
  }
  const std::string file = Fix().dir + "/" + name + ".tif";
  for (auto _ : state) {
    TKQWideFileStream s(file, fmOpenRead);
    TKQBitmap b;
    TIOParamsVals params(nullptr);
    kqbench::TProgress progress;
    std::unique_ptr<TKQMask> mask;
    int32_t pages = 0;
    KQDecodeTIFF(&b, s, pages, params, progress.rec, false, mask, true, false, false, false);
    if (progress.aborted) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(b.GetScanline(0));
  }
}

void Peer(benchmark::State& state, const char* name) {
  if (!Fix().ready || kqbench::Which("tifftopnm").empty()) {
    state.SkipWithError("peer tool missing");
    return;
  }
  kqbench::TimeCommand(state, "tifftopnm " + Fix().dir + "/" + name + ".tif > /dev/null 2>&1",
                       "peer failed");
}

}  // namespace

#define KQ_TIFF_CASE(name)             \
  BENCHMARK_CAPTURE(Ours, name, #name) \
      ->Name("Ours/DecodeTIFF/" #name) \
      ->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(Peer, name, #name) \
      ->Name("Peer/tifftopnm/" #name)  \
      ->UseRealTime()                  \
      ->Unit(benchmark::kMillisecond);

KQ_TIFF_CASE(none)
KQ_TIFF_CASE(deflate)
BENCHMARK_CAPTURE(Ours, lzw_pred, "lzw-pred")
    ->Name("Ours/DecodeTIFF/lzw-pred")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Peer, lzw_pred, "lzw-pred")
    ->Name("Peer/tifftopnm/lzw-pred")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
KQ_TIFF_CASE(g4)

BENCHMARK_MAIN();
