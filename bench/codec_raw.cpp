// Camera raw decode of a 24-megapixel uncompressed DNG (6000 x 4000, 16-bit
// RGGB mosaic, written by tests/support/dng_files.h), ours beside the raw
// library's own emulator with the same bilinear interpolation, in the same
// run. The peer's time includes its process start and writing a 16-bit PPM.
//
//   Ours/DecodeDNG24MP                  file -> kq24RGB bitmap (tone stage included)
//   Peer/dcraw_emu/DecodeDNG24MP        dcraw_emu -q 0 file -> PPM

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../tests/support/dng_files.h"
#include "bench_support.h"
#include "codecs/raw/camera_raw.h"
#include "core/bitmap.h"
#include "core/streams.h"
#include "io/params.h"

namespace {

constexpr uint32_t kW = 6000, kH = 4000;

struct TFixture {
  std::string dir;
  TFixture() {
    char tmpl[] = "/tmp/kqbenchXXXXXX";
    dir = mkdtemp(tmpl);
    kqtest::DngLayout layout;
    layout.Width = kW;
    layout.Height = kH;
    layout.Sample = [](uint32_t x, uint32_t y) {
      return static_cast<uint16_t>(600 + (x * 7 + y * 5) % 9000 + ((x ^ y) & 255) * 8);
    };
    const std::vector<uint8_t> dng = kqtest::MakeDNG(layout);
    std::ofstream(dir + "/big.dng", std::ios::binary)
        .write(reinterpret_cast<const char*>(dng.data()), static_cast<std::streamsize>(dng.size()));
  }
  ~TFixture() { std::filesystem::remove_all(dir); }
};

TFixture& Fix() {
  static TFixture f;
  return f;
}

void Decode(benchmark::State& state) {
  kqbench::NewInMemoryBitmap(1, 1);
  const std::string file = Fix().dir + "/big.dng";
  for (auto _ : state) {
    TKQWideFileStream s(file, fmOpenRead);
    TKQBitmap b;
    TIOParamsVals params(nullptr);
    kqbench::TProgress progress;
    KQDecodeCameraRaw(s, &b, params, false, progress.rec);
    if (progress.aborted) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(b.GetScanline(0));
  }
  kqbench::ReportMegapixels(state, kW, kH);
}

void Peer(benchmark::State& state) {
  if (kqbench::Which("dcraw_emu").empty()) {
    state.SkipWithError("peer tool missing");
    return;
  }
  kqbench::TimeCommand(state, "dcraw_emu -q 0 " + Fix().dir + "/big.dng > /dev/null 2>&1",
                       "peer failed");
  kqbench::ReportMegapixels(state, kW, kH);
}

}  // namespace

BENCHMARK(Decode)
    ->Name("Ours/DecodeDNG24MP")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(Peer)
    ->Name("Peer/dcraw_emu/DecodeDNG24MP")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

int main(int argc, char** argv) {
  kqbench::CompareWith("Ours/DecodeDNG24MP", "Peer/dcraw_emu/DecodeDNG24MP");
  return kqbench::RunBenchmarks(argc, argv, nullptr);
}
