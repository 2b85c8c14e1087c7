// Every frame of a 640 x 480 MJPEG AVI (ffmpeg's testsrc2, 2 s at 25 fps)
// read into the component's bitmap, beside ffmpeg decoding the same file to
// nothing, in the same run.
//
//   Ours/LoadFromAVI          OpenAVIFile, LoadFromAVI for every frame
//   Peer/ffmpeg/DecodeNull    ffmpeg -i clip -f null -
// The peer's time includes its process start (a few milliseconds).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "core/bitmap.h"
#include "io/pictrel_io.h"

namespace {

const std::string& Clip() {
  static const kqbench::TFfmpegClip clip("clip.avi", "testsrc2=size=640x480:rate=25:duration=2",
                                         "-c:v mjpeg -q:v 3");
  return clip.Path;
}

void Ours(benchmark::State& state) {
  if (Clip().empty()) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  GlobalSettings().SetDefMinFileSize(int64_t{1} << 40);
  for (auto _ : state) {
    TKQBitmap bitmap;
    auto io = TPictrelIO::CreateFromBitmap(&bitmap);
    const int32_t n = io->OpenAVIFile(Clip());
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
  if (Clip().empty()) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  kqbench::TimeCommand(state, "ffmpeg -nostdin -v error -i " + Clip() + " -f null -",
                       "ffmpeg failed");
}
BENCHMARK(Peer)
    ->Name("Peer/ffmpeg/DecodeNull")
    ->UseRealTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
