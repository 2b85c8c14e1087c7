// Loading a 100-frame 320 x 240 animated GIF whole, every frame composed on
// the logical screen, against ImageMagick coalescing the same file in the
// same run. The file is a moving picture written by our writer and
// optimised by gifsicle into partial frames with disposals, as animations
// found in the wild are. The aim: within twice the peer's time.
//
//   Ours/LoadGIFFrames            TPictrelMIO::LoadFromFileGIF into an
//                                 emptied viewer (kqtNormal)
//   Ours/LoadLastFrame            TPictrelIO::LoadFromFileGIF of the last
//                                 frame alone, composed over the ones before
//   Peer/convert-coalesce/GIF     convert anim.gif -coalesce null:
//   Ours/LoadClip/N               TPictrelMIO::LoadFromFileGIF of the first N
//                                 of 280 frames of a 1280 x 720 ffmpeg clip,
//                                 each frame then shown (read and composed):
//                                 the time grows with N, not with N squared
//
// The peer's time includes its process start (a few milliseconds).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_support.h"
#include "io/pictrel_io.h"
#include "library/library_startup.h"
#include "mview/pictrel_mio.h"
#include "mview/pictrel_mview.h"

namespace {

constexpr int kFrames = 100, kW = 320, kH = 240;

const std::string& AnimationFile() {
  static const std::string file = [] {
    KQLibraryStartup();
    static char tmpl[] = "/tmp/kqbench-miogif-XXXXXX";
    const std::string d = mkdtemp(tmpl) ? tmpl : "/tmp";
    std::atexit([] { std::filesystem::remove_all(tmpl); });
    // A still background with a square moving over it.
    std::unique_ptr<TKQBitmap> base(kqbench::NewInMemoryBitmap(kW, kH));
    kqbench::PaintPhoto(*base, 2.0);
    TPictrelMView view(nullptr);
    for (int i = 0; i < kFrames; ++i) {
      TKQBitmap frame(base.get());
      frame.FillRect(2 * i, 40 + i, 2 * i + 40, 80 + i, 0x0000FF);
      view.AppendImage(&frame);
    }
    view.MIO()->SaveToFileGIF(d + "/plain.gif");
    const std::string anim = d + "/anim.gif";
    if (std::system(("gifsicle -O2 " + d + "/plain.gif > " + anim).c_str()) != 0)
      std::filesystem::copy_file(d + "/plain.gif", anim);
    return anim;
  }();
  return file;
}

void LoadGIFFrames(benchmark::State& state) {
  const std::string& file = AnimationFile();
  TPictrelMView view(nullptr);
  TPictrelMIO& mio = *view.MIO();
  for (auto _ : state) {
    view.Clear();
    if (!mio.LoadFromFileGIF(file) || view.ImageCount() != kFrames)
      state.SkipWithError("frames missing");
  }
}
BENCHMARK(LoadGIFFrames)->Name("Ours/LoadGIFFrames")->UseRealTime()->Unit(benchmark::kMillisecond);

void LoadLastFrame(benchmark::State& state) {
  const std::string& file = AnimationFile();
  TPictrelIO io(nullptr);
  for (auto _ : state) {
    io.Params().SetGIF_ImageIndex(kFrames - 1);
    if (io.LoadFromFileGIF(file) != kFrames || io.KQBitmap()->Width() != kW)
      state.SkipWithError("frame missing");
  }
}
BENCHMARK(LoadLastFrame)->Name("Ours/LoadLastFrame")->UseRealTime()->Unit(benchmark::kMillisecond);

// The first Frames frames of a 1280 x 720 clip, as ffmpeg writes a GIF.
std::string ClipFile(int Frames) {
  static const std::string dir = [] {
    KQLibraryStartup();
    static char tmpl[] = "/tmp/kqbench-clipgif-XXXXXX";
    const std::string d = mkdtemp(tmpl) ? tmpl : "/tmp";
    std::atexit([] { std::filesystem::remove_all(tmpl); });
    return d;
  }();
  const std::string file = dir + "/clip" + std::to_string(Frames) + ".gif";
  if (!std::filesystem::exists(file))
    std::system(("ffmpeg -v error -f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v " +
                 std::to_string(Frames) + " " + file)
                    .c_str());
  return file;
}

void LoadClip(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  const std::string file = ClipFile(frames);
  TPictrelMView view(nullptr);
  // Shown frames are kept small: the time is the reading and composing.
  view.SetStoreType(kqtThumb);
  TPictrelMIO& mio = *view.MIO();
  for (auto _ : state) {
    view.Clear();
    if (!mio.LoadFromFileGIF(file) || view.ImageCount() != frames) {
      state.SkipWithError("frames missing");
      break;
    }
    TKQBitmap shown;
    for (int32_t i = 0; i < frames; ++i) view.CopyToKQBitmap(i, &shown);
  }
}
BENCHMARK(LoadClip)
    ->Name("Ours/LoadClip")
    ->Arg(70)
    ->Arg(140)
    ->Arg(280)
    ->UseRealTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void PeerCoalesce(benchmark::State& state) {
  const std::string tool = kqbench::Which("convert");
  if (tool.empty()) {
    state.SkipWithError("peer tool missing");
    return;
  }
  kqbench::TimeCommand(state, tool + " " + AnimationFile() + " -coalesce null: 2>/dev/null",
                       "peer failed");
}
BENCHMARK(PeerCoalesce)
    ->Name("Peer/convert-coalesce/GIF")
    ->UseRealTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
