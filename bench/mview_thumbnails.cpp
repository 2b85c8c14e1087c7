// Thumbnails of 200 JPEG photographs of 1600 x 1200 into 100 x 100 boxes
// beside vipsthumbnail on the same files in the same run (one process for
// all 200, writing to tmpfs, so its time includes start-up). The aim is at
// most twice vipsthumbnail's wall time.
//
//   Ours/MViewThumbnails      a thumbnail viewer in kqtThumb, every image
//                             requested, until all 200 are stored
//   Peer/vipsthumbnail        vipsthumbnail --size 100x100 of the 200 files
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "bench_support.h"
#include "io/pictrel_io.h"
#include "library/library_startup.h"
#include "mview/pictrel_mview.h"

namespace {

constexpr int kFiles = 200, kW = 1600, kH = 1200;

// The folder of the 200 JPEGs (one coded photograph copied), made once.
const std::string& Folder() {
  static const std::string dir = [] {
    KQLibraryStartup();
    const std::string d =
        (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/kq_bench_mview");
    std::filesystem::create_directories(d + "/out");
    TKQBitmap* b = kqbench::NewInMemoryBitmap(kW, kH);
    kqbench::PaintPhoto(*b, 6.0);
    TPictrelIO io(nullptr);
    io.SetAttachedKQBitmap(b);
    io.Params().SetJPEG_Quality(90);
    io.SaveToFile(d + "/photo0.jpg", -1);
    for (int i = 1; i < kFiles; ++i)
      std::filesystem::copy_file(d + "/photo0.jpg", d + "/photo" + std::to_string(i) + ".jpg",
                                 std::filesystem::copy_options::overwrite_existing);
    return d;
  }();
  return dir;
}

void Ours(benchmark::State& state) {
  const std::string& dir = Folder();
  for (auto _ : state) {
    TPictrelMView view(nullptr);
    view.SetStoreType(kqtThumb);
    view.LockPaint();
    for (int i = 0; i < kFiles; ++i) {
      view.AppendImage();
      view.SetImageFileName(i, dir + "/photo" + std::to_string(i) + ".jpg");
    }
    view.NPUnLockPaint();
    for (int i = 0; i < kFiles; ++i) view.RequestImageLoad(i);
    for (;;) {
      int done = 0;
      for (int i = 0; i < kFiles; ++i) done += view.ImageWidth(i) > 0;
      if (done == kFiles) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}
BENCHMARK(Ours)->Name("Ours/MViewThumbnails")->Unit(benchmark::kMillisecond)->UseRealTime();

void Peer(benchmark::State& state) {
  const std::string tool = kqbench::Which("vipsthumbnail");
  if (tool.empty()) {
    state.SkipWithError("vipsthumbnail is not installed");
    return;
  }
  const std::string& dir = Folder();
  std::string cmd = tool + " --size 100x100 -o " + dir + "/out/%s.jpg";
  for (int i = 0; i < kFiles; ++i) cmd += " " + dir + "/photo" + std::to_string(i) + ".jpg";
  kqbench::TimeCommand(state, cmd, "vipsthumbnail failed");
}
BENCHMARK(Peer)->Name("Peer/vipsthumbnail")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
