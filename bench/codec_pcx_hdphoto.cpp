// PCX and HD Photo decode of the 4000 x 3000 photograph, ours beside the
// peers in the same run (each peer run is one process reading the same
// file and writing its output to /dev/null or a scratch file).
//
//   Ours/DecodePCX, Peer/pcxtoppm/DecodePCX            24-bit PCX -> pixels
//   Ours/DecodeHDPhoto, Peer/JxrDecApp/DecodeHDPhoto   lossless HD Photo
//                                                      (written by
//                                                      JxrEncApp) -> pixels
// The peers' times include their process start (a few milliseconds).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "codecs/hdphoto/hdphoto_codec.h"
#include "codecs/pcx/pcx_codec.h"
#include "core/bitmap.h"
#include "core/buffered_streams.h"
#include "core/streams.h"
#include "io/params.h"

namespace {

struct TFixture {
  std::string dir;
  bool hdphoto = false;
  TFixture() {
    char tmpl[] = "/tmp/kqbenchXXXXXX";
    dir = mkdtemp(tmpl);
    TKQBitmap* photo = kqbench::Photo();
    {
      TKQWideFileStream s(dir + "/photo.pcx", fmCreate);
      TIOParamsVals params(nullptr);
      kqbench::TProgress progress;
      KQEncodePCX(s, photo, params, progress.rec);
    }
    // JxrEncApp takes 24-bit BMP; quality 1 is lossless.
    kqbench::WritePpm(dir + "/photo.ppm", *photo);
    hdphoto = std::system(("convert " + dir + "/photo.ppm " + dir + "/photo.bmp && JxrEncApp -i " +
                           dir + "/photo.bmp -o " + dir + "/photo.jxr -q 1 > /dev/null 2>&1")
                              .c_str()) == 0;
  }
  ~TFixture() { std::filesystem::remove_all(dir); }
};

TFixture& Fix() {
  static TFixture f;
  return f;
}

void DecodePCX(benchmark::State& state) {
  const std::string file = Fix().dir + "/photo.pcx";
  for (auto _ : state) {
    TKQWideFileStream s(file, fmOpenRead);
    TKQBufferedReadStream buffered(s, 65536, true);
    TKQBitmap b;
    TIOParamsVals params(nullptr);
    kqbench::TProgress progress;
    KQDecodePCX(buffered, &b, params, buffered.Size(), progress.rec, false);
    if (progress.aborted) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(b.GetScanline(0));
  }
  kqbench::ReportMegapixels(state, kqbench::kPhotoW, kqbench::kPhotoH);
}

void DecodeHDPhoto(benchmark::State& state) {
  if (!Fix().hdphoto) {
    state.SkipWithError("JxrEncApp missing or failed");
    return;
  }
  const std::string file = Fix().dir + "/photo.jxr";
  for (auto _ : state) {
    TKQWideFileStream s(file, fmOpenRead);
    TKQBitmap b;
    TIOParamsVals params(nullptr);
    kqbench::TProgress progress;
    KQDecodeHDPhoto(s, &b, params, progress.rec, false);
    if (progress.aborted) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(b.GetScanline(0));
  }
  kqbench::ReportMegapixels(state, kqbench::kPhotoW, kqbench::kPhotoH);
}

void PeerPCX(benchmark::State& state) {
  kqbench::PeerOnFile(state, "pcxtoppm", Fix().dir + "/photo.pcx");
}

void PeerHDPhoto(benchmark::State& state) {
  if (!Fix().hdphoto || kqbench::Which("JxrDecApp").empty()) {
    state.SkipWithError("peer tool missing");
    return;
  }
  // JxrDecApp writes only to a named file.
  kqbench::TimeCommand(state,
                       "JxrDecApp -i " + Fix().dir + "/photo.jxr -o " + Fix().dir +
                           "/out.bmp > /dev/null 2>&1",
                       "peer failed");
}

}  // namespace

BENCHMARK(DecodePCX)->Name("Ours/DecodePCX")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PeerPCX)->Name("Peer/pcxtoppm/DecodePCX")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DecodeHDPhoto)
    ->Name("Ours/DecodeHDPhoto")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(PeerHDPhoto)
    ->Name("Peer/JxrDecApp/DecodeHDPhoto")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

int main(int argc, char** argv) {
  kqbench::CompareWith("Ours/DecodePCX", "Peer/pcxtoppm/DecodePCX");
  kqbench::CompareWith("Ours/DecodeHDPhoto", "Peer/JxrDecApp/DecodeHDPhoto");
  return kqbench::RunBenchmarks(argc, argv, nullptr);
}
