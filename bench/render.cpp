// One paint of a viewer: a 4000 x 3000 24-bit photograph rendered into a
// 1920 x 1080 kq24RGB back buffer, the image's top-left corner at the
// buffer's top-left corner (the part beyond the buffer is clipped away).
// Wall-clock time per frame.
//
//   Ours/Unfiltered/<zoom>          lookup tables built by each call
//   Ours/Unfiltered/viewer/<zoom>   the viewer's way: its own tables passed in,
//                                   a solid background (repeated source rows copied)
//   Ours/Blend/<zoom>               unfiltered with transparency 128
//   Ours/Filtered/<filter>/zoom:<z>/threads:<n>
//                                   the repaint after scrolling or zooming stops:
//                                   the visible source rectangle resampled with the
//                                   filter (fast linear, the area filter of the
//                                   viewer's zoom, Lanczos3) on n threads of the
//                                   pool, then rendered 1:1; zoom 100 has nothing
//                                   to resample
//
// Goals: an unfiltered frame in under 10 ms on one core; a filtered one in
// under 10 ms on 4 threads.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "bench_support.h"
#include "core/bitmap.h"
#include "core/settings.h"
#include "core/thread_pool.h"

namespace {

constexpr int32_t kW = kqbench::kPhotoW, kH = kqbench::kPhotoH, kBW = 1920, kBH = 1080;

TKQBitmap* Photo() {
  static TKQBitmap* img = [] {
    TKQBitmap* b = kqbench::NewInMemoryBitmap(kW, kH);
    std::mt19937 rng(7);
    for (int32_t y = 0; y < kH; ++y) {
      auto* p = static_cast<uint8_t*>(b->GetScanline(y));
      for (int32_t x = 0; x < kW; ++x, p += 3) {
        const uint32_t n = rng() & 15;
        p[0] = static_cast<uint8_t>((x * 255 / kW + n) & 255);
        p[1] = static_cast<uint8_t>((y * 255 / kH + n) & 255);
        p[2] = static_cast<uint8_t>(128 + 100 * std::sin(x * 0.004 + y * 0.002));
      }
    }
    return b;
  }();
  return img;
}

TKQBitmap* BackBuffer() {
  static TKQBitmap* b = [] {
    TKQBitmap* bb = kqbench::NewInMemoryBitmap(kBW, kBH);
    bb->Fill(0);
    return bb;
  }();
  return b;
}

void RenderFrame(int zoom, TResampleFilter filter, int32_t transparency, bool viewer,
                 benchmark::State& state) {
  TKQBitmap* src = Photo();
  TKQBitmap* dst = BackBuffer();
  const int32_t dx = kW * zoom / 100, dy = kH * zoom / 100;
  // The viewer's tables: screen column or row to bitmap column or row.
  std::vector<int32_t> xt(static_cast<size_t>(std::min(dx, kBW)));
  std::vector<int32_t> yt(static_cast<size_t>(std::min(dy, kBH)));
  for (size_t i = 0; i < xt.size(); ++i) xt[i] = static_cast<int32_t>(i * 100 / zoom);
  for (size_t i = 0; i < yt.size(); ++i) yt[i] = static_cast<int32_t>(i * 100 / zoom);
  for (auto _ : state) {
    uint8_t** rows = nullptr;
    int32_t* x = viewer ? xt.data() : nullptr;
    int32_t* y = viewer ? yt.data() : nullptr;
    src->RenderToTKQBitmap(dst, rows, x, y, nullptr, 0, 0, dx, dy, 0, 0, kW, kH, true, viewer,
                           transparency, filter, true, kqlNormal, 1.0);
    benchmark::ClobberMemory();
  }
  state.counters["dst_px"] = static_cast<double>(std::min(dx, kBW)) * std::min(dy, kBH);
}

void BM_Unfiltered(benchmark::State& s) {
  RenderFrame(static_cast<int>(s.range(0)), rfNone, 255, false, s);
}
void BM_UnfilteredViewer(benchmark::State& s) {
  RenderFrame(static_cast<int>(s.range(0)), rfNone, 255, true, s);
}
void BM_Blend(benchmark::State& s) {
  RenderFrame(static_cast<int>(s.range(0)), rfNone, 128, false, s);
}
// Arguments: zoom, pool threads.
void Filtered(benchmark::State& s, TResampleFilter filter) {
  TKQPictrelGlobalSettings& g = GlobalSettings();
  const int32_t most = g.ImageProcMaxThreads(), cores = g.DefaultCoresCount();
  const auto threads = static_cast<int32_t>(s.range(1));
  g.SetImageProcMaxThreads(threads);
  // The pool never uses more threads than cores; this asks for what the case names.
  g.SetDefaultCoresCount(std::max(threads, KQProcessorCoreCount()));
  RenderFrame(static_cast<int>(s.range(0)), filter, 255, false, s);
  g.SetImageProcMaxThreads(most);
  g.SetDefaultCoresCount(cores);
}
void BM_FilteredFastLinear(benchmark::State& s) {
  Filtered(s, rfFastLinear);
}
void BM_FilteredBilinear(benchmark::State& s) {
  Filtered(s, rfBilinear);
}
void BM_FilteredLanczos3(benchmark::State& s) {
  Filtered(s, rfLanczos3);
}

void FilteredCases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"zoom", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
  for (int zoom : {10, 33, 100, 250, 400})
    for (int threads : {1, 4}) b->Args({zoom, threads});
}

}  // namespace

BENCHMARK(BM_Unfiltered)
    ->Name("Ours/Unfiltered")
    ->Arg(33)
    ->Arg(100)
    ->Arg(250)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnfilteredViewer)
    ->Name("Ours/Unfiltered/viewer")
    ->Arg(33)
    ->Arg(100)
    ->Arg(250)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Blend)->Name("Ours/Blend")->Arg(33)->Arg(100)->Arg(250)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilteredFastLinear)->Name("Ours/Filtered/FastLinear")->Apply(FilteredCases);
BENCHMARK(BM_FilteredBilinear)->Name("Ours/Filtered/Bilinear")->Apply(FilteredCases);
BENCHMARK(BM_FilteredLanczos3)->Name("Ours/Filtered/Lanczos3")->Apply(FilteredCases);

BENCHMARK_MAIN();
