// JPEG 2000 decode of a 4096 x 4096 RGB code stream (lossless, written by
// opj_compress from our photograph), ours beside opj_decompress on one
// thread in the same run. The peer's time includes its process start and
// writing a PPM, which is a few percent of the whole.
//
//   Ours/DecodeJ2K, Peer/opj_decompress/DecodeJ2K    file -> pixels

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "codecs/jpeg2000/jpeg2000_codec.h"
#include "core/bitmap.h"
#include "core/streams.h"
#include "io/params.h"

namespace {

constexpr int32_t kSide = 4096;

struct TFixture {
  std::string dir;
  bool ready = false;
  TFixture() {
    char tmpl[] = "/tmp/kqbenchXXXXXX";
    dir = mkdtemp(tmpl);
    TKQBitmap photo;
    photo.Allocate(kSide, kSide, kq24RGB);
    kqbench::PaintPhoto(photo, 3.0);
    kqbench::WritePpm(dir + "/photo.ppm", photo);
    ready = std::system(("opj_compress -i " + dir + "/photo.ppm -o " + dir +
                         "/photo.j2k > /dev/null 2>&1")
                            .c_str()) == 0;
  }
  ~TFixture() { std::filesystem::remove_all(dir); }
};

TFixture& Fix() {
  static TFixture f;
  return f;
}

void Decode(benchmark::State& state) {
  if (!Fix().ready) {
    state.SkipWithError("opj_compress missing or failed");
    return;
  }
  const std::string file = Fix().dir + "/photo.j2k";
  for (auto _ : state) {
    TKQWideFileStream s(file, fmOpenRead);
    TKQBitmap b;
    TIOParamsVals params(nullptr);
    kqbench::TProgress progress;
    KQDecodeJPEG2000(s, &b, params, progress.rec, false);
    if (progress.aborted) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(b.GetScanline(0));
  }
  kqbench::ReportMegapixels(state, kSide, kSide);
}

void Peer(benchmark::State& state) {
  if (!Fix().ready || kqbench::Which("opj_decompress").empty()) {
    state.SkipWithError("peer tool missing");
    return;
  }
  kqbench::TimeCommand(state,
                       "opj_decompress -threads 1 -i " + Fix().dir + "/photo.j2k -o " +
                           Fix().dir + "/out.ppm > /dev/null 2>&1",
                       "peer failed");
  kqbench::ReportMegapixels(state, kSide, kSide);
}

}  // namespace

BENCHMARK(Decode)->Name("Ours/DecodeJ2K")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(Peer)->Name("Peer/opj_decompress/DecodeJ2K")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BENCHMARK_MAIN();
