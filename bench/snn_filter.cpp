// Symmetric Nearest Neighbour filter: megapixels per second.
//
//   Ours/Naive400x300/<r>   the plain form of the filter (every offset visited,
//                           two single-precision roots per visit), on a 400 x 300
//                           crop because the whole photograph would take minutes
//   Ours/OneThread/<r>      our routine on one thread, 4000 x 3000
//   Ours/AllThreads/<r>     our routine on every core, 4000 x 3000
//   Ours/WholeCall<n>       the preview's whole call (SymmetricNearestNeighbour
//                           on a bitmap, in place) at radius 10 on n = 1, 2, 4
//                           and 8 threads; the ratios printed at the end
//                           (WholeCall1 / WholeCall<n>) are the speed-ups.
//                           Pin to fewer cores (taskset) to see the scaling
//                           where eight are not free
// The counter "MP/s" is per wall-clock second (the caller thread only waits).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/snn_filter.h"
#include "bench_support.h"
#include "core/bitmap.h"

namespace {

struct Image {
  int32_t w, h;
  std::vector<uint8_t> bytes;
  std::vector<const uint8_t*> in;
  std::vector<uint8_t*> out;
  std::vector<uint8_t> outBytes;

  Image(int32_t width, int32_t height)
      : w(width), h(height), bytes(3 * size_t(width) * height), outBytes(bytes.size()) {
    for (int32_t y = 0; y < h; ++y) {
      in.push_back(bytes.data() + 3 * size_t(w) * y);
      out.push_back(outBytes.data() + 3 * size_t(w) * y);
    }
  }
};

Image PhotoLike(int32_t w, int32_t h) {
  Image img(w, h);
  kqbench::PaintPhoto(w, h, 6.0, [&](int32_t y) { return img.bytes.data() + 3 * size_t(w) * y; });
  return img;
}

float Distance(const uint8_t* m, const uint8_t* p) {
  const int32_t rm = (m[2] + p[2]) >> 1;
  const int32_t dR = m[2] - p[2], dG = m[1] - p[1], dB = m[0] - p[0];
  const int32_t s = (((512 + rm) * dR * dR) >> 8) + 4 * dG * dG + (((767 - rm) * dB * dB) >> 8);
  return static_cast<float>(std::sqrt(static_cast<double>(s)));
}

void NaiveSnn(Image& img, int32_t r) {
  const int32_t n = (2 * r + 1) * (2 * r + 1);
  const int32_t w = img.w, h = img.h;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* o = img.out[y];
    for (int32_t x = 0; x < w; ++x, o += 3) {
      int32_t sumR = 0, sumG = 0, sumB = 0;
      const uint8_t* m = img.in[y] + 3 * x;
      for (int32_t dy = -r; dy <= r; ++dy) {
        for (int32_t dx = -r; dx <= r; ++dx) {
          const uint8_t* p1 =
              img.in[std::clamp(y + dy, 0, h - 1)] + 3 * std::clamp(x + dx, 0, w - 1);
          const uint8_t* p2 =
              img.in[std::clamp(y - dy, 0, h - 1)] + 3 * std::clamp(x - dx, 0, w - 1);
          const uint8_t* p = Distance(m, p1) < Distance(m, p2) ? p1 : p2;
          sumB += p[0], sumG += p[1], sumR += p[2];
        }
      }
      o[0] = static_cast<uint8_t>(std::trunc(double(sumB) / n));
      o[1] = static_cast<uint8_t>(std::trunc(double(sumG) / n));
      o[2] = static_cast<uint8_t>(std::trunc(double(sumR) / n));
    }
  }
}

void Naive(benchmark::State& state) {
  Image img = PhotoLike(400, 300);
  for (auto _ : state) {
    NaiveSnn(img, static_cast<int32_t>(state.range(0)));
    benchmark::DoNotOptimize(img.outBytes.data());
  }
  kqbench::ReportMegapixels(state, img.w, img.h);
}

void Ours(benchmark::State& state, int threads) {
  static Image img = PhotoLike(kqbench::kPhotoW, kqbench::kPhotoH);
  for (auto _ : state) {
    KQSnnFilterRows(img.in.data(), img.out.data(), img.w, img.h,
                    static_cast<int32_t>(state.range(0)), threads, {});
    benchmark::DoNotOptimize(img.outBytes.data());
  }
  kqbench::ReportMegapixels(state, img.w, img.h);
}

// The bitmap is put back to the photograph (time stopped) before each run.
void WholeCall(benchmark::State& state, int threads) {
  TKQBitmap* photo = kqbench::Photo();
  TKQBitmap b;
  b.Assign(photo);
  const size_t rowBytes = 3 * size_t(kqbench::kPhotoW);
  for (auto _ : state) {
    state.PauseTiming();
    for (int32_t y = 0; y < kqbench::kPhotoH; ++y)
      std::memcpy(b.GetScanline(y), photo->GetScanline(y), rowBytes);
    state.ResumeTiming();
    SymmetricNearestNeighbour(b, 10, threads);
  }
  kqbench::ReportMegapixels(state, kqbench::kPhotoW, kqbench::kPhotoH);
}

void RegisterWholeCalls() {
  for (const int threads : {1, 2, 4, 8})
    benchmark::RegisterBenchmark(("Ours/WholeCall" + std::to_string(threads)).c_str(),
                                 [threads](benchmark::State& s) { WholeCall(s, threads); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

void Ours1T(benchmark::State& state) {
  Ours(state, 1);
}
void OursAll(benchmark::State& state) {
  Ours(state, KQSnnDefaultThreads());
}

}  // namespace

BENCHMARK(Naive)
    ->Name("Ours/Naive400x300")
    ->Arg(1)
    ->Arg(3)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(Ours1T)
    ->Name("Ours/OneThread")
    ->Arg(1)
    ->Arg(3)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(OursAll)
    ->Name("Ours/AllThreads")
    ->Arg(1)
    ->Arg(3)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv) {
  for (const char* n : {"2", "4", "8"})
    kqbench::CompareWith("Ours/WholeCall1", std::string("Ours/WholeCall") + n);
  return kqbench::RunBenchmarks(argc, argv, RegisterWholeCalls);
}
