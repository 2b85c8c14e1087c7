// Painting 100 thumbnail cells of 800 x 600 pictures into a back buffer:
// the first paint reduces every picture, the next ones draw the reduced
// thumbnails kept in "ICACHE". The aim is a cached paint at least ten times
// faster than the uncached one.
//
//   Ours/PaintUncached    every cell reduced (the cache emptied before each paint)
//   Ours/PaintCached      every cell from the cache
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "library/library_startup.h"
#include "mview/pictrel_mview.h"

namespace {

constexpr int kCells = 100;

TPictrelMView& View() {
  static TPictrelMView* v = [] {
    KQLibraryStartup();
    auto* view = new TPictrelMView(nullptr);
    view->SetBounds(0, 0, 1100, 1100);
    TKQBitmap* photo = kqbench::NewInMemoryBitmap(800, 600);
    kqbench::PaintPhoto(*photo, 6.0);
    view->LockPaint();
    for (int i = 0; i < kCells; ++i) view->AppendImage(photo);
    view->NPUnLockPaint();
    view->DeSelect();
    return view;
  }();
  return *v;
}

TKQBitmap& Buffer() {
  static TKQBitmap* b = kqbench::NewInMemoryBitmap(1100, 1100);
  return *b;
}

void Uncached(benchmark::State& state) {
  TPictrelMView& v = View();
  for (auto _ : state) {
    state.PauseTiming();
    v.ClearThumbnailCaches();
    state.ResumeTiming();
    v.PaintTo(&Buffer());
  }
}
BENCHMARK(Uncached)->Name("Ours/PaintUncached")->Unit(benchmark::kMillisecond);

void Cached(benchmark::State& state) {
  TPictrelMView& v = View();
  v.PaintTo(&Buffer());
  for (auto _ : state) v.PaintTo(&Buffer());
}
BENCHMARK(Cached)->Name("Ours/PaintCached")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
