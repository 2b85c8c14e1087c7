// Every frame of a 640 x 480 MJPEG AVI (ffmpeg's testsrc2, 2 s at 25 fps)
// read into the component's bitmap, beside ffmpeg decoding the same file to
// nothing, in the same run.
//
//   Ours/LoadFromAVI          OpenAVIFile, LoadFromAVI for every frame
//   Peer/ffmpeg/DecodeNull    ffmpeg -i clip -f null -
// The peer's time includes its process start (a few milliseconds).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "core/bitmap.h"
#include "io/pictrel_io.h"

namespace {

struct TFixture {
  std::string dir, clip;
  TFixture() {
    char tmpl[] = "/tmp/kqbenchXXXXXX";
    dir = mkdtemp(tmpl);
    clip = dir + "/clip.avi";
    const std::string cmd =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x480:rate=25:duration=2 "
        "-c:v mjpeg -q:v 3 " +
        clip;
    if (std::system(cmd.c_str()) != 0) clip.clear();
  }
  ~TFixture() { std::filesystem::remove_all(dir); }
};

TFixture& Fix() {
  static TFixture f;
  return f;
}

void Ours(benchmark::State& state) {
  if (Fix().clip.empty()) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  GlobalSettings().SetDefMinFileSize(int64_t{1} << 40);
  for (auto _ : state) {
    TKQBitmap bitmap;
    auto io = TPictrelIO::CreateFromBitmap(&bitmap);
    const int32_t n = io->OpenAVIFile(Fix().clip);
    for (int32_t k = 0; k < n; ++k) io->LoadFromAVI(k);
    benchmark::DoNotOptimize(bitmap.Scanline(0));
  }
}
BENCHMARK(Ours)
    ->Name("Ours/LoadFromAVI")
    ->UseRealTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void Peer(benchmark::State& state) {
  if (Fix().clip.empty()) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  kqbench::TimeCommand(state, "ffmpeg -nostdin -v error -i " + Fix().clip + " -f null -",
                       "ffmpeg failed");
}
BENCHMARK(Peer)
    ->Name("Peer/ffmpeg/DecodeNull")
    ->UseRealTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
