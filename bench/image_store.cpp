// The image store's hand-out cycle against the bare file store it stands on.
//
//   Ours/Store/GetRelease1000        1,000 GetBitmap + ReleaseBitmap cycles over
//                                    64 stored 160 x 120 kq24RGB images on disk
//                                    (more than are kept in memory, so images
//                                    are lent and returned as the viewer does)
//   Baseline/FileBuffer/MapCopy1000  the same 1,000 copies done directly: lend
//                                    the image's range of a TKQFileBuffer on
//                                    disk, copy its rows into a bitmap, return
// The store should stay within 2x of the baseline.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench_support.h"
#include "core/bitmap.h"
#include "core/file_buffer.h"
#include "core/virtual_image_list.h"

namespace {

constexpr int32_t kW = 160, kH = 120, kImages = 64, kCycles = 1000;

std::unique_ptr<TKQBitmap> Picture(int seed) {
  auto b = std::make_unique<TKQBitmap>(kW, kH, kq24RGB);
  for (int32_t y = 0; y < kH; ++y) {
    auto* row = static_cast<uint8_t*>(b->GetScanline(y));
    for (int64_t i = 0; i < b->RowLen(); ++i) row[i] = uint8_t(seed + y + i);
  }
  return b;
}

void StoreCycles(benchmark::State& state) {
  TKQVirtualImageList store("BENCH", true);
  std::vector<TKQVirtualImageHandle> images;
  for (int i = 0; i < kImages; ++i) images.push_back(store.AddKQBitmap(Picture(i).get()));
  for (auto _ : state) {
    for (int i = 0; i < kCycles; ++i) {
      TKQBitmap* b = store.GetBitmap(images[i % kImages]);
      benchmark::DoNotOptimize(b->GetScanline(0));
      store.ReleaseBitmap(b, false);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCycles);
}
BENCHMARK(StoreCycles)->Name("Ours/Store/GetRelease1000")->Unit(benchmark::kMillisecond);

void FileBufferCycles(benchmark::State& state) {
  const int64_t rowLen = ((kW * 24 + 31) / 32) * 4;
  const int64_t size = rowLen * kH;
  TKQFileBuffer buffer;
  buffer.AllocateFile(size * kImages, "BENCH", true);
  for (int i = 0; i < kImages; ++i) {
    auto pic = Picture(i);
    void* p = buffer.Map(size * i, size, TKQDataAccess{kqdWrite});
    for (int32_t y = 0; y < kH; ++y)
      std::memcpy(static_cast<uint8_t*>(p) + rowLen * y, pic->GetScanline(kH - 1 - y), rowLen);
    buffer.UnMap(p);
  }
  for (auto _ : state) {
    for (int i = 0; i < kCycles; ++i) {
      const int image = i % kImages;
      auto* p = static_cast<uint8_t*>(buffer.Map(size * image, size, TKQDataAccess{kqdRead}));
      TKQBitmap b(kW, kH, kq24RGB);
      for (int32_t y = 0; y < kH; ++y)
        std::memcpy(b.GetScanline(kH - 1 - y), p + rowLen * y, rowLen);
      benchmark::DoNotOptimize(b.GetScanline(0));
      buffer.UnMap(p);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCycles);
}
BENCHMARK(FileBufferCycles)->Name("Baseline/FileBuffer/MapCopy1000")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
