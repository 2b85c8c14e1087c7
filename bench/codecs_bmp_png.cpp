// PNG and BMP decode and encode of a 4000 x 3000 photograph, ours beside
// the netpbm peers in the same run (each peer run is one process reading or
// writing the same file, to /dev/null).
//
//   Ours/DecodePNG, Peer/pngtopam/DecodePNG    file -> pixels
//   Ours/EncodePNG, Peer/pnmtopng/EncodePNG    pixels -> file (zlib level 6, all
//                                              filters: the peer's defaults)
//   Ours/EncodePNGDefault                      our default parameters (level 5, no filter)
//   Ours/DecodeBMP, Peer/bmptopnm/DecodeBMP    file -> pixels
//   Ours/EncodeBMP, Peer/ppmtobmp/EncodeBMP    pixels -> file
// The peers' times include their process start (a few milliseconds).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_support.h"
#include "codecs/bmp/bmp_codec.h"
#include "codecs/png/png_codec.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "core/streams.h"
#include "io/params.h"

namespace {

struct TFixture {
  std::string dir;
  TKQBitmap photo;
  TFixture() {
    char tmpl[] = "/tmp/kqbenchXXXXXX";
    dir = mkdtemp(tmpl);
    photo.Allocate(kqbench::kPhotoW, kqbench::kPhotoH, kq24RGB);
    kqbench::PaintPhoto(photo, 3.0);
    TIOParamsVals params(nullptr);
    params.SetPNG_Compression(6);
    params.SetPNG_Filter(ioPNG_FILTER_ALL);
    Save(dir + "/photo.png",
         [&](TStream& s, TProgressRec& p) { KQEncodePNG(s, &photo, params, p, nullptr); });
    Save(dir + "/photo.bmp",
         [&](TStream& s, TProgressRec& p) { KQEncodeBMP(s, &photo, params, p, false); });
    kqbench::WritePpm(dir + "/photo.ppm", photo);  // the peers' encoders read PPM
  }
  ~TFixture() { std::filesystem::remove_all(dir); }
  template <typename F>
  static void Save(const std::string& name, F&& write) {
    TKQWideFileStream s(name, fmCreate);
    kqbench::TProgress progress;
    write(s, progress.rec);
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
    kqbench::TProgress progress;
    if (png) {
      KQDecodePNG(s, &b, params, progress.rec, false);
    } else {
      std::unique_ptr<TKQMask> mask;
      KQDecodeBMP(s, &b, 0, params, progress.rec, false, false, mask, true);
    }
    if (progress.aborted) state.SkipWithError("decode failed");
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
  kqbench::PeerOnFile(state, tool, Fix().dir + "/" + input);
}

}  // namespace

BENCHMARK_CAPTURE(Decode, Ours_DecodePNG, true)
    ->Name("Ours/DecodePNG")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Peer, Peer_pngtopam, std::string("pngtopam"), "photo.png")
    ->Name("Peer/pngtopam/DecodePNG")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encode, Ours_EncodePNG, 0)->Name("Ours/EncodePNG")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Peer, Peer_pnmtopng, std::string("pnmtopng"), "photo.ppm")
    ->Name("Peer/pnmtopng/EncodePNG")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encode, Ours_EncodePNGDefault, 1)
    ->Name("Ours/EncodePNGDefault")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, Ours_DecodeBMP, false)
    ->Name("Ours/DecodeBMP")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Peer, Peer_bmptopnm, std::string("bmptopnm"), "photo.bmp")
    ->Name("Peer/bmptopnm/DecodeBMP")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encode, Ours_EncodeBMP, 2)->Name("Ours/EncodeBMP")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Peer, Peer_ppmtobmp, std::string("ppmtobmp"), "photo.ppm")
    ->Name("Peer/ppmtobmp/EncodeBMP")
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
