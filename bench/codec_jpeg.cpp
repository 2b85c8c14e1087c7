// JPEG decode and encode of a 4000 x 3000 photograph-like image beside
// djpeg and cjpeg on the same data in the same run (the peers run as
// processes reading and writing /dev/shm, so their time includes start-up).
//
//   Ours/DecodeJPEG, Peer/djpeg/DecodeJPEG     file -> pixels
//   Ours/EncodeJPEG, Peer/cjpeg/EncodeJPEG     pixels -> file, quality 90
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "core/bitmap.h"
#include "core/streams.h"
#include "io/params.h"

namespace {

// One iteration counts as kW * kH = 12,000,000 pixels in every benchmark here, so the peers must
// work on files made from this same picture.
constexpr int kW = 4000, kH = 3000;
const std::string kDir = "/dev/shm/kq_bench_jpeg";

// Smooth shading with texture and edges, coded at quality 90 like a camera's.
TKQBitmap& Photo() {
  // Built on the first call and never deleted, so the reference stays valid until the process ends
  // and all callers share one set of pixels.
  static TKQBitmap* bmp = [] {
    auto* b = new TKQBitmap(kW, kH, kq24RGB);
    uint32_t s = 7;
    for (int y = 0; y < kH; ++y) {
      auto* row = static_cast<uint8_t*>(b->Scanline(y));
      for (int x = 0; x < kW; ++x) {
        // The seed is fixed and unsigned arithmetic wraps, so each run paints the same picture.
        // The top four bits become noise of 0 to 15.
        s = s * 1664525u + 1013904223u;
        const int n = static_cast<int>(s >> 28);
        // The ramp reaches 254 at x = 3999, so noise of 2 or more wraps past 255: 254 + 15 = 269
        // is stored as 13. This puts hard speckle at the right edge.
        row[x * 3] = static_cast<uint8_t>((x * 255 / kW + n) & 0xFF);
        // Tiles of 64 pixels alternate between +0 and +40, which gives the edges. In the bottom
        // rows 254 + 40 = 294 wraps to 38.
        row[x * 3 + 1] = static_cast<uint8_t>((y * 255 / kH + ((x / 64 + y / 64) & 1) * 40) & 0xFF);
        row[x * 3 + 2] = static_cast<uint8_t>(((x ^ y) >> 4) + n);
      }
    }
    return b;
  }();
  return *bmp;
}

// Used for both the decode input and the timed encode, so the two always agree on settings. The
// first call also paints the photograph through Photo().
void EncodeQuality90(TMemoryStream& out) {
  TIOParamsVals params(nullptr);
  params.SetJPEG_Quality(90);
  kqbench::TProgress progress;
  KQEncodeJPEG(out, &Photo(), params, progress.rec);
}

const std::vector<uint8_t>& PhotoJpeg() {
  static std::vector<uint8_t> data = [] {
    TMemoryStream out;
    EncodeQuality90(out);
    std::vector<uint8_t> d(out.Memory(), out.Memory() + out.Size());
    std::system(("mkdir -p " + kDir).c_str());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before djpeg can open it.
    std::ofstream(kDir + "/photo.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
    kqbench::WritePpm(kDir + "/photo.ppm", Photo());  // the same pixels for cjpeg
    return d;
  }();
  return data;
}

void BM_DecodeOurs(benchmark::State& state) {
  const std::vector<uint8_t>& jpeg = PhotoJpeg();
  TKQBitmap bmp;
  for (auto _ : state) {
    // A new stream per iteration starts again at the first byte, while the bitmap is declared
    // outside the loop and reused.
    TKQMemStream s(jpeg.data(), static_cast<int64_t>(jpeg.size()));
    TIOParamsVals params(nullptr);
    kqbench::TProgress progress;
    KQDecodeJPEG(s, nullptr, &bmp, params, progress.rec, false, false, true, false, true, true, -1,
                 false);
  }
  // iterations() is 64-bit and comes first, so the product is not computed in int, which would
  // overflow from 179 iterations on.
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_DecodeDjpeg(benchmark::State& state) {
  // Called only for the files it writes; the result is not needed.
  PhotoJpeg();
  const std::string cmd = "djpeg -ppm -outfile " + kDir + "/out.ppm " + kDir + "/photo.jpg";
  kqbench::TimeCommand(state, cmd, "djpeg failed");
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_EncodeOurs(benchmark::State& state) {
  // Paints the photograph before the loop, otherwise the first iteration would be timed with it.
  PhotoJpeg();
  for (auto _ : state) {
    TMemoryStream out;
    EncodeQuality90(out);
    benchmark::DoNotOptimize(out.Size());
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

void BM_EncodeCjpeg(benchmark::State& state) {
  PhotoJpeg();
  const std::string cmd = "cjpeg -quality 90 -outfile " + kDir + "/out.jpg " + kDir + "/photo.ppm";
  kqbench::TimeCommand(state, cmd, "cjpeg failed");
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

}  // namespace

// Wall-clock time is needed for a fair pair, since a peer's work is done in a child process and
// does not show in this process's own CPU time.
BENCHMARK(BM_DecodeOurs)->Name("Ours/DecodeJPEG")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeDjpeg)
    ->Name("Peer/djpeg/DecodeJPEG")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_EncodeOurs)->Name("Ours/EncodeJPEG")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeCjpeg)
    ->Name("Peer/cjpeg/EncodeJPEG")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
