// GIF decode and encode of a 4000 x 3000 photograph reduced to 256 colours,
// ours beside the netpbm peers in the same run (each peer run is one
// process reading or writing the same file, to /dev/null).
//
//   Ours/DecodeGIF, Peer/giftopnm/DecodeGIF    file -> kq24RGB pixels / PPM
//   Ours/EncodeGIF, Peer/pamtogif/EncodeGIF    256-colour pixels -> file
//   Ours/EncodeGIFQuantize                     the full-colour photograph ->
//                                              file, the quantizer included
// The peers' times include their process start (a few milliseconds).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_support.h"
#include "codecs/gif/gif_codec.h"
#include "codecs/gif/gif_lzw.h"
#include "core/buffered_streams.h"
#include "core/bitmap.h"
#include "core/mask.h"
#include "core/streams.h"
#include "io/params.h"

namespace {

// 256 colours through the library's own coders (no start-up runs here).
void Setup(TIOParamsVals& params) {
  params.SetGIF_LZWDecompFunc(KQGIFLZWDecompress);
  params.SetGIF_LZWCompFunc(KQGIFLZWCompress);
  params.SetBitsPerSample(8);
}

struct TFixture {
  std::string dir;
  TKQBitmap photo;
  TKQBitmap reduced;  // the photograph as it reads back from its GIF
  TFixture() {
    char tmpl[] = "/tmp/kqbenchXXXXXX";
    dir = mkdtemp(tmpl);
    photo.Allocate(kqbench::kPhotoW, kqbench::kPhotoH, kq24RGB);
    kqbench::PaintPhoto(photo, 3.0);
    TIOParamsVals params(nullptr);
    Setup(params);
    {
      TKQWideFileStream s(dir + "/photo.gif", fmCreate);
      kqbench::TProgress progress;
      KQEncodeGIF(s, &photo, params, progress.rec);
    }
    TKQWideFileStream s(dir + "/photo.gif", fmOpenRead);
    kqbench::TProgress progress;
    int32_t frames = 0;
    std::unique_ptr<TKQMask> mask;
    KQDecodeGIF(s, &reduced, frames, params, progress.rec, false, mask, true);
    kqbench::WritePpm(dir + "/reduced.ppm", reduced);  // pamtogif takes 256 colours at most
  }
  ~TFixture() { std::filesystem::remove_all(dir); }
};

TFixture& Fix() {
  static TFixture f;
  return f;
}

void Decode(benchmark::State& state) {
  const std::string file = Fix().dir + "/photo.gif";
  for (auto _ : state) {
    TKQWideFileStream s(file, fmOpenRead);
    TKQBufferedReadStream buffered(s, 65536, true);
    TKQBitmap b;
    TIOParamsVals params(nullptr);
    Setup(params);
    kqbench::TProgress progress;
    int32_t frames = 0;
    std::unique_ptr<TKQMask> mask;
    KQDecodeGIF(buffered, &b, frames, params, progress.rec, false, mask, false);
    if (progress.aborted) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(b.GetScanline(0));
  }
}

void Encode(benchmark::State& state, bool quantize) {
  const std::string file = Fix().dir + "/out.tmp";
  TKQBitmap& source = quantize ? Fix().photo : Fix().reduced;
  for (auto _ : state) {
    TKQWideFileStream s(file, fmCreate);
    TIOParamsVals params(nullptr);
    Setup(params);
    kqbench::TProgress progress;
    KQEncodeGIF(s, &source, params, progress.rec);
    if (progress.aborted) state.SkipWithError("encode failed");
  }
}

void Peer(benchmark::State& state, const std::string& tool, const char* input) {
  kqbench::PeerOnFile(state, tool, Fix().dir + "/" + input);
}

}  // namespace

BENCHMARK(Decode)->Name("Ours/DecodeGIF")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Peer, Peer_giftopnm, std::string("giftopnm"), "photo.gif")
    ->Name("Peer/giftopnm/DecodeGIF")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encode, Ours_EncodeGIF, false)
    ->Name("Ours/EncodeGIF")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Peer, Peer_pamtogif, std::string("pamtogif"), "reduced.ppm")
    ->Name("Peer/pamtogif/EncodeGIF")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Encode, Ours_EncodeGIFQuantize, true)
    ->Name("Ours/EncodeGIFQuantize")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

BENCHMARK_MAIN();
