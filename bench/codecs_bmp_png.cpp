// PNG and BMP decode and encode of a 4000 x 3000 photograph, ours beside
// the netpbm peers in the same run (each peer run is one process reading or
// writing the same file, to /dev/null).
//
//   Ours/DecodePNG, Peer/pngtopam        file -> pixels
//   Ours/EncodePNG, Peer/pnmtopng        pixels -> file (zlib level 6, all filters:
//                                        the peer's defaults)
//   Ours/EncodePNGDefault                our default parameters (level 5, no filter)
//   Ours/DecodeBMP, Peer/bmptopnm        file -> pixels
//   Ours/EncodeBMP, Peer/ppmtobmp        pixels -> file
// The peers' times include their process start (a few milliseconds).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "codecs/bmp/bmp_codec.h"
#include "codecs/png/png_codec.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "core/streams.h"
#include "io/params.h"

namespace {

constexpr int32_t kWidth = 4000, kHeight = 3000;

// Gradients, hard-edged shapes and sensor-like noise: compresses like a photograph.
void PhotoLike(TKQBitmap& b) {
  b.Allocate(kWidth, kHeight, kq24RGB);
  std::mt19937 rng(42);
  std::normal_distribution<double> noise(0.0, 3.0);
  for (int32_t y = 0; y < kHeight; ++y) {
    auto* p = static_cast<TRGB*>(b.GetScanline(y));
    for (int32_t x = 0; x < kWidth; ++x) {
      double r = 40 + 150.0 * x / kWidth, g = 60 + 120.0 * y / kHeight,
             bl = 128 + 60 * std::sin(x * 0.005 + y * 0.003);
      const double dx = x - 0.6 * kWidth, dy = y - 0.4 * kHeight;
      if (dx * dx + dy * dy < 0.04 * kWidth * kWidth) r = 230, g = 200, bl = 40;
      if (x > kWidth / 5 && x < kWidth / 3 && y > kHeight / 2) r *= 0.3, g *= 0.3, bl *= 0.3;
      auto byte = [&](double v) {
        return static_cast<uint8_t>(std::clamp(v + noise(rng), 0.0, 255.0));
      };
      p[x] = TRGB{byte(bl), byte(g), byte(r)};
    }
  }
}

struct TFixture {
  std::string dir;
  TKQBitmap photo;
  TFixture() {
    char tmpl[] = "/tmp/kqbenchXXXXXX";
    dir = mkdtemp(tmpl);
    PhotoLike(photo);
    TIOParamsVals params(nullptr);
    params.SetPNG_Compression(6);
    params.SetPNG_Filter(ioPNG_FILTER_ALL);
    Save(dir + "/photo.png",
         [&](TStream& s, TProgressRec& p) { KQEncodePNG(s, &photo, params, p, nullptr); });
    Save(dir + "/photo.bmp",
         [&](TStream& s, TProgressRec& p) { KQEncodeBMP(s, &photo, params, p, false); });
    // The peers' encoders read PPM.
    std::ofstream ppm(dir + "/photo.ppm", std::ios::binary);
    ppm << "P6\n" << kWidth << " " << kHeight << "\n255\n";
    std::string row(size_t(kWidth) * 3, '\0');
    for (int32_t y = 0; y < kHeight; ++y) {
      const auto* p = static_cast<const TRGB*>(photo.GetScanline(y));
      for (int32_t x = 0; x < kWidth; ++x) {
        row[3 * x] = char(p[x].r), row[3 * x + 1] = char(p[x].g), row[3 * x + 2] = char(p[x].b);
      }
      ppm.write(row.data(), std::streamsize(row.size()));
    }
  }
  ~TFixture() { std::filesystem::remove_all(dir); }
  template <typename F>
  static void Save(const std::string& name, F&& write) {
    TKQWideFileStream s(name, fmCreate);
    bool abort = false;
    TProgressRec p;
    p.Aborting = &abort;
    write(s, p);
  }
};

TFixture& Fix() {
  static TFixture f;
  return f;
}

void Decode(benchmark::State& state, bool png) {
  const std::string file = Fix().dir + (png ? "/photo.png" : "/photo.bmp");
  for (auto _ : state) {
    TKQWideFileStream s(file, fmOpenRead);
    TKQBitmap b;
    TIOParamsVals params(nullptr);
    bool abort = false;
    TProgressRec p;
    p.Aborting = &abort;
    if (png) {
      KQDecodePNG(s, &b, params, p, false);
    } else {
      std::unique_ptr<TKQMask> mask;
      KQDecodeBMP(s, &b, 0, params, p, false, false, mask, true);
    }
    if (abort) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(b.GetScanline(0));
  }
}

void Encode(benchmark::State& state, int kind) {
  const std::string file = Fix().dir + "/out.tmp";
  TIOParamsVals params(nullptr);
  if (kind == 0) {
    params.SetPNG_Compression(6);
    params.SetPNG_Filter(ioPNG_FILTER_ALL);
  }
  for (auto _ : state) {
    TFixture::Save(file, [&](TStream& s, TProgressRec& p) {
      if (kind == 2)
        KQEncodeBMP(s, &Fix().photo, params, p, false);
      else
        KQEncodePNG(s, &Fix().photo, params, p, nullptr);
    });
  }
}

void Peer(benchmark::State& state, const std::string& tool, const char* input) {
  const std::string cmd = tool + " " + Fix().dir + "/" + input + " > /dev/null 2>&1";
  if (std::system(("command -v " + tool.substr(0, tool.find(' ')) + " >/dev/null").c_str()) != 0) {
    state.SkipWithError("peer tool missing");
    return;
  }
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("peer failed");
}

}  // namespace

BENCHMARK_CAPTURE(Decode, Ours_DecodePNG, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Peer, Peer_pngtopam, std::string("pngtopam"), "photo.png")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encode, Ours_EncodePNG, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Peer, Peer_pnmtopng, std::string("pnmtopng"), "photo.ppm")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encode, Ours_EncodePNGDefault, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, Ours_DecodeBMP, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Peer, Peer_bmptopnm, std::string("bmptopnm"), "photo.bmp")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encode, Ours_EncodeBMP, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Peer, Peer_ppmtobmp, std::string("ppmtobmp"), "photo.ppm")
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
