// Sequential frame reading of a 1080p MPEG-2 clip (ffmpeg's testsrc2, 2 s at
// 25 fps), ours beside ffmpeg in the same run.
//
//   Ours/GetSampleSequential   Position i, GetSample into one bitmap, every frame
//   Peer/ffmpeg/DecodeBGR24    ffmpeg -i clip -pix_fmt bgr24 -f null -
// The peer's time includes its process start (a few milliseconds).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "acquire/video_graph.h"
#include "bench_support.h"
#include "core/bitmap.h"

namespace {

const std::string& Clip() {
  static const kqbench::TFfmpegClip clip("clip.mpg", "testsrc2=size=1920x1080:rate=25:duration=2",
                                         "-c:v mpeg2video -q:v 3");
  return clip.Path;
}

void Ours(benchmark::State& state) {
  if (Clip().empty()) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  GlobalSettings().SetDefMinFileSize(int64_t{1} << 40);
  for (auto _ : state) {
    TKQDirectShow ds;
    ds.SetFileInput(Clip());
    ds.SetEnableSampleGrabber(true);
    ds.Connect();
    ds.Pause();
    ds.SetTimeFormat(tfFrame);
    const int64_t n = ds.Duration();
    TKQBitmap frame;
    for (int64_t i = 0; i < n; ++i) {
      ds.SetPosition(i);
      ds.GetSample(&frame, true);
    }
    benchmark::DoNotOptimize(frame.Scanline(0));
  }
}
BENCHMARK(Ours)
    ->Name("Ours/GetSampleSequential")
    ->UseRealTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void Peer(benchmark::State& state) {
  if (Clip().empty()) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  kqbench::TimeCommand(state, "ffmpeg -nostdin -v error -i " + Clip() + " -pix_fmt bgr24 -f null -",
                       "ffmpeg failed");
}
BENCHMARK(Peer)
    ->Name("Peer/ffmpeg/DecodeBGR24")
    ->UseRealTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
