// Screen recordings whose frames stay in their file, shown one after
// another through a thumbnail viewer in the normal store (kqtNormal, the
// default animation budget): every frame forwards, and every frame
// backwards from the last, each run in a fresh viewer after the load. The
// aim: playing backwards costs at most about twice playing forwards, and
// the temporary folder stays within the animation budget however many
// frames are shown. Beside each row ffmpeg decodes the same file in the
// same run; the ratio ours / ffmpeg is printed at the end.
//
//   Ours/Forwards/<w>x<h>x<n>     LoadFromFileGIF, then CopyToKQBitmap of
//                                 frames 0 .. n-1
//   Ours/Backwards/<w>x<h>x<n>    the same, frames n-1 .. 0
//   Peer/ffmpeg-decode/<w>x<h>x<n> ffmpeg -i rec.gif -f null -
//
// Counters: cpu_ms, the CPU time of the whole process while the frames are
// read (the ratio's "cpu" part, against the peer's); peak_store_MB, the
// most the viewer's image store (its file in the temporary folder, the
// temporary disk the frames take) held, looked at every 16 frames. The frames decoded are not counted here: wrapping the
// LZW decoder to count them takes the frames off the decoder's row-by-row
// path, which is what is measured (the viewer's tests count them). Run on
// one core (taskset -c 2), Release.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include <time.h>

#include "bench_support.h"
#include "library/library_startup.h"
#include "mview/pictrel_mio.h"
#include "mview/pictrel_mview.h"

namespace {

struct TRecording {
  int32_t w, h, frames;
};
constexpr TRecording kRecordings[] = {{1920, 1080, 300}, {1280, 720, 1800}};

std::string Label(const TRecording& r) {
  return std::to_string(r.w) + "x" + std::to_string(r.h) + "x" + std::to_string(r.frames);
}

// A grid with a box moving over it, one palette, as ffmpeg records a screen.
kqbench::TFfmpegClip& Recording(const TRecording& r) {
  static std::unique_ptr<kqbench::TFfmpegClip> made[std::size(kRecordings)];
  const size_t at = size_t(&r - kRecordings);
  if (!made[at]) {
    const std::string size = std::to_string(r.w) + "x" + std::to_string(r.h);
    made[at] = std::make_unique<kqbench::TFfmpegClip>(
        "rec.gif",
        "'color=c=0xF0F0E8:s=" + size +
            ":r=30,drawgrid=w=64:h=48:t=2:c=0x3060A0' -f lavfi -i "
            "'color=c=red:s=120x90:r=30'",
        "-filter_complex \"[0][1]overlay=x='mod(t*150," + std::to_string(r.w - 120) +
            ")':y='mod(t*40," + std::to_string(r.h - 90) +
            ")',split[a][b];[a]trim=end_frame=1,palettegen[p];[b][p]paletteuse=dither=none\" "
            "-frames:v " +
            std::to_string(r.frames));
  }
  return *made[at];
}

// CPU seconds of the whole process (every thread) so far.
double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void Play(benchmark::State& state, const TRecording& r, bool backwards) {
  const std::string& file = Recording(r).Path;
  if (file.empty()) {
    state.SkipWithError("ffmpeg did not make the recording");
    return;
  }
  int64_t peak = 0;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto view = std::make_unique<TPictrelMView>(nullptr);
    if (!view->MIO()->LoadFromFileGIF(file) || view->ImageCount() != r.frames) {
      state.SkipWithError("frames missing");
      break;
    }
    state.ResumeTiming();
    const double started = ProcessCpuSeconds();
    TKQBitmap shown;
    for (int32_t i = 0; i < r.frames; ++i) {
      view->CopyToKQBitmap(backwards ? r.frames - 1 - i : i, &shown);
      if (i % 16 == 0) peak = std::max(peak, view->ImageList()->StoreSize());
    }
    peak = std::max(peak, view->ImageList()->StoreSize());
    cpu += ProcessCpuSeconds() - started;
    state.PauseTiming();
    view.reset();
    state.ResumeTiming();
  }
  state.counters["peak_store_MB"] = double(peak) / (1 << 20);
  // Beside the peer's own CPU time, so that the ratio of CPU times is printed.
  state.counters["cpu_ms"] = benchmark::Counter(cpu * 1e3, benchmark::Counter::kAvgIterations);
}

void RegisterAll() {
  KQLibraryStartup();
  for (const TRecording& r : kRecordings) {
    const std::string label = Label(r);
    for (const bool backwards : {false, true}) {
      const std::string name =
          std::string(backwards ? "Ours/Backwards/" : "Ours/Forwards/") + label;
      benchmark::RegisterBenchmark(name.c_str(),
                                   [&r, backwards](benchmark::State& s) { Play(s, r, backwards); })
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
      kqbench::CompareWith(name, "Peer/ffmpeg-decode/" + label);
    }
    const std::string peer = "Peer/ffmpeg-decode/" + label;
    benchmark::RegisterBenchmark(
        peer.c_str(),
        [&r](benchmark::State& s) {
          const std::string& file = Recording(r).Path;
          const std::string ffmpeg = kqbench::Which("ffmpeg");
          if (file.empty() || ffmpeg.empty()) {
            s.SkipWithError("peer tool missing");
            return;
          }
          kqbench::TimeCommand(s,
                               kqbench::TCommand({ffmpeg, "-nostdin", "-v", "error", "-threads",
                                                  "1", "-i", file, "-f", "null", "-"}),
                               "peer failed");
        })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  return kqbench::RunBenchmarks(argc, argv, RegisterAll);
}
